// Table alteration: the steps ALTER TABLE runs on the old table's manager to fill the new, empty
// files of NewTable (the new definition), each driven by NewTable's alter states: every row copied
// and converted (Alter), the rows file rewritten slot by slot so that row numbers stay (AlterRows),
// the indexes built or copied (AlterIndexes), key constraints added, rebuilt and dropped with their
// enforcing indexes (AlterConstraints), CHECK constraints and NOT NULL columns checked against the
// stored rows (AlterCheckConstraints), identity counters restarted and the published-updates log
// carried over. The row copy (CopyValues, CopyRow, FinishCopy) is shared with optimize, and
// ReplaceFiles puts a finished file set in the old one's place together with the catalog save, as
// one step of the rollback journal.
#include <algorithm>

#include "noxchangeregion.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxindexes.h"
#include "noxjournal.h"
#include "noxosfilemgr.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"

namespace nox {

namespace {

constexpr char16_t AlterRowErrorFormat[] = u"The alteration could not complete due to an error with the row %s (%s)";
constexpr char16_t NullValueFormat[] =
    u"The value for the %s column has been set to NULL for the row %s due to an error (%s)";
constexpr char16_t AlteringFormat[] = u"Altering %s %s";
constexpr int32_t IndexCopyChunkSize = 65536;

void AlterationStatus(TNOXTableManager& Manager, StringView Text) {
  Manager.SessionManager().AlterationStatusMessage(0, Manager.BaseTable(), Text);
}

// A deleted slot keeps its header (status, version, counters, free-list link) and nothing else: its
// values, BLOB block numbers included, would point into the old BLOB file, where a later check
// would take them for claims on blocks of live rows.
void CopyDeletedSlot(const TNOXRowsetRow& Old, TNOXRowsetRow& New, TNOXRowsetRowValues& NewValues) {
  {
    TBoundValues Bound(NewValues, New);
    NewValues.Clear();
  }
  New.SetStatus(rsDeleted);
  New.SetVersion(Old.Version());
  New.SetUpdateCounter(Old.UpdateCounter());
  New.SetInternalCounter(Old.InternalCounter());
  New.SetNextNumber(Old.NextNumber());
}

// Drops the index at Position from the new manager's index file, its navigator and key values, and
// from NewTable's index list. False when the progress stopped the drop.
bool DropNewIndex(TNOXTableManager& New, int32_t Position) {
  if (!New.DropIndex(Position, false)) return false;
  TNOXIndexes& Indexes = New.BaseTable().Indexes();
  std::unique_ptr<TNOXIndex> Index(Indexes.GetIndex(Position));
  Indexes.Remove(Index.get());
  return true;
}

// Drops NewTable's result-set indexes, last to first; False when a drop was stopped.
bool DropResultSetIndexes(TNOXTableManager& New) {
  TNOXIndexes& Indexes = New.BaseTable().Indexes();
  for (int32_t i = Indexes.Count() - 1; i >= 0; --i)
    if (Indexes.GetIndex(i)->ResultSetIndex() && !DropNewIndex(New, i)) return false;
  return true;
}

// Frees the pages of the new index file's index at Position sized by the old index's key (the copied
// tree was built with it); NewIndex keeps its own key size afterwards, also on failure.
void FreeCopiedIndex(TNOXTableManager& New, TNOXIndex& NewIndex, TNOXIndex& OldIndex) {
  TNOXIndexColumns& Columns = NewIndex.IndexColumns();
  const int32_t NewKeySize = Columns.KeySize();
  Columns.SetKeySize(OldIndex.IndexColumns().KeySize());
  try {
    New.GetIndexManager()->AlterIndex(NewIndex.Position());
  } catch (...) {
    Columns.SetKeySize(NewKeySize);
    throw;
  }
  Columns.SetKeySize(NewKeySize);
}

bool IsKeyConstraint(const TNOXConstraint& Constraint) {
  const int32_t Type = Constraint.ConstraintType();
  return Type == ctPrimaryKey || Type == ctForeignKey || Type == ctUnique;
}

// The full names of the four files of a table in file-set order, as its file managers name them.
std::vector<String> FileNames(TNOXTableManager& Manager) {
  return {Manager.GetRowsetManager()->FullFileName(), Manager.GetIndexManager()->FullFileName(),
          Manager.GetBlobManager()->FullFileName(), Manager.GetPublishedUpdatesManager()->FullFileName()};
}

// Which of the four files belong to Table's file set.
std::vector<bool> FileSetMembers(TNOXBaseTable& Table) {
  return {true, true, Table.Columns().HasBlobColumns(), Table.IsPublished()};
}

// Which of NewTable's files were filled and take the old ones' place: all of them for a full rebuild
// (and for optimize, which sets no alter state); otherwise only the kinds the alteration rebuilt, since
// the files of the others were left empty and the old ones stay valid (AlterRows keeps every row
// number, so an index that needs no rebuild still points at the right rows).
std::vector<bool> ReplacedFiles(TNOXBaseTable& NewTable) {
  const TNOXAlterStates States = NewTable.AlterState();
  const bool All = !States.Contains(asRebuild) || States.Contains(asRebuildAll);
  const bool Rows = All || States.Contains(asRebuildRows);
  const bool Indexes = All || States.Contains(asRebuildIndexes);
  const bool Updates = All || States.Contains(asRebuildUpdates);
  const std::vector<bool> Members = FileSetMembers(NewTable);
  return {Rows, Indexes, Rows && Members[2], Updates && Members[3]};
}

// Replaces the contents of Target by those of Source and syncs it (and its folder when Target is
// new, so that the commit's end never reaches the disk before the file's entry).
void CopyFileOver(TNOXFileManager& Files, const String& Source, const String& Target) {
  TNOXFileChangeScope Change(Target, Files.VirtualOnly());
  std::unique_ptr<TNOXFileStream> From = Files.OpenFile(Source, true, false, false);
  const bool Created = !Files.FileExists(Target);
  std::unique_ptr<TNOXFileStream> To = Created ? Files.CreateFile(Target, false, false, false)
                                               : Files.OpenFile(Target, false, false, false);
  To->SetSize(0);
  To->SetPosition(0);
  From->SetPosition(0);
  if (To->CopyFrom(*From, 0) != From->GetSize())
    throw ENOXException(ErrFileManager, FormatMsg(MsgFileManager, {FormatMsg(RsnFileCopy, {Source, Target})}));
  To->Flush();
  if (Created && !Files.VirtualOnly())
    if (const int Error = SyncFolderOf(Target)) Files.RaiseCannotCreateFile(Target, GetOSErrorText(Error));
}

}  // namespace

// ---- the row copy shared with optimize ------------------------------------------------------------

void TNOXTableManager::CopyValues(TNOXTableManager& NewManager, TNOXRowValues& OldValues, TNOXRowValues& NewValues,
                                  bool ByOldPosition) {
  TNOXColumns& Columns = NewManager.GetColumns();
  const int32_t Count = std::min(NewValues.Count(), Columns.Count());
  for (int32_t i = 0; i < Count; ++i) {
    TNOXColumn& Column = *Columns.GetColumn(i);
    if (Column.Computed()) continue;
    const int32_t From = ByOldPosition ? Column.OldPosition() : i;
    if (From < 0 || From >= OldValues.Count()) continue;
    try {
      NewValues[i].Assign(OldValues[From]);
    } catch (const std::exception& E) {
      NewValues[i].SetNull(true);
      SessionManager().LogMessage(
          FormatMsg(NullValueFormat, {Column.GetName(), RowKeyText(*this, OldValues), ErrorText(E)}));
    }
  }
}

void TNOXTableManager::CopyRow(TNOXTableManager& NewManager, TNOXRowValues& OldValues, TNOXRowsetRowValues& NewValues,
                               bool ByOldPosition, StringView ErrorFormat) {
  try {
    NewValues.Row()->Initialize();
    NewValues.Clear();
    CopyValues(NewManager, OldValues, NewValues, ByOldPosition);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    NewManager.InsertRow(NewValues, Number, Version, UpdateCounter, true);
  } catch (const std::exception& E) {
    LogRowError(*this, OldValues, ErrorFormat, E);
    throw;
  }
}

bool TNOXTableManager::FinishCopy(TNOXTableManager& NewManager, StringView ErrorFormat) {
  bool Continue = true;
  if (NewManager.BaseTable().DelayedConstraintCheck())
    Continue = NewManager.CheckRows(toInsertRow, u"Checking constraints", ErrorFormat);
  if (Continue) Continue = AlterPublishedUpdates(NewManager);
  if (Continue) {
    NewManager.AssignFileHeaders(*this);
    NewManager.MarkFilesModified();
  }
  return Continue;
}

// ---- alteration steps -----------------------------------------------------------------------------

bool TNOXTableManager::Alter(TNOXTableManager& NewManager) {
  if (!DropResultSetIndexes(NewManager)) return false;
  std::unique_ptr<TNOXRowsetRow> NewRow = NewManager.CreateNewRow();
  TNOXRowsetRowValues NewValues(NewManager.GetRowsetManager(), &NewManager.GetColumns(), true);
  TBoundValues Bound(NewValues, *NewRow);
  const bool Completed = ForEachStoredRow(*this, true, [&](int32_t, TNOXRowsetRowValues& OldValues) {
    CopyRow(NewManager, OldValues, NewValues, true, AlterRowErrorFormat);
  });
  return Completed && FinishCopy(NewManager, AlterRowErrorFormat);
}

bool TNOXTableManager::AlterRows(TNOXTableManager& NewManager) {
  TNOXStorageSessionManager& Session = SessionManager();
  AlterationStatus(*this, u"Altering rows");
  TNOXProgressScope Progress(Session);
  TNOXRowsetManager& NewRows = *NewManager.GetRowsetManager();
  TNOXBaseTable& NewTable = NewManager.BaseTable();
  TNOXRowsetRowValues NewValues(&NewRows, &NewManager.GetColumns(), true);
  TNOXRowsetRowValues OldValues(FRowsetManager.get(), &GetColumns(), true);
  const int32_t LastNumber = FRowsetManager->LastNumber();
  bool Continue = true;
  for (int32_t i = 1; i <= LastNumber && Continue; ++i) {
    TNOXCachedRowScope OldRow(*FRowsetManager, GetRow(i, dirForward));
    TNOXCachedRowScope NewRow(NewRows, NewRows.GetNextFreeRow());
    // The new file is empty and has no free list: its next free row is slot i.
    if (NewRow.Row().Number() != i)
      MetadataError(FormatMsg(RsnRowSlotOrder, {LargeIntToStr(NewRow.Row().Number()), LargeIntToStr(i)}));
    if (OldRow.Row().Status() == rsDeleted) {
      CopyDeletedSlot(OldRow.Row(), NewRow.Row(), NewValues);
    } else {
      TBoundValues OldBound(OldValues, OldRow.Row());
      TBoundValues NewBound(NewValues, NewRow.Row());
      try {
        NewValues.Clear();
        CopyValues(NewManager, OldValues, NewValues, true);
        NewManager.SetIdentityValues(NewValues);
        NewRows.UpdateIdentityValues(NewValues);
        NewManager.SetGeneratedValues(NewValues, true);
        NewManager.SetDefaultValues(NewValues);
        NewManager.CheckRequiredColumns(NewTable, NewValues);
        NewManager.CheckCheckConstraints(NewTable, NewValues);
        NewValues.SaveBlobStreams(NewRow.Row().Version());
      } catch (const std::exception& E) {
        LogRowError(*this, OldValues, AlterRowErrorFormat, E);
        throw;
      }
    }
    NewRow.Row().SetModified(true);
    Continue = Session.CheckProgressInterval(TruncPercent(i, LastNumber));
  }
  if (Continue) {
    NewRows.AssignHeader(*FRowsetManager);
    NewRows.SetRowCount(FRowsetManager->RowCount());
    // The deleted slots keep their links, so the old free list carries over whole and inserts
    // reuse its slots as before.
    const int32_t FreeHead = FRowsetManager->NextFreeNumber();
    NewRows.SetNextFreeNumber(FreeHead == FRowsetManager->NextNumber() ? 0 : FreeHead);
    NewManager.MarkFilesModified();
  }
  return Continue;
}

bool TNOXTableManager::AlterCheckConstraints(TNOXBaseTable& NewTable) {
  AlterationStatus(*this, u"Altering check constraints");
  ForEachStoredRow(*this, false, [&](int32_t, TNOXRowsetRowValues& Values) {
    try {
      CheckRequiredColumns(NewTable, Values);
      CheckCheckConstraints(NewTable, Values);
    } catch (const std::exception& E) {
      LogRowError(*this, Values, AlterRowErrorFormat, E);
      throw;
    }
  });
  return true;
}

bool TNOXTableManager::AlterIndexes(TNOXTableManager& NewManager) {
  TNOXBaseTable& NewTable = NewManager.BaseTable();
  const TNOXAlterStates States = NewTable.AlterState();
  TNOXRowsetManager& Rows = States.Contains(asRebuildRows) ? *NewManager.GetRowsetManager() : *FRowsetManager;
  TNOXIndexes& Indexes = NewTable.Indexes();
  // A build stopped through the progress ends the step: no later index is built.
  bool Result = true;
  if (States.Contains(asRebuildAllIndexes)) {
    if (States.Contains(asIndexesDropped)) Result = DropResultSetIndexes(NewManager);
    for (int32_t i = 0; i < Indexes.Count() && Result; ++i) {
      TNOXIndex& Index = *Indexes.GetIndex(i);
      AlterationStatus(*this, FormatMsg(AlteringFormat, {Index.GetTypeName(), Index.GetName()}));
      Result = NewManager.BuildIndexFromRows(Rows, Index);
    }
  } else {
    Result = CopyIndexFile(NewManager);
    if (Result && States.Contains(asIndexesDropped)) Result = DropResultSetIndexes(NewManager);
    if (Result && States.Contains(asIndexesAltered)) {
      for (int32_t i = 0; i < Indexes.Count() && Result; ++i) {
        TNOXIndex& Index = *Indexes.GetIndex(i);
        if (!Index.Altered() || (Index.IndexType() != itPlain && Index.IndexType() != itText)) continue;
        auto* OldIndex = static_cast<TNOXIndex*>(FTable->Indexes().FindByID(Index.ID(), false));
        if (OldIndex == nullptr) continue;
        AlterationStatus(*this, FormatMsg(AlteringFormat, {Index.GetTypeName(), Index.GetName()}));
        FreeCopiedIndex(NewManager, Index, *OldIndex);
        Result = NewManager.BuildIndexFromRows(Rows, Index);
      }
    }
  }
  if (Result) NewManager.MarkFilesModified();
  return Result;
}

bool TNOXTableManager::AlterConstraints(TNOXTableManager& NewManager) {
  TNOXBaseTable& NewTable = NewManager.BaseTable();
  const TNOXAlterStates States = NewTable.AlterState();
  TNOXRowsetManager& Rows = States.Contains(asRebuildRows) ? *NewManager.GetRowsetManager() : *FRowsetManager;
  TNOXConstraints& OldConstraints = FTable->Constraints();
  TNOXConstraints& NewConstraints = NewTable.Constraints();
  TNOXIndexes& NewIndexes = NewTable.Indexes();
  const bool IndexFileReady = States.Contains(asRebuildAllIndexes) || States.Contains(asIndexesAltered) ||
                              States.Contains(asIndexesDropped);
  bool Result = IndexFileReady || CopyIndexFile(NewManager);
  if (Result && States.Contains(asKeyConstraintDropped)) {
    for (int32_t i = 0; i < OldConstraints.Count() && Result; ++i) {
      TNOXConstraint& Old = *OldConstraints.GetConstraint(i);
      if (!IsKeyConstraint(Old) || NewConstraints.FindByID(Old.ID(), false) != nullptr) continue;
      AlterationStatus(*this, FormatMsg(u"Dropping %s %s", {Old.GetTypeName(), Old.GetName()}));
      auto* Index = static_cast<TNOXIndex*>(NewIndexes.FindByID(Old.EnforcingIndexID(), false));
      if (Index == nullptr) continue;
      TNOXProgressScope Progress(SessionManager());
      Result = DropNewIndex(NewManager, Index->Position());
    }
  }
  if (Result && States.Contains(asKeyConstraintAdded)) {
    for (int32_t i = 0; i < NewConstraints.Count() && Result; ++i) {
      TNOXConstraint& Constraint = *NewConstraints.GetConstraint(i);
      if (!IsKeyConstraint(Constraint) || OldConstraints.FindByID(Constraint.ID(), false) != nullptr) continue;
      AlterationStatus(*this, FormatMsg(u"Adding %s %s", {Constraint.GetTypeName(), Constraint.GetName()}));
      auto Owned = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(NewIndexes.GetNewObject()));
      Owned->SetHidden(Constraint.Hidden());
      NewManager.SetupConstraintIndex(Constraint, *Owned);
      NewIndexes.Add(Owned.get());
      TNOXIndex& Index = *Owned.release();
      Constraint.SetEnforcingIndex(&Index);
      const int32_t Position = Index.Position();
      NewManager.CreateIndexNavigator(Position);
      NewManager.CreateIndexKeyValues(Position);
      NewManager.GetIndexManager()->CreateIndex(Position);
      Result = NewManager.BuildConstraintIndex(Rows, Constraint);
    }
  }
  if (Result && States.Contains(asKeyConstraintAltered)) {
    for (int32_t i = 0; i < NewConstraints.Count() && Result; ++i) {
      TNOXConstraint& Constraint = *NewConstraints.GetConstraint(i);
      if (!IsKeyConstraint(Constraint) || !Constraint.Altered()) continue;
      auto* Old = static_cast<TNOXConstraint*>(OldConstraints.FindByID(Constraint.ID(), false));
      if (Old == nullptr) continue;
      AlterationStatus(*this, FormatMsg(AlteringFormat, {Constraint.GetTypeName(), Constraint.GetName()}));
      FreeCopiedIndex(NewManager, *Constraint.GetEnforcingIndex(), *Old->GetEnforcingIndex());
      Result = NewManager.BuildConstraintIndex(Rows, Constraint);
    }
  }
  if (Result) NewManager.MarkFilesModified();
  return Result;
}

