// The local cursor's row locks, row changes, batch updates, locate, BLOBs, and key and sequence
// ranges on an index (see noxlocalcursor.h).
#include <exception>

#include "noxbitmap.h"
#include "noxcommon.h"
#include "noxcursornav.h"
#include "noxerror.h"
#include "noxindexkey.h"
#include "noxlocalcursor.h"
#include "noxmgrshared.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {
bool Pessimistic(TNOXStorageSessionManager& Session) { return Session.RowLockProtocol() == rpPessimistic; }
// Table as a stored table's manager (by its type identity for a plain table, each change asks), or nullptr.
TNOXTableManager* StoredTable(TNOXVirtualTableManager* Table) { return ValueAs<TNOXTableManager>(Table); }
// The value of Column that a key of Table takes from RowValues: an edit row holds no bytes for a
// computed column, so a stored table's manager evaluates it over the row's buffer.
TNOXRowValue& KeyColumnValue(TNOXVirtualTableManager* Table, TNOXRowValues& RowValues, const TNOXColumn& Column) {
  if (!Column.Computed() || RowValues.CreateComputedColumns()) return RowValues.RowValue(Column.Position());
  TNOXTableManager* Stored = StoredTable(Table);
  return Stored != nullptr ? Stored->KeyColumnValue(RowValues, Column) : RowValues.RowValue(Column.Position());
}
}  // namespace

// ---- row locks --------------------------------------------------------------------------------------

uint64_t TNOXLocalCursor::ReadRollbackCountNow() const {
  const TNOXRowsetManager& Rows = *FRowsetNavigator->RowsetManager();
  return Rows.HasPendingWrites() ? Rows.RollbackCount() : NoReadRollbackCount;
}

uint64_t TNOXLocalCursor::ReadRollbackCountOf(const TNOXRowsetRow& Row) const {
  const TNOXRowsetManager& Rows = *FRowsetNavigator->RowsetManager();
  return Rows.HoldsUnwrittenImage(Row) ? Rows.RollbackCount() : NoReadRollbackCount;
}

void TNOXLocalCursor::CheckReadRollbackCount(const TNOXCursorRow& Row) const {
  const uint64_t Read = Row.ReadRollbackCount();
  if (Read != NoReadRollbackCount && Read != FRowsetNavigator->RowsetManager()->RollbackCount())
    FTableManager->RowModifiedError();
}

void TNOXLocalCursor::LockCursorRow(TNOXCursorRow& Row, bool KeepLocked) {
  const int32_t Number = Row.Number();
  if (Number < 1) throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {Name(), RsnNoActiveRow}));
  if (RowLocks().Find(Number)) return;
  FTableManager->LockAndRefresh(this, Number, Row.Version(), Row.UpdateCounter(), false, false, !KeepLocked);
  if (KeepLocked) RowLocks().Add(this, Number, true);
}

void TNOXLocalCursor::UnlockCursorRow(TNOXCursorRow& Row, bool ExplicitOnly) {
  const int32_t Number = Row.Number();
  const bool Explicit = RowLocks().Find(Number);
  if (ExplicitOnly) {
    if (!Explicit) return;
    // The row leaves the cursor's locks even when the table cannot release it.
    struct TForget {
      TNOXRowLocks& Locks;
      int32_t Number;
      ~TForget() { Locks.Remove(Number); }
    } Forget{RowLocks(), Number};
    FTableManager->Unlock(Number);
  } else if (!Explicit) {
    FTableManager->Unlock(Number);
  }
}

void TNOXLocalCursor::LockRow(TNOXCursorRow& RowToLock, int32_t, int32_t) {
  Logged(fcLockRow, [&] {
    // The caller's row (GetCurrentRow's lock reads the row again once it is locked).
    CheckReadRollbackCount(RowToLock);
    LockCursorRow(RowToLock, true);
  });
}

