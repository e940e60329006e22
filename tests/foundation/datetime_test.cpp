// Calendar conversions, normalisation, interval arithmetic and the ISO week.
#include <gtest/gtest.h>

#include <cstdlib>

#include "date_helpers.h"
#include "noxdatetime.h"
#include "noxtype.h"

namespace nox {
namespace {

using test::Day;
using test::Ms;

// Day 1 is Monday, 0001-01-01, and weekdays run from 1 for Monday to 7 for Sunday. The cycle ends
// are where dividing by a block length easily slips by a year: 146097 is 400 * 365 + 97 and 1461
// is 4 * 365 + 1. Since 146097 is divisible by 7, weekdays repeat with each 400-year cycle.
TEST(DayNumber, KnownDatesRoundTrip) {
  struct Case { int32_t day, y, m, d, weekday; };
  const Case cases[] = {
      {1, 1, 1, 1, 1},
      {737059, 2018, 12, 31, 1},
      {693594, 1899, 12, 30, 6},
      {730120, 2000, 1, 1, 6},
      {146097, 400, 12, 31, 7},  // last day of a 400-year cycle
      {1461, 4, 12, 31, 5},     // last day of a 4-year block (a leap year)
      {MaxDayNumber, 99999, 12, 31, 5},
  };
  for (const Case& c : cases) {
    const TNOXDateParts p = DayNumberToDate(c.day);
    EXPECT_EQ(p.Year, c.y) << c.day;
    EXPECT_EQ(p.Month, c.m) << c.day;
    EXPECT_EQ(p.Day, c.d) << c.day;
    EXPECT_EQ(Day(c.y, c.m, c.d), c.day);
    EXPECT_EQ(DayOfWeekNumber(c.day), c.weekday) << c.day;
  }
  // Numbers below 1 stand for no date and decode to zero parts, which DateToDayNumber in turn
  // refuses.
  EXPECT_EQ(DayNumberToDate(0).Year, 0);
  EXPECT_EQ(DayNumberToDate(-5).Month, 0);
}

// The range crosses the leap century years 1600 and 2000 and the common ones 1700, 1800, 1900 and
// 2100. ASSERT stops at the first mismatch, which avoids about 183,000 repeated messages.
TEST(DayNumber, EveryDayOfSomeCenturiesRoundTrips) {
  for (int32_t n = Day(1599, 12, 1); n <= Day(2101, 1, 31); ++n) {
    int32_t back = 0;
    ASSERT_TRUE(DateToDayNumber(DayNumberToDate(n), false, back));
    ASSERT_EQ(back, n);
  }
}

// Clamping lowers a day that is too large for its month, as with 2019-02-29 becoming the 28th. It
// does not repair a month of 13 or a day of 0, which fail with or without it.
TEST(DayNumber, InvalidDatesAndClamping) {
  struct Case { TNOXDateParts p; bool clamp; bool ok; int32_t expectDay; };
  const Case cases[] = {
      {{2019, 2, 29}, false, false, 0},
      {{2019, 2, 29}, true, true, 28},
      {{2020, 2, 29}, false, true, 29},
      {{1900, 2, 29}, false, false, 0},
      {{2000, 2, 29}, false, true, 29},
      {{100000, 1, 1}, false, false, 0},
      {{0, 1, 1}, false, false, 0},
      {{2019, 13, 1}, true, false, 0},
      {{2019, 1, 0}, true, false, 0},
      {{99999, 12, 31}, false, true, 31},
  };
  for (const Case& c : cases) {
    // Starting from -1 proves that a failed conversion writes 0 and does not just leave the
    // caller's variable alone.
    int32_t n = -1;
    EXPECT_EQ(DateToDayNumber(c.p, c.clamp, n), c.ok) << c.p.Year << "-" << c.p.Month << "-" << c.p.Day;
    if (c.ok)
      EXPECT_EQ(DayNumberToDate(n).Day, c.expectDay);
    else
      EXPECT_EQ(n, 0);
  }
}

// Encoding accepts only a time within one day, so hour 24 is refused, and a failure sets the
// result to 0. Decoding has no such limit and lets the hour grow: 61001 ms past hour 27 gives
// 27:01:01.001.
TEST(TimeParts, RangesAndDecoding) {
  int32_t ms = -1;
  EXPECT_FALSE(TimeToMSecs({24, 0, 0, 0}, ms));
  EXPECT_EQ(ms, 0);
  EXPECT_FALSE(TimeToMSecs({0, 60, 0, 0}, ms));
  EXPECT_FALSE(TimeToMSecs({0, 0, 0, 1000}, ms));
  EXPECT_FALSE(TimeToMSecs({-1, 0, 0, 0}, ms));
  EXPECT_TRUE(TimeToMSecs({23, 59, 59, 999}, ms));
  EXPECT_EQ(ms, MSecsPerDay - 1);
  const TNOXTimeParts p = MSecsToTimeParts(27 * MSecsPerHour + 61001);  // hour not wrapped
  EXPECT_EQ(p.Hour, 27);
  EXPECT_EQ(p.Minute, 1);
  EXPECT_EQ(p.Second, 1);
  EXPECT_EQ(p.MSecond, 1);
}

TEST(TimeStamp, EncodeDecode) {
  int64_t ts = 0;
  ASSERT_TRUE(EncodeTimeStamp({2019, 3, 26, 13, 5, 7, 9}, false, ts));
  // A timestamp is the day number times the milliseconds of a day, plus the milliseconds since
  // midnight.
  EXPECT_EQ(ts, int64_t{Day(2019, 3, 26)} * MSecsPerDay + Ms(13, 5, 7, 9));
  const TNOXTimeStampParts p = DecodeTimeStamp(ts);
  EXPECT_EQ(p.Year, 2019);
  EXPECT_EQ(p.Hour, 13);
  EXPECT_EQ(p.MSecond, 9);
  EXPECT_FALSE(EncodeTimeStamp({2019, 3, 26, 24, 0, 0, 0}, false, ts));
  EXPECT_EQ(ts, 0);
}

// Day 0 of the floating-point form is 1899-12-30, day number 693594. The whole part counts days
// and the fraction is the time of day by its size alone, even below zero: -1.25 is one day back at
// 06:00, not 18:00 two days back.
TEST(DateTimeDouble, ZeroDayAndFractions) {
  EXPECT_EQ(DateTimeToDayNumber(0.0), 693594);
  EXPECT_EQ(DateTimeToDayNumber(1.75), 693595);
  EXPECT_EQ(DateTimeToTimeMSecs(1.75), 18 * MSecsPerHour);
  EXPECT_EQ(DateTimeToTimeMSecs(-1.25), 6 * MSecsPerHour);  // 1899-12-29 06:00
  EXPECT_EQ(DateTimeToDayNumber(-1.25), 693593);
  // The value lies less than a thousandth of a millisecond before midnight, so rounding has to
  // carry into the day and not produce a time equal to a full day.
  EXPECT_EQ(DateTimeToTimeStamp(0.99999999999), int64_t{693595} * MSecsPerDay);  // rounds to next midnight
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(Ms(6, 0)), 0.25);  // a time only lies on the zero day
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(DayNumberToTimeStamp(693593) + Ms(6, 0)), -1.25);
  EXPECT_DOUBLE_EQ(DayNumberToDateTime(Day(1900, 1, 1)), 2.0);
  // A value far outside the calendar gives 0 and must not reach an integer conversion that cannot
  // hold it.
  EXPECT_EQ(DateTimeToTimeStamp(1e300), 0);
}

