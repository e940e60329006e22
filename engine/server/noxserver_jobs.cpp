// The server's job scheduler, job threads and job sessions (see noxserver_jobs.h).
#include "noxserver_jobs.h"

#include "noxconfig.h"
#include "noxerror.h"
#include "noxjobs.h"
#include "noxlocalsession_config.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxusers.h"

namespace nox {

// Joins the names for a message: Backup and Purge give "Backup, Purge", and an empty list gives an
// empty text.
String JobNamesText(const std::vector<String>& Names) {
  String Text;
  for (const String& Name : Names) Text += (Text.empty() ? u"" : u", ") + Name;
  return Text;
}

// ---- TNOXServerJobSessionManager ----

TNOXServerJobSessionManager::TNOXServerJobSessionManager(TNOXServerEngineManager* EngineManagerToUse,
                                                         const std::atomic<bool>& Cancelled)
    : TNOXServerSystemSessionManager(EngineManagerToUse, false, true), FCancelled(Cancelled) {}

// Each step is guarded by itself, so a failed logout does not skip the close and no failure leaves
// the destructor. After a normal run both steps find nothing to do.
TNOXServerJobSessionManager::~TNOXServerJobSessionManager() {
  RunIgnoringFailure([&] { LogoutJobUser(); });
  RunIgnoringFailure([&] { Close(); });
}

void TNOXServerJobSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                       const String& SessionDescription) {
  if (Opened()) return;
  TNOXServerSystemSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  // A cancelled run ends at its next procedural step; its long statements stop at their next
  // progress check.
  Context().FOnNotification = [this](TNOXExprToken&, const ENOXException*) {
    // The evaluator has no context while no expression is being run, hence the null test.
    if (FCancelled.load() && Evaluator().Context() != nullptr) Evaluator().Context()->FEvaluationState = esStop;
  };
  OnProgress = [this](int32_t, bool& Continue) { Continue = !FCancelled.load(); };
  ReportEvent(skOpened);
}

// Reports the closed event once per opened session, even when the underlying close throws; the
// exception is then passed on.
void TNOXServerJobSessionManager::Close() {
  if (!Opened()) return;
  try {
    TNOXServerSystemSessionManager::Close();
  } catch (...) {
    ReportEvent(skClosed);
    throw;
  }
  ReportEvent(skClosed);
}

// Takes on the job's user by name alone, without a password. Finding and locking happen inside one
// read scope, so the configuration cannot drop the user between the two. FJobUser is set only once
// the lock is held, which lets LogoutJobUser treat it as the sign that there is a lock to release.
void TNOXServerJobSessionManager::LoginJobUser(const String& UserName) {
  {
    TNOXConfigReadScope Read(ConfigManager());
    auto* User = static_cast<TNOXUser*>(Config().Users().FindByName(UserName, true));
    // Held as a login holds it: the user cannot be dropped from under the running job.
    ConfigLockManager().LockObject(User, ltShared, -1);
    FJobUser = User;
    SetCurrentUser(User);
  }
  ReportEvent(skLoggedIn);
}

void TNOXServerJobSessionManager::LogoutJobUser() {
  if (FJobUser == nullptr) return;
  TNOXUser* User = FJobUser;
  // Cleared before the unlock, so a second call, such as the destructor's, returns at once and
  // does not unlock twice.
  FJobUser = nullptr;
  SetCurrentUser(nullptr);
  RunIgnoringFailure([&] { ConfigLockManager().UnlockObject(User, ltShared); });
  ReportEvent(skLoggedOut);
}

// ---- TNOXServerJobThread ----

TNOXServerJobThread::TNOXServerJobThread(TNOXServerJobScheduler& Scheduler, TNOXServerEngineManager& Engine,
                                         const TNOXJob& Job)
    : TNOXThread(tpLower),
      FScheduler(Scheduler),
      FEngine(Engine),
      FJobName(Job.GetName()),
      FJobDescription(Job.Description()),
      FRunUserName(Job.RunUserName()),
      FJobID(Job.ID()) {}

// Waits here, while the members that Execute works with still exist.
TNOXServerJobThread::~TNOXServerJobThread() { TerminateAndWait(); }

// RunJob is evaluated first, so the job's session is already gone when JobEnded marks the thread
// as ended.
void TNOXServerJobThread::Execute() {
  FScheduler.JobEnded(*this, RunJob());
}

