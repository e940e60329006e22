// The search for a cycle of sessions waiting for each other's table locks (see noxwaitcycle.h).
#include "noxwaitcycle.h"

#include <algorithm>

#include "noxfilemgr.h"
#include "noxlockable.h"

namespace nox {

namespace {

// The sessions a search looks at, at most: a cycle longer than that is not found.
constexpr size_t kMaxSessions = 64;

// The read/write area of the table in lock slot 1 (each next slot's follows it) and the areas of
// all tables together.
TNOXLockArea FirstTableArea() { return GetLockArea(TNOXLockObjectKind::Table, ltWrite, 1); }
TNOXLockArea AllTablesArea() { return GetLockArea(TNOXLockObjectKind::DatabaseEntry, ltWrite, 1); }

// Whether Offset/Length meets the area.
bool Meets(int64_t Offset, int64_t Length, const TNOXLockArea& Area) {
  return Offset < Area.Offset + Area.Length && Area.Offset < Offset + Length;
}

}  // namespace

TNOXWaitCycle::TNOXWaitCycle(TNOXFileStream& LockFile, int32_t OwnSlot,
                             const std::vector<std::pair<int64_t, int64_t>>& OwnLocks)
    : FLockFile(LockFile), FOwnSlot(OwnSlot), FOwnLocks(OwnLocks) {}

int64_t TNOXWaitCycle::WaitForByte(int32_t Slot, int64_t TableArea, int64_t TableAreaLength) {
  const TNOXLockArea First = FirstTableArea();
  const TNOXLockArea All = AllTablesArea();
  if (Slot <= 0 || TableAreaLength != First.Length || TableArea < All.Offset ||
      TableArea >= All.Offset + All.Length || (TableArea - First.Offset) % First.Length != 0)
    return 0;
  return kWaitForOffset + (int64_t{Slot} - 1) * First.Length + (TableArea - First.Offset) / First.Length;
}

bool TNOXWaitCycle::OwnSlotYields(int64_t TableArea) {
  // A session that holds no table's lock closes no cycle: asked without a system call.
  const TNOXLockArea All = AllTablesArea();
  if (std::none_of(FOwnLocks.begin(), FOwnLocks.end(),
                   [&](const auto& Lock) { return Meets(Lock.first, Lock.second, All); }))
    return false;
  FVisited.clear();
  std::vector<int32_t> Chain;
  if (!ReachesOwnTable(TableArea, Chain)) return false;
  return std::all_of(Chain.begin(), Chain.end(), [&](int32_t Slot) { return Slot < FOwnSlot; });
}

bool TNOXWaitCycle::ReachesOwnTable(int64_t TableArea, std::vector<int32_t>& Chain) {
  const int64_t AreaLength = FirstTableArea().Length;
  TNOXFileLocks Held;
  FLockFile.LocksIn(TableArea, AreaLength, Held, kMaxSessions);
  for (const TNOXFileLock& Lock : Held) {
    // The whole area is a write lock, whose holder is not known.
    if (Lock.ByteLength >= AreaLength) continue;
    for (int64_t Byte = Lock.BeginOffset; Byte <= Lock.EndOffset; ++Byte) {
      const auto Slot = int32_t(Byte - TableArea + 1);
      if (Slot == FOwnSlot || std::find(FVisited.begin(), FVisited.end(), Slot) != FVisited.end()) continue;
      if (FVisited.size() >= kMaxSessions) return false;
      FVisited.push_back(Slot);
      const int64_t Waited = WaitedTableArea(Slot);
      if (Waited == 0) continue;
      Chain.push_back(Slot);
      if (HoldsTable(Waited) || ReachesOwnTable(Waited, Chain)) return true;
      Chain.pop_back();
    }
  }
  return false;
}

int64_t TNOXWaitCycle::WaitedTableArea(int32_t Slot) {
  const TNOXLockArea First = FirstTableArea();
  const int64_t Row = kWaitForOffset + (int64_t{Slot} - 1) * First.Length;
  TNOXFileLocks Held;
  FLockFile.LocksIn(Row, First.Length, Held, 1);
  return Held.empty() ? 0 : First.Offset + (Held.front().BeginOffset - Row) * First.Length;
}

bool TNOXWaitCycle::HoldsTable(int64_t TableArea) const {
  const TNOXLockArea Area{TableArea, FirstTableArea().Length};
  return std::any_of(FOwnLocks.begin(), FOwnLocks.end(),
                     [&](const auto& Lock) { return Meets(Lock.first, Lock.second, Area); });
}

}  // namespace nox
