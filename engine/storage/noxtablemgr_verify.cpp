// Verify, repair and optimize of a base table: the structure check of each table file, the logical
// pass over every row slot (string sizes, BLOB claims, constraints, index entries), the repair that
// mends what the pass found and rebuilds the damaged indexes, and the copy of every row into new
// files in the order of an index.
//
// A repair of a disk table runs as one commit of the session's rollback journal: every flush in it
// (the writes of the repair, the rebuilds' cache flushes, an emptied index file) journals the images
// it overwrites first, so that a crash at any point leaves the files as before the repair or as
// after it, and a failure puts them back at once.
#include <algorithm>

#include "noxbitmap.h"
#include "noxblobfile.h"
#include "noxcolumns.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxindexes.h"
#include "noxjournal.h"
#include "noxliteral.h"
#include "noxrenamefree.h"
#include "noxrow.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"
#include "noxwords.h"

namespace nox {

namespace {

constexpr char16_t MsgVerifyStarted[] = u"Verification of the %s %s started at %s";
constexpr char16_t MsgVerifyEnded[] = u"Verification of the %s %s ended at %s";
constexpr char16_t MsgOptimizeStarted[] = u"Optimization of the %s %s started at %s";
constexpr char16_t MsgOptimizeEnded[] = u"Optimization of the %s %s ended at %s";
constexpr char16_t MsgColumnFinding[] = u"Verification error for the %s %s in the %s %s (%s) - %s";
constexpr char16_t MsgRowFinding[] = u"Verification error for the %s %s (%s) - %s";
constexpr char16_t MsgStringSize[] = u"Invalid string column size in the row %s (%s)";
constexpr char16_t MsgBlobNumber[] = u"Invalid BLOB block number in the row %s (%s)";
constexpr char16_t MsgBlobVersion[] = u"Invalid BLOB row version in the row %s (%s)";
constexpr char16_t MsgBlobSize[] = u"Invalid BLOB size in the row %s (%s)";
constexpr char16_t MsgRepairDeletedRow[] = u"Row %s deleted (%s)";
constexpr char16_t RsnOtherColumns[] =
    u"The internal structure does not match the structure in the catalog and the rows do not read under the "
    u"catalog's columns: the files are left as they are";
constexpr char16_t MsgStructureAdopted[] =
    u"The files of the %s %s were saved for another structure of it: they take the catalog's, and the index file, "
    u"kept as %s, is rebuilt";
constexpr char16_t StatusRowPass[] = u"Verifying table contents (logical)";
constexpr char16_t StatusRebuild[] = u"Rebuilding index %s";
constexpr char16_t OptimizeRowErrorFormat[] = u"The optimization could not complete due to an error with the row %s (%s)";
// A rebuild pass that raises empties the index file and starts again; the second failure passes on.
constexpr int32_t MaxRebuildFailures = 2;

// "<type name> <name> started/ended at <now>", through the session's log.
void LogBoundary(TNOXTableManager& Manager, StringView Template) {
  TNOXBaseTable& Table = Manager.BaseTable();
  Manager.LogMessage(
      FormatMsg(Template, {Table.GetTypeName(), Table.GetName(), FormatTimeStamp(CurrentTimeStamp(false), true)}));
}

// Logs the start line now and the end line when the scope ends, also when an exception passes.
class TBoundaryLogScope {
public:
  TBoundaryLogScope(TNOXTableManager& Manager, StringView Started, StringView Ended) : FManager(Manager), FEnded(Ended) {
    LogBoundary(FManager, Started);
  }
  ~TBoundaryLogScope() {
    try {
      LogBoundary(FManager, FEnded);
    } catch (...) {
    }
  }
  TBoundaryLogScope(const TBoundaryLogScope&) = delete;
  TBoundaryLogScope& operator=(const TBoundaryLogScope&) = delete;

private:
  TNOXTableManager& FManager;
  StringView FEnded;
};

// One commit of the rollback journal around a repair: every file of the set flushes through it.
// Commit syncs and empties the journal; a scope left without Commit puts the files back as they
// were and drops every cached change. Nothing for a table without a journal.
class TRepairCommitScope {
public:
  TRepairCommitScope(TNOXRollbackJournal* Journal, std::vector<TNOXTableFileManager*> Files)
      : FJournal(Journal), FFiles(std::move(Files)) {
    if (FJournal == nullptr) return;
    FJournal->BeginCommit();
    for (TNOXTableFileManager* File : FFiles) File->SetJournal(FJournal);
  }
  ~TRepairCommitScope() {
    if (FJournal == nullptr) return;
    for (TNOXTableFileManager* File : FFiles) File->SetJournal(nullptr);
    Abort();
  }
  void Commit() {
    if (FJournal != nullptr) FJournal->EndCommit(true);
  }
  // Puts the journaled files back now.
  void Abort() noexcept {
    if (FJournal == nullptr || !FJournal->InCommit()) return;
    try {
      FJournal->AbortCommit();
    } catch (...) {
      // The journal stays for the next recovery, which puts the files back.
    }
  }
  TRepairCommitScope(const TRepairCommitScope&) = delete;
  TRepairCommitScope& operator=(const TRepairCommitScope&) = delete;

private:
  TNOXRollbackJournal* FJournal;
  std::vector<TNOXTableFileManager*> FFiles;
};

// The row's identification in every row finding (its primary-key values as text). A key that
// cannot be read (a damaged value in it) names the row by its number instead.
String VerifiedRowKey(TNOXTableManager& Manager, TNOXRowValues& Values, int32_t RowNumber) {
  try {
    return RowKeyText(Manager, Values);
  } catch (const ENOXException&) {
    return IntegerToStr(RowNumber);
  }
}

// A BLOB block in use for the scope.
class TNOXBlockScope {
public:
  TNOXBlockScope(TNOXBlobManager& Blobs, TNOXChainBlock* Block) : FBlobs(Blobs), FBlock(Block) {}
  ~TNOXBlockScope() { FBlobs.PutBlock(FBlock); }
  TNOXBlockScope(const TNOXBlockScope&) = delete;
  TNOXBlockScope& operator=(const TNOXBlockScope&) = delete;

private:
  TNOXBlobManager& FBlobs;
  TNOXChainBlock* FBlock;
};

// The checks of one row slot of the row pass, with what they share.
struct TRowCheck {
  TNOXTableManager& Manager;
  TNOXRowsetRow& Row;
  TNOXRowsetRowValues& Values;
  int32_t RowNumber;
  bool Repair;
  bool& FoundErrors;

