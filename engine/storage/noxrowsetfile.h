// The rows file of a table: one row per buffer, addressed by row number.
//
// Header after the 54 common bytes:
//   54  4    RowCount        active rows
//   58  4    LastRowID       highest RowID handed out or stored
//   62  4    LastVersion     highest row version handed out or stored
//   66  1    Status          carried over by AssignHeader only
//   67  8    Updated         engine timestamp of the last header save
//   75  4xn  LastValues      per column, the last identity value handed out
// ActualHeaderSize = 75 + 4n rounded up to 8.
// Row buffer: NextNumber int32 (free-list link) | Status byte (0 active, 1 deleted, 4 reused slot
// still holding the deleted row) | Version int32 | UpdateCounter int32 | InternalCounter int32 |
// the row values from offset 17 (the RowID's presence byte at 17 and the RowID at 18).
//
// Deleted rows form a last-in, first-out free list; a reused slot keeps the BLOB chains of the row
// that was deleted there and overwrites them. Row locks are one-byte locks at MaximumLockedFileSize
// + row number, beyond any data the file can hold; they go through the file layer's in-process lock
// table first, so sessions of one process exclude each other as processes do.
#pragma once

#include <memory>
#include <vector>

#include "noxnavigate.h"
#include "noxrow.h"
#include "noxtablefile.h"

namespace nox {

class TNOXRowsetManager;

// Row slot states.
inline constexpr uint8_t rsActive = 0;
inline constexpr uint8_t rsDeleted = 1;
inline constexpr uint8_t rsReused = 4;
// Bytes of the row header.
inline constexpr int32_t RowsetRowHeaderSize = 17;

class TNOXRowsetRow : public TNOXTableFileBuffer {
public:
  explicit TNOXRowsetRow(TNOXRowsetManager* Owner);
  // A row whose image lies at StreamMemory (see TNOXTableFileBuffer).
  TNOXRowsetRow(TNOXRowsetManager* Owner, uint8_t* StreamMemory);

  TNOXRowsetManager* RowsetManager() const { return FRowsetManager; }
  // The RowID stored at offset 18.
  int32_t RowID() const;
  // Presence byte 1 at 17, the RowID at 18; marks the row modified.
  void SetRowID(int32_t Value);
  uint8_t Status() const { return FStatus; }
  // The status stored in a row image (the byte after the next number), as Load reads it.
  static uint8_t ImageStatus(const uint8_t* Image) { return Image[4]; }
  void SetStatus(uint8_t Value) { SetField(FStatus, Value); }
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t Value) { SetField(FVersion, Value); }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value) { SetField(FUpdateCounter, Value); }
  int32_t InternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value) { SetField(FInternalCounter, Value); }
  void IncVersion();
  void IncUpdateCounter();

  int32_t GetHeaderSize() const override { return RowsetRowHeaderSize; }
  void Assign(const TNOXTableFileBuffer& FromBuffer) override;
  // Assign from a row, without finding out its type: the image, the number and the row header.
  void AssignRow(const TNOXRowsetRow& From);
  bool Compare(const TNOXTableFileBuffer& BufferToCompare) const override;
  void Save(TNOXMemoryStream& Stream) override;
  void Load(TNOXMemoryStream& Stream) override;
  // Counters 0; a deleted slot becomes a reused one (4), any other an active one.
  void Initialize() override;

private:
  template <typename T>
  void SetField(T& Field, T Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }

  TNOXRowsetManager* FRowsetManager;
  uint8_t FStatus = rsActive;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
};

class TNOXRowsetManager : public TNOXTableFileManager {
public:
  using TNOXTableFileManager::TNOXTableFileManager;
  ~TNOXRowsetManager() override { CloseOnDestroy(); }

  int32_t RowCount() const { return FRowCount; }
  void SetRowCount(int32_t Value) { SetHeaderField(FRowCount, Value); }
  // Counts wrap instead of overflowing (a damaged header may hold any count).
  void IncRowCount() { SetRowCount(int32_t(uint32_t(FRowCount) + 1u)); }
  void DecRowCount() { SetRowCount(int32_t(uint32_t(FRowCount) - 1u)); }
  int32_t LastRowID() const { return FLastRowID; }
  void SetLastRowID(int32_t Value) { SetHeaderField(FLastRowID, Value); }
  int32_t LastVersion() const { return FLastVersion; }
  void SetLastVersion(int32_t Value) { SetHeaderField(FLastVersion, Value); }
  uint8_t Status() const { return FStatus; }
  // The status stored in a row image (the byte after the next number), as Load reads it.
  static uint8_t ImageStatus(const uint8_t* Image) { return Image[4]; }
  void SetStatus(uint8_t Value) { SetHeaderField(FStatus, Value); }
  int64_t Updated() const { return FUpdated; }
  // The next RowID / row version (after 2147483647 comes 1); the header is not marked.
  int32_t GetLastRowID();
  int32_t GetLastVersion();
  // The next identity value of the column at Index.
  int32_t GetLastValue(int32_t Index);
  int32_t LastValue(int32_t Index) const { return FLastValues[size_t(Index)]; }
  void SetLastValue(int32_t Index, int32_t Value);
  // Raises each identity column's last value to the value in Values.
  void UpdateIdentityValues(TNOXRowValues& Values);

