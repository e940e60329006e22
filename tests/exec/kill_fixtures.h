// Writers killed in the middle of their work: a file observer that kills its own process at the
// n-th file operation on one folder, and a runner of work in a forked process that answers what the
// work gave or that the process was killed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "noxfileobserver.h"
#include "noxstring.h"

namespace nox::test {

// Counts the changes the disk file managers make to one folder's files and to the folder (creates,
// writes, size changes, syncs, renames, deletes) and kills its process with SIGKILL at the KillAt-th.
class TKillAtOperation : public TNOXFileObserver {
public:
  TKillAtOperation(const std::filesystem::path& Folder, size_t KillAt)
      : FFolder(Folder.lexically_normal()), FKillAt(KillAt) {}
  size_t Count() const { return FCount; }

  void FileCreated(const std::string& Path) override { Step(Parent(Path)); }
  void FileWritten(const std::string& Path, int64_t, const void*, int32_t) override { Step(Parent(Path)); }
  void FileResized(const std::string& Path, int64_t) override { Step(Parent(Path)); }
  void FileSynced(const std::string& Path) override { Step(Parent(Path)); }
  void FileRenamed(const std::string& From, const std::string&) override { Step(Parent(From)); }
  void FileDeleted(const std::string& Path) override { Step(Parent(Path)); }
  void FolderSynced(const std::string& Folder) override { Step(Folder); }

private:
  static std::filesystem::path Parent(const std::string& Path) { return std::filesystem::path(Path).parent_path(); }
  void Step(const std::filesystem::path& Folder) {
    if (Folder.lexically_normal() != FFolder) return;
    if (++FCount == FKillAt) kill(getpid(), SIGKILL);
  }

  const std::filesystem::path FFolder;
  const size_t FKillAt;
  size_t FCount = 0;
};

// Runs Body in a forked process and answers what it gave; "killed" when the process was killed
// with SIGKILL, "failed" when Body raised. Started, when given, runs in this process with the
// child's pid once it is forked (a test that kills it at a time of its own).
inline String InOtherProcess(const std::function<std::string()>& Body,
                             const std::function<void(pid_t Child)>& Started = nullptr) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return u"no pipe";
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    std::string Outcome = "failed";
    try {
      Outcome = Body();
    } catch (...) {
    }
    const bool Written = write(Pipe[1], Outcome.data(), Outcome.size()) == ssize_t(Outcome.size());
    _exit(Written ? 0 : 1);
  }
  close(Pipe[1]);
  if (Started) Started(Child);
  std::string Outcome;
  char Chunk[256];
  for (ssize_t Read; (Read = read(Pipe[0], Chunk, sizeof Chunk)) > 0;) Outcome.append(Chunk, size_t(Read));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) return u"killed";
  return FromUtf8(Outcome);
}

}  // namespace nox::test
