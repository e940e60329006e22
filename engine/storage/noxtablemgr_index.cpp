// Index changes of a base table: CREATE, ALTER and DROP INDEX over the open index file, each made
// safe by a copy of the index file taken first and copied back when the change fails or is
// cancelled, and made one atomic step with the catalog's save by RunSchemaChange; building an
// index from every stored row; the per-index navigators and key values, created, freed and
// renumbered with the index list; the index statistics.
#include <algorithm>

#include "noxdblockmgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxindexsort.h"
#include "noxjournal.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"

namespace nox {

namespace {

// Keys an index build inserts between the writes of a batch's changes.
constexpr int32_t IndexBuildFlushInterval = 65536;

// Runs Change after the index file was copied; when it fails, Restore copies the file back before
// the failure passes on.
template <typename TChange, typename TRestore>
auto RestoreOnFailure(TChange&& Change, TRestore&& Restore) {
  try {
    return Change();
  } catch (...) {
    Restore();
    throw;
  }
}

// Whether the key of the row's values is in the index already.
bool KeyOfRowExists(TNOXTableManager& Manager, TNOXRowValues& Values, int32_t IndexNumber) {
  Manager.BuildKeyValues(Values, IndexNumber, false);
  return Manager.KeyExists(Manager.GetKeyValues(IndexNumber), IndexNumber, 0);
}

// After a build: a complete one is kept (the headers are written at the next flush), a cancelled
// one undone. Answers Built.
bool KeepOrRestore(TNOXTableManager& Manager, bool Built) {
  if (Built)
    Manager.MarkFilesModified();
  else
    Manager.RestoreIndexFile();
  return Built;
}

}  // namespace

// ---- index changes --------------------------------------------------------------------------------

bool TNOXTableManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  BackupIndexFile();
  return RestoreOnFailure(
      [&] {
        CreateIndexNavigator(IndexNumber);
        CreateIndexKeyValues(IndexNumber);
        FIndexManager->CreateIndex(IndexNumber);
        return KeepOrRestore(*this, CreateEmpty || BuildIndex(IndexNumber, true, false));
      },
      [this] { RestoreIndexFile(); });
}

void TNOXTableManager::BeginAlterIndex(int32_t IndexNumber) {
  BackupIndexFile();
  RestoreOnFailure(
      [&] {
        FIndexManager->AlterIndex(IndexNumber);
        FreeIndexKeyValues(IndexNumber);
        FreeIndexNavigator(IndexNumber);
        MarkFilesModified();
      },
      [this] { RestoreIndexFile(); });
}

bool TNOXTableManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  return RestoreOnFailure(
      [&] {
        FreeIndexKeyValues(IndexNumber);
        FreeIndexNavigator(IndexNumber);
        CreateIndexNavigator(IndexNumber);
        CreateIndexKeyValues(IndexNumber);
        return KeepOrRestore(*this, BuildIndex(IndexNumber, false, RemoveDuplicateRows));
      },
      [this] { RestoreIndexFile(); });
}

void TNOXTableManager::CancelAlterIndex(int32_t) { RestoreIndexFile(); }

bool TNOXTableManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  if (CreateBackup) BackupIndexFile();
  return RestoreOnFailure(
      [&] {
        const bool Dropped = FIndexManager->DropIndex(IndexNumber);
        if (Dropped) {
          RemoveIndexKeyValues(IndexNumber);
          RemoveIndexNavigator(IndexNumber);
          MarkFilesModified();
        } else if (CreateBackup) {
          RestoreIndexFile();
        }
        return Dropped;
      },
      [&] {
        if (CreateBackup) RestoreIndexFile();
      });
}

// ---- schema changes as one journal commit --------------------------------------------------------

void TNOXTableManager::RunSchemaChange(const std::function<void()>& Change) {
  if (!Journaled()) {
    Change();
    return;
  }
  TNOXRollbackJournal& Journal = *DatabaseManager()->RollbackJournal(*FFileManager);
  Journal.BeginCommit();
  try {
    Journal.JournalWholeFile(DatabaseManager()->CatalogManager().GetFullFileName(), true);
    Change();
    FlushFileSet(true);
  } catch (...) {
    if (Journal.InCommit()) Journal.AbortCommit();
    throw;
  }
  Journal.EndCommit(true);
}

// ---- building -------------------------------------------------------------------------------------

bool TNOXTableManager::BuildIndex(int32_t IndexNumber, bool AllowCancel, bool RemoveDuplicateRows) {
  TNOXIndex& Index = *FTable->Indexes().GetIndex(IndexNumber);
  TNOXSortedIndexKeys Sorted(*FIndexManager, IndexNumber, Index, Settings().CharacterSet());
  if (Sorted.Sortable()) return BuildIndexInKeyOrder(IndexNumber, AllowCancel, Sorted);
  const bool Text = Index.IndexType() == itText;
  return ForEachStoredRow(*this, AllowCancel, [&](int32_t RowNumber, TNOXRowsetRowValues& Values) {
    if (Text) {
      InsertTextIndexKeys(Values, RowNumber, IndexNumber);
    } else if (Index.UniqueKeys() && KeyOfRowExists(*this, Values, IndexNumber)) {
      // Only a primary key keeps unique keys: a second row with a key already built (a repair) stays
      // out of the index, or is deleted when asked. Every other failure ends the build.
      if (RemoveDuplicateRows) {
        FRowsetManager->FreeRow(*Values.Row());
        FIndexBuildDeletedRows = true;
      }
    } else {
      InsertIndexKey(Values, RowNumber, IndexNumber);
    }
  });
}

