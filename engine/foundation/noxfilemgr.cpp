// The file abstraction: in-process lock lists, the file registry, file streams and path helpers.
#include "noxfilemgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "noxerror.h"
#include "noxrenamefree.h"
#include "noxcollation.h"
#include "noxenv.h"
#include "noxstring.h"
#include "noxstrings.h"

namespace nox {
namespace {

// Registry sections are retried with this back-off base (ms).
constexpr int32_t kRegistryWait = 1;

bool IsSeparator(Char c) { return c == u'\\' || c == u'/'; }

// Position of the last separator, or npos.
size_t LastSeparator(StringView value) {
  // The index runs one above the position it tests, because an unsigned counter cannot go below
  // zero to end the loop. For `a\b` it tests positions 2 and 1 and returns 1.
  for (size_t i = value.size(); i > 0; --i) {
    if (IsSeparator(value[i - 1])) return i - 1;
  }
  return StringView::npos;
}

// Position of the dot that starts the name's extension, or npos.
size_t ExtensionDot(StringView value) {
  const size_t dot = value.rfind(u'.');
  if (dot == StringView::npos) return dot;
  const size_t separator = LastSeparator(value);
  // A dot in a folder name starts no extension: in `v1.2\data` the dot is at 2 and the separator
  // at 4, so the result is npos. A leading dot does count, so `.cfg` is all extension.
  return separator != StringView::npos && separator > dot ? StringView::npos : dot;
}

// Holds the registry section, for writing or for reading, for one scope.
class TRegistryLock {
public:
  TRegistryLock(TNOXReadWriteSection& section, bool write) : FSection(section), FWrite(write) {
    if (FWrite) {
      FSection.BeginWrite(kRegistryWait);
    } else {
      FSection.BeginRead(kRegistryWait);
    }
  }
  // The mode chosen at construction decides which end call matches. Since this runs on unwinding
  // too, the registry methods can raise errors with a guard in scope and still release the
  // section.
  ~TRegistryLock() {
    if (FWrite) {
      FSection.EndWrite();
    } else {
      FSection.EndRead();
    }
  }
  TRegistryLock(const TRegistryLock&) = delete;
  TRegistryLock& operator=(const TRegistryLock&) = delete;

private:
  TNOXReadWriteSection& FSection;
  bool FWrite;
};

}  // namespace

// ---- TNOXFile --------------------------------------------------------------------------------

TNOXFile::TNOXFile(TNOXFileManager* Owner) : FFileManager(Owner) {}

TNOXFile::~TNOXFile() = default;

// The use is counted last, so a stream that cannot be created leaves FUseCount as it was, and
// callers that catch the error have nothing to uncount. Each counted use is paired with one Close,
// reached through ReleaseFile when the stream goes.
std::unique_ptr<TNOXFileStream> TNOXFile::MakeStream(bool IsReadOnly) {
  TNOXFileSection section(*this);
  std::unique_ptr<TNOXFileStream> stream = FFileManager->CreateFileStream(this);
  stream->SetExclusive(FExclusive);
  stream->SetReadOnly(IsReadOnly);
  ++FUseCount;
  return stream;
}

std::unique_ptr<TNOXFileStream> TNOXFile::CreateNew() { return MakeStream(false); }

std::unique_ptr<TNOXFileStream> TNOXFile::Open(bool IsReadOnly) {
  // Any one of the three flags is enough, so a caller that asks for a writable stream can get a
  // read-only one without an error.
  return MakeStream(FMarkedReadOnly || FReadOnly || IsReadOnly);
}

void TNOXFile::Close() {
  TNOXFileSection section(*this);
  if (FUseCount > 0) --FUseCount;
}

// The registry is sorted by name, so changing the name of a registered file puts its entry out of
// order. RenameFile therefore registers it again right afterwards.
void TNOXFile::Rename(const String& NewFileName) { FFileName = NewFileName; }

int32_t TNOXFile::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  // Both values are known to be non-negative before the casts, and the sum is formed in size_t,
  // where two int32_t values cannot overflow. With a 10-byte buffer, Offset 8 and Count 3 give 11
  // and fail before the file is touched.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) return -1;
  return Read(Buffer.data() + Offset, Count);
}

