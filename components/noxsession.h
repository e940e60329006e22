// The session component: one engine session, local or remote, offered to an application.
//
// TNOXSession holds the session's settings (row locking, progress, login, the local file settings
// and the remote connection settings), makes the session manager when it connects (a mixed session
// for a local session, a remote session otherwise), opens and logs it in, and keeps the database
// components attached to it. It also lists databases, copies store files to and from streams and
// calls server procedures over a remote session.
//
// LoginPassword, LocalEncryptionPassword and RemoteEncryptionPassword live in memory only: they go
// to the session manager and nowhere else, and no message or trace shows them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "noxcomps.h"
#include "noxdsdb.h"
#include "noxthread.h"

namespace nox {

class TNOXCommsTrace;
class TNOXDatabase;
class TNOXQuery;
class TNOXRemoteSessionBase;
class TNOXSession;
class TNOXScript;
class TNOXSessionManager;
class TNOXStream;

enum TNOXSessionType : int32_t { stLocal, stRemote };
enum TNOXRecordLockProtocol : int32_t { lpPessimistic, lpOptimistic };

// What a remote session's trace tells about one request.
struct TNOXRemoteTrace {
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  String FunctionName;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  String Info;
};

using TNOXSessionLoginEvent =
    std::function<void(TNOXSession* Sender, String& UserName, String& Password, bool& Continue)>;
using TNOXRemoteTimeoutEvent = std::function<void(TNOXSession* Sender, bool& StayConnected)>;
using TNOXRemoteProgressEvent = std::function<void(TNOXSession* Sender, int32_t NumBytes, int32_t PercentDone)>;
using TNOXRemoteReconnectEvent = std::function<void(TNOXSession* Sender, bool& Continue, bool& StopAsking)>;
using TNOXRemoteTraceEvent = std::function<void(TNOXSession* Sender, const TNOXRemoteTrace& Trace)>;
// The progress, status and log events of session and database components.
using TNOXComponentProgressEvent = std::function<void(TComponent* Sender, int32_t PercentDone, bool& Continue)>;
using TNOXComponentStatusMessageEvent = std::function<void(TComponent* Sender, const String& StatusMessage)>;
using TNOXComponentLogMessageEvent = std::function<void(TComponent* Sender, const String& LogMessage)>;

// The platform's remote-login dialog: asks for UserName and Password; False cancels.
using TNOXRemoteLoginDialog = std::function<bool(String& UserName, String& Password)>;
// Installs the remote-login dialog (an empty function removes it).
void SetRemoteLoginDialog(TNOXRemoteLoginDialog Dialog);

class TNOXDatabaseManager;

// Prepares SQL on Database, runs it and appends column 1 (the name; column 0 is the ID) of every
// result row to Names; the statement and its result are freed again, also on failure.
void AppendNameColumns(TNOXDatabaseManager& Database, StringView SQL, std::vector<String>& Names);

class TNOXSession : public TNOXSessionBase {
public:
  // Raises "This auto-session already exists" when Owner holds an auto-session; otherwise
  // registers with the engine and takes its defaults from the engine's settings.
  explicit TNOXSession(TComponent* AOwner);
  // Disconnects (errors swallowed), releases the auto-session number and unregisters.
  ~TNOXSession() override;

  // ---- connection -------------------------------------------------------------------------------------
  bool Connected() const { return FHandle != nullptr; }
  // Connects or disconnects; while loading only recorded until Loaded.
  void SetConnected(bool Value) override;
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // The session manager; connects first when disconnected.
  TNOXSessionManager* Handle();
  String EngineVersion() const;
  // The logged-in user's name; empty when disconnected.
  String CurrentUser();
  // A connected remote session's handle on the server, else 0.
  int32_t CurrentRemoteID();