  String Key() { return VerifiedRowKey(Manager, Values, RowNumber); }
  void ColumnFinding(TNOXColumn& Column, StringView Template, int32_t Value) {
    FoundErrors = true;
    Manager.LogRowVerifyError(FormatMsg(Template, {Key(), IntegerToStr(Value)}), &Column, Repair);
  }
  void Modified() { Row.SetModified(true); }
};

// A VarChar longer than its column: logged, and cut to the column's length by a repair.
void CheckStringSize(TRowCheck& Check, TNOXColumn& Column) {
  auto& Value = static_cast<TNOXStaticRowValue&>(Check.Values.RowValue(Column.Position()));
  const int32_t Count = Value.StoredVarCharCount();
  if (Count <= Column.Length()) return;
  if (Check.Repair) {
    // Cut first, so that the row's key can be read for the finding.
    Value.CutStoredVarChar(Column.Length());
    Check.Modified();
  }
  Check.ColumnFinding(Column, MsgStringSize, Count);
}

// A BLOB value's start block: claimed once, a start block, of the row's version and size; a value
// without a block has no size.
void CheckBlob(TRowCheck& Check, TNOXColumn& Column, TNOXBlobManager& Blobs, TNOXSparseBitmap& Claimed) {
  TNOXRowValue& Value = Check.Values.RowValue(Column.Position());
  const int32_t Block = Value.GetBlobBlockNumber();
  int32_t Size = Value.GetBlobSize();
  const auto EmptyValue = [&] {
    if (!Check.Repair) return;
    Value.SetBlobBlockNumber(0);
    Value.SetBlobSize(0);
    Size = 0;
    Check.Modified();
  };
  // No block holds no bytes: a size there (negative, which a read refuses) is emptied.
  if (Block == 0) {
    if (Size == 0) return;
    Check.ColumnFinding(Column, MsgBlobSize, Size);
    EmptyValue();
    return;
  }
  if (Block < 0 || Block > Blobs.LastNumber() || Claimed.BitSet(Block)) {
    Check.ColumnFinding(Column, MsgBlobNumber, Block);
    EmptyValue();
    return;
  }
  Claimed.SetBit(Block);
  auto* Start = static_cast<TNOXBlobBlock*>(Blobs.GetBlock(Block, false, 0));
  TNOXBlockScope Release(Blobs, Start);
  if (Start->BlockType() != btStart) {
    Check.ColumnFinding(Column, MsgBlobNumber, Start->BlockType());
    EmptyValue();
    return;
  }
  // A value is read only from a start block of the row's own version (any other raises 1007): a
  // block of another version under a value that has bytes cannot be read, and is the row's to mend.
  const int32_t RowVersion = Check.Row.Version();
  const bool OtherVersion = Size != 0 ? Start->Version() != RowVersion : Start->Version() == 0 && RowVersion > 0;
  if (OtherVersion) {
    Check.ColumnFinding(Column, MsgBlobVersion, Start->Version());
    if (!Check.Repair) return;
    Start->SetVersion(RowVersion);
  }
  // The row's size must be the chain's, also for a block whose version the repair just took
  // over: otherwise the next verification would find the size of a block it called fixed.
  if (Size == 0 || Start->Version() != RowVersion || Start->TotalSize() == Size) return;
  Check.ColumnFinding(Column, MsgBlobSize, Start->TotalSize());
  if (Check.Repair) {
    Value.SetBlobSize(Start->TotalSize());
    Check.Modified();
  }
}

// The row against its constraints; a violation (1004) is logged as the row's deletion and, with
// repair, carried out. Other failures (a referenced table that is not open) are no finding.
void CheckRowConstraints(TRowCheck& Check) {
  TNOXTableManager& Manager = Check.Manager;
  try {
    Manager.CheckConstraints(Check.Values, Check.RowNumber, toVerifyRow, false);
    Manager.UnlockForeignKeyTargets();
  } catch (const ENOXException& E) {
    RunIgnoringFailure([&] { Manager.UnlockForeignKeyTargets(); });
    if (E.ErrorCode() != ErrConstraint) return;
    Check.FoundErrors = true;
    Manager.LogRowVerifyError(FormatMsg(MsgRepairDeletedRow, {Check.Key(), E.ErrorMsg()}), nullptr, Check.Repair);
    if (Check.Repair) Manager.DeleteVerifiedRow(Check.Row, Check.Values, Check.RowNumber);
  }
}

// Each index that is not marked yet holds the row's entry; one that lacks it is marked.
void CheckIndexEntries(TRowCheck& Check) {
  TNOXTableManager& Manager = Check.Manager;
  TNOXIndexes& Indexes = Manager.BaseTable().Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) {
    TNOXIndex& Index = *Indexes.GetIndex(i);
    if (Index.RequiresRebuild()) continue;
    bool Found = false;
    try {
      Found = Index.IndexType() == itText ? Manager.VerifyTextIndexKeys(Check.Values, Check.RowNumber, i)
                                          : Manager.VerifyIndexKey(Check.Values, Check.RowNumber, i);
    } catch (const ENOXException&) {
      // A damaged index page, or a value of the row that cannot be read into its key.
    }
    if (!Found) {
      Check.FoundErrors = true;
      Index.SetRequiresRebuild(true);
    }
  }
}

// Whether a row's bytes read as the columns' values: each stored column's flag 0 or 1, the RowID
// (column 0) present, a VarChar's count within its column's length.
bool RowReadsUnderColumns(TNOXRowsetRowValues& Values, TNOXColumns& Columns) {
  const uint8_t* Bytes = Values.BufferStream()->Memory();
  for (int32_t c = 0; c < Columns.Count(); ++c) {
    TNOXColumn& Column = *Columns.GetColumn(c);
    if (Column.Computed()) continue;
    const uint8_t Flag = Bytes[Column.RowOffset()];
    if (Flag > 1 || (c == 0 && Flag == 0)) return false;
    const bool VarChar = Column.DataType() == dtChar && Column.SubType() == 0;
    if (Flag == 1 && VarChar &&
        static_cast<TNOXStaticRowValue&>(Values.RowValue(c)).StoredVarCharCount() > Column.Length())
      return false;
  }
  return true;
}

// Whether the rows file holds exactly its header's rows and every active one reads under the
// catalog's columns.
bool RowsReadUnderCatalog(TNOXTableManager& Manager) {
  TNOXRowsetManager& Rows = *Manager.GetRowsetManager();
  const int64_t Stored = std::max<int64_t>(Rows.FileStream()->GetSize() - Rows.AvailableHeaderSize(), 0);
  if (Stored % Rows.BufferSize() != 0 || Stored / Rows.BufferSize() != Rows.LastNumber()) return false;
  TNOXColumns& Columns = Manager.GetColumns();
  TNOXRowsetRowValues Values(&Rows, &Columns, true);
  for (int32_t i = 1; i <= Rows.LastNumber(); ++i) {
    TNOXCachedRowScope Cached(Rows, Manager.GetRow(i, dirForward));
    const uint8_t Status = Cached.Row().Status();
    if (Status == rsDeleted || Status == rsReused) continue;
    if (Status != rsActive) return false;
    Values.SetRow(&Cached.Row());
    bool Reads = false;
    try {
      Reads = RowReadsUnderColumns(Values, Columns);
    } catch (const ENOXException&) {
      // A value the row cannot hold: the row does not read under these columns.
    }
    Values.SetRow(nullptr);
    if (!Reads) return false;
  }
  return true;
}

// Whether a file of the set was saved for another structure of the table than the catalog's.
bool SavedForOtherStructure(const std::vector<TNOXTableFileManager*>& Files, TNOXBaseTable& Table) {
  return std::any_of(Files.begin(), Files.end(),
                     [&](TNOXTableFileManager* File) { return File->CheckSum() != Table.CheckSum(); });
}

// Copies the index file whole to the first free "<index file>.SetAsideN" and answers that name.
String KeepIndexFileAside(TNOXTableManager& Manager) {
  TNOXIndexManager& Index = *Manager.GetIndexManager();
  TNOXFileManager& Files = Manager.FileManager();
  // Copied under a working name first, so that a numbered copy is always whole.
  const String Copying = Index.FullFileName() + u".Copying";
  {
    std::unique_ptr<TNOXFileStream> Copy = Files.CreateFile(Copying, true, false, false);
    TNOXFileStream& Source = *Index.FileStream();
    TNOXStreamLock CopyLock(*Copy);
    TNOXStreamLock SourceLock(Source);
    Source.SetPosition(0);
    if (Copy->CopyFrom(Source, 0) != Source.GetSize()) Manager.MetadataError(u"The index file cannot be copied");
    Copy->Flush();
  }
  return RenameToFirstFree(Files, Copying, Index.FullFileName() + u".SetAside");
}

// Files saved for another structure of the table (its catalog entry lost, the catalog read from
// its backup copy): when every row reads under the catalog's columns, the index file, which holds
// the other structure's trees, is kept aside as a copy and emptied for the rebuild of every index;
// otherwise 100 and nothing changes.
void AdoptCatalogStructure(TNOXTableManager& Manager) {
  if (!RowsReadUnderCatalog(Manager)) Manager.MetadataError(RsnOtherColumns);
  const String Kept = KeepIndexFileAside(Manager);
  TNOXBaseTable& Table = Manager.BaseTable();
  Manager.LogMessage(FormatMsg(MsgStructureAdopted, {Table.GetTypeName(), Table.GetName(), Kept}));
  Manager.GetIndexManager()->Empty();
}

// The copy of optimize goes position by position, so each identity counter of the new files goes
// on where this table's stands (the header copy matches columns by their alteration's old
// positions, which a copy of the same definition does not set).
void CarryIdentityCounters(TNOXRowsetManager& Rows, TNOXTableManager& NewTableManager) {
  TNOXRowsetManager& NewRows = *NewTableManager.GetRowsetManager();
  TNOXColumns& Columns = Rows.Table().Columns();
  TNOXColumns& NewColumns = NewTableManager.GetColumns();
  for (int32_t i = 0; i < std::min(Columns.Count(), NewColumns.Count()); ++i)
    if (Columns.GetColumn(i)->Identity() && NewColumns.GetColumn(i)->Identity())
      NewRows.SetLastValue(i, Rows.LastValue(i));
}

}  // namespace

