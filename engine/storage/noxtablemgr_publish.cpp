// Published updates of a base table: publishing and unpublishing it, the log entry written for each
// row change of a published table, and the table's part of update files: its section written from
// the log, the records read back, applied through the row frames or described as rows of an
// updates table.
//
// Log entry (little-endian): PublishIDCount int32 and that many strings (the IDs of the databases
// the change passed through, this table's last), Operation int32 (1 insert, 2 update, 3 delete),
// TimeStamp int64, for update and delete the primary-key column records of the stored row, for
// insert and update a count and the column records of the new values. A column record is the name
// (string), DataType int32, SubType int32 and the value record of TNOXValue::Save. A section of an
// update file is a sequence of records: Int32 length, then the entry (compressed when the file is).
//
// Update files come from outside: every count and length read from them is checked against what
// the data holds, and against MaxUpdateEntrySize, before it is used.
#include <algorithm>

#include "noxcompressmgr.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxindexes.h"
#include "noxjournal.h"
#include "noxdblockmgr.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"
#include "noxtriggers.h"

namespace nox {

namespace {

// The largest entry a record of an update file may declare, compressed or not.
constexpr int32_t MaxUpdateEntrySize = 512 * 1024 * 1024;

// The smallest column record: an empty name, DataType, SubType and a NULL flag.
constexpr int32_t MinColumnRecordSize = 4 + 4 + 4 + 1;

constexpr int32_t OpInsert = 1;
constexpr int32_t OpUpdate = 2;
constexpr int32_t OpDelete = 3;

int32_t OperationCode(TNOXTableOperation Operation) {
  return Operation == toInsertRow ? OpInsert : Operation == toUpdateRow ? OpUpdate : OpDelete;
}

// Reads the fields of an entry from a stream that came from outside: a field, count or length the
// rest of the entry cannot hold raises the table's update-file read error.
class TEntryReader {
public:
  TEntryReader(TNOXTableManager& Manager, TNOXMemoryStream& Stream) : FManager(Manager), FStream(Stream) {}

