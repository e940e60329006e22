// Calendar and clock arithmetic: day numbers, time parts, timestamps, intervals and the ISO week.
// Carries across months and years run on day numbers, so adding even a huge interval takes
// constant time; results that leave the calendar become 0.
#include "noxdatetime.h"

#include <cmath>
#include <ctime>

#include "noxtype.h"

namespace nox {

namespace {

// Dates, times and timestamps meet here as plain integers, with day numbers as the common ground:
// parts are encoded into a day number, moved by integer arithmetic, and decoded back into parts
// only when months, years or a month's length matter. Year-month intervals go through AddMonths,
// which may clamp the day; day-time intervals are cut to their qualifier's fields and added as
// milliseconds. Internal moves signal failure by returning 0, so callers pass that on or test for
// it before adding a time of day. No state is kept between calls; only the current-value functions
// read the system clock.
constexpr int32_t DaysPer400Years = 146097;
// The three cycle lengths contain 97, 24 and 1 leap days: 400 x 365 + 97 = 146,097, 100 x 365 + 24
// = 36,524 and 4 x 365 + 1 = 1,461.
constexpr int32_t DaysPer100Years = 36524;
constexpr int32_t DaysPer4Years = 1461;
constexpr int32_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                      {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Integer division rounding toward minus infinity, and the matching remainder.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// With a positive divisor the remainder is never negative: -1 by 12 gives quotient -1 and
// remainder 11, which is how month 0 becomes December of the year before.
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Two's-complement arithmetic that wraps instead of overflowing.
int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
// Signed overflow is undefined in C++ while unsigned arithmetic wraps, so the work is done on
// uint64_t and cast back.
int64_t WrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Day number of 1 January of a year in 1..MaxYear, minus one.
int32_t DaysBeforeYear(int32_t year) {
  const int32_t y = year - 1;
  // Counts the leap days of the completed years. For 2024, y is 2023: 738,395 + 505 - 20 + 5 =
  // 738,885, so 1 January 2024 is day 738,886.
  return y * 365 + y / 4 - y / 100 + y / 400;
}

// Day number for year, month (1-12) and a day that may lie outside the month; 0 when the result
// leaves 1..MaxDayNumber. Year and month must already be in range.
int64_t DayNumberOf(int64_t year, int32_t month, int64_t day) {
  if (year < 1 || year > MaxYear) return 0;
  int64_t n = DaysBeforeYear(static_cast<int32_t>(year));
  const bool leap = IsLeapYear(static_cast<int32_t>(year));
  // The leap flag picks the table row. Since the day is simply added afterwards, day 0 of March
  // 2024 comes out as 29 February.
  for (int32_t m = 1; m < month; ++m) n += MonthDays[leap][m - 1];
  n += day;
  return (n >= 1 && n <= MaxDayNumber) ? n : 0;
}

// Date parts after adding a signed number of months, the day clamped to the month end; 0/0/0
// when the year leaves the calendar.
TNOXDateParts AddMonths(const TNOXDateParts& date, int64_t months) {
  // Months are counted from 0 so that division by 12 splits them cleanly. January 2024 plus 1 is
  // 24,289, which gives year 2024, remainder 1 and so month 2.
  const int64_t total = int64_t{date.Year} * 12 + (date.Month - 1) + months;
  const int64_t year = FloorDiv(total, 12);
  if (year < 1 || year > MaxYear) return {};
  TNOXDateParts out{static_cast<int32_t>(year), static_cast<int32_t>(FloorMod(total, 12)) + 1, date.Day};
  const int32_t last = DaysInMonth(out.Year, out.Month);
  // 31 January 2024 plus one month stops at 29 February instead of running into March.
  if (out.Day > last) out.Day = last;
  return out;
}

// The interval's months as a signed count after decoding with the qualifier.
int64_t YearMonthIntervalMonths(int32_t interval, int32_t qualifier) {
  const TNOXYearMonthIntervalParts p = DecodeYearMonthInterval(interval, qualifier);
  return int64_t{p.Years} * 12 + p.Months;
}

int32_t MoveDateByMonths(int32_t date, int64_t months) {
  if (date <= 0) return 0;
  int32_t result = 0;
  // The returned flag can be ignored: AddMonths gives 0/0/0 for a year outside the calendar, and
  // DateToDayNumber then leaves result at 0.
  DateToDayNumber(AddMonths(DayNumberToDate(date), months), true, result);
  return result;
}

int64_t MoveTimeStampByMonths(int64_t timeStamp, int64_t months) {
  const int32_t day = MoveDateByMonths(TimeStampToDayNumber(timeStamp), months);
  // Without this test a failed move would return the bare time of day, which reads as a timestamp
  // with day 0.
  if (day == 0) return 0;
  return DayNumberToTimeStamp(day) + TimeStampToTimeMSecs(timeStamp);
}

int64_t MoveTimeStampByMSecs(int64_t timeStamp, int64_t msecs) {
  // A timestamp holding only a time has day 0 and no date to move, so it yields 0 even if the sum
  // would reach day 1.
  if (TimeStampToDayNumber(timeStamp) <= 0) return 0;
  int64_t result;
  if (__builtin_add_overflow(timeStamp, msecs, &result)) return 0;
  const int64_t day = FloorDiv(result, MSecsPerDay);
  return (day >= 1 && day <= MaxDayNumber) ? result : 0;
}

// The interval's hours, minutes, seconds and milliseconds as one count (its days left out).
int64_t DayTimeIntervalTimeOfDay(int64_t interval, int32_t qualifier) {
  TNOXDayTimeIntervalParts p = DecodeDayTimeInterval(interval, qualifier);
  // Only days that the qualifier splits off are dropped. 30 hours under day-to-hour decode as 1
  // day 6 hours and leave 6 hours; under an hour-only qualifier all 30 remain.
  p.Days = 0;
  return EncodeDayTimeInterval(p);
}

int32_t MoveTimeByMSecs(int32_t time, int64_t msecs) {
  int64_t result;
  if (__builtin_add_overflow(int64_t{time}, msecs, &result)) return 0;
  // The time does not wrap around midnight: 23:00 plus 2 hours is out of range and gives 0.
  return (result >= 0 && result < MSecsPerDay) ? static_cast<int32_t>(result) : 0;
}

}  // namespace

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DaysInMonth(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  // The leap test serves as the row index, 0 for common years and 1 for leap years.
  return MonthDays[IsLeapYear(year)][month - 1];
}

bool DateToDayNumber(const TNOXDateParts& parts, bool clampDay, int32_t& dayNumber) {
  // The output is cleared first, so each failing return leaves 0 behind.
  dayNumber = 0;
  if (parts.Day < 1 || parts.Month < 1 || parts.Month > 12 || parts.Year < 1 || parts.Year > MaxYear) return false;
  int32_t day = parts.Day;
  const int32_t last = DaysInMonth(parts.Year, parts.Month);
  // 30 February 2023 becomes the 28th with clampDay and fails without it.
  if (day > last) {
    if (!clampDay) return false;
    day = last;
  }
  dayNumber = static_cast<int32_t>(DayNumberOf(parts.Year, parts.Month, day));
  return true;
}

TNOXDateParts DayNumberToDate(int32_t dayNumber) {
  if (dayNumber <= 0) return {};
  // Counting from 0 makes each division below yield whole elapsed cycles. Only the lower bound is
  // checked; day numbers above MaxDayNumber decode into years above MaxYear.
  int32_t n = dayNumber - 1;
  int32_t year = 1 + (n / DaysPer400Years) * 400;
  n %= DaysPer400Years;
  int32_t centuries = n / DaysPer100Years;
  // The 400-year cycle is one day longer than four centuries. Day 146,097 gives n = 146,096 and a
  // quotient of 4, which has to be held at 3 to end as 31 December 400 and not in year 401.
  if (centuries == 4) centuries = 3;  // the last day of a 400th year
  year += centuries * 100;
  n -= centuries * DaysPer100Years;
  year += (n / DaysPer4Years) * 4;
  n %= DaysPer4Years;
  int32_t years = n / 365;
  // The same correction one level down: in a four-year cycle, n = 1,460 divided by 365 is 4, but
  // that day still belongs to the fourth year.
  if (years == 4) years = 3;  // the last day of a leap year
  year += years;
  n -= years * 365;
  const bool leap = IsLeapYear(year);
  int32_t month = 1;
  while (n >= MonthDays[leap][month - 1]) n -= MonthDays[leap][month++ - 1];
  // The loop stops by December at the latest, because n is below the length of the year; what is
  // left is the day counted from 0.
  return {year, month, n + 1};
}

bool TimeToMSecs(const TNOXTimeParts& parts, int32_t& msecs) {
  msecs = 0;
  if (parts.Hour < 0 || parts.Hour >= 24 || parts.Minute < 0 || parts.Minute >= 60 || parts.Second < 0 ||
      parts.Second >= 60 || parts.MSecond < 0 || parts.MSecond >= 1000)
    return false;
  // The range checks above cap the sum at 86,399,999, which fits int32_t.
  msecs = parts.Hour * MSecsPerHour + parts.Minute * MSecsPerMinute + parts.Second * MSecsPerSecond + parts.MSecond;
  return true;
}

TNOXTimeParts MSecsToTimeParts(int32_t msecs) {
  // 3,723,004 splits into 1 hour, 62 % 60 = 2 minutes, 3,004 / 1,000 = 3 seconds and 4
  // milliseconds.
  return {msecs / MSecsPerHour, (msecs / MSecsPerMinute) % 60, (msecs % MSecsPerMinute) / MSecsPerSecond,
          msecs % MSecsPerSecond};
}

bool EncodeTimeStamp(const TNOXTimeStampParts& parts, bool clampDay, int64_t& timeStamp) {
  timeStamp = 0;
  int32_t day, time;
  if (!DateToDayNumber({parts.Year, parts.Month, parts.Day}, clampDay, day)) return false;
  if (!TimeToMSecs({parts.Hour, parts.Minute, parts.Second, parts.MSecond}, time)) return false;
  // The time stays below one day, so it cannot disturb the day number when the timestamp is split
  // again.
  timeStamp = DayNumberToTimeStamp(day) + time;
  return true;
}

TNOXTimeStampParts DecodeTimeStamp(int64_t timeStamp) {
  // A timestamp with day 0 decodes to date 0/0/0 with its time parts intact.
  const TNOXDateParts d = DayNumberToDate(TimeStampToDayNumber(timeStamp));
  const TNOXTimeParts t = MSecsToTimeParts(TimeStampToTimeMSecs(timeStamp));
  return {d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second, t.MSecond};
}

int64_t DayNumberToTimeStamp(int32_t dayNumber) { return int64_t{dayNumber} * MSecsPerDay; }
int64_t TimeMSecsToTimeStamp(int32_t msecs) { return msecs; }
int32_t TimeStampToDayNumber(int64_t timeStamp) { return static_cast<int32_t>(timeStamp / MSecsPerDay); }
// Quotient and remainder both truncate toward zero, so day x MSecsPerDay + time restores the
// timestamp even for negative values: -1 splits into day 0 and time -1.
int32_t TimeStampToTimeMSecs(int64_t timeStamp) { return static_cast<int32_t>(timeStamp % MSecsPerDay); }

int32_t EncodeYearMonthInterval(const TNOXYearMonthIntervalParts& parts) {
  // The sum is formed in 64 bits and then reduced to its low 32 bits, so an oversized interval
  // wraps.
  return static_cast<int32_t>(WrapAdd(WrapMul(parts.Years, 12), parts.Months));
}

TNOXYearMonthIntervalParts DecodeYearMonthInterval(int32_t value, int32_t qualifier) {
  switch (qualifier) {
    case iqMonth: return {0, value};
    case iqYear: return {value / 12, 0};
    // 27 months read as 2 years 3 months here, as 2 years under iqYear and as 27 months under
    // iqMonth. -27 gives -2 and -3.
    case iqYearToMonth: return {value / 12, value % 12};
    default: return {};
  }
}

int64_t EncodeDayTimeInterval(const TNOXDayTimeIntervalParts& parts) {
  int64_t v = WrapMul(parts.Days, MSecsPerDay);
  v = WrapAdd(v, WrapMul(parts.Hours, MSecsPerHour));
  v = WrapAdd(v, WrapMul(parts.Minutes, MSecsPerMinute));
  v = WrapAdd(v, WrapMul(parts.Seconds, MSecsPerSecond));
  return WrapAdd(v, parts.MSeconds);
}

TNOXDayTimeIntervalParts DecodeDayTimeInterval(int64_t value, int32_t qualifier) {
  TNOXDayTimeIntervalParts p;
  if (!IsDayTimeQualifier(qualifier)) return p;
  // Each field's unit and how many of it make the next larger field.
  const bool largestDay = qualifier & iqDay;
  // Exactly one field, the largest in the qualifier, must take the whole amount; the others are
  // reduced to their share. 93,784,005 is 1 day 2 hours 3 minutes under day-to-minute, but 26
  // hours 3 minutes under hour-to-minute.
  const bool largestHour = !largestDay && (qualifier & iqHour);
  const bool largestMinute = !largestDay && !largestHour && (qualifier & iqMinute);
  const bool largestSecond = !largestDay && !largestHour && !largestMinute && (qualifier & iqSecond);
  if (qualifier & iqDay) p.Days = static_cast<int32_t>(value / MSecsPerDay);
  if (qualifier & iqHour) p.Hours = largestHour ? value / MSecsPerHour : (value / MSecsPerHour) % 24;
  if (qualifier & iqMinute) p.Minutes = largestMinute ? value / MSecsPerMinute : (value / MSecsPerMinute) % 60;
  if (qualifier & iqSecond) p.Seconds = largestSecond ? value / MSecsPerSecond : (value / MSecsPerSecond) % 60;
  // Milliseconds are the largest field only when no other bit is set.
  if (qualifier & iqMSecond) p.MSeconds = qualifier == iqMSecond ? value : value % MSecsPerSecond;
  return p;
}

int64_t TruncateDayTimeInterval(int64_t value, int32_t qualifier) {
  // Decoding drops what the qualifier does not cover and encoding adds up the rest. An invalid
  // qualifier decodes to zeros, so the result is 0.
  return EncodeDayTimeInterval(DecodeDayTimeInterval(value, qualifier));
}

int32_t DateTimeToDayNumber(double dateTime) { return TimeStampToDayNumber(DateTimeToTimeStamp(dateTime)); }

int32_t DateTimeToTimeMSecs(double dateTime) { return TimeStampToTimeMSecs(DateTimeToTimeStamp(dateTime)); }

int64_t DateTimeToTimeStamp(double dateTime) {
  // This test has to precede the cast below, since converting NaN, infinity or an oversized double
  // to an integer is undefined.
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > static_cast<double>(MaxDayNumber)) return 0;
  const double whole = std::trunc(dateTime);
  int64_t day = static_cast<int64_t>(whole) + DateTimeZeroDay;
  // The sign belongs to the day alone, so the fraction is taken as an absolute value: -1.25 is day
  // -1 at 06:00, that is 1899-12-29 06:00.
  int64_t time = std::llround(std::fabs(dateTime - whole) * MSecsPerDay);
  if (time >= MSecsPerDay) {  // rounded up to the next midnight
    time -= MSecsPerDay;
    ++day;
  }
  return day * MSecsPerDay + time;
}

double DayNumberToDateTime(int32_t dayNumber) { return static_cast<double>(dayNumber) - DateTimeZeroDay; }

double TimeMSecsToDateTime(int32_t msecs) { return static_cast<double>(msecs) / MSecsPerDay; }

double TimeStampToDateTime(int64_t timeStamp) {
  int32_t day = TimeStampToDayNumber(timeStamp);
  // Moving day 0 to the zero day makes the whole part 0, so a bare time of 06:00 becomes 0.25.
  if (day == 0) day = DateTimeZeroDay;
  const double whole = DayNumberToDateTime(day);
  const double fraction = TimeMSecsToDateTime(TimeStampToTimeMSecs(timeStamp));
  // Before the zero day the fraction is subtracted, mirroring DateTimeToTimeStamp: -1 with 06:00
  // gives -1.25.
  return whole < 0 ? whole - fraction : whole + fraction;
}

// ---- Current values ---------------------------------------------------------------------------

namespace {

TNOXTimeStampParts NowParts(bool utc) {
  timespec ts{};
  // Seconds and milliseconds come from one reading, so they cannot disagree when a second turns
  // over.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  if (utc)
    gmtime_r(&ts.tv_sec, &t);
  else
    localtime_r(&ts.tv_sec, &t);
  // The C library counts tm_year from 1900 and tm_mon from 0. A second of 60 would be refused by
  // TimeToMSecs and turn the whole timestamp into 0.
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
          t.tm_sec > 59 ? 59 : t.tm_sec,  // a leap second counts as the last second of the minute
          static_cast<int32_t>(ts.tv_nsec / 1000000)};
}

}  // namespace

