// The local cursor: construction and reset, failure logging, change detection, navigation in row
// order and reading the current row (see noxlocalcursor.h).
#include "noxlocalcursor.h"

#include <exception>
#include <typeinfo>
#include <utility>

#include "noxbitmap.h"
#include "noxconfig.h"
#include "noxcursornav.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxfilters.h"
#include "noxindexedcursor.h"
#include "noxindexkey.h"
#include "noxlocktype.h"
#include "noxquerymgr.h"
#include "noxstmtreadlocks.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {
// Runs Step; a failure is kept in First when it is the first one.
template <class F>
void KeepFirstFailure(std::exception_ptr& First, F&& Step) noexcept {
  try {
    Step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}
}  // namespace

// ---- construction and reset ---------------------------------------------------------------------

TNOXLocalCursor::TNOXLocalCursor(TNOXVirtualTableManager* TableManagerToUse, StringView CursorName, bool OpenReadOnly,
                                 bool OpenExclusive)
    : TNOXCursor(CursorName, TableManagerToUse->SessionManager().CharacterSet(), OpenReadOnly, OpenExclusive),
      FTableManager(TableManagerToUse) {
  Columns().Assign(&FTableManager->GetColumns(), false);
  // The copied columns keep their expressions' texts only: their computed columns, and those a
  // query's live result adds, compile with the session's language when first read.
  Columns().SetLanguage(FTableManager->SessionManager().Config().Language());
  Indexes().Assign(&FTableManager->GetIndexes(), false);
  FRowsetNavigator = std::make_unique<TNOXCursorRowsetNavigator>(this, FTableManager->GetRowsetManager());
  const int32_t IndexCount = Indexes().Count();
  FIndexNavigators.reserve(size_t(IndexCount));
  for (int32_t i = 0; i < IndexCount; ++i)
    FIndexNavigators.push_back(std::make_unique<TNOXCursorIndexNavigator>(this, i, FTableManager->GetIndexManager()));
  FKeyValues.resize(size_t(IndexCount));
  FFilterBitmap = std::make_unique<TNOXSparseBitmap>(false, true, 0);
  PushFilterLayer();
  RememberTableState();
}

TNOXLocalCursor::~TNOXLocalCursor() {
  if (FFreeHandler) FFreeHandler();
  // A destructor must not raise: a failing reset is logged and dropped here (Close reports it).
  try {
    if (TNOXStorageDatabaseManager* Database = FTableManager->DatabaseManager())
      Database->Cursors().RemoveObject(this, true);
    Reset();
  } catch (...) {
    LogCurrentFailure(fcFreeCursor);
  }
}

void TNOXLocalCursor::operator delete(TNOXLocalCursor* Cursor, std::destroying_delete_t) {
  if (Cursor->FQueryManager != nullptr && Cursor->FQueryManager->KeepResultCursor(*Cursor)) return;
  void* Whole = dynamic_cast<void*>(Cursor);
  Cursor->~TNOXLocalCursor();
  ::operator delete(Whole);
}

bool TNOXLocalCursor::KeepsHandOutState() const {
  if (FReset || FResetting || FTableUseReleased || FFilterLayer != 1 || FStatic || FNumViewManagers != 0 ||
      FChoosingLayer >= 0)
    return false;
  // A range the owner set is one of the user filters (the bound ranges follow the query filters).
  if (FUserFilters[0]->Active() || FSeqRanges[0]) return false;
  return RowLocks().Count() == 0 && !FCachedUpdatesCursor && !OnFilterRow() && FStatementValue == nullptr &&
         !FFreeHandler;
}

void TNOXLocalCursor::ReleaseTableUse() noexcept {
  if (FTableUseReleased) return;
  FTableUseReleased = true;
  try {
    FTableManager->Close(false, true, true);
  } catch (...) {
    LogCurrentFailure(fcFreeCursor);
  }
}

void TNOXLocalCursor::AdoptTableUse() {
  FTableUseReleased = false;
  FRunFirstRow = {};
  FRowsetNavigator->Initialize();
  if (const int32_t Active = GetActiveIndex(); Active >= 0) FIndexNavigators[size_t(Active)]->Initialize();
}

