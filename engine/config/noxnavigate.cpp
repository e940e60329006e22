// Navigators, cursor columns and mapped column lists, cursor indexes and bookmark columns, the
// value lists of cursors. Cursor rows and their record are in noxnavigate_row.cpp.
#include "noxnavigate.h"

#include "noxcursor.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

// ---- navigator -------------------------------------------------------------------------------------

bool TNOXNavigator::IsValidPosition(int32_t, int32_t, bool& StopSearch) {
  // Cleared here so that a True left by an earlier check cannot end the caller's walk.
  StopSearch = false;
  return true;
}

int32_t TNOXNavigator::GetReadAhead(int32_t, int32_t, int32_t) { return 1; }

// The base neither moves nor touches FoundChanges; a navigator that has to position itself
// overrides this and Last.
bool TNOXNavigator::First(bool&) { return true; }

bool TNOXNavigator::Last(bool&) { return true; }

// Forward: on to the first acceptable row, or back from the end to the last one. True when done
// (a row was accepted or a move found changes), False when no row is acceptable.
bool TNOXNavigator::WalkForward(bool& FoundChanges) {
  // The moves below may change BoF, so its value at entry is kept and put back once a row is
  // accepted.
  const bool SavedBoF = FBOF;
  bool StopSearch = false;
  while (!FEOF) {
    if (IsValidPosition(GetRowNumber(), ndForward, StopSearch)) {
      FBOF = SavedBoF;
      return true;
    }
    // A stop in this direction only ends the forward pass; the backward pass still gets its turn.
    // A stop there ends the whole walk with False.
    if (StopSearch) break;
    Next(FoundChanges);
    // True here means "leave the navigator alone": ValidatePosition then does not initialise it,
    // and the caller learns of the changes through FoundChanges. The saved BoF is not put back on
    // this path.
    if (FoundChanges) return true;
  }
  // Without this reset, an IsValidPosition that leaves the flag untouched would end the backward
  // pass at its first refused row.
  StopSearch = false;
  while (!FBOF) {
    if (IsValidPosition(GetRowNumber(), ndBackward, StopSearch)) {
      FBOF = SavedBoF;
      // The navigator stands on an acceptable row, yet EoF is set to say that nothing acceptable
      // lay ahead. With rows 1 to 3, only row 1 acceptable and a start on row 2, rows 2 and 3 are
      // refused, the second loop comes back to row 1, and the caller sees row 1 with EoF.
      FEOF = true;
      return true;
    }
    if (StopSearch) return false;
    Prior(FoundChanges);
    if (FoundChanges) return true;
  }
  return false;
}

// The mirror of WalkForward.
bool TNOXNavigator::WalkBackward(bool& FoundChanges) {
  // Here EoF is the flag to preserve, since a backward walk reports running out through BoF.
  const bool SavedEoF = FEOF;
  bool StopSearch = false;
  while (!FBOF) {
    if (IsValidPosition(GetRowNumber(), ndBackward, StopSearch)) {
      FEOF = SavedEoF;
      return true;
    }
    if (StopSearch) break;
    Prior(FoundChanges);
    if (FoundChanges) return true;
  }
  StopSearch = false;
  while (!FEOF) {
    if (IsValidPosition(GetRowNumber(), ndForward, StopSearch)) {
      // Nothing acceptable lay behind, so BoF is set although the navigator rests on a valid row
      // found further ahead.
      FBOF = true;
      FEOF = SavedEoF;
      return true;
    }
    if (StopSearch) return false;
    Next(FoundChanges);
    if (FoundChanges) return true;
  }
  return false;
}

void TNOXNavigator::ValidatePosition(int32_t Direction, bool& FoundChanges) {
  // An IsValidPosition override may itself move the navigator and so end up here again; the flag
  // keeps that from recursing.
  if (FValidating) return;
  FValidating = true;
  try {
    // The row count is tested first, so with no rows neither walk runs and IsValidPosition is not
    // asked about a row that does not exist.
    const bool Done = GetRowCount() > 0 &&
                      (IsBackwardDirection(Direction) ? WalkBackward(FoundChanges) : WalkForward(FoundChanges));
    if (!Done) {
      // The flags are set after Initialize, which may set them its own way; both together mean "no
      // acceptable row".
      Initialize();
      FBOF = true;
      FEOF = true;
    }
  } catch (...) {
    // If the flag stayed set after an exception, every later call would return at the top without
    // checking anything.
    FValidating = false;
    throw;
  }
  FValidating = false;
}

// ---- cursor columns --------------------------------------------------------------------------------

// A record that does not fit the cursor's columns or the bytes left.
[[noreturn]] static void RaiseBadCursorRecord() {
  throw ENOXException(ErrCursorStream, FormatMsg(MsgCursorStream, {RsnCursorRecord}));
}