// ---- verify ---------------------------------------------------------------------------------------

bool TNOXTableManager::Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly) {
  TBoundaryLogScope Log(*this, MsgVerifyStarted, MsgVerifyEnded);
  FConstraintsDeletedRows = false;
  FIndexBuildDeletedRows = false;
  // The files are checked as the disk holds them: what waits in the caches goes there first.
  Write(true);
  TRepairCommitScope Commit(RepairErrors && Journaled() ? DatabaseManager()->RollbackJournal(*FFileManager) : nullptr,
                            RepairErrors ? FileSet() : std::vector<TNOXTableFileManager*>());
  try {
    if (RepairErrors && SavedForOtherStructure(FileSet(), *FTable)) {
      AdoptCatalogStructure(*this);
      MarkIndexesForRebuild();
      // The file checks that follow see the emptied index file, and the headers the catalog's checksum.
      MarkFilesModified();
      Write(true);
    }
    bool Result = VerifyFiles(FoundErrors, RepairErrors);
    if (Result && !StructureOnly) Result = VerifyRows(FoundErrors, RepairErrors);
    if (Result && RepairErrors) {
      if (FoundErrors) {
        MarkFilesModified();
        Write(true);
      }
      Result = RebuildIndexes();
      if (Result && (FConstraintsDeletedRows || FIndexBuildDeletedRows)) Result = FRowsetManager->Verify(FoundErrors, true);
      if (FoundErrors) MarkFilesModified();
      // Synced, since the journal forgets the images once the commit ends.
      Write(true);
    }
    Commit.Commit();
    return Result;
  } catch (...) {
    Commit.Abort();
    if (RepairErrors) DiscardFileSetChanges();
    throw;
  }
}