  // A detached row (not in the cache).
  std::unique_ptr<TNOXRowsetRow> CreateNewRow();
  // The row from the cache, in use; the first form ignores a change by another process and then
  // raises instead of answering no row.
  TNOXRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows);
  TNOXRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                        bool& FoundChanges);
  // The free list's head (or a new row at the end), initialised and in use.
  TNOXRowsetRow* GetNextFreeRow();
  // Pushes a row whose status is already 1 onto the free list.
  void SetNextFreeRow(TNOXRowsetRow* FreeRow);
  // Deletes a row in use: marked deleted, its slot on the free list, the row count one less.
  void FreeRow(TNOXRowsetRow& Row);
  void PutRow(TNOXRowsetRow* Row) { PutBuffer(Row); }
  // Locks or unlocks the row's lock byte; True when granted. The unlock also gives back a row
  // locked as part of a run.
  bool LockRow(int32_t RowNumber);
  bool UnlockRow(int32_t RowNumber);
  // Locks the row's byte as part of the run of locked rows that ends right before it (one lock for
  // the whole run); True when granted.
  bool LockRowInRun(int32_t RowNumber);
  // The same for the bytes of rows First..Last with one call.
  bool LockRowsInRun(int32_t First, int32_t Last);
  // Unlocks the bytes of rows First..Last with one call; True when all went.
  bool UnlockRows(int32_t First, int32_t Last);
  // The base Empty; LastVersion keeps rising across it.
  void Empty() override;
  // Takes over the counters of the rows file of the table before an alteration.
  void AssignHeader(const TNOXRowsetManager& From);

protected:
  String GetDefaultFileExtension() override;
  int32_t GetAvailableHeaderSize() const override;
  int32_t GetActualHeaderSize() const override;
  String GetBufferName() const override { return u"row"; }
  std::unique_ptr<TNOXTableFileBuffer> CreateBuffer() override;
  // Rows of the cache are placed in blocks: a row appended costs no allocation of its own.
  size_t PlacedBufferSize() const override;
  TNOXTableFileBuffer* PlaceBuffer(void* Place, uint8_t* StreamMemory) override;
  int32_t GetMaxBufferCount() const override;
  int32_t GetBufferSize() const override;
  // SmallFileCacheSize: a small table (the inner table of a join) stays whole in its cache.
  int64_t GetWholeFileCacheSize() const override { return SmallFileCacheSize; }
  // A transaction's appended rows go ahead of the commit once they outgrow the cache.
  bool GetWritesAhead() const override { return true; }
  // 407 past the file manager's MaximumLockedFileSize, where the row lock bytes start.
  void CheckMaximumSize() override;
  void InitializeHeader() override;
  void LoadHeader(TNOXMemoryStream& Stream) override;
  void SaveHeader(TNOXMemoryStream& Stream, bool IncrementUpdateCounter) override;
  // Checks the free list, every row's header and RowID and the header's counters against the rows.
  bool VerifyBuffers(bool& FoundErrors, bool Repair) override;

private:
  // The free-list walk of verification; True when the list was cut (with Repair).
  bool VerifyFreeList(bool& FoundErrors, bool Repair, bool& Cancelled);
  template <typename T>
  void SetHeaderField(T& Field, T Value) {
    if (Field == Value) return;
    Field = Value;
    SetModified(true);
  }
  int32_t ColumnCount() const;

  int32_t FRowCount = 0;
  int32_t FLastRowID = 0;
  int32_t FLastVersion = 0;
  uint8_t FStatus = 0;
  int64_t FUpdated = 0;
  std::vector<int32_t> FLastValues;
};

// Row values laid over a row buffer; BLOB access and computed columns go to the table.
class TNOXRowsetRowValues : public TNOXRowValues {
public:
  TNOXRowsetRowValues(TNOXRowsetManager* Manager, TNOXColumns* ColumnsToUse, bool CreateComputed);

  TNOXRowsetRow* Row() const { return FRow; }
  // Binds the values to Row's buffer (nullptr unbinds).
  void SetRow(TNOXRowsetRow* Row);

