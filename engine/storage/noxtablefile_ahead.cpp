// Writing ahead of a commit: a transaction keeps its changes in the cache until COMMIT, so one that
// appends more buffers than the cache holds (a long run of inserts) would hold all of them in
// memory. Once the write list outgrows the cache (and at least one write run), the listed buffers
// past the file's end on disk that no one uses go to the file manager's ahead file, a nameless
// scratch file beside the table's files, and stay cached unmodified, so that the cache can take
// them again. The table file itself does not change before the commit: other sessions and
// processes, a verification and a backup see the committed file only; a rollback, a dropped cache
// or a dead writer (the ahead file goes with its descriptor) leave nothing behind. A cache miss
// past the end on disk reads from the ahead file; the commit's flush copies it into the file past
// the end on disk before the listed buffers are written (a buffer changed after it went ahead is
// listed again, and its later image wins), all under the flush's Writing protocol and journal.
#include <algorithm>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

#include "noxfilemgr.h"
#include "noxstring.h"
#include "noxtablefile.h"
#include "noxtables.h"

namespace nox {

namespace {

// Bytes of one write or copy of the ahead file, and the least the write list holds before buffers
// go ahead: a transaction smaller than that never makes an ahead file.
constexpr int64_t AheadRunBytes = 1048576;

}  // namespace

// ---- the ahead file -------------------------------------------------------------------------

std::unique_ptr<TNOXAheadFile> TNOXAheadFile::Open(const String& Folder) {
  std::string Path = ToOSPath(Folder);
  if (!Path.empty() && Path.back() != '/') Path += '/';
  int Fd = ::open(Path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd < 0) {
    // File systems without nameless files: a named one, unlinked at once.
    std::string Name = Path + "NoxAhead-XXXXXX";
    Fd = ::mkostemp(Name.data(), O_CLOEXEC);
    if (Fd < 0) return nullptr;
    ::unlink(Name.c_str());
  }
  return std::unique_ptr<TNOXAheadFile>(new TNOXAheadFile(Fd));
}

TNOXAheadFile::~TNOXAheadFile() { ::close(FFd); }

bool TNOXAheadFile::Write(int64_t Offset, const uint8_t* Bytes, int64_t Count) {
  while (Count > 0) {
    const ssize_t Done = ::pwrite(FFd, Bytes, size_t(Count), off_t(Offset));
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) return false;
    Bytes += Done;
    Offset += Done;
    Count -= Done;
  }
  return true;
}

int64_t TNOXAheadFile::Read(int64_t Offset, uint8_t* Bytes, int64_t Count) {
  int64_t Total = 0;
  while (Total < Count) {
    const ssize_t Done = ::pread(FFd, Bytes + Total, size_t(Count - Total), off_t(Offset + Total));
    if (Done < 0 && errno == EINTR) continue;
    if (Done < 0) return -1;
    if (Done == 0) break;
    Total += Done;
  }
  return Total;
}

void TNOXAheadFile::Clear() {
  // Only disk space: a failed cut leaves bytes that nothing reads again.
  [[maybe_unused]] const int Result = ::ftruncate(FFd, 0);
}

void TNOXAheadFile::Release(int64_t Offset, int64_t Count) {
  // Only space and memory: a range not given back is cut with the rest by Clear.
  [[maybe_unused]] const int Result =
      ::fallocate(FFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(Offset), off_t(Count));
}

// ---- the file manager's side ----------------------------------------------------------------

bool TNOXTableFileManager::CanWriteAhead() {
  // In-memory and temporary files would gain nothing; an emptied file is cut at its flush.
  if (!GetWritesAhead() || !IsOpen() || FEmptied || IsTemporaryTable() || FTableManager->FileManager().VirtualOnly())
    return false;
  if (FAheadFile == nullptr) FAheadFile = TNOXAheadFile::Open(Path());
  return FAheadFile != nullptr;
}

