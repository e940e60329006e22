// The small classes every cursor stands on: the abstract row navigator with the position check all
// navigators share, the cursor's visible and mapped columns, its copy of the table's indexes, the
// bookmark columns that identify a row, one cursor row with its row values, bookmark and key values,
// free-standing value lists for searches, and the empty base of filters.
//
// Direction codes of navigators and cursors: 1 forward, 2 backward; 0 counts as forward and every
// value of 2 or more as backward.
//
// Cursor row record (`TNOXCursorRow::Save`/`Load`, little-endian; the row record of cursor streams
// and client/server row transfers):
//   Number int32 | Status byte | Version int32 | UpdateCounter int32 | InternalCounter int32 |
//   row values: the row buffer from byte 17 on, then (StreamModified) one Boolean per column |
//   (StreamBlobs) BLOB part: int32 count N of BLOB columns marked modified, then per column in the
//   order of the columns' BLOB selection: int32 column position | int32 byte size S | S bytes
// Mapped cursor columns record: int32 count, then each column's position in the cursor's columns
// as an int32.
// Cursor column record: the catalog object record, then SourceColumnID int32.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "noxcolumns.h"
#include "noxhandles.h"
#include "noxindexes.h"
#include "noxrow.h"
#include "noxvalues.h"

namespace nox {

class TNOXCursor;
class TNOXCursorRow;
class TNOXIndex;

inline constexpr int32_t ndForward = 1;
inline constexpr int32_t ndBackward = 2;
// True for a backward direction code (2 or more).
inline bool IsBackwardDirection(int32_t Direction) { return Direction >= ndBackward; }

// The abstract row navigator of the storage layer's row-order and index navigators.
class TNOXNavigator {
public:
  virtual ~TNOXNavigator() = default;

  bool BoF() const { return FBOF; }
  bool EoF() const { return FEOF; }
  void SetBoF(bool Value) { FBOF = Value; }
  void SetEoF(bool Value) { FEOF = Value; }
  int32_t RowCount() { return GetRowCount(); }
  int32_t RowNumber() { return GetRowNumber(); }

  virtual int32_t GetRowCount() = 0;
  // Puts the navigator before the first row.
  virtual void Initialize() = 0;
  // Whether the row is acceptable (a range or filter); StopSearch ends the search. True here.
  virtual bool IsValidPosition(int32_t RowNumber, int32_t Direction, bool& StopSearch);
  virtual int32_t GetRowNumber() = 0;
  // Rows worth reading ahead from StartingRowNumber; 1 here.
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead);
  virtual int32_t Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                         bool& FoundChanges) = 0;
  virtual bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) = 0;
  virtual void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) = 0;
  // FoundChanges is set when another writer changed the file while moving. True here.
  virtual bool First(bool& FoundChanges);
  virtual bool Next(bool& FoundChanges) = 0;
  virtual bool Prior(bool& FoundChanges) = 0;
  // True here.
  virtual bool Last(bool& FoundChanges);
  // Moves off rows that IsValidPosition refuses, first in Direction, then back the other way;
  // with no acceptable row the navigator is initialised with BoF and EoF both set. Ends at once
  // when a move finds changes, or when called again from inside IsValidPosition.
  virtual void ValidatePosition(int32_t Direction, bool& FoundChanges);

private:
  bool WalkForward(bool& FoundChanges);
  bool WalkBackward(bool& FoundChanges);

  bool FBOF = false;
  bool FEOF = false;
  bool FValidating = false;
};

// The base of the local and remote filter classes; a cursor's CreateFilter hands out its handle.
class TNOXFilter : public TNOXHandleObject {};

class TNOXCursorColumns;

// One visible column of a cursor, over a column of the cursor's Columns.
class TNOXCursorColumn : public TNOXCatalogObject {
public:
  TNOXCursorColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  int32_t SourceColumnID() const { return FSourceColumnID; }
  void SetSourceColumnID(int32_t Value) { FSourceColumnID = Value; }
  // The cursor's column of SourceColumnID (looked up once; an unknown ID raises not-found).
  TNOXColumn* SourceColumn();
  // Caches Column and takes its ID.
  void SetSourceColumn(TNOXColumn* Column);
  // The owning cursor-column list, or nullptr.
  TNOXCursorColumns* CursorColumns() const;

  String GetTypeName() const override;
  void ResetReferences() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;

private:
  int32_t FSourceColumnID = 0;
  TNOXColumn* FSourceColumn = nullptr;
};

// The owning list of a cursor's visible columns.
class TNOXCursorColumns : public TNOXCatalogObjects {
public:
  explicit TNOXCursorColumns(TNOXCursor* OwnerCursor);

  TNOXCursor* Cursor() const { return FCursor; }
  TNOXCursorColumn* GetCursorColumn(int32_t Index) const { return static_cast<TNOXCursorColumn*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;

protected:
  TNOXCursorColumns(TNOXCursor* OwnerCursor, bool OwnsObjects);

private:
  TNOXCursor* FCursor;
};

// A choice of the cursor's columns, in order (searches, locates, key mappings); owns nothing.
class TNOXMappedCursorColumns : public TNOXCursorColumns {
public:
  explicit TNOXMappedCursorColumns(TNOXCursor* OwnerCursor) : TNOXCursorColumns(OwnerCursor, false) {}

