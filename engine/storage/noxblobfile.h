// The BLOB file of a table, and the block chains it shares with the published-updates file.
//
// A stored value is a chain of blocks: a start block that carries the value's total length, then
// continuation blocks, linked by the NextNumber at offset 0 of each block.
//   BLOB start block          NextNumber int32 | BlockType 1 | Version int32 | TotalSize int32 | Size int32 | data from 17
//   log start block           NextNumber int32 | BlockType 1 | TotalSize int32 | Size int32 | data from 13
//   continuation block        NextNumber int32 | BlockType 0 | Size int32 | data from 9
// The header of both files is the common one (ActualHeaderSize 56). Chains are never freed: a BLOB
// chain belongs to a row slot and is overwritten in place when the slot gets a new value. Only a
// repair frees BLOB blocks, those that no chain reaches (a file extended by a crash): they are
// linked through NextNumber from the header's NextFreeNumber and taken by the next chains.
//
// Sizes and links come from a file: a total size is checked against what the file's blocks can
// hold before anything is allocated for it, and a chain is followed at most once around the file.
#pragma once

#include <vector>

#include "noxtablefile.h"

namespace nox {

// Block types.
inline constexpr uint8_t btContinuation = 0;
inline constexpr uint8_t btStart = 1;
// Header bytes of a continuation block.
inline constexpr int32_t ContinuationHeaderSize = 9;

// A block of a chain: type, total size (start blocks) and data size.
class TNOXChainBlock : public TNOXTableFileBuffer {
public:
  using TNOXTableFileBuffer::TNOXTableFileBuffer;

  uint8_t BlockType() const { return FBlockType; }
  void SetBlockType(uint8_t Value) { SetField(FBlockType, Value); }
  int32_t TotalSize() const { return FTotalSize; }
  void SetTotalSize(int32_t Value) { SetField(FTotalSize, Value); }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { SetField(FSize, Value); }
  // Data bytes this block can carry.
  int32_t DataCapacity() const { return TableFileManager()->BufferSize() - HeaderSize(); }
  // The data bytes in the block's memory.
  uint8_t* Data() { return BufferStream().Memory() + HeaderSize(); }

  int32_t GetHeaderSize() const override { return FBlockType == btStart ? StartHeaderSize() : ContinuationHeaderSize; }
  // Header bytes of a start block.
  virtual int32_t StartHeaderSize() const = 0;
  void Assign(const TNOXTableFileBuffer& FromBuffer) override;
  void Save(TNOXMemoryStream& Stream) override;
  void Load(TNOXMemoryStream& Stream) override;
  // An empty start block.
  void Initialize() override;

protected:
  template <typename T>
  void SetField(T& Field, T Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }
  // The start block's fields between BlockType and TotalSize (the BLOB file's Version).
  virtual void SaveStartFields(TNOXMemoryStream&) {}
  virtual void LoadStartFields(TNOXMemoryStream&) {}

private:
  uint8_t FBlockType = btStart;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

// A table file of block chains.
class TNOXChainFileManager : public TNOXTableFileManager {
public:
  using TNOXTableFileManager::TNOXTableFileManager;

  // A block from the cache with forward read-ahead; the first form ignores a change by another
  // process (and then answers nullptr).
  TNOXChainBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks);
  TNOXChainBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks, bool& FoundChanges);
  // The head of the free list or a new block at the end, initialised and in use.
  TNOXChainBlock* GetNextFreeBlock();
  // Pushes a released-to-be block onto the free list.
  void SetNextFreeBlock(TNOXChainBlock* FreeBlock);
  void PutBlock(TNOXChainBlock* Block);

