// The abstract cursor: owned descriptions, errors, row locks, filter skipping, current-row matching,
// active-index bookkeeping, keys, column mapping and index search.
#include "noxcursor.h"

#include <algorithm>

#include "noxcollation.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

// The column list is made first because the bookmark columns are built on a pointer to it, while
// the cursor columns and the index list get the cursor itself. The navigation flags stay false
// until UpdateBoFEoF runs.
TNOXCursor::TNOXCursor(StringView CursorName, int32_t CharacterSetToUse, bool OpenReadOnly, bool OpenExclusive)
    : FName(CursorName), FCharacterSet(CharacterSetToUse), FReadOnly(OpenReadOnly), FExclusive(OpenExclusive) {
  FColumns = std::make_unique<TNOXColumns>(nullptr, nullptr);
  FColumns->SetCatalogCharacterSet(CharacterSetToUse);
  FCursorColumns = std::make_unique<TNOXCursorColumns>(this);
  FBookmarkColumns = std::make_unique<TNOXBookmarkColumns>(FColumns.get());
  FIndexes = std::make_unique<TNOXCursorIndexes>(this);
  FRowLocks = std::make_unique<TNOXRowLocks>();
}

TNOXCursor::~TNOXCursor() {
  // Rows still handed out outlive the cursor as rows of their own.
  for (TNOXCursorRow* Row = FLentRows; Row != nullptr;) {
    // The link is read before it is cleared below; otherwise the walk would end after the first
    // row.
    TNOXCursorRow* Next = Row->FNextLent;
    Row->FLender = nullptr;
    Row->FPriorLent = Row->FNextLent = nullptr;
    Row = Next;
  }
  FLentRows = nullptr;
  // The spare row and the lists go before FColumns, which the bookmark columns point to, so
  // nothing is destroyed after the columns it refers to.
  FSpareRow.reset();
  FRowLocks.reset();
  FIndexes.reset();
  FBookmarkColumns.reset();
  FCursorColumns.reset();
  FColumns.reset();
}

// The range check also covers the base answer of -1. With 3 indexes only 0 to 2 give an object.
TNOXIndex* TNOXCursor::ActiveIndexObject() const {
  const int32_t Active = GetActiveIndex();
  return Active >= 0 && Active < FIndexes->Count() ? FIndexes->GetIndex(Active) : nullptr;
}

// ---- errors and flags ------------------------------------------------------------------------------

void TNOXCursor::RaiseReadOnlyError() {
  throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {FName, RsnReadOnlyCursor}));
}

void TNOXCursor::RaiseFilterError(StringView Msg) { throw ENOXException(ErrFilter, FormatMsg(MsgFilter, {Msg})); }

void TNOXCursor::CheckReadOnly() {
  if (FReadOnly) RaiseReadOnlyError();
}

// The base GetBoF and GetEoF return these same copies, so a cursor that overrides neither keeps
// its flags unchanged here.
void TNOXCursor::UpdateBoFEoF() {
  FBOF = GetBoF();
  FEOF = GetEoF();
}

// ---- rows and locks --------------------------------------------------------------------------------

bool TNOXCursor::GetRowLocked() { return FRowLocks->Find(GetRowNumber()); }

// The base records the row's number only; the retry count and wait time are not used.
void TNOXCursor::LockRow(TNOXCursorRow& RowToLock, int32_t, int32_t) { FRowLocks->Add(this, RowToLock.Number(), true); }

void TNOXCursor::UnlockRow(TNOXCursorRow& RowToUnlock) { FRowLocks->Remove(RowToUnlock.Number()); }

void TNOXCursor::UnlockAllRows() { FRowLocks->RemoveAll(); }

// At most one spare row exists. One that no longer fits the columns is freed at once, but one of
// the other computed-columns kind is kept for a later call while a new row is made for this one.
// Both ways end in LendRow, so that the row can come back through TakeBackRow.
std::unique_ptr<TNOXCursorRow> TNOXCursor::CreateRow(bool CreateComputedColumns) {
  if (FSpareRow && !FSpareRow->FitsCursorColumns()) FSpareRow.reset();
  std::unique_ptr<TNOXCursorRow> Row;
  if (FSpareRow && FSpareRow->Values().CreateComputedColumns() == CreateComputedColumns) {
    Row = std::move(FSpareRow);
    Row->SetSpare(false);
    Row->ClearAsNew();
  } else {
    Row = std::make_unique<TNOXCursorRow>(this, CreateComputedColumns);
  }
  LendRow(*Row);
  return Row;
}