  void ReadBlobStream(int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                       TNOXMemoryStream& Stream) override;
  void CheckBlobSize(int32_t BlockNumber, int32_t Size) override;
  void EvaluateComputedColumn(TNOXExprToken* Tokens, TNOXValue& Value) override;

private:
  TNOXRowsetManager* FRowsetManager;
  TNOXRowsetRow* FRow = nullptr;
};

// Whether Value, stored in its column, would leave Stored (that column's stored value) as it is:
// text compares character for character, so that a change of case, accents or trailing blanks
// that the column's collation passes over is still a change; every other type compares its
// stored form (Compare reads scalars straight from it). An integer, Decimal, date, time or
// interval of the column's own type is equal exactly when the bytes of its width are, as Compare
// finds: decided here without its call (a Boolean's byte and a Float's zero and NaN forms are for
// Compare to judge).
inline bool SameStoredValue(const TNOXValue& Value, const TNOXValue& Stored) {
  const int32_t Type = Value.DataType();
  if (Type > dtBoolean && Type <= dtDayTimeInterval && Type != dtFloat && Stored.DataType() == Type) {
    bool ValueNull = false, StoredNull = false;
    const uint64_t Difference = Value.StoredScalar(ValueNull) ^ Stored.StoredScalar(StoredNull);
    if (ValueNull || StoredNull) return ValueNull == StoredNull;
    switch (Type) {
      case dtSmallInt: return uint16_t(Difference) == 0;
      case dtInteger:
      case dtDate:
      case dtTime:
      case dtYearMonthInterval: return uint32_t(Difference) == 0;
      default: return Difference == 0;
    }
  }
  if (Type != dtChar && (Type != dtBlob || !Value.IsText())) return Value.Compare(Stored, 0, false, 0) == 0;
  const bool ValueNull = Value.Null(), StoredNull = Stored.Null();
  if (ValueNull || StoredNull) return ValueNull == StoredNull;
  return Value.GetRawCharBuffer() == Stored.GetRawCharBuffer();
}

// Walks the rows file in row-number order and makes the physical row changes.
class TNOXRowsetNavigator : public TNOXNavigator {
public:
  explicit TNOXRowsetNavigator(TNOXRowsetManager* Owner);
  ~TNOXRowsetNavigator() override;

  TNOXRowsetManager* RowsetManager() const { return FRowsetManager; }
  // The current row (a private copy).
  TNOXRowsetRow& Row() const { return *FRow; }
  TNOXRowsetRowValues& RowValues() const { return *FRowValues; }
  // The rows file's RollbackCount when the current row was copied.
  uint64_t RowRollbackCount() const { return FRowRollbackCount; }
  // Copies Row into the current row (kept when it is the same row, read since the file's last
  // rollback); nullptr initialises.
  void SetRow(TNOXRowsetRow* Row);

  int32_t GetRowCount() override;
  int32_t GetRowNumber() override;
  void Initialize() override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // GotoNumber for the first of RunRows rows that are read next one after another (a locked run
  // of rows to change): a miss reads it and the rest of the run into the cache in one read.
  bool GotoNumberBeforeRun(int32_t Number, int32_t RunRows, bool& FoundChanges);
  void GotoSequenceNumber(int32_t, bool& FoundChanges) override { FoundChanges = false; }
  // Linear scan for the first active row equal to SearchValues: 0 found (current), 1 not found.
  int32_t Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;