int32_t TNOXFile::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) return -1;
  return Write(Buffer.data() + Offset, Count);
}

int32_t TNOXFile::FindLock(int64_t Offset) const {
  const auto it = std::lower_bound(FLocks.begin(), FLocks.end(), Offset,
                                   [](const TNOXFileLock& lock, int64_t offset) { return lock.BeginOffset < offset; });
  // Only an exact beginning counts: with 100..199 locked, offset 100 finds the entry and 150 gives
  // -1.
  return it != FLocks.end() && it->BeginOffset == Offset ? int32_t(it - FLocks.begin()) : -1;
}

bool TNOXFile::ListLeavesFree(int64_t Offset, int64_t End, TNOXFileLocks::iterator& At) {
  // Because the list is sorted and its entries never overlap, checking the two neighbours of the
  // insertion point is enough. With 0..9 and 20..29 locked, 10..19 is free: the next lock begins
  // at 20, past 19, and the prior one ends at 9, before 10. The range 10..20 fails on the next
  // lock.
  At = std::lower_bound(FLocks.begin(), FLocks.end(), Offset,
                        [](const TNOXFileLock& lock, int64_t offset) { return lock.BeginOffset < offset; });
  if (At != FLocks.end() && At->BeginOffset <= End) return false;
  return At == FLocks.begin() || std::prev(At)->EndOffset < Offset;
}

bool TNOXFile::Lock(int64_t Offset, int64_t LockLength) {
  // Written as a subtraction so that the test itself cannot overflow. It also keeps the last byte
  // below INT64_MAX, so adding 1 to it elsewhere is valid.
  if (Offset < 0 || LockLength <= 0 || Offset > INT64_MAX - LockLength) return false;
  const int64_t end = Offset + LockLength - 1;
  TNOXFileSection section(*this);
  TNOXFileLocks::iterator it;
  if (!ListLeavesFree(Offset, end, it)) return false;
  // The entry goes in before the system lock is asked for and is taken out again if that is
  // refused. The returned iterator is kept because the insertion invalidates the one used to find
  // the place.
  const auto added = FLocks.insert(it, TNOXFileLock{Offset, end, LockLength});
  if (SetSystemLock(Offset, LockLength, true)) return true;
  FLocks.erase(added);
  return false;
}

bool TNOXFile::LockAdjoining(int64_t Offset, int64_t LockLength) {
  // Lock does the refusing of invalid ranges. Offset 0 goes there as well, since no lock can end
  // before it, and so gets an entry of its own.
  if (Offset <= 0 || LockLength <= 0 || Offset > INT64_MAX - LockLength) return Lock(Offset, LockLength);
  const int64_t end = Offset + LockLength - 1;
  TNOXFileSection section(*this);
  TNOXFileLocks::iterator it;
  if (!ListLeavesFree(Offset, end, it)) return false;
  const bool joinsPrior = it != FLocks.begin() && std::prev(it)->EndOffset == Offset - 1;
  const bool joinsNext = it != FLocks.end() && it->BeginOffset == end + 1;
  // Lock enters the section a second time, which works because the section is re-entrant, and it
  // stays held between the check above and the insertion.
  if (!joinsPrior && !joinsNext) return Lock(Offset, LockLength);
  // The list is changed only after the system lock is granted, so a refusal here leaves nothing to
  // undo.
  if (!SetSystemLock(Offset, LockLength, true)) return false;
  // The run grows at its end, or (a run taken downwards) at its beginning; the list stays sorted.
  TNOXFileLock& run = joinsPrior ? *std::prev(it) : *it;
  // When both neighbours touch the range, only the prior one grows and the two entries are not
  // merged. With 100..109 and 120..129 locked, adding 110..119 leaves 100..119 and 120..129.
  if (joinsPrior)
    run.EndOffset = end;
  else
    run.BeginOffset = Offset;
  // Unlock takes the number of bytes to give back from ByteLength, so it has to follow every
  // change of the run's ends.
  run.ByteLength += LockLength;
  return true;
}

