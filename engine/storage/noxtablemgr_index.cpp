// Index changes of a base table: CREATE, ALTER and DROP INDEX over the open index file, each made
// safe by a copy of the index file taken first and copied back when the change fails or is
// cancelled, and made one atomic step with the catalog's save by RunSchemaChange; building an
// index from every stored row; the per-index navigators and key values, created, freed and
// renumbered with the index list; the index statistics.
#include <algorithm>
#include <cstring>

#include "noxdblockmgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxindexbuild.h"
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
  const uint32_t OldCheckSum = FTable->CheckSum();
  Journal.BeginCommit();
  try {
    Journal.JournalWholeFile(DatabaseManager()->CatalogManager().GetFullFileName(), true);
    Change();
    FlushFileSet(true);
    Journal.EndCommit(true);
  } catch (...) {
    // A rollback that fails leaves the journal to the next recovery (the files it wrote marked half
    // written): the first error is the one raised, and the caches are dropped either way.
    if (Journal.InCommit()) RunIgnoringFailure([&] { Journal.AbortCommit(); });
    // The journal put the files back; what the change left in the caches (headers with the new
    // structure's checksum among it) must never be written over them.
    FTable->AssignCheckSum(OldCheckSum);
    DiscardFileSetChanges();
    throw;
  }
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

namespace {

// Inserts keys handed in key order into one index, under a TNOXPreparedInsertsScope.
class TKeyOrderInserter {
public:
  TKeyOrderInserter(TNOXTableManager& Manager, int32_t IndexNumber)
      : FManager(Manager), FNavigator(Manager.GetIndexNavigator(IndexNumber)) {}
  // Inserts Key for row RowNumber (SameKey: its values equal those of the key inserted before).
  void Insert(const TNOXKeyValues& Key, int32_t RowNumber, bool SameKey) {
    // A key that follows one appended past every key goes after it with no compare, the last leaf
    // held from one append to the next; any other is prepared first: one past the last leaf's last
    // key is appended there without a descent, and the path of any other is held for its insert.
    if (FInserted == 0 || !FNavigator.AppendFollowing(Key, RowNumber, SameKey, true)) {
      FNavigator.PrepareInsert(Key);
      FNavigator.Insert(Key, RowNumber);
    }
    // In a batch the new pages are written as the batch's rows are, so that they do not all wait
    // in the cache (outside a batch a full cache writes itself); a held page is never written.
    if (++FInserted % IndexBuildFlushInterval == 0) {
      FNavigator.DropPreparedInsert();
      FManager.FlushBatchUpdate();
    }
  }

private:
  TNOXTableManager& FManager;
  TNOXIndexNavigator& FNavigator;
  int32_t FInserted = 0;
};

// Builds an empty index bottom-up from keys handed in key order (TNOXIndexBulkBuilder); in a batch
// the pages written go out every so many keys, as the batch's rows do.
class TKeyOrderBuilder {
public:
  TKeyOrderBuilder(TNOXTableManager& Manager, TNOXIndexManager& Indexes, int32_t IndexNumber, int32_t CharacterSet)
      : FManager(Manager), FBuilder(Indexes, IndexNumber, CharacterSet) {}
  // Adds the key of slot bytes KeyImage (nullptr: the values of the key added before) with RowID for row RowNumber.
  void Add(const uint8_t* KeyImage, int32_t RowID, int32_t RowNumber) {
    FBuilder.Add(KeyImage, RowID, RowNumber);
    if (++FAdded % IndexBuildFlushInterval == 0) FManager.FlushBatchUpdate();
  }
  // Runs Feed, which adds every key, and finishes the build; a failure abandons it, so that the
  // index holds the keys added before the failure (none when the build itself failed).
  template <typename TFeed>
  void Build(TFeed&& Feed) {
    try {
      Feed();
      FBuilder.Finish();
    } catch (...) {
      FBuilder.Abandon();
      throw;
    }
  }

private:
  TNOXTableManager& FManager;
  TNOXIndexBulkBuilder FBuilder;
  int32_t FAdded = 0;
};

// One refill of a sorted run's keys (MergeSortedRunKeys) reads up to this many rows, and at most
// as many as this many bytes of their largest records hold (at least 16): wide keys of many runs
// then take no more than MergeRefillBytes a run.
constexpr size_t MergeRefillRows = 2048;
constexpr size_t MergeRefillBytes = size_t(512) << 10;

// The keys of one run of sorted rows as a merge reads them: its kept records, or a batch of
// records read from the run's rows at a time.
struct TSortedRunKeys {
  size_t Span;     // the span being read
  size_t EndSpan;  // one past the run's last span
  int32_t NextRow;
  THugePageVector<uint8_t> Records;
  size_t RowsLeft = 0;  // the rows of its spans not read yet
  size_t Used = 0;     // the bytes of Records the records take
  size_t Current = 0;  // the head record's offset
  const uint8_t* Head() const { return Records.data() + Current; }
  bool Empty() const { return Current == Used; }
};

}  // namespace

