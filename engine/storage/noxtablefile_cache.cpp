// Table file buffers and the per-file cache: hash buckets of sorted buffers, a least-recently-used
// list and a list of parked (changed or in-use) buffers, which own the buffers, read-ahead of runs
// of buffers with one read, and write-behind of the pending buffers sorted by number in runs of
// about 1 MB with one write each.
#include <algorithm>
#include <atomic>
#include <new>

#include <sanitizer/asan_interface.h>

#include "noxcommon.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxhugepages.h"
#include "noxstring.h"
#include "noxtablefile.h"
#include "noxtables.h"

namespace nox {

namespace {

// Bytes after which a write run takes no further buffer.
constexpr int64_t WriteRunBytes = 1048576;
// The largest read-ahead stream kept between reads.
constexpr int64_t KeptReadStreamBytes = 65536;

// The process's index cache budget and the bytes its caches hold against it.
std::atomic<int64_t> GIndexCacheBudget{DefaultIndexCacheBudget};
std::atomic<int64_t> GIndexCacheCharged{0};

}  // namespace

int64_t IndexCacheBudget() { return GIndexCacheBudget.load(std::memory_order_relaxed); }

void SetIndexCacheBudget(int64_t Bytes) { GIndexCacheBudget.store(Bytes, std::memory_order_relaxed); }

int64_t IndexCacheBudgetUsed() { return GIndexCacheCharged.load(std::memory_order_relaxed); }

namespace {

// Charges Bytes to the budget; false, with nothing charged, when they do not fit.
bool TakeIndexCacheBudget(int64_t Bytes) { return TakeFromBudget(GIndexCacheCharged, IndexCacheBudget(), Bytes); }

}  // namespace

// ---- buffer ---------------------------------------------------------------------------------

TNOXTableFileBuffer::TNOXTableFileBuffer(TNOXTableFileManager* Owner)
    : FTableFileManager(Owner), FBufferStream(Owner->CharacterSet()) {
  FBufferStream.SetSize(Owner->BufferStreamSize());
}

TNOXTableFileBuffer::TNOXTableFileBuffer(TNOXTableFileManager* Owner, uint8_t* StreamMemory, bool Zero)
    : FTableFileManager(Owner), FBufferStream(Owner->CharacterSet()) {
  const int32_t Size = Owner->BufferStreamSize();
  if (Zero) std::fill_n(StreamMemory, Size, uint8_t(0));
  FBufferStream.SetMemory(StreamMemory, Size);
}

TNOXTableFileBuffer::~TNOXTableFileBuffer() = default;

void TNOXTableFileBuffer::SetNextNumber(int32_t Value) {
  if (FNextNumber == Value) return;
  FNextNumber = Value;
  FModified = true;
}

void TNOXTableFileBuffer::Assign(const TNOXTableFileBuffer& FromBuffer) {
  FModified = FromBuffer.FModified;
  FNumber = FromBuffer.FNumber;
  FNextNumber = FromBuffer.FNextNumber;
  const int32_t Size = std::min(FBufferStream.Size(), FromBuffer.FBufferStream.Size());
  std::copy_n(FromBuffer.FBufferStream.Memory(), Size, FBufferStream.Memory());
}

bool TNOXTableFileBuffer::Compare(const TNOXTableFileBuffer& BufferToCompare) const {
  return FNumber == BufferToCompare.FNumber && FNextNumber == BufferToCompare.FNextNumber;
}

void TNOXTableFileBuffer::Read(const uint8_t* Image, int32_t Size) {
  if (FUseCount > 0 || FModified || FReadFlag) {
    FReadFlag = false;
  } else {
    TakeImage(Image, Size);
  }
}

void TNOXTableFileBuffer::TakeImage(const uint8_t* Image, int32_t Size) {
  std::copy_n(Image, Size, FBufferStream.Memory());
  FBufferStream.SetPosition(0);
  FLoadFlag = false;
}

void TNOXTableFileBuffer::LoadImage(int32_t Number, const uint8_t* Image) {
  TakeImage(Image, FTableFileManager->BufferSize());
  FNumber = Number;
  CheckLoad();
}

void TNOXTableFileBuffer::Write(TNOXMemoryStream& Stream) {
  FBufferStream.SetPosition(0);
  Save(FBufferStream);
  Stream.Write(FBufferStream.Memory(), FTableFileManager->BufferSize());
  FWriteFlag = false;
}

void TNOXTableFileBuffer::Save(TNOXMemoryStream& Stream) {
  Stream.WriteInteger(FNextNumber);
  FModified = false;
}

void TNOXTableFileBuffer::Load(TNOXMemoryStream& Stream) {
  FNextNumber = Stream.ReadInteger();
  FModified = false;
}

void TNOXTableFileBuffer::CheckLoad() {
  if (FLoadFlag) return;
  FBufferStream.SetPosition(0);
  Load(FBufferStream);
  FLoadFlag = true;
}

void TNOXTableFileBuffer::Initialize() {
  FNextNumber = 0;
  FReadFlag = false;
  FWriteFlag = false;
  FModified = false;
  FLoadFlag = true;
}

// ---- buffer blocks ----------------------------------------------------------------------------

// A block of slots: the header, then Slots slots of the blocks' slot size. Freed slots form a list
// through their first bytes.
struct TNOXBufferBlock {
  int32_t Slots = 0;
  int32_t Bumped = 0;     // slots handed out from the never-used end
  int32_t Live = 0;       // slots holding a buffer
  int32_t OpenIndex = -1;  // place in the open list, -1 while full
  void* FreeSlot = nullptr;
  size_t Bytes = 0;        // the whole block, header included
  uint8_t* Memory() { return reinterpret_cast<uint8_t*>(this) + HeaderSize; }
  static constexpr size_t HeaderSize = 48;
};

namespace {

constexpr size_t SlotAlignment = 16;
// The first blocks: about 64 KB, between 1 and 64 slots, so that a table with a few cached buffers
// holds little.
constexpr size_t BlockBytes = 65536;
constexpr size_t MostSlotsPerBlock = 64;
// Once the blocks of a cache hold this much, each new block is one huge page: a cache that grows
// to hundreds of megabytes (the rows a long transaction inserts) then costs one page fault per
// 2 MB instead of one per 4 KB, which on a virtual machine is most of the price of fresh memory.
constexpr size_t HugeBlockBytes = HugePageBytes;

static_assert(sizeof(TNOXBufferBlock) <= TNOXBufferBlock::HeaderSize, "the block header fits before its slots");

// Allocates a block of Bytes; a huge block is aligned to and advised as a huge page.
void* AllocateBlock(size_t Bytes) {
  if (Bytes != HugeBlockBytes) return ::operator new(Bytes, std::align_val_t(SlotAlignment));
  return AllocateHugePageMemory(Bytes);
}

// Returns a block's memory to the heap, its slots unpoisoned first (the heap poisons it itself).
void FreeBlock(TNOXBufferBlock* Block) {
  ASAN_UNPOISON_MEMORY_REGION(Block->Memory(), Block->Bytes - TNOXBufferBlock::HeaderSize);
  if (Block->Bytes == HugeBlockBytes)
    FreeHugePageMemory(Block, HugeBlockBytes);
  else
    ::operator delete(Block, std::align_val_t(SlotAlignment));
}

}  // namespace

TNOXBufferBlocks::~TNOXBufferBlocks() {
  // Only open blocks can be left (every buffer is destroyed first): the kept empty one.
  for (TNOXBufferBlock* Block : FOpenBlocks) FreeBlock(Block);
}

TNOXBufferBlock* TNOXBufferBlocks::NewBlock() {
  // Blocks double in size with the bytes the cache holds in blocks, up to one huge page.
  size_t Bytes = BlockBytes;
  while (Bytes < HugeBlockBytes && Bytes <= FBlockBytes) Bytes *= 2;
  size_t Slots = (Bytes - TNOXBufferBlock::HeaderSize) / FSlotSize;
  if (Bytes == BlockBytes) Slots = std::min(Slots, MostSlotsPerBlock);
  if (Slots == 0) {
    // A slot larger than the block: a block of one slot.
    Slots = 1;
    Bytes = TNOXBufferBlock::HeaderSize + FSlotSize;
  } else if (Bytes != HugeBlockBytes) {
    Bytes = TNOXBufferBlock::HeaderSize + Slots * FSlotSize;
  }
  TNOXBufferBlock* Block = new (AllocateBlock(Bytes)) TNOXBufferBlock();
  Block->Slots = int32_t(Slots);
  Block->Bytes = Bytes;
  Block->OpenIndex = int32_t(FOpenBlocks.size());
  // The whole block past its header: a huge block's bytes after its last slot are no one's either.
  ASAN_POISON_MEMORY_REGION(Block->Memory(), Bytes - TNOXBufferBlock::HeaderSize);
  FOpenBlocks.push_back(Block);
  ++FLiveBlocks;
  FBlockBytes += Bytes;
  return Block;
}

void* TNOXBufferBlocks::Take(size_t SlotSize, TNOXBufferBlock*& Block) {
  const size_t Asked = SlotSize;
  SlotSize = RoundUpToMultiple(SlotSize, SlotAlignment);
  if (SlotSize != FSlotSize) {
    // Buffers of the former size (the table's rows changed size) keep their blocks; only the kept
    // empty block goes.
    if (FLiveBlocks == 1 && FOpenBlocks.size() == 1 && FOpenBlocks[0]->Live == 0) {
      Release(FOpenBlocks[0]);
      FOpenBlocks.clear();
    }
    if (FLiveBlocks > 0) return nullptr;
    FSlotSize = SlotSize;
  }
  Block = FOpenBlocks.empty() ? NewBlock() : FOpenBlocks.back();
  void* Slot = Block->FreeSlot;
  if (Slot != nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(Slot, sizeof(void*));
    Block->FreeSlot = *static_cast<void**>(Slot);
  } else {
    Slot = Block->Memory() + size_t(Block->Bumped++) * FSlotSize;
  }
  // Only the bytes asked for are the caller's: under the address sanitizer the rest of the slot
  // and every slot not handed out stay poisoned, as a heap block's red zones and freed memory are.
  ASAN_UNPOISON_MEMORY_REGION(Slot, Asked);
  ++Block->Live;
  if (Block->FreeSlot == nullptr && Block->Bumped == Block->Slots) Close(Block);
  return Slot;
}

void TNOXBufferBlocks::Give(void* Slot, TNOXBufferBlock* Block) {
  ASAN_UNPOISON_MEMORY_REGION(Slot, sizeof(void*));
  *static_cast<void**>(Slot) = Block->FreeSlot;
  Block->FreeSlot = Slot;
  ASAN_POISON_MEMORY_REGION(Slot, FSlotSize);
  --Block->Live;
  if (Block->OpenIndex < 0) {
    Block->OpenIndex = int32_t(FOpenBlocks.size());
    FOpenBlocks.push_back(Block);
  }
  // An empty block goes back unless it is the only one with room.
  if (Block->Live > 0 || FOpenBlocks.size() == 1) return;
  Close(Block);
  Release(Block);
}

void TNOXBufferBlocks::Release(TNOXBufferBlock* Block) {
  --FLiveBlocks;
  FBlockBytes -= Block->Bytes;
  FreeBlock(Block);
}

void TNOXBufferBlocks::Close(TNOXBufferBlock* Block) {
  TNOXBufferBlock* Last = FOpenBlocks.back();
  FOpenBlocks[size_t(Block->OpenIndex)] = Last;
  Last->OpenIndex = Block->OpenIndex;
  FOpenBlocks.pop_back();
  Block->OpenIndex = -1;
}

TNOXTableFileBuffer* TNOXTableFileManager::PlaceBuffer(void*, uint8_t*) { return nullptr; }

TNOXTableFileBuffer* TNOXTableFileManager::NewCacheBuffer() {
  const size_t ObjectSize = RoundUpToMultiple(PlacedBufferSize(), SlotAlignment);
  TNOXBufferBlock* Block = nullptr;
  void* Slot = ObjectSize == 0 ? nullptr : FBufferBlocks.Take(ObjectSize + size_t(BufferStreamSize()), Block);
  if (Slot == nullptr) return CreateBuffer().release();
  TNOXTableFileBuffer* Buffer = PlaceBuffer(Slot, static_cast<uint8_t*>(Slot) + ObjectSize);
  Buffer->FBlock = Block;
  return Buffer;
}

void TNOXTableFileManager::DestroyBuffer(TNOXTableFileBuffer* Buffer) {
  FLastReadRun.clear();
  TNOXBufferBlock* Block = Buffer->FBlock;
  if (Block == nullptr) {
    delete Buffer;
    return;
  }
  void* Slot = dynamic_cast<void*>(Buffer);
  Buffer->~TNOXTableFileBuffer();
  FBufferBlocks.Give(Slot, Block);
}

// ---- cache: lookup and the recency list ---------------------------------------------------------

void TNOXTableFileManager::InitializeCache() {
  ClearStatistics();
  // The configured count only grows while the manager lives, as it always has.
  FConfiguredBufferCount =
      std::max(FConfiguredBufferCount, RoundUpToMultiple(std::max(GetMaxBufferCount(), 2), 2));
}

void TNOXTableFileManager::ClearStatistics() {
  FHits = FMisses = FReads = FBytesRead = FWrites = FBytesWritten = 0;
}

TNOXTableFileBuffer* TNOXTableFileManager::FindBuffer(int32_t Number) const {
  TNOXTableFileBuffer* Buffer = FBuckets[BucketIndex(Number)];
  while (Buffer != nullptr && Buffer->FNumber != Number) Buffer = Buffer->FBucketNext;
  return Buffer;
}

void TNOXTableFileManager::AddToBucket(TNOXTableFileBuffer* Buffer) {
  if (Buffer->FInBucket || FindBuffer(Buffer->Number()) != nullptr) return;
  InsertIntoBucket(Buffer);
}

void TNOXTableFileManager::InsertIntoBucket(TNOXTableFileBuffer* Buffer) {
  // Kept at most half full: consecutive numbers (the cache's usual window of rows or pages) then
  // hash to chains of one buffer, so that a lookup or an insert of a number touches no other
  // buffer, each of which is a cache miss in a large cache.
  if (2 * FBucketedCount >= int32_t(FBuckets.size())) GrowBuckets();
  TNOXTableFileBuffer*& Head = FBuckets[BucketIndex(Buffer->Number())];
  Buffer->FBucketNext = Head;
  Head = Buffer;
  Buffer->FInBucket = true;
  ++FBucketedCount;
}

bool TNOXTableFileManager::RemoveFromBucket(TNOXTableFileBuffer* Buffer) {
  if (!Buffer->FInBucket) return false;
  TNOXTableFileBuffer** Link = &FBuckets[BucketIndex(Buffer->Number())];
  while (*Link != nullptr && *Link != Buffer) Link = &(*Link)->FBucketNext;
  if (*Link == nullptr) return false;
  *Link = Buffer->FBucketNext;
  Buffer->FBucketNext = nullptr;
  Buffer->FInBucket = false;
  --FBucketedCount;
  return true;
}

void TNOXTableFileManager::GrowBuckets() {
  std::vector<TNOXTableFileBuffer*> Old(FBuckets.size() * 2, nullptr);
  Old.swap(FBuckets);
  ++FBucketBits;
  for (TNOXTableFileBuffer* Buffer : Old)
    while (Buffer != nullptr) {
      TNOXTableFileBuffer* Next = Buffer->FBucketNext;
      TNOXTableFileBuffer*& Head = FBuckets[BucketIndex(Buffer->Number())];
      Buffer->FBucketNext = Head;
      Head = Buffer;
      Buffer = Next;
    }
}

void TNOXTableFileManager::LinkAtHead(TNOXTableFileBuffer*& First, TNOXTableFileBuffer*& Last,
                                      TNOXTableFileBuffer* Buffer) {
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = First;
  if (First != nullptr) First->FPrevBuffer = Buffer;
  First = Buffer;
  if (Last == nullptr) Last = Buffer;
}

void TNOXTableFileManager::LinkBuffer(TNOXTableFileBuffer* Buffer) {
  Buffer->FParked = false;
  LinkAtHead(FFirstBuffer, FLastBuffer, Buffer);
  ++FBufferCount;
}

void TNOXTableFileManager::UnlinkBuffer(TNOXTableFileBuffer* Buffer) {
  TNOXTableFileBuffer*& First = Buffer->FParked ? FFirstParked : FFirstBuffer;
  TNOXTableFileBuffer*& Last = Buffer->FParked ? FLastParked : FLastBuffer;
  if (Buffer->FPrevBuffer != nullptr) Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else First = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer != nullptr) Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else Last = Buffer->FPrevBuffer;
  Buffer->FPrevBuffer = Buffer->FNextBuffer = nullptr;
  Buffer->FParked = false;
  --FBufferCount;
}

