// The dataset on an engine cursor: buffers paired with cursor rows, the three reading modes,
// bookmarks, field data, editing and the provider operations.
#include "noxdataset.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "noxblobstream.h"
#include "noxcommon.h"
#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Serves the framework's record buffers from an engine cursor. A buffer holds no column values
// itself: it starts with a slot number into FCursorRows, where the engine row lives, followed by
// calculated fields, a record number, a bookmark flag and the bookmark. Opening creates the
// cursor, derives the bookmark and buffer sizes from it and then positions it; GetRecord moves the
// cursor and fills buffers; editing passes the active buffer's row back to the cursor, with
// FOldRecordBuffer keeping the former values. Closing releases streams, rows and bookmark values
// before the cursor they depend on. Most engine calls run through CursorCall, which turns their
// exceptions into component errors.
inline constexpr int32_t CursorRowsGrowth = 16;

// Assembles the number byte by byte, lowest first, so the address needs no alignment and the
// result does not depend on the machine's byte order: 1, 2, 0, 0 reads as 513. The shifts are done
// unsigned to keep the top byte out of the sign bit.
int32_t ReadInt32(const uint8_t* P) {
  return static_cast<int32_t>(static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
                              static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24);
}

void WriteInt32(uint8_t* P, int32_t Value) {
  const auto V = static_cast<uint32_t>(Value);
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
  P[2] = static_cast<uint8_t>(V >> 16);
  P[3] = static_cast<uint8_t>(V >> 24);
}

// Such a column's raw form begins with a two-byte count, which DecodeBookmark has to check before
// loading it.
bool IsVarByte(const TNOXColumn& Column) { return Column.DataType() == dtByte && Column.SubType() == dstDefault; }

}  // namespace

TNOXDataSet::TNOXDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TNOXDataSet::~TNOXDataSet() {
  try {
    // Inside a destructor virtual calls reach this class's overrides, no longer a descendant's. An
    // exception must not leave the destructor, so it is reported instead.
    Close();
  } catch (...) {
    HandleApplicationException(this);
  }
  // Clears the update object's link back to this dataset, which would otherwise point to freed
  // memory.
  SetUpdateObject(nullptr);
  // Close may have failed before the rows were freed, or the streams may have outlived it.
  DetachBlobStreams();
}

// ---- properties -----------------------------------------------------------------------------------

void TNOXDataSet::SetAutoDisplayLabels(bool Value) {
  FAutoDisplayLabels = Value;
  // Switching the option off leaves the labels already set as they are, because SetDisplayLabels
  // returns at once without the flag.
  if (Active()) SetDisplayLabels();
}

// While a cursor exists its own answer counts; the stored property is what was asked for and
// answers when there is none.
bool TNOXDataSet::ReadOnly() const { return FHandle ? FHandle->ReadOnly() : FReadOnly; }

void TNOXDataSet::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

void TNOXDataSet::SetRemoteReadSize(int32_t Value) {
  // Zero and negative sizes are ignored, not refused. SetBlockReadSize relies on this: a block
  // size of 0 reaches the base class but leaves the last positive read size in force.
  if (Value <= 0 || Value == FRemoteReadSize) return;
  FRemoteReadSize = Value;
  if (FHandle) FHandle->SetRowsToRead(Value);
}

void TNOXDataSet::SetBlockReadSize(int32_t Value) {
  TDataSet::SetBlockReadSize(Value);
  SetRemoteReadSize(Value);
}

void TNOXDataSet::SetUpdateObject(TNOXDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  // Dataset and update object point at each other. The back link is cleared only if it still names
  // this dataset, so an object that already moved elsewhere keeps its new link.
  if (FUpdateObject && FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  FUpdateObject = nullptr;
  if (!Value) return;
  // An update object serves one dataset at a time: the former holder lets go of it first, which
  // clears both sides of the old pair.
  if (TNOXDataSet* Holder = Value->GetDataSet(); Holder && Holder != this) Holder->SetUpdateObject(nullptr);
  FUpdateObject = Value;
  Value->SetDataSet(this);
}

// ---- opening and closing ----------------------------------------------------------------------------

void TNOXDataSet::CursorCall(const std::function<void()>& Call, bool SwallowAbort) {
  try {
    Call();
  } catch (const ENOXAbortException&) {
    // With SwallowAbort an abort counts as a normal return, so variables set by Call keep their
    // initial values. RaiseComponentError gets no argument and works on the exception being
    // handled, so it has to be called inside a handler.
    if (!SwallowAbort) RaiseComponentError();
  } catch (...) {
    RaiseComponentError();
  }
}

void TNOXDataSet::OpenCursor(bool InfoQuery) {
  FHandle.reset(CreateCursor());
  if (!FHandle) DatabaseError(SErrorCreatingTableHandle);
  // The cursor must exist before the base class opens, since OpenOnCursor reads columns, bookmark
  // layout and access mode from FHandle.
  TDataSet::OpenCursor(InfoQuery);
}

void TNOXDataSet::CloseCursor() {
  if (FCachingUpdates) LeaveCachingForClose();
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    // The cursor is released even when the base close fails; the error passes on afterwards.
    FreeCursor();
    throw;
  }
  FreeCursor();
}