  // Stores NewValues in a free slot (reused last-deleted first) under NewVersion.
  virtual void Insert(int32_t NewVersion, TNOXRowValues& NewValues, int32_t& NewNumber, int32_t& NewUpdateCounter);
  // Insert of a row without BLOB or identity columns given as its image: Bytes bytes of a row
  // buffer from the row header's end on (as far as the slot holds them), RowID put in its place;
  // only when no free slot waits for reuse.
  void InsertImage(int32_t NewVersion, int32_t RowID, const uint8_t* Values, int32_t Bytes, int32_t& NewNumber);
  // Stores ExistingValues in row ExistingNumber.
  virtual void Update(TNOXRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);
  // Marks row ExistingNumber deleted and puts it on the free list; its bytes stay for reuse.
  virtual void Delete(TNOXRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);

protected:
  // Reads Number into the current row, reading ReadAheadRows in Direction on a miss (a forward
  // run of more than one past the cache when the file is larger than it); False when a change by
  // another process was found.
  bool ReadRow(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges);
  // Reads Number into the current row for a forward walk that reads each row once (a filter's
  // rows): past the cache from a run of Rows rows when the file is larger than its cache, even a
  // run of one; else as ReadRow forward. False when a change by another process was found.
  bool ReadRowOnce(int32_t Number, int32_t Rows, bool& FoundChanges);
  // Reads Number as ReadRow reads it forward with ReadAheadRows, but where it lies, without copying
  // it into the current row: Use(Image, ImageSize, Status) gets the row's stored image (a scan's
  // run past the cache, or the cached row, in use until Use returns) and the status a read would
  // give the row. False when a change by another process was found.
  template <typename F>
  bool ReadRowInPlace(int32_t Number, int32_t ReadAheadRows, bool& FoundChanges, F&& Use);
  // After ReadRowInPlace read Number: the rows after it, up to Last, that the scan's run read from
  // last holds and the cache does not (TakeFromScanRun), read where they lie as ReadRowInPlace
  // reads them, with no call per row: Use(Number, Image, ImageSize, Status) for each until it
  // answers false for one (which stays unread). The count of rows Use took; Use must not read the
  // table.
  template <typename F>
  int32_t ReadNextRowsInPlace(int32_t Number, int32_t Last, F&& Use);

private:
  // Takes Number from Scanner's run past the cache (ScanImage, Rows read on a miss, through the
  // file's map with ThroughMap): False when the cache is to be read instead, or with FoundChanges
  // when another process changed the table.
  bool ReadFromScanRun(int32_t Number, int32_t Rows, bool& FoundChanges, bool ThroughMap = false);
  // Reads Number alone into the current row past the cache (through the file's map) when the cache
  // does not hold it, else from the cache; False when a change by another process was found.
  bool ReadLoneRow(int32_t Number, bool& FoundChanges);
  // True for a private result table's file larger than its cache: rows read one at a time go past
  // the cache (ReadLoneRow).
  bool ReadsLoneRowsPastCache() const;
  // Reads Number from the cache, ReadAheadRows in Direction on a miss; False when a change by
  // another process was found.
  bool ReadThroughCache(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges);
  // Reads Number (none for 0), sets BoF and EoF and validates the position in ValidateDirection;
  // False when a change by another process was found.
  bool MoveTo(int32_t Number, int32_t ReadDirection, bool NewBoF, bool NewEoF, int32_t ValidateDirection,
              bool& FoundChanges);
  // True when the file holds no row (the navigator is then empty with BoF and EoF set).
  bool NoRows();
  // The search row and its values, and the values of a row change, made on first use: most
  // navigators (a query's cursor) never search by scan or change a row. Callers make them before
  // they take a row of the cache, so that a failure to make them leaves none held.
  void MakeSearchRow();
  TNOXRowsetRowValues& UpdateRowValues();
  // Takes the slot a new row goes into, gives it NewVersion and its first update counter, calls
  // Fill(Row) to store the values and counts the row in the header; the row goes back to the
  // cache in every case.
  template <typename TFill>
  void StoreNewRow(int32_t NewVersion, int32_t& NewNumber, int32_t& NewUpdateCounter, TFill&& Fill);

  TNOXRowsetManager* FRowsetManager;
  // The table's columns when the navigator was made; every row values set reads them.
  TNOXColumns* FColumns;
  std::unique_ptr<TNOXRowsetRow> FRow;
  std::unique_ptr<TNOXRowsetRowValues> FRowValues;
  std::unique_ptr<TNOXRowsetRow> FSearchRow;
  std::unique_ptr<TNOXRowsetRowValues> FSearchRowValues;
  std::unique_ptr<TNOXRowsetRowValues> FUpdateRowValues;
  // The rows file's RollbackCount when the current row was copied.
  uint64_t FRowRollbackCount = 0;
};

template <typename F>
bool TNOXRowsetNavigator::ReadRowInPlace(int32_t Number, int32_t ReadAheadRows, bool& FoundChanges, F&& Use) {
  TNOXRowsetManager& Rows = *FRowsetManager;
  if (ReadAheadRows > 1) {
    if (const uint8_t* Image = Rows.ScanImage(Number, ReadAheadRows, this, FoundChanges)) {
      Use(Image, Rows.BufferSize(), TNOXRowsetRow::ImageStatus(Image));
      return true;
    }
    if (FoundChanges) return false;
  }
  TNOXRowsetRow* Row = Rows.GetRow(Number, ReadAheadRows > 1, dirForward, ReadAheadRows, FoundChanges);
  if (FoundChanges) return false;
  // A cached row's status is its field (its image's header is written when the row is).
  try {
    Use(Row->BufferStream().Memory(), Row->BufferStream().Size(), Row->Status());
  } catch (...) {
    Rows.PutRow(Row);
    throw;
  }
  Rows.PutRow(Row);
  return true;
}

template <typename F>
int32_t TNOXRowsetNavigator::ReadNextRowsInPlace(int32_t Number, int32_t Last, F&& Use) {
  const int32_t Size = FRowsetManager->BufferSize();
  return FRowsetManager->TakeFromScanRun(Number + 1, Last, [&](int32_t Next, const uint8_t* Image) {
    return Use(Next, Image, Size, TNOXRowsetRow::ImageStatus(Image));
  });
}

}  // namespace nox
