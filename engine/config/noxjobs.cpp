// Jobs: fields, schedules, record and definition text (layout in noxjobs.h).
#include "noxjobs.h"

#include <algorithm>

#include "noxcatalog.h"
#include "noxconfigservices.h"
#include "noxdatabases.h"
#include "noxusers.h"
#include "noxdatetime.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxvocab.h"
#include "noxsqlscan.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr int64_t MSecsPerHour64 = MSecsPerHour;
constexpr int64_t MSecsPerMinute64 = MSecsPerMinute;
// A weekday or monthly rule that matches no day within this many days never matches.
constexpr int32_t MaxDaysWithoutMatch = 400;
// Version from which the job record carries UserVersion and RoutineVersion (2.04).
constexpr int64_t VersionWithJobVersions = 20400;
// The system database whose catalog job bodies are compiled against.

// Timestamps outside the calendar (a damaged LastRun) are taken as its first or last moment, so
// that their day numbers cannot wrap around.
int64_t InCalendar(int64_t TimeStamp) {
  // The lower bound leaves 0 unchanged, the LastRun value of a job that has not run yet.
  return std::clamp<int64_t>(TimeStamp, 0, DayNumberToTimeStamp(MaxDayNumber) + MSecsPerDay - 1);
}
int32_t DayOf(int64_t TimeStamp) { return TimeStampToDayNumber(InCalendar(TimeStamp)); }
int32_t TimeOf(int64_t TimeStamp) { return TimeStampToTimeMSecs(InCalendar(TimeStamp)); }
// Time is the milliseconds since midnight: 49,530,000 gives hour 13, minute 45 and second 30
// through these three helpers.
int32_t HourOf(int32_t Time) { return Time / MSecsPerHour; }
int32_t MinuteOf(int32_t Time) { return Time / MSecsPerMinute % 60; }
int32_t SecondOf(int32_t Time) { return Time / MSecsPerSecond % 60; }
// Puts back together what DayOf and TimeOf take apart; the schedule loop uses it to build each new
// candidate moment.
int64_t At(int32_t Day, int32_t Time) { return DayNumberToTimeStamp(Day) + Time; }

}  // namespace

// The body routine exists from construction on, which is why the other methods use FDefinition
// without testing it for null. A new job has no LastRun and an empty body.
TNOXJob::TNOXJob(TNOXConfigObject* OwnerConfig)
    : TNOXLockableConfigObject(OwnerConfig),
      FDefinition(std::make_unique<TNOXJobRoutine>(this)),
      FRoutineVersion(GetConfigVersion()) {}

TNOXJob::~TNOXJob() = default;

void TNOXJob::SetEnabled(bool Value) { ChangeSetting(*this, FEnabled, Value); }
void TNOXJob::SetUserVersion(int64_t Value) { ChangeSetting(*this, FUserVersion, Value); }

// Compared exactly, unlike the category, so a change of case alone is stored and marks the job
// modified. The name is not checked against the users here; an unknown one shows up as a null
// RunUser.
void TNOXJob::SetRunUserName(StringView Value) {
  if (FRunUserName == Value) return;
  FRunUserName = String(Value);
  SetModified(true);
}

// Looked up by name on every call: a cached pointer could outlive a user that a reload dropped.
TNOXUser* TNOXJob::RunUser() { return FRunUserName.empty() ? nullptr : FindUser(Config(), FRunUserName); }

// A null User clears the name, and the job is then without a run user.
void TNOXJob::SetRunUser(TNOXUser* User) { SetRunUserName(User ? User->GetName() : String()); }

// A value that differs only in case is dropped: with "Nightly" stored, setting "NIGHTLY" keeps the
// old spelling and does not mark the job modified.
void TNOXJob::SetRunCategory(StringView Value) {
  if (SameTextIgnoreCase(FRunCategory, Value)) return;
  FRunCategory = String(Value);
  SetModified(true);
}

void TNOXJob::SetRunType(int32_t Value) { ChangeSetting(*this, FRunType, Value); }
void TNOXJob::SetStartDate(int32_t Value) { ChangeSetting(*this, FStartDate, Value); }
void TNOXJob::SetEndDate(int32_t Value) { ChangeSetting(*this, FEndDate, Value); }

