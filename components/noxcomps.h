// The engine component: the whole engine offered to an application as components.
//
// One process-wide TNOXEngineInstance owns the engine manager (or, for a server engine, the server
// engine), holds every engine-wide setting, keeps the session components with their automatic
// session numbers and forwards the server's events to the application. TNOXEngine is its component
// face: any number of engine components may exist, all reading and writing the one instance, which
// lives from the first engine component's creation to the last one's destruction. Starting copies
// the settings into the engine manager's settings and opens it; stopping disconnects every session
// component first. TNOXEngine also offers the SQL-literal conversions between values and SQL text.
//
// The defaults of the signature and the encryption passwords are the engine settings' own; no
// setting here is ever written to a file, and passwords are never logged or traced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxcommon.h"
#include "noxdsclasses.h"
#include "noxdsdb.h"
#include "noxenginesettings.h"
#include "noxserverlink.h"
#include "noxstream.h"

namespace nox {

class TNOXEngineManager;

enum TNOXEngineType : int32_t { etClient, etServer };

// The engine's index cache budget in megabytes: its default (storage's default budget) and the
// largest value accepted.
inline constexpr int32_t DefaultIndexCacheBudgetMB = 128;
inline constexpr int32_t MaxIndexCacheBudgetMB = 1048576;

enum class TNOXYearMonthIntervalType : int32_t { ymUnknown, ymYear, ymMonth, ymYearMonth };
enum class TNOXDayTimeIntervalType : int32_t {
  dtUnknown, dtDay, dtHour, dtMinute, dtSecond, dtMSecond, dtDayHour, dtDayMinute, dtDaySecond, dtDayMSecond,
  dtHourMinute, dtHourSecond, dtHourMSecond, dtMinuteSecond, dtMinuteMSecond, dtSecondMSecond
};

// The interval type of a year-month or day-time qualifier; ymUnknown or dtUnknown for any other.
TNOXYearMonthIntervalType YearMonthIntervalTypeOf(int32_t Qualifier);
TNOXDayTimeIntervalType DayTimeIntervalTypeOf(int32_t Qualifier);

// A session component as the engine keeps it: registered with the engine instance (when one
// exists) in its constructor and unregistered in its destructor.
class TNOXSessionBase : public TComponent {
public:
  explicit TNOXSessionBase(TComponent* AOwner);
  ~TNOXSessionBase() override;

  // True for the first session registered with the engine.
  bool Default() const { return FDefault; }
  void SetDefault(bool Value) { FDefault = Value; }
  virtual String SessionName() const = 0;
  virtual void SetSessionName(const String& Value) = 0;
  // Connects or disconnects the session.
  virtual void SetConnected(bool Value) = 0;

private:
  bool FDefault = false;
};

// Makes a session component without owner for OpenSession.
using TNOXSessionFactory = std::function<TNOXSessionBase*()>;

using TNOXServerSessionEvent = std::function<void(TComponent* Sender, TNOXServerSessionEventType EventType,
                                                  const TNOXServerSession& Session, void*& UserObject)>;
using TNOXServerSessionLoginEvent =
    std::function<void(TComponent* Sender, const String& UserName, const String& UserPassword,
                       const String& ProcessName, int32_t ThreadID, int64_t ReleaseNumber, int32_t BuildNumber,
                       bool& AllowLogin)>;
using TNOXServerProcedureEvent = std::function<void(TComponent* Sender, TNOXServerProcedure& ServerProcedure)>;
using TNOXServerTraceEvent = std::function<void(TComponent* Sender, const TNOXServerTrace& Trace)>;

// A handler with the engine component through which it was last assigned.
template <class THandler>
struct TNOXEventSlot {
  THandler Handler;
  TComponent* Sender = nullptr;
};

// The shared state behind every engine component (one per process).
class TNOXEngineInstance {
public:
  // A stopped client engine with every setting at its default.
  TNOXEngineInstance();
  // Stops the engine and frees the session components still registered.
  ~TNOXEngineInstance();
  TNOXEngineInstance(const TNOXEngineInstance&) = delete;
  TNOXEngineInstance& operator=(const TNOXEngineInstance&) = delete;

