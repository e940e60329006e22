// Jobs: named procedural SQL that the database server runs on a schedule as a given user, with the
// two schedule computations (is the job due now, when is it next due), its record and its text.
//
// Job record (after the lockable record; little-endian, strings in the memory stream's format,
// currency as its int64 of ten-thousandths):
//   UserVersion currency (read from version 2.04) | RunUserName string | RunCategory string |
//   RunType int32 | StartDate int32 | EndDate int32 | StartTime int32 | EndTime int32 |
//   Interval int32 | Days[1..7] 7 bool | DayNumber int32 | DayOfMonth int32 | DayOfWeek int32 |
//   Months[1..12] 12 bool | Definition string (the body's text) | LastRun int64 |
//   RoutineVersion currency (read from version 2.04) | LockSlot int32
// Writers always write every field. A daily, hourly, every-n-hours or every-n-minutes job read
// with no weekday selected gets all seven.
#pragma once

#include <array>
#include <memory>

#include "noxcatalogexpr.h"
#include "noxlockable.h"

namespace nox {

class TNOXUser;

// Run types of a job's schedule.
enum TNOXJobRunType : int32_t {
  jrOnce = 0,
  jrDaily = 1,
  jrWeekly = 2,
  jrMonthly = 3,
  jrEveryDays = 4,
  jrEveryWeeks = 5,
  jrHourly = 6,
  jrEveryHours = 7,
  jrEveryMinutes = 8,
  jrAtServerStart = 9
};

class TNOXJob : public TNOXLockableConfigObject, public TNOXRoutineOwner {
public:
  // Enabled, version 1.00, an empty body, RoutineVersion = the configuration's version.
  explicit TNOXJob(TNOXConfigObject* OwnerConfig);
  ~TNOXJob() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  int64_t UserVersion() const { return FUserVersion; }
  void SetUserVersion(int64_t Value);
  const String& RunUserName() const { return FRunUserName; }
  void SetRunUserName(StringView Value);
  // The user the job runs as; nullptr when the name is empty or names no user. Such a job must
  // not run: the caller logs the failure instead of running it as anybody else.
  TNOXUser* RunUser();
  // Takes User's name.
  void SetRunUser(TNOXUser* User);
  const String& RunCategory() const { return FRunCategory; }
  // Compared ignoring case.
  void SetRunCategory(StringView Value);
  int32_t RunType() const { return FRunType; }
  void SetRunType(int32_t Value);
  int32_t StartDate() const { return FStartDate; }
  void SetStartDate(int32_t Value);
  int32_t EndDate() const { return FEndDate; }
  void SetEndDate(int32_t Value);
  int32_t StartTime() const { return FStartTime; }
  // Stores the time with its milliseconds set to 0.
  void SetStartTime(int32_t Value);
  int32_t EndTime() const { return FEndTime; }
  // Stores the time with its milliseconds set to 999.
  void SetEndTime(int32_t Value);
  int32_t Interval() const { return FInterval; }
  void SetInterval(int32_t Value);
  // Weekday Index 1 (Monday) .. 7 (Sunday).
  bool Days(int32_t Index) const { return FDays[size_t(Index - 1)]; }
  void SetDays(int32_t Index, bool Value);
  int32_t DayNumber() const { return FDayNumber; }
  void SetDayNumber(int32_t Value);
  // 0 = DayNumber; 1 First .. 4 Fourth, 5 Last occurrence of DayOfWeek.
  int32_t DayOfMonth() const { return FDayOfMonth; }
  void SetDayOfMonth(int32_t Value);
  int32_t DayOfWeek() const { return FDayOfWeek; }
  void SetDayOfWeek(int32_t Value);
  // Month Index 1 (January) .. 12.
  bool Months(int32_t Index) const { return FMonths[size_t(Index - 1)]; }
  void SetMonths(int32_t Index, bool Value);
  // The job's body, owned by the job; a change of its text decompiles it and marks the job
  // modified.
  TNOXJobRoutine* Definition() const { return FDefinition.get(); }
  int64_t LastRun() const { return FLastRun; }
  void SetLastRun(int64_t Value);
  int64_t RoutineVersion() const { return FRoutineVersion; }
  int64_t GetRoutineVersion() const override { return FRoutineVersion; }
  bool InProgress() const { return FInProgress; }
  void SetInProgress(bool Value) { FInProgress = Value; }
  bool PrepareError() const { return FPrepareError; }
  void SetPrepareError(bool Value) { FPrepareError = Value; }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  // "Mon, Tue, ..." of the selected weekdays.
  String DayNames() const;
  // "Jan, Feb, ..." of the selected months.
  String MonthNames() const;
  // "First Mon" ... "Last Sun" of DayOfMonth and DayOfWeek.
  String DayOfMonthName() const;