// Together with the 999 of SetEndTime this makes the daily window cover whole seconds: a window
// from 08:00:00 to 18:00:00 opens at 08:00:00.000 and still includes 18:00:00.999.
void TNOXJob::SetStartTime(int32_t Value) {
  ReplaceTimeMSecond(Value, 0);
  ChangeSetting(*this, FStartTime, Value);
}

void TNOXJob::SetEndTime(int32_t Value) {
  ReplaceTimeMSecond(Value, 999);
  ChangeSetting(*this, FEndTime, Value);
}

void TNOXJob::SetInterval(int32_t Value) { ChangeSetting(*this, FInterval, Value); }
// Index counts from 1 and is not checked, so the caller must keep it within 1 to 7; the same holds
// for SetMonths with 1 to 12.
void TNOXJob::SetDays(int32_t Index, bool Value) { ChangeSetting(*this, FDays[size_t(Index - 1)], Value); }
void TNOXJob::SetDayNumber(int32_t Value) { ChangeSetting(*this, FDayNumber, Value); }
void TNOXJob::SetDayOfMonth(int32_t Value) { ChangeSetting(*this, FDayOfMonth, Value); }
void TNOXJob::SetDayOfWeek(int32_t Value) { ChangeSetting(*this, FDayOfWeek, Value); }
void TNOXJob::SetMonths(int32_t Index, bool Value) { ChangeSetting(*this, FMonths[size_t(Index - 1)], Value); }

// 0 means that the job has not run yet, and both schedule computations test for it.
void TNOXJob::SetLastRun(int64_t Value) { ChangeSetting(*this, FLastRun, Value); }
void TNOXJob::SetLockSlot(int32_t Value) { ChangeSetting(*this, FLockSlot, Value); }

// Gives an empty string when no weekday is selected. The name table needs its nox:: prefix,
// because inside the class DayNames means this method.
String TNOXJob::DayNames() const {
  String Result;
  for (int32_t Day = 1; Day <= 7; ++Day)
    if (Days(Day)) AppendWithSeparator(Result, nox::DayNames[Day - 1], u", ");
  return Result;
}

String TNOXJob::MonthNames() const {
  String Result;
  for (int32_t Month = 1; Month <= 12; ++Month)
    if (Months(Month)) AppendWithSeparator(Result, ShortMonthNames[Month - 1], u", ");
  return Result;
}

// The setters and Load take any number, so both values are range-checked before they index the
// name tables; a value outside its range leaves its part of the text out.
String TNOXJob::DayOfMonthName() const {
  String Result;
  if (FDayOfMonth >= 1 && FDayOfMonth <= 5) Result = String(WeekOrdinalNames[FDayOfMonth - 1]);
  Result += u' ';
  if (FDayOfWeek >= 1 && FDayOfWeek <= 7) Result += nox::DayNames[FDayOfWeek - 1];
  return Result;
}

// ---- schedules -------------------------------------------------------------------------------

bool TNOXJob::WeekdaySelected(int32_t Day) const { return Day >= 1 && Days(DayOfWeekNumber(Day)); }

// A DayOfMonth of 1 to 5 picks the nth or last DayOfWeek of a selected month, and 0 picks
// DayNumber. A DayNumber beyond the end of the month falls on its last day: 31 matches 30 April,
// and 28 February in a common year. Other DayOfMonth values match no day.
bool TNOXJob::MonthlyDayMatches(int32_t Day) const {
  const TNOXDateParts Parts = DayNumberToDate(Day);
  if (Parts.Month < 1 || Parts.Month > 12 || !Months(Parts.Month)) return false;
  if (FDayOfMonth >= 1 && FDayOfMonth <= 5) return IsNthWeekdayOfMonth(Day, FDayOfMonth, FDayOfWeek);
  if (FDayOfMonth != 0) return false;
  return Parts.Day == FDayNumber || (Parts.Day < FDayNumber && Day == LastDayOfMonth(Day));
}