  // Every setting at its start-up default; clears the start, stop and session-event handlers.
  void SetDefaults();
  bool GetActive() const;
  // Starts or stops the engine; an equal state does nothing. A failed start leaves it stopped,
  // fires BeforeStop and AfterStop, and raises the failure as an ENOXError (foreign exceptions
  // pass unchanged).
  void SetActive(bool Value);
  // "Cannot perform this operation when the engine has not been started" / "... has been started".
  void CheckStarted() const;
  void CheckNotStarted() const;
  // Replaces the engine manager by a client one or a server engine; refused while started.
  void SetEngineType(TNOXEngineType Value);
  TNOXEngineManager& Handle() const { return *FHandle; }

  // ---- session components (all under the session lock) -------------------------------------------
  // Registers Session; the first registered while none is becomes the default session.
  void AddSession(TNOXSessionBase* Session);
  // Unregisters Session; an absent one changes nothing.
  void RemoveSession(TNOXSessionBase* Session);
  // Disconnects every session component, last first.
  void CloseAllSessions();
  // Frees every session component, last first.
  void FreeSessions();
  int32_t GetSessionCount();
  // The session at Index (0 <= Index < GetSessionCount()).
  TNOXSessionBase* GetSession(int32_t Index);
  // The default session for an empty name, else the first of that name (without case and
  // trailing blanks), or null.
  TNOXSessionBase* FindSession(const String& Name);
  // As FindSession; raises "Session name '%s' is not valid" when there is none.
  TNOXSessionBase* GetSessionByName(const String& Name);
  // Replaces List by the session names in list order.
  void GetSessionNames(std::vector<String>& List);
  // The session of that name, else a new one from the session factory named Name; connected.
  TNOXSessionBase* OpenSession(const String& Name);
  // The lowest free session number, now taken.
  int32_t AllocSessionNumber();
  // Frees a session number; a negative one does nothing.
  void FreeSessionNumber(int32_t Number);

  // ---- server queries (each raises unless started; client engines answer 0, -1 or False) ----------
  double GetServerUTCDateTime();
  int64_t GetServerUpTime();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

  // ---- server hooks (run on the server's connection threads) -------------------------------------
  void ServerSessionEvent(TNOXServerSessionEventType EventType, TNOXServerSessionSource& SessionManager);
  // True unless the application's handler refuses the login.
  bool ServerSessionLogin(const String& UserName, const String& UserPassword, const String& ProcessName,
                          int32_t ThreadID, int64_t ReleaseNumber, int32_t BuildNumber);
  void ServerProcedure(TNOXServerProcedureCall& Procedure);
  void ServerTrace(const TNOXServerTraceSession& Session, const TNOXCommsTrace& Trace);

private:
  friend class TNOXEngine;
  // Session components take their defaults from the engine-wide settings.
  friend class TNOXSession;

  void Start();
  void Stop();
  // A failed start: the engine manager closed again, BeforeStop and AfterStop fired.
  void UndoStart();
  void CopySettingsToEngine();
  void CopyServerSettings();
  void CreateEngineManager(TNOXEngineType Type);
  // Detaches every handler assigned through Sender (a component being destroyed).
  void ForgetSender(TComponent* Sender);