// Returns true only when the job could not be prepared and no stop was asked for. A failure to
// open or log in is logged and returns false, so it does not mark the job with a preparation
// error. The inner try keeps the session alive past a failure so that it can still be taken from
// the registry; the outer one covers creating and removing it.
bool TNOXServerJobThread::RunJob() {
  bool PrepareFailed = false;
  try {
    auto Session = std::make_unique<TNOXServerJobSessionManager>(&FEngine, FCancelled);
    try {
      Session->Open(UniqueProcessText(FEngine), FJobName, FJobDescription);
      Session->LoginJobUser(FRunUserName);
      // Preparing and executing log their own failures and never raise.
      if (TNOXJob* Job = Session->PrepareJob(FJobName)) {
        Session->ExecuteJob(Job);
      } else {
        // A preparation the stop ended leaves the job as it was.
        PrepareFailed = !FCancelled.load();
      }
      // Called here and not left to the destructor, which would swallow a failure instead of
      // reporting it.
      Session->LogoutJobUser();
      Session->Close();
    } catch (...) {
      // A run the stop ended in a lock wait (its login's, say) is a stopped run: nothing logged.
      if (!FCancelled.load()) FEngine.HandleServerException(fcExecuteJob);
    }
    // The session leaves the registry before it is freed: a walk of the registry never meets it
    // half destroyed.
    FEngine.RemoveSessionManager(Session.get(), false);
  } catch (...) {
    FEngine.HandleServerException(fcExecuteJob);
  }
  return PrepareFailed;
}

// ---- TNOXServerJobScheduler ----

TNOXServerJobScheduler::TNOXServerJobScheduler(TNOXServerEngineManager& Engine) : FEngine(Engine) {}

// The threads are moved out under the section but waited for outside it, because an ending thread
// needs both sections in JobEnded. The session goes last, since those threads still update their
// jobs through it.
TNOXServerJobScheduler::~TNOXServerJobScheduler() {
  FTimer.SetEnabled(false);
  std::vector<std::unique_ptr<TNOXServerJobThread>> Threads;
  {
    std::lock_guard<std::mutex> Guard(FThreadsSection);
    Threads.swap(FThreads);
  }
  // All are cancelled before the first wait, so they wind down side by side.
  for (auto& Thread : Threads) Thread->Cancel();
  Threads.clear();  // each destructor waits for its thread
  std::lock_guard<std::mutex> Guard(FSessionSection);
  FreeSession();
}

// Prepares a new run, and refuses while a job that Stop could not wait out is still running. Ended
// threads are reaped first so that they do not count as running.
void TNOXServerJobScheduler::Open() {
  ReapEndedThreads();
  std::vector<String> Running;
  {
    std::lock_guard<std::mutex> Guard(FThreadsSection);
    for (const auto& Thread : FThreads) Running.push_back(Thread->JobName());
  }
  if (!Running.empty()) {
    const String Reason = FormatMsg(MsgJobsOfLastRunRunning, {JobNamesText(Running)});
    throw ENOXException(ErrServer, FormatMsg(MsgServerStart, {TextNoxbase, TextServer, Reason}));
  }
  std::lock_guard<std::mutex> Guard(FSessionSection);
  FreeSession();
  auto Session = std::make_unique<TNOXServerSystemSessionManager>(&FEngine, false, false);
  Session->Open(UniqueProcessText(FEngine), u"JobManager", u"Job Manager Session");
  Session->LoginSystemUser();
  // Handed over only after the login succeeded; a failed open leaves FSession empty, and Schedule
  // then does nothing.
  FSession = std::move(Session);
}

void TNOXServerJobScheduler::Start(bool RunJobs, uint32_t IntervalMs) {
  if (!RunJobs) return;
  // The startup pass runs on the caller's thread before the timer is enabled.
  Schedule(true);
  FTimer.SetOnTimer([this](TNOXThreadTimer&) { Schedule(false); });
  // An interval of 0 becomes 1 ms.
  FTimer.SetInterval(std::max<uint32_t>(IntervalMs, 1));
  FTimer.SetEnabled(true);
}

// An empty wanted category accepts every job. Otherwise case and trailing spaces are ignored, so
// "Nightly " matches "NIGHTLY".
bool TNOXServerJobScheduler::CategoryMatches(const String& Category) const {
  const String& Wanted = FEngine.JobRunCategory;
  return Wanted.empty() || SameTextIgnoreCase(TrimRightChar(Wanted, u' '), TrimRightChar(Category, u' '));
}

// Called with FSessionSection held and takes FThreadsSection inside it. Code that needs both at
// once must keep that order.
void TNOXServerJobScheduler::StartJob(TNOXJob& Job) {
  auto Thread = std::make_unique<TNOXServerJobThread>(*this, FEngine, Job);
  Job.SetInProgress(true);
  std::lock_guard<std::mutex> Guard(FThreadsSection);
  try {
    // The slot is reserved before the thread starts, as growing the list can throw. Once the
    // thread runs, only a move into the slot remains. The null entry stays unseen because the
    // section is held throughout.
    FThreads.push_back(nullptr);
    Thread->Start();
  } catch (...) {
    FThreads.pop_back();
    Job.SetInProgress(false);
    throw;
  }
  FThreads.back() = std::move(Thread);
}