void TNOXDataSet::FreeCursor() {
  // An open that failed half-way never reached InternalClose: release what it took.
  if (FOldRecordBuffer) FreeRecordBuffer(FOldRecordBuffer);
  // FreeRecordBuffer sets the pointer to null, so after a complete InternalClose these tests fail
  // and nothing is freed twice.
  if (FFilterRecordBuffer) FreeRecordBuffer(FFilterRecordBuffer);
  // Rows were made by the cursor and the bookmark values were built on it, so both go before
  // FHandle does.
  FreeCursorRows();
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
  FHandle.reset();
}

void TNOXDataSet::InternalOpen() {
  try {
    OpenOnCursor();
  } catch (...) {
    // The framework does not close what did not open (a damaged table fails at its first read):
    // the buffers the open made are freed here and the fields go back as they were.
    try {
      InternalClose();
    } catch (...) {
      // The open's own error is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the error of the open and not one from
    // InternalClose.
    throw;
  }
}

void TNOXDataSet::OpenOnCursor() {
  CursorCall([this] {
    // Must come before ComputeBufferOffsets, which adds BookmarkSize to the buffer length.
    ComputeBookmarkSize();
    FBookmarkValues1 = std::make_unique<TNOXContainedBookmarkValues>(FHandle.get());
    FBookmarkValues2 = std::make_unique<TNOXContainedBookmarkValues>(FHandle.get());
    FCanModify = !FHandle->ReadOnly();
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    // Binding comes after the fields exist and before the labels, origins and offsets, which work
    // on the bound fields.
    BindFields(true);
    SetDisplayLabels();
    SetFieldOrigins();
    // From here on the buffer length is fixed. The two buffers below are allocated with it, so a
    // later change of the calculated fields or bookmark size would not fit them.
    ComputeBufferOffsets();
    FOldRecordBuffer = AllocRecordBuffer();
    FFilterRecordBuffer = AllocRecordBuffer();
    FHandle->SetRowsToRead(FRemoteReadSize);
    AfterOpenCursor();
    // Filters are switched on before First, so that the opening move already runs under them.
    if (Filtered()) ActivateFilters();
    FHandle->First();
  });
}

void TNOXDataSet::InternalClose() {
  // A hook that fails still lets the dataset close whole; its error passes on afterwards.
  std::exception_ptr HookFailure;
  DeactivateFilters(true);
  DropExprFilter(true);
  try {
    BeforeCloseCursor();
  } catch (...) {
    HookFailure = std::current_exception();
  }
  if (FOldRecordBuffer) FreeRecordBuffer(FOldRecordBuffer);
  if (FFilterRecordBuffer) FreeRecordBuffer(FFilterRecordBuffer);
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // Points to one of the dataset's fields, which DestroyFields may just have freed.
  FSequenceField = nullptr;
  FCanModify = false;
  FreeCursorRows();
  // Passed on last, when buffers, fields and rows are released.
  if (HookFailure) std::rethrow_exception(HookFailure);
}

void TNOXDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  TNOXCursorColumns& Columns = FHandle->CursorColumns();
  // Definitions are added in cursor column order. Code that looks up a column by FieldNo - 1
  // depends on this.
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TNOXCursorColumn* CursorColumn = Columns.GetCursorColumn(I);
    const TNOXColumn& Column = *CursorColumn->SourceColumn();
    const TNOXFieldTypeSize Type = ColumnFieldType(FHandle->CharacterSet(), Column.DataType(), Column.SubType(),
                                                   Column.Length(), Column.Scale(), Column.Identity());
    TFieldDef& Def = FieldDefs().Add(CursorColumn->GetName(), Type.FieldType, Type.Size);
    if (Column.ReadOnly()) Def.Attributes |= faReadonly;
  }
}

void TNOXDataSet::DoBeforeClose() {
  TDataSet::DoBeforeClose();
  // The state is read after the base call, whose handlers may have posted or cancelled already.
  // What is still pending is cancelled while the cursor is there to take it back.
  const TDataSetState S = State();
  if (S == TDataSetState::dsEdit || S == TDataSetState::dsInsert || S == TDataSetState::dsSetKey) Cancel();
}

void TNOXDataSet::SetDisplayLabels() {
  if (!FAutoDisplayLabels || !FHandle) return;
  for (int32_t I = 0; I < FieldCount(); ++I) {
    TField* Field = Fields(I);
    // Field numbers count from 1. Calculated fields and fields without a number have no cursor
    // column to ask.
    if (Field->Calculated() || Field->FieldNo() <= 0) continue;
    const String& Description = FHandle->CursorColumns().GetCursorColumn(Field->FieldNo() - 1)->SourceColumn()->Description();
    // A column without a description keeps the label its field already has.
    if (!Description.empty()) Field->SetDisplayLabel(Description);
  }
}

void TNOXDataSet::SetFieldOrigins() {
  for (int32_t I = 0; I < FieldCount(); ++I) {
    TField* Field = Fields(I);
    if (Field->Calculated() || Field->FieldNo() <= 0) continue;
    Field->SetOrigin(FHandle->CursorColumns().GetCursorColumn(Field->FieldNo() - 1)->SourceColumn()->Origin());
  }
}

// ---- buffers and cursor rows ------------------------------------------------------------------------