bool TNOXTableManager::AlterIdentityColumns(TNOXBaseTable& NewTable) {
  TNOXColumns& Columns = NewTable.Columns();
  if (!Columns.HasIdentityColumns()) return true;
  TNOXSelectedColumns& Identity = Columns.IdentityColumns();
  for (int32_t i = 0; i < Identity.Count(); ++i) {
    TNOXColumn& Column = *Identity.GetColumn(i);
    if (Column.AlterRestartIdentity()) FRowsetManager->SetLastValue(Column.Position(), Column.SeedValue());
  }
  return true;
}

bool TNOXTableManager::AlterPublishedUpdates(TNOXTableManager& NewManager) {
  // Only a log that both definitions keep is carried over.
  if (!FTable->IsPublished() || !NewManager.BaseTable().IsPublished()) return true;
  TNOXStorageSessionManager& Session = SessionManager();
  AlterationStatus(*this, u"Altering published updates");
  TNOXProgressScope Progress(Session);
  TNOXMemoryStream& Entry = *FPublishedUpdatesStream;
  const bool Decompress = FTable->PublishCompression() > 0;
  const int32_t Compression = NewManager.BaseTable().PublishCompression();
  const int32_t LastNumber = FPublishedUpdatesManager->LastNumber();
  bool Continue = true;
  try {
    for (int32_t BlockNumber = 1; Continue && BlockNumber <= LastNumber;) {
      ReadPublishedUpdatesStream(BlockNumber, Entry, Decompress);
      NewManager.WritePublishedUpdatesStream(Entry, Compression);
      Continue = Session.CheckProgressInterval(TruncPercent(std::min(BlockNumber, LastNumber), LastNumber));
    }
  } catch (...) {
    Entry.SetSize(0);
    throw;
  }
  Entry.SetSize(0);
  if (Continue) {
    NewManager.GetPublishedUpdatesManager()->AssignHeader(*FPublishedUpdatesManager);
    NewManager.MarkFilesModified();
  }
  return Continue;
}