  // ---- names -------------------------------------------------------------------------------------------
  String SessionName() const override { return FSessionName; }
  // Refused while connected and on an auto-session; a name another session holds raises.
  void SetSessionName(const String& Value) override;
  bool AutoSessionName() const { return FAutoSessionName; }
  // On: refused while connected or beside another session of the owner; takes an automatic
  // number and names the session after the component. Off: gives the number back.
  void SetAutoSessionName(bool Value);
  // Renames an auto-session after its component.
  void SetName(const String& Value) override;
  const String& SessionDescription() const { return FSessionDescription; }
  void SetSessionDescription(const String& Value);
  // The automatic session number, -1 when none.
  int32_t SessionNumber() const { return FSessionNumber; }

  // ---- settings (refused while connected unless said otherwise) ---------------------------------------
  bool KeepConnections() const { return FKeepConnections; }
  // Plain field; given to temporary database components as their KeepConnection.
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  // The session's FlushWrites (on by default: writes survive a power cut whole).
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  // The four row-lock settings reach a connected session at once.
  TNOXRecordLockProtocol RecordLockProtocol() const { return FRecordLockProtocol; }
  void SetRecordLockProtocol(TNOXRecordLockProtocol Value);
  int32_t RecordLockRetryCount() const { return FRecordLockRetryCount; }
  // Negative values become 0.
  void SetRecordLockRetryCount(int32_t Value);
  int32_t RecordLockWaitTime() const { return FRecordLockWaitTime; }
  // Milliseconds; negative values become 0.
  void SetRecordLockWaitTime(int32_t Value);
  bool RecordChangeDetection() const { return FRecordChangeDetection; }
  void SetRecordChangeDetection(bool Value);
  const String& LoginUser() const { return FLoginUser; }
  void SetLoginUser(const String& Value);
  // Kept in memory only.
  void SetLoginPassword(const String& Value);
  int32_t ProgressTimeInterval() const { return FProgressTimeInterval; }
  // Milliseconds; values below 100 become 100.
  void SetProgressTimeInterval(int32_t Value);
  TNOXSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TNOXSessionType Value);
  TNOXCharacterSet CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(TNOXCharacterSet Value);

  // Local settings: used only when the engine's UseLocalSessionEngineSettings is on.
  const String& LocalSignature() const { return FLocalSignature; }
  // Case-sensitive; trailing blanks alone change nothing.
  void SetLocalSignature(const String& Value);
  // Kept in memory only; the same comparison as LocalSignature.
  void SetLocalEncryptionPassword(const String& Value);
  bool LocalLargeFileSupport() const { return FLocalLargeFileSupport; }
  void SetLocalLargeFileSupport(bool Value);
  bool LocalStandardNullBehavior() const { return FLocalStandardNullBehavior; }
  void SetLocalStandardNullBehavior(bool Value);
  bool LocalConfigMemory() const { return FLocalConfigMemory; }
  void SetLocalConfigMemory(bool Value);
  const String& LocalConfigPath() const { return FLocalConfigPath; }
  void SetLocalConfigPath(const String& Value);
  const String& LocalConfigName() const { return FLocalConfigName; }
  void SetLocalConfigName(const String& Value);
  // Extensions: an empty value is ignored, a "." is put in front when missing.
  const String& LocalConfigExtension() const { return FLocalConfigExtension; }
  void SetLocalConfigExtension(const String& Value);
  const String& LocalLockExtension() const { return FLocalLockExtension; }
  void SetLocalLockExtension(const String& Value);
  const String& LocalLogExtension() const { return FLocalLogExtension; }
  void SetLocalLogExtension(const String& Value);
  int32_t LocalMaxLogFileSize() const { return FLocalMaxLogFileSize; }
  void SetLocalMaxLogFileSize(int32_t Value);
  TNOXLogCategories LocalLogCategories() const { return FLocalLogCategories; }
  void SetLocalLogCategories(TNOXLogCategories Value);
  const String& LocalCatalogName() const { return FLocalCatalogName; }
  void SetLocalCatalogName(const String& Value);
  const String& LocalCatalogExtension() const { return FLocalCatalogExtension; }
  void SetLocalCatalogExtension(const String& Value);
  const String& LocalBackupExtension() const { return FLocalBackupExtension; }
  void SetLocalBackupExtension(const String& Value);
  const String& LocalUpdateExtension() const { return FLocalUpdateExtension; }
  void SetLocalUpdateExtension(const String& Value);
  const String& LocalTableExtension() const { return FLocalTableExtension; }
  void SetLocalTableExtension(const String& Value);
  const String& LocalTableIndexExtension() const { return FLocalTableIndexExtension; }
  void SetLocalTableIndexExtension(const String& Value);
  const String& LocalTableBlobExtension() const { return FLocalTableBlobExtension; }
  void SetLocalTableBlobExtension(const String& Value);
  const String& LocalTablePublishExtension() const { return FLocalTablePublishExtension; }
  void SetLocalTablePublishExtension(const String& Value);
  const String& LocalTempTablesPath() const { return FLocalTempTablesPath; }
  void SetLocalTempTablesPath(const String& Value);
  bool LocalShowUserPasswords() const { return FLocalShowUserPasswords; }
  void SetLocalShowUserPasswords(bool Value);
  bool LocalShowDatabaseCatalogInfo() const { return FLocalShowDatabaseCatalogInfo; }
  void SetLocalShowDatabaseCatalogInfo(bool Value);
  bool LocalCacheModules() const { return FLocalCacheModules; }
  void SetLocalCacheModules(bool Value);