int32_t TNOXDataSet::AllocCursorRow() {
  // Buffers store slot numbers, so a slot must not move while in use. Freed slots stay in the
  // vector as null and are filled again first: with three slots of which slot 1 is free, the count
  // is 2, below the size 3, and the search gives 1.
  int32_t Slot = -1;
  if (FNumUsedCursorRows < static_cast<int32_t>(FCursorRows.size())) {
    for (size_t I = 0; I < FCursorRows.size() && Slot < 0; ++I)
      if (!FCursorRows[I]) Slot = static_cast<int32_t>(I);
  } else {
    if (FCursorRows.size() == FCursorRows.capacity()) FCursorRows.reserve(FCursorRows.size() + CursorRowsGrowth);
    FCursorRows.emplace_back();
    Slot = static_cast<int32_t>(FCursorRows.size()) - 1;
  }
  // The row is created before it is counted. If CreateRow throws, the slot stays null and the
  // count stays right, so the next call finds the slot again.
  FCursorRows[static_cast<size_t>(Slot)] = FHandle->CreateRow(true);
  ++FNumUsedCursorRows;
  return Slot;
}

void TNOXDataSet::FreeCursorRows() {
  DetachBlobStreams();
  FCursorRows.clear();
  FNumUsedCursorRows = 0;
}

// Replaces the row in each occupied slot by a new one from the present cursor. Slot numbers and
// the used count stay, so existing buffers remain paired, but their former column values are gone.
void TNOXDataSet::RecreateCursorRows() {
  DetachBlobStreams();
  for (auto& Row : FCursorRows)
    if (Row) Row = FHandle->CreateRow(true);
}

// The list does not own the streams: a stream must unregister, or be detached, before it is
// destroyed.
void TNOXDataSet::RegisterBlobStream(TNOXBlobStream& Stream) { FBlobStreams.push_back(&Stream); }

void TNOXDataSet::UnregisterBlobStream(TNOXBlobStream& Stream) { std::erase(FBlobStreams, &Stream); }

void TNOXDataSet::DetachBlobStreams() {
  // A stream left open would otherwise reach a freed row value (or dataset) later.
  for (TNOXBlobStream* Stream : FBlobStreams) Stream->Detach();
  FBlobStreams.clear();
}

// Detaches the streams working on one buffer and leaves the others running. Detach must not change
// the list itself, because it is being walked here.
void TNOXDataSet::DetachBlobStreamsOn(TRecordBuffer Buffer) {
  std::erase_if(FBlobStreams, [Buffer](TNOXBlobStream* Stream) {
    if (Stream->Buffer() != Buffer) return false;
    Stream->Detach();
    return true;
  });
}

TRecordBuffer TNOXDataSet::AllocRecordBuffer() {
  // The array starts zeroed, so calculated fields begin as null. Until the release it is owned by
  // the smart pointer and is freed if AllocCursorRow throws; afterwards FreeRecordBuffer has to
  // delete it.
  auto Buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(FRecordBufferSize));
  WriteInt32(Buffer.get(), AllocCursorRow());
  return Buffer.release();
}

void TNOXDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (!Buffer) return;
  DetachBlobStreamsOn(Buffer);
  const auto Slot = static_cast<size_t>(ReadInt32(Buffer));
  // After FreeCursorRows the vector is empty; a buffer freed later fails this test and just gives
  // back its memory. A negative slot becomes a huge index and fails it too.
  if (Slot < FCursorRows.size() && FCursorRows[Slot]) {
    FCursorRows[Slot].reset();
    --FNumUsedCursorRows;
  }
  delete[] Buffer;
  Buffer = nullptr;
}

// No check is made: the buffer must come from AllocRecordBuffer and its row must not have been
// freed.
TNOXCursorRow& TNOXDataSet::BufferRow(TRecordBuffer Buffer) const {
  return *FCursorRows[static_cast<size_t>(ReadInt32(Buffer))];
}

void TNOXDataSet::ComputeBufferOffsets() {
  // The layout is slot number (4 bytes), calculated fields, record number (4), flag byte with
  // padding (4), bookmark. With 20 bytes of calculated fields and a 9-byte bookmark the record
  // number is at 24, the flag at 28, the bookmark at 32, and the buffer is 41 bytes long.
  FRecordInfoOffset = CalcFieldsSize() + 4;
  FBookmarkOffset = CalcFieldsSize() + 12;
  FRecordBufferSize = CalcFieldsSize() + BookmarkSize() + 12;
}

void TNOXDataSet::CopyBuffer(TRecordBuffer Source, TRecordBuffer Dest) {
  // Column values are copied from row to row. The slot number in the first four bytes is left out:
  // copying it would tie both buffers to one row, and freeing either would take the row from the
  // other.
  BufferRow(Dest).Assign(BufferRow(Source));
  std::memcpy(Dest + 4, Source + 4, static_cast<size_t>(FRecordBufferSize - 4));
}

TRecordBuffer TNOXDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      // No test for an empty dataset here: the first record being inserted has a buffer although
      // no row exists yet.
      return ActiveBuffer();
    case TDataSetState::dsCalcFields:
      return CalcBuffer();
    case TDataSetState::dsFilter:
      return FFilterRecordBuffer;
    case TDataSetState::dsOldValue:
      return FOldRecordBuffer;
    default:
      // Without a buffer GetFieldData reports null and SetFieldData refuses the write.
      return nullptr;
  }
}

void TNOXDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  WriteInt32(Buffer + FRecordInfoOffset, 0);
  // GetCurrentRecord accepts only an active buffer flagged bfCurrent, so a new record is not taken
  // for the cursor's row.
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfInserted);
}

void TNOXDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  // A calculated field starts with a byte telling whether it has a value; zeroing the area makes
  // all of them null.
  std::memset(Buffer + 4, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TNOXDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  TNOXCursorRow& Row = BufferRow(Buffer);
  if (State() == TDataSetState::dsBrowse)
    CursorCall([&] { FHandle->InitializeRow(Row); });
  else
    Row.Initialize();
}

