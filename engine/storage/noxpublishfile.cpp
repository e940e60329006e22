// The published-updates file: entries appended as block chains and read back in file order.
#include "noxpublishfile.h"

#include <algorithm>

#include "noxenginesettings.h"
#include "noxtables.h"

namespace nox {

std::unique_ptr<TNOXPublishedUpdatesBlock> TNOXPublishedUpdatesManager::CreateNewBlock() {
  return std::make_unique<TNOXPublishedUpdatesBlock>(this);
}

std::unique_ptr<TNOXTableFileBuffer> TNOXPublishedUpdatesManager::CreateBuffer() { return CreateNewBlock(); }

String TNOXPublishedUpdatesManager::GetDefaultFileExtension() { return TableManager()->Settings().PublishExtension(); }

int32_t TNOXPublishedUpdatesManager::GetAvailableHeaderSize() const { return Table().SystemObject() ? 1024 : 16384; }

// The cache holds as many blocks as fit the table's publish buffer size, but never fewer than 128.
// With 4096-byte blocks, 1048576 bytes give 256 buffers, while 65536 bytes would give 16 and are
// raised to 128. The inner max keeps a block size of 0 from dividing by zero.
int32_t TNOXPublishedUpdatesManager::GetMaxBufferCount() const {
  return std::max(Table().MaxPublishBufferSize() / std::max(1, BufferSize()), 128);
}

int32_t TNOXPublishedUpdatesManager::GetBufferSize() const { return Table().PublishBlockSize(); }

void TNOXPublishedUpdatesManager::SetLastTimeStamp(int64_t Value) {
  if (FLastTimeStamp == Value) return;
  FLastTimeStamp = Value;
  SetModified(true);
}

void TNOXPublishedUpdatesManager::InitializeHeader() {
  TNOXChainFileManager::InitializeHeader();
  FLastTimeStamp = 0;
}

void TNOXPublishedUpdatesManager::LoadHeader(TNOXMemoryStream& Stream) {
  TNOXChainFileManager::LoadHeader(Stream);
  FLastTimeStamp = Stream.ReadLargeInt();  // fewer than 8 bytes follow the common header: 0
  TableManager()->SetTimeStampFloor(FLastTimeStamp);
}

// The time stamp goes after the common header, in the order LoadHeader takes the two.
void TNOXPublishedUpdatesManager::SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) {
  TNOXChainFileManager::SaveHeader(Stream, IncrementUpdateCounter);
  Stream.WriteLargeInt(FLastTimeStamp);
}

void TNOXPublishedUpdatesManager::AssignHeader(const TNOXPublishedUpdatesManager& From) {
  FLastTimeStamp = From.FLastTimeStamp;
  SetModified(true);
}

void TNOXPublishedUpdatesManager::InvalidBlockTypeError() { CorruptError(u"Invalid published updates log block type found"); }

void TNOXPublishedUpdatesManager::CheckStartBlock(TNOXChainBlock& Block) {
  if (Block.BlockType() != btStart) InvalidBlockTypeError();
}

void TNOXPublishedUpdatesManager::ReadStream(int32_t& BlockNumber, TNOXMemoryStream& PublishedUpdatesStream) {
  // Block numbers start at 1. A number outside the file empties the stream and raises with
  // BlockNumber unchanged, because InvalidBlockTypeError does not return.
  if (BlockNumber > LastNumber() || BlockNumber < 1) {
    PublishedUpdatesStream.SetSize(0);
    InvalidBlockTypeError();
  }
  // Starting from the entry's own first block makes a failed read still advance by at least one
  // block, so a caller that goes on after an error does not meet the same block again. An entry in
  // blocks 5 to 7 leaves BlockNumber at 8.
  int32_t LastBlock = BlockNumber;
  try {
    ReadChain(BlockNumber, PublishedUpdatesStream, LastBlock);
  } catch (...) {
    BlockNumber = LastBlock + 1;
    throw;
  }
  BlockNumber = LastBlock + 1;
}

void TNOXPublishedUpdatesManager::WriteStream(TNOXMemoryStream& PublishedUpdatesStream) {
  TNOXChainBlock* Start = GetNextFreeBlock();
  // CheckStartBlock rejects any other type at the head of an entry.
  Start->SetBlockType(btStart);
  Start->SetTotalSize(PublishedUpdatesStream.Size());
  Start->SetModified(true);
  WriteChain(Start, PublishedUpdatesStream);
}

}  // namespace nox