  // Remote settings; those marked "at once" reach a connected remote session at once.
  int32_t RemoteCompression() const { return FRemoteCompression; }
  // Clamped to 0..9; at once.
  void SetRemoteCompression(int32_t Value);
  const String& RemoteSignature() const { return FRemoteSignature; }
  void SetRemoteSignature(const String& Value);
  bool RemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  // Kept in memory only; the same comparison as LocalSignature.
  void SetRemoteEncryptionPassword(const String& Value);
  const String& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const String& Value);
  const String& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const String& Value);
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  const String& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const String& Value);
  bool RemoteTrace() const { return FRemoteTrace; }
  // At once.
  void SetRemoteTrace(bool Value);
  int32_t RemoteConnectionTimeout() const { return FRemoteConnectionTimeout; }
  // Seconds; values below 1 become 1; at once.
  void SetRemoteConnectionTimeout(int32_t Value);
  bool RemotePing() const { return FRemotePing; }
  // At once.
  void SetRemotePing(bool Value);
  int32_t RemotePingInterval() const { return FRemotePingInterval; }
  // Seconds; values below 30 become 30; at once.
  void SetRemotePingInterval(int32_t Value);
  int32_t RemoteTimeout() const { return FRemoteTimeout; }
  // Seconds; values below 60 become 60; at once.
  void SetRemoteTimeout(int32_t Value);
  // The parameters of CallRemoteProcedure.
  TParams& RemoteParams() { return FRemoteParams; }

  // ---- events -------------------------------------------------------------------------------------------
  TNOXSessionLoginEvent OnLogin;
  TNOXRemoteTimeoutEvent OnRemoteTimeout;
  TNOXRemoteProgressEvent OnRemoteSendProgress;
  TNOXRemoteProgressEvent OnRemoteReceiveProgress;
  TNOXRemoteReconnectEvent OnRemoteReconnect;
  TNOXRemoteTraceEvent OnRemoteTrace;
  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TNOXComponentProgressEvent OnProgress;
  TNOXComponentStatusMessageEvent OnStatusMessage;
  TNOXComponentLogMessageEvent OnLogMessage;

  // ---- database components -------------------------------------------------------------------------------
  int32_t DatabaseCount();
  // The attached database component at Index (0 <= Index < DatabaseCount).
  TNOXDatabase* GetDatabase(int32_t Index);
  // Appends Database to the list.
  void AddDatabase(TNOXDatabase* Database);
  // Takes Database out of the list; an absent one changes nothing.
  void RemoveDatabase(TNOXDatabase* Database);
  // The attached component whose DatabaseName is Name (without case and trailing blanks), or null.
  TNOXDatabase* FindDatabase(const String& Name);
  // Connects; the component named DatabaseName, or a new temporary one, opened with one more
  // reference. A component made here is freed again when opening it fails.
  TNOXDatabase* OpenDatabase(const String& DatabaseName);
  // Drops one reference; without references and KeepConnection closes a named component or
  // frees a temporary one.
  void CloseDatabase(TNOXDatabase* Database);
  // Frees every temporary database component without references, last first.
  void DropConnections();
  // The names of the attached database components, sorted without regard to case.
  void GetDatabaseNames(std::vector<String>& List);
  // The databases of the configuration that the user may see, sorted as GetDatabaseNames; a
  // configuration that cannot be read raises ENOXError.
  void GetDatabases(std::vector<String>& List);
  // The tables and views of DatabaseName, sorted; a failure raises ENOXError and leaves the
  // list empty.
  void GetTableNames(const String& DatabaseName, std::vector<String>& List);
  // The procedures and functions of DatabaseName, sorted; failures as GetTableNames.
  void GetStoredProcNames(const String& DatabaseName, std::vector<String>& List);
  // What the connected session read from a backup copy because the file did not load, one notice
  // for the user per file, each given once; none while disconnected.
  std::vector<String> TakeRecoveryNotices();

  // ---- SQL on the Configuration database ---------------------------------------------------------------------
  // Connects and runs SQL on "Configuration" through Query (or a query of its own, which takes the
  // session's progress, status and log events and is freed again); Params, when given, fill the
  // parameters of the same names and take their values back. Answers the rows affected.
  int32_t Execute(const String& SQL, TParams* Params = nullptr, TNOXQuery* Query = nullptr);

  // ---- store files and CRC (connected session) ------------------------------------------------------------
  // Copies the store file into DestStream with the session's progress and status events.
  void SaveStoreFileToStream(const String& StoreName, const String& FileName, TNOXStream& DestStream);
  // Copies SourceStream from its position into the store file.
  void SaveStreamToStoreFile(const String& StoreName, const String& FileName, TNOXStream& SourceStream);
  // The engine's CRC-32 of the whole stream.
  uint32_t CalculateCRC32ForStream(TNOXStream& Stream);

  // ---- remote-only operations (connected session) ----------------------------------------------------------
  // Calls the server procedure with RemoteParams; raises "This method requires a remote session"
  // for a local session.
  void CallRemoteProcedure(const String& NameOfProcedure);
  // "%s Build %s" of the server's version; empty for a local session.
  String GetRemoteServerVersion();
  // The server's date-times; 0 for a local session or when aborted.
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // The server's name and description; empty for a local session or when aborted.
  String GetRemoteServerName();
  String GetRemoteServerDescription();

  // ---- scripts -------------------------------------------------------------------------------------------
  // Connects and runs the script SQL on the database "Configuration" through Script, or through a
  // script made here (with this session's progress, status and log events) and freed again. Params,
  // when given, fill the script's parameters of the same names and take their values back.
  void ExecuteScript(const String& SQL, TParams* Params = nullptr, TNOXScript* Script = nullptr);

