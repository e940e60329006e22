// The dataset base: states, the ring of record buffers, navigation, editing, bookmarks,
// calculated fields and the events passed to data sources.
#include "noxdsdataset.h"

#include <algorithm>

#include "noxdsdatalink.h"
#include "noxstring.h"

namespace nox {

namespace {

// UpdateRecord accepts these states only; Post and Cancel go on to test for edit and insert alone.
bool IsEditState(TDataSetState State) {
  return State == TDataSetState::dsEdit || State == TDataSetState::dsInsert || State == TDataSetState::dsSetKey;
}

}  // namespace

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFieldDefs(this) {}

TDataSet::~TDataSet() {
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  DestroyFields();
  // Fields still listed here have another owner and outlive the dataset, so they must not keep
  // pointing at it.
  for (TField* Field : FFields) Field->FDataSet = nullptr;
  FFields.clear();
}

// ---- opening and state ---------------------------------------------------------------------------

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // The state is still inactive here, so no link has seen the failed open. CloseCursor frees
      // the buffers and calls InternalClose only if InternalOpen had completed.
      CloseCursor();
      throw;
    }
    SetState(TDataSetState::dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!IsDestroying()) DoBeforeClose();
    // The links go inactive before CloseCursor frees the buffers they read from.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    if (!IsDestroying()) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  // Must be read before InternalOpen, since fields added while opening would make the list look as
  // if it had been there all along.
  FDefaultFields = FFields.empty();
  InternalOpen();
  // Set only after InternalOpen succeeds; CloseCursor relies on it to decide whether there is a
  // cursor to close.
  FInternalOpenComplete = true;
  ClearBuffers();
  UpdateBufferCount();
  GetNextRecords();
  // Reading the first record cleared the flag in GetNextRecord, so it is set again.
  FBOF = true;  // an opened dataset stands on its first record
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  if (!FInternalOpenComplete) return;
  // Cleared before InternalClose, so a second CloseCursor, even after InternalClose raised, does
  // not close twice.
  FInternalOpenComplete = false;
  InternalClose();
}

// An open cursor is used as it is. Otherwise the cursor is opened for its definitions only, which
// leaves FInternalOpenComplete false, so the CloseCursor that follows never reaches InternalClose.
void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly);
}

void TDataSet::NotEditingError() { DatabaseError(SNotEditing); }

void TDataSet::ReadOnlyFieldError(const TField& Field) {
  DatabaseError(FormatMsg(SFieldReadOnly, {Field.DisplayName()}));
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Gives the links their turn first; a master link uses it to settle its detail's edit before
  // this record is posted or cancelled.
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  switch (FState) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Links may still hold typed values. Writing them to the fields can set FModified, so this
      // has to come before the test that chooses between Post and Cancel.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  // Each new state starts unmodified, and handlers of the event below already see that.
  FModified = false;
  DataEvent(TDataEvent::deUpdateState, 0);
}

// Swaps the state without telling the data sources, so links do not flicker during a short
// calculation. The caller must hand the returned state to RestoreState on every path, exceptions
// included.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState Old = FState;
  FState = Value;
  return Old;
}

void TDataSet::RestoreState(TDataSetState Value) { FState = Value; }

// Runs Operation until it succeeds or the handler gives up. Without a handler the action stays
// daFail and the error goes on to the caller. An action other than fail or abort runs Operation
// again from its start, so it must bear repeating. Exceptions other than EDatabaseError pass
// straight through.
void TDataSet::RunWithErrorEvent(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      Operation();
      return;
    } catch (EDatabaseError& E) {
      TDataAction Action = TDataAction::daFail;
      if (ErrorEvent) ErrorEvent(this, E, Action);
      if (Action == TDataAction::daFail) throw;
      if (Action == TDataAction::daAbort) Abort();
    }
  }
}

// ---- fields ----------------------------------------------------------------------------------------

TField* TDataSet::FindField(StringView Name) const {
  // A linear search that ignores case; the first match wins.
  for (TField* Field : FFields)
    if (SameTextIgnoreCase(Field->FieldName(), Name)) return Field;
  return nullptr;
}

TField& TDataSet::FieldByName(StringView Name) const {
  TField* Field = FindField(Name);
  if (!Field) DatabaseError(FormatMsg(SFieldNotFound, {Name}));
  return *Field;
}

