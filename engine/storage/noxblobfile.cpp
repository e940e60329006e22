// Block chains (shared by the BLOB and published-updates files) and the BLOB file.
#include "noxblobfile.h"

#include <algorithm>

#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

// ---- chain block -------------------------------------------------------------------------------

void TNOXChainBlock::Assign(const TNOXTableFileBuffer& FromBuffer) {
  // The cast lets a plain table buffer be copied as well: only the base part is taken then, and
  // the chain fields here keep their values.
  TNOXTableFileBuffer::Assign(FromBuffer);
  if (const auto* From = dynamic_cast<const TNOXChainBlock*>(&FromBuffer)) {
    FBlockType = From->FBlockType;
    FTotalSize = From->FTotalSize;
    FSize = From->FSize;
  }
}

// The type byte comes first because it decides the layout: only a start block carries the
// subclass's start fields and the chain's total size, while each block stores its own size. Load
// must read in exactly this order.
void TNOXChainBlock::Save(TNOXMemoryStream& Stream) {
  TNOXTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == btStart) {
    SaveStartFields(Stream);
    Stream.WriteInteger(FTotalSize);
  }
  Stream.WriteInteger(FSize);
}

void TNOXChainBlock::Load(TNOXMemoryStream& Stream) {
  TNOXTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  // For a continuation block the start fields and FTotalSize are not read, so they keep whatever
  // the object held before and mean nothing.
  if (FBlockType == btStart) {
    LoadStartFields(Stream);
    FTotalSize = Stream.ReadInteger();
  }
  FSize = Stream.ReadInteger();
}

void TNOXChainBlock::Initialize() {
  TNOXTableFileBuffer::Initialize();
  // A fresh block counts as a start block, so code that wants a continuation has to set the type
  // itself, as WriteChain does.
  FBlockType = btStart;
  FTotalSize = 0;
  FSize = 0;
}

// ---- chain file --------------------------------------------------------------------------------

TNOXChainBlock* TNOXChainFileManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) {
  // The change flag is dropped here. Callers that must restart when the cache changes, such as
  // TryReadChain, use the other overload.
  bool FoundChanges = false;
  return GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges);
}

TNOXChainBlock* TNOXChainFileManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                               bool& FoundChanges) {
  return static_cast<TNOXChainBlock*>(GetBuffer(BlockNumber, ReadAhead, dirForward, ReadAheadBlocks, FoundChanges));
}

// Pops the head of the free list and returns it initialized. The caller holds the block and must
// hand it back through PutBlock.
TNOXChainBlock* TNOXChainFileManager::GetNextFreeBlock() {
  TNOXChainBlock* Block = GetBlock(NextFreeNumber(), false, 0);
  if (Block == nullptr) ChainMissingError();
  // The link to the next free block is taken over before Initialize prepares the block for its new
  // use; the other way round, the rest of the list could be lost.
  SetNextFreeNumber(Block->NextNumber());
  Block->Initialize();
  return Block;
}

void TNOXChainFileManager::SetNextFreeBlock(TNOXChainBlock* FreeBlock) {
  // A head equal to NextNumber() means that no block is free, so the link is stored as 0, the end
  // of the list. With head 7 and next number 12, freeing block 5 gives 5 -> 7 and head 5; with
  // head 12, block 5 links to 0.
  FreeBlock->SetNextNumber(NextFreeNumber() == NextNumber() ? 0 : NextFreeNumber());
  SetNextFreeNumber(FreeBlock->Number());
}

void TNOXChainFileManager::PutBlock(TNOXChainBlock* Block) { PutBuffer(Block); }

void TNOXChainFileManager::ChainMissingError() {
  CorruptError(FormatMsg(u"Cannot find %s during retrieval from cache", {BufferName()}));
}

int32_t TNOXChainFileManager::ReadAheadFor(int64_t Room, const TNOXChainBlock& Block) const {
  // Only whole blocks count, but at least one: 10000 bytes left at a capacity of 4000 give 2, and
  // 100 bytes give 1. The inner maximum keeps a zero capacity from dividing by zero.
  const int64_t Blocks = std::max<int64_t>(1, Room / std::max(1, Block.DataCapacity()));
  return int32_t(std::min<int64_t>(Blocks, MaxReadAheadBuffers()));
}