// ---- reading records --------------------------------------------------------------------------------

void TNOXDataSet::ReadCurrentRow(TRecordBuffer Buffer) {
  TNOXCursorRow& Row = BufferRow(Buffer);
  FHandle->GetCurrentRow(Row, false);
  WriteInt32(Buffer + FRecordInfoOffset, 0);
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfCurrent);
  // Calculated fields are computed after the column values are in the row, as they may read them.
  GetCalcFields(Buffer);
  // Filled after the calculation, whose handlers could use the same object. GetRecord relies on it
  // still holding this row's bookmark when it has to return to the row.
  FBookmarkValues1->Assign(Row.BookmarkValues());
  EncodeBookmark(*FBookmarkValues1, FBookmarkValues1->GetRowID(), Buffer + FBookmarkOffset);
}

// No accepted row lies beyond the cursor's row when the cursor's flag says so, or its own copy
// does: a filter-row hook that refuses the rows at an end moves the cursor back onto the nearest
// accepted row and leaves the copy set (after First, Last, or a move that ran off the end).
static bool AtStart(TNOXCursor& Cursor) { return Cursor.GetBoF() || Cursor.BoF(); }
static bool AtEnd(TNOXCursor& Cursor) { return Cursor.GetEoF() || Cursor.EoF(); }

TGetResult TNOXDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  try {
    TNOXCursor& Cursor = *FHandle;
    switch (GetMode) {
      case TGetMode::gmCurrent: {
        // Uses the cursor's own flags and not AtStart or AtEnd: a row on which a filter hook
        // stopped at an end is still a readable current row. Both flags together mean there is no
        // row at all.
        const bool AtBOF = Cursor.GetBoF();
        const bool AtEOF = Cursor.GetEoF();
        if (AtBOF && AtEOF) return TGetResult::grError;
        if (AtBOF) return TGetResult::grBOF;
        if (AtEOF) return TGetResult::grEOF;
        ReadCurrentRow(Buffer);
        return TGetResult::grOK;
      }
      case TGetMode::gmNext:
        // The normal case moves first and then reads. Right after First the first row has not been
        // delivered yet, so it is read without moving.
        if (!AtStart(Cursor) || AtEnd(Cursor)) {
          if (AtEnd(Cursor)) return TGetResult::grEOF;
          Cursor.Next();
          if (AtEnd(Cursor)) return TGetResult::grEOF;
          ReadCurrentRow(Buffer);
          return TGetResult::grOK;
        }
        // Standing on the first row: read it, and leave the cursor where it stood.
        ReadCurrentRow(Buffer);
        // Stepping on and back leaves the position but must clear the start mark, or the next
        // gmNext would read the first row again. With rows A, B, C this reads A, goes to B and
        // returns to A, and the next call delivers B.
        Cursor.Next();
        // With a single row the step runs off the end, so the row is found again through the
        // bookmark that ReadCurrentRow just stored.
        if (AtEnd(Cursor))
          Cursor.SetToBookmark(*FBookmarkValues1);
        else
          Cursor.Prior();
        return TGetResult::grOK;
      case TGetMode::gmPrior:
        // The mirror image of gmNext: right after Last the last row is read in place, otherwise
        // the cursor moves back first.
        if (!AtEnd(Cursor) || AtStart(Cursor)) {
          if (AtStart(Cursor)) return TGetResult::grBOF;
          Cursor.Prior();
          if (AtStart(Cursor)) return TGetResult::grBOF;
          ReadCurrentRow(Buffer);
          return TGetResult::grOK;
        }
        ReadCurrentRow(Buffer);
        Cursor.Prior();
        if (AtStart(Cursor))
          Cursor.SetToBookmark(*FBookmarkValues1);
        else
          Cursor.Next();
        return TGetResult::grOK;
    }
  } catch (...) {
  }
  // Any exception, an abort included, ends here as grError; none leaves this method.
  return TGetResult::grError;
}

int32_t TNOXDataSet::ReadingBuffers(const std::function<int32_t()>& Fill) {
  const int32_t Saved = FHandle->RowsToRead();
  // Raises the read size to at least the number of buffers, so that filling them needs fewer
  // fetches: with size 1 and 20 buffers it is 20, while a size of 100 stays. The old size is put
  // back after success and failure alike.
  FHandle->SetRowsToRead(std::max(Saved, BufferCount()));
  int32_t Result = 0;
  try {
    Result = Fill();
  } catch (...) {
    FHandle->SetRowsToRead(Saved);
    throw;
  }
  FHandle->SetRowsToRead(Saved);
  return Result;
}

int32_t TNOXDataSet::GetNextRecords() {
  // The qualified call reaches the base version; an unqualified one would come back here without
  // end.
  return ReadingBuffers([this] { return TDataSet::GetNextRecords(); });
}

int32_t TNOXDataSet::GetPriorRecords() {
  return ReadingBuffers([this] { return TDataSet::GetPriorRecords(); });
}

bool TNOXDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  try {
    // Copies the column values alone: flag, bookmark and calculated fields of Buffer are not
    // touched.
    FHandle->GetCurrentRow(BufferRow(Buffer), false);
    return true;
  } catch (...) {
    return false;
  }
}

int32_t TNOXDataSet::GetRecordCount() {
  int32_t Count = 0;
  CursorCall([&] { Count = FHandle->GetRowCount(); });
  return Count;
}

