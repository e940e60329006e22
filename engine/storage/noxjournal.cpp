// The rollback journal: images of what a commit overwrites, written and synced before the table
// files are flushed, put back after a failed flush or by the next process after a crash.
#include "noxjournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "noxchangeregion.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxosfilemgr.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxtablefile.h"

namespace nox {

namespace {

constexpr char Magic[8] = {'N', 'O', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr int32_t HeaderSize = 20;
// Byte-range locks past any journal's data: the live writer holds the first for as long as the
// journal is its own; a process rolling the journal back holds the second.
constexpr int64_t WriterLockOffset = 0x70000000;
constexpr int64_t RecoveryLockOffset = WriterLockOffset + 1;
// A record takes ranges until it holds about this many bytes; a longer range is cut.
constexpr int64_t RecordBytes = 1048576;
// No record is larger: its ranges, a name and the fields.
constexpr int64_t MaxRecordSize = 2 * RecordBytes + 262144;
// The step by which a restored header's update counter moves: far past the one or few flushes of
// the file an interrupted commit can have completed.
constexpr int32_t RestoredCounterStep = 65536;
// How long a recovery waits for another process's rollback of one journal (or for a dying writer),
// measured on the monotonic clock: under load a poll takes far longer than its sleep.
constexpr std::chrono::milliseconds RecoveryWait{30000};
constexpr int32_t RecoveryPollMilliseconds = 5;

// A folder's listing is reused while the folder's times stay as they were, but only when its last
// change lay far enough before the listing: file systems stamp changes with a coarse clock, so a
// journal made just after a listing could leave the times unchanged. Stamps in whole seconds or
// coarser steps (a second or two on some file systems) need this long ...
constexpr int64_t SettledNanoseconds = 3000000000;
// ... and stamps with digits below the millisecond, which only a file system that keeps the
// kernel's clock as it is writes, this long: far past that clock's step (at most 10 ms).
constexpr int64_t FineSettledNanoseconds = 100000000;
// A journal longer than this after a commit is cut back to nothing; a shorter one keeps its
// length, so that the next commit's images overwrite blocks the file has already.
constexpr int64_t KeptJournalBytes = RecordBytes;
// The record buffer a journal keeps between commits is at most this large (a few single-row
// commits' records).
constexpr int32_t KeptRecordBytes = 65536;

// The sequence that makes the journal names of one process differ.
std::atomic<int32_t> JournalSequence{0};

// The moment a recovery wait that starts now ends.
std::chrono::steady_clock::time_point RecoveryDeadline() { return std::chrono::steady_clock::now() + RecoveryWait; }

[[noreturn]] void RaiseJournalError(const char16_t* Reason, StringView FileName) {
  throw ENOXException(ErrFileManager, FormatMsg(MsgFileManager, {FormatMsg(Reason, {FileName})}));
}

// 600 for a record of the journal JournalName that names FileName, which is no file of the
// journal's folder.
[[noreturn]] void RaiseForeignFile(StringView JournalName, StringView FileName) {
  const String Reason = FormatMsg(RsnJournalForeignFile, {JournalName, QuoteText(FileName, u'\'')});
  throw ENOXException(ErrFileManager, FormatMsg(MsgFileManager, {Reason}));
}

void WriteAt(TNOXFileStream& Stream, int64_t Offset, const uint8_t* Bytes, int64_t Count, StringView Name) {
  Stream.SetPosition(Offset);
  if (Stream.Write(Bytes, int32_t(Count)) != Count) RaiseJournalError(RsnJournalWrite, Name);
}

bool ReadAt(TNOXFileStream& Stream, int64_t Offset, uint8_t* Bytes, int64_t Count) {
  Stream.SetPosition(Offset);
  return Stream.Read(Bytes, int32_t(Count)) == Count;
}

uint64_t NewCommitID() {
  std::random_device Device;
  return (uint64_t(Device()) << 32) | Device();
}

// Byte spans [From, To) of one file, sorted and apart.
using TSpans = std::vector<std::pair<int64_t, int64_t>>;

// At most this many spans are kept of one file in a commit (1 MB): each flush walks and copies
// them all, and a statement that changes rows far apart (every other row of millions) adds one a
// row, so an unbounded list grew with the statement and cost a copy of itself at each of its
// hundreds of flushes. Ranges not kept are journaled again when a later flush rewrites them, which
// the rollback allows: it keeps the oldest image.
constexpr size_t MaxJournaledSpans = 65536;

// The parts of Ranges (sorted by offset) that no span of Held covers, in the same order.
std::vector<TNOXFileRange> Uncovered(const std::vector<TNOXFileRange>& Ranges, const TSpans& Held) {
  std::vector<TNOXFileRange> Parts;
  size_t First = 0;  // the first span that may cover the range at hand
  for (const TNOXFileRange& Range : Ranges) {
    int64_t From = Range.Offset;
    const int64_t To = Range.Offset + Range.Count;
    while (First < Held.size() && Held[First].second <= From) ++First;
    for (size_t Span = First; From < To; ++Span) {
      if (Span == Held.size() || Held[Span].first >= To) {
        Parts.push_back(TNOXFileRange{From, To - From});
        break;
      }
      if (Held[Span].first > From) Parts.push_back(TNOXFileRange{From, Held[Span].first - From});
      From = std::max(From, Held[Span].second);
    }
  }
  return Parts;
}

// Adds Ranges (sorted by offset, each outside every span of Held) to Held, joining spans that meet.
void AddSpans(TSpans& Held, const std::vector<TNOXFileRange>& Ranges) {
  TSpans Joined;
  Joined.reserve(Held.size() + Ranges.size());
  const auto Add = [&](int64_t From, int64_t To) {
    if (From >= To) return;
    if (!Joined.empty() && Joined.back().second >= From) Joined.back().second = std::max(Joined.back().second, To);
    else Joined.emplace_back(From, To);
  };
  size_t Next = 0;
  for (const TNOXFileRange& Range : Ranges) {
    while (Next < Held.size() && Held[Next].first <= Range.Offset) {
      Add(Held[Next].first, Held[Next].second);
      ++Next;
    }
    Add(Range.Offset, Range.Offset + Range.Count);
  }
  for (; Next < Held.size(); ++Next) Add(Held[Next].first, Held[Next].second);
  Held.swap(Joined);
}

// AddSpans, unless Held could pass MaxJournaledSpans with Ranges.
void KeepSpans(TSpans& Held, const std::vector<TNOXFileRange>& Ranges) {
  if (Held.size() + Ranges.size() <= MaxJournaledSpans) AddSpans(Held, Ranges);
}

// One record read back: where its ranges lie in the journal.
struct TRecordRange {
  int64_t JournalOffset;  // of the range's bytes
  int64_t Offset;         // in the table file
  int32_t Count;
};
struct TRecord {
  String FileName;
  int64_t FileLength = 0;
  std::vector<TRecordRange> Ranges;
};

// Reads and checks the record at Offset of a journal of Size bytes; False when it is not whole,
// belongs to another commit or fails its CRC.
bool ReadRecord(TNOXFileStream& Journal, int64_t Offset, int64_t Size, uint64_t CommitID, TNOXMemoryStream& Bytes,
                TRecord& Record, int64_t& RecordSize) {
  uint8_t SizeBytes[4];
  if (Size - Offset < 4 || !ReadAt(Journal, Offset, SizeBytes, 4)) return false;
  RecordSize = int64_t(SizeBytes[0]) | int64_t(SizeBytes[1]) << 8 | int64_t(SizeBytes[2]) << 16 | int64_t(SizeBytes[3]) << 24;
  if (RecordSize < 32 || RecordSize > std::min(Size - Offset, MaxRecordSize)) return false;
  Bytes.SetSize(int32_t(RecordSize));
  if (!ReadAt(Journal, Offset, Bytes.Memory(), RecordSize)) return false;
  Bytes.SetPosition(int32_t(RecordSize - 4));
  if (Bytes.ReadLongWord() != CalculateCRC32(Bytes.Memory(), size_t(RecordSize - 4))) return false;
  Bytes.SetPosition(4);
  if (uint64_t(Bytes.ReadLargeInt()) != CommitID) return false;
  Record.FileLength = Bytes.ReadLargeInt();
  if (Record.FileLength < 0) return false;
  const int32_t NameLength = Bytes.ReadInteger();
  if (NameLength <= 0 || int64_t(NameLength) * 2 > Bytes.Available()) return false;
  Record.FileName.resize(size_t(NameLength));
  for (char16_t& C : Record.FileName) C = char16_t(Bytes.ReadWord());
  const int32_t RangeCount = Bytes.ReadInteger();
  Record.Ranges.clear();
  for (int32_t i = 0; i < RangeCount; ++i) {
    TRecordRange Range{};
    Range.Offset = Bytes.ReadLargeInt();
    Range.Count = Bytes.ReadInteger();
    if (Range.Offset < 0 || Range.Count <= 0 || Range.Count > Bytes.Available() - 4) return false;
    Range.JournalOffset = Offset + Bytes.Position();
    Bytes.SetPosition(Bytes.Position() + Range.Count);
    Record.Ranges.push_back(Range);
  }
  return !Bytes.ReadPastEnd() && Bytes.Position() == RecordSize - 4;
}

// Whether Header holds a journal's magic and a CRC that matches.
bool ValidHeader(const uint8_t (&Header)[HeaderSize]) {
  if (std::memcmp(Header, Magic, sizeof(Magic)) != 0) return false;
  uint32_t Crc = 0;
  std::memcpy(&Crc, Header + 16, 4);
  return Crc == CalculateCRC32(Header, 16);
}

// The CommitID of a journal of Size bytes; False when its header is not a journal's.
bool ReadJournalHeader(TNOXFileStream& Journal, int64_t Size, uint64_t& CommitID) {
  uint8_t Header[HeaderSize];
  if (Size < HeaderSize || !ReadAt(Journal, 0, Header, HeaderSize) || !ValidHeader(Header)) return false;
  std::memcpy(&CommitID, Header + 8, 8);
  return true;
}

// Whether the journal file Name may hold a commit's images: False only when it is gone, empty or
// its header is not a journal's (one emptied by its writer between commits, which keeps the file's
// length but overwrites the header). A file that cannot be opened for another reason may.
bool MayHoldImages(const String& Name) {
  const int File = ::open(ToOSPath(Name).c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0) return errno != ENOENT;
  uint8_t Header[HeaderSize];
  const bool Whole = ::pread(File, Header, HeaderSize, 0) == HeaderSize;
  ::close(File);
  return Whole && ValidHeader(Header);
}

// The valid records of a journal in the order they were written; none when the header is not the
// journal's.
std::vector<TRecord> ReadRecords(TNOXFileStream& Journal) {
  std::vector<TRecord> Records;
  const int64_t Size = Journal.GetSize();
  uint64_t CommitID = 0;
  if (!ReadJournalHeader(Journal, Size, CommitID)) return Records;
  TNOXMemoryStream Bytes;
  int64_t Offset = HeaderSize;
  TRecord Record;
  int64_t RecordSize = 0;
  while (ReadRecord(Journal, Offset, Size, CommitID, Bytes, Record, RecordSize)) {
    Records.push_back(Record);
    Offset += RecordSize;
  }
  return Records;
}

// Puts the files of Records back: the ranges last record first (so the oldest image of a range
// stays), then each file cut to the length its first record saw, then synced. Every name is a
// file of the journal's Folder; a record naming anything else (a folder, a separator, "..") fails
// the whole rollback before a byte is written. A file that no longer exists is skipped.
// True when the records of FileName hold every byte of the file as the first of them saw it (a
// file journaled whole, such as the catalog).
bool HoldsWholeFile(const std::vector<TRecord>& Records, const String& FileName) {
  std::vector<std::pair<int64_t, int64_t>> Spans;
  int64_t Length = -1;
  for (const TRecord& Record : Records) {
    if (Record.FileName != FileName) continue;
    if (Length < 0) Length = Record.FileLength;
    for (const TRecordRange& Range : Record.Ranges) Spans.emplace_back(Range.Offset, Range.Offset + Range.Count);
  }
  std::sort(Spans.begin(), Spans.end());
  int64_t Covered = 0;
  for (const auto& [From, To] : Spans) {
    if (From > Covered) break;
    Covered = std::max(Covered, To);
  }
  return Length >= 0 && Covered >= Length;
}

void ApplyRecords(TNOXFileManager& Files, const String& Folder, TNOXFileStream& Journal,
                  const std::vector<TRecord>& Records) {
  // Every name is checked before anything is written: a journal never reaches past its folder.
  for (const TRecord& Record : Records)
    if (!IsFilePathName(Record.FileName)) RaiseForeignFile(Journal.FileName(), Record.FileName);
  std::map<String, std::unique_ptr<TNOXFileStream>> Targets;
  std::map<String, int64_t> Lengths;
  std::vector<String> Created;
  // Readers that cached what the images replace see the files change.
  std::vector<std::unique_ptr<TNOXFileChangeScope>> Changes;
  for (const TRecord& Record : Records) {
    if (Targets.count(Record.FileName) != 0) continue;
    const String FullName = Folder + Record.FileName;
    // A file replaced by renames (the catalog's rewrite) may be missing when the writer died
    // between them: a whole image puts it back under its name, so that the rewrite's new file is
    // never taken in its place; a file with partial images cannot be restored.
    const bool Missing = !Files.FileExists(FullName);
    if (Missing && !HoldsWholeFile(Records, Record.FileName)) {
      Targets[Record.FileName] = nullptr;
      continue;
    }
    Changes.push_back(std::make_unique<TNOXFileChangeScope>(FullName, Files.VirtualOnly()));
    Targets[Record.FileName] = Missing ? Files.CreateFile(FullName, false, false, false)
                                       : Files.OpenFile(FullName, false, false, false);
    Lengths[Record.FileName] = Record.FileLength;
    if (Missing) Created.push_back(FullName);
  }
  TBytes Image;
  for (auto Record = Records.rbegin(); Record != Records.rend(); ++Record) {
    TNOXFileStream* Target = Targets[Record->FileName].get();
    if (Target == nullptr) continue;
    for (const TRecordRange& Range : Record->Ranges) {
      Image.resize(size_t(Range.Count));
      if (!ReadAt(Journal, Range.JournalOffset, Image.data(), Range.Count))
        RaiseJournalError(RsnJournalWrite, Journal.FileName());
      TNOXStreamLock Lock(*Target);
      WriteAt(*Target, Range.Offset, Image.data(), Range.Count, Target->FileName());
    }
  }
  for (auto& [Name, Target] : Targets) {
    if (Target == nullptr) continue;
    TNOXStreamLock Lock(*Target);
    Target->SetSize(Lengths[Name]);
    Target->Flush();
  }
  for (auto& [Name, Target] : Targets)
    if (Target != nullptr) Target->Close();
  for (const String& Name : Created)
    if (const int Error = SyncFolderOf(Name)) Files.RaiseCannotCreateFile(Name, GetOSErrorText(Error));
}

// What a recovery did with one journal.
enum class TJournalOutcome { RolledBack, Nothing, Held };

// Rolls back the journal Name when its writer is dead. Answers Held for a journal whose writer
// holds its lock (alive, or a killed process not yet done closing its files), Nothing for one
// another process rolled back (after waiting for it) or that held no images.
TJournalOutcome RecoverJournal(TNOXFileManager& Files, const String& Folder, const String& Name) {
  std::unique_ptr<TNOXFileStream> Journal;
  try {
    Journal = Files.OpenFile(Name, false, false, false);
  } catch (const ENOXException&) {
    // Gone (deleted by the process that rolled it back), or a journal holding no commit that its
    // writer keeps open for itself alone (in a process with exclusive file access); one with
    // images in it that cannot be opened fails the recovery.
    if (MayHoldImages(Name)) throw;
    return TJournalOutcome::Nothing;
  }
  const auto Deadline = RecoveryDeadline();
  while (!Journal->LockRegion(RecoveryLockOffset, 1, true)) {
    // Another process is rolling it back: the tables it names are not to be read before it is done.
    if (std::chrono::steady_clock::now() >= Deadline) RaiseJournalError(RsnJournalBusy, Name);
    SleepMilliseconds(RecoveryPollMilliseconds);
  }
  bool RolledBack = false;
  if (Journal->LockRegion(WriterLockOffset, 1, true)) {
    const std::vector<TRecord> Records = ReadRecords(*Journal);
    ApplyRecords(Files, Folder, *Journal, Records);
    {
      TNOXStreamLock Lock(*Journal);
      Journal->SetSize(0);
      Journal->Flush();
    }
    RolledBack = !Records.empty();
    // Unlinked while the locks are held: a writer that creates a journal takes the writer lock
    // and then checks that its file still exists, so it never keeps a file deleted under it.
    try {
      std::unique_ptr<TNOXFile> Unlinker = Files.CreateFileObject();
      Unlinker->SetFileName(Name);
      Unlinker->Delete();
    } catch (const ENOXException&) {
      // Gone already, or not ours to delete: it is empty and unlocked, and the next recovery
      // tries again.
    }
    Journal->LockRegion(WriterLockOffset, 1, false);
    Journal->LockRegion(RecoveryLockOffset, 1, false);
    Journal->Close();
    return RolledBack ? TJournalOutcome::RolledBack : TJournalOutcome::Nothing;
  }
  Journal->LockRegion(RecoveryLockOffset, 1, false);
  return TJournalOutcome::Held;
}

// Whether the journal Name (whose writer may still be appending to it) holds a record of one of
// the files Names (of its folder, named without it). A journal that cannot be opened, or is gone,
// names none.
// Only the records' leading fields and names are read, not their images: a live writer's journal
// can hold megabytes, and a writer looks before each row operation.
bool NamesAnyOf(TNOXFileManager& Files, const String& Name, const std::vector<String>& Names) {
  std::unique_ptr<TNOXFileStream> Journal;
  try {
    Journal = Files.OpenFile(Name, false, true, false);
  } catch (const ENOXException&) {
    return false;
  }
  const int64_t Size = Journal->GetSize();
  uint64_t CommitID = 0;
  bool Found = false;
  if (ReadJournalHeader(*Journal, Size, CommitID)) {
    constexpr int64_t Lead = 24;  // RecordSize, CommitID, FileLength, NameLength
    uint8_t Fields[Lead];
    TBytes NameBytes;
    String RecordName;
    for (int64_t Offset = HeaderSize; !Found && Offset + Lead <= Size && ReadAt(*Journal, Offset, Fields, Lead);) {
      int32_t RecordSize = 0, NameLength = 0;
      uint64_t RecordCommit = 0;
      std::memcpy(&RecordSize, Fields, 4);
      std::memcpy(&RecordCommit, Fields + 4, 8);
      std::memcpy(&NameLength, Fields + 20, 4);
      if (RecordCommit != CommitID || RecordSize < 32 || RecordSize > std::min(Size - Offset, MaxRecordSize) ||
          NameLength <= 0 || Lead + 2 * int64_t(NameLength) > RecordSize)
        break;
      NameBytes.resize(size_t(NameLength) * 2);
      if (!ReadAt(*Journal, Offset + Lead, NameBytes.data(), int64_t(NameBytes.size()))) break;
      RecordName.resize(size_t(NameLength));
      for (size_t i = 0; i < RecordName.size(); ++i) RecordName[i] = char16_t(NameBytes[2 * i] | NameBytes[2 * i + 1] << 8);
      Found = std::find(Names.begin(), Names.end(), RecordName) != Names.end();
      Offset += RecordSize;
    }
  }
  Journal->Close();
  return Found;
}

// The journals a recovery last found in a folder, with the folder's identity and times read just
// before it was listed: while they stay the same, no journal has come or gone since.
struct TFolderListing {
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Modified{};
  timespec Changed{};
  std::vector<String> Journals;
};

std::mutex ListingsLock;
std::map<std::string, TFolderListing> Listings;  // by the folder's path

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// The journals of OSPath (whose state Info was read just now) as last listed; False when the folder
// changed since or was never listed settled.
bool KnownJournals(const std::string& OSPath, const struct stat& Info, std::vector<String>& Journals) {
  std::lock_guard<std::mutex> Guard(ListingsLock);
  const auto Found = Listings.find(OSPath);
  if (Found == Listings.end()) return false;
  const TFolderListing& Listing = Found->second;
  if (Listing.Device != Info.st_dev || Listing.Inode != Info.st_ino || !SameTime(Listing.Modified, Info.st_mtim) ||
      !SameTime(Listing.Changed, Info.st_ctim))
    return false;
  Journals = Listing.Journals;
  return true;
}

// The names of the journal files of OSPath (Path for messages, raised through Files). A folder
// that cannot be read fails the recovery: a dead writer's journal in it would go unseen.
std::vector<String> ListJournals(TNOXFileManager& Files, const std::string& OSPath, const String& Path) {
  std::vector<String> Journals;
  DIR* Folder = opendir(OSPath.c_str());
  if (Folder == nullptr) {
    if (errno == ENOENT) return Journals;
    Files.RaiseCannotOpenFile(Path, GetOSErrorText(errno));
    return Journals;
  }
  const StringView Extension(JournalFileExtension);
  errno = 0;
  while (const dirent* Entry = readdir(Folder)) {
    const String Name = FromUtf8(Entry->d_name);
    if (Name.size() > Extension.size() && SameTextIgnoreCase(StringView(Name).substr(Name.size() - Extension.size()), Extension))
      Journals.push_back(Name);
  }
  const int Error = errno;
  closedir(Folder);
  if (Error != 0) Files.RaiseCannotOpenFile(Path, GetOSErrorText(Error));
  return Journals;
}

// Keeps Journals as the listing of OSPath whose state before the listing was Info, when its last
// change lay far enough back at Now; forgets the folder's listing otherwise.
void RememberJournals(const std::string& OSPath, const struct stat& Info, const timespec& Now,
                      const std::vector<String>& Journals) {
  const int64_t Age = (int64_t(Now.tv_sec) - Info.st_mtim.tv_sec) * 1000000000 + (Now.tv_nsec - Info.st_mtim.tv_nsec);
  const bool Fine = Info.st_mtim.tv_nsec % 1000000 != 0 && Info.st_ctim.tv_nsec % 1000000 != 0;
  std::lock_guard<std::mutex> Guard(ListingsLock);
  if (Age <= (Fine ? FineSettledNanoseconds : SettledNanoseconds)) {
    Listings.erase(OSPath);
    return;
  }
  TFolderListing& Listing = Listings[OSPath];
  Listing.Device = Info.st_dev;
  Listing.Inode = Info.st_ino;
  Listing.Modified = Info.st_mtim;
  Listing.Changed = Info.st_ctim;
  Listing.Journals = Journals;
}

// The journals of the folder Path: those of the last listing while the folder is unchanged since,
// else a new listing (always with Fresh).
std::vector<String> FolderJournals(TNOXFileManager& Files, const String& Path, bool Fresh) {
  const std::string OSPath = ToOSPath(Path);
  struct stat Info {};
  timespec Now{};
  // Read before the listing: a change after it moves the times past what is kept.
  if (stat(OSPath.c_str(), &Info) != 0 || clock_gettime(CLOCK_REALTIME, &Now) != 0) return ListJournals(Files, OSPath, Path);
  std::vector<String> Journals;
  if (!Fresh && KnownJournals(OSPath, Info, Journals)) return Journals;
  Journals = ListJournals(Files, OSPath, Path);
  RememberJournals(OSPath, Info, Now, Journals);
  return Journals;
}

}  // namespace

TNOXRollbackJournal::TNOXRollbackJournal(TNOXFileManager& Files, const String& Folder, TNOXFileManager* JournalFiles)
    : FFiles(Files),
      FOwnJournalFiles(JournalFiles == nullptr ? std::make_unique<TNOXOSFileManager>(Files.Environment()) : nullptr),
      FJournalFiles(JournalFiles == nullptr ? FOwnJournalFiles.get() : JournalFiles),
      FFolder(AddTrailingBackslash(Folder)),
      FCommitID(NewCommitID()) {}

TNOXRollbackJournal::~TNOXRollbackJournal() {
  if (!FStream) return;
  const bool Empty = FDepth == 0 || FEnd <= HeaderSize;
  try {
    if (Empty) {
      TNOXStreamLock Lock(*FStream);
      FStream->SetSize(0);
    }
  } catch (...) {
    // Left as it is: whoever finds it rolls it back, or finds nothing to roll back.
  }
  ReleaseFile();
  if (!Empty) return;
  try {
    FJournalFiles->DeleteFile(FFileName);
  } catch (...) {
    // Another process looking for dead journals has it open; it finds it empty.
  }
}

void TNOXRollbackJournal::CreateJournalFile() {
  // Empty journals of dead sessions go too, once per journal made.
  RecoverFolder(FFiles, FFolder, true, nullptr);
  const String Prefix = FFolder + u"Journal-" + IntegerToStr(int32_t(getpid())) + u"-";
  for (int32_t Attempt = 0;; ++Attempt) {
    String Name;
    // A journal of a dead process that had the same id is someone else's to roll back: never reused.
    do {
      Name = Prefix + IntegerToStr(++JournalSequence) + JournalFileExtension;
    } while (FJournalFiles->FileExists(Name));
    std::unique_ptr<TNOXFileStream> Stream = FJournalFiles->CreateFile(Name, false, false, false);
    // A recovery may have found the new, empty file first and deleted it (or be about to, holding
    // its lock): the journal must be a file that exists and is locked by this session.
    if (Stream->LockRegion(WriterLockOffset, 1, true)) {
      if (FJournalFiles->FileExists(Name)) {
        // The journal's folder entry must be on disk before any table file relies on it.
        if (!FJournalFiles->VirtualOnly())
          if (const int Error = SyncFolderOf(Name)) FJournalFiles->RaiseCannotCreateFile(Name, GetOSErrorText(Error));
        FStream = std::move(Stream);
        FFileName = Name;
        return;
      }
      Stream->LockRegion(WriterLockOffset, 1, false);
    }
    Stream->Close();
    if (Attempt == 10) RaiseJournalError(RsnJournalWrite, Name);
  }
}

void TNOXRollbackJournal::ReleaseFile() noexcept {
  if (!FStream) return;
  try {
    FStream->LockRegion(WriterLockOffset, 1, false);
    FStream->Close();
  } catch (...) {
    // The descriptor goes with the stream; its locks go with it. A failure Close raises (a
    // background sync's, kept for it) fails no commit: a commit that syncs syncs its records
    // (raising such a failure) before it writes a table file and ends with the emptying's sync, so
    // the journal is released with no commit in it, with one its recovery rolls back, or after a
    // failed rollback whose error the caller got.
  }
  FStream.reset();
}

void TNOXRollbackJournal::BeginCommit() {
  if (FDepth > 0) {
    ++FDepth;
    return;
  }
  // A commit whose emptying or rollback failed let its journal file go to the next recovery.
  if (!FStream) CreateJournalFile();
  ++FCommitID;
  // The header goes out with the commit's first record: a commit that journals nothing writes
  // and syncs nothing.
  FEnd = 0;
  FUnsynced = false;
  FJournaled.clear();
  FJournaledFiles.clear();
  FDepth = 1;
}

void TNOXRollbackJournal::WriteHeader(TNOXMemoryStream& Bytes) const {
  uint8_t Header[HeaderSize];
  std::memcpy(Header, Magic, sizeof(Magic));
  std::memcpy(Header + 8, &FCommitID, 8);
  const uint32_t Crc = CalculateCRC32(Header, 16);
  std::memcpy(Header + 16, &Crc, 4);
  Bytes.Write(Header, HeaderSize);
}

void TNOXRollbackJournal::JournalFiles(const std::vector<TNOXTableFileManager*>& Files, bool Sync) {
  if (FDepth == 0) throw Exception(u"The rollback journal has no commit running");
  for (TNOXTableFileManager* File : Files) {
    if (File == nullptr || !File->IsOpen() || File->Journaled() || !File->HasPendingWrites()) continue;
    AppendRecord(*File, false);
    File->SetJournaled(true);
    NoteJournaled(*File);
  }
  if (Sync) SyncRecords();
}

void TNOXRollbackJournal::JournalAhead(const std::vector<TNOXTableFileManager*>& Files) {
  if (FDepth == 0) throw Exception(u"The rollback journal has no commit running");
  for (TNOXTableFileManager* File : Files) {
    if (File == nullptr || !File->IsOpen() || File->Journaled() || !File->HasPendingWrites()) continue;
    AppendRecord(*File, true);
    NoteJournaled(*File);
  }
  if (!FUnsynced || !FStream) return;
  TNOXStreamLock Lock(*FStream);
  FStream->StartSync();
}

void TNOXRollbackJournal::NoteJournaled(TNOXTableFileManager& File) {
  if (std::find(FJournaled.begin(), FJournaled.end(), &File) == FJournaled.end()) FJournaled.push_back(&File);
}

void TNOXRollbackJournal::SyncRecords() {
  if (!FUnsynced || !FStream) return;
  FStream->Flush();
  FUnsynced = false;
}

void TNOXRollbackJournal::AppendRecord(TNOXTableFileManager& File, bool Ahead) {
  std::vector<TNOXFileRange> Ranges;
  File.PendingWriteRanges(Ranges);
  AppendRanges(File.FullFileName(), *File.FileStream(), Ranges, &File, Ahead);
}

void TNOXRollbackJournal::JournalWholeFile(const String& FileName, bool Sync) {
  if (FDepth == 0) throw Exception(u"The rollback journal has no commit running");
  if (!FFiles.FileExists(FileName)) {
    // The images journaled before still reach the disk before the caller overwrites anything.
    if (Sync) SyncRecords();
    return;
  }
  std::unique_ptr<TNOXFileStream> Stream = FFiles.OpenFile(FileName, false, true, false);
  int64_t Length = 0;
  {
    TNOXStreamLock Lock(*Stream);
    Length = Stream->GetSize();
  }
  // An empty file still gets its record: the rollback cuts it back to nothing.
  AppendRanges(FileName, *Stream, {TNOXFileRange{0, Length}}, nullptr);
  Stream->Close();
  if (Sync) SyncRecords();
}

String TNOXRollbackJournal::RecordedName(const String& FileName) const {
  const bool InFolder = FileName.size() > FFolder.size() && FileName.compare(0, FFolder.size(), FFolder) == 0 &&
                        IsFilePathName(StringView(FileName).substr(FFolder.size()));
  // A recovery refuses any other name: such a file is never journaled.
  if (!InFolder) RaiseForeignFile(FFileName, FileName);
  return FileName.substr(FFolder.size());
}

void TNOXRollbackJournal::AppendRanges(const String& FileName, TNOXFileStream& Source,
                                       const std::vector<TNOXFileRange>& Ranges, TNOXTableFileManager* HeaderOwner,
                                       bool Ahead) {
  if (Ranges.empty()) return;
  const String Name = RecordedName(FileName);
  int64_t Length = 0;
  {
    TNOXStreamLock Lock(Source);
    Length = Source.GetSize();
  }
  auto Known = std::find_if(FJournaledFiles.begin(), FJournaledFiles.end(),
                            [&](const TJournaledFile& File) { return File.Name == Name; });
  if (Known == FJournaledFiles.end()) {
    // The file's first record: its length is the one the rollback cuts the file back to, so no
    // byte past it needs an image. The record is written even with no range left, for that length.
    TSpans PastEnd = {{Length, INT64_MAX}};
    const std::vector<TNOXFileRange> New = Uncovered(Ranges, PastEnd);
    WriteRecords(Name, Length, Source, New, HeaderOwner);
    FJournaledFiles.push_back(TJournaledFile{Name, std::move(PastEnd), {}});
    NoteSpans(FJournaledFiles.back(), New, Ahead);
    return;
  }
  // A range journaled before in this commit already has its image from before the commit there,
  // and the rollback puts the oldest image back: a later one would never be used. One journaled
  // ahead still holds the image the disk holds, as the file has not been flushed since.
  std::vector<TNOXFileRange> New = Uncovered(Ranges, Known->Spans);
  if (!Known->Ahead.empty()) New = Uncovered(New, Known->Ahead);
  if (New.empty()) {
    if (!Ahead) NoteSpans(*Known, New, false);
    return;
  }
  WriteRecords(Name, Length, Source, New, HeaderOwner);
  NoteSpans(*Known, New, Ahead);
}

void TNOXRollbackJournal::NoteSpans(TJournaledFile& File, const std::vector<TNOXFileRange>& New, bool Ahead) {
  if (Ahead) {
    AddSpans(File.Ahead, New);
    return;
  }
  File.Flushed = true;
  // The flush that follows overwrites what was journaled ahead: from now on those spans are the
  // commit's like any other.
  if (!File.Ahead.empty()) {
    std::vector<TNOXFileRange> Before;
    Before.reserve(File.Ahead.size());
    for (const auto& [From, To] : File.Ahead) Before.push_back(TNOXFileRange{From, To - From});
    File.Ahead.clear();
    KeepSpans(File.Spans, Before);
  }
  KeepSpans(File.Spans, New);
}

void TNOXRollbackJournal::WriteRecords(const String& Name, int64_t Length, TNOXFileStream& Source,
                                       const std::vector<TNOXFileRange>& Ranges, TNOXTableFileManager* HeaderOwner) {
  std::vector<TNOXFileRange> Pieces;
  size_t Next = 0;
  int64_t Cut = 0;  // bytes of Ranges[Next] already in earlier records
  do {
    // A record takes ranges (a longer one cut) until it holds about RecordBytes.
    Pieces.clear();
    int64_t Bytes = 0;
    while (Next < Ranges.size() && (Pieces.empty() || Bytes < RecordBytes)) {
      const TNOXFileRange& Range = Ranges[Next];
      const int64_t Take = std::min(Range.Count - Cut, RecordBytes);
      if (Take > 0) {
        Pieces.push_back(TNOXFileRange{Range.Offset + Cut, Take});
        Bytes += Take;
        Cut += Take;
      }
      if (Cut == Range.Count) {
        ++Next;
        Cut = 0;
      }
    }
    WriteRecord(Name, Length, Source, Pieces, Bytes, HeaderOwner);
  } while (Next < Ranges.size());
}

void TNOXRollbackJournal::WriteRecord(const String& Name, int64_t Length, TNOXFileStream& Source,
                                      const std::vector<TNOXFileRange>& Pieces, int64_t Bytes,
                                      TNOXTableFileManager* HeaderOwner) {
  // The record is laid out in a buffer the journal keeps, sized once to the whole record: the
  // images are read straight into their places, with no growth (or zero fill) of it per range.
  if (!FRecord) FRecord = std::make_unique<TNOXMemoryStream>();
  TNOXMemoryStream& Record = *FRecord;
  // The commit's first record carries the header before it, in the same write.
  const int32_t Start = FEnd == 0 ? HeaderSize : 0;
  const int64_t Size = Start + 4 + 8 + 8 + 4 + 2 * int64_t(Name.size()) + 4 + 12 * int64_t(Pieces.size()) + Bytes + 4;
  Record.SetSize(Size);
  Record.SetPosition(0);
  if (FEnd == 0) WriteHeader(Record);
  Record.WriteInteger(int32_t(Size - Start));
  Record.WriteLargeInt(int64_t(FCommitID));
  Record.WriteLargeInt(Length);
  Record.WriteInteger(int32_t(Name.size()));
  for (const char16_t C : Name) Record.WriteWord(uint16_t(C));
  Record.WriteInteger(int32_t(Pieces.size()));
  for (const TNOXFileRange& Piece : Pieces) {
    Record.WriteLargeInt(Piece.Offset);
    Record.WriteInteger(int32_t(Piece.Count));
    uint8_t* const Image = Record.Memory() + Record.Position();
    {
      TNOXStreamLock Lock(Source);
      if (!ReadAt(Source, Piece.Offset, Image, Piece.Count)) RaiseJournalError(RsnJournalWrite, FFileName);
    }
    // A header image goes back with its update counter moved on.
    if (HeaderOwner != nullptr && Piece.Offset == 0 && Piece.Count >= HeaderOwner->ActualHeaderSize())
      HeaderOwner->AdvanceHeaderImageCounter(Image, RestoredCounterStep);
    Record.SetPosition(Record.Position() + Piece.Count);
  }
  Record.WriteLongWord(CalculateCRC32(Record.Memory() + Start, size_t(Size - 4 - Start)));
  TNOXStreamLock Lock(*FStream);
  WriteAt(*FStream, FEnd, Record.Memory(), Size, FFileName);
  FEnd += Size;
  FUnsynced = true;
}

void TNOXRollbackJournal::Truncate(bool Sync) {
  TNOXStreamLock Lock(*FStream);
  FStream->SetSize(0);
  if (Sync) FStream->Flush();
  FEnd = 0;
  FUnsynced = false;
}

void TNOXRollbackJournal::Invalidate(bool Sync) {
  // Nothing written since the commit began: the header on disk is an emptied one already.
  if (FEnd == 0) return;
  // Only the header is overwritten: a journal without a valid header holds nothing to roll back,
  // and the write and its sync leave the file's length (and so its metadata) as it was. A long
  // journal then gives its blocks back in the background (freeing hundreds of megabytes took
  // 0.1-0.3 s); the journal's next use waits for that. A short one keeps them.
  const bool Long = FEnd > KeptJournalBytes;
  static constexpr uint8_t Emptied[HeaderSize] = {};
  TNOXStreamLock Lock(*FStream);
  WriteAt(*FStream, 0, Emptied, HeaderSize, FFileName);
  if (Sync) FStream->Flush();
  FEnd = 0;
  FUnsynced = false;
  if (Long) FStream->StartSetSize(0);
}

void TNOXRollbackJournal::EndCommit(bool Sync) {
  if (FDepth == 0) return;
  if (FDepth > 1) {
    --FDepth;
    return;
  }
  if (FStream) {
    try {
      Invalidate(Sync);
    } catch (...) {
      // The emptied header may not have reached the disk: a crash would roll the commit back while
      // the caller kept its changes. It is rolled back now, as a crash would be, before the error
      // goes to the caller; when that fails too, the error raised is still the first.
      try {
        RollBack(true);
      } catch (...) {
        // The journal is left to the next recovery (RollBack).
      }
      throw;
    }
  }
  FDepth = 0;
  for (TNOXTableFileManager* File : FJournaled) File->SetJournaled(false);
  FJournaled.clear();
  FJournaledFiles.clear();
  // A large commit's record buffer goes with it; a small one is kept for the next commit.
  if (FRecord && FRecord->Capacity() > KeptRecordBytes) FRecord.reset();
}

void TNOXRollbackJournal::AbortCommit() {
  if (FDepth == 0) return;
  RollBack(false);
}

void TNOXRollbackJournal::RollBack(bool RestoreHeader) {
  FDepth = 0;
  std::vector<TNOXTableFileManager*> Journaled = std::move(FJournaled);
  FJournaled.clear();
  // A file only journaled ahead was never written: putting its images back would write it without
  // the write lock its flush takes.
  std::vector<String> Unwritten, Written;
  for (const TJournaledFile& File : FJournaledFiles) (File.Flushed ? Written : Unwritten).push_back(File.Name);
  FJournaledFiles.clear();
  for (TNOXTableFileManager* File : Journaled) File->SetJournaled(false);
  if (!FStream) return;
  try {
    if (RestoreHeader) {
      // The commit's header goes back first, synced: a crash during the rollback rolls back again.
      TNOXMemoryStream Header;
      WriteHeader(Header);
      TNOXStreamLock Lock(*FStream);
      WriteAt(*FStream, 0, Header.Memory(), HeaderSize, FFileName);
      FStream->Flush();
    }
    std::vector<TRecord> Records = ReadRecords(*FStream);
    std::erase_if(Records, [&](const TRecord& Record) {
      return std::find(Unwritten.begin(), Unwritten.end(), Record.FileName) != Unwritten.end();
    });
    ApplyRecords(FFiles, FFolder, *FStream, Records);
    Truncate(true);
  } catch (...) {
    // The images stay in the journal file, which now belongs to whoever recovers the folder; until
    // then the written files' sequences stay odd, as a writer dying in its flush leaves them, so
    // that a reader's check rolls the journal back before it reads them.
    ReleaseFile();
    FFileName.clear();
    MarkHalfWritten(Written);
    for (TNOXTableFileManager* File : Journaled) {
      try {
        File->DiscardChanges();
      } catch (...) {
        // The first failure is the one the caller sees.
      }
    }
    throw;
  }
  for (TNOXTableFileManager* File : Journaled) File->DiscardChanges();
}

void TNOXRollbackJournal::MarkHalfWritten(const std::vector<String>& Names) noexcept {
  if (FFiles.VirtualOnly()) return;
  for (const String& Name : Names) {
    const String FullName = FFolder + Name;
    try {
      if (const std::shared_ptr<TNOXChangeRegion> Region = TNOXChangeRegion::ForFile(FullName))
        Region->BeginChange(Region->Slot(FullName));
    } catch (...) {
      // A folder without a usable region is checked through headers only.
    }
  }
}

int32_t TNOXRollbackJournal::RecoverFolder(TNOXFileManager& Files, const String& Folder) {
  return RecoverFolder(Files, Folder, false, nullptr);
}

void TNOXRollbackJournal::RecoverHalfWritten(TNOXFileManager& Files, const String& Folder,
                                             const std::function<bool()>& HalfWritten, const String& OwnJournal) {
  // A killed process lets its locks go one descriptor at a time as it ends: its table lock can be
  // gone while its journal still looks held, and the reader would then meet its half-written file.
  // The session's own journal is never a dying writer's: waiting for it would wait for itself.
  RecoverWhileDying(Files, Folder, OwnJournal, [&](const String&) { return HalfWritten(); });
}

void TNOXRollbackJournal::RecoverForWriter(TNOXFileManager& Files, const String& Folder,
                                           const std::vector<String>& FileNames, const String& OwnJournal) {
  if (Files.VirtualOnly()) return;
  const String Path = AddTrailingBackslash(Folder);
  std::vector<String> Names;
  for (const String& Name : FileNames)
    if (Name.size() > Path.size() && Name.compare(0, Path.size(), Path) == 0) Names.push_back(Name.substr(Path.size()));
  // Only a journal that names a file of the caller's tables: one that cannot be read names none.
  const String Dying = RecoverWhileDying(Files, Path, OwnJournal,
                                        [&](const String& Journal) { return NamesAnyOf(Files, Journal, Names); });
  if (!Dying.empty()) RaiseJournalError(RsnJournalBusy, Dying);
}

String TNOXRollbackJournal::RecoverWhileDying(TNOXFileManager& Files, const String& Folder, const String& Own,
                                              const std::function<bool(const String& Journal)>& Dying) {
  std::vector<String> Held;
  const auto Deadline = RecoveryDeadline();
  for (;;) {
    Held.clear();
    RecoverFolder(Files, Folder, false, &Held, Own);
    const auto Found = std::find_if(Held.begin(), Held.end(), Dying);
    if (Found == Held.end()) return String();
    if (std::chrono::steady_clock::now() >= Deadline) return *Found;
    SleepMilliseconds(RecoveryPollMilliseconds);
  }
}

int32_t TNOXRollbackJournal::RecoverFolder(TNOXFileManager& Files, const String& Folder, bool IncludeEmpty,
                                           std::vector<String>* Held, const String& Own) {
  if (Files.VirtualOnly()) return 0;
  const String Path = AddTrailingBackslash(Folder);
  int32_t RolledBack = 0;
  for (const String& Name : FolderJournals(Files, Path, IncludeEmpty)) {
    const String Journal = Path + Name;
    // The caller's own journal is never a dead writer's.
    if (Journal == Own) continue;
    // A journal with no commit in it has nothing to roll back: a live session's between commits,
    // or a dead one's.
    if (!IncludeEmpty && !MayHoldImages(Journal)) continue;
    const TJournalOutcome Outcome = RecoverJournal(Files, Path, Journal);
    if (Outcome == TJournalOutcome::RolledBack) ++RolledBack;
    if (Outcome == TJournalOutcome::Held && Held != nullptr) Held->push_back(Journal);
  }
  return RolledBack;
}

}  // namespace nox
