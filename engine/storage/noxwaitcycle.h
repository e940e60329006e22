// Finds a cycle of sessions waiting for each other's table locks in one database's lock file, so
// that a statement holding read locks while it waits for a write lock learns that it waits for
// ever (each session of the cycle holds a table the next one waits to write) instead of retrying
// for minutes.
//
// What the lock file shows, alike for sessions of this process (the file layer's in-process lock
// list) and of other processes (the kernel's open-file-description locks):
//   - a session's read lock of a table is the byte of its slot in the table's read/write area, so
//     the holders of a table's read locks are found by their bytes;
//   - a session that waits for a table's write lock holds the byte of that table's lock slot in
//     its own row of the wait-for area (WaitForByte), so what a holder waits for is found too.
// A table's write lock is its whole area: its holder cannot be told from it, and a cycle through a
// held write lock is not found (that wait ends with the lock's retries, as before).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace nox {

class TNOXFileStream;

class TNOXWaitCycle {
public:
  // The first byte of the wait-for area: slot n's row is the 4,096 bytes from
  // kWaitForOffset + (n - 1) * 4,096, one per table lock slot.
  static constexpr int64_t kWaitForOffset = 0x20000000;

  // The search of the session in OwnSlot, which holds OwnLocks (offset, length) in LockFile.
  TNOXWaitCycle(TNOXFileStream& LockFile, int32_t OwnSlot, const std::vector<std::pair<int64_t, int64_t>>& OwnLocks);

  // The byte session slot Slot holds while it waits for the write lock of the table whose
  // read/write area begins at TableArea; 0 when TableArea is not one table's area.
  static int64_t WaitForByte(int32_t Slot, int64_t TableArea, int64_t TableAreaLength);

  // Whether this session's wait for the write lock of the table whose area begins at TableArea
  // closes a cycle (holders of that table's read locks wait for tables whose holders ... wait for a
  // table this session holds a lock of) in which this session has the highest slot: the one that
  // gives up, so that of every cycle one session does, and the same one whoever looks.
  bool OwnSlotYields(int64_t TableArea);

private:
  // Whether a holder of a read lock of the table at TableArea, or a session it waits for in turn,
  // waits for a table this session holds; the slots of that chain are added to Chain.
  bool ReachesOwnTable(int64_t TableArea, std::vector<int32_t>& Chain);
  // The area of the table that session Slot waits to write, 0 when it waits for none.
  int64_t WaitedTableArea(int32_t Slot);
  // Whether this session holds a lock of the table at TableArea.
  bool HoldsTable(int64_t TableArea) const;

  TNOXFileStream& FLockFile;
  int32_t FOwnSlot;
  const std::vector<std::pair<int64_t, int64_t>>& FOwnLocks;
  // Slots looked at already: a holder that led nowhere leads nowhere again.
  std::vector<int32_t> FVisited;
};

}  // namespace nox
