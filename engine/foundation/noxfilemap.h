// Reads of a disk file through a read-only shared map of it: a read of bytes that the operating
// system holds in its page cache costs a copy instead of a system call.
//
// The map follows the file's contents (a write through a descriptor shows at once), and may reach
// past the file's end so that a growing file needs no new map: only bytes within the file's size
// as last seen are ever read from it. Another process (or session) may still cut the file between
// that look and the copy; touching a mapped page past the new end raises SIGBUS, which the copy's
// guard catches, so the read fails and the caller reads with a system call as before. Bytes past
// the new end but within its page raise nothing and read as zeros: a caller that may race a
// writer checks after the read that none wrote meanwhile, as it must for a system call's read.
// All maps of the process share one budget of address space, so reading large files this way
// cannot make the process grow without bound: a map that finds no room is not made. A file larger
// than MaxMappedFileBytes is never mapped: random reads over it walk page tables that outgrow the
// processor's caches, so a system call's copy costs no more, and every page they touch would count
// in the process's resident memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nox {

// Charges Bytes to a budget of the process whose charged bytes Charged counts: True when they fit
// under Budget; False, with nothing charged, when they do not. A plainly full budget is only read.
bool TakeFromBudget(std::atomic<int64_t>& Charged, int64_t Budget, int64_t Bytes);

// The bytes of file maps the process may hold at once by default.
inline constexpr int64_t DefaultFileMapBudget = int64_t(1) << 30;
// The largest file that is read through a map; a larger one is read with system calls.
inline constexpr int64_t MaxMappedFileBytes = int64_t(256) << 20;
// The process's file map budget in bytes (DefaultFileMapBudget until set).
int64_t FileMapBudget();
// Sets the process's file map budget; 0 or less: no new map is made. Maps already made stay.
void SetFileMapBudget(int64_t Bytes);
// The bytes of the maps the process holds now.
int64_t FileMapBytes();

// Runs Access(Context), whose only touches of shared mapped memory lie in [Begin, Begin + Count),
// under the bus error guard: False when a touch met a bus error (the mapped file was cut under it),
// Access then stopped part way; False too when the guard cannot be installed (Access not run).
// Access must leave nothing to undo when it stops part way: no allocation, lock or destructor.
bool GuardedAccess(const void* Begin, size_t Count, void (*Access)(void* Context), void* Context);

// A read-only map of one open file, kept by its single user (not thread-safe).
class TNOXFileMap {
public:
  TNOXFileMap() = default;
  ~TNOXFileMap() { ReleaseMap(); }
  TNOXFileMap(const TNOXFileMap&) = delete;
  TNOXFileMap& operator=(const TNOXFileMap&) = delete;

  // Reads go to the file open as Handle from now on (-1: none, every read fails); a map of the
  // file read before is dropped. Call before the descriptor closes or names another file.
  void Attach(int Handle);
  // Copies Count bytes at Offset of the attached file into Target: True when they were read
  // through the map; False when the caller must read them with a system call (they lie past the
  // file's end, the file is larger than MaxMappedFileBytes, the budget has no room, no map could
  // be made, or the file was cut meanwhile past the page holding its new end).
  bool Read(int64_t Offset, void* Target, size_t Count);
  // The file may have been cut: its size is looked at again before the next read.
  void ForgetSize() { FFileSize = 0; }
  // Whether a map is held now.
  bool Mapped() const { return FBase != nullptr; }

private:
  // Drops the map and its share of the budget, keeping what is known of the file.
  void ReleaseMap();
  // Reads the file's size; False when it cannot be had or the file is not a regular one.
  bool LookAtSize();
  // Maps the file far enough to hold End bytes (and some room to grow); False when it cannot.
  bool MapOver(int64_t End);

  uint8_t* FBase = nullptr;
  int64_t FLength = 0;    // bytes mapped
  int64_t FFileSize = 0;  // the file's size as last seen: only bytes below it are read
  int FHandle = -1;
  bool FCannotMap = false;  // a map of the file was refused: it is read with system calls
};

}  // namespace nox
