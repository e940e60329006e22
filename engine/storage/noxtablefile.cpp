// Table file manager: names and paths, the common header, the Writing-byte flush protocol, change
// detection and per-file transactions. The cache is in noxtablefile_cache.cpp; copies, backup
// records and verification in noxtablefile_backup.cpp.
#include "noxtablefile.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "noxchangeregion.h"
#include "noxcolumns.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxjournal.h"
#include "noxlocktype.h"
#include "noxmath.h"
#include "noxosfilemgr.h"
#include "noxprivileges.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxvalue.h"
#include "noxvalues.h"

namespace nox {

namespace {

// The descriptor a read-only map of Stream's file can be made over: a disk file's, else -1 (a
// memory file has nothing to map).
int MapHandleOf(const TNOXFileStream& Stream) {
  const auto* File = dynamic_cast<const TNOXOSFile*>(Stream.FileObject());
  return File != nullptr ? File->PhysicalHandle() : -1;
}

// The process's throw-away sequence: each throw-away of a file's unwritten changes takes its next
// value as that file's RollbackCount, and a new file manager starts at its current value. A table
// whose file managers are freed and made afresh (closed and opened again) thus never shows a count
// below one it showed before.
std::atomic<uint64_t> GThrowAwaySequence{0};

}  // namespace

// ---- paths -----------------------------------------------------------------------------------

bool IsFilePathName(StringView Name) {
  return !Name.empty() && Name.find_first_of(u"\\/") == StringView::npos && Name.find(u'\0') == StringView::npos &&
         Name.find(u"..") == StringView::npos;
}

void CheckFilePathName(StringView Name) {
  if (!IsFilePathName(Name))
    throw ENOXException(ErrFileManager,
                        FormatMsg(MsgFileManager, {FormatMsg(RsnInvalidPathName, {QuoteText(Name, u'\'')})}));
}

// Appends Name as one checked folder of Path.
static void AppendFolder(String& Path, StringView Name) {
  CheckFilePathName(Name);
  Path += AddTrailingBackslash(Name);
}

String TableFilePath(const TNOXTableFilePathParts& P) {
  String Path;
  const auto SessionFolders = [&] {
    AppendFolder(Path, P.ProcessName);
    AppendFolder(Path, IntegerToStr(P.SessionHandle));
    AppendFolder(Path, P.SessionName);
  };
  if (P.InformationSchema) {
    SessionFolders();
    AppendFolder(Path, P.DatabaseName);
    Path += u"Information/";
  } else if (P.TemporaryLocation) {
    if (P.VirtualOnly) {
      AppendFolder(Path, P.ProcessName);
      AppendFolder(Path, P.DatabaseName);
      Path += u"Temporary/";
    } else {
      Path = AddTrailingBackslash(P.TempTablesPath);
    }
  } else if (!P.VirtualOnly) {
    Path = AddTrailingBackslash(P.DatabaseFullPath);
  } else {
    if (P.SessionIsolation) SessionFolders();
    AppendFolder(Path, P.DatabaseName);
  }
  return Path;
}

// ---- the owner's defaults ------------------------------------------------------------------

void TNOXTableFileOwner::ReadBlobStream(int32_t, int32_t, TNOXMemoryStream&, bool) {
  throw Exception(u"The table has no BLOB file");
}

void TNOXTableFileOwner::WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) {
  throw Exception(u"The table has no BLOB file");
}

void TNOXTableFileOwner::CheckBlobSize(int32_t, int32_t) {}

void TNOXTableFileOwner::EvaluateComputedColumn(TNOXRowValues&, TNOXExprToken*, TNOXValue&) {
  throw Exception(u"The table cannot evaluate computed columns");
}

String KeyValuesToCommaText(const TNOXValues& KeyValues) {
  String Text;
  for (int32_t i = 0; i < KeyValues.Count(); ++i) {
    if (i > 0) Text += u',';
    Text += KeyValues[i].AsString();
  }
  return Text;
}

// ---- construction and names --------------------------------------------------------------

TNOXTableFileManager::TNOXTableFileManager(TNOXTableFileOwner* Owner)
    : FTableManager(Owner),
      FFileName(Owner->Table().InternalName()),
      FHeaderStream(Owner->Settings().CharacterSet()),
      FCharacterSet(Owner->Settings().CharacterSet()),
      FReadStream(Owner->Settings().CharacterSet()),
      FWriteStream(Owner->Settings().CharacterSet()) {
  FRollbackCount = GThrowAwaySequence.load(std::memory_order_relaxed);
  CheckFilePathName(FFileName);
}

