// Row operations of a base table: InsertRow, UpdateRow and DeleteRow with the completion of new
// values (RowID, identity, generated and default columns), the constraint check, the log entry
// of a published table, the upkeep of every index (ordinary and text indexes) and the write of the table files; the row access of
// cursors; the BLOB streams of row values.
#include <optional>

#include "noxcompressmgr.h"
#include "noxconfig.h"
#include "noxconstraints.h"
#include "noxindexes.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"
#include "noxtextindex.h"
#include "noxtriggers.h"
#include "noxwords.h"

namespace nox {

namespace {

// Whether a column takes identity, generated and default values: always, except while the table
// is in maintenance (an alteration copying its rows), where only new columns do.
bool TakesNewValues(TNOXBaseTable& Table, const TNOXColumn& Column) {
  return !Table.Maintenance() || (Table.AlterState().Contains(asRebuildRows) && Column.OldPosition() == -1);
}

bool IsTextIndex(TNOXBaseTable& Table, int32_t IndexNumber) {
  return Table.Indexes().GetIndex(IndexNumber)->IndexType() == itText;
}

// Inserts (or deletes) one entry per word of Words for the row, each word as the key with RowID.
void ChangeWordEntries(TNOXIndexNavigator& Navigator, TNOXIndexKeyValues& Key, const TNOXWordList& Words,
                       int32_t RowID, int32_t RowNumber, bool Insert) {
  for (int32_t i = 0; i < Words.NumWords(); ++i) {
    Key[0].SetAsString(Words.Words(i).Value());
    Key.SetRowID(RowID);
    if (Insert)
      Navigator.Insert(Key, RowNumber);
    else
      Navigator.Delete(Key, RowNumber);
  }
}

// Runs Change (the operation's changes to the cached files and their write). When it fails, the
// cached changes of the file set are dropped, so that no later write stores part of the operation.
// The locks taken on foreign-key targets by the constraint check are released in every case.
// Inlined into each row operation's store (an insert's runs once per row of a prepared INSERT).
template <typename TChange>
[[gnu::always_inline]] inline void RunRowChange(TNOXTableManager& Manager, TChange&& Change) {
  try {
    Change();
  } catch (...) {
    Manager.DiscardRowOperation();
    try {
      Manager.UnlockForeignKeyTargets();
    } catch (...) {
    }
    throw;
  }
  Manager.UnlockForeignKeyTargets();
}

// Writes the table files after a row operation on RowNumber under ltWrite: at once outside a
// transaction, only the update counters inside one or while the table is held exclusively (its
// files are written at its next flush). A row inserted or changed in a transaction stays locked
// until it ends, except in a query's result table: only the session that built it reaches it, so
// no one is held out.
void WriteRowFiles(TNOXTableManager& Manager, int32_t RowNumber, bool Inserted) {
  TNOXBaseTable& Table = Manager.BaseTable();
  TNOXObjectLockScope WriteLock(Manager, ltWrite);
  Manager.WriteRowChange();
  if (Manager.PrivateResultTable() || !Table.InObjectState(osInTransaction)) return;
  if (Inserted)
    Manager.KeepInsertedRowLocked(RowNumber);
  else
    Manager.KeepChangedRowLocked(RowNumber);
}

// Whether Key refers already to the values of RowValues that IndexColumns name, in their order: a
// row's uniqueness check and its index insert build the key of the same row values, and a prepared
// INSERT fills the same row values for every row, so the key is usually made already.
bool RefersTo(const TNOXIndexKeyValues& Key, const TNOXRowValues& RowValues, TNOXIndexColumns& IndexColumns) {
  const int32_t Count = IndexColumns.Count();
  if (Key.Count() != Count) return false;
  for (int32_t i = 0; i < Count; ++i)
    if (Key.Item(i) != RowValues.Item(IndexColumns.GetIndexColumn(i)->GetSourceColumn()->Position())) return false;
  return true;
}

// Marks modified each value of an edit that differs from the stored row Current, which another
// writer changed after the edit read it (a change only change detection refuses): the row is
// written whole, so its keys and constraints must see these values change. A computed value
// follows the columns it reads and a BLOB value refers to its chains: neither is compared.
void MarkValuesReadBefore(TNOXRowValues& RowValues, TNOXRowValues& Current) {
  for (int32_t i = 0; i < RowValues.Count(); ++i) {
    TNOXRowValue& Value = RowValues.RowValue(i);
    const TNOXColumn& Column = *Value.Column();
    if (Value.Modified() || Column.Computed() || Column.DataType() == dtBlob) continue;
    if (!SameStoredValue(Value, Current[i])) Value.SetModified(true);
  }
}

}  // namespace

// ---- row operations ---------------------------------------------------------------------------

// Here beside the row operations, so that an insert's note is made without a call.
bool TNOXTableManager::NotesRowChanges() {
  // A table whose batch joined a statement outside a transaction goes back whole, from the journal
  // and by dropping its cache, when the outermost statement fails: only the changes of statements
  // nested in it, which are taken back alone, are noted.
  return FTable->InObjectState(osInTransaction) && DatabaseManager()->NotesRowChanges() && !PrivateResultTable() &&
         !(FInStatement && DatabaseManager()->InOutermostStatement());
}

void TNOXTableManager::NoteInsertedRow(int32_t RowNumber) {
  if (NotesRowChanges()) DatabaseManager()->NoteInsertedRow(*this, RowNumber);
}

[[gnu::always_inline]] inline void TNOXTableManager::StoreInsertedRowInline(TNOXRowValues& NewRowValues, int32_t NewRowVersion,
                                                                           int32_t& NewRowNumber,
                                                                           int32_t& NewRowUpdateCounter, bool Log,
                                                                           bool OwnWriteLock) {
  RunRowChange(*this, [&] {
    if (Log) LogPublishedUpdate(0, NewRowValues, toInsertRow);
    FRowsetNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
    const int32_t IndexCount = FDeferredKeys.empty() ? int32_t(FIndexNavigators.size()) : 0;
    for (int32_t i = 0; i < IndexCount; ++i) {
      if (IsTextIndex(*FTable, i))
        InsertTextIndexKeys(NewRowValues, NewRowNumber, i);
      else
        InsertIndexKey(NewRowValues, NewRowNumber, i);
    }
    NewRowValues.SetModified(false);
    // A private result table keeps no row locks, and inside its batch a row's write only moves the
    // files' update counters (WriteRowChange): that is all WriteRowFiles would do.
    if (OwnWriteLock)
      WriteRowFiles(*this, NewRowNumber, true);
    else
      MoveFileSetCounters();
    if (!FDeferredKeys.empty()) GatherIndexKeys(NewRowValues, NewRowNumber);
  });
}

bool TNOXTableManager::InsertTakesOwnLocks() const {
  return !FTable->IsLocked(lsTransactionLocked) || !FTable->InObjectState(osInTransaction) || !PrivateResultTable();
}

void TNOXTableManager::InsertRow(TNOXRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  const bool OwnLocks = InsertTakesOwnLocks();
  std::optional<TNOXObjectLockScope> Transaction;
  if (OwnLocks) Transaction.emplace(*this, ltTransaction);
  StartWritingFiles();
  NewRowVersion = FRowsetManager->GetLastVersion();
  if (!KeepExistingValues) NewRowValues.RowValue(0).SetAsInteger(FRowsetManager->GetLastRowID());
  // Identity, then generated, then default values: a generated expression sees defaulted columns
  // still NULL.
  SetIdentityValues(NewRowValues);
  SetGeneratedValues(NewRowValues, true);
  SetDefaultValues(NewRowValues);
  TNOXPreparedInsertsScope PreparedInserts(*this);
  CheckConstraints(NewRowValues, 0, toInsertRow, false);
  StoreInsertedRowInline(NewRowValues, NewRowVersion, NewRowNumber, NewRowUpdateCounter, !KeepExistingValues,
                         OwnLocks);
  NoteInsertedRow(NewRowNumber);
}

bool TNOXTableManager::AppendsRowImages() const {
  const TNOXColumns& Columns = FTable->Columns();
  return PrivateResultTable() && !InsertTakesOwnLocks() && FDeferredKeys.size() == 1 && FSuppliedKeysIndex == 0 &&
         !Columns.HasIdentityColumns() && !Columns.HasGeneratedColumns() && !Columns.HasDefaultColumns() &&
         !Columns.HasRequiredColumns() && !Columns.HasComputedColumns() && !Columns.HasBlobColumns() &&
         FTable->Constraints().Count() == 0 && FTable->Triggers().Count() == 0 && !FTable->IsPublished() &&
         FRowsetManager->NextFreeNumber() == FRowsetManager->NextNumber();
}

void TNOXTableManager::AppendRowImage(const uint8_t* Values, int32_t Bytes) {
  // What InsertRow does for such a row: version and RowID taken in its order, the row stored, the
  // files' update counters moved (WriteRowFiles inside the batch) and the row noted for its key.
  const int32_t Version = FRowsetManager->GetLastVersion();
  const int32_t RowID = FRowsetManager->GetLastRowID();
  int32_t Number = 0;
  RunRowChange(*this, [&] {
    FRowsetNavigator->InsertImage(Version, RowID, Values, Bytes, Number);
    MoveFileSetCounters();
  });
  FLastInsertedRow = Number;
  FLastInsertedRowID = RowID;
}

void TNOXTableManager::StoreInsertedRow(TNOXRowValues& NewRowValues, int32_t NewRowVersion, int32_t& NewRowNumber,
                                        int32_t& NewRowUpdateCounter, bool Log) {
  StoreInsertedRowInline(NewRowValues, NewRowVersion, NewRowNumber, NewRowUpdateCounter, Log);
}

void TNOXTableManager::UpdateRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t, int32_t& RowUpdateCounter) {
  // A change of a stored row finds its keys in the indexes.
  BuildDeferredIndexes();
  TNOXObjectLockScope Transaction(*this, ltTransaction);
  StartWritingFiles();
  SetGeneratedValues(RowValues, false);
  // Values assigned what the row holds already change nothing: no index, log or file is touched.
  uint64_t Modified = ChangedRowColumns(RowValues);
  if (Modified == 0) {
    RowValues.SetModified(false);
    return;
  }
  // Values read before another writer changed the row (RowUpdateCounter is the count they were
  // read at) are written whole: those that differ from the stored row change with it.
  if (FRowsetNavigator->Row().UpdateCounter() != RowUpdateCounter) {
    MarkValuesReadBefore(RowValues, FRowsetNavigator->RowValues());
    Modified = ModifiedColumns(RowValues);
  }
  // Nothing past here marks values modified: the mask holds for the checks and the index upkeep.
  CheckConstraints(RowValues, RowNumber, toUpdateRow, false, Modified);
  TRowBeforeChange Before = RowBeforeChange(RowNumber, &RowValues);
  StoreUpdatedRow(RowValues, RowNumber, RowUpdateCounter, Modified);
  NoteRowChange(toUpdateRow, RowNumber, std::move(Before));
}