  bool GetDefaultOwnsObjects() const override { return false; }
  // int32 count, then each column's position in the cursor's columns.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  // Clears, then adds the cursor's columns at the stored positions (checked against the cursor).
  void Load(TNOXMemoryStream& Stream) override;
};

// A choice of table columns that owns nothing.
class TNOXMappedColumns : public TNOXColumns {
public:
  TNOXMappedColumns();

  bool GetDefaultOwnsObjects() const override { return false; }
  // From mapped cursor columns: their source columns in order; otherwise the column-list copy.
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
};

// The cursor's copy of its table's indexes; their columns are the cursor's Columns.
class TNOXCursorIndexes : public TNOXIndexes {
public:
  explicit TNOXCursorIndexes(TNOXCursor* OwnerCursor);

  TNOXCursor* Cursor() const { return FCursor; }
  TNOXColumns* GetColumns() const override;

private:
  TNOXCursor* FCursor;
};

class TNOXBookmarkColumns;

// One column of the key that identifies a row.
class TNOXBookmarkColumn : public TNOXIndexColumn {
public:
  TNOXBookmarkColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  String GetTypeName() const override;
  // The column of SourceColumnID in the bookmark list's Columns (looked up once).
  TNOXColumn* GetSourceColumn() override;
  void ResetReferences() override;
  // The index-column copy, then the source column of an index column.
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;

private:
  TNOXColumn* FSourceColumn = nullptr;
};

// The owning list of bookmark columns over the cursor's Columns.
class TNOXBookmarkColumns : public TNOXIndexColumns {
public:
  explicit TNOXBookmarkColumns(TNOXColumns* ColumnsToUse);

  TNOXColumns* Columns() const { return FColumns; }
  TNOXBookmarkColumn* GetBookmarkColumn(int32_t Index) const { return static_cast<TNOXBookmarkColumn*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;

private:
  TNOXColumns* FColumns;
};

// The row values of a cursor row: BLOB reads and writes and computed columns go to the cursor.
class TNOXCursorRowValues : public TNOXRowValues {
public:
  TNOXCursorRowValues(TNOXCursorRow* OwnerRow, TNOXColumns* ColumnsToUse, bool CreateComputed);

  TNOXCursorRow* CursorRow() const { return FCursorRow; }
  void ReadBlobStream(int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                       TNOXMemoryStream& Stream) override;
  void EvaluateComputedColumn(TNOXExprToken* Tokens, TNOXValue& Value) override;

private:
  TNOXCursorRow* FCursorRow;
};

// One free-standing value per cursor column, typed like its source column (searches, locates).
class TNOXContainedCursorColumnValues : public TNOXValues {
public:
  explicit TNOXContainedCursorColumnValues(TNOXCursorColumns* OwnerCursorColumns);

  TNOXCursorColumns* CursorColumns() const { return FCursorColumns; }
  std::unique_ptr<TNOXValue> CreateValue(int32_t index) override;

private:
  TNOXCursorColumns* FCursorColumns;
};

// The key values of a cursor row: they point at the row's values. Collations and directions are
// those of the cursor's active index.
class TNOXCursorKeyValues : public TNOXKeyValues {
public:
  explicit TNOXCursorKeyValues(TNOXCursorRow* OwnerRow);

  TNOXCursorRow* CursorRow() const { return FCursorRow; }
  int32_t GetColumnCollation(int32_t index) const override;
  bool GetColumnDescending(int32_t index) const override;
  // The row ID (the row's first value) for plain and constraint indexes other than the primary key.
  int32_t GetRowID() const override;
  void SetRowID(int32_t) override {}

private:
  TNOXCursorRow* FCursorRow;
};

// The bookmark of a cursor row: the row's values of the bookmark columns.
class TNOXBookmarkValues : public TNOXCursorKeyValues {
public:
  using TNOXCursorKeyValues::TNOXCursorKeyValues;
};

// Free-standing key values for the cursor's active index, owning their values.
class TNOXContainedCursorKeyValues : public TNOXKeyValues {
public:
  explicit TNOXContainedCursorKeyValues(TNOXCursor* OwnerCursor);