// ---- index helpers --------------------------------------------------------------------------------

bool TNOXTableManager::CopyIndexFile(TNOXTableManager& NewManager) {
  TNOXStorageSessionManager& Session = SessionManager();
  AlterationStatus(*this, u"Backing up indexes used for constraints");
  // The copy is taken from the disk: what waits in the cache goes there first.
  Write(true);
  TNOXProgressScope Progress(Session);
  TNOXIndexManager& NewIndexes = *NewManager.GetIndexManager();
  TNOXFileStream& Source = *FIndexManager->FileStream();
  TNOXFileStream& Target = *NewIndexes.FileStream();
  bool Continue = true;
  {
    TNOXStreamLock SourceLock(Source);
    TNOXStreamLock TargetLock(Target);
    const int64_t Size = Source.GetSize();
    TBytes Chunk(size_t(std::min<int64_t>(IndexCopyChunkSize, std::max<int64_t>(Size, 1))));
    Target.SetSize(0);
    int64_t Copied = 0;
    while (Copied < Size && Continue) {
      Source.SetPosition(Copied);
      const int32_t Read = Source.Read(Chunk.data(), int32_t(std::min<int64_t>(int64_t(Chunk.size()), Size - Copied)));
      // A read that ends early would leave a cut index file that looks complete: it fails the copy.
      Target.SetPosition(Copied);
      if (Read <= 0 || Target.Write(Chunk.data(), Read) != Read)
        throw ENOXException(ErrFileManager,
                            FormatMsg(MsgFileManager, {FormatMsg(RsnFileCopy, {FIndexManager->FullFileName(),
                                                                               NewIndexes.FullFileName()})}));
      Copied += Read;
      Continue = Session.CheckProgressInterval(int32_t(Copied * 100 / Size));
    }
  }
  // The new file's cache and header were those of an empty file.
  NewIndexes.DiscardChanges();
  return Continue;
}