void TNOXTableManager::InsertGatheredKeys(int32_t IndexNumber, TNOXSortedIndexKeys& Sorted) {
  if (TNOXIndexBulkBuilder::Applies(*FIndexManager, IndexNumber)) {
    TKeyOrderBuilder Builder(*this, *FIndexManager, IndexNumber, Settings().CharacterSet());
    Builder.Build([&] {
      Sorted.Drain([&](const TNOXKeyValues& Key, int32_t RowNumber) {
        Builder.Add(Sorted.SameKeyAsPrior() ? nullptr : Sorted.LoadedKeyImage(), Key.GetRowID(), RowNumber);
      });
    });
    return;
  }
  TNOXPreparedInsertsScope Prepared(*this);
  TKeyOrderInserter Inserter(*this, IndexNumber);
  Sorted.Drain([&](const TNOXKeyValues& Key, int32_t RowNumber) {
    Inserter.Insert(Key, RowNumber, Sorted.SameKeyAsPrior());
  });
}

void TNOXTableManager::MergeSortedRunKeys(int32_t IndexNumber, const std::vector<TSortedRowSpan>& Spans,
                                          std::vector<TKeptRunKeys> Kept) {
  TNOXIndex& Index = *FTable->Indexes().GetIndex(IndexNumber);
  TNOXSortedIndexKeys Coder(*FIndexManager, IndexNumber, Index, Settings().CharacterSet());
  const bool StoredRows = KeysCarryRowID(Index) && GetColumns().Count() > 0 &&
                          Coder.ReadStoredRows(*GetColumns().GetColumn(0));
  const size_t MaxRecord = Coder.MaxRecordSize();
  const size_t RefillRows = std::clamp(MergeRefillBytes / MaxRecord, size_t(16), MergeRefillRows);
  std::vector<TSortedRunKeys> Runs;
  for (size_t i = 0; i < Spans.size(); ++i) {
    if (i == 0 || Spans[i].StartsRun) Runs.push_back({i, i, Spans[i].First, {}});
    Runs.back().EndSpan = i + 1;
    Runs.back().RowsLeft += size_t(Spans[i].Last - Spans[i].First + 1);
  }
  // A run whose records were kept is read from them alone.
  for (size_t i = 0; i < Runs.size() && i < Kept.size(); ++i) {
    if (!Kept[i].Kept) continue;
    Runs[i].Records = std::move(Kept[i].Records);
    Runs[i].Used = Runs[i].Records.size();
    Runs[i].Span = Runs[i].EndSpan;
  }
  TNOXRowsetManager& Rows = *FRowsetManager;
  const std::unique_ptr<TNOXRowsetRow> ImageRow = Rows.CreateNewRow();
  TNOXRowsetRowValues Values(&Rows, &GetColumns(), true);
  TNOXIndexKeyValues& Key = *FKeyValues[size_t(IndexNumber)];
  bool KeysBuilt = false;
  // A key encoded from its values passes through the coder's scratch key, which then no longer
  // holds the values of the key loaded last.
  bool ScratchKeyChanged = false;
  // The next rows of Run read in file order, each key's record taken from the row's stored image
  // (or, where the image is not read in place, from the key built from its values).
  const auto Refill = [&](TSortedRunKeys& Run) {
    if (Run.Span == Run.EndSpan) {
      // Read to its end: its records are no longer needed.
      Run.Records = {};
      Run.Used = Run.Current = 0;
      return;
    }
    // No larger than the rows left need: a short run takes no whole refill's memory.
    const size_t Take = std::min(RefillRows, Run.RowsLeft);
    if (Run.Records.size() < Take * MaxRecord) Run.Records.resize(Take * MaxRecord);
    Run.Current = 0;
    size_t Used = 0;
    for (size_t Read = 0; Read < Take && Run.Span < Run.EndSpan;) {
      const int32_t Number = Run.NextRow;
      --Run.RowsLeft;
      if (Number < Spans[Run.Span].Last) {
        ++Run.NextRow;
      } else if (++Run.Span < Run.EndSpan) {
        Run.NextRow = Spans[Run.Span].First;
      }
      TNOXPassRow Row(Rows, ImageRow.get(), Number);
      if (Row.Deleted()) continue;
      uint8_t* Record = Run.Records.data() + Used;
      size_t Size = StoredRows ? Coder.EncodeStoredRow(Row.Image(), Row.ImageSize(), Number, Record) : 0;
      if (Size == 0) {
        Values.SetRow(&Row.Row());
        KeysBuilt = true;
        ScratchKeyChanged = true;
        BuildKeyValues(Values, IndexNumber, true);
        Size = Coder.EncodeKey(Key, Number, Record);
        Values.SetRow(nullptr);
      }
      Used += Size;
      ++Read;
    }
    Run.Used = Used;
  };
  // A heap of the runs by their head keys, the least on top.
  const auto After = [&](size_t Left, size_t Right) {
    return TNOXSortedIndexKeys::RecordBefore(Runs[Right].Head(), Runs[Left].Head());
  };
  std::vector<size_t> Heap;
  for (size_t i = 0; i < Runs.size(); ++i) {
    if (Runs[i].Empty()) Refill(Runs[i]);
    if (!Runs[i].Empty()) Heap.push_back(i);
  }
  std::make_heap(Heap.begin(), Heap.end(), After);
  std::vector<uint8_t> Prior(MaxRecord);
  bool AnyPrior = false;
  // Hands every key in key order to Put(Key, RowNumber, SameKey), Key's slot bytes meanwhile the
  // coder's LoadedKeyImage.
  const auto Merge = [&](auto&& Put) {
    while (!Heap.empty()) {
      std::pop_heap(Heap.begin(), Heap.end(), After);
      TSortedRunKeys& Run = Runs[Heap.back()];
      const uint8_t* Record = Run.Head();
      const bool SameKey = AnyPrior && TNOXSortedIndexKeys::SameKeyRecords(Prior.data(), Record);
      TNOXKeyValues& NextKey = Coder.KeyOfRecord(Record, SameKey && !ScratchKeyChanged);
      ScratchKeyChanged = false;
      Put(NextKey, TNOXSortedIndexKeys::RowNumberOfRecord(Record), SameKey);
      const size_t Size = Coder.RecordSize(Record);
      std::memcpy(Prior.data(), Record, Size);
      AnyPrior = true;
      Run.Current += Size;
      if (Run.Empty()) Refill(Run);
      if (Run.Empty())
        Heap.pop_back();
      else
        std::push_heap(Heap.begin(), Heap.end(), After);
    }
  };
  if (TNOXIndexBulkBuilder::Applies(*FIndexManager, IndexNumber)) {
    // An empty index is built bottom-up from the keys' slot bytes.
    TKeyOrderBuilder Builder(*this, *FIndexManager, IndexNumber, Settings().CharacterSet());
    Builder.Build([&] {
      Merge([&](const TNOXKeyValues& NextKey, int32_t RowNumber, bool SameKey) {
        Builder.Add(SameKey ? nullptr : Coder.LoadedKeyImage(), NextKey.GetRowID(), RowNumber);
      });
    });
  } else {
    TNOXPreparedInsertsScope Prepared(*this);
    TKeyOrderInserter Inserter(*this, IndexNumber);
    Merge([&](const TNOXKeyValues& NextKey, int32_t RowNumber, bool SameKey) {
      Inserter.Insert(NextKey, RowNumber, SameKey);
    });
  }
  // Key values built over the rows' values refer to values that are gone.
  if (KeysBuilt) Key.DeleteAll();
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
  FSortedRowSpans.clear();
  FKeptRunKeys.clear();
  FKeptRunKeyBytes = 0;
  return !FDeferredKeys.empty();
}