  int32_t Integer() {
    Need(4);
    return FStream.ReadInteger();
  }
  int64_t LargeInt() {
    Need(8);
    return FStream.ReadLargeInt();
  }
  uint8_t Byte() {
    Need(1);
    return FStream.ReadByte();
  }
  // A count of items that take at least MinSize bytes each.
  int32_t Count(int32_t MinSize) {
    const int32_t Result = Integer();
    if (Result < 0 || int64_t(Result) * MinSize > FStream.Available()) FManager.UpdateFileReadError();
    return Result;
  }
  String Text() {
    const int32_t Start = FStream.Position();
    const int32_t Chars = Integer();
    if (Chars < 0 || int64_t(Chars) * CharSize() > FStream.Available()) FManager.UpdateFileReadError();
    FStream.SetPosition(Start);
    return FStream.ReadString();
  }
  void Skip(int64_t Count) {
    Need(Count);
    FStream.SetPosition(FStream.Position() + Count);
  }
  void Need(int64_t Count) {
    if (Count < 0 || FStream.Available() < Count) Fail();
  }
  [[noreturn]] void Fail() { FManager.UpdateFileReadError(); }
  int32_t CharSize() const { return FStream.CharacterSet() == csUnicode ? 2 : 1; }
  TNOXMemoryStream& Stream() { return FStream; }

private:
  TNOXTableManager& FManager;
  TNOXMemoryStream& FStream;
};

// Moves past the value record of a column the table does not have: its length and type say how far.
void SkipValueRecord(TEntryReader& Reader, int32_t DataType) {
  if (DataType < dtChar || DataType > dtDayTimeInterval) Reader.Fail();
  if (Reader.Byte() != 0) return;  // NULL: nothing follows
  if (DataType == dtChar || DataType == dtByte || DataType == dtBlob) {
    const int32_t Length = Reader.Integer();
    Reader.Skip(DataType == dtChar ? int64_t(Length) * Reader.CharSize() : int64_t(Length));
  } else {
    Reader.Skip(GetDataTypeStorageSize(Reader.Stream().CharacterSet(), DataType, 0));
  }
}

// Loads the value record of a known column into Value, refusing one cut short.
void LoadValueRecord(TEntryReader& Reader, TNOXRowValue& Value) {
  TNOXMemoryStream& Stream = Reader.Stream();
  Reader.Need(1);
  const int32_t DataType = Value.DataType();
  if (Stream.Memory()[Stream.Position()] == 0 && DataType > dtBlob)
    Reader.Need(1 + int64_t(GetDataTypeStorageSize(Stream.CharacterSet(), DataType, 0)));
  Value.Load(Stream);
  Value.SetModified(true);
}

// Reads a column list of an entry into RowValues; Loaded(Column, Value) follows the load of each
// column the table has. A column of the table with another data type raises the metadata error;
// a column the table lacks is skipped; the subtype is not compared.
template <class F>
void ReadColumnList(TNOXTableManager& Manager, TEntryReader& Reader, TNOXRowValues& RowValues, F&& Loaded) {
  const int32_t Count = Reader.Count(MinColumnRecordSize);
  TNOXColumns& Columns = Manager.BaseTable().Columns();
  for (int32_t i = 0; i < Count; ++i) {
    const String Name = Reader.Text();
    auto* Column = static_cast<TNOXColumn*>(Columns.FindByName(Name, false));
    const int32_t DataType = Reader.Integer();
    Reader.Integer();
    if (Column == nullptr) {
      SkipValueRecord(Reader, DataType);
      continue;
    }
    if (Column->DataType() != DataType) Manager.UpdateMetadataError(*Column);
    TNOXRowValue& Value = RowValues.RowValue(Column->Position());
    LoadValueRecord(Reader, Value);
    Loaded(*Column, Value);
  }
}

// The position of the table's primary-key index (the first of type primary key), or -1.
int32_t PrimaryKeyIndexNumber(TNOXBaseTable& Table) {
  TNOXIndexes& Indexes = Table.Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i)
    if (Indexes.GetIndex(i)->IndexType() == itPrimaryKey) return i;
  return -1;
}

// Locks a file stream for the length of a scope; other streams need no lock.
class TTargetLock {
public:
  explicit TTargetLock(TNOXStream& Stream) : FStream(dynamic_cast<TNOXFileStream*>(&Stream)) {
    if (FStream != nullptr) FStream->LockStream();
  }
  ~TTargetLock() {
    if (FStream != nullptr) FStream->UnlockStream();
  }
  TTargetLock(const TTargetLock&) = delete;
  TTargetLock& operator=(const TTargetLock&) = delete;

private:
  TNOXFileStream* FStream;
};

// Writes one record of an update file: the length, then the bytes.
bool WriteUpdateRecord(TNOXStream& Target, TNOXMemoryStream& Entry) {
  if (Target.WriteInteger(Entry.Size()) != 4) return false;
  return Entry.Size() == 0 || Target.Write(Entry.Memory(), Entry.Size()) == Entry.Size();
}

// Sets LoadingUpdates for the length of a scope.
class TLoadingUpdatesScope {
public:
  explicit TLoadingUpdatesScope(TNOXBaseTable& Table) : FTable(Table) { FTable.SetLoadingUpdates(true); }
  ~TLoadingUpdatesScope() { FTable.SetLoadingUpdates(false); }
  TLoadingUpdatesScope(const TLoadingUpdatesScope&) = delete;
  TLoadingUpdatesScope& operator=(const TLoadingUpdatesScope&) = delete;

private:
  TNOXBaseTable& FTable;
};

}  // namespace

// ---- errors -----------------------------------------------------------------------------------------

// The database manager's raisers never return; the compiler cannot see that through a virtual call.
void TNOXTableManager::RaiseSaveError(StringView Detail) {
  DatabaseManager()->RaiseSaveUpdatesError(Detail);
  __builtin_unreachable();
}

void TNOXTableManager::RaiseLoadError(StringView Detail) {
  DatabaseManager()->RaiseLoadUpdatesError(Detail);
  __builtin_unreachable();
}

void TNOXTableManager::NotPublishedError() {
  RaiseSaveError(FormatMsg(MsgNotPublished, {FTable->GetTypeName(), FTable->GetName()}));
}

void TNOXTableManager::UpdateFileWriteError() {
  RaiseSaveError(FormatMsg(MsgUpdateFileWrite, {FTable->GetTypeName(), FTable->GetName()}));
}

void TNOXTableManager::SaveUpdatesUnknownError(StringView Msg) {
  RaiseSaveError(FormatMsg(MsgUpdatesUnknown, {FTable->GetTypeName(), FTable->GetName(), Msg}));
}

void TNOXTableManager::NoPrimaryKeyError() {
  RaiseLoadError(FormatMsg(MsgNoPrimaryKey, {FTable->GetTypeName(), FTable->GetName()}));
}

void TNOXTableManager::UpdateFileReadError() {
  RaiseLoadError(FormatMsg(MsgUpdateFileRead, {FTable->GetTypeName(), FTable->GetName()}));
}