  TNOXCursor* Cursor() const { return FCursor; }
  std::unique_ptr<TNOXValue> CreateValue(int32_t index) override;
  int32_t GetColumnCollation(int32_t index) const override;
  bool GetColumnDescending(int32_t index) const override;
  int32_t GetRowID() const override { return FRowID; }
  void SetRowID(int32_t value) override { FRowID = value; }

private:
  TNOXCursor* FCursor;
  int32_t FRowID = 0;
};

// Bookmarks passed into a cursor.
class TNOXContainedBookmarkValues : public TNOXContainedCursorKeyValues {
public:
  using TNOXContainedCursorKeyValues::TNOXContainedCursorKeyValues;
};

// A cursor row's ReadRollbackCount when no throw-away can take back what it was read from.
inline constexpr uint64_t NoReadRollbackCount = ~uint64_t(0);

// Bytes of a cursor row record's fields before the row values (number, status, three counters).
inline constexpr int32_t CursorRowRecordHeaderSize = 4 + 1 + 4 + 4 + 4;

// One row of a cursor: its buffer, header fields, row values, bookmark and key values.
class TNOXCursorRow {
public:
  // A buffer of the cursor's row size, row values over the cursor's Columns (computed columns get
  // computed values when CreateComputedColumns), the bookmark filled, the key values empty.
  TNOXCursorRow(TNOXCursor* Owner, bool CreateComputedColumns);
  virtual ~TNOXCursorRow();
  TNOXCursorRow(const TNOXCursorRow&) = delete;
  TNOXCursorRow& operator=(const TNOXCursorRow&) = delete;
  // A row its cursor's CreateRow handed out goes back to that cursor while it lives (kept for the
  // next CreateRow, see TNOXCursor::TakeBackRow); any other is destroyed.
  static void operator delete(TNOXCursorRow* Row, std::destroying_delete_t);

  TNOXCursor* Cursor() const { return FCursor; }
  TNOXMemoryStream& BufferStream() const { return *FBufferStream; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  uint8_t Status() const { return FStatus; }
  void SetStatus(uint8_t Value) { FStatus = Value; }
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t Value) { FVersion = Value; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value) { FUpdateCounter = Value; }
  int32_t InternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value) { FInternalCounter = Value; }
  // The rows file's rollback count at the read, when the row was read while that file held
  // unwritten changes: a throw-away of those takes the slot's version and update counter back, and
  // a later commit can give them to another row, so a change through this row is refused once the
  // count moved. NoReadRollbackCount for a row read from written contents, made by the caller or
  // loaded from a record (which carries no count).
  uint64_t ReadRollbackCount() const { return FReadRollbackCount; }
  void SetReadRollbackCount(uint64_t Value) { FReadRollbackCount = Value; }
  TNOXCursorRowValues& Values() const { return *FValues; }
  TNOXBookmarkValues& BookmarkValues() const { return *FBookmarkValues; }
  TNOXCursorKeyValues& KeyValues() const { return *FKeyValues; }

  // Rebuilds the bookmark from the row's values of the cursor's bookmark columns.
  void ResetBookmarkValues();
  // Copies the header fields, the read's rollback count and the row values.
  virtual void Assign(const TNOXCursorRow& FromRow);
  // True when the header fields are equal and the row values compare equal.
  bool Compare(const TNOXCursorRow& RowToCompare) const;
  // Clears the row values.
  void Initialize();
  // The record without modified flags and BLOB part.
  virtual void Save(TNOXMemoryStream& Stream) const { Save(Stream, false, false); }
  virtual void Load(TNOXMemoryStream& Stream) { Load(Stream, false, false); }
  // The cursor row record (see the top of this file).
  virtual void Save(TNOXMemoryStream& Stream, bool StreamModified, bool StreamBlobs) const;
  // Reads the record (ReadRollbackCount becomes NoReadRollbackCount); a record shorter than the
  // row or a BLOB part that does not match the columns or the remaining bytes (or lacks a BLOB
  // column marked modified) raises 1003 before anything of it is used.
  virtual void Load(TNOXMemoryStream& Stream, bool StreamModified, bool StreamBlobs);

protected:
  // Gives a new row values of a derived kind (made over this row); its bookmark follows them.
  void ReplaceValues(std::unique_ptr<TNOXCursorRowValues> NewValues);

private:
  void SaveBlobs(TNOXMemoryStream& Stream) const;
  void LoadBlobs(TNOXMemoryStream& Stream);

  friend class TNOXCursor;
  // Whether a new row of the cursor's columns would have these values and this buffer size: the
  // same column objects (by serial, which a column made at a freed one's address does not share),
  // each of the type, scale and collation its value took.
  bool FitsCursorColumns() const;
  // Under the address sanitizer the buffer (its whole capacity) is poisoned while the row is its
  // cursor's spare, so that a use of the freed row is caught; unpoisoned when the row is lent again
  // or freed.
  void SetSpare(bool Spare) noexcept;
  // Back to what a new row holds: header fields 0, every value NULL, unmodified and of its column's
  // collation, the bookmark rebuilt, no key values.
  void ClearAsNew();

  TNOXCursor* FCursor;
  // The cursor that handed this row out and takes it back (nullptr once it went), and the
  // neighbours in its list of rows handed out.
  TNOXCursor* FLender = nullptr;
  TNOXCursorRow* FPriorLent = nullptr;
  TNOXCursorRow* FNextLent = nullptr;
  std::unique_ptr<TNOXMemoryStream> FBufferStream;
  int32_t FNumber = 0;
  uint8_t FStatus = 0;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
  uint64_t FReadRollbackCount = NoReadRollbackCount;
  std::unique_ptr<TNOXCursorRowValues> FValues;
  std::unique_ptr<TNOXBookmarkValues> FBookmarkValues;
  std::unique_ptr<TNOXCursorKeyValues> FKeyValues;
};

using TNOXCursorRows = std::vector<TNOXCursorRow*>;

}  // namespace nox
