// Fuzzes the user-given formats: a format string parses or raises 1400, and a parsed format reads
// any text to a value or a refusal and writes values without fault. The input is a selector byte,
// then UTF-16 fields separated by '|': format, text, AM text, PM text (and a time format for
// timestamps).
#include <vector>

#include "fuzz_seed.h"
#include "noxerror.h"
#include "noxformat.h"

using namespace nox;

namespace {

// Always returns five fields, so UseFormats can index f[0] to f[4] without a check: "a|b" gives
// "a", "b" and three empty strings.
std::vector<String> Fields(const String& text) {
  std::vector<String> fields(1);
  for (Char c : text) {
    // Once five fields exist, a further '|' is kept as text, so "a|b|c|d|e|f" ends with the field
    // "e|f".
    if (c == u'|' && fields.size() < 5) fields.emplace_back();
    else fields.back() += c;
  }
  fields.resize(5);
  return fields;
}

// The remainder by 5 picks the group of functions; cases 0 and 1 also scale the whole selector
// into a second value to format, so selectors 0 and 5 share a case but write different days.
void UseFormats(uint8_t selector, const std::vector<String>& f) {
  switch (selector % 5) {
    case 0: {
      const TNOXDateFormat format = ParseDateFormat(f[0]);
      // Starts at 0 because the day is formatted even when the text is refused.
      int32_t day = 0;
      TryParseDateByFormat(f[1], format, day);
      FormatDateByFormat(day, format);
      FormatDateByFormat(int32_t(selector) * 40000, format);
      break;
    }
    case 1: {
      const TNOXTimeFormat format = ParseTimeFormat(f[0], f[2], f[3]);
      int32_t ms = 0;
      TryParseTimeByFormat(f[1], format, ms);
      FormatTimeByFormat(ms, format);
      // The largest selector that lands here is 251, giving 85,044,573 ms, still below the
      // 86,400,000 of a day.
      FormatTimeByFormat(int32_t(selector) * 338823, format);
      break;
    }
    case 2: {
      const TNOXDateFormat date = ParseDateFormat(f[0]);
      const TNOXTimeFormat time = ParseTimeFormat(f[4], f[2], f[3]);
      int64_t ts = 0;
      TryParseTimeStampByFormat(f[1], date, time, ts);
      FormatTimeStampByFormat(ts, date, time);
      break;
    }
    case 3: {
      // No format is parsed here: the first field gives only its first character as separator, or
      // '.' when empty.
      const Char separator = f[0].empty() ? u'.' : f[0][0];
      double d = 0;
      int64_t c = 0;
      if (TryParseDoubleWithSeparator(f[1], separator, d)) FormatDoubleWithSeparator(d, separator);
      if (TryParseCurrencyWithSeparator(f[1], separator, c)) FormatCurrencyWithSeparator(c, separator);
      break;
    }
    case 4: {
      bool b = false;
      // Fields 2 and 3 serve as the two Boolean texts here; the first field is unused.
      if (TryParseBooleanWithTexts(f[1], f[2], f[3], b)) FormatBooleanWithTexts(b, f[2], f[3]);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const TNOXDateFormat date = ParseDateFormat(u"dd.mm.yyyy");
  const TNOXTimeFormat time = ParseTimeFormat(u"hh:mm:ss.zzz n", u"AM", u"PM");
  noxfuzz::WriteSeeds(
      argc, argv,
      {noxfuzz::Utf16Seed(u"dd.mm.yyyy|" + FormatDateByFormat(738000, date), {0}),
       noxfuzz::Utf16Seed(u"yymmdd|" + FormatDateByFormat(700000, ParseDateFormat(u"yymmdd")), {5}),
       noxfuzz::Utf16Seed(u"hh:mm:ss.zzz n|" + FormatTimeByFormat(45296789, time) + u"|AM|PM", {1}),
       noxfuzz::Utf16Seed(u"dd.mm.yyyy|" + FormatTimeStampByFormat(63763200000000, date, time) +
                              u"|AM|PM|hh:mm:ss.zzz n",
                          {2}),
       noxfuzz::Utf16Seed(u",|" + FormatCurrencyWithSeparator(-123456789, u','), {3}),
       noxfuzz::Utf16Seed(u"|Ja|Ja|Nein", {4})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  try {
    UseFormats(data[0], Fields(noxfuzz::Utf16Text(data + 1, size - 1)));
  } catch (const ENOXException& e) {
    // An engine error with another code stops the run.
    NOXFUZZ_CHECK(e.ErrorCode() == ErrFormatString);
  }
  return 0;
}
