// The local cursor: the engine's cursor over one table, view or query result table of a local
// database. It implements the abstract cursor on a virtual table manager: row-order navigation with
// change detection (every positioning retries while another session or process changed the table),
// the table's read lock given up after every operation, row locks under the pessimistic and the
// optimistic protocol, editing, locate, BLOBs and batch updates, and the failure logging of every
// public operation with its function code.
//
// Filtering lives in filter layers: per layer query filters and user filters, a key-range filter,
// its bounding range, an expression range and a sequence range, all folded into one sparse filter
// bitmap along whose set bits the navigators walk. The bodies of the filter-layer operations are in
// noxlocalcursor_filters.cpp; the filter classes in noxfilters.h.
//
// The unit is split by job: noxlocalcursor.cpp (construction, reset, navigation, reading),
// noxlocalcursor_edit.cpp (row locks, editing, batches, locate, BLOBs and the rest of the interface),
// noxlocalcursor_filters.cpp (the filter layers), noxcursorstream.cpp (the cursor stream),
// noxlocalcursor_cache.cpp (cached updates).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "noxcursor.h"
#include "noxlocaldbmgr.h"

namespace nox {

class TNOXCachedUpdatesManager;
class TNOXCursorIndexNavigator;
class TNOXCursorRowsetNavigator;
class TNOXEvaluatorContext;
class TNOXExprFilter;
class TNOXExprRangeFilter;
class TNOXExprToken;
class TNOXFileStream;
class TNOXIndexKeyValues;
class TNOXIndexNavigator;
class TNOXIndexedLocalCursor;
class TNOXLocalFilter;
class TNOXLocalFilters;
class TNOXQueryFilter;
class TNOXQueryManager;
class TNOXRangeFilter;
class TNOXSeqRangeFilter;
class TNOXRowsetRow;
class TNOXSparseBitmap;
class TNOXStatementValue;
class TNOXStorageSessionManager;
struct TNOXTextOptions;
class TNOXVirtualTable;
class TNOXVirtualTableManager;

// Function codes cursor failures are logged with.
inline constexpr int32_t fcRefreshCursor = 180;
inline constexpr int32_t fcFlushCursor = 181;
inline constexpr int32_t fcCopyCursor = 182;
inline constexpr int32_t fcEmptyCursor = 183;
inline constexpr int32_t fcFreeCursor = 184;
inline constexpr int32_t fcReadBlob = 190;
inline constexpr int32_t fcWriteBlob = 191;
inline constexpr int32_t fcSetActiveIndex = 200;
inline constexpr int32_t fcFirstRow = 210;
inline constexpr int32_t fcLastRow = 211;
inline constexpr int32_t fcNextRow = 212;
inline constexpr int32_t fcPriorRow = 213;
inline constexpr int32_t fcSetToSequenceNumber = 214;
inline constexpr int32_t fcSetToRowNumber = 215;
inline constexpr int32_t fcSetToRowValues = 216;
inline constexpr int32_t fcSetToBookmark = 217;
inline constexpr int32_t fcLocateRow = 218;
inline constexpr int32_t fcFindRowByKey = 219;
inline constexpr int32_t fcSetRange = 220;
inline constexpr int32_t fcCancelRange = 221;
inline constexpr int32_t fcCreateFilter = 222;
inline constexpr int32_t fcDropFilter = 223;
inline constexpr int32_t fcActivateFilter = 224;
inline constexpr int32_t fcDeactivateFilter = 225;
inline constexpr int32_t fcSetSequenceRange = 226;
inline constexpr int32_t fcCancelSequenceRange = 227;
inline constexpr int32_t fcLockRow = 230;
inline constexpr int32_t fcUnlockRow = 231;
inline constexpr int32_t fcUnlockAllRows = 232;
inline constexpr int32_t fcInitializeRow = 233;
inline constexpr int32_t fcGetCurrentRow = 234;
inline constexpr int32_t fcInsertRow = 235;
inline constexpr int32_t fcUpdateRow = 236;
inline constexpr int32_t fcDeleteRow = 237;
inline constexpr int32_t fcCancelRow = 238;
inline constexpr int32_t fcLoadFromStream = 240;
inline constexpr int32_t fcSaveToStream = 241;
inline constexpr int32_t fcStartCachedUpdates = 242;
inline constexpr int32_t fcApplyCachedUpdates = 243;
inline constexpr int32_t fcCancelCachedUpdates = 244;

// Frees the filter objects of the filter layers where their classes are complete
// (noxlocalcursor_filters.cpp), so that this header needs only their names.
struct TNOXFilterDeleter {
  void operator()(TNOXLocalFilters* Filters) const;
  void operator()(TNOXRangeFilter* Filter) const;
  void operator()(TNOXExprRangeFilter* Filter) const;
  void operator()(TNOXSeqRangeFilter* Filter) const;
};
template <class T>
using TNOXFilterPtr = std::unique_ptr<T, TNOXFilterDeleter>;

// The rows of a key probe (ActivateQueryFilter): while Count >= 0 they stand, ascending, for the
// filter bitmap's set bits, and query filter Handle of layer 1 (evaluated over BitCount rows) has
// not built its own bitmap.
struct TNOXKeyProbe {
  std::array<int32_t, 8> Rows{};
  int32_t Count = -1;
  int32_t Handle = 0;
  int32_t BitCount = 0;
  // The table's LockChanges when the rows were probed.
  uint32_t LockChanges = 0;
  // The walk's navigator when it ended on the entry of the one row of a primary key that is the
  // active index, else nullptr.
  TNOXIndexNavigator* Walked = nullptr;
};

// Where the First of a statement's run left its result cursor (TNOXLocalCursor::NoteRunFirstRow).
struct TNOXRunFirstRow {
  bool Noted = false;
  int32_t RowNumber = 0;
  bool BoF = false;
  bool EoF = false;
};

// What a cursor's change check compares (TNOXLocalCursor::SourcesState): update counters and the
// counts of thrown-away changes after which a counter can come back with other rows.
struct TNOXCursorSourcesState {
  int32_t UpdateCounter = 0;
  uint64_t RollbackCount = 0;
};

// What the rows a cursor reads depend on (TNOXLocalCursor::RowsStamp): equal stamps taken while the
// table's read lock is held, unbroken in between (the lock's changes of hands are counted), mean
// that nobody changed the table between them.
struct TNOXCursorRowsStamp {
  TNOXCursorSourcesState State;
  uint32_t LockChanges = 0;
  bool operator==(const TNOXCursorRowsStamp& Other) const {
    return State.UpdateCounter == Other.State.UpdateCounter && State.RollbackCount == Other.State.RollbackCount &&
           LockChanges == Other.LockChanges;
  }
};

// Views a cursor's query may read through.
inline constexpr int32_t MaxCursorViewManagers = 6;

class TNOXLocalCursor : public TNOXCursor, public TNOXLocalPreparedObject {
public:
  // A cursor over TableManagerToUse (not owned; closed when the cursor resets): the manager's
  // columns and indexes, a row-order navigator, one index navigator and key buffer per index, an
  // empty filter bitmap and the first filter layer.
  TNOXLocalCursor(TNOXVirtualTableManager* TableManagerToUse, StringView CursorName, bool OpenReadOnly,
                  bool OpenExclusive);
  // Takes the cursor out of its database's registry and resets it; a failure of the reset is
  // logged (184) and swallowed: use Close to see it.
  ~TNOXLocalCursor() override;
  // A delete of a result cursor that its query can hand out again gives it back to that query
  // (TNOXQueryManager::KeepResultCursor); every other cursor is destroyed and freed.
  static void operator delete(TNOXLocalCursor* Cursor, std::destroying_delete_t);
  // Whether the owner left the cursor as its query handed it out: open, one filter layer with no
  // active user filter or range, no row locks, cached updates, filter-row event, view, statement
  // value or free handler.
  bool KeepsHandOutState() const;
  // A kept cursor gives back the table use its run took (its reset then closes nothing); a failure
  // is logged (184) and swallowed, the use is given back all the same.
  void ReleaseTableUse() noexcept;
  // A kept cursor handed out again: the use the new run took is its own, and its navigators start
  // where a new cursor's do (no row of the last run is looked for).
  void AdoptTableUse();

