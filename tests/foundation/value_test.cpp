// Typed values: records and raw buffers, reader and writer rules, Assign and Compare across types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "noxerror.h"
#include "noxmath.h"
#include "noxparam.h"
#include "noxstream.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {
namespace {


// The result is still NULL, because no data is written to it. The record test relies on this: a
// fresh Integer saves as the single byte 1. The defaults describe a plain type without subtype,
// length or scale, with two-byte characters.
std::unique_ptr<TNOXContainedValue> MakeValue(int32_t type, int32_t subType = 0, int32_t length = 0,
                                              int32_t scale = 0, int32_t characterSet = csUnicode) {
  auto v = std::make_unique<TNOXContainedValue>(characterSet);
  v->SetDataType(type);
  v->SetSubType(subType);
  v->SetLength(length);
  v->SetScale(scale);
  return v;
}

// Takes the whole contents from the start of the stream's memory, whatever the current position
// is, so callers need no rewind after a Save.
TBytes StreamBytes(const TNOXMemoryStream& s) {
  return TBytes(s.Memory(), s.Memory() + s.Size());
}

// Fills an empty stream with bytes and rewinds it.
void Fill(TNOXMemoryStream& s, const TBytes& bytes) {
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position behind the last byte. Without the rewind, a Load that follows
  // would find nothing to read.
  s.SetPosition(0);
}

// Runs f and returns the engine error it raised (code 0 when none).
template <typename F>
ENOXException Raised(F f) {
  // Only the engine's own exception is turned into a result. Anything else leaves the helper and
  // fails the running test.
  try {
    f();
  } catch (const ENOXException& e) {
    return e;
  }
  // Code 0 makes a missing error visible: a test that expects ErrValue then fails, and the tables
  // with an ok column compare against 0 directly.
  return ENOXException(0, u"");
}

// ---- value records ---------------------------------------------------------------------------------

TEST(ValueRecord, EachTypeSavesItsLayoutAndLoadsBack) {
  // Pins the bytes of a single value's record. A NULL is the byte 1 and nothing more. Otherwise a
  // 0 byte comes first, then the little-endian value, and text, byte and BLOB types put a
  // four-byte count before their contents.
  struct Case {
    const char* name;
    // The character set belongs to the stream, not to the value. The two varchar rows differ in
    // nothing else, and "ab" takes four bytes in one and two in the other.
    int32_t type, subType, length, streamCharSet;
    const char16_t* text;  // written through AsString; nullptr for NULL
    TBytes record;
  };
  // Some of the numbers: Decimal 1.5 is stored as 15000, which is 0x3A98 and gives 98 3A. The
  // timestamp is day 1 times 86400000 ms plus 1, which is 86400001 or 0x05265C01. A two second
  // interval is 2000 ms, 0x07D0. The CLOB count is 6 for three characters, even in an Ansi stream,
  // because its text stays two bytes wide.
  const Case cases[] = {
      {"null integer", dtInteger, 0, 0, csUnicode, nullptr, {1}},
      {"integer", dtInteger, 0, 0, csUnicode, u"5", {0, 5, 0, 0, 0}},
      {"varchar unicode", dtChar, 0, 10, csUnicode, u"ab", {0, 2, 0, 0, 0, 'a', 0, 'b', 0}},
      {"varchar ansi", dtChar, 0, 10, csAnsi, u"ab", {0, 2, 0, 0, 0, 'a', 'b'}},
      {"fixed char keeps blanks", dtChar, dstFixed, 3, csUnicode, u"a", {0, 3, 0, 0, 0, 'a', 0, ' ', 0, ' ', 0}},
      {"varbyte", dtByte, 0, 4, csUnicode, u"0AFF", {0, 2, 0, 0, 0, 0x0A, 0xFF}},
      {"boolean", dtBoolean, 0, 0, csUnicode, u"TRUE", {0, 1}},
      {"smallint", dtSmallInt, 0, 0, csUnicode, u"-2", {0, 0xFE, 0xFF}},
      {"bigint", dtBigInt, 0, 0, csUnicode, u"256", {0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"float", dtFloat, 0, 0, csUnicode, u"1", {0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"decimal", dtDecimal, 0, 0, csUnicode, u"1.5", {0, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {"date", dtDate, 0, 0, csUnicode, u"0001-01-02", {0, 2, 0, 0, 0}},
      {"time", dtTime, 0, 0, csUnicode, u"00:00:01", {0, 0xE8, 0x03, 0, 0}},
      {"timestamp", dtTimeStamp, 0, 0, csUnicode, u"0001-01-01 00:00:00.001", {0, 0x01, 0x5C, 0x26, 0x05, 0, 0, 0, 0}},
      {"year-month interval", dtYearMonthInterval, iqMonth, 0, csUnicode, u"-1", {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"day-time interval", dtDayTimeInterval, iqSecond, 0, csUnicode, u"2", {0, 0xD0, 0x07, 0, 0, 0, 0, 0, 0}},
      {"clob counts bytes", dtBlob, dstCLOB, 0, csAnsi, u"xyz", {0, 6, 0, 0, 0, 'x', 0, 'y', 0, 'z', 0}},
      {"blob", dtBlob, 0, 0, csUnicode, u"0102", {0, 2, 0, 0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scale 4 keeps every decimal place that a Decimal can store, so rounding does not interfere
    // with the expected bytes.
    auto v = MakeValue(c.type, c.subType, c.length, 4);
    if (c.text) v->SetAsString(c.text);
    TNOXMemoryStream out(c.streamCharSet);
    v->Save(out);
    EXPECT_EQ(StreamBytes(out), c.record);

    auto back = MakeValue(c.type, c.subType, c.length, 4);
    back->SetNull(false);  // a previous value must not survive a NULL record
    TNOXMemoryStream in(c.streamCharSet);
    Fill(in, c.record);
    back->Load(in);
    EXPECT_EQ(back->Null(), c.text == nullptr);
    if (c.text) {
      // The comparison is with what the first value reads back, not with the input text, since the
      // two can differ: a Char(3) written with "a" reads as "a" and two blanks.
      EXPECT_EQ(back->AsString(), v->AsString());
    }
    // Load has to consume its record exactly. Records follow one another in a stream, so a byte
    // left over or taken too many would shift whatever is read next.
    EXPECT_EQ(in.Available(), 0);
  }
}

TEST(ValueRecord, AnsiTextKeepsItsNulCharacters) {
  // The explicit length is needed because construction from the bare pointer would stop at the
  // embedded NUL and give "ab". The escape ends after the zero, as c is not an octal digit.
  const String Text(u"ab\0cd", 5);
  for (const int32_t type : {dtChar, dtBlob}) {
    // Value and stream are both Ansi here, so the text goes through the one-byte form, where a
    // conversion based on terminated strings would lose "cd".
    auto v = MakeValue(type, type == dtBlob ? dstCLOB : 0, 10, 0, csAnsi);
    v->SetAsString(Text);
    TNOXMemoryStream s(csAnsi);
    v->Save(s);
    s.SetPosition(0);
    auto back = MakeValue(type, type == dtBlob ? dstCLOB : 0, 10, 0, csAnsi);
    back->Load(s);
    EXPECT_EQ(back->AsString(), Text) << type;
  }
}

TEST(ValueRecord, DecimalIsRoundedToItsScaleOnLoad) {
  // Both numbers count ten-thousandths. With scale 2, 12345 (1.2345) becomes 12300 and 12350
  // (1.2350) becomes 12400. The negative tie goes to -12400, so halves move away from zero.
  const struct { int64_t stored, loaded; } cases[] = {{12345, 12300}, {12350, 12400}, {-12350, -12400}};
  for (const auto& c : cases) {
    TNOXMemoryStream s(csUnicode);
    // The record is built by hand, NULL flag first and then the eight-byte number, so that more
    // decimals than the scale allows reach Load. A value's own writers would already have rounded
    // them.
    s.WriteBoolean(false);
    s.WriteLargeInt(c.stored);
    s.SetPosition(0);
    auto v = MakeValue(dtDecimal, 0, 0, 2);
    v->Load(s);
    EXPECT_EQ(v->AsCurrency(), c.loaded) << c.stored;
  }
}

// A count in a record is only a claim until it is checked against the bytes that remain. These
// records claim more than they hold, claim a negative size, or end inside the count itself.
TEST(ValueRecord, CountsBeyondTheStreamAreRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    int32_t type, subType, length;
    TBytes record;
  };
  // FF FF FF 7F is a count of 2147483647 characters with one present, and 00 00 00 40 is
  // 1073741824 bytes with one present. In the last row the count is a harmless 1, and the danger
  // lies in the declared length of 1000000000, to which a fixed Char would be padded.
  const Case cases[] = {
      {"varchar count too large", dtChar, 0, 0, {0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}},
      {"varchar count negative", dtChar, 0, 0, {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"varchar count cut short", dtChar, 0, 0, {0, 2, 0}},
      {"varbyte count too large", dtByte, 0, 0, {0, 9, 0, 0, 0, 1, 2}},
      {"blob count too large", dtBlob, 0, 0, {0, 0, 0, 0, 0x40, 1}},
      {"clob count too large", dtBlob, dstCLOB, 0, {0, 3, 0, 0, 0, 'a', 0}},
      {"fixed char longer than the stream", dtChar, dstFixed, 1000000000, {0, 1, 0, 0, 0, 'a', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = MakeValue(c.type, c.subType, c.length);
    TNOXMemoryStream in(csUnicode);
    Fill(in, c.record);
    const ENOXException e = Raised([&] { v->Load(in); });
    EXPECT_EQ(e.ErrorCode(), ErrValue);
    // The two blanks after "value" enclose the value's own text, which is empty because nothing
    // was loaded.
    EXPECT_EQ(e.ErrorMsg(), u"An error occurred with the value  (A conversion error occurred with the value)");
    // A failed Load may not leave the value holding a buffer sized from the claimed count or from
    // the declared length.
    EXPECT_LT(v->GetMemorySize(), 4096);
  }
}

// ---- raw buffer form -------------------------------------------------------------------------------

TEST(ValueRawBuffer, NullAndBooleanForms) {
  auto v = MakeValue(dtBoolean);
  // The nines act as a marker: SaveRaw of a NULL returns false and leaves the first byte as it
  // was, so callers must look at the result before they use the buffer.
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_FALSE(v->SaveRaw(buffer, true));
  EXPECT_EQ(buffer[0], 9);

  v->SetAsBoolean(true);
  EXPECT_TRUE(v->SaveRaw(buffer, true));
  // The second argument selects the form. With true, a Boolean TRUE fills two bytes with 0xFF;
  // with false, it is the single byte 1 checked below.
  EXPECT_EQ((TBytes{buffer, buffer + 2}), (TBytes{0xFF, 0xFF}));
  EXPECT_TRUE(v->SaveRaw(buffer, false));
  EXPECT_EQ(buffer[0], 1);

  // A null pointer stands for NULL and replaces the TRUE stored before.
  v->LoadRaw(nullptr, false);
  EXPECT_TRUE(v->Null());
}

TEST(ValueRawBuffer, RoundTripsByType) {
  struct Case {
    int32_t type, subType, length, characterSet;
    const char16_t* text;
    // Passed to both SaveRaw and LoadRaw. The two calls must agree, because the same value can
    // have different bytes in the two forms.
    bool vcl;
  };
  const Case cases[] = {
      {dtChar, 0, 10, csUnicode, u"abc", false}, {dtChar, 0, 10, csAnsi, u"abc", false},
      {dtByte, 0, 10, csUnicode, u"0102", false}, {dtByte, dstFixed, 2, csUnicode, u"0102", false},
      {dtDecimal, 0, 0, csUnicode, u"-3.25", true}, {dtTimeStamp, 0, 0, csUnicode, u"2019-03-26 13:05:00", true},
      {dtTimeStamp, 0, 0, csUnicode, u"2019-03-26 13:05:00", false}, {dtFloat, 0, 0, csUnicode, u"0.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    auto v = MakeValue(c.type, c.subType, c.length, 2, c.characterSet);
    v->SetAsString(c.text);
    // SaveRaw receives a bare pointer and no size, so the caller has to provide enough room for
    // the type and its declared length.
    uint8_t buffer[64] = {};
    ASSERT_TRUE(v->SaveRaw(buffer, c.vcl));
    // The second value is declared like the first, including scale and character set, so that the
    // buffer is the one thing that carries data between them.
    auto back = MakeValue(c.type, c.subType, c.length, 2, c.characterSet);
    back->LoadRaw(buffer, c.vcl);
    EXPECT_EQ(back->AsString(), v->AsString());
  }
}

// ---- readers ---------------------------------------------------------------------------------------

TEST(ValueReaders, SmallIntOfTextOutOfRangeGivesTheExactMessage) {
  // 40000 is valid text for a VarChar(10) but lies above 32767, so the failure comes from the
  // reader and not from the write.
  auto v = MakeValue(dtChar, 0, 10);
  v->SetAsString(u"40000");
  const ENOXException e = Raised([&] { v->AsSmallInt(); });
  // The number is written out here, while other tests use ErrValue, so a changed constant would be
  // noticed.
  EXPECT_EQ(e.ErrorCode(), 1011);
  // Message() puts the product prefix and the code in front of the text that ErrorMsg() returns
  // alone. The type named is that of the value being read, VarChar, not the SmallInt that was
  // asked for.
  EXPECT_EQ(e.Message(), u"Noxbase Error #1011 An error occurred with the value 40000 (The value is out of the "
                         u"range of permissible values for the VarChar type)");
}

TEST(ValueReaders, NumericRules) {
  auto f = MakeValue(dtFloat);
  f->SetAsDouble(2.99);
  // Reading a Float as an integer cuts towards zero: 2.99 gives 2 and, below, -2.99 gives -2 and
  // not -3.
  EXPECT_EQ(f->AsInteger(), 2);
  f->SetAsDouble(-2.99);
  EXPECT_EQ(f->AsInteger(), -2);
  f->SetAsDouble(1.23456);
  // Currency rounds where integers cut: 1.23456 is 12345.6 ten-thousandths and becomes 12346.
  EXPECT_EQ(f->AsCurrency(), 12346);
  // NaN has no integer counterpart and is refused, just as 1e300 is for being too large. Casting
  // either one directly would be undefined in C++.
  f->SetAsDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(Raised([&] { f->AsLargeInt(); }).ErrorCode(), ErrValue);
  f->SetAsDouble(1e300);
  EXPECT_EQ(Raised([&] { f->AsInteger(); }).ErrorMsg(),
            u"An error occurred with the value 1E+300 (The value is out of the range of permissible values for the "
            u"Float type)");

  auto i = MakeValue(dtInteger);
  i->SetAsInteger(100000);
  EXPECT_EQ(Raised([&] { i->AsSmallInt(); }).ErrorMsg(),
            u"An error occurred with the value 100000 (The value is out of the range of permissible values for the "
            u"Integer type)");
  i->SetAsInteger(5);
  // A plain Integer read as an interval counts months in one case and days in the other: 5 stays 5
  // months, but becomes 5 * 86400000 = 432000000 ms.
  EXPECT_EQ(i->AsYearMonthInterval(), 5);
  EXPECT_EQ(i->AsDayTimeInterval(), 432000000);

  auto d = MakeValue(dtDate);
  d->SetAsString(u"2019-03-26");
  // Day numbers start at 1 for 0001-01-01, which makes 2019-03-26 day 737144. A Date gives this
  // number through the 32-bit reader and refuses the 64-bit one, as the next check shows.
  EXPECT_EQ(d->AsInteger(), 737144);
  EXPECT_EQ(Raised([&] { d->AsLargeInt(); }).ErrorMsg(),
            u"An error occurred with the value 2019-03-26 (A conversion error occurred with the value)");

  auto ts = MakeValue(dtTimeStamp);
  ts->SetAsString(u"0001-01-02 00:00:01");
  // A timestamp is the day number times 86400000 plus the milliseconds of the day. Here that is 2
  // * 86400000 + 1000 = 172801000, and the two readers below split it into 2 and 1000 again.
  EXPECT_EQ(ts->AsLargeInt(), 172801000);
  EXPECT_EQ(ts->AsDate(), 2);
  EXPECT_EQ(ts->AsTime(), 1000);

  auto ym = MakeValue(dtYearMonthInterval, iqYearToMonth);
  ym->SetAsYearMonthInterval(14);
  // The qualifier cuts 14 months to whole years, yet the result is still counted in months: 12,
  // not 1.
  EXPECT_EQ(ym->GetYearMonthInterval(iqYear), 12);
  EXPECT_EQ(ym->AsString(), u"1-02");
}

TEST(ValueReaders, FixedByteReinterpretsAndTextParses) {
  auto b = MakeValue(dtByte, dstFixed, 4);
  b->SetAsBytes(TBytes{0x05, 0, 0, 0});
  // A fixed Byte is reinterpreted only at the width of the number asked for. Four bytes 05 00 00
  // 00 are the Integer 5, while the two-byte SmallInt is refused although 5 would fit.
  EXPECT_EQ(b->AsInteger(), 5);
  EXPECT_EQ(Raised([&] { b->AsSmallInt(); }).ErrorCode(), ErrValue);

  auto t = MakeValue(dtChar, 0, 20);
  // Lower case is accepted when text is read as a Boolean.
  t->SetAsString(u"true");
  EXPECT_TRUE(t->AsBoolean());
  t->SetAsString(u"abc");
  EXPECT_EQ(Raised([&] { t->AsDate(); }).ErrorMsg(),
            u"An error occurred with the value abc (A conversion error occurred with the value)");
}

TEST(ValueReaders, NullClearsAndUnknownTypeRefuses) {
  auto v = MakeValue(dtChar, 0, 10);
  v->SetAsString(u"abc");
  // Setting NULL also discards the contents. Clearing the flag afterwards gives an empty text and
  // does not bring "abc" back.
  v->SetNull(true);
  EXPECT_EQ(v->AsString(), u"");
  v->SetNull(false);
  EXPECT_FALSE(v->Null());
  EXPECT_EQ(v->AsString(), u"");

  // No data type is set on this value, so the readers have no storage form to interpret and raise
  // instead of returning something empty.
  TNOXContainedValue none(csUnicode);
  EXPECT_EQ(Raised([&] { none.AsString(); }).ErrorCode(), ErrValue);
  EXPECT_EQ(Raised([&] { none.AsBytes(); }).ErrorCode(), ErrValue);
}

// ---- contained storage -----------------------------------------------------------------------------

TEST(ContainedValue, CharLengthsAndTruncation) {
  // A fixed Char has three characters whatever is written: longer text is cut without an error,
  // even when the lost part is not blank, and shorter text is padded.
  auto fixed = MakeValue(dtChar, dstFixed, 3);
  fixed->SetAsString(u"abcde");
  EXPECT_EQ(fixed->AsString(), u"abc");
  fixed->SetAsString(u"a");
  EXPECT_EQ(fixed->AsString(), u"a  ");
  EXPECT_EQ(fixed->GetLength(), 3);

  // A plain contained VarChar ignores its declared length.
  auto plain = MakeValue(dtChar, 0, 5);
  plain->SetAsString(u"abcdefgh");
  EXPECT_EQ(plain->AsString(), u"abcdefgh");
  // The length reported is that of the stored text, 8, and not the declared 5.
  EXPECT_EQ(plain->GetLength(), 8);

  // A parameter's declared length limits it; trailing blanks beyond it are dropped silently.
  TNOXParamValue p(csUnicode);
  // The name matters for the check below: a parameter's error message identifies it by name.
  p.SetName(u"P");
  p.SetDataType(dtChar);
  p.SetLength(5);
  // Exactly five characters, so the trailing blanks lie within the declared length and are kept.
  p.SetAsString(u"abc  ");
  EXPECT_EQ(p.AsString(), u"abc  ");
  p.SetAsString(u"abcde   ");
  EXPECT_EQ(p.AsString(), u"abcde");
  // The character f lies beyond position 5 and is not blank, so cutting would lose data. The
  // message quotes the text as it was written, including its last blank.
  EXPECT_EQ(Raised([&] { p.SetAsString(u"abcdef "); }).ErrorMsg(),
            u"An error occurred with the parameter P (The value abcdef  would result in truncation)");
  // With the errors turned off, the same text is cut to five characters silently.
  p.SetRaiseTruncationErrors(false);
  p.SetAsString(u"abcdef ");
  EXPECT_EQ(p.AsString(), u"abcde");
}

TEST(ContainedValue, ClobKeepsExactlyTheLastText) {
  auto clob = MakeValue(dtBlob, dstCLOB);
  clob->SetAsString(u"0123456789");
  // The second text is shorter than the first, so any character left from the earlier write would
  // show up in the text or in the length.
  clob->SetAsString(u"ab");
  EXPECT_EQ(clob->AsString(), u"ab");
  // The length counts characters, whereas the CLOB's record counts two bytes for each of them.
  EXPECT_EQ(clob->GetLength(), 2);
}

// A reference value forwards storage to another value.
class TestReference : public TNOXReferenceValue {
public:
  // Character set and data type are copied once, on construction. Subtype, length and scale keep
  // their defaults, which is enough for the Integer target used here.
  explicit TestReference(TNOXValue& target) : TNOXReferenceValue(target.CharacterSet()), FTarget(target) {
    SetDataType(target.DataType());
  }
  TNOXValue& GetReferencedValue() const override { return FTarget; }

private:
  // Not owned; the target has to outlive the reference.
  TNOXValue& FTarget;
};

TEST(ReferenceValue, ReadsAndWritesTheReferencedValue) {
  auto target = MakeValue(dtInteger);
  TestReference ref(*target);
  // The target has not been written yet, and the reference reports the target's NULL state as its
  // own.
  EXPECT_TRUE(ref.Null());
  ref.SetAsString(u"42");
  EXPECT_EQ(target->AsInteger(), 42);
  // Written behind the reference's back, to show that it reads the target anew and holds no copy
  // from the earlier write.
  target->SetAsInteger(7);
  EXPECT_EQ(ref.AsString(), u"7");
}

// ---- writers ---------------------------------------------------------------------------------------

TEST(ValueWriters, DecimalRoundingHalvesAwayFromZero) {
  auto d = MakeValue(dtDecimal, 0, 0, 2);
  // 12.34567 with scale 2 becomes 12.35, which is 123500 ten-thousandths.
  d->SetAsString(u"12.34567");
  EXPECT_EQ(d->AsCurrency(), 123500);
  // 2.125 is exact in binary, so this is a true tie at the third decimal. It goes to 2.13, and its
  // negative goes to -2.13. A value such as 2.135 has no exact binary form and would not test the
  // rule.
  d->SetAsDouble(2.125);
  EXPECT_EQ(d->AsCurrency(), 21300);
  d->SetAsDouble(-2.125);
  EXPECT_EQ(d->AsCurrency(), -21300);
  d->SetAsInteger(3);
  EXPECT_EQ(d->AsCurrency(), 30000);
}

TEST(ValueWriters, BooleanTakesOnlyPositiveNumbersAsTrue) {
  auto b = MakeValue(dtBoolean);
  b->SetAsInteger(-1);
  EXPECT_FALSE(b->AsBoolean());
  b->SetAsInteger(2);
  EXPECT_TRUE(b->AsBoolean());
  auto i = MakeValue(dtInteger);
  // Reading follows a different rule from writing: an Integer -1 reads as TRUE, but -1 written
  // into a Boolean stores FALSE.
  i->SetAsInteger(-1);
  EXPECT_TRUE(i->AsBoolean());
}

TEST(ValueWriters, RangeAndConversionErrorsStoreNothing) {
  auto s = MakeValue(dtSmallInt);
  // The 7 is there to be preserved. Each refused write below must leave it in place, which the
  // AsSmallInt check confirms.
  s->SetAsSmallInt(7);
  // The integer writer names the value it still holds, 7, and gives the refused number separately.
  // The text writer below puts the refused text in the place of the value.
  EXPECT_EQ(Raised([&] { s->SetAsInteger(40000); }).ErrorMsg(),
            u"An error occurred with the value 7 (The value 40000 is out of the range of permissible values for the "
            u"SmallInt type)");
  EXPECT_EQ(Raised([&] { s->SetAsString(u"40000"); }).ErrorMsg(),
            u"An error occurred with the value 40000 (The value is out of the range of permissible values for the "
            u"SmallInt type)");
  EXPECT_EQ(Raised([&] { s->SetAsString(u"x1"); }).ErrorMsg(),
            u"An error occurred with the value x1 (A conversion error occurred with the value x1)");
  EXPECT_EQ(s->AsSmallInt(), 7);
  // The number 5 would fit a SmallInt, but a date is refused because of its type.
  EXPECT_EQ(Raised([&] { s->SetAsDate(5); }).ErrorCode(), ErrValue);
}

TEST(ValueWriters, IntegersIntoTextAndBytes) {
  // Text columns take the number's digits, a fixed Byte of the writer's width its bits, and a
  // binary BLOB refuses it.
  auto text = MakeValue(dtChar, 0, 20);
  // Too large for 32 bits, so a detour through a 32-bit integer would change the digits.
  text->SetAsLargeInt(-1234567890123);
  EXPECT_EQ(text->AsString(), u"-1234567890123");
  auto clob = MakeValue(dtBlob, dstCLOB);
  clob->SetAsInteger(42);
  EXPECT_EQ(clob->AsString(), u"42");
  auto bytes = MakeValue(dtByte, dstFixed, 4);
  bytes->SetAsInteger(0x01020304);
  EXPECT_EQ(bytes->GetRawBytes(), (TBytes{4, 3, 2, 1}));
  auto blob = MakeValue(dtBlob);
  EXPECT_EQ(Raised([&] { blob->SetAsInteger(42); }).ErrorCode(), ErrValue);
  // A SmallInt has two bytes and this column four. The widths have to match, so the number is
  // neither padded nor extended.
  EXPECT_EQ(Raised([&] { bytes->SetAsSmallInt(7); }).ErrorCode(), ErrValue);
}

// The valid days run from 1 to 36523884, which is 99999-12-31, and the valid times from 0 to
// 86399999, the last millisecond before midnight. The table sits on both sides of these limits.
TEST(ValueWriters, DateAndTimeRefuseNumbersOutsideTheCalendar) {
  struct Case {
    int32_t type;
    int64_t value;
    bool ok;
  };
  const Case cases[] = {
      {dtDate, 1, true},           {dtDate, 36523884, true}, {dtDate, 36523885, false}, {dtDate, 0, false},
      {dtDate, -1, false},         {dtTime, 0, true},        {dtTime, 86399999, true},  {dtTime, 86400000, false},
      {dtTime, -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Every number goes in twice, once through the general integer writer and once through the
    // writer of the type itself, so neither path can skip the range check.
    for (int writer = 0; writer < 2; ++writer) {
      // A fresh value for each writer, so that a number stored by the first cannot hide a failure
      // of the second.
      auto v = MakeValue(c.type);
      const auto write = [&] {
        if (writer == 0) v->SetAsInteger(static_cast<int32_t>(c.value));
        else if (c.type == dtDate) v->SetAsDate(static_cast<int32_t>(c.value));
        else v->SetAsTime(static_cast<int32_t>(c.value));
      };
      const ENOXException e = Raised(write);
      EXPECT_EQ(e.ErrorCode(), c.ok ? 0 : ErrValue);
      if (c.ok) {
        EXPECT_EQ(v->AsInteger(), c.value);
      }
    }
  }
}

TEST(ValueWriters, DateTimeWritersKeepTheCalendarRule) {
  // Days since 1899-12-30: -693594 is day 0, -700000 day -6406; neither is a day of the calendar.
  struct Case {
    int32_t type;
    double value;
    bool ok;
  };
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  // The day number is the whole part plus 693594, with the fraction cut towards zero: -693593.5
  // gives day 1, the first valid one, and -693594.25 gives day 0, which is refused. A Time keeps
  // the fraction of the day, yet still refuses an input whose whole part lies outside the
  // calendar, such as -700000.5.
  const Case cases[] = {
      {dtDate, 43000.25, true},       {dtDate, -693593.5, true},  {dtDate, -693594.25, false},
      {dtDate, -700000, false},       {dtDate, NaN, false},       {dtDate, 1e12, false},
      {dtTime, 0.75, true},           {dtTime, -700000.5, false}, {dtTime, NaN, false},
      {dtTimeStamp, 43000.25, true},  {dtTimeStamp, -700000, false}, {dtTimeStamp, 1e12, false},
  };
  using K = TNOXVariantKind;
  for (const Case& c : cases) {
    // Empty serves as a marker here for calling SetAsDateTime directly. The other two kinds send
    // the same number through SetAsVariant, which must apply the same limits.
    for (const K kind : {K::Empty, K::Double, K::DateTime}) {
      SCOPED_TRACE(testing::Message() << c.type << " " << c.value << " kind " << static_cast<int>(kind));
      auto v = MakeValue(c.type);
      const ENOXException e = Raised([&] {
        if (kind == K::Empty) {
          v->SetAsDateTime(c.value);
        } else {
          TNOXVariant variant;
          variant.Kind = kind;
          variant.Float = c.value;
          v->SetAsVariant(variant);
        }
      });
      EXPECT_EQ(e.ErrorCode(), c.ok ? 0 : ErrValue);
      if (c.ok) {
        // A Date loses the time of day, so 43000.25 returns as 43000. The tolerance of 1e-6 days
        // is about 86 ms and covers the conversion between fractions and milliseconds.
        EXPECT_NEAR(v->AsDateTime(), c.type == dtDate ? std::trunc(c.value) : c.value, 1e-6);
      }
    }
  }
}

TEST(ValueWriters, IntegerWritersRefuseWhatWouldWrapOrLeaveTheCalendar) {
  struct Case {
    const char* name;
    int32_t type, subType;
    bool timeStampWriter;  // SetAsTimeStamp, else SetAsLargeInt
    int64_t value;
    const char16_t* stored;  // nullptr: error 1011
  };
  // Intervals are kept in milliseconds, so 4000000000000000 hours times 3600000 exceeds 64 bits,
  // while plain milliseconds need no multiplication and may reach MaxLargeInt. As day 1 starts at
  // 86400000, the last day, 36523884, ends just before 36523885 * 86400000. That product is
  // refused, and one less is the final millisecond. A Time drops the day: 86401000 gives 00:00:01.
  const Case cases[] = {
      {"days beyond 32 bits", dtDayTimeInterval, iqDay, false, 5000000000LL, nullptr},
      {"days in range", dtDayTimeInterval, iqDay, false, -3, u"-3"},
      {"hours whose ms overflow", dtDayTimeInterval, iqHour, false, 4000000000000000LL, nullptr},
      {"hours in range", dtDayTimeInterval, iqHour, false, 26, u"26"},
      {"ms of any size", dtDayTimeInterval, iqMSecond, false, MaxLargeInt, u"9223372036854775807"},
      {"negative timestamp into a time", dtTime, 0, true, -1, nullptr},
      {"negative timestamp into a date", dtDate, 0, true, -5 * 86400000LL, nullptr},
      {"timestamp past the last day", dtDate, 0, true, MaxLargeInt, nullptr},
      {"timestamp into a time", dtTime, 0, true, 86400000LL + 1000, u"00:00:01"},
      {"timestamp into a date", dtDate, 0, true, 2 * 86400000LL, u"0001-01-02"},
      {"ms past the last day into a timestamp", dtTimeStamp, 0, false, 36523885 * 86400000LL, nullptr},
      {"ms of the last day into a timestamp", dtTimeStamp, 0, false, 36523885 * 86400000LL - 1,
       u"99999-12-31 23:59:59.999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = MakeValue(c.type, c.subType);
    const auto write = [&] { c.timeStampWriter ? v->SetAsTimeStamp(c.value) : v->SetAsLargeInt(c.value); };
    if (c.stored == nullptr) {
      EXPECT_EQ(Raised(write).ErrorCode(), ErrValue);
      // The slot of a fresh value is 0, so this shows that a refused write has not left a wrapped
      // or partial number behind.
      EXPECT_EQ(v->GetRawLargeInt(), 0);
    } else {
      write();
      EXPECT_EQ(v->AsString(), c.stored);
    }
  }
}

// Each scalar writer stores its little-endian stored form: in a scalar type's slot, in the leading
// bytes of a fixed Byte (cut to its width), as the whole contents of a VarByte (whatever it held
// before) or of a BLOB. The value's record shows the bytes.
TEST(ValueWriters, ScalarWritersStoreTheirLittleEndianForm) {
  struct Case {
    const char* name;
    int32_t type, subType, length;
    // Captureless lambdas convert to this plain function pointer. They take the base class, so the
    // writers are called through the general value interface.
    void (*write)(TNOXValue&);
    TBytes record;
  };
  const Case cases[] = {
      {"boolean", dtBoolean, 0, 0, [](TNOXValue& v) { v.SetAsBoolean(true); }, {0, 1}},
      {"smallint", dtSmallInt, 0, 0, [](TNOXValue& v) { v.SetAsSmallInt(-2); }, {0, 0xFE, 0xFF}},
      {"integer", dtInteger, 0, 0, [](TNOXValue& v) { v.SetAsInteger(0x01020304); }, {0, 4, 3, 2, 1}},
      {"bigint", dtBigInt, 0, 0, [](TNOXValue& v) { v.SetAsLargeInt(-2); },
       {0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float", dtFloat, 0, 0, [](TNOXValue& v) { v.SetAsDouble(1); }, {0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"currency", dtDecimal, 0, 0, [](TNOXValue& v) { v.SetAsCurrency(15000); }, {0, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {"date", dtDate, 0, 0, [](TNOXValue& v) { v.SetAsDate(2); }, {0, 2, 0, 0, 0}},
      {"timestamp", dtTimeStamp, 0, 0, [](TNOXValue& v) { v.SetAsTimeStamp(0x05265C01); },
       {0, 0x01, 0x5C, 0x26, 0x05, 0, 0, 0, 0}},
      {"boolean into byte(1)", dtByte, dstFixed, 1, [](TNOXValue& v) { v.SetAsBoolean(true); }, {0, 1, 0, 0, 0, 1}},
      {"smallint into byte(2)", dtByte, dstFixed, 2, [](TNOXValue& v) { v.SetAsSmallInt(0x0102); },
       {0, 2, 0, 0, 0, 2, 1}},
      {"date into byte(4)", dtByte, dstFixed, 4, [](TNOXValue& v) { v.SetAsDate(0x01020304); },
       {0, 4, 0, 0, 0, 4, 3, 2, 1}},
      {"currency into byte(8)", dtByte, dstFixed, 8, [](TNOXValue& v) { v.SetAsCurrency(-1); },
       {0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"interval cut to byte(2)", dtByte, dstFixed, 2,
       [](TNOXValue& v) { v.SetYearMonthInterval(0x01020304, iqMonth); }, {0, 2, 0, 0, 0, 4, 3}},
      {"interval replaces varbyte", dtByte, 0, 10,
       [](TNOXValue& v) {
         // Six bytes are stored before a four-byte interval. If the old contents were merely
         // overwritten from the front, two nines and a count of 6 would remain in the record.
         v.SetAsBytes(TBytes{9, 9, 9, 9, 9, 9});
         v.SetYearMonthInterval(0x01020304, iqMonth);
       },
       {0, 4, 0, 0, 0, 4, 3, 2, 1}},
      {"interval into varbyte", dtByte, 0, 10, [](TNOXValue& v) { v.SetDayTimeInterval(0x0102, iqSecond); },
       {0, 8, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
      {"interval into blob", dtBlob, 0, 0, [](TNOXValue& v) { v.SetYearMonthInterval(-2, iqMonth); },
       {0, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"interval replaces blob", dtBlob, 0, 0,
       [](TNOXValue& v) {
         // The same check for a BLOB, with ten old bytes against the eight of a day-time interval.
         v.SetAsBytes(TBytes{9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
         v.SetDayTimeInterval(0x0102, iqSecond);
       },
       {0, 8, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scale 4 lets the currency row store 15000 without rounding.
    auto v = MakeValue(c.type, c.subType, c.length, 4);
    c.write(*v);
    TNOXMemoryStream out(csUnicode);
    v->Save(out);
    EXPECT_EQ(StreamBytes(out), c.record);
  }
}

TEST(ValueWriters, VariantKinds) {
  auto v = MakeValue(dtInteger);
  TNOXVariant x;
  x.Kind = TNOXVariantKind::Int64;
  x.Int = 12;
  v->SetAsVariant(x);
  EXPECT_EQ(v->AsInteger(), 12);
  // A default variant carries no value and sets the target to NULL, replacing the 12.
  v->SetAsVariant(TNOXVariant{});
  EXPECT_TRUE(v->Null());
  // The number in the variant is still 12 and would fit, so the refusal rests on the kind alone.
  x.Kind = TNOXVariantKind::UInt64;
  EXPECT_EQ(Raised([&] { v->SetAsVariant(x); }).ErrorCode(), ErrValue);

  auto bytes = MakeValue(dtByte, 0, 10);
  x.Kind = TNOXVariantKind::UnicodeString;
  // Text in a variant enters a Byte column as its UTF-16 bytes, 41 00. SetAsString on such a
  // column reads hexadecimal digits instead.
  x.Text = u"A";
  bytes->SetAsVariant(x);
  EXPECT_EQ(bytes->AsBytes(), (TBytes{'A', 0}));
  EXPECT_EQ(bytes->AsVariant().Kind, TNOXVariantKind::ByteArray);
}

// ---- Assign and Compare across types ---------------------------------------------------------------

TEST(ValueAssign, AcrossTypes) {
  struct Case {
    int32_t fromType, fromSub;
    const char16_t* from;
    int32_t toType, toSub, toLength;
    const char16_t* expected;  // nullptr: the assignment raises 1011
  };
  // Assign converts by the target's type. Float -1.9 is cut to -1, the bytes 05 00 00 00 are read
  // as the number 5, and "AB" becomes its UTF-16 bytes 41 00 42 00. Two years become 24 months
  // because the unit changes along with the qualifier. 5000000000 does not fit 32 bits and raises,
  // as does a Date into a Boolean, which has no conversion.
  const Case cases[] = {
      {dtInteger, 0, u"42", dtChar, 0, 10, u"42"},
      {dtChar, 0, u"42", dtInteger, 0, 0, u"42"},
      {dtChar, 0, u"abc", dtChar, dstFixed, 5, u"abc  "},
      {dtChar, dstFixed, u"abcdefg", dtChar, dstFixed, 5, u"abcde"},
      {dtChar, 0, u"4x", dtInteger, 0, 0, nullptr},
      {dtFloat, 0, u"-1.9", dtInteger, 0, 0, u"-1"},
      {dtDecimal, 0, u"2.5", dtFloat, 0, 0, u"2.5"},
      {dtBigInt, 0, u"5000000000", dtInteger, 0, 0, nullptr},
      {dtDate, 0, u"2019-03-26", dtTimeStamp, 0, 0, u"2019-03-26 00:00"},
      {dtTimeStamp, 0, u"2019-03-26 13:05:00", dtDate, 0, 0, u"2019-03-26"},
      {dtBoolean, 0, u"TRUE", dtSmallInt, 0, 0, u"1"},
      {dtByte, 0, u"05000000", dtInteger, 0, 0, u"5"},
      {dtChar, 0, u"AB", dtByte, 0, 10, u"41004200"},
      {dtYearMonthInterval, iqYear, u"2", dtYearMonthInterval, iqMonth, 0, u"24"},
      {dtBlob, dstCLOB, u"long text", dtChar, 0, 20, u"long text"},
      {dtDate, 0, u"2019-03-26", dtBoolean, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.from));
    // The source length of 20 matters for the fixed Char row: "abcdefg" is padded to 20 characters
    // first and still has to fit Char(5) without an error.
    auto from = MakeValue(c.fromType, c.fromSub, 20, 4);
    from->SetAsString(c.from);
    auto to = MakeValue(c.toType, c.toSub, c.toLength);
    if (c.expected == nullptr) {
      EXPECT_EQ(Raised([&] { to->Assign(*from); }).ErrorCode(), ErrValue);
    } else {
      to->Assign(*from);
      EXPECT_EQ(to->AsString(), c.expected);
    }
  }
  // The source is never written and so is NULL. Assigning it has to clear the text that the target
  // already holds.
  auto from = MakeValue(dtInteger);
  auto to = MakeValue(dtChar, 0, 5);
  to->SetAsString(u"x");
  to->Assign(*from);
  EXPECT_TRUE(to->Null());
}

TEST(ValueCompare, AcrossTypesAndNulls) {
  struct Case {
    int32_t aType;
    const char16_t* a;  // nullptr: NULL
    int32_t bType;
    const char16_t* b;
    int32_t expected;
  };
  // NULL sorts before any value, and two NULLs are equal even across types. NaN sorts above the
  // numbers and equals itself, which gives Floats a total order. 9000000000000000 times 10000
  // would overflow 64 bits, so that row fails if the BigInt is simply scaled up to the Decimal
  // form. Bytes compare from the left, so 02 is greater than 01 FF and a prefix is less. Trailing
  // blanks do not count in text.
  const Case cases[] = {
      {dtInteger, nullptr, dtInteger, u"1", -1},
      {dtInteger, u"1", dtInteger, nullptr, 1},
      {dtChar, nullptr, dtInteger, nullptr, 0},
      {dtInteger, u"5", dtInteger, u"7", -1},
      {dtInteger, u"5", dtBigInt, u"5", 0},
      {dtInteger, u"5", dtFloat, u"5.5", -1},
      {dtBigInt, u"9000000000000000", dtDecimal, u"1", 1},
      {dtInteger, u"5", dtChar, u"6", -1},  // a number against a text compares as text
      {dtChar, u"5", dtInteger, u"40", 1},
      {dtFloat, u"NAN", dtFloat, u"1", 1},
      {dtFloat, u"1", dtFloat, u"NAN", -1},
      {dtFloat, u"NAN", dtFloat, u"NAN", 0},
      {dtFloat, u"-INF", dtFloat, u"NAN", -1},
      {dtDecimal, u"1.5", dtInteger, u"1", 1},
      {dtDate, u"2019-03-26", dtChar, u"2019-03-27", -1},
      {dtTimeStamp, u"2019-03-26 10:00", dtDate, u"2019-03-26", 1},
      {dtBoolean, u"FALSE", dtBoolean, u"TRUE", -1},
      {dtByte, u"0102", dtByte, u"010203", -1},
      {dtByte, u"02", dtByte, u"01FF", 1},
      {dtChar, u"abc", dtChar, u"abd", -1},
      {dtChar, u"abc  ", dtChar, u"abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.aType << " " << (c.a ? ToUtf8(c.a) : "NULL") << " vs " << c.bType << " "
                                    << (c.b ? ToUtf8(c.b) : "NULL"));
    auto a = MakeValue(c.aType, 0, 20);
    auto b = MakeValue(c.bType, 0, 20);
    if (c.a) a->SetAsString(c.a);
    if (c.b) b->SetAsString(c.b);
    // The zero length means that whole texts are compared, and false keeps upper and lower case
    // distinct.
    EXPECT_EQ(a->Compare(*b, 0, false, 0), c.expected);
  }
}

TEST(ValueCompare, AcrossTypesIsAntisymmetric) {
  struct Case {
    int32_t type, subType;
    const char16_t* text;
  };
  // The checks at the end address entries 4, 6 and 7 by index, so new rows belong at the end of
  // this table.
  const Case cases[] = {
      {dtBoolean, 0, u"TRUE"},        {dtSmallInt, 0, u"5"},          {dtInteger, 0, u"1"},
      {dtBigInt, 0, u"-9000000000000000"}, {dtFloat, 0, u"1.00001"},  {dtFloat, 0, u"NAN"},
      {dtDecimal, 0, u"1.0000"},      {dtChar, 0, u"abc"},            {dtChar, dstFixed, u"5"},
      {dtBlob, dstCLOB, u"1"},        {dtByte, 0, u"0102"},           {dtByte, dstFixed, u"01000000"},
      {dtBlob, 0, u"05"},             {dtDate, 0, u"2019-03-26"},     {dtTime, 0, u"10:00"},
      {dtTimeStamp, 0, u"2019-03-26 10:00"}, {dtYearMonthInterval, iqMonth, u"14"},
      {dtDayTimeInterval, iqDay, u"3"}, {dtChar, 0, u"2019-03-26"},
  };
  std::vector<std::unique_ptr<TNOXContainedValue>> values;
  for (const Case& c : cases) {
    // Byte values get length 4, so that the fixed one is filled exactly by 01 00 00 00. Scale 4
    // lets the Decimal keep all its places.
    values.push_back(MakeValue(c.type, c.subType, c.type == dtByte ? 4 : 20));
    values.back()->SetAsString(c.text);
  }
  // A result, or 2 when the comparison raised (a conversion that fails must fail from both sides).
  const auto compare = [](const TNOXValue& a, const TNOXValue& b) {
    try {
      return a.Compare(b, 0, false, 0);
    } catch (const ENOXException& e) {
      // Only a value error counts as a failed conversion. Any other engine error is reported, even
      // if both directions raise it.
      EXPECT_EQ(e.ErrorCode(), ErrValue);
      return 2;
    }
  };
  for (size_t i = 0; i < values.size(); ++i) {
    // Starts at 0 and not at i + 1, so each value also meets itself. There the rule allows only 0,
    // as no other result equals its own negative.
    for (size_t j = 0; j < values.size(); ++j) {
      SCOPED_TRACE(testing::Message() << ToUtf8(cases[i].text) << " (" << cases[i].type << ") vs "
                                      << ToUtf8(cases[j].text) << " (" << cases[j].type << ")");
      const int32_t ab = compare(*values[i], *values[j]);
      const int32_t ba = compare(*values[j], *values[i]);
      // If one direction raised, the other must have raised too. Without this case a failure on
      // one side would be compared as the number 2.
      if (ab == 2 || ba == 2) EXPECT_EQ(ab, ba);
      else EXPECT_EQ(ab, -ba);
    }
  }
  // The two reported pairs, from both sides.
  EXPECT_EQ(values[4]->Compare(*values[6], 0, false, 0), 1);   // Float 1.00001 against Decimal 1.0000
  // 1.00001 rounded to four decimals is 1.0000, so a comparison in Decimal form would call the
  // pair equal. The Float form has to be used whichever side the Float is on.
  EXPECT_EQ(values[6]->Compare(*values[4], 0, false, 0), -1);
  auto five = MakeValue(dtInteger);
  five->SetAsInteger(5);
  EXPECT_EQ(five->Compare(*values[7], 0, false, 0), -1);       // Integer 5 against 'abc': as texts
  EXPECT_EQ(values[7]->Compare(*five, 0, false, 0), 1);
}

TEST(ValueCompare, TextByCaseAndPartialLength) {
  auto a = MakeValue(dtChar, 0, 10);
  auto b = MakeValue(dtChar, 0, 10);
  a->SetAsString(u"ABCx");
  b->SetAsString(u"abcy");
  // Only inequality is checked, as the order of upper and lower case is not the point of this
  // test.
  EXPECT_NE(a->Compare(*b, 0, false, 0), 0);
  // The first three characters differ in nothing but case, so the result is 0. With the full
  // length, as in the next check, x against y decides.
  EXPECT_EQ(a->Compare(*b, 3, true, 0), 0);
  EXPECT_EQ(a->Compare(*b, 0, true, 0), -1);
}

TEST(ValueCompare, ClobAgainstItselfOrAReferenceToIt) {
  // Sorting compares the pivot with itself; a CLOB's characters are decoded into one buffer.
  auto clob = MakeValue(dtBlob, dstCLOB);
  clob->SetAsString(u"a text long enough to live on the heap, not in the string itself");
  EXPECT_EQ(clob->Compare(*clob, 0, false, 0), 0);

  // The reference is a different object from the CLOB but leads to the same storage. A check that
  // merely compares the addresses of the two operands would therefore miss that both decode from
  // one source.
  class ClobReference : public TNOXReferenceValue {
  public:
    explicit ClobReference(TNOXValue& target) : TNOXReferenceValue(target.CharacterSet()), FTarget(target) {
      SetDataType(dtBlob);
      SetSubType(dstCLOB);
    }
    TNOXValue& GetReferencedValue() const override { return FTarget; }

  private:
    TNOXValue& FTarget;
  } ref(*clob);
  EXPECT_EQ(clob->Compare(ref, 0, false, 0), 0);
  EXPECT_EQ(ref.Compare(*clob, 0, false, 0), 0);

  auto shorter = MakeValue(dtChar, 0, 100);
  // A proper prefix of the long text, so the comparison is decided by length alone.
  shorter->SetAsString(u"a text");
  EXPECT_EQ(clob->Compare(*shorter, 0, false, 0), 1);
}

TEST(ValueCompare, ConversionFailuresRaiseFromTheOtherValue) {
  auto d = MakeValue(dtDate);
  d->SetAsString(u"2019-03-26");
  auto t = MakeValue(dtChar, 0, 5);
  t->SetAsString(u"abc");
  // The text is converted to a date for this comparison, and the message names the text that
  // failed, not the date on which Compare was called.
  EXPECT_EQ(Raised([&] { d->Compare(*t, 0, false, 0); }).ErrorMsg(),
            u"An error occurred with the value abc (A conversion error occurred with the value)");
}

}  // namespace
}  // namespace nox