void TNOXLocalCursor::Close() {
  try {
    Reset();
  } catch (...) {
    LogCurrentFailure(fcFreeCursor);
    throw;
  }
}

void TNOXLocalCursor::Reset() {
  if (FReset || FResetting) return;
  FResetting = true;
  std::exception_ptr Failure;
  KeepFirstFailure(Failure, [&] { FImportColumns.reset(); });
  KeepFirstFailure(Failure, [&] { FCachedUpdatesCursor.reset(); });
  KeepFirstFailure(Failure, [&] { UnlockAllRows(); });
  KeepFirstFailure(Failure, [&] {
    FQueryFilters.clear();
    FUserFilters.clear();
    FRangeFilters.clear();
    FBoundRangeFilters.clear();
    FExprRangeFilters.clear();
    FSeqRangeFilters.clear();
    FSeqRanges.clear();
    FActiveIndexes.clear();
    FActiveFilters = false;
    // The probe's rows and walked navigator went with the filters.
    FKeyProbe = {};
    FFilterBitmap->ClearBits();
  });
  FIndexNavigators.clear();
  FKeyValues.clear();
  FSynchronizeRow.reset();
  // The query that handed this cursor out must not free it again.
  if (FQueryManager != nullptr) FQueryManager->ForgetResultCursor(*this);
  FQueryManager = nullptr;
  KeepFirstFailure(Failure, [&] {
    for (int32_t i = 0; i < FNumViewManagers; ++i) FViewManagers[size_t(i)]->Close(false, true, true);
  });
  FNumViewManagers = 0;
  // A kept cursor gave its table use back already.
  if (!std::exchange(FTableUseReleased, false))
    KeepFirstFailure(Failure, [&] { FTableManager->Close(false, true, true); });
  FStatementValue = nullptr;
  FReset = true;
  FResetting = false;
  if (Failure) std::rethrow_exception(Failure);
}

// ---- links ------------------------------------------------------------------------------------------

TNOXStorageSessionManager& TNOXLocalCursor::Session() const { return FTableManager->SessionManager(); }

TNOXVirtualTable* TNOXLocalCursor::Table() const { return FTableManager->VirtualTable(); }

TNOXCatalog* TNOXLocalCursor::Catalog() const { return FTableManager->VirtualTable()->Catalog(); }

TNOXIndexKeyValues& TNOXLocalCursor::KeyValues(int32_t IndexNumber) {
  std::unique_ptr<TNOXIndexKeyValues>& Key = FKeyValues[size_t(IndexNumber)];
  if (!Key) Key = std::make_unique<TNOXIndexKeyValues>(CharacterSet(), Indexes().GetIndex(IndexNumber));
  return *Key;
}

TNOXMappedCursorColumns& TNOXLocalCursor::ImportColumns() {
  // Most cursors never import or export: the empty list is made on first use.
  if (!FImportColumns) FImportColumns = std::make_unique<TNOXMappedCursorColumns>(this);
  return *FImportColumns;
}

void TNOXLocalCursor::SetQueryManager(TNOXQueryManager* Value) { FQueryManager = Value; }

void TNOXLocalCursor::AddViewManager(TNOXVirtualTableManager* ViewManager) {
  if (FNumViewManagers == MaxCursorViewManagers) RaiseViewNestingError(ViewManager->SchemaObject()->GetName());
  FViewManagers[size_t(FNumViewManagers++)] = ViewManager;
}

// ---- failures ---------------------------------------------------------------------------------------

void TNOXLocalCursor::LogCurrentFailure(int32_t FunctionCode) noexcept {
  // A run that may be thrown away logs its failures only once it is known to count.
  const std::exception_ptr Failure = std::current_exception();
  if (!TNOXStatementReadLocks::DeferFailureLog(Session(), Failure, FunctionCode))
    LogFailure(Session(), Failure, FunctionCode);
}

bool TNOXLocalCursor::ReadLockHeld() const { return FTableManager->SchemaObject()->IsLocked(lsReadLocked); }