bool TNOXFile::LockFree(int64_t Offset, int64_t LockLength) {
  if (Offset < 0 || LockLength <= 0 || Offset > INT64_MAX - LockLength) return false;
  const int64_t end = Offset + LockLength - 1;
  TNOXFileSection section(*this);
  TNOXFileLocks::iterator it;
  // Other holders are asked only when the list itself leaves the range free.
  return ListLeavesFree(Offset, end, it) && SystemLockFree(Offset, LockLength);
}

void TNOXFile::LocksIn(int64_t Offset, int64_t LockLength, TNOXFileLocks& Held, size_t MaxCount) {
  if (Offset < 0 || LockLength <= 0 || Offset > INT64_MAX - LockLength) return;
  const int64_t end = Offset + LockLength - 1;
  TNOXFileSection section(*this);
  // Searching by EndOffset is valid although the list is sorted by BeginOffset: without overlaps
  // the ends ascend too. It finds a lock that begins before the range but reaches into it, which a
  // search by beginning would miss.
  auto it = std::lower_bound(FLocks.begin(), FLocks.end(), Offset,
                             [](const TNOXFileLock& lock, int64_t offset) { return lock.EndOffset < offset; });
  // Entries the caller left in Held count towards MaxCount, so pass an empty list to get up to
  // MaxCount new ones.
  for (; it != FLocks.end() && it->BeginOffset <= end && Held.size() < MaxCount; ++it) {
    // A lock on 50..149 asked about with the range 100..199 is reported as 100..149, 50 bytes.
    const int64_t begin = std::max(it->BeginOffset, Offset);
    const int64_t last = std::min(it->EndOffset, end);
    Held.push_back(TNOXFileLock{begin, last, last - begin + 1});
  }
  SystemLocksIn(Offset, LockLength, Held, MaxCount);
}

bool TNOXFile::Unlock(int64_t Offset, int64_t /*LockLength*/) {
  TNOXFileSection section(*this);
  const int32_t index = FindLock(Offset);
  if (index < 0) return false;
  // The length comes from the entry, not from the caller, so a run is released whole. If 100..109
  // grew downwards to 90..109, Unlock at 90 gives back 20 bytes, while Unlock at 100 finds
  // nothing.
  const int64_t length = FLocks[size_t(index)].ByteLength;
  FLocks.erase(FLocks.begin() + index);
  return SetSystemLock(Offset, length, false);
}

bool TNOXFile::UnlockRange(int64_t Offset, int64_t LockLength) {
  if (Offset < 0 || LockLength <= 0 || Offset > INT64_MAX - LockLength) return false;
  const int64_t end = Offset + LockLength - 1;
  TNOXFileSection section(*this);
  // The first lock that ends at or after Offset; the locks from there that begin by end overlap.
  auto first = std::lower_bound(FLocks.begin(), FLocks.end(), Offset,
                                [](const TNOXFileLock& lock, int64_t offset) { return lock.EndOffset < offset; });
  auto last = first;
  while (last != FLocks.end() && last->BeginOffset <= end) ++last;
  // Nothing in the list overlaps the range, so the system lock is left alone.
  if (first == last) return false;
  // What lies outside the range stays locked: a head before it and a tail after it.
  const TNOXFileLock head = *first;
  // Head and tail are copies because the erase below invalidates the entries, and they may be the
  // same lock. With 0..99 locked, unlocking 40 bytes from 30 keeps 0..29 and 70..99.
  const TNOXFileLock tail = *std::prev(last);
  auto at = FLocks.erase(first, last);
  // The tail goes in first and its iterator becomes the place for the head, so the head lands
  // before it and the list stays sorted.
  if (tail.EndOffset > end) at = FLocks.insert(at, TNOXFileLock{end + 1, tail.EndOffset, tail.EndOffset - end});
  if (head.BeginOffset < Offset) FLocks.insert(at, TNOXFileLock{head.BeginOffset, Offset - 1, Offset - head.BeginOffset});
  // The whole range is given back to the system in one call, including any gaps that were not
  // locked in the list.
  return SetSystemLock(Offset, LockLength, false);
}