void TNOXTableManager::StoreUpdatedRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t& RowUpdateCounter,
                                       uint64_t Modified) {
  RunRowChange(*this, [&] {
    LogPublishedUpdate(RowNumber, RowValues, toUpdateRow);
    // The index upkeep compares with the current row: it runs before the rows file changes. An
    // index none of whose key columns is modified keeps its entry (IndexKeyChanged would say so).
    for (int32_t i = 0; i < int32_t(FIndexNavigators.size()); ++i) {
      if (!KeyMayChange(Modified, i)) continue;
      if (IsTextIndex(*FTable, i))
        UpdateTextIndexKeys(RowValues, RowNumber, i);
      else
        UpdateIndexKey(RowValues, RowNumber, i);
    }
    FRowsetNavigator->Update(RowValues, RowNumber, RowUpdateCounter);
    RowValues.SetModified(false);
    WriteRowFiles(*this, RowNumber, false);
  });
}

void TNOXTableManager::DeleteRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t, int32_t& RowUpdateCounter) {
  // A change of a stored row finds its keys in the indexes.
  BuildDeferredIndexes();
  TNOXObjectLockScope Transaction(*this, ltTransaction);
  StartWritingFiles();
  CheckConstraints(RowValues, RowNumber, toDeleteRow, false);
  TRowBeforeChange Before = RowBeforeChange(RowNumber, nullptr);
  StoreDeletedRow(RowValues, RowNumber, RowUpdateCounter);
  NoteRowChange(toDeleteRow, RowNumber, std::move(Before));
}