int32_t TNOXDataSet::GetRecordSize() { return FHandle ? FHandle->Columns().RowsetRowSize() : 0; }

void TNOXDataSet::InternalFirst() {
  // An aborted move is not an error: the call returns normally, as it does in the other navigation
  // calls.
  CursorCall([this] { FHandle->First(); }, true);
}

void TNOXDataSet::InternalLast() {
  CursorCall([this] { FHandle->Last(); }, true);
}

void TNOXDataSet::InternalRefresh() {
  if (!FCachingUpdates) {
    CursorCall([this] { FHandle->Refresh(); }, true);
    return;
  }
  // The caching cursor is loaded again from the own cursor's rows; the own cursor keeps it.
  CursorCall([this] { FCachedHandle->StartCachedUpdates(); }, true);
  // The reload moved the cursor, so the base class must not assume that it still stands on the
  // active record.
  CursorPosChanged();
}

void TNOXDataSet::FlushBuffers() {
  CheckActive();
  CursorCall([this] { FHandle->Flush(); }, true);
}

// ---- record numbers and the sequence field ----------------------------------------------------------

int32_t TNOXDataSet::GetRecNo() {
  // With a sequence field the record number is that field's value. Otherwise it is the number
  // stored in the buffer, or 0 without a buffer.
  if (FSequenceField) return FSequenceField->AsInteger();
  const TRecordBuffer Buffer = GetActiveRecordBuffer();
  return Buffer ? ReadInt32(Buffer + FRecordInfoOffset) : 0;
}

void TNOXDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  // With a sequence field the request goes to the OnSetSequence handler, and without a handler
  // nothing is renumbered. Otherwise the cursor moves to the given number.
  if (FSequenceField)
    DoSetSequence(Value);
  else
    CursorCall([&] { FHandle->SetToSequenceNumber(Value); }, true);
  Resync(rmCenter);
  DoAfterScroll();
}

void TNOXDataSet::DoSetSequence(int32_t Value) {
  if (OnSetSequence) OnSetSequence(this, Value);
}

void TNOXDataSet::SetSequenceField(const String& FieldName) {
  CheckActive();
  if (FSequenceField && SameTextIgnoreCase(FSequenceField->FieldName(), FieldName)) return;
  TField* Field = nullptr;
  if (!FieldName.empty()) {
    Field = &FieldByName(FieldName);
    // Checked before the assignment, so a field of the wrong type leaves the former sequence field
    // in place. An empty name skips the lookup and clears it.
    if (Field->DataType() != ftInteger) DatabaseError(SSequenceFieldType);
  }
  FSequenceField = Field;
  Resync(0);
}

// ---- editing ----------------------------------------------------------------------------------------

void TNOXDataSet::DoOnNewRecord() {
  const TRecordBuffer Active = GetActiveRecordBuffer();
  if (FCopyOnAppend && Active) {
    // The new record starts as a copy of the current row, and the old-value buffer gets the same
    // content. Without copying, the old-value row is just initialized.
    CursorCall([&] { FHandle->CloneCurrentRow(BufferRow(Active)); });
    CopyBuffer(Active, FOldRecordBuffer);
  } else {
    CursorCall([this] { FHandle->InitializeRow(BufferRow(FOldRecordBuffer)); });
  }
  // Called last, so that values a handler sets are not overwritten by the clone.
  TDataSet::DoOnNewRecord();
}

void TNOXDataSet::InternalEdit() {
  // A row another session deleted leaves the cursor on the row after it, or on a row stored in
  // its place since (the same number, another version): the edit would change that row instead of
  // the one shown. The cursor refuses it with 1007 and gives its lock back; the rows are read again.
  CursorCall([this] {
    try {
      FHandle->GetRowToEdit(BufferRow(ActiveBuffer()));
    } catch (const ENOXException& E) {
      if (E.ErrorCode() == ErrRowDeleted) ResyncAfterRefusedEdit();
      throw;
    }
  });
  // Taken after GetRowToEdit has read the row again, so the old values are those the edit really
  // starts from.
  CopyBuffer(ActiveBuffer(), FOldRecordBuffer);
}

// Must let nothing out: an exception leaving a noexcept function would end the program.
void TNOXDataSet::ResyncAfterRefusedEdit() noexcept {
  try {
    Resync({});
  } catch (...) {
    // The refusal is what the caller must see; the next move reads the rows again.
  }
}

void TNOXDataSet::InternalPost() {
  TDataSet::InternalPost();
  // The row already holds the edited values, as SetFieldData writes straight into it. Aborts are
  // not swallowed in the calls below, so a stopped write is not taken for a posted one.
  TNOXCursorRow& Row = BufferRow(ActiveBuffer());
  if (State() == TDataSetState::dsEdit)
    CursorCall([&] { FHandle->Update(Row); });
  else if (State() == TDataSetState::dsInsert)
    CursorCall([&] { FHandle->Insert(Row); });
}

void TNOXDataSet::InternalAddRecord(TRecordBuffer Buffer, bool) {
  CursorCall([&] { FHandle->Insert(BufferRow(Buffer)); });
}

void TNOXDataSet::DoBeforeDelete() {
  CheckBrowseMode();
  // Copied after CheckBrowseMode, which may first post a pending edit, so the old values are those
  // of the row as stored.
  CopyBuffer(ActiveBuffer(), FOldRecordBuffer);
  TDataSet::DoBeforeDelete();
}

