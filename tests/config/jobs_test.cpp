// Job schedules (is it due, when is it next due), the job record, the CREATE JOB text and the
// job's body compiled against the catalog of the "Configuration" database.
#include <gtest/gtest.h>
#include <cstdint>

#include "catalog_fixtures.h"
#include "config_fixtures.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxjobs.h"
#include "noxstream.h"

namespace nox::test {
namespace {

// Checks when a job is due and when it runs next, how it is written as CREATE JOB text and as a
// record, and how its body is compiled. The schedule tests turn calendar dates and clock times
// into numbers with three small helpers, start from a job that may run on any day, and pass the
// current time in, so the results do not depend on the clock. The record tests write to a memory
// stream and read it back, once from a record laid out by hand. The body tests compile against a
// configuration with two catalogs, of which the one named Configuration must be chosen.
int32_t Day(int32_t Y, int32_t M, int32_t D) {
  int32_t Result = 0;
  EXPECT_TRUE(DateToDayNumber({Y, M, D}, false, Result));
  return Result;
}
// Milliseconds since midnight: 08:15 is (8 * 60 + 15) * 60 * 1000 = 29700000. The last one of a
// day, 86399999, fits well within 32 bits.
int32_t Time(int32_t H, int32_t Mi, int32_t S = 0, int32_t Ms = 0) {
  return ((H * 60 + Mi) * 60 + S) * 1000 + Ms;
}
// Both schedule methods take such a value as their current time. The sum is made in 64 bits, since
// the milliseconds of a whole date do not fit in 32.
int64_t Stamp(int32_t D, int32_t T) { return DayNumberToTimeStamp(D) + T; }

// A job with a wide date window, all weekdays and months, and the given schedule.
std::unique_ptr<TNOXJob> MakeJob(int32_t RunType, int32_t Interval, int32_t Start, int32_t End) {
  // Built without a configuration, which is enough for schedules and text. Weekdays count from 1
  // for Monday to 7 for Sunday and months from 1 for January; both setters are called from 1, not
  // 0. Run types without an interval get 0.
  auto Job = std::make_unique<TNOXJob>(nullptr);
  Job->SetName(u"Nightly");
  Job->SetRunType(RunType);
  Job->SetInterval(Interval);
  Job->SetStartDate(Day(2000, 1, 1));
  Job->SetEndDate(Day(2100, 12, 31));
  Job->SetStartTime(Start);
  Job->SetEndTime(End);
  for (int32_t i = 1; i <= 7; ++i) Job->SetDays(i, true);
  for (int32_t i = 1; i <= 12; ++i) Job->SetMonths(i, true);
  return Job;
}

struct DueCase {
  const char* What;
  int32_t RunType, Interval, Start, End;
  // A LastRun of 0 stands for a job that has never run.
  int64_t LastRun, Now;
  bool Due;
};

TEST(JobSchedule, RequiresSchedulingFollowsEachRunType) {
  const int32_t Today = Day(2019, 6, 12);  // a Wednesday
  // The hourly type looks at the minute of StartTime: after a run at 09:20 it is due at 10:15 and
  // not at 10:10. Every 2 hours compares hours and not elapsed minutes, so a run at 09:05 makes
  // 11:00 due, 115 minutes later, but not 10:59. Every 15 minutes counts across the hour: 09:50
  // makes 10:05 due and 10:04 too soon.
  const DueCase Cases[] = {
      {"hourly before StartTime's minute", jrHourly, 0, Time(8, 15), Time(20, 0), Stamp(Today, Time(9, 20)),
       Stamp(Today, Time(10, 10)), false},
      {"hourly at StartTime's minute", jrHourly, 0, Time(8, 15), Time(20, 0), Stamp(Today, Time(9, 20)),
       Stamp(Today, Time(10, 15)), true},
      {"every 2 hours, one minute early", jrEveryHours, 2, Time(8, 0), Time(20, 0), Stamp(Today, Time(9, 5)),
       Stamp(Today, Time(10, 59)), false},
      {"every 2 hours", jrEveryHours, 2, Time(8, 0), Time(20, 0), Stamp(Today, Time(9, 5)),
       Stamp(Today, Time(11, 0)), true},
      {"every 15 minutes, too soon", jrEveryMinutes, 15, Time(8, 0), Time(20, 0), Stamp(Today, Time(9, 50)),
       Stamp(Today, Time(10, 4)), false},
      {"every 15 minutes across the hour", jrEveryMinutes, 15, Time(8, 0), Time(20, 0),
       Stamp(Today, Time(9, 50)), Stamp(Today, Time(10, 5)), true},
      {"once, never run", jrOnce, 0, Time(8, 0), Time(20, 0), 0, Stamp(Today, Time(9, 0)), true},
      {"once, has run", jrOnce, 0, Time(8, 0), Time(20, 0), Stamp(Today - 5, Time(9, 0)),
       Stamp(Today, Time(9, 0)), false},
      {"once, outside the time window", jrOnce, 0, Time(8, 0), Time(20, 0), 0, Stamp(Today, Time(7, 59)), false},
      {"daily, ran today", jrDaily, 0, Time(8, 0), Time(20, 0), Stamp(Today, Time(8, 0)),
       Stamp(Today, Time(9, 0)), false},
      {"daily, ran yesterday", jrDaily, 0, Time(8, 0), Time(20, 0), Stamp(Today - 1, Time(8, 0)),
       Stamp(Today, Time(9, 0)), true},
      {"every 1 days, next day", jrEveryDays, 1, Time(8, 0), Time(20, 0), Stamp(Today - 1, Time(8, 0)),
       Stamp(Today, Time(9, 0)), true},
      {"every 2 weeks, too soon", jrEveryWeeks, 2, Time(8, 0), Time(20, 0), Stamp(Today - 13, Time(8, 0)),
       Stamp(Today, Time(9, 0)), false},
      {"at server start, not at a tick", jrAtServerStart, 0, Time(8, 0), Time(20, 0), 0,
       Stamp(Today, Time(9, 0)), false},
  };
  for (const DueCase& C : Cases) {
    auto Job = MakeJob(C.RunType, C.Interval, C.Start, C.End);
    Job->SetLastRun(C.LastRun);
    // The first argument tells whether the server is starting. It is false here, as at a regular
    // tick, so the last case must not be due.
    EXPECT_EQ(Job->RequiresSchedulingAt(false, C.Now), C.Due) << C.What;
  }
}

// Day 31 falls back to the last day of a shorter month: 30 April and 28 February 2019 are due. In
// 2020 February has 29 days, so the 28th is not due. The other job means the first Monday, which
// is 7 January 2019, and the 14th is already the second.
TEST(JobSchedule, MonthlyDayRule) {
  auto OnDay31 = MakeJob(jrMonthly, 0, Time(8, 0), Time(20, 0));
  OnDay31->SetDayNumber(31);
  auto FirstMonday = MakeJob(jrMonthly, 0, Time(8, 0), Time(20, 0));
  FirstMonday->SetDayOfMonth(1);
  FirstMonday->SetDayOfWeek(1);
  // The table borrows plain pointers; the two unique_ptrs above keep the jobs alive for as long as
  // it is used.
  const struct {
    TNOXJob* Job;
    int32_t Y, M, D;
    bool Due;
  } Cases[] = {
      {OnDay31.get(), 2019, 1, 31, true},  {OnDay31.get(), 2019, 4, 30, true},
      {OnDay31.get(), 2019, 2, 28, true},  {OnDay31.get(), 2020, 2, 28, false},
      {OnDay31.get(), 2020, 2, 29, true},  {OnDay31.get(), 2019, 4, 29, false},
      {FirstMonday.get(), 2019, 1, 7, true}, {FirstMonday.get(), 2019, 1, 14, false},
      {FirstMonday.get(), 2019, 7, 1, true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(C.Job->RequiresSchedulingAt(false, Stamp(Day(C.Y, C.M, C.D), Time(9, 0))), C.Due)
        << C.Y << "-" << C.M << "-" << C.D;
  // 30 April was due a moment ago; clearing month 4 alone is enough to stop it.
  OnDay31->SetMonths(4, false);
  EXPECT_FALSE(OnDay31->RequiresSchedulingAt(false, Stamp(Day(2019, 4, 30), Time(9, 0))));
}

TEST(JobSchedule, ServerStartAndEmptyWeekdays) {
  auto Job = MakeJob(jrAtServerStart, 0, Time(8, 0), Time(9, 0));
  Job->SetEndDate(Day(2019, 12, 31));
  // At a server start the time window is ignored, as 23:00 lies outside 08:00 to 09:00. The date
  // window still counts, so 1 January 2020 is refused.
  EXPECT_TRUE(Job->RequiresSchedulingAt(true, Stamp(Day(2019, 6, 1), Time(23, 0))));
  EXPECT_FALSE(Job->RequiresSchedulingAt(true, Stamp(Day(2020, 1, 1), Time(8, 30))));
  // 0 means that there is no next run to announce. A start of the server cannot be foreseen, so
  // this run type has none.
  EXPECT_EQ(Job->NextRunAt(Stamp(Day(2019, 6, 1), 0)), 0);

  auto Weekly = MakeJob(jrWeekly, 0, Time(8, 0), Time(20, 0));
  // With no weekday left a weekly job can never be due, and the search for its next run has to end
  // with 0 instead of going on.
  for (int32_t i = 1; i <= 7; ++i) Weekly->SetDays(i, false);
  EXPECT_FALSE(Weekly->RequiresSchedulingAt(false, Stamp(Day(2019, 6, 12), Time(9, 0))));
  EXPECT_EQ(Weekly->NextRunAt(Stamp(Day(2019, 6, 12), Time(9, 0))), 0);
}

TEST(JobSchedule, NextRun) {
  const int32_t Today = Day(2019, 6, 12);
  const int64_t Now = Stamp(Today, Time(9, 30));
  auto Daily = MakeJob(jrDaily, 0, Time(8, 0), Time(20, 0));
  Daily->SetLastRun(Stamp(Today, Time(8, 0)));
  EXPECT_EQ(Daily->NextRunAt(Now), Now);  // LastRun is not consulted

  auto EveryTwoDays = MakeJob(jrEveryDays, 2, Time(8, 0), Time(20, 0));
  EveryTwoDays->SetLastRun(Stamp(Today, Time(8, 0)));
  EXPECT_EQ(EveryTwoDays->NextRunAt(Now), Stamp(Today + 3, Time(8, 0)));

  auto Hourly = MakeJob(jrHourly, 0, Time(8, 15), Time(20, 0));
  Hourly->SetLastRun(Stamp(Today, Time(9, 20)));
  // After the run at 09:20 the next 15th minute is 10:15, which is later than the current 09:30.
  EXPECT_EQ(Hourly->NextRunAt(Now), Stamp(Today, Time(10, 15)));

  auto Minutes = MakeJob(jrEveryMinutes, 20, Time(8, 0, 30), Time(20, 0));
  Minutes->SetLastRun(Stamp(Today, Time(9, 25)));
  // The 30 seconds come from StartTime, 08:00:30, and not from the last run.
  EXPECT_EQ(Minutes->NextRunAt(Stamp(Today, Time(9, 26))), Stamp(Today, Time(9, 46, 30)));

  auto Inverted = MakeJob(jrDaily, 0, Time(20, 0), Time(8, 0));
  // A window that starts at 20:00 and ends at 08:00 contains no time at all. It is not read as
  // running overnight.
  EXPECT_EQ(Inverted->NextRunAt(Now), 0);

  auto Tomorrow = MakeJob(jrOnce, 0, Time(8, 0), Time(9, 0));
  // At 09:30 today's window has closed, so the run moves to the start of the window on the next
  // day.
  EXPECT_EQ(Tomorrow->NextRunAt(Now), Stamp(Today + 1, Time(8, 0)));
}

// Stepping from a late last run past midnight must not give a time before the next day's window.
TEST(JobSchedule, NextRunAfterMidnightStartsWithTheWindow) {
  const int32_t Today = Day(2019, 6, 12);
  // LastRun and Now are times within Today, and Expected is a full time stamp. The 6 hour case
  // steps from 19 to 25, or 01:00 the next day, and is moved up to 08:00. The 20 hour case steps
  // to 39, or 15:00, which already lies in the window and stays. The 30 minute case steps from
  // 23:40 to 00:10 and is moved to 08:00:30.
  struct {
    int32_t RunType, Interval, Start, End, LastRun, Now;
    int64_t Expected;
  } Cases[] = {
      {jrHourly, 0, Time(8, 15), Time(23, 30), Time(23, 20), Time(23, 25), Stamp(Today + 1, Time(8, 15))},
      {jrEveryHours, 6, Time(8, 0), Time(20, 0), Time(19, 0), Time(19, 30), Stamp(Today + 1, Time(8, 0))},
      {jrEveryHours, 20, Time(8, 0), Time(20, 0), Time(19, 0), Time(19, 30), Stamp(Today + 1, Time(15, 0))},
      {jrEveryMinutes, 30, Time(8, 0, 30), Time(23, 50), Time(23, 40), Time(23, 45),
       Stamp(Today + 1, Time(8, 0, 30))},
  };
  for (const auto& C : Cases) {
    auto Job = MakeJob(C.RunType, C.Interval, C.Start, C.End);
    Job->SetLastRun(Stamp(Today, C.LastRun));
    const int64_t Next = Job->NextRunAt(Stamp(Today, C.Now));
    EXPECT_EQ(Next, C.Expected) << C.RunType << " every " << C.Interval;
    // Ties the two methods together: a time answered by NextRunAt must be due when it arrives, or
    // the job would be announced and then not started.
    EXPECT_TRUE(Job->RequiresSchedulingAt(false, Next)) << C.RunType << " every " << C.Interval;
  }
}

// A damaged last run far outside the calendar must not wrap to a day in the past.
TEST(JobSchedule, LastRunOutsideTheCalendar) {
  const int64_t Now = Stamp(Day(2019, 6, 12), Time(9, 30));
  auto Daily = MakeJob(jrDaily, 0, Time(8, 0), Time(20, 0));
  // Divided by the 86400000 milliseconds of a day this is about 107 thousand million days, far
  // more than a 32-bit day number can hold.
  Daily->SetLastRun(INT64_MAX);
  EXPECT_FALSE(Daily->RequiresSchedulingAt(false, Now));
  EXPECT_EQ(Daily->NextRunAt(Now), 0);
}

// The time is past the window, so today is out, and with no month set no later day can match
// either. The date window reaches to 2100, yet the search must come to an end and answer 0.
TEST(JobSchedule, NextRunEndsForSchedulesThatNeverMatch) {
  const int64_t Now = Stamp(Day(2019, 6, 12), Time(21, 0));
  auto NoMonths = MakeJob(jrMonthly, 0, Time(8, 0), Time(20, 0));
  NoMonths->SetDayNumber(1);
  for (int32_t i = 1; i <= 12; ++i) NoMonths->SetMonths(i, false);
  EXPECT_EQ(NoMonths->NextRunAt(Now), 0);
}

TEST(JobText, CreateTextCarriesEveryClause) {
  auto Job = MakeJob(jrMonthly, 0, Time(8, 0, 0, 500), Time(17, 0));
  // Times are kept to whole seconds: the start loses its 500 milliseconds, and the end is filled
  // up to .999 so that the last second belongs to the window.
  EXPECT_EQ(Job->StartTime(), Time(8, 0));
  EXPECT_EQ(Job->EndTime(), Time(17, 0, 0, 999));
  Job->SetStartDate(Day(2019, 1, 1));
  Job->SetEndDate(Day(2019, 12, 31));
  // Week 5 means the last one and weekday 5 is Friday, which gives LAST FRI below. Clearing months
  // 3 to 12 leaves JAN and FEB.
  Job->SetDayOfMonth(5);
  Job->SetDayOfWeek(5);
  for (int32_t i = 3; i <= 12; ++i) Job->SetMonths(i, false);
  Job->SetRunUserName(u"Ann");
  Job->SetRunCategory(u"Night's");
  // The number is the version times 10000, so 25000 is written as 2.50.
  Job->SetUserVersion(25000);
  Job->SetDescription(u"Clean up\r\n");
  // Both comments contain the word BEGIN in some case, and the body must start at the real Begin
  // after them. Its spelling is kept, and the blank lines at the end shrink to one line break.
  Job->Definition()->SetExpression(u"-- begin of the job\r\n/* BEGIN */ Begin\r\n  DELETE FROM \"Log\";\r\nEND\r\n\r\n");
  // The clause order is fixed. A time on a full minute is shortened to 08:00, while the filled-up
  // end needs its seconds and milliseconds. The quote in Night's is doubled, and the line break at
  // the end of the description is gone.
  EXPECT_EQ(Job->GetCreateSQL(false, false, false),
            u"CREATE JOB \"Nightly\"\r\n"
            u"RUN AS \"Ann\"\r\n"
            u"FROM DATE '2019-01-01' TO DATE '2019-12-31'\r\n"
            u"MONTHLY ON LAST FRI OF JAN, FEB\r\n"
            u"BETWEEN TIME '08:00' AND TIME '17:00:00.999'\r\n"
            u"CATEGORY 'Night''s'\r\n"
            u"Begin\r\n  DELETE FROM \"Log\";\r\nEND\r\n"
            u"DESCRIPTION 'Clean up'\r\n"
            u"VERSION 2.50");
  EXPECT_EQ(Job->GetDropSQL(false, false), u"DROP JOB \"Nightly\"");
}

TEST(JobText, ScheduleLines) {
  const struct {
    int32_t RunType, Interval;
    const char16_t* Line;
  } Cases[] = {
      {jrOnce, 0, u"ONCE"},
      {jrWeekly, 0, u"WEEKLY ON MON, TUE, WED, THU, FRI, SAT, SUN"},
      {jrEveryDays, 3, u"EVERY 3 DAYS"},
      {jrEveryHours, 2, u"EVERY 2 HOURS ON MON, TUE, WED, THU, FRI, SAT, SUN"},
      {jrAtServerStart, 0, u"AT SERVER START"},
  };
  for (const auto& C : Cases) {
    auto Job = MakeJob(C.RunType, C.Interval, Time(8, 0), Time(9, 0));
    const String Text = Job->GetCreateSQL(false, false, false);
    // The line breaks on both sides make this a match of a whole line, so ONCE cannot be found
    // inside another clause.
    EXPECT_NE(Text.find(String(u"\r\n") + C.Line + u"\r\n"), String::npos) << ToUtf8(Text);
  }
}

TEST(JobRecord, RoundTripAndWeekdayRepair) {
  TTestRoot Root;
  TNOXJobs Jobs(&Root);
  Jobs.SetParent(&Root);
  // Neither this job nor the weekly one gets any weekday set, which is what the check on the
  // loaded day names relies on.
  auto* Daily = new TNOXJob(&Root);
  Daily->SetName(u"Daily");
  Daily->SetRunType(jrDaily);
  Daily->Definition()->SetExpression(u"BEGIN END");
  Daily->SetLastRun(123456789);
  Daily->SetLockSlot(3);
  Jobs.Add(Daily);
  auto* Weekly = new TNOXJob(&Root);
  Weekly->SetName(u"Weekly");
  Weekly->SetRunType(jrWeekly);
  Jobs.Add(Weekly);

  TNOXMemoryStream Stream;
  Jobs.Save(Stream, false);
  Stream.SetPosition(0);
  TNOXJobs Loaded(&Root);
  Loaded.SetParent(&Root);
  Loaded.Load(Stream);
  ASSERT_EQ(Loaded.Count(), 2);
  TNOXJob* Copy = Loaded.GetJob(0);
  EXPECT_EQ(Copy->Definition()->Expression(), u"BEGIN END");
  EXPECT_EQ(Copy->LastRun(), 123456789);
  EXPECT_EQ(Copy->LockSlot(), 3);
  // Loading fills in all seven weekdays for a daily job that has none. The weekly job below keeps
  // its empty list, because there the days are part of what the user chose.
  EXPECT_EQ(Copy->DayNames(), u"Mon, Tue, Wed, Thu, Fri, Sat, Sun");
  EXPECT_EQ(Loaded.GetJob(1)->DayNames(), u"");
  // Load must consume exactly what Save wrote; a field handled on one side only would show up
  // here.
  EXPECT_EQ(Stream.Position(), Stream.Size());
}

TEST(JobRecord, VersionsAreReadFrom204On) {
  TTestRoot Root;
  // The version is set before the objects are made and the record is read, since it decides which
  // fields Load expects.
  Root.Version = 20300;
  TNOXJobs Jobs(&Root);
  Jobs.SetParent(&Root);
  TNOXMemoryStream Stream;
  Stream.WriteInteger(1);  // count
  TNOXConfigObject Base(&Root);
  Base.SetName(u"Old");
  Base.Save(Stream, false);  // before 2.04 a job record has no Attributes
  Stream.WriteString(u"Ann");
  Stream.WriteString(u"Night");
  // These writes copy the order in which Load reads a 2.03 record, so none may be moved. The run
  // type comes first and the interval, 3, last. The run type is converted explicitly because the
  // elements of such a list must share one type.
  for (int32_t Value : {int32_t{jrEveryDays}, 10, 20, 0, 1000, 3}) Stream.WriteInteger(Value);
  for (int i = 0; i < 7; ++i) Stream.WriteBoolean(false);
  for (int32_t Value : {0, 0, 0}) Stream.WriteInteger(Value);
  // Twelve flags, of which just the first is set; the loaded job must name Jan and nothing else.
  for (int i = 0; i < 12; ++i) Stream.WriteBoolean(i == 0);
  Stream.WriteString(u"BEGIN END");
  Stream.WriteLargeInt(777);
  Stream.WriteInteger(5);  // lock slot
  Stream.SetPosition(0);
  Jobs.Load(Stream);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  ASSERT_EQ(Jobs.Count(), 1);
  TNOXJob* Job = Jobs.GetJob(0);
  // The old record has no version field, so the job gets 10000, which stands for 1.00.
  EXPECT_EQ(Job->UserVersion(), 10000);
  EXPECT_EQ(Job->RunUserName(), u"Ann");
  EXPECT_EQ(Job->Interval(), 3);
  EXPECT_EQ(Job->MonthNames(), u"Jan");
  EXPECT_EQ(Job->LastRun(), 777);
  EXPECT_EQ(Job->LockSlot(), 5);
}

TEST(JobRecord, ValidateChecksTheMonthlyDayNumber) {
  auto Job = MakeJob(jrMonthly, 0, Time(8, 0), Time(9, 0));
  // The setter takes the value without complaint; the range is checked by Validate. 31 is accepted
  // below, so the upper end is inclusive.
  Job->SetDayNumber(32);
  const String Msg = ErrorOf(ErrMetadata, [&] { Job->Validate(); });
  EXPECT_NE(Msg.find(u"Day number for month must be between 1 and 31"), String::npos);
  Job->SetDayNumber(31);
  EXPECT_NO_THROW(Job->Validate());
}

TEST(JobRunUser, NoRunUserWithoutAKnownUser) {
  auto Job = MakeJob(jrOnce, 0, Time(8, 0), Time(9, 0));
  // Neither an empty name nor a name that cannot be resolved raises an error; callers have to
  // expect a null user.
  EXPECT_EQ(Job->RunUser(), nullptr);
  Job->SetRunUserName(u"Nobody");
  EXPECT_EQ(Job->RunUser(), nullptr);
}

// A configuration whose "Configuration" database has a catalog, and a job in it.
struct JobBody : ::testing::Test {
  // Config comes first because the catalogs and the job are built from it. Job is last and is
  // therefore destroyed before them.
  TCatalogConfig Config;
  TNOXCatalog* ConfigCatalog = Config.AddCatalog(u"Configuration");
  // A second catalog, so that compiling has a wrong one it could choose.
  TNOXCatalog* Sales = Config.AddCatalog(u"Sales");
  TNOXJob Job{&Config};
  JobBody() {
    Job.SetName(u"Nightly");
    Job.Definition()->SetExpression(u"BEGIN END");
  }
};

TEST_F(JobBody, CompilesAsAJobRoutineAgainstTheConfigurationCatalog) {
  Job.Compile();
  EXPECT_TRUE(Job.Definition()->Compiled());
  EXPECT_EQ(Job.Definition()->Catalog(), ConfigCatalog);
  EXPECT_EQ(Job.Definition()->TypeName(), u"Nightly job");
  EXPECT_EQ(Config.LastEntry, TNOXParseEntry::JobRoutine);
  EXPECT_FALSE(Config.LastOptions.Contains(poConvertDynamic));
  Job.Decompile();
  EXPECT_FALSE(Job.Definition()->Compiled());
  EXPECT_EQ(Job.Definition()->Expression(), u"BEGIN END");
}

TEST_F(JobBody, BodiesWrittenBefore204AreParsedWithTheCompatibilityOption) {
  // The job takes its routine version from the configuration when it is created. Raising the
  // configuration to 20500 before Compile shows that the option follows the version of the job and
  // not the current one.
  Config.Version = 20300;
  TNOXJob Old(&Config);
  Config.Version = 20500;
  Old.Compile();
  EXPECT_TRUE(Config.LastOptions.Contains(poConvertDynamic));
}

TEST_F(JobBody, ANewTextDecompilesAndStampsTheRoutineVersion) {
  Config.Version = 20300;
  TNOXJob Changed(&Config);
  Changed.Definition()->SetExpression(u"BEGIN END");
  Changed.Compile();
  Config.Version = 20500;
  // Setting an identical text must change nothing: the compiled form stays, and so does the old
  // version. Otherwise merely storing a job again would switch an old body to the newer parsing
  // rules.
  Changed.Definition()->SetExpression(u"BEGIN END");
  EXPECT_EQ(Changed.RoutineVersion(), 20300);  // the same text is no change
  EXPECT_TRUE(Changed.Definition()->Compiled());
  Changed.Definition()->SetExpression(u"BEGIN DELETE FROM \"Log\"; END");
  EXPECT_FALSE(Changed.Definition()->Compiled());
  EXPECT_EQ(Changed.RoutineVersion(), 20500);
  EXPECT_NE(Changed.GetCreateSQL(false, false, false).find(u"\r\nBEGIN DELETE FROM \"Log\"; END\r\n"), String::npos);
}

TEST_F(JobBody, AssignCopiesTheBodyText) {
  Job.Compile();
  TNOXJob Copy(&Config);
  // With false only the text is taken over and the copy is left uncompiled. With true, further
  // down, the copy is compiled as well, against the same catalog.
  Copy.Assign(&Job, false);
  EXPECT_EQ(Copy.Definition()->Expression(), u"BEGIN END");
  EXPECT_FALSE(Copy.Definition()->Compiled());
  EXPECT_NE(Copy.Definition(), Job.Definition());
  TNOXJob Compiled(&Config);
  Compiled.Assign(&Job, true);
  EXPECT_TRUE(Compiled.Definition()->Compiled());
  EXPECT_EQ(Compiled.Definition()->Catalog(), ConfigCatalog);
}

TEST_F(JobBody, CompilingNeedsTheConfigurationCatalog) {
  TNOXDatabaseContainer* Database = ConfigCatalog->Database();
  // The database entry stays and only its catalog is taken away, which must end in a metadata
  // error. The second part covers a configuration that has no such database at all.
  Database->SetCatalog(nullptr);
  ErrorOf(ErrMetadata, [&] { Job.Compile(); });
  TCatalogConfig Bare;
  TNOXJob Lone(&Bare);
  EXPECT_ANY_THROW(Lone.Compile());
  EXPECT_FALSE(Lone.Definition()->Compiled());
}

TEST_F(JobBody, ABodyFollowsAReplacedConfigurationCatalog) {
  Job.Compile();
  TNOXDatabaseContainer* Database = ConfigCatalog->Database();
  auto Replaced = std::make_unique<TNOXCatalog>(&Config);
  Replaced->SetParent(Database);
  Database->SetCatalog(Replaced.get());
  // The job is already compiled at this point, but against the old catalog. Compile must notice
  // the replacement and not stop at the existing result.
  Job.Compile();
  EXPECT_EQ(Job.Definition()->Catalog(), Replaced.get());
  EXPECT_EQ(Job.Definition()->OriginalCatalog(), Replaced.get());
  EXPECT_TRUE(Job.Definition()->Compiled());
  Job.Decompile();
}

}  // namespace
}  // namespace nox::test