// Keeps the order of the names, which lookups rely on to pair key fields with values. One unknown
// name raises and no list is returned.
std::vector<TField*> TDataSet::GetFieldList(StringView FieldNames) const {
  std::vector<TField*> Result;
  for (const String& Name : SplitFieldNames(FieldNames)) Result.push_back(&FieldByName(Name));
  return Result;
}

void TDataSet::AddField(TField* Field) { FFields.push_back(Field); }

void TDataSet::RemoveField(TField* Field) { std::erase(FFields, Field); }

void TDataSet::CreateFields() {
  for (int32_t I = 0; I < FFieldDefs.Count(); ++I) FFieldDefs.Items(I).CreateField(this, this);
}

void TDataSet::DestroyFields() {
  // Collected first, because deleting a field can change FFields while it is being walked. Fields
  // with another owner stay in the dataset.
  std::vector<TField*> Owned;
  for (TField* Field : FFields)
    if (Field->Owner() == this) Owned.push_back(Field);
  for (TField* Field : Owned) delete Field;
}

// Lays out the calculated fields one after another and ties the others to their definitions. Each
// calculated field takes its data size plus one byte: sizes 4 and 8 give offsets 0 and 5 and a
// total of 14. Unbinding only resets the totals.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  if (!Binding) return;
  for (TField* Field : FFields) {
    if (Field->Calculated()) {
      Field->FFieldNo = 0;
      Field->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += Field->DataSize() + 1;
      continue;
    }
    const TFieldDef* Def = FFieldDefs.Find(Field->FieldName());
    if (!Def) DatabaseError(FormatMsg(SFieldNotFound, {Field->FieldName()}));
    Field->FFieldNo = Def->FieldNo;
    if (Field->FieldKind() == TFieldKind::fkInternalCalc) FInternalCalcFields = true;
  }
}

// ---- calculated fields -------------------------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize == 0 && !FInternalCalcFields) return;
  // Calculations can nest, so the outer buffer and state are kept and put back on both the normal
  // and the failing path.
  const TRecordBuffer SavedBuffer = FCalcBuffer;
  const TDataSetState Saved = SetTempState(TDataSetState::dsCalcFields);
  FCalcBuffer = Buffer;
  try {
    CalculateFields(Buffer);
  } catch (...) {
    FCalcBuffer = SavedBuffer;
    RestoreState(Saved);
    throw;
  }
  FCalcBuffer = SavedBuffer;
  RestoreState(Saved);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // Ring buffers are reused, so old results are cleared first. Lookups come before the handler,
  // which can then read their values.
  ClearCalcFields(Buffer);
  CalculateLookupFields();
  DoOnCalcFields();
}

void TDataSet::CalculateLookupFields() {
  for (TField* Field : FFields) {
    // A lookup field whose dataset is missing or closed keeps the cleared value from
    // ClearCalcFields.
    if (Field->FieldKind() != TFieldKind::fkLookup || !Field->LookupDataSet || !Field->LookupDataSet->Active()) continue;
    TVariantArray Keys;
    for (TField* Key : GetFieldList(Field->KeyFields)) Keys.push_back(Key->AsVariant());
    const TVariantArray Found = Field->LookupDataSet->Lookup(Field->LookupKeyFields, Keys, Field->LookupResultField);
    // Only the first result value is used; an empty result makes the field null.
    Field->SetAsVariant(Found.empty() ? NullVariant() : Found[0]);
  }
}

bool TDataSet::Locate(StringView, const TVariantArray&, TLocateOptions) { return false; }

TVariantArray TDataSet::Lookup(StringView, const TVariantArray&, StringView) {
  // One null rather than an empty array, so the caller gets a value for a single result field even
  // when nothing is found.
  return {NullVariant()};
}

std::unique_ptr<TNOXStream> TDataSet::CreateBlobStream(TField*, int32_t) { return nullptr; }

// ---- the ring of buffers -------------------------------------------------------------------------

void TDataSet::UpdateBufferCount() {
  // The ring must satisfy the largest window of any link on any source: links of 1, 10 and 5 give
  // 10. Starting from 1 keeps room for the active record when no link is attached.
  int32_t Count = 1;
  for (TDataSource* Source : FDataSources)
    for (TDataLink* Link : Source->FDataLinks) Count = std::max(Count, Link->BufferCount());
  SetBufferCount(Count);
}

