// The table component: opening a table, field and index definitions, the active index, key
// buffers, key search, ranges, master-detail and provider support.
#include "noxtable.h"

#include "noxcollation.h"
#include "noxcommon.h"
#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdatabase.h"
#include "noxdatabasemgr.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxsessionmgr.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// Runs an engine call under the wrapping rule; an engine abort answers Aborted.
template <class T, class F>
T EngineCall(F&& Call, T Aborted) {
  try {
    return Call();
  } catch (const ENOXAbortException&) {
    return Aborted;
  } catch (...) {
    // Called inside the handler, while the caught exception is still current. It must not return,
    // because this path has no value to give back.
    RaiseComponentError();
  }
}

// Runs an engine call under the wrapping rule.
template <class F>
void EngineCall(F&& Call) {
  // An abort is not singled out here: it reaches RaiseComponentError like other exceptions. Use
  // the overload with an Aborted value where the caller has to carry on after an abort.
  try {
    Call();
  } catch (...) {
    RaiseComponentError();
  }
}

// Appends Name to a ";"-separated list.
void AppendName(String& List, const String& Name) {
  // The separator goes in only when the list already has text: "" plus "A" gives "A", and adding
  // "B" gives "A;B".
  if (!List.empty()) List += u';';
  List += Name;
}

}  // namespace