void TNOXTableFileManager::ParkBuffer(TNOXTableFileBuffer* Buffer) {
  UnlinkBuffer(Buffer);
  Buffer->FParked = true;
  LinkAtHead(FFirstParked, FLastParked, Buffer);
  ++FBufferCount;
}

void TNOXTableFileManager::UnparkBuffers() {
  if (FFirstParked == nullptr) return;
  for (TNOXTableFileBuffer* Buffer = FFirstParked; Buffer != nullptr; Buffer = Buffer->FNextBuffer)
    Buffer->FParked = false;
  FFirstParked->FPrevBuffer = FLastBuffer;
  if (FLastBuffer != nullptr) FLastBuffer->FNextBuffer = FFirstParked;
  else FFirstBuffer = FFirstParked;
  FLastBuffer = FLastParked;
  FFirstParked = FLastParked = nullptr;
}

void TNOXTableFileManager::TouchBuffer(TNOXTableFileBuffer* Buffer) {
  if (Buffer == FFirstBuffer) return;
  UnlinkBuffer(Buffer);
  LinkBuffer(Buffer);
}

void TNOXTableFileManager::DiscardBuffer(TNOXTableFileBuffer* Buffer) {
  NoteChange();
  DropScanRun();
  FLastReadRun.clear();
  UnlinkBuffer(Buffer);
  RemoveFromBucket(Buffer);
  ReleaseWholeCacheCharge();
  if (Buffer->UseCount() == 0) {
    DestroyBuffer(Buffer);
    return;
  }
  // Its holder still refers to it: it leaves the cache, is never written and goes with its last
  // release.
  Buffer->FDetached = true;
  Buffer->FModified = false;
  Buffer->FWriteFlag = false;
  FDetachedBuffers.push_back(Buffer);
}

