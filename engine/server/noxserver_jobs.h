// The database server's jobs: the scheduler that starts the configuration's due jobs, the job
// thread that runs one job in a job session of its own, and that job session.
//
// The scheduler owns the server's job session (a system session logged in as the System user):
// every look at the configuration's jobs (the schedule, ENABLE and DISABLE JOB, a job's in-progress
// and prepare-error flags) happens in that session under the scheduler's session lock. A due job
// is marked in progress and handed to a new job thread (lower priority), which opens a job session
// named after the job, logs the job's run user in, prepares and executes the job, and reports back
// so that the scheduler clears the mark. The scheduler owns its job threads and joins them; Stop
// cancels the running ones (their next procedural step ends the run, their progress checks answer
// "stop") and waits for them at most a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "noxserver.h"
#include "noxthread.h"

namespace nox {

class TNOXServerJobScheduler;

// The reasons of 505 while jobs run: at a start (job names), at a stop (seconds waited, job names).
inline constexpr char16_t MsgJobsOfLastRunRunning[] = u"Jobs of the last run are still running: %s";
inline constexpr char16_t MsgJobsStillRunning[] = u"Jobs still running after %s seconds: %s";

// "a, b, c" of Names.
String JobNamesText(const std::vector<String>& Names);

// The session of one job run: reports its open, close, login and logout to the engine manager, and
// stops the running job once Cancelled is set.
class TNOXServerJobSessionManager : public TNOXServerSystemSessionManager {
public:
  TNOXServerJobSessionManager(TNOXServerEngineManager* EngineManagerToUse, const std::atomic<bool>& Cancelled);
  ~TNOXServerJobSessionManager() override;

  // Once only: the local open, then the opened event; installs the cancel checks.
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  // When open: the local close, then the closed event (also when the close fails).
  void Close() override;
  // Makes the user UserName current (holding its shared lock, as a login does), then the
  // logged-in event; raises when there is no such user.
  void LoginJobUser(const String& UserName);
  // When a job user is logged in: releases its lock, no current user, then the logged-out event.
  void LogoutJobUser();
  // Once the run is cancelled: its lock waits give up.
  bool StopRequested() override { return FCancelled.load(); }

private:
  const std::atomic<bool>& FCancelled;
  TNOXUser* FJobUser = nullptr;
};

// The thread of one job run.
class TNOXServerJobThread : public TNOXThread {
public:
  // Keeps what it needs of Job (its name, ID, description and run user) and starts at lower priority.
  TNOXServerJobThread(TNOXServerJobScheduler& Scheduler, TNOXServerEngineManager& Engine, const TNOXJob& Job);
  ~TNOXServerJobThread() override;

  // Stops the run at its next step or progress check.
  void Cancel() { FCancelled.store(true); }
  bool Ended() const { return FEnded.load(); }
  const String& JobName() const { return FJobName; }

protected:
  void Execute() override;

private:
  friend class TNOXServerJobScheduler;
  // Opens the job session, logs the run user in, prepares and executes the job; True when the
  // preparation failed. Failures are logged (94).
  bool RunJob();

  TNOXServerJobScheduler& FScheduler;
  TNOXServerEngineManager& FEngine;
  String FJobName;
  String FJobDescription;
  String FRunUserName;
  int32_t FJobID;
  std::atomic<bool> FCancelled{false};
  std::atomic<bool> FEnded{false};
};

class TNOXServerJobScheduler {
public:
  explicit TNOXServerJobScheduler(TNOXServerEngineManager& Engine);
  // Cancels and joins every job thread (without limit), then frees the job session.
  ~TNOXServerJobScheduler();

  // Opens the job session as the System user. Raises 505 while jobs of the last run still run.
  void Open();
  // With RunJobs: schedules the start-up jobs and starts the timer (IntervalMs between rounds).
  void Start(bool RunJobs, uint32_t IntervalMs);
  // One round of the scheduler: starts every enabled, due job of the run category that is neither
  // running nor failed to prepare.
  void Schedule(bool IsStartup);
  // Stops the timer, cancels the running jobs and waits at most Bound for them. True when every
  // job ended (the job session is then freed); otherwise Running gets the names of those still
  // running, and the session stays until they end.
  bool Stop(std::chrono::milliseconds Bound, std::vector<String>& Running);

  // ENABLE and DISABLE JOB(S) and the enabled flag, in the job session.
  void EnableJob(const String& JobName, bool Enable);
  void EnableJobs(bool Enable);
  bool JobEnabled(const String& JobName);

  // Thread's run ended: clears its job's in-progress flag (and sets its prepare-error flag), then
  // marks the thread ended.
  void JobEnded(TNOXServerJobThread& Thread, bool PrepareFailed) noexcept;

private:
  // Frees the job session (System user logged out); the session lock is held.
  void FreeSession() noexcept;
  // Joins and frees the threads that have ended; the threads lock is not held.
  void ReapEndedThreads();
  // Whether a job of Category runs on this server.
  bool CategoryMatches(const String& Category) const;
  void StartJob(TNOXJob& Job);

  TNOXServerEngineManager& FEngine;
  std::mutex FSessionSection;  // the job session and what it holds
  std::unique_ptr<TNOXServerSystemSessionManager> FSession;
  TNOXThreadTimer FTimer;
  std::mutex FThreadsSection;
  std::condition_variable FThreadEnded;
  std::vector<std::unique_ptr<TNOXServerJobThread>> FThreads;
};

}  // namespace nox