TNOXTableFileManager::~TNOXTableFileManager() {
  CloseOnDestroy();
  FreeBuffers(false);
  for (TNOXTableFileBuffer* Buffer : FDetachedBuffers) DestroyBuffer(Buffer);
}

void TNOXTableFileManager::CloseOnDestroy() noexcept {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; Close raises for callers that want to see it.
  }
}

void TNOXTableFileManager::SetFileExtension(const String& Value) {
  if (IsOpen() || Value == FFileExtension) return;
  FFileName = ForceFileExtension(FFileName, FFileExtension, Value);
  FFileExtension = Value;
}

bool TNOXTableFileManager::FileExists() {
  return !Table().Temporary() && FTableManager->FileManager().FileExists(FullFileName());
}

String TNOXTableFileManager::Path() { return TableFilePath(FTableManager->PathParts()); }

String TNOXTableFileManager::FullBackupCopyFileName() {
  return FullFileName() + FTableManager->Settings().CopyExtension();
}

int32_t TNOXTableFileManager::ReachableBufferCount() {
  int64_t Stored = 0;
  {
    TNOXStreamLock Lock(*FFileStream);
    Stored = std::max<int64_t>(FFileStream->GetSize() - AvailableHeaderSize(), 0) / BufferSize();
  }
  return int32_t(std::clamp<int64_t>(Stored + FBufferCount + FAheadCount, 0, LastNumber()));
}

bool TNOXTableFileManager::IsTemporaryTable() { return Table().Temporary() || Table().TemporaryForSession(); }

int32_t TNOXTableFileManager::EngineCharacterSet() { return FTableManager->Settings().CharacterSet(); }

void TNOXTableFileManager::ResetWriteBehavior() {
  FWriteBehavior = Table().IsLocked(lsExclusiveLocked) ? wbWhenFull : wbNormal;
}

void TNOXTableFileManager::SetNextFreeNumber(int32_t Value) {
  if (FNextFreeNumber == Value) return;
  FNextFreeNumber = Value;
  FModified = true;
}

void TNOXTableFileManager::IncNextNumber() {
  ++FNextNumber;
  FModified = true;
}

// ---- errors -------------------------------------------------------------------------------

void TNOXTableFileManager::CorruptError(StringView Detail) {
  throw ENOXException(ErrCorrupt, FormatMsg(MsgCorrupt, {Table().GetTypeName(), Table().GetName(), Detail}));
}

void TNOXTableFileManager::MetadataError(StringView Detail) {
  throw ENOXException(ErrMetadata, FormatMsg(MsgMetadata.Short, {Table().GetTypeName(), Table().GetName(), Detail}));
}

void TNOXTableFileManager::TableFullError() {
  throw ENOXException(ErrTableFull, FormatMsg(MsgTableFull, {Table().GetTypeName(), Table().GetName(), FullFileName()}));
}

void TNOXTableFileManager::CheckMaximumSize() {
  const int64_t Size = int64_t(AvailableHeaderSize()) + int64_t(FNextNumber) * BufferSize();
  if (Size > FTableManager->FileManager().MaximumFileSize()) TableFullError();
}

void TNOXTableFileManager::CheckCountHeld() {
  int64_t Length = 0;
  {
    TNOXStreamLock Lock(*FFileStream);
    Length = FFileStream->GetSize();
  }
  // A last buffer cut short still counts: only a count plainly past the file is refused.
  const int64_t Held = (std::max<int64_t>(Length - AvailableHeaderSize(), 0) + BufferSize() - 1) / BufferSize();
  if (FDiskNextNumber - 1 > Held)
    CorruptError(FormatMsg(u"Invalid total %s count (%s)", {BufferName(), IntegerToStr(FDiskNextNumber - 1)}));
}

// ---- header -------------------------------------------------------------------------------

int32_t TNOXTableFileManager::GetActualHeaderSize() const { return CommonHeaderSize; }

