// What the engine component needs of the database server's engine manager, and what it hands
// to the application from the server: the session and trace records, the procedure call wrapper
// `TNOXServerProcedure`, and the settings a server start copies.
//
// The server engine manager lives below the components; noxserverengine.cpp wraps it as
// TNOXServerEngineControl, TNOXServerSessionSource and TNOXServerProcedureCall and is the built-in
// factory. A program (or a test) may register another with SetServerEngineFactory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxdsdb.h"
#include "noxparam.h"
#include "noxservertrace.h"

namespace nox {

class TNOXCommsTrace;
class TNOXEngineManager;

enum TNOXServerSessionEventType : int32_t { seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose };

// A server session as the application's session event sees it.
struct TNOXServerSession {
  int32_t ID = 0;  // the session's handle on the server
  String Name;
  String Description;
  double Created = 0;  // date-time
  double LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  String Address;
  String UserName;
  String ProcessName;
};

// One traced request of a server session.
struct TNOXServerTrace {
  int64_t SessionVersion = 0;  // fixed point with four decimals
  int32_t SessionBuild = 0;
  String SessionType;  // the engine type the client named in its handshake
  String SessionAddress;
  String SessionProcessName;
  String SessionName;
  String SessionDescription;
  int32_t SessionThreadID = 0;
  bool SessionEncrypted = false;
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  String FunctionName;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  String Info;
};

// The session part of a trace, as the server knows it when it traces a request.
using TNOXServerTraceSession = TNOXServerTraceClient;

// A server session manager as the session event reads it.
class TNOXServerSessionSource {
public:
  virtual ~TNOXServerSessionSource() = default;
  virtual int32_t Handle() const = 0;
  virtual String Name() const = 0;
  virtual String Description() const = 0;
  virtual String CurrentUserName() const = 0;
  virtual String ProcessName() const = 0;
  virtual double Created() const = 0;
  // A user session (a client's) rather than one of the server's system sessions.
  virtual bool IsUserSession() const = 0;
  virtual double LastConnected() const = 0;
  virtual bool Connected() const = 0;
  virtual bool Encrypted() const = 0;
  virtual String Address() const = 0;
  // The object the application attached to the session (not owned by the session).
  virtual void* UserObject() const = 0;
  virtual void SetUserObject(void* Value) = 0;
};

// A call of a server procedure by a client session.
class TNOXServerProcedureCall {
public:
  virtual ~TNOXServerProcedureCall() = default;
  virtual String Name() const = 0;
  // The call's parameters; output values written here go back to the client.
  virtual TNOXParamValues& ParamValues() = 0;
  // The calling session's handle and logged-in user.
  virtual int32_t SessionID() const = 0;
  virtual String UserName() const = 0;
  // Callbacks to the calling client: progress (it may answer stop), status and log messages.
  virtual void SendProgress(int32_t PercentDone, bool& Continue) = 0;
  virtual void SendStatusMessage(const String& StatusMsg) = 0;
  virtual void SendLogMessage(const String& LogMsg) = 0;
};

// The server settings a server start copies into the server engine manager.
struct TNOXServerEngineSettings {
  String Name;
  String Description;
  int32_t SessionTimeout = 0;
  int32_t DeadSessionInterval = 0;
  int32_t DeadSessionExpiration = 0;
  int32_t MaxDeadSessions = 0;
  std::vector<String> AuthorizedAddresses;
  std::vector<String> BlockedAddresses;
  bool RunJobs = false;
  String JobCategory;
  String Address;
  int32_t Port = 0;
  int32_t ThreadCacheSize = 0;
  bool EncryptedOnly = false;
};

// The four hooks the server engine manager calls on its connection threads.
struct TNOXServerEngineHooks {
  std::function<void(TNOXServerSessionEventType EventType, TNOXServerSessionSource& Session)> SessionEvent;
  // The password goes to the application's handler only: nothing logs or traces it.
  std::function<bool(const String& UserName, const String& UserPassword, const String& ProcessName,
                     int32_t ThreadID, int64_t ReleaseNumber, int32_t BuildNumber)>
      SessionLogin;
  std::function<void(TNOXServerProcedureCall& Procedure)> Procedure;
  std::function<void(const TNOXServerTraceSession& Session, const TNOXCommsTrace& Trace)> Trace;
};

// The database server's engine as the engine component drives it.
class TNOXServerEngineControl {
public:
  virtual ~TNOXServerEngineControl() = default;
  // The engine manager the server runs (opened and closed by the engine component).
  virtual TNOXEngineManager& EngineManager() = 0;
  virtual void ApplySettings(const TNOXServerEngineSettings& Settings) = 0;
  // Switches request tracing of the running server.
  virtual void SetTracing(bool Value) = 0;
  // The current UTC time as a date-time.
  virtual double UTCDateTime() = 0;
  // Seconds since the server started.
  virtual int64_t UpTime() = 0;
  virtual int32_t SessionCount() = 0;
  virtual int32_t ConnectedSessionCount() = 0;
  // True when the session was found.
  virtual bool DisconnectSession(int32_t SessionID) = 0;
  virtual bool RemoveSession(int32_t SessionID) = 0;
};

using TNOXServerEngineFactory = std::function<std::unique_ptr<TNOXServerEngineControl>(TNOXServerEngineHooks Hooks)>;
// Registers how a server engine is made; an empty factory unregisters it.
void SetServerEngineFactory(TNOXServerEngineFactory Factory);
// The registered factory, else the built-in server engine's (noxserverengine.h).
const TNOXServerEngineFactory& ServerEngineFactory();

// A server procedure call as the application's handler sees it: name, parameters (output values
// set here go back to the client), who calls, and the callbacks to the calling client.
class TNOXServerProcedure {
public:
  // Wraps Procedure (not owned); Params are built from the call's parameter values.
  explicit TNOXServerProcedure(TNOXServerProcedureCall& Procedure);

  const String& Name() const { return FName; }
  TParams& Params() { return FParams; }
  // The calling session's handle on the server and its logged-in user.
  int32_t SessionID() const { return FProcedure.SessionID(); }
  String UserName() const { return FProcedure.UserName(); }
  void SendProgress(int32_t PercentDone, bool& Continue) { FProcedure.SendProgress(PercentDone, Continue); }
  void SendStatusMessage(const String& StatusMsg) { FProcedure.SendStatusMessage(StatusMsg); }
  void SendLogMessage(const String& LogMsg) { FProcedure.SendLogMessage(LogMsg); }
  // Copies the output, input/output and result parameters back into the call's values.
  void ReturnOutputParams();

private:
  TNOXServerProcedureCall& FProcedure;
  TParams FParams;
  String FName;
};

}  // namespace nox