int64_t CurrentTimeStamp(bool utc) {
  int64_t result;
  EncodeTimeStamp(NowParts(utc), false, result);
  return result;
}

// Each call reads the clock again. Code that needs a matching date and time should split one
// CurrentTimeStamp, or midnight may fall between the two calls.
int32_t CurrentDate(bool utc) { return TimeStampToDayNumber(CurrentTimeStamp(utc)); }
int32_t CurrentTime(bool utc) { return TimeStampToTimeMSecs(CurrentTimeStamp(utc)); }
int32_t CurrentYear() { return NowParts(false).Year; }

// ---- Normalisation ----------------------------------------------------------------------------

void NormalizeDateParts(TNOXDateParts& parts, bool clampDay) {
  // Month 14 of 2023 gives 24,289 and so February 2024. The 64-bit sum leaves room for extreme
  // years and months.
  const int64_t total = int64_t{parts.Year} * 12 + (int64_t{parts.Month} - 1);
  const int64_t year = FloorDiv(total, 12);
  const int32_t month = static_cast<int32_t>(FloorMod(total, 12)) + 1;
  if (year < 1 || year > MaxYear) {
    parts = {};
    return;
  }
  int64_t day = parts.Day;
  // Clamping limits only the upper end; a day of 0 or less still moves back into earlier months.
  if (clampDay && day > DaysInMonth(static_cast<int32_t>(year), month)) day = DaysInMonth(static_cast<int32_t>(year), month);
  parts = DayNumberToDate(static_cast<int32_t>(DayNumberOf(year, month, day)));
}