bool TNOXTableManager::BuildIndexFromRows(TNOXRowsetManager& RowsFile, TNOXIndex& Index) {
  const int32_t IndexNumber = Index.Position();
  const bool Text = Index.IndexType() == itText;
  return ForEachRowOf(SessionManager(), RowsFile, GetColumns(), true, [&](int32_t RowNumber, TNOXRowsetRowValues& Values) {
    try {
      if (Text)
        InsertTextIndexKeys(Values, RowNumber, IndexNumber);
      else
        InsertIndexKey(Values, RowNumber, IndexNumber);
    } catch (const std::exception& E) {
      LogRowError(*this, Values, AlterRowErrorFormat, E);
      throw;
    }
  });
}

bool TNOXTableManager::BuildConstraintIndex(TNOXRowsetManager& RowsFile, TNOXConstraint& Constraint) {
  const int32_t IndexNumber = Constraint.GetEnforcingIndex()->Position();
  FTable->SetDelayedConstraintCheck(false);
  auto Pass = [&](bool Delayed, bool AllowStop) {
    return ForEachRowOf(SessionManager(), RowsFile, GetColumns(), AllowStop,
                        [&](int32_t RowNumber, TNOXRowsetRowValues& Values) {
                          TNOXPreparedInsertsScope PreparedInserts(*this);
                          try {
                            CheckConstraint(Constraint, Values, RowNumber, toInsertRow, Delayed);
                            UnlockForeignKeyTargets();
                            if (!Delayed) InsertIndexKey(Values, RowNumber, IndexNumber);
                          } catch (const std::exception& E) {
                            LogRowError(*this, Values, AlterRowErrorFormat, E);
                            throw;
                          }
                        });
  };
  const bool Completed = Pass(false, true);
  // A foreign key whose target table was in maintenance is checked once every key is in.
  if (Completed && FTable->DelayedConstraintCheck()) Pass(true, false);
  return Completed;
}