void TNOXTableFileManager::ReleaseDetachedBuffer(TNOXTableFileBuffer* Buffer) {
  Buffer->DecUseCount();
  if (Buffer->UseCount() > 0) return;
  FDetachedBuffers.erase(std::find(FDetachedBuffers.begin(), FDetachedBuffers.end(), Buffer));
  DestroyBuffer(Buffer);
}

TNOXTableFileBuffer* TNOXTableFileManager::AddNewBuffer(int32_t Number) {
  TNOXTableFileBuffer* Buffer = NewCacheBuffer();
  Buffer->Initialize();
  Buffer->SetNumber(Number);
  LinkBuffer(Buffer);
  return Buffer;
}

int32_t TNOXTableFileManager::CacheCapacity() const {
  // A small table read over and over (the inner table of a join, probed once per outer row) would
  // miss a cache smaller than itself on nearly every read when it is walked in a cycle: it is kept
  // whole instead, at no more than GetWholeFileCacheSize. An index read by point lookups keeps
  // that much of a larger file too: its upper levels and as many leaves as fit.
  const int32_t Configured = FConfiguredBufferCount;
  const int32_t Whole = FNextNumber - 1;
  if (Whole <= Configured) return Configured;
  const int64_t Bound = GetWholeFileCacheSize();
  if (int64_t(Whole) * BufferSize() <= Bound) return Whole;
  return GetCachesLargeFilesAtWholeSize() ? std::max(Configured, int32_t(Bound / BufferSize())) : Configured;
}