// Hourly and every-n-hours: at least Hours hours after the last run's hour, at StartTime's minute.
bool TNOXJob::HourlyDue(int64_t Now, int32_t Hours) const {
  const int32_t Today = DayOf(Now);
  const int32_t LastDay = FLastRun ? DayOf(FLastRun) : 0;
  // A last run dated after today, as when the clock was set back, keeps the job from being due
  // until the date catches up.
  if (LastDay > Today) return false;
  // Hours are counted on from midnight of the last run's day, so the comparison works across days:
  // a run at 23:10 yesterday and a time of 01:30 now give 25 against 23 + 1.
  const int64_t HoursNow = HourOf(TimeOf(Now)) + int64_t{24} * (Today - LastDay);
  if (HoursNow < int64_t{HourOf(TimeOf(FLastRun))} + Hours) return false;
  // Hours are compared by clock hour and not by elapsed time. With StartTime 08:20, an hourly job
  // that last ran at 09:50 is not due at 10:05 but is from 10:20, thirty minutes after that run.
  return MinuteOf(TimeOf(Now)) >= MinuteOf(FStartTime);
}

// Works on clock minutes and leaves seconds out: with an Interval of 1, a run at 10:00:59 is
// followed by a due job at 10:01:00.
bool TNOXJob::MinutesDue(int64_t Now) const {
  const int32_t Today = DayOf(Now);
  const int32_t LastDay = FLastRun ? DayOf(FLastRun) : 0;
  const int32_t NowTime = TimeOf(Now), LastTime = TimeOf(FLastRun);
  if (LastDay > Today) return false;
  if (LastDay < Today)
    return MinuteOf(NowTime) + int64_t{1440} * (Today - LastDay) - MinuteOf(LastTime) >= FInterval;
  if (HourOf(NowTime) < HourOf(LastTime)) return false;
  if (HourOf(NowTime) == HourOf(LastTime)) return MinuteOf(NowTime) >= int64_t{MinuteOf(LastTime)} + FInterval;
  // Minutes between two different hours of the same day: from 09:50 to 10:05 is 60 * 1 + 5 - 50 =
  // 15.
  return 60 * (HourOf(NowTime) - HourOf(LastTime)) + MinuteOf(NowTime) - MinuteOf(LastTime) >= FInterval;
}

bool TNOXJob::RequiresScheduling(bool IsStartup) { return RequiresSchedulingAt(IsStartup, CurrentTimeStamp(false)); }

bool TNOXJob::RequiresSchedulingAt(bool IsStartup, int64_t Now) const {
  const int32_t Today = DayOf(Now);
  // A job that has not run counts as last run on day 0, so the tests against today's day number
  // let it through at its first open window.
  const int32_t LastDay = FLastRun ? DayOf(FLastRun) : 0;
  // At startup only the run type and the date window count; time window, weekdays and LastRun are
  // ignored. Outside startup the same run type falls to the default case and is not due.
  if (IsStartup) return FRunType == jrAtServerStart && InDateWindow(Today);
  const bool Windows = InDateWindow(Today) && InTimeWindow(TimeOf(Now));
  const bool WeekdayWindows = Windows && WeekdaySelected(Today);
  switch (FRunType) {
    case jrOnce: return FLastRun == 0 && Windows;
    // Daily and weekly jobs share one rule: at most one run on each selected weekday. A weekly job
    // with Monday and Thursday selected therefore runs on both days.
    case jrDaily:
    case jrWeekly: return WeekdayWindows && LastDay < Today;
    case jrMonthly: return Windows && MonthlyDayMatches(Today) && LastDay < Today;
    // The sum is taken in 64 bits so that a large Interval cannot overflow. A job with Interval 3
    // that last ran on day 100 is due from day 103.
    case jrEveryDays: return Windows && Today >= int64_t{LastDay} + FInterval;
    // After the weeks have passed, the job still waits for a selected weekday: with Interval 2 and
    // a last run on day 100, that is the first selected one from day 114 on.
    case jrEveryWeeks: return WeekdayWindows && Today >= int64_t{LastDay} + int64_t{7} * FInterval;
    case jrHourly: return WeekdayWindows && HourlyDue(Now, 1);
    case jrEveryHours: return WeekdayWindows && HourlyDue(Now, FInterval);
    case jrEveryMinutes: return WeekdayWindows && MinutesDue(Now);
    default: return false;
  }
}

int64_t TNOXJob::NextRun() { return NextRunAt(CurrentTimeStamp(false)); }