void TNOXTableManager::UpdateMetadataError(TNOXColumn& Column) {
  RaiseLoadError(FormatMsg(MsgUpdateMetadata,
                           {Column.GetTypeName(), Column.GetName(), FTable->GetTypeName(), FTable->GetName()}));
}

void TNOXTableManager::UpdateRowNotFoundError(StringView KeyText) {
  RaiseLoadError(FormatMsg(MsgUpdateRowNotFound, {FTable->GetTypeName(), FTable->GetName(), KeyText}));
}

void TNOXTableManager::LoadUpdatesUnknownError(StringView Msg) {
  RaiseLoadError(FormatMsg(MsgUpdatesUnknown, {FTable->GetTypeName(), FTable->GetName(), Msg}));
}

namespace {

// Runs Step and maps its failure: an engine error with Code passes, anything else becomes Unknown
// with its message.
template <typename TStep, typename TUnknown>
auto MapUpdateErrors(int32_t Code, TStep&& Step, TUnknown&& Unknown) {
  try {
    return Step();
  } catch (const ENOXException& E) {
    if (E.ErrorCode() == Code) throw;
    Unknown(E.ErrorMsg());
  } catch (const Exception& E) {
    Unknown(E.Message());
  } catch (const std::exception& E) {
    Unknown(FromUtf8(E.what()));
  }
  return decltype(Step())();
}

}  // namespace

// ---- publishing ------------------------------------------------------------------------------------

void TNOXTableManager::PublishingStep(const std::function<void()>& Step, const std::function<void()>& SaveCatalog) {
  TNOXRollbackJournal* Journal = Journaled() ? DatabaseManager()->RollbackJournal(*FFileManager) : nullptr;
  if (Journal != nullptr) Journal->BeginCommit();
  try {
    Step();
    if (Journal != nullptr) {
      Journal->JournalFiles(FileSet(), true);
      Journal->JournalWholeFile(DatabaseManager()->CatalogManager().GetFullFileName(), true);
    }
    if (SaveCatalog) SaveCatalog();
    for (TNOXTableFileManager* File : FileSet()) File->FlushFile(true);
    if (Journal != nullptr) Journal->EndCommit(true);
  } catch (...) {
    // The journal puts back what was written; the managers forget the changed headers.
    if (Journal != nullptr && Journal->InCommit()) RunIgnoringFailure([&] { Journal->AbortCommit(); });
    DiscardFileSetChanges();
    throw;
  }
}

void TNOXTableManager::Publish(int32_t PublishBy, const std::function<void()>& SaveCatalog) {
  const int32_t OldPublishType = FTable->PublishType();
  const uint32_t OldCheckSum = FTable->CheckSum();
  bool Created = false;
  try {
    WithFreshFileManagers([&] {
      // A log under the table's name while it is unpublished is a leftover of a publish that was
      // rolled back: no entry of it is live.
      if (FPublishedUpdatesManager->FileExists()) FPublishedUpdatesManager->Drop();
      PublishingStep(
          [&] {
            FTable->SetIsPublished(true);
            Created = true;
            CreateFiles();
            FTable->SetPublishType(PublishBy);
            FTable->SetCheckSum();
            MarkFilesModified();
          },
          SaveCatalog);
      CloseFiles();
    });
  } catch (...) {
    FTable->RestorePublishing(false, 0, String());
    FTable->SetPublishType(OldPublishType);
    FTable->AssignCheckSum(OldCheckSum);
    if (Created) RunIgnoringFailure([&] { WithFreshFileManagers([&] { FPublishedUpdatesManager->Drop(); }); });
    throw;
  }
}

void TNOXTableManager::Unpublish(const std::function<void()>& SaveCatalog) {
  const uint32_t OldCheckSum = FTable->CheckSum();
  const int64_t OldPublishedOn = FTable->PublishedOn();
  const String OldPublishID = FTable->PublishID();
  try {
    WithFreshFileManagers([&] {
      PublishingStep(
          [&] {
            CreateFiles();
            FPublishedUpdatesManager->Close();
            FTable->SetIsPublished(false);
            FTable->SetCheckSum();
            MarkFilesModified();
          },
          SaveCatalog);
      CloseFiles();
    });
  } catch (...) {
    FTable->RestorePublishing(true, OldPublishedOn, OldPublishID);
    FTable->AssignCheckSum(OldCheckSum);
    throw;
  }
  // The log becomes its backup copy only once the catalog says the table is unpublished: the
  // journal does not undo a rename.
  WithFreshFileManagers([&] { FPublishedUpdatesManager->CreateBackupCopy(true); });
}

// ---- the log ---------------------------------------------------------------------------------------