  // Whether the job is due at the current local time (at server start when IsStartup).
  bool RequiresScheduling(bool IsStartup);
  // Whether the job is due at the local timestamp Now.
  bool RequiresSchedulingAt(bool IsStartup, int64_t Now) const;
  // The next local timestamp at which the job is expected to be due; 0 when none.
  int64_t NextRun();
  // The same, seen from the local timestamp Now.
  int64_t NextRunAt(int64_t Now) const;

  // Raises 100 with the day-number range 1 to 31.
  virtual void DayNumberError();

  // Also stamps RoutineVersion with the configuration's version when Value is true.
  void SetModified(bool Value) override;
  String GetTypeName() const override;
  bool GetUseAttributes() const override { return true; }
  void ResetReferences() override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  // Compiles the body against the catalog of the "Configuration" database (raising when that
  // database is missing or its catalog is not read).
  void Compile() override;
  // Drops the body's compiled tree.
  void Decompile() override;

private:
  // The catalog of the configuration's "Configuration" database.
  TNOXCatalog* ConfigCatalog() const;
  // Whether the monthly day rule holds for Day.
  bool MonthlyDayMatches(int32_t Day) const;
  bool InDateWindow(int32_t Day) const { return FStartDate <= Day && Day <= FEndDate; }
  bool InTimeWindow(int32_t Time) const { return FStartTime <= Time && Time <= FEndTime; }
  bool WeekdaySelected(int32_t Day) const;
  bool HourlyDue(int64_t Now, int32_t Hours) const;
  bool MinutesDue(int64_t Now) const;
  // The schedule clause of the CREATE text.
  String ScheduleSQL() const;
  // The body from its first BEGIN word on.
  String BodySQL() const;

  bool FEnabled = true;
  int64_t FUserVersion = 10000;
  String FRunUserName;
  String FRunCategory;
  int32_t FRunType = jrOnce;
  int32_t FStartDate = 0;
  int32_t FEndDate = 0;
  int32_t FStartTime = 0;
  int32_t FEndTime = 0;
  int32_t FInterval = 0;
  std::array<bool, 7> FDays{};
  int32_t FDayNumber = 0;
  int32_t FDayOfMonth = 0;
  int32_t FDayOfWeek = 0;
  std::array<bool, 12> FMonths{};
  std::unique_ptr<TNOXJobRoutine> FDefinition;
  int64_t FLastRun = 0;
  int64_t FRoutineVersion = 0;
  bool FInProgress = false;
  bool FPrepareError = false;
  int32_t FLockSlot = 0;
};

// The configuration's jobs, at most 4,096.
class TNOXJobs : public TNOXConfigObjects {
public:
  explicit TNOXJobs(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}
  TNOXJob* GetJob(int32_t Index) const { return static_cast<TNOXJob*>(Objects(Index)); }
  TNOXConfigObject* CreateObject() override;
  String GetTypeName() const override;
  int32_t GetMaxCount() const override { return 4096; }
};

}  // namespace nox