// Walks a candidate moment C forward from now until one fits the schedule. Hourly and minute jobs
// step within the day; a day that does not fit is left for the opening of the window on a later
// day.
int64_t TNOXJob::NextRunAt(int64_t Now) const {
  // An empty time window has no moment to return. The next test also turns away jobs that run at
  // server start, as their start depends on no clock time.
  if (FStartTime >= FEndTime) return 0;
  if (FRunType < jrOnce || FRunType > jrEveryMinutes) return 0;
  if (FRunType == jrOnce && FLastRun != 0) return 0;
  const int64_t Base = std::max(FLastRun, Now);
  const int32_t LastDay = FLastRun ? DayOf(FLastRun) : 0;
  const int32_t LastTime = TimeOf(FLastRun);
  // With a window from 08:00 to 18:00, a call at 06:00 begins at 08:00 today and one at 10:30
  // begins at 10:30. A call at 19:00 begins at 19:00, fails the end-time test below and moves on
  // to 08:00 the next day.
  int64_t C = DayOf(Base) < FStartDate ? At(FStartDate, FStartTime)
                                        : At(DayOf(Base), std::max(FStartTime, TimeOf(Base)));
  // Every-n-days and every-n-weeks jobs cannot be due before this day.
  int64_t FirstDay = 0;
  if (FRunType == jrEveryDays) FirstDay = int64_t{LastDay} + FInterval + 1;
  if (FRunType == jrEveryWeeks) FirstDay = int64_t{LastDay} + int64_t{7} * FInterval + 1;
  // Hours (minutes) between runs; the loop advances by at least one so that it always ends.
  const int64_t Every = FRunType == jrHourly ? 1 : FInterval;
  const int64_t Step = std::max<int64_t>(Every, 1);
  int32_t Misses = 0;
  while (DayOf(C) <= FEndDate) {
    const int32_t Day = DayOf(C), Time = TimeOf(C);
    // Only the end of the window needs a test, since C starts at or after StartTime and every move
    // to another day puts it there again.
    bool Candidate = Time <= FEndTime;
    switch (FRunType) {
      case jrOnce: break;
      case jrDaily:
      case jrWeekly: Candidate = Candidate && WeekdaySelected(Day); break;
      case jrMonthly: Candidate = Candidate && MonthlyDayMatches(Day); break;
      case jrEveryDays: Candidate = Candidate && Day >= FirstDay; break;
      case jrEveryWeeks: Candidate = Candidate && WeekdaySelected(Day) && Day >= FirstDay; break;
      default: Candidate = Candidate && WeekdaySelected(Day); break;
    }
    if (Candidate && FRunType >= jrHourly) {
      // On a day after the last run, the first fitting moment is taken without counting the
      // interval; only further runs on the same day have to keep their distance.
      if (Day > LastDay) return C;
      if (FRunType == jrEveryMinutes) {
        if (HourOf(LastTime) < HourOf(Time) || MinuteOf(LastTime) + Every <= MinuteOf(Time)) return C;
        C += Step * MSecsPerMinute64;
        // The step keeps the minute but takes its seconds from StartTime: from 10:07:42 with a
        // Step of 5 and StartTime 08:00:15, C becomes 10:12:15.
        C = C - TimeOf(C) % MSecsPerMinute + int64_t{SecondOf(FStartTime)} * MSecsPerSecond;
      } else {
        if (HourOf(Time) >= HourOf(LastTime) + Every) return C;
        C += Step * MSecsPerHour64;
        // The new hour starts at StartTime's minute, matching the minute test in HourlyDue. With
        // StartTime 08:20 and Interval 2, a job that ran at 09:50 moves from 09:50 to 11:50, is
        // set back to 11:20 and is returned there.
        C = At(DayOf(C), HourOf(TimeOf(C)) * MSecsPerHour + MinuteOf(FStartTime) * MSecsPerMinute);
      }
      // A step past midnight lands before the daily window: the job can first be due when it opens.
      if (DayOf(C) != Day) C = At(DayOf(C), std::max(TimeOf(C), FStartTime));
      // The new C may lie past EndTime or on a weekday that is not selected, so it goes through
      // all the tests again.
      continue;
    }
    if (Candidate) return C;
    // The limit exceeds a leap year plus a 31-day month, 397 days, so each month has come up in
    // full and each weekday many times before the search gives up. Without it, a job with no
    // weekday or month selected would be tried day by day up to EndDate.
    if (++Misses > MaxDaysWithoutMatch && FRunType != jrEveryDays) return 0;
    int64_t NextDay = int64_t{Day} + 1;
    if (FirstDay > NextDay) NextDay = FirstDay;
    // Tested before the cast below: a large Interval can push NextDay beyond 32 bits, and the end
    // date bounds it first.
    if (NextDay > FEndDate) return 0;
    C = At(int32_t(NextDay), FStartTime);
  }
  return 0;
}