int64_t TNOXChainFileManager::MaxChainBytes(int32_t StartCapacity, int32_t Blocks) const {
  // The start block has its own capacity because its header also holds the start fields. The sum
  // is done in 64 bits, since block count times block size can pass the 32-bit range.
  return int64_t(StartCapacity) + int64_t(std::max(Blocks - 1, 0)) * (BufferSize() - ContinuationHeaderSize);
}

// Tests a size and start number against the file's limits alone, without fetching a block.
void TNOXChainFileManager::CheckChainSize(int32_t StartNumber, int32_t StartCapacity, int64_t Size) {
  if (Size < 0 || StartNumber < 1 || StartNumber > LastNumber()) ChainMissingError();
  if (Size > MaxChainBytes(StartCapacity, ReachableBufferCount())) ChainMissingError();
}

void TNOXChainFileManager::ReadChain(int32_t StartNumber, TNOXMemoryStream& Stream, int32_t& LastBlock) {
  // A pass that returns false met a cache change, so the whole chain is read again from its start
  // block; real errors leave the loop as exceptions.
  while (!TryReadChain(StartNumber, Stream, LastBlock)) {
  }
}

bool TNOXChainFileManager::TryReadChain(int32_t StartNumber, TNOXMemoryStream& Stream, int32_t& LastBlock) {
  bool FoundChanges = false;
  TNOXChainBlock* Block = GetBlock(StartNumber, false, 0, FoundChanges);
  if (FoundChanges) return false;
  LastBlock = StartNumber;
  TNOXChainBlock* Next = nullptr;
  try {
    // The subclass check runs before the total size is trusted, so a block that no longer belongs
    // to the expected row is refused before the stream is sized from it.
    CheckStartBlock(*Block);
    // The size comes from the file: no chain of this file can hold more, whatever it claims.
    const int32_t Reachable = ReachableBufferCount();
    if (Block->TotalSize() < 0 || Block->TotalSize() > MaxChainBytes(Block->DataCapacity(), Reachable))
      ChainMissingError();
    Stream.SetSize(Block->TotalSize());
    int32_t Filled = 0;
    // The start block is already counted. With 3 reachable blocks, the step to a fourth raises
    // Visited to 4 and is refused.
    int32_t Visited = 1;
    while (Filled < Stream.Size()) {
      if (Block->Size() < 0 || Block->Size() > Block->DataCapacity()) ChainMissingError();
      // The last block may hold more bytes than the total still asks for, so the copy is cut to
      // the room left in the stream.
      const int32_t Count = std::min(Block->Size(), Stream.Size() - Filled);
      std::copy_n(Block->Data(), Count, Stream.Memory() + Filled);
      Filled += Count;
      if (Filled >= Stream.Size() || Block->NextNumber() < 1) break;
      // Each block is visited at most once: a longer chain loops.
      if (++Visited > Reachable) ChainMissingError();
      // The current block stays held until the next one has been fetched and checked, so the
      // handler below has both to release if something throws in between.
      Next = GetBlock(Block->NextNumber(), true, ReadAheadFor(Stream.Size() - Filled, *Block), FoundChanges);
      if (FoundChanges) {
        // The cache may have been dropped (this block then only waits for its release).
        PutBlock(Block);
        return false;
      }
      LastBlock = Next->Number();
      if (Next->BlockType() != btContinuation) InvalidBlockTypeError();
      PutBlock(Block);
      Block = Next;
      Next = nullptr;
    }
    PutBlock(Block);
    // Cleared so that the handler does not release the block a second time when the size check
    // below throws.
    Block = nullptr;
    // The chain ended before delivering the total that its start block promised.
    if (Filled < Stream.Size()) ChainMissingError();
  } catch (...) {
    PutBlock(Next);
    PutBlock(Block);
    throw;
  }
  Stream.SetPosition(0);
  return true;
}

