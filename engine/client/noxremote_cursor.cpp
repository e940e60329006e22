// The remote cursor: creation and freeing, the server cursor's state, the row cache with the moves
// inside it, navigation, positioning, searches, ranges and filters. Rows, edits, streams and cached
// updates are in noxremote_cursor_edit.cpp.
#include <algorithm>

#include "noxenv.h"
#include "noxerror.h"
#include "noxremote.h"
#include "noxstring.h"

namespace nox {

namespace {

// Filters a cursor may hold at once (a list without per-handle locks: the cursor is used from one
// thread).
constexpr int32_t MaxRemoteFilters = 256;

// Free-standing key values of the cursor's active index without any value.
std::unique_ptr<TNOXContainedCursorKeyValues> EmptyKey(TNOXCursor* Cursor) {
  auto Key = std::make_unique<TNOXContainedCursorKeyValues>(Cursor);
  Key->SetCapacity(0);
  return Key;
}

// Copies a key (values and row ID) into a free-standing key of the cursor's active index.
void CopyKey(const TNOXKeyValues& From, TNOXContainedCursorKeyValues& To, int32_t CharacterSet) {
  TNOXMemoryStream Record(CharacterSet);
  From.Save(Record);
  Record.SetPosition(0);
  To.Load(Record);
}

}  // namespace

TNOXRemoteCursor::TNOXRemoteCursor(TNOXRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                                   StringView CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TNOXCursor(CursorName, DatabaseManagerToUse->SessionManager().CharacterSet(), OpenReadOnly, OpenExclusive),
      FDatabaseManager(DatabaseManagerToUse),
      FServerHandle(ServerHandleToUse),
      FFilters(std::make_unique<TNOXHandleObjects>(MaxRemoteFilters, false)),
      FCachedRowsStream(CharacterSet()) {
  FDatabaseManager->Cursors().AddObject(this, false);
}

TNOXRemoteCursor::~TNOXRemoteCursor() {
  FCachedUpdatesCursor.reset();
  RowLocks().RemoveAll();
  FDatabaseManager->Cursors().RemoveObject(this, true);
  Session().FreeResultCursor(FServerHandle, FRerunResultOf, Name());
}

void TNOXRemoteCursor::Exchange(int32_t Code, StringView TraceInfo, const TNOXRemoteSessionManager::TBodyWriter& Write,
                                const TNOXRemoteSessionManager::TBodyReader& Read) {
  if (!TNOXRemoteSessionManager::RequestOnlyReads(Code)) FRerunResultOf = 0;
  Session().Exchange(Code, TraceInfo, Write, Read);
}

TNOXRemoteSessionManager& TNOXRemoteCursor::Session() const { return FDatabaseManager->SessionManager(); }

String TNOXRemoteCursor::Trace(int32_t Number) const { return Name() + u": " + IntegerToStr(Number); }

String TNOXRemoteCursor::GetCollationName(int32_t ID) {
  return Session().EngineManager()->Environment().GetCollationName(uint32_t(ID), CharacterSet());
}

// ---- state and the row cache ------------------------------------------------------------------------

void TNOXRemoteCursor::MakeSynchronizeObjects() {
  FSynchronizeRow = CreateRow(true);
  // One value per column of the active index.
  FSynchronizeBookmarkValues = std::make_unique<TNOXContainedBookmarkValues>(this);
  FRangeStartValues = EmptyKey(this);
  FRangeEndValues = EmptyKey(this);
}

void TNOXRemoteCursor::ApplyState(const TNOXCursorState& State) {
  const bool IndexChanged = State.ActiveIndex != FActiveIndex && State.ActiveIndex >= 0;
  if (IndexChanged) {
    // The base compares with GetActiveIndex, so the number changes after it.
    TNOXCursor::SetActiveIndex(State.ActiveIndex);
    FActiveIndex = State.ActiveIndex;
  }
  // A first state without an index still needs them: the first block is loaded into them.
  if (IndexChanged || !FSynchronizeRow) MakeSynchronizeObjects();
  FFiltersInEffect = State.FiltersInEffect;
  FFilterExecutionTime = State.FilterExecutionTime;
  FRangeInEffect = State.RangeInEffect;
  FRowCount = State.RowCount;
  FTotalRowCount = State.TotalRowCount;
}

void TNOXRemoteCursor::LoadCurrentEntry(TNOXCursorRow& Row) {
  const int32_t Record = FCachedRowsStream.Position();
  Row.Load(FCachedRowsStream, false, false);
  FCachedRowsStream.SetPosition(Record);
}

void TNOXRemoteCursor::SynchronizeWithCurrentEntry() {
  // Without a cached row the bookmark of the last one stays.
  if (FCachedRowsStream.Size() == 0) return;
  LoadCurrentEntry(*FSynchronizeRow);
  FSynchronizeBookmarkValues->Assign(FSynchronizeRow->BookmarkValues());
}

void TNOXRemoteCursor::ReadBlock(const TNOXRowBlock& Block) {
  FCachedBOF = Block.BOF;
  FCachedEOF = Block.EOF_;
  // An empty block (an empty result) has no row to read: the client stays on its last row.
  if (Block.Rows.empty()) return;
  FCachedRowsStream.SetSize(int32_t(Block.Rows.size()));
  std::copy(Block.Rows.begin(), Block.Rows.end(), FCachedRowsStream.Memory());
  FCachedRowsStream.SetPosition(Block.Start);
  FRowNumber = FCachedRowsStream.ReadInteger();
}

void TNOXRemoteCursor::EmptyRowCache() {
  FCachedRowsStream.SetSize(0);
  FCachedRowsStream.SetPosition(0);
  FRowNumber = 0;
}

bool TNOXRemoteCursor::MoveInsideBlock(bool Forward) {
  FCachedBOF = false;
  FCachedEOF = false;
  const int32_t RowSize = Columns().RowsetRowSize();
  const int32_t Current = FCachedRowsStream.Position();
  // Forward: past this record to the next entry's row number; backward: back over this entry's
  // row number and the whole previous entry.
  const int32_t Target = Forward ? Current + RowSize : Current - (RowSize + 8);
  if (Forward ? Target >= FCachedRowsStream.Size() : Target < 0) return false;
  FCachedRowsStream.SetPosition(Target);
  FRowNumber = FCachedRowsStream.ReadInteger();
  return true;
}

TNOXCursorReply TNOXRemoteCursor::ExchangePosition(int32_t Code, StringView TraceInfo, const TFill& Fill) {
  if (!FSynchronizeRow) MakeSynchronizeObjects();
  // SYNC names the row the client stands on now, however it got there.
  SynchronizeWithCurrentEntry();
  TNOXCursorRequest Request;
  Request.Code = Code;
  Request.Handle = FServerHandle;
  Request.Sync = {FSynchronizeBookmarkValues.get(), FCachedBOF, FCachedEOF};
  Request.RowsToRead = RowsToRead();
  if (Fill) Fill(Request);
  TNOXCursorReply Reply;
  Reply.Code = Code;
  // The block is checked against this cursor's rows and the rows asked for (the server reads at
  // least one).
  Reply.Block.RowSize = Columns().RowsetRowSize();
  Reply.Block.MaxRows = std::max(RowsToRead(), 1);
  Exchange(
      Code, TraceInfo, [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      [&](TNOXMemoryStream& Body, int64_t Version) {
        Reply.Read(Body, Version);
        // An index the cursor does not have would leave its bookmark without columns.
        if (Reply.State.ActiveIndex >= Indexes().Count()) RaiseInvalidMessage();
      });
  return Reply;
}

void TNOXRemoteCursor::TakePosition(const TNOXCursorReply& Reply) {
  ApplyState(Reply.State);
  ReadBlock(Reply.Block);
}

TNOXCursorReply TNOXRemoteCursor::Position(int32_t Code, StringView TraceInfo, const TFill& Fill) {
  TNOXCursorReply Reply = ExchangePosition(Code, TraceInfo, Fill);
  TakePosition(Reply);
  return Reply;
}

void TNOXRemoteCursor::ReadCurrentRow(TNOXCursorRow& Row) {
  if (FCachedRowsStream.Size() == 0) {
    Row.Initialize();
    Row.SetNumber(0);
    return;
  }
  LoadCurrentEntry(Row);
}

// ---- navigation --------------------------------------------------------------------------------------

void TNOXRemoteCursor::MoveNext() {
  if (!MoveInsideBlock(true)) Position(rqNextRow, Trace());
}

void TNOXRemoteCursor::MovePrior() {
  if (!MoveInsideBlock(false)) Position(rqPriorRow, Trace());
}

void TNOXRemoteCursor::First() {
  Position(rqFirstRow, Trace());
  SkipFilteredRows(ndForward);
}

void TNOXRemoteCursor::Next() {
  MoveNext();
  SkipFilteredRows(ndForward);
}

void TNOXRemoteCursor::Prior() {
  MovePrior();
  SkipFilteredRows(ndBackward);
}

void TNOXRemoteCursor::Last() {
  Position(rqLastRow, Trace());
  SkipFilteredRows(ndBackward);
}

bool TNOXRemoteCursor::Refresh() {
  const bool Result = Position(rqRefreshCursor, Trace()).Result;
  SkipFilteredRows(0);
  return Result;
}

void TNOXRemoteCursor::SetActiveIndex(int32_t Value) {
  Position(rqSetActiveIndex, Trace(Value), [&](TNOXCursorRequest& R) { R.Number = Value; });
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::SetRowNumber(int32_t Value) {
  Position(rqSetToRowNumber, Trace(Value), [&](TNOXCursorRequest& R) { R.Number = Value; });
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::SetToSequenceNumber(int32_t Value) {
  Position(rqSetToSequenceNumber, Trace(Value), [&](TNOXCursorRequest& R) { R.Number = Value; });
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::SetToRowValues(TNOXRowValues& Values) {
  Position(rqSetToRowValues, Trace(), [&](TNOXCursorRequest& R) { R.RowValues = &Values; });
  SkipFilteredRows(0);
}

bool TNOXRemoteCursor::SetToBookmark(TNOXKeyValues& BookmarkValues) {
  const bool Found = Position(rqSetToBookmark, Trace(), [&](TNOXCursorRequest& R) { R.Key = &BookmarkValues; }).Found;
  SkipFilteredRows(0);
  return Found;
}

// ---- searches ----------------------------------------------------------------------------------------

bool TNOXRemoteCursor::Locate(TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues,
                              int32_t PartialLength, bool CaseInsensitive) {
  const bool Found = Position(rqLocateRow, Trace(), [&](TNOXCursorRequest& R) {
                       R.MappedColumns = &ColumnsToSearch;
                       R.Values = &ColumnValues;
                       R.Number = PartialLength;
                       R.Flag = CaseInsensitive;
                     }).Found;
  if (SkipFilteredRows(0)) return Found;
  return CurrentRowMatches(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
}

bool TNOXRemoteCursor::Find(TNOXKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  const int32_t PartialLength = NearestMatch ? GetPartialKeyLength(Values) : 0;
  const bool Found = Position(rqFindRow, Trace(), [&](TNOXCursorRequest& R) {
                       R.Key = &Values;
                       R.Flag2 = NearestMatch;
                       R.Flag = CaseInsensitive;
                     }).Found;
  if (SkipFilteredRows(0)) return Found;
  // The key may name fewer columns than the index has: only those are compared.
  std::unique_ptr<TNOXMappedCursorColumns> IndexColumns = GetColumnsForActiveIndex();
  TNOXMappedCursorColumns KeyColumns(this);
  for (int32_t i = 0; i < std::min(Values.Count(), IndexColumns->Count()); ++i)
    KeyColumns.Add(IndexColumns->GetCursorColumn(i));
  return CurrentRowMatches(KeyColumns, Values, PartialLength, CaseInsensitive);
}

// ---- ranges --------------------------------------------------------------------------------------------

TNOXKeyValues* TNOXRemoteCursor::GetRangeStartValues() {
  if (!FRangeStartValues) MakeSynchronizeObjects();
  return FRangeStartValues.get();
}

TNOXKeyValues* TNOXRemoteCursor::GetRangeEndValues() {
  if (!FRangeEndValues) MakeSynchronizeObjects();
  return FRangeEndValues.get();
}

void TNOXRemoteCursor::SetRange(TNOXKeyValues& StartValues, TNOXKeyValues& EndValues) {
  Position(rqSetRange, Trace(), [&](TNOXCursorRequest& R) {
    R.Key = &StartValues;
    R.Key2 = &EndValues;
  });
  CopyKey(StartValues, *FRangeStartValues, CharacterSet());
  CopyKey(EndValues, *FRangeEndValues, CharacterSet());
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::CancelRange() {
  Position(rqCancelRange, Trace());
  FRangeStartValues = EmptyKey(this);
  FRangeEndValues = EmptyKey(this);
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  Position(rqSetSequenceRange, Trace(), [&](TNOXCursorRequest& R) {
    R.Number = StartSeqNumber;
    R.Number2 = EndSeqNumber;
  });
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::CancelSequenceRange() {
  Position(rqCancelSequenceRange, Trace());
  SkipFilteredRows(0);
}

// ---- filters -------------------------------------------------------------------------------------------

int32_t TNOXRemoteCursor::CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                       bool OptimizationCosts) {
  auto Filter = std::make_unique<TNOXRemoteFilter>(FilterExpression);
  // The client handle first: a full list must not leave a filter on the server that nobody can drop.
  FFilters->AddObject(Filter.get(), false);
  TNOXIntegerReply Reply;
  try {
    TNOXCursorRequest Request;
    Request.Code = rqCreateFilter;
    Request.Handle = FServerHandle;
    Request.Text = Filter->Filter();
    Request.Flag = CaseInsensitiveMatch;
    Request.Flag2 = NoPartialMatch;
    Request.Flag3 = OptimizationCosts;
    Exchange(
        rqCreateFilter, Trace(), [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
        [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  } catch (...) {
    FFilters->RemoveObject(Filter.get(), false);
    throw;
  }
  Filter->SetServerHandle(Reply.Value);
  return Filter.release()->Handle();
}

TNOXRemoteFilter& TNOXRemoteCursor::FindFilter(int32_t FilterHandle) {
  auto* Filter = static_cast<TNOXRemoteFilter*>(FFilters->FindObject(FilterHandle));
  if (Filter == nullptr) RaiseFilterError(RsnFilterNotFound);
  return *Filter;
}

void TNOXRemoteCursor::FilterRequest(int32_t Code, TNOXRemoteFilter& Filter) {
  TNOXCursorReply Reply =
      ExchangePosition(Code, Trace(), [&](TNOXCursorRequest& R) { R.Number = Filter.ServerHandle(); });
  if (Code == rqDropFilter) {
    FFilters->RemoveObject(&Filter, false);
    delete &Filter;
  }
  TakePosition(Reply);
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::DropFilter(int32_t FilterHandle) { FilterRequest(rqDropFilter, FindFilter(FilterHandle)); }

void TNOXRemoteCursor::ActivateFilter(int32_t FilterHandle) {
  FilterRequest(rqActivateFilter, FindFilter(FilterHandle));
}

void TNOXRemoteCursor::DeactivateFilter(int32_t FilterHandle) {
  FilterRequest(rqDeactivateFilter, FindFilter(FilterHandle));
}

}  // namespace nox