void TNOXLocalCursor::UnlockRow(TNOXCursorRow& RowToUnlock) {
  Logged(fcUnlockRow, [&] { UnlockCursorRow(RowToUnlock, true); });
}

void TNOXLocalCursor::UnlockAllRows() {
  Logged(fcUnlockAllRows, [&] {
    std::exception_ptr Failure;
    int32_t Number = 0;
    while (RowLocks().FindNext(Number)) {
      try {
        FTableManager->Unlock(Number);
      } catch (...) {
        if (!Failure) Failure = std::current_exception();
      }
      RowLocks().Remove(Number);
    }
    FTableManager->UnlockAll(this);
    if (Failure) std::rethrow_exception(Failure);
  });
}

// ---- reading with a lock ------------------------------------------------------------------------

void TNOXLocalCursor::GetCurrentRow(TNOXCursorRow& CurrentRow, bool LockIt) {
  Logged(fcGetCurrentRow, [&] {
    if (!LockIt) {
      ReadCurrentRow(CurrentRow);
      SkipFilteredRows(0);
      return;
    }
    // The row's state names the row to lock and what the lock checks; its values are read once,
    // after the lock.
    ReadCurrentRowState(CurrentRow);
    const int32_t LockedNumber = CurrentRow.Number();
    const bool Pessimist = Pessimistic(Session());
    try {
      if (!Pessimist) {
        if (LockedNumber < 1) throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {Name(), RsnNoActiveRow}));
        FTableManager->Refresh(LockedNumber, CurrentRow.Version(), CurrentRow.UpdateCounter(), true, false);
      } else {
        LockCursorRow(CurrentRow, false);
      }
      if (SynchronizeWithTable()) Resync();
    } catch (...) {
      // A refused lock leaves the row read as the cursor shows it.
      RunIgnoringFailure([&] { ReadCurrentRow(CurrentRow); });
      throw;
    }
    ReadCurrentRow(CurrentRow);
    if (CurrentRow.Number() != LockedNumber) {
      // The row left the cursor while it was being locked: an edit lock is given back.
      if (Pessimist && !RowLocks().Find(LockedNumber))
        FTableManager->CheckLockVisibility(LockedNumber, CurrentRow.Number());
      FTableManager->RowNotVisibleError();
    }
    UpdateBoFEoF();
  });
}

void TNOXLocalCursor::RefuseEdit(TNOXCursorRow& Row) {
  Logged(fcGetCurrentRow, [&] {
    const int32_t Number = Row.Number();
    // An explicit lock of the row stays: the edit took none.
    if (Pessimistic(Session()) && !RowLocks().Find(Number) && EditLockToGiveBack(Number))
      FTableManager->GiveBackRefusedLock(Number);
    Row.Values().SetModified(false);
    // The row shown is gone from the cursor (deleted, or its slot taken by another row).
    throw ENOXException(ErrRowDeleted, FormatMsg(MsgRowDeleted, {u"cursor", Name()}));
  });
}

// ---- row changes ------------------------------------------------------------------------------------

void TNOXLocalCursor::NoteChangedRow(TNOXCursorRow& Row, int32_t Number, uint8_t Status, int32_t Version,
                                     int32_t UpdateCounter) {
  Row.SetNumber(Number);
  Row.SetStatus(Status);
  Row.SetVersion(Version);
  Row.SetUpdateCounter(UpdateCounter);
  // The row now holds what this change wrote, unwritten until its transaction or batch ends.
  Row.SetReadRollbackCount(ReadRollbackCountNow());
  UpdateFilterBitmaps(Number, Status, Row.Values());
}

