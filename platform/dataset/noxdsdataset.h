// The dataset base: a ring of record buffers over a record source that a subclass provides, its
// states, navigation, editing, bookmarks, calculated fields, filters, block reads and the dataset
// and data events that data sources pass on to data links.
//
// A subclass supplies the record-reading protocol: it allocates and frees record buffers, reads
// the current, next or prior record into a buffer (`GetRecord`), positions its cursor (first, last,
// a bookmark, a buffer's record), keeps the bookmark flag and bookmark data of a buffer, reads and
// writes field data, and opens, closes, edits, posts, cancels and deletes on its cursor. The base
// keeps which buffer is active and which one the cursor stands on, and calls those slots.
//
// A subclass that opens a dataset closes it in its own destructor: the base's destructor runs
// after the subclass's slots are gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxdsfields.h"

namespace nox {

class TDataSource;

// The framework's texts.
inline constexpr const Char* SNotEditing = u"Dataset not in edit or insert mode";
inline constexpr const Char* SFieldReadOnly = u"Field '%s' cannot be modified";
inline constexpr const Char* SFieldIndexError = u"Field index out of range";
inline constexpr const Char* SIndexFieldMissing = u"Cannot access index field '%s'";
inline constexpr const Char* SNoFieldIndexes = u"No index currently active";
inline constexpr const Char* SCircularDataLink = u"Circular datalinks are not allowed";
inline constexpr const Char* SFieldNotFound = u"Field '%s' not found";
inline constexpr const Char* SDataSetEmpty = u"Cannot perform this operation on an empty dataset";
inline constexpr const Char* SDataSetOpen = u"Cannot perform this operation on an open dataset";
inline constexpr const Char* SDataSetClosed = u"Cannot perform this operation on a closed dataset";
inline constexpr const Char* SDataSetReadOnly = u"Cannot modify a read-only dataset";
inline constexpr const Char* SRecordNotFound = u"Record not found";
inline constexpr const Char* SInvalidBookmark = u"Invalid bookmark";
inline constexpr const Char* SFieldRequired = u"Field '%s' must have a value";

enum class TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsBlockRead, dsInternalCalc
};

enum class TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl
};

// A record buffer: a block the subclass allocates and lays out.
using TRecordBuffer = uint8_t*;
// A bookmark: BookmarkSize bytes the subclass encodes; empty for none.
using TBookmark = TBytes;

enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

using TResyncMode = uint32_t;
inline constexpr TResyncMode rmExact = 1, rmCenter = 2;

using TFilterOptions = uint32_t;
inline constexpr TFilterOptions foCaseInsensitive = 1, foNoPartialCompare = 2;
using TLocateOptions = uint32_t;
inline constexpr TLocateOptions loCaseInsensitive = 1, loPartialKey = 2;

// What an error handler of Post, Edit or Delete asks for.
enum class TDataAction { daFail, daAbort, daRetry };

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// Applying one cached or provider update: what kind it is and what became of it.
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
using TUpdateRecordEvent = std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

class TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* AOwner);
  // Frees the default fields and lets persistent fields go; the subclass has closed the dataset.
  ~TDataSet() override;

  // ---- opening and state -------------------------------------------------------------------
  bool Active() const { return FState != TDataSetState::dsInactive; }
  // Opens (BeforeOpen, the cursor, AfterOpen, AfterScroll) or closes (BeforeClose, AfterClose).
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  // Raises "Cannot perform this operation on a closed dataset" when inactive.
  void CheckActive() const;
  // Raises "Cannot perform this operation on an open dataset" when active.
  void CheckInactive() const;
  // Active required; a pending edit or insert is posted when modified, else cancelled; a set-key
  // edit is posted.
  virtual void CheckBrowseMode();
  bool CanModify() { return GetCanModify(); }
  // True when a field was written since the edit or insert began.
  bool Modified() const { return FModified; }

  // ---- fields ----------------------------------------------------------------------------------
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  int32_t FieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TField* Fields(int32_t Index) const { return FFields[Index]; }
  // The field named Name (without case), or null.
  TField* FindField(StringView Name) const;
  // As FindField; raises "Field '%s' not found" when there is none.
  TField& FieldByName(StringView Name) const;
  // The fields of a ";"-separated list, in order; raises for a missing name.
  std::vector<TField*> GetFieldList(StringView FieldNames) const;
  // Bytes of the calculated area (flag byte and data of every calculated and lookup field).
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  bool AutoCalcFields = true;
  // Refreshes the field definitions from the data: the open cursor's, or a cursor opened for it.
  virtual void InitFieldDefs();
  // Rebuilds index definitions that are out of date (datasets with indexes override it).
  virtual void UpdateIndexDefs() {}

  // ---- navigation ------------------------------------------------------------------------------
  // Moves to the first record (BeforeScroll, AfterScroll); Bof becomes True.
  void First();
  // Moves to the last record (BeforeScroll, AfterScroll); Eof becomes True.
  void Last();
  // MoveBy(1) and MoveBy(-1).
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves Distance records (negative: back); answers how many it moved.
  int32_t MoveBy(int32_t Distance);
  // True on the first record after First or open, or after a move back hit the start.
  bool Bof() const { return FBOF; }
  // True on the last record after Last, or after a move forward hit the end.
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  // The subclass's count of records (-1 when it cannot tell).
  int32_t RecordCount() { CheckActive(); return GetRecordCount(); }
  // The active record's number (what it means is the subclass's; -1 when it has none).
  int32_t RecNo() { return GetRecNo(); }
  // Moves to the record of that number (subclasses that number their records).
  virtual void SetRecNo(int32_t) {}
  // Re-reads the data (BeforeRefresh, the cursor's refresh, AfterRefresh).
  void Refresh();
  // Reads the buffers again around the cursor's record; rmExact requires that record to exist,
  // rmCenter puts it in the middle of the buffers.
  virtual void Resync(TResyncMode Mode);
  // Forgets which record the cursor stands on, so that the next move positions it first.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Puts the cursor on the active record.
  void PlaceCursorOnActiveRecord();
  // Stops data events to data links until the matching EnableControls, which sends one change.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }

  // ---- editing -----------------------------------------------------------------------------------
  // Enters the edit state on the active record (an empty dataset inserts instead).
  void Edit();
  // Enters the insert state on a new record before the active one (OnNewRecord fills defaults).
  void Insert();
  // Enters the insert state on a new record after the last one.
  void Append();
  // Stores the edited or inserted record and returns to browse; raises outside edit and insert.
  virtual void Post();
  // Drops the edit or the inserted record and returns to browse.
  virtual void Cancel();
  // Deletes the active record (an inserted one is cancelled); the next record becomes active.
  void Delete();
  // Lets data links write their pending data into the fields.
  void UpdateRecord();

  // ---- bookmarks ---------------------------------------------------------------------------------
  int32_t BookmarkSize() const { return FBookmarkSize; }
  // The active record's bookmark; empty when there is none (empty dataset, inserted record).
  TBookmark GetBookmark();
  // Moves to the bookmarked record (BeforeScroll, AfterScroll); an empty bookmark does nothing, one
  // whose size is not BookmarkSize raises "Invalid bookmark".
  void GotoBookmark(const TBookmark& Bookmark);
  // Raises "Invalid bookmark" for a non-empty bookmark whose size is not BookmarkSize.
  void CheckBookmarkSize(const TBookmark& Bookmark) const;
  virtual bool BookmarkValid(const uint8_t* Bookmark);
  // <0, 0 or >0 for the order of two bookmarks; either may be null.
  virtual int32_t CompareBookmarks(const uint8_t* Bookmark1, const uint8_t* Bookmark2);

  // ---- filters, search -------------------------------------------------------------------------
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  const String& Filter() const { return FFilterText; }
  virtual void SetFilterText(const String& Value) { FFilterText = Value; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  // True after a find operation that found a record.
  bool Found() const { return FFound; }
  virtual bool Locate(StringView KeyFields, const TVariantArray& KeyValues, TLocateOptions Options);
  // The values of ResultFields (one per name) in the record whose KeyFields equal KeyValues, the
  // current record staying as it is; one Null value when no record matches.
  virtual TVariantArray Lookup(StringView KeyFields, const TVariantArray& KeyValues, StringView ResultFields);

  // ---- block reads -------------------------------------------------------------------------------
  int32_t BlockReadSize() const { return FBlockReadSize; }
  // A size above 0 enters the block-read state (moves send no data events); 0 returns to browse.
  virtual void SetBlockReadSize(int32_t Value);

  // ---- BLOBs -------------------------------------------------------------------------------------
  // A stream over Field's contents in the current record (bmRead, bmWrite, bmReadWrite).
  virtual std::unique_ptr<TNOXStream> CreateBlobStream(TField* Field, int32_t Mode);
  // Drops BLOB contents a stream loaded for Field.
  virtual void CloseBlob(TField*) {}

  // ---- record protocol used by fields ------------------------------------------------------------
  // Reads Field's raw component form from the record the state selects into Buffer; False for
  // NULL (or no record). A null Buffer only asks whether the field is NULL.
  virtual bool GetFieldData(TField* Field, uint8_t* Buffer) = 0;
  // Writes Field's raw component form (null: NULL) into that record and sends the field change.
  virtual void SetFieldData(TField* Field, const uint8_t* Buffer) = 0;
  // Enters State for a moment; answers the state to restore.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  // Sends Event to the dataset's own handling and then to every data source.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);
  // The data source whose dataset is this one's master (query parameters, table master), or null.
  virtual TDataSource* GetDataSource() { return nullptr; }
  // True when Source's dataset is this one or is, through its own master sources, linked to it.
  bool IsLinkedTo(TDataSource* Source);
  // The fields that link a detail to its master: the master's and this dataset's (none here).
  virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
  }
  // True when Field is a column of the active index (datasets with indexes override it).
  virtual bool GetIsIndexField(TField*) { return false; }

  // ---- events ------------------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