void TNOXTableManager::StoreDeletedRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t& RowUpdateCounter) {
  RunRowChange(*this, [&] {
    LogPublishedUpdate(RowNumber, RowValues, toDeleteRow);
    for (int32_t i = 0; i < int32_t(FIndexNavigators.size()); ++i) {
      if (IsTextIndex(*FTable, i))
        DeleteTextIndexKeys(RowValues, RowNumber, i);
      else
        DeleteIndexKey(RowValues, RowNumber, i);
    }
    FRowsetNavigator->Delete(RowValues, RowNumber, RowUpdateCounter);
    RowValues.SetModified(false);
    WriteRowFiles(*this, RowNumber, false);
  });
}

void TNOXTableManager::KeepInsertedRowLocked(int32_t RowNumber) {
  if (FTransactionRowLocks->Find(RowNumber) || FindTransactionRun(RowNumber) != FTransactionRuns.end()) return;
  // A slot the session holds locked already (a row its own statement deleted, whose trigger's
  // insert took the slot freed) keeps that lock for the transaction: taking it again would only
  // wait for ourselves.
  if (FRowLocks->Find(RowNumber)) {
    KeepChangedRowLocked(RowNumber);
    return;
  }
  // A row appended into the bytes locked ahead is locked already: it only joins its run.
  if (TakeFromInsertAhead(RowNumber)) {
    AddToTransactionRuns(RowNumber);
    return;
  }
  // A new row nobody here holds joins the run of the rows inserted before it: one byte more of the
  // run's lock, no lock object. Others see the same byte locked as before.
  if (!FTable->IsLocked(lsExclusiveLocked) && FRowsetManager->LockRowInRun(RowNumber)) {
    AddToTransactionRuns(RowNumber);
    LockInsertAhead(RowNumber);
    return;
  }
  // Inside a transaction the release of a lock kept for it moves the lock to the transaction's.
  if (LockRowNumber(this, RowNumber, true)) UnlockRowNumber(RowNumber);
}