bool TNOXLocalCursor::SeeChangedRow(TNOXCursorRow& Row, int32_t Number, uint8_t Status, int32_t Version,
                                    int32_t UpdateCounter) {
  // The change is stored whatever the filters make of it: they only decide what the cursor shows.
  // A filter that fails on the changed row leaves the change unseen and the cursor where it was:
  // the next operation evaluates the filters again (and fails as a fresh cursor would), instead of
  // showing the row's old bit.
  try {
    RememberTableStateWhile([&] { NoteChangedRow(Row, Number, Status, Version, UpdateCounter); });
  } catch (const Exception&) {
    // Any failure of the filters (on the row's values, reading or locking what they read, or an
    // abort): the change is stored, and reporting it as failed (or as cancelled) would have its
    // owner make it again. The table state stays unremembered, so the next operation evaluates the
    // filters anew and reports a failure (or a stop) that lasts.
    return false;
  }
  return true;
}

void TNOXLocalCursor::FollowChangedRow(TNOXCursorRow& Row, int32_t Number, uint8_t Status, int32_t Version,
                                       int32_t UpdateCounter) {
  if (!SeeChangedRow(Row, Number, Status, Version, UpdateCounter)) return;
  WithRetries([&](bool& FoundChanges) { GotoRowNumber(Number, ndForward, FoundChanges); });
  ResyncAfterGoto(Number);
}

void TNOXLocalCursor::EndRowChange(TNOXCursorRow& Row, bool FollowRow, int32_t Number, uint8_t Status,
                                   int32_t UpdateCounter) {
  if (FollowRow)
    FollowChangedRow(Row, Number, Status, Row.Version(), UpdateCounter);
  else
    SeeChangedRow(Row, Number, Status, Row.Version(), UpdateCounter);
}

bool TNOXLocalCursor::Insert(TNOXCursorRow& NewRow) { return InsertRow(NewRow, true); }

bool TNOXLocalCursor::InsertStaying(TNOXCursorRow& NewRow) { return InsertRow(NewRow, false); }

bool TNOXLocalCursor::InsertRow(TNOXCursorRow& NewRow, bool FollowRow) {
  return Logged(fcInsertRow, [&] {
    CheckReadOnly();
    if (FConstrained && !CheckFilters(NewRow.Values())) RaiseConstraintError();
    // A cursor that stays does not note the table's state: its next refresh or move sees the
    // change (a trigger's too) and puts its position right, as for any other writer's. So before
    // the change it needs only its table's files up to date, unless a query feeds it. One with
    // filters in effect follows, so that no later check evaluates its filters over the table again.
    const bool Follow = FollowRow || GetFiltersInEffect();
    SynchronizeBeforeChange(Follow || FQueryManager != nullptr);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    const bool Stored = FTableManager->Insert(NewRow.Values(), Number, Version, UpdateCounter, false);
    if (!Stored) return false;
    if (Follow) FollowChangedRow(NewRow, Number, rsActive, Version, UpdateCounter);
    else NoteChangedRow(NewRow, Number, rsActive, Version, UpdateCounter);
    return true;
  });
}

bool TNOXLocalCursor::Update(TNOXCursorRow& ExistingRow) { return UpdateRow(ExistingRow, true); }

bool TNOXLocalCursor::UpdateUnfollowed(TNOXCursorRow& ExistingRow) { return UpdateRow(ExistingRow, false); }

bool TNOXLocalCursor::UpdateRow(TNOXCursorRow& ExistingRow, bool FollowRow) {
  return Logged(fcUpdateRow, [&] {
    CheckReadOnly();
    if (FConstrained && !CheckFilters(ExistingRow.Values())) RaiseConstraintError();
    SynchronizeBeforeChange();
    CheckReadRollbackCount(ExistingRow);
    const int32_t Number = ExistingRow.Number();
    int32_t UpdateCounter = ExistingRow.UpdateCounter();
    const bool Changed = FTableManager->Update(this, ExistingRow.Values(), Number, ExistingRow.Version(),
                                               UpdateCounter, FUpdateRight != TUpdateRight::Held);
    // The right, held at this write, holds for the rest of the run.
    if (FUpdateRight == TUpdateRight::NextWrite) FUpdateRight = TUpdateRight::Held;
    // The edit lock of a pessimistic GetCurrentRow goes; a row read without one was changed all the
    // same, and failing on the missing lock now would report a change made as failed.
    if (Pessimistic(Session())) GiveBackEditLock(ExistingRow);
    if (Changed) EndRowChange(ExistingRow, FollowRow, Number, rsActive, UpdateCounter);
    return Changed;
  });
}