// ---- overrides -------------------------------------------------------------------------------

void TNOXJob::SetModified(bool Value) {
  TNOXLockableConfigObject::SetModified(Value);
  if (Value) FRoutineVersion = GetConfigVersion();
}

String TNOXJob::GetTypeName() const { return u"job"; }

void TNOXJob::ResetReferences() {
  TNOXLockableConfigObject::ResetReferences();
  // The flag lives in memory only; Save does not write it.
  FPrepareError = false;
}

void TNOXJob::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXLockableConfigObject::RegisterDependency(ReferencedObject);
  // The null test matters because RunUser is null for a job without a valid user, and a null
  // ReferencedObject would otherwise count as a match.
  if (ReferencedObject && ReferencedObject == RunUser()) ReferencedObject->Dependencies().Add(this);
}

void TNOXJob::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXLockableConfigObject::ReferenceRenamed(ReferencedObject, NewName);
  // RunUser searches by the stored name, so this call has to come while the user can still be
  // found under the old one.
  if (ReferencedObject != RunUser()) return;
  FRunUserName = String(NewName);
  SetModified(true);
}

void TNOXJob::ReferenceDropped(TNOXConfigObject* ReferencedObject) {
  TNOXLockableConfigObject::ReferenceDropped(ReferencedObject);
  // As with a rename, the user must still be in the configuration when this is called, or the
  // lookup fails and the stale name stays.
  if (ReferencedObject != RunUser()) return;
  // With the name empty, RunUser returns null and the job may not run until a new user is set.
  FRunUserName.clear();
  SetModified(true);
}

// Strings count two bytes for each character.
int64_t TNOXJob::GetMemorySize() {
  return TNOXLockableConfigObject::GetMemorySize() +
         2 * int64_t(FRunUserName.size() + FRunCategory.size()) + FDefinition->MemorySize();
}

// An object that is not a job passes on only what the base class copies. LockSlot is not taken
// over, so the copy keeps its own area in the lock file.
void TNOXJob::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXJob*>(FromObject);
  if (!From) return;
  FUserVersion = From->FUserVersion;
  FRunUserName = From->FRunUserName;
  FRunCategory = From->FRunCategory;
  FRunType = From->FRunType;
  FStartDate = From->FStartDate;
  FEndDate = From->FEndDate;
  FStartTime = From->FStartTime;
  FEndTime = From->FEndTime;
  FInterval = From->FInterval;
  FDays = From->FDays;
  FDayNumber = From->FDayNumber;
  FDayOfMonth = From->FDayOfMonth;
  FDayOfWeek = From->FDayOfWeek;
  FMonths = From->FMonths;
  FDefinition->Assign(*From->FDefinition, CopyReferences);
  // A copied tree keeps resolving against the catalog it was compiled for.
  if (CopyReferences && From->FDefinition->OriginalCatalog() && !FDefinition->OriginalCatalog())
    FDefinition->SetCatalog(From->FDefinition->OriginalCatalog());
  FLastRun = From->FLastRun;
  // Has to stay after the body's copy: a change of the body's text marks the job modified, and
  // that stamps RoutineVersion with the configuration's version.
  FRoutineVersion = From->FRoutineVersion;
}