void NormalizeTimeParts(TNOXTimeParts& parts) {
  int64_t msecs = int64_t{parts.Minute} * MSecsPerMinute + int64_t{parts.Second} * MSecsPerSecond + parts.MSecond;
  // Floor division borrows from the hour for negative amounts: 5:00:-1 has -1,000 ms, which takes
  // one hour and leaves 3,599,000 ms, or 4:59:59.
  const int64_t hours = parts.Hour + FloorDiv(msecs, MSecsPerHour);
  msecs = FloorMod(msecs, MSecsPerHour);
  parts = {static_cast<int32_t>(hours), static_cast<int32_t>(msecs / MSecsPerMinute),
           static_cast<int32_t>(msecs % MSecsPerMinute / MSecsPerSecond), static_cast<int32_t>(msecs % MSecsPerSecond)};
}

void NormalizeTimeStampParts(TNOXTimeStampParts& parts, bool clampDay) {
  // The hour starts at 0 so that t.Hour comes back as the pure carry, to be added to the caller's
  // hours in 64 bits.
  TNOXTimeParts t{0, parts.Minute, parts.Second, parts.MSecond};
  NormalizeTimeParts(t);
  const int64_t hours = int64_t{parts.Hour} + t.Hour;
  TNOXDateParts d{parts.Year, parts.Month, 0};
  const int64_t day = int64_t{parts.Day} + FloorDiv(hours, 24);
  // Checked before narrowing, since the carry from the hours can push the day past the int32_t
  // field.
  if (day < INT32_MIN || day > INT32_MAX) {
    parts = {};
    return;
  }
  d.Day = static_cast<int32_t>(day);
  NormalizeDateParts(d, clampDay);
  parts = {d.Year, d.Month, d.Day, static_cast<int32_t>(FloorMod(hours, 24)), t.Minute, t.Second, t.MSecond};
}

