// Change sequences of the files of a folder (table files, a database's catalog, the configuration)
// in a small memory-mapped region shared by every process that opens such a file there: a change
// check that finds its file's sequence where it left it costs no system call.
//
// Region file `Changes.NOXChg` in the folder: 64 header bytes ("NOXCHG01" and zeros), then
// SlotCount 32-bit sequences. A file's slot is chosen by its name (without folder or case); files
// that share a slot only make each other's checks read their headers. Every write of a table file
// is bracketed: `BeginChange` makes the slot odd before the first byte changes, `EndChange` makes
// it even (and different from every value before) after the last one. A reader loads the slot
// (acquire) before it reads a header and trusts its cache later only while the slot still holds
// that even value. A writer killed between the two leaves the slot odd: readers then read headers
// until a check under a lock that holds writers out finds the file whole and `Mend`s the slot.
// The table files keep their format; the region is made when missing and never shrunk or
// rewritten, so sequences never go back. A region that cannot be opened for writing or does not
// look like one is not used: its folder's checks read the headers as before. Every access to the
// mapping runs under the bus error guard of the file maps (noxfilemap.h): a region file cut short
// under a process (a copy over the folder, a restore) makes that process read the headers from
// then on, as if the folder had no region, instead of killing it. The region lies in
// foundation so that the configuration layer, below storage, uses it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "noxdefs.h"

namespace nox {

class TNOXChangeRegion {
public:
  static constexpr int32_t SlotCount = 4096;

  // The region of the folder of the disk file FullFileName, made when missing; the same mapping for
  // every caller of this process until the region file is replaced. nullptr when it cannot be used.
  static std::shared_ptr<TNOXChangeRegion> ForFile(const String& FullFileName);
  // Deletes the region file of Folder (ending in a separator), whose tables are all dropped while
  // every other user is held out.
  static void DeleteRegion(const String& Folder);
  // The slot of the file FullFileName (of this region's folder).
  uint32_t* Slot(const String& FullFileName) const;
  ~TNOXChangeRegion();
  TNOXChangeRegion(const TNOXChangeRegion&) = delete;
  TNOXChangeRegion& operator=(const TNOXChangeRegion&) = delete;

  // The slot's value, loaded before the file's header is read; odd (never trusted) once the region
  // was found cut.
  uint32_t Load(uint32_t* Slot);
  // Marks a write of the slot's file as started (odd).
  void BeginChange(uint32_t* Slot);
  // Marks it ended: an even value never held before; answers it (0 once the region was found cut).
  uint32_t EndChange(uint32_t* Slot);
  // After a header read under a lock that holds writers out found the file whole: the odd Seen
  // (a writer died in its write) becomes even when the slot still holds it. Answers the slot's
  // value then (odd, with nothing changed, once the region was found cut).
  uint32_t Mend(uint32_t* Slot, uint32_t Seen);
  // Whether a write of the slot's file was begun and not ended (False once the region was found cut).
  bool WriterInside(uint32_t* Slot);
  // False once an access met the region's file cut short: from then on its sequences are never
  // trusted (its folder's checks read the headers), though writes still move them where they can.
  bool Usable() const { return FUsable.load(std::memory_order_relaxed); }

private:
  TNOXChangeRegion(void* Memory, uint64_t Device, uint64_t Inode) : FMemory(Memory), FDevice(Device), FInode(Inode) {}

  // Runs Access on the slot under the bus error guard; False (the region marked cut) when the
  // region's file was cut under it.
  template <class F>
  bool Guarded(uint32_t* Slot, F& Access);

  void* FMemory;
  uint64_t FDevice;
  uint64_t FInode;
  std::atomic<bool> FUsable{true};
};

// Brackets one write of a disk table file outside the file managers' own flushes (a copy over it,
// a journal's images put back, a restore): the file's slot is odd from construction to the end of
// the scope. Nothing for files without a region.
class TNOXFileChangeScope {
public:
  // VirtualOnly: the file manager keeps its files in memory (no region).
  TNOXFileChangeScope(const String& FullFileName, bool VirtualOnly);
  // The same for a slot of Region already found (nullptr: nothing).
  TNOXFileChangeScope(std::shared_ptr<TNOXChangeRegion> Region, uint32_t* Slot);
  ~TNOXFileChangeScope();
  // Ends the change before the scope does; answers the slot's new even value (0 without a slot or
  // for a region found cut).
  uint32_t End();
  TNOXFileChangeScope(const TNOXFileChangeScope&) = delete;
  TNOXFileChangeScope& operator=(const TNOXFileChangeScope&) = delete;

private:
  std::shared_ptr<TNOXChangeRegion> FRegion;
  uint32_t* FSlot = nullptr;
};

}  // namespace nox