TNOXTableFileBuffer* TNOXTableFileManager::AllocateBuffer(int32_t Number, int32_t Capacity) {
  if (FBufferCount < FConfiguredBufferCount) return AddNewBuffer(Number);
  if (FBufferCount >= Capacity) return ReuseBuffer(Number);
  return GetCachesLargeFilesAtWholeSize() ? AddChargedBuffer(Number) : AddNewBuffer(Number);
}

TNOXTableFileBuffer* TNOXTableFileManager::AddChargedBuffer(int32_t Number) {
  const int64_t Bytes = BufferStreamSize();
  if (!TakeIndexCacheBudget(Bytes)) return ReuseBuffer(Number);
  TNOXTableFileBuffer* Buffer = nullptr;
  try {
    Buffer = AddNewBuffer(Number);
  } catch (...) {
    // The buffer could not be made (out of memory): its charge would otherwise stay for good.
    GIndexCacheCharged.fetch_sub(Bytes, std::memory_order_relaxed);
    throw;
  }
  ++FChargedBuffers;
  FChargedBytes += Bytes;
  return Buffer;
}

void TNOXTableFileManager::ReleaseWholeCacheCharge() {
  if (FChargedBuffers == 0 || FBufferCount >= FConfiguredBufferCount + FChargedBuffers) return;
  // The page size may have changed since (an index added): what was charged goes back, no more.
  const int64_t Bytes = FChargedBuffers == 1 ? FChargedBytes : FChargedBytes / FChargedBuffers;
  --FChargedBuffers;
  FChargedBytes -= Bytes;
  GIndexCacheCharged.fetch_sub(Bytes, std::memory_order_relaxed);
}