void TNOXLocalCursor::ReleaseReadLock() noexcept {
  try {
    if (ReadLockHeld()) FTableManager->UnlockObject(ltRead);
  } catch (...) {
    // A release that fails leaves the lock until the table closes.
  }
}

void TNOXLocalCursor::CheckOpen() const {
  if (FReset) throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {Name(), RsnClosedCursor}));
}

void TNOXLocalCursor::RaiseNotAvailable(StringView Operation) {
  throw ENOXException(ErrCursor,
                      FormatMsg(MsgCursor, {Name(), FormatMsg(RsnCursorOperationNotAvailable, {Operation})}));
}

void TNOXLocalCursor::RaiseNoActiveIndex() {
  throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {Name(), RsnNoActiveIndex}));
}

void TNOXLocalCursor::RaiseStreamError(StringView Reason) {
  throw ENOXException(ErrCursorStream, FormatMsg(MsgCursorStream, {Reason}));
}

void TNOXLocalCursor::RaiseViewNestingError(StringView ViewName) {
  throw ENOXException(ErrView, FormatMsg(MsgView, {ViewName, FormatMsg(RsnViewNesting,
                                                                       {IntegerToStr(MaxCursorViewManagers)})}));
}

void TNOXLocalCursor::RaiseConstraintError() { throw ENOXException(ErrCursorConstraint, MsgCursorConstraint); }

void TNOXLocalCursor::RaiseLocateError(StringView Reason) {
  throw ENOXException(ErrLocate, FormatMsg(MsgLocate, {Reason}));
}

void TNOXLocalCursor::RaiseImportError(StringView FileName, StringView Reason, int32_t Column, int32_t Line) {
  throw ENOXException(ErrImport, FormatMsg(MsgImport, {FileName, Table()->GetTypeName(), Table()->GetName(),
                                                       IntegerToStr(Line), IntegerToStr(Column), Reason}));
}

void TNOXLocalCursor::RaiseExportError(StringView FileName, StringView Reason) {
  throw ENOXException(ErrExport, FormatMsg(MsgExport, {Table()->GetTypeName(), Table()->GetName(), FileName, Reason}));
}

// ---- change detection ---------------------------------------------------------------------------

bool TNOXLocalCursor::TableChanged() {
  const TNOXCursorSourcesState State = SourcesState();
  return State.UpdateCounter != FUpdateCounter || State.RollbackCount != FRollbackCount;
}

void TNOXLocalCursor::RememberTableState() {
  const TNOXCursorSourcesState State = SourcesState();
  FUpdateCounter = State.UpdateCounter;
  FRollbackCount = State.RollbackCount;
}

void TNOXLocalCursor::SynchronizeLiveRow(TNOXRowValues&) {
  // Only a live query result hands its rows to the query's sources; no query is linked yet.
}

bool TNOXLocalCursor::SynchronizingDoesNothing(bool CursorState) const {
  if (CursorState && (!FStatic || FQueryManager != nullptr)) return false;
  // Only a plain table's manager: another kind's check may do more (a result table follows its sources).
  return typeid(*FTableManager) == typeid(TNOXTableManager) &&
         static_cast<const TNOXTableManager*>(FTableManager)->ChangeCheckReadsNothing();
}

bool TNOXLocalCursor::SynchronizeWithTable() {
  // Each row a set UPDATE or DELETE writes asks several times, under the statement's batch.
  if (SynchronizingDoesNothing(true)) return false;
  // Under a read lock held since the table's last check no other writer can have begun, and this
  // session's own changes move the counters TableChanged compares: each step of a statement's scan
  // costs no lock call and no file check.
  if (FTableManager->CheckedUnderHeldReadLock() && !ReadsOtherQuerySources() && !TableChanged()) return false;
  FTableManager->CheckForChanges(false);
  SynchronizeQuerySources();
  return CheckForTableChanges();
}