bool TNOXLocalCursor::Delete(TNOXCursorRow& ExistingRow) { return DeleteRow(ExistingRow, true); }

bool TNOXLocalCursor::DeleteUnfollowed(TNOXCursorRow& ExistingRow) { return DeleteRow(ExistingRow, false); }

bool TNOXLocalCursor::DeleteRow(TNOXCursorRow& ExistingRow, bool FollowRow) {
  return Logged(fcDeleteRow, [&] {
    CheckReadOnly();
    SynchronizeBeforeChange();
    CheckReadRollbackCount(ExistingRow);
    const int32_t Number = ExistingRow.Number();
    int32_t UpdateCounter = ExistingRow.UpdateCounter();
    const bool Deleted =
        FTableManager->Delete(this, ExistingRow.Values(), Number, ExistingRow.Version(), UpdateCounter);
    // An explicit lock goes with the row; so does the edit lock of a pessimistic GetCurrentRow,
    // which the table keeps because the cursor held it already (a reused slot would inherit it).
    if (RowLocks().Find(Number))
      UnlockCursorRow(ExistingRow, true);
    else if (Pessimistic(Session()) && HoldsEditLock(Number))
      UnlockCursorRow(ExistingRow, false);
    if (Deleted) EndRowChange(ExistingRow, FollowRow, Number, rsDeleted, UpdateCounter);
    return Deleted;
  });
}

void TNOXLocalCursor::GiveBackEditLock(TNOXCursorRow& Row) {
  auto* Manager = StoredTable(FTableManager);
  if (Manager == nullptr) {
    UnlockCursorRow(Row, false);
    return;
  }
  // An explicit lock of the row stays.
  if (!RowLocks().Find(Row.Number())) Manager->UnlockOwnedRow(this, Row.Number());
}

bool TNOXLocalCursor::HoldsEditLock(int32_t RowNumber) {
  auto* Manager = StoredTable(FTableManager);
  TNOXRowLock* Lock = nullptr;
  return Manager != nullptr && Manager->RowLocks().Find(RowNumber, Lock) && Lock != nullptr && Lock->Owner() == this;
}

bool TNOXLocalCursor::EditLockToGiveBack(int32_t RowNumber) {
  return StoredTable(FTableManager) == nullptr || HoldsEditLock(RowNumber);
}

void TNOXLocalCursor::Cancel(TNOXCursorRow& ExistingRow) {
  Logged(fcCancelRow, [&] {
    // Only an edit lock the cursor holds goes: a row read without one, or one UnlockAllRows gave
    // up, has none to give back.
    if (Pessimistic(Session()) && EditLockToGiveBack(ExistingRow.Number())) UnlockCursorRow(ExistingRow, false);
    ExistingRow.Values().SetModified(false);
  });
}

void TNOXLocalCursor::InitializeRow(TNOXCursorRow& NewRow) {
  Logged(fcInitializeRow, [&] {
    TNOXCursor::InitializeRow(NewRow);
    FTableManager->SetDefaultValues(NewRow.Values());
  });
}

void TNOXLocalCursor::Flush() {
  Logged(fcFlushCursor, [&] { FTableManager->Flush(); });
}

void TNOXLocalCursor::Empty(bool IgnoreConstraints) {
  Logged(fcEmptyCursor, [&] {
    CheckReadOnly();
    // Emptying deletes every row: the user needs the DELETE privilege, as for a row's delete.
    FTableManager->CheckPrivilege(prDelete, u"EMPTY");
    FTableManager->Empty(IgnoreConstraints);
    if (SynchronizeWithTable()) Resync();
    SkipFilteredRows(0);
  });
}