  // ---- links ----
  TNOXVirtualTableManager* TableManager() const { return FTableManager; }
  // The session the table manager belongs to.
  TNOXStorageSessionManager& Session() const;
  // The table manager's table, view or result table, and its catalog.
  TNOXVirtualTable* Table() const;
  TNOXCatalog* Catalog() const;
  TNOXCursorRowsetNavigator& RowsetNavigator() const { return *FRowsetNavigator; }
  TNOXCursorIndexNavigator& IndexNavigator(int32_t IndexNumber) const { return *FIndexNavigators[size_t(IndexNumber)]; }
  // The key buffer of an index (capacity: the index's column count), made on first use.
  TNOXIndexKeyValues& KeyValues(int32_t IndexNumber);
  TNOXSparseBitmap& FilterBitmap() const { return *FFilterBitmap; }
  // The key probe that stands for the filter bitmap, nullptr when none does.
  const TNOXKeyProbe* KeyProbe() const { return FKeyProbe.Count >= 0 ? &FKeyProbe : nullptr; }
  int32_t FilterLayer() const { return FFilterLayer; }
  bool Constrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  // Marks the current filter layer as the one whose filters choose the rows a statement writes
  // through the cursor (an UPDATE's WHERE): they no longer bound the rows written (CheckFilters).
  void MarkChoosingLayer() { FChoosingLayer = FFilterLayer - 1; }
  bool Static() const { return FStatic; }
  bool IsReset() const { return FReset; }
  TNOXQueryManager* QueryManager() const { return FQueryManager; }
  int32_t NumViewManagers() const { return FNumViewManagers; }
  TNOXVirtualTableManager* ViewManager(int32_t Index) const { return FViewManagers[size_t(Index)]; }
  // The prepared statement that handed this cursor out (its owner frees it with the cursor).
  TNOXStatementValue* StatementValue() const { return FStatementValue; }
  void SetStatementValue(TNOXStatementValue* Value) { FStatementValue = Value; }
  // Handler runs first thing when the cursor is freed (also when its closing database frees it);
  // an empty one removes it.
  void SetFreeHandler(std::function<void()> Handler) { FFreeHandler = std::move(Handler); }