void TNOXLocalCursor::SynchronizeBeforeChange(bool CursorState) {
  if (SynchronizingDoesNothing(CursorState)) return;
  const bool HeldBefore = ReadLockHeld();
  if (CursorState)
    SynchronizeWithTable();
  else if (!FTableManager->CheckedUnderHeldReadLock())
    FTableManager->CheckForChanges(false);
  if (!HeldBefore) ReleaseReadLock();
}

// ---- navigation -------------------------------------------------------------------------------------

bool TNOXLocalCursor::GetBoF() { return FRowsetNavigator ? FRowsetNavigator->BoF() : true; }

bool TNOXLocalCursor::GetEoF() { return FRowsetNavigator ? FRowsetNavigator->EoF() : true; }

int32_t TNOXLocalCursor::GetRowNumber() { return FRowsetNavigator ? FRowsetNavigator->GetRowNumber() : 0; }

int32_t TNOXLocalCursor::GetTotalRowCount() { return FReset ? 0 : FTableManager->GetRowCount(); }

int32_t TNOXLocalCursor::GetReadAhead(int32_t, int32_t, int32_t MaxReadAhead) { return MaxReadAhead; }

void TNOXLocalCursor::GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (RowNumber < 1) {
    FRowsetNavigator->Initialize();
    return;
  }
  FRowsetNavigator->GotoNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) CheckForTableChanges();
}

void TNOXLocalCursor::Resync() {
  for (;;) {
    bool FoundChanges = false;
    GotoRowNumber(FRowsetNavigator->GetRowNumber(), ndForward, FoundChanges);
    if (!FoundChanges) return;
  }
}

void TNOXLocalCursor::ResyncAfterGoto(int32_t RowNumber) {
  if (RowNumber < 1 || GetRowNumber() != RowNumber || !ResyncRepeatsGoto()) Resync();
}

void TNOXLocalCursor::NoteRunFirstRow() {
  FRunFirstRow = {true, GetRowNumber(), GetBoF(), GetEoF()};
}

bool TNOXLocalCursor::KeepsRunFirstRow(const TNOXRunFirstRow& Mark) {
  // A filter-row event (bound after the run, as a dataset's is) is asked at every positioning.
  if (!Mark.Noted || FStatic || OnFilterRow() || GetRowNumber() != Mark.RowNumber || GetBoF() != Mark.BoF ||
      GetEoF() != Mark.EoF || !SourcesUnchangedSinceCheck())
    return false;
  FRunFirstRow = Mark;
  return true;
}