TNOXTableFileBuffer* TNOXTableFileManager::FindReusableBuffer() {
  // A buffer the search passes (changed, or in use) is parked: a transaction's changed buffers
  // would otherwise stay in the recency list, and each buffer a later scan takes would walk past
  // them again, a walk as long as the transaction's changes. A parked buffer comes back when it is
  // used, released clean or written; one that became reusable some other way is found by a second
  // walk over all of them once the recency list has nothing to give. So every buffer neither
  // changed nor in use can still be taken, and each is passed about once between two of its uses.
  for (int32_t Walk = 0; Walk < 2; ++Walk) {
    for (TNOXTableFileBuffer* B = FLastBuffer; B != nullptr;) {
      if (!B->Modified() && B->UseCount() == 0) return B;
      TNOXTableFileBuffer* const Prev = B->FPrevBuffer;
      ParkBuffer(B);
      B = Prev;
    }
    if (Walk == 0) UnparkBuffers();
  }
  return nullptr;
}

TNOXTableFileBuffer* TNOXTableFileManager::ReuseBuffer(int32_t Number) {
  TNOXTableFileBuffer* Buffer = nullptr;
  if (FWriteBehavior == wbWhenFull) {
    Buffer = FindReusableBuffer();
    if (Buffer == nullptr) {
      FlushFile(false);
      Buffer = FindReusableBuffer();
    }
  } else if (MaxReadAheadBuffers() + FWriteBufferCount < FBufferCount) {
    Buffer = FindReusableBuffer();
  }
  if (Buffer == nullptr) return AddNewBuffer(Number);
  if (!RemoveFromBucket(Buffer)) CorruptError(FormatMsg(u"Cannot find %s during ejection from cache", {BufferName()}));
  TouchBuffer(Buffer);
  Buffer->Initialize();
  Buffer->SetNumber(Number);
  return Buffer;
}

// ---- cache: get and put ---------------------------------------------------------------------

TNOXTableFileBuffer* TNOXTableFileManager::GetBuffer(int32_t Number, bool ReadAhead, int32_t Direction,
                                                     int32_t ReadAheadCount, bool& FoundChanges) {
  // Numbers come from files and links: anything outside the file is refused before it is used as
  // an offset.
  if (Number < 1 || Number > FNextNumber)
    CorruptError(FormatMsg(u"Invalid %s number specified for retrieval from cache", {BufferName()}));
  FoundChanges = false;
  TNOXTableFileBuffer* Buffer;
  if (Number == FNextNumber) {
    // A damaged count is damage, not a full table.
    if (Number == FDiskNextNumber) CheckCountHeld();
    CheckMaximumSize();
    Buffer = AllocateBuffer(Number, CacheCapacity());
    Buffer->IncUseCount();
    AddToBucket(Buffer);
    IncNextNumber();
    ++FHits;
    return Buffer;
  }
  // A scan's next row usually came with the last read-ahead: no bucket lookup for it.
  Buffer = LastReadRunBuffer(Number);
  if (Buffer == nullptr) Buffer = FindBuffer(Number);
  if (Buffer != nullptr) {
    TouchBuffer(Buffer);
    ++FHits;
  } else {
    if (FTableManager->CheckForChanges()) {
      FoundChanges = true;
      return nullptr;
    }
    int32_t Count = 1;
    if (ReadAhead && Direction != dirNone) {
      Count = Direction == dirForward ? std::min(ReadAheadCount, FNextNumber - Number) : std::min(ReadAheadCount, Number);
      Count = std::max(Count, 1);
    }
    Buffer = ReadBuffers(Number, Count, Direction);
  }
  if (Buffer == nullptr || Buffer->Number() != Number)
    CorruptError(FormatMsg(u"Cannot find %s during retrieval from cache", {BufferName()}));
  Buffer->IncUseCount();
  Buffer->CheckLoad();
  return Buffer;
}

void TNOXTableFileManager::PutBuffer(TNOXTableFileBuffer* Buffer) {
  if (Buffer == nullptr) return;
  if (Buffer->FDetached) {
    ReleaseDetachedBuffer(Buffer);
    return;
  }
  Buffer->DecUseCount();
  // Parked while in use, it can be reused now.
  if (Buffer->FParked && Buffer->UseCount() == 0 && !Buffer->Modified()) TouchBuffer(Buffer);
  if (!Buffer->Modified() || Buffer->WriteFlag()) return;
  Buffer->SetWriteFlag(true);
  if (FWriteBehavior == wbWhenFull) {
    ++FWriteBufferCount;
    return;
  }
  AddToWriteList(Buffer);
  if (FWriteBehavior == wbNever && FWriteBufferCount >= FWriteAheadAt) WriteAhead();
}

void TNOXTableFileManager::AddToWriteList(TNOXTableFileBuffer* Buffer) {
  // The list grows geometrically (in whole steps of 128): a large transaction adds each buffer
  // in constant time instead of copying the whole list every 128 buffers.
  if (FBuffersToWrite.size() == FBuffersToWrite.capacity())
    FBuffersToWrite.reserve(RoundUpToMultiple<size_t>(std::max<size_t>(FBuffersToWrite.size() * 2, 1), 128));
  FBuffersToWrite.push_back(TNOXBufferEntry{Buffer->Number(), Buffer});
  ++FWriteBufferCount;
}

// ---- read-ahead -----------------------------------------------------------------------------

