// SQL literal parsers and formatters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "date_helpers.h"
#include "noxdatetime.h"
#include "noxliteral.h"
#include "noxtype.h"

namespace nox {
namespace {

using test::Day;
using test::Ms;

TEST(LiteralIntegers, LargeIntAndRanges) {
  struct Case { const char16_t* text; bool ok; int64_t value; };
  // The range is checked on the value and not on the number of digits, so 27 digits ending in 1
  // still give 1. Blanks, a plus sign and hex prefixes are refused here, though StrToInteger below
  // takes hex.
  const Case cases[] = {
      {u"0", true, 0},
      {u"-0", true, 0},
      {u"007", true, 7},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"9223372036854775807", true, INT64_MAX},
      {u"9223372036854775808", false, 0},
      {u"000000000000000000000000001", true, 1},
      {u"+5", false, 0},
      {u"5 ", false, 0},
      {u" 5", false, 0},
      {u"-", false, 0},
      {u"", false, 0},
      {u"$1F", false, 0},
      {u"0x1F", false, 0},
      {u"1-2", false, 0},
  };
  for (const Case& c : cases) {
    // A refused text must set the value to 0, which the starting -1 makes visible.
    int64_t v = -1;
    EXPECT_EQ(TryParseLargeInt(c.text, v), c.ok) << ToUtf8(c.text);
    EXPECT_EQ(v, c.value) << ToUtf8(c.text);
  }
  EXPECT_TRUE(IsValidInteger(u"-2147483648", true));
  EXPECT_FALSE(IsValidInteger(u"-2147483649", true));
  EXPECT_FALSE(IsValidInteger(u"2147483648", true));
  EXPECT_FALSE(IsValidInteger(u"-1", false));
  // The second argument tells whether negative values are allowed. The value decides and not the
  // sign, so -0 passes where -1 does not.
  EXPECT_TRUE(IsValidInteger(u"-0", false));
  EXPECT_TRUE(IsValidLargeInt(u"-12"));
}

TEST(LiteralIntegers, StrToIntegerAcceptsHexAndRaisesOnBadText) {
  EXPECT_EQ(StrToInteger(u"$1F"), 31);
  // Hex digits fill the 32 bits directly, so eight Fs give -1, while a decimal number above
  // 2147483647 raises.
  EXPECT_EQ(StrToInteger(u"0xFFFFFFFF"), -1);
  EXPECT_EQ(StrToInteger(u"-12"), -12);
  EXPECT_EQ(StrToLargeInt(u"0x7FFFFFFFFFFFFFFF"), INT64_MAX);
  EXPECT_THROW(StrToInteger(u"12a"), Exception);
  EXPECT_THROW(StrToInteger(u"2147483648"), Exception);
  EXPECT_THROW(StrToLargeInt(u"$"), Exception);
}

TEST(LiteralCharCodes, CodesAndHash) {
  EXPECT_TRUE(IsValidCharCode(u"#65"));
  EXPECT_TRUE(IsValidCharCode(u"65535"));
  EXPECT_FALSE(IsValidCharCode(u"#65536"));
  EXPECT_FALSE(IsValidCharCode(u"#-1"));
  Char c = 1;
  EXPECT_TRUE(TryParseCharCode(u"#65", c));
  EXPECT_EQ(c, u'A');
  // Parsing needs the leading # that the validity check treats as optional, and a refusal sets the
  // character to 0.
  EXPECT_FALSE(TryParseCharCode(u"65", c));
  EXPECT_EQ(c, 0);
}

TEST(LiteralBytes, HexRoundTripAndRejects) {
  const TBytes bytes{0x00, 0x7F, 0xAB, 0xFF};
  EXPECT_EQ(BytesToHexStr(bytes), u"007FABFF");
  TBytes back;
  EXPECT_TRUE(TryHexStrToBytes(u"007fabFF", back));
  EXPECT_EQ(back, bytes);
  // An empty text is valid and stands for no bytes, so callers must tell it from a refusal by the
  // result and not by the empty array.
  EXPECT_TRUE(TryHexStrToBytes(u"", back));
  EXPECT_TRUE(back.empty());
  for (const char16_t* bad : {u"ABC", u"0G", u"GG", u"zz", u"0-", u"1 2 "}) {
    // The array is filled again for each text, so finding it empty proves that the refusal cleared
    // it.
    back = {1};
    EXPECT_FALSE(TryHexStrToBytes(bad, back)) << ToUtf8(bad);
    EXPECT_TRUE(back.empty());
  }
}

TEST(LiteralBooleans, TextsWithoutCase) {
  bool b = false;
  EXPECT_TRUE(TryParseBoolean(u"true  ", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(TryParseBoolean(u"False", b));
  EXPECT_FALSE(b);
  // Trailing blanks are ignored, as in the first case, but a leading one is refused.
  EXPECT_FALSE(TryParseBoolean(u" TRUE", b));
  EXPECT_FALSE(TryParseBoolean(u"yes", b));
  EXPECT_EQ(FormatBoolean(true), StringView(u"TRUE"));
}

TEST(LiteralFloats, ParseTable) {
  struct Case { const char16_t* text; bool ok; double value; };
  // Blanks and line ends around the number are skipped, and digits on one side of the point are
  // enough. A number too large for a double, such as 1e999, is refused instead of becoming
  // infinity.
  const Case cases[] = {
      {u"1e5", true, 1e5},    {u"-1.5E-3", true, -1.5e-3}, {u" 2.5\r\n", true, 2.5}, {u"1.", true, 1.0},
      {u".5", true, 0.5},     {u"1E+2", true, 100},        {u"+1.5", false, 0},      {u"1.2.3", false, 0},
      {u"1,5", false, 0},     {u"", false, 0},             {u"e5", false, 0},        {u"1e", false, 0},
      {u"1e+-2", false, 0},   {u"1e999", false, 0},        {u"-", false, 0},         {u"1 2", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(TryParseDouble(c.text, v), c.ok) << ToUtf8(c.text);
    EXPECT_EQ(v, c.value) << ToUtf8(c.text);
  }
  double v;
  EXPECT_TRUE(TryParseDouble(u"nan", v));
  // A NaN is not equal even to itself, so the bits are compared; the sign bit of this quiet NaN is
  // set.
  EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFF8000000000000u);
  // The plus sign is accepted before Inf, although +1.5 is refused above.
  EXPECT_TRUE(TryParseDouble(u"+Inf", v));
  EXPECT_EQ(v, HUGE_VAL);
  EXPECT_TRUE(TryParseDouble(u"-INF", v));
  EXPECT_EQ(v, -HUGE_VAL);
  const String longText = u"0." + String(100, u'0') + u"1";  // longer than the stack buffer
  EXPECT_TRUE(TryParseDouble(longText, v));
  EXPECT_DOUBLE_EQ(v, 1e-101);
  // The long path must also notice a stray character at the very end.
  EXPECT_FALSE(TryParseDouble(longText + u"x", v));
}

TEST(LiteralFloats, FormatRoundTrips) {
  EXPECT_EQ(FormatDouble(1.5), u"1.5");
  EXPECT_EQ(FormatDouble(100), u"100");
  EXPECT_EQ(FormatDouble(0.1), u"0.1");
  EXPECT_EQ(FormatDouble(1e20), u"1E+20");
  // The exponent is written with a sign and at least two digits.
  EXPECT_EQ(FormatDouble(-2.5e-7), u"-2.5E-07");
  EXPECT_EQ(FormatDouble(std::nan("")), u"NAN");
  EXPECT_EQ(FormatDouble(-HUGE_VAL), u"-INF");
  for (double x : {1.0 / 3, 123456789012345.0, -9.87654321e-100, 6.02214076e23}) {
    double back;
    ASSERT_TRUE(TryParseDouble(FormatDouble(x), back)) << x;
    // The text need not bring back the exact bits; a relative error of 1e-14 is allowed, about
    // 3.3e-15 for one third.
    EXPECT_NEAR(back, x, std::fabs(x) * 1e-14);
  }
}

TEST(LiteralCurrency, ParseAndFormat) {
  struct Case { const char16_t* text; bool ok; int64_t value; };
  // Values count ten-thousandths, and digits after the fourth decimal are rounded half to even:
  // 1.00005 is 10000.5 units and goes to 10000, while 1.00015 is 10001.5 and goes to 10002. The
  // range must be checked before the arithmetic can wrap: 1844674407370955.9999 would come out as
  // 8383 units in unsigned 64 bits, which looks like a valid small amount.
  const Case cases[] = {
      {u"1.5", true, 15000},
      {u"-0.0001", true, -1},
      {u"12", true, 120000},
      {u".25", true, 2500},
      {u"1.00005", true, 10000},   // half to even: stays
      {u"1.00015", true, 10002},   // half to even: up
      {u"1.000051", true, 10001},  // above the half
      {u"922337203685477.5807", true, INT64_MAX},
      {u"-922337203685477.5808", true, INT64_MIN},
      {u"922337203685477.5808", false, 0},
      {u"1844674407370955.9999", false, 0},  // whole part times 10,000 leaves 64 bits
      {u"1e5", false, 0},
      {u" 1", false, 0},
      {u"1.2.3", false, 0},
      {u"+1", false, 0},
      {u"-", false, 0},
      {u".", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(TryParseCurrency(c.text, v), c.ok) << ToUtf8(c.text);
    EXPECT_EQ(v, c.value) << ToUtf8(c.text);
  }
  EXPECT_EQ(FormatCurrency(15000, 0), u"1.5");
  EXPECT_EQ(FormatCurrency(20000, 0), u"2");
  EXPECT_EQ(FormatCurrency(-1, 0), u"-0.0001");
  // The second argument is the least number of decimals: 3 pads 1.5 to 1.500, and 0 drops trailing
  // zeros.
  EXPECT_EQ(FormatCurrency(15000, 3), u"1.500");
  EXPECT_EQ(FormatCurrency(12345, 2), u"1.2345");  // padding never cuts
  // The smallest value has no positive counterpart in 64 bits, so the sign cannot be handled by
  // plain negation.
  EXPECT_EQ(FormatCurrency(INT64_MIN, 0), u"-922337203685477.5808");
}

TEST(LiteralByteSize, UnitsAndRounding) {
  // The separator comes from the regional settings, so the expected texts are built with it and
  // hold in any region.
  const String sep(1, RegionalDecimalSeparator());
  EXPECT_EQ(FormatByteSize(1023), u"1023B");
  EXPECT_EQ(FormatByteSize(-5), u"-5B");
  // Units step by 1024, and 1536 / 1024 is 1.5. Sizes below 1024, negative ones included, stay in
  // bytes.
  EXPECT_EQ(FormatByteSize(1536), u"1" + sep + u"5KB");
  EXPECT_EQ(FormatByteSize(1024 * 1024), u"1MB");
  EXPECT_EQ(FormatByteSize(int64_t{1} << 40), u"1TB");
  EXPECT_EQ(FormatByteSize(1029), u"1KB");  // 1.00488 rounds to 1.00, written without decimals
  // 1034 / 1024 is 1.0098, which rounds to 1.01 and keeps its decimals.
  EXPECT_EQ(FormatByteSize(1029 + 5), u"1" + sep + u"01KB");
}

TEST(LiteralDates, ParseTable) {
  struct Case { const char16_t* text; int32_t day; };  // day 0: refused
  // Leading zeros may be left out or added, and line ends after the date are skipped. The day must
  // exist in its month, so 29 February 2019 is refused.
  const Case cases[] = {
      {u"2019-02-28\r\n", Day(2019, 2, 28)},
      {u"2019-3-5", Day(2019, 3, 5)},
      {u"02019-03-05", Day(2019, 3, 5)},
      {u"99999-12-31", MaxDayNumber},
      {u"2019-02-29", 0},
      {u"2019-13-01", 0},
      {u"2019-03", 0},
      {u"2019-03-05-1", 0},
      {u"-2019-03-05", 0},
      {u"2019-03-5x", 0},
      {u"2019/03/05", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    int32_t day = -1;
    EXPECT_EQ(TryParseDate(c.text, day), c.day != 0) << ToUtf8(c.text);
    EXPECT_EQ(day, c.day) << ToUtf8(c.text);
  }
  EXPECT_EQ(FormatDate(Day(2019, 3, 26)), u"2019-03-26");
  // Day number 0 is no date, yet it is written as zeros instead of raising.
  EXPECT_EQ(FormatDate(0), u"0000-00-00");
  EXPECT_EQ(FormatDate(MaxDayNumber), u"99999-12-31");
  // Years are padded to four digits, but a five-digit year is written in full.
  EXPECT_EQ(FormatDate(Day(5, 1, 2)), u"0005-01-02");
}

TEST(LiteralTimes, ParseTable) {
  struct Case { const char16_t* text; bool ok; int32_t ms; };
  // 12 AM is hour 0 and 12 PM is hour 12. An hour alone means the full hour, but not with a
  // marker: 7 is accepted and 7 PM is refused. The hour has to be checked before 12 is added for
  // PM, because 2147483647 plus 12 overflows 32 bits. Digits after the point count milliseconds,
  // so .5 is 5 and .1000 is out of range.
  const Case cases[] = {
      {u"12:00 AM", true, 0},
      {u"12:30 PM", true, Ms(12, 30)},
      {u"1:05:07 PM", true, Ms(13, 5, 7)},
      {u"1:05:07 pm", true, Ms(13, 5, 7)},
      {u"12:00:00.5", true, Ms(12, 0, 0, 5)},
      {u"12:00:00.500", true, Ms(12, 0, 0, 500)},
      {u"7", true, Ms(7, 0)},
      {u"23:59:59.999", true, Ms(23, 59, 59, 999)},
      {u"00:00:01", true, 1000},
      {u"13:00 PM", false, 0},
      {u"2147483647:00 PM", false, 0},
      {u"24:00", false, 0},
      {u"7 PM", false, 0},
      {u"12:00 XM", false, 0},
      {u"12:-1", false, 0},
      {u"12:60", false, 0},
      {u"12:00:00.1000", false, 0},
      {u"a:b", false, 0},
  };
  for (const Case& c : cases) {
    int32_t ms = -1;
    EXPECT_EQ(TryParseTime(c.text, ms), c.ok) << ToUtf8(c.text);
    EXPECT_EQ(ms, c.ms) << ToUtf8(c.text);
  }
}

TEST(LiteralTimes, Format) {
  struct Case { int32_t ms; bool h24; const char16_t* text; };
  // Seconds appear only when seconds or milliseconds are not zero, and milliseconds only when they
  // are not zero themselves. So 500 ms is written in full as 00:00:00.500, while 13:05 stops at
  // the minutes.
  const Case cases[] = {
      {0, false, u"12:00 AM"},
      {0, true, u"00:00"},
      {Ms(13, 5), true, u"13:05"},
      {Ms(13, 5), false, u"01:05 PM"},
      {Ms(12, 0), false, u"12:00 PM"},
      {500, true, u"00:00:00.500"},
      {Ms(9, 8, 7), true, u"09:08:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTime(c.ms, c.h24), c.text) << c.ms;
}

TEST(LiteralTimeStamps, ParseAndFormat) {
  int64_t ts = -1;
  EXPECT_TRUE(TryParseTimeStamp(u" 2019-03-26 13:05:07.250 ", ts));
  EXPECT_EQ(ts, DayNumberToTimeStamp(Day(2019, 3, 26)) + Ms(13, 5, 7, 250));
  EXPECT_EQ(FormatTimeStamp(ts, true), u"2019-03-26 13:05:07.250");
  EXPECT_TRUE(TryParseTimeStamp(u"2019-03-26", ts));
  // A date without a time means midnight of that day.
  EXPECT_EQ(ts, DayNumberToTimeStamp(Day(2019, 3, 26)));
  EXPECT_TRUE(TryParseTimeStamp(u"2019-03-26 1:00 PM", ts));
  EXPECT_FALSE(TryParseTimeStamp(u"2019-03-26 25:00", ts));
  // The date part was valid, but a bad time clears the whole result, so no half-read stamp is left
  // behind.
  EXPECT_EQ(ts, 0);
  EXPECT_FALSE(TryParseTimeStamp(u"2019-02-30 10:00", ts));
  EXPECT_TRUE(IsValidTimeStamp(u"2019-03-26 10:00"));
  EXPECT_FALSE(IsValidDate(u"x"));
  EXPECT_TRUE(IsValidTime(u"10:00"));
}

TEST(LiteralIntervals, YearMonth) {
  struct Case { int32_t value, q; const char16_t* text; };
  // The value counts months, so -18 is one year and six months with a single sign in front. For -6
  // the years are 0 and cannot carry the sign, so it has to be written separately to give -0-06.
  const Case cases[] = {
      {-18, iqYearToMonth, u"-1-06"}, {18, iqYearToMonth, u"1-06"}, {-6, iqYearToMonth, u"-0-06"},
      {24, iqYear, u"2"},             {-5, iqMonth, u"-5"},         {0, iqYearToMonth, u"0-00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatYearMonthInterval(c.value, c.q), c.text) << c.value;
    int32_t back = 99;
    EXPECT_TRUE(TryParseYearMonthInterval(c.text, c.q, back)) << ToUtf8(c.text);
    EXPECT_EQ(back, c.value) << ToUtf8(c.text);
  }
  EXPECT_EQ(FormatYearMonthInterval(18, 3), u"");
  int32_t v;
  EXPECT_TRUE(TryParseYearMonthInterval(u"1-6", iqYearToMonth, v));
  EXPECT_EQ(v, 18);
  // The last text is out of range: 178956971 years are 2147483652 months, just above the 32-bit
  // limit of 2147483647.
  for (const char16_t* bad : {u"1--6", u"1-", u"-1", u"x-1", u"1-6-1", u"178956971-0"}) {
    EXPECT_FALSE(TryParseYearMonthInterval(bad, iqYearToMonth, v)) << ToUtf8(bad);
    EXPECT_EQ(v, 0);
  }
  EXPECT_FALSE(TryParseYearMonthInterval(u"178956971", iqYear, v));
  // An unknown qualifier refuses even a plain number, just as formatting with it gives an empty
  // text.
  EXPECT_FALSE(TryParseYearMonthInterval(u"1", 3, v));
}

TEST(LiteralIntervals, DayTime) {
  const int64_t d = MSecsPerDay, h = MSecsPerHour, m = MSecsPerMinute;
  struct Case { int64_t value; int32_t q; const char16_t* text; };
  // The leading field takes whatever the larger units would hold, so 26 hours stay 26:00:00 and 90
  // minutes stay 90:15.250. Only the fields after it are bounded and padded, the hour after a day
  // being written without padding. Each row is written and then read back with the same qualifier,
  // so both directions must agree.
  const Case cases[] = {
      {-(d + 2 * h + 3 * m + 4005), iqDayToMSecond, u"-1 2:03:04.005"},
      {26 * h, iqHourToSecond, u"26:00:00"},
      {90 * m + 15250, iqMinuteToMSecond, u"90:15.250"},
      {1500, iqMSecond, u"1500"},
      {-(d + 2 * h + 3 * m + 4000), iqDayToSecond, u"-1 2:03:04"},
      {-30 * m, iqHourToMinute, u"-0:30"},
      {5 * d, iqDay, u"5"},
      {5250, iqSecondToMSecond, u"5.250"},
      {d + h, iqDayToHour, u"1 1"},
      // A leading field beyond 32 bits (a month in milliseconds, millennia in minutes) reads back.
      {31 * d, iqMSecond, u"2678400000"},
      {-3000000000 * m - 5000, iqMinuteToSecond, u"-3000000000:05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDayTimeInterval(c.value, c.q), c.text) << c.q;
    int64_t back = 99;
    EXPECT_TRUE(TryParseDayTimeInterval(c.text, c.q, back)) << ToUtf8(c.text);
    EXPECT_EQ(back, c.value) << ToUtf8(c.text);
  }
  int64_t v;
  EXPECT_TRUE(TryParseDayTimeInterval(u"-1 02:03:04", iqDayToSecond, v));
  EXPECT_EQ(v, -(d + 2 * h + 3 * m + 4000));
  // The text must have exactly the fields of its qualifier, with one sign at the front only.
  // 4294967296 is 2 to the power of 32, so an hour cut to 32 bits would become 0 and slip through.
  for (const char16_t* bad : {u"1 2:03", u"1:2:3:4", u"1 -2:03:04", u"1 2:03:04.5", u"", u"--1 2:03:04",
                              u"1 4294967296:03:04", u"99999999999 0:00:00"}) {
    EXPECT_FALSE(TryParseDayTimeInterval(bad, iqDayToSecond, v)) << ToUtf8(bad);
    EXPECT_EQ(v, 0);
  }
  EXPECT_FALSE(TryParseDayTimeInterval(u"9223372036854776", iqSecond, v));  // leaves 64 bits in ms
  EXPECT_FALSE(TryParseDayTimeInterval(u"1", 40, v));
  EXPECT_EQ(FormatDayTimeInterval(1, 40), u"");
}

TEST(LiteralXml, EscapeAndUnescape) {
  EXPECT_EQ(EscapeXML(u"a<b>&\"'"), u"a&lt;b&gt;&amp;&quot;&apos;");
  // The text is unescaped in one pass: the & that &amp; yields is not read again together with the
  // lt; after it, otherwise the result would be a bare <.
  EXPECT_EQ(UnescapeXML(u"&amp;lt;"), u"&lt;");
  EXPECT_EQ(UnescapeXML(u"a&lt;b&gt;&amp;&quot;&apos;"), u"a<b>&\"'");
  EXPECT_EQ(UnescapeXML(u"&ampx&"), u"&ampx&");  // no complete entity: kept, nothing dropped
  EXPECT_EQ(UnescapeXML(u"&x;&lt"), u"&x;&lt");
}

// Every Try parser given malformed text says no and raises nothing; random text must not crash them.
TEST(LiteralParsers, MalformedAndRandomTextNeverRaises) {
  // Adds up how many parsers accept the text, so 0 means that each of them refused it. The
  // interval parsers are also called with qualifiers they do not know, which must be refused
  // without raising.
  auto all = [](StringView t) {
    int64_t i64;
    int32_t i32;
    double d;
    bool b;
    Char c;
    TBytes bytes;
    int n = 0;
    n += TryParseLargeInt(t, i64);
    n += IsValidInteger(t, true);
    n += TryParseCharCode(t, c);
    n += IsValidCharCode(t);
    n += TryHexStrToBytes(t, bytes);
    n += TryParseBoolean(t, b);
    n += TryParseDouble(t, d);
    n += TryParseCurrency(t, i64);
    n += TryParseDate(t, i32);
    n += TryParseTime(t, i32);
    n += TryParseTimeStamp(t, i64);
    for (int32_t q : {iqMonth, iqYear, iqYearToMonth, 5}) n += TryParseYearMonthInterval(t, q, i32);
    for (int32_t q = 0; q <= 256; q += 8) n += TryParseDayTimeInterval(t, q, i64);
    return n;
  };
  for (const char16_t* bad : {u"-", u"--", u".", u"#", u"x", u"\u00e9", u"1-2-3-4", u"1:2:3:4:5", u"1 2 3",
                              u"\uffff", u"99999999999999999999999x", u"-1:-2", u"12:00:00.5 AM PM"})
    EXPECT_EQ(all(bad), 0) << ToUtf8(bad);

  std::mt19937 rng(20190326);
  String alphabet = u"0123456789-:. #$xXeEaApPmMnNiIfF+\r\n\u00e9";
  alphabet += static_cast<Char>(0xD800);  // a lone surrogate
  for (int round = 0; round < 5000; ++round) {
    String t(rng() % 24, u' ');
    for (Char& ch : t) ch = alphabet[rng() % alphabet.size()];
    // The sum is ignored, because random text may happen to be valid; only an exception counts as
    // a failure.
    EXPECT_NO_THROW(all(t)) << ToUtf8(t);
  }
}

}  // namespace
}  // namespace nox