TNOXTable::TNOXTable(TComponent* AOwner) : TNOXDBDataSet(AOwner), FIndexDefs(this), FMasterLink(this) {
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TNOXTable::~TNOXTable() {
  // The close has to happen here, while the object is still a TNOXTable: once the base destructor
  // runs, virtual calls no longer reach this class's CloseCursor and BeforeCloseCursor. A failure
  // is handed to the application, since an exception must not leave a destructor.
  try {
    Close();
  } catch (...) {
    HandleApplicationException(this);
  }
  FMasterLink.SetDataSource(nullptr);
}

// ---- properties ----------------------------------------------------------------------------------------------

void TNOXTable::SetExclusive(bool Value) {
  // The flag is read when CreateCursor opens the table, so changing it on an open table would have
  // no effect on the cursor in use.
  CheckInactive();
  FExclusive = Value;
}

void TNOXTable::SetTableName(const String& Value) {
  // While the component is loading, the name is stored with neither the inactive check nor the
  // change event.
  if (IsLoading()) {
    FTableName = Value;
    return;
  }
  // This comes before the comparison, so even assigning the present name is refused on an open
  // table.
  CheckInactive();
  if (Value == FTableName) return;
  FTableName = Value;
  // The event comes back through DataEvent, which marks the index definitions stale for the new
  // table.
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TNOXTable::SetIndexName(const String& Value) { SetIndex(Value, false); }

void TNOXTable::SetIndexFieldNames(const String& Value) { SetIndex(Value, true); }

void TNOXTable::SetMasterFields(const String& Value) { FMasterLink.SetFieldNames(Value); }

void TNOXTable::SetMasterSource(TDataSource* Value) {
  // The loop is refused before the link is touched, so the previous master source stays in place.
  if (Value && IsLinkedTo(Value)) DatabaseError(SCircularDataLink);
  FMasterLink.SetDataSource(Value);
}

void TNOXTable::DataEvent(TDataEvent Event, intptr_t Info) {
  // Marked stale before the event is passed on, so a listener that asks for the index definitions
  // during the event does not get the old ones.
  if (Event == TDataEvent::dePropertyChange) FIndexDefs.SetUpdated(false);
  TNOXDBDataSet::DataEvent(Event, Info);
}

// ---- opening and closing -------------------------------------------------------------------------------------

std::unique_ptr<TNOXCursor> TNOXTable::OpenTableCursor(bool OpenReadOnly, bool OpenExclusive) {
  if (FTableName.empty()) DatabaseError(SMissingTableName);
  // Splits at the first dot: "Sales.Orders" gives schema "Sales" and table "Orders", "Orders"
  // gives an empty schema, and "A.B.C" gives "A" and "B.C".
  const size_t Dot = FTableName.find(u'.');
  const String Schema = Dot == String::npos ? String() : FTableName.substr(0, Dot);
  const String Table = Dot == String::npos ? FTableName : FTableName.substr(Dot + 1);
  std::unique_ptr<TNOXCursor> Cursor;
  EngineCall([&] { Cursor.reset(DBHandle()->OpenTable(Schema, Table, OpenReadOnly, OpenExclusive)); });
  return Cursor;
}

// Returns a cursor the caller takes over. Until the release at the end a unique_ptr holds it, so a
// missing index or an engine failure frees the cursor and leaves nothing open.
TNOXCursor* TNOXTable::CreateCursor() {
  if (UseExistingHandle()) return TNOXDBDataSet::CreateCursor();
  FIndexDefs.SetUpdated(false);
  // Field definitions need no index: a chosen one that is not there fails the opening only.
  if (FInfoOpen) return OpenTableCursor(true, false).release();
  std::unique_ptr<TNOXCursor> Cursor = OpenTableCursor(ReadOnly(), FExclusive);
  if (!FIndexName.empty()) {
    String Name = FIndexName;
    if (FFieldsIndex) {
      // A field list such as "CustNo;OrderNo" must first become an index name. The definitions are
      // built from the cursor just opened, which is not yet the table's handle. BuildIndexDefs
      // marks them up to date, so the lookup in IndexNameFor needs no second cursor.
      BuildIndexDefs(*Cursor);
      Name = IndexNameFor(FIndexName, true);
    }
    EngineCall([&] { Cursor->SetActiveIndexName(Name); });
  }
  return Cursor.release();
}

// The order matters: FillMasterRange writes through the index fields into key buffers, so the
// index field count and the buffers must both exist first. A master link with no fields leaves the
// table unranged.
void TNOXTable::AfterOpenCursor() {
  ReadIndexInfo();
  AllocKeyBuffers();
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
    FillMasterRange();
    PutRangeInEffect();
  }
}

void TNOXTable::BeforeCloseCursor() {
  FreeKeyBuffers();
  FIndexFieldCount = 0;
  FKeySize = 0;
}

void TNOXTable::RecreateCursorRows() {
  // Without allocated key buffers there is nothing to carry over, so the base work is enough.
  if (!FKeyBuffers[0].Buffer) {
    TNOXDBDataSet::RecreateCursorRows();
    return;
  }
  std::array<TNOXSavedKeyBuffer, KeyBufferCount> Keys;
  // The key rows are written out as bytes before the cursor rows are recreated and loaded back
  // afterwards, so pending keys and the record of the range in effect survive.
  SaveKeyBuffers(Keys);
  TNOXDBDataSet::RecreateCursorRows();
  LoadKeyBuffers(Keys);
}

void TNOXTable::CloseCursor() {
  // Read before the base close, which may end caching. The link detached by SaveFilters is then
  // put back whether the close succeeds or throws, so the master properties are not lost.
  const bool WasCaching = CachingUpdates();
  try {
    TNOXDBDataSet::CloseCursor();
  } catch (...) {
    if (WasCaching) RestoreMasterLink();
    throw;
  }
  if (WasCaching) RestoreMasterLink();
}

// ---- cached updates --------------------------------------------------------------------------------------------

void TNOXTable::SaveFilters() {
  TNOXDBDataSet::SaveFilters();
  SaveKeyBuffers(FSaveKeyBuffers);
  FSaveMasterSource = MasterSource();
  FSaveMasterFields = MasterFields();
  // The saved source is no longer held by the link, so the table asks to be told of its
  // destruction; Notification then drops the pointer instead of leaving it dangling.
  if (FSaveMasterSource) FSaveMasterSource->FreeNotification(this);
  // Detaching the link can call MasterChanged or MasterDisabled. The flag makes both return at
  // once, so the keys just saved and the range are not altered by the detachment.
  FLinkSuspended = true;
  FMasterLink.SetDataSource(nullptr);
  FMasterLink.SetFieldNames(String());
  FLinkSuspended = false;
}

void TNOXTable::ClearFilters() {
  TNOXDBDataSet::ClearFilters();
  // Also clears the copies of the range in effect, when there was one, so they do not describe a
  // range the cursor no longer has.
  CancelCursorRange();
}

void TNOXTable::RestoreFilters() {
  TNOXDBDataSet::RestoreFilters();
  RestoreMasterLink();
  LoadKeyBuffers(FSaveKeyBuffers);
  if (FMasterLink.Active() && !FMasterLink.Fields().empty()) FillMasterRange();
  PutRangeInEffect();
}

void TNOXTable::RestoreMasterLink() {
  // The member is emptied first and the local copy used from here on. If the source was destroyed
  // meanwhile, Notification has already set it to null and the link is restored without a source.
  TDataSource* Source = FSaveMasterSource;
  FSaveMasterSource = nullptr;
  if (Source) Source->RemoveFreeNotification(this);
  // Suspended again so that reattaching does not apply a range halfway through; the caller decides
  // when the master values are used.
  FLinkSuspended = true;
  FMasterLink.SetFieldNames(FSaveMasterFields);
  FMasterLink.SetDataSource(Source);
  FLinkSuspended = false;
  FSaveMasterFields.clear();
}

void TNOXTable::Notification(TComponent* AComponent, TOperation Operation) {
  TNOXDBDataSet::Notification(AComponent, Operation);
  // Covers only the source held aside by SaveFilters; other removals are left to the base class.
  if (Operation == TOperation::opRemove && AComponent == FSaveMasterSource) FSaveMasterSource = nullptr;
}

void TNOXTable::SaveKeyBuffers(std::array<TNOXSavedKeyBuffer, KeyBufferCount>& Saved) {
  for (size_t I = 0; I < FKeyBuffers.size(); ++I) {
    const TNOXKeyBuffer& Key = FKeyBuffers[I];
    Saved[I].Modified = Key.Modified;
    Saved[I].FieldCount = Key.FieldCount;
    // An empty Row marks a slot that had no buffer, and LoadKeyBuffers clears the matching key
    // when it meets one.
    Saved[I].Row.clear();
    if (!Key.Buffer) continue;
    TNOXMemoryStream Stream(Handle()->CharacterSet());
    BufferRow(Key.Buffer).Save(Stream);
    Saved[I].Row.resize(static_cast<size_t>(Stream.Size()));
    // Saving left the position at the end of the data, so the stream is rewound before the bytes
    // are copied out.
    Stream.SetPosition(0);
    Stream.Read(Saved[I].Row.data(), Stream.Size());
  }
}

void TNOXTable::LoadKeyBuffers(const std::array<TNOXSavedKeyBuffer, KeyBufferCount>& Saved) {
  for (size_t I = 0; I < FKeyBuffers.size(); ++I) {
    TNOXKeyBuffer& Key = FKeyBuffers[I];
    // A slot with no buffer now has nowhere to load into, so its saved key is passed over.
    if (!Key.Buffer) continue;
    if (Saved[I].Row.empty()) {
      ClearKeyBuffer(Key);
      continue;
    }
    Key.Modified = Saved[I].Modified;
    Key.FieldCount = Saved[I].FieldCount;
    TNOXMemoryStream Stream(Handle()->CharacterSet());
    Stream.Write(Saved[I].Row, 0, static_cast<int32_t>(Saved[I].Row.size()));
    Stream.SetPosition(0);
    BufferRow(Key.Buffer).Load(Stream);
  }
}

void TNOXTable::InitFieldDefs() {
  if (IsCursorOpen()) {
    TNOXDBDataSet::InitFieldDefs();
    return;
  }
  // The previous flag value is kept and restored on both paths, so a nested or failed call does
  // not leave the database in field-list mode.
  const bool Was = SetDatabaseFlag(TNOXDatabaseFlag::dbfFieldList, true);
  // Tells CreateCursor to open the table read-only, non-exclusive and without the chosen index,
  // whatever the component's own settings. It must be reset even on failure, or the next real
  // opening would be made that way too.
  FInfoOpen = true;
  try {
    TNOXDBDataSet::InitFieldDefs();
  } catch (...) {
    FInfoOpen = false;
    SetDatabaseFlag(TNOXDatabaseFlag::dbfFieldList, Was);
    throw;
  }
  FInfoOpen = false;
  SetDatabaseFlag(TNOXDatabaseFlag::dbfFieldList, Was);
}

// ---- index definitions ---------------------------------------------------------------------------------------

void TNOXTable::BuildIndexDefs(TNOXCursor& Cursor) {
  FIndexDefs.Clear();
  TNOXCursorIndexes& Indexes = Cursor.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    TNOXIndex* Index = Indexes.GetIndex(I);
    // Hidden and text indexes get no definition, so they cannot be found by field list or listed
    // by GetIndexNames.
    if (Index->Hidden() || Index->IndexType() == itText) continue;
    TIndexOptions Options = 0;
    if (Index->IndexType() == itPrimaryKey) Options |= ixPrimary;
    if (Index->IndexType() == itUnique) Options |= ixUnique;
    String Fields, DescFields, CaseInsFields;
    TNOXIndexColumns& Columns = Index->IndexColumns();
    // One pass builds three lists in index column order. For columns A and B, with B descending
    // and case-insensitive, Fields is "A;B" and both DescFields and CaseInsFields are "B".
    for (int32_t C = 0; C < Columns.Count(); ++C) {
      TNOXIndexColumn* Column = Columns.GetIndexColumn(C);
      const String Name = Column->GetSourceColumn()->GetName();
      AppendName(Fields, Name);
      if (Column->Descending()) AppendName(DescFields, Name);
      if (CollationHasFlag(static_cast<uint32_t>(Column->Collation()), CollationCaseInsensitiveBit))
        AppendName(CaseInsFields, Name);
    }
    TIndexDef& Def = FIndexDefs.Add(Index->GetName(), Fields, Options);
    Def.DescFields = DescFields;
    Def.CaseInsFields = CaseInsFields;
  }
  // Set only after the whole list is built, so a failure partway does not pass off a partial list
  // as current.
  FIndexDefs.SetUpdated(true);
}

