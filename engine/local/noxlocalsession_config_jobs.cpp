// The session's work on jobs beyond their DDL: ENABLE and DISABLE (the flag in the loaded
// configuration, and the statements' switch of the engine's scheduling), RESET, and preparing and
// running a job's body through the session's evaluator against the "Configuration" database.
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxjobs.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"
#include "noxstring.h"

namespace nox {

// Function codes of preparing and running a job.
inline constexpr int32_t fcPrepareJob = 93;
inline constexpr int32_t fcExecuteJob = 94;

namespace {

// Keeps the session's "Configuration" database open (shared) while a job's body compiles and
// runs against its catalog.
class TConfigDatabaseUse {
public:
  explicit TConfigDatabaseUse(TNOXLocalSessionManager& Session)
      : FManager(Session.GetDatabaseManager(*Session.Config().ConfigDatabase())) {
    FManager->Open(ltShared);
  }
  ~TConfigDatabaseUse() { RunIgnoringFailure([&] { FManager->Close(false); }); }
  TConfigDatabaseUse(const TConfigDatabaseUse&) = delete;
  TConfigDatabaseUse& operator=(const TConfigDatabaseUse&) = delete;

  TNOXStorageDatabaseManager* Manager() const { return FManager; }

private:
  TNOXStorageDatabaseManager* FManager;
};

// Compiles Job's body against the "Configuration" database (Manager) and readies the session's
// evaluator for its tree; what validating the body took is released again.
void CompileJobBody(TNOXLocalSessionManager& Session, TNOXJob& Job, TNOXStorageDatabaseManager* Manager) {
  Job.Compile();
  TNOXJobRoutine& Body = *Job.Definition();
  {
    TNOXEvaluatorContextScope Scope(Session.Evaluator(), Session.Context());
    Session.Evaluator().Context()->SetDatabaseManager(Manager);
    Session.Evaluator().Initialize(Body.Tokens());
  }
  Body.Unlock();
}

}  // namespace

// ---- ENABLE and DISABLE ------------------------------------------------------------------------------------

void TNOXLocalSessionManager::ForEachCheckedJob(TNOXSessionOperation Operation, const String& JobName,
                                                const std::function<void(TNOXJob&)>& Action) {
  const String OperationText = CheckOperation(Operation, {JobName});
  TNOXConfigReadScope Read(*FConfigManager);
  TNOXJobs& Jobs = FConfig->Jobs();
  if (!JobName.empty()) {
    auto* Job = static_cast<TNOXJob*>(Jobs.FindByName(JobName, true));
    CheckOperationObject(Operation, *Job, OperationText);
    Action(*Job);
    return;
  }
  // Every job passes its checks before any changes, so that a refused job leaves all as they were.
  for (int32_t I = 0; I < Jobs.Count(); ++I) CheckOperationObject(Operation, *Jobs.GetJob(I), OperationText);
  for (int32_t I = 0; I < Jobs.Count(); ++I) Action(*Jobs.GetJob(I));
}

void TNOXLocalSessionManager::EnableJob(const String& JobName) {
  ForEachCheckedJob(soEnableJob, JobName, [&](TNOXJob& Job) {
    Job.SetEnabled(true);
    EnableStatusMessage(Job);
  });
}

void TNOXLocalSessionManager::DisableJob(const String& JobName) {
  ForEachCheckedJob(soDisableJob, JobName, [&](TNOXJob& Job) {
    Job.SetEnabled(false);
    DisableStatusMessage(Job);
  });
}

void TNOXLocalSessionManager::EnableJobs() {
  ForEachCheckedJob(soEnableJobs, String(), [&](TNOXJob& Job) {
    Job.SetEnabled(true);
    EnableStatusMessage(Job);
  });
}

void TNOXLocalSessionManager::DisableJobs() {
  ForEachCheckedJob(soDisableJobs, String(), [&](TNOXJob& Job) {
    Job.SetEnabled(false);
    DisableStatusMessage(Job);
  });
}

bool TNOXLocalSessionManager::JobEnabled(const String& JobName) {
  TNOXConfigReadScope Read(*FConfigManager);
  auto* Job = static_cast<TNOXJob*>(FConfig->Jobs().FindByName(JobName, false));
  return Job != nullptr && Job->Enabled();
}

void TNOXLocalSessionManager::SetJobScheduling(const String& JobName, bool Enable) {
  const bool AllJobs = JobName.empty();
  const TNOXSessionOperation Operation =
      Enable ? (AllJobs ? soEnableJobs : soEnableJob) : (AllJobs ? soDisableJobs : soDisableJob);
  // The engine manager switches the scheduling as its own job session, which may do anything: the
  // caller's rights are checked here first.
  ForEachCheckedJob(Operation, JobName, [](TNOXJob&) {});
  TNOXEngineManager& Engine = EngineManager();
  if (Enable && AllJobs)
    Engine.EnableJobs();
  else if (Enable)
    Engine.EnableJob(JobName);
  else if (AllJobs)
    Engine.DisableJobs();
  else
    Engine.DisableJob(JobName);
  ResetJobsTable();
}

// ---- RESET -------------------------------------------------------------------------------------------------

void TNOXLocalSessionManager::ResetJob(const String& JobName) {
  const String OperationText = CheckOperation(soResetJob, {JobName});
  TNOXJob* Job = nullptr;
  RunConfigUpdate(*FConfigManager, [&] {
    Job = static_cast<TNOXJob*>(FConfig->Jobs().FindByName(JobName, true));
    CheckOperationObject(soResetJob, *Job, OperationText);
    TNOXExclusiveObjectLock Lock(*FLockManager);
    Lock.Take(*Job);
    Job->SetLastRun(0);
  });
  ResetStatusMessage(*Job);
}

// ---- PREPARE and EXECUTE -----------------------------------------------------------------------------------

TNOXJob* TNOXLocalSessionManager::PrepareJob(const String& JobName) {
  try {
    CheckOperation(soPrepareJob, {JobName});
    TNOXConfigReadScope Read(*FConfigManager);
    auto* Job = static_cast<TNOXJob*>(FConfig->Jobs().FindByName(JobName, true));
    TConfigDatabaseUse ConfigDatabase(*this);
    CompileJobBody(*this, *Job, ConfigDatabase.Manager());
    return Job;
  } catch (...) {
    // A preparation ended by the stop (a lock wait the stop ended) is no failure of the job.
    if (!StopRequested()) LogCurrentException(fcPrepareJob);
    return nullptr;
  }
}

void TNOXLocalSessionManager::ExecuteJob(TNOXJob* Job) {
  if (Job == nullptr) return;
  try {
    const String JobName = Job->GetName();
    CheckOperation(soExecuteJob, {JobName});
    // One run at a time across every session and process.
    TNOXExclusiveObjectLock Lock(*FLockManager);
    Lock.Take(*Job);
    LogEvent(lcInformation, fcExecuteJob, FormatMsg(MsgJobRunEvent, {JobName, Job->Description()}), 0);
    bool Stopped = false;
    {
      TConfigDatabaseUse ConfigDatabase(*this);
      // A job run without its preparation is prepared here (compiling may give the job a new body).
      if (!Job->Definition()->Compiled() || Job->Definition()->Tokens() == nullptr)
        CompileJobBody(*this, *Job, ConfigDatabase.Manager());
      if (TNOXExprToken* Tokens = Job->Definition()->Tokens()) {
        TNOXEvaluatorContextScope Scope(*FEvaluator, *FContext);
        FEvaluator->Context()->SetDatabaseManager(ConfigDatabase.Manager());
        try {
          FEvaluator->ExecuteRoutine(*Tokens);
        } catch (...) {
          FEvaluator->Reset(Tokens);
          throw;
        }
        Stopped = FEvaluator->Context()->FEvaluationState == esStop;
        FEvaluator->Reset(Tokens);
      }
    }
    // A run stopped before its end (the database server stopping) did not run the job.
    if (Stopped) return;
    // The update re-reads the configuration: the job is found again rather than trusted to live on.
    RunConfigUpdate(*FConfigManager, [&] {
      auto* Ran = static_cast<TNOXJob*>(FConfig->Jobs().FindByName(JobName, true));
      Ran->SetLastRun(CurrentTimeStamp(false));
    });
  } catch (...) {
    // A run stopped in the middle of a step (a lock wait that the stop ended) is a stopped run too.
    if (StopRequested()) return;
    LogCurrentException(fcExecuteJob);
  }
}

}  // namespace nox