TEST(CurrentValues, AgreeWithEachOther) {
  const int32_t date = CurrentDate(false);
  EXPECT_GT(date, Day(2000, 1, 1));
  EXPECT_EQ(DayNumberToDate(date).Year, CurrentYear());
  const int32_t t = CurrentTime(true);
  EXPECT_GE(t, 0);
  EXPECT_LT(t, MSecsPerDay);
  // The two flag values may differ by a time zone offset. The largest in use is 14 hours, and one
  // more hour leaves room for the time between the calls.
  EXPECT_LE(std::llabs(CurrentTimeStamp(true) - CurrentTimeStamp(false)), int64_t{15} * MSecsPerHour);
}

// The month is carried into the year first, since the length of the month depends on both. Month
// 14 of 2019 becomes February 2020, where day 31 is clamped to 29. Without clamping the extra days
// run on: 31 February 2019 is 3 March, and day 0 is the last day of the month before.
TEST(Normalize, CarriesInBothDirections) {
  TNOXDateParts d{2019, 14, 31};
  NormalizeDateParts(d, true);
  EXPECT_EQ(d.Year, 2020);
  EXPECT_EQ(d.Month, 2);
  EXPECT_EQ(d.Day, 29);
  d = {2019, 0, 31};
  NormalizeDateParts(d, false);
  EXPECT_EQ(d.Year, 2018);
  EXPECT_EQ(d.Month, 12);
  d = {2019, 2, 31};
  NormalizeDateParts(d, false);
  EXPECT_EQ(d.Month, 3);
  EXPECT_EQ(d.Day, 3);
  d = {2019, 3, 0};
  NormalizeDateParts(d, false);
  EXPECT_EQ(d.Month, 2);
  EXPECT_EQ(d.Day, 28);
  // Borrowing starts at the smallest field: -1 ms becomes 999 and takes a second, which becomes 59
  // and takes a minute, so -1 falls to -2 and becomes 58 by taking the only hour.
  TNOXTimeParts t{1, -1, 0, -1};
  NormalizeTimeParts(t);
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Minute, 58);
  EXPECT_EQ(t.Second, 59);
  EXPECT_EQ(t.MSecond, 999);
  // One full second in the millisecond field has to travel through each larger field up to the
  // year.
  TNOXTimeStampParts ts{2019, 12, 31, 23, 59, 59, 1000};
  NormalizeTimeStampParts(ts, false);
  EXPECT_EQ(ts.Year, 2020);
  EXPECT_EQ(ts.Month, 1);
  EXPECT_EQ(ts.Day, 1);
  EXPECT_EQ(ts.Hour, 0);
}

