// The evaluator's sub-query values (see noxqueryvalue.h).
#include "noxqueryvalue.h"

#include <algorithm>
#include <vector>

#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxlocalcursor.h"
#include "noxlocalevaluator.h"
#include "noxnavigate.h"
#include "noxquerymgr.h"
#include "noxqueryresult.h"
#include "noxvalues.h"

namespace nox {

namespace {

// A NULL value typed like Type (a token, a column or a value): its data type, sub-type, scale and
// collation.
template <class T>
std::unique_ptr<TNOXContainedValue> NullTypedLike(int32_t CharacterSet, const T& Type) {
  auto Value = std::make_unique<TNOXContainedValue>(CharacterSet);
  Value->SetDataType(Type.DataType());
  Value->SetSubType(Type.SubType());
  Value->SetScale(Type.Scale());
  Value->SetCollation(Type.Collation());
  Value->SetNull(true);
  return Value;
}

// The number of values IN compares: a row value's members up to the sub-query's columns, else one.
int32_t TestedCount(const TNOXExprToken& ValueToken, int32_t Columns) {
  return ValueToken.TokenType() == ttROWVALUE ? std::min(Columns, ValueToken.NumArguments()) : 1;
}

// Tested value I: a row value's member, else the value itself.
const TNOXExprToken& TestedMember(const TNOXExprToken& ValueToken, int32_t I) {
  return ValueToken.TokenType() == ttROWVALUE ? *ValueToken.Argument(I) : ValueToken;
}

// The order of Left against Right as IN compares member I of Count: under the tested member's
// collation with the tested value's case option; as Locate, the partial length counts for the last
// member only.
int32_t CompareAsTested(const TNOXValue& Left, const TNOXValue& Right, const TNOXExprToken& ValueToken, int32_t I,
                        int32_t Count, int32_t PartialLength) {
  return Left.Compare(Right, I == Count - 1 ? PartialLength : 0, ValueToken.IgnoreCase(),
                      TestedMember(ValueToken, I).Collation());
}

}  // namespace

// ---- TNOXResultKeySet ----------------------------------------------------------------------------

// The keys of a sub-query's result (the values IN compares, of its active rows) sorted by the
// comparison IN makes: each member under its tested member's collation, with the tested value's
// case option and the partial length on the last member. Made once per result, so that each tested
// value costs a binary search instead of a scan of the result.
class TNOXResultKeySet {
public:
  // Reads every active row of Cursor through Row and keeps copies (typed like Types) of the values
  // Columns maps for ValueToken's members, sorted as ValueToken compares with them.
  TNOXResultKeySet(TNOXLocalCursor& Cursor, TNOXCursorRow& Row, const TNOXMappedCursorColumns& Columns,
                   const TNOXValues& Types, const TNOXExprToken& ValueToken, int32_t PartialLength);
  // Whether a key equals ValueToken's value (the token the set was made for) under those rules.
  bool Contains(const TNOXExprToken& ValueToken) const;

private:
  // The order of the members Left(i) against the key that starts at Key in FCells.
  template <class L>
  int32_t Order(L&& Left, size_t Key, const TNOXExprToken& ValueToken) const;

  int32_t FCount;
  int32_t FPartialLength;
  // FCount values per key, in the order the rows were read.
  std::vector<std::unique_ptr<TNOXValue>> FCells;
  // The start of each key in FCells, sorted by the keys.
  std::vector<size_t> FKeys;
};

TNOXResultKeySet::TNOXResultKeySet(TNOXLocalCursor& Cursor, TNOXCursorRow& Row,
                                   const TNOXMappedCursorColumns& Columns, const TNOXValues& Types,
                                   const TNOXExprToken& ValueToken, int32_t PartialLength)
    : FCount(TestedCount(ValueToken, Types.Count())), FPartialLength(PartialLength) {
  for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
    Cursor.ReadCurrentRow(Row);
    if (Row.Status() != rsActive) continue;
    FKeys.push_back(FCells.size());
    for (int32_t i = 0; i < FCount; ++i) {
      std::unique_ptr<TNOXContainedValue> Cell = NullTypedLike(Cursor.CharacterSet(), Types[i]);
      Cell->Assign(Row.Values()[Columns.GetCursorColumn(i)->SourceColumn()->Position()]);
      FCells.push_back(std::move(Cell));
    }
  }
  std::sort(FKeys.begin(), FKeys.end(), [&](size_t A, size_t B) {
    return Order([&](int32_t i) -> const TNOXValue& { return *FCells[A + size_t(i)]; }, B, ValueToken) < 0;
  });
}

