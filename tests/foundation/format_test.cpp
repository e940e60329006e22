// Format strings for dates, times, numbers and Booleans.
#include <gtest/gtest.h>

#include <random>

#include "date_helpers.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxformat.h"
#include "noxliteral.h"
#include "noxstring.h"

namespace nox {
namespace {

using test::Day;
using test::Ms;

// The message of the 1400 error a format raises, or "" when it parses.
String FormatError(StringView format, bool time) {
  // Only ENOXException is caught, so an exception of another type leaves the helper and fails the
  // test that called it.
  try {
    if (time)
      ParseTimeFormat(format, u"AM", u"PM");
    else
      ParseDateFormat(format);
  } catch (const ENOXException& e) {
    // A wrong code is reported without stopping the helper, so the message still goes back to be
    // compared.
    EXPECT_EQ(e.ErrorCode(), 1400);
    return e.ErrorMsg();
  }
  return {};
}

// Each row goes through FormatError, and an empty message means the format must parse. The
// expected text quotes the whole format and then names one fault: yyyy-mm has no day and gets the
// missing-component text, while a fourth date part as in dd.mm.yyyy.dd gets the too-many text. The
// time flag picks the parser, so the hh in dd.mm.yyyy.hh is seen by the date parser, which accepts
// it.
TEST(FormatStrings, ErrorsAndTheirTexts) {
  struct Case { const char16_t* format; bool time; const char16_t* message; };
  const Case cases[] = {
      {u"dd.mm.yyyy.dd", false, u"Error in the format string dd.mm.yyyy.dd (Too many date components)"},
      {u"yyyy-mm", false, u"Error in the format string yyyy-mm (Missing year (y), month (m), or day (d) component)"},
      {u"y-mm-dd", false, u"Error in the format string y-mm-dd (Invalid year (y) component)"},
      {u"yyy-mm-dd", false, u"Error in the format string yyy-mm-dd (Invalid year (y) component)"},
      {u"yyyy-mmm-dd", false, u"Error in the format string yyyy-mmm-dd (Invalid month (m) component)"},
      {u"yyyy-mm-ddd", false, u"Error in the format string yyyy-mm-ddd (Invalid day (d) component)"},
      {u"dd.mm.yyyy.hh", false, u""},
      {u"hh:mm", true, u""},
      {u"h:mm:ss.zz", true, u"Error in the format string h:mm:ss.zz (Invalid millisecond (z) component)"},
      {u"hh:mm nn", true, u"Error in the format string hh:mm nn (Invalid 12-hour (a) component)"},
      {u"hh", true, u"Error in the format string hh (Missing hour (h) or minute (m) component)"},
      {u"hhh:mm", true, u"Error in the format string hhh:mm (Invalid hour (h) component)"},
      {u"hh:mmm", true, u"Error in the format string hh:mmm (Invalid minute (m) component)"},
      {u"hh:mm:sss", true, u"Error in the format string hh:mm:sss (Invalid second (s) component)"},
      {u"h:m:s.z n h", true, u"Error in the format string h:m:s.z n h (Too many time components)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatError(c.format, c.time), c.message) << ToUtf8(c.format);
}

// Components keeps the runs of letters in upper case, in the order of the format. FormatString
// shortens each run to a percent sign and one letter and keeps the delimiters between them, so
// yyyy-mm-dd becomes %Y-%M-%D.
TEST(FormatStrings, ComponentsAndFormatString) {
  const TNOXDateFormat f = ParseDateFormat(u"yyyy-mm-dd");
  EXPECT_EQ(f.Components[0], u"YYYY");
  EXPECT_EQ(f.Components[1], u"MM");
  EXPECT_EQ(f.Components[2], u"DD");
  EXPECT_EQ(f.FormatString, u"%Y-%M-%D");
  EXPECT_TRUE(f.ContainsDelimiters);
  EXPECT_FALSE(ParseDateFormat(u"yyyymmdd").ContainsDelimiters);
  const TNOXDateFormat split = ParseDateFormat(u"Ddm");  // runs split where only the case changes
  EXPECT_EQ(split.FormatString, u"%D%D%M");
  const TNOXTimeFormat t = ParseTimeFormat(u"hh:mm:ss.zzz n", u"am", u"pm");
  EXPECT_EQ(t.FormatString, u"%H:%M:%S.%Z %N");
  EXPECT_EQ(t.Components[3], u"ZZZ");
  EXPECT_EQ(t.Components[4], u"N");
}

TEST(FormatStrings, ReadDates) {
  const TNOXDateFormat iso = ParseDateFormat(u"yyyy-mm-dd");
  // Without delimiters the digits are split by the width of each run: 2019035 gives 2019, 03 and a
  // one-digit day 5, while 201903 ends before the day and is refused.
  const TNOXDateFormat packed = ParseDateFormat(u"yyyymmdd");
  const TNOXDateFormat dmy = ParseDateFormat(u"dd/mm/yy");
  // A percent sign in the format is an ordinary delimiter that the text must repeat, the leading
  // one included, although FormatString marks components with the same sign.
  const TNOXDateFormat pct = ParseDateFormat(u"%yyyy%mm%dd");
  // A day of 0 marks a text that must be refused; the loop then expects both a false result and a
  // day number of 0.
  struct Case { const char16_t* text; const TNOXDateFormat* f; int32_t day; };
  const Case cases[] = {
      {u"2019-3-5", &iso, Day(2019, 3, 5)},
      {u"2019-03-05 trailing", &iso, Day(2019, 3, 5)},
      {u"2019/03/05", &iso, 0},
      {u"2019-02-29", &iso, 0},
      {u"2019-", &iso, 0},  // missing components stay 0
      {u"-03-05", &iso, 0},
      {u"20190305", &packed, Day(2019, 3, 5)},
      {u"2019035", &packed, Day(2019, 3, 5)},
      {u"201903", &packed, 0},
      {u"%2019%03%05", &pct, Day(2019, 3, 5)},
      {u"2019%03%05", &pct, 0},
      {u"05/03/99999999999", &dmy, 0},
      {u"05/03/2147483647", &dmy, 0},  // far outside the calendar once the century is added
  };
  for (const Case& c : cases) {
    // Starting from -1 shows up a parser that returns false but leaves its output untouched.
    int32_t day = -1;
    EXPECT_EQ(TryParseDateByFormat(c.text, *c.f, day), c.day != 0) << ToUtf8(c.text);
    EXPECT_EQ(day, c.day) << ToUtf8(c.text);
  }
  // Two-digit years fall in the 100 years from the current year - 50.
  const int32_t pivot = CurrentYear() - 50;
  int32_t day;
  // The first year of the window, cut to two digits: with a pivot of 1974 the text is 01/01/74 and
  // must read as 1974.
  const String first = u"01/01/" + PadWithZeros(IntegerToStr(pivot % 100), 2);
  ASSERT_TRUE(TryParseDateByFormat(first, dmy, day));
  EXPECT_EQ(DayNumberToDate(day).Year, pivot);
  // The last year of the window: with a pivot of 1974, 2073 is written as 73 and must not fall
  // back to 1973.
  const String last = u"01/01/" + PadWithZeros(IntegerToStr((pivot + 99) % 100), 2);
  ASSERT_TRUE(TryParseDateByFormat(last, dmy, day));
  EXPECT_EQ(DayNumberToDate(day).Year, pivot + 99);
}

TEST(FormatStrings, ReadAndWriteTimes) {
  const TNOXTimeFormat f = ParseTimeFormat(u"hh:mm n", u"AM", u"PM");
  struct Case { const char16_t* text; bool ok; int32_t ms; };
  // The marker is matched without case and moves the hour: 12:15 am is 0:15, 01:15 pm is 13:15 and
  // 12:15 PM stays as it is. A text that stops before the marker keeps its hour unchanged, but a
  // wrong marker such as xm is refused.
  const Case cases[] = {
      {u"12:15 am", true, Ms(0, 15)},
      {u"01:15 pm", true, Ms(13, 15)},
      {u"12:15 PM", true, Ms(12, 15)},
      {u"01:15 xm", false, 0},
      {u"01:15", true, Ms(1, 15)},  // the text ends before the marker
      {u"25:00 am", false, 0},
  };
  for (const Case& c : cases) {
    int32_t ms = -1;
    EXPECT_EQ(TryParseTimeByFormat(c.text, f, ms), c.ok) << ToUtf8(c.text);
    EXPECT_EQ(ms, c.ms) << ToUtf8(c.text);
  }
  EXPECT_EQ(FormatTimeByFormat(Ms(13, 0), f), u"01:00 PM");
  // Hour 0 and hour 12 are both written as 12, so only the marker tells midnight from noon.
  EXPECT_EQ(FormatTimeByFormat(Ms(0, 5), f), u"12:05 AM");
  EXPECT_EQ(FormatTimeByFormat(Ms(12, 5), f), u"12:05 PM");
  const TNOXTimeFormat full = ParseTimeFormat(u"h:mm:ss.zzz", u"AM", u"PM");
  // A single h writes the hour unpadded, while mm, ss and zzz fill up with zeros.
  EXPECT_EQ(FormatTimeByFormat(Ms(7, 8, 9, 5), full), u"7:08:09.005");
  int32_t ms;
  // The digits after the point are a count of milliseconds, not a decimal fraction: .5 is 5 ms,
  // not 500 ms.
  EXPECT_TRUE(TryParseTimeByFormat(u"7:08:09.5", full, ms));
  EXPECT_EQ(ms, Ms(7, 8, 9, 5));
  const TNOXTimeFormat packed = ParseTimeFormat(u"hhmmss", u"AM", u"PM");
  EXPECT_TRUE(TryParseTimeByFormat(u"070809", packed, ms));
  EXPECT_EQ(ms, Ms(7, 8, 9));
}

TEST(FormatStrings, WriteDatesAndTimeStamps) {
  const TNOXDateFormat dmy = ParseDateFormat(u"d.m.yy");
  EXPECT_EQ(FormatDateByFormat(Day(2019, 3, 5), dmy), u"5.3.19");
  EXPECT_EQ(FormatDateByFormat(Day(2019, 3, 5), ParseDateFormat(u"yyyy%mm%dd")), u"2019%03%05");
  const TNOXDateFormat iso = ParseDateFormat(u"yyyy-mm-dd");
  const TNOXTimeFormat hm = ParseTimeFormat(u"hh:mm", u"AM", u"PM");
  // A time stamp counts milliseconds, so the time of day is simply added to the day's own stamp;
  // 14:30 adds 52,200,000.
  const int64_t ts = DayNumberToTimeStamp(Day(2019, 3, 5)) + Ms(14, 30);
  EXPECT_EQ(FormatTimeStampByFormat(ts, iso, hm), u"2019-03-05 14:30");
  int64_t back;
  EXPECT_TRUE(TryParseTimeStampByFormat(u"2019-03-05 14:30", iso, hm, back));
  EXPECT_EQ(back, ts);
  // A blank must separate date and time. With a T there the text is refused and the result is set
  // to 0, although both halves are valid.
  EXPECT_FALSE(TryParseTimeStampByFormat(u"2019-03-05T14:30", iso, hm, back));
  EXPECT_EQ(back, 0);
}

TEST(FormatStrings, NumbersAndBooleans) {
  double d;
  EXPECT_TRUE(TryParseDoubleWithSeparator(u" 1,5 ", u',', d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(TryParseDoubleWithSeparator(u"-inf", u',', d));
  EXPECT_FALSE(TryParseDoubleWithSeparator(u"1,5,5", u',', d));
  int64_t c;
  EXPECT_TRUE(TryParseCurrencyWithSeparator(u"1,5", u',', c));
  // Currency is an integer counting ten-thousandths, so 1,5 is stored as 15000.
  EXPECT_EQ(c, 15000);
  // The currency reader refuses the leading blank that the double reader above skips.
  EXPECT_FALSE(TryParseCurrencyWithSeparator(u" 1,5", u',', c));
  EXPECT_EQ(FormatCurrencyWithSeparator(15000, u','), u"1,5");
  EXPECT_EQ(FormatDoubleWithSeparator(-2.25, u','), u"-2,25");
  bool b;
  EXPECT_TRUE(TryParseBooleanWithTexts(u"ja", u"Ja", u"Nein", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(TryParseBooleanWithTexts(u"NEIN ", u"Ja", u"Nein", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(TryParseBooleanWithTexts(u"vielleicht", u"Ja", u"Nein", b));
  EXPECT_EQ(FormatBooleanWithTexts(false, u"Y", u"N"), StringView(u"N"));
}

// The by-format readers refuse malformed text without raising; random text must not crash them.
TEST(FormatStrings, RandomTextNeverRaises) {
  const TNOXDateFormat dates[] = {ParseDateFormat(u"yyyy-mm-dd"), ParseDateFormat(u"yymmdd"),
                                  ParseDateFormat(u"d%m%yyyy")};
  const TNOXTimeFormat times[] = {ParseTimeFormat(u"hh:mm:ss.zzz n", u"AM", u"PM"), ParseTimeFormat(u"hmsz", u"a", u"p")};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(1400);
  const String alphabet = u"0123456789-:./% aApPmMxX,\u00e9";
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    String t(rng() % 20, u' ');
    for (Char& ch : t) ch = alphabet[rng() % alphabet.size()];
    int32_t i32;
    int64_t i64;
    double d;
    bool b;
    EXPECT_NO_THROW({
      for (const TNOXDateFormat& df : dates) {
        accepted += TryParseDateByFormat(t, df, i32);
        for (const TNOXTimeFormat& tf : times) accepted += TryParseTimeStampByFormat(t, df, tf, i64);
      }
      for (const TNOXTimeFormat& tf : times) accepted += TryParseTimeByFormat(t, tf, i32);
      accepted += TryParseDoubleWithSeparator(t, u',', d);
      accepted += TryParseCurrencyWithSeparator(t, u',', i64);
      accepted += TryParseBooleanWithTexts(t, u"x", u"", b);
    }) << ToUtf8(t);
  }
  // Without this check, readers that refused everything would pass the loop.
  EXPECT_GT(accepted, 0);
  int32_t day;
  for (const char16_t* bad : {u"x", u"-", u"2019-", u"2019-02-30", u"%", u"\u00e9"})
    EXPECT_FALSE(TryParseDateByFormat(bad, dates[0], day)) << ToUtf8(bad);
}

}  // namespace
}  // namespace nox