void TNOXTableManager::KeepChangedRowLocked(int32_t RowNumber) {
  TNOXRowLock* Lock = nullptr;
  if (!FRowLocks->Find(RowNumber, Lock)) return;
  Lock->SetKeepTransaction(true);
  // The row is the transaction's now: a refused lock gives it back to the transaction, never at once.
  Lock->SetNewInTransaction(false);
}

// ---- value completion --------------------------------------------------------------------------

void TNOXTableManager::SetIdentityValues(TNOXRowValues& RowValues) {
  TNOXColumns& Columns = FTable->Columns();
  if (!Columns.HasIdentityColumns() || (FTable->Cached() && FTable->LoadingCache())) return;
  TNOXSelectedColumns& Identity = Columns.IdentityColumns();
  for (int32_t i = 0; i < Identity.Count(); ++i) {
    TNOXColumn* Column = Identity.GetColumn(i);
    TNOXRowValue& Value = RowValues.RowValue(Column->Position());
    if ((Column->DefaultIdentity() && !Value.Null()) || !TakesNewValues(*FTable, *Column)) continue;
    Value.SetAsInteger(FRowsetManager->GetLastValue(Column->Position()));
  }
}

void TNOXTableManager::SetGeneratedValues(TNOXRowValues& RowValues, bool All) {
  TNOXColumns& Columns = FTable->Columns();
  if (!Columns.HasGeneratedColumns()) return;
  TNOXSelectedColumns& Generated = Columns.GeneratedColumns();
  for (int32_t i = 0; i < Generated.Count(); ++i) {
    TNOXColumn* Column = Generated.GetColumn(i);
    TNOXRowValue& Value = RowValues.RowValue(Column->Position());
    if (!TakesNewValues(*FTable, *Column)) continue;
    // On update only what its columns' changes or its functions may move is computed again.
    if (!All && !Column->ReferencesFunctions() && !Value.Modified()) continue;
    if (TNOXExprToken* Tokens = Column->GenerateExpr()->Tokens()) EvaluateComputedColumn(RowValues, Tokens, Value);
  }
}