int32_t TNOXTableFileManager::ReadImages(int32_t Start, int32_t Count, bool Backward, TNOXMemoryStream& Stream,
                                         bool ThroughMap) {
  const int32_t Size = BufferSize();
  Stream.SetSize(int64_t(Count) * Size);
  const int64_t Offset = int64_t(AvailableHeaderSize()) + int64_t(Start - 1) * Size;
  int32_t Actual = 0;
  if (FAheadCount > 0 && Start >= FDiskNextNumber) {
    Actual = ReadAheadRun(Start, Count, Stream);
  } else if (ThroughMap && ReadMapped(Offset, Stream.Memory(), Stream.Size())) {
    Actual = int32_t(Stream.Size());
    // The copy's loads come before the change sequence's below, as a read's do.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    TNOXStreamLock Lock(*FFileStream);
    FFileStream->SetPosition(Offset);
    Actual = std::max(FFileStream->Read(Stream.Memory(), Stream.Size()), 0);
  }
  if (FReadingUnlocked && !UnchangedSinceLockedCheck()) CorruptError(u"a writer wrote the file while it was read");
  // Read-ahead is a hint: a file shorter than its header counts (damage that verification is
  // meant to report) ends it early. Only the buffer asked for must be read whole. The file's
  // size is asked for only for the message of a short read.
  const int64_t Needed = Backward ? Stream.Size() : Size;
  if (Actual < Needed)
    CorruptError(FormatMsg(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                           {BufferName(), LargeIntToStr(FFileStream->GetSize()), LargeIntToStr(Offset),
                            IntegerToStr(Stream.Size()), IntegerToStr(Actual)}));
  ++FReads;
  FBytesRead += Actual;
  const int32_t Whole = Actual / Size;
  if (FEncrypted)
    for (int32_t i = 0; i < Whole; ++i) {
      Stream.SetPosition(int64_t(i) * Size);
      Stream.Decrypt(Size);
    }
  return Whole;
}

TNOXTableFileBuffer* TNOXTableFileManager::ReadBuffers(int32_t Number, int32_t Count, int32_t Direction) {
  ++FMisses;
  const int32_t Size = BufferSize();
  const bool Backward = Direction == dirBackward;
  Count = ClampReadCount(Number, Count, Backward);
  FReadBufferStart = Backward ? Number - Count + 1 : Number;
  FReadBufferEnd = Backward ? Number : Number + Count - 1;
  TNOXTableFileBuffer* Last = nullptr;
  try {
    const int32_t Whole = ReadImages(FReadBufferStart, Count, Backward, FReadStream);
    // Reading buffers the file already has neither grows the file nor changes its configuration.
    const int32_t Capacity = CacheCapacity();
    // The requested buffer is handed over last so that it ends at the head of the list. A buffer
    // leaving the cache on the way (a flush making room) empties the run, and the rest is not kept.
    FLastReadRun.assign(size_t(Whole), nullptr);
    FLastReadRunStart = FReadBufferStart;
    for (int32_t k = 0; k < Whole; ++k) {
      const int32_t i = Backward ? k : Whole - 1 - k;
      Last = HandReadBuffer(FReadBufferStart + i, FReadStream.Memory() + int64_t(i) * Size, Size, Capacity);
      if (size_t(i) < FLastReadRun.size()) FLastReadRun[size_t(i)] = Last;
    }
  } catch (...) {
    FLastReadRun.clear();
    EndReadRun();
    throw;
  }
  EndReadRun();
  return Last;
}

const TNOXTableFileManager::TScanRun* TNOXTableFileManager::AnyScanRunHolding(int32_t Number) const {
  for (const TScanRun& Run : FScanRuns)
    if (Run.Holds(Number)) return &Run;
  return nullptr;
}

const uint8_t* TNOXTableFileManager::ScanImage(int32_t Number, int32_t ReadAheadCount, const void* Scanner,
                                               bool& FoundChanges, bool ThroughMap) {
  FoundChanges = false;
  // A scan of a file larger than its cache would push out one cached buffer for each buffer it
  // reads, only to push that one out in turn: its images are taken from a run of its own instead.
  // A cached buffer (this session's change among them) is always the one to read, and buffers not
  // on disk yet live only in the cache or the ahead file.
  if (FAheadCount > 0 || Number < 1 || Number >= FDiskNextNumber) return nullptr;
  const int32_t Size = BufferSize();
  TScanRun* Holding = const_cast<TScanRun*>(ScanRunHolding(Number));
  if ((Holding == nullptr && !ScansPastCache()) || FindBuffer(Number) != nullptr) return nullptr;
  if (Holding != nullptr) {
    ++FHits;
    Holding->LastUse = ++FScanUses;
    FLastScanRun = Holding;
    return Holding->Stream->Memory() + int64_t(Number - Holding->Start) * Size;
  }
  if (FTableManager->CheckForChanges()) {
    FoundChanges = true;
    return nullptr;
  }
  if (Number >= FDiskNextNumber) return nullptr;
  ++FMisses;
  TScanRun& Run = ScanRunFor(Scanner, Number);
  // A walk that asks for exactly the whole read-ahead goes on row after row: its run is as large as
  // a kept read stream. Any other ask (the rows an index walk finds close together) is read as it is.
  const int32_t Wanted = ReadAheadCount == MaxReadAheadBuffers() ? ScanRunBuffers() : ReadAheadCount;
  const int32_t Count = std::clamp(Wanted, 1, FDiskNextNumber - Number);
  // A scan copies each image once: the system call's copy costs less than setting up the map's
  // page table entries at the first touch of each page, which a point lookup's later reads share.
  Run.Count = ReadImages(Number, Count, false, *Run.Stream, ThroughMap);
  Run.Start = Number;
  Run.Scanner = Scanner;
  Run.LastUse = ++FScanUses;
  FLastScanRun = &Run;
  return Run.Stream->Memory();
}

int32_t TNOXTableFileManager::ScanRunBuffers() const {
  return std::max(MaxReadAheadBuffers(), int32_t(KeptReadStreamBytes / BufferSize()));
}