void TNOXTableFileManager::InitializeHeader() {
  SetFileExtension(GetDefaultFileExtension());
  const TNOXEngineManagerSettings& Settings = FTableManager->Settings();
  FCheckSum = Table().CheckSum();
  FSignatureDigest.Assign(Settings.SignatureDigest());
  FEncrypted = Table().Encrypted();
  FPasswordDigest.Assign(Settings.EncryptionPasswordDigest());
  if (FEncrypted) {
    FHeaderStream.InitEncryption(FPasswordDigest);
    FReadStream.InitEncryption(FPasswordDigest);
    FWriteStream.InitEncryption(FPasswordDigest);
  }
  ForgetWrittenAhead();
  // The runs' streams decipher with the key of the file they were made for.
  for (TScanRun& Run : FScanRuns) Run = TScanRun();
  FNextNumber = 1;
  FDiskNextNumber = 1;
  FNextFreeNumber = 0;
  FEmptied = false;
  ResetWriteBehavior();
  InitializeCache();
}

void TNOXTableFileManager::LoadHeader(TNOXMemoryStream& Stream) {
  NoteChange();
  FCheckSum = Stream.ReadLongWord();
  FSignatureDigest.Load(Stream);
  FCharacterSet = Stream.ReadInteger();
  FEncrypted = Stream.ReadBoolean();
  FPasswordDigest.Load(Stream);
  FUpdateCounter = Stream.ReadInteger();
  FCounterMoved = false;
  FNextFreeNumber = Stream.ReadInteger();
  FNextNumber = Stream.ReadInteger();
  FWriting = Stream.ReadBoolean();
}

void TNOXTableFileManager::SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) {
  FCheckSum = Table().CheckSum();
  FEncrypted = Table().Encrypted();
  if (IncrementUpdateCounter) IncrementCounter(FUpdateCounter, 1);
  Stream.WriteLongWord(FCheckSum);
  FSignatureDigest.Save(Stream);
  Stream.WriteInteger(FCharacterSet);
  Stream.WriteBoolean(FEncrypted);
  FPasswordDigest.Save(Stream);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FNextFreeNumber);
  Stream.WriteInteger(FNextNumber);
  Stream.WriteBoolean(FWriting);
}

void TNOXTableFileManager::ValidateHeader() {
  const TNOXEngineManagerSettings& Settings = FTableManager->Settings();
  if (Table().Encrypted()) {
    if (!FEncrypted) MetadataError(RsnEncryptionStatus);
    if (!FPasswordDigest.Compare(Settings.EncryptionPasswordDigest())) MetadataError(RsnEncryptionPassword);
  }
  if (FCharacterSet != Settings.CharacterSet()) MetadataError(RsnCharacterSet);
  if (!Settings.ValidateSignature(FSignatureDigest)) MetadataError(RsnSignature);
  // A repair opens files saved for another structure of the table: it judges them itself (the
  // catalog's structure adopted in noxtablemgr_verify.cpp).
  if (FCheckSum != Table().CheckSum() && !Table().InObjectState(osUpdatingCheckSum) && !Table().InObjectState(osInRepair))
    MetadataError(RsnInternalStructure);
}

void TNOXTableFileManager::ReadHeader(bool Validate, bool CheckWriting) {
  FSeenValid = false;
  // The header's NextNumber is the disk's again: nothing past it exists any more.
  ForgetWrittenAhead();
  TNOXStreamLock Lock(*FFileStream);
  const int32_t Size = ActualHeaderSize();
  FHeaderStream.SetSize(0);
  FHeaderStream.SetSize(Size);
  FFileStream->SetPosition(0);
  // Headers are written in whole steps of 8 bytes; a file kind whose header grows with the
  // catalog may hold less of it (the bytes past the end read as zeros).
  const int32_t Read = std::max(FFileStream->Read(FHeaderStream.Memory(), Size), 0);
  if (Read != Size && (Read < ShortestHeaderSize() || Read % 8 != 0)) CorruptError(u"Error reading header from disk");
  if (Table().Encrypted()) {
    FHeaderStream.SetPosition(0);
    FHeaderStream.Decrypt(Read);
  }
  FHeaderStream.SetPosition(0);
  const int32_t PreviousCounter = FUpdateCounter;
  const int32_t PreviousNextNumber = FNextNumber;
  LoadHeader(FHeaderStream);
  // A scan's run holds the rows as the file held them: a header that moved says they may differ. A
  // header read again unchanged (each check of a file with no change region) keeps it.
  if (FUpdateCounter != PreviousCounter || FNextNumber != PreviousNextNumber) DropScanRun();
  FDiskNextNumber = FNextNumber;
  FModified = false;
  if (Validate) ValidateHeader();
  if (CheckWriting && FWriting && !Table().InObjectState(osInRepair)) MetadataError(RsnRepairRequired);
}