void TNOXTableManager::InsertLastRowKey(TNOXKeyValues& Key, bool Follows, bool SameKey) {
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(FSuppliedKeysIndex)];
  Key.SetRowID(KeysCarryRowID(*FTable->Indexes().GetIndex(FSuppliedKeysIndex)) ? FLastInsertedRowID : 0);
  // The first key into an empty index starts a build bottom-up, which takes every key that follows
  // it until BuildDeferredIndexes.
  if (!Follows) {
    FinishSuppliedKeys();
    if (TNOXIndexBulkBuilder::Applies(*FIndexManager, FSuppliedKeysIndex))
      FSuppliedKeysBuilder =
          std::make_unique<TNOXIndexBulkBuilder>(*FIndexManager, FSuppliedKeysIndex, Settings().CharacterSet());
  }
  if (FSuppliedKeysBuilder) {
    FSuppliedKeysBuilder->Add(Key, FLastInsertedRow, SameKey && Follows);
    return;
  }
  // A key that follows the one appended before it goes after it with no compare; any other is
  // prepared first, so that one past the last leaf's last key is appended there without a descent.
  if (Follows && Navigator.AppendFollowing(Key, FLastInsertedRow, SameKey)) return;
  TNOXPreparedInsertsScope Prepared(*this);
  Navigator.PrepareInsert(Key);
  Navigator.Insert(Key, FLastInsertedRow);
}