template <class L>
int32_t TNOXResultKeySet::Order(L&& Left, size_t Key, const TNOXExprToken& ValueToken) const {
  for (int32_t i = 0; i < FCount; ++i) {
    const int32_t Result = CompareAsTested(Left(i), *FCells[Key + size_t(i)], ValueToken, i, FCount, FPartialLength);
    if (Result != 0) return Result;
  }
  return 0;
}

bool TNOXResultKeySet::Contains(const TNOXExprToken& ValueToken) const {
  const auto Tested = [&](int32_t i) -> const TNOXValue& { return *TestedMember(ValueToken, i).Value(); };
  // The first key not below the tested value: equal keys lie together in the sorted order.
  const auto First = std::partition_point(FKeys.begin(), FKeys.end(),
                                          [&](size_t Key) { return Order(Tested, Key, ValueToken) > 0; });
  return First != FKeys.end() && Order(Tested, *First, ValueToken) == 0;
}

// ---- TNOXQueryManagerValue -----------------------------------------------------------------------

TNOXQueryManagerValue::TNOXQueryManagerValue(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken& Tokens)
    : TNOXReferenceValue(EvaluatorToUse.CharacterSet()),
      FEvaluator(EvaluatorToUse),
      FTokens(Tokens),
      FQueryManager(std::make_unique<TNOXQueryManager>(EvaluatorToUse, &Tokens)),
      FNullValue(NullTypedLike(EvaluatorToUse.CharacterSet(), Tokens)) {
  SetDataType(Tokens.DataType());
  SetSubType(Tokens.SubType());
  SetScale(Tokens.Scale());
  SetCollation(Tokens.Collation());
  FQueryManager->SetWantLiveResult(true);
}

TNOXQueryManagerValue::~TNOXQueryManagerValue() = default;

void TNOXQueryManagerValue::Prepare() {
  if (FPrepared) return;
  FQueryManager->Prepare();
  FPrepared = true;
}

void TNOXQueryManagerValue::Execute() {
  Prepare();
  TNOXLocalCursor* NoCursor = nullptr;
  bool FoundChanges = false;
  FQueryManager->Execute(false, u"", true, false, NoCursor, FoundChanges, false);
}

// ---- TNOXQueryValue ------------------------------------------------------------------------------

TNOXQueryValue::~TNOXQueryValue() { FreeResultCursor(); }

void TNOXQueryValue::FreeResultCursor() noexcept {
  TNOXLocalCursor* Cursor = FResultCursor;
  if (Cursor == nullptr) return;
  Cursor->SetFreeHandler(nullptr);
  ForgetResultCursor();
  delete Cursor;
}

void TNOXQueryValue::ForgetResultCursor() noexcept {
  FSubQueryValues.reset();
  FSubQueryColumns.reset();
  FResultCursorRow.reset();
  FScanRow.reset();
  FKeys.reset();
  FResultCursor = nullptr;
}

void TNOXQueryValue::Execute() {
  Prepare();
  bool FoundChanges = false;
  if (FResultCursor == nullptr) {
    TNOXLocalCursor* Cursor = nullptr;
    FQueryManager->Execute(true, FTokens.Name(), true, false, Cursor, FoundChanges, false);
    if (Cursor == nullptr) return;
    FResultCursor = Cursor;
    // The cursor may be freed by others (its database closing, a failed re-run): forget it then.
    FResultCursor->SetFreeHandler([this] { ForgetResultCursor(); });
    FResultCursorRow = FResultCursor->CreateRow(true);
  } else {
    FQueryManager->Execute(false, u"", true, false, FResultCursor, FoundChanges, false);
    if (FResultCursor == nullptr) return;
    // Keys sorted from an earlier result no longer tell what the cursor holds.
    if (FoundChanges) FKeys.reset();
  }
  FResultCursor->ReadCurrentRow(*FResultCursorRow);
}

TNOXValue& TNOXQueryValue::GetReferencedValue() const {
  if (FResultCursor == nullptr || FResultCursor->CursorColumns().Count() == 0)
    return TNOXQueryManagerValue::GetReferencedValue();
  TNOXColumn* Column = FResultCursor->CursorColumns().GetCursorColumn(0)->SourceColumn();
  return FResultCursorRow->Values()[Column->Position()];
}

bool TNOXQueryValue::SubQueryHasRows() { return FResultCursor != nullptr && FResultCursor->GetRowCount() > 0; }

void TNOXQueryValue::CreateSubQueryColumns() {
  if (FSubQueryColumns) return;
  auto Columns = std::make_unique<TNOXMappedCursorColumns>(FResultCursor);
  auto Values = std::make_unique<TNOXValues>(FResultCursor->CharacterSet());
  TNOXCursorColumns& Visible = FResultCursor->CursorColumns();
  for (int32_t i = 0; i < Visible.Count(); ++i) {
    TNOXCursorColumn* CursorColumn = Visible.GetCursorColumn(i);
    Columns->Add(CursorColumn);
    Values->Add(NullTypedLike(FResultCursor->CharacterSet(), *CursorColumn->SourceColumn()).release());
  }
  FSubQueryColumns = std::move(Columns);
  FSubQueryValues = std::move(Values);
}