void TNOXTableFileManager::PrepareHeader(bool IncrementUpdateCounter) {
  FHeaderStream.SetSize(0);
  FHeaderStream.SetSize(ActualHeaderSize());
  FHeaderStream.SetPosition(0);
  SaveHeader(FHeaderStream, IncrementUpdateCounter);
}

void TNOXTableFileManager::WriteHeaderImage() {
  const int32_t Size = ActualHeaderSize();
  if (Table().Encrypted()) {
    FHeaderStream.SetPosition(0);
    FHeaderStream.Encrypt(Size);
  }
  FFileStream->SetPosition(0);
  if (FFileStream->Write(FHeaderStream.Memory(), Size) != Size) CorruptError(u"Error flushing header to disk");
}

void TNOXTableFileManager::AdvanceHeaderImageCounter(uint8_t* Image, int32_t Step) {
  // The counter follows CheckSum, SignatureDigest, CharacterSet, Encrypted and PasswordDigest.
  constexpr int32_t UpdateCounterOffset = 41;
  const int32_t Size = ActualHeaderSize();
  TNOXMemoryStream Header(FCharacterSet);
  Header.SetSize(Size);
  std::copy(Image, Image + Size, Header.Memory());
  const bool Enciphered = Table().Encrypted();
  if (Enciphered) {
    Header.InitEncryption(FTableManager->Settings().EncryptionPasswordDigest());
    Header.SetPosition(0);
    Header.Decrypt(Size);
  }
  Header.SetPosition(UpdateCounterOffset);
  int32_t Counter = Header.ReadInteger();
  IncrementCounter(Counter, Step);
  Header.SetPosition(UpdateCounterOffset);
  Header.WriteInteger(Counter);
  if (Enciphered) {
    Header.SetPosition(0);
    Header.Encrypt(Size);
  }
  std::copy(Header.Memory(), Header.Memory() + Size, Image);
}