// Puts the row at the head of the list. With A lent, lending B gives B -> A and A's prior link
// becomes B. The links live in the rows, so nothing is allocated and nothing can fail.
void TNOXCursor::LendRow(TNOXCursorRow& Row) noexcept {
  Row.FLender = this;
  Row.FPriorLent = nullptr;
  Row.FNextLent = FLentRows;
  if (FLentRows != nullptr) FLentRows->FPriorLent = &Row;
  FLentRows = &Row;
}

// The result decides ownership: after true FSpareRow owns the row and the caller must not destroy
// it; after false the caller goes on freeing it. The row is unlinked in both cases.
bool TNOXCursor::TakeBackRow(TNOXCursorRow& Row) noexcept {
  // A row without a prior one is the head, so the list start moves instead of a neighbour's link.
  if (Row.FPriorLent != nullptr)
    Row.FPriorLent->FNextLent = Row.FNextLent;
  else
    FLentRows = Row.FNextLent;
  if (Row.FNextLent != nullptr) Row.FNextLent->FPriorLent = Row.FPriorLent;
  Row.FLender = nullptr;
  Row.FPriorLent = Row.FNextLent = nullptr;
  if (FSpareRow) return false;
  FSpareRow.reset(&Row);
  Row.SetSpare(true);
  return true;
}

void TNOXCursor::InitializeRow(TNOXCursorRow& NewRow) { NewRow.Initialize(); }

void TNOXCursor::GetRowToEdit(TNOXCursorRow& Row) {
  // A row that showed no row number is never another.
  const int32_t Shown = Row.Number(), ShownVersion = Row.Version();
  // This call overwrites Row, which is why the number and version it showed were saved above.
  GetCurrentRow(Row, true);
  // The version catches a reused slot: a row shown as number 7, version 3 is refused if slot 7 now
  // holds version 5. With a shown number below 1 there is nothing to compare and the current row
  // is taken.
  if (Shown >= 1 && (Row.Number() != Shown || Row.Version() != ShownVersion)) RefuseEdit(Row);
}

void TNOXCursor::RefuseEdit(TNOXCursorRow& Row) {
  // Must come before the throw: the caller only sees the exception and would leave the lock in
  // place.
  Cancel(Row);
  throw ENOXException(ErrRowDeleted, FormatMsg(MsgRowDeleted, {u"cursor", Name()}));
}

void TNOXCursor::CloneCurrentRow(TNOXCursorRow& NewRow) {
  GetCurrentRow(NewRow, false);
  // With number and update counter at zero the copy no longer passes for the stored row;
  // GetRowToEdit treats a number below 1 as showing no row.
  NewRow.SetNumber(0);
  NewRow.SetUpdateCounter(0);
  if (NewRow.Values().Count() > 0) NewRow.Values()[0].SetAsInteger(0);
  NewRow.Values().LoadBlobStreams();
  NewRow.Values().SetModified(true);
}

// ---- filter skipping and matching ------------------------------------------------------------------

bool TNOXCursor::CurrentRowAccepted() {
  // Needs a filter row, which SkipFilteredRows checks before calling. ReadCurrentRow is used
  // because it applies no filter handling of its own.
  ReadCurrentRow(*FFilterRow);
  // An event that leaves Accept alone accepts the row.
  bool Accept = true;
  FOnFilterRow(Accept);
  return Accept;
}

bool TNOXCursor::SkipFilteredRows(int32_t Direction) {
  UpdateBoFEoF();
  // The event looks at FilterRow: without one there is nothing it could judge.
  if (!FOnFilterRow || FFilterRow == nullptr || GetRowCount() < 1) return true;
  // Stays true only while the cursor has not moved, so an accepted row reached after a step still
  // returns false.
  bool Result = true;
  const bool Backward = IsBackwardDirection(Direction);
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    // Pass 0 goes in the wanted direction and pass 1 the other way. For a backward direction pass
    // 0 gives true != true, so backward, and pass 1 gives false != true, so forward.
    const bool Forward = (Pass == 0) != Backward;
    while (!(Forward ? FEOF : FBOF)) {
      if (CurrentRowAccepted()) return Result;
      if (Forward) {
        // The unfiltered steps are needed here: Next and Prior end in SkipFilteredRows and would
        // call back into this loop.
        MoveNext();
        FEOF = GetEoF();
      } else {
        MovePrior();
        FBOF = GetBoF();
      }
      Result = false;
    }
  }
  return Result;
}