protected:
  virtual void DoBeforeConnect();
  virtual void DoAfterConnect();
  virtual void DoBeforeDisconnect();
  virtual void DoAfterDisconnect();
  virtual bool DoRemoteTimeout();
  // Answers whether a handler handled the question.
  virtual bool DoRemoteReconnect(bool& Continue, bool& StopAsking);
  virtual void DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteTrace(const TNOXCommsTrace& Trace);
  virtual bool DoProgress(int32_t PercentDone);
  virtual void DoStatusMessage(StringView Msg);
  virtual void DoLogMessage(StringView Msg);

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void Connect();
  // Frees temporary database components and closes named ones, then logs out, closes and frees
  // the session manager. The component ends disconnected also when a step fails; the first
  // failure is then raised as an ENOXError (an engine abort is swallowed).
  void Disconnect();
  // Steps 5 to 10 of connecting: make, set up, open and log in the session manager.
  void CreateAndOpenHandle();
  void ApplyLocalSettings(TNOXSessionManager& Manager);
  void ApplyRemoteSettings(TNOXSessionManager& Manager);
  void LoginCallback(bool& Handled, String& UserName, String& Password, bool& Continue);
  // Frees temporary database components and closes named ones, every one of them even when one
  // fails; the first failure is kept in Failure.
  void CloseDatabases(std::exception_ptr& Failure);
  void UpdateAutoSessionName();
  void SetOwnerSessionNames();
  // The connected session manager; "Cannot perform this operation on a closed session" otherwise.
  TNOXSessionManager& ConnectedHandle();
  // The connected remote session, or null for a local one.
  TNOXRemoteSessionBase* RemoteHandle();
  void CheckDisconnected();
  // Runs Copy with the session's progress and status events bound to the session manager.
  void RunStoreCopy(const std::function<void(TNOXSessionManager& Manager)>& Copy);
  // The name column of every row of each query on DatabaseName's manager, sorted, into List.
  void ListQueryNames(const String& DatabaseName, std::initializer_list<StringView> Queries, std::vector<String>& List);

  template <class T>
  void SetRefused(T& Field, const T& Value);
  void SetExtension(String& Field, const String& Value);
  void SetSecret(String& Field, const String& Value);
  // Stores Value; when connected and changed, Apply passes it to the session manager.
  template <class T>
  void SetApplied(T& Field, const T& Value, const std::function<void(TNOXSessionManager&)>& Apply);
  template <class T>
  void SetRemoteApplied(T& Field, const T& Value, bool Changed,
                        const std::function<void(TNOXRemoteSessionBase&)>& Apply);

  std::unique_ptr<TNOXSessionManager> FHandle;
  std::vector<TNOXDatabase*> FDatabases;
  bool FStreamedConnected = false;
  TNOXCriticalSection FDatabaseSection;
  bool FKeepConnections = true;
  bool FKeepTablesOpen = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  String FSessionName;
  String FSessionDescription;
  int32_t FSessionNumber = -1;
  int32_t FProgressTimeInterval = 1000;
  bool FForceBufferFlush = true;
  TNOXRecordLockProtocol FRecordLockProtocol = lpPessimistic;
  int32_t FRecordLockRetryCount = 15;
  int32_t FRecordLockWaitTime = 100;
  bool FRecordChangeDetection = false;
  String FLoginUser;
  String FLoginPassword;
  TNOXSessionType FSessionType = stLocal;
  TNOXCharacterSet FCharacterSet = csUnicode;
  bool FLocalLargeFileSupport = false;
  bool FLocalStandardNullBehavior = true;
  String FLocalSignature;
  String FLocalEncryptionPassword;
  bool FLocalConfigMemory = false;
  String FLocalConfigPath;
  String FLocalConfigName;
  String FLocalConfigExtension;
  String FLocalLockExtension;
  String FLocalLogExtension;
  int32_t FLocalMaxLogFileSize = 0;
  TNOXLogCategories FLocalLogCategories = AllLogCategories;
  String FLocalCatalogName;
  String FLocalCatalogExtension;
  String FLocalBackupExtension;
  String FLocalUpdateExtension;
  String FLocalTableExtension;
  String FLocalTableIndexExtension;
  String FLocalTableBlobExtension;
  String FLocalTablePublishExtension;
  String FLocalTempTablesPath;
  bool FLocalShowUserPasswords = false;
  bool FLocalShowDatabaseCatalogInfo = true;
  bool FLocalCacheModules = false;
  int32_t FRemoteCompression = 0;
  String FRemoteSignature;
  bool FRemoteEncryption = false;
  String FRemoteEncryptionPassword;
  String FRemoteHost;
  String FRemoteAddress = u"127.0.0.1";
  int32_t FRemotePort = 12010;
  String FRemoteService;
  bool FRemoteTrace = false;
  int32_t FRemoteConnectionTimeout = 15;
  bool FRemotePing = true;
  int32_t FRemotePingInterval = 60;
  int32_t FRemoteTimeout = 180;
  TParams FRemoteParams;
};

}  // namespace nox