// The largest field of the qualifier takes in everything above it, and what lies below the
// smallest is dropped. For 2 days 3:04:05.005, Hour To Minute gives 2 * 24 + 3 = 51 hours and 4
// minutes, and Second gives 183845. A negative interval has its sign in each nonzero part:
// -90000000 ms is -1 day and -1 hour.
TEST(DayTimeInterval, DecodeByQualifier) {
  struct Case { int64_t v; int32_t q; TNOXDayTimeIntervalParts p; };
  const int64_t v = int64_t{2} * MSecsPerDay + 3 * MSecsPerHour + 4 * MSecsPerMinute + 5005;
  const Case cases[] = {
      {-90000000, iqDayToHour, {-1, -1, 0, 0, 0}},
      {v, iqDayToMSecond, {2, 3, 4, 5, 5}},
      {v, iqHourToMinute, {0, 51, 4, 0, 0}},
      {v, iqSecond, {0, 0, 0, 183845, 0}},
      {v, iqMSecond, {0, 0, 0, 0, v}},
      {v, iqMinuteToMSecond, {0, 0, 3064, 5, 5}},
      {v, 40, {0, 0, 0, 0, 0}},  // not contiguous
  };
  for (const Case& c : cases) {
    const TNOXDayTimeIntervalParts p = DecodeDayTimeInterval(c.v, c.q);
    EXPECT_EQ(p.Days, c.p.Days) << c.q;
    EXPECT_EQ(p.Hours, c.p.Hours) << c.q;
    EXPECT_EQ(p.Minutes, c.p.Minutes) << c.q;
    EXPECT_EQ(p.Seconds, c.p.Seconds) << c.q;
    EXPECT_EQ(p.MSeconds, c.p.MSeconds) << c.q;
  }
  EXPECT_EQ(EncodeDayTimeInterval({-1, -1, 0, 0, 0}), -90000000);
}