bool TNOXCursor::CurrentRowMatches(TNOXMappedCursorColumns& Columns, TNOXValues& Values, int32_t PartialLength,
                                   bool CaseInsensitive) {
  // Both flags set means there is no current row. These are the copies, so they must be up to date
  // before the call.
  if (FBOF && FEOF) return false;
  // The row is freed on return and can become the spare, so a search that calls this row after row
  // need not build a new one each time.
  std::unique_ptr<TNOXCursorRow> Row = CreateRow(true);
  TNOXMappedColumns Mapped;
  Mapped.Assign(&Columns, true);
  ReadCurrentRow(*Row);
  return Row->Values().Compare(Values, PartialLength, CaseInsensitive, Mapped) == 0;
}

int32_t TNOXCursor::GetPartialKeyLength(const TNOXKeyValues& KeyValues) const {
  TNOXIndex* Active = ActiveIndexObject();
  const int32_t Last = KeyValues.Count() - 1;
  // An empty key gives Last = -1, and a key with more values than the index has columns has no
  // column for its last value; both answer 0.
  if (Last < 0 || Active == nullptr || Last >= Active->IndexColumns().Count()) return 0;
  const TNOXColumn* Column = Active->IndexColumns().GetIndexColumn(Last)->GetSourceColumn();
  if (Column == nullptr || Column->DataType() != dtChar) return 0;
  // A key of 5 and "Smi" on an index whose second column is dtChar gives 3.
  return KeyValues[Last].GetLength();
}

// ---- indexes and keys ------------------------------------------------------------------------------

void TNOXCursor::SetActiveIndex(int32_t Value) {
  // An override must call this before it stores its new number: once GetActiveIndex already
  // answers Value, the call returns here and the bookmark columns stay those of the former index.
  // Numbers out of range are ignored without an error.
  if (Value == GetActiveIndex() || Value < 0 || Value >= FIndexes->Count()) return;
  TNOXIndex* Index = FIndexes->GetIndex(Value);
  FBookmarkColumns->Assign(&Index->IndexColumns(), true);
  FBookmarkRowID = Index->IndexType() != 1;
  FActiveIndexName = Index->GetName();
  // The filter row's bookmark values belong to the former index's columns.
  if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
}

void TNOXCursor::SetActiveIndexName(StringView Value) {
  if (SameTextIgnoreCase(Value, FActiveIndexName)) return;
  int32_t Position = -1;
  if (!Value.empty()) {
    // With true an unknown name raises, so the result can be used without a null check.
    Position = FIndexes->FindByName(Value, true)->Position();
  } else {
    // If neither type is found, Position stays negative and the active index is left as it is.
    Position = FIndexes->GetIndexNumberForType(1);
    if (Position < 0) Position = FIndexes->GetIndexNumberForType(0);
  }
  if (Position >= 0) SetActiveIndex(Position);
}

void TNOXCursor::PopulateKey(TNOXCursorRow& Row, int32_t ColumnCount) {
  TNOXCursorKeyValues& Key = Row.KeyValues();
  // Cleared before the index is looked up, so without an active index the key ends up empty.
  Key.DeleteAll();
  TNOXIndex* Active = ActiveIndexObject();
  if (Active == nullptr) return;
  TNOXIndexColumns& IndexColumns = Active->IndexColumns();
  // For an index of 3 columns, -1 and 5 both give 3, and 2 gives 2.
  const int32_t n = ColumnCount == -1 ? IndexColumns.Count() : std::min(ColumnCount, IndexColumns.Count());
  // The values are added in index order, which can differ from their order in the row.
  for (int32_t i = 0; i < n; ++i)
    Key.Add(Row.Values().Item(IndexColumns.GetIndexColumn(i)->GetSourceColumn()->Position()));
}