  bool FStoreActive = true;
  std::unique_ptr<TNOXEngineManager> FClientManager;
  std::unique_ptr<TNOXServerEngineControl> FServer;
  TNOXEngineManager* FHandle = nullptr;
  TNOXEngineType FEngineType = etClient;
  bool FUseLocalSessionEngineSettings = false;
  String FSignature;
  String FEncryptionPassword;
  bool FConfigMemory = false;
  String FConfigPath;
  String FConfigName;
  String FConfigExtension;
  String FLockExtension;
  String FLogExtension;
  int32_t FMaxLogFileSize = DefaultMaximumLogFileSize;
  TNOXLogCategories FLogCategories = AllLogCategories;
  String FCatalogName;
  String FCatalogExtension;
  String FBackupExtension;
  String FUpdateExtension;
  std::vector<TNOXSessionBase*> FSessions;
  TNOXCriticalSection FSessionSection;
  TBits FSessionNumbers;
  bool FLargeFileSupport = false;
  bool FExclusiveFileAccess = false;
  TNOXCharacterSet FCharacterSet = csUnicode;
  bool FStandardNullBehavior = true;
  String FTableExtension;
  String FTableIndexExtension;
  String FTableBlobExtension;
  String FTablePublishExtension;
  String FTempTablesPath;
  bool FShowUserPasswords = false;
  bool FShowDatabaseCatalogInfo = true;
  bool FCacheModules = false;
  int32_t FIndexCacheBudgetMB = DefaultIndexCacheBudgetMB;
  String FServerName;
  String FServerDescription;
  String FServerAddress;
  int32_t FServerPort = 0;
  int32_t FServerThreadCacheSize = 0;
  String FServerEncryptionPassword;
  bool FServerEncryptedOnly = false;
  int32_t FServerSessionTimeout = 0;
  int32_t FServerDeadSessionInterval = 0;
  int32_t FServerDeadSessionExpiration = 0;
  int32_t FServerMaxDeadSessions = 0;
  std::vector<String> FServerAuthorizedAddresses;
  std::vector<String> FServerBlockedAddresses;
  bool FServerRunJobs = true;
  String FServerJobCategory;
  bool FServerTrace = false;
  TNOXEventSlot<TNotifyEvent> FBeforeStart, FBeforeStop, FAfterStart, FAfterStop;
  TNOXEventSlot<TNOXServerSessionEvent> FOnServerSessionEvent;
  TNOXEventSlot<TNOXServerSessionLoginEvent> FOnServerSessionLogin;
  TNOXEventSlot<TNOXServerProcedureEvent> FOnServerProcedure;
  TNOXEventSlot<TNOXServerTraceEvent> FOnServerTrace;
};

class TNOXEngine : public TComponent {
public:
  // Creates the shared instance for the first engine component; a designed component that joins
  // exactly one other stops the instance and restores its defaults.
  explicit TNOXEngine(TComponent* AOwner);
  // The last engine component frees the instance. Handlers assigned through this one are dropped.
  ~TNOXEngine() override;

  // Registers how OpenSession makes a session component (the session unit sets it).
  static void SetSessionFactory(TNOXSessionFactory Factory);
  // The shared instance; null while no engine component exists.
  static TNOXEngineInstance* Instance() { return FInstance; }