bool TNOXTableManager::VerifyFiles(bool& FoundErrors, bool RepairErrors) {
  for (TNOXTableFileManager* File : FileSet()) {
    bool Found = false;
    const bool Result = File->Verify(Found, RepairErrors);
    FoundErrors = FoundErrors || Found;
    if (!Result) return false;
  }
  return true;
}

bool TNOXTableManager::VerifyRows(bool& FoundErrors, bool RepairErrors) {
  TNOXStorageSessionManager& Session = SessionManager();
  Session.VerifyStatusMessage(0, *FTable, StatusRowPass);
  TNOXProgressScope Progress(Session);
  TNOXColumns& Columns = FTable->Columns();
  TNOXSparseBitmap Claimed(true, false, 0);
  if (Columns.HasBlobColumns()) Claimed.SetBitCount(FBlobManager->LastNumber());
  TNOXRowsetRowValues Values(FRowsetManager.get(), &Columns, true);
  const int32_t LastNumber = FRowsetManager->LastNumber();
  bool Result = true;
  for (int32_t i = 1; Result && i <= LastNumber; ++i) {
    TNOXCachedRowScope Cached(*FRowsetManager, GetRow(i, dirForward));
    TRowCheck Check{*this, Cached.Row(), Values, i, RepairErrors, FoundErrors};
    Values.SetRow(&Cached.Row());
    try {
      for (int32_t c = 0; c < Columns.Count(); ++c) {
        TNOXColumn& Column = *Columns.GetColumn(c);
        if (Column.Computed()) continue;
        if (Column.DataType() == dtChar && Column.SubType() == 0) CheckStringSize(Check, Column);
        else if (Column.DataType() == dtBlob) CheckBlob(Check, Column, *FBlobManager, Claimed);
      }
      if (Cached.Row().Status() != rsDeleted) CheckRowConstraints(Check);
      if (Cached.Row().Status() != rsDeleted) CheckIndexEntries(Check);
    } catch (...) {
      Values.SetRow(nullptr);
      throw;
    }
    Values.SetRow(nullptr);
    Result = Session.CheckProgressInterval(TruncPercent(i, LastNumber));
  }
  return Result;
}