void TNOXDataSet::InternalDelete() {
  CursorCall([this] { FHandle->Delete(BufferRow(ActiveBuffer())); });
}

void TNOXDataSet::InternalCancel() {
  // InternalEdit fetched its row for editing and the cursor has to be told that the edit is given
  // up. An insert has taken nothing from the cursor yet.
  if (State() != TDataSetState::dsEdit) return;
  try {
    FHandle->Cancel(BufferRow(ActiveBuffer()));
  } catch (const ENOXAbortException&) {
  } catch (...) {
    // While the dataset is being destroyed a failed cancel is dropped, so that the rest of the
    // clean-up goes on.
    if (!IsDestroying()) RaiseComponentError();
  }
}

// ---- bookmarks --------------------------------------------------------------------------------------

int32_t TNOXDataSet::KeyColumnSize(const TNOXColumn& Source) const {
  int32_t Size = Source.IndexSize();
  // A Char's size has no closing zero, a VarChar's a two-byte count that the raw form does not use.
  if (Source.DataType() == dtChar)
    Size += CharacterSetCharSize(FHandle->CharacterSet()) - (Source.SubType() == dstDefault ? 2 : 0);
  return Size;
}

int32_t TNOXDataSet::BookmarkSlotSize(int32_t Column) const {
  // One less than the key size, because the null flag byte is counted separately: flag and slot
  // together take exactly KeyColumnSize bytes.
  return KeyColumnSize(*FHandle->BookmarkColumns().GetBookmarkColumn(Column)->GetSourceColumn()) - 1;
}

void TNOXDataSet::ComputeBookmarkSize() {
  TNOXBookmarkColumns& Columns = FHandle->BookmarkColumns();
  int32_t Size = 0;
  int32_t Scratch = 0;
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const int32_t Slot = BookmarkSlotSize(I);
    // One flag byte and a slot per column. Slots of 4 and 20 bytes with a row ID give 5 + 21 + 4 =
    // 30 bytes, and a scratch area of 4 * 20 + 8 = 88.
    Size += 1 + Slot;
    // Room for any raw form of the column: multi-byte ANSI text and a closing zero.
    Scratch = std::max(Scratch, 4 * Slot + 8);
  }
  if (FHandle->BookmarkRowID()) Size += 4;
  SetBookmarkSize(Size);
  FBookmarkScratch.assign(static_cast<size_t>(Scratch), 0);
}

void TNOXDataSet::EncodeBookmark(const TNOXKeyValues& Values, int32_t RowID, uint8_t* Bookmark) {
  // Bytes that are not written stay zero, so equal keys give equal bookmarks and nothing left over
  // from an earlier row gets in.
  std::memset(Bookmark, 0, static_cast<size_t>(BookmarkSize()));
  uint8_t* P = Bookmark;
  const int32_t Count = std::min(Values.Count(), FHandle->BookmarkColumns().Count());
  for (int32_t I = 0; I < Count; ++I) {
    const int32_t Slot = BookmarkSlotSize(I);
    if (Values[I].Null()) {
      // A null is its flag alone; the slot behind it stays zero.
      P[0] = 1;
    } else {
      // The raw form can be longer than the slot, so it goes to the scratch area first and is cut
      // to the slot length from there.
      std::fill(FBookmarkScratch.begin(), FBookmarkScratch.end(), 0);
      Values[I].SaveRaw(FBookmarkScratch.data(), false);
      std::memcpy(P + 1, FBookmarkScratch.data(), static_cast<size_t>(Slot));
    }
    // The step is the same for null and filled columns, so a column's place depends on the layout
    // alone.
    P += 1 + Slot;
  }
  // The row ID takes the last four bytes, in a 30-byte bookmark those from 26 on.
  if (FHandle->BookmarkRowID()) WriteInt32(Bookmark + BookmarkSize() - 4, RowID);
}

bool TNOXDataSet::DecodeBookmark(const uint8_t* Bookmark, TNOXContainedBookmarkValues& Values) {
  const uint8_t* P = Bookmark;
  TNOXBookmarkColumns& Columns = FHandle->BookmarkColumns();
  const int32_t Count = std::min(Values.Count(), Columns.Count());
  for (int32_t I = 0; I < Count; ++I) {
    const int32_t Slot = BookmarkSlotSize(I);
    if (P[0] != 0) {
      Values[I].LoadRaw(nullptr, false);
    } else {
      // The scratch area behind the slot stays zero: a text cut at the slot (a multi-byte code
      // page) still ends.
      std::fill(FBookmarkScratch.begin(), FBookmarkScratch.end(), 0);
      std::memcpy(FBookmarkScratch.data(), P + 1, static_cast<size_t>(Slot));
      // The count at the start of the slot may not exceed the bytes behind it: a 12-byte slot
      // holds at most 10. A larger count is refused before LoadRaw could read by it.
      if (IsVarByte(*Columns.GetBookmarkColumn(I)->GetSourceColumn()) &&
          (FBookmarkScratch[0] | FBookmarkScratch[1] << 8) > Slot - 2)
        return false;
      Values[I].LoadRaw(FBookmarkScratch.data(), false);
    }
    P += 1 + Slot;
  }
  Values.SetRowID(FHandle->BookmarkRowID() ? ReadInt32(Bookmark + BookmarkSize() - 4) : 0);
  return true;
}

