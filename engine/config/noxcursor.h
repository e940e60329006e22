// The abstract cursor: the one interface through which components, statement and script managers,
// the evaluator and the server read and change rows, whether the cursor is local (a table, a view
// or a query result) or remote. The base owns the column, index and bookmark descriptions every
// cursor has, keeps the rows it has locked, and does what all cursors share: read-only and filter
// errors, skipping rows that the client-side filter-row event refuses, current-row matching for
// searches, active-index bookkeeping, key population, column mapping by names or index, and the
// search for an index that serves a list of columns.
//
// Implementations call CheckReadOnly before every change of rows and end every positioning with
// SkipFilteredRows: direction 1 after First and Next, 2 after Prior and Last, 0 otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "noxnavigate.h"
#include "noxrowlock.h"

namespace nox {

class TNOXExprToken;
class TNOXStream;

// The client-side row filter: sets Accept for the cursor's FilterRow.
using TNOXFilterRowEvent = std::function<void(bool& Accept)>;

class TNOXCursor : public TNOXHandleObject {
public:
  // Empty column, cursor-column, bookmark-column and index lists of the character set; no row locks.
  TNOXCursor(StringView CursorName, int32_t CharacterSetToUse, bool OpenReadOnly, bool OpenExclusive);
  ~TNOXCursor() override;
  TNOXCursor(const TNOXCursor&) = delete;
  TNOXCursor& operator=(const TNOXCursor&) = delete;