// The ring holds Value + 1 buffers: up to Value records and one spare into which the next record
// is read.
void TDataSet::SetBufferCount(int32_t Value) {
  if (Value <= 0) {
    FreeBuffers();
    return;
  }
  if (Value == FBufferCount && static_cast<int32_t>(FBuffers.size()) == Value + 1) return;
  if (Value < FBufferCount) {
    // Keep the active record: drop records before it when it would fall out of the ring.
    const int32_t Drop = std::max(0, FActiveRecord - Value + 1);
    // Dropped buffers go to the end of the list, where the loop below frees them.
    for (int32_t I = 0; I < Drop; ++I) ShiftBufferTo(0, static_cast<int32_t>(FBuffers.size()) - 1);
    FActiveRecord -= Drop;
    FRecordCount = std::clamp(FRecordCount - Drop, 0, Value);
    // Indexes have shifted, so the remembered cursor position no longer names the right buffer.
    CursorPosChanged();
    while (static_cast<int32_t>(FBuffers.size()) > Value + 1) {
      FreeRecordBuffer(FBuffers.back());
      FBuffers.pop_back();
    }
    FBufferCount = Value;
    return;
  }
  while (static_cast<int32_t>(FBuffers.size()) < Value + 1) FBuffers.push_back(AllocRecordBuffer());
  FBufferCount = Value;
  // Fills the added room with following records. During opening the count is still 0 and
  // OpenCursor does the reading itself.
  if (FInternalOpenComplete && FRecordCount > 0) GetNextRecords();
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& Buffer : FBuffers) FreeRecordBuffer(Buffer);
  FBuffers.clear();
  FBufferCount = 0;
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  // No buffer has index -1, so the next PlaceCursorOnBuffer really moves the cursor. With both end
  // flags set, the ring describes an empty dataset until a record is read.
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// To is the entry's index once it has been taken out. With A B C D, moving 0 to 3 gives B C D A,
// and moving 3 to 0 gives D A B C.
void TDataSet::ShiftBufferTo(int32_t From, int32_t To) {
  if (From == To) return;
  TRecordBuffer Buffer = FBuffers[From];
  FBuffers.erase(FBuffers.begin() + From);
  FBuffers.insert(FBuffers.begin() + To, Buffer);
}