void TNOXFile::RaiseCannotCreateFile(int ErrorCode) {
  FFileManager->RaiseCannotCreateFile(FFileName, GetOSErrorText(ErrorCode));
}

void TNOXFile::RaiseCannotOpenFile(int ErrorCode) {
  FFileManager->RaiseCannotOpenFile(FFileName, GetOSErrorText(ErrorCode));
}

void TNOXFile::RaiseCannotRenameFile(const String& NewFileName, int ErrorCode) {
  FFileManager->RaiseCannotRenameFile(FFileName, NewFileName, GetOSErrorText(ErrorCode));
}

void TNOXFile::RaiseCannotDeleteFile(int ErrorCode) {
  FFileManager->RaiseCannotDeleteFile(FFileName, GetOSErrorText(ErrorCode));
}

void TNOXFile::RaiseOSError(int ErrorCode) { throw Exception(GetOSErrorText(ErrorCode)); }

// ---- TNOXFileManager: errors -----------------------------------------------------------------

TNOXFileManager::TNOXFileManager(TNOXEnvironment* EnvironmentToUse) : FEnvironment(EnvironmentToUse) {}

TNOXFileManager::~TNOXFileManager() {
  while (!FFiles.empty()) FFiles.pop_back();
}

// MakeStream sets the exclusive and read-only flags on the result, so an override only has to
// construct its kind of stream.
std::unique_ptr<TNOXFileStream> TNOXFileManager::CreateFileStream(TNOXFile* FileToUse) {
  return std::make_unique<TNOXFileStream>(FileToUse);
}

void TNOXFileManager::RaiseFileManagerError(StringView Msg) {
  // The other Raise methods of the manager format their reason first and pass it here to be
  // wrapped. Callers such as OpenFile carry on as if the check had passed unless this throws.
  throw ENOXException(ErrFileManager, FormatMsg(MsgFileManager, {Msg}));
}

void TNOXFileManager::RaiseCannotCreateFile(StringView FileName, StringView OSErrorText) {
  RaiseFileManagerError(FormatMsg(RsnCannotCreateFile, {FileName, OSErrorText}));
}

void TNOXFileManager::RaiseCannotOpenFile(StringView FileName, StringView OSErrorText) {
  RaiseFileManagerError(FormatMsg(RsnCannotOpenFile, {FileName, OSErrorText}));
}

void TNOXFileManager::RaiseAccessDenied(StringView FileName) {
  RaiseFileManagerError(FormatMsg(RsnAccessDenied, {FileName}));
}

void TNOXFileManager::RaiseFileNotFound(StringView FileName) {
  RaiseFileManagerError(FormatMsg(RsnFileNotFound, {FileName}));
}

void TNOXFileManager::RaiseCannotRenameFile(StringView FileName, StringView NewFileName, StringView OSErrorText) {
  RaiseFileManagerError(FormatMsg(RsnCannotRenameFile, {FileName, NewFileName, OSErrorText}));
}

void TNOXFileManager::RaiseCannotDeleteFile(StringView FileName, StringView OSErrorText) {
  RaiseFileManagerError(FormatMsg(RsnCannotDeleteFile, {FileName, OSErrorText}));
}

// ---- TNOXFileManager: registry ---------------------------------------------------------------