bool TNOXTableManager::BuildIndexInKeyOrder(int32_t IndexNumber, bool AllowCancel, TNOXSortedIndexKeys& Sorted) {
  TNOXIndexKeyValues& Key = *FKeyValues[size_t(IndexNumber)];
  // The key read from the row's stored bytes spares building its values; the RowID is the first
  // column's, as BuildKeyValues takes it.
  const bool StoredRows = KeysCarryRowID(*FTable->Indexes().GetIndex(IndexNumber)) &&
                          GetColumns().Count() > 0 && Sorted.ReadStoredRows(*GetColumns().GetColumn(0));
  Sorted.Reserve(size_t(std::max(FRowsetManager->LastNumber(), 0)));
  const bool Built = ForEachStoredImage(
      *this, AllowCancel,
      [&](int32_t RowNumber, const uint8_t* Image, size_t Size) {
        if (!StoredRows || !Sorted.AddStoredRow(Image, Size, RowNumber)) return false;
        if (Sorted.Full()) InsertGatheredKeys(IndexNumber, Sorted);
        return true;
      },
      [&](int32_t RowNumber, TNOXRowsetRowValues& Values) {
        BuildKeyValues(Values, IndexNumber, true);
        Sorted.Add(Key, RowNumber);
        if (Sorted.Full()) InsertGatheredKeys(IndexNumber, Sorted);
      });
  // A stopped pass keeps the keys of the rows it visited, as a build row by row does.
  InsertGatheredKeys(IndexNumber, Sorted);
  // The key values referred to the values of the pass, which are gone.
  Key.DeleteAll();
  return Built;
}

void TNOXTableManager::InsertGatheredKeys(int32_t IndexNumber, TNOXSortedIndexKeys& Sorted) {
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(IndexNumber)];
  int32_t Inserted = 0;
  // Each key is prepared first: one past the last leaf's last key is appended there without a
  // descent, and the path of any other is held for its insert.
  TNOXPreparedInsertsScope Prepared(*this);
  Sorted.Drain([&](const TNOXKeyValues& Key, int32_t RowNumber) {
    // A key that follows one appended past every key goes after it with no compare.
    // The last leaf stays held from one append to the next.
    if (Inserted == 0 || !Navigator.AppendFollowing(Key, RowNumber, Sorted.SameKeyAsPrior(), true)) {
      Navigator.PrepareInsert(Key);
      Navigator.Insert(Key, RowNumber);
    }
    // In a batch the new pages are written as the batch's rows are, so that they do not all wait
    // in the cache (outside a batch a full cache writes itself); a held page is never written.
    if (++Inserted % IndexBuildFlushInterval == 0) {
      Navigator.DropPreparedInsert();
      FlushBatchUpdate();
    }
  });
}

void TNOXTableManager::GatherIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber) {
  if (FSuppliedKeysIndex >= 0) {
    FLastInsertedRow = RowNumber;
    FLastInsertedRowID = RowValues[0].AsInteger();
  }
  for (int32_t i = 0; i < int32_t(FDeferredKeys.size()); ++i) {
    if (i == FSuppliedKeysIndex) continue;
    TNOXSortedIndexKeys& Sorted = *FDeferredKeys[size_t(i)];
    BuildKeyValues(RowValues, i, true);
    Sorted.Add(*FKeyValues[size_t(i)], RowNumber);
    // Inserted here, inside the row operation, the run's index pages could not be written until
    // the batch's next write: they go in at the writer's InsertFullDeferredKeys instead.
    if (Sorted.Full()) FDeferredKeysFull = true;
  }
}

void TNOXTableManager::InsertFullDeferredRuns() {
  FDeferredKeysFull = false;
  for (int32_t i = 0; i < int32_t(FDeferredKeys.size()); ++i)
    if (FDeferredKeys[size_t(i)]->Full()) InsertGatheredKeys(i, *FDeferredKeys[size_t(i)]);
}

bool TNOXTableManager::DeferIndexKeys() {
  std::vector<std::unique_ptr<TNOXSortedIndexKeys>> Keys;
  for (int32_t i = 0; i < int32_t(FIndexNavigators.size()); ++i) {
    Keys.push_back(std::make_unique<TNOXSortedIndexKeys>(*FIndexManager, i, *FTable->Indexes().GetIndex(i),
                                                         Settings().CharacterSet()));
    if (!Keys.back()->Sortable()) return false;
  }
  FDeferredKeys = std::move(Keys);
  FSuppliedKeysIndex = -1;
  return !FDeferredKeys.empty();
}