bool TNOXQueryValue::SubQueryContains(TNOXExprToken& ValueToken, int32_t PartialLength) {
  if (FResultCursor == nullptr) return false;
  CreateSubQueryColumns();
  const int32_t Count = FSubQueryValues->Count();
  if (Count == 0) return false;
  if (ComparesUnderOwnCollation(ValueToken)) return ScanContains(ValueToken, PartialLength);
  if (ValueToken.TokenType() == ttROWVALUE) {
    for (int32_t i = 0; i < Count && i < ValueToken.NumArguments(); ++i)
      (*FSubQueryValues)[i].Assign(*ValueToken.Argument(i)->Value());
  } else {
    (*FSubQueryValues)[0].Assign(*ValueToken.Value());
  }
  return FResultCursor->Locate(*FSubQueryColumns, *FSubQueryValues, PartialLength, ValueToken.IgnoreCase());
}

// Locate compares under the sub-query columns' collations; a tested text of another collation
// compares under its own.
bool TNOXQueryValue::ComparesUnderOwnCollation(const TNOXExprToken& ValueToken) const {
  const int32_t Count = TestedCount(ValueToken, FSubQueryValues->Count());
  for (int32_t i = 0; i < Count; ++i) {
    const TNOXExprToken& Member = TestedMember(ValueToken, i);
    const TNOXValue& Column = (*FSubQueryValues)[i];
    if (IsCharOrClob(Member.DataType(), Member.SubType()) && IsCharOrClob(Column.DataType(), Column.SubType()) &&
        Member.Collation() != Column.Collation())
      return true;
  }
  return false;
}

bool TNOXQueryValue::SearchesSortedKeys(const TNOXExprToken& ValueToken) const {
  const int32_t Count = TestedCount(ValueToken, FSubQueryValues->Count());
  for (int32_t i = 0; i < Count; ++i) {
    const TNOXExprToken& Member = TestedMember(ValueToken, i);
    const TNOXValue& Column = (*FSubQueryValues)[i];
    const bool MemberText = IsCharOrClob(Member.DataType(), Member.SubType());
    const bool ColumnText = IsCharOrClob(Column.DataType(), Column.SubType());
    // A text against a number compares as text: the keys' own order would not find it.
    if (MemberText != ColumnText || (!MemberText && Member.DataType() != Column.DataType())) return false;
  }
  return true;
}

bool TNOXQueryValue::ScanContains(const TNOXExprToken& ValueToken, int32_t PartialLength) {
  const int32_t Count = TestedCount(ValueToken, FSubQueryValues->Count());
  if (!FScanRow) FScanRow = FResultCursor->CreateRow(false);
  if (SearchesSortedKeys(ValueToken)) {
    if (!FKeys)
      FKeys = std::make_unique<TNOXResultKeySet>(*FResultCursor, *FScanRow, *FSubQueryColumns, *FSubQueryValues,
                                                 ValueToken, PartialLength);
    return FKeys->Contains(ValueToken);
  }
  for (FResultCursor->First(); !FResultCursor->GetEoF(); FResultCursor->Next()) {
    FResultCursor->ReadCurrentRow(*FScanRow);
    if (FScanRow->Status() != rsActive) continue;
    bool Equal = true;
    for (int32_t i = 0; i < Count && Equal; ++i) {
      const TNOXValue& Cell = FScanRow->Values()[FSubQueryColumns->GetCursorColumn(i)->SourceColumn()->Position()];
      Equal = CompareAsTested(*TestedMember(ValueToken, i).Value(), Cell, ValueToken, i, Count, PartialLength) == 0;
    }
    if (Equal) return true;
  }
  return false;
}

// ---- the factory ---------------------------------------------------------------------------------

namespace {

TNOXValuePtr MakeQueryValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  // Only the local evaluator runs sub-queries.
  auto& Local = static_cast<TNOXLocalExprEvaluator&>(Evaluator);
  const TNOXExprToken* Operation = Token.Argument(kQuerySetOperation);
  if (Operation != nullptr && Operation->TokenOperator() != toNONE)
    return TNOXValuePtr(new TNOXQueryManagerValue(Local, Token));
  return TNOXValuePtr(new TNOXQueryValue(Local, Token));
}

}  // namespace

void RegisterQueryValueFactory() {
  SetQueryValueFactory(MakeQueryValue);
}

}  // namespace nox