bool TNOXDataSet::SetToDecodedBookmark(const uint8_t* Bookmark) {
  // A bookmark that cannot be decoded answers false here, while GotoDecodedBookmark raises
  // SInvalidBookmark for it.
  if (!DecodeBookmark(Bookmark, *FBookmarkValues1)) return false;
  return FHandle->SetToBookmark(*FBookmarkValues1);
}

void TNOXDataSet::GotoDecodedBookmark(const uint8_t* Bookmark) {
  CursorCall([&] {
    if (!DecodeBookmark(Bookmark, *FBookmarkValues1)) DatabaseError(SInvalidBookmark);
    // The answer of SetToBookmark is not looked at; BookmarkValid is the call that reports it.
    FHandle->SetToBookmark(*FBookmarkValues1);
  }, true);
}

void TNOXDataSet::InternalGotoBookmark(const uint8_t* Bookmark) { GotoDecodedBookmark(Bookmark); }

void TNOXDataSet::InternalSetToRecord(TRecordBuffer Buffer) { GotoDecodedBookmark(Buffer + FBookmarkOffset); }

TBookmarkFlag TNOXDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecordInfoOffset + 4]);
}

void TNOXDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecordInfoOffset + 4] = static_cast<uint8_t>(Value);
}

void TNOXDataSet::GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
  // Data must have room for BookmarkSize bytes, as no length is passed.
  std::memcpy(Data, Buffer + FBookmarkOffset, static_cast<size_t>(BookmarkSize()));
}

void TNOXDataSet::SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
  std::memcpy(Buffer + FBookmarkOffset, Data, static_cast<size_t>(BookmarkSize()));
}

bool TNOXDataSet::BookmarkValid(const uint8_t* Bookmark) {
  if (!FHandle || !Bookmark) return false;
  // The test really moves the cursor to the bookmark, so the base class is told that the position
  // no longer matches the active record.
  CursorPosChanged();
  bool Valid = false;
  CursorCall([&] { Valid = SetToDecodedBookmark(Bookmark); }, true);
  return Valid;
}

bool TNOXDataSet::BookmarkValid(const TBookmark& Bookmark) {
  // Decoding reads a fixed BookmarkSize bytes, so a bookmark of another length is turned down
  // before its data is touched.
  if (Bookmark.empty() || static_cast<int32_t>(Bookmark.size()) != BookmarkSize()) return false;
  return BookmarkValid(Bookmark.data());
}

int32_t TNOXDataSet::CompareBookmarks(const uint8_t* Bookmark1, const uint8_t* Bookmark2) {
  // A missing bookmark sorts behind a present one: -1 when just the first is given, 1 when just
  // the second is, 0 when both are missing.
  if (!Bookmark1 || !Bookmark2) return Bookmark1 ? -1 : (Bookmark2 ? 1 : 0);
  CheckActive();
  int32_t Result = 0;
  CursorCall([&] {
    if (!DecodeBookmark(Bookmark1, *FBookmarkValues1) || !DecodeBookmark(Bookmark2, *FBookmarkValues2))
      DatabaseError(SInvalidBookmark);
    if (FBookmarkValues1->Count() > 0) Result = FBookmarkValues1->Compare(*FBookmarkValues2, 0, false);
    // The row ID decides between equal keys. The IDs are compared and not subtracted, since a
    // difference could overflow.
    if (Result == 0 && FHandle->BookmarkRowID()) {
      const int32_t ID1 = FBookmarkValues1->GetRowID(), ID2 = FBookmarkValues2->GetRowID();
      Result = ID1 < ID2 ? -1 : (ID1 > ID2 ? 1 : 0);
    }
  });
  return Result;
}

int32_t TNOXDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  CheckBookmarkSize(Bookmark1);
  CheckBookmarkSize(Bookmark2);
  return CompareBookmarks(Bookmark1.empty() ? nullptr : Bookmark1.data(), Bookmark2.empty() ? nullptr : Bookmark2.data());
}

// ---- field data -------------------------------------------------------------------------------------

int32_t TNOXDataSet::ColumnPosition(const TField& Field) const {
  // Goes from the 1-based field number to the cursor column and on to its source column, whose
  // position may differ from the field's. The field must have a positive number, so calculated
  // fields have to be sorted out before.
  return FHandle->CursorColumns().GetCursorColumn(Field.FieldNo() - 1)->SourceColumn()->Position();
}

TNOXRowValue& TNOXDataSet::FieldRowValue(TRecordBuffer Buffer, const TField& Field) {
  return BufferRow(Buffer).Values().RowValue(ColumnPosition(Field));
}

