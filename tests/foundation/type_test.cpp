// The type-attribute rules and the type names.
#include <gtest/gtest.h>

#include "noxstream.h"
#include "noxtype.h"

namespace nox {
namespace {

// The six attributes as an owner keeps them.
struct Attrs {
  int32_t DataType = 0, SubType = 0, Length = 0, Size = 0, Scale = 0, Collation = 0;
  int32_t CharSet = csUnicode;

  // The attributes are all of type int32_t and are passed in an order other than that of the
  // fields, so a swapped pair would compile without a message.
  void Type(int32_t t) { ApplyDataType(CharSet, t, DataType, Collation, Scale, Size, Length, SubType); }
  void Sub(int32_t s) { ApplySubType(CharSet, DataType, s, Collation, Scale, Size, Length, SubType); }
  // The result tells whether the length was accepted. The new length is the last argument, behind
  // the size and length it updates.
  bool Len(int32_t l, bool shortPrefix = true) {
    return ApplyLength(CharSet, DataType, SubType, shortPrefix, Size, Length, l);
  }
  void Coll(int32_t c) { ApplyCollation(DataType, SubType, c, Collation); }
};

TEST(TypeRules, Declarations) {
  struct Case { int32_t charSet, type, sub, len; bool shortPrefix; int32_t length, size; };
  // Sizes are in bytes. A Unicode VarChar of 30 takes 2 x 30 plus a 2-byte prefix, 62 in all; with
  // the long prefix it takes 64. Fixed types and blobs have no prefix, and an integer ignores the
  // length.
  const Case cases[] = {
      {csUnicode, dtChar, dstDefault, 30, true, 30, 62},
      {csAnsi, dtChar, dstDefault, 30, true, 30, 32},
      {csUnicode, dtChar, dstDefault, 30, false, 30, 64},  // routine parameters keep a 4-byte prefix
      {csUnicode, dtChar, dstFixed, 10, true, 10, 20},
      {csUnicode, dtByte, dstDefault, 10, true, 10, 12},
      {csUnicode, dtByte, dstFixed, 10, true, 10, 10},
      {csUnicode, dtBlob, dstCLOB, 10, true, 10, 20},
      {csUnicode, dtBlob, dstDefault, 10, true, 10, 10},
      {csUnicode, dtInteger, 0, 10, true, 0, 4},
  };
  for (const Case& c : cases) {
    Attrs a;
    a.CharSet = c.charSet;
    // The length comes last because its size depends on the type, the sub-type and the character
    // set.
    a.Type(c.type);
    a.Sub(c.sub);
    a.Len(c.len, c.shortPrefix);
    EXPECT_EQ(a.Length, c.length) << c.type << "/" << c.sub;
    EXPECT_EQ(a.Size, c.size) << c.type << "/" << c.sub;
  }
}

TEST(TypeRules, LengthsWhoseSizeWouldNotFitAreRefused) {
  struct Case { int32_t charSet, type, sub, len; bool taken; };
  // The limit is the largest int32_t, 2^31 - 1, and it applies to the size, not to the length. A
  // plain blob may use it in full, as it has one byte per unit and no prefix.
  const Case cases[] = {
      {csUnicode, dtChar, dstDefault, 0x7FFFFFFF, false},  // 2 x length + 4 would wrap
      {csUnicode, dtChar, dstDefault, 0x3FFFFFFE, false},   // 2 x length + 4 = 2^31
      {csUnicode, dtChar, dstDefault, 0x3FFFFFFD, true},    // 2 x length + 4 = 2^31 - 2
      {csAnsi, dtChar, dstDefault, 0x7FFFFFFF, false},
      {csUnicode, dtByte, dstDefault, 0x7FFFFFFE, false},
      {csUnicode, dtBlob, dstCLOB, 0x7FFFFFFF, false},
      {csUnicode, dtBlob, dstDefault, 0x7FFFFFFF, true},
      {csUnicode, dtChar, dstFixed, -1, false},
  };
  for (const Case& c : cases) {
    Attrs a;
    a.CharSet = c.charSet;
    a.Type(c.type);
    a.Sub(c.sub);
    // A valid length is set first, so that a refused one can be seen to leave 5 and its size in
    // place instead of zeros.
    a.Len(5, false);
    const int32_t oldSize = a.Size;
    EXPECT_EQ(a.Len(c.len, false), c.taken) << c.type << "/" << c.sub << "/" << c.len;
    if (c.taken) {
      EXPECT_EQ(a.Length, c.len);
      // A size that had wrapped around would be smaller than the length.
      EXPECT_GE(a.Size, c.len);
    } else {  // a refused length changes nothing
      EXPECT_EQ(a.Length, 5);
      EXPECT_EQ(a.Size, oldSize);
    }
  }
}

TEST(TypeRules, ChangingTypesResetsWhatTheTypeDoesNotAllow) {
  Attrs a;
  a.Type(dtChar);
  a.Sub(dstFixed);
  a.Len(10);
  a.Coll(1033);
  a.Type(dtInteger);
  EXPECT_EQ(a.SubType, 0);
  EXPECT_EQ(a.Length, 0);
  EXPECT_EQ(a.Scale, 0);
  EXPECT_EQ(a.Collation, 0);
  EXPECT_EQ(a.Size, 4);

  // CHAR(20) to VarChar: length and size stay, only the sub-type changes.
  a = Attrs();
  a.Type(dtChar);
  a.Sub(dstFixed);
  a.Len(20);
  // Applying the same type again keeps a sub-type that the type allows; it does not go back to the
  // default.
  a.Type(dtChar);
  EXPECT_EQ(a.SubType, dstFixed);
  a.Sub(dstDefault);
  EXPECT_EQ(a.SubType, dstDefault);
  EXPECT_EQ(a.Length, 20);
  // This is still the CHAR size of 2 x 20. Changing the sub-type does not add the prefix; setting
  // the length again with a short prefix would give 42.
  EXPECT_EQ(a.Size, 40);

  // A CLOB stays a CLOB with its collation; sub-type 0 then makes it a BLOB without one.
  a = Attrs();
  a.Type(dtBlob);
  a.Sub(dstCLOB);
  a.Coll(1033);
  a.Type(dtBlob);
  EXPECT_EQ(a.SubType, dstCLOB);
  EXPECT_EQ(a.Collation, 1033);
  a.Sub(dstDefault);
  EXPECT_EQ(a.SubType, dstDefault);
  EXPECT_EQ(a.Collation, 0);

  // Byte types drop the collation; sub-types a type does not allow change nothing.
  a = Attrs();
  a.Type(dtChar);
  a.Coll(7);
  a.Sub(999);
  EXPECT_EQ(a.SubType, dstDefault);
  a.Type(dtByte);
  EXPECT_EQ(a.Collation, 0);
  a.Type(dtDayTimeInterval);
  EXPECT_EQ(a.Size, 8);
  a.Sub(40);
  EXPECT_EQ(a.SubType, 0);
  a.Sub(iqDayToSecond);
  EXPECT_EQ(a.SubType, iqDayToSecond);
  // The qualifier set before belongs to day-time intervals, so the change to a year-month interval
  // resets it.
  a.Type(dtYearMonthInterval);
  EXPECT_EQ(a.SubType, 0);
  EXPECT_EQ(a.Size, 4);
  a.Type(99);  // unknown codes change nothing else
  // The unknown code itself is stored, while the size remains that of the interval before it.
  EXPECT_EQ(a.DataType, 99);
  EXPECT_EQ(a.Size, 4);
}

TEST(TypeRules, GuidsSetTheirLength) {
  Attrs a;
  a.Type(dtChar);
  a.Sub(dstGUID);
  // A GUID as text has 32 hex digits, 4 hyphens and 2 braces, 38 characters or 76 bytes in
  // Unicode. As bytes it takes 16. Neither form has a prefix.
  EXPECT_EQ(a.Length, 38);
  EXPECT_EQ(a.Size, 76);
  a = Attrs();
  a.Type(dtByte);
  a.Sub(dstGUID);
  EXPECT_EQ(a.Length, 16);
  EXPECT_EQ(a.Size, 16);
}

TEST(TypeRules, ScaleOutsideItsRangeIsReported) {
  int32_t scale = 2;
  // A decimal accepts 4 but refuses 5 and -1, and a refusal leaves the old scale of 2.
  EXPECT_FALSE(ApplyScale(dtDecimal, 5, scale));
  EXPECT_EQ(scale, 2);
  EXPECT_FALSE(ApplyScale(dtDecimal, -1, scale));
  EXPECT_TRUE(ApplyScale(dtDecimal, 4, scale));
  EXPECT_EQ(scale, 4);
  // A type without a scale refuses nothing: it reports success and sets the scale to 0.
  EXPECT_TRUE(ApplyScale(dtFloat, 5, scale));
  EXPECT_EQ(scale, 0);
}

TEST(TypeNames, NamesAndDeclarations) {
  struct Case { int32_t type, sub, len, scale; const char16_t* name; const char16_t* decl; };
  // A length or scale of 0 is left out of the declaration, and a decimal with a scale gets the
  // precision 19. An invalid type or sub-type has the name Unknown but an empty declaration.
  const Case cases[] = {
      {dtChar, dstDefault, 30, 0, u"VarChar", u"VARCHAR(30)"},
      {dtChar, dstDefault, 0, 0, u"VarChar", u"VARCHAR"},
      {dtChar, dstFixed, 5, 0, u"Char", u"CHAR(5)"},
      {dtChar, dstGUID, 38, 0, u"GUID", u"GUID"},
      {dtByte, dstDefault, 8, 0, u"VarByte", u"VARBYTE(8)"},
      {dtByte, dstFixed, 8, 0, u"Byte", u"BYTE(8)"},
      {dtByte, dstGUID, 16, 0, u"GUID", u"GUID"},
      {dtBlob, dstDefault, 0, 0, u"BLOB", u"BLOB"},
      {dtBlob, dstCLOB, 0, 0, u"CLOB", u"CLOB"},
      {dtDecimal, 0, 0, 0, u"Decimal", u"DECIMAL"},
      {dtDecimal, 0, 0, 2, u"Decimal", u"DECIMAL(19,2)"},
      {dtTimeStamp, 0, 0, 0, u"Timestamp", u"TIMESTAMP"},
      {dtBoolean, 0, 0, 0, u"Boolean", u"BOOLEAN"},
      {dtYearMonthInterval, iqYearToMonth, 0, 0, u"Interval Year To Month", u"INTERVAL YEAR TO MONTH"},
      {dtDayTimeInterval, iqDayToMSecond, 0, 0, u"Interval Day To MSecond", u"INTERVAL DAY TO MSECOND"},
      {dtDayTimeInterval, iqMSecond, 0, 0, u"Interval MSecond", u"INTERVAL MSECOND"},
      {dtDayTimeInterval, 40, 0, 0, u"Unknown", u""},
      {dtDayTimeInterval, iqMonth, 0, 0, u"Unknown", u""},
      {dtChar, 150, 0, 0, u"Unknown", u""},
      {dtUnknown, 0, 0, 0, u"Unknown", u""},
      {15, 0, 0, 0, u"Unknown", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDataTypeName(c.type, c.sub), StringView(c.name)) << c.type << "/" << c.sub;
    EXPECT_EQ(GetDataTypeDeclaration(c.type, c.sub, c.len, c.scale), c.decl) << c.type << "/" << c.sub;
  }
  EXPECT_EQ(GetIntervalQualifierName(dtYearMonthInterval, iqYearToMonth), StringView(u"YEAR TO MONTH"));
  EXPECT_EQ(GetIntervalQualifierName(dtDayTimeInterval, iqHourToSecond), StringView(u"HOUR TO SECOND"));
  EXPECT_TRUE(GetIntervalQualifierName(dtInteger, iqHour).empty());
}

TEST(TypeNames, ExactlyFifteenDayTimeQualifiers) {
  int32_t count = 0;
  // The range reaches well past both ends, so stray codes would be counted too. Fifteen is every
  // span over day, hour, minute, second and millisecond: 5 + 4 + 3 + 2 + 1 by starting field.
  for (int32_t q = -1; q <= 512; ++q) count += IsDayTimeQualifier(q);
  EXPECT_EQ(count, 15);
  // The unit is the last field of the qualifier in milliseconds: an hour is 60 x 60 x 1000. A code
  // that is no qualifier gives 0, so it must not be used as a divisor unchecked.
  EXPECT_EQ(DayTimeQualifierUnit(iqDayToHour), 3600000);
  EXPECT_EQ(DayTimeQualifierUnit(iqSecondToMSecond), 1);
  EXPECT_EQ(DayTimeQualifierUnit(40), 0);
}

TEST(TypeSizes, StorageSizes) {
  struct Case { int32_t charSet, type, len, size; };
  // These sizes have no prefix: ten Unicode characters take 20 bytes. A blob counts bytes even in
  // Unicode because no sub-type is passed. Types of fixed size ignore the length, and unknown
  // codes give 0.
  const Case cases[] = {
      {csUnicode, dtChar, 10, 20}, {csAnsi, dtChar, 10, 10},    {csUnicode, dtBlob, 10, 10},
      {csAnsi, dtBoolean, 0, 1},   {csAnsi, dtSmallInt, 0, 2},   {csAnsi, dtDate, 0, 4},
      {csAnsi, dtTimeStamp, 0, 8}, {csAnsi, dtYearMonthInterval, 0, 4}, {csAnsi, dtDayTimeInterval, 0, 8},
      {csAnsi, 0, 5, 0},           {csAnsi, 15, 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetDataTypeStorageSize(c.charSet, c.type, c.len), c.size) << c.type;
}

}  // namespace
}  // namespace nox