// ---- Interval arithmetic ----------------------------------------------------------------------

int32_t AddYearMonthIntervalToDate(int32_t date, int32_t interval, int32_t qualifier) {
  return MoveDateByMonths(date, YearMonthIntervalMonths(interval, qualifier));
}

int32_t SubtractYearMonthIntervalFromDate(int32_t date, int32_t interval, int32_t qualifier) {
  // Negating is harmless because the count is 64-bit and built from a 32-bit value. Clamping makes
  // the move irreversible: 31 January 2024 plus a month is 29 February, and minus a month that is
  // 29 January.
  return MoveDateByMonths(date, -YearMonthIntervalMonths(interval, qualifier));
}

int64_t AddYearMonthIntervalToTimeStamp(int64_t timeStamp, int32_t interval, int32_t qualifier) {
  return MoveTimeStampByMonths(timeStamp, YearMonthIntervalMonths(interval, qualifier));
}

int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t timeStamp, int32_t interval, int32_t qualifier) {
  return MoveTimeStampByMonths(timeStamp, -YearMonthIntervalMonths(interval, qualifier));
}

int64_t AddDayTimeIntervalToTimeStamp(int64_t timeStamp, int64_t interval, int32_t qualifier) {
  return MoveTimeStampByMSecs(timeStamp, TruncateDayTimeInterval(interval, qualifier));
}

