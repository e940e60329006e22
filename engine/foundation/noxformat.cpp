// Date, time, number and Boolean conversions by user-given format strings.
#include "noxformat.h"

#include "noxdatetime.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxstring.h"

namespace nox {

namespace {

// Turns a user-given format string into a record once, then reads or writes values by walking that
// record. ParseRuns splits the format into Components and a compact FormatString, adding to both
// in step, so the k-th %X stands for Components[k]. WalkFormat relies on that pairing and drives
// both directions: ReadByFormat moves a position through the text, while WriteByFormat appends to
// an output string. Timestamps are the date and time conversions joined by a blank. The number and
// Boolean functions at the end need no record, just the separator or texts given.
constexpr Char Marker = u'%';

Char UpperAscii(Char c) { return (c >= u'a' && c <= u'z') ? static_cast<Char>(c - 32) : c; }

// Splits a format into letter runs (components) and the format string; raises tooMany when there
// are more than components.size() runs.
template <size_t N>
void ParseRuns(StringView format, const TNOXCharSet& letters, StringView tooMany, std::array<String, N>& components,
               String& formatString, bool& containsDelimiters) {
  size_t count = 0;
  size_t runStart = 0, runLength = 0;
  // Stores the pending run and appends its %X. With no run pending it does nothing, so it can be
  // called at each delimiter and again at the end.
  auto closeRun = [&] {
    if (runLength == 0) return;
    if (count >= N) RaiseFormatStringError(format, tooMany);
    String& c = components[count++];
    for (size_t i = 0; i < runLength; ++i) c += UpperAscii(format[runStart + i]);
    formatString += Marker;
    formatString += c[0];
    runLength = 0;
  };
  for (size_t i = 0; i < format.size(); ++i) {
    const Char ch = format[i];
    if (letters.CharInSet(ch)) {
      // A different letter ends the run without a delimiter: yyyymmdd becomes YYYY, MM, DD and
      // %Y%M%D, and containsDelimiters stays as it was.
      if (runLength != 0 && format[runStart] != ch) closeRun();
      if (runLength == 0) runStart = i;
      ++runLength;
      continue;
    }
    // The run goes out before the delimiter that follows it, which keeps formatString in the order
    // of the format.
    closeRun();
    if (ch == Marker) formatString += Marker;  // a literal % is kept as %%
    formatString += ch;
    containsDelimiters = true;
  }
  closeRun();
}

bool LengthIn(const String& component, size_t a, size_t b) { return component.size() >= a && component.size() <= b; }

// Walks a format string: calls literal(ch) for each literal character and component(index, letter)
// for each %X; stops when either returns false. Returns false when a callback refused.
template <typename Literal, typename Component>
bool WalkFormat(StringView formatString, size_t maxComponents, Literal literal, Component component) {
  size_t k = 0;
  for (size_t i = 0; i < formatString.size(); ++i) {
    Char ch = formatString[i];
    // A % in last place has nothing to introduce and passes as a literal; %% falls through below
    // as one literal %.
    if (ch == Marker && i + 1 < formatString.size()) {
      ch = formatString[++i];
      if (ch != Marker) {
        // Keeps k a valid index into the caller's component array.
        if (k >= maxComponents) return false;
        if (!component(k++, ch)) return false;
        continue;
      }
    }
    if (!literal(ch)) return false;
  }
  return true;
}

// Walks text along a parsed format: literal characters must match, each component is read by
// read(component, pos). Once the text is used up the rest of the format is passed over, so
// components not reached stay 0; text after the end of the format is ignored.
template <size_t N, typename Read>
bool ReadByFormat(StringView text, StringView formatString, const std::array<String, N>& components, Read read) {
  size_t pos = 0;
  // The end test comes first, so pos is not moved past the text, and literals beyond its end count
  // as matched.
  auto literal = [&](Char ch) { return pos >= text.size() || text[pos++] == ch; };
  auto component = [&](size_t k, Char) {
    // Text 10:30 with h:m:s ends here for S, which leaves the seconds at 0.
    if (pos >= text.size()) return true;
    return !components[k].empty() && read(components[k], pos);
  };
  return WalkFormat(formatString, N, literal, component);
}

// Copies the format string's literal characters to out and lets write append each component.
template <typename Write>
void WriteByFormat(StringView formatString, size_t maxComponents, String& out, Write write) {
  auto literal = [&](Char ch) {
    out += ch;
    return true;
  };
  WalkFormat(formatString, maxComponents, literal, write);
}

// Reads the digits of one component; at most maxDigits of them (0: no limit).
bool ReadNumber(StringView text, size_t& pos, size_t maxDigits, int32_t& value) {
  const size_t start = pos;
  int64_t v = 0;
  // With maxDigits 4, 2 and 2 the text 20240315 splits into 2024, 03 and 15; with 0 the number
  // ends at the first other character.
  while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && (maxDigits == 0 || pos - start < maxDigits)) {
    v = v * 10 + (text[pos++] - u'0');
    // Checked after each digit, so v is at most INT32_MAX before the next step and the int64_t
    // arithmetic cannot overflow.
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return pos > start;
}

// A two-digit year in the 100 years that start 50 years before the current one; 0 (no valid
// year) when the digits read put it outside the calendar.
int32_t WindowYear(int32_t twoDigits) {
  const int64_t pivot = CurrentYear() - 50;
  // With the current year 2024 the pivot is 1974 and its century 1900: 80 gives 1980, while 24
  // gives 1924, below the pivot, and moves on to 2024. The sum is int64_t because twoDigits can be
  // as large as ReadNumber accepts.
  int64_t year = pivot / 100 * 100 + twoDigits;
  if (year < pivot) year += 100;
  return year <= MaxYear ? static_cast<int32_t>(year) : 0;
}

// The number padded with zeros to width digits.
String Padded(int32_t value, int32_t width) { return PadWithZeros(IntegerToStr(value), width); }

}  // namespace

void RaiseFormatStringError(StringView format, StringView reason) {
  throw ENOXException(ErrFormatString, FormatMsg(MsgFormatString, {format, reason}));
}

TNOXDateFormat ParseDateFormat(StringView format) {
  TNOXDateFormat f;
  ParseRuns(format, DateFormatLetters, RsnTooManyDateComponents, f.Components, f.FormatString, f.ContainsDelimiters);
  // ParseRuns refuses a fourth run and this loop refuses fewer than three, so exactly three
  // remain.
  for (const String& c : f.Components)
    if (c.empty()) RaiseFormatStringError(format, RsnMissingDateComponent);
  for (const String& c : f.Components) {
    // Three-letter years are refused: no reading or writing rule handles them.
    if (c[0] == u'D' && !LengthIn(c, 1, 2)) RaiseFormatStringError(format, RsnInvalidDay);
    if (c[0] == u'M' && !LengthIn(c, 1, 2)) RaiseFormatStringError(format, RsnInvalidMonth);
    if (c[0] == u'Y' && c.size() != 2 && c.size() != 4) RaiseFormatStringError(format, RsnInvalidYear);
  }
  return f;
}

TNOXTimeFormat ParseTimeFormat(StringView format, StringView amText, StringView pmText) {
  TNOXTimeFormat f;
  f.AM = amText;
  f.PM = pmText;
  ParseRuns(format, TimeFormatLetters, RsnTooManyTimeComponents, f.Components, f.FormatString, f.ContainsDelimiters);
  if (f.Components[0].empty() || f.Components[1].empty()) RaiseFormatStringError(format, RsnMissingTimeComponent);
  for (const String& c : f.Components) {
    // Components fill from the front, so the empty ones are unused places at the end.
    if (c.empty()) continue;
    if (c[0] == u'H' && !LengthIn(c, 1, 2)) RaiseFormatStringError(format, RsnInvalidHour);
    if (c[0] == u'M' && !LengthIn(c, 1, 2)) RaiseFormatStringError(format, RsnInvalidMinute);
    if (c[0] == u'S' && !LengthIn(c, 1, 2)) RaiseFormatStringError(format, RsnInvalidSecond);
    if (c[0] == u'Z' && c.size() != 1 && c.size() != 3) RaiseFormatStringError(format, RsnInvalidMSecond);
    if (c[0] == u'N' && c.size() != 1) RaiseFormatStringError(format, RsnInvalidAmPm);
  }
  return f;
}

bool TryParseDateByFormat(StringView text, const TNOXDateFormat& format, int32_t& day) {
  day = 0;
  TNOXDateParts p;
  auto component = [&](const String& c, size_t& pos) {
    int32_t v;
    // Without delimiters the digits of neighbours touch, so the length of the run in the format
    // decides where each number ends. With delimiters, 2024-3-5 is read as well as 2024-03-05.
    if (!ReadNumber(text, pos, format.ContainsDelimiters ? 0 : c.size(), v)) return false;
    if (c == u"YYYY") p.Year = v;
    else if (c == u"YY") p.Year = WindowYear(v);
    else if (c[0] == u'M') p.Month = v;
    else if (c[0] == u'D') p.Day = v;
    return true;
  };
  return ReadByFormat(text, format.FormatString, format.Components, component) && DateToDayNumber(p, false, day);
}

bool TryParseTimeByFormat(StringView text, const TNOXTimeFormat& format, int32_t& msecs) {
  msecs = 0;
  TNOXTimeParts p;
  auto component = [&](const String& c, size_t& pos) {
    if (c[0] == u'N') {
      const size_t start = pos;
      while (pos < text.size() && AmPmLetters.CharInSet(text[pos])) ++pos;
      const StringView marker = text.substr(start, pos - start);
      if (SameTextIgnoreCase(marker, format.AM)) {
        // 12 AM is midnight, hour 0; other AM hours stay as read.
        if (p.Hour == 12) p.Hour = 0;
      } else if (SameTextIgnoreCase(marker, format.PM)) {
        // 12 PM is noon and stays 12, while 1 PM becomes 13.
        if (p.Hour < 12) p.Hour += 12;
      } else {
        return false;
      }
      return true;
    }
    int32_t v;
    if (!ReadNumber(text, pos, format.ContainsDelimiters ? 0 : c.size(), v)) return false;
    switch (c[0]) {
      case u'H': p.Hour = v; break;
      case u'M': p.Minute = v; break;
      case u'S': p.Second = v; break;
      case u'Z': p.MSecond = v; break;
      default: break;
    }
    return true;
  };
  return ReadByFormat(text, format.FormatString, format.Components, component) && TimeToMSecs(p, msecs);
}

bool TryParseTimeStampByFormat(StringView text, const TNOXDateFormat& dateFormat, const TNOXTimeFormat& timeFormat,
                               int64_t& timeStamp) {
  timeStamp = 0;
  const size_t blank = text.find(u' ');
  if (blank == StringView::npos) return false;
  int32_t day, time;
  if (!TryParseDateByFormat(text.substr(0, blank), dateFormat, day) ||
      !TryParseTimeByFormat(text.substr(blank + 1), timeFormat, time))
    return false;
  // A timestamp counts milliseconds, so the time of day is added to the start of the day.
  timeStamp = DayNumberToTimeStamp(day) + time;
  return true;
}

String FormatDateByFormat(int32_t day, const TNOXDateFormat& format) {
  const TNOXDateParts p = DayNumberToDate(day);
  String out;
  // The letter picks the part and component k gives the width, so March is written as 03 for MM
  // and 3 for M.
  WriteByFormat(format.FormatString, format.Components.size(), out, [&](size_t k, Char letter) {
    const String& c = format.Components[k];
    switch (letter) {
      case u'Y': out += c == u"YY" ? RightChars(IntegerToStr(p.Year), 2) : IntegerToStr(p.Year); break;
      case u'M': out += Padded(p.Month, static_cast<int32_t>(c.size())); break;
      case u'D': out += Padded(p.Day, static_cast<int32_t>(c.size())); break;
      default: break;
    }
    return true;
  });
  return out;
}

String FormatTimeByFormat(int32_t msecs, const TNOXTimeFormat& format) {
  const TNOXTimeParts p = MSecsToTimeParts(msecs);
  bool twelveHour = false;
  // An N component anywhere in the format switches each H to the 12-hour clock, even one written
  // before it, which is why this is settled before the walk.
  for (const String& c : format.Components) twelveHour |= !c.empty() && c[0] == u'N';
  // Hours 0 and 12 both show as 12, and 13 as 1.
  const int32_t hour = twelveHour ? (p.Hour % 12 == 0 ? 12 : p.Hour % 12) : p.Hour;
  String out;
  WriteByFormat(format.FormatString, format.Components.size(), out, [&](size_t k, Char letter) {
    const int32_t width = static_cast<int32_t>(format.Components[k].size());
    switch (letter) {
      case u'H': out += Padded(hour, width); break;
      case u'M': out += Padded(p.Minute, width); break;
      case u'S': out += Padded(p.Second, width); break;
      case u'Z': out += Padded(p.MSecond, width); break;
      // Decided by the 24-hour value, as hour has already lost the half of the day.
      case u'N': out += p.Hour < 12 ? format.AM : format.PM; break;
      default: break;
    }
    return true;
  });
  return out;
}

String FormatTimeStampByFormat(int64_t timeStamp, const TNOXDateFormat& dateFormat, const TNOXTimeFormat& timeFormat) {
  return FormatDateByFormat(TimeStampToDayNumber(timeStamp), dateFormat) + u' ' +
         FormatTimeByFormat(TimeStampToTimeMSecs(timeStamp), timeFormat);
}

bool TryParseDoubleWithSeparator(StringView text, Char separator, double& value) {
  return TryParseDoubleText(text, separator, RegionalDecimalSeparator(), true, value);
}

bool TryParseCurrencyWithSeparator(StringView text, Char separator, int64_t& value) {
  return TryParseCurrencyText(text, separator, RegionalDecimalSeparator(), value);
}

namespace {

// Swaps each point for separator in its own copy of the text; a text without one comes back
// unchanged.
String WithSeparator(String text, Char separator) {
  for (Char& c : text)
    if (c == u'.') c = separator;
  return text;
}

}  // namespace

String FormatDoubleWithSeparator(double value, Char separator) { return WithSeparator(FormatDouble(value), separator); }

String FormatCurrencyWithSeparator(int64_t value, Char separator) {
  return WithSeparator(FormatCurrency(value, 0), separator);
}

bool TryParseBooleanWithTexts(StringView text, StringView trueText, StringView falseText, bool& value) {
  value = false;
  // The true text is tried first and wins if both texts are equal.
  if (SameTextIgnoreCase(text, trueText)) {
    value = true;
    return true;
  }
  return SameTextIgnoreCase(text, falseText);
}

// The view returned points at the caller's text, which must outlive it.
StringView FormatBooleanWithTexts(bool value, StringView trueText, StringView falseText) {
  return value ? trueText : falseText;
}

}  // namespace nox
