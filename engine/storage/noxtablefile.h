// Table files: the common design of the rows, index, BLOB and published-updates files of a base
// table, their buffers and the per-file buffer cache.
//
// File layout (little-endian; Booleans one byte):
//   0   4   CheckSum (uint32)        the table's structure checksum when the header was saved
//   4   16  SignatureDigest          MD5 of the engine signature when the file was initialised
//   20  4   CharacterSet             0 ANSI, 1 Unicode
//   24  1   Encrypted                header and buffers enciphered
//   25  16  PasswordDigest           MD5 of the engine encryption password
//   41  4   UpdateCounter            +1 per completed flush of a non-temporary table, wraps to 1
//   45  4   NextFreeNumber           head of the free-buffer list, 0 when empty
//   49  4   NextNumber               one past the highest buffer number
//   53  1   Writing                  1 while buffers are being written
//   54  ..  the file kind's own fields; ActualHeaderSize bytes are written (a multiple of 8)
// Buffer n (from 1) lies at AvailableHeaderSize + (n - 1) x BufferSize and starts with its
// NextNumber link (int32). Enciphered files encipher the header image and every buffer on its
// own (Blowfish CBC, zero vector, keyed with the engine encryption password digest).
//
// Write protocol: a flush writes the header with Writing 1, then the pending buffers sorted into
// runs of consecutive numbers (about 1 MB per write), then the header with Writing 0. When asked to
// reach the disk each step is synced before the next starts, so a file whose header says Writing
// 0 never holds half of a flush. A header left with Writing 1 refuses every open outside repair.
// A failed flush drops the whole cache and rereads the header, so memory never disagrees with the
// disk about what was written.
//
// Change detection: other processes see a flush through the update counter; a reader that finds
// it moved drops its cache. A disk file's flush also moves its change sequence in the folder's
// shared region (noxchangeregion): a check that finds the sequence even and where the last header
// read left it reads no header.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "noxcrypt.h"
#include "noxdefs.h"
#include "noxfilemap.h"
#include "noxmath.h"
#include "noxstream.h"
#include "noxtablelimits.h"

namespace nox {

class TNOXBaseTable;
class TNOXCompressionManager;
class TNOXEngineManagerSettings;
class TNOXExprToken;
class TNOXFileManager;
class TNOXFileStream;
class TNOXRowValues;
struct TNOXBufferBlock;
class TNOXChangeRegion;
class TNOXValues;
class TNOXTableFileManager;
class TNOXValue;
class TNOXRollbackJournal;

// How released modified buffers reach the file.
enum TNOXWriteBehavior : int32_t { wbNormal = 0, wbWhenFull = 1, wbNever = 2 };

// Read-ahead and navigation directions.
inline constexpr int32_t dirNone = 0;
inline constexpr int32_t dirForward = 1;
inline constexpr int32_t dirBackward = 2;

// Size of the header fields every table file has.
inline constexpr int32_t CommonHeaderSize = 54;
// A rows file up to this size stays whole in its cache, whatever its configured cache size.
inline constexpr int64_t SmallFileCacheSize = 256 * 1024;
// An index file up to this size stays whole in its cache, unless its table asks for the smallest
// index cache (SmallestIndexCacheSize, the least MAX INDEX BUFFER SIZE the catalog accepts). It
// holds an integer key of four million rows inserted in random order (about 18 bytes a key). Under
// a recency list, lookups whose keys cycle through an index a little larger than its cache (keys
// a fixed step apart) lose each leaf before they come back to it: such a cache misses on nearly
// every lookup.
inline constexpr int64_t WholeIndexCacheSize = 80 * 1024 * 1024;
inline constexpr int32_t SmallestIndexCacheSize = MinIndexBufferSize;
// The bytes of index pages that all index caches of the process together may hold past their
// configured sizes (the whole-index caching above), shared by the process's sessions: a cache that
// finds no room stops growing and reuses its buffers as a bounded cache does. The default keeps a
// few whole indexes of a million rows (about 18 MB each).
inline constexpr int64_t DefaultIndexCacheBudget = 128 * 1024 * 1024;
// The process's index cache budget in bytes (DefaultIndexCacheBudget until set).
int64_t IndexCacheBudget();
// Sets the process's index cache budget; 0 or less: no index cache grows past its configured size.
// Caches already over it keep what they hold and give it back as they shrink or close.
void SetIndexCacheBudget(int64_t Bytes);
// The bytes charged to the budget now.
int64_t IndexCacheBudgetUsed();

// A run of bytes of a file.
struct TNOXFileRange {
  int64_t Offset = 0;
  int64_t Count = 0;
};

// Where a table's files live, as the session and database know it. Each name becomes one folder
// of the path and is refused when it holds a separator, "..", or NUL.
struct TNOXTableFilePathParts {
  bool InformationSchema = false;  // a table of the catalog's information schema
  bool TemporaryLocation = false;  // a temporary table that lives in the temporary place
  bool VirtualOnly = false;        // the file manager keeps its files in memory
  bool SessionIsolation = false;   // the database isolates sessions (in-memory databases)
  String ProcessName;
  int32_t SessionHandle = 0;
  String SessionName;
  String DatabaseName;
  String DatabaseFullPath;  // the database's folder on disk
  String TempTablesPath;    // the session's folder of temporary tables
};

// True when Name can be one part of a file path: not empty, without `\`, `/`, NUL or "..".
bool IsFilePathName(StringView Name);
// Raises 600 when Name cannot be one part of a file path (see IsFilePathName).
void CheckFilePathName(StringView Name);
// The folder of a table's files (ending in a separator) by the path rules.
String TableFilePath(const TNOXTableFilePathParts& Parts);

// What a table file manager needs of the table manager that owns it. The table manager implements
// it; tests and tools implement the parts they use.
class TNOXTableFileOwner {
public:
  virtual ~TNOXTableFileOwner() = default;