int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t timeStamp, int64_t interval, int32_t qualifier) {
  const int64_t msecs = TruncateDayTimeInterval(interval, qualifier);
  // INT64_MIN has no positive counterpart, so it must be caught before the negation.
  if (msecs == INT64_MIN) return 0;
  return MoveTimeStampByMSecs(timeStamp, -msecs);
}

int32_t AddDayTimeIntervalToTime(int32_t time, int64_t interval, int32_t qualifier) {
  return MoveTimeByMSecs(time, DayTimeIntervalTimeOfDay(interval, qualifier));
}

int32_t SubtractDayTimeIntervalFromTime(int32_t time, int64_t interval, int32_t qualifier) {
  const int64_t msecs = DayTimeIntervalTimeOfDay(interval, qualifier);
  if (msecs == INT64_MIN) return 0;
  return MoveTimeByMSecs(time, -msecs);
}

int64_t SubtractDatesToDayTimeInterval(int32_t a, int32_t b, int32_t qualifier) {
  return TruncateDayTimeInterval((int64_t{a} - b) * MSecsPerDay, qualifier);
}

int64_t SubtractTimesToDayTimeInterval(int32_t a, int32_t b, int32_t qualifier) {
  return TruncateDayTimeInterval(int64_t{a} - b, qualifier);
}