void TNOXTableManager::SetDefaultValues(TNOXRowValues& RowValues) {
  TNOXColumns& Columns = FTable->Columns();
  if (!Columns.HasDefaultColumns() || FTable->Cached()) return;
  TNOXSelectedColumns& Defaulted = Columns.DefaultColumns();
  for (int32_t i = 0; i < Defaulted.Count(); ++i) {
    TNOXColumn* Column = Defaulted.GetColumn(i);
    TNOXRowValue& Value = RowValues.RowValue(Column->Position());
    if (!Value.Null() || !TakesNewValues(*FTable, *Column)) continue;
    if (TNOXExprToken* Tokens = Column->DefaultExpr()->Tokens()) EvaluateComputedColumn(RowValues, Tokens, Value);
  }
}

// ---- index keys ---------------------------------------------------------------------------------

void TNOXTableManager::BuildKeyValues(TNOXRowValues& RowValues, int32_t IndexNumber, bool SetRowID) {
  TNOXIndex& Index = *FTable->Indexes().GetIndex(IndexNumber);
  TNOXIndexColumns& IndexColumns = Index.IndexColumns();
  TNOXIndexKeyValues& Key = *FKeyValues[size_t(IndexNumber)];
  if (Key.OwnsValues()) {
    // Key values of their own (a text index) take copies.
    Key.SetCount(IndexColumns.Count());
    for (int32_t i = 0; i < IndexColumns.Count(); ++i)
      Key[i].Assign(KeyColumnValue(RowValues, *IndexColumns.GetIndexColumn(i)->GetSourceColumn()));
  } else if (!RefersTo(Key, RowValues, IndexColumns)) {
    Key.DeleteAll();
    for (int32_t i = 0; i < IndexColumns.Count(); ++i)
      Key.Add(&KeyColumnValue(RowValues, *IndexColumns.GetIndexColumn(i)->GetSourceColumn()));
  }
  Key.SetRowID(SetRowID && KeysCarryRowID(Index) ? RowValues[0].AsInteger() : 0);
}

bool TNOXTableManager::KeysCarryRowID(const TNOXIndex& Index) {
  // Only the keys of non-unique indexes are told apart by the row's RowID.
  const int32_t Type = Index.IndexType();
  return Type == itPlain || Type == itForeignKey || Type == itUnique;
}

void TNOXTableManager::InsertIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  BuildKeyValues(RowValues, IndexNumber, true);
  FIndexNavigators[size_t(IndexNumber)]->Insert(*FKeyValues[size_t(IndexNumber)], RowNumber);
}

void TNOXTableManager::DeleteIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  BuildKeyValues(RowValues, IndexNumber, true);
  FIndexNavigators[size_t(IndexNumber)]->Delete(*FKeyValues[size_t(IndexNumber)], RowNumber);
}

void TNOXTableManager::UpdateIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  // An entry holds its key's values as stored, not a sort form: a key equal under the index's
  // collation but spelt otherwise (case, trailing blanks) is written again, or the entry would keep
  // the old spelling, which prefix ranges (LIKE 'a %' over an entry without the blank) compare.
  if (!IndexKeyChanged(RowValues, IndexNumber, true)) return;
  DeleteIndexKey(FRowsetNavigator->RowValues(), FRowsetNavigator->GetRowNumber(), IndexNumber);
  InsertIndexKey(RowValues, RowNumber, IndexNumber);
}

