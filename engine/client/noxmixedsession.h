// The mixed session: a local session whose remote stores are reached through a remote session of
// their own. Local sessions of the data-access components and the server's sessions are of this
// class, so that backups, update files and file transfers can use stores on other servers.
//
// This unit also holds what the rest of the engine needs of the client side of a remote session
// (TNOXRemoteSessionBase) and the factory that makes one. The remote session manager registers
// itself with SetRemoteSessionFactory; while none is registered, CreateRemoteSessionManager raises
// error 1100 saying that remote sessions are not available, so that opening a remote store or a
// remote session component fails cleanly and leaves nothing open.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "noxcommsmgr.h"
#include "noxenginemgr.h"
#include "noxlocalsession.h"
#include "noxlocalstores.h"

namespace nox {

class TNOXParamValues;

// The server asked for too long: StayConnected tells whether to keep waiting.
using TNOXRemoteSessionTimeoutEvent = std::function<void(bool& StayConnected)>;
// Bytes sent or received so far of one message and the percentage done.
using TNOXRemoteSessionProgressEvent = std::function<void(int32_t NumBytes, int32_t PercentDone)>;
// The connection was lost: Handled tells whether the application answered Continue and StopAsking.
using TNOXHandledRemoteSessionReconnectEvent = std::function<void(bool& Handled, bool& Continue, bool& StopAsking)>;

// The client side of a session on a database server, as the mixed store manager and the session
// component drive it. Connection settings are given between creation and Open; Compression,
// Tracing, ConnectionTimeout, Ping, PingInterval and Timeout also reach an open connection.
class TNOXRemoteSessionBase : public TNOXEngineSessionManager {
public:
  using TNOXEngineSessionManager::TNOXEngineSessionManager;

  // The session's own copy of the engine settings (character set, signature, comms password).
  virtual TNOXEngineManagerSettings& RemoteSettings() = 0;
  virtual void SetEncrypted(bool Value) = 0;
  // 0 to 9.
  virtual void SetCompression(int32_t Value) = 0;
  virtual void SetHost(const String& Value) = 0;
  virtual void SetAddress(const String& Value) = 0;
  virtual void SetPort(int32_t Value) = 0;
  virtual void SetService(const String& Value) = 0;
  virtual void SetTracing(bool Value) = 0;
  // Seconds.
  virtual void SetConnectionTimeout(int32_t Value) = 0;
  virtual void SetPing(bool Value) = 0;
  // Seconds.
  virtual void SetPingInterval(int32_t Value) = 0;
  // Seconds.
  virtual void SetTimeout(int32_t Value) = 0;

  // The session's handle on the server; 0 while not connected.
  virtual int32_t ServerHandle() = 0;
  // The server's engine version, fixed point with four decimals, and its build number.
  virtual int64_t ServerEngineVersion() = 0;
  virtual int32_t ServerEngineBuild() = 0;
  virtual String GetRemoteServerName() = 0;
  virtual String GetRemoteServerDescription() = 0;
  // The server's local and UTC date and time (class-library date-time).
  virtual double GetRemoteDateTime() = 0;
  virtual double GetRemoteUTCDateTime() = 0;
  // The parameter values of CallServerProcedure.
  virtual TNOXParamValues& ParamValues() = 0;
  // Calls the server's procedure NameOfProcedure with ParamValues; output values come back there.
  virtual void CallServerProcedure(const String& NameOfProcedure) = 0;

  TNOXRemoteSessionTimeoutEvent OnTimeout;
  TNOXRemoteSessionProgressEvent OnSendProgress;
  TNOXRemoteSessionProgressEvent OnReceiveProgress;
  TNOXCommsTraceEvent OnTrace;
  TNOXHandledRemoteSessionReconnectEvent OnReconnect;
};

// Makes an unopened remote session on EngineManager (its lock taken when AcquireLock).
using TNOXRemoteSessionFactory =
    std::function<std::unique_ptr<TNOXRemoteSessionBase>(TNOXEngineManager* EngineManager, bool AcquireLock)>;

// Registers how remote sessions are made (an empty function unregisters it).
void SetRemoteSessionFactory(TNOXRemoteSessionFactory Factory);
// A new remote session from the registered factory; without one raises 1100 naming ServerName
// (the server the caller wanted to reach) and saying that remote sessions are not available.
std::unique_ptr<TNOXRemoteSessionBase> CreateRemoteSessionManager(TNOXEngineManager* EngineManager, bool AcquireLock,
                                                                  StringView ServerName);

// The text a session opens with to tell its process: the computer name, ":" and the process id.
String UniqueProcessText(TNOXEngineManager& EngineManager);

class TNOXMixedSessionManager : public TNOXLocalSessionManager {
public:
  using TNOXLocalSessionManager::TNOXLocalSessionManager;

protected:
  // A TNOXMixedStoreManager for a remote store, the local session's own choice otherwise.
  std::unique_ptr<TNOXLocalStoreManager> CreateStoreManager(TNOXStore& Store) override;
};

// A remote store of a local session: every file operation goes to the store of the same name on
// its server, through a remote session that this store manager owns and holds connected while
// the store is open.
class TNOXMixedStoreManager : public TNOXLocalStoreManager {
public:
  // The local store manager, then a new remote session on the same engine manager (which raises
  // when remote sessions are not available).
  TNOXMixedStoreManager(TNOXStore* StoreToManage, TNOXLocalSessionManager* SessionManagerToUse,
                        TNOXFileManager* FileManagerToUse);
  // Closes the store (errors swallowed), then frees the remote session.
  ~TNOXMixedStoreManager() override;

