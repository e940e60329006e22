// The dataset on an engine cursor: presents one engine cursor (local or remote) to the dataset
// framework. Every record buffer of the framework is paired with one cursor row; reading a record
// reads the cursor's current row into that buffer's row, and field data lives in the row's values.
// Where the cursor comes from is the subclass's business (`CreateCursor`).
//
// Record buffer (one block of RecordBufferSize bytes, zero-filled; C = the framework's calculated
// area size, B = the bookmark size):
//   0       int32  index of the buffer's cursor row in the cursor-row slots
//   4       C      calculated and lookup values: at each field's offset a flag byte (1 = a value),
//                  then the value
//   C + 4   int32  record number slot (always 0)
//   C + 8   byte   bookmark flag (current, BOF, EOF, inserted)
//   C + 12  B      the bookmark
//
// Bookmark: per bookmark column (the active index's columns) a null-flag byte (1 = NULL) and the
// value's raw key form, in the column's index size (size + 1) plus, for a Char or VarChar column,
// one character of the cursor's character set less 2 bytes for a VarChar: room for the whole value
// and its closing zero. After the columns, when the cursor's bookmarks carry the row ID, the row
// ID as int32 LE. A bookmark of another length (taken before the active index changed) is invalid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxcomps.h"
#include "noxdsdataset.h"
#include "noxnavigate.h"

namespace nox {

class TNOXBlobStream;

class TNOXCursor;
class TNOXDataSet;

inline constexpr const Char* SErrorCreatingTableHandle = u"Error creating table handle";
inline constexpr const Char* SSequenceFieldType = u"A sequence field must have an Integer field type";
inline constexpr const Char* SNoFieldsForLocate = u"No fields specified for locate";

// Fired to move to the record of a sequence number when the dataset has a sequence field.
using TNOXSetSequenceEvent = std::function<void(TComponent* Sender, int32_t Value)>;

// Applies the cached or provider updates of one dataset (no behaviour of its own).
class TNOXDataSetUpdateObject : public TComponent {
public:
  using TComponent::TComponent;
  virtual TNOXDataSet* GetDataSet() = 0;
  virtual void SetDataSet(TNOXDataSet* Value) = 0;
  virtual void Apply(TUpdateKind UpdateKind) = 0;
};

// The update error a provider reports for one failed update.
class EUpdateError : public EDatabaseError {
public:
  EUpdateError(const String& Message, int32_t PreviousError, int32_t ErrorCode)
      : EDatabaseError(Message), FPreviousError(PreviousError), FErrorCode(ErrorCode) {}
  int32_t PreviousError() const { return FPreviousError; }
  int32_t ErrorCode() const { return FErrorCode; }

private:
  int32_t FPreviousError;
  int32_t FErrorCode;
};

class TNOXDataSet : public TDataSet {
public:
  explicit TNOXDataSet(TComponent* AOwner);
  // Closes the dataset and leaves its update object.
  ~TNOXDataSet() override;

  // The engine cursor while open, else null.
  TNOXCursor* Handle() const { return FHandle.get(); }
  // Bytes of one record buffer, and the offsets of the record info and the bookmark in it.
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  int32_t RecordInfoOffset() const { return FRecordInfoOffset; }
  int32_t BookmarkOffset() const { return FBookmarkOffset; }
  bool CachingUpdates() const { return FCachingUpdates; }

  // ---- properties ---------------------------------------------------------------------------------
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  // The cursor's read-only flag while open, else the property.
  bool ReadOnly() const;
  // Requires an inactive dataset.
  void SetReadOnly(bool Value);
  int32_t RemoteReadSize() const { return FRemoteReadSize; }
  // Values of 0 or less and equal values are ignored; an open cursor reads that many rows at once.
  void SetRemoteReadSize(int32_t Value);
  // Also sets RemoteReadSize to a positive Value.
  void SetBlockReadSize(int32_t Value) override;
  TNOXSetSequenceEvent OnSetSequence;
  TUpdateRecordEvent OnUpdateRecord;
  TNOXDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  // Detaches the old object when it is attached here, takes Value from another dataset holding it
  // and attaches it.
  void SetUpdateObject(TNOXDataSetUpdateObject* Value);

  // ---- records --------------------------------------------------------------------------------------
  // The sequence field's value with a sequence field, else the record number slot (0).
  int32_t GetRecNo() override;
  // Moves to the record of sequence number Value (OnSetSequence with a sequence field).
  void SetRecNo(int32_t Value) override;
  TField* SequenceField() const { return FSequenceField; }
  // The field named FieldName (an ftInteger field) becomes the sequence field; requires an active
  // dataset; the same name changes nothing.
  virtual void SetSequenceField(const String& FieldName);
  // The cursor's pending writes go to disk; requires an active dataset.
  void FlushBuffers();