void TNOXTable::UpdateIndexDefs() {
  if (FIndexDefs.Updated()) return;
  const bool Was = SetDatabaseFlag(TNOXDatabaseFlag::dbfIndexList, true);
  try {
    FieldDefs().Update();
    std::unique_ptr<TNOXCursor> Own;
    TNOXCursor* Cursor = Handle();
    // An open table lends its cursor. A closed one is opened read-only and non-exclusive just for
    // this, and Own closes that cursor when the block ends, also on an exception.
    if (!Cursor) {
      Own = OpenTableCursor(true, false);
      Cursor = Own.get();
    }
    EngineCall([&] { BuildIndexDefs(*Cursor); });
  } catch (...) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfIndexList, Was);
    throw;
  }
  SetDatabaseFlag(TNOXDatabaseFlag::dbfIndexList, Was);
}

void TNOXTable::GetIndexNames(std::vector<String>& List) {
  FIndexDefs.Update();
  List.clear();
  for (int32_t I = 0; I < FIndexDefs.Count(); ++I) List.push_back(FIndexDefs.Items(I).Name);
}

// ---- the active index ------------------------------------------------------------------------------------------

String TNOXTable::IndexNameFor(const String& Value, bool FieldsIndex) {
  // With FieldsIndex false the value already is an index name, and an empty value stays empty;
  // neither needs the definitions.
  if (!FieldsIndex || Value.empty()) return Value;
  FIndexDefs.Update();
  TIndexDef* Def = FIndexDefs.FindIndexForFields(Value);
  if (!Def) DatabaseError(FormatMsg(SNoIndexForFields, {Value}));
  return Def->Name;
}