bool TNOXTableManager::VerifyIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(IndexNumber)];
  BuildKeyValues(RowValues, IndexNumber, true);
  return Navigator.Verify(*FKeyValues[size_t(IndexNumber)], RowNumber);
}

bool TNOXTableManager::VerifyTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  std::unique_ptr<TNOXWordList> Words = BuildRowWordList(RowValues, IndexNumber);
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(IndexNumber)];
  TNOXIndexKeyValues& Key = *FKeyValues[size_t(IndexNumber)];
  const int32_t RowID = RowValues[0].AsInteger();
  for (int32_t i = 0; i < Words->NumWords(); ++i) {
    Key[0].SetAsString(Words->Words(i).Value());
    Key.SetRowID(RowID);
    if (!Navigator.Verify(Key, RowNumber)) return false;
  }
  return true;
}

void TNOXTableManager::LogRowVerifyError(StringView Msg, TNOXColumn* Column, bool Fixed) {
  TNOXStorageSessionManager& Session = SessionManager();
  const String FixedText = Session.GetFixedText(Fixed);
  if (Column != nullptr)
    LogMessage(FormatMsg(MsgColumnFinding, {Column->GetTypeName(), Column->GetName(), FTable->GetName(),
                                            FTable->GetTypeName(), Msg, FixedText}));
  else
    LogMessage(FormatMsg(MsgRowFinding, {FTable->GetName(), FTable->GetTypeName(), Msg, FixedText}));
}

