// The shared change sequences of a folder's files: the region file, its mapping and the sequence lock.
#include "noxchangeregion.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "noxfilemap.h"
#include "noxfilemgr.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr char16_t RegionFileName[] = u"Changes.NOXChg";
constexpr char RegionMagic[8] = {'N', 'O', 'X', 'C', 'H', 'G', '0', '1'};
constexpr size_t RegionHeaderSize = 64;
constexpr size_t RegionSize = RegionHeaderSize + size_t(TNOXChangeRegion::SlotCount) * sizeof(uint32_t);

// The regions this process mapped, by the operating-system path of their file.
struct TRegionRegistry {
  std::mutex Mutex;
  std::map<std::string, std::shared_ptr<TNOXChangeRegion>> Regions;
};

TRegionRegistry& Registry() {
  static TRegionRegistry* const Instance = new TRegionRegistry;  // never freed: used until the process ends
  return *Instance;
}

// Closes a descriptor at the end of a scope.
struct TDescriptor {
  int Fd;
  ~TDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Makes the region file whole when it is new (empty): sized with zero sequences, its magic written.
// Under the file's flock, so that two processes making it at once do it once and neither maps it
// half made. True when the file is a whole region.
bool Initialise(int Fd) {
  if (::flock(Fd, LOCK_EX) != 0) return false;
  struct stat Info {};
  bool Whole = false;
  if (::fstat(Fd, &Info) == 0) {
    if (Info.st_size == 0 && ::ftruncate(Fd, off_t(RegionSize)) == 0 &&
        ::pwrite(Fd, RegionMagic, sizeof(RegionMagic), 0) == ssize_t(sizeof(RegionMagic)))
      ::fsync(Fd);
    char Magic[sizeof(RegionMagic)] = {};
    Whole = ::fstat(Fd, &Info) == 0 && Info.st_size == off_t(RegionSize) &&
            ::pread(Fd, Magic, sizeof(Magic), 0) == ssize_t(sizeof(Magic)) &&
            std::memcmp(Magic, RegionMagic, sizeof(Magic)) == 0;
  }
  ::flock(Fd, LOCK_UN);
  return Whole;
}

std::atomic_ref<uint32_t> Sequence(uint32_t* Slot) { return std::atomic_ref<uint32_t>(*Slot); }

// What a region found cut answers for a slot's value: odd, so never trusted.
constexpr uint32_t CutValue = 1;

}  // namespace