void TNOXTableManager::SetupConstraintIndex(TNOXConstraint& Constraint, TNOXIndex& Index) {
  TNOXIndexColumns& Columns = Index.IndexColumns();
  Columns.Clear();
  TNOXIndexes& Indexes = FTable->Indexes();
  const String& Name = Constraint.GetName();
  Index.SetName(Indexes.FindByName(Name, false) != nullptr ? Indexes.GetUniqueName(Name) : Name);
  const int32_t Type = Constraint.ConstraintType();
  Index.SetIndexType(Type == ctPrimaryKey ? itPrimaryKey : Type == ctForeignKey ? itForeignKey : itUnique);
  Index.SetOwnerConstraint(&Constraint);
  TNOXConstraintColumns& Parts = *Constraint.ConstraintColumns();
  for (int32_t i = 0; i < Parts.Count(); ++i) {
    auto Part = std::unique_ptr<TNOXIndexColumn>(static_cast<TNOXIndexColumn*>(Columns.GetNewObject()));
    Part->SetSourceColumn(Parts.GetConstraintColumn(i)->GetColumn());
    Columns.Add(Part.get());
    Part.release();
  }
}

// ---- swapping the file sets -----------------------------------------------------------------------

void TNOXTableManager::WriteKeptHeaders(TNOXRollbackJournal* Journal, const std::vector<bool>& Replaced,
                                        const std::vector<bool>& NewMembers) {
  const std::vector<TNOXTableFileManager*> Set = {FRowsetManager.get(), FIndexManager.get(), FBlobManager.get(),
                                                  FPublishedUpdatesManager.get()};
  // The headers still carry the old checksum until they are written.
  FTable->StartUpdatingCheckSum();
  try {
    for (size_t k = 0; k < Set.size(); ++k) {
      if (Replaced[k] || !NewMembers[k] || !FFileManager->FileExists(Set[k]->FullFileName())) continue;
      // Left open: the journal knows the file until the commit ends, and the caller frees it then.
      Set[k]->SetJournal(Journal);
      Set[k]->Open();
      if (Set[k]->CheckSum() == FTable->CheckSum()) continue;
      Set[k]->SetModified(true);
      Set[k]->FlushFile(true);
    }
  } catch (...) {
    FTable->EndUpdatingCheckSum();
    throw;
  }
  FTable->EndUpdatingCheckSum();
}