void TNOXTableManager::VerifyStatusMessage(StringView Detail) { SessionManager().VerifyStatusMessage(0, *FTable, Detail); }
void TNOXTableManager::StartProgress() { SessionManager().StartProgress(); }
bool TNOXTableManager::CheckProgressInterval(int32_t Percent) { return SessionManager().CheckProgressInterval(Percent); }
void TNOXTableManager::EndProgress() { SessionManager().EndProgress(); }

// ---- repair ---------------------------------------------------------------------------------------

void TNOXTableManager::DeleteVerifiedRow(TNOXRowsetRow& Row, TNOXRowValues& Values, int32_t RowNumber) {
  // The row leaves the indexes that still find it, so that the rows after it are not judged
  // against it (a row repeating its key would be deleted too). A damaged index may refuse: it is
  // rebuilt anyway.
  TNOXIndexes& Indexes = FTable->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) {
    RunIgnoringFailure([&] {
      if (Indexes.GetIndex(i)->IndexType() == itText)
        DeleteTextIndexKeys(Values, RowNumber, i);
      else
        DeleteIndexKey(Values, RowNumber, i);
    });
  }
  FRowsetManager->FreeRow(Row);
  FConstraintsDeletedRows = true;
  MarkIndexesForRebuild();
}

void TNOXTableManager::MarkIndexesForRebuild() {
  TNOXIndexes& Indexes = FTable->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) Indexes.GetIndex(i)->SetRequiresRebuild(true);
}

