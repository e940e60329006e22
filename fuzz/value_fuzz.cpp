// Fuzzes value and parameter records. The first byte picks the character set; the rest is a
// parameter list record (count, then each parameter with its type information and value record).
// A list loads or raises 1011; a loaded list converts, compares and assigns without fault, and
// its saved record loads back to a record that saves the same bytes.
#include <cmath>

#include "fuzz_seed.h"
#include "noxerror.h"
#include "noxparam.h"
#include "noxstream.h"
#include "noxtype.h"

using namespace nox;

namespace {

TNOXParamValue& Add(TNOXParamValues& list, int32_t dataType, int32_t subType = 0, int32_t length = 0,
                    int32_t scale = 0) {
  TNOXParamValue& p = list.CreateNew();
  p.SetName(u"P" + String(1, Char(u'A' + list.Count())));
  p.SetParamType(list.Count() % 5);
  p.SetDataType(dataType);
  if (subType != 0) p.SetSubType(subType);
  if (length != 0) p.SetLength(length);
  if (scale != 0) p.SetScale(scale);
  return p;
}

// One parameter of every type with a value, and one left NULL, written by the engine.
noxfuzz::Seed ValueListSeed(int32_t characterSet) {
  TNOXParamValues list(characterSet);
  Add(list, dtChar, 0, 20).SetAsString(u"Smith \u00e9");
  Add(list, dtChar, dstFixed, 5).SetAsString(u"ab");
  Add(list, dtChar, dstGUID).SetAsString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  Add(list, dtByte, 0, 8).SetAsBytes(TBytes{1, 2, 3});
  Add(list, dtByte, dstFixed, 4).SetAsBytes(TBytes{9, 8, 7, 6});
  Add(list, dtBlob).SetAsBytes(TBytes(40, 0x5A));
  Add(list, dtBlob, dstCLOB).SetAsString(u"long text");
  Add(list, dtBoolean).SetAsBoolean(true);
  Add(list, dtSmallInt).SetAsSmallInt(-32768);
  Add(list, dtInteger).SetAsInteger(2147483647);
  Add(list, dtBigInt).SetAsLargeInt(-9000000000000000000);
  Add(list, dtFloat).SetAsDouble(-1.25e300);
  Add(list, dtDecimal, 0, 0, 2).SetAsString(u"-12345.67");
  Add(list, dtDate).SetAsDate(738000);
  Add(list, dtTime).SetAsTime(86399999);
  Add(list, dtTimeStamp).SetAsTimeStamp(63763200000000);
  Add(list, dtYearMonthInterval, iqYearToMonth).SetAsYearMonthInterval(-18);
  Add(list, dtDayTimeInterval, iqDayToMSecond).SetAsDayTimeInterval(93784005);
  Add(list, dtInteger);
  TNOXMemoryStream s(characterSet);
  list.Save(s);
  return noxfuzz::StreamSeed(s, {uint8_t(characterSet)});
}

noxfuzz::Seed Saved(const TNOXParamValues& list) {
  TNOXMemoryStream s(list.CharacterSet());
  list.Save(s);
  return noxfuzz::StreamSeed(s);
}

// A fixed Char or Byte that is NULL in the record takes its declared Length in storage only when a
// value arrives, and its text form several times that: the cost of the declared type, which SQL may
// declare as large as the type rules allow, not of the record. The use step leaves such values
// untouched when their declared storage passes what the input itself could have carried.
bool Affordable(const TNOXParamValue& p, size_t inputSize) {
  const bool fixed = (p.DataType() == dtChar || p.DataType() == dtByte) && p.SubType() != 0;
  return !fixed || static_cast<size_t>(p.GetSize()) <= inputSize;
}

// Reads each parameter as text and a number, compares neighbours both ways and assigns each into
// the next: every step ends in a result or an engine error.
void UseValues(TNOXParamValues& list, size_t inputSize) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    TNOXParamValue& p = list.Param(i);
    if (!Affordable(p, inputSize)) continue;
    try {
      p.AsString();
    } catch (const ENOXException&) {
    }
    try {
      p.AsLargeInt();
    } catch (const ENOXException&) {
    }
    if (i + 1 == list.Count()) break;
    TNOXParamValue& next = list.Param(i + 1);
    if (!Affordable(next, inputSize)) continue;
    try {
      p.Compare(next, 0, true, 0);
      next.Compare(p, 0, false, 0);
    } catch (const ENOXException&) {
    }
    try {
      next.Assign(p);
    } catch (const ENOXException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, {ValueListSeed(csUnicode), ValueListSeed(csAnsi)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t characterSet = data[0] & 1;
  TNOXMemoryStream in(characterSet);
  noxfuzz::FillStream(in, data + 1, size - 1);
  TNOXParamValues list(characterSet);
  try {
    list.Load(in);
  } catch (const ENOXException& e) {
    NOXFUZZ_CHECK(e.ErrorCode() == ErrValue);
    return 0;
  }
  // The saved record of a loaded list loads back and saves the same bytes.
  const noxfuzz::Seed first = Saved(list);
  TNOXMemoryStream again(characterSet);
  noxfuzz::FillStream(again, first.data(), first.size());
  TNOXParamValues copy(characterSet);
  copy.Load(again);
  NOXFUZZ_CHECK(again.Available() == 0);
  NOXFUZZ_CHECK(Saved(copy) == first);
  UseValues(list, size);
  return 0;
}