bool TNOXTableFileManager::HoldsFileImage(int32_t Number) const {
  if (FEmptied || Number < 1 || Number >= FDiskNextNumber) return false;
  const TNOXTableFileBuffer* Buffer = FindBuffer(Number);
  return Buffer == nullptr || !Buffer->Modified();
}

void TNOXTableFileManager::ReadFileImage(int32_t Number, TNOXTableFileBuffer& Buffer) {
  if (FEmptied || Number < 1 || Number >= FDiskNextNumber)
    CorruptError(FormatMsg(u"The file holds no image of %s %s", {BufferName(), IntegerToStr(Number)}));
  TNOXMemoryStream Stream(FCharacterSet);
  if (FEncrypted) Stream.InitEncryption(FPasswordDigest);
  ReadImages(Number, 1, false, Stream);
  Buffer.LoadImage(Number, Stream.Memory());
}

TNOXTableFileManager::TScanRun& TNOXTableFileManager::ScanRunFor(const void* Scanner, int32_t Number) {
  // A scan going on reads into the run of its own that starts last at or before Number. One that
  // steps back before all its runs (a statement that chose rows ahead returning to write them) keeps
  // the run ahead, which it comes back to, and reads into the run used longest ago.
  TScanRun* Own = nullptr;
  TScanRun* Oldest = &FScanRuns.front();
  for (TScanRun& Other : FScanRuns) {
    if (Other.Scanner == Scanner && Other.Start <= Number && (Own == nullptr || Other.Start > Own->Start)) Own = &Other;
    if (Other.LastUse < Oldest->LastUse) Oldest = &Other;
  }
  TScanRun* Run = Own != nullptr ? Own : Oldest;
  // A run that a failed read leaves holds nothing.
  Run->Count = 0;
  if (!Run->Stream) {
    Run->Stream = std::make_unique<TNOXMemoryStream>(FCharacterSet);
    if (FEncrypted) Run->Stream->InitEncryption(FPasswordDigest);
  }
  return *Run;
}

void TNOXTableFileManager::EndReadRun() {
  FReadBufferStart = FReadBufferEnd = 0;
  // A small run's memory stays for the next one: a scan reads run after run of the same size, and
  // freeing and allocating it again cost more per run than the rows' own handling.
  if (FReadStream.Size() > KeptReadStreamBytes) FReadStream.SetSize(0);
}

TNOXTableFileBuffer* TNOXTableFileManager::HandReadBuffer(int32_t Number, const uint8_t* Image, int32_t Size,
                                                          int32_t Capacity) {
  TNOXTableFileBuffer* Buffer = FindBuffer(Number);
  if (Buffer == nullptr) {
    // Making room reads no buffer (the read stream still holds the run being handed out): Number
    // is still not cached, and the new buffer goes into its chain without a second lookup.
    Buffer = AllocateBuffer(Number, Capacity);
    InsertIntoBucket(Buffer);
  } else {
    TouchBuffer(Buffer);
  }
  Buffer->Read(Image, Size);
  return Buffer;
}

// ---- write-behind ---------------------------------------------------------------------------

void TNOXTableFileManager::RebuildWriteList() {
  UnparkBuffers();
  FBuffersToWrite.clear();
  int32_t InUse = 0;
  for (TNOXTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer) {
    if (!Buffer->FInBucket || !Buffer->WriteFlag()) continue;
    if (Buffer->UseCount() == 0) FBuffersToWrite.push_back(TNOXBufferEntry{Buffer->Number(), Buffer});
    else ++InUse;
  }
  // A buffer still in use keeps its place in the count, so that the next flush or close looks
  // for it again instead of leaving it unwritten for good.
  FWriteBufferCount = InUse;
}

bool TNOXTableFileManager::WriteListNeedsRebuild() const {
  return (FWriteBehavior == wbWhenFull && FWriteBufferCount > 0) || FWriteBufferCount > int32_t(FBuffersToWrite.size());
}

void TNOXTableFileManager::WriteBuffers() {
  int32_t Remaining = 0;
  try {
    // Buffers only counted (exclusive access, or before the behaviour changed) are collected first.
    if (WriteListNeedsRebuild()) {
      RebuildWriteList();
      Remaining = FWriteBufferCount;
    }
    if (FEmptied) {
      TNOXStreamLock Lock(*FFileStream);
      FFileStream->SetSize(AvailableHeaderSize());
      FEmptied = false;
      if (FBuffersToWrite.empty()) ++FWrites;
    }
    // First what waits ahead: a buffer written ahead and changed since is listed, and its later
    // image must win.
    CopyWrittenAhead();
    if (!FBuffersToWrite.empty()) {
      FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, int32_t(FBuffersToWrite.size()));
      SortByNumber(FBuffersToWrite.begin(), FBuffersToWrite.end());
      const int32_t Size = BufferSize();
      size_t First = 0;
      while (First < FBuffersToWrite.size()) {
        size_t Count = 1;
        int64_t Bytes = Size;
        while (First + Count < FBuffersToWrite.size() && Bytes <= WriteRunBytes &&
               FBuffersToWrite[First + Count].Number == FBuffersToWrite[First + Count - 1].Number + 1) {
          ++Count;
          Bytes += Size;
        }
        WriteRun(First, Count);
        First += Count;
      }
    }
  } catch (...) {
    FBuffersToWrite.clear();
    FWriteBufferCount = Remaining;
    FWriteAheadAt = 0;
    FWriteStream.SetSize(0);
    throw;
  }
  FBuffersToWrite.clear();
  FWriteBufferCount = Remaining;
  FWriteAheadAt = 0;
  FWriteStream.SetSize(0);
}