bool TNOXTableManager::RebuildIndexes() {
  TNOXIndexes& Indexes = FTable->Indexes();
  int32_t Failures = 0;
  bool DeletedRows = false;
  for (;;) {
    try {
      FIndexBuildDeletedRows = false;
      for (int32_t i = 0; i < Indexes.Count(); ++i) {
        TNOXIndex& Index = *Indexes.GetIndex(i);
        if (!Index.RequiresRebuild()) continue;
        SessionManager().VerifyStatusMessage(0, *FTable, FormatMsg(StatusRebuild, {Index.GetName()}));
        BeginAlterIndex(i);
        if (!EndAlterIndex(i, true)) return false;
        Index.SetRequiresRebuild(false);
      }
    } catch (...) {
      // A failed journaled write has put every file back as before the repair: nothing to go on from.
      TNOXRollbackJournal* Journal = Journaled() ? DatabaseManager()->RollbackJournal(*FFileManager) : nullptr;
      if (Journal != nullptr && !Journal->InCommit()) throw;
      FIndexManager->Empty();
      MarkIndexesForRebuild();
      if (++Failures >= MaxRebuildFailures) throw;
      continue;
    }
    // Rows a rebuild deleted as duplicates are still in the indexes built before it or left
    // alone: every index is built again without them.
    if (!FIndexBuildDeletedRows) {
      FIndexBuildDeletedRows = DeletedRows;
      return true;
    }
    DeletedRows = true;
    MarkIndexesForRebuild();
  }
}

// ---- optimize -------------------------------------------------------------------------------------

bool TNOXTableManager::Optimize(TNOXTableManager& NewTableManager, TNOXIndex& IndexToUse) {
  TNOXStorageSessionManager& Session = SessionManager();
  std::unique_ptr<TNOXRowsetRow> NewRow = NewTableManager.CreateNewRow();
  TNOXRowsetRowValues NewValues(NewTableManager.GetRowsetManager(), &NewTableManager.GetColumns(), true);
  NewValues.SetRow(NewRow.get());
  TNOXRowsetRowValues OldValues(FRowsetManager.get(), &GetColumns(), true);
  TNOXProgressScope Progress(Session);
  TBoundaryLogScope Log(*this, MsgOptimizeStarted, MsgOptimizeEnded);
  const int32_t LastNumber = FRowsetManager->LastNumber();
  // The rows copied, by old row number: a damaged index may name a row twice, or miss one.
  TNOXSparseBitmap Copied(true, false, 0);
  Copied.SetBitCount(LastNumber);
  int32_t CopiedCount = 0;
  const auto Copy = [&](int32_t RowNumber, TNOXRowValues& Values) {
    CopyRow(NewTableManager, Values, NewValues, false, OptimizeRowErrorFormat);
    Copied.SetBit(RowNumber);
    ++CopiedCount;
  };
  const int32_t IndexNumber = IndexToUse.Position();
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(IndexNumber)];
  Navigator.SetIndexNumber(IndexNumber);
  bool Continue = true;
  bool FoundChanges = false;
  for (bool More = Navigator.First(FoundChanges); More && Continue; More = Navigator.Next(FoundChanges)) {
    const int32_t RowNumber = Navigator.GetRowNumber();
    if (RowNumber < 1 || RowNumber > LastNumber || Copied.BitSet(RowNumber)) continue;
    const int32_t ReadAhead = Navigator.GetReadAhead(RowNumber, dirForward, FRowsetManager->MaxReadAheadBuffers());
    TNOXCachedRowScope Row(*FRowsetManager, FRowsetManager->GetRow(RowNumber, ReadAhead > 0, dirForward, ReadAhead));
    if (Row.Row().Status() != rsDeleted) {
      OldValues.SetRow(&Row.Row());
      try {
        Copy(RowNumber, OldValues);
      } catch (...) {
        OldValues.SetRow(nullptr);
        throw;
      }
      OldValues.SetRow(nullptr);
    }
    Continue = Session.CheckProgressInterval(TruncPercent(CopiedCount, LastNumber));
  }
  // The index did not name every row: the rows it missed follow in row order.
  if (Continue && CopiedCount != FRowsetManager->RowCount())
    Continue = ForEachStoredRow(*this, true, [&](int32_t RowNumber, TNOXRowsetRowValues& Values) {
      if (!Copied.BitSet(RowNumber)) Copy(RowNumber, Values);
    });
  NewValues.SetRow(nullptr);
  if (!Continue || !FinishCopy(NewTableManager, OptimizeRowErrorFormat)) return false;
  CarryIdentityCounters(*FRowsetManager, NewTableManager);
  return true;
}

}  // namespace nox