void TNOXTable::SetIndex(const String& Value, bool FieldsIndex) {
  // Both parts are compared, because the same text can be an index name in one mode and a field
  // list in the other.
  if (FieldsIndex == FFieldsIndex && Value == FIndexName) return;
  if (Active()) {
    CheckBrowseMode();
    // The switch comes before the new setting is stored, so if it throws, the properties keep the
    // old index.
    SwitchIndex(IndexNameFor(Value, FieldsIndex));
    // SwitchIndex dropped the range and cleared the keys, so a linked detail has to rebuild its
    // range on the fields of the new index.
    if (FMasterLink.Active() && !FMasterLink.Fields().empty()) MasterChanged();
  }
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (Active()) Resync(0);
}

void TNOXTable::SwitchIndex(const String& Name) {
  // The range belongs to the old index's columns, so it goes before the index changes. The cursor
  // is then put on the active record, which keeps the current row as the position when SetIndex
  // resynchronizes.
  CancelCursorRange();
  PlaceCursorOnActiveRecord();
  EngineCall([&] { Handle()->SetActiveIndexName(Name); });
  FKeySize = 0;
  FIndexFieldCount = 0;
  // The count is remembered because the record buffers are dropped while the bookmark format is
  // reset, then allocated again in the same number.
  const int32_t Count = BufferCount();
  FreeKeyBuffers();
  SetBufferCount(0);
  try {
    ResetBookmarkFormat();
    AllocKeyBuffers();
    SetBufferCount(Count);
  } catch (...) {
    try {
      // With the buffers only partly rebuilt the table cannot go on working, so it is closed
      // before the error is passed on.
      Close();
    } catch (...) {
      // The switch's own failure is the one to report.
    }
    throw;
  }
  ReadIndexInfo();
}

void TNOXTable::ReadIndexInfo() {
  // Zeroed first, so a cursor without an active index reports no index fields; FillKeyBuffer then
  // raises SNoFieldIndexes and GetIsIndexField answers false.
  FIndexFieldCount = 0;
  FKeySize = 0;
  TNOXIndex* Index = Handle()->ActiveIndexObject();
  if (!Index) return;
  TNOXIndexColumns& Columns = Index->IndexColumns();
  FIndexFieldCount = Columns.Count();
  for (int32_t C = 0; C < Columns.Count(); ++C) FKeySize += KeyColumnSize(*Columns.GetIndexColumn(C)->GetSourceColumn());
}

// Goes from index column to source column, then to the cursor column showing it, then to the field
// bound to that column. Name is set only when the result is null, for the caller's message. There
// must be an active index and Index must be in its range.
TField* TNOXTable::FieldOfIndexColumn(int32_t Index, String& Name) {
  const TNOXColumn& Source = *Handle()->ActiveIndexObject()->IndexColumns().GetIndexColumn(Index)->GetSourceColumn();
  TNOXCursorColumns& CursorColumns = Handle()->CursorColumns();
  int32_t Position = -1;
  for (int32_t C = 0; C < CursorColumns.Count() && Position < 0; ++C)
    if (CursorColumns.GetCursorColumn(C)->SourceColumnID() == Source.ID()) Position = C;
  if (Position < 0) {
    Name = Source.GetName();  // the row ID: no cursor column shows it
    return nullptr;
  }
  for (int32_t F = 0; F < FieldCount(); ++F) {
    TField* Field = Fields(F);
    // Positions count from 0 and field numbers from 1, so cursor column 2 belongs to the field
    // with FieldNo 3. Calculated fields are passed over, as no cursor column backs them.
    if (!Field->Calculated() && Field->FieldNo() == Position + 1) return Field;
  }
  Name = Position < FieldDefs().Count() ? FieldDefs().Items(Position).Name : CursorColumns.GetCursorColumn(Position)->GetName();
  return nullptr;
}

TField* TNOXTable::IndexFields(int32_t Index) {
  // FIndexFieldCount is 0 without an active index, so this check also protects FieldOfIndexColumn
  // from a null index.
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError(SFieldIndexError);
  String Name;
  TField* Field = FieldOfIndexColumn(Index, Name);
  if (!Field) DatabaseError(FormatMsg(SIndexFieldMissing, {Name}));
  return Field;
}

void TNOXTable::SetIndexFields(int32_t Index, const TNOXVariant& Value) { IndexFields(Index)->SetAsVariant(Value); }

bool TNOXTable::GetIsIndexField(TField* Field) {
  if (!Field || Field->Calculated()) return false;
  String Name;
  for (int32_t I = 0; I < FIndexFieldCount; ++I)
    if (FieldOfIndexColumn(I, Name) == Field) return true;
  return false;
}