// Takes over the caller's hold on Start and releases it on success and on failure alike. Existing
// continuation blocks are reused first, and new ones come from the free list only when the chain
// runs out.
void TNOXChainFileManager::WriteChain(TNOXChainBlock* Start, TNOXMemoryStream& Stream) {
  TNOXChainBlock* Block = Start;
  TNOXChainBlock* Next = nullptr;
  try {
    const uint8_t* Source = Stream.Memory();
    int32_t Left = Stream.Size();
    while (Left > 0) {
      const int32_t Count = std::min(Block->DataCapacity(), Left);
      Block->SetSize(Count);
      std::copy_n(Source, Count, Block->Data());
      Block->SetModified(true);
      Source += Count;
      Left -= Count;
      // A shorter value leaves the link to the old tail in place. Those blocks stay in the chain
      // with their old sizes, and reads stop at the total size before reaching them.
      if (Left == 0) break;
      if (Block->NextNumber() < 1) {
        Next = GetNextFreeBlock();
        // GetNextFreeBlock returns a start block, which TryReadChain would reject in the middle of
        // a chain.
        Next->SetBlockType(btContinuation);
        Next->SetModified(true);
        Block->SetNextNumber(Next->Number());
      } else {
        Next = GetBlock(Block->NextNumber(), true, ReadAheadFor(Left, *Block));
        if (Next == nullptr) ChainMissingError();
        if (Next->BlockType() != btContinuation) InvalidBlockTypeError();
      }
      PutBlock(Block);
      Block = Next;
      Next = nullptr;
    }
    PutBlock(Block);
  } catch (...) {
    PutBlock(Next);
    PutBlock(Block);
    throw;
  }
}

bool TNOXChainFileManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  TableManager()->VerifyStatusMessage(VerifyDetail());
  const int32_t Last = ReachableBufferCount();
  std::vector<bool> Visited(size_t(Last) + 1, false);
  const auto Progress = [&](int32_t Number) {
    // Percentage rounded to nearest: block 2 of 3 gives (200 + 1) / 3 = 67. With no blocks the
    // loops never run, so Last is not 0 here.
    return TableManager()->CheckProgressInterval(int32_t((int64_t(Number) * 100 + Last / 2) / Last));
  };
  // Chains first, each from its start block: a block taken from the free list may carry a chain's
  // continuation under a lower number than its start. Then the free list, then the blocks that
  // neither reached.
  for (int32_t Start = 1; Start <= Last; ++Start) {
    if (Visited[size_t(Start)]) continue;
    VerifyChain(Start, true, Visited, FoundErrors, Repair);
    if (!Progress(Start)) return false;
  }
  VerifyFreeList(Visited, FoundErrors, Repair);
  for (int32_t Start = 1; Start <= Last; ++Start) {
    if (Visited[size_t(Start)]) continue;
    if (FreesLostBlocks()) VerifyLostBlock(Start, Visited, FoundErrors, Repair);
    else VerifyChain(Start, false, Visited, FoundErrors, Repair);
    if (!Progress(Start)) return false;
  }
  return true;
}

void TNOXChainFileManager::VerifyFreeList(std::vector<bool>& Visited, bool& FoundErrors, bool Repair) {
  const String Name = BufferName();
  const int32_t Last = int32_t(Visited.size()) - 1;
  // An empty list shows as a head equal to NextNumber() and is turned into 0, so that it is not
  // reported as a bad pointer.
  int32_t Number = NextFreeNumber() == NextNumber() ? 0 : NextFreeNumber();
  TNOXChainBlock* Previous = nullptr;
  try {
    // A free block is one that no chain reached, met once; anything else ends the list before it.
    while (Number != 0) {
      if (Number < 1 || Number > Last || Visited[size_t(Number)]) {
        FoundErrors = true;
        if (Previous == nullptr) {
          LogVerifyError(FormatMsg(u"Invalid free %s list pointer (%s)", {Name, IntegerToStr(Number)}), Repair);
          if (Repair) SetNextFreeNumber(0);
        } else {
          LogVerifyError(FormatMsg(u"Invalid next free %s pointer (%s)", {Name, IntegerToStr(Number)}), Repair);
          if (Repair) Previous->SetNextNumber(0);
        }
        break;
      }
      Visited[size_t(Number)] = true;
      TNOXChainBlock* Block = GetBlock(Number, false, 0);
      if (Block == nullptr) ChainMissingError();
      // The previous block is held one step longer, because a bad link is found only on the next
      // turn and has to be cut in the block that contains it.
      PutBlock(Previous);
      Previous = Block;
      Number = Block->NextNumber();
    }
  } catch (...) {
    PutBlock(Previous);
    throw;
  }
  PutBlock(Previous);
}