void TNOXServerJobScheduler::Schedule(bool IsStartup) {
  ReapEndedThreads();
  std::lock_guard<std::mutex> Guard(FSessionSection);
  if (!FSession) return;
  try {
    TNOXConfigReadScope Read(FSession->ConfigManager());
    TNOXJobs& Jobs = FSession->Config().Jobs();
    for (int32_t I = 0; I < Jobs.Count(); ++I) {
      TNOXJob& Job = *Jobs.GetJob(I);
      // A job with a preparation error is passed over until that flag is cleared.
      if (!Job.Enabled() || Job.InProgress() || Job.PrepareError() || !CategoryMatches(Job.RunCategory())) continue;
      if (!Job.RequiresScheduling(IsStartup)) continue;
      // Caught per job, so one that fails to start does not keep the rest from their turn.
      try {
        StartJob(Job);
      } catch (...) {
        FEngine.HandleServerException(fcExecuteJob);
      }
    }
  } catch (...) {
    FEngine.HandleServerException(fcExecuteJob);
  }
}

// Runs on the ending job's own thread. The two sections are taken one after the other, and the
// job's flags are settled before FEnded is set, because Stop may free the session once all threads
// have ended.
void TNOXServerJobScheduler::JobEnded(TNOXServerJobThread& Thread, bool PrepareFailed) noexcept {
  {
    std::lock_guard<std::mutex> Guard(FSessionSection);
    // The job is found again: a re-read of the configuration may have dropped it meanwhile.
    if (FSession) {
      TNOXJobs& Jobs = FSession->Config().Jobs();
      for (int32_t I = 0; I < Jobs.Count(); ++I) {
        TNOXJob& Job = *Jobs.GetJob(I);
        if (Job.ID() != Thread.FJobID) continue;
        Job.SetInProgress(false);
        if (PrepareFailed) Job.SetPrepareError(true);
      }
    }
  }
  std::lock_guard<std::mutex> Guard(FThreadsSection);
  // Set under the section that Stop waits with; otherwise the wake-up could fall between its check
  // and its sleep and be lost.
  Thread.FEnded.store(true);
  FThreadEnded.notify_all();
}

// Ended threads are moved out under the section and destroyed after it is released, so a join does
// not hold up others.
void TNOXServerJobScheduler::ReapEndedThreads() {
  std::vector<std::unique_ptr<TNOXServerJobThread>> Ended;
  {
    std::lock_guard<std::mutex> Guard(FThreadsSection);
    for (auto It = FThreads.begin(); It != FThreads.end();) {
      if ((*It)->Ended()) {
        Ended.push_back(std::move(*It));
        It = FThreads.erase(It);
      } else {
        ++It;
      }
    }
  }
  Ended.clear();  // each destructor joins a thread that has reported its end
}

// Returns true when all jobs ended within Bound. Otherwise it adds the names of the remaining ones
// to Running and leaves threads and session in place, as the jobs still need them. Bound covers
// all jobs together: three jobs and 5000 ms mean a wait of about 5000 ms, not 15000.
bool TNOXServerJobScheduler::Stop(std::chrono::milliseconds Bound, std::vector<String>& Running) {
  FTimer.SetEnabled(false);
  {
    std::unique_lock<std::mutex> Guard(FThreadsSection);
    for (auto& Thread : FThreads) Thread->Cancel();
    const auto AllEnded = [&] {
      for (const auto& Thread : FThreads)
        if (!Thread->Ended()) return false;
      return true;
    };
    // The wait releases the section while it sleeps, which lets JobEnded in. With no threads the
    // condition holds at once.
    if (!FThreadEnded.wait_for(Guard, Bound, AllEnded)) {
      for (const auto& Thread : FThreads)
        if (!Thread->Ended()) Running.push_back(Thread->JobName());
      return false;
    }
  }
  // Called after the block above has released FThreadsSection, which this call locks again.
  ReapEndedThreads();
  std::lock_guard<std::mutex> Guard(FSessionSection);
  FreeSession();
  return true;
}

// The caller holds FSessionSection. Each step is guarded so that the session is removed and freed
// even if logout or close fails; with no session it does nothing.
void TNOXServerJobScheduler::FreeSession() noexcept {
  if (!FSession) return;
  RunIgnoringFailure([&] { FSession->LogoutSystemUser(); });
  RunIgnoringFailure([&] { FSession->Close(); });
  FEngine.RemoveSessionManager(FSession.get(), false);
  FSession.reset();
}

// Shares the scheduler's one session with Schedule and JobEnded, hence the section. Without an
// open session the call has no effect and reports nothing.
void TNOXServerJobScheduler::EnableJob(const String& JobName, bool Enable) {
  std::lock_guard<std::mutex> Guard(FSessionSection);
  if (!FSession) return;
  if (Enable) {
    FSession->EnableJob(JobName);
  } else {
    FSession->DisableJob(JobName);
  }
}

void TNOXServerJobScheduler::EnableJobs(bool Enable) {
  std::lock_guard<std::mutex> Guard(FSessionSection);
  if (!FSession) return;
  if (Enable) {
    FSession->EnableJobs();
  } else {
    FSession->DisableJobs();
  }
}

// False also when no session is open, so it does not by itself mean that the job is disabled.
bool TNOXServerJobScheduler::JobEnabled(const String& JobName) {
  std::lock_guard<std::mutex> Guard(FSessionSection);
  return FSession && FSession->JobEnabled(JobName);
}

}  // namespace nox