  // Connects and logs in the remote session, then opens the remote store shared. A failure leaves
  // the remote session logged out and closed. On an open store only counts one use more.
  void Open(TNOXLockType StoreLockType) override;
  // Counts one use off; at the last use or with ForceClose closes the remote store, logs the
  // remote session out and closes it. The store ends closed also when one of these steps fails,
  // and the first failure is raised.
  void Close(bool ForceClose) override;

  // Forwarded to the remote store; error 402 while the store is not open. Each operation first
  // checks the session's user as a local store does (the remote store's own login may do more):
  // a write (BeginStoreWrite, EndWriteFile) and a copy as a write into the store, a read
  // (BeginReadFile) and a copy as a read of the file, a rename and a delete as the replacing of
  // the file. For a read the file's header is read ahead, and ReadFile hands those bytes out first.
  // The remote server judges its own files: a backup or update file of the remote store is read,
  // renamed, deleted or replaced only by a local administrator (the local configuration's rights
  // are not rights on the remote server's databases, whatever they are named), and a user who is
  // none makes no signed file and no name with the backup or update extension there but as a copy
  // of a signed file of a local store that she may read.
  void RefreshFiles(const String& FilesToList) override;
  int64_t BeginReadFile(const String& FileToRead) override;
  int32_t ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginStoreWrite(const String& FileToWrite, StringView OperationText, TNOXStoreWriteSource Source) override;
  int32_t WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const String& FileToCopy, const String& NewFileName) override;
  void RenameFile(const String& FileToRename, const String& NewFileName) override;
  void DeleteFile(const String& FileToDelete) override;

protected:
  // True when the remote store lists a file named FileName (names compared without case).
  bool HoldsFile(StringView FileName) override;
  // The remote file is read for the check (BeginReadFile), then the read is dropped.
  void CheckMayReplace(StringView FileName) override;
  // False: a remote file's bytes are the remote server's to vouch for.
  bool HoldsSignedFile(StringView FileName) override;
  // False: a database named in a remote file's header is the remote server's.
  bool MayReadArchiveOf(const String& DatabaseName) override;

private:
  // Gives the remote session the owning session's and the store's settings, opens and logs it in;
  // a failure closes it again.
  void ConnectRemoteSession();
  // Logs the remote session out and closes it, both steps whatever fails; the first failure is
  // kept in Failure when it holds none yet.
  void DisconnectRemoteSession(std::exception_ptr& Failure) noexcept;
  // The open remote store; 402 naming Operation while closed.
  TNOXStoreManager& Remote(StringView Operation);
  // For a user who is no administrator, reads the start of the file FileName of FileSize bytes,
  // just opened for reading on Target, into FReadAhead (its header, when its first bytes give a
  // length that can be one) and raises 503 unless she may read the file (CheckReadPrivileges).
  void CheckRemoteRead(TNOXStoreManager& Target, const String& FileName, int64_t FileSize);
  // Reads from Target into FReadAhead until it holds Count bytes or the file ends.
  void ReadAhead(TNOXStoreManager& Target, int32_t Count);

  std::unique_ptr<TNOXRemoteSessionBase> FRemoteSessionManager;
  TNOXStoreManager* FRemoteStoreManager = nullptr;
  int32_t FRemoteUseCount = 0;
  // Bytes of the file being read that the read check took from the remote store and ReadFile has
  // not handed out yet (from its position on).
  std::unique_ptr<TNOXMemoryStream> FReadAhead;
  // The first bytes of the file being written (up to where a signature ends), for EndWriteFile's
  // check; empty while no write is under way.
  std::unique_ptr<TNOXMemoryStream> FWrittenStart;
};

}  // namespace nox