void TNOXTableFileManager::WriteAhead() {
  const int32_t Size = BufferSize();
  const int32_t Threshold = std::max<int32_t>(CacheCapacity(), int32_t(std::max<int64_t>(AheadRunBytes / Size, 1)));
  if (GetWritesAhead() && FWriteBufferCount < Threshold) {
    FWriteAheadAt = Threshold;
    return;
  }
  if (!CanWriteAhead()) {
    // Until the list is emptied (a flush, a dropped cache) nothing is asked again.
    FWriteAheadAt = INT32_MAX;
    return;
  }
  // Buffers within the file on disk, and those in use, stay listed; the rest go ahead in number order
  // (rows appended one after another are listed in that order already). Those that stayed the last
  // time lead the list, so that it is usually divided already and nothing moves.
  const auto Stays = [this](const TNOXBufferEntry& E) { return E.Number < FDiskNextNumber || E.Buffer->UseCount() > 0; };
  const auto Begin = FBuffersToWrite.begin(), End = FBuffersToWrite.end();
  const auto Ahead = std::is_partitioned(Begin, End, Stays) ? std::partition_point(Begin, End, Stays)
                                                            : std::stable_partition(Begin, End, Stays);
  SortByNumber(Ahead, End);
  const size_t Start = size_t(Ahead - FBuffersToWrite.begin());
  size_t First = Start;
  bool Failed = false;
  while (First < FBuffersToWrite.size()) {
    size_t Count = 1;
    while (First + Count < FBuffersToWrite.size() && int64_t(Count + 1) * Size <= AheadRunBytes &&
           FBuffersToWrite[First + Count].Number == FBuffersToWrite[First + Count - 1].Number + 1)
      ++Count;
    SerializeRun(First, Count);
    const int32_t Number = FBuffersToWrite[First].Number;
    if (!FAheadFile->Write(int64_t(Number - FDiskNextNumber) * Size, FWriteStream.Memory(), FWriteStream.Size())) {
      // A full disk: this run and the rest stay listed, as changes of the cache, and nothing more
      // goes ahead in this transaction.
      for (size_t i = First; i < First + Count; ++i) {
        FBuffersToWrite[i].Buffer->SetModified(true);
        FBuffersToWrite[i].Buffer->SetWriteFlag(true);
      }
      Failed = true;
      break;
    }
    FAheadCount = std::max(FAheadCount, Number + int32_t(Count) - FDiskNextNumber);
    First += Count;
  }
  // The write stream keeps its memory for the next run (a fresh megabyte would be zeroed and
  // faulted in each time); the flush that ends the transaction, or ForgetWrittenAhead, frees it.
  FBuffersToWrite.erase(FBuffersToWrite.begin() + std::ptrdiff_t(Start), FBuffersToWrite.begin() + std::ptrdiff_t(First));
  // Only what went ahead leaves the count: a buffer counted but not listed (in use during the flush
  // that started the transaction) must still make the commit's flush rebuild the list.
  FWriteBufferCount -= int32_t(First - Start);
  FWriteAheadAt = Failed ? INT32_MAX : FWriteBufferCount + Threshold;
}

int32_t TNOXTableFileManager::ClampReadCount(int32_t Number, int32_t Count, bool Backward) const {
  if (FAheadCount == 0) return Count;
  if (Number >= FDiskNextNumber)
    return std::max(1, std::min(Count, Backward ? Number - FDiskNextNumber + 1 : FDiskNextNumber + FAheadCount - Number));
  return Backward ? Count : std::max(1, std::min(Count, FDiskNextNumber - Number));
}

int32_t TNOXTableFileManager::ReadAheadRun(int32_t Number, int32_t Count, TNOXMemoryStream& Stream) {
  const int64_t Bytes = int64_t(Count) * BufferSize();
  const int64_t Read = FAheadFile->Read(int64_t(Number - FDiskNextNumber) * BufferSize(), Stream.Memory(), Bytes);
  return int32_t(std::max<int64_t>(Read, 0));
}

void TNOXTableFileManager::CopyWrittenAhead() {
  if (FAheadCount == 0) return;
  const int32_t Size = BufferSize();
  const int64_t Total = int64_t(FAheadCount) * Size;
  const int64_t Chunk = std::max<int64_t>(AheadRunBytes / Size, 1) * Size;
  const int64_t Target = int64_t(AvailableHeaderSize()) + int64_t(FDiskNextNumber - 1) * Size;
  TNOXStreamLock Lock(*FFileStream);
  DropScanRun();
  for (int64_t Done = 0; Done < Total; Done += Chunk) {
    const int64_t Bytes = std::min(Chunk, Total - Done);
    FWriteStream.SetSize(int32_t(Bytes));
    // The images are already enciphered as the file holds them. They pass through the write
    // stream, which stays in the processor's cache from part to part: a copy_file_range between the
    // two descriptors took 1.6 to 4 times as long on ext4, where the kernel copies through a pipe.
    if (FAheadFile->Read(Done, FWriteStream.Memory(), Bytes) != Bytes)
      CorruptError(FormatMsg(u"Error reading %ss written ahead of the commit", {BufferName()}));
    FFileStream->SetPosition(Target + Done);
    if (FFileStream->Write(FWriteStream.Memory(), int32_t(Bytes)) != int32_t(Bytes))
      CorruptError(FormatMsg(u"Error flushing %ss from cache to disk", {BufferName()}));
    // Copied: its pages go back at once, so that the copy takes the memory the next part frees
    // instead of twice the transaction's size (a failed flush forgets the ahead file in any case).
    FAheadFile->Release(Done, Bytes);
    ++FWrites;
    FBytesWritten += Bytes;
  }
}

void TNOXTableFileManager::EndWriteAhead() {
  FDiskNextNumber = FNextNumber;
  if (FAheadCount == 0) return;
  FAheadCount = 0;
  FAheadFile->Clear();
}

void TNOXTableFileManager::ForgetWrittenAhead() {
  FWriteStream.SetSize(0);
  if (FAheadCount == 0) return;
  // What went ahead is cached unmodified past the end on disk: it must not outlive the count that
  // made it reachable. Buffers in use stay valid for their holders until released.
  FAheadCount = 0;
  FreeBuffers(false);
  FAheadFile->Clear();
}

}  // namespace nox