// Load reads the fields in exactly this order, so a change here needs the same change there.
// CRCOnly matters to the base class alone; the job's own fields are written either way.
void TNOXJob::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion);
  Stream.WriteString(FRunUserName);
  Stream.WriteString(FRunCategory);
  Stream.WriteInteger(FRunType);
  Stream.WriteInteger(FStartDate);
  Stream.WriteInteger(FEndDate);
  Stream.WriteInteger(FStartTime);
  Stream.WriteInteger(FEndTime);
  Stream.WriteInteger(FInterval);
  for (bool Day : FDays) Stream.WriteBoolean(Day);
  Stream.WriteInteger(FDayNumber);
  Stream.WriteInteger(FDayOfMonth);
  Stream.WriteInteger(FDayOfWeek);
  for (bool Month : FMonths) Stream.WriteBoolean(Month);
  FDefinition->Save(Stream);
  Stream.WriteLargeInt(FLastRun);
  Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TNOXJob::Load(TNOXMemoryStream& Stream) {
  TNOXLockableConfigObject::Load(Stream);
  // The configuration's version must be known before its jobs are read, as it decides whether the
  // two version fields are in the record. For an older record both keep their present values,
  // which in a new job are 1.00 and the configuration's version.
  const bool HasVersions = GetConfigVersion() >= VersionWithJobVersions;
  if (HasVersions) FUserVersion = Stream.ReadCurrency();
  FRunUserName = Stream.ReadString();
  FRunCategory = Stream.ReadString();
  FRunType = Stream.ReadInteger();
  FStartDate = Stream.ReadInteger();
  FEndDate = Stream.ReadInteger();
  FStartTime = Stream.ReadInteger();
  FEndTime = Stream.ReadInteger();
  FInterval = Stream.ReadInteger();
  for (bool& Day : FDays) Day = Stream.ReadBoolean();
  // Weekly and every-n-weeks jobs are left out: read with no weekday selected they stay that way
  // and do not come due.
  const bool NeedsWeekdays = FRunType == jrDaily || FRunType == jrHourly || FRunType == jrEveryHours ||
                             FRunType == jrEveryMinutes;
  if (NeedsWeekdays && std::none_of(FDays.begin(), FDays.end(), [](bool Day) { return Day; })) FDays.fill(true);
  FDayNumber = Stream.ReadInteger();
  FDayOfMonth = Stream.ReadInteger();
  FDayOfWeek = Stream.ReadInteger();
  for (bool& Month : FMonths) Month = Stream.ReadBoolean();
  FDefinition->Load(Stream);
  FLastRun = Stream.ReadLargeInt();
  if (HasVersions) FRoutineVersion = Stream.ReadCurrency();
  FLockSlot = Stream.ReadInteger();
}

void TNOXJob::Validate() {
  TNOXLockableConfigObject::Validate();
  // DayNumber is checked only where the schedule uses it; other run types, and monthly jobs that
  // go by weekday, may hold any value there.
  if (FRunType == jrMonthly && FDayOfMonth == 0 && (FDayNumber < 1 || FDayNumber > 31)) DayNumberError();
}

void TNOXJob::DayNumberError() { MetadataError(FormatMsg(RsnDayNumber, {u"1", u"31"}), 0, 0); }

// ---- definition text -------------------------------------------------------------------------

String TNOXJob::ScheduleSQL() const {
  const String Days = UpperCaseText(DayNames());
  const String Interval = IntegerToStr(FInterval);
  switch (FRunType) {
    case jrOnce: return u"ONCE";
    case jrDaily: return u"DAILY ON " + Days;
    case jrWeekly: return u"WEEKLY ON " + Days;
    // With January and February selected, a DayNumber of 15 gives "MONTHLY ON DAY 15 OF JAN, FEB",
    // and the first Monday gives "MONTHLY ON FIRST MON OF JAN, FEB".
    case jrMonthly: {
      String Text = u"MONTHLY";
      Text += FDayOfMonth != 0 ? u" ON " + UpperCaseText(DayOfMonthName()) : u" ON DAY " + IntegerToStr(FDayNumber);
      return Text + u" OF " + UpperCaseText(MonthNames());
    }
    case jrEveryDays: return u"EVERY " + Interval + u" DAYS";
    case jrEveryWeeks: return u"EVERY " + Interval + u" WEEKS ON " + Days;
    case jrHourly: return u"HOURLY ON " + Days;
    case jrEveryHours: return u"EVERY " + Interval + u" HOURS ON " + Days;
    case jrEveryMinutes: return u"EVERY " + Interval + u" MINUTES ON " + Days;
    case jrAtServerStart: return u"AT SERVER START";
    default: return {};
  }
}