void TNOXTableManager::MergeLastRowKey(bool StartsRun, const TNOXSortedIndexKeys* RunKeys) {
  if (StartsRun || FSortedRowSpans.empty() || FSortedRowSpans.back().Last + 1 != FLastInsertedRow)
    FSortedRowSpans.push_back({FLastInsertedRow, FLastInsertedRow, StartsRun});
  else
    FSortedRowSpans.back().Last = FLastInsertedRow;
  if (StartsRun || FKeptRunKeys.empty()) {
    // The run's records are kept whole or not at all: the merge reads a run one way.
    const bool Keep = StartsRun && RunKeys != nullptr &&
                      int64_t(FKeptRunKeyBytes + RunKeys->RecordBytes()) <= KeptRunKeysMemoryBound();
    FKeptRunKeys.push_back({Keep, {}});
    if (Keep) {
      FKeptRunKeys.back().Records.reserve(RunKeys->RecordBytes());
      FKeptRunKeyBytes += RunKeys->RecordBytes();
    }
  }
  TKeptRunKeys& Run = FKeptRunKeys.back();
  if (!Run.Kept) return;
  if (RunKeys == nullptr) {
    // A row of the run came without its record: the run's keys are read back from its rows.
    Run = {false, {}};
    return;
  }
  // The record's RowID and row number become the stored row's, as the key read back would hold.
  const size_t Used = Run.Records.size();
  Run.Records.resize(Used + RunKeys->DrainedRecordSize());
  const int32_t RowID =
      KeysCarryRowID(*FTable->Indexes().GetIndex(FSuppliedKeysIndex)) ? FLastInsertedRowID : 0;
  RunKeys->CopyDrainedRecord(RowID, FLastInsertedRow, Run.Records.data() + Used);
}