bool TNOXDataSet::GetFieldData(TField* Field, uint8_t* Buffer) {
  const TRecordBuffer Record = GetActiveRecordBuffer();
  if (!Record) return false;
  if (Field->Calculated()) {
    // Calculated fields live in the buffer behind the slot number: a byte that is 0 for null, then
    // the data.
    const uint8_t* Calc = Record + 4 + Field->Offset();
    if (Calc[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, Calc + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }
  const TNOXRowValue& Value = FieldRowValue(Record, *Field);
  if (Value.Null()) return false;
  // A null Buffer just asks whether the field has a value; otherwise it must have room for the
  // field's raw form.
  if (Buffer) Value.SaveRaw(Buffer, true);
  return true;
}

void TNOXDataSet::SetFieldData(TField* Field, const uint8_t* Buffer) {
  const TDataSetState S = State();
  switch (S) {
    case TDataSetState::dsEdit: case TDataSetState::dsInsert: case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields: case TDataSetState::dsFilter: case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    case TDataSetState::dsOldValue:
      ReadOnlyFieldError(*Field);
    default:
      NotEditingError();
  }
  const TRecordBuffer Record = GetActiveRecordBuffer();
  // The error calls in this method are expected to throw; the code below uses Record without
  // another test.
  if (!Record) NotEditingError();
  if (Field->Calculated()) {
    uint8_t* Calc = Record + 4 + Field->Offset();
    // A null Buffer sets the field to null.
    Calc[0] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(Calc + 1, Buffer, static_cast<size_t>(Field->DataSize()));
  } else {
    // While fields are being calculated only calculated fields may be written, not the row's
    // columns.
    if (S == TDataSetState::dsCalcFields) NotEditingError();
    // Key and filter values are search input and not changes to a stored record, so a read-only
    // field accepts them.
    if (Field->ReadOnly() && S != TDataSetState::dsSetKey && S != TDataSetState::dsFilter) ReadOnlyFieldError(*Field);
    // Validation comes before the value reaches the row, so a refused value leaves the row as it
    // was.
    Field->Validate(Buffer);
    if (Field->FieldKind() != TFieldKind::fkInternalCalc || S == TDataSetState::dsSetKey)
      CursorCall([&] { FieldRowValue(Record, *Field).LoadRaw(Buffer, true); });
  }
  // Writes made while calculating, filtering or reading new values send no change event.
  if (S != TDataSetState::dsCalcFields && S != TDataSetState::dsFilter && S != TDataSetState::dsNewValue)
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

std::unique_ptr<TNOXStream> TNOXDataSet::CreateBlobStream(TField* Field, int32_t Mode) {
  // Reading is allowed in any state; the other modes need a record being edited or inserted.
  if (Mode != bmRead && State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert) NotEditingError();
  return std::make_unique<TNOXBlobStream>(*Field, Mode);
}

void TNOXDataSet::CloseBlob(TField* Field) {
  if (const TRecordBuffer Record = GetActiveRecordBuffer()) FieldRowValue(Record, *Field).UnloadBlobStream();
}

// ---- column information of a field --------------------------------------------------------------

TNOXColumn* TNOXDataSet::FindColumn(const String& Name) const {
  if (!FHandle) return nullptr;
  auto* Column = static_cast<TNOXCursorColumn*>(FHandle->CursorColumns().FindByName(Name, false));
  return Column ? Column->SourceColumn() : nullptr;
}

TNOXYearMonthIntervalType TNOXDataSet::GetYearMonthIntervalTypeForField(const String& FieldName) {
  const TNOXColumn* Column = FindColumn(FieldName);
  if (!Column || Column->DataType() != dtYearMonthInterval) return TNOXYearMonthIntervalType::ymUnknown;
  // The column's subtype holds the interval qualifier, which the lookup turns back into the type.
  return YearMonthIntervalTypeOf(Column->SubType());
}

TNOXDayTimeIntervalType TNOXDataSet::GetDayTimeIntervalTypeForField(const String& FieldName) {
  const TNOXColumn* Column = FindColumn(FieldName);
  if (!Column || Column->DataType() != dtDayTimeInterval) return TNOXDayTimeIntervalType::dtUnknown;
  return DayTimeIntervalTypeOf(Column->SubType());
}

String TNOXDataSet::GetCollationForField(const String& FieldName) {
  const TNOXColumn* Column = FindColumn(FieldName);
  if (!Column) return String();
  // A collation is reported for character columns and text blobs; any other column gives an empty
  // string.
  const bool Text = Column->DataType() == dtChar || (Column->DataType() == dtBlob && Column->SubType() == dstCLOB);
  if (!Text) return String();
  String Name;
  CursorCall([&] { Name = FHandle->GetCollationName(Column->Collation()); });
  return Name;
}

// ---- provider support -------------------------------------------------------------------------------

void TNOXDataSet::PSReset() {
  if (FHandle) CursorCall([this] { FHandle->Refresh(); });
}

std::unique_ptr<EUpdateError> TNOXDataSet::PSGetUpdateException(const std::exception_ptr& E, const EUpdateError* Prev) {
  const int32_t PreviousError = Prev ? Prev->ErrorCode() : 0;
  try {
    // Rethrown to sort the exception by its type. Engine and component errors both keep their own
    // code next to the previous one, and any other type gives null.
    std::rethrow_exception(E);
  } catch (const ENOXError& Error) {
    return std::make_unique<EUpdateError>(Error.Message(), PreviousError, Error.ErrorCode());
  } catch (const ENOXException& Error) {
    return std::make_unique<EUpdateError>(Error.Message(), PreviousError, Error.ErrorCode());
  } catch (...) {
  }
  return nullptr;
}

bool TNOXDataSet::PSUpdateRecord(TUpdateKind UpdateKind) {
  // Starts as failed, so without a handler, or with one that leaves the action alone, the answer
  // is false.
  TUpdateAction Action = TUpdateAction::uaFail;
  if (OnUpdateRecord) OnUpdateRecord(this, UpdateKind, Action);
  return Action == TUpdateAction::uaApplied;
}

void TNOXDataSet::AddParamToList(const String& Name, int32_t Kind, TParams& Params) {
  // The data type is left unknown; the name and the translated parameter kind are all that is
  // given here.
  Params.CreateParam(ftUnknown, Name, EngineParamTypeToParamType(Kind));
}

}  // namespace nox