TNOXIndex* TNOXCursor::GetIndexForColumns(TNOXMappedCursorColumns& Columns, bool CaseInsensitive) {
  for (int32_t i = 0; i < FIndexes->Count(); ++i) {
    TNOXIndex* Index = FIndexes->GetIndex(i);
    TNOXIndexColumns& IndexColumns = Index->IndexColumns();
    // An index may have more columns than asked for, but not fewer.
    if (Index->IndexType() == 4 || IndexColumns.Count() < Columns.Count()) continue;
    bool Matches = true;
    for (int32_t c = 0; c < Columns.Count() && Matches; ++c) {
      TNOXIndexColumn* IndexColumn = IndexColumns.GetIndexColumn(c);
      const TNOXColumn* Source = Columns.GetCursorColumn(c)->SourceColumn();
      // Columns are compared place by place: an index on A, B, C serves A, B but not B, A. The
      // collation counts for character columns only.
      Matches = IndexColumn->SourceColumnID() == Source->ID() &&
                (Source->DataType() != dtChar ||
                 CaseInsensitive == CollationHasFlag(static_cast<uint32_t>(IndexColumn->Collation()),
                                                     CollationCaseInsensitiveBit));
    }
    // The first match in list order wins, not the closest. An empty column list matches the first
    // index that is not a text index.
    if (Matches) return Index;
  }
  return nullptr;
}

// ---- column mapping --------------------------------------------------------------------------------

void TNOXCursor::MapDefaultTableColumns() {
  for (int32_t i = 0; i < FColumns->Count(); ++i) {
    TNOXColumn* Column = FColumns->GetColumn(i);
    if (Column->Hidden()) continue;
    auto* CursorColumn = static_cast<TNOXCursorColumn*>(FCursorColumns->GetNewObject());
    CursorColumn->SetSourceColumn(Column);
    CursorColumn->SetName(Column->GetName());
    CursorColumn->SetDescription(Column->Description());
    CursorColumn->SetReadOnly(Column->ReadOnly());
    try {
      // The list takes the object over only when Add succeeds; if it throws, the object is still
      // ours to delete.
      FCursorColumns->Add(CursorColumn);
    } catch (...) {
      delete CursorColumn;
      throw;
    }
  }
}

std::unique_ptr<TNOXMappedCursorColumns> TNOXCursor::GetColumnsForNames(StringView ColumnNames) {
  auto Result = std::make_unique<TNOXMappedCursorColumns>(this);
  while (!ColumnNames.empty()) {
    const size_t Separator = ColumnNames.find(u';');
    const StringView Piece = ColumnNames.substr(0, Separator);
    // A trailing ";" adds no name: "ID; Name;" gives "ID", then " Name", then an empty rest that
    // ends the loop.
    ColumnNames = Separator == StringView::npos ? StringView() : ColumnNames.substr(Separator + 1);
    Result->Add(FCursorColumns->FindByName(TrimLeftChar(Piece, u' '), true));
  }
  return Result;
}

std::unique_ptr<TNOXMappedCursorColumns> TNOXCursor::GetColumnsForNames(std::span<const String> ColumnNames) {
  auto Result = std::make_unique<TNOXMappedCursorColumns>(this);
  // Names are looked up as given, neither split nor trimmed.
  for (const String& Name : ColumnNames) Result->Add(FCursorColumns->FindByName(Name, true));
  return Result;
}

std::unique_ptr<TNOXMappedCursorColumns> TNOXCursor::GetColumnsForIndex(int32_t IndexNumber) {
  auto Result = std::make_unique<TNOXMappedCursorColumns>(this);
  // The active index can itself be -1, so the range check has to follow this replacement.
  if (IndexNumber == -1) IndexNumber = GetActiveIndex();
  if (IndexNumber < 0 || IndexNumber >= FIndexes->Count()) return Result;
  TNOXIndexColumns& IndexColumns = FIndexes->GetIndex(IndexNumber)->IndexColumns();
  // The lookup goes by the source column's name, so a cursor column must carry that name, as
  // MapDefaultTableColumns gives it.
  for (int32_t i = 0; i < IndexColumns.Count(); ++i)
    Result->Add(FCursorColumns->FindByName(IndexColumns.GetIndexColumn(i)->GetSourceColumn()->GetName(), true));
  return Result;
}

}  // namespace nox