  // ---- bookmarks ------------------------------------------------------------------------------------
  // Reads BookmarkSize bytes.
  bool BookmarkValid(const uint8_t* Bookmark) override;
  // False for an empty bookmark or one of another length; otherwise whether the cursor finds its row.
  bool BookmarkValid(const TBookmark& Bookmark);
  // Both null 0, the first null 1, the second null -1; else (active dataset required) the key
  // order, then the row IDs.
  int32_t CompareBookmarks(const uint8_t* Bookmark1, const uint8_t* Bookmark2) override;
  // As above; a non-empty bookmark of another length raises "Invalid bookmark".
  int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);

  // ---- field data -----------------------------------------------------------------------------------
  bool GetFieldData(TField* Field, uint8_t* Buffer) override;
  void SetFieldData(TField* Field, const uint8_t* Buffer) override;
  // A TNOXBlobStream on Field; write modes require the edit or insert state.
  std::unique_ptr<TNOXStream> CreateBlobStream(TField* Field, int32_t Mode) override;
  // Unloads the BLOB contents of Field's row value in the active record.
  void CloseBlob(TField* Field) override;
  // Registers a BLOB stream open on a row value of this dataset, until its UnregisterBlobStream.
  void RegisterBlobStream(TNOXBlobStream& Stream);
  // Forgets a BLOB stream registered with RegisterBlobStream.
  void UnregisterBlobStream(TNOXBlobStream& Stream);
  // The record buffer the state selects (null when there is none).
  virtual TRecordBuffer GetActiveRecordBuffer();
  // The row value of a data field's column in Buffer's cursor row.
  TNOXRowValue& FieldRowValue(TRecordBuffer Buffer, const TField& Field);
  // The cursor row paired with Buffer.
  TNOXCursorRow& BufferRow(TRecordBuffer Buffer) const;

  // ---- column information of a field (the column found by the field's name, without case) -----
  // ymYear, ymMonth or ymYearMonth for a year-month interval column of that qualifier, else ymUnknown.
  TNOXYearMonthIntervalType GetYearMonthIntervalTypeForField(const String& FieldName);
  // The day-time interval type of a day-time interval column's qualifier, else dtUnknown.
  TNOXDayTimeIntervalType GetDayTimeIntervalTypeForField(const String& FieldName);
  // The collation name of a Char or CLOB column, else empty text.
  String GetCollationForField(const String& FieldName);