// The interval is a number of months, split by 12 and truncated toward zero, so -18 is -1 year and
// -6 months. A qualifier of Year alone loses the odd months, and 3, which is no valid combination,
// gives zeros.
TEST(YearMonthInterval, DecodeByQualifier) {
  EXPECT_EQ(DecodeYearMonthInterval(-18, iqYearToMonth).Years, -1);
  EXPECT_EQ(DecodeYearMonthInterval(-18, iqYearToMonth).Months, -6);
  EXPECT_EQ(DecodeYearMonthInterval(18, iqYear).Years, 1);
  EXPECT_EQ(DecodeYearMonthInterval(18, iqYear).Months, 0);
  EXPECT_EQ(DecodeYearMonthInterval(18, iqMonth).Months, 18);
  EXPECT_EQ(DecodeYearMonthInterval(18, 3).Months, 0);
  EXPECT_EQ(EncodeYearMonthInterval({1, 6}), 18);
}

// Month arithmetic keeps the day where it can and otherwise takes the last day of the target
// month, so 31 January plus a month is 28 or 29 February. Results that leave the calendar, invalid
// dates and overflowing intervals give 0.
TEST(IntervalArithmetic, DatesAndTimeStamps) {
  EXPECT_EQ(AddYearMonthIntervalToDate(Day(2019, 1, 31), 1, iqMonth), Day(2019, 2, 28));
  EXPECT_EQ(AddYearMonthIntervalToDate(Day(2020, 1, 31), 1, iqMonth), Day(2020, 2, 29));
  EXPECT_EQ(SubtractYearMonthIntervalFromDate(Day(2019, 3, 31), 1, iqMonth), Day(2019, 2, 28));
  EXPECT_EQ(AddYearMonthIntervalToDate(Day(2019, 5, 15), -18, iqYearToMonth), Day(2017, 11, 15));
  EXPECT_EQ(AddYearMonthIntervalToDate(Day(2019, 5, 15), 18, iqYear), Day(2020, 5, 15));  // Year drops months
  EXPECT_EQ(AddYearMonthIntervalToDate(Day(99999, 12, 1), 1, iqMonth), 0);
  EXPECT_EQ(AddYearMonthIntervalToDate(0, 1, iqMonth), 0);
  // The negative extreme has no positive counterpart in 32 bits, so it checks that the month sum
  // does not wrap into a valid-looking date.
  EXPECT_EQ(AddYearMonthIntervalToDate(Day(2019, 5, 15), INT32_MIN, iqMonth), 0);

  const int64_t ts = DayNumberToTimeStamp(Day(2019, 1, 31)) + Ms(10, 30);
  EXPECT_EQ(AddYearMonthIntervalToTimeStamp(ts, 1, iqMonth), DayNumberToTimeStamp(Day(2019, 2, 28)) + Ms(10, 30));
  EXPECT_EQ(SubtractYearMonthIntervalFromTimeStamp(ts, 12, iqYear),
            DayNumberToTimeStamp(Day(2018, 1, 31)) + Ms(10, 30));
  // Under Day To Hour this counts as 1 day and 2 hours, so 10:30 on 31 January moves to 12:30 on 1
  // February when added and to 08:30 on 30 January when subtracted.
  const int64_t oneDayTwoHours = int64_t{26} * MSecsPerHour + 99;  // the 99 ms lie below Day To Hour
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(ts, oneDayTwoHours, iqDayToHour),
            DayNumberToTimeStamp(Day(2019, 2, 1)) + Ms(12, 30));
  EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(ts, oneDayTwoHours, iqDayToHour),
            DayNumberToTimeStamp(Day(2019, 1, 30)) + Ms(8, 30));
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(ts, INT64_MAX, iqMSecond), 0);
  // Subtracting by negating the interval would overflow here, as INT64_MIN cannot be negated in 64
  // bits.
  EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(ts, INT64_MIN, iqMSecond), 0);
}