int32_t TNOXTable::PhysicalRecordCount() {
  CheckActive();
  // A table can be active without a cursor of its own; it then counts 0 rows.
  if (!Handle()) return 0;
  int32_t Count = 0;
  EngineCall([&] { Count = Handle()->GetTotalRowCount(); });
  return Count;
}

bool TNOXTable::Ranged() {
  if (!Active() || !Handle()) return false;
  bool InEffect = false;
  EngineCall([&] { InEffect = Handle()->GetRangeInEffect(); });
  return InEffect;
}

// ---- key buffers -----------------------------------------------------------------------------------------------

void TNOXTable::AllocKeyBuffers() {
  // Each slot gets a full record buffer, initialized at once, because the comparisons and copies
  // read the rows whether or not a key was ever entered.
  for (TNOXKeyBuffer& Key : FKeyBuffers) {
    Key.Buffer = AllocRecordBuffer();
    ClearKeyBuffer(Key);
  }
}

void TNOXTable::FreeKeyBuffers() {
  for (TNOXKeyBuffer& Key : FKeyBuffers) {
    FreeRecordBuffer(Key.Buffer);
    Key.Modified = false;
    Key.FieldCount = 0;
  }
  // FKeyBuffer points at one of these slots, whose buffer is now released; null makes
  // GetActiveRecordBuffer answer null for a key edit.
  FKeyBuffer = nullptr;
}

void TNOXTable::ClearKeyBuffer(TNOXKeyBuffer& Key) {
  Key.Modified = false;
  Key.FieldCount = 0;
  BufferRow(Key.Buffer).Initialize();
}

void TNOXTable::CopyKeyBuffer(const TNOXKeyBuffer& Source, TNOXKeyBuffer& Dest) {
  Dest.Modified = Source.Modified;
  Dest.FieldCount = Source.FieldCount;
  BufferRow(Dest.Buffer).Assign(BufferRow(Source.Buffer));
}

bool TNOXTable::KeyBuffersDiffer(const TNOXKeyBuffer& A, const TNOXKeyBuffer& B) {
  // Compare answers true for equal rows, hence the negation. The modified flag and field count
  // take part too, so two keys with equal values but counts 1 and 2 still differ.
  return A.Modified != B.Modified || A.FieldCount != B.FieldCount || !BufferRow(A.Buffer).Compare(BufferRow(B.Buffer));
}

TRecordBuffer TNOXTable::GetActiveRecordBuffer() {
  // This is what lets ordinary field assignments fill a key: in the dsSetKey state, fields read
  // and write the selected key buffer instead of the current record.
  if (State() == TDataSetState::dsSetKey) return FKeyBuffer ? FKeyBuffer->Buffer : nullptr;
  return TNOXDBDataSet::GetActiveRecordBuffer();
}