void TNOXTableFileManager::NoteThrowAway() noexcept {
  FRollbackCount = GThrowAwaySequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- lifecycle ------------------------------------------------------------------------------

void TNOXTableFileManager::CreateAndOpen() {
  InitializeHeader();
  TNOXFileManager& Files = FTableManager->FileManager();
  TNOXBaseTable& T = Table();
  const String Name = FullFileName();
  // A temporary table's file is always made anew: no look for one on disk.
  if (!T.Temporary() && Files.FileExists(Name)) {
    Open();
    return;
  }
  // A lasting disk file is made whole under a passing name and renamed into place, and the
  // folder synced, so that a power cut leaves no file (made again at the next open) or a whole
  // one, never a file without its header that the catalog already names.
  const bool Lasting = !Files.VirtualOnly() && !IsTemporaryTable() && !T.TemporaryForSession();
  const String Making = Lasting ? Name + u".New" : Name;
  FFileStream = Files.CreateFile(Making, T.Temporary() || T.TemporaryForSession(), T.Temporary(), false);
  FFileMap.Attach(MapHandleOf(*FFileStream));
  if (!Files.VirtualOnly() && !IsTemporaryTable() && !T.SuppressCreateWarning())
    FTableManager->LogEvent(lcWarning, 123, FormatMsg(u"The table file %s was not present on disk and was automatically created", {Name}), 0);
  InitializeHeader();
  FModified = true;
  FlushFile(!IsTemporaryTable());
  if (!Lasting) return;
  FFileMap.Attach(-1);
  FFileStream.reset();
  {
    // The name's sequence moves: a reader of a file dropped under this name looks again.
    TNOXFileChangeScope Change(Name, false);
    Files.RenameFile(Making, Name);
  }
  if (const int Error = SyncFolderOf(Name)) Files.RaiseCannotCreateFile(Name, GetOSErrorText(Error));
  Open();
}

void TNOXTableFileManager::Open() {
  if (IsOpen()) return;
  InitializeHeader();
  TNOXBaseTable& T = Table();
  FFileStream = FTableManager->FileManager().OpenFile(FullFileName(), false, T.ReadOnly(), false);
  FFileMap.Attach(MapHandleOf(*FFileStream));
  if (!T.ReadOnly()) T.SetReadOnly(FFileStream->MarkedReadOnly());
  try {
    AttachChangeRegion();
    const uint32_t Seen = ChangeSequence();
    InitializeHeader();
    ReadHeader(true);
    SequenceSeen(Seen);
  } catch (...) {
    FFileMap.Attach(-1);
    FFileStream.reset();
    FChangeRegion.reset();
    FChangeSlot = nullptr;
    throw;
  }
}

void TNOXTableFileManager::AttachChangeRegion() {
  FLockedSequence = NoLockedSequence;
  FChangeSlot = nullptr;
  FChangeRegion.reset();
  if (FTableManager->FileManager().VirtualOnly() || IsTemporaryTable()) return;
  FChangeRegion = TNOXChangeRegion::ForFile(FullFileName());
  if (FChangeRegion) FChangeSlot = FChangeRegion->Slot(FullFileName());
}

uint32_t TNOXTableFileManager::ChangeSequence() const {
  return FChangeSlot != nullptr ? FChangeRegion->Load(FChangeSlot) : 0;
}

bool TNOXTableFileManager::HalfWritten() {
  if (FChangeSlot != nullptr) return FChangeRegion->WriterInside(FChangeSlot);
  if (IsOpen() || FTableManager->FileManager().VirtualOnly() || IsTemporaryTable()) return false;
  const std::shared_ptr<TNOXChangeRegion> Region = TNOXChangeRegion::ForFile(FullFileName());
  return Region != nullptr && Region->WriterInside(Region->Slot(FullFileName()));
}

void TNOXTableFileManager::SequenceSeen(uint32_t Seen) {
  FSeenSequence = Seen;
  FSeenValid = FChangeSlot != nullptr && (Seen & 1) == 0;
}

void TNOXTableFileManager::MendChangeSequence() {
  if (FChangeSlot == nullptr || FSeenValid || (FSeenSequence & 1) == 0 || !IsOpen()) return;
  // Only right after a header read that followed the load of FSeenSequence: the odd value was then
  // left by a writer no longer writing, and the header read saw what it left.
  SequenceSeen(FChangeRegion->Mend(FChangeSlot, FSeenSequence));
}

void TNOXTableFileManager::Reopen() {
  CheckForChanges();
  ResetWriteBehavior();
}

void TNOXTableFileManager::Close() {
  if (!IsOpen()) return;
  if (FWriteBehavior == wbWhenFull) FlushFile(false);
  // A file written without a sync inside a journal's commit is synced by that commit's end, which
  // then lets the images go: closed before it, the file is synced here, or the commit would end
  // with its bytes still on their way to the disk.
  if (FJournal != nullptr && FJournal->InCommit()) SyncUnsyncedWrites();
  // Changes of a transaction or statement still waiting go with the cache.
  if (HasPendingWrites()) NoteThrowAway();
  std::unique_ptr<TNOXFileStream> Stream = std::move(FFileStream);
  FFileMap.Attach(-1);
  FreeBuffers(false);
  ForgetWrittenAhead();
  FAheadFile.reset();
  FChangeSlot = nullptr;
  FChangeRegion.reset();
  FSeenValid = false;
  FLockedSequence = NoLockedSequence;
  FUnsynced = false;
  Stream->Close();
}

bool TNOXTableFileManager::CheckForChanges() {
  if (!IsOpen() || FModified || FWriteBufferCount > 0 || FAheadCount > 0) return false;
  // Loaded before the header is read: a flush that ends after this load moves it on.
  const uint32_t Seen = ChangeSequence();
  if (FSeenValid && Seen == FSeenSequence) return false;
  const int32_t Previous = FUpdateCounter;
  try {
    ReadHeader(false);
    SequenceSeen(Seen);
  } catch (...) {
    // The header may have been taken (a write in progress raises after loading it): its counter
    // then matches the disk, and the next check could no longer see that the cache is stale.
    FreeBuffers(false);
    throw;
  }
  if (Previous == FUpdateCounter) return false;
  FreeBuffers(false);
  return true;
}

void TNOXTableFileManager::StartWriting() {
  if (FWriteBehavior != wbNormal) return;
  // A writer reads the header whatever the change sequence says: it also meets a file changed
  // outside the engine's writes before it writes over it.
  FSeenValid = false;
  CheckForChanges();
}

void TNOXTableFileManager::StartTransaction() {
  if (FWriteBehavior == wbNever) return;
  if (FWriteBehavior == wbWhenFull) {
    FlushFile(false);
  } else {
    FSeenValid = false;  // as in StartWriting
    CheckForChanges();
  }
  FWriteBehavior = wbNever;
}

void TNOXTableFileManager::Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  FlushFile(FlushAfterCommit);
  if (AdjustBuffersAfterCommit) TrimCache(false);
  ResetWriteBehavior();
}