// A result outside the day becomes 0 and does not wrap around, so 0 can mean either true midnight,
// as in 1:30 minus 90 minutes, or a time that left the day. The qualifier matters: 25 hours count
// as 1 hour under Day To Hour, where the day part is skipped, but as the full 25 under Hour.
TEST(IntervalArithmetic, TimesLeavingTheDayGiveMidnight) {
  struct Case { int32_t time; int64_t interval; int32_t q; bool add; int32_t expect; };
  const Case cases[] = {
      {Ms(23, 30), MSecsPerHour, iqDayToHour, true, 0},
      {Ms(22, 30), MSecsPerHour, iqDayToHour, true, Ms(23, 30)},
      {Ms(22, 30), int64_t{25} * MSecsPerHour, iqDayToHour, true, Ms(23, 30)},  // the day is ignored
      {Ms(22, 30), int64_t{25} * MSecsPerHour, iqHour, true, 0},
      {Ms(0, 30), MSecsPerHour, iqHour, false, 0},
      {Ms(1, 30), 90 * MSecsPerMinute, iqMinute, false, 0},
      {Ms(1, 30), 89 * MSecsPerMinute, iqMinute, false, Ms(0, 1)},
  };
  for (const Case& c : cases) {
    const int32_t r = c.add ? AddDayTimeIntervalToTime(c.time, c.interval, c.q)
                            : SubtractDayTimeIntervalFromTime(c.time, c.interval, c.q);
    EXPECT_EQ(r, c.expect) << c.time << " " << c.interval;
  }
}

// Differences are first minus second, negative when the first is earlier, and are cut to the
// smallest field of the qualifier: 1:30:15 under Hour To Minute is 90 minutes.
TEST(IntervalArithmetic, Differences) {
  EXPECT_EQ(SubtractDatesToDayTimeInterval(Day(2019, 3, 2), Day(2019, 3, 1), iqDay), MSecsPerDay);
  EXPECT_EQ(SubtractDatesToDayTimeInterval(Day(2019, 3, 1), Day(2019, 3, 2), iqHour), -MSecsPerDay);
  EXPECT_EQ(SubtractTimesToDayTimeInterval(Ms(10, 30, 15), Ms(9, 0), iqHourToMinute), 90 * MSecsPerMinute);
  EXPECT_EQ(SubtractTimeStampsToDayTimeInterval(DayNumberToTimeStamp(3) + 500, DayNumberToTimeStamp(1), iqDayToSecond),
            int64_t{2} * MSecsPerDay);
  // Only years and months are compared, not days: March 2020 against January 2019 is 14 months
  // although 1 comes before 31. With Year as qualifier this drops to 12.
  EXPECT_EQ(SubtractDatesToYearMonthInterval(Day(2020, 3, 1), Day(2019, 1, 31), iqYearToMonth), 14);
  EXPECT_EQ(SubtractDatesToYearMonthInterval(Day(2020, 3, 1), Day(2019, 1, 31), iqYear), 12);
  // 1999 ms truncate toward zero, to 1 or -1 second depending on the order, never to 2.
  EXPECT_EQ(SecondsBetweenTimeStamps(2999, 1000), 1);
  EXPECT_EQ(SecondsBetweenTimeStamps(1000, 2999), -1);
}