void TNOXTableManager::FinishSuppliedKeys() {
  if (!FSuppliedKeysBuilder) return;
  const std::unique_ptr<TNOXIndexBulkBuilder> Builder = std::move(FSuppliedKeysBuilder);
  try {
    Builder->Finish();
  } catch (...) {
    Builder->Abandon();
    throw;
  }
}

void TNOXTableManager::BuildDeferredIndexes() {
  FinishSuppliedKeys();
  if (FDeferredKeys.empty()) return;
  std::vector<std::unique_ptr<TNOXSortedIndexKeys>> Keys = std::move(FDeferredKeys);
  std::vector<TSortedRowSpan> Spans = std::move(FSortedRowSpans);
  std::vector<TKeptRunKeys> Kept = std::move(FKeptRunKeys);
  const int32_t SuppliedIndex = FSuppliedKeysIndex;
  FDeferredKeys.clear();
  FSortedRowSpans.clear();
  FKeptRunKeys.clear();
  FKeptRunKeyBytes = 0;
  FDeferredKeysFull = false;
  FSuppliedKeysIndex = -1;
  for (int32_t i = 0; i < int32_t(Keys.size()); ++i) InsertGatheredKeys(i, *Keys[size_t(i)]);
  if (!Spans.empty()) MergeSortedRunKeys(SuppliedIndex, Spans, std::move(Kept));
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
  FKeyColumnMasks.resize(FKeyValues.size(), ~uint64_t(0));
  FKeyColumnMasks[size_t(IndexNumber)] = KeyColumnMask(*Index);
}

uint64_t TNOXTableManager::KeyColumnMask(TNOXIndex& Index) {
  TNOXIndexColumns& IndexColumns = Index.IndexColumns();
  uint64_t Mask = 0;
  for (int32_t i = 0; i < IndexColumns.Count(); ++i)
    Mask |= ColumnMaskBit(IndexColumns.GetIndexColumn(i)->GetSourceColumn()->Position());
  return Mask;
}

void TNOXTableManager::FreeIndexNavigator(int32_t IndexNumber) {
  if (size_t(IndexNumber) < FIndexNavigators.size()) FIndexNavigators[size_t(IndexNumber)].reset();
}

void TNOXTableManager::FreeIndexKeyValues(int32_t IndexNumber) {
  if (size_t(IndexNumber) >= FKeyValues.size() || !FKeyValues[size_t(IndexNumber)]) return;
  // Key values that refer to a row's values give them up before they go.
  if (!FKeyValues[size_t(IndexNumber)]->OwnsValues()) FKeyValues[size_t(IndexNumber)]->DeleteAll();
  FKeyValues[size_t(IndexNumber)].reset();
  FKeyColumnMasks[size_t(IndexNumber)] = ~uint64_t(0);
}

void TNOXTableManager::RemoveIndexNavigator(int32_t IndexNumber) {
  FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
  for (size_t i = size_t(IndexNumber); i < FIndexNavigators.size(); ++i)
    if (FIndexNavigators[i]) FIndexNavigators[i]->SetIndexNumber(int32_t(i));
}

void TNOXTableManager::RemoveIndexKeyValues(int32_t IndexNumber) {
  FreeIndexKeyValues(IndexNumber);
  FKeyValues.erase(FKeyValues.begin() + IndexNumber);
  FKeyColumnMasks.erase(FKeyColumnMasks.begin() + IndexNumber);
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