bool TNOXFileManager::FindFile(StringView Value, int32_t& IndexPos) const {
  // Signed indexes let high start at -1 for an empty registry, which skips the loop and gives
  // insertion point 0. Among a, c, e a search for d moves low to 2, then high to 1, and ends with
  // IndexPos 2, in front of e.
  int32_t low = 0;
  int32_t high = int32_t(FFiles.size()) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int32_t order = CompareTextIgnoreCase(FFiles[size_t(middle)]->FileName(), Value);
    if (order == 0) {
      IndexPos = middle;
      return true;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  IndexPos = low;
  return false;
}

// Takes no lock itself: the methods that call it hold FFilesSection, and the pointer is only sure
// to stay registered while they do.
TNOXFile* TNOXFileManager::FindRegistered(StringView Value) const {
  int32_t index = 0;
  return FindFile(Value, index) ? FFiles[size_t(index)].get() : nullptr;
}

// A name already present is not refused here, so callers check for that first. Only the insertion
// point of the search is used.
void TNOXFileManager::Register(std::unique_ptr<TNOXFile> File) {
  int32_t index = 0;
  FindFile(File->FileName(), index);
  FFiles.insert(FFiles.begin() + index, std::move(File));
}

TNOXFile* TNOXFileManager::RegisterNew(const String& Value) {
  std::unique_ptr<TNOXFile> created = CreateFileObject();
  created->SetFileName(Value);
  // The raw pointer outlives the move, since the registry holds pointers and its growth does not
  // move the file objects.
  TNOXFile* file = created.get();
  Register(std::move(created));
  return file;
}

std::unique_ptr<TNOXFile> TNOXFileManager::Unregister(TNOXFile* File) {
  // Searches by address rather than by name, because RenameFile calls this after the name has
  // changed and a binary search could then miss the entry. File must be registered, as the result
  // is used without a test.
  const auto it = std::find_if(FFiles.begin(), FFiles.end(), [File](const auto& entry) { return entry.get() == File; });
  // Ownership is moved out before the erase, which would otherwise destroy the object that callers
  // still rename, delete or return to the registry.
  std::unique_ptr<TNOXFile> owned = std::move(*it);
  FFiles.erase(it);
  return owned;
}

std::unique_ptr<TNOXFileStream> TNOXFileManager::CreateFile(const String& Value, bool IsExclusive, bool IsTemporary,
                                                           bool IsHidden) {
  // The write section is held from the lookup until the stream exists, so no other thread can
  // register, open or release the same name in between.
  TRegistryLock guard(FFilesSection, true);
  TNOXFile* file = FindRegistered(Value);
  const bool registered = file != nullptr;
  if (registered && file->UseCount() > 0) RaiseAccessDenied(Value);
  if (!registered) file = RegisterNew(Value);
  file->SetExclusive(IsExclusive);
  file->SetTemporary(IsTemporary);
  file->SetHidden(IsHidden);
  // A closed file can stay registered and still carry this flag from CreateNewFile, so it is
  // cleared before the object is reused.
  file->SetCreateOnly(false);
  try {
    return file->CreateNew();
  } catch (...) {
    // Only an entry added by this call is taken back; one that was there before stays registered.
    if (!registered) Unregister(file);
    throw;
  }
}

std::unique_ptr<TNOXFileStream> TNOXFileManager::CreateNewFile(const String& Value) {
  TRegistryLock guard(FFilesSection, true);
  // A registered name counts as existing even when its file is closed.
  if (FindRegistered(Value) != nullptr) RaiseCannotCreateFile(Value, GetOSErrorText(EEXIST));
  TNOXFile* file = RegisterNew(Value);
  file->SetExclusive(true);
  file->SetCreateOnly(true);
  try {
    return file->CreateNew();
  } catch (...) {
    Unregister(file);
    throw;
  }
}

std::unique_ptr<TNOXFileStream> TNOXFileManager::OpenFile(const String& Value, bool IsExclusive, bool IsReadOnly,
                                                         bool IsHidden) {
  TRegistryLock guard(FFilesSection, true);
  TNOXFile* file = FindRegistered(Value);
  if (file != nullptr && file->UseCount() > 0) {
    // Sharing needs both sides to agree: the open is denied if the file is held exclusively or if
    // this caller wants it so. Otherwise the new stream shares the file object, whose flags stay
    // as the first open set them.
    if (file->Exclusive() || IsExclusive) RaiseAccessDenied(Value);
    return file->Open(IsReadOnly);
  }
  const bool registered = file != nullptr;
  // In a virtual-only manager an unregistered name means there is no such file. Other managers
  // register a new object and let its Open find out.
  if (!registered && VirtualOnly()) RaiseFileNotFound(Value);
  if (!registered) file = RegisterNew(Value);
  file->SetExclusive(IsExclusive);
  file->SetHidden(IsHidden);
  try {
    return file->Open(IsReadOnly);
  } catch (...) {
    if (!registered) Unregister(file);
    throw;
  }
}

void TNOXFileManager::ReleaseFile(TNOXFile* FileToRelease) {
  TRegistryLock guard(FFilesSection, true);
  TNOXFile* file = FindRegistered(FileToRelease->FileName());
  // Comparing the object found by name with the one passed in keeps a stream from closing a
  // different file registered under the same name.
  if (file != FileToRelease || file->UseCount() <= 0) return;
  // A close that raises (a failed background sync) has still closed the file: it leaves the
  // registry all the same, and the failure is raised after that.
  std::exception_ptr CloseFailure;
  try {
    file->Close();
  } catch (...) {
    CloseFailure = std::current_exception();
  }
  if (file->UseCount() > 0) return;
  // This was the last use. A temporary file is unregistered before its Delete, so a Delete that
  // raises leaves no entry behind. In a virtual-only manager other files stay registered, since
  // the entry is what makes the file exist.
  if (file->Temporary()) {
    std::unique_ptr<TNOXFile> owned = Unregister(file);
    owned->Delete();
  } else if (!VirtualOnly() && (!ExclusiveFileAccess() || file->CreateOnly())) {
    // A create-only file's name served one write: it leaves the registry even where closed files
    // stay registered.
    Unregister(file);
  }
  if (CloseFailure) std::rethrow_exception(CloseFailure);
}

void TNOXFileManager::RenameFile(const String& Value, const String& NewFileName) {
  TRegistryLock guard(FFilesSection, true);
  if (FindRegistered(NewFileName) != nullptr) RaiseAccessDenied(NewFileName);
  if (TNOXFile* file = FindRegistered(Value)) {
    if (file->UseCount() > 0) RaiseAccessDenied(Value);
    file->Rename(NewFileName);
    // Taking the entry out and registering it again moves it to the sorted place of its new name.
    // If the rename raises, this is not reached and the entry stays where it was.
    Register(Unregister(file));
    return;
  }
  if (VirtualOnly()) RaiseFileNotFound(Value);
  // A file that is not registered is renamed through a short-lived object that never enters the
  // registry.
  std::unique_ptr<TNOXFile> temporary = CreateFileObject();
  temporary->SetFileName(Value);
  temporary->Rename(NewFileName);
}

String RenameToFirstFree(TNOXFileManager& Files, const String& Value, const String& Stem) {
  // The rename never replaces a file: a number another process took meanwhile is passed over.
  for (int32_t Number = 1;; ++Number) {
    const String Taken = Stem + LargeIntToStr(Number);
    // The section is released between this query and the rename, so a free name found here can
    // still be taken before the rename runs.
    if (Files.FileExists(Taken)) continue;
    try {
      Files.RenameFile(Value, Taken);
    } catch (...) {
      // Moves on to the next number only if the name is now taken and the source still exists.
      // Other failures are raised, since trying further numbers might never end.
      if (Files.FileExists(Taken) && Files.FileExists(Value)) continue;
      throw;
    }
    return Taken;
  }
}

void TNOXFileManager::DeleteFile(const String& Value) {
  TRegistryLock guard(FFilesSection, true);
  if (TNOXFile* file = FindRegistered(Value)) {
    if (file->UseCount() > 0) RaiseAccessDenied(Value);
    // Deleted before it is unregistered, so a failed delete leaves the file known to the registry.
    // Dropping the result of Unregister then frees the object.
    file->Delete();
    Unregister(file);
    return;
  }
  if (VirtualOnly()) RaiseFileNotFound(Value);
  std::unique_ptr<TNOXFile> temporary = CreateFileObject();
  temporary->SetFileName(Value);
  temporary->Delete();
}

// ---- TNOXFileManager: registry queries -------------------------------------------------------

void TNOXFileManager::GetFileNames(const String& Mask, bool IncludeExtensions, TNOXStringsList& FileNames) {
  TRegistryLock guard(FFilesSection, false);
  for (const auto& file : FFiles) {
    // The mask is matched against the full registered name, folder included; only the names added
    // to the list lose their folder.
    if (!MatchesWildcard(file->FileName(), Mask, 0, !CaseInsensitive())) continue;
    const String name = StripFilePath(file->FileName());
    FileNames.Add(IncludeExtensions ? name : RemoveFileExtension(name));
  }
}

bool TNOXFileManager::FileExists(const String& Value, bool) {
  TRegistryLock guard(FFilesSection, false);
  return FindRegistered(Value) != nullptr;
}

int64_t TNOXFileManager::FileCreation(const String& Value, bool) {
  TRegistryLock guard(FFilesSection, false);
  TNOXFile* file = FindRegistered(Value);
  return file != nullptr ? file->FileCreated() : 0;
}

int64_t TNOXFileManager::FileModification(const String& Value, bool) {
  TRegistryLock guard(FFilesSection, false);
  TNOXFile* file = FindRegistered(Value);
  return file != nullptr ? file->FileModified() : 0;
}

int64_t TNOXFileManager::FileSize(const String& Value, bool) {
  TRegistryLock guard(FFilesSection, false);
  TNOXFile* file = FindRegistered(Value);
  // A size of 0 can mean an empty file or an unregistered one; FileExists tells them apart.
  return file != nullptr ? file->GetFileSize() : 0;
}

// ---- TNOXFileStream --------------------------------------------------------------------------

TNOXFileStream::TNOXFileStream(TNOXFile* FileToUse) : FFileObject(FileToUse) {}

TNOXFileStream::~TNOXFileStream() {
  try {
    Close();
  } catch (...) {
    // A failing close or delete of the last stream cannot be reported from a destructor.
  }
}

// All LockStream levels are left first, while the file object is sure to exist. ReleaseFile takes
// the registry's section, which must never be entered with a file's section held, and it may free
// the file.
void TNOXFileStream::Close() {
  while (FLockCount > 0) UnlockStream();
  TNOXFile* file = FFileObject;
  // Cleared before the release, which may raise, so that a second Close, such as the destructor's,
  // does not release the file twice.
  FFileObject = nullptr;
  if (file != nullptr) file->FileManager()->ReleaseFile(file);
}

void TNOXFileStream::SetPosition(int64_t Value) { FPosition = FFileObject->Seek(Value, orBeginning); }

int64_t TNOXFileStream::GetSize() const { return FFileObject->GetFileSize(); }

void TNOXFileStream::SetSize(int64_t Value) {
  FFileObject->SetFileSize(Value);
  // Only this stream's position is adjusted: at 500 it becomes 200 when the size is set to 200,
  // while other streams over the file keep theirs.
  if (FPosition > Value) FPosition = Value;
}

void TNOXFileStream::StartSetSize(int64_t Value) {
  FFileObject->StartSetSize(Value);
  if (FPosition > Value) FPosition = Value;
}

int64_t TNOXFileStream::Seek(int64_t Offset, TNOXStreamOrigin Origin) {
  TNOXFileSection section(*FFileObject);
  // The file's position may be where another stream left it, so a relative move starts from this
  // stream's own. From 100 a move by 10 gives 110, even if the file stood at 900.
  if (Origin == orCurrent && FLockCount == 0) FFileObject->Seek(FPosition, orBeginning);
  FPosition = FFileObject->Seek(Offset, Origin);
  return FPosition;
}

// Seek and transfer run under one hold of the file's section, so another stream sharing the file
// cannot move its position between them.
template <typename Transfer>
int32_t TNOXFileStream::Transfer_(Transfer transfer) {
  TNOXFileSection section(*FFileObject);
  // Under LockStream the seek is skipped, so the first operation starts wherever the file stands.
  // Set the position after taking the lock if that matters.
  if (FLockCount == 0) FFileObject->Seek(FPosition, orBeginning);
  const int32_t count = transfer();
  // A failure returns a negative count, which must not move the position back.
  if (count > 0) FPosition += count;
  return count;
}

int32_t TNOXFileStream::Read(TBytes& Buffer, int32_t Offset, int32_t Count) {
  return Transfer_([&] { return FFileObject->Read(Buffer, Offset, Count); });
}

int32_t TNOXFileStream::Read(void* Buffer, int32_t Count) {
  return Transfer_([&] { return FFileObject->Read(Buffer, Count); });
}

int32_t TNOXFileStream::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  return Transfer_([&] { return FFileObject->Write(Buffer, Offset, Count); });
}

