// Fuzzes row-values and cursor-row records over a row laid out from the input (format and
// properties in row_fuzz.h).
#include "row_fuzz.h"

using namespace nox;
using namespace noxfuzz::row;

namespace {

// A row of the given columns filled through the engine's writers, in the record the flags ask for.
noxfuzz::Seed RowSeed(uint8_t flags, const std::vector<TColumnShape>& shapes) {
  const int32_t characterSet = flags & 1;
  TStubCursor cursor(u"Rows", characterSet, false, false);
  AddColumns(cursor, shapes);
  auto row = cursor.CreateRow(false);
  row->SetNumber(3);
  row->SetVersion(2);
  for (int32_t i = 0; i < row->Values().Count(); ++i) {
    TNOXValue& value = row->Values()[i];
    try {
      switch (value.DataType()) {
        case dtChar: value.SetAsString(u"abc\u00e9"); break;
        case dtByte:
        case dtBlob: value.SetAsBytes(TBytes{1, 2, 3, 4}); break;
        case dtBoolean: value.SetAsBoolean(true); break;
        case dtFloat: value.SetAsDouble(-2.5); break;
        case dtDecimal: value.SetAsString(u"12.5"); break;
        case dtDate: value.SetAsDate(738000); break;
        case dtTime: value.SetAsTime(3723004); break;
        case dtTimeStamp: value.SetAsTimeStamp(63763200000000); break;
        default: value.SetAsInteger(7); break;
      }
    } catch (const ENOXException&) {
    }
  }
  TNOXMemoryStream record(characterSet);
  if (flags & 8) row->Save(record, flags & 2, flags & 4);
  else row->Values().Save(record, flags & 2);
  noxfuzz::Seed seed{flags, uint8_t(shapes.size() - 1)};
  for (const TColumnShape& shape : shapes) seed.insert(seed.end(), {shape.Type, shape.SubType, shape.Length});
  return noxfuzz::StreamSeed(record, seed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Char, fixed Char, Byte, BLOB, CLOB, Boolean, SmallInt to day-time interval.
  std::vector<TColumnShape> all;
  for (uint8_t t = 0; t < dtDayTimeInterval; ++t) all.push_back({t, 0, 9});
  all.push_back({0, 1, 4});
  all.push_back({1, 1, 3});
  all.push_back({2, 3, 0});
  const std::vector<TColumnShape> small = {{5, 0, 0}, {0, 0, 5}, {2, 0, 0}};
  std::vector<noxfuzz::Seed> seeds;
  for (uint8_t flags : {0, 1, 2, 3, 8, 9, 14, 15}) {
    seeds.push_back(RowSeed(flags, all));
    seeds.push_back(RowSeed(flags, small));
  }
  noxfuzz::WriteSeeds(argc, argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOne(data, size);
  return 0;
}
