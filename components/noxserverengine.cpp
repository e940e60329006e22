// The built-in server engine: the server engine manager and the adapters between its sessions and
// procedure calls and what the engine component's hooks expect.
#include "noxserverengine.h"

#include "noxdatetime.h"
#include "noxserver.h"
#include "noxserverstart.h"

namespace nox {

namespace {

// A server session as the component's session event reads it.
class TSessionSource : public TNOXServerSessionSource {
public:
  // The cast decides once whether this is a user session. For another kind FUser stays null, and
  // the methods that need it answer with fixed values instead. The adapter only refers to the
  // session, so it must not outlive it.
  explicit TSessionSource(TNOXServerSessionManager& Session)
      : FSession(Session), FUser(dynamic_cast<TNOXServerUserSessionManager*>(&Session)) {}
  int32_t Handle() const override { return FSession.Handle(); }
  String Name() const override { return FSession.Name(); }
  String Description() const override { return FSession.Description(); }
  String CurrentUserName() const override { return FSession.CurrentUserName(); }
  String ProcessName() const override { return FSession.ProcessName(); }
  double Created() const override { return TimeStampToDateTime(FSession.Created()); }
  bool IsUserSession() const override { return FUser != nullptr; }
  // A session that is not a user session has no connection time and answers 0.
  double LastConnected() const override { return FUser ? TimeStampToDateTime(FUser->LastConnected()) : 0; }
  // A session without a user part counts as connected, while Encrypted answers False and Address
  // an empty text for it.
  bool Connected() const override { return FUser == nullptr || FUser->Connected(); }
  bool Encrypted() const override { return FUser != nullptr && FUser->Encrypted(); }
  String Address() const override { return FUser ? FUser->Address() : String(); }
  void* UserObject() const override { return FSession.UserObject(); }
  void SetUserObject(void* Value) override { FSession.SetUserObject(Value); }

private:
  TNOXServerSessionManager& FSession;
  TNOXServerUserSessionManager* FUser;
};

// A user-defined request as the component's procedure event reads it.
class TProcedureCall : public TNOXServerProcedureCall {
public:
  // Holds a reference, not a copy: parameter values changed through ParamValues are changed in the
  // engine's own request, which is how results get back to the caller. The adapter is valid only
  // as long as that request.
  explicit TProcedureCall(TNOXServerEngineManagerProcedure& Procedure) : FProcedure(Procedure) {}
  String Name() const override { return FProcedure.Name(); }
  TNOXParamValues& ParamValues() override { return FProcedure.ParamValues(); }
  int32_t SessionID() const override { return FProcedure.SessionID(); }
  String UserName() const override { return FProcedure.UserName(); }
  void SendProgress(int32_t PercentDone, bool& Continue) override { FProcedure.SendProgress(PercentDone, Continue); }
  void SendStatusMessage(const String& StatusMsg) override { FProcedure.SendStatusMessage(StatusMsg); }
  void SendLogMessage(const String& LogMsg) override { FProcedure.SendLogMessage(LogMsg); }

private:
  TNOXServerEngineManagerProcedure& FProcedure;
};

// Joins the engine manager to the component's hooks. The constructor binds four manager callbacks
// that wrap a session or request in a short-lived adapter, or pass the arguments straight on, and
// then call the hook when one is assigned. The other methods forward to the manager, converting
// time stamps to date-times where needed. The callbacks capture this object, so it must stay at
// one address while the manager can call them.
class TNOXServerEngine : public TNOXServerEngineControl {
public:
  explicit TNOXServerEngine(TNOXServerEngineHooks Hooks) : FHooks(std::move(Hooks)) {
    FManager.Callbacks.SessionEvent = [this](TNOXServerSessionEventKind Kind, TNOXServerSessionManager& Session) {
      if (!FHooks.SessionEvent) return;
      // Source lives on the stack for this one call, so a hook must not keep a reference to it
      // after returning.
      TSessionSource Source(Session);
      // The kind is carried over by number, so both enums must list their events in the same order
      // with the same values.
      FHooks.SessionEvent(static_cast<TNOXServerSessionEventType>(Kind), Source);
    };
    FManager.Callbacks.Login = [this](const String& UserName, const String& Password, const String& ProcessName,
                                      int32_t ThreadID, int64_t ReleaseNumber, int32_t BuildNumber) {
      // Without a hook the answer is True and this step turns no login down; with one, the hook's
      // answer decides.
      return !FHooks.SessionLogin || FHooks.SessionLogin(UserName, Password, ProcessName, ThreadID, ReleaseNumber, BuildNumber);
    };
    FManager.Callbacks.Procedure = [this](TNOXServerEngineManagerProcedure& Procedure) {
      if (!FHooks.Procedure) return;
      // Like the session adapter, Call ends with the callback. Without a hook the request returns
      // with its parameter values untouched.
      TProcedureCall Call(Procedure);
      FHooks.Procedure(Call);
    };
    FManager.Callbacks.Trace = [this](const TNOXServerTraceClient& Client, const TNOXCommsTrace& Trace) {
      if (FHooks.Trace) FHooks.Trace(Client, Trace);
    };
  }

  TNOXEngineManager& EngineManager() override { return FManager; }
  // Copies the settings into the manager's fields and does nothing else: it neither starts nor
  // restarts the engine. A new setting needs a line here to reach the manager. Some names differ
  // between the two sides, such as SessionTimeout to Timeout and JobCategory to JobRunCategory.
  void ApplySettings(const TNOXServerEngineSettings& Settings) override {
    FManager.Name = Settings.Name;
    FManager.Description = Settings.Description;
    FManager.Timeout = Settings.SessionTimeout;
    FManager.DeadSessionInterval = Settings.DeadSessionInterval;
    FManager.DeadSessionExpiration = Settings.DeadSessionExpiration;
    FManager.MaxDeadSessions = Settings.MaxDeadSessions;
    FManager.AuthorizedAddresses = Settings.AuthorizedAddresses;
    FManager.BlockedAddresses = Settings.BlockedAddresses;
    FManager.RunJobs = Settings.RunJobs;
    FManager.JobRunCategory = Settings.JobCategory;
    FManager.Address = Settings.Address;
    FManager.Port = Settings.Port;
    FManager.ThreadCacheSize = Settings.ThreadCacheSize;
    FManager.EncryptedOnly = Settings.EncryptedOnly;
  }
  void SetTracing(bool Value) override { FManager.SetTracing(Value); }
  double UTCDateTime() override { return TimeStampToDateTime(CurrentTimeStamp(true)); }
  int64_t UpTime() override { return FManager.UpTime(); }
  int32_t SessionCount() override { return FManager.SessionCount(); }
  int32_t ConnectedSessionCount() override { return FManager.ConnectedSessionCount(); }
  bool DisconnectSession(int32_t SessionID) override { return FManager.DisconnectServerSession(SessionID); }
  bool RemoveSession(int32_t SessionID) override { return FManager.RemoveServerSession(SessionID); }

private:
  // Declared before the manager on purpose: members are destroyed in reverse order, so the hooks
  // are still there for callbacks that arrive while the manager shuts down.
  TNOXServerEngineHooks FHooks;
  TNOXServerEngineManager FManager;
};

}  // namespace

std::unique_ptr<TNOXServerEngineControl> CreateServerEngine(TNOXServerEngineHooks Hooks) {
  return std::make_unique<TNOXServerEngine>(std::move(Hooks));
}

// Registers the factory only; no engine is made until the factory is called. It must run before
// the engine component first asks for a built-in engine.
void StartServerLayer() { SetServerEngineFactory(CreateServerEngine); }

}  // namespace nox