void TNOXTableFileManager::SerializeRun(size_t First, size_t Count) {
  const int32_t Size = BufferSize();
  FWriteStream.SetSize(int64_t(Count) * Size);
  FWriteStream.SetPosition(0);
  for (size_t i = First; i < First + Count; ++i) {
    TNOXTableFileBuffer* Buffer = FBuffersToWrite[i].Buffer;
    if (Buffer->UseCount() > 0)
      CorruptError(FormatMsg(u"Attempted to flush a %s from the cache while it is in use", {BufferName()}));
    Buffer->Write(FWriteStream);
    // Parked while changed, it can be reused now.
    if (Buffer->FParked) TouchBuffer(Buffer);
    if (Buffer->Number() >= FReadBufferStart && Buffer->Number() <= FReadBufferEnd) Buffer->SetReadFlag(true);
  }
  if (FEncrypted)
    for (size_t i = 0; i < Count; ++i) {
      FWriteStream.SetPosition(int64_t(i) * Size);
      FWriteStream.Encrypt(Size);
    }
}

void TNOXTableFileManager::WriteRun(size_t First, size_t Count) {
  const int32_t Size = BufferSize();
  SerializeRun(First, Count);
  const int32_t Bytes = FWriteStream.Size();
  TNOXStreamLock Lock(*FFileStream);
  DropScanRun();
  FFileStream->SetPosition(int64_t(AvailableHeaderSize()) + int64_t(FBuffersToWrite[First].Number - 1) * Size);
  if (FFileStream->Write(FWriteStream.Memory(), Bytes) != Bytes)
    CorruptError(FormatMsg(u"Error flushing %ss from cache to disk", {BufferName()}));
  ++FWrites;
  FBytesWritten += Bytes;
}

// ---- what a flush overwrites ----------------------------------------------------------------

void TNOXTableFileManager::PendingWriteRanges(std::vector<TNOXFileRange>& Ranges) {
  Ranges.clear();
  if (!IsOpen() || !HasPendingWrites() || IsTemporaryTable()) return;
  int64_t Length = 0;
  {
    TNOXStreamLock Lock(*FFileStream);
    Length = FFileStream->GetSize();
  }
  if (Length <= 0) return;
  if (FEmptied) {
    Ranges.push_back(TNOXFileRange{0, Length});
    return;
  }
  Ranges.push_back(TNOXFileRange{0, std::min<int64_t>(ActualHeaderSize(), Length)});
  // The same buffers WriteBuffers takes: the write list, or the released buffers of the cache.
  std::vector<int32_t> Numbers;
  if (WriteListNeedsRebuild()) {
    UnparkBuffers();
    for (const TNOXTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer)
      if (Buffer->FInBucket && Buffer->WriteFlag() && Buffer->UseCount() == 0) Numbers.push_back(Buffer->Number());
  } else {
    for (const TNOXBufferEntry& Entry : FBuffersToWrite) Numbers.push_back(Entry.Number);
  }
  // What waits ahead lies past the end on disk, unless the file is longer than its header says.
  for (int32_t Number = FDiskNextNumber; Number < FDiskNextNumber + FAheadCount; ++Number) {
    if (AvailableHeaderSize() + int64_t(Number - 1) * BufferSize() >= Length) break;
    Numbers.push_back(Number);
  }
  // A forward walk's changes are listed in row order already.
  if (!std::is_sorted(Numbers.begin(), Numbers.end())) std::sort(Numbers.begin(), Numbers.end());
  Numbers.erase(std::unique(Numbers.begin(), Numbers.end()), Numbers.end());
  const int64_t Size = BufferSize();
  for (const int32_t Number : Numbers) {
    const int64_t Offset = AvailableHeaderSize() + int64_t(Number - 1) * Size;
    if (Offset >= Length) break;
    const int64_t Count = std::min(Size, Length - Offset);
    TNOXFileRange& Last = Ranges.back();
    if (Last.Offset + Last.Count == Offset) Last.Count += Count;
    else Ranges.push_back(TNOXFileRange{Offset, Count});
  }
}

// ---- trimming and dropping ------------------------------------------------------------------

void TNOXTableFileManager::TrimCache(bool ToLargestWriteBatch) {
  const int32_t Target = ToLargestWriteBatch ? FMaxWriteBufferCount : CacheCapacity();
  UnparkBuffers();
  TNOXTableFileBuffer* Buffer = FLastBuffer;
  while (Buffer != nullptr && FBufferCount > Target) {
    TNOXTableFileBuffer* Prev = Buffer->FPrevBuffer;
    if (!Buffer->Modified() && Buffer->UseCount() == 0) {
      if (!Buffer->InBucket())
        CorruptError(FormatMsg(u"Cannot find %s during ejection from cache", {BufferName()}));
      DiscardBuffer(Buffer);
    }
    Buffer = Prev;
  }
}

void TNOXTableFileManager::FreeBuffers(bool ModifiedOnly) {
  DropScanRun();
  UnparkBuffers();
  TNOXTableFileBuffer* Buffer = FFirstBuffer;
  while (Buffer != nullptr) {
    TNOXTableFileBuffer* Next = Buffer->FNextBuffer;
    if (!ModifiedOnly || Buffer->Modified() || Buffer->WriteFlag()) DiscardBuffer(Buffer);
    Buffer = Next;
  }
  FBuffersToWrite.clear();
  FWriteBufferCount = 0;
  FWriteAheadAt = 0;
}

}  // namespace nox