void TNOXTableManager::ReplaceFiles(TNOXTableManager& NewManager, const String& CatalogFileName,
                                    const std::function<void()>& SaveCatalog) {
  // Both sets are closed: file managers made for the names only, freed afterwards.
  CreateFileManagers();
  NewManager.CreateFileManagers();
  struct TFreeFileManagers {
    TNOXTableManager& Old;
    TNOXTableManager& New;
    ~TFreeFileManagers() {
      Old.FreeFileManagers();
      New.FreeFileManagers();
    }
  } Free{*this, NewManager};
  const std::vector<String> Targets = FileNames(*this);
  const std::vector<String> Sources = FileNames(NewManager);
  const std::vector<bool> NewMembers = FileSetMembers(NewManager.BaseTable());
  const std::vector<bool> Replaced = ReplacedFiles(NewManager.BaseTable());
  for (size_t k = 0; k < Targets.size(); ++k)
    if (Sources[k] == Targets[k])
      throw ENOXException(ErrFileManager, FormatMsg(MsgFileManager, {FormatMsg(RsnSameFileSet, {Sources[k], Targets[k]})}));
  TNOXFileManager& Files = *FFileManager;
  TNOXRollbackJournal* Journal = Journaled() ? DatabaseManager()->RollbackJournal(Files) : nullptr;
  auto Swap = [&] {
    if (Journal != nullptr) {
      // Every image is synced (with the last) before the first file is overwritten.
      std::vector<String> Images;
      for (size_t k = 0; k < Targets.size(); ++k)
        if (Replaced[k]) Images.push_back(Targets[k]);
      if (!CatalogFileName.empty()) Images.push_back(CatalogFileName);
      for (size_t i = 0; i < Images.size(); ++i) Journal->JournalWholeFile(Images[i], i + 1 == Images.size());
    }
    for (size_t k = 0; k < Targets.size(); ++k)
      if (Replaced[k]) CopyFileOver(Files, Sources[k], Targets[k]);
    SaveCatalog();
    WriteKeptHeaders(Journal, Replaced, NewMembers);
  };
  if (Journal == nullptr) {
    Swap();
  } else {
    Journal->BeginCommit();
    try {
      Swap();
    } catch (...) {
      if (Journal->InCommit()) Journal->AbortCommit();
      throw;
    }
    Journal->EndCommit(true);
  }
  // Done: the new table's own files go, and so does a file the new definition no longer has.
  const std::vector<bool> OldMembers = FileSetMembers(*FTable);
  for (size_t k = 0; k < Targets.size(); ++k) {
    RunIgnoringFailure([&] {
      if (Files.FileExists(Sources[k])) Files.DeleteFile(Sources[k]);
    });
    if (OldMembers[k] && !NewMembers[k])
      RunIgnoringFailure([&] {
        if (Files.FileExists(Targets[k])) Files.DeleteFile(Targets[k]);
      });
  }
}

}  // namespace nox