  // The catalog table whose files these are.
  virtual TNOXBaseTable& Table() = 0;
  virtual TNOXFileManager& FileManager() = 0;
  virtual const TNOXEngineManagerSettings& Settings() = 0;
  // Where the files live.
  virtual TNOXTableFilePathParts PathParts() = 0;
  // True when another process changed any file of the table; the changed files drop their caches.
  virtual bool CheckForChanges() = 0;
  // The session's compression manager (backups); nullptr: the file manager uses its own.
  virtual TNOXCompressionManager* CompressionManager() { return nullptr; }
  // A line of the session's message log (verification).
  virtual void LogMessage(StringView) {}
  // An event of the configuration's event log.
  virtual void LogEvent(int32_t /*Category*/, int32_t /*FunctionCode*/, StringView /*Text*/, int32_t /*ErrorCode*/) {}
  // The session's verification status line for the table, with Detail.
  virtual void VerifyStatusMessage(StringView /*Detail*/) {}
  // Progress of a long pass; False when the user cancelled. Start and end pairs nest.
  virtual void StartProgress() {}
  virtual bool CheckProgressInterval(int32_t /*Percent*/) { return true; }
  virtual void EndProgress() {}
  // The rows file's LastNumber: index entries name rows up to it. Without a rows file every
  // positive row number is taken.
  virtual int32_t RowsLastNumber() { return INT32_MAX; }
  // The database's type name and name, for the backup and restore errors 1300 and 1301.
  virtual String DatabaseTypeName() { return u"database"; }
  virtual String DatabaseName() { return String(); }
  // Raises the engine's timestamp floor to Value when it is higher.
  virtual void SetTimeStampFloor(int64_t) {}
  // The table's BLOB access for row values: reads the stored bytes of a chain (decompressing when
  // asked), writes them (reporting the stored size) and checks a stored size against the file
  // before anything is allocated for it.
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool Decompress);
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                               TNOXMemoryStream& Stream);
  virtual void CheckBlobSize(int32_t BlockNumber, int32_t Size);
  // Evaluates a computed column of Values.
  virtual void EvaluateComputedColumn(TNOXRowValues& Values, TNOXExprToken* Tokens, TNOXValue& Value);
};

// One buffer of a table file and its place in the cache. The first BufferSize bytes of its stream
// are the on-disk image; the header fields are parsed from them on first use (LoadFlag) and
// written back into them when the buffer is written.
class TNOXTableFileBuffer {
public:
  explicit TNOXTableFileBuffer(TNOXTableFileManager* Owner);
  // The same with the image in StreamMemory (BufferStreamSize bytes the caller keeps), for a buffer
  // placed in a block of its manager's cache; the bytes are zeroed here unless Zero is False (memory
  // whose every byte the caller already initialised).
  TNOXTableFileBuffer(TNOXTableFileManager* Owner, uint8_t* StreamMemory, bool Zero = true);
  virtual ~TNOXTableFileBuffer();
  TNOXTableFileBuffer(const TNOXTableFileBuffer&) = delete;
  TNOXTableFileBuffer& operator=(const TNOXTableFileBuffer&) = delete;

