// Calendar and clock arithmetic of the engine: dates, times, timestamps and intervals are plain
// integers, computed here on the proleptic Gregorian calendar without the platform's date functions.
//
//   date                 int32 day number; day 1 is 0001-01-01 (a Monday); 0 means "no date"
//   time                 int32 milliseconds since midnight, 0 .. 86,399,999
//   timestamp            int64 milliseconds: day number x 86,400,000 + time
//   year-month interval  int32 count of months; its qualifier (2, 4, 6) says which fields it shows
//   day-time interval    int64 count of milliseconds; its qualifier is a set of field bits
//
// Years run from 1 to 99,999. Functions that encode report failure by returning false and a 0 result.
#pragma once

#include <cstdint>

namespace nox {

constexpr int32_t MSecsPerSecond = 1000;
constexpr int32_t MSecsPerMinute = 60 * MSecsPerSecond;
constexpr int32_t MSecsPerHour = 60 * MSecsPerMinute;
constexpr int32_t MSecsPerDay = 24 * MSecsPerHour;
constexpr int32_t MaxYear = 99999;
// Day number of 99999-12-31.
constexpr int32_t MaxDayNumber = 36523884;
// Day number of the class library's date-time zero, 1899-12-30.
constexpr int32_t DateTimeZeroDay = 693594;

struct TNOXDateParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
};

struct TNOXTimeParts {
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MSecond = 0;
};

struct TNOXTimeStampParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MSecond = 0;
};

struct TNOXYearMonthIntervalParts {
  int32_t Years = 0;
  int32_t Months = 0;
};

struct TNOXDayTimeIntervalParts {
  int32_t Days = 0;
  int64_t Hours = 0;
  int64_t Minutes = 0;
  int64_t Seconds = 0;
  int64_t MSeconds = 0;
};

// ---- Calendar basics --------------------------------------------------------------------------

// True for years divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int32_t year);
// Days of the month (1-12) in the year; 0 for a month outside 1..12.
int32_t DaysInMonth(int32_t year, int32_t month);

// ---- Conversions ------------------------------------------------------------------------------

// Day number of the date; false (and 0) for a date outside 0001-01-01 .. 99999-12-31. With
// clampDay a day past the month end becomes the month's last day.
bool DateToDayNumber(const TNOXDateParts& parts, bool clampDay, int32_t& dayNumber);
// Year, month and day of a day number; 0/0/0 for day numbers of 0 or less.
TNOXDateParts DayNumberToDate(int32_t dayNumber);
// Milliseconds since midnight; false (and 0) unless every field is in its range.
bool TimeToMSecs(const TNOXTimeParts& parts, int32_t& msecs);
// Hour (not wrapped at 24), minute, second and millisecond of a millisecond count.
TNOXTimeParts MSecsToTimeParts(int32_t msecs);
// Timestamp of the parts; false (and 0) when the date or the time half fails.
bool EncodeTimeStamp(const TNOXTimeStampParts& parts, bool clampDay, int64_t& timeStamp);
// Date parts of the day half and time parts of the time half.
TNOXTimeStampParts DecodeTimeStamp(int64_t timeStamp);
int64_t DayNumberToTimeStamp(int32_t dayNumber);
int64_t TimeMSecsToTimeStamp(int32_t msecs);
int32_t TimeStampToDayNumber(int64_t timeStamp);
int32_t TimeStampToTimeMSecs(int64_t timeStamp);

// Years x 12 + Months.
int32_t EncodeYearMonthInterval(const TNOXYearMonthIntervalParts& parts);
// Fields of a month count as the qualifier shows them; zeros for a qualifier other than 2, 4, 6.
TNOXYearMonthIntervalParts DecodeYearMonthInterval(int32_t value, int32_t qualifier);
// Days x 86,400,000 + Hours x 3,600,000 + ... + MSeconds (wrapping on overflow).
int64_t EncodeDayTimeInterval(const TNOXDayTimeIntervalParts& parts);
// Fields of a millisecond count as the qualifier shows them: the largest field takes everything
// above the next one, smaller fields their share; divisions truncate toward zero, so negative
// intervals have negative fields. Zeros for an invalid qualifier.
TNOXDayTimeIntervalParts DecodeDayTimeInterval(int64_t value, int32_t qualifier);
// The interval cut to the qualifier's fields (what lies below its smallest field is dropped).
int64_t TruncateDayTimeInterval(int64_t value, int32_t qualifier);

// Class-library date-time values: days since 1899-12-30 as a double, the fraction the time of day
// (for days before 1899-12-30 the fraction still counts forward from that day's midnight).
int32_t DateTimeToDayNumber(double dateTime);
int32_t DateTimeToTimeMSecs(double dateTime);
int64_t DateTimeToTimeStamp(double dateTime);
double DayNumberToDateTime(int32_t dayNumber);
// A time of day on the date-time zero day.
double TimeMSecsToDateTime(int32_t msecs);
// A timestamp whose day part is 0 (a time only) lands on the date-time zero day.
double TimeStampToDateTime(int64_t timeStamp);