void TNOXTableManager::WriteLoggedColumn(TNOXColumn& Column, TNOXRowValue& Value) {
  TNOXMemoryStream& Entry = *FLoggedRowStream;
  Entry.WriteString(Column.GetName());
  Entry.WriteInteger(Column.DataType());
  Entry.WriteInteger(Column.SubType());
  Value.Save(Entry);
}

void TNOXTableManager::LogPublishedUpdate(int32_t RowNumber, TNOXRowValues& RowValues, TNOXTableOperation Operation) {
  if (!FTable->IsPublished()) return;
  TNOXMemoryStream& Entry = *FLoggedRowStream;
  TNOXEmptiedStream Emptied(Entry);
  Entry.SetSize(0);
  Entry.SetPosition(0);
  if (FTable->LoadingUpdates()) {
    TNOXStringsList& IDs = FTable->UpdatePublishIDs();
    Entry.WriteInteger(IDs.Count() + 1);
    for (int32_t i = 0; i < IDs.Count(); ++i) Entry.WriteString(IDs.Strings(i));
  } else {
    Entry.WriteInteger(1);
  }
  Entry.WriteString(FTable->PublishID());
  Entry.WriteInteger(OperationCode(Operation));
  const int64_t TimeStamp = SessionManager().EngineManager().GetNextTimeStamp();
  FPublishedUpdatesManager->SetLastTimeStamp(TimeStamp);
  Entry.WriteLargeInt(TimeStamp);
  TNOXColumns& Columns = FTable->Columns();
  if (Operation != toInsertRow) {
    // The key of the row as stored, before this operation changes it.
    TNOXCachedRowScope Stored(*FRowsetManager, GetRow(RowNumber, dirNone));
    FLoggedRowValues->SetRow(&Stored.Row());
    try {
      const int32_t KeyIndex = PrimaryKeyIndexNumber(*FTable);
      if (KeyIndex < 0) {
        Entry.WriteInteger(0);
      } else {
        TNOXIndexColumns& Key = FTable->Indexes().GetIndex(KeyIndex)->IndexColumns();
        Entry.WriteInteger(Key.Count());
        for (int32_t i = 0; i < Key.Count(); ++i) {
          TNOXColumn& Column = *Key.GetIndexColumn(i)->GetSourceColumn();
          WriteLoggedColumn(Column, FLoggedRowValues->RowValue(Column.Position()));
        }
      }
    } catch (...) {
      FLoggedRowValues->SetRow(nullptr);
      throw;
    }
    FLoggedRowValues->SetRow(nullptr);
  }
  if (Operation != toDeleteRow) {
    const int32_t CountPosition = Entry.Position();
    Entry.WriteInteger(0);
    int32_t Count = 0;
    const bool AllColumns = FTable->PublishType() == 1;
    for (int32_t i = 0; i < Columns.Count(); ++i) {
      TNOXColumn& Column = *Columns.GetColumn(i);
      TNOXRowValue& Value = RowValues.RowValue(Column.Position());
      if (Column.Hidden() || (!AllColumns && !Value.Modified())) continue;
      WriteLoggedColumn(Column, Value);
      ++Count;
    }
    const int32_t End = Entry.Position();
    Entry.SetPosition(CountPosition);
    Entry.WriteInteger(Count);
    Entry.SetPosition(End);
  }
  WritePublishedUpdatesStream(Entry, FTable->PublishCompression());
}

void TNOXTableManager::WritePublishedUpdatesStream(TNOXMemoryStream& PublishedUpdatesStream,
                                                   int32_t PublishedUpdatesCompression) {
  if (!FTable->IsPublished()) return;
  if (PublishedUpdatesStream.Size() == 0 || PublishedUpdatesCompression <= 0) {
    FPublishedUpdatesManager->WriteStream(PublishedUpdatesStream);
    return;
  }
  TNOXEmptiedStream Compressed(*FPublishedUpdatesCompressStream);
  TNOXCompressionManager& Compression = SessionManager().CompressionManager();
  Compression.SetCompressionLevel(PublishedUpdatesCompression);
  PublishedUpdatesStream.SetPosition(0);
  Compression.Compress(PublishedUpdatesStream, *FPublishedUpdatesCompressStream);
  FPublishedUpdatesManager->WriteStream(*FPublishedUpdatesCompressStream);
}

void TNOXTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TNOXMemoryStream& PublishedUpdatesStream,
                                                  bool Decompress) {
  if (!FTable->IsPublished()) return;
  // The change check of the read may take ltRead; it is given up when the read is done.
  TNOXObjectUnlockScope ReleaseRead(*this, ltRead);
  if (!Decompress) {
    FPublishedUpdatesManager->ReadStream(BlockNumber, PublishedUpdatesStream);
    return;
  }
  TNOXEmptiedStream Compressed(*FPublishedUpdatesCompressStream);
  FPublishedUpdatesManager->ReadStream(BlockNumber, *FPublishedUpdatesCompressStream);
  if (FPublishedUpdatesCompressStream->Size() == 0) return;
  PublishedUpdatesStream.SetSize(0);
  PublishedUpdatesStream.SetPosition(0);
  FPublishedUpdatesCompressStream->SetPosition(0);
  SessionManager().CompressionManager().Decompress(*FPublishedUpdatesCompressStream, PublishedUpdatesStream,
                                                   MaxUpdateEntrySize);
}

// ---- saving ----------------------------------------------------------------------------------------

bool TNOXTableManager::SaveUpdates(TNOXStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                                   int64_t& LastTimeStamp, int32_t UpdatesCompression) {
  return MapUpdateErrors(
      ErrSaveUpdates,
      [&] {
        if (!FTable->IsPublished()) NotPublishedError();
        // Only the entries there now are saved (and later emptied): writers may append more.
        const int32_t LastNumber = FPublishedUpdatesManager->LastNumber();
        FSavedUpdateBlocks = 0;
        if (LastNumber == 0) return true;
        TTargetLock Lock(TargetFileStream);
        TNOXEmptiedStream Emptied(*FPublishedUpdatesStream);
        TNOXEmptiedStream EmptiedCompressed(*FPublishedUpdatesCompressStream);
        const int32_t BufferSize = FPublishedUpdatesManager->BufferSize();
        bool Result = true;
        for (int32_t BlockNumber = 1; BlockNumber <= LastNumber;) {
          const int32_t Start = BlockNumber;
          ReadPublishedUpdatesStream(BlockNumber, *FPublishedUpdatesStream, FTable->PublishCompression() > 0);
          LastTimeStamp = GetNextUpdateTimestamp();
          TNOXMemoryStream* Record = FPublishedUpdatesStream.get();
          if (UpdatesCompression > 0 && FPublishedUpdatesStream->Size() > 0) {
            TNOXCompressionManager& Compression = SessionManager().CompressionManager();
            Compression.SetCompressionLevel(UpdatesCompression);
            FPublishedUpdatesCompressStream->SetSize(0);
            FPublishedUpdatesCompressStream->SetPosition(0);
            FPublishedUpdatesStream->SetPosition(0);
            Compression.Compress(*FPublishedUpdatesStream, *FPublishedUpdatesCompressStream);
            Record = FPublishedUpdatesCompressStream.get();
          }
          if (!WriteUpdateRecord(TargetFileStream, *Record)) UpdateFileWriteError();
          FSavedUpdateBlocks = BlockNumber - 1;
          CurrentSize += int64_t(BufferSize) * (BlockNumber - Start);
          // The section is written whole; a stop asked on the way is kept for the answer.
          const int32_t Percent = TotalUpdatesSize > 0 ? int32_t(CurrentSize * 100 / TotalUpdatesSize) : 100;
          if (!SessionManager().CheckProgressInterval(Percent)) Result = false;
        }
        return Result;
      },
      [&](StringView Msg) { SaveUpdatesUnknownError(Msg); });
}

void TNOXTableManager::SaveUpdatesToStream(TNOXMemoryStream& TargetStream, bool WriteSize) {
  MapUpdateErrors(
      ErrSaveUpdates,
      [&] {
        if (!FTable->IsPublished()) NotPublishedError();
        const int32_t SizePosition = TargetStream.Position();
        if (WriteSize) TargetStream.WriteInteger(0);
        TNOXEmptiedStream Emptied(*FPublishedUpdatesStream);
        int64_t Total = 0;
        const int32_t LastNumber = FPublishedUpdatesManager->LastNumber();
        for (int32_t BlockNumber = 1; BlockNumber <= LastNumber;) {
          ReadPublishedUpdatesStream(BlockNumber, *FPublishedUpdatesStream, FTable->PublishCompression() > 0);
          if (!WriteUpdateRecord(TargetStream, *FPublishedUpdatesStream)) UpdateFileWriteError();
          Total += int64_t(FPublishedUpdatesStream->Size()) + 4;
        }
        FSavedUpdateBlocks = LastNumber;
        if (!WriteSize) return;
        if (Total > INT32_MAX) UpdateFileWriteError();
        const int32_t End = TargetStream.Position();
        TargetStream.SetPosition(SizePosition);
        TargetStream.WriteInteger(int32_t(Total));
        TargetStream.SetPosition(End);
      },
      [&](StringView Msg) { SaveUpdatesUnknownError(Msg); });
}