// ---- batch updates ----------------------------------------------------------------------------------

void TNOXLocalCursor::BeginUpdate() {
  CheckReadOnly();
  FTableManager->BeginBatchUpdate();
  CheckForTableChanges();
}

void TNOXLocalCursor::FlushUpdate() { FTableManager->FlushBatchUpdate(); }

void TNOXLocalCursor::EndUpdate() { FTableManager->EndBatchUpdate(); }

void TNOXLocalCursor::AbortUpdate() {
  FTableManager->AbortBatchUpdate();
  CheckForTableChanges();
}

// ---- BLOBs, collations and column expressions ---------------------------------------------------

void TNOXLocalCursor::ReadBlob(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) {
  Logged(fcReadBlob, [&] { FTableManager->ReadBlobStream(RowVersion, BlockNumber, Stream, Compressed); });
}

void TNOXLocalCursor::WriteBlob(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                                TNOXMemoryStream& Stream) {
  Logged(fcWriteBlob, [&] { FTableManager->WriteBlobStream(RowVersion, BlockNumber, Stream, Compression, Size); });
}

String TNOXLocalCursor::GetCollationName(int32_t ID) { return Session().GetCollationName(ID); }

void TNOXLocalCursor::EvaluateColumnExpression(TNOXExprToken* Tokens, TNOXValue& Value, TNOXRowValues& RowValues) {
  // A computed column whose expression could not be compiled (no language to parse it) has no tree.
  if (Tokens == nullptr) throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {Name(), RsnNoComputeTree}));
  TNOXStorageEvaluator& Evaluator = FTableManager->Evaluator();
  TNOXEvaluatorContextScope Scope(Evaluator, FTableManager->Context());
  Evaluator.Context()->FCurrentRowValues = &RowValues;
  Evaluator.Evaluate(Tokens);
  Value.Assign(*Tokens->Value());
}

// ---- locate -----------------------------------------------------------------------------------------

