// A stand-in service for the tests. It writes the descriptors it holds ("fds: 0 1 2 3") to its
// output, then acts as ZEP_STUB_MODE says: "run" (the default) reports ready through its lock and
// runs until SIGTERM, "silent" runs without reporting ready, "exit" ends at once, "ignore-term"
// reports ready and ignores SIGTERM, "ready-on-term" reports ready only on SIGTERM and runs on,
// "slow-start" writes "starting" and reports ready only 3 seconds later.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

int ReadyFd = -1;

// Reports ready only when asked to stop, and keeps running.
void ReportReady(int) { (void)!write(ReadyFd, "ready\n", 6); }

int main() {
  // Signal dispositions are set before the descriptor line: a test that stops the service as soon
  // as it reads that line must meet the mode's SIGTERM handling, never the default.
  const char* Mode = getenv("ZEP_STUB_MODE");
  std::string Chosen = Mode ? Mode : "run";
  const char* LockFd = getenv("ZEP_SERVICE_LOCK_FD");
  if (Chosen == "ignore-term") signal(SIGTERM, SIG_IGN);
  if (Chosen == "ready-on-term") {
    ReadyFd = LockFd != nullptr ? atoi(LockFd) : -1;
    signal(SIGTERM, ReportReady);
    Chosen = "silent";
  }
  std::set<int> Descriptors;
  if (DIR* Folder = opendir("/proc/self/fd")) {
    while (dirent* Entry = readdir(Folder))
      if (Entry->d_name[0] != '.' && atoi(Entry->d_name) != dirfd(Folder)) Descriptors.insert(atoi(Entry->d_name));
    closedir(Folder);
  }
  std::printf("fds:");
  for (int Fd : Descriptors) std::printf(" %d", Fd);
  std::printf("\n");
  std::fflush(stdout);
  if (Chosen == "exit") return 0;
  if (Chosen == "slow-start" && LockFd != nullptr) {
    if (write(atoi(LockFd), "starting\n", 9) != 9) return 1;
    sleep(3);
  }
  if (Chosen != "silent" && LockFd != nullptr && write(atoi(LockFd), "ready\n", 6) != 6) return 1;
  for (;;) pause();
}