void TNOXTableManager::EmptyUpdates() {
  if (!FTable->IsPublished()) return;
  // Writers are kept out while the log is cut, so that no entry comes between the count and the cut.
  TNOXObjectLockScope Transaction(*this, ltTransaction);
  StartWritingFiles();
  // Without a save before it (a discard of cached updates), the whole log goes.
  const int32_t LastNumber = FPublishedUpdatesManager->LastNumber();
  const int32_t Saved = FSavedUpdateBlocks < 0 ? LastNumber : std::min(FSavedUpdateBlocks, LastNumber);
  FSavedUpdateBlocks = NoSavedUpdates;
  try {
    KeepUnsavedUpdates(Saved);
    FlushFileSet(true);
  } catch (...) {
    DiscardFileSetChanges();
    throw;
  }
}

void TNOXTableManager::KeepUnsavedUpdates(int32_t SavedBlocks) {
  const int32_t LastNumber = FPublishedUpdatesManager->LastNumber();
  std::vector<std::unique_ptr<TNOXMemoryStream>> Kept;
  for (int32_t BlockNumber = SavedBlocks + 1; BlockNumber <= LastNumber;) {
    auto Entry = std::make_unique<TNOXMemoryStream>(SessionManager().CharacterSet());
    FPublishedUpdatesManager->ReadStream(BlockNumber, *Entry);
    Kept.push_back(std::move(Entry));
  }
  FPublishedUpdatesManager->Empty();
  for (auto& Entry : Kept) FPublishedUpdatesManager->WriteStream(*Entry);
}

// ---- loading ---------------------------------------------------------------------------------------

void TNOXTableManager::BeginLoadUpdates(bool NoTriggers) {
  FPublishedUpdatesIndexNumber = PrimaryKeyIndexNumber(*FTable);
  if (FPublishedUpdatesIndexNumber < 0) NoPrimaryKeyError();
  if (!NoTriggers) return;
  TNOXTriggers& Triggers = FTable->Triggers();
  for (int32_t i = 0; i < Triggers.Count(); ++i) {
    Triggers.GetTrigger(i)->SaveEnabled();
    Triggers.GetTrigger(i)->SetEnabled(false);
  }
}

void TNOXTableManager::EndLoadUpdates(bool NoTriggers) {
  FPublishedUpdatesStream->SetSize(0);
  if (!NoTriggers) return;
  TNOXTriggers& Triggers = FTable->Triggers();
  for (int32_t i = 0; i < Triggers.Count(); ++i) Triggers.GetTrigger(i)->RestoreEnabled();
}

int32_t TNOXTableManager::LoadNextUpdate(TNOXStream& SourceFileStream, int64_t, int64_t& CurrentSize,
                                         int32_t UpdatesCompression) {
  return MapUpdateErrors(
      ErrLoadUpdates,
      [&] {
        TTargetLock Lock(SourceFileStream);
        int32_t Length = 0;
        if (SourceFileStream.ReadInteger(Length) != 4) UpdateFileReadError();
        // The length comes from the file: it must fit what the file still holds.
        const int64_t Left = SourceFileStream.GetSize() - SourceFileStream.GetPosition();
        if (Length < 0 || Length > MaxUpdateEntrySize || Length > Left) UpdateFileReadError();
        // An empty record empties the buffer: applying the entry before it again would repeat it.
        FPublishedUpdatesStream->SetSize(0);
        if (Length > 0) {
          TNOXMemoryStream& Entry = *FPublishedUpdatesStream;
          Entry.SetSize(Length);
          Entry.SetPosition(0);
          if (SourceFileStream.Read(Entry.Memory(), Length) != Length) UpdateFileReadError();
          if (UpdatesCompression > 0) {
            TNOXEmptiedStream Compressed(*FPublishedUpdatesCompressStream);
            FPublishedUpdatesCompressStream->SetSize(0);
            FPublishedUpdatesCompressStream->SetPosition(0);
            SessionManager().CompressionManager().Decompress(Entry, *FPublishedUpdatesCompressStream,
                                                             MaxUpdateEntrySize);
            Entry.SetSize(0);
            Entry.SetPosition(0);
            FPublishedUpdatesCompressStream->SetPosition(0);
            const int32_t Size = FPublishedUpdatesCompressStream->Size();
            if (Entry.CopyFrom(*FPublishedUpdatesCompressStream, Size) != Size) UpdateFileReadError();
          }
        }
        CurrentSize += int64_t(Length) + 4;
        return Length + 4;
      },
      [&](StringView Msg) { LoadUpdatesUnknownError(Msg); });
}