uint64_t TNOXTableManager::ModifiedColumns(const TNOXRowValues& RowValues) {
  uint64_t Mask = 0;
  for (int32_t i = 0; i < RowValues.Count(); ++i)
    if (RowValues.RowValue(i).Modified()) Mask |= ColumnMaskBit(i);
  return Mask;
}

bool TNOXTableManager::IndexKeyChanged(TNOXRowValues& RowValues, int32_t IndexNumber, bool StoredForm) {
  TNOXIndexColumns& IndexColumns = FTable->Indexes().GetIndex(IndexNumber)->IndexColumns();
  TNOXRowValues& Current = FRowsetNavigator->RowValues();
  for (int32_t i = 0; i < IndexColumns.Count(); ++i) {
    TNOXIndexColumn& IndexColumn = *IndexColumns.GetIndexColumn(i);
    const TNOXColumn& Source = *IndexColumn.GetSourceColumn();
    const int32_t Position = Source.Position();
    // A computed value is marked modified with the columns it reads.
    if (!RowValues.RowValue(Position).Modified()) continue;
    const TNOXRowValue& Value = KeyColumnValue(RowValues, Source);
    if (StoredForm ? !SameStoredValue(Value, Current[Position])
                   : Value.Compare(Current[Position], 0, false, IndexColumn.Collation()) != 0)
      return true;
  }
  return false;
}

TNOXRowValue& TNOXTableManager::EvaluatedKeyColumnValue(TNOXRowValues& RowValues, const TNOXColumn& Column) {
  return ComputedValuesOver(RowValues, false).RowValue(Column.Position());
}

TNOXRowValues& TNOXTableManager::ExpressionRowValues(TNOXRowValues& RowValues) {
  if (RowValues.CreateComputedColumns() || !FTable->Columns().HasComputedColumns()) return RowValues;
  return ComputedValuesOver(RowValues, true);
}

TNOXRowValues& TNOXTableManager::ComputedValuesOver(TNOXRowValues& RowValues, bool AllBlobs) {
  TNOXColumns& Columns = FTable->Columns();
  if (!FComputedKeyRowValues) FComputedKeyRowValues = std::make_unique<TNOXRowsetRowValues>(FRowsetManager.get(), &Columns, true);
  FComputedKeyRowValues->SetBufferStream(RowValues.BufferStream());
  if (Columns.HasBlobColumns()) TakeReadBlobValues(RowValues, AllBlobs);
  // The buffer may have changed since the last evaluation over it: every computed value (one may
  // read another) is evaluated again.
  TNOXSelectedColumns& Computed = Columns.ComputedColumns();
  for (int32_t i = 0; i < Computed.Count(); ++i) FComputedKeyRowValues->RowValue(Computed.GetColumn(i)->Position()).Reset();
  return *FComputedKeyRowValues;
}

void TNOXTableManager::TakeReadBlobValues(TNOXRowValues& RowValues, bool AllBlobs) {
  TNOXSelectedColumns& Blobs = FTable->Columns().BlobColumns();
  for (int32_t i = 0; i < Blobs.Count(); ++i) {
    TNOXColumn& Column = *Blobs.GetColumn(i);
    if (!AllBlobs && !Column.HasReferencingColumns()) continue;
    auto& Into = static_cast<TNOXStaticRowValue&>(FComputedKeyRowValues->RowValue(Column.Position()));
    Into.Reset();
    TNOXRowValue& From = RowValues.RowValue(Column.Position());
    if (From.Null()) continue;
    TNOXMemoryStream& Stream = *From.GetBlobStream();
    const int64_t Position = Stream.Position();
    Stream.SetPosition(0);
    Into.LoadBlobFrom(Stream, int32_t(Stream.Size()));
    Stream.SetPosition(Position);
  }
}

uint64_t TNOXTableManager::ChangedRowColumns(TNOXRowValues& RowValues) {
  TNOXRowValues& Current = FRowsetNavigator->RowValues();
  uint64_t Mask = 0;
  bool Changed = false;
  for (int32_t i = 0; i < RowValues.Count(); ++i) {
    TNOXRowValue& Value = RowValues.RowValue(i);
    if (!Value.Modified()) continue;
    Mask |= ColumnMaskBit(i);
    // A computed column is not stored (an edit row holds no area for it): it changes only with the
    // stored columns it reads, which are compared themselves.
    if (!Changed) Changed = !Value.Column()->Computed() && !SameStoredValue(Value, Current[i]);
  }
  return Changed ? Mask : 0;
}