// The body starts at the first word BEGIN (any case) that the SQL scanner finds outside strings and
// comments; a body without one is taken whole.
String TNOXJob::BodySQL() const {
  const String& Text = FDefinition->Expression();
  int32_t Position = 1;
  size_t Start = 0;
  for (;;) {
    const String Word = ReadNextSQLWord(Text, Position);
    if (Word.empty()) break;
    if (SameTextIgnoreCase(Word, u"BEGIN")) {
      // Position counts from 1 and stands just behind the word: for "JOB X BEGIN" it is 12, and 12
      // - 1 - 5 = 6 is the zero-based start of BEGIN.
      Start = size_t(Position - 1) - Word.size();
      break;
    }
  }
  return TrimDescription(StringView(Text).substr(Start));
}

// The three flags change nothing for a job. Category, description and attributes are printed only
// when they are not empty, while the version is always there.
String TNOXJob::GetCreateSQL(bool, bool, bool) {
  const String CRLF = u"\r\n";
  // The stored run user name is printed as it is: a job without a valid run user does not run,
  // and its text must not turn it into a job that runs as another user.
  TNOXConfigObject* User = RunUser();
  String Text = u"CREATE JOB " + QuotedName(GetName());
  Text += CRLF + u"RUN AS " + QuotedName(User ? User->GetName() : FRunUserName);
  Text += CRLF + u"FROM DATE " + QuotedString(FormatDate(FStartDate)) + u" TO DATE " + QuotedString(FormatDate(FEndDate));
  Text += CRLF + ScheduleSQL();
  Text += CRLF + u"BETWEEN TIME " + QuotedString(FormatTime(FStartTime, true)) + u" AND TIME " +
          QuotedString(FormatTime(FEndTime, true));
  if (!FRunCategory.empty()) Text += CRLF + u"CATEGORY " + QuotedString(FRunCategory);
  Text += CRLF + BodySQL();
  const String Desc = TrimDescription(Description());
  if (!Desc.empty()) Text += CRLF + u"DESCRIPTION " + QuotedString(Desc);
  // The version is stored in ten-thousandths, so 10000 prints as 1.00.
  Text += CRLF + u"VERSION " + FormatCurrency(FUserVersion, 2);
  const String Attrs = TrimDescription(Attributes());
  if (!Attrs.empty()) Text += CRLF + u"ATTRIBUTES " + QuotedString(Attrs);
  return Text;
}

String TNOXJob::GetDropSQL(bool, bool) { return u"DROP JOB " + QuotedName(GetName()); }

// The slot is all that the job itself adds to the lock area, so two jobs with the same slot would
// lock the same bytes. GetLockRange must use the same kind and slot, or offset and length no
// longer belong together.
int64_t TNOXJob::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Job, LockType, FLockSlot).Offset;
}

int64_t TNOXJob::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Job, LockType, FLockSlot).Length;
}

TNOXConfigObject* TNOXJobs::CreateObject() { return new TNOXJob(Config()); }

String TNOXJobs::GetTypeName() const { return u"job"; }

// ---- body ------------------------------------------------------------------------------------

TNOXCatalog* TNOXJob::ConfigCatalog() const {
  TNOXConfigServices* Services = ConfigServices(Config());
  TNOXConfigObjects* Databases = Services ? Services->GetDatabases() : nullptr;
  // Also reached when the configuration offers no services at all, since Databases is null then
  // too.
  if (!Databases)
    throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"database", ConfigurationDatabaseName, u"", u""));
  auto* Database = static_cast<TNOXDatabaseContainer*>(Databases->FindByName(ConfigurationDatabaseName, true));
  auto* Catalog = dynamic_cast<TNOXCatalog*>(Database->Catalog());
  if (!Catalog) Database->CatalogNotReadError();
  return Catalog;
}

void TNOXJob::Compile() {
  TNOXCatalog* Catalog = ConfigCatalog();
  // A body last compiled against a catalog that has since been replaced (the configuration was
  // read again) must not return to it: it starts over from its text.
  if (FDefinition->OriginalCatalog() && FDefinition->OriginalCatalog() != Catalog) {
    auto Fresh = std::make_unique<TNOXJobRoutine>(this);
    Fresh->Assign(*FDefinition, false);
    // Destroys the old routine, so a pointer taken from Definition() before Compile may no longer
    // be used afterwards.
    FDefinition = std::move(Fresh);
  }
  // The catalog is set before compiling because the body's names are resolved against it.
  FDefinition->SetCatalog(Catalog);
  FDefinition->Compile();
}

void TNOXJob::Decompile() { FDefinition->Decompile(); }

}  // namespace nox