void TNOXTableManager::ReadUpdatePublishIDs() {
  TEntryReader Reader(*this, *FPublishedUpdatesStream);
  TNOXStringsList& IDs = FTable->UpdatePublishIDs();
  IDs.Clear();
  const int32_t Count = Reader.Count(4);
  for (int32_t i = 0; i < Count; ++i) IDs.Add(Reader.Text());
}

int64_t TNOXTableManager::GetNextUpdateTimestamp() {
  TNOXMemoryStream& Entry = *FPublishedUpdatesStream;
  if (Entry.Size() == 0) return 0;  // an empty record: nothing to order or apply
  Entry.SetPosition(0);
  TEntryReader Reader(*this, Entry);
  const int32_t Count = Reader.Count(4);
  for (int32_t i = 0; i < Count; ++i) Reader.Text();
  Reader.Integer();
  return Reader.LargeInt();
}

void TNOXTableManager::LoadUpdate(bool IgnoreMissingUpdates) {
  MapUpdateErrors(
      ErrLoadUpdates, [&] { ApplyUpdate(IgnoreMissingUpdates); },
      [&](StringView Msg) { LoadUpdatesUnknownError(Msg); });
}

void TNOXTableManager::ApplyUpdate(bool IgnoreMissingUpdates) {
  TNOXMemoryStream& Entry = *FPublishedUpdatesStream;
  if (Entry.Size() == 0) return;
  TLoadingUpdatesScope Loading(*FTable);
  Entry.SetPosition(0);
  ReadUpdatePublishIDs();
  // An entry that passed through this table already is not applied again.
  if (FTable->UpdatePublishIDs().IndexOf(FTable->PublishID()) >= 0 && FTable->IsPublished()) return;
  TEntryReader Reader(*this, Entry);
  FPublishedUpdatesRowValues->Clear();
  const int32_t Operation = Reader.Integer();
  Reader.LargeInt();
  LoadUpdateColumns(*FPublishedUpdatesRowValues);
  ApplyLoadedOperation(Operation, Entry.Position(), IgnoreMissingUpdates);
}

bool TNOXTableManager::ApplyLoadedOperation(int32_t Operation, int32_t ColumnsPosition, bool IgnoreMissingUpdates) {
  if (Operation < OpInsert || Operation > OpDelete) return false;
  TNOXRowValues* LoadedValues = FPublishedUpdatesRowValues.get();
  TNOXRowValues* NewValues = FPublishedUpdatesNewRowValues.get();
  bool Result = false;
  bool Retry = false;
  do {
    Retry = false;
    bool Aborted = false;
    FPublishedUpdatesStream->SetPosition(ColumnsPosition);
    try {
      if (Operation == OpInsert) NewValues->Clear();
      ExecuteBeforeTriggers(LoadedValues, NewValues, Aborted, toLoadRow, toLoadRow);
      if (Aborted) break;
      int32_t Number = 0;
      int32_t Version = 0;
      int32_t UpdateCounter = 0;
      if (Operation == OpInsert) {
        for (int32_t i = 0; i < LoadedValues->Count(); ++i) NewValues->RowValue(i).Assign(LoadedValues->RowValue(i));
        Insert(*NewValues, Number, Version, UpdateCounter, false);
      } else {
        if (!FindUpdateRow(Operation, IgnoreMissingUpdates)) return false;
        Version = FPublishedUpdatesNewRow->Version();
        UpdateCounter = FPublishedUpdatesNewRow->UpdateCounter();
        if (Operation == OpUpdate) {
          LoadUpdateColumns(*NewValues);
          Update(this, *NewValues, FPublishedUpdatesRowNumber, Version, UpdateCounter, true);
        } else {
          Delete(this, *NewValues, FPublishedUpdatesRowNumber, Version, UpdateCounter);
        }
      }
      Result = true;
      ExecuteAfterTriggers(LoadedValues, NewValues, Aborted, toLoadRow, toLoadRow);
      if (Aborted) break;
    } catch (const ENOXException& E) {
      if (!ExecuteErrorTriggers(E, LoadedValues, Aborted, Retry, toLoadRow, toLoadRow, NewValues)) throw;
      if (Aborted) break;
    }
  } while (Retry);
  return Result;
}

void TNOXTableManager::LoadUpdateColumns(TNOXRowValues& RowValues) {
  TEntryReader Reader(*this, *FPublishedUpdatesStream);
  ReadColumnList(*this, Reader, RowValues, [](TNOXColumn&, TNOXRowValue&) {});
}