std::shared_ptr<TNOXChangeRegion> TNOXChangeRegion::ForFile(const String& FullFileName) {
  const String Name = StripFilePath(FullFileName);
  const std::string Path = ToOSPath(FullFileName.substr(0, FullFileName.size() - Name.size()) + RegionFileName);
  TRegionRegistry& Regions = Registry();
  std::lock_guard<std::mutex> Guard(Regions.Mutex);
  struct stat Info {};
  auto Known = Regions.Regions.find(Path);
  if (Known != Regions.Regions.end() && Known->second->Usable() && ::stat(Path.c_str(), &Info) == 0 &&
      uint64_t(Info.st_dev) == Known->second->FDevice && uint64_t(Info.st_ino) == Known->second->FInode)
    return Known->second;
  // Made with the rights the folder's lock files get (0666 less the umask), no more open: whoever
  // may write the table files may write their sequences.
  TDescriptor File{::open(Path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (File.Fd < 0) return nullptr;
  if (!Initialise(File.Fd) || ::fstat(File.Fd, &Info) != 0) return nullptr;
  void* Memory = ::mmap(nullptr, RegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, File.Fd, 0);
  if (Memory == MAP_FAILED) return nullptr;
  std::shared_ptr<TNOXChangeRegion> Region(new TNOXChangeRegion(Memory, uint64_t(Info.st_dev), uint64_t(Info.st_ino)));
  Regions.Regions[Path] = Region;
  return Region;
}

void TNOXChangeRegion::DeleteRegion(const String& Folder) {
  const std::string Path = ToOSPath(AddTrailingBackslash(Folder) + RegionFileName);
  TRegionRegistry& Regions = Registry();
  std::lock_guard<std::mutex> Guard(Regions.Mutex);
  Regions.Regions.erase(Path);
  ::unlink(Path.c_str());
}

TNOXChangeRegion::~TNOXChangeRegion() { ::munmap(FMemory, RegionSize); }

uint32_t* TNOXChangeRegion::Slot(const String& FullFileName) const {
  // FNV-1a over the name's characters without case.
  uint32_t Hash = 2166136261u;
  for (Char C : StripFilePath(FullFileName)) {
    Hash = (Hash ^ uint32_t(UpperCaseTable[size_t(uint16_t(C))])) * 16777619u;
  }
  auto* Slots = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(FMemory) + RegionHeaderSize);
  return Slots + Hash % uint32_t(SlotCount);
}

template <class F>
bool TNOXChangeRegion::Guarded(uint32_t* Slot, F& Access) {
  if (GuardedAccess(Slot, sizeof(*Slot), [](void* Context) { (*static_cast<F*>(Context))(); }, &Access)) return true;
  FUsable.store(false, std::memory_order_relaxed);
  return false;
}

uint32_t TNOXChangeRegion::Load(uint32_t* Slot) {
  if (!Usable()) return CutValue;
  uint32_t Value = CutValue;
  auto Access = [&] { Value = Sequence(Slot).load(std::memory_order_acquire); };
  return Guarded(Slot, Access) ? Value : CutValue;
}

void TNOXChangeRegion::BeginChange(uint32_t* Slot) {
  // An odd value stays odd (a dead writer's, or another file's writer in the slot) but moves.
  auto Access = [Slot] {
    uint32_t Value = Sequence(Slot).load(std::memory_order_relaxed);
    while (!Sequence(Slot).compare_exchange_weak(Value, Value + ((Value & 1) != 0 ? 2 : 1), std::memory_order_acq_rel)) {
    }
  };
  // Also in a region found cut: another process may have made its file whole again and trust it.
  Guarded(Slot, Access);
}

uint32_t TNOXChangeRegion::EndChange(uint32_t* Slot) {
  uint32_t Ended = 0;
  auto Access = [&] {
    uint32_t Value = Sequence(Slot).load(std::memory_order_relaxed);
    do {
      Ended = Value + ((Value & 1) != 0 ? 1 : 2);
    } while (!Sequence(Slot).compare_exchange_weak(Value, Ended, std::memory_order_acq_rel));
  };
  return Guarded(Slot, Access) && Usable() ? Ended : 0;
}

uint32_t TNOXChangeRegion::Mend(uint32_t* Slot, uint32_t Seen) {
  if ((Seen & 1) == 0 || !Usable()) return Load(Slot);
  uint32_t Value = Seen;
  bool Mended = false;
  auto Access = [&] { Mended = Sequence(Slot).compare_exchange_strong(Value, Seen + 1, std::memory_order_acq_rel); };
  if (!Guarded(Slot, Access)) return CutValue;
  return Mended ? Seen + 1 : Value;
}

bool TNOXChangeRegion::WriterInside(uint32_t* Slot) { return Usable() && Load(Slot) % 2 == 1u; }

TNOXFileChangeScope::TNOXFileChangeScope(const String& FullFileName, bool VirtualOnly) {
  if (VirtualOnly) return;
  FRegion = TNOXChangeRegion::ForFile(FullFileName);
  if (!FRegion) return;
  FSlot = FRegion->Slot(FullFileName);
  FRegion->BeginChange(FSlot);
}

TNOXFileChangeScope::TNOXFileChangeScope(std::shared_ptr<TNOXChangeRegion> Region, uint32_t* Slot)
    : FRegion(std::move(Region)), FSlot(FRegion != nullptr ? Slot : nullptr) {
  if (FSlot != nullptr) FRegion->BeginChange(FSlot);
}

TNOXFileChangeScope::~TNOXFileChangeScope() { End(); }

uint32_t TNOXFileChangeScope::End() {
  return FSlot != nullptr ? FRegion->EndChange(std::exchange(FSlot, nullptr)) : 0;
}

}  // namespace nox
