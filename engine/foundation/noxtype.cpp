// Data-type rules: which sub-types each type allows, how length, size, scale and collation follow
// from them, and the display and declaration texts of a type.
#include "noxtype.h"

#include "noxstring.h"

namespace nox {

namespace {

// Keeps a type's attributes consistent and turns them into text without any state of its own: the
// Apply functions write through references into fields the caller owns, and the tables are
// constant. ApplyDataType first reduces the old sub-type, scale and collation to what the new type
// accepts, and the later functions read that type and sub-type to decide what they may store. The
// text functions find interval names through FindQualifier, which checks type and qualifier
// together, and index two parallel arrays for the types without sub-types.
struct QualifierName {
  int32_t Qualifier;
  StringView Name;          // display form, as in "Interval Day To MSecond"
  StringView UpperName;     // declaration form, "DAY TO MSECOND"
};

// Holds one row for each qualifier that the two qualifier tests accept, 3 year-month and 15
// day-time. Row order is free because FindQualifier scans the table.
constexpr QualifierName QualifierNames[] = {
    {iqMonth, u"Interval Month", u"MONTH"},
    {iqYear, u"Interval Year", u"YEAR"},
    {iqYearToMonth, u"Interval Year To Month", u"YEAR TO MONTH"},
    {iqMSecond, u"Interval MSecond", u"MSECOND"},
    {iqSecond, u"Interval Second", u"SECOND"},
    {iqSecondToMSecond, u"Interval Second To MSecond", u"SECOND TO MSECOND"},
    {iqMinute, u"Interval Minute", u"MINUTE"},
    {iqMinuteToSecond, u"Interval Minute To Second", u"MINUTE TO SECOND"},
    {iqMinuteToMSecond, u"Interval Minute To MSecond", u"MINUTE TO MSECOND"},
    {iqHour, u"Interval Hour", u"HOUR"},
    {iqHourToMinute, u"Interval Hour To Minute", u"HOUR TO MINUTE"},
    {iqHourToSecond, u"Interval Hour To Second", u"HOUR TO SECOND"},
    {iqHourToMSecond, u"Interval Hour To MSecond", u"HOUR TO MSECOND"},
    {iqDay, u"Interval Day", u"DAY"},
    {iqDayToHour, u"Interval Day To Hour", u"DAY TO HOUR"},
    {iqDayToMinute, u"Interval Day To Minute", u"DAY TO MINUTE"},
    {iqDayToSecond, u"Interval Day To Second", u"DAY TO SECOND"},
    {iqDayToMSecond, u"Interval Day To MSecond", u"DAY TO MSECOND"},
};

// The name entry of an interval type's qualifier, or nullptr.
const QualifierName* FindQualifier(int32_t dataType, int32_t subType) {
  // The qualifier must fit the type as well as exist: 6 (Year To Month) has a row in the table,
  // but together with dtDayTimeInterval it yields nullptr.
  const bool valid = (dataType == dtYearMonthInterval && IsYearMonthQualifier(subType)) ||
                     (dataType == dtDayTimeInterval && IsDayTimeQualifier(subType));
  if (!valid) return nullptr;
  for (const QualifierName& q : QualifierNames)
    if (q.Qualifier == subType) return &q;
  return nullptr;
}

// Indexed by type code minus dtBoolean, so the order must follow the codes 4 to 12: dtDecimal is
// 9, and 9 - 4 = 5 picks Decimal.
constexpr StringView FixedTypeNames[] = {u"Boolean", u"SmallInt", u"Integer", u"BigInt", u"Float",
                                         u"Decimal", u"Date",     u"Time",    u"Timestamp"};
constexpr StringView FixedTypeDeclarations[] = {u"BOOLEAN", u"SMALLINT", u"INTEGER", u"BIGINT",   u"FLOAT",
                                                u"DECIMAL", u"DATE",     u"TIME",    u"TIMESTAMP"};

// Refuses dstCLOB, so ApplySubType cannot put it on a Char or Byte type.
bool IsStringSubType(int32_t subType) {
  return subType == dstDefault || subType == dstFixed || subType == dstGUID;
}

String WithLength(StringView name, int32_t length) {
  String out(name);
  // Length 0 stands for no declared length and leaves the bare name, VARCHAR instead of
  // VARCHAR(0).
  if (length != 0) {
    out += u'(';
    out += IntegerToStr(length);
    out += u')';
  }
  return out;
}

}  // namespace

bool IsYearMonthQualifier(int32_t qualifier) {
  return qualifier == iqMonth || qualifier == iqYear || qualifier == iqYearToMonth;
}

bool IsDayTimeQualifier(int32_t qualifier) {
  // The range is 8 to 248 and the mask is 7, so a value with a year-month bit fails: 12 is in
  // range, but 12 & 7 = 4.
  if (qualifier < iqMSecond || qualifier > iqDayToMSecond || (qualifier & (iqMSecond - 1)) != 0) return false;
  // A contiguous run of bits: adding the lowest set bit clears the whole run.
  const uint32_t bits = static_cast<uint32_t>(qualifier);
  // bits & (~bits + 1) isolates the lowest set bit. For 24 (Second To MSecond), 24 + 8 = 32 shares
  // no bit with 24, so it passes; for 40 (Minute and MSecond without Second), 40 + 8 = 48 still
  // shares bit 32, so it fails.
  const uint32_t carried = bits + (bits & (~bits + 1));
  return (carried & bits) == 0;
}

int64_t DayTimeQualifierUnit(int32_t qualifier) {
  if (!IsDayTimeQualifier(qualifier)) return 0;
  // The tests run from the smallest field up, since a range holds several bits: Hour To Second is
  // 112 and must stop at Second with 1000, not at Hour.
  if (qualifier & iqMSecond) return 1;
  if (qualifier & iqSecond) return 1000;
  if (qualifier & iqMinute) return 60000;
  if (qualifier & iqHour) return 3600000;
  return 86400000;
}

int32_t CharacterSetCharSize(int32_t characterSet) {
  switch (characterSet) {
    case 0: return 1;  // ANSI
    case 1: return 2;  // Unicode
    default: return 0;
  }
}

// Char and Byte keep their length and size here, because ApplyLength sets them afterwards. A code
// outside 1 to 14 changes only the type.
void ApplyDataType(int32_t characterSet, int32_t newType, int32_t& dataType, int32_t& collation,
                   int32_t& scale, int32_t& size, int32_t& length, int32_t& subType) {
  dataType = newType;
  switch (newType) {
    case dtChar:
      // Fixed and GUID survive a change between Char and Byte; a leftover dstCLOB or interval
      // qualifier becomes the default.
      if (subType != dstFixed && subType != dstGUID) subType = dstDefault;
      scale = 0;
      break;
    case dtByte:
      if (subType != dstFixed && subType != dstGUID) subType = dstDefault;
      scale = 0;
      collation = 0;
      break;
    case dtBlob:
      // Of the large objects only a CLOB is text, so only it keeps its collation.
      if (subType != dstCLOB) {
        subType = dstDefault;
        collation = 0;
      }
      length = 0;
      size = 0;
      scale = 0;
      break;
    case dtYearMonthInterval:
    case dtDayTimeInterval: {
      // A qualifier of the other interval family drops to 0, which neither family accepts, so the
      // type has no name until ApplySubType stores a valid one.
      const bool keep = newType == dtYearMonthInterval ? IsYearMonthQualifier(subType) : IsDayTimeQualifier(subType);
      if (!keep) subType = 0;
      length = 0;
      size = GetDataTypeStorageSize(characterSet, newType, 0);
      scale = 0;
      collation = 0;
      break;
    }
    default:
      if (newType >= dtBoolean && newType <= dtTimeStamp) {
        subType = 0;
        length = 0;
        // This clears the scale of a Decimal too, so ApplyScale has to follow.
        scale = 0;
        collation = 0;
        size = GetDataTypeStorageSize(characterSet, newType, 0);
      }
      break;
  }
}

void ApplySubType(int32_t characterSet, int32_t dataType, int32_t newSubType, int32_t& collation,
                  int32_t& /*scale*/, int32_t& size, int32_t& length, int32_t& subType) {
  switch (dataType) {
    case dtChar:
      if (!IsStringSubType(newSubType)) return;
      subType = newSubType;
      if (newSubType == dstGUID) {
        length = CharGUIDLength;
        // 38 characters take 38 bytes in ANSI and 76 in Unicode. There is no length prefix, in
        // line with ApplyLength, which adds one only for dstDefault.
        size = CharGUIDLength * CharacterSetCharSize(characterSet);
      }
      return;
    case dtByte:
      if (!IsStringSubType(newSubType)) return;
      subType = newSubType;
      if (newSubType == dstGUID) {
        length = ByteGUIDLength;
        size = ByteGUIDLength;
      }
      return;
    case dtBlob:
      if (newSubType == dstCLOB) {
        subType = dstCLOB;
      } else if (newSubType == dstDefault) {
        subType = dstDefault;
        collation = 0;
      }
      return;
    case dtYearMonthInterval:
      if (IsYearMonthQualifier(newSubType)) subType = newSubType;
      return;
    case dtDayTimeInterval:
      if (IsDayTimeQualifier(newSubType)) subType = newSubType;
      return;
    default:
      subType = 0;
      return;
  }
}

bool ApplyLength(int32_t characterSet, int32_t dataType, int32_t subType, bool shortPrefix, int32_t& size,
                 int32_t& length, int32_t newLength) {
  // Sizes are computed in 64 bits so that no length can wrap them.
  const int64_t prefix = shortPrefix ? 2 : 4;
  const int64_t charSize = CharacterSetCharSize(characterSet);
  int64_t newSize = 0;
  switch (dataType) {
    // A Unicode VarChar(30) takes 2 * 30 + 4 = 64 bytes, or 62 with the short prefix; a fixed
    // Char(30) takes 60.
    case dtChar: newSize = charSize * newLength + (subType == dstDefault ? prefix : 0); break;
    case dtByte: newSize = int64_t{newLength} + (subType == dstDefault ? prefix : 0); break;
    case dtBlob: newSize = subType == dstCLOB ? charSize * newLength : newLength; break;
    default:
      // The size stays as ApplyDataType set it, and newLength is ignored, even a negative one.
      length = 0;
      return true;
  }
  // Tested before either output is written. For a Unicode VarChar with the 4-byte prefix,
  // 1073741821 characters give 2147483646 bytes and pass; one more gives 2147483648 and fails. A
  // negative length needs its own test because its size lies below the limit.
  if (newLength < 0 || newSize > MaxStorageSize) return false;
  length = newLength;
  size = static_cast<int32_t>(newSize);
  return true;
}

void ApplyCollation(int32_t dataType, int32_t subType, int32_t newCollation, int32_t& collation) {
  const bool hasCollation = dataType == dtChar || (dataType == dtBlob && subType == dstCLOB);
  collation = hasCollation ? newCollation : 0;
}

bool ApplyScale(int32_t dataType, int32_t newScale, int32_t& scale) {
  // Any newScale succeeds for a type other than Decimal, so callers can run the whole Apply
  // sequence without testing the type.
  if (dataType != dtDecimal) {
    scale = 0;
    return true;
  }
  if (newScale < 0 || newScale > MaxDecimalScale) return false;
  scale = newScale;
  return true;
}

// The returned views point at string literals, so they stay valid for the whole run.
StringView GetDataTypeName(int32_t dataType, int32_t subType) {
  switch (dataType) {
    case dtChar:
    case dtByte: {
      const bool chr = dataType == dtChar;
      if (subType == dstDefault) return chr ? u"VarChar" : u"VarByte";
      if (subType == dstFixed) return chr ? u"Char" : u"Byte";
      if (subType == dstGUID) return u"GUID";
      return u"Unknown";
    }
    case dtBlob:
      if (subType == dstDefault) return u"BLOB";
      if (subType == dstCLOB) return u"CLOB";
      return u"Unknown";
    case dtYearMonthInterval:
    case dtDayTimeInterval: {
      const QualifierName* q = FindQualifier(dataType, subType);
      return q ? q->Name : u"Unknown";
    }
    default:
      if (dataType >= dtBoolean && dataType <= dtTimeStamp) return FixedTypeNames[dataType - dtBoolean];
      return u"Unknown";
  }
}

String GetDataTypeDeclaration(int32_t dataType, int32_t subType, int32_t length, int32_t scale) {
  switch (dataType) {
    case dtChar:
    case dtByte: {
      const bool chr = dataType == dtChar;
      if (subType == dstDefault) return WithLength(chr ? u"VARCHAR" : u"VARBYTE", length);
      if (subType == dstFixed) return WithLength(chr ? u"CHAR" : u"BYTE", length);
      // The length is left out because the type fixes it, at 38 characters or 16 bytes.
      if (subType == dstGUID) return u"GUID";
      return {};
    }
    case dtBlob:
      if (subType == dstDefault) return u"BLOB";
      if (subType == dstCLOB) return u"CLOB";
      return {};
    case dtDecimal:
      // Decimal needs its own case ahead of the table lookup to show the scale: scale 2 gives
      // DECIMAL(19,2), scale 0 the bare word.
      if (scale == 0) return u"DECIMAL";
      return u"DECIMAL(19," + IntegerToStr(scale) + u")";
    case dtYearMonthInterval:
    case dtDayTimeInterval: {
      const QualifierName* q = FindQualifier(dataType, subType);
      if (!q) return {};
      return u"INTERVAL " + String(q->UpperName);
    }
    default:
      if (dataType >= dtBoolean && dataType <= dtTimeStamp) return String(FixedTypeDeclarations[dataType - dtBoolean]);
      return {};
  }
}

StringView GetIntervalQualifierName(int32_t dataType, int32_t subType) {
  const QualifierName* q = FindQualifier(dataType, subType);
  return q ? q->UpperName : StringView();
}

// Length matters only for Char, Byte and large objects. The fixed widths ignore it, which lets
// ApplyDataType and TNOXValue::ScalarWidth pass 0.
int32_t GetDataTypeStorageSize(int32_t characterSet, int32_t dataType, int32_t length) {
  switch (dataType) {
    case dtChar: return CharacterSetCharSize(characterSet) * length;
    case dtByte:
    case dtBlob: return length;
    case dtBoolean: return 1;
    case dtSmallInt: return 2;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: return 4;
    case dtBigInt:
    case dtFloat:
    case dtDecimal:
    case dtTimeStamp:
    case dtDayTimeInterval: return 8;
    default: return 0;
  }
}

}  // namespace nox
