// Fuzzes the literal readers: every reader ends in a value or a refusal, and what a reader accepts
// the matching writer writes back as text that reads as the same value.
#include "fuzz_seed.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxstring.h"
#include "noxtype.h"

using namespace nox;

namespace {

// The first input byte modulo kKindCount picks a kind, and seeds store the kind's number in that
// byte. Reordering the names or adding one therefore changes what saved inputs mean. With 14
// kinds, byte 16 gives 16 % 14 = 2, kCharCode.
enum TKind : uint8_t {
  kLargeInt, kStrToInt, kCharCode, kHex, kBoolean, kDouble, kCurrency, kDate, kTime, kTimeStamp,
  kYearMonth, kDayTime, kXML, kSeparators, kKindCount
};

// The option byte indexes this table and the next modulo their lengths, so their order is part of
// the input format. The seeds' option 2 selects iqYearToMonth here, and 14 selects iqDayToMSecond
// below.
constexpr int32_t YearMonthQualifiers[] = {iqMonth, iqYear, iqYearToMonth};
constexpr int32_t DayTimeQualifiers[] = {
    iqMSecond,      iqSecond,       iqMinute,          iqHour,           iqDay,
    iqSecondToMSecond, iqMinuteToSecond, iqMinuteToMSecond, iqHourToMinute, iqHourToSecond,
    iqHourToMSecond, iqDayToHour,   iqDayToMinute,     iqDayToSecond,    iqDayToMSecond};

// Reads Text as Kind; accepted values are written back and read again.
void ReadLiteral(TKind kind, uint8_t option, const String& text) {
  // Only kStrToInt catches an Exception. One that escapes from another case passes through the
  // entry point and ends the run.
  switch (kind) {
    case kLargeInt: {
      int64_t v = 0;
      if (TryParseLargeInt(text, v)) {
        int64_t back = 1;
        NOXFUZZ_CHECK(TryParseLargeInt(LargeIntToStr(v), back) && back == v);
      }
      // The answers are dropped: these calls only have to return, and they run for refused text
      // too.
      IsValidInteger(text, option & 1);
      IsValidLargeInt(text);
      break;
    }
    // These two readers refuse by throwing, so an Exception is a normal end here.
    case kStrToInt:
      try {
        (option & 1) ? StrToLargeInt(text) : StrToInteger(text);
      } catch (const Exception&) {
      }
      break;
    case kCharCode: {
      Char code = 0;
      TryParseCharCode(text, code);
      IsValidCharCode(text);
      break;
    }
    case kHex: {
      TBytes bytes;
      if (TryHexStrToBytes(text, bytes)) {
        TBytes back;
        NOXFUZZ_CHECK(TryHexStrToBytes(BytesToHexStr(bytes), back) && back == bytes);
      }
      break;
    }
    case kBoolean: {
      bool v = false;
      if (TryParseBoolean(text, v)) {
        // Starting from the opposite value exposes a reader that reports success without storing a
        // result.
        bool back = !v;
        NOXFUZZ_CHECK(TryParseBoolean(String(FormatBoolean(v)), back) && back == v);
      }
      break;
    }
    case kDouble: {
      double v = 0;
      if (TryParseDouble(text, v)) {
        double back = 0;
        // Only acceptance of the written text is required. The value read back is not compared,
        // unlike in the integer case.
        NOXFUZZ_CHECK(TryParseDouble(FormatDouble(v), back));
      }
      IsValidDouble(text);
      break;
    }
    case kCurrency: {
      int64_t v = 0;
      if (TryParseCurrency(text, v)) {
        int64_t back = 0;
        // option % 5 asks for 0 to 4 decimals, and that text only has to be readable. Equality is
        // required just of the text with 4 decimals.
        NOXFUZZ_CHECK(TryParseCurrency(FormatCurrency(v, option % 5), back));
        NOXFUZZ_CHECK(TryParseCurrency(FormatCurrency(v, 4), back) && back == v);
      }
      break;
    }
    case kDate: {
      int32_t v = 0;
      if (TryParseDate(text, v)) {
        int32_t back = 0;
        NOXFUZZ_CHECK(TryParseDate(FormatDate(v), back) && back == v);
      }
      break;
    }
    case kTime: {
      int32_t v = 0;
      if (TryParseTime(text, v)) {
        int32_t back = -1;
        // The low option bit selects the written form, and either form must give back the same
        // value.
        NOXFUZZ_CHECK(TryParseTime(FormatTime(v, option & 1), back) && back == v);
      }
      break;
    }
    case kTimeStamp: {
      int64_t v = 0;
      if (TryParseTimeStamp(text, v)) {
        int64_t back = -1;
        NOXFUZZ_CHECK(TryParseTimeStamp(FormatTimeStamp(v, option & 1), back) && back == v);
      }
      break;
    }
    case kYearMonth: {
      const int32_t q = YearMonthQualifiers[option % std::size(YearMonthQualifiers)];
      int32_t v = 0;
      if (TryParseYearMonthInterval(text, q, v)) {
        int32_t back = 0;
        // The same qualifier must go to the writer and both reads, since it tells how the text is
        // laid out.
        NOXFUZZ_CHECK(TryParseYearMonthInterval(FormatYearMonthInterval(v, q), q, back) && back == v);
      }
      break;
    }
    case kDayTime: {
      const int32_t q = DayTimeQualifiers[option % std::size(DayTimeQualifiers)];
      int64_t v = 0;
      if (TryParseDayTimeInterval(text, q, v)) {
        int64_t back = 0;
        NOXFUZZ_CHECK(TryParseDayTimeInterval(FormatDayTimeInterval(v, q), q, back) && back == v);
      }
      break;
    }
    case kXML:
      // Here the input is the value itself, so the writer runs first and there is no refusal:
      // whatever the text, it must survive the round trip.
      NOXFUZZ_CHECK(UnescapeXML(EscapeXML(text)) == text);
      break;
    case kSeparators: {
      double d = 0;
      int64_t c = 0;
      TryParseDoubleText(text, u',', u'.', option & 1, d);
      TryParseCurrencyText(text, u',', u'.', c);
      break;
    }
    // The entry point's modulo yields 0 to 13, so this label only completes the switch over the
    // enum.
    case kKindCount:
      break;
  }
}

// The prefix of kind and option must match the two bytes that LLVMFuzzerTestOneInput takes off
// before the text.
noxfuzz::Seed LiteralSeed(TKind kind, uint8_t option, StringView text) {
  return noxfuzz::Utf16Seed(text, {kind, option});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // There is one seed for each kind. The time and timestamp seeds hold text in one form, while
  // their option makes the check write the other.
  noxfuzz::WriteSeeds(
      argc, argv,
      {LiteralSeed(kLargeInt, 0, LargeIntToStr(INT64_MIN)), LiteralSeed(kStrToInt, 0, u"$7FFFFFFF"),
       LiteralSeed(kCharCode, 0, u"#65535"), LiteralSeed(kHex, 0, BytesToHexStr(TBytes{0, 0xAB, 0xFF})),
       LiteralSeed(kBoolean, 0, FormatBoolean(true)), LiteralSeed(kDouble, 0, FormatDouble(-1.5e-300)),
       LiteralSeed(kCurrency, 2, FormatCurrency(-922337203685477, 4)), LiteralSeed(kDate, 0, FormatDate(738000)),
       LiteralSeed(kTime, 1, FormatTime(45296789, false)),
       LiteralSeed(kTimeStamp, 0, FormatTimeStamp(63763200000000, true)),
       LiteralSeed(kYearMonth, 2, FormatYearMonthInterval(-18, iqYearToMonth)),
       LiteralSeed(kDayTime, 14, FormatDayTimeInterval(-93784005, iqDayToMSecond)),
       LiteralSeed(kXML, 0, EscapeXML(u"<a b=\"c\">&amp;'</a>")), LiteralSeed(kSeparators, 1, u"+1,5e3")});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are the least input and leave zero bytes of text. Without this guard, size - 2 would
  // wrap to a huge length for a one-byte input.
  if (size < 2) return 0;
  ReadLiteral(TKind(data[0] % kKindCount), data[1], noxfuzz::Utf16Text(data + 2, size - 2));
  return 0;
}