TNOXCursorColumn::TNOXCursorColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

// Gives nullptr both for a column without a parent and for one whose parent is another kind of
// list.
TNOXCursorColumns* TNOXCursorColumn::CursorColumns() const { return dynamic_cast<TNOXCursorColumns*>(Parent()); }

TNOXColumn* TNOXCursorColumn::SourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  TNOXCursorColumns* List = CursorColumns();
  // This nullptr is not cached, so a column asked too early still finds its source once it is in a
  // cursor's list.
  if (List == nullptr || List->Cursor() == nullptr) return nullptr;
  FSourceColumn = static_cast<TNOXColumn*>(List->Cursor()->Columns().FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

// Setting the ID along with the pointer keeps both in step, so a lookup after ResetReferences
// finds the same column again. A null Column gives ID 0.
void TNOXCursorColumn::SetSourceColumn(TNOXColumn* Column) {
  FSourceColumn = Column;
  FSourceColumnID = Column != nullptr ? Column->ID() : 0;
}

String TNOXCursorColumn::GetTypeName() const { return u"column"; }

void TNOXCursorColumn::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  // Only the cached pointer goes; the ID stays, and the next SourceColumn call looks the column up
  // again.
  FSourceColumn = nullptr;
}

void TNOXCursorColumn::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXCursorColumn*>(FromObject)) {
    FSourceColumnID = From->FSourceColumnID;
    FSourceColumn = nullptr;  // the other column's cache may belong to another cursor
  }
}

bool TNOXCursorColumn::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXCursorColumn*>(ObjectToCompare);
  // An object that is not a cursor column is judged by the base comparison alone.
  return Other == nullptr || Other->FSourceColumnID == FSourceColumnID;
}

void TNOXCursorColumn::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  // Written whether or not CRCOnly is set, so a change of source column also changes what a
  // checksum is taken over.
  Stream.WriteInteger(FSourceColumnID);
}

void TNOXCursorColumn::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  if (Stream.Available() < 4) RaiseBadCursorRecord();
  FSourceColumnID = Stream.ReadInteger();
  // The cached pointer belonged to the ID held before the load.
  FSourceColumn = nullptr;
}

TNOXCursorColumns::TNOXCursorColumns(TNOXCursor* OwnerCursor) : TNOXCursorColumns(OwnerCursor, true) {}

TNOXCursorColumns::TNOXCursorColumns(TNOXCursor* OwnerCursor, bool OwnsObjects)
    : TNOXCatalogObjects(nullptr, nullptr, OwnsObjects), FCursor(OwnerCursor) {
  // The base gets neither a configuration nor a catalog, so the character set has to come from the
  // cursor, if there is one.
  if (OwnerCursor != nullptr) SetCatalogCharacterSet(OwnerCursor->CharacterSet());
}

String TNOXCursorColumns::GetTypeName() const { return u"column"; }

TNOXConfigObject* TNOXCursorColumns::CreateObject() { return new TNOXCursorColumn(Config(), Catalog()); }

void TNOXMappedCursorColumns::Save(TNOXMemoryStream& Stream, bool) {
  Stream.WriteInteger(Count());
  // Position is the column's place in the cursor's own list, not its place i in this one. A
  // mapping of the columns at 4 and 1 is written as 2, 4, 1, which is 12 bytes.
  for (int32_t i = 0; i < Count(); ++i) Stream.WriteInteger(Objects(i)->Position());
}

void TNOXMappedCursorColumns::Load(TNOXMemoryStream& Stream) {
  Clear();
  if (Stream.Available() < 4) RaiseBadCursorRecord();
  const int32_t StoredCount = Stream.ReadInteger();
  // The product is taken in 64 bits: a stored count of 1073741824 times 4 is 4294967296, which
  // does not fit in 32 bits and could slip past the check. After this test the loop cannot run out
  // of bytes.
  if (StoredCount < 0 || int64_t(StoredCount) * 4 > Stream.Available()) RaiseBadCursorRecord();
  TNOXCursorColumns& Source = Cursor()->CursorColumns();
  for (int32_t i = 0; i < StoredCount; ++i) {
    const int32_t Position = Stream.ReadInteger();
    // The position comes from the stream, so it is checked before it is used as an index; a record
    // saved from a cursor with more columns fails here. The columns added stay owned by the
    // cursor's list.
    if (Position < 0 || Position >= Source.Count()) RaiseBadCursorRecord();
    Add(Source.GetCursorColumn(Position));
  }
}

TNOXMappedColumns::TNOXMappedColumns() : TNOXColumns(nullptr, nullptr, false) {}