int64_t SubtractTimeStampsToDayTimeInterval(int64_t a, int64_t b, int32_t qualifier) {
  // The difference is formed as a + b x -1, so that even b = INT64_MIN wraps instead of
  // overflowing.
  return TruncateDayTimeInterval(WrapAdd(a, WrapMul(b, -1)), qualifier);
}

int32_t SubtractDatesToYearMonthInterval(int32_t a, int32_t b, int32_t qualifier) {
  const TNOXDateParts da = DayNumberToDate(a);
  const TNOXDateParts db = DayNumberToDate(b);
  // Days play no part: 1 March minus 29 February counts as 1 month. January 2024 minus March 2022
  // is 22 months, which an iqYear qualifier cuts to 12.
  const int32_t months = (da.Year * 12 + da.Month - 1) - (db.Year * 12 + db.Month - 1);
  return EncodeYearMonthInterval(DecodeYearMonthInterval(months, qualifier));
}

namespace {

// Months in one unit of the qualifier's smallest field; 0 for an invalid qualifier.
int32_t YearMonthQualifierUnit(int32_t qualifier) {
  if (qualifier == iqYear) return 12;
  return IsYearMonthQualifier(qualifier) ? 1 : 0;
}

// Truncating division that wraps for the one quotient that does not fit; 0 for a zero divisor.
int64_t WrapDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  // INT64_MIN / -1 does not fit in 64 bits and is undefined, so this divisor goes through the
  // wrapping multiplication.
  if (b == -1) return WrapMul(a, -1);
  return a / b;
}

}  // namespace

int32_t MultiplyYearMonthInterval(int32_t value, int32_t qualifier, int32_t factor) {
  const int32_t unit = YearMonthQualifierUnit(qualifier);
  if (unit == 0) return value;
  // Dividing by the unit first drops what the qualifier does not show: 27 months under iqYear
  // times 3 is 2 x 3 years, or 72 months, not 81.
  return static_cast<int32_t>(WrapMul(WrapMul(value / unit, factor), unit));
}