void TNOXChainFileManager::VerifyLostBlock(int32_t Number, std::vector<bool>& Visited, bool& FoundErrors, bool Repair) {
  Visited[size_t(Number)] = true;
  TNOXChainBlock* Block = GetBlock(Number, false, 0);
  if (Block == nullptr) ChainMissingError();
  const String Name = BufferName();
  FoundErrors = true;
  LogVerifyError(FormatMsg(u"Invalid %s %s type (%s) for start %s %s", {Name, IntegerToStr(Number),
                                                                         IntegerToStr(Block->BlockType()), Name,
                                                                         IntegerToStr(Number)}),
                 Repair);
  if (Repair) {
    // No chain holds it, so no value can be read through it (a row that names it as its start loses
    // its value in the row pass): it goes onto the free list for the next value.
    Block->SetBlockType(btContinuation);
    Block->SetSize(0);
    // This overwrites the block's old link. Blocks behind it that nothing else reached get their
    // own turn in the loop of VerifyBuffers.
    SetNextFreeBlock(Block);
  }
  PutBlock(Block);
}

void TNOXChainFileManager::VerifyChain(int32_t Start, bool StartsOnly, std::vector<bool>& Visited, bool& FoundErrors,
                                       bool Repair) {
  const String Name = BufferName();
  const auto Finding = [&](StringView Msg) {
    FoundErrors = true;
    LogVerifyError(Msg, Repair);
  };
  const int32_t Last = int32_t(Visited.size()) - 1;
  TNOXChainBlock* StartBlock = GetBlock(Start, true, MaxReadAheadBuffers());
  if (StartBlock == nullptr) ChainMissingError();
  // The first pass skips other blocks without marking them, so they can still be claimed by a
  // chain, the free list or the last pass.
  if (StartsOnly && StartBlock->BlockType() != btStart) {
    PutBlock(StartBlock);
    return;
  }
  TNOXChainBlock* Block = StartBlock;
  int64_t Sum = 0;
  try {
    for (;;) {
      Visited[size_t(Block->Number())] = true;
      // In the last pass a leftover continuation block is taken as a start, so it is reported here
      // and, with Repair, becomes one.
      const uint8_t Expected = Block == StartBlock ? btStart : btContinuation;
      if (Block->BlockType() != Expected) {
        Finding(FormatMsg(u"Invalid %s %s type (%s) for start %s %s", {Name, IntegerToStr(Block->Number()),
                                                                       IntegerToStr(Block->BlockType()), Name, IntegerToStr(Start)}));
        if (Repair) Block->SetBlockType(Expected);
      }
      if (Block->Size() < 0 || Block->Size() > Block->DataCapacity()) {
        Finding(FormatMsg(u"Invalid %s %s size (%s) for start %s %s", {Name, IntegerToStr(Block->Number()),
                                                                       IntegerToStr(Block->Size()), Name, IntegerToStr(Start)}));
        if (Repair) Block->SetSize(std::clamp(Block->Size(), 0, Block->DataCapacity()));
      }
      // Without Repair a negative size is still in the block and must not lower the sum.
      Sum += std::max(Block->Size(), 0);
      const int32_t Next = Block->NextNumber();
      const bool BadLink = Next < 0 || Next > Last;
      // Visited spans all chains, so this catches a loop as well as a link into a block that
      // another chain already owns.
      const bool Recursive = !BadLink && Next > 0 && Visited[size_t(Next)];
      if (BadLink) Finding(FormatMsg(u"Invalid next %s pointer (%s)", {Name, IntegerToStr(Next)}));
      if (Recursive) Finding(FormatMsg(u"Recursive next %s pointer (%s)", {Name, IntegerToStr(Next)}));
      if (BadLink || Recursive) {
        if (Repair) Block->SetNextNumber(0);
        break;
      }
      if (Next == 0) break;
      TNOXChainBlock* NextBlock = GetBlock(Next, true, MaxReadAheadBuffers());
      if (NextBlock == nullptr) ChainMissingError();
      // The start block stays held to the end, since its total size is compared with the sum after
      // the walk.
      if (Block != StartBlock) PutBlock(Block);
      Block = NextBlock;
    }
    // A negative total is no chain's either: the row pass would copy it into the row, which a read
    // then refuses.
    if (VerifyTotalSize() && (Sum < StartBlock->TotalSize() || StartBlock->TotalSize() < 0)) {
      Finding(FormatMsg(u"Invalid total size (%s) for start %s %s", {IntegerToStr(StartBlock->TotalSize()), Name, IntegerToStr(Start)}));
      if (Repair) StartBlock->SetTotalSize(int32_t(Sum));
    }
  } catch (...) {
    if (Block != StartBlock) PutBlock(Block);
    PutBlock(StartBlock);
    throw;
  }
  if (Block != StartBlock) PutBlock(Block);
  PutBlock(StartBlock);
}

// ---- BLOB block ----------------------------------------------------------------------------------