int32_t TNOXFileStream::Write(const void* Buffer, int32_t Count) {
  return Transfer_([&] { return FFileObject->Write(Buffer, Count); });
}

void TNOXFileStream::Flush() { FFileObject->Flush(); }

bool TNOXFileStream::LockRegion(int64_t Offset, int64_t LockLength, bool LockIt) {
  // Unlocking ignores LockLength and needs the offset at which the lock begins.
  return LockIt ? FFileObject->Lock(Offset, LockLength) : FFileObject->Unlock(Offset, LockLength);
}

void TNOXFileStream::LockStream() {
  FFileObject->LockFileSection();
  ++FLockCount;
}

void TNOXFileStream::UnlockStream() {
  // Without this test a surplus call would leave a section that this stream had not entered.
  if (FLockCount <= 0) return;
  --FLockCount;
  FFileObject->UnlockFileSection();
}

// ---- Paths and extensions --------------------------------------------------------------------

std::string ToOSPath(StringView Path) {
  String path(Path);
  std::replace(path.begin(), path.end(), u'\\', u'/');
  return ToUtf8(path);
}

bool IsRelativePath(StringView Path) {
  if (!Path.empty() && IsSeparator(Path[0])) return false;
  // The drive mark is looked for anywhere in the text. `C:data` has no separator after the colon
  // and counts as relative, as does an empty path.
  return Path.find(u":\\") == StringView::npos && Path.find(u":/") == StringView::npos;
}