  // Resets the cursor and passes a failure on (the destructor only logs it).
  void Close();
  // Releases what the cursor holds (the database's reset of prepared objects).
  void ReleasePrepared() override { Reset(); }

  // ---- the abstract cursor ----
  bool GetRangeInEffect() override { return false; }
  TNOXKeyValues* GetRangeStartValues() override { return nullptr; }
  TNOXKeyValues* GetRangeEndValues() override { return nullptr; }
  bool GetBoF() override;
  bool GetEoF() override;
  bool GetFiltersInEffect() override;
  double GetFilterExecutionTime() override;
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override;
  void ReadCurrentRow(TNOXCursorRow& Row) override;
  // ReadCurrentRow without the values: the row's number, status, version, counters and read
  // rollback count (Row's values stay as they were).
  void ReadCurrentRowState(TNOXCursorRow& Row);
  void MoveNext() override;
  void MovePrior() override;
  void ReadBlob(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) override;
  void WriteBlob(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                 TNOXMemoryStream& Stream) override;
  void EvaluateColumnExpression(TNOXExprToken* Tokens, TNOXValue& Value, TNOXRowValues& RowValues) override;
  String GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  // The first step of Refresh alone: the table brought up to date with other commits (a
  // configuration or information table reloads), the position and filters left as they are, for a
  // writer that reads no row of the cursor (its row change checks the table again).
  void RefreshTable();
  // Locks the row for the cursor until UnlockRow (the session's retry count and wait apply).
  void LockRow(TNOXCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TNOXCursorRow& RowToUnlock) override;
  void UnlockAllRows() override;
  void InitializeRow(TNOXCursorRow& NewRow) override;
  void GetCurrentRow(TNOXCursorRow& CurrentRow, bool LockIt) override;
  // Gives back the edit lock GetRowToEdit took at once, without keeping it for the transaction.
  void RefuseEdit(TNOXCursorRow& Row) override;
  bool Insert(TNOXCursorRow& NewRow) override;
  // Insert, but the cursor stays where it stood and takes the table's change up at its next
  // refresh or move, as after another cursor's insert: for a writer that never reads the cursor's
  // position after the insert (a prepared INSERT ... VALUES run many times). A cursor with filters
  // in effect follows the row as Insert does.
  bool InsertStaying(TNOXCursorRow& NewRow);
  bool Update(TNOXCursorRow& ExistingRow) override;
  bool Delete(TNOXCursorRow& ExistingRow) override;
  // Update and Delete, but the cursor does not read its row again after the change (its filter
  // bitmaps and table state note the change as after Update): for a writer that positions the
  // cursor anew before anything reads its row (a set statement writing the rows it chose ahead).
  bool UpdateUnfollowed(TNOXCursorRow& ExistingRow);
  bool DeleteUnfollowed(TNOXCursorRow& ExistingRow);
  // True: the update right is checked at the next write only and then holds until False (one run
  // of a set UPDATE, whose rows are all written as one user). False: it is checked at every write.
  void SetUpdateRightOnce(bool Value) { FUpdateRight = Value ? TUpdateRight::NextWrite : TUpdateRight::EveryWrite; }
  void Cancel(TNOXCursorRow& ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TNOXKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TNOXRowValues& Values) override;
  bool Locate(TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool Find(TNOXKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TNOXKeyValues& StartValues, TNOXKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  int32_t CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  // Inserts the rows of a cursor stream (BytesToLoad 0: the rest of SourceStream) as one batch;
  // damaged or cut input raises 1003 and leaves the table as it was (noxcursorstream.cpp).
  void LoadFromStream(TNOXStream& SourceStream, int32_t BytesToLoad) override;
  // Writes the visible rows as a cursor stream, with the Int32 size prefix when WriteSize.
  void SaveToStream(TNOXStream& DestinationStream, bool WriteSize) override;
  void Copy(TNOXCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  // Makes the cursor's cache copy on first use (1307 without a usable primary key), loads it with
  // the rows the cursor shows and returns the cursor on it, which the cursor keeps.
  TNOXCursor* StartCachedUpdates() override;
  // Replays the changes made through the cache cursor on the table as one batch, then forgets
  // them; a failure leaves the table as it was and the changes cached. Nothing before a start.
  void ApplyCachedUpdates(bool IgnoreMissingUpdates) override;
  // Forgets the changes made through the cache cursor; nothing before a start.
  void CancelCachedUpdates() override;

  // ---- the local cursor's own operations ----
  // Whether new row values pass the active filters of every layer but the choosing one
  // (MarkChoosingLayer).
  virtual bool CheckFilters(TNOXRowValues& NewRowValues);
  // Whether row RowNumber is visible through the filter bitmap.
  virtual bool RowInFilter(int32_t RowNumber);
  // Whether the rows a forward walk shows are told by the filter bitmap alone: a static cursor in
  // row order whose query or user filters built the bitmap (so it holds only rows present then and
  // nothing changes it), with no key probe and no filter-row event (NextShownRow).
  bool ShowsFixedFilterRows() const;
  // The next row such a walk shows after row Number (0: the first), into Number, without moving
  // the cursor or reading the row; False when none is left.
  bool NextShownRow(int32_t& Number) const { return FFilterBitmap->NextBitSet(Number); }
  // True when the table changed since the cursor last synchronised (or a live query's sources did):
  // its update counter moved, or changes were rolled back meanwhile (after which the counter can
  // come back to the value remembered with other rows).
  virtual bool TableChanged();
  // Remembers SourcesState as the state the cursor synchronised to.
  void RememberTableState();
  // Remembers SourcesState while Update brings the filter bitmaps up to it; when Update fails,
  // the state remembered before comes back, so that the next operation sees the change again
  // instead of what the failed update left in the bitmaps.
  template <class F>
  void RememberTableStateWhile(F&& Update) {
    const int32_t UpdateCounter = FUpdateCounter;
    const uint64_t RollbackCount = FRollbackCount;
    RememberTableState();
    try {
      Update();
    } catch (...) {
      FUpdateCounter = UpdateCounter;
      FRollbackCount = RollbackCount;
      throw;
    }
  }
  // Hands a row of a live query result to the query's sources and recomputes its generated
  // columns; nothing for other cursors.
  virtual void SynchronizeLiveRow(TNOXRowValues& RowValues);
  // Puts the navigators back on the current row number, retrying on changes.
  virtual void Resync();
  // Whether Resync only puts the row navigator on its row again (no index follows the row).
  virtual bool ResyncRepeatsGoto() const { return true; }
  // Resync right after the row navigator was put on RowNumber: where Resync would only repeat
  // that move (the navigator stands on RowNumber and no index follows it), nothing is done.
  void ResyncAfterGoto(int32_t RowNumber);
  // Positions the row navigator on RowNumber (none for 0 or below); FoundChanges when another
  // writer changed the table (CheckForTableChanges has then run).
  virtual void GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges);
  // Rows worth reading ahead without filters: MaxReadAhead here.
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead);
  // Turns condition tokens into a query filter of the current layer and returns it.
  virtual TNOXQueryFilter* AddQueryFilter(TNOXEvaluatorContext& ContextToUse, TNOXExprToken* Tokens,
                                          bool SetDependencies, TNOXExprToken* LinkedColumnsToken,
                                          bool CostOptimization, bool CaseInsensitiveMatch, bool NoPartialMatch);
  // Folds the layers into the filter bitmap; returns the visible row count. Fresh, when given, is a
  // filter of the last layer evaluated just now: an equality of it on the active index gives that
  // layer's key range without reading a row.
  virtual int32_t BuildFilterBitmap(TNOXLocalFilter* Fresh = nullptr);
  // Re-evaluates every filter of every layer and rebuilds the filter bitmap.
  virtual void ReevaluateFilters();
  // 1003 with Reason.
  [[noreturn]] virtual void RaiseStreamError(StringView Reason);
  // 902 naming the view: views nested too deep.
  [[noreturn]] virtual void RaiseViewNestingError(StringView ViewName);
  // 1009.
  [[noreturn]] virtual void RaiseConstraintError();
  // 1002 with Reason.
  [[noreturn]] virtual void RaiseLocateError(StringView Reason);
  // Releases what the cursor holds, once; raises the first failure after releasing the rest.
  virtual void Reset();
  // 904 naming FileName, the table, Line and Column, with Reason; 905 naming the table and FileName.
  [[noreturn]] virtual void RaiseImportError(StringView FileName, StringView Reason, int32_t Column, int32_t Line);
  [[noreturn]] virtual void RaiseExportError(StringView FileName, StringView Reason);
  // Whether RowValues' key on IndexNumber lies within Filter's keys (True while Filter is inactive);
  // False for the unindexed cursor.
  virtual bool CheckRangeFilter(TNOXRangeFilter& Filter, TNOXRowValues& RowValues, int32_t IndexNumber);
  // Replays UpdatesSize bytes of update records from SourceStream on the table as one batch.
  virtual void LoadCachedUpdates(TNOXStream& SourceStream, int64_t UpdatesSize, bool IgnoreMissingUpdates);
  // Text import and export (noxcursortext.cpp): True when the run ended, False when progress
  // cancelled it.
  virtual bool ImportFrom(TNOXFileStream& ImportFileStream, const TNOXTextOptions& Options);
  virtual bool ExportTo(TNOXFileStream& ExportFileStream, const TNOXTextOptions& Options);
  // The columns of import and export: the named ones (401 for a missing name), or every
  // column that is not hidden when ColumnNames is empty.
  void SetImportColumns(std::span<const String> ColumnNames);
  // The columns SetImportColumns chose; none before it.
  TNOXMappedCursorColumns& ImportColumns();

  // ---- change detection ----
  // Lets the table's files drop what another writer changed (under the table's read lock, given
  // up when the operation ends), then CheckForTableChanges.
  bool SynchronizeWithTable();
  // SynchronizeWithTable before a row change, giving the read lock back at once: a change
  // then counts as the cursor's only one since it last looked. Without CursorState only the table's
  // files drop what another writer changed, for a change after which the cursor notes nothing (its
  // next operation takes up every change since it last looked).
  void SynchronizeBeforeChange(bool CursorState = true);
  // Whether the table's change check would take no lock and read nothing (a plain stored table under
  // another lock of this session that covers reading: a statement's batch), and, for CursorState, the
  // cursor is static and no query feeds it (it takes up no change): its synchronisation does nothing.
  bool SynchronizingDoesNothing(bool CursorState) const;
  // Notes that the cursor stands where the First of its statement's run left it, under the
  // statement's read lock: until another operation of the cursor, a First that finds the table
  // and its query's sources unchanged (in memory and in the change region) keeps that row
  // without a lock, a change check or a move.
  void NoteRunFirstRow();
  // When Force or the table's update counter moved (never for a static cursor): takes the new
  // counter, re-evaluates the filters and answers True. A failed evaluation leaves the old counter:
  // the next operation evaluates again.
  bool CheckForTableChanges(bool Force = false);
  // The state the cursor follows: its table's update counter and rollback count, plus for a live
  // query result those of the other tables its query reads (the sub-queries of its filter), so that
  // a change of one of those re-evaluates the filter too (a 32-bit wrapping sum of the counters,
  // a 64-bit sum of the rollback counts).
  TNOXCursorSourcesState SourcesState() const;
  // Whether the cursor is a live result whose query reads tables besides the cursor's own.
  bool ReadsOtherQuerySources() const;

  // ---- links of queries and views ----
  // The query whose result the cursor reads (not owned; forgotten when the cursor resets).
  void SetQueryManager(TNOXQueryManager* Value);
  // Appends the manager of a view the cursor's query reads through (closed when the cursor
  // resets); the seventh raises 902.
  void AddViewManager(TNOXVirtualTableManager* ViewManager);

  // ---- filter layers (noxlocalcursor_filters.cpp) ----
  // Adds a filter layer (a view over a view).
  void PushFilterLayer();
  // Drop and activate a query filter of the current layer.
  void DropQueryFilter(int32_t FilterHandle);
  void ActivateQueryFilter(int32_t FilterHandle);
  // ActivateQueryFilter for a caller that moves the cursor to its first (last) row at once (a
  // join's walk, a live result's run): a key probe leaves the position to that move instead of
  // re-reading the row it stands on.
  void ActivateFilterBeforeFirst(int32_t FilterHandle);
  // Whether the cursor stands on the last (Forward; else the first) row of the key probe in
  // effect, with the table unchanged since and held by a read lock: a Next (Prior) would only run
  // off the end.
  bool OnLastProbedRow(bool Forward);
  // Whether the key probe of query filter FilterHandle found one row and the cursor stands on it,
  // with the table unchanged since and held by a read lock: the probe's whole answer is that row.
  bool OnSoleProbedRow(int32_t FilterHandle);
  // The table's stamp now (TNOXCursorRowsStamp); False (no stamp) without the read lock or for a
  // live result that reads other tables too.
  bool RowsStamp(TNOXCursorRowsStamp& Stamp);
  // The navigator standing on the first entry of the active index's bounding range, left there by
  // the key probe in effect (one row of a primary key); nullptr otherwise. Its leaf may be older
  // than the file's last change (TNOXIndexNavigator::FirstFrom checks).
  TNOXIndexNavigator* ProbedFirst();
  // Freezes (or thaws) the visible row set.
  void SetStatic(bool Value);
  // Folds one inserted, updated or deleted row (Status 1) into the filter bitmaps.
  void UpdateFilterBitmaps(int32_t RowNumber, uint8_t Status, TNOXRowValues& RowValues);
  // FActiveFilters from the layers, last layer first.
  void RecomputeActiveFilters();
  // Builds Filter's bitmap and keys on its index from its sequence numbers, through
  // BuildSequenceRange.
  void BuildSequenceRangeBitmap(TNOXSeqRangeFilter& Filter);

  // ---- key and sequence ranges on an index (for the filters) ----
  // Sets in Bitmap the row bit of every entry of IndexNumber from entry StartSeqNumber to
  // EndSeqNumber (stopping at the end of the index); StartKey takes the first counted entry's key
  // and EndKey the key where counting stopped. Answers False, both keys cleared, when StartSeqNumber
  // lies past the end.
  bool BuildSequenceRange(int32_t IndexNumber, int32_t StartSeqNumber, int32_t EndSeqNumber, TNOXSparseBitmap& Bitmap,
                          TNOXKeyValues& StartKey, TNOXKeyValues& EndKey);
  // Whether RowValues' key on IndexNumber lies within StartKey and EndKey (inclusive).
  bool RowKeyInRange(TNOXRowValues& RowValues, int32_t IndexNumber, const TNOXKeyValues& StartKey,
                     const TNOXKeyValues& EndKey);
  // Fills the index's key buffer from RowValues: the index columns' values, with the RowID for
  // plain, foreign-key and unique indexes and 0 for the primary key and text indexes.
  TNOXIndexKeyValues& BuildKeyValues(TNOXRowValues& RowValues, int32_t IndexNumber);

  // ---- batch updates ----
  // Read-only check, then the table's batch starts.
  void BeginUpdate();
  void FlushUpdate();
  void EndUpdate();
  // Rolls the batch back and resynchronises with the table.
  void AbortUpdate();

  // ---- row-lock primitives ----
  // Locks and refreshes Row for the cursor (nothing when it is in the row locks already); kept in
  // the row locks when KeepLocked, else an edit lock.
  void LockCursorRow(TNOXCursorRow& Row, bool KeepLocked);
  // The ReadRollbackCount of a row read from the rows file's contents now: its RollbackCount while
  // the file holds unwritten changes, else NoReadRollbackCount.
  uint64_t ReadRollbackCountNow() const;
  // The ReadRollbackCount of Row, a copy of the rows file's buffer now: its RollbackCount when that
  // buffer may hold unwritten changes, else NoReadRollbackCount (a row read from committed data
  // outlives a throw-away of other rows' changes).
  uint64_t ReadRollbackCountOf(const TNOXRowsetRow& Row) const;
  // 1008 when Row was read from unwritten changes and a throw-away came since (its read's rollback
  // count moved): the slot's number, version and update counter may be another row's now.
  void CheckReadRollbackCount(const TNOXCursorRow& Row) const;
  // ExplicitOnly: releases a row of the row locks; otherwise: releases an edit lock.
  void UnlockCursorRow(TNOXCursorRow& Row, bool ExplicitOnly);
  // Releases the edit lock of a pessimistic GetCurrentRow as the row's change ends: one the cursor
  // holds (unless it holds the row's explicit lock too), or any for a table manager whose locks it
  // cannot see (see EditLockToGiveBack), with one look-up of the table's locks.
  void GiveBackEditLock(TNOXCursorRow& Row);

  // ---- bookmark re-positioning of the server ----
  void CreateSynchronizeRow();
  virtual void SynchronizeToBookmark(TNOXKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF);

protected:
  // Logs the exception in flight in the session's event log with FunctionCode (once the run counts,
  // inside a statement run without locks). Never raises.
  void LogCurrentFailure(int32_t FunctionCode) noexcept;
  // Runs Operation; a failure is logged with FunctionCode and passed on; the read lock is given up
  // in every case.
  template <class F>
  auto Logged(int32_t FunctionCode, F&& Operation) -> decltype(Operation()) {
    struct TReadRelease {
      TNOXLocalCursor* Cursor;
      bool HeldBefore;
      ~TReadRelease() {
        if (!HeldBefore) Cursor->ReleaseReadLock();
      }
    } Release{this, ReadLockHeld()};
    FRunFirstRow.Noted = false;
    try {
      CheckOpen();
      return Operation();
    } catch (...) {
      LogCurrentFailure(FunctionCode);
      throw;
    }
  }
  // For a First (Mark: FRunFirstRow before the operation's Logged cleared it): true, and the row
  // noted again, when the cursor still stands on the run's first row, has no filter-row event and
  // nothing changed since.
  bool KeepsRunFirstRow(const TNOXRunFirstRow& Mark);
  // Whether the table and the other tables the cursor's query reads are unchanged since the last
  // check, known without a lock or a read.
  bool SourcesUnchangedSinceCheck();
  // SynchronizeWithTable, left out while the key probe in effect read the state the cursor sees
  // now (UnchangedSinceProbe): a positioning right after a probe checks nothing twice.
  void SynchronizeUnlessProbed();
  // Whether a key probe is in effect and nothing changed since: not by this session (the counters)
  // and not by another (held out by the read lock, held throughout), with no other table read.
  bool UnchangedSinceProbe();
  // Whether the table's read lock is held; give up one that an operation took.
  bool ReadLockHeld() const;
  void ReleaseReadLock() noexcept;
  // 1000 for a cursor that has been reset.
  void CheckOpen() const;
  // Raises "not available yet" for an operation this engine cannot do yet.
  [[noreturn]] void RaiseNotAvailable(StringView Operation);
  // The error of an operation without an active index.
  [[noreturn]] void RaiseNoActiveIndex();
  // Repeats Move (which sets its FoundChanges argument) until it reports no changes,
  // resynchronising with the table between attempts.
  template <class F>
  void WithRetries(F&& Move) {
    for (;;) {
      bool FoundChanges = false;
      Move(FoundChanges);
      if (!FoundChanges) return;
      CheckForTableChanges();
    }
  }
  // Refreshes the filter bitmap's bit count to the rows file's physical row count.
  void RefreshBitCount();

  // ---- filtering (see noxlocalcursor_filters.cpp) ----
  int32_t FFilterLayer = 0;
  int32_t FFilterRowCount = 0;
  std::unique_ptr<TNOXSparseBitmap> FFilterBitmap;
  TNOXKeyProbe FKeyProbe;
  bool FActiveFilters = false;
  std::vector<TNOXFilterPtr<TNOXLocalFilters>> FQueryFilters;
  std::vector<TNOXFilterPtr<TNOXLocalFilters>> FUserFilters;
  // Each layer's range filter is a member of that layer's user filters (owned there).
  std::vector<TNOXRangeFilter*> FRangeFilters;
  std::vector<TNOXFilterPtr<TNOXRangeFilter>> FBoundRangeFilters;
  std::vector<TNOXFilterPtr<TNOXExprRangeFilter>> FExprRangeFilters;
  std::vector<bool> FSeqRanges;
  std::vector<TNOXFilterPtr<TNOXSeqRangeFilter>> FSeqRangeFilters;
  std::vector<int32_t> FActiveIndexes;
  double FUserFilterExecutionTime = 0;
  bool FConstrained = false;
  bool FStatic = false;
  // The layer MarkChoosingLayer marked, -1 for none.
  int32_t FChoosingLayer = -1;

  // ---- navigation and links ----
  TNOXVirtualTableManager* FTableManager;
  std::unique_ptr<TNOXCursorRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TNOXCursorIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TNOXIndexKeyValues>> FKeyValues;
  int32_t FUpdateCounter = 0;
  uint64_t FRollbackCount = 0;
  TNOXRunFirstRow FRunFirstRow;
  int32_t FNumViewManagers = 0;
  std::array<TNOXVirtualTableManager*, MaxCursorViewManagers> FViewManagers{};
  std::unique_ptr<TNOXIndexedLocalCursor> FCachedUpdatesCursor;
  TNOXQueryManager* FQueryManager = nullptr;
  TNOXStatementValue* FStatementValue = nullptr;
  std::function<void()> FFreeHandler;
  bool FReset = false;
  bool FResetting = false;
  // The table use was given back while the cursor was kept (ReleaseTableUse).
  bool FTableUseReleased = false;
  bool FSynchronized = false;
  // When a write checks the update right (SetUpdateRightOnce).
  enum class TUpdateRight : uint8_t { EveryWrite, NextWrite, Held };
  TUpdateRight FUpdateRight = TUpdateRight::EveryWrite;
  std::unique_ptr<TNOXCursorRow> FSynchronizeRow;
  std::unique_ptr<TNOXMappedCursorColumns> FImportColumns;

private:
  // Lets the other tables a live query result reads (SourcesState) drop what another
  // writer changed, each under a read lock given up at once unless it was held before.
  void SynchronizeQuerySources();
  // ActivateQueryFilter of a lone key equality on a cursor without other filters, whose active
  // index is none or the key's: the rows from one index walk become the key probe. False (the
  // full path follows) otherwise.
  bool ProbeByKey(TNOXLocalFilter& Filter);
  // ActivateQueryFilter; ResyncProbe False leaves a key probe's position to the caller's next move.
  void ActivateQueryFilter(int32_t FilterHandle, bool ResyncProbe);
  // The key range the fold would set on the active index for Probe's rows; False when the key
  // cannot be loaded as one.
  bool BoundKeyProbe(TNOXExprFilter& Equality, const TNOXKeyProbe& Probe, int32_t ActiveIndex);
  // Ends a key probe: its filter's bitmap and the filter bitmap take its rows (a fold afterwards
  // sets the layer's ranges anew).
  void SettleKeyProbe();
  // The steps of a Locate with and without an index serving the columns.
  bool LocateByIndex(TNOXIndex& Index, TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues,
                     int32_t PartialLength, bool CaseInsensitive);
  bool LocateByScan(TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues, int32_t PartialLength,
                    bool CaseInsensitive);
  // Whether the table holds a lock on the row for this session (an edit lock of GetCurrentRow).
  bool HoldsEditLock(int32_t RowNumber);
  // Whether an update gives back an edit lock on the row: one the cursor holds, or any lock for a
  // table manager whose locks the cursor cannot see (a view's, answered by its base on Unlock).
  bool EditLockToGiveBack(int32_t RowNumber);
  // The cached-updates manager of the cursor's session; raises when the session has none.
  TNOXCachedUpdatesManager& CachedUpdatesManager();
  // The load sequence of cached updates on the table: a batch in which the records apply by
  // primary key, aborted on failure.
  void ReplayCachedUpdates(TNOXMemoryStream& Updates, int64_t UpdatesSize, bool IgnoreMissingUpdates);
  // The row's values after a stored insert or update, and the cursor following it; a filter that
  // fails on the row raises nothing here (the change is made) and leaves the change unseen and the
  // cursor where it was, for the next operation to evaluate again.
  void FollowChangedRow(TNOXCursorRow& Row, int32_t Number, uint8_t Status, int32_t Version, int32_t UpdateCounter);
  // FollowChangedRow without the move: the row noted and the table state remembered; False when a
  // filter failed on the row (the change stays unseen).
  bool SeeChangedRow(TNOXCursorRow& Row, int32_t Number, uint8_t Status, int32_t Version, int32_t UpdateCounter);
  // The end of a stored update or delete of Row: followed (FollowRow) or only seen.
  void EndRowChange(TNOXCursorRow& Row, bool FollowRow, int32_t Number, uint8_t Status, int32_t UpdateCounter);
  // Update's and Delete's body; FollowRow: the cursor reads the changed row again.
  bool UpdateRow(TNOXCursorRow& ExistingRow, bool FollowRow);
  bool DeleteRow(TNOXCursorRow& ExistingRow, bool FollowRow);
  // The row's number, status, version and counter after a stored change, and the filter bitmaps.
  void NoteChangedRow(TNOXCursorRow& Row, int32_t Number, uint8_t Status, int32_t Version, int32_t UpdateCounter);
  // Insert's body; FollowRow: the cursor moves to the new row.
  bool InsertRow(TNOXCursorRow& NewRow, bool FollowRow);
};

}  // namespace nox