int32_t DivideYearMonthInterval(int32_t value, int32_t qualifier, int32_t divisor) {
  const int32_t unit = YearMonthQualifierUnit(qualifier);
  if (unit == 0) return value;
  // The quotient is cut to whole units as well: 60 months under iqYear divided by 2 is 5 / 2 = 2
  // years, or 24 months.
  return static_cast<int32_t>(WrapMul(WrapDiv(value / unit, divisor), unit));
}

int64_t MultiplyDayTimeInterval(int64_t value, int32_t qualifier, int64_t factor) {
  const int64_t unit = DayTimeQualifierUnit(qualifier);
  if (unit == 0) return value;
  return WrapMul(WrapMul(value / unit, factor), unit);
}

int64_t DivideDayTimeInterval(int64_t value, int32_t qualifier, int64_t divisor) {
  const int64_t unit = DayTimeQualifierUnit(qualifier);
  if (unit == 0) return value;
  // With a unit of 1,000, a value of 5,000 divided by 2 gives 2 units, or 2,000, not 2,500.
  return WrapMul(WrapDiv(value / unit, divisor), unit);
}

// ---- Calendar helpers -------------------------------------------------------------------------

void ReplaceTimeMSecond(int32_t& time, int32_t msecond) {
  TNOXTimeParts p = MSecsToTimeParts(time);
  p.MSecond = msecond;
  // A millisecond outside 0..999 makes TimeToMSecs fail, which sets the whole time to 0.
  TimeToMSecs(p, time);
}

int64_t SecondsBetweenTimeStamps(int64_t a, int64_t b) { return WrapAdd(a, WrapMul(b, -1)) / 1000; }

int32_t LastDayOfMonth(int32_t date) {
  const TNOXDateParts d = DayNumberToDate(date);
  if (d.Year == 0) return 0;
  // Subtracting the day lands on the last day of the previous month; adding the month's length
  // then reaches its end.
  return date - d.Day + DaysInMonth(d.Year, d.Month);
}

// Works directly because day 1 is a Monday: 738,886 - 1 is divisible by 7, so 1 January 2024 gives
// 1. Date 0 gives 0.
int32_t DayOfWeekNumber(int32_t date) { return (date - 1) % 7 + 1; }

int32_t DayOfYearNumber(int32_t date) {
  const TNOXDateParts d = DayNumberToDate(date);
  if (d.Year == 0) return 0;
  return date - DaysBeforeYear(d.Year);
}

int32_t FirstWeekStart(int32_t year) {
  // Day numbers of years outside the calendar follow the same formula.
  const int64_t y = int64_t{year} - 1;
  // Floor division keeps the formula right below year 1, where y is negative and plain division
  // would round the wrong way.
  const int64_t jan1 = y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) + 1;
  int64_t monday = jan1 + FloorMod(8 - FloorMod(jan1 - 1, 7) - 1, 7);  // first Monday on or after 1 January
  // Week 1 must contain 4 January. In 2020 the first Monday is 6 January, so the start moves back
  // to 30 December 2019; in 2021 it is 4 January and stays.
  if (monday > jan1 + 3) monday -= 7;
  return static_cast<int32_t>(monday);
}

int32_t WeekOfYearNumber(int32_t date) {
  const int32_t year = DayNumberToDate(date).Year;
  if (year == 0) return 0;
  // Next year's week 1 can begin in late December, so it is tried first: 30 December 2019 is
  // already week 1.
  int32_t start = FirstWeekStart(year + 1);
  if (date < start) {
    start = FirstWeekStart(year);
    // Early January may still belong to the previous year's last week: 3 January 2021 lies 370
    // days after the start of 2020's week 1, giving 370 / 7 + 1 = 53.
    if (date < start) start = FirstWeekStart(year - 1);
  }
  return (date - start) / 7 + 1;
}

bool IsNthWeekdayOfMonth(int32_t date, int32_t n, int32_t weekday) {
  if (date <= 0 || DayOfWeekNumber(date) != weekday) return false;
  const TNOXDateParts d = DayNumberToDate(date);
  if (n >= 1 && n <= 4) return (d.Day - 1) / 7 + 1 == n;
  // The last such weekday has no successor within the month. It can also be the fourth: the 24th
  // of a 30-day month matches both n = 4 and n = 5.
  if (n == 5) return d.Day + 7 > DaysInMonth(d.Year, d.Month);
  return false;
}

}  // namespace nox