  TNOXTableFileManager* TableFileManager() const { return FTableFileManager; }
  // True while the cache finds the buffer by its number.
  bool InBucket() const { return FInBucket; }
  TNOXMemoryStream& BufferStream() { return FBufferStream; }
  const TNOXMemoryStream& BufferStream() const { return FBufferStream; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  int32_t UseCount() const { return FUseCount; }
  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  bool WriteFlag() const { return FWriteFlag; }
  void SetWriteFlag(bool Value) { FWriteFlag = Value; }
  bool ReadFlag() const { return FReadFlag; }
  void SetReadFlag(bool Value) { FReadFlag = Value; }
  bool LoadFlag() const { return FLoadFlag; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  int32_t NextNumber() const { return FNextNumber; }
  // A different value marks the buffer modified.
  void SetNextNumber(int32_t Value);
  TNOXTableFileBuffer* NextBuffer() const { return FNextBuffer; }
  TNOXTableFileBuffer* PrevBuffer() const { return FPrevBuffer; }
  int32_t HeaderSize() const { return GetHeaderSize(); }

  // Bytes of the buffer header.
  virtual int32_t GetHeaderSize() const { return 4; }
  // Copies Modified, Number, NextNumber and every byte.
  virtual void Assign(const TNOXTableFileBuffer& FromBuffer);
  // True when Number and NextNumber are equal.
  virtual bool Compare(const TNOXTableFileBuffer& BufferToCompare) const;
  // Read-ahead: takes the Size (BufferSize) bytes of Image unless the buffer is in use, Modified
  // or flagged by a write during the read (ReadFlag, then cleared).
  void Read(const uint8_t* Image, int32_t Size);
  // For a buffer outside the cache: BufferSize bytes of Image become buffer Number, its header
  // parsed from them (Modified false).
  void LoadImage(int32_t Number, const uint8_t* Image);
  // Write-behind: saves the header into the image and appends the image to Stream.
  void Write(TNOXMemoryStream& Stream);
  // Writes the header fields at Stream's position; Modified := False.
  virtual void Save(TNOXMemoryStream& Stream);
  // Reads the header fields from Stream's position; Modified := False.
  virtual void Load(TNOXMemoryStream& Stream);
  // Parses the header from the image unless that was done.
  void CheckLoad();
  // An empty buffer: NextNumber 0, no flags, nothing to parse.
  virtual void Initialize();

private:
  friend class TNOXTableFileManager;

  // The Size (BufferSize) bytes of Image become the image, its header to be parsed again.
  void TakeImage(const uint8_t* Image, int32_t Size);

  TNOXTableFileManager* FTableFileManager;
  // The next buffer of its hash chain and the number a chain walk compares, side by side: a walk
  // touches one cache line per buffer.
  TNOXTableFileBuffer* FBucketNext = nullptr;
  int32_t FNumber = 0;
  bool FInBucket = false;
  TNOXMemoryStream FBufferStream;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = false;
  int32_t FNextNumber = 0;
  bool FDetached = false;  // dropped from the cache while in use; freed when released
  bool FParked = false;    // in the cache's parked list (changed or in use when a search passed it)
  TNOXBufferBlock* FBlock = nullptr;  // the cache block it was placed in, or none (its own allocation)
  TNOXTableFileBuffer* FNextBuffer = nullptr;
  TNOXTableFileBuffer* FPrevBuffer = nullptr;
};

// A buffer and its number, kept side by side so that searches and sorts by number do not touch
// the buffers themselves.
struct TNOXBufferEntry {
  int32_t Number;
  TNOXTableFileBuffer* Buffer;
};

// Sorts entries by number; a list in order already (appended rows) costs one pass.
inline void SortByNumber(std::vector<TNOXBufferEntry>::iterator First, std::vector<TNOXBufferEntry>::iterator Last) {
  const auto Less = [](const TNOXBufferEntry& A, const TNOXBufferEntry& B) { return A.Number < B.Number; };
  if (!std::is_sorted(First, Last, Less)) std::sort(First, Last, Less);
}

// Memory for the buffers of one cache, taken in blocks of slots of one size (the buffer object,
// then its image): a new buffer costs no allocation of its own, a freed slot is taken again
// first, and a block goes back once its last buffer is gone (the last open one is kept). The
// first blocks are small; they grow with the cache up to huge pages of 2 MB.
class TNOXBufferBlocks {
public:
  TNOXBufferBlocks() = default;
  ~TNOXBufferBlocks();
  TNOXBufferBlocks(const TNOXBufferBlocks&) = delete;
  TNOXBufferBlocks& operator=(const TNOXBufferBlocks&) = delete;

  // A free slot of SlotSize bytes (16-byte aligned) and its block; nullptr while buffers of another
  // slot size still live in blocks (the caller then allocates the buffer on its own).
  void* Take(size_t SlotSize, TNOXBufferBlock*& Block);
  // Gives back a slot Take handed out (its buffer destroyed).
  void Give(void* Slot, TNOXBufferBlock* Block);

private:
  // A new open block; its size doubles with the bytes held in blocks, up to one huge page.
  TNOXBufferBlock* NewBlock();
  // Drops Block from the list of blocks with a free slot.
  void Close(TNOXBufferBlock* Block);
  // Frees an empty block no longer in the open list.
  void Release(TNOXBufferBlock* Block);

  size_t FSlotSize = 0;
  int32_t FLiveBlocks = 0;
  size_t FBlockBytes = 0;  // bytes of all live blocks
  std::vector<TNOXBufferBlock*> FOpenBlocks;  // blocks with a free slot, each knowing its place here
};

// A nameless scratch file beside a table's files that holds the images of buffers a transaction
// wrote ahead of its commit; it goes with its descriptor, also when the process dies.
class TNOXAheadFile {
public:
  // A new, empty one in Folder; nullptr when none can be made there.
  static std::unique_ptr<TNOXAheadFile> Open(const String& Folder);
  ~TNOXAheadFile();
  TNOXAheadFile(const TNOXAheadFile&) = delete;
  TNOXAheadFile& operator=(const TNOXAheadFile&) = delete;
  // True when all Count bytes were written at Offset.
  bool Write(int64_t Offset, const uint8_t* Bytes, int64_t Count);
  // The bytes read at Offset (fewer past the end), or -1 on failure.
  int64_t Read(int64_t Offset, uint8_t* Bytes, int64_t Count);
  // Gives the disk space back: the file is empty again.
  void Clear();
  // Gives back the space (and the cached pages) of Count bytes at Offset, which read as zeros
  // from then on; where the file system cannot, nothing changes.
  void Release(int64_t Offset, int64_t Count);

private:
  explicit TNOXAheadFile(int Fd) : FFd(Fd) {}
  int FFd;
};

// The common base of the four table file managers: one file of one open table.
class TNOXTableFileManager {
public:
  explicit TNOXTableFileManager(TNOXTableFileOwner* Owner);
  // Closes the file (errors swallowed) and frees the cache.
  virtual ~TNOXTableFileManager();
  TNOXTableFileManager(const TNOXTableFileManager&) = delete;
  TNOXTableFileManager& operator=(const TNOXTableFileManager&) = delete;

  // ---- names ----
  TNOXTableFileOwner* TableManager() const { return FTableManager; }
  TNOXBaseTable& Table() const { return FTableManager->Table(); }
  TNOXFileStream* FileStream() const { return FFileStream.get(); }
  const String& FileName() const { return FFileName; }
  const String& FileExtension() const { return FFileExtension; }
  // Only while closed: FileName takes the new extension.
  void SetFileExtension(const String& Value);
  // False for a temporary table, else whether the file exists.
  bool FileExists();
  // The folder of the file, ending in a separator.
  String Path();
  String FullFileName() { return Path() + FFileName; }
  String FullBackupCopyFileName();

  // ---- header ----
  TNOXMemoryStream& HeaderStream() { return FHeaderStream; }
  int32_t AvailableHeaderSize() const { return GetAvailableHeaderSize(); }
  int32_t ActualHeaderSize() const { return GetActualHeaderSize(); }
  uint32_t CheckSum() const { return FCheckSum; }
  const TNOXDigest& SignatureDigest() const { return FSignatureDigest; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool Encrypted() const { return FEncrypted; }
  const TNOXDigest& PasswordDigest() const { return FPasswordDigest; }
  // NextNumber - 1; 0 for a damaged NextNumber below 1 (every buffer number is then refused).
  int32_t LastNumber() const { return FNextNumber > 0 ? FNextNumber - 1 : 0; }
  int32_t NextNumber() const { return FNextNumber; }
  // The free list's head, or NextNumber when the list is empty.
  int32_t NextFreeNumber() const { return FNextFreeNumber == 0 ? FNextNumber : FNextFreeNumber; }
  // A different value marks the header modified.
  void SetNextFreeNumber(int32_t Value);
  int32_t UpdateCounter() const { return FUpdateCounter; }
  bool Writing() const { return FWriting; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool Emptied() const { return FEmptied; }
  int32_t BufferSize() const { return GetBufferSize(); }
  int32_t BufferStreamSize() const { return GetBufferStreamSize(); }
  String BufferName() const { return GetBufferName(); }
  // The most buffers the cache holds.
  int32_t MaxBufferCount() const { return GetMaxBufferCount(); }

  // ---- cache state and statistics ----
  int32_t BufferCount() const { return FBufferCount; }
  // The buffers the table's configured cache size gives (at least two, even); read-ahead runs and
  // write batches are sized from it.
  int32_t ConfiguredBufferCount() const { return FConfiguredBufferCount; }
  int32_t MaxReadAheadBuffers() const { return FConfiguredBufferCount / 4; }
  // How many buffers the cache holds before it reuses one: the configured count, or the whole file
  // while the file is no larger than GetWholeFileCacheSize (or that size's worth of buffers for a
  // larger file, where GetCachesLargeFilesAtWholeSize says so).
  int32_t CacheCapacity() const;
  // True when a forward scan reads the file past its cache (ScanImage): the file is larger than
  // its cache and no buffers wait in the ahead file.
  bool ScansPastCache() const { return FAheadCount == 0 && CacheCapacity() < FNextNumber - 1; }
  // The most buffers a scan's run past the cache reads at once (about 64 KB, at least the
  // read-ahead).
  int32_t ScanRunBuffers() const;
  int32_t WriteBufferCount() const { return FWriteBufferCount; }
  int64_t Hits() const { return FHits; }
  int64_t Misses() const { return FMisses; }
  int64_t Reads() const { return FReads; }
  int64_t BytesRead() const { return FBytesRead; }
  int64_t Writes() const { return FWrites; }
  int64_t BytesWritten() const { return FBytesWritten; }
  TNOXWriteBehavior WriteBehavior() const { return FWriteBehavior; }
  void SetWriteBehavior(TNOXWriteBehavior Value) { FWriteBehavior = Value; }
  // wbWhenFull when the table is locked exclusively, else wbNormal.
  void ResetWriteBehavior();

  // ---- lifecycle ----
  // Opens the existing file or creates and initialises a new one.
  virtual void CreateAndOpen();
  // Opens the existing file and reads and validates its header; nothing when open.
  virtual void Open();
  bool IsOpen() const { return FFileStream != nullptr; }
  // CheckForChanges, then ResetWriteBehavior.
  virtual void Reopen();
  // Under wbWhenFull flushes first; inside its journal's commit syncs what a flush wrote without a
  // sync (a failure raises, the file left open); closes the file and drops the cache. Pending
  // buffers of the other behaviours are lost unless the caller flushed.
  virtual void Close();
  // Close from a destructor, reporting nothing. Each concrete manager calls it from its own
  // destructor, because the flush of a close under exclusive access needs the manager's
  // overrides (its buffer size, its header), which are gone once the base destructor runs.
  void CloseOnDestroy() noexcept;
  // True (and the cache dropped) when another process flushed the file since the header was last
  // read. A manager holding unwritten changes is the only writer and answers False unread, and so
  // does one whose change sequence is even and where the last header read found it.
  virtual bool CheckForChanges();
  // Called after CheckForChanges under a lock that holds every writer out: an odd change sequence
  // found at that check (a writer died in its flush) is made even, so later checks skip the header
  // again.
  void MendChangeSequence();
  // Whether the file is open and its change sequence still holds the even value its last header
  // read followed: no writer has begun a write of it since, so a check would read nothing.
  bool SeenUnchanged() const { return IsOpen() && FSeenValid && ChangeSequence() == FSeenSequence; }
  // After a change check under a lock that holds every writer out: the even sequence that check
  // left is one at which the file was whole and of one state with the table's other files.
  void NoteSeenUnderLock() { FLockedSequence = FSeenValid ? FSeenSequence : NoLockedSequence; }
  // Whether the change sequence still holds the value NoteSeenUnderLock kept: no writer has begun a
  // write of the file since that check.
  bool UnchangedSinceLockedCheck() const {
    return IsOpen() && FChangeSlot != nullptr && FLockedSequence != NoLockedSequence &&
           ChangeSequence() == FLockedSequence;
  }
  // Marks the reads of a statement that takes no read lock: each read of the file then holds only
  // while no writer has begun since the last locked check, and raises otherwise, so that no half
  // written image is ever used (the statement runs again under the lock).
  void SetReadingUnlocked(bool Unlocked) { FReadingUnlocked = Unlocked; }
  // The file's change sequence in its folder's region now; 0 without a region (memory and
  // temporary files, a folder whose region cannot be used).
  uint32_t ChangeSequence() const;
  // Whether the file's change sequence is odd now: a write of it is under way, or its writer died
  // in it. A file not open is looked up in its folder's region. False without a region.
  bool HalfWritten();
  // Under wbNormal: CheckForChanges.
  virtual void StartWriting();
  virtual void StartTransaction();
  virtual void Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit);
  virtual void Rollback();
  // Writes the header and pending buffers with the Writing protocol; FlushToDisk syncs each step.
  // With nothing waiting, FlushToDisk still syncs what earlier unsynced flushes wrote.
  virtual void FlushFile(bool FlushToDisk);
  // Starts the write-back of what flushes wrote without a sync since the last sync, without
  // waiting for it and without making it durable; nothing when there is none.
  void StartWriteBack();
  // Forgets every change not on disk: drops the whole cache and rereads the header (a header still
  // marked Writing after a failed flush is taken as it is).
  virtual void DiscardChanges();
  // Drops the cache and starts the file afresh; the file is cut back at the next flush.
  virtual void Empty();
  // UpdateCounter + 1 in memory when the header or buffers wait to be written; the next flush then
  // writes that value instead of moving it once more. In line: every row change of a transaction
  // calls it for each file of the set.
  void BumpUpdateCounter() {
    if (!(FModified || FWriteBufferCount > 0)) return;
    IncrementCounter(FUpdateCounter, 1);
    FCounterMoved = true;
  }

  // ---- rollback journal ----
  // The journal that every flush inside one of its commits writes through first; nullptr: none.
  TNOXRollbackJournal* Journal() const { return FJournal; }
  void SetJournal(TNOXRollbackJournal* Value) { FJournal = Value; }
  // True when a flush now would write anything (header, buffers, or the cut of an emptied file).
  bool HasPendingWrites() const { return FModified || FWriteBufferCount > 0 || FEmptied || FAheadCount > 0; }
  // Whether Buffer's image may hold changes not on disk yet: changed in the cache, past the end on
  // disk (appended, also when written ahead), or of a file emptied since; a buffer read from the
  // file's contents on disk does not.
  bool HoldsUnwrittenImage(const TNOXTableFileBuffer& Buffer) const {
    return HasPendingWrites() && (Buffer.Modified() || FEmptied || Buffer.Number() >= FDiskNextNumber);
  }
  // Moves whenever a cached buffer is dropped, the header is read again or a user of the file notes
  // a change of its contents (NoteChange): a position remembered with an equal count is still
  // where it was.
  uint64_t ChangeCount() const { return FChangeCount; }
  void NoteChange() { ++FChangeCount; }
  // Moves whenever changes not yet on disk are thrown away (a rollback, a discarded row operation,
  // a failed flush, a close with changes waiting): the in-memory UpdateCounter then goes back, and
  // a later commit can give it a value it had while those changes were there. It only grows, also
  // across file managers of one table made afresh (a new one starts at the process's last
  // throw-away); 64 bits never wrap.
  uint64_t RollbackCount() const { return FRollbackCount; }
  // The runs of bytes that hold data now and that the next flush overwrites or cuts off: the
  // header, the pending buffers within the file's length (consecutive ones merged), the whole
  // file when it was emptied. Nothing when no flush is pending or for a temporary table.
  void PendingWriteRanges(std::vector<TNOXFileRange>& Ranges);
  // Moves the update counter of a header image read from the disk (AvailableHeaderSize bytes or
  // more, enciphered as on disk) on by Step, so that a header put back from the journal differs
  // from every header the interrupted commit wrote.
  void AdvanceHeaderImageCounter(uint8_t* Image, int32_t Step);
  // Marks the pending writes as journaled: the next flush does not journal them again.
  void SetJournaled(bool Value) { FJournaled = Value; }
  bool Journaled() const { return FJournaled; }

  // ---- writing ahead of a commit ----
  // Buffers a transaction appended past the file's end that wait in the file's ahead file instead of
  // the cache (see noxtablefile_ahead.cpp); 0 when none.
  int32_t WrittenAheadCount() const { return FAheadCount; }

  // ---- names and copies (closed file for the rename forms, open for the copy forms) ----
  virtual void Rename(const String& NewName);
  virtual void CreateBackupCopy(bool UseRename);
  virtual void RestoreBackupCopy(bool UseRename);
  virtual void DropBackupCopy();
  virtual void Drop();

  // ---- backup records: int32 length, then the bytes; a 0 length ends them ----
  virtual bool Backup(TNOXStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                      int32_t BackupCompression, bool WriteEmpty);
  virtual bool Restore(TNOXStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                       int32_t BackupCompression);

  // ---- verification ----
  // VerifyHeader, then VerifyBuffers; FoundErrors collects findings.
  virtual bool Verify(bool& FoundErrors, bool RepairErrors);

  // ---- cache ----
  // The buffer Number, in use (release it with PutBuffer); nullptr with FoundChanges set when
  // another process changed the table. Number = NextNumber appends a new buffer.
  TNOXTableFileBuffer* GetBuffer(int32_t Number, bool ReadAhead, int32_t Direction, int32_t ReadAheadCount,
                                 bool& FoundChanges);
  // Releases a buffer; a modified one is queued for writing. A buffer the cache dropped while it was
  // in use is freed with its last release, its changes unwritten. nullptr does nothing.
  void PutBuffer(TNOXTableFileBuffer* Buffer);
  // The cached buffer Number, or nullptr; does not touch the recency list.
  TNOXTableFileBuffer* FindBuffer(int32_t Number) const;
  // Buffer Number's image for Scanner's forward scan of a file larger than its cache, taken from a
  // run of images read past the cache (Scanner's own run, read anew, when no run holds it); nullptr
  // when the caller must take GetBuffer (the buffer is cached, the file fits its cache, or the
  // buffer is not on disk yet). The image stays valid until the next call or any change of the
  // cache or the file. Like a miss of GetBuffer, a new run first checks for changes: nullptr with
  // FoundChanges when another process changed the table. ThroughMap: a new run is copied from the
  // file's map where it can be (for a lone row the map's copy costs less than a system call).
  const uint8_t* ScanImage(int32_t Number, int32_t ReadAheadCount, const void* Scanner, bool& FoundChanges,
                           bool ThroughMap = false);
  // The images that ScanImage would give for buffers First to Last, one after another while the
  // scan's run it gave an image from last holds them and the cache does not (the cache's copy is
  // the one to read): Use(Number, Image) for each until it refuses one. Each image Use takes counts
  // as a hit, as ScanImage counts it; reads nothing. The count Use took. Use must leave the cache
  // and the file alone.
  template <typename TUse>
  int32_t TakeFromScanRun(int32_t First, int32_t Last, TUse&& Use);
  // True when buffer Number holds what the file holds: within the file's end on disk, not changed in
  // the cache, the file not emptied since. While that lasts (a transaction writes nothing to the
  // file before its commit), ReadFileImage gives the buffer back as it is now.
  bool HoldsFileImage(int32_t Number) const;
  // Fills Buffer (not one of the cache's) with buffer Number as the file holds it, past the cache;
  // raises for a number the file does not hold or a file emptied since.
  void ReadFileImage(int32_t Number, TNOXTableFileBuffer& Buffer);
  // True when buffer Number came with the last read-ahead run and is still cached: getting it
  // costs no lookup and no read, so a caller need not work out a read-ahead for it.
  bool InLastReadRun(int32_t Number) const { return LastReadRunBuffer(Number) != nullptr; }
  // True when a scan's run (ScanImage) holds buffer Number: ScanImage gives it without a read, so
  // a caller need not work out a read-ahead for it.
  bool InScanRun(int32_t Number) const { return ScanRunHolding(Number) != nullptr; }
  // The read-ahead for buffer Number read in Direction: 1 when it came with the last read-ahead,
  // a forward scan's run when one holds it (both hits, whose run need not be counted again), else
  // what CountRun() answers.
  template <typename TCountRun>
  int32_t ReadAheadFor(int32_t Number, int32_t Direction, TCountRun&& CountRun) const {
    if (InLastReadRun(Number)) return 1;
    if (Direction == dirForward && InScanRun(Number)) return std::max(MaxReadAheadBuffers(), 2);
    return CountRun();
  }
  // Frees unmodified, unused buffers from the least recently used end down to the cache size or
  // to the largest write batch.
  void TrimCache(bool ToLargestWriteBatch);
  // Frees every buffer, or only the modified ones; the write list is emptied. A buffer in use leaves
  // the cache but stays valid for its holder until released.
  void FreeBuffers(bool ModifiedOnly);
  void ClearStatistics();

  // The chain, of 2^Bits chains, that Number hashes to: its low bits, rotated by a Fibonacci hash
  // of its block of 2^Bits numbers. Consecutive numbers take consecutive chains (appends and the
  // eviction of the oldest buffers walk the chain heads in memory order), and numbers of any
  // stride, the chain count or one less included, spread over the chains.
  static size_t ChainOf(int32_t Number, int32_t Bits) {
    const uint32_t Value = uint32_t(Number);
    const uint64_t Block = Value >> Bits;
    const uint32_t Rotation = uint32_t((Block * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
    return size_t((Value + Rotation) & ((uint32_t(1) << Bits) - 1));
  }

protected:
  // ---- the file kind ----
  virtual String GetDefaultFileExtension() = 0;
  virtual int32_t GetAvailableHeaderSize() const = 0;
  virtual int32_t GetActualHeaderSize() const;
  virtual String GetBufferName() const = 0;
  virtual std::unique_ptr<TNOXTableFileBuffer> CreateBuffer() = 0;
  // Bytes of the buffer object a cache block holds beside its image; 0 (the base): buffers of this
  // file are not placed in blocks.
  virtual size_t PlacedBufferSize() const { return 0; }
  // Constructs a buffer at Place (PlacedBufferSize bytes) over the image at StreamMemory.
  virtual TNOXTableFileBuffer* PlaceBuffer(void* Place, uint8_t* StreamMemory);
  virtual int32_t GetMaxBufferCount() const = 0;
  virtual int32_t GetBufferSize() const = 0;
  virtual int32_t GetBufferStreamSize() const { return GetBufferSize(); }
  // The largest file kept whole in the cache beyond its configured size; none here.
  virtual int64_t GetWholeFileCacheSize() const { return 0; }
  // True when a file larger than GetWholeFileCacheSize still gets a cache of that size; False
  // (the base): it gets its configured size.
  virtual bool GetCachesLargeFilesAtWholeSize() const { return false; }
  // True when a transaction's buffers appended past the file's end may wait in an ahead file
  // instead of the cache once they outgrow it; False (the base): they stay in the cache.
  virtual bool GetWritesAhead() const { return false; }
  // 407 when one more buffer would pass the file manager's maximum file size.
  virtual void CheckMaximumSize();
  // Before the first buffer added past the header's count: raises 601 when the file holds fewer
  // buffers than that count (a damaged header), whose new buffer would otherwise be written far
  // past the file's end and grow it (or the memory of a memory file) to there.
  void CheckCountHeld();

  // ---- header ----
  virtual void InitializeHeader();
  virtual void LoadHeader(TNOXMemoryStream& Stream);
  virtual void SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter);
  virtual void ValidateHeader();
  // Reads the header image; Validate checks it against the catalog and engine; CheckWriting
  // refuses a header marked Writing outside repair.
  void ReadHeader(bool Validate, bool CheckWriting = true);
  // The fewest header bytes a file of this kind may hold (ActualHeaderSize in the base).
  virtual int32_t ShortestHeaderSize() const { return ActualHeaderSize(); }
  // The header image in HeaderStream (ActualHeaderSize bytes written from it).
  void PrepareHeader(bool IncrementUpdateCounter);
  void IncNextNumber();
  virtual void WriteBuffers();

  // ---- verification ----
  virtual bool VerifyHeader(bool& FoundErrors, bool Repair);
  virtual bool VerifyBuffers(bool& FoundErrors, bool Repair);
  // One line "Verification error for the ..." through the owner; a fixed finding marks the header
  // modified (MarkRepaired).
  void LogVerifyError(StringView Msg, bool Fixed);
  // When Fixed: the header is marked modified, so that what a repair changed reaches the disk.
  void MarkRepaired(bool Fixed);

  // ---- errors ----
  [[noreturn]] void CorruptError(StringView Detail);
  [[noreturn]] void MetadataError(StringView Detail);
  [[noreturn]] void TableFullError();
  // 1300 or 1301 for the database, with Template filled with the file's name (and Extra).
  [[noreturn]] void BackupError(StringView Template, StringView Extra = {});
  [[noreturn]] void RestoreError(StringView Template, StringView Extra = {});

  // How many buffers can be reached at most: those the file holds plus those only cached or
  // written ahead, never more than LastNumber. Bounds walks and sizes that come from the file.
  int32_t ReachableBufferCount();
  // True for temporary tables: no Writing protocol, no counter, no syncs.
  bool IsTemporaryTable();
  // The engine settings' character set.
  int32_t EngineCharacterSet();

private:
  // ---- cache internals ----
  TNOXTableFileBuffer* AddNewBuffer(int32_t Number);
  // A new buffer for the cache: placed in a block when the file's buffers are, else allocated.
  TNOXTableFileBuffer* NewCacheBuffer();
  // Destroys a cache buffer and frees its memory, or gives back its block slot.
  void DestroyBuffer(TNOXTableFileBuffer* Buffer);
  // A buffer for Number: a new one while the cache is below Capacity (CacheCapacity, worked out
  // once by a caller taking several buffers), else the least recently used one it can reuse.
  TNOXTableFileBuffer* AllocateBuffer(int32_t Number, int32_t Capacity);
  TNOXTableFileBuffer* ReuseBuffer(int32_t Number);
  // The least recently used buffer that is neither changed nor in use (nullptr when none is);
  // the buffers passed on the way are parked (ParkBuffer), so that no later search walks them.
  TNOXTableFileBuffer* FindReusableBuffer();
  void AddToBucket(TNOXTableFileBuffer* Buffer);
  // AddToBucket for a buffer known to be in no chain, its number cached under no other buffer.
  void InsertIntoBucket(TNOXTableFileBuffer* Buffer);
  bool RemoveFromBucket(TNOXTableFileBuffer* Buffer);
  // Puts a buffer at the head of the list First..Last (no count, no flag).
  static void LinkAtHead(TNOXTableFileBuffer*& First, TNOXTableFileBuffer*& Last, TNOXTableFileBuffer* Buffer);
  // Puts a buffer at the head of the recency list and counts it.
  void LinkBuffer(TNOXTableFileBuffer* Buffer);
  // Moves a cached buffer (parked or not) to the head of the recency list.
  void TouchBuffer(TNOXTableFileBuffer* Buffer);
  // Takes a buffer out of the recency or the parked list and out of the count.
  void UnlinkBuffer(TNOXTableFileBuffer* Buffer);
  // Moves a buffer of the recency list that is changed or in use to the parked list.
  void ParkBuffer(TNOXTableFileBuffer* Buffer);
  // Moves every parked buffer to the tail of the recency list.
  void UnparkBuffers();
  // Unlinks and unbuckets a buffer; frees it, or detaches it while it is in use.
  void DiscardBuffer(TNOXTableFileBuffer* Buffer);
  // The release of a detached buffer: freed when no holder is left.
  void ReleaseDetachedBuffer(TNOXTableFileBuffer* Buffer);
  TNOXTableFileBuffer* ReadBuffers(int32_t Number, int32_t Count, int32_t Direction);
  // Reads Count images from Start on into Stream (deciphered) and answers how many were read whole;
  // raises when less than the first image (Backward: the whole run) could be read. ThroughMap:
  // copied from the file's map when it can (else with a system call).
  int32_t ReadImages(int32_t Start, int32_t Count, bool Backward, TNOXMemoryStream& Stream, bool ThroughMap = true);
  // Forgets the scan's run (ScanImage) and the file's size as the map last saw it: the file's
  // bytes are about to change or have changed.
  void DropScanRun() {
    for (TScanRun& Run : FScanRuns) Run.Count = 0;
    FFileMap.ForgetSize();
  }
  // Reads Count bytes at Offset of the file into Target through the file's map; False when the
  // caller must read them from the file (see TNOXFileMap::Read).
  bool ReadMapped(int64_t Offset, uint8_t* Target, int64_t Count) { return FFileMap.Read(Offset, Target, size_t(Count)); }
  // Buffer Number from the last read-ahead run while it is still cached under that number, else
  // nullptr.
  TNOXTableFileBuffer* LastReadRunBuffer(int32_t Number) const {
    const int64_t Slot = int64_t(Number) - FLastReadRunStart;
    if (Slot < 0 || Slot >= int64_t(FLastReadRun.size())) return nullptr;
    TNOXTableFileBuffer* Buffer = FLastReadRun[size_t(Slot)];
    return Buffer != nullptr && Buffer->Number() == Number ? Buffer : nullptr;
  }
  // Ends a read-ahead: the run's bounds cleared, the read stream freed unless it is small.
  void EndReadRun();
  // Buffer Number, cached (or found in the cache, below Capacity as AllocateBuffer) and filled from
  // the Size (BufferSize) bytes of Image; returns it.
  TNOXTableFileBuffer* HandReadBuffer(int32_t Number, const uint8_t* Image, int32_t Size, int32_t Capacity);
  void AddToWriteList(TNOXTableFileBuffer* Buffer);
  // True when buffers waiting to be written are only counted and must be collected from the cache.
  bool WriteListNeedsRebuild() const;
  // Under wbWhenFull: lists every released buffer waiting to be written.
  void RebuildWriteList();
  void WriteRun(size_t First, size_t Count);
  // Serialises the listed buffers First .. First + Count - 1 (consecutive numbers) into the write
  // stream, enciphered when the file is.
  void SerializeRun(size_t First, size_t Count);
  void InitializeCache();

  // ---- writing ahead (noxtablefile_ahead.cpp) ----
  // Under a transaction, once the write list holds more than the cache: the listed buffers past the
  // file's end on disk that no one uses go to the ahead file and stay cached unmodified.
  void WriteAhead();
  bool CanWriteAhead();
  // Reads Count buffers from Number on, all within what was written ahead, into Stream.
  int32_t ReadAheadRun(int32_t Number, int32_t Count, TNOXMemoryStream& Stream);
  // Count clamped so that a read from Number stays on one side of the file's end on disk.
  int32_t ClampReadCount(int32_t Number, int32_t Count, bool Backward) const;
  // The flush: copies what was written ahead into the file past its end on disk.
  void CopyWrittenAhead();
  // After a flush: the header on disk holds NextNumber, nothing waits ahead.
  void EndWriteAhead();
  // The header is read again or the file starts afresh: what waits ahead is dropped, and with it
  // every cached buffer past the end on disk.
  void ForgetWrittenAhead();
  // The hash chain of Number among the cache's chains (ChainOf).
  size_t BucketIndex(int32_t Number) const { return ChainOf(Number, FBucketBits); }
  // Doubles the chains and rehashes every buffer into them.
  void GrowBuckets();
  // For a file that charges the process's index cache budget, a buffer past the configured count:
  // a new buffer charged to the budget, or a reused one when the budget has no room (as a bounded
  // cache does). Nothing stays charged when the new buffer cannot be allocated.
  TNOXTableFileBuffer* AddChargedBuffer(int32_t Number);
  // Gives back the charge of a buffer that left the cache, once the cache holds fewer buffers than
  // its configured count and charged ones.
  void ReleaseWholeCacheCharge();

  // ---- file internals ----
  void WriteHeaderImage();
  void SyncFile();
  // Syncs the file when a flush wrote it without syncing since its last sync.
  void SyncUnsyncedWrites();
  // After a failed flush: drops the cache and rereads the header, keeping the first error.
  void RecoverFromFailedFlush() noexcept;
  // Unwritten changes are thrown away: RollbackCount takes the process's next throw-away value.
  void NoteThrowAway() noexcept;
  void CopyWholeFile(TNOXFileStream& Source, TNOXFileStream& Target);
  // The open file's slot in its folder's change region (none for memory and temporary files).
  void AttachChangeRegion();
  // The sequence Seen was loaded before a header read that succeeded.
  void SequenceSeen(uint32_t Seen);

  TNOXTableFileOwner* FTableManager;
  String FFileName;
  String FFileExtension;
  std::unique_ptr<TNOXFileStream> FFileStream;
  // Reads of the file's images go through a read-only map of it where one can be had: a read of a
  // warm file then costs a copy, not a system call. Attached to each new stream, detached before
  // the stream goes.
  TNOXFileMap FFileMap;
  TNOXMemoryStream FHeaderStream;
  uint32_t FCheckSum = 0;
  TNOXDigest FSignatureDigest;
  int32_t FCharacterSet = csUnicode;
  bool FEncrypted = false;
  TNOXDigest FPasswordDigest;
  int32_t FNextNumber = 1;
  int32_t FNextFreeNumber = 0;
  int32_t FUpdateCounter = 0;
  bool FWriting = false;
  // A flush wrote without syncing (a batch flush inside a statement's journal commit, a full cache):
  // the next flush to disk syncs the file even when nothing else waits.
  bool FUnsynced = false;
  TNOXMemoryStream FReadStream;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  // The buffers the last read-ahead handed to the cache, by number from FLastReadRunStart: a scan
  // gets the rows that follow without a bucket lookup. Emptied whenever a buffer leaves the cache
  // (so no pointer outlives its buffer); a slot whose buffer was reused under another number is
  // passed over by the number check.
  std::vector<TNOXTableFileBuffer*> FLastReadRun;
  int32_t FLastReadRunStart = 0;
  // A run of ScanImage: Count images of buffers Start on, as the file holds them (forgotten
  // whenever the file's bytes may change). A buffer the cache holds is never taken from it.
  struct TScanRun {
    std::unique_ptr<TNOXMemoryStream> Stream;  // made (with the file's key) by the first read
    int32_t Start = 0;
    int32_t Count = 0;
    const void* Scanner = nullptr;  // the scan that read it, which reads its next run into it
    uint64_t LastUse = 0;           // FScanUses when last read from
    bool Holds(int32_t Number) const { return int64_t(Number) >= Start && int64_t(Number) < int64_t(Start) + Count; }
  };
  // The scan run that holds buffer Number, or nullptr (any run that holds it holds the file's image).
  const TScanRun* ScanRunHolding(int32_t Number) const {
    // A walk's next buffer lies in the run it was given last: that one is asked first.
    if (FLastScanRun->Holds(Number)) return FLastScanRun;
    return AnyScanRunHolding(Number);
  }
  const TScanRun* AnyScanRunHolding(int32_t Number) const;
  // The run a miss of Scanner at buffer Number reads into: its own that starts last at or before
  // Number, else the one used longest ago; its stream made.
  TScanRun& ScanRunFor(const void* Scanner, int32_t Number);
  // A few scans of the file taken in turns (two cursors, a join of the table with itself) each
  // keep a run, so that none reads another's run again.
  std::array<TScanRun, 4> FScanRuns;
  // The run ScanImage gave an image from last.
  TScanRun* FLastScanRun = &FScanRuns.front();
  uint64_t FScanUses = 0;
  TNOXMemoryStream FWriteStream;
  TNOXTableFileBuffer* FFirstBuffer = nullptr;  // most recently used; the list owns its buffers
  TNOXTableFileBuffer* FLastBuffer = nullptr;
  // Buffers a search for a reusable one passed (changed or in use), out of the recency list so that
  // the next search does not walk them again: a transaction's changed buffers can be most of the
  // cache. One goes back to the head of the recency list when it is used, released clean or
  // written, and all of them when a search finds nothing else. The list owns its buffers too.
  TNOXTableFileBuffer* FFirstParked = nullptr;
  TNOXTableFileBuffer* FLastParked = nullptr;
  int32_t FBufferCount = 0;  // of both lists
  std::vector<TNOXTableFileBuffer*> FDetachedBuffers;  // owned; dropped while in use
  TNOXBufferBlocks FBufferBlocks;  // the destructor's body frees every buffer before it goes
  // The cache's hash chains (linked through the buffers, unordered), a power of two of them, doubled
  // whenever they hold half a buffer each on average: a lookup walks a chain of one buffer or none
  // and costs no allocation, whatever the cache's size.
  std::vector<TNOXTableFileBuffer*> FBuckets = std::vector<TNOXTableFileBuffer*>(16, nullptr);
  int32_t FBucketBits = 4;  // log2 of the chain count
  int32_t FBucketedCount = 0;
  int32_t FConfiguredBufferCount = 0;
  int32_t FChargedBuffers = 0;  // buffers charged to the process's index cache budget
  int64_t FChargedBytes = 0;    // ... and their bytes
  int32_t FWriteBufferCount = 0;
  int32_t FMaxWriteBufferCount = 0;
  std::vector<TNOXBufferEntry> FBuffersToWrite;
  TNOXWriteBehavior FWriteBehavior = wbNormal;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
  bool FModified = false;
  bool FEmptied = false;
  uint64_t FChangeCount = 0;
  uint64_t FRollbackCount = 0;
  bool FCounterMoved = false;  // BumpUpdateCounter moved FUpdateCounter since the header was read or written
  TNOXRollbackJournal* FJournal = nullptr;
  bool FJournaled = false;
  std::shared_ptr<TNOXChangeRegion> FChangeRegion;
  uint32_t* FChangeSlot = nullptr;
  int32_t FDiskNextNumber = 1;   // NextNumber of the header on disk (as last read or written)
  int32_t FAheadCount = 0;       // buffers FDiskNextNumber .. + FAheadCount - 1 may lie in the ahead file
  int32_t FWriteAheadAt = 0;     // write list length at which WriteAhead looks again
  std::unique_ptr<TNOXAheadFile> FAheadFile;
  uint32_t FSeenSequence = 0;  // loaded before the last header read that succeeded
  bool FSeenValid = false;     // ... and that read followed it, with no other read since
  // The sequence NoteSeenUnderLock kept (odd: none, as no kept value is).
  static constexpr uint32_t NoLockedSequence = 1;
  uint32_t FLockedSequence = NoLockedSequence;
  bool FReadingUnlocked = false;  // SetReadingUnlocked
};

// The text form of each key value joined by "," (no blanks).
String KeyValuesToCommaText(const TNOXValues& KeyValues);

template <typename TUse>
int32_t TNOXTableFileManager::TakeFromScanRun(int32_t First, int32_t Last, TUse&& Use) {
  // Buffers ahead of the file on disk are not in any run (as in ScanImage).
  const TScanRun& Run = *FLastScanRun;
  if (FAheadCount > 0 || !Run.Holds(First)) return 0;
  const int32_t End = int32_t(std::min<int64_t>({int64_t(Run.Start) + Run.Count, int64_t(Last) + 1, FDiskNextNumber}));
  const int32_t Size = BufferSize();
  const uint8_t* Image = Run.Stream->Memory() + int64_t(First - Run.Start) * Size;
  int32_t Number = First;
  for (; Number < End && FindBuffer(Number) == nullptr; ++Number, Image += Size) {
    if (!Use(Number, Image)) break;
    ++FHits;
  }
  return Number - First;
}

}  // namespace nox