protected:
  // ---- the record-reading protocol a subclass provides -------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // The framework's checks before a post: a required data field must not be NULL.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const uint8_t* Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalHandleException() { HandleApplicationException(this); }
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) = 0;
  virtual bool GetCanModify() { return true; }
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual bool IsSequenced() { return false; }
  virtual int32_t GetRecordSize() { return 0; }

  // ---- framework steps a subclass may extend -------------------------------------------------------
  // Opens the cursor: InfoQuery only fills the field definitions; otherwise InternalOpen and the
  // buffers.
  virtual void OpenCursor(bool InfoQuery);
  // Frees the buffers and InternalClose.
  virtual void CloseCursor();
  // A new record: InternalInitRecord, calculated area cleared, flag inserted.
  virtual void InitRecord(TRecordBuffer Buffer);
  // Zeroes the calculated area; the subclass knows where it is.
  virtual void ClearCalcFields(TRecordBuffer) {}
  // Computes the calculated and lookup fields of Buffer (in the calc-fields state).
  virtual void CalculateFields(TRecordBuffer Buffer);
  // CalculateFields in the calc-fields state with Buffer as the calculation buffer.
  void GetCalcFields(TRecordBuffer Buffer);
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  // Reads the cursor's current record into Buffer (false when there is none).
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  virtual bool FindRecord(bool, bool) { return false; }
  void SetFound(bool Value) { FFound = Value; }
  void SetState(TDataSetState Value);
  void SetModified(bool Value) { FModified = Value; }
  void SetBookmarkSize(int32_t Value) { FBookmarkSize = Value; }
  // Raises "Cannot modify a read-only dataset" unless the dataset can be modified.
  void CheckCanModify();
  // Raises "Dataset not in edit or insert mode".
  [[noreturn]] static void NotEditingError();
  // Raises "Field '%s' cannot be modified" with Field's display name.
  [[noreturn]] static void ReadOnlyFieldError(const TField& Field);

  // Fields: true when the dataset made its fields from the definitions at open.
  bool DefaultFields() const { return FDefaultFields; }
  // Makes one field per definition, owned by the dataset.
  void CreateFields();
  // Gives data fields their numbers from the definitions (Binding) and lays out the calculated area.
  virtual void BindFields(bool Binding);
  // Frees the fields the dataset made.
  void DestroyFields();

  // Buffers: the active record's, the calculation buffer of the calc-fields state.
  TRecordBuffer ActiveBuffer() const { return FActiveRecord < static_cast<int32_t>(FBuffers.size()) ? FBuffers[FActiveRecord] : nullptr; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // Makes Buffer the calculation buffer (for a calculation outside GetCalcFields).
  void SetCalcBuffer(TRecordBuffer Buffer) { FCalcBuffer = Buffer; }
  // Gives the ring Value buffers (0 frees them all); records are read again only by a later move.
  void SetBufferCount(int32_t Value);
  // Sizes the ring for the data link that shows the most records (at least 1).
  void UpdateBufferCount();
  int32_t BufferCount() const { return FBufferCount; }
  TRecordBuffer Buffers(int32_t Index) const { return FBuffers[Index]; }
  int32_t ActiveRecord() const { return FActiveRecord; }
  int32_t BufferedRecordCount() const { return FRecordCount; }

  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { Fire(AfterRefresh); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }

private:
  friend class TField;
  friend class TFieldDefs;
  friend class TDataSource;
  friend class TDataLink;

  void Fire(const TDataSetNotifyEvent& Event) { if (Event) Event(this); }
  // Runs Operation; an EDatabaseError goes to ErrorEvent, which may retry, abort or let it fail.
  void RunWithErrorEvent(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  // GetRecord into the spare buffer after the last record; a read that fails or finds nothing
  // leaves the cursor's position unknown.
  bool ReadSpareRecord(TGetMode GetMode);
  // Puts the cursor on buffer Index (by its bookmark flag).
  void PlaceCursorOnBuffer(int32_t Index);
  void FreeBuffers();
  // Forgets the buffered records.
  void ClearBuffers();
  // Begins Insert and Append; ends them after the buffer is ready.
  void StartNewRecord();
  void FinishNewRecord();
  // Fills the ring again from the bookmarked record (the first one without a bookmark), after an
  // insert or append failed half-way.
  void RereadAround(const TBookmark& Bookmark);
  // Moves the buffer at From to To, shifting those between.
  void ShiftBufferTo(int32_t From, int32_t To);
  // Passes a scroll of the buffer ring (Shift: how far buffer indexes moved) to the data links.
  void NotifyScroll(int32_t Shift);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void AddField(TField* Field);
  void RemoveField(TField* Field);
  // Computes every lookup field of the calculation buffer.
  void CalculateLookupFields();

  TDataSetState FState = TDataSetState::dsInactive;
  TFieldDefs FFieldDefs;
  std::vector<TField*> FFields;
  std::vector<TDataSource*> FDataSources;
  std::vector<TRecordBuffer> FBuffers;  // BufferCount + 1: the last free one takes the next read
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;    // buffers holding records, from index 0
  int32_t FActiveRecord = 0;   // buffer of the active record
  int32_t FCurrentRecord = -1; // buffer the cursor stands on; -1 when unknown
  TRecordBuffer FCalcBuffer = nullptr;
  int32_t FCalcFieldsSize = 0;
  int32_t FBookmarkSize = 0;
  int32_t FBlockReadSize = 0;
  int32_t FDisableCount = 0;
  int32_t FScrollShift = 0;    // how far buffer indexes moved since the last scroll event
  bool FBOF = true, FEOF = true, FModified = false, FFound = false, FDefaultFields = false;
  bool FFiltered = false, FInternalOpenComplete = false, FInternalCalcFields = false;
  bool FPendingChange = false;  // a buffer change while controls were disabled
  String FFilterText;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
};

}  // namespace nox
