// The service control stand-in (see noxservices.h): records, the detached start through two forks,
// the state read from the service's lock file, stop and delete.
#include "noxservices.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "noxosfilemgr.h"

// Keeps each service as a .service record, a .lock file and a .log file in one folder, and derives
// its state from them. Create writes the record; Start reads it, takes an exclusive flock on the
// lock file and passes that lock through two forks and an exec to the service, which holds it
// while its descriptor stays open. QueryStatus, Stop and Delete test the lock first; the first two
// then read the notes inside the file. A pipe that closes on exec tells Start whether the binary
// was really launched.
extern char** environ;

namespace nox {

namespace {

// RunService puts the lock at this number and ServiceEnvironment announces the same number to the
// service, so both must use this constant.
constexpr int ServiceLockFd = 3;
// The lowest number above those the service keeps; RunService closes everything beyond it.
constexpr int ExecReportFd = 4;

String ErrnoText(int Error) { return FromUtf8(strerror(Error)); }

// The monotonic clock ignores changes of the wall clock and is common to all processes since boot,
// so a query can subtract the start time that the service's process wrote.
int64_t MonotonicMs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return int64_t(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

bool HasLineBreak(StringView Value) { return Value.find_first_of(u"\r\n") != StringView::npos; }

// A name becomes part of a path in PathOf, so separators, the two dot entries and a NUL, which
// would cut the path short, are refused: "a.b" passes, "a/b" does not.
bool IsPlainFileName(StringView Name) {
  return !Name.empty() && Name != u"." && Name != u".." && Name.find_first_of(u"/\\") == StringView::npos &&
         Name.find(u'\0') == StringView::npos;
}

// A descriptor closed when it goes out of scope.
class TFd {
public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  ~TFd() { Reset(); }
  // A copy would close the same descriptor twice, the second time perhaps after its number was
  // given to another file.
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int Fd = -1) {
    if (FFd >= 0) close(FFd);
    FFd = Fd;
  }

private:
  int FFd;
};

std::string ReadSmallFile(int Fd) {
  std::string Text;
  char Buffer[512];
  // Reads by explicit offset, so the descriptor's own position does not matter, and stops at 64
  // KiB, at the end or at an error; after an error the text read so far is returned.
  for (off_t Offset = 0; Text.size() < 65536;) {
    const ssize_t Read = pread(Fd, Buffer, sizeof(Buffer), Offset);
    if (Read < 0 && errno == EINTR) continue;
    if (Read <= 0) break;
    Text.append(Buffer, size_t(Read));
    Offset += Read;
  }
  return Text;
}

// The lines of a lock file: the pid, the start time in monotonic milliseconds, then the notes
// "starting" (the service will report "ready"), "ready" and "stopping".
struct TLockContents {
  pid_t Pid = 0;
  // -1 means that no start time has been written yet, which QueryStatus must not mistake for a
  // time long past.
  int64_t StartedMs = -1;
  bool Starting = false;
  bool Ready = false;
  bool Stopping = false;
};

TLockContents ParseLockContents(const std::string& Text) {
  TLockContents Contents;
  size_t Start = 0;
  // The first two lines count by position, later ones by content, in any order.
  // "4711\n1000\nstarting\n" gives Pid 4711, StartedMs 1000 and Starting; an empty file leaves the
  // defaults.
  for (int Line = 0; Start < Text.size(); ++Line) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Value = Text.substr(Start, End - Start);
    if (Line == 0) Contents.Pid = pid_t(atol(Value.c_str()));
    else if (Line == 1 && !Value.empty()) Contents.StartedMs = atoll(Value.c_str());
    else if (Value == "starting") Contents.Starting = true;
    else if (Value == "ready") Contents.Ready = true;
    else if (Value == "stopping") Contents.Stopping = true;
    Start = End + 1;
  }
  return Contents;
}

// Opens Path's lock file and tells whether a service holds it; Fd stays open for reading.
bool LockHeld(const std::string& Path, TFd& Fd) {
  Fd.Reset(open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  // A lock file that cannot be opened counts as not held, as for a service that was never started.
  if (Fd.Get() < 0) return false;
  // A shared request fails only against an exclusive holder, so two queries at the same moment do
  // not take each other for a service.
  if (flock(Fd.Get(), LOCK_SH | LOCK_NB) == 0) {
    flock(Fd.Get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// Takes the exclusive lock a service holds. A query holds a shared lock for an instant, so while
// only shared holders are there the attempt is repeated, bounded; a service's exclusive lock fails
// at once.
bool TakeServiceLock(int Fd) {
  for (int Attempt = 0; Attempt < 2000; ++Attempt) {
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0) return true;
    // The shared attempt tells the holders apart: it fails against a service, which ends the
    // search, and succeeds among queries, which will soon be gone.
    if (errno != EWOULDBLOCK || flock(Fd, LOCK_SH | LOCK_NB) != 0) return false;
    flock(Fd, LOCK_UN);
    // One millisecond for each of at most 2000 attempts bounds the wait to roughly two seconds.
    const timespec Pause{0, 1000000};
    nanosleep(&Pause, nullptr);
  }
  return false;
}

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Written = write(Fd, Data, Size);
    // An interrupted write is repeated and a short one continues behind the bytes already written,
    // so true means that the whole text went out.
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Data += Written;
    Size -= size_t(Written);
  }
  return true;
}

// Decimal text of Value into Buffer (async-signal-safe); returns its length.
size_t FormatDecimal(int64_t Value, char* Buffer) {
  char Digits[24];
  size_t Count = 0;
  // Digits come out lowest first and are reversed below: 305 is collected as 5, 0, 3. The loop
  // runs at least once so that 0 gives "0". Value must not be negative.
  do {
    Digits[Count++] = char('0' + Value % 10);
    Value /= 10;
  } while (Value > 0);
  for (size_t I = 0; I < Count; ++I) Buffer[I] = Digits[Count - 1 - I];
  return Count;
}

// What the forked children need, all prepared before the fork: after it only async-signal-safe
// calls are made.
struct TLaunch {
  std::string Binary;
  std::string Folder;
  std::vector<std::string> EnvironmentText;
  // Pointers into the strings of EnvironmentText, ended by a null; that vector must not change or
  // move once they are taken.
  std::vector<char*> Environment;
  // Borrowed numbers: the TFd objects in Start own the descriptors.
  int NullFd = -1, LogFd = -1, LockFd = -1, ReportFd = -1;
};

// Reports errno to the caller and ends. The lock is released first, so that the failed start has
// let go of it by the time the caller learns why.
[[noreturn]] void ReportAndExit(int ReportFd, int LockFd) {
  // Saved first, because the unlock below may change errno.
  const int Error = errno;
  // An flock belongs to the open file that all forked copies share, so this one call releases it
  // for the caller's descriptor too.
  flock(LockFd, LOCK_UN);
  (void)!write(ReportFd, &Error, sizeof(Error));
  // Ends without running exit handlers or flushing stdio buffers, which are copies of the
  // caller's.
  _exit(127);
}

// The service process: its own process group, descriptors 0 to 3 only (standard input on
// /dev/null, output to the log, the lock), its pid and start time in the lock, then the binary.
[[noreturn]] void RunService(const TLaunch& Launch) {
  // The group gets the service's own pid as its number, and Stop relies on this when it signals
  // the group of the pid in the lock file.
  setpgid(0, 0);
  int Sources[4] = {Launch.NullFd, Launch.LogFd, Launch.LogFd, Launch.LockFd};
  // Every source is first copied to number 10 or above. Otherwise a lock that happened to be
  // descriptor 1 would be closed when the log is put there, before its own turn came.
  int Report = fcntl(Launch.ReportFd, F_DUPFD_CLOEXEC, 10);
  for (int& Source : Sources) Source = fcntl(Source, F_DUPFD_CLOEXEC, 10);
  if (Report < 0) ReportAndExit(Launch.ReportFd, Launch.LockFd);
  // dup2 leaves the new descriptor open across exec, so 0 to 3 reach the service while the copies
  // from 10 up do not.
  for (int Target = 0; Target < 4; ++Target)
    if (Sources[Target] < 0 || dup2(Sources[Target], Target) < 0) ReportAndExit(Report, Launch.LockFd);
  // From here the lock is reached through its final number. The report end keeps its close-on-exec
  // flag, since its closing is the sign of success.
  if (dup3(Report, ExecReportFd, O_CLOEXEC) < 0) ReportAndExit(Report, ServiceLockFd);
  close_range(ExecReportFd + 1, ~0U, 0);
  // Two numbers of at most 19 digits and two line ends take 40 bytes at most.
  char Line[64];
  size_t Size = FormatDecimal(getpid(), Line);
  Line[Size++] = '\n';
  Size += FormatDecimal(MonotonicMs(), Line + Size);
  Line[Size++] = '\n';
  // Written before the exec, so a service can add its own notes only behind these two lines.
  if (!WriteAll(ServiceLockFd, Line, Size)) ReportAndExit(ExecReportFd, ServiceLockFd);
  if (chdir(Launch.Folder.c_str()) != 0) ReportAndExit(ExecReportFd, ServiceLockFd);
  char* const Arguments[] = {const_cast<char*>(Launch.Binary.c_str()), nullptr};
  execve(Launch.Binary.c_str(), Arguments, Launch.Environment.data());
  // Reached only when execve failed, as a successful call does not return.
  ReportAndExit(ExecReportFd, ServiceLockFd);
}

// The first child: leaves the caller's session and forks the service, so that the service is
// nobody's child here and leaves no zombie.
[[noreturn]] void DetachAndRun(const TLaunch& Launch) {
  sigset_t Empty;
  sigemptyset(&Empty);
  // A blocked signal stays blocked across fork and exec, so without this the service might never
  // receive the SIGTERM sent by Stop.
  sigprocmask(SIG_SETMASK, &Empty, nullptr);
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  // Exec resets caught signals but keeps ignored ones ignored; the service should start with the
  // default reactions.
  for (int Signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaction(Signal, &Default, nullptr);
  if (setsid() < 0) ReportAndExit(Launch.ReportFd, Launch.LockFd);
  // The service is no session leader after this second fork, so opening a terminal cannot make it
  // the controlling one.
  const pid_t Service = fork();
  if (Service < 0) ReportAndExit(Launch.ReportFd, Launch.LockFd);
  if (Service == 0) RunService(Launch);
  _exit(0);
}

std::vector<std::string> ServiceEnvironment() {
  std::vector<std::string> Environment;
  const std::string Prefix = std::string(ServiceLockFdVariable) + "=";
  // An inherited entry for the lock descriptor is left out, so that the one appended below is the
  // only one the service finds.
  for (char** Entry = environ; *Entry != nullptr; ++Entry)
    if (strncmp(*Entry, Prefix.c_str(), Prefix.size()) != 0) Environment.emplace_back(*Entry);
  Environment.push_back(Prefix + std::to_string(ServiceLockFd));
  return Environment;
}

}  // namespace

// Create and Start both call this, since the file and its permissions may change between the two.
// The first failed test sets Reason; on success Reason is left alone.
bool CheckServiceBinary(const String& Binary, String& Reason) {
  const std::string Path = ToUtf8(Binary);
  struct stat File {};
  if (Path.empty() || Path[0] != '/') {
    Reason = u"The binary " + Binary + u" is not an absolute path.";
    return false;
  }
  if (stat(Path.c_str(), &File) != 0) {
    Reason = u"The binary " + Binary + u" does not exist.";
    return false;
  }
  if (!S_ISREG(File.st_mode) || access(Path.c_str(), X_OK) != 0) {
    Reason = u"The binary " + Binary + u" is not an executable file.";
    return false;
  }
  if (File.st_mode & (S_IWGRP | S_IWOTH)) {
    Reason = u"The binary " + Binary + u" is writable by other users.";
    return false;
  }
  // The folder matters as much as the file: whoever may write to it can put another file in the
  // binary's place.
  struct stat Folder {};
  const std::string FolderPath = std::filesystem::path(Path).parent_path().string();
  if (stat(FolderPath.c_str(), &Folder) != 0 || (Folder.st_mode & (S_IWGRP | S_IWOTH))) {
    Reason = u"The folder of the binary " + Binary + u" is writable by other users.";
    return false;
  }
  return true;
}

std::unique_ptr<TServiceManager> TServiceManager::Open(const String& Folder, bool FullAccess, String& Reason) {
  const std::string Path = ToUtf8(Folder);
  if (Path.empty()) {
    Reason = u"No services folder is set.";
    return nullptr;
  }
  // Only full access creates the folder and resets its mode to owner only. A manager for queries
  // leaves it untouched, and a missing folder then simply holds no services.
  if (FullAccess) {
    std::error_code Failed;
    std::filesystem::create_directories(Path, Failed);
    if (!Failed) std::filesystem::permissions(Path, std::filesystem::perms::owner_all,
                                              std::filesystem::perm_options::replace, Failed);
    if (Failed || access(Path.c_str(), W_OK | X_OK) != 0) {
      Reason = u"The services folder " + Folder + u" cannot be created or written.";
      return nullptr;
    }
  }
  return std::unique_ptr<TServiceManager>(new TServiceManager(Path, FullAccess));
}

std::string TServiceManager::PathOf(const String& Name, const char* Extension) const {
  return FFolder + "/" + ToUtf8(Name) + Extension;
}

// The record file alone decides whether a service exists; a leftover lock or log does not count.
bool TServiceManager::Exists(const String& Name) const {
  struct stat Record {};
  return IsPlainFileName(Name) && stat(PathOf(Name, ".service").c_str(), &Record) == 0 && S_ISREG(Record.st_mode);
}

bool TServiceManager::Create(const TServiceRecord& Record, String& Reason) {
  if (!FFullAccess) {
    Reason = u"The services folder is open for queries only.";
    return false;
  }
  if (!IsPlainFileName(Record.Name)) {
    Reason = u"The service name " + Record.Name + u" is not a valid name.";
    return false;
  }
  // The record holds one value per line, so a line break inside a value would read back as a
  // further key.
  for (const String* Value : {&Record.Name, &Record.DisplayName, &Record.Binary, &Record.StartType, &Record.Group})
    if (HasLineBreak(*Value)) {
      Reason = u"A value of the service holds a line break.";
      return false;
    }
  if (!CheckServiceBinary(Record.Binary, Reason)) return false;
  if (Exists(Record.Name)) {
    Reason = u"The service exists already.";
    return false;
  }
  const std::string Text = "Name=" + ToUtf8(Record.Name) + "\nDisplayName=" + ToUtf8(Record.DisplayName) +
                           "\nBinary=" + ToUtf8(Record.Binary) + "\nStartType=" + ToUtf8(Record.StartType) +
                           "\nGroup=" + ToUtf8(Record.Group) + "\n";
  // The text goes to a temporary file that is renamed when complete, so a reader never meets half
  // a record.
  const std::string Path = PathOf(Record.Name, ".service");
  const std::string Temporary = Path + ".Tmp";
  TFd File(open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The mode given to open applies only to a new file; fchmod also covers a temporary file left
  // from before. fsync puts the text on disk before the rename makes it visible.
  bool Written = File.Get() >= 0 && fchmod(File.Get(), 0600) == 0 && WriteAll(File.Get(), Text.data(), Text.size()) &&
                 fsync(File.Get()) == 0;
  // Kept because closing the file may change errno.
  const int Error = errno;
  File.Reset();
  if (Written) {
    // The rename refuses an existing target, so of two creations that both passed the Exists test
    // only one succeeds.
    const int Renamed = RenameNoReplace(Temporary.c_str(), Path.c_str());
    if (Renamed == 0) return true;
    Reason = ErrnoText(Renamed);
  } else {
    Reason = ErrnoText(Error);
  }
  unlink(Temporary.c_str());
  return false;
}

bool TServiceManager::ReadRecord(const String& Name, TServiceRecord& Record, String& Reason) const {
  TFd File(Exists(Name) ? open(PathOf(Name, ".service").c_str(), O_RDONLY | O_CLOEXEC) : -1);
  if (File.Get() < 0) {
    Reason = u"The service " + Name + u" does not exist.";
    return false;
  }
  const std::string Text = ReadSmallFile(File.Get());
  Record = TServiceRecord();
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = Text.substr(Start, End - Start);
    // Only the first equals sign divides the line, so a value may contain more: "Group=a=b" gives
    // "a=b". Lines without one and unknown keys are skipped.
    const size_t Equals = Line.find('=');
    if (Equals != std::string::npos) {
      const std::string Key = Line.substr(0, Equals);
      const String Value = FromUtf8(Line.substr(Equals + 1));
      if (Key == "Name") Record.Name = Value;
      else if (Key == "DisplayName") Record.DisplayName = Value;
      else if (Key == "Binary") Record.Binary = Value;
      else if (Key == "StartType") Record.StartType = Value;
      else if (Key == "Group") Record.Group = Value;
    }
    Start = End + 1;
  }
  return true;
}

bool TServiceManager::QueryStatus(const String& Name, TServiceStatus& Status) {
  Status = TServiceStatus();
  // An unknown service is no failure: the caller gets true and a status with its default values.
  if (!Exists(Name)) return true;
  TFd Lock;
  if (!LockHeld(PathOf(Name, ".lock"), Lock)) {
    Status.CurrentState = ssStopped;
    return true;
  }
  const TLockContents Contents = ParseLockContents(ReadSmallFile(Lock.Get()));
  // Stopping is tested first because a service may still add "ready" after Stop has noted
  // "stopping". A service that never announced "starting" counts as running once
  // ServiceReadyAfterMs have passed; one that did must report "ready" itself.
  if (Contents.Stopping) Status.CurrentState = ssStopPending;
  else if (Contents.Ready || (!Contents.Starting && Contents.StartedMs >= 0 &&
                              MonotonicMs() - Contents.StartedMs >= ServiceReadyAfterMs))
    Status.CurrentState = ssRunning;
  else Status.CurrentState = ssStartPending;
  if (Status.CurrentState != ssRunning) {
    // Grows with each pending answer, so a caller that polls sees progress.
    Status.CheckPoint = ++FCheckPoint;
    Status.WaitHint = ServiceWaitHintMs;
  }
  return true;
}

bool TServiceManager::Start(const String& Name, String& Reason) {
  TServiceRecord Record;
  if (!ReadRecord(Name, Record, Reason) || !CheckServiceBinary(Record.Binary, Reason)) return false;
  TLaunch Launch;
  Launch.Binary = ToUtf8(Record.Binary);
  Launch.Folder = std::filesystem::path(Launch.Binary).parent_path().string();
  Launch.EnvironmentText = ServiceEnvironment();
  // Filled only after EnvironmentText is complete, since growing that vector could move its
  // strings.
  for (std::string& Entry : Launch.EnvironmentText) Launch.Environment.push_back(Entry.data());
  Launch.Environment.push_back(nullptr);

  // Appending: the service's "ready" must not overwrite a "stopping" noted by Stop.
  TFd Lock(open(PathOf(Name, ".lock").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (Lock.Get() < 0) {
    Reason = ErrnoText(errno);
    return false;
  }
  if (!TakeServiceLock(Lock.Get())) {
    Reason = u"The service " + Name + u" is running already.";
    return false;
  }
  TFd Log(open(PathOf(Name, ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  TFd Null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  int Pipe[2];
  // The old notes are cleared only under the exclusive lock, so those of a running service are
  // never lost. Until the new pid is written, a query finds an empty file and answers start
  // pending.
  if (Log.Get() < 0 || Null.Get() < 0 || ftruncate(Lock.Get(), 0) != 0 || pipe2(Pipe, O_CLOEXEC) != 0) {
    Reason = ErrnoText(errno);
    return false;
  }
  TFd ReportRead(Pipe[0]), ReportWrite(Pipe[1]);
  Launch.NullFd = Null.Get();
  Launch.LogFd = Log.Get();
  Launch.LockFd = Lock.Get();
  Launch.ReportFd = ReportWrite.Get();
  const pid_t Child = fork();
  if (Child < 0) {
    Reason = ErrnoText(errno);
    return false;
  }
  if (Child == 0) DetachAndRun(Launch);
  // The service holds the lock through its own descriptor from here on.
  ReportWrite.Reset();
  // Closing drops this process's copy only; an explicit unlock here would take the lock from the
  // service as well.
  Lock.Reset();
  int ChildStatus = 0;
  // Collects the first child, which ends as soon as it has forked the service.
  while (waitpid(Child, &ChildStatus, 0) < 0 && errno == EINTR) {
  }
  int Error = 0;
  ssize_t Read;
  // Blocks until the service's exec closes the last write end or an error number arrives; the
  // caller's own write end had to be closed above, or the end would never come.
  while ((Read = read(ReportRead.Get(), &Error, sizeof(Error))) < 0 && errno == EINTR) {
  }
  if (Read == 0) return true;
  // Anything but a complete error number is reported as an input/output error.
  Reason = u"The service " + Name + u" could not be started: " + ErrnoText(Read == sizeof(Error) ? Error : EIO);
  return false;
}

// A size taken before Start and passed to LastLogLine as From limits that search to what was
// logged since.
int64_t TServiceManager::LogSize(const String& Name) const {
  struct stat Log {};
  return IsPlainFileName(Name) && stat(PathOf(Name, ".log").c_str(), &Log) == 0 ? int64_t(Log.st_size) : 0;
}

String TServiceManager::LastLogLine(const String& Name, int64_t From) const {
  constexpr int64_t Tail = 4096;
  if (!IsPlainFileName(Name)) return String();
  TFd Log(open(PathOf(Name, ".log").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat Status {};
  if (Log.Get() < 0 || fstat(Log.Get(), &Status) != 0) return String();
  // At most the last 4096 bytes are read: with a log of 10000 bytes and From 2000, reading starts
  // at 5904. A From beyond the end leaves nothing to read.
  const int64_t Start = std::max(From, int64_t(Status.st_size) - Tail);
  std::string Text(size_t(std::max<int64_t>(0, int64_t(Status.st_size) - Start)), '\0');
  ssize_t Read;
  while ((Read = pread(Log.Get(), Text.data(), Text.size(), off_t(Start))) < 0 && errno == EINTR) {
  }
  Text.resize(size_t(std::max<ssize_t>(Read, 0)));
  // The last line with more than blanks: a line end or blanks may follow it.
  const size_t End = Text.find_last_not_of(" \t\r\n");
  if (End == std::string::npos) return String();
  // Searching backwards from the last visible character finds the line end before it; without one
  // the line starts at the beginning of the text read, which may be the middle of a longer line.
  const size_t LineEnd = Text.find_last_of('\n', End);
  const size_t Begin = LineEnd == std::string::npos ? 0 : LineEnd + 1;
  return FromUtf8(std::string_view(Text).substr(Begin, End + 1 - Begin));
}

bool TServiceManager::Stop(const String& Name, String& Reason) {
  TFd Lock;
  if (!Exists(Name) || !LockHeld(PathOf(Name, ".lock"), Lock)) {
    Reason = u"The service " + Name + u" is not running.";
    return false;
  }
  const TLockContents Contents = ParseLockContents(ReadSmallFile(Lock.Get()));
  TFd Note(open(PathOf(Name, ".lock").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  // A pid of 0 or 1 is refused because, negated for kill, it would address the caller's own group
  // or every process it may signal. The note goes in before the signal, so queries answer stop
  // pending while the service winds down.
  if (Contents.Pid <= 1 || Note.Get() < 0 || !WriteAll(Note.Get(), "stopping\n", 9)) {
    Reason = u"The service " + Name + u" cannot be stopped.";
    return false;
  }
  // The negative number signals the whole process group, which includes helpers the service has
  // started and left in it. True means the signal was sent, not that the service has ended.
  if (kill(-Contents.Pid, SIGTERM) != 0) {
    Reason = ErrnoText(errno);
    return false;
  }
  return true;
}

bool TServiceManager::Delete(const String& Name, String& Reason) {
  if (!FFullAccess) {
    Reason = u"The services folder is open for queries only.";
    return false;
  }
  if (!Exists(Name)) {
    Reason = u"The service " + Name + u" does not exist.";
    return false;
  }
  TFd Lock;
  if (LockHeld(PathOf(Name, ".lock"), Lock)) {
    Reason = u"The service " + Name + u" is running and cannot be deleted.";
    return false;
  }
  // Only the record goes; the lock and log files stay in the folder.
  if (unlink(PathOf(Name, ".service").c_str()) != 0) {
    Reason = ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace nox