void TNOXBlobBlock::Assign(const TNOXTableFileBuffer& FromBuffer) {
  TNOXChainBlock::Assign(FromBuffer);
  if (const auto* From = dynamic_cast<const TNOXBlobBlock*>(&FromBuffer)) FVersion = From->FVersion;
}

void TNOXBlobBlock::Initialize() {
  TNOXChainBlock::Initialize();
  FVersion = 0;
}

void TNOXBlobBlock::SaveStartFields(TNOXMemoryStream& Stream) { Stream.WriteInteger(FVersion); }
void TNOXBlobBlock::LoadStartFields(TNOXMemoryStream& Stream) { FVersion = Stream.ReadInteger(); }

// ---- BLOB file -----------------------------------------------------------------------------------

std::unique_ptr<TNOXBlobBlock> TNOXBlobManager::CreateNewBlock() { return std::make_unique<TNOXBlobBlock>(this); }

std::unique_ptr<TNOXTableFileBuffer> TNOXBlobManager::CreateBuffer() { return CreateNewBlock(); }

String TNOXBlobManager::GetDefaultFileExtension() { return TableManager()->Settings().BlobExtension(); }

int32_t TNOXBlobManager::GetAvailableHeaderSize() const { return Table().SystemObject() ? 1024 : 4096; }

int32_t TNOXBlobManager::GetMaxBufferCount() const {
  // The byte budget is turned into a number of buffers, with a floor of 32: 10000 bytes at a block
  // size of 512 would give only 19.
  return std::max(Table().MaxBlobBufferSize() / std::max(1, BufferSize()), 32);
}

int32_t TNOXBlobManager::GetBufferSize() const { return Table().BlobBlockSize(); }

void TNOXBlobManager::InvalidBlockTypeError() { CorruptError(u"Invalid BLOB block type found"); }

void TNOXBlobManager::RowDeletedError(TNOXMemoryStream& BlobStream) {
  // Emptied first, so the caller is not left with old or partial data when the exception arrives.
  BlobStream.SetSize(0);
  throw ENOXException(ErrRowDeleted, FormatMsg(MsgRowDeleted, {Table().GetTypeName(), Table().GetName()}));
}

void TNOXBlobManager::CheckStartBlock(TNOXChainBlock& Block) {
  // The version is tested before the type, so a block since reused for another row version is
  // reported as a deleted row and not as corruption.
  if (static_cast<TNOXBlobBlock&>(Block).Version() != FReadVersion) RowDeletedError(*FReadTarget);
  if (Block.BlockType() != btStart) InvalidBlockTypeError();
}

void TNOXBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& BlobStream) {
  if (BlockNumber > LastNumber() || BlockNumber < 1) RowDeletedError(BlobStream);
  // CheckStartBlock gets only the block, so the expected version and the stream to empty are
  // passed through these fields. They must be set before ReadChain, and retries use the same
  // values.
  FReadVersion = RowVersion;
  FReadTarget = &BlobStream;
  int32_t LastBlock = 0;
  ReadChain(BlockNumber, BlobStream, LastBlock);
}

void TNOXBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber, TNOXMemoryStream& BlobStream) {
  TNOXChainBlock* Start;
  // A number below 1 means that the row has no chain yet, so one is started and its number goes
  // back through BlockNumber; otherwise the chain is rewritten in place.
  if (BlockNumber < 1) {
    Start = GetNextFreeBlock();
  } else {
    Start = GetBlock(BlockNumber, false, 0);
    if (Start == nullptr) ChainMissingError();
    if (Start->BlockType() != btStart) {
      PutBlock(Start);
      InvalidBlockTypeError();
    }
  }
  auto* Blob = static_cast<TNOXBlobBlock*>(Start);
  Blob->SetBlockType(btStart);
  Blob->SetVersion(RowVersion);
  Blob->SetTotalSize(BlobStream.Size());
  // WriteChain sets sizes only while bytes are left, so for an empty stream this 0 is what remains
  // in the start block.
  Blob->SetSize(0);
  Blob->SetModified(true);
  // Read before WriteChain, which releases the start block.
  BlockNumber = Blob->Number();
  WriteChain(Start, BlobStream);
}

void TNOXBlobManager::CheckStoredSize(int32_t BlockNumber, int32_t Size) {
  // Lets a caller refuse an impossible stored size before reading the value; a start number
  // outside the file fails too.
  CheckChainSize(BlockNumber, BufferSize() - 17, Size);
}

}  // namespace nox
