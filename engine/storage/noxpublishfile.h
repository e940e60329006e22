// The published-updates file of a published table: an append-only log of entries, each a block
// chain (see noxblobfile.h) whose start block carries the entry's length.
//
// Header: the 54 common bytes, then LastTimeStamp (int64). Only the first 56 bytes of the header
// image are written and read, so the file keeps the two low-order bytes of LastTimeStamp at
// offsets 54-55 and a loaded header always yields LastTimeStamp 0; stored files rely on this.
// Entries occupy consecutive blocks: the next entry starts after the last block of the one before.
#pragma once

#include "noxblobfile.h"

namespace nox {

// A block of a published-updates entry.
class TNOXPublishedUpdatesBlock : public TNOXChainBlock {
public:
  using TNOXChainBlock::TNOXChainBlock;
  int32_t StartHeaderSize() const override { return 13; }
};

class TNOXPublishedUpdatesManager : public TNOXChainFileManager {
public:
  using TNOXChainFileManager::TNOXChainFileManager;
  ~TNOXPublishedUpdatesManager() override { CloseOnDestroy(); }

  int64_t LastTimeStamp() const { return FLastTimeStamp; }
  // A different value marks the header modified.
  void SetLastTimeStamp(int64_t Value);
  // A detached block.
  std::unique_ptr<TNOXPublishedUpdatesBlock> CreateNewBlock();
  // Reads the entry starting at BlockNumber; BlockNumber moves past the entry's last block (also
  // when the read fails after its first block was taken).
  void ReadStream(int32_t& BlockNumber, TNOXMemoryStream& PublishedUpdatesStream);
  // Appends all of the stream as a new entry.
  void WriteStream(TNOXMemoryStream& PublishedUpdatesStream);
  // Takes over LastTimeStamp of the same file of another table.
  void AssignHeader(const TNOXPublishedUpdatesManager& From);

protected:
  String GetDefaultFileExtension() override;
  int32_t GetAvailableHeaderSize() const override;
  String GetBufferName() const override { return u"published updates log block"; }
  std::unique_ptr<TNOXTableFileBuffer> CreateBuffer() override;
  int32_t GetMaxBufferCount() const override;
  int32_t GetBufferSize() const override;
  void InitializeHeader() override;
  void LoadHeader(TNOXMemoryStream& Stream) override;
  void SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) override;
  [[noreturn]] void InvalidBlockTypeError() override;
  void CheckStartBlock(TNOXChainBlock& Block) override;
  String VerifyDetail() const override { return u"Verifying published updates (structure-only)"; }
  bool VerifyTotalSize() const override { return false; }

private:
  int64_t FLastTimeStamp = 0;
};

}  // namespace nox
