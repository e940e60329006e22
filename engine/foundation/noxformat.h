// User-given formats for dates, times, numbers and Booleans (CAST ... FORMAT, import and export).
//
// A format string is parsed once into a small record and then used for any number of values.
// Letter runs become components: yyyy-mm-dd has components YYYY, MM, DD and the format string
// %Y-%M-%D (each run replaced by % and its upper-cased first letter; a literal % is kept as %%).
// Date letters: d m y; time letters: h m s z n (n is the place of the AM/PM text); letters match
// without case, but a run also ends where only the case changes. A bad format raises error 1400;
// reading a value never raises, it returns false.
#pragma once

#include <array>
#include <cstdint>

#include "noxdefs.h"

namespace nox {

struct TNOXDateFormat {
  std::array<String, 3> Components;  // upper-cased letter runs in order of appearance
  String FormatString;
  bool ContainsDelimiters = false;   // any character that is not a date letter
};

struct TNOXTimeFormat {
  std::array<String, 5> Components;
  String FormatString;
  String AM;
  String PM;
  bool ContainsDelimiters = false;
};

// Raises ENOXException 1400 "Error in the format string <format> (<reason>)".
[[noreturn]] void RaiseFormatStringError(StringView format, StringView reason);

// Parses a date format (a day, month and year component: d or dd, m or mm, yy or yyyy).
TNOXDateFormat ParseDateFormat(StringView format);
// Parses a time format (h, m required; s, z, n optional) with its AM and PM texts.
TNOXTimeFormat ParseTimeFormat(StringView format, StringView amText, StringView pmText);

// Reads a date; components read all consecutive digits, or fixed widths in a format without
// delimiters; a two-digit year falls in the 100 years from the current year - 50.
bool TryParseDateByFormat(StringView text, const TNOXDateFormat& format, int32_t& day);
// Reads a time; the AM/PM component adjusts the hour read before it.
bool TryParseTimeByFormat(StringView text, const TNOXTimeFormat& format, int32_t& msecs);
// Reads "<date> <time>": the date before the first blank, the time after it.
bool TryParseTimeStampByFormat(StringView text, const TNOXDateFormat& dateFormat, const TNOXTimeFormat& timeFormat,
                               int64_t& timeStamp);
String FormatDateByFormat(int32_t day, const TNOXDateFormat& format);
String FormatTimeByFormat(int32_t msecs, const TNOXTimeFormat& format);
// The date text, one blank, the time text.
String FormatTimeStampByFormat(int64_t timeStamp, const TNOXDateFormat& dateFormat, const TNOXTimeFormat& timeFormat);

// Reads a float whose decimal point is separator (the locale's separator is accepted as well);
// trimmed first; NAN, INF, +INF, -INF accepted.
bool TryParseDoubleWithSeparator(StringView text, Char separator, double& value);
// Reads a currency value whose decimal point is separator (not trimmed).
bool TryParseCurrencyWithSeparator(StringView text, Char separator, int64_t& value);
// The general float text with separator as the decimal point.
String FormatDoubleWithSeparator(double value, Char separator);
// The currency text (trailing zeros dropped) with separator as the decimal point.
String FormatCurrencyWithSeparator(int64_t value, Char separator);

// True or false by the two texts (without case, trailing blanks ignored); other text is refused.
bool TryParseBooleanWithTexts(StringView text, StringView trueText, StringView falseText, bool& value);
StringView FormatBooleanWithTexts(bool value, StringView trueText, StringView falseText);

}  // namespace nox