  // ---- properties, all shared by every engine component --------------------------------------------
  bool Active() const;
  // Starts or stops the engine; while loading only recorded (and the engine stopped) until Loaded.
  void SetActive(bool Value);
  // "2.25 Build 5".
  String EngineVersion() const;
  TNOXEngineType EngineType() const { return Inst().FEngineType; }
  void SetEngineType(TNOXEngineType Value) { Inst().SetEngineType(Value); }
  bool UseLocalSessionEngineSettings() const { return Inst().FUseLocalSessionEngineSettings; }
  void SetUseLocalSessionEngineSettings(bool Value);
  const String& Signature() const { return Inst().FSignature; }
  // Case-sensitive; trailing blanks alone change nothing.
  void SetSignature(const String& Value);
  const String& EncryptionPassword() const { return Inst().FEncryptionPassword; }
  void SetEncryptionPassword(const String& Value);
  bool LargeFileSupport() const { return Inst().FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool ExclusiveFileAccess() const { return Inst().FExclusiveFileAccess; }
  void SetExclusiveFileAccess(bool Value);
  TNOXCharacterSet CharacterSet() const { return Inst().FCharacterSet; }
  void SetCharacterSet(TNOXCharacterSet Value);
  bool StandardNullBehavior() const { return Inst().FStandardNullBehavior; }
  void SetStandardNullBehavior(bool Value);
  bool ConfigMemory() const { return Inst().FConfigMemory; }
  void SetConfigMemory(bool Value);
  const String& ConfigPath() const { return Inst().FConfigPath; }
  void SetConfigPath(const String& Value);
  const String& ConfigName() const { return Inst().FConfigName; }
  void SetConfigName(const String& Value);
  // Extensions: an empty value is ignored, a "." is put in front when missing.
  const String& ConfigExtension() const { return Inst().FConfigExtension; }
  void SetConfigExtension(const String& Value);
  const String& LockExtension() const { return Inst().FLockExtension; }
  void SetLockExtension(const String& Value);
  const String& LogExtension() const { return Inst().FLogExtension; }
  void SetLogExtension(const String& Value);
  int32_t MaxLogFileSize() const { return Inst().FMaxLogFileSize; }
  // Values below 262144 are stored as 262144.
  void SetMaxLogFileSize(int32_t Value);
  TNOXLogCategories LogCategories() const { return Inst().FLogCategories; }
  void SetLogCategories(TNOXLogCategories Value);
  const String& CatalogName() const { return Inst().FCatalogName; }
  void SetCatalogName(const String& Value);
  const String& CatalogExtension() const { return Inst().FCatalogExtension; }
  void SetCatalogExtension(const String& Value);
  const String& BackupExtension() const { return Inst().FBackupExtension; }
  void SetBackupExtension(const String& Value);
  const String& UpdateExtension() const { return Inst().FUpdateExtension; }
  void SetUpdateExtension(const String& Value);
  const String& TableExtension() const { return Inst().FTableExtension; }
  void SetTableExtension(const String& Value);
  const String& TableIndexExtension() const { return Inst().FTableIndexExtension; }
  void SetTableIndexExtension(const String& Value);
  const String& TableBlobExtension() const { return Inst().FTableBlobExtension; }
  void SetTableBlobExtension(const String& Value);
  const String& TablePublishExtension() const { return Inst().FTablePublishExtension; }
  void SetTablePublishExtension(const String& Value);
  // Whether information tables may show user passwords; off by default.
  bool ShowUserPasswords() const { return Inst().FShowUserPasswords; }
  void SetShowUserPasswords(bool Value);
  bool ShowDatabaseCatalogInfo() const { return Inst().FShowDatabaseCatalogInfo; }
  void SetShowDatabaseCatalogInfo(bool Value);
  bool CacheModules() const { return Inst().FCacheModules; }
  void SetCacheModules(bool Value);
  // Megabytes of index pages that all index caches of the process together may hold past their
  // configured sizes (whole indexes kept for point lookups); 0 keeps every index cache bounded.
  // Set in storage when the engine starts.
  int32_t IndexCacheBudgetMB() const { return Inst().FIndexCacheBudgetMB; }
  // Raises for a value below 0 or above MaxIndexCacheBudgetMB.
  void SetIndexCacheBudgetMB(int32_t Value);
  const String& ServerName() const { return Inst().FServerName; }
  void SetServerName(const String& Value);
  const String& ServerDescription() const { return Inst().FServerDescription; }
  void SetServerDescription(const String& Value);
  const String& ServerAddress() const { return Inst().FServerAddress; }
  void SetServerAddress(const String& Value);
  int32_t ServerPort() const { return Inst().FServerPort; }
  void SetServerPort(int32_t Value);
  int32_t ServerThreadCacheSize() const { return Inst().FServerThreadCacheSize; }
  // Values below 1 are stored as 1.
  void SetServerThreadCacheSize(int32_t Value);
  const String& ServerEncryptionPassword() const { return Inst().FServerEncryptionPassword; }
  void SetServerEncryptionPassword(const String& Value);
  bool ServerEncryptedOnly() const { return Inst().FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value);
  int32_t ServerSessionTimeout() const { return Inst().FServerSessionTimeout; }
  // Seconds; values below 60 are stored as 60.
  void SetServerSessionTimeout(int32_t Value);
  int32_t ServerDeadSessionInterval() const { return Inst().FServerDeadSessionInterval; }
  // Seconds; values below 30 are stored as 30.
  void SetServerDeadSessionInterval(int32_t Value);
  int32_t ServerDeadSessionExpiration() const { return Inst().FServerDeadSessionExpiration; }
  // Seconds; values below 10 are stored as 10.
  void SetServerDeadSessionExpiration(int32_t Value);
  int32_t ServerMaxDeadSessions() const { return Inst().FServerMaxDeadSessions; }
  // Values below 1 are stored as 1.
  void SetServerMaxDeadSessions(int32_t Value);
  // Address patterns; by default every address ("*") is authorized.
  const std::vector<String>& ServerAuthorizedAddresses() const { return Inst().FServerAuthorizedAddresses; }
  void SetServerAuthorizedAddresses(const std::vector<String>& Value);
  const std::vector<String>& ServerBlockedAddresses() const { return Inst().FServerBlockedAddresses; }
  void SetServerBlockedAddresses(const std::vector<String>& Value);
  bool ServerRunJobs() const { return Inst().FServerRunJobs; }
  void SetServerRunJobs(bool Value);
  const String& ServerJobCategory() const { return Inst().FServerJobCategory; }
  // Compared without case: a change of case alone changes nothing.
  void SetServerJobCategory(const String& Value);
  bool ServerTrace() const { return Inst().FServerTrace; }
  // Applied at once to a server engine's tracing; a client engine only keeps it.
  void SetServerTrace(bool Value);
  bool StoreActive() const { return Inst().FStoreActive; }
  void SetStoreActive(bool Value) { Inst().FStoreActive = Value; }
  const String& TempTablesPath() const { return Inst().FTempTablesPath; }
  void SetTempTablesPath(const String& Value);

  // ---- events: this component becomes the sender ----------------------------------------------------
  void SetBeforeStart(TNotifyEvent Handler) { Inst().FBeforeStart = {std::move(Handler), this}; }
  void SetBeforeStop(TNotifyEvent Handler) { Inst().FBeforeStop = {std::move(Handler), this}; }
  void SetAfterStart(TNotifyEvent Handler) { Inst().FAfterStart = {std::move(Handler), this}; }
  void SetAfterStop(TNotifyEvent Handler) { Inst().FAfterStop = {std::move(Handler), this}; }
  void SetOnServerSessionEvent(TNOXServerSessionEvent Handler) { Inst().FOnServerSessionEvent = {std::move(Handler), this}; }
  void SetOnServerSessionLogin(TNOXServerSessionLoginEvent Handler) { Inst().FOnServerSessionLogin = {std::move(Handler), this}; }
  void SetOnServerProcedure(TNOXServerProcedureEvent Handler) { Inst().FOnServerProcedure = {std::move(Handler), this}; }
  void SetOnServerTrace(TNOXServerTraceEvent Handler) { Inst().FOnServerTrace = {std::move(Handler), this}; }

  // ---- operations, forwarded to the instance ---------------------------------------------------------
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  int32_t SessionCount() const { return Inst().GetSessionCount(); }
  TNOXEngineManager& Handle() const { return Inst().Handle(); }
  // The operating system's temporary folder now, whatever TempTablesPath holds.
  String GetTempTablesPath() const;
  TNOXSessionBase* FindSession(const String& Name) { return Inst().FindSession(Name); }
  void GetSessionNames(std::vector<String>& List) { Inst().GetSessionNames(List); }
  TNOXSessionBase* OpenSession(const String& Name) { return Inst().OpenSession(Name); }
  double GetServerUTCDateTime() { return Inst().GetServerUTCDateTime(); }
  int64_t GetServerUpTime() { return Inst().GetServerUpTime(); }
  int32_t GetServerSessionCount() { return Inst().GetServerSessionCount(); }
  int32_t GetServerConnectedSessionCount() { return Inst().GetServerConnectedSessionCount(); }
  bool DisconnectServerSession(int32_t SessionID) { return Inst().DisconnectServerSession(SessionID); }
  bool RemoveServerSession(int32_t SessionID) { return Inst().RemoveServerSession(SessionID); }
  void AddSession(TNOXSessionBase* Session) { Inst().AddSession(Session); }
  void RemoveSession(TNOXSessionBase* Session) { Inst().RemoveSession(Session); }
  int32_t GetSessionCount() { return Inst().GetSessionCount(); }
  TNOXSessionBase* GetSession(int32_t Index) { return Inst().GetSession(Index); }
  TNOXSessionBase* GetSessionByName(const String& Name) { return Inst().GetSessionByName(Name); }
  int32_t AllocSessionNumber() { return Inst().AllocSessionNumber(); }
  void FreeSessionNumber(int32_t Number) { Inst().FreeSessionNumber(Number); }

  // ---- SQL-literal conversions; failures raise EConvertError ------------------------------------------
  // A single-quoted SQL string: quotes doubled, control codes other than CR and LF as '+#n+'.
  static String QuotedSQLStr(StringView Value);
  // A double-quoted SQL identifier, inner double quotes doubled.
  static String QuotedSQLIdent(StringView Value);
  // YYYY-MM-DD of a date-time.
  static String DateToSQLStr(double Value);
  // The time of day, 24-hour with MilitaryTime, else 12-hour with AM or PM.
  static String TimeToSQLStr(double Value, bool MilitaryTime);
  static String DateTimeToSQLStr(double Value, bool MilitaryTime);
  static double SQLStrToDate(StringView Value);
  static double SQLStrToTime(StringView Value);
  static double SQLStrToDateTime(StringView Value);
  // Empty for ymUnknown.
  static String YearMonthIntervalToSQLStr(int32_t Value, TNOXYearMonthIntervalType IntervalType);
  // 0 for ymUnknown without reading the text.
  static int32_t SQLStrToYearMonthInterval(StringView Value, TNOXYearMonthIntervalType IntervalType);
  // Empty for dtUnknown.
  static String DayTimeIntervalToSQLStr(int64_t Value, TNOXDayTimeIntervalType IntervalType);
  // 0 for dtUnknown without reading the text.
  static int64_t SQLStrToDayTimeInterval(StringView Value, TNOXDayTimeIntervalType IntervalType);
  static String BooleanToSQLStr(bool Value);
  static bool SQLStrToBoolean(StringView Value);
  static String FloatToSQLStr(double Value);
  static double SQLStrToFloat(StringView Value);
  // Value in ten-thousandths; padded to Scale decimals when Scale is not 0.
  static String CurrToSQLStr(int64_t Value, int32_t Scale);
  static int64_t SQLStrToCurr(StringView Value);
  static String BinaryToSQLStr(const TBytes& Value);
  static TBytes SQLStrToBinary(StringView Value);

protected:
  // Applies an Active recorded while loading; at design time a failure goes to the application's
  // exception handler instead of the caller.
  void Loaded() override;

private:
  static TNOXEngineInstance& Inst() { return *FInstance; }

  void SetRefused(bool& Field, bool Value);
  void SetRefused(int32_t& Field, int32_t Value);
  void SetRefused(String& Field, const String& Value);
  // Stores max(Value, Minimum) under the refusal rule.
  void SetAtLeast(int32_t& Field, int32_t Value, int32_t Minimum);
  void SetExtension(String& Field, const String& Value);
  // Case-sensitive, trailing blanks ignored.
  void SetSecret(String& Field, const String& Value);

  static inline TNOXEngineInstance* FInstance = nullptr;
  static inline int32_t FEngineCount = 0;
  bool FStreamedActive = false;
};

}  // namespace nox
