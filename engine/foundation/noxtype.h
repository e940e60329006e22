// Data-type codes and the rules that keep a type's six attributes consistent.
//
// Every typed thing (value, column, routine parameter, expression token) describes its type by
// DataType, SubType, Length (declared characters or bytes), Size (bytes the value occupies),
// Scale (Decimal only) and Collation (character strings and CLOBs only). The owners keep these as
// plain fields and call the Apply* rules below from their writers, always in the order
// ApplyDataType, ApplySubType, ApplyLength, ApplyScale, ApplyCollation.
#pragma once

#include <cstdint>

#include "noxdefs.h"

namespace nox {

// Data-type codes (stored as 32-bit integers).
constexpr int32_t dtUnknown = 0;
constexpr int32_t dtChar = 1;  // VarChar, fixed Char, character GUID
constexpr int32_t dtByte = 2;  // VarByte, fixed Byte, byte GUID
constexpr int32_t dtBlob = 3;  // BLOB, CLOB
constexpr int32_t dtBoolean = 4;
constexpr int32_t dtSmallInt = 5;
constexpr int32_t dtInteger = 6;
constexpr int32_t dtBigInt = 7;
constexpr int32_t dtFloat = 8;
constexpr int32_t dtDecimal = 9;  // int64 count of ten-thousandths, scale 0..4
constexpr int32_t dtDate = 10;
constexpr int32_t dtTime = 11;
constexpr int32_t dtTimeStamp = 12;
constexpr int32_t dtYearMonthInterval = 13;
constexpr int32_t dtDayTimeInterval = 14;

// Sub-types of character, byte and large-object types (0 is VarChar, VarByte or BLOB).
constexpr int32_t dstDefault = 0;
constexpr int32_t dstFixed = 130;
constexpr int32_t dstGUID = 140;
constexpr int32_t dstCLOB = 150;

// Declared lengths of GUIDs: the braced text form and the raw bytes.
constexpr int32_t CharGUIDLength = 38;
constexpr int32_t ByteGUIDLength = 16;
constexpr int32_t MaxDecimalScale = 4;
// The most bytes one value of a character, byte or large-object type may occupy.
constexpr int64_t MaxStorageSize = INT32_MAX;

// Interval qualifiers: the sub-type of types 13 and 14. Day-time qualifiers are sets of
// contiguous field bits.
constexpr int32_t iqMonth = 2;
constexpr int32_t iqYear = 4;
constexpr int32_t iqYearToMonth = 6;
constexpr int32_t iqMSecond = 8;
constexpr int32_t iqSecond = 16;
constexpr int32_t iqMinute = 32;
constexpr int32_t iqHour = 64;
constexpr int32_t iqDay = 128;
constexpr int32_t iqSecondToMSecond = iqSecond | iqMSecond;
constexpr int32_t iqMinuteToSecond = iqMinute | iqSecond;
constexpr int32_t iqMinuteToMSecond = iqMinuteToSecond | iqMSecond;
constexpr int32_t iqHourToMinute = iqHour | iqMinute;
constexpr int32_t iqHourToSecond = iqHourToMinute | iqSecond;
constexpr int32_t iqHourToMSecond = iqHourToSecond | iqMSecond;
constexpr int32_t iqDayToHour = iqDay | iqHour;
constexpr int32_t iqDayToMinute = iqDayToHour | iqMinute;
constexpr int32_t iqDayToSecond = iqDayToMinute | iqSecond;
constexpr int32_t iqDayToMSecond = iqDayToSecond | iqMSecond;

// True for 2 Month, 4 Year and 6 Year To Month.
bool IsYearMonthQualifier(int32_t qualifier);
// True for the fifteen contiguous sets of day-time field bits.
bool IsDayTimeQualifier(int32_t qualifier);
// Milliseconds of the smallest field of a day-time qualifier; 0 for an invalid qualifier.
int64_t DayTimeQualifierUnit(int32_t qualifier);

// Bytes per character of an engine's character set: 1 for ANSI (0), 2 for Unicode (1), 0 otherwise.
int32_t CharacterSetCharSize(int32_t characterSet);

// Stores newType and resets the other attributes to what that type allows.
void ApplyDataType(int32_t characterSet, int32_t newType, int32_t& dataType, int32_t& collation,
                   int32_t& scale, int32_t& size, int32_t& length, int32_t& subType);
// Stores newSubType where the type allows it (a GUID also sets its length and size); a sub-type
// the type does not allow changes nothing (types without sub-types get 0).
void ApplySubType(int32_t characterSet, int32_t dataType, int32_t newSubType, int32_t& collation,
                  int32_t& scale, int32_t& size, int32_t& length, int32_t& subType);
// Stores the length of character, byte and large-object types and derives the size; a VarChar or
// VarByte adds its length prefix (2 bytes with shortPrefix, as in row buffers, else 4). Returns
// false, changing nothing, for a negative length or one whose size would pass MaxStorageSize: the
// caller raises its error.
[[nodiscard]] bool ApplyLength(int32_t characterSet, int32_t dataType, int32_t subType, bool shortPrefix,
                               int32_t& size, int32_t& length, int32_t newLength);
// Stores the collation of character types and CLOBs; 0 for everything else.
void ApplyCollation(int32_t dataType, int32_t subType, int32_t newCollation, int32_t& collation);
// Stores the scale of a Decimal; other types get 0. Returns false, leaving the scale unchanged,
// for a Decimal scale outside 0..4: the caller raises its error.
[[nodiscard]] bool ApplyScale(int32_t dataType, int32_t newScale, int32_t& scale);

// Display name for messages ("VarChar", "Interval Day To MSecond"); "Unknown" for type 0, codes
// above 14 and sub-types the type does not allow.
StringView GetDataTypeName(int32_t dataType, int32_t subType);
// The type as SQL declares it, upper case ("VARCHAR(30)", "DECIMAL(19,2)"); empty when unknown.
String GetDataTypeDeclaration(int32_t dataType, int32_t subType, int32_t length, int32_t scale);
// The qualifier's name in upper case ("YEAR TO MONTH"); empty for other types and bad qualifiers.
StringView GetIntervalQualifierName(int32_t dataType, int32_t subType);
// Bytes a stored value occupies, without length prefix.
int32_t GetDataTypeStorageSize(int32_t characterSet, int32_t dataType, int32_t length);

}  // namespace nox