void TNOXTableManager::InsertLastRowKey(TNOXKeyValues& Key, bool Follows, bool SameKey) {
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(FSuppliedKeysIndex)];
  Key.SetRowID(KeysCarryRowID(*FTable->Indexes().GetIndex(FSuppliedKeysIndex)) ? FLastInsertedRowID : 0);
  // A key that follows the one appended before it goes after it with no compare; any other is
  // prepared first, so that one past the last leaf's last key is appended there without a descent.
  if (Follows && Navigator.AppendFollowing(Key, FLastInsertedRow, SameKey)) return;
  TNOXPreparedInsertsScope Prepared(*this);
  Navigator.PrepareInsert(Key);
  Navigator.Insert(Key, FLastInsertedRow);
}

void TNOXTableManager::BuildDeferredIndexes() {
  if (FDeferredKeys.empty()) return;
  std::vector<std::unique_ptr<TNOXSortedIndexKeys>> Keys = std::move(FDeferredKeys);
  FDeferredKeys.clear();
  FDeferredKeysFull = false;
  FSuppliedKeysIndex = -1;
  for (int32_t i = 0; i < int32_t(Keys.size()); ++i) InsertGatheredKeys(i, *Keys[size_t(i)]);
}

void TNOXTableManager::BackupIndexFile() {
  // The copy is taken from the disk, and a restore drops every cache of the set: what waits to be
  // written (a table held exclusively writes when its cache fills) reaches the disk first, so that
  // a restore loses only the index change.
  Write(true);
  FIndexManager->CreateBackupCopy(false);
}

void TNOXTableManager::RestoreIndexFile() {
  FIndexManager->RestoreBackupCopy(false);
  FIndexManager->DropBackupCopy();
  ReloadFiles();
}

// ---- navigators and key values ----------------------------------------------------------------------

void TNOXTableManager::CreateIndexNavigator(int32_t IndexNumber) {
  FIndexNavigators.resize(size_t(FTable->Indexes().Count()));
  FIndexNavigators[size_t(IndexNumber)] = std::make_unique<TNOXIndexNavigator>(FIndexManager.get(), IndexNumber);
}

void TNOXTableManager::CreateIndexKeyValues(int32_t IndexNumber) {
  FKeyValues.resize(size_t(FTable->Indexes().Count()));
  TNOXIndex* Index = FTable->Indexes().GetIndex(IndexNumber);
  const int32_t CharacterSet = Settings().CharacterSet();
  std::unique_ptr<TNOXIndexKeyValues> Key;
  if (Index->IndexType() == itText)
    Key = std::make_unique<TNOXContainedIndexKeyValues>(CharacterSet, Index);
  else
    Key = std::make_unique<TNOXIndexKeyValues>(CharacterSet, Index);
  Key->SetCapacity(Index->IndexColumns().Count());
  FKeyValues[size_t(IndexNumber)] = std::move(Key);
}

void TNOXTableManager::FreeIndexNavigator(int32_t IndexNumber) {
  if (size_t(IndexNumber) < FIndexNavigators.size()) FIndexNavigators[size_t(IndexNumber)].reset();
}

void TNOXTableManager::FreeIndexKeyValues(int32_t IndexNumber) {
  if (size_t(IndexNumber) >= FKeyValues.size() || !FKeyValues[size_t(IndexNumber)]) return;
  // Key values that refer to a row's values give them up before they go.
  if (!FKeyValues[size_t(IndexNumber)]->OwnsValues()) FKeyValues[size_t(IndexNumber)]->DeleteAll();
  FKeyValues[size_t(IndexNumber)].reset();
}

void TNOXTableManager::RemoveIndexNavigator(int32_t IndexNumber) {
  FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
  for (size_t i = size_t(IndexNumber); i < FIndexNavigators.size(); ++i)
    if (FIndexNavigators[i]) FIndexNavigators[i]->SetIndexNumber(int32_t(i));
}

void TNOXTableManager::RemoveIndexKeyValues(int32_t IndexNumber) {
  FreeIndexKeyValues(IndexNumber);
  FKeyValues.erase(FKeyValues.begin() + IndexNumber);
}

// ---- statistics -----------------------------------------------------------------------------------

int32_t TNOXTableManager::CalculateIndexSpace(int32_t IndexNumber) { return FIndexManager->CalculateSpace(IndexNumber); }

int32_t TNOXTableManager::CalculateIndexSlackSpace(int32_t IndexNumber) {
  return FIndexManager->CalculateSlackSpace(IndexNumber);
}

int32_t TNOXTableManager::CalculateIndexInternalPages(int32_t IndexNumber) {
  return FIndexManager->CalculateInternalPages(IndexNumber);
}

String TNOXTableManager::DumpIndex(int32_t IndexNumber, bool RowIDs) {
  return FIndexManager->DumpIndex(IndexNumber, RowIDs);
}

}  // namespace nox