// Brings the subclass's cursor to the record in a buffer, and does nothing if it is there already.
// Buffers flagged bfBOF or bfEOF hold new records without a bookmark of their own, so the cursor
// goes to that end of the data instead.
void TDataSet::PlaceCursorOnBuffer(int32_t Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer Buffer = FBuffers[Index];
  switch (GetBookmarkFlag(Buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted:
      InternalSetToRecord(Buffer);
      break;
    case TBookmarkFlag::bfBOF:
      InternalFirst();
      break;
    case TBookmarkFlag::bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = Index;
}

void TDataSet::PlaceCursorOnActiveRecord() {
  if (FRecordCount > 0) PlaceCursorOnBuffer(FActiveRecord);
}

bool TDataSet::ReadSpareRecord(TGetMode GetMode) {
  try {
    // The spare sits right behind the records in use. The extra buffer makes this index valid even
    // when the ring is full.
    if (GetRecord(FBuffers[FRecordCount], GetMode, true) == TGetResult::grOK) return true;
  } catch (...) {
    // After a failed read the cursor may stand anywhere, so its remembered position is dropped.
    CursorPosChanged();
    throw;
  }
  CursorPosChanged();
  return false;
}

bool TDataSet::GetNextRecord() {
  // The cursor must stand on the last record of the ring for gmNext to give the one after it. With
  // no records it stays where the caller put it, for instance by InternalFirst.
  if (FRecordCount > 0) PlaceCursorOnBuffer(FRecordCount - 1);
  if (!ReadSpareRecord(TGetMode::gmNext)) return false;
  if (FRecordCount == 0) {
    FRecordCount = 1;
    FActiveRecord = 0;
    FBOF = FEOF = false;
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // The ring is full: the first record leaves it and every buffer index moves down by one.
    ShiftBufferTo(0, FRecordCount);
    // The active record keeps its data but sits one place lower. FScrollShift adds up these moves
    // so that the links can follow their records.
    FActiveRecord = std::max(0, FActiveRecord - 1);
    --FScrollShift;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) PlaceCursorOnBuffer(0);
  if (!ReadSpareRecord(TGetMode::gmPrior)) return false;
  if (FRecordCount == 0) {
    FRecordCount = 1;
    FActiveRecord = 0;
    FBOF = FEOF = false;
  } else {
    // The new record goes first; when the ring is full the last record leaves it.
    ShiftBufferTo(FRecordCount, 0);
    if (FRecordCount < FBufferCount) ++FRecordCount;
    // The active record moves up with its data unless it was in the last place of a full ring. In
    // a ring of 5, active record 4 stays at 4 and so becomes the record before.
    FActiveRecord = std::min(FActiveRecord + 1, FRecordCount - 1);
    // Counts even when the ring was not full, since a record put in front moves every index,
    // unlike one added at the end.
    ++FScrollShift;
  }
  FCurrentRecord = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t Count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++Count;
  return Count;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t Count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++Count;
  return Count;
}

// Rebuilds the ring around the record under the cursor, not around the active buffer, so callers
// place the cursor first. With rmExact a missing record raises; otherwise the next record stands
// in, then the prior one, and if none is left the dataset becomes empty.
void TDataSet::Resync(TResyncMode Mode) {
  CheckActive();
  TRecordBuffer Spare = FBuffers[FRecordCount];
  if (Mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(Spare, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError(SRecordNotFound);
  } else if (GetRecord(Spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(Spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(Spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  // The number of records wanted before the current one. Keeping the old active index stops rows
  // from jumping on screen; with rmCenter a ring of 11 asks for 5.
  int32_t Before = (Mode & rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  ShiftBufferTo(FRecordCount, 0);
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = FEOF = false;
  try {
    while (Before > 0 && GetPriorRecord()) --Before;
    // Records after the current one fill the rest; near the end of the data, more prior records
    // make up the shortfall. In a ring of 5 with active record 2 and only one record following,
    // the result is 2 before, 1 after, 1 more before, and the active record ends at 3.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // The old records are already gone from the ring, so links must be told even though the
    // reading failed.
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange, 0);
}

// ---- navigation ------------------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // An empty ring makes GetNextRecords read from where InternalFirst leaves the cursor instead of
  // from an old buffer.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Each record read goes in front and pushes the active index up, so the active record ends on
    // the last one.
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(TDataEvent::deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

// Steps inside the ring where it can and reads only at its edges. The result is signed and falls
// short of Distance when an end is reached. The scroll events run even if nothing moves.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t Moved = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = FEOF = false;
    try {
      while (Distance > 0) {
        if (FActiveRecord < FRecordCount - 1)
          ++FActiveRecord;
        else if (GetNextRecord())
          FActiveRecord = FRecordCount - 1;
        else {
          // Set only by trying to go past the last record; standing on it is not yet the end.
          FEOF = true;
          break;
        }
        --Distance;
        ++Moved;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0)
          --FActiveRecord;
        else if (GetPriorRecord())
          FActiveRecord = 0;
        else {
          FBOF = true;
          break;
        }
        ++Distance;
        --Moved;
      }
    } catch (...) {
      // The links still follow the records read before the failure.
      NotifyScroll(FScrollShift);
      throw;
    }
    // In a full ring of 10 with active record 8, MoveBy(3) takes one step inside and reads two
    // records, so the links get -2 while the method returns 3.
    NotifyScroll(FScrollShift);
  }
  DoAfterScroll();
  return Moved;
}

void TDataSet::NotifyScroll(int32_t Shift) {
  // Cleared before the event, so a handler that moves the dataset again starts its own count.
  FScrollShift = 0;
  DataEvent(TDataEvent::deDataSetScroll, Shift);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  const bool WasEmpty = FRecordCount == 0;
  // Resync reads around the cursor, so the cursor has to be on the active record before the
  // refresh.
  PlaceCursorOnActiveRecord();
  InternalRefresh();
  // An empty dataset has no record to stay on: rows added meanwhile are read from the first.
  if (WasEmpty) InternalFirst();
  Resync(0);
  DoAfterRefresh();
}

void TDataSet::DisableControls() { ++FDisableCount; }

void TDataSet::EnableControls() {
  // Calls nest, and only the outermost one reports; a surplus call is ignored. However many
  // changes were held back, the links get a single deDataSetChange, which makes the accumulated
  // scroll shift pointless.
  if (FDisableCount == 0 || --FDisableCount != 0) return;
  if (!FPendingChange) return;
  FPendingChange = false;
  FScrollShift = 0;
  DataEvent(TDataEvent::deDataSetChange, 0);
}

// ---- editing -----------------------------------------------------------------------------------------

void TDataSet::Edit() {
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  if (FRecordCount == 0) {
    // With no record to edit, editing an empty dataset starts a new one.
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  RunWithErrorEvent(
      [this] {
        PlaceCursorOnActiveRecord();
        InternalEdit();
      },
      OnEditError);
  // Follows a successful InternalEdit, so a failure leaves the dataset browsing.
  SetState(TDataSetState::dsEdit);
  try {
    GetCalcFields(ActiveBuffer());
  } catch (...) {
    // Lets go of what the edit took on the cursor (a row lock) before browsing again.
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    throw;
  }
  DataEvent(TDataEvent::deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::StartNewRecord() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::FinishNewRecord() {
  // The state changes first, so that the new-record handler can assign field values.
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    PlaceCursorOnActiveRecord();
    SetState(TDataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults set by the handler do not count as changes: CheckBrowseMode cancels a new record the
  // user never touched instead of posting it.
  FModified = false;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  StartNewRecord();
  TBookmark Current;
  if (FRecordCount > 0) {
    Current.resize(static_cast<size_t>(FBookmarkSize));
    // The new record borrows the bookmark of the one it is inserted before, so that the cursor can
    // later be placed on a real row through it.
    GetBookmarkData(ActiveBuffer(), Current.data());
  }
  try {
    // The spare takes the active index and pushes the old active record down one, so
    // ActiveBuffer() below is the new record. In a full ring the last record thereby becomes the
    // spare.
    ShiftBufferTo(FRecordCount, FActiveRecord);
    CursorPosChanged();
    TRecordBuffer Buffer = ActiveBuffer();
    InitRecord(Buffer);
    if (FRecordCount == 0)
      SetBookmarkFlag(Buffer, TBookmarkFlag::bfBOF);
    else
      SetBookmarkData(Buffer, Current.data());
    if (FRecordCount < FBufferCount) ++FRecordCount;
    FBOF = FEOF = false;
    InternalInsert();
  } catch (...) {
    RereadAround(Current);
    throw;
  }
  FinishNewRecord();
}

void TDataSet::Append() {
  StartNewRecord();
  const TBookmark Current = GetBookmark();
  try {
    ClearBuffers();
    TRecordBuffer Buffer = FBuffers[0];
    InitRecord(Buffer);
    // Sends the cursor to the end of the data when placed on this buffer, so GetPriorRecords fills
    // the ring with the last stored records in front of the new one, which stays active.
    SetBookmarkFlag(Buffer, TBookmarkFlag::bfEOF);
    FRecordCount = 1;
    FBOF = FEOF = false;
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    RereadAround(Current);
    throw;
  }
  FinishNewRecord();
}

// Undoes a failed insert or append by reading the ring again from stored data. An empty bookmark
// means there was no stored record to return to, so it starts at the first.
void TDataSet::RereadAround(const TBookmark& Bookmark) {
  ClearBuffers();
  if (Bookmark.empty())
    InternalFirst();
  else
    InternalGotoBookmark(Bookmark.data());
  Resync(0);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(FState)) NotEditingError();
  DataEvent(TDataEvent::deUpdateRecord, 0);
}

void TDataSet::InternalPost() {
  // Stops at the first required data field left null; read-only and calculated fields are not
  // asked for. Raised inside Post's error loop, it reaches OnPostError like a failed write.
  for (TField* Field : FFields)
    if (Field->Required() && !Field->ReadOnly() && Field->FieldKind() == TFieldKind::fkData && Field->IsNull())
      DatabaseError(FormatMsg(SFieldRequired, {Field->DisplayName()}));
}

void TDataSet::Post() {
  // Links write their values before the state is tested and before DoBeforePost sees the record.
  UpdateRecord();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforePost();
  RunWithErrorEvent(
      [this] {
        // A search since the edit began (a lookup) may have moved the cursor off the record.
        if (FState == TDataSetState::dsEdit) PlaceCursorOnActiveRecord();
        InternalPost();
      },
      OnPostError);
  // Reached only after a successful write: a failed one leaves the dataset in its edit state with
  // the entered values.
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Remembered now because SetState is about to overwrite it.
  const bool WasInsert = FState == TDataSetState::dsInsert;
  // For an inserted record this finds the neighbour whose bookmark it borrowed, so Resync drops
  // the new record and shows that neighbour.
  PlaceCursorOnActiveRecord();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  DoAfterCancel();
  if (WasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (FState == TDataSetState::dsInsert || FState == TDataSetState::dsSetKey) {
    // A new record was never stored, so deleting it just means giving it up.
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(SDataSetEmpty);
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  RunWithErrorEvent(
      [this] {
        PlaceCursorOnActiveRecord();
        InternalDelete();
      },
      OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  // When the deleted record can no longer be read, Resync moves to the next one, or to the prior
  // one if it was the last.
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

// ---- bookmarks -------------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark Result;
  // A new record has no row of its own to return to, so it gives an empty bookmark, as a closed or
  // empty dataset does.
  if (!Active() || FRecordCount == 0 || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return Result;
  Result.resize(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(ActiveBuffer(), Result.data());
  return Result;
}

void TDataSet::CheckBookmarkSize(const TBookmark& Bookmark) const {
  if (!Bookmark.empty() && Bookmark.size() != static_cast<size_t>(FBookmarkSize)) DatabaseError(SInvalidBookmark);
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  // The subclass reads BookmarkSize bytes: a bookmark of another size (taken before the bookmark
  // format changed) would be read past its end.
  CheckBookmarkSize(Bookmark);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  // The bookmarked record itself must still exist, or this raises instead of settling on a
  // neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const uint8_t*) { return false; }

int32_t TDataSet::CompareBookmarks(const uint8_t*, const uint8_t*) { return 0; }

// ---- block reads -------------------------------------------------------------------------------------

void TDataSet::SetBlockReadSize(int32_t Value) {
  if (Value > 0) {
    // Pending edits are posted or cancelled before the block-read state replaces the edit state.
    CheckBrowseMode();
    FBlockReadSize = Value;
    SetState(TDataSetState::dsBlockRead);
    return;
  }
  FBlockReadSize = 0;
  if (FState != TDataSetState::dsBlockRead) return;
  SetState(TDataSetState::dsBrowse);
  // DataEvent holds back moves during a block read, so the links must now catch up with the active
  // record.
  DataEvent(TDataEvent::deDataSetChange, 0);
}

// ---- events ------------------------------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == TDataEvent::deFieldChange) {
    TField* Field = reinterpret_cast<TField*>(Info);
    // A change to a calculated field neither marks the record modified nor starts another
    // calculation.
    if (!Field->Calculated()) {
      FModified = true;
      if (FState != TDataSetState::dsSetKey && AutoCalcFields) GetCalcFields(ActiveBuffer());
    }
    if (Field->OnChange) Field->OnChange(Field);
  } else if (Event == TDataEvent::dePropertyChange) {
    FFieldDefs.SetUpdated(false);
  } else if (Event == TDataEvent::deDataSetChange || Event == TDataEvent::deLayoutChange) {
    FScrollShift = 0;  // links take their window from the active record again
  }
  const bool Moves = Event == TDataEvent::deDataSetChange || Event == TDataEvent::deDataSetScroll ||
                     Event == TDataEvent::deLayoutChange;
  if (Moves && FState == TDataSetState::dsBlockRead) return;
  // State changes pass even while controls are disabled, so links keep a correct Active and
  // Editing. Moves and value changes are merged into FPendingChange for EnableControls to report.
  if (FDisableCount != 0 && Event != TDataEvent::deUpdateState) {
    if (Moves || Event == TDataEvent::deRecordChange || Event == TDataEvent::deFieldChange) FPendingChange = true;
    return;
  }
  // By index: a handler may detach a source while the event goes round.
  for (size_t I = 0; I < FDataSources.size(); ++I) FDataSources[I]->DataEvent(Event, Info);
}

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  // Before opening completes there are no records to make room for; OpenCursor counts the links
  // itself.
  if (FInternalOpenComplete) UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) { std::erase(FDataSources, Source); }

// Climbs from Source to its dataset and on to that dataset's own source, until it meets this
// dataset or a master without one. TDataSource::IsLinkedTo searches the other way, down through
// the details.
bool TDataSet::IsLinkedTo(TDataSource* Source) {
  while (Source) {
    TDataSet* Master = Source->DataSet();
    if (!Master) return false;
    if (Master == this) return true;
    Source = Master->GetDataSource();
  }
  return false;
}

}  // namespace nox