  int32_t GetActualHeaderSize() const override { return 56; }

protected:
  // Raised for a block of the wrong type in a chain.
  [[noreturn]] virtual void InvalidBlockTypeError() = 0;
  // Checks a start block just read; raises (the block is released by the caller).
  virtual void CheckStartBlock(TNOXChainBlock& Block) = 0;
  // Reads the chain that starts at StartNumber into Stream (sized to its total). LastBlock follows
  // the blocks taken, also when the read fails. A change by another process restarts the read.
  void ReadChain(int32_t StartNumber, TNOXMemoryStream& Stream, int32_t& LastBlock);
  // Writes all of Stream into the chain whose start block is Start (taken and set up by the caller,
  // released here), reusing linked blocks and appending new ones.
  void WriteChain(TNOXChainBlock* Start, TNOXMemoryStream& Stream);
  // Raises "Cannot find <block> during retrieval from cache".
  [[noreturn]] void ChainMissingError();
  // Walks every chain and logs (and with Repair mends) bad links, types and sizes; False when the
  // progress check cancelled.
  bool VerifyBuffers(bool& FoundErrors, bool Repair) override;
  // The status text of a chain check, and whether it compares the sizes with the start's total.
  virtual String VerifyDetail() const = 0;
  virtual bool VerifyTotalSize() const = 0;
  // Whether a block that no chain reaches goes onto the free list (else it is made a start block).
  virtual bool FreesLostBlocks() const { return false; }
  // Raises that unless a chain at StartNumber whose start block carries StartCapacity data bytes
  // can hold Size bytes in this file.
  void CheckChainSize(int32_t StartNumber, int32_t StartCapacity, int64_t Size);

private:
  // Blocks to read ahead for Room bytes left after Block.
  int32_t ReadAheadFor(int64_t Room, const TNOXChainBlock& Block) const;
  // The most data bytes a chain whose start block has StartCapacity bytes can hold in Blocks blocks.
  int64_t MaxChainBytes(int32_t StartCapacity, int32_t Blocks) const;
  // One attempt of ReadChain; False when a change by another process was found.
  bool TryReadChain(int32_t StartNumber, TNOXMemoryStream& Stream, int32_t& LastBlock);
  // Checks the chain at Start, marking its blocks in Visited; with StartsOnly nothing unless Start
  // is a start block.
  void VerifyChain(int32_t Start, bool StartsOnly, std::vector<bool>& Visited, bool& FoundErrors, bool Repair);
  // Follows the free list through blocks no chain reached (Visited), marking them; a link to any
  // other block is a finding, and a repair ends the list before it.
  void VerifyFreeList(std::vector<bool>& Visited, bool& FoundErrors, bool Repair);
  // A block that no chain and not the free list reached: logged as a start of the wrong type, and
  // put on the free list by a repair.
  void VerifyLostBlock(int32_t Number, std::vector<bool>& Visited, bool& FoundErrors, bool Repair);
};

// A BLOB block: the start block also carries the owning row's version.
class TNOXBlobBlock : public TNOXChainBlock {
public:
  using TNOXChainBlock::TNOXChainBlock;

  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t Value) { SetField(FVersion, Value); }
  int32_t StartHeaderSize() const override { return 17; }
  void Assign(const TNOXTableFileBuffer& FromBuffer) override;
  void Initialize() override;

protected:
  void SaveStartFields(TNOXMemoryStream& Stream) override;
  void LoadStartFields(TNOXMemoryStream& Stream) override;

private:
  int32_t FVersion = 0;
};

// The BLOB file of a table.
class TNOXBlobManager : public TNOXChainFileManager {
public:
  using TNOXChainFileManager::TNOXChainFileManager;
  ~TNOXBlobManager() override { CloseOnDestroy(); }

  // A detached block.
  std::unique_ptr<TNOXBlobBlock> CreateNewBlock();
  // Fills BlobStream with the value stored at BlockNumber for RowVersion; 1007 when the row's
  // value is gone (another version, or past the end of the file).
  void ReadStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& BlobStream);
  // Stores all of BlobStream under RowVersion, over the chain at BlockNumber (below 1: a new one);
  // BlockNumber returns the start block.
  void WriteStream(int32_t RowVersion, int32_t& BlockNumber, TNOXMemoryStream& BlobStream);
  // Raises 601 unless the chain at BlockNumber can hold Size bytes; nothing is allocated for Size.
  void CheckStoredSize(int32_t BlockNumber, int32_t Size);

protected:
  String GetDefaultFileExtension() override;
  int32_t GetAvailableHeaderSize() const override;
  String GetBufferName() const override { return u"BLOB block"; }
  std::unique_ptr<TNOXTableFileBuffer> CreateBuffer() override;
  int32_t GetMaxBufferCount() const override;
  int32_t GetBufferSize() const override;
  [[noreturn]] void InvalidBlockTypeError() override;
  void CheckStartBlock(TNOXChainBlock& Block) override;
  String VerifyDetail() const override { return u"Verifying BLOBs (structure-only)"; }
  bool VerifyTotalSize() const override { return true; }
  bool FreesLostBlocks() const override { return true; }

private:
  [[noreturn]] void RowDeletedError(TNOXMemoryStream& BlobStream);

  int32_t FReadVersion = 0;  // the row version ReadStream expects
  TNOXMemoryStream* FReadTarget = nullptr;
};

}  // namespace nox