bool TNOXTableManager::FindUpdateRow(int32_t Operation, bool IgnoreMissingUpdates) {
  const int32_t KeyIndex = FPublishedUpdatesIndexNumber;
  if (FindRowByIndex(*FPublishedUpdatesNewRow, *FPublishedUpdatesRowValues, true, KeyIndex)) {
    FPublishedUpdatesRowNumber = FIndexNavigators[size_t(KeyIndex)]->GetRowNumber();
    FPublishedUpdatesNewRowValues->Reset();
    return true;
  }
  if (Operation == OpUpdate && !IgnoreMissingUpdates)
    UpdateRowNotFoundError(KeyValuesToCommaText(*FKeyValues[size_t(KeyIndex)]));
  return false;
}

void TNOXTableManager::LoadUpdatesFromStream(TNOXMemoryStream& SourceStream, int64_t TotalTableUpdatesSize,
                                             bool IgnoreMissingUpdates) {
  if (TotalTableUpdatesSize <= 0) return;
  MapUpdateErrors(
      ErrLoadUpdates,
      [&] {
        TNOXEmptiedStream Emptied(*FPublishedUpdatesStream);
        int64_t Consumed = 0;
        // Every record must lie within the total and the stream: damaged input ends with an error
        // instead of a read past either.
        while (Consumed < TotalTableUpdatesSize) {
          if (TotalTableUpdatesSize - Consumed < 4 || SourceStream.Available() < 4) UpdateFileReadError();
          const int32_t Length = SourceStream.ReadInteger();
          Consumed += 4;
          if (Length < 0 || Length > MaxUpdateEntrySize || Length > TotalTableUpdatesSize - Consumed ||
              Length > SourceStream.Available())
            UpdateFileReadError();
          if (Length > 0) {
            TNOXMemoryStream& Entry = *FPublishedUpdatesStream;
            Entry.SetSize(Length);
            Entry.SetPosition(0);
            SourceStream.Read(Entry.Memory(), Length);
            ApplyUpdate(IgnoreMissingUpdates);
          }
          Consumed += Length;
        }
      },
      [&](StringView Msg) { LoadUpdatesUnknownError(Msg); });
}

// ---- describing --------------------------------------------------------------------------------------

void TNOXTableManager::LoadUpdatesIntoTable(TNOXTableManager& TargetTableManager) {
  MapUpdateErrors(
      ErrLoadUpdates, [&] { DescribeUpdate(TargetTableManager); },
      [&](StringView Msg) { LoadUpdatesUnknownError(Msg); });
}

String TNOXTableManager::DescribeUpdateColumns(TNOXRowValues& RowValues) {
  TEntryReader Reader(*this, *FPublishedUpdatesStream);
  String Lines;
  ReadColumnList(*this, Reader, RowValues, [&](TNOXColumn& Column, TNOXRowValue& Value) {
    Lines += Column.GetName() + u": " + Value.AsString() + u"\r\n";
  });
  return Lines;
}

void TNOXTableManager::DescribeUpdate(TNOXTableManager& TargetTableManager) {
  if (FPublishedUpdatesStream->Size() == 0) return;
  std::unique_ptr<TNOXRowsetRow> Row = TargetTableManager.CreateNewRow();
  TNOXRowsetRowValues Values(TargetTableManager.GetRowsetManager(), &TargetTableManager.GetColumns(), true);
  Values.SetRow(Row.get());
  Values.Clear();
  TNOXMemoryStream& Entry = *FPublishedUpdatesStream;
  Entry.SetPosition(0);
  ReadUpdatePublishIDs();
  TEntryReader Reader(*this, Entry);
  const int32_t Operation = Reader.Integer();
  const int64_t TimeStamp = Reader.LargeInt();
  if (Operation < OpInsert || Operation > OpDelete) UpdateFileReadError();
  static constexpr const char16_t* TypeNames[] = {u"Insert", u"Update", u"Delete"};
  Values.RowValue(1).SetAsString(FTable->GetName());
  Values.RowValue(2).SetAsString(TypeNames[Operation - 1]);
  Values.RowValue(3).SetAsTimeStamp(TimeStamp);
  Values.RowValue(4).SetAsString(FTable->UpdatePublishIDs().Text());
  FPublishedUpdatesNewRowValues->Clear();
  if (Operation != OpInsert) Values.RowValue(5).SetAsString(DescribeUpdateColumns(*FPublishedUpdatesNewRowValues));
  if (Operation != OpDelete) Values.RowValue(6).SetAsString(DescribeUpdateColumns(*FPublishedUpdatesNewRowValues));
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t UpdateCounter = 0;
  TargetTableManager.Insert(Values, Number, Version, UpdateCounter, false);
  Values.SetRow(nullptr);
}

}  // namespace nox
