// SQL literal parsing and formatting. Parsers work on views of the caller's text and allocate only
// when the text must be trimmed; numbers are converted with the locale-independent <charconv>.
#include "noxliteral.h"

#include <langinfo.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <string>

#include "noxdatetime.h"
#include "noxerror.h"
#include "noxmath.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Only the ASCII digits count. Other Unicode digits are refused, so a caller may subtract u'0' or
// narrow the character to char once this returns true.
bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

bool IsTrimChar(Char c) { return c == u' ' || c == u'\r' || c == u'\n'; }

// The text without surrounding blanks and line breaks; copies into buffer only when there is
// something to trim.
StringView Trimmed(StringView text, String& buffer) {
  // Looking at the two end characters is enough to tell whether anything must be trimmed. The
  // result may point into the caller's text or into buffer, so buffer has to outlive every use of
  // the returned view; the parsers below declare it next to the view for that reason.
  if (text.empty() || (!IsTrimChar(text.front()) && !IsTrimChar(text.back()))) return text;
  buffer = TrimBlanksAndLineBreaks(text);
  return buffer;
}

// Value of a run of at least one digit, up to limit; false for anything else or an overflow.
bool ParseDigits(StringView digits, uint64_t limit, uint64_t& value) {
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (Char c : digits) {
    if (!IsDigit(c)) return false;
    const uint64_t d = c - u'0';
    // Tests before multiplying, so v * 10 + d can neither wrap nor pass limit. With limit
    // 9223372036854775807 and v at 922337203685477580, a next digit 7 is accepted and 8 is
    // refused. limit must be at least 9, or limit - d could wrap.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

// A 32-bit integer text; empty counts as 0 when allowEmpty.
bool ParseInt32(StringView text, bool allowNegative, bool allowEmpty, int32_t& value) {
  value = 0;
  if (text.empty()) return allowEmpty;
  int64_t v;
  // The text is read as 64 bits first and then narrowed, so 2147483648 is refused by the range
  // test. The sign is judged on the value, not the text, so -0 passes even without allowNegative.
  if (!TryParseLargeInt(text, v) || v < INT32_MIN || v > INT32_MAX || (v < 0 && !allowNegative)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Appends the decimal text of value, padded on the left with zeros to width digits.
void AppendNumber(String& out, int64_t value, int width = 0) {
  char buf[24];
  // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude has no signed
  // counterpart. The sign is written apart and does not count towards width: -6 with width 2 gives
  // -06.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
  if (value < 0) out += u'-';
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += u'0';
  for (const char* p = buf; p != r.ptr; ++p) out += static_cast<Char>(*p);
}

// Splits text at the first sep: head before it, text after it; false (text unchanged) without sep.
bool SplitAt(StringView& text, Char sep, StringView& head) {
  const size_t p = text.find(sep);
  if (p == StringView::npos) return false;
  head = text.substr(0, p);
  text.remove_prefix(p + 1);
  return true;
}

// Head before the first sep (all of text without one); text keeps what follows the separator.
StringView SplitOff(StringView& text, Char sep) {
  StringView head;
  if (SplitAt(text, sep, head)) return head;
  head = text;
  text = {};
  return head;
}

// The largest magnitude an int64 can take with the given sign; the negative side reaches one
// further, which lets the parsers accept -9223372036854775808 but not the same digits without the
// sign.
constexpr uint64_t Int64Limit(bool negative) { return negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1; }

// Expects a magnitude already checked against Int64Limit. Subtracting from 0 while still unsigned
// turns 2^63 into the lowest int64 without a signed overflow.
int64_t Signed(uint64_t magnitude, bool negative) {
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Checks a float text (sign, digits with one point, exponent) and copies it as ASCII with a '.'
// point to out, which holds at least text.size() characters; length receives the count written.
// Characters equal to point or altPoint count as the decimal point.
bool ScanFloatText(StringView text, Char point, Char altPoint, bool allowPlus, char* out, size_t& length) {
  size_t n = 0, i = 0;
  if (i < text.size() && (text[i] == u'-' || (allowPlus && text[i] == u'+'))) {
    // An accepted + is dropped and not copied, because std::from_chars takes no leading plus sign.
    if (text[i] == u'-') out[n++] = '-';
    ++i;
  }
  bool digits = false, pointSeen = false;
  for (; i < text.size(); ++i) {
    const Char c = text[i];
    if (IsDigit(c)) {
      digits = true;
      out[n++] = static_cast<char>(c);
    } else if ((c == point || c == altPoint) && !pointSeen) {
      pointSeen = true;
      out[n++] = '.';
    } else {
      break;
    }
  }
  // At least one digit is needed on either side of the point: 5. and .5 pass, a lone point or sign
  // does not.
  if (!digits) return false;
  if (i < text.size()) {
    if (text[i] != u'E' && text[i] != u'e') return false;
    out[n++] = 'e';
    if (++i < text.size() && (text[i] == u'+' || text[i] == u'-')) out[n++] = static_cast<char>(text[i++]);
    // An exponent needs a digit after its letter and sign, so 1E and 1E+ are refused here.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
      if (!IsDigit(text[i])) return false;
      out[n++] = static_cast<char>(text[i]);
    }
  }
  length = n;
  return true;
}

// Converts a checked float text; false when it lies outside the double range.
bool ConvertFloatText(const char* ascii, size_t length, double& value) {
  double v;
  // from_chars reports a value such as 1E400 as an error instead of returning infinity. The
  // pointer check also demands that the whole text was consumed, and value is written only on
  // success.
  const auto r = std::from_chars(ascii, ascii + length, v);
  if (r.ec != std::errc() || r.ptr != ascii + length) return false;
  value = v;
  return true;
}

// NAN, INF, +INF and -INF without case.
bool TryParseSpecialDouble(StringView text, double& value) {
  if (SameTextIgnoreCase(text, u"NAN")) {
    value = std::bit_cast<double>(uint64_t{0xFFF8000000000000});
  } else if (SameTextIgnoreCase(text, u"INF") || SameTextIgnoreCase(text, u"+INF")) {
    value = HUGE_VAL;
  } else if (SameTextIgnoreCase(text, u"-INF")) {
    value = -HUGE_VAL;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// ---- Integers ---------------------------------------------------------------------------------

bool TryParseLargeInt(StringView text, int64_t& value) {
  value = 0;
  // The sign is taken off first because it decides which limit the digits are held to. A lone -
  // leaves an empty text, which ParseDigits refuses.
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) text.remove_prefix(1);
  uint64_t magnitude;
  if (!ParseDigits(text, Int64Limit(negative), magnitude)) return false;
  value = Signed(magnitude, negative);
  return true;
}

bool IsValidInteger(StringView text, bool allowNegative) {
  int32_t v;
  return ParseInt32(text, allowNegative, false, v);
}

bool IsValidLargeInt(StringView text) {
  int64_t v;
  return TryParseLargeInt(text, v);
}

namespace {

// Decimal with an optional sign, or hexadecimal after $ or 0x (two's complement up to 64 bits).
bool TryStrToInt64(StringView text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
    negative = text[0] == u'-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text[0] == u'$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 1 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (base == 10) {
    uint64_t magnitude;
    if (!ParseDigits(text, Int64Limit(negative), magnitude)) return false;
    value = Signed(magnitude, negative);
    return true;
  }
  // Sixteen hexadecimal digits fill exactly 64 bits, so with this length check the loop below
  // cannot lose high bits. Leading zeros count towards the sixteen.
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (Char c : text) {
    int d;
    if (IsDigit(c)) d = c - u'0';
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  // The digits are a bit pattern, so $FFFFFFFFFFFFFFFF gives -1. A minus in front negates that
  // pattern in unsigned arithmetic: -$10 gives -16.
  value = static_cast<int64_t>(negative ? 0 - v : v);
  return true;
}

[[noreturn]] void RaiseNotAnInteger(StringView text) {
  throw Exception(FormatMsg(MsgNotAnInteger, {text}));
}

}  // namespace

int32_t StrToInteger(StringView text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) RaiseNotAnInteger(text);
  // By now the text has parsed, and a decimal text holds only a sign and digits, so finding $ or x
  // proves the hexadecimal form. This branch must come before the range check: $FFFFFFFF is
  // 4294967295 as 64 bits, yet becomes -1 here.
  const bool hex = text.find_first_of(u"$xX") != StringView::npos;
  if (hex) return static_cast<int32_t>(static_cast<uint32_t>(v));  // hexadecimal keeps its bit pattern
  if (v < INT32_MIN || v > INT32_MAX) RaiseNotAnInteger(text);
  return static_cast<int32_t>(v);
}

int64_t StrToLargeInt(StringView text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) RaiseNotAnInteger(text);
  return v;
}

// ---- Character codes --------------------------------------------------------------------------

bool IsValidCharCode(StringView text) {
  if (!text.empty() && text[0] == u'#') text.remove_prefix(1);
  int64_t v;
  return TryParseLargeInt(text, v) && v >= 0 && v <= 65535;
}

bool TryParseCharCode(StringView text, Char& code) {
  code = 0;
  int64_t v;
  if (text.empty() || text[0] != u'#' || !TryParseLargeInt(text.substr(1), v)) return false;
  // Unlike IsValidCharCode, this requires the # and wraps larger values instead of refusing them:
  // #65601 gives code 65, and #-1 gives 65535.
  code = static_cast<Char>(v & 0xFFFF);
  return true;
}

// ---- Byte strings -----------------------------------------------------------------------------

String BytesToHexStr(const uint8_t* data, size_t size) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  String out(size * 2, u'0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = Hex[data[i] >> 4];
    out[2 * i + 1] = Hex[data[i] & 15];
  }
  return out;
}

String BytesToHexStr(const TBytes& bytes) { return BytesToHexStr(bytes.data(), bytes.size()); }

bool TryHexStrToBytes(StringView text, TBytes& bytes) {
  // Cleared at once and filled only after every pair has been converted, so a failure at any point
  // leaves the result empty. An empty text succeeds with no bytes.
  bytes.clear();
  String buffer;
  text = Trimmed(text, buffer);
  if (text.size() % 2 != 0) return false;
  auto nibble = [](Char c) -> int {
    if (IsDigit(c)) return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
  };
  TBytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  bytes = std::move(out);
  return true;
}

// ---- Booleans ---------------------------------------------------------------------------------

StringView FormatBoolean(bool value) { return value ? u"TRUE" : u"FALSE"; }

// The value is false both for FALSE and for a refused text, so only the return value tells the two
// apart.
bool TryParseBoolean(StringView text, bool& value) {
  value = false;
  if (SameTextIgnoreCase(text, u"TRUE")) {
    value = true;
    return true;
  }
  return SameTextIgnoreCase(text, u"FALSE");
}

// ---- Floats -----------------------------------------------------------------------------------

String FormatDouble(double value) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  // Also catches negative zero, which to_chars would write as -0.
  if (value == 0) return u"0";
  char buf[40];
  // Fifteen digits hide binary rounding noise: 0.1 + 0.2 is written as 0.3. The general format
  // switches to an exponent for large and tiny values, so 1e20 comes out as 1E+20 once the loop
  // below has raised the letter.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  String out;
  out.reserve(static_cast<size_t>(r.ptr - buf));
  for (const char* p = buf; p != r.ptr; ++p) out += static_cast<Char>(*p == 'e' ? 'E' : *p);
  return out;
}

bool TryParseDoubleText(StringView text, Char point, Char altPoint, bool allowPlus, double& value) {
  value = 0;
  String buffer;
  text = Trimmed(text, buffer);
  // The special names must be tried first, as the scanner accepts no letters except the
  // exponent's.
  if (TryParseSpecialDouble(text, value)) return true;
  // Typical numbers fit the stack buffer; only very long texts take the heap.
  char small[64];
  std::string large;
  char* ascii = small;
  // ScanFloatText writes at most one character for each one it reads and checks no bound itself,
  // so the buffer must be at least as long as the trimmed text.
  if (text.size() > sizeof small) {
    large.resize(text.size());
    ascii = large.data();
  }
  size_t length = 0;
  return ScanFloatText(text, point, altPoint, allowPlus, ascii, length) && ConvertFloatText(ascii, length, value);
}

bool TryParseDouble(StringView text, double& value) { return TryParseDoubleText(text, u'.', u'.', false, value); }

bool IsValidDouble(StringView text) {
  double v;
  return TryParseDouble(text, v);
}

// ---- Currency ---------------------------------------------------------------------------------

String FormatCurrency(int64_t value, int32_t decimals) {
  String out;
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The sign is written apart from the digits so that values between -1 and 0 keep it: -5000 has a
  // whole part of 0 and gives -0.5.
  if (value < 0) out += u'-';
  AppendNumber(out, static_cast<int64_t>(magnitude / 10000));
  uint32_t fraction = static_cast<uint32_t>(magnitude % 10000);
  if (fraction != 0) {
    int digits = 4;
    // Drops trailing zeros and keeps count of the decimals left, which AppendNumber needs to
    // restore leading zeros. For 10050 the fraction 50 shrinks to 5 with digits 3, giving 1.005.
    // The loop ends because fraction is not 0.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    out += u'.';
    AppendNumber(out, fraction, digits);
  }
  if (decimals > 0) return PadDecimals(out, decimals, u'.');
  return out;
}

bool TryParseCurrencyText(StringView text, Char point, Char altPoint, int64_t& value) {
  value = 0;
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) text.remove_prefix(1);
  size_t p = 0;
  while (p < text.size() && text[p] != point && text[p] != altPoint) ++p;
  const StringView whole = text.substr(0, p);
  const StringView fraction = p < text.size() ? text.substr(p + 1) : StringView();
  // One side of the point may be missing, as in .5 or 5., but not both; this also refuses an empty
  // text and a lone minus sign.
  if (whole.empty() && fraction.empty()) return false;
  uint64_t units = 0, kept = 0;
  // The limit keeps units x 10,000 plus the decimals inside 64 bits; the range check follows below.
  if (!whole.empty() && !ParseDigits(whole, Int64Limit(true) / 10000, units)) return false;
  // The first four decimals are kept; the rest round half to even.
  int roundDigit = 0;
  // Set when a non-zero digit follows the fifth decimal, meaning the remainder is more than an
  // exact half. The loop still visits every character, so a bad one far to the right is refused
  // too.
  bool sticky = false;
  for (size_t i = 0; i < fraction.size(); ++i) {
    const Char c = fraction[i];
    if (!IsDigit(c)) return false;
    if (i < 4) kept = kept * 10 + (c - u'0');
    else if (i == 4) roundDigit = c - u'0';
    else sticky |= c != u'0';
  }
  // Scales a short fraction to ten-thousandths: for 1.5, kept goes from 5 to 5000.
  for (size_t i = fraction.size(); i < 4; ++i) kept *= 10;
  uint64_t magnitude = units * 10000 + kept;
  // An exact half goes to the even neighbour: 1.00005 stays 10000, 1.00015 goes from 10001 to
  // 10002, and 1.000051 is above the half and becomes 10001. Rounding works on the magnitude, so
  // negative values mirror positive ones.
  if (roundDigit > 5 || (roundDigit == 5 && (sticky || (magnitude & 1)))) ++magnitude;
  // Must follow the rounding, which can itself carry the magnitude past the limit.
  if (magnitude > Int64Limit(negative)) return false;
  value = Signed(magnitude, negative);
  return true;
}

bool TryParseCurrency(StringView text, int64_t& value) { return TryParseCurrencyText(text, u'.', u'.', value); }

// ---- Regional settings ------------------------------------------------------------------------

Char RegionalDecimalSeparator() {
  const char* radix = nl_langinfo(RADIXCHAR);
  // Only a single ASCII byte can be turned into one Char directly; a locale with an empty,
  // multi-byte or non-ASCII separator falls back to the point.
  if (radix == nullptr || radix[0] == 0 || static_cast<unsigned char>(radix[0]) > 127 || radix[1] != 0) return u'.';
  return static_cast<Char>(radix[0]);
}

String FormatByteSize(int64_t bytes) { return FormatByteSize(bytes, RegionalDecimalSeparator()); }

String FormatByteSize(int64_t bytes, Char decimalSeparator) {
  static constexpr struct { int64_t Divisor; StringView Unit; } Units[] = {
      {int64_t{1} << 40, u"TB"}, {int64_t{1} << 30, u"GB"}, {int64_t{1} << 20, u"MB"}, {int64_t{1} << 10, u"KB"}};
  for (const auto& u : Units) {
    // The units run from largest to smallest, so the first divisor that fits wins. The choice is
    // made before rounding: 1048575 bytes stay in KB and show as 1024KB. Counts below 1024,
    // negative ones included, fall through to plain bytes.
    if (bytes < u.Divisor) continue;
    // Scales the quotient to ten-thousandths so that the currency formatter can write it: 1536
    // bytes give 15000, shown as 1.5KB.
    const int64_t scaled = std::llround(static_cast<double>(bytes) / static_cast<double>(u.Divisor) * 10000.0);
    String out = FormatCurrency(RoundCurrency(2, scaled), 0);
    for (Char& c : out)
      if (c == u'.') c = decimalSeparator;
    return out + String(u.Unit);
  }
  String out;
  AppendNumber(out, bytes);
  return out + u"B";
}

// ---- Dates, times and timestamps --------------------------------------------------------------

String FormatDate(int32_t day) {
  const TNOXDateParts d = DayNumberToDate(day);
  String out;
  out.reserve(10);
  AppendNumber(out, d.Year, 4);
  out += u'-';
  AppendNumber(out, d.Month, 2);
  out += u'-';
  AppendNumber(out, d.Day, 2);
  return out;
}

bool TryParseDate(StringView text, int32_t& day) {
  day = 0;
  String buffer;
  StringView rest = Trimmed(text, buffer);
  StringView year, month;
  // Splits at the first two hyphens and leaves the day in rest. A text starting with a hyphen
  // yields an empty year, which ParseInt32 refuses below.
  if (!SplitAt(rest, u'-', year) || !SplitAt(rest, u'-', month)) return false;
  TNOXDateParts p;
  return ParseInt32(year, true, false, p.Year) && ParseInt32(month, true, false, p.Month) &&
         ParseInt32(rest, true, false, p.Day) && DateToDayNumber(p, false, day);
}

String FormatTime(int32_t msecs, bool twentyFourHour) {
  const TNOXTimeParts t = MSecsToTimeParts(msecs);
  int32_t hour = t.Hour;
  // Hours 0 and 12 both show as 12, and 13 shows as 1. The AM or PM suffix below therefore has to
  // look at t.Hour, not at this changed hour.
  if (!twentyFourHour) hour = hour % 12 == 0 ? 12 : hour % 12;
  String out;
  out.reserve(15);
  AppendNumber(out, hour, 2);
  out += u':';
  AppendNumber(out, t.Minute, 2);
  // Milliseconds force the seconds out even when they are 0, as in 12:30:00.005; otherwise the
  // parser could not tell which field it reads.
  if (t.Second != 0 || t.MSecond != 0) {
    out += u':';
    AppendNumber(out, t.Second, 2);
    if (t.MSecond != 0) {
      out += u'.';
      AppendNumber(out, t.MSecond, 3);
    }
  }
  if (!twentyFourHour) out += t.Hour < 12 ? u" AM" : u" PM";
  return out;
}

bool TryParseTime(StringView text, int32_t& msecs) {
  msecs = 0;
  String buffer;
  StringView rest = Trimmed(text, buffer);
  // Fields are peeled off from the left, and what remains at the end must be the AM or PM mark.
  // For 1:02:03.5 PM, hour is 1, minute 02, second 03, msecond 5 and rest PM; for 1:30 PM the
  // second colon is missing, so minute is 30 and rest PM.
  const StringView hour = SplitOff(rest, u':');
  StringView minute, second, msecond;
  if (rest.find(u':') == StringView::npos) {
    minute = SplitOff(rest, u' ');
  } else {
    minute = SplitOff(rest, u':');
    if (rest.find(u'.') != StringView::npos) {
      second = SplitOff(rest, u'.');
      msecond = SplitOff(rest, u' ');
    } else {
      second = SplitOff(rest, u' ');
    }
  }
  const bool am = SameTextIgnoreCase(rest, u"AM");
  const bool pm = SameTextIgnoreCase(rest, u"PM");
  if (!rest.empty() && !am && !pm) return false;
  TNOXTimeParts t;
  // Fields absent from the text are empty views and count as 0.
  if (!ParseInt32(hour, false, true, t.Hour) || !ParseInt32(minute, false, true, t.Minute) ||
      !ParseInt32(second, false, true, t.Second) || !ParseInt32(msecond, false, true, t.MSecond))
    return false;
  // 12 AM is hour 0 and 12 PM stays 12; other PM hours gain 12. Hours without a mark are left for
  // TimeToMSecs to judge.
  if (am && t.Hour == 12) t.Hour = 0;
  if (pm && t.Hour != 12) {
    if (t.Hour > 12) return false;  // 13 PM and beyond is no time of day
    t.Hour += 12;
  }
  return TimeToMSecs(t, msecs);
}

String FormatTimeStamp(int64_t timeStamp, bool twentyFourHour) {
  return FormatDate(TimeStampToDayNumber(timeStamp)) + u' ' + FormatTime(TimeStampToTimeMSecs(timeStamp), twentyFourHour);
}

bool TryParseTimeStamp(StringView text, int64_t& timeStamp) {
  timeStamp = 0;
  String buffer;
  StringView rest = Trimmed(text, buffer);
  const StringView datePart = SplitOff(rest, u' ');
  int32_t day, time = 0;
  if (!TryParseDate(datePart, day)) return false;
  // With no time part, time keeps its initial 0 and the result is midnight.
  if (!rest.empty() && !TryParseTime(rest, time)) return false;
  timeStamp = DayNumberToTimeStamp(day) + time;
  return true;
}

bool IsValidDate(StringView text) {
  int32_t v;
  return TryParseDate(text, v);
}

bool IsValidTime(StringView text) {
  int32_t v;
  return TryParseTime(text, v);
}

bool IsValidTimeStamp(StringView text) {
  int64_t v;
  return TryParseTimeStamp(text, v);
}

// ---- Intervals --------------------------------------------------------------------------------

String FormatYearMonthInterval(int32_t value, int32_t qualifier) {
  String out;
  switch (qualifier) {
    case iqMonth:
      AppendNumber(out, value);
      break;
    case iqYear:
      AppendNumber(out, value / 12);
      break;
    case iqYearToMonth: {
      // Integer division loses the sign of less than a year: -6 / 12 is 0, so the minus is written
      // by hand to give -0-06. For -18 the year -1 carries it, giving -1-06.
      if (value < 0 && value / 12 == 0) out += u'-';
      AppendNumber(out, value / 12);
      out += u'-';
      AppendNumber(out, std::abs(value % 12), 2);
      break;
    }
    default:
      break;
  }
  return out;
}

bool TryParseYearMonthInterval(StringView text, int32_t qualifier, int32_t& value) {
  value = 0;
  String buffer;
  StringView rest = Trimmed(text, buffer);
  int32_t field;
  switch (qualifier) {
    case iqMonth:
      if (!ParseInt32(rest, true, false, field)) return false;
      value = field;
      return true;
    case iqYear:
      // The range is checked before multiplying by 12, which keeps the product inside 32 bits.
      if (!ParseInt32(rest, true, false, field) || field < INT32_MIN / 12 || field > INT32_MAX / 12) return false;
      value = field * 12;
      return true;
    case iqYearToMonth: {
      const bool negative = !rest.empty() && rest[0] == u'-';
      if (negative) rest.remove_prefix(1);
      StringView years;
      int32_t y, m;
      if (!SplitAt(rest, u'-', years) || !ParseInt32(years, false, false, y) || !ParseInt32(rest, false, false, m))
        return false;
      // The sign taken off at the start applies to years and months together: -1-06 gives -18.
      // Working in 64 bits lets the range check see the true sum. A month part above 11 is carried
      // over, so 1-18 gives 30.
      const int64_t months = (int64_t{y} * 12 + m) * (negative ? -1 : 1);
      if (months < INT32_MIN || months > INT32_MAX) return false;
      value = static_cast<int32_t>(months);
      return true;
    }
    default:
      return false;
  }
}

namespace {

// The fields of the day-time qualifiers, largest first, with the separator written before each.
struct DayTimeField {
  int32_t Bit;
  Char Separator;  // before this field when a larger one precedes it
  int Width;       // zero padding when not the first field
};
// Formatter and parser both walk this table, so its order and separators define the text form for
// both; changing an entry changes what is written and what is accepted.
constexpr DayTimeField DayTimeFields[] = {
    {iqDay, 0, 0}, {iqHour, u' ', 0}, {iqMinute, u':', 2}, {iqSecond, u':', 2}, {iqMSecond, u'.', 3}};

int64_t FieldValue(const TNOXDayTimeIntervalParts& p, int32_t bit) {
  switch (bit) {
    case iqDay: return p.Days;
    case iqHour: return p.Hours;
    case iqMinute: return p.Minutes;
    case iqSecond: return p.Seconds;
    default: return p.MSeconds;
  }
}

// Milliseconds in one unit of a field.
int64_t FieldUnit(int32_t bit) {
  switch (bit) {
    case iqDay: return MSecsPerDay;
    case iqHour: return MSecsPerHour;
    case iqMinute: return MSecsPerMinute;
    case iqSecond: return MSecsPerSecond;
    default: return 1;
  }
}

// Adds a non-negative field text to a millisecond magnitude. Fields are 32-bit texts, except that a
// leading field below days takes the whole 64-bit range, as the formatter writes it (a month of
// milliseconds, millennia of minutes); false when the text or the sum leaves that range.
bool AddParsedField(int64_t& total, int32_t bit, StringView text, bool leading) {
  int64_t v;
  if (leading && bit != iqDay) {
    if (!TryParseLargeInt(text, v) || v < 0) return false;
  } else {
    int32_t v32;
    if (!ParseInt32(text, false, false, v32)) return false;
    v = v32;
  }
  int64_t product;
  // The builtins report overflow instead of wrapping silently. On an overflowing sum, total
  // already holds the wrapped result, so a caller must drop it when this returns false.
  return !__builtin_mul_overflow(v, FieldUnit(bit), &product) && !__builtin_add_overflow(total, product, &total);
}

}  // namespace

String FormatDayTimeInterval(int64_t value, int32_t qualifier) {
  String out;
  if (!IsDayTimeQualifier(qualifier)) return out;
  const TNOXDayTimeIntervalParts p = DecodeDayTimeInterval(value, qualifier);
  bool first = true;
  for (const DayTimeField& f : DayTimeFields) {
    if (!(qualifier & f.Bit)) continue;
    const int64_t v = FieldValue(p, f.Bit);
    if (first) {
      // When the leading field is 0 it cannot show the sign, so it is added here: -90 seconds as
      // Hour To Second reads -0:01:30.
      if (value < 0 && v == 0) out += u'-';
      AppendNumber(out, v);
      first = false;
    } else {
      out += f.Separator;
      // Only the first field carries the sign; later ones are written as magnitudes.
      const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      AppendNumber(out, static_cast<int64_t>(magnitude), f.Width);
    }
  }
  return out;
}

bool TryParseDayTimeInterval(StringView text, int32_t qualifier, int64_t& value) {
  value = 0;
  if (!IsDayTimeQualifier(qualifier)) return false;
  String buffer;
  StringView rest = Trimmed(text, buffer);
  const bool negative = !rest.empty() && rest[0] == u'-';
  if (negative) rest.remove_prefix(1);
  // Each field runs up to the separator that introduces the next field of the qualifier.
  int64_t magnitude = 0;
  const DayTimeField* leading = nullptr;
  const DayTimeField* current = nullptr;
  // Each round closes the previous field, because only the next field tells which separator ends
  // it. For 1 2:03 as Day To Minute, the hour round reads the 1 as days, the minute round reads
  // the 2 as hours, and 03 is left for the call after the loop.
  for (const DayTimeField& f : DayTimeFields) {
    if (!(qualifier & f.Bit)) continue;
    if (current) {
      StringView head;
      if (!SplitAt(rest, f.Separator, head) || !AddParsedField(magnitude, current->Bit, head, current == leading))
        return false;
    } else {
      leading = &f;
    }
    current = &f;
  }
  // The last field has no separator behind it and takes all the remaining text. current is
  // dereferenced untested, so IsDayTimeQualifier must accept only qualifiers with at least one
  // field of the table.
  if (!AddParsedField(magnitude, current->Bit, rest, current == leading)) return false;
  // The magnitude is never negative here, so negating it cannot overflow.
  value = negative ? -magnitude : magnitude;
  return true;
}

bool IsValidYearMonthInterval(StringView text, int32_t qualifier) {
  int32_t v;
  return TryParseYearMonthInterval(text, qualifier, v);
}

bool IsValidDayTimeInterval(StringView text, int32_t qualifier) {
  int64_t v;
  return TryParseDayTimeInterval(text, qualifier, v);
}

// ---- XML text ---------------------------------------------------------------------------------

String EscapeXML(StringView text) {
  String out;
  out.reserve(text.size());
  for (Char c : text) {
    switch (c) {
      case u'"': out += u"&quot;"; break;
      case u'&': out += u"&amp;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

String UnescapeXML(StringView text) {
  static constexpr struct { StringView Entity; Char Ch; } Entities[] = {
      {u"amp;", u'&'}, {u"apos;", u'\''}, {u"lt;", u'<'}, {u"gt;", u'>'}, {u"quot;", u'"'}};
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    if (c == u'&') {
      // Matching is case-sensitive and includes the semicolon, so numeric references and unknown
      // entities stay as they are.
      const StringView after = text.substr(i + 1);
      bool replaced = false;
      for (const auto& e : Entities) {
        if (after.starts_with(e.Entity)) {
          out += e.Ch;
          // Skips the entity's name while the loop's own increment steps over the &. Replaced
          // characters are not looked at again, so &amp;lt; becomes &lt; and not <, which makes
          // this the exact reverse of EscapeXML.
          i += e.Entity.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += c;
  }
  return out;
}

}  // namespace nox
