// The engine component's SQL-literal conversions.
#include <gtest/gtest.h>

#include "noxcomps.h"

namespace nox {
namespace {

using YM = TNOXYearMonthIntervalType;
using DT = TNOXDayTimeIntervalType;

// Checks the static conversions between values and SQL literal text, which need no engine object.
// Many are tested in both directions, so that text written by one function is read back by its
// partner. Text that cannot be read raises EConvertError with a message for its kind, except that
// an unknown interval qualifier quietly gives an empty string or 0.
TEST(SQLLiterals, QuotingOfStringsAndNames) {
  // A quote is doubled, while the tab leaves the quoted text and is joined on as #9. A carriage
  // return and line feed stay inside the quotes.
  EXPECT_EQ(TNOXEngine::QuotedSQLStr(u"a'b\tc"), u"'a''b'+#9+'c'");
  EXPECT_EQ(TNOXEngine::QuotedSQLStr(u"x\r\ny"), u"'x\r\ny'");
  EXPECT_EQ(TNOXEngine::QuotedSQLIdent(u"a\"b"), u"\"a\"\"b\"");
  EXPECT_EQ(TNOXEngine::QuotedSQLIdent(u"Customers"), u"\"Customers\"");
}

TEST(SQLLiterals, DatesTimesAndTheirRoundTrips) {
  const double Value = TNOXEngine::SQLStrToDateTime(u"2019-03-04 13:05:06.007");
  EXPECT_EQ(TNOXEngine::DateToSQLStr(Value), u"2019-03-04");
  EXPECT_EQ(TNOXEngine::DateTimeToSQLStr(Value, true), u"2019-03-04 13:05:06.007");
  // With false the time is written on the 12-hour clock, so 13:05 becomes 01:05 PM.
  EXPECT_EQ(TNOXEngine::TimeToSQLStr(Value, false), u"01:05:06.007 PM");
  // The whole part of a date-time value is the date and the fraction is the time of day, hence the
  // cast here and the bound of 1.0 below.
  EXPECT_EQ(TNOXEngine::SQLStrToDate(u"2019-03-04"), static_cast<int64_t>(Value));
  EXPECT_LT(TNOXEngine::SQLStrToTime(u"13:05:06.007"), 1.0);
  EXPECT_EQ(TNOXEngine::TimeToSQLStr(TNOXEngine::SQLStrToTime(u"13:05:06.007"), true), u"13:05:06.007");
}

TEST(SQLLiterals, IntervalsAndUnknownQualifiers) {
  // Counted in months: 14 is 1 year and 2 months.
  EXPECT_EQ(TNOXEngine::YearMonthIntervalToSQLStr(14, YM::ymYearMonth), u"1-02");
  EXPECT_EQ(TNOXEngine::SQLStrToYearMonthInterval(u"1-02", YM::ymYearMonth), 14);
  // Counted in milliseconds: 86400000 + 7200000 + 180000 + 4000 is 1 day, 2 hours, 3 minutes and 4
  // seconds.
  EXPECT_EQ(TNOXEngine::DayTimeIntervalToSQLStr(93784000, DT::dtDaySecond), u"1 2:03:04");
  EXPECT_EQ(TNOXEngine::DayTimeIntervalToSQLStr(4005, DT::dtSecondMSecond), u"4.005");
  EXPECT_EQ(TNOXEngine::SQLStrToDayTimeInterval(u"4.005", DT::dtSecondMSecond), 4005);
  EXPECT_EQ(TNOXEngine::DayTimeIntervalToSQLStr(5, DT::dtUnknown), u"");
  // With an unknown qualifier the text is not judged at all, so even this raises nothing.
  EXPECT_EQ(TNOXEngine::SQLStrToDayTimeInterval(u"nonsense", DT::dtUnknown), 0);
  EXPECT_EQ(TNOXEngine::YearMonthIntervalToSQLStr(5, YM::ymUnknown), u"");
  EXPECT_EQ(TNOXEngine::SQLStrToYearMonthInterval(u"nonsense", YM::ymUnknown), 0);
}

TEST(SQLLiterals, NumbersBooleansAndBytes) {
  EXPECT_EQ(TNOXEngine::BooleanToSQLStr(true), u"TRUE");
  EXPECT_FALSE(TNOXEngine::SQLStrToBoolean(u"false"));
  EXPECT_EQ(TNOXEngine::FloatToSQLStr(1.5), u"1.5");
  EXPECT_DOUBLE_EQ(TNOXEngine::SQLStrToFloat(u"-2.25e1"), -22.5);
  // Currency is a whole number of ten-thousandths, so 12500 is 1.25. Passing 0 as the second
  // argument does not cut the decimals off.
  EXPECT_EQ(TNOXEngine::CurrToSQLStr(12500, 2), u"1.25");
  EXPECT_EQ(TNOXEngine::CurrToSQLStr(12500, 0), u"1.25");
  EXPECT_EQ(TNOXEngine::SQLStrToCurr(u"-3.5"), -35000);
  EXPECT_EQ(TNOXEngine::BinaryToSQLStr({0x0A, 0xFF}), u"0AFF");
  // Hex digits are read in either case but written in upper case.
  EXPECT_EQ(TNOXEngine::SQLStrToBinary(u"0aff"), (TBytes{0x0A, 0xFF}));
}

TEST(SQLLiterals, EachFailedConversionRaisesItsText) {
  struct Case {
    std::function<void()> Convert;
    const char16_t* Msg;
  };
  // Some inputs are well formed but impossible, such as February 30 or hour 25; others break the
  // format, such as a decimal comma or an odd number of hex digits.
  const Case Cases[] = {
      {[] { TNOXEngine::SQLStrToDate(u"2019-02-30"); }, u"Invalid SQL-formatted date string"},
      {[] { TNOXEngine::SQLStrToTime(u"25:00"); }, u"Invalid SQL-formatted time string"},
      {[] { TNOXEngine::SQLStrToDateTime(u"yesterday"); }, u"Invalid SQL date/time values"},
      {[] { TNOXEngine::SQLStrToYearMonthInterval(u"x", YM::ymYear); },
       u"Invalid SQL-formatted year-month interval string"},
      {[] { TNOXEngine::SQLStrToDayTimeInterval(u"1:xx", DT::dtHourMinute); },
       u"Invalid SQL-formatted day-time interval string"},
      {[] { TNOXEngine::SQLStrToBoolean(u"maybe"); }, u"Invalid SQL-formatted boolean string"},
      {[] { TNOXEngine::SQLStrToFloat(u"1,5"); }, u"Invalid SQL-formatted float string"},
      {[] { TNOXEngine::SQLStrToCurr(u"1.2.3"); }, u"Invalid SQL-formatted currency string"},
      {[] { TNOXEngine::SQLStrToBinary(u"ABC"); }, u"Invalid SQL-formatted binary string"},
  };
  for (const Case& C : Cases) {
    try {
      C.Convert();
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Msg);
    }
  }
}

}  // namespace
}  // namespace nox