void TNOXMappedColumns::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  auto* From = dynamic_cast<TNOXMappedCursorColumns*>(FromObject);
  if (From == nullptr) {
    // Only references: laying the referenced columns out again would move them in their own rows.
    TNOXCatalogObjects::Assign(FromObject, CopyReferences);
    return;
  }
  Clear();
  // The order of the mapping is kept, and SourceColumn looks up any column not resolved yet. The
  // list then points at the cursor's own column objects, not at copies.
  for (int32_t i = 0; i < From->Count(); ++i) Add(From->GetCursorColumn(i)->SourceColumn());
}

// ---- cursor indexes and bookmark columns -----------------------------------------------------------

TNOXCursorIndexes::TNOXCursorIndexes(TNOXCursor* OwnerCursor) : TNOXIndexes(nullptr, nullptr), FCursor(OwnerCursor) {
  // Unlike in TNOXCursorColumns, the cursor is used unchecked and must not be null.
  SetCatalogCharacterSet(OwnerCursor->CharacterSet());
}

TNOXColumns* TNOXCursorIndexes::GetColumns() const { return &FCursor->Columns(); }

TNOXBookmarkColumn::TNOXBookmarkColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXIndexColumn(OwnerConfig, OwnerCatalog) {}

String TNOXBookmarkColumn::GetTypeName() const { return u"bookmark column"; }

TNOXColumn* TNOXBookmarkColumn::GetSourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  auto* List = dynamic_cast<TNOXBookmarkColumns*>(Parent());
  if (List == nullptr || List->Columns() == nullptr) return nullptr;
  // Resolved against the columns given to the bookmark list, so the column must already be in that
  // list. The two nullptr cases above are not cached and are tried again on the next call.
  FSourceColumn = static_cast<TNOXColumn*>(List->Columns()->FindByID(SourceColumnID(), true));
  return FSourceColumn;
}

void TNOXBookmarkColumn::ResetReferences() {
  TNOXIndexColumn::ResetReferences();
  FSourceColumn = nullptr;
}

void TNOXBookmarkColumn::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXIndexColumn::Assign(FromObject, CopyReferences);
  // Takes over the already resolved column instead of dropping the cache as
  // TNOXCursorColumn::Assign does, so both objects point at the same TNOXColumn.
  if (auto* From = dynamic_cast<TNOXIndexColumn*>(FromObject)) FSourceColumn = From->GetSourceColumn();
}

TNOXBookmarkColumns::TNOXBookmarkColumns(TNOXColumns* ColumnsToUse)
    : TNOXIndexColumns(nullptr, nullptr), FColumns(ColumnsToUse) {}

String TNOXBookmarkColumns::GetTypeName() const { return u"bookmark column"; }

TNOXConfigObject* TNOXBookmarkColumns::CreateObject() { return new TNOXBookmarkColumn(Config(), Catalog()); }

// ---- cursor row values -----------------------------------------------------------------------------

TNOXCursorRowValues::TNOXCursorRowValues(TNOXCursorRow* OwnerRow, TNOXColumns* ColumnsToUse, bool CreateComputed)
    : TNOXRowValues(OwnerRow->Cursor()->CharacterSet(), ColumnsToUse, CreateComputed), FCursorRow(OwnerRow) {
  // The row must have its buffer stream before its values are made, because BufferStream
  // dereferences it. The values work on that stream without owning it.
  SetBufferStream(&OwnerRow->BufferStream());
}

void TNOXCursorRowValues::ReadBlobStream(int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) {
  // A read uses the version the row holds, whereas WriteBlobStream passes on the version its
  // caller gives.
  FCursorRow->Cursor()->ReadBlob(FCursorRow->Version(), BlockNumber, Stream, Compressed);
}

void TNOXCursorRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size,
                                          int32_t Compression, TNOXMemoryStream& Stream) {
  // BlockNumber and Size are passed by reference, so the cursor can hand back where the BLOB went.
  FCursorRow->Cursor()->WriteBlob(RowVersion, BlockNumber, Size, Compression, Stream);
}

void TNOXCursorRowValues::EvaluateComputedColumn(TNOXExprToken* Tokens, TNOXValue& Value) {
  // Passing this list lets the expression work on the values of the same row.
  FCursorRow->Cursor()->EvaluateColumnExpression(Tokens, Value, *this);
}

// ---- free-standing value lists and key values ------------------------------------------------------

// A contained value typed like Column, with the given collation.
static std::unique_ptr<TNOXValue> NewTypedValue(int32_t CharacterSet, const TNOXColumn& Column, int32_t Collation) {
  // Collation is a separate argument because an index column can have another collation than the
  // column it stands on.
  auto Value = std::make_unique<TNOXContainedValue>(CharacterSet);
  Value->SetDataType(Column.DataType());
  Value->SetSubType(Column.SubType());
  Value->SetLength(Column.Length());
  Value->SetScale(Column.Scale());
  Value->SetCollation(Collation);
  return Value;
}