  // ---- provider support -----------------------------------------------------------------------------
  bool PSIsSQLSupported() { return true; }
  // Refreshes the cursor.
  void PSReset();
  // An ENOXException (or ENOXError) as an update error with its message, the previous error's code
  // and the engine code; null for any other exception.
  std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception_ptr& E, const EUpdateError* Prev);
  // OnUpdateRecord when assigned (the action starts as fail); True only for uaApplied.
  bool PSUpdateRecord(TUpdateKind UpdateKind);
  // Adds a parameter Name of engine parameter kind Kind.
  virtual void AddParamToList(const String& Name, int32_t Kind, TParams& Params);

  // ---- filters, search, record locks, streams and cached updates ----------------------------------
  // (noxdataset_filters.cpp, noxdataset_locate.cpp, noxdataset_rows.cpp, noxdataset_cache.cpp)
  // The filter properties act on the cursor at once while the dataset is active (Filtered) or
  // active and filtered (the others): browse mode first, then the first record. On an inactive
  // dataset they are only stored. A Filter text the cursor refuses leaves the filter in effect as
  // it was.
  void SetFiltered(bool Value) override;
  void SetFilterText(const String& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  // Milliseconds the cursor spent on the expression filter when it was last made.
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  // Moves to the first visible record whose KeyFields (";"-separated) equal KeyValues (one value
  // per field; fewer values leave the last fields Null). loPartialKey compares a last Char or CLOB
  // field by the length of its value; loCaseInsensitive ignores case. An empty field list raises
  // "No fields specified for locate".
  bool Locate(StringView KeyFields, const TVariantArray& KeyValues, TLocateOptions Options) override;
  // The values of ResultFields in the first record Locate would find (calculated fields computed
  // for it); one Null value when there is none. The visible record stays as it is.
  TVariantArray Lookup(StringView KeyFields, const TVariantArray& KeyValues, StringView ResultFields) override;
  // Locks the active record's row until UnlockCurrentRecord or UnlockAllRecords (the session's
  // retry count and wait apply); an empty dataset raises.
  void LockCurrentRecord();
  // Releases the active record's lock (an engine abort is swallowed).
  void UnlockCurrentRecord();
  // Releases every row lock of the cursor (an engine abort is swallowed).
  void UnlockAllRecords();
  // Whether the cursor holds a lock on the active record's row (False for an empty dataset).
  bool RecordIsLocked();
  // Writes every visible row to Stream as a cursor stream; requires an active dataset.
  void SaveToStream(TNOXStream& Stream);
  // Inserts the rows of the cursor stream in Stream (read from its start) and shows them.
  void LoadFromStream(TNOXStream& Stream);
  // Edits from now on go to a caching cursor (a copy of the visible rows) until applied or
  // cancelled; the filter state is saved and cleared meanwhile. Requires an active dataset;
  // nothing while caching. Engine failures pass unchanged.
  void BeginCachedUpdates();
  // Writes the cached edits to the table and ends caching; a failure leaves caching on.
  void ApplyCachedUpdates(bool IgnoreMissingUpdates = false);
  // Drops the cached edits and ends caching, also when dropping them fails (that failure passes on).
  void CancelCachedUpdates();

protected:
  // The subclass's cursor (null here); the dataset owns what it returns.
  virtual TNOXCursor* CreateCursor() { return nullptr; }
  // Frees the bookmark lists and the cursor.
  virtual void FreeCursor();
  virtual void SetDisplayLabels();
  virtual void SetFieldOrigins();
  // Hooks run after opening and before closing.
  virtual void AfterOpenCursor() {}
  virtual void BeforeCloseCursor() {}
  // Replaces every cursor row by a new one of the current cursor.
  virtual void RecreateCursorRows();
  virtual void DoSetSequence(int32_t Value);
  // The filter state saved while updates are cached, cleared, and put back. SaveFilters saves and
  // clears without touching a cursor (the state belongs to the dataset's own cursor); ClearFilters
  // clears through the setters (on the caching cursor); RestoreFilters puts the saved state back
  // and binds the filter-row hook to the own cursor again.
  virtual void SaveFilters();
  virtual void ClearFilters();
  virtual void RestoreFilters();
  // FindFirst, FindNext, FindPrior, FindLast: the filters apply to the search even when the
  // dataset is not filtered.
  bool FindRecord(bool Restart, bool GoForward) override;

  // ---- the bookmark format after the active index changed (table component) -----------------------
  // Rebuilds the bookmark size and lists, the buffer layout and the two work buffers for the
  // cursor's new active index; the framework's ring must be empty (BufferCount 0).
  void ResetBookmarkFormat();
  // Bytes that a key or bookmark gives a value of Source: its index size, a Char's one character
  // more, a VarChar's one character less its two-byte count.
  int32_t KeyColumnSize(const TNOXColumn& Source) const;

  // ---- the record protocol ----------------------------------------------------------------------------
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int32_t GetNextRecords() override;
  int32_t GetPriorRecords() override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  bool IsCursorOpen() override { return FHandle != nullptr; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const uint8_t* Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override;
  bool GetCanModify() override { return FCanModify && !FReadOnly; }
  int32_t GetRecordCount() override;
  // The cursor's row size in bytes (the whole size, also above 65535).
  int32_t GetRecordSize() override;
  bool IsSequenced() override { return FSequenceField != nullptr; }
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  void DoOnNewRecord() override;

private:
  // Reads the records again after the cursor refused an edit; a failure leaves them as they were.
  void ResyncAfterRefusedEdit() noexcept;
  // Runs Fill (the framework filling its buffers) with the cursor reading at least BufferCount rows
  // at once; answers Fill's count.
  int32_t ReadingBuffers(const std::function<int32_t()>& Fill);
  // The steps of InternalOpen on the cursor.
  void OpenOnCursor();
  // Slot index of a free (or new) cursor row.
  int32_t AllocCursorRow();
  void FreeCursorRows();
  void DetachBlobStreams();
  // Cuts loose the BLOB streams opened on Buffer's row, which is going.
  void DetachBlobStreamsOn(TRecordBuffer Buffer);
  void ComputeBookmarkSize();
  // Bytes of the bookmark slot of bookmark column Column (its flag byte not counted).
  int32_t BookmarkSlotSize(int32_t Column) const;
  void ComputeBufferOffsets();
  // Reads the cursor's current row into Buffer: row, record info, calculated fields, bookmark.
  void ReadCurrentRow(TRecordBuffer Buffer);
  // Encodes Values (and their row ID) into Bookmark (BookmarkSize bytes).
  void EncodeBookmark(const TNOXKeyValues& Values, int32_t RowID, uint8_t* Bookmark);
  // Decodes Bookmark into Values; False when a value in it does not fit its column.
  bool DecodeBookmark(const uint8_t* Bookmark, TNOXContainedBookmarkValues& Values);
  // Decodes Bookmark into the first work list and moves the cursor there; an abort is swallowed.
  void GotoDecodedBookmark(const uint8_t* Bookmark);
  // The cursor's SetToBookmark for a decoded bookmark; False for an undecodable one.
  bool SetToDecodedBookmark(const uint8_t* Bookmark);
  // Copies Source's row and every byte from offset 4 into Dest.
  void CopyBuffer(TRecordBuffer Source, TRecordBuffer Dest);
  // Runs a cursor call under the wrapping rule; an engine abort ends it silently when Swallow.
  void CursorCall(const std::function<void()>& Call, bool SwallowAbort = false);
  int32_t ColumnPosition(const TField& Field) const;
  // The source column of the cursor column named Name, or null (also without a cursor).
  TNOXColumn* FindColumn(const String& Name) const;

  // ---- filters, search and cached updates (noxdataset_filters/locate/rows/cache.cpp) ----
  // Makes the Filter text and the filter-row hook act on the cursor; zeroes the filter time first.
  void ActivateFilters();
  // Unbinds the hook and deactivates the expression filter (Quietly: failures ignored).
  void DeactivateFilters(bool Quietly);
  // A cursor filter for Text and Options (0 for empty text or an engine abort).
  int32_t CreateExprFilter(const String& Text, TFilterOptions Options);
  // Makes a filter of Text and Options the expression filter in place of the old one; a filter the
  // cursor refuses or cannot evaluate leaves the old one in effect.
  void ReplaceExprFilter(const String& Text, TFilterOptions Options);
  // Drops the expression filter of the current cursor (Quietly: failures ignored).
  void DropExprFilter(bool Quietly);
  // The cursor calls FilterRowHook for each row, read into the filter-record buffer's row.
  void BindFilterRow();
  static void UnbindFilterRow(TNOXCursor& Cursor);
  void FilterRowHook(bool& Accept);
  // Puts the cursor on the active record; False when there is none or the filters hide it.
  bool SetToActiveRecord();
  // Puts the cursor on the first visible row whose KeyFields equal KeyValues (as Locate); True when
  // it stands on a match, False also for an engine abort.
  bool LocateRecord(StringView KeyFields, const TVariantArray& KeyValues, TLocateOptions Options);
  // The dataset's own cursor becomes the cursor again, the saved filter state back in place.
  void EndCachedUpdates();
  // Puts the own cursor back without touching the filters' cursors (closing while caching).
  void LeaveCachingForClose();
  // The saved filter state back in the dataset's fields, no cursor touched.
  void RestoreFilterState();

  bool FInternalFiltered = false;
  int32_t FExprFilterHandle = 0;
  double FFilterExecutionTime = 0;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  String FSaveFilterText;
  TFilterOptions FSaveFilterOptions = 0;
  int32_t FSaveExprFilterHandle = 0;
  TFilterRecordEvent FSaveOnFilterRecord;
  double FSaveFilterExecutionTime = 0;
  // While caching: the dataset's own cursor (FHandle then holds the caching cursor, which the own
  // cursor owns: it is released, never freed, when caching ends).
  std::unique_ptr<TNOXCursor> FCachedHandle;

  std::unique_ptr<TNOXCursor> FHandle;
  std::vector<std::unique_ptr<TNOXCursorRow>> FCursorRows;  // a null slot is free
  // The BLOB streams open on row values of FCursorRows: cut loose before those rows go.
  std::vector<TNOXBlobStream*> FBlobStreams;
  int32_t FNumUsedCursorRows = 0;
  std::unique_ptr<TNOXContainedBookmarkValues> FBookmarkValues1, FBookmarkValues2;
  TBytes FBookmarkScratch;  // one column's raw key form while encoding or decoding
  bool FReadOnly = false;
  bool FCanModify = false;
  TRecordBuffer FFilterRecordBuffer = nullptr;
  TRecordBuffer FOldRecordBuffer = nullptr;
  int32_t FBookmarkOffset = 0;
  int32_t FRecordInfoOffset = 0;
  int32_t FRecordBufferSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 10;
  bool FCachingUpdates = false;
  TField* FSequenceField = nullptr;
  TNOXDataSetUpdateObject* FUpdateObject = nullptr;
};

}  // namespace nox