bool TNOXTableManager::AllKeyValuesNull(int32_t IndexNumber) {
  TNOXIndexKeyValues& Key = *FKeyValues[size_t(IndexNumber)];
  for (int32_t i = 0; i < Key.Count(); ++i)
    if (!Key[i].Null()) return false;
  return true;
}

bool TNOXTableManager::AnyKeyValueNull(int32_t IndexNumber) {
  TNOXIndexKeyValues& Key = *FKeyValues[size_t(IndexNumber)];
  for (int32_t i = 0; i < Key.Count(); ++i)
    if (Key[i].Null()) return true;
  return false;
}

// ---- text indexes -------------------------------------------------------------------------------

std::unique_ptr<TNOXWordList> TNOXTableManager::BuildRowWordList(TNOXRowValues& RowValues, int32_t IndexNumber) {
  TNOXIndex& Index = *FTable->Indexes().GetIndex(IndexNumber);
  TNOXRowValue& TextValue = KeyColumnValue(RowValues, *Index.IndexColumns().GetIndexColumn(0)->GetSourceColumn());
  if (TextValue.Null()) return BuildWordList(Index, StringView(), false);
  String Text = TextValue.AsString();
  // The row names the kind of its text; a text filter of that kind turns it into plain text.
  if (TNOXColumn* FilterColumn = Index.GetTextFilterTypeColumn())
    Text = FilterText(Index, RowValues[FilterColumn->Position()].AsString(), Text);
  return BuildWordList(Index, Text, false);
}

void TNOXTableManager::InsertTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  std::unique_ptr<TNOXWordList> Words = BuildRowWordList(RowValues, IndexNumber);
  ChangeWordEntries(*FIndexNavigators[size_t(IndexNumber)], *FKeyValues[size_t(IndexNumber)], *Words,
                    RowValues[0].AsInteger(), RowNumber, true);
}

void TNOXTableManager::DeleteTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  std::unique_ptr<TNOXWordList> Words = BuildRowWordList(RowValues, IndexNumber);
  ChangeWordEntries(*FIndexNavigators[size_t(IndexNumber)], *FKeyValues[size_t(IndexNumber)], *Words,
                    RowValues[0].AsInteger(), RowNumber, false);
}

void TNOXTableManager::UpdateTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  TNOXIndexColumn& TextColumn = *FTable->Indexes().GetIndex(IndexNumber)->IndexColumns().GetIndexColumn(0);
  if (!RowValues.RowValue(TextColumn.GetSourceColumn()->Position()).Modified()) return;
  TNOXRowValues& Current = FRowsetNavigator->RowValues();
  std::unique_ptr<TNOXWordList> OldWords = BuildRowWordList(Current, IndexNumber);
  std::unique_ptr<TNOXWordList> NewWords = BuildRowWordList(RowValues, IndexNumber);
  // Words in both texts keep their entries.
  TNOXIndexNavigator& Navigator = *FIndexNavigators[size_t(IndexNumber)];
  TNOXIndexKeyValues& Key = *FKeyValues[size_t(IndexNumber)];
  ChangeWordEntries(Navigator, Key, OldWords->Difference(*NewWords), Current[0].AsInteger(), RowNumber, false);
  ChangeWordEntries(Navigator, Key, NewWords->Difference(*OldWords), RowValues[0].AsInteger(), RowNumber, true);
}

// ---- row access ---------------------------------------------------------------------------------

std::unique_ptr<TNOXRowsetRow> TNOXTableManager::CreateNewRow() { return FRowsetManager->CreateNewRow(); }

TNOXRowsetRow* TNOXTableManager::GetRow(int32_t RowNumber, int32_t Direction) {
  const bool ReadAhead = Direction != dirNone;
  return FRowsetManager->GetRow(RowNumber, ReadAhead, Direction, ReadAhead ? FRowsetManager->MaxReadAheadBuffers() : 0);
}