void TNOXLocalCursor::First() {
  const TNOXRunFirstRow Mark = FRunFirstRow;
  Logged(fcFirstRow, [&] {
    if (KeepsRunFirstRow(Mark)) return;
    SynchronizeUnlessProbed();
    WithRetries([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
    SkipFilteredRows(ndForward);
  });
}

void TNOXLocalCursor::Last() {
  Logged(fcLastRow, [&] {
    SynchronizeWithTable();
    WithRetries([&](bool& FoundChanges) { FRowsetNavigator->Last(FoundChanges); });
    SkipFilteredRows(ndBackward);
  });
}

void TNOXLocalCursor::MoveNext() {
  if (SynchronizeWithTable()) Resync();
  WithRetries([&](bool& FoundChanges) { FRowsetNavigator->Next(FoundChanges); });
}

void TNOXLocalCursor::MovePrior() {
  if (SynchronizeWithTable()) Resync();
  WithRetries([&](bool& FoundChanges) { FRowsetNavigator->Prior(FoundChanges); });
}

void TNOXLocalCursor::Next() {
  Logged(fcNextRow, [&] {
    MoveNext();
    SkipFilteredRows(ndForward);
  });
}

void TNOXLocalCursor::Prior() {
  Logged(fcPriorRow, [&] {
    MovePrior();
    SkipFilteredRows(ndBackward);
  });
}

void TNOXLocalCursor::SetRowNumber(int32_t Value) {
  Logged(fcSetToRowNumber, [&] {
    FTableManager->CheckForChanges(false);
    WithRetries([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Value, ndForward, FoundChanges); });
    // The active index follows the row, or the next move would start from where it stood before.
    ResyncAfterGoto(Value);
    SkipFilteredRows(0);
  });
}

void TNOXLocalCursor::SetToSequenceNumber(int32_t Value) {
  Logged(fcSetToSequenceNumber, [&] {
    WithRetries([&](bool& FoundChanges) { FRowsetNavigator->GotoSequenceNumber(Value, FoundChanges); });
    SkipFilteredRows(0);
  });
}

void TNOXLocalCursor::SetToRowValues(TNOXRowValues& Values) {
  Logged(fcSetToRowValues, [&] {
    SynchronizeWithTable();
    WithRetries([&](bool& FoundChanges) {
      if (FRowsetNavigator->Search(Values, 0, false, FoundChanges) != 0 || FoundChanges) return;
      GotoRowNumber(FRowsetNavigator->GetRowNumber(), ndForward, FoundChanges);
    });
    SkipFilteredRows(0);
  });
}

bool TNOXLocalCursor::SetToBookmark(TNOXKeyValues&) {
  return Logged(fcSetToBookmark, [&] {
    SkipFilteredRows(0);
    return false;
  });
}

bool TNOXLocalCursor::Find(TNOXKeyValues&, bool, bool) {
  return Logged(fcFindRowByKey, [&] {
    SkipFilteredRows(0);
    return false;
  });
}

void TNOXLocalCursor::SetRange(TNOXKeyValues&, TNOXKeyValues&) {
  Logged(fcSetRange, [&] { SkipFilteredRows(0); });
}

void TNOXLocalCursor::CancelRange() {
  Logged(fcCancelRange, [&] { SkipFilteredRows(0); });
}

void TNOXLocalCursor::SetSequenceRange(int32_t, int32_t) {
  Logged(fcSetSequenceRange, [&] { SkipFilteredRows(0); });
}

void TNOXLocalCursor::CancelSequenceRange() {
  Logged(fcCancelSequenceRange, [&] { SkipFilteredRows(0); });
}

void TNOXLocalCursor::Copy(TNOXCursor&) {
  Logged(fcCopyCursor, [&] { SkipFilteredRows(0); });
}

bool TNOXLocalCursor::Refresh() {
  return Logged(fcRefreshCursor, [&] {
    const bool Changed = FTableManager->CheckForChanges(true) || TableChanged();
    if (Changed) {
      CheckForTableChanges(true);
      Resync();
    }
    SkipFilteredRows(0);
    return Changed;
  });
}

void TNOXLocalCursor::RefreshTable() {
  Logged(fcRefreshCursor, [&] { FTableManager->CheckForChanges(true); });
}

// ---- reading ----------------------------------------------------------------------------------------

void TNOXLocalCursor::ReadCurrentRowState(TNOXCursorRow& Row) {
  if (GetRowNumber() > 0) {
    const TNOXRowsetRow& Current = FRowsetNavigator->Row();
    Row.SetNumber(Current.Number());
    Row.SetStatus(Current.Status());
    Row.SetVersion(Current.Version());
    Row.SetUpdateCounter(Current.UpdateCounter());
    Row.SetInternalCounter(Current.InternalCounter());
    // A copy made before the last throw-away keeps that count: it may hold what was thrown away.
    const uint64_t Copied = FRowsetNavigator->RowRollbackCount();
    Row.SetReadRollbackCount(Copied == FRowsetNavigator->RowsetManager()->RollbackCount() ? ReadRollbackCountOf(Current)
                                                                                          : Copied);
  } else {
    Row.SetNumber(0);
    Row.SetStatus(0);
    Row.SetVersion(0);
    Row.SetUpdateCounter(0);
    Row.SetInternalCounter(0);
    Row.SetReadRollbackCount(NoReadRollbackCount);
  }
}

void TNOXLocalCursor::ReadCurrentRow(TNOXCursorRow& Row) {
  ReadCurrentRowState(Row);
  if (GetRowNumber() > 0)
    Row.Values().Assign(FRowsetNavigator->RowValues());
  else
    Row.Values().Clear();
  SynchronizeLiveRow(Row.Values());
}

}  // namespace nox
