// SQL literals: the one fixed text form of numbers, byte strings, Booleans, dates, times,
// timestamps and intervals that SQL text uses, independent of the computer's regional settings.
//
// Parsers take the literal without its SQL quotes, trim blanks and line breaks first (unless said
// otherwise), return false for text they do not accept (leaving the result 0 or empty) and never
// raise. Formatters write the canonical text (always with the point as decimal separator).
// Representations: dates are day numbers, times milliseconds, timestamps 64-bit milliseconds,
// intervals months or milliseconds in their qualifier, Decimal ("currency") values int64
// ten-thousandths.
#pragma once

#include <cstdint>

#include "noxdefs.h"

namespace nox {

// ---- Integers ---------------------------------------------------------------------------------

// An optional - and at least one digit, nothing else (no +, blanks, $ or hex, no trimming), in the
// 64-bit range.
bool TryParseLargeInt(StringView text, int64_t& value);
// TryParseLargeInt accepts it, it fits 32 bits, and it is not negative unless allowNegative.
bool IsValidInteger(StringView text, bool allowNegative);
bool IsValidLargeInt(StringView text);
// Decimal text (optional sign), or hexadecimal after $ or 0x; raises nox::Exception on bad text
// or a value outside 32 bits. For text already checked.
int32_t StrToInteger(StringView text);
// The same for 64 bits.
int64_t StrToLargeInt(StringView text);

// ---- Character codes --------------------------------------------------------------------------

// An optional # and then a TryParseLargeInt text with a value of 0 .. 65,535 (no trimming).
bool IsValidCharCode(StringView text);
// # and then a TryParseLargeInt text; the code is the value's low 16 bits.
bool TryParseCharCode(StringView text, Char& code);

// ---- Byte strings -----------------------------------------------------------------------------

// Two upper-case hexadecimal digits per byte, no separators.
String BytesToHexStr(const uint8_t* data, size_t size);
String BytesToHexStr(const TBytes& bytes);
// Pairs of hexadecimal digits; false for an odd length or any pair that is not hexadecimal.
bool TryHexStrToBytes(StringView text, TBytes& bytes);

// ---- Booleans ---------------------------------------------------------------------------------

// "TRUE" or "FALSE".
StringView FormatBoolean(bool value);
// "TRUE" or "FALSE" without case, trailing blanks ignored; leading blanks are not trimmed.
bool TryParseBoolean(StringView text, bool& value);

// ---- Floats -----------------------------------------------------------------------------------

// At most 15 significant digits, no trailing zeros, E notation when needed; "NAN", "INF", "-INF".
String FormatDouble(double value);
// "NAN" (quiet NaN with the sign bit set), "INF", "+INF", "-INF" without case; otherwise an optional
// -, digits, at most one point, an optional exponent E or e with an optional sign and digits.
bool TryParseDouble(StringView text, double& value);
bool IsValidDouble(StringView text);
// The float parser with other decimal points: point and altPoint both count as the point, and a
// leading + is accepted when allowPlus. Used by the format conversions.
bool TryParseDoubleText(StringView text, Char point, Char altPoint, bool allowPlus, double& value);

// ---- Currency (Decimal) values ----------------------------------------------------------------

// Up to 4 decimals, trailing zeros dropped; with decimals > 0 padded to exactly that many digits
// after the point (never cut).
String FormatCurrency(int64_t value, int32_t decimals);
// An optional - then digits with at most one point (no exponent, no trimming); more than four
// decimals round half to even; false outside the 64-bit range of ten-thousandths.
bool TryParseCurrency(StringView text, int64_t& value);
// The currency parser with point and altPoint both counting as the decimal point.
bool TryParseCurrencyText(StringView text, Char point, Char altPoint, int64_t& value);

// ---- Regional settings ------------------------------------------------------------------------

// The decimal separator of the process's current locale, read afresh on each call.
Char RegionalDecimalSeparator();
// A byte count for display: "1023B", "1.5KB", "2MB" ... (rounded to 2 decimals from KB on, halves
// away from zero, with the regional decimal separator).
String FormatByteSize(int64_t bytes);
// The same with the given decimal separator (texts that must read alike everywhere use '.').
String FormatByteSize(int64_t bytes, Char decimalSeparator);

// ---- Dates, times and timestamps --------------------------------------------------------------

// yyyy-mm-dd (five year digits above 9,999); day 0 gives 0000-00-00.
String FormatDate(int32_t day);
// year-month-day, each part any number of digits; the date must exist (no clamping).
bool TryParseDate(StringView text, int32_t& day);
// hh:mm, then :ss when seconds or milliseconds are set, then .zzz when milliseconds are; without
// twentyFourHour the hour is 1-12 followed by " AM" or " PM".
String FormatTime(int32_t msecs, bool twentyFourHour);
// h[:m[:s[.z]]] [AM|PM]; the millisecond part counts milliseconds (.5 is 5 ms).
bool TryParseTime(StringView text, int32_t& msecs);
// FormatDate, a blank, FormatTime.
String FormatTimeStamp(int64_t timeStamp, bool twentyFourHour);
// A date, then optionally a blank and a time (midnight when missing).
bool TryParseTimeStamp(StringView text, int64_t& timeStamp);
bool IsValidDate(StringView text);
bool IsValidTime(StringView text);
bool IsValidTimeStamp(StringView text);

// ---- Intervals --------------------------------------------------------------------------------

// Month: the months; Year: the years; Year To Month: years-MM (-1-06). Empty for other qualifiers.
// A negative interval whose first field is 0 keeps its sign (-0-06).
String FormatYearMonthInterval(int32_t value, int32_t qualifier);
bool TryParseYearMonthInterval(StringView text, int32_t qualifier, int32_t& value);
// The qualifier's fields: "d h:mm:ss.zzz" cut to the qualifier (Day To MSecond -1 2:03:04.005,
// Hour To Second 26:00:00, Minute To MSecond 90:15.250, MSecond 1500). Empty for a bad qualifier.
String FormatDayTimeInterval(int64_t value, int32_t qualifier);
// The fields at the same separators; a - on the first field makes every field negative.
bool TryParseDayTimeInterval(StringView text, int32_t qualifier, int64_t& value);
bool IsValidYearMonthInterval(StringView text, int32_t qualifier);
bool IsValidDayTimeInterval(StringView text, int32_t qualifier);

// ---- XML text ---------------------------------------------------------------------------------

// Replaces " & ' < > by their entities (inserted entities are not rescanned).
String EscapeXML(StringView text);
// Replaces &amp; &apos; &lt; &gt; &quot; by their characters in one pass; an & that starts no
// complete entity is kept.
String UnescapeXML(StringView text);

}  // namespace nox