void TNOXTableManager::PutRow(TNOXRowsetRow* Row) { FRowsetManager->PutRow(Row); }

void TNOXTableManager::GotoRowNumber(int32_t RowNumber) {
  bool FoundChanges = false;
  FRowsetNavigator->GotoNumber(RowNumber, dirNone, FoundChanges);
}

bool TNOXTableManager::ReadRow(int32_t RowNumber, TNOXRowsetRow& Row) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->LastNumber()) return false;
  TNOXCachedRowScope Cached(*FRowsetManager, GetRow(RowNumber, dirNone));
  Row.Assign(Cached.Row());
  return true;
}

bool TNOXTableManager::FirstRowByIndex(TNOXRowsetRow& Row, int32_t IndexNumber) {
  bool FoundChanges = false;
  if (!FIndexNavigators[size_t(IndexNumber)]->First(FoundChanges)) return false;
  ReadIndexRow(Row, IndexNumber);
  return true;
}

bool TNOXTableManager::NextRowByIndex(TNOXRowsetRow& Row, int32_t IndexNumber) {
  bool FoundChanges = false;
  if (!FIndexNavigators[size_t(IndexNumber)]->Next(FoundChanges)) return false;
  ReadIndexRow(Row, IndexNumber);
  return true;
}

void TNOXTableManager::ReadIndexRow(TNOXRowsetRow& Row, int32_t IndexNumber) {
  ReadRow(FIndexNavigators[size_t(IndexNumber)]->GetRowNumber(), Row);
}

bool TNOXTableManager::FindRowByIndex(TNOXRowsetRow& Row, TNOXRowValues& RowValues, bool ReadIt, int32_t IndexNumber) {
  BuildKeyValues(RowValues, IndexNumber, false);
  if (!KeyExists(*FKeyValues[size_t(IndexNumber)], IndexNumber, 0)) return false;
  if (ReadIt) ReadIndexRow(Row, IndexNumber);
  return true;
}

// ---- BLOB streams -------------------------------------------------------------------------------

void TNOXTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& BlobStream,
                                      bool Decompress) {
  if (!FTable->Columns().HasBlobColumns()) return;
  // The change check of the read may take ltRead; it is given up when the read is done.
  TNOXObjectUnlockScope ReleaseRead(*this, ltRead);
  if (!Decompress) {
    FBlobManager->ReadStream(RowVersion, BlockNumber, BlobStream);
    return;
  }
  TNOXEmptiedStream Compressed(*FBlobCompressStream);
  FBlobManager->ReadStream(RowVersion, BlockNumber, *FBlobCompressStream);
  if (FBlobCompressStream->Size() == 0) return;
  BlobStream.SetSize(0);
  BlobStream.SetPosition(0);
  FBlobCompressStream->SetPosition(0);
  SessionManager().CompressionManager().Decompress(*FBlobCompressStream, BlobStream);
}

void TNOXTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TNOXMemoryStream& BlobStream,
                                       int32_t BlobCompression, int32_t& CompressedSize) {
  if (!FTable->Columns().HasBlobColumns()) return;
  if (BlobStream.Size() != 0 && BlobCompression > 0) {
    TNOXEmptiedStream Compressed(*FBlobCompressStream);
    TNOXCompressionManager& Compression = SessionManager().CompressionManager();
    Compression.SetCompressionLevel(BlobCompression);
    BlobStream.SetPosition(0);
    Compression.Compress(BlobStream, *FBlobCompressStream);
    FBlobManager->WriteStream(RowVersion, BlockNumber, *FBlobCompressStream);
    CompressedSize = int32_t(FBlobCompressStream->Size());
    return;
  }
  // An empty stream replaces the blocks of a stored value; with none stored nothing is written.
  if (BlobStream.Size() != 0 || BlockNumber != 0) FBlobManager->WriteStream(RowVersion, BlockNumber, BlobStream);
  CompressedSize = int32_t(BlobStream.Size());
}

}  // namespace nox