TNOXContainedCursorColumnValues::TNOXContainedCursorColumnValues(TNOXCursorColumns* OwnerCursorColumns)
    : TNOXValues(OwnerCursorColumns->Cursor()->CharacterSet()), FCursorColumns(OwnerCursorColumns) {
  SetCapacity(OwnerCursorColumns->Count());
  // The qualified call bypasses virtual dispatch, as a derived class is not yet constructed here.
  // CreateValue reads FCursorColumns, which the initialiser list has already set.
  for (int32_t i = 0; i < OwnerCursorColumns->Count(); ++i) Add(TNOXContainedCursorColumnValues::CreateValue(i).release());
}

std::unique_ptr<TNOXValue> TNOXContainedCursorColumnValues::CreateValue(int32_t index) {
  if (index < 0 || index >= FCursorColumns->Count()) return nullptr;
  // Every cursor column must resolve to a source column by now, since the result is dereferenced
  // at once.
  const TNOXColumn& Column = *FCursorColumns->GetCursorColumn(index)->SourceColumn();
  return NewTypedValue(CharacterSet(), Column, Column.Collation());
}

// Index column i of the cursor's active index, or nullptr.
static TNOXIndexColumn* ActiveIndexColumn(const TNOXCursor& Cursor, int32_t Index) {
  TNOXIndex* Active = Cursor.ActiveIndexObject();
  // With two index columns, 0 and 1 give a column and 2 gives nullptr, which the two helpers below
  // turn into collation 0 and ascending.
  if (Active == nullptr || Index < 0 || Index >= Active->IndexColumns().Count()) return nullptr;
  return Active->IndexColumns().GetIndexColumn(Index);
}

static int32_t ActiveCollation(const TNOXCursor& Cursor, int32_t Index) {
  const TNOXIndexColumn* Column = ActiveIndexColumn(Cursor, Index);
  return Column != nullptr ? Column->Collation() : 0;
}

static bool ActiveDescending(const TNOXCursor& Cursor, int32_t Index) {
  const TNOXIndexColumn* Column = ActiveIndexColumn(Cursor, Index);
  return Column != nullptr && Column->Descending();
}

TNOXCursorKeyValues::TNOXCursorKeyValues(TNOXCursorRow* OwnerRow)
    : TNOXKeyValues(OwnerRow->Cursor()->CharacterSet()), FCursorRow(OwnerRow) {}

int32_t TNOXCursorKeyValues::GetColumnCollation(int32_t index) const {
  // Asked of the cursor on each call, so the answer follows a change of the active index.
  return ActiveCollation(*FCursorRow->Cursor(), index);
}

bool TNOXCursorKeyValues::GetColumnDescending(int32_t index) const {
  return ActiveDescending(*FCursorRow->Cursor(), index);
}

int32_t TNOXCursorKeyValues::GetRowID() const {
  const TNOXIndex* Active = FCursorRow->Cursor()->ActiveIndexObject();
  if (Active == nullptr) return 0;
  const int32_t Type = Active->IndexType();
  // Index type 1, for example, yields 0 here, while type 2 goes on to the row's first value.
  if (Type != 0 && Type != 2 && Type != 3) return 0;
  const TNOXValues& Values = FCursorRow->Values();
  return Values.Count() > 0 ? Values[0].AsInteger() : 0;
}

TNOXContainedCursorKeyValues::TNOXContainedCursorKeyValues(TNOXCursor* OwnerCursor)
    : TNOXKeyValues(OwnerCursor->CharacterSet(), true), FCursor(OwnerCursor) {
  // Without an active index the list stays empty. The number and types of the values are fixed by
  // the index active now, while the collation and direction methods consult the one active when
  // they are called, so make a new list after switching indexes.
  if (TNOXIndex* Active = OwnerCursor->ActiveIndexObject()) {
    const int32_t n = Active->IndexColumns().Count();
    SetCapacity(n);
    for (int32_t i = 0; i < n; ++i) Add(TNOXContainedCursorKeyValues::CreateValue(i).release());
  }
}

std::unique_ptr<TNOXValue> TNOXContainedCursorKeyValues::CreateValue(int32_t index) {
  TNOXIndexColumn* Column = ActiveIndexColumn(*FCursor, index);
  if (Column == nullptr) return nullptr;
  // Type, length and scale come from the source column, the collation from the index column, so
  // that the key compares as the index orders it.
  return NewTypedValue(CharacterSet(), *Column->GetSourceColumn(), Column->Collation());
}

int32_t TNOXContainedCursorKeyValues::GetColumnCollation(int32_t index) const { return ActiveCollation(*FCursor, index); }

bool TNOXContainedCursorKeyValues::GetColumnDescending(int32_t index) const { return ActiveDescending(*FCursor, index); }

}  // namespace nox
