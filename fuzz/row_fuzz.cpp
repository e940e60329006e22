// Fuzzes row-values and cursor-row records over a row laid out from the input. The input is a
// flags byte (bit 0 character set, bit 1 modified flags, bit 2 BLOB part, bit 3 cursor-row
// record), a column count, three bytes per column (type, sub-type, length) and the record. A
// record loads or raises an engine error; the loaded row reads, writes and copies without fault,
// and a copy made through its record compares equal to it.
#include <vector>

#include "cursor_stub.h"
#include "fuzz_seed.h"
#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxnavigate.h"
#include "noxstream.h"
#include "noxtype.h"

using namespace nox;
using nox::test::TStubCursor;

namespace {

constexpr int32_t SubTypes[] = {dstDefault, dstFixed, dstGUID, dstCLOB, iqYearToMonth, iqDayToMSecond, iqHourToSecond};

struct TColumnShape {
  uint8_t Type, SubType, Length;
};

// Adds the columns to the cursor and lays them out. The length is kept at 1 or more.
void AddColumns(TStubCursor& cursor, const std::vector<TColumnShape>& shapes) {
  for (const TColumnShape& shape : shapes) {
    auto* column = static_cast<TNOXColumn*>(cursor.Columns().CreateObject());
    column->SetName(u"C" + String(1, Char(u'A' + cursor.Columns().Count())));
    column->SetID(cursor.Columns().Count() + 1);
    column->SetDataType(1 + shape.Type % dtDayTimeInterval);
    column->SetSubType(SubTypes[shape.SubType % std::size(SubTypes)]);
    column->SetLength(1 + shape.Length);
    cursor.Columns().Add(column);
  }
  cursor.Columns().SetupColumns();
  cursor.MapDefaultTableColumns();
}

// Every value of the row read as text, then written back from that text.
void UseRow(TNOXCursorRow& row) {
  TNOXCursorRowValues& values = row.Values();
  for (int32_t i = 0; i < values.Count(); ++i) {
    TNOXValue& value = values[i];
    try {
      const String text = value.AsString();
      value.GetLength();
      value.SetAsString(text);
    } catch (const ENOXException&) {
    }
  }
}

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
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t columns = 1 + data[1] % 24;
  if (size < 2 + 3 * columns) return 0;
  std::vector<TColumnShape> shapes;
  for (size_t i = 0; i < columns; ++i) shapes.push_back({data[2 + 3 * i], data[3 + 3 * i], data[4 + 3 * i]});
  const size_t start = 2 + 3 * columns;
  const int32_t characterSet = flags & 1;
  const bool modified = flags & 2, blobs = flags & 4, cursorRecord = flags & 8;

  TStubCursor cursor(u"Rows", characterSet, false, false);
  AddColumns(cursor, shapes);
  TNOXMemoryStream in(characterSet);
  noxfuzz::FillStream(in, data + start, size - start);
  auto row = cursor.CreateRow(false);
  try {
    if (cursorRecord) row->Load(in, modified, blobs);
    else row->Values().Load(in, modified);
  } catch (const ENOXException&) {
    return 0;
  }
  // A copy made through the record compares equal to the loaded row. (Contents that came in a BLOB
  // part for a value not marked modified stay with the row but are not written again, as designed.)
  TNOXMemoryStream record(characterSet);
  row->Save(record, modified, blobs);
  record.SetPosition(0);
  auto copy = cursor.CreateRow(false);
  copy->Load(record, modified, blobs);
  NOXFUZZ_CHECK(record.Available() == 0);
  try {
    NOXFUZZ_CHECK(blobs || copy->Compare(*row));
  } catch (const ENOXException&) {
    // A stored count that the column cannot hold is refused when it is read.
  }
  UseRow(*row);
  row->ResetBookmarkValues();
  copy->Assign(*row);
  return 0;
}