  const String& Name() const { return FName; }
  int32_t CharacterSet() const { return FCharacterSet; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  // The cursor's copy of the navigation flags, refreshed by UpdateBoFEoF.
  bool BoF() const { return FBOF; }
  bool EoF() const { return FEOF; }
  int32_t RowsToRead() const { return FRowsToRead; }
  void SetRowsToRead(int32_t Value) { FRowsToRead = Value; }
  TNOXColumns& Columns() const { return *FColumns; }
  TNOXCursorColumns& CursorColumns() const { return *FCursorColumns; }
  TNOXBookmarkColumns& BookmarkColumns() const { return *FBookmarkColumns; }
  // True when bookmarks also need the row ID (the active index is not the primary key).
  bool BookmarkRowID() const { return FBookmarkRowID; }
  TNOXCursorIndexes& Indexes() const { return *FIndexes; }
  TNOXRowLocks& RowLocks() const { return *FRowLocks; }
  const TNOXFilterRowEvent& OnFilterRow() const { return FOnFilterRow; }
  void SetOnFilterRow(TNOXFilterRowEvent Value) { FOnFilterRow = std::move(Value); }
  // The row the filter event looks at; set by the event's owner, not owned.
  TNOXCursorRow* FilterRow() const { return FFilterRow; }
  void SetFilterRow(TNOXCursorRow* Value) { FFilterRow = Value; }
  // The active index, or nullptr.
  TNOXIndex* ActiveIndexObject() const;

  // ---- operations every cursor implements (the base answers where a default exists) ----
  virtual int32_t GetActiveIndex() const { return -1; }
  // The bookkeeping of a new active index; implementations keep the number and call this.
  virtual void SetActiveIndex(int32_t Value);
  virtual bool GetRangeInEffect() = 0;
  virtual TNOXKeyValues* GetRangeStartValues() = 0;
  virtual TNOXKeyValues* GetRangeEndValues() = 0;
  // 1000 naming the cursor: an update of a read-only cursor.
  [[noreturn]] virtual void RaiseReadOnlyError();
  virtual bool GetBoF() { return FBOF; }
  virtual bool GetEoF() { return FEOF; }
  // 1001 with Msg.
  [[noreturn]] virtual void RaiseFilterError(StringView Msg);
  virtual bool GetFiltersInEffect() = 0;
  virtual double GetFilterExecutionTime() = 0;
  virtual int32_t GetRowNumber() = 0;
  virtual void SetRowNumber(int32_t Value) = 0;
  // Whether the current row number is in the row locks.
  virtual bool GetRowLocked();
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetTotalRowCount() = 0;
  // Copies the current row, header and values, into Row without filter handling.
  virtual void ReadCurrentRow(TNOXCursorRow& Row) = 0;
  // One step without filter handling.
  virtual void MoveNext() = 0;
  virtual void MovePrior() = 0;
  // Serve the BLOB reads and writes and the computed columns of cursor row values.
  virtual void ReadBlob(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) = 0;
  virtual void WriteBlob(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                         TNOXMemoryStream& Stream) = 0;
  virtual void EvaluateColumnExpression(TNOXExprToken* Tokens, TNOXValue& Value, TNOXRowValues& RowValues) = 0;
  virtual String GetCollationName(int32_t ID) = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  virtual bool Refresh() = 0;
  // Records the row's number in the row locks (kept over transactions).
  virtual void LockRow(TNOXCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime);
  virtual void UnlockRow(TNOXCursorRow& RowToUnlock);
  virtual void UnlockAllRows();
  // A row of the cursor's columns, as new: the row given back last (freed while this cursor lived,
  // of the same kind and still fitting the columns) cleared, or a new one.
  virtual std::unique_ptr<TNOXCursorRow> CreateRow(bool CreateComputedColumns);
  // Clears NewRow's values.
  virtual void InitializeRow(TNOXCursorRow& NewRow);
  virtual void GetCurrentRow(TNOXCursorRow& CurrentRow, bool LockIt) = 0;
  // GetCurrentRow with LockIt for an edit of the row that Row shows: when the cursor stands on
  // another row, or on a row stored in that row's slot since, RefuseEdit.
  void GetRowToEdit(TNOXCursorRow& Row);
  // Gives back the lock that GetRowToEdit took for Row (only that lock) and raises 1007.
  virtual void RefuseEdit(TNOXCursorRow& Row);
  // The current row made ready to be inserted as a new row.
  virtual void CloneCurrentRow(TNOXCursorRow& NewRow);
  virtual bool Insert(TNOXCursorRow& NewRow) = 0;
  virtual bool Update(TNOXCursorRow& ExistingRow) = 0;
  virtual bool Delete(TNOXCursorRow& ExistingRow) = 0;
  virtual void Cancel(TNOXCursorRow& ExistingRow) = 0;
  virtual void Flush() = 0;
  virtual bool SetToBookmark(TNOXKeyValues& BookmarkValues) = 0;
  virtual void SetToSequenceNumber(int32_t Value) = 0;
  virtual void SetToRowValues(TNOXRowValues& Values) = 0;
  virtual bool Locate(TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues, int32_t PartialLength,
                      bool CaseInsensitive) = 0;
  // Row's key values become its values of the first ColumnCount (-1: all) active-index columns.
  virtual void PopulateKey(TNOXCursorRow& Row, int32_t ColumnCount);
  virtual bool Find(TNOXKeyValues& Values, bool NearestMatch, bool CaseInsensitive) = 0;
  virtual void SetRange(TNOXKeyValues& StartValues, TNOXKeyValues& EndValues) = 0;
  virtual void CancelRange() = 0;
  virtual void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) = 0;
  virtual void CancelSequenceRange() = 0;
  // Returns the filter's handle.
  virtual int32_t CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                               bool OptimizationCosts) = 0;
  virtual void DropFilter(int32_t FilterHandle) = 0;
  virtual void ActivateFilter(int32_t FilterHandle) = 0;
  virtual void DeactivateFilter(int32_t FilterHandle) = 0;
  virtual void LoadFromStream(TNOXStream& SourceStream, int32_t BytesToLoad) = 0;
  virtual void SaveToStream(TNOXStream& DestinationStream, bool WriteSize) = 0;
  virtual void Copy(TNOXCursor& DestinationCursor) = 0;
  virtual void Empty(bool IgnoreConstraints) = 0;
  // Returns the cursor that caches the updates.
  virtual TNOXCursor* StartCachedUpdates() = 0;
  virtual void ApplyCachedUpdates(bool IgnoreMissingUpdates) = 0;
  virtual void CancelCachedUpdates() = 0;