void TNOXTable::EditKeyBuffer(int32_t Index, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = &FKeyBuffers[static_cast<size_t>(Index)];
  // The old key is saved before any clearing, so Cancel can bring it back even after SetKey or
  // SetRangeStart has emptied the buffer.
  CopyKeyBuffer(*FKeyBuffer, FKeyBuffers[kiSave]);
  if (Clear) ClearKeyBuffer(*FKeyBuffer);
  SetState(TDataSetState::dsSetKey);
  // Modified() stands for the key while it is edited; it starts from the key's own flag, and Post
  // stores it back there.
  SetModified(FKeyBuffer->Modified);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TNOXTable::SetKey() { EditKeyBuffer(kiLookup, true); }
void TNOXTable::EditKey() { EditKeyBuffer(kiLookup, false); }
void TNOXTable::SetRangeStart() { EditKeyBuffer(kiRangeStart, true); }
void TNOXTable::SetRangeEnd() { EditKeyBuffer(kiRangeEnd, true); }
void TNOXTable::EditRangeStart() { EditKeyBuffer(kiRangeStart, false); }
void TNOXTable::EditRangeEnd() { EditKeyBuffer(kiRangeEnd, false); }

int32_t TNOXTable::KeyFieldCount() {
  if (State() != TDataSetState::dsSetKey) NotEditingError();
  // The state check comes first because FKeyBuffer is only sure to point at a key during a key
  // edit.
  return FKeyBuffer->FieldCount;
}

void TNOXTable::SetKeyFieldCount(int32_t Value) {
  if (State() != TDataSetState::dsSetKey) NotEditingError();
  FKeyBuffer->FieldCount = Value;
}

void TNOXTable::Post() {
  TNOXDBDataSet::Post();
  // Record edits are finished by the base call; what remains here is ending a key edit. The key is
  // kept but nothing is searched or ranged until GotoKey or ApplyRange is called.
  if (State() != TDataSetState::dsSetKey) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  FKeyBuffer->Modified = Modified();
  SetState(TDataSetState::dsBrowse);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TNOXTable::Cancel() {
  TNOXDBDataSet::Cancel();
  if (State() != TDataSetState::dsSetKey) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  // Puts back the key saved by EditKeyBuffer, with its modified flag and field count.
  CopyKeyBuffer(FKeyBuffers[kiSave], *FKeyBuffer);
  SetState(TDataSetState::dsBrowse);
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TNOXTable::FillKeyBuffer(int32_t Index, const TVariantArray& Values) {
  if (FIndexFieldCount == 0) DatabaseError(SNoFieldIndexes);
  // The edited key, modified flag and state are borrowed for the fill and restored on both paths,
  // so callers see no state change. The target buffer itself is not restored: after a failure it
  // may hold only some of the values.
  TNOXKeyBuffer* Edited = FKeyBuffer;
  const bool WasModified = Modified();
  FKeyBuffer = &FKeyBuffers[static_cast<size_t>(Index)];
  const TDataSetState Saved = SetTempState(TDataSetState::dsSetKey);
  try {
    ClearKeyBuffer(*FKeyBuffer);
    SetModified(false);
    // Values go to index fields by position: {10, "A"} fills the first two index columns and sets
    // FieldCount to 2. More values than index columns raise an error from IndexFields.
    for (size_t I = 0; I < Values.size(); ++I) {
      TField* Field = IndexFields(static_cast<int32_t>(I));
      // A 64-bit value for a large-integer field is assigned directly as such, not through the
      // general variant conversion.
      if (Values[I].Kind == TNOXVariantKind::Int64 && Field->DataType() == ftLargeint)
        Field->SetAsLargeInt(Values[I].Int);
      else
        Field->SetAsVariant(Values[I]);
    }
    FKeyBuffer->Modified = Modified();
    FKeyBuffer->FieldCount = static_cast<int32_t>(Values.size());
  } catch (...) {
    RestoreState(Saved);
    SetModified(WasModified);
    FKeyBuffer = Edited;
    throw;
  }
  RestoreState(Saved);
  SetModified(WasModified);
  FKeyBuffer = Edited;
}

void TNOXTable::PopulateKey(TNOXKeyBuffer& Key) {
  // A count of 0 means no number was given and is passed as -1; a count of 2 is passed as 2. An
  // empty value list also ends up as -1.
  Handle()->PopulateKey(BufferRow(Key.Buffer), Key.FieldCount == 0 ? -1 : Key.FieldCount);
}

// ---- key search -------------------------------------------------------------------------------------------------

bool TNOXTable::GotoKeyBuffer(bool Nearest) {
  CheckBrowseMode();
  // Runs before the outcome is known, so a failed exact search has a before-scroll without an
  // after-scroll.
  DoBeforeScroll();
  CursorPosChanged();
  TNOXKeyBuffer& Key = FKeyBuffers[kiLookup];
  const bool Found = EngineCall<bool>(
      [&] {
        PopulateKey(Key);
        return Handle()->Find(BufferRow(Key.Buffer).KeyValues(), Nearest, false);
      },
      false);
  // A hit must resynchronize on that exact row. A nearest search with no exact match accepts the
  // row the cursor landed on, so rmExact is left out. A failed exact search leaves the shown
  // records alone.
  if (Found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  } else if (Nearest) {
    Resync(rmCenter);
    DoAfterScroll();
  }
  return Found;
}

bool TNOXTable::GotoKey() { return GotoKeyBuffer(false); }

void TNOXTable::GotoNearest() { GotoKeyBuffer(true); }

bool TNOXTable::FindKey(const TVariantArray& KeyValues) {
  CheckBrowseMode();
  // The number of values becomes the key's field count, so giving one value for a two-column index
  // searches on the first column only.
  FillKeyBuffer(kiLookup, KeyValues);
  return GotoKey();
}

void TNOXTable::FindNearest(const TVariantArray& KeyValues) {
  CheckBrowseMode();
  FillKeyBuffer(kiLookup, KeyValues);
  GotoNearest();
}

void TNOXTable::GotoCurrent(TNOXTable& Table) {
  CheckBrowseMode();
  Table.CheckBrowseMode();
  // Row values only make sense in the same table, so both names must match, ignoring case.
  if (!SameTextIgnoreCase(DatabaseName(), Table.DatabaseName()) || !SameTextIgnoreCase(FTableName, Table.TableName()))
    DatabaseError(SIncompatibleTables);
  TRecordBuffer Source = Table.GetActiveRecordBuffer();
  if (!Source) return;
  DoBeforeScroll();
  CursorPosChanged();
  // An abort answers false and ends the method before the shown records are resynchronized.
  if (!EngineCall<bool>(
          [&] {
            Handle()->SetToRowValues(Table.BufferRow(Source).Values());
            return true;
          },
          false))
    return;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ---- ranges --------------------------------------------------------------------------------------------------------

void TNOXTable::SetRange(const TVariantArray& StartValues, const TVariantArray& EndValues) {
  CheckBrowseMode();
  // Both keys are filled before anything is applied. If either fill fails, the range in effect
  // stays as it was.
  FillKeyBuffer(kiRangeStart, StartValues);
  FillKeyBuffer(kiRangeEnd, EndValues);
  ApplyRange();
}

// Answers true only if a new range was set on the cursor. The kiCurRange keys mirror what the
// cursor has, so applying an unchanged range costs no engine call and does not move the table.
bool TNOXTable::PutRangeInEffect() {
  TNOXKeyBuffer& Start = FKeyBuffers[kiRangeStart];
  TNOXKeyBuffer& End = FKeyBuffers[kiRangeEnd];
  if (!KeyBuffersDiffer(Start, FKeyBuffers[kiCurRangeStart]) && !KeyBuffersDiffer(End, FKeyBuffers[kiCurRangeEnd]))
    return false;
  const bool Applied = EngineCall<bool>(
      [&] {
        PopulateKey(Start);
        PopulateKey(End);
        Handle()->SetRange(BufferRow(Start.Buffer).KeyValues(), BufferRow(End.Buffer).KeyValues());
        return true;
      },
      false);
  // After an abort the mirrors are not updated, so a later attempt still sees a difference and
  // tries again.
  if (!Applied) return false;
  CopyKeyBuffer(Start, FKeyBuffers[kiCurRangeStart]);
  CopyKeyBuffer(End, FKeyBuffers[kiCurRangeEnd]);
  return true;
}

void TNOXTable::ApplyRange() {
  CheckBrowseMode();
  // Goes to the first row only for a new range; applying the same one again keeps the current
  // position.
  if (PutRangeInEffect()) First();
}

bool TNOXTable::CancelCursorRange() {
  const bool Cancelled = EngineCall<bool>(
      [&] {
        if (!Handle()->GetRangeInEffect()) return false;
        Handle()->CancelRange();
        return true;
      },
      false);
  if (Cancelled) {
    // The start and end keys keep their values, but clearing these mirrors makes them differ
    // again, so a later ApplyRange can bring the cancelled range back.
    ClearKeyBuffer(FKeyBuffers[kiCurRangeStart]);
    ClearKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  }
  return Cancelled;
}

void TNOXTable::CancelRange() {
  CheckBrowseMode();
  // Done before cancelling, so the resynchronization starts from the record the user was on rather
  // than from wherever the cursor stood.
  PlaceCursorOnActiveRecord();
  if (CancelCursorRange()) Resync(0);
}

// ---- master-detail -----------------------------------------------------------------------------------------------

void TNOXTable::FillMasterRange() {
  TVariantArray Values;
  for (TField* Field : FMasterLink.Fields()) Values.push_back(Field->AsVariant());
  FillKeyBuffer(kiRangeStart, Values);
  // Set even when assigning the values did not mark the key. A cleared mirror has this flag false,
  // so the first master range is seen as new even if its values match an initialized row.
  FKeyBuffers[kiRangeStart].Modified = true;
  // Start and end are the same key, so the detail shows just the rows whose leading index fields
  // equal the master's values.
  CopyKeyBuffer(FKeyBuffers[kiRangeStart], FKeyBuffers[kiRangeEnd]);
}

void TNOXTable::MasterChanged() {
  if (FLinkSuspended) return;
  CheckBrowseMode();
  FillMasterRange();
  ApplyRange();
}

void TNOXTable::MasterDisabled() {
  if (FLinkSuspended) return;
  try {
    CancelRange();
  } catch (...) {
    // The detail simply shows all rows when its range cannot be cancelled cleanly.
  }
}

void TNOXTable::DoOnNewRecord() {
  if (FMasterLink.Active()) {
    const std::vector<TField*>& Master = FMasterLink.Fields();
    // Pairs by position: the first master field fills the first index field, and so on. This
    // precedes the base processing, so the new detail row already carries its link values there.
    for (size_t I = 0; I < Master.size(); ++I) IndexFields(static_cast<int32_t>(I))->Assign(*Master[I]);
  }
  TNOXDBDataSet::DoOnNewRecord();
}

TIndexDef* TNOXTable::ActiveIndexDef() {
  FIndexDefs.Update();
  // No chosen index means no definition; callers decide on their own fallback.
  if (FIndexName.empty()) return nullptr;
  return FFieldsIndex ? FIndexDefs.FindIndexForFields(FIndexName) : FIndexDefs.Find(FIndexName);
}

bool TNOXTable::IndexFieldsExist(const TIndexDef& Def) {
  for (const String& Name : SplitFieldNames(Def.Fields))
    if (!FindField(Name)) return false;
  return true;
}

TIndexDef* TNOXTable::FirstIndexDefWith(TIndexOptions Options) {
  // Any one of the given option bits is enough. The definitions are not refreshed here, so callers
  // update them first. Definitions naming a field the dataset lacks are passed over.
  for (int32_t I = 0; I < FIndexDefs.Count(); ++I) {
    TIndexDef& Def = FIndexDefs.Items(I);
    if ((Def.Options & Options) != 0 && IndexFieldsExist(Def)) return &Def;
  }
  return nullptr;
}

void TNOXTable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* Master = MasterSource() ? MasterSource()->DataSet() : nullptr;
  if (!Master || FMasterLink.FieldNames().empty()) return;
  MasterFields = Master->GetFieldList(FMasterLink.FieldNames());
  TIndexDef* Def = ActiveIndexDef();
  // Without a chosen index, the primary key's definition is used. The detail list takes all fields
  // of the index, so it can be longer than the master list.
  if (!Def)
    for (int32_t I = 0; I < FIndexDefs.Count() && !Def; ++I)
      if ((FIndexDefs.Items(I).Options & ixPrimary) != 0) Def = &FIndexDefs.Items(I);
  if (Def) DetailFields = GetFieldList(Def->Fields);
}

// ---- posting and deleting ----------------------------------------------------------------------------------------

void TNOXTable::WithSessionHooks(const std::function<void()>& Action) {
  TNOXSession* Session = Database() ? Database()->Session() : nullptr;
  TNOXSessionManager* Manager = Session && Session->Connected() ? Session->Handle() : nullptr;
  // With no connected session there is nothing to attach to, and the action runs without progress
  // or messages.
  if (!Manager) {
    Action();
    return;
  }
  Manager->OnProgress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  Manager->OnStatusMessage = [this](StringView Message) { DoStatusMessage(String(Message)); };
  Manager->OnLogMessage = [this](StringView Message) { DoLogMessage(String(Message)); };
  // The handlers capture this table but sit on the session's manager, so they are removed on
  // success and failure alike; left behind, they could call a table that no longer exists.
  const auto Clear = [Manager] {
    Manager->OnProgress = nullptr;
    Manager->OnStatusMessage = nullptr;
    Manager->OnLogMessage = nullptr;
  };
  try {
    Action();
  } catch (...) {
    Clear();
    throw;
  }
  Clear();
}

void TNOXTable::InternalPost() {
  WithSessionHooks([this] { TNOXDBDataSet::InternalPost(); });
}

void TNOXTable::InternalDelete() {
  WithSessionHooks([this] { TNOXDBDataSet::InternalDelete(); });
}

void TNOXTable::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}

void TNOXTable::DoStatusMessage(const String& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}

void TNOXTable::DoLogMessage(const String& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}

// ---- provider support ------------------------------------------------------------------------------------------------

void TNOXTable::PSSetCommandText(const String& CommandText) {
  // An empty text is ignored rather than clearing the table name.
  if (!CommandText.empty()) SetTableName(CommandText);
}

std::vector<TIndexDef> TNOXTable::PSGetIndexDefs(TIndexOptions IndexTypes) {
  FIndexDefs.Update();
  std::vector<TIndexDef> Result;
  for (int32_t I = 0; I < FIndexDefs.Count(); ++I) {
    const TIndexDef& Def = FIndexDefs.Items(I);
    // 0 asks for all definitions; otherwise one shared option bit is enough. The results are
    // copies, unaffected by later updates of the list.
    if (IndexTypes == 0 || (Def.Options & IndexTypes) != 0) Result.push_back(Def);
  }
  return Result;
}

std::unique_ptr<TIndexDef> TNOXTable::PSGetDefaultOrder() {
  TIndexDef* Def = ActiveIndexDef();
  // The chosen index is used only if the dataset has its fields; then come the first usable
  // primary and unique definitions. The caller gets its own copy, or null.
  if (!Def || !IndexFieldsExist(*Def)) Def = FirstIndexDefWith(ixPrimary);
  if (!Def) Def = FirstIndexDefWith(ixUnique);
  return Def ? std::make_unique<TIndexDef>(*Def) : nullptr;
}

String TNOXTable::PSGetKeyFields() {
  try {
    FIndexDefs.Update();
    // FirstIndexDefWith takes the first usable unique definition in list order.
    TIndexDef* Def = FirstIndexDefWith(ixUnique);
    // A primary key identifies rows as well as a unique constraint does.
    if (!Def) Def = FirstIndexDefWith(ixPrimary);
    if (Def) return Def->Fields;
  } catch (...) {
    // No key fields when the definitions cannot be read.
  }
  return String();
}

void TNOXTable::PSSetParams(const TParams& Params) {
  if (Params.Count() > 0) {
    // Opened first, because resolving index fields needs a live cursor and its active index.
    Open();
    const auto Assign = [&] {
      for (int32_t I = 0; I < Params.Count(); ++I) {
        const TParam& Param = Params.Items(I);
        // An unnamed parameter goes to the index field at its own place in the whole list: if
        // parameter 0 is named and parameter 1 is not, the latter fills index field 1.
        TField* Field = Param.Name().empty() ? IndexFields(I) : &FieldByName(Param.Name());
        Field->SetAsVariant(Param.Value());
      }
    };
    try {
      // The same values are assigned to both ends, giving a range of rows equal to the parameters.
      // No field count is set, so PopulateKey passes -1 for both keys.
      SetRangeStart();
      Assign();
      SetRangeEnd();
      Assign();
    } catch (...) {
      // A parameter without a field leaves the table browsing, its range in effect unchanged.
      Cancel();
      throw;
    }
    ApplyRange();
  } else if (Active()) {
    // An empty parameter list means no restriction, so an open table drops its range; a closed one
    // is not opened for it.
    CancelRange();
  }
  PSReset();
}

}  // namespace nox
