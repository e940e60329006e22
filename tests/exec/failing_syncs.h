// Failed syncs of the files of one folder, for tests of what a write-back error leaves: installed in
// place of fdatasync and of a folder's fsync (the engine's seams in noxosfilemgr.h), it counts every
// sync of a file of the folder (and of the folder itself) by the file's kind, and makes the chosen
// one report EIO after it really synced, which is what the kernel reports when write-back failed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "noxosfilemgr.h"

namespace nox::test {

class TFailingSyncs {
public:
  // The kind FailAt takes for the next sync of whatever kind.
  static inline const std::string AnyKind = "*";

  // Folder: the folder whose syncs are counted (without a trailing separator).
  explicit TFailingSyncs(std::string Folder) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FFolder = std::move(Folder);
    FCounts.clear();
    FFailKind.clear();
    FFailAt = 0;
    FInjected = false;
    FOtherFolder.clear();
    FPriorDataSync = SetDataSync(&DataSync);
    FPriorFolderSync = SetFolderSync(&FolderSync);
  }
  ~TFailingSyncs() {
    SetDataSync(FPriorDataSync);
    SetFolderSync(FPriorFolderSync);
    std::lock_guard<std::mutex> Lock(FMutex);
    FAtFailure = nullptr;
  }
  TFailingSyncs(const TFailingSyncs&) = delete;
  TFailingSyncs& operator=(const TFailingSyncs&) = delete;

  // The kind a sync of Path counts under: "folder" for the folder, "journal" for any journal,
  // else the file's name in the folder; empty for a path elsewhere.
  static std::string KindOf(const std::string& Folder, const std::string& Path) {
    if (Path == Folder) return "folder";
    if (Path.size() <= Folder.size() + 1 || Path.compare(0, Folder.size() + 1, Folder + "/") != 0) return "";
    const std::string Name = Path.substr(Folder.size() + 1);
    if (Name.find('/') != std::string::npos) return "";
    return Name.rfind("Journal-", 0) == 0 ? "journal" : Name;
  }
  // Counts the syncs of a second folder too (a store's): its own sync under the kind Name +
  // " folder", those of any of its files under Name + " file".
  void AlsoCount(std::string Folder, const std::string& Name) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FOtherFolder = std::move(Folder);
    FOtherName = Name;
  }
  // Fails the At-th sync (from 1) of Kind from now on, counting afresh (Kind AnyKind with At 1: the
  // next sync of whatever kind); AtFailure runs inside that sync, after the real one.
  void FailAt(const std::string& Kind, int At, std::function<void()> AtFailure = nullptr) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FCounts.clear();
    FFailKind = Kind;
    FFailAt = At;
    FInjected = false;
    FAtFailure = std::move(AtFailure);
  }
  // Stops failing; the counts go on.
  void Disarm() {
    std::lock_guard<std::mutex> Lock(FMutex);
    FFailAt = 0;
    FAtFailure = nullptr;
  }
  // Starts counting afresh, failing nothing.
  void Reset() {
    Disarm();
    std::lock_guard<std::mutex> Lock(FMutex);
    FCounts.clear();
  }
  // The syncs of each kind since the last FailAt or Reset.
  std::map<std::string, int> Counts() const {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FCounts;
  }
  // Whether the chosen sync was failed.
  bool Injected() const {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FInjected;
  }

private:
  static int DataSync(int Handle) { return Sync(Handle, false); }
  static int FolderSync(int Handle) { return Sync(Handle, true); }
  static int Sync(int Handle, bool Folder) {
    const int Result = Folder ? ::fsync(Handle) : ::fdatasync(Handle);
    if (Result != 0) return Result;
    char Path[4096];
    const std::string Link = "/proc/self/fd/" + std::to_string(Handle);
    const ssize_t Length = ::readlink(Link.c_str(), Path, sizeof(Path) - 1);
    if (Length <= 0) return 0;
    std::function<void()> AtFailure;
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      const std::string Kind = CountedKind(std::string(Path, size_t(Length)));
      if (Kind.empty()) return 0;
      const int Count = ++FCounts[Kind];
      if (FFailKind == AnyKind && FFailAt != 0) FFailKind = Kind;
      if (FFailAt == 0 || Kind != FFailKind || Count != FFailAt) return 0;
      FInjected = true;
      AtFailure = FAtFailure;
    }
    if (AtFailure) AtFailure();
    errno = EIO;
    return -1;
  }

  // The kind a sync of Path counts under, in the folder or the second one (FMutex held).
  static std::string CountedKind(const std::string& Path) {
    const std::string Kind = KindOf(FFolder, Path);
    if (!Kind.empty() || FOtherFolder.empty()) return Kind;
    const std::string Other = KindOf(FOtherFolder, Path);
    if (Other.empty()) return Other;
    return FOtherName + (Other == "folder" ? " folder" : " file");
  }

  // The syncs installed before this one, put back when it goes.
  TSyncFunction FPriorDataSync;
  TSyncFunction FPriorFolderSync;
  static inline std::mutex FMutex;
  static inline std::string FFolder;
  static inline std::map<std::string, int> FCounts;
  static inline std::string FFailKind;
  static inline std::string FOtherFolder;
  static inline std::string FOtherName;
  static inline int FFailAt = 0;
  static inline bool FInjected = false;
  static inline std::function<void()> FAtFailure;
};

}  // namespace nox::test