// ---- Current values ---------------------------------------------------------------------------

// Today in local time, or in UTC when utc is set.
int32_t CurrentDate(bool utc);
// The time of day now, local or UTC.
int32_t CurrentTime(bool utc);
// Date and time now, local or UTC, read once.
int64_t CurrentTimeStamp(bool utc);
// The year of the local date.
int32_t CurrentYear();

// ---- Normalisation ----------------------------------------------------------------------------

// Carries days below 1 into earlier months and months outside 1..12 into years; a day past the
// month end is clamped (clampDay) or carried into the following months. Parts of a date that
// leaves 1..99,999 end as 0/0/0.
void NormalizeDateParts(TNOXDateParts& parts, bool clampDay);
// Carries milliseconds, seconds and minutes in both directions; hours are left as they come.
void NormalizeTimeParts(TNOXTimeParts& parts);
// The time carries, hours outside 0-23 into days, then the date as NormalizeDateParts does.
void NormalizeTimeStampParts(TNOXTimeStampParts& parts, bool clampDay);

// ---- Interval arithmetic (the qualifier is the interval's own) ---------------------------------
// A result outside the calendar is 0 (no date or timestamp); so is any result from date 0.

// Adds years and months; a day past the new month's end becomes its last day.
int32_t AddYearMonthIntervalToDate(int32_t date, int32_t interval, int32_t qualifier);
int32_t SubtractYearMonthIntervalFromDate(int32_t date, int32_t interval, int32_t qualifier);
// The same on the date of a timestamp; the time of day is kept.
int64_t AddYearMonthIntervalToTimeStamp(int64_t timeStamp, int32_t interval, int32_t qualifier);
int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t timeStamp, int32_t interval, int32_t qualifier);
// Adds the interval's fields; carries run through days, months and years.
int64_t AddDayTimeIntervalToTimeStamp(int64_t timeStamp, int64_t interval, int32_t qualifier);
int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t timeStamp, int64_t interval, int32_t qualifier);
// Adds hours, minutes, seconds and milliseconds (days ignored); a result outside
// 00:00:00.000 .. 23:59:59.999 gives 0 (midnight).
int32_t AddDayTimeIntervalToTime(int32_t time, int64_t interval, int32_t qualifier);
int32_t SubtractDayTimeIntervalFromTime(int32_t time, int64_t interval, int32_t qualifier);

// (a - b) days as an interval cut to the qualifier's fields.
int64_t SubtractDatesToDayTimeInterval(int32_t a, int32_t b, int32_t qualifier);
// (a - b) milliseconds cut to the qualifier's fields.
int64_t SubtractTimesToDayTimeInterval(int32_t a, int32_t b, int32_t qualifier);
int64_t SubtractTimeStampsToDayTimeInterval(int64_t a, int64_t b, int32_t qualifier);
// Month count of a minus month count of b (year x 12 + month - 1; days ignored), cut to the
// qualifier's fields.
int32_t SubtractDatesToYearMonthInterval(int32_t a, int32_t b, int32_t qualifier);

// The interval's count of its smallest field multiplied by factor (wrapping) and encoded again;
// an invalid qualifier returns the value unchanged.
int32_t MultiplyYearMonthInterval(int32_t value, int32_t qualifier, int32_t factor);
int64_t MultiplyDayTimeInterval(int64_t value, int32_t qualifier, int64_t factor);
// The same with a division truncating toward zero. A zero divisor gives 0: callers that answer
// NULL for it test the divisor first.
int32_t DivideYearMonthInterval(int32_t value, int32_t qualifier, int32_t divisor);
int64_t DivideDayTimeInterval(int64_t value, int32_t qualifier, int64_t divisor);

// ---- Calendar helpers -------------------------------------------------------------------------

// Sets the millisecond part of a time of day.
void ReplaceTimeMSecond(int32_t& time, int32_t msecond);
// (a - b) / 1,000, truncating.
int64_t SecondsBetweenTimeStamps(int64_t a, int64_t b);
// The last day of the date's month.
int32_t LastDayOfMonth(int32_t date);
// 1 Monday .. 7 Sunday.
int32_t DayOfWeekNumber(int32_t date);
// 1 for 1 January.
int32_t DayOfYearNumber(int32_t date);
// The Monday on or before 4 January of the year (the start of ISO week 1).
int32_t FirstWeekStart(int32_t year);
// ISO 8601 week number (1 .. 53).
int32_t WeekOfYearNumber(int32_t date);
// True when date is the n-th (1-4) weekday (1 Monday .. 7 Sunday) of its month, or for n = 5 the last.
bool IsNthWeekdayOfMonth(int32_t date, int32_t n, int32_t weekday);

}  // namespace nox