  // ---- shared helpers ----
  // RaiseReadOnlyError when the cursor is read-only.
  void CheckReadOnly();
  // The BoF and EoF copies from GetBoF and GetEoF.
  void UpdateBoFEoF();
  // Whether the current row's values of Columns equal Values; False without a current row.
  bool CurrentRowMatches(TNOXMappedCursorColumns& Columns, TNOXValues& Values, int32_t PartialLength,
                         bool CaseInsensitive);
  // The character length of the last key value when its active-index column is character; else 0.
  int32_t GetPartialKeyLength(const TNOXKeyValues& KeyValues) const;
  // Moves off rows the filter-row event refuses, in Direction first, then back; True when the row
  // the cursor stood on was accepted without moving.
  bool SkipFilteredRows(int32_t Direction);
  // A cursor column for every column that is not hidden, in order.
  void MapDefaultTableColumns();
  const String& ActiveIndexName() const { return FActiveIndexName; }
  // The named index, or for "" the first primary-key index, else the first plain index, becomes
  // active; an unknown name raises the index list's not-found error.
  void SetActiveIndexName(StringView Value);
  // The cursor columns named in a ";"-separated text (leading blanks of each name ignored).
  std::unique_ptr<TNOXMappedCursorColumns> GetColumnsForNames(StringView ColumnNames);
  std::unique_ptr<TNOXMappedCursorColumns> GetColumnsForNames(std::span<const String> ColumnNames);
  // The cursor columns of an index's columns (-1: the active index; none: an empty list).
  std::unique_ptr<TNOXMappedCursorColumns> GetColumnsForIndex(int32_t IndexNumber);
  std::unique_ptr<TNOXMappedCursorColumns> GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }
  // The first index that is not a text index whose leading columns are Columns' source columns
  // (character columns with a matching case sensitivity), or nullptr.
  TNOXIndex* GetIndexForColumns(TNOXMappedCursorColumns& Columns, bool CaseInsensitive);

private:
  // Reads the current row into FilterRow and answers the filter event's verdict.
  bool CurrentRowAccepted();

  String FName;
  int32_t FCharacterSet;
  bool FReadOnly;
  bool FExclusive;
  bool FBOF = false;
  bool FEOF = false;
  int32_t FRowsToRead = 1;
  String FActiveIndexName;
  std::unique_ptr<TNOXColumns> FColumns;
  std::unique_ptr<TNOXCursorColumns> FCursorColumns;
  std::unique_ptr<TNOXBookmarkColumns> FBookmarkColumns;
  bool FBookmarkRowID = false;
  std::unique_ptr<TNOXCursorIndexes> FIndexes;
  std::unique_ptr<TNOXRowLocks> FRowLocks;
  TNOXFilterRowEvent FOnFilterRow;
  TNOXCursorRow* FFilterRow = nullptr;

  friend class TNOXCursorRow;
  // Links Row into the rows CreateRow handed out.
  void LendRow(TNOXCursorRow& Row) noexcept;
  // Unlinks a handed-out row its owner frees; true when the cursor keeps it for the next CreateRow.
  bool TakeBackRow(TNOXCursorRow& Row) noexcept;
  // The rows CreateRow handed out and not yet freed (linked through the rows): cut loose when the
  // cursor goes, so that a row freed after its cursor destroys itself.
  TNOXCursorRow* FLentRows = nullptr;
  // The last row given back, for the next CreateRow: a prepared query's owner makes and frees one
  // per run, and its cursor is kept from run to run.
  std::unique_ptr<TNOXCursorRow> FSpareRow;
};

}  // namespace nox