// The value is first reduced to a count of its smallest field, then multiplied or divided and
// truncated. 90 minutes / 4 is therefore 22 minutes and not 22.5, and 3 years / 5 is 0 years even
// though 36 months / 5 would leave 7 months. Dividing INT64_MIN by -1 has no 64-bit result and
// returns the value unchanged.
TEST(IntervalArithmetic, MultiplyAndDivideWorkOnTheSmallestField) {
  struct Case { int64_t value; int32_t q; int64_t factor; bool multiply; int64_t expect; };
  const int64_t h = MSecsPerHour;
  const Case cases[] = {
      {18, iqYearToMonth, 2, true, 36},       // 1-6 times 2 is 3-0
      {18, iqYearToMonth, 3, true, 54},
      {5, iqMonth, 3, true, 15},
      {24, iqYear, 3, true, 72},
      {36, iqYear, 5, false, 0},              // 3 years / 5 truncates to 0 years
      {19, iqYearToMonth, 2, false, 9},
      {-19, iqYearToMonth, 2, false, -9},
      {18, 3, 2, true, 18},                   // no qualifier: unchanged
      {26 * h, iqDayToHour, 2, true, 52 * h},
      {26 * h + 99, iqDayToHour, 2, true, 52 * h},  // what lies below the qualifier is dropped
      {90 * MSecsPerMinute, iqHourToMinute, 4, false, 22 * MSecsPerMinute},
      {7 * h, iqHour, 2, false, 3 * h},
      {1500, iqMSecond, 3, true, 4500},
      {1500, iqSecondToMSecond, 0, false, 0},  // zero divisor
      {INT64_MIN, iqMSecond, -1, false, INT64_MIN},
  };
  for (const Case& c : cases) {
    int64_t r;
    // The numeric order of the qualifiers picks the family: those up to iqYearToMonth use the
    // 32-bit month functions, the rest the 64-bit millisecond ones.
    if (c.q <= iqYearToMonth)
      r = c.multiply ? MultiplyYearMonthInterval(static_cast<int32_t>(c.value), c.q, static_cast<int32_t>(c.factor))
                     : DivideYearMonthInterval(static_cast<int32_t>(c.value), c.q, static_cast<int32_t>(c.factor));
    else
      r = c.multiply ? MultiplyDayTimeInterval(c.value, c.q, c.factor) : DivideDayTimeInterval(c.value, c.q, c.factor);
    EXPECT_EQ(r, c.expect) << c.value << " q" << c.q << (c.multiply ? " * " : " / ") << c.factor;
  }
  EXPECT_EQ(DecodeYearMonthInterval(MultiplyYearMonthInterval(18, iqYearToMonth, 2), iqYearToMonth).Years, 3);
}

// ISO weeks start on Monday, and week 1 is the one containing 4 January, so days around New Year
// can belong to the neighbouring year: Sunday 2021-01-03 is still in week 53, and Monday
// 2018-12-31 is already in week 1.
TEST(Calendar, WeeksAndWeekdays) {
  struct Case { TNOXDateParts d; int32_t week; };
  const Case cases[] = {
      {{2021, 1, 3}, 53}, {{2021, 1, 4}, 1},  {{2018, 12, 31}, 1}, {{2020, 12, 31}, 53},
      {{2019, 12, 30}, 1}, {{2016, 1, 3}, 53}, {{2019, 6, 15}, 24}, {{1, 1, 1}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(WeekOfYearNumber(Day(c.d.Year, c.d.Month, c.d.Day)), c.week) << c.d.Year;
  EXPECT_EQ(FirstWeekStart(2021), Day(2021, 1, 4));
  // 4 January 2020 is a Saturday, so the Monday of its week falls in the old year.
  EXPECT_EQ(FirstWeekStart(2020), Day(2019, 12, 30));
  EXPECT_EQ(DayOfYearNumber(Day(2020, 12, 31)), 366);
  EXPECT_EQ(DayOfYearNumber(Day(2019, 1, 1)), 1);
  EXPECT_EQ(LastDayOfMonth(Day(2020, 2, 10)), Day(2020, 2, 29));
  EXPECT_EQ(LastDayOfMonth(Day(2019, 12, 10)), Day(2019, 12, 31));

  EXPECT_TRUE(IsNthWeekdayOfMonth(Day(2021, 2, 1), 1, 1));
  // An ordinal of 5 means the last such weekday, not a fifth one. February 2021 has four Sundays,
  // so the 28th matches both 4 and 5, while the 21st does not match 5.
  EXPECT_TRUE(IsNthWeekdayOfMonth(Day(2021, 2, 28), 5, 7));
  EXPECT_TRUE(IsNthWeekdayOfMonth(Day(2021, 2, 28), 4, 7));
  EXPECT_FALSE(IsNthWeekdayOfMonth(Day(2021, 2, 8), 1, 1));
  EXPECT_FALSE(IsNthWeekdayOfMonth(Day(2021, 2, 21), 5, 7));
  EXPECT_FALSE(IsNthWeekdayOfMonth(Day(2021, 2, 1), 1, 2));

  int32_t t = Ms(10, 0, 5, 123);
  // Only the millisecond part is exchanged, in place; hour, minute and second stay.
  ReplaceTimeMSecond(t, 0);
  EXPECT_EQ(t, Ms(10, 0, 5));
}

}  // namespace
}  // namespace nox