void TNOXTableFileManager::Rollback() {
  NoteThrowAway();
  // The changes go before the header is reread: a reread that raises must not leave them listed
  // for the next flush under the file's header.
  FreeBuffers(true);
  // An empty of the transaction goes with it: its cut must not reach the next flush.
  FEmptied = false;
  FJournaled = false;
  ReadHeader(false);
  ResetWriteBehavior();
}

void TNOXTableFileManager::SyncFile() {
  FFileStream->Flush();
  FUnsynced = false;
}

void TNOXTableFileManager::StartWriteBack() {
  if (!FUnsynced || !FFileStream) return;
  TNOXStreamLock Lock(*FFileStream);
  FFileStream->StartWriteBack();
}

void TNOXTableFileManager::SyncUnsyncedWrites() {
  if (!FUnsynced || !FFileStream) return;
  TNOXStreamLock Lock(*FFileStream);
  SyncFile();
}

void TNOXTableFileManager::FlushFile(bool FlushToDisk) {
  if (!HasPendingWrites()) {
    if (FlushToDisk) SyncUnsyncedWrites();
    return;
  }
  TNOXStreamLock Lock(*FFileStream);
  const bool Temporary = IsTemporaryTable();
  const bool Sync = FlushToDisk && !Temporary;
  // Set before the first byte goes out: a flush that fails part way has written unsynced bytes too.
  if (!Sync && !Temporary) FUnsynced = true;
  // Inside a commit of the journal, the images of what this flush overwrites reach the journal,
  // synced, before the file changes: also an unsynced flush (a full cache in the middle of a commit
  // that syncs at its end) must never reach the disk ahead of its images. A failure there leaves the
  // file untouched.
  if (!Temporary && !FJournaled && FJournal != nullptr && FJournal->InCommit()) FJournal->JournalFiles({this}, true);
  // With the images of everything it overwrites in the journal (and its length, which cuts what it
  // appends), a crash anywhere in the flush is rolled back from the journal: the Writing steps need
  // no sync of their own, only the end, before the journal lets the images go.
  const bool StepSync = Sync && !FJournaled;
  FJournaled = false;
  // The change sequence is odd from before the first byte written to after the last, also when the
  // flush fails.
  TNOXFileChangeScope Change(Temporary ? nullptr : FChangeRegion, FChangeSlot);
  try {
    if (!Temporary) {
      FWriting = true;
      // A counter the changes moved already differs from the disk's: the commit writes the value
      // this session's readers saw with them, so that what they remember still holds after it.
      PrepareHeader(!FCounterMoved);
      WriteHeaderImage();
      // The mark must be on disk before any buffer is, or a crash could leave new buffers
      // under a header that says the file is whole.
      if (StepSync) SyncFile();
    }
    WriteBuffers();
    // Every buffer must be on disk before the header says the write is complete.
    if (StepSync) SyncFile();
    FWriting = false;
    PrepareHeader(false);
    WriteHeaderImage();
    if (Sync) SyncFile();
    FModified = false;
    FCounterMoved = false;
    EndWriteAhead();
    // The header in memory is what the disk now holds, under the sequence this flush ends with.
    if (const uint32_t Ended = Change.End(); Ended != 0) SequenceSeen(Ended);
  } catch (...) {
    RecoverFromFailedFlush();
    throw;
  }
}

void TNOXTableFileManager::RecoverFromFailedFlush() noexcept {
  // Buffers serialised for the failed write no longer say they are modified, so nothing in the
  // cache can be trusted to match the disk: all of it goes, and the header is what the file holds.
  NoteThrowAway();
  FreeBuffers(false);
  FEmptied = false;
  FJournaled = false;
  try {
    ReadHeader(false, false);
  } catch (...) {
    // The file cannot even be read: keep the failed flush's error for the caller. The header stays
    // marked modified so that nothing treats the memory image as what the disk holds.
    FModified = true;
  }
}

void TNOXTableFileManager::DiscardChanges() {
  NoteThrowAway();
  FreeBuffers(false);
  FEmptied = false;
  FJournaled = false;
  ReadHeader(false, false);
}

void TNOXTableFileManager::Empty() {
  const TNOXWriteBehavior Behavior = FWriteBehavior;
  try {
    FreeBuffers(false);
    InitializeHeader();
    FEmptied = true;
    FModified = true;
  } catch (...) {
    FWriteBehavior = Behavior;
    throw;
  }
  FWriteBehavior = Behavior;
}

}  // namespace nox