bool TNOXLocalCursor::Locate(TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  return Logged(fcLocateRow, [&] {
    TNOXIndex* Index = GetIndexForColumns(ColumnsToSearch, CaseInsensitive);
    bool Found = Index != nullptr
                     ? LocateByIndex(*Index, ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive)
                     : LocateByScan(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
    Resync();
    SkipFilteredRows(0);
    if (Found) Found = CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
    return Found;
  });
}

bool TNOXLocalCursor::LocateByIndex(TNOXIndex& Index, TNOXMappedCursorColumns&, TNOXValues& ColumnValues,
                                    int32_t PartialLength, bool CaseInsensitive) {
  SynchronizeWithTable();
  const int32_t IndexNumber = Index.Position();
  TNOXCursorIndexNavigator& Navigator = IndexNavigator(IndexNumber);
  bool Found = false;
  WithRetries([&](bool& FoundChanges) {
    Navigator.SetRestrictedKey(IndexNumber, ColumnValues, PartialLength, CaseInsensitive);
    struct TClear {
      TNOXCursorIndexNavigator& Navigator;
      ~TClear() { Navigator.ClearRestrictedKey(); }
    } Clear{Navigator};
    Found = Navigator.Search(ColumnValues, PartialLength, CaseInsensitive, FoundChanges) == 0 &&
            Navigator.GetRowNumber() > 0;
    // A failed search leaves the cursor where it stood.
    if (!FoundChanges && Found) GotoRowNumber(Navigator.GetRowNumber(), ndForward, FoundChanges);
  });
  return Found;
}

bool TNOXLocalCursor::LocateByScan(TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues,
                                   int32_t PartialLength, bool CaseInsensitive) {
  TNOXMappedColumns Columns;
  Columns.Assign(&ColumnsToSearch, false);
  std::unique_ptr<TNOXCursorRow> Work = CreateRow(false);
  First();
  while (GetRowNumber() > 0) {
    ReadCurrentRow(*Work);
    if (Work->Status() == rsActive &&
        Work->Values().Compare(ColumnValues, PartialLength, CaseInsensitive, Columns) == 0)
      return true;
    const int32_t Before = GetRowNumber();
    Next();
    if (GetEoF() && GetRowNumber() == Before) break;
  }
  return false;
}

// ---- keys and sequence ranges on an index ---------------------------------------------------------

TNOXIndexKeyValues& TNOXLocalCursor::BuildKeyValues(TNOXRowValues& RowValues, int32_t IndexNumber) {
  TNOXIndex& Index = *Indexes().GetIndex(IndexNumber);
  TNOXIndexColumns& IndexColumns = Index.IndexColumns();
  TNOXIndexKeyValues& Key = KeyValues(IndexNumber);
  Key.DeleteAll();
  for (int32_t i = 0; i < IndexColumns.Count(); ++i) {
    const TNOXColumn& Source = *IndexColumns.GetIndexColumn(i)->GetSourceColumn();
    Key.Add(&KeyColumnValue(FTableManager, RowValues, Source));
  }
  // Only the keys of non-unique indexes are told apart by the row's RowID.
  const int32_t Type = Index.IndexType();
  const bool CarriesRowID = Type == itPlain || Type == itForeignKey || Type == itUnique;
  Key.SetRowID(CarriesRowID ? RowValues[0].AsInteger() : 0);
  return Key;
}

bool TNOXLocalCursor::RowKeyInRange(TNOXRowValues& RowValues, int32_t IndexNumber, const TNOXKeyValues& StartKey,
                                    const TNOXKeyValues& EndKey) {
  const TNOXIndexKeyValues& Key = BuildKeyValues(RowValues, IndexNumber);
  // A bound without values does not limit; a bound's values compare in index order.
  if (StartKey.Count() > 0 && StartKey.Compare(Key, 0, false) > 0) return false;
  return EndKey.Count() == 0 || EndKey.Compare(Key, 0, false) >= 0;
}

bool TNOXLocalCursor::BuildSequenceRange(int32_t IndexNumber, int32_t StartSeqNumber, int32_t EndSeqNumber,
                                         TNOXSparseBitmap& Bitmap, TNOXKeyValues& StartKey, TNOXKeyValues& EndKey) {
  // Sequence numbers count the entries of the index itself, whatever the cursor's filters show.
  TNOXIndexNavigator Walker(FTableManager->GetIndexManager(), IndexNumber);
  const int32_t Start = StartSeqNumber < 1 ? 1 : StartSeqNumber;
  for (;;) {
    StartKey.Clear();
    EndKey.Clear();
    if (Start > Walker.GetRowCount() || EndSeqNumber < Start) return false;
    bool FoundChanges = false;
    Walker.GotoSequenceNumber(Start, FoundChanges);
    if (FoundChanges) continue;
    StartKey.Assign(Walker.Key());
    for (int32_t Number = Start;; ++Number) {
      Bitmap.SetBit(Walker.GetRowNumber());
      EndKey.Assign(Walker.Key());
      if (Number >= EndSeqNumber || !Walker.Next(FoundChanges) || FoundChanges) break;
    }
    if (!FoundChanges) return true;
  }
}

bool TNOXLocalCursor::CheckRangeFilter(TNOXRangeFilter&, TNOXRowValues&, int32_t) { return false; }

// ---- bookmark re-positioning --------------------------------------------------------------------

void TNOXLocalCursor::CreateSynchronizeRow() { FSynchronizeRow = CreateRow(true); }

void TNOXLocalCursor::SynchronizeToBookmark(TNOXKeyValues&, bool, bool) { FSynchronized = true; }

}  // namespace nox