String StripFileName(StringView Value) {
  const size_t separator = LastSeparator(Value);
  // `dir\a` gives `dir` and `\a` gives an empty text, but a bare `a` comes back as `a`, so the
  // result is not always a folder.
  return String(separator == StringView::npos ? Value : Value.substr(0, separator));
}

String StripFilePath(StringView Value) {
  const size_t separator = LastSeparator(Value);
  return String(separator == StringView::npos ? Value : Value.substr(separator + 1));
}

String RemoveFileExtension(StringView Value, StringView Extension) {
  const size_t dot = ExtensionDot(Value);
  if (dot == StringView::npos) return String(Value);
  // The compared text includes the dot, so `.dat` matches `x.DAT` and `dat` does not.
  if (!Extension.empty() && !SameTextIgnoreCase(Value.substr(dot), Extension)) return String(Value);
  return String(Value.substr(0, dot));
}

String GetFileExtension(StringView Value) {
  const size_t dot = ExtensionDot(Value);
  return dot == StringView::npos ? String() : String(Value.substr(dot));
}

String ReplaceFileExtension(StringView Value, StringView NewExtension) {
  const size_t dot = ExtensionDot(Value);
  if (dot == StringView::npos) return String(Value);
  // NewExtension must bring its own dot: `a.dat` with `.idx` gives `a.idx`, with `idx` it gives
  // `aidx`.
  return String(Value.substr(0, dot)) + String(NewExtension);
}

String ForceFileExtension(StringView Value, StringView Extension, StringView NewExtension) {
  const String name = TrimBlanksAndLineBreaks(Value);
  // With `.dat` to be replaced by `.idx`, `t.dat` becomes `t.idx` and `t.v2` becomes `t.v2.idx`.
  // An empty Extension leads to appending.
  if (!Extension.empty() && SameTextIgnoreCase(GetFileExtension(name), Extension)) {
    return ReplaceFileExtension(name, NewExtension);
  }
  return name + String(NewExtension);
}

String AddTrailingBackslash(StringView Path) {
  String path = TrimBlanksAndLineBreaks(Path);
  // An empty path stays empty, since a lone separator would turn it into the root folder.
  if (!path.empty() && !IsSeparator(path.back())) path += u'/';
  return path;
}

String StripTrailingBackslash(StringView Path) {
  String path = TrimBlanksAndLineBreaks(Path);
  // Only one separator goes, so `a//` becomes `a/`, and a lone `/` becomes empty.
  if (!path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

}  // namespace nox
