// The evaluator's sub-query values (see noxqueryvalue.h).
#include "noxqueryvalue.h"

#include <algorithm>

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

// A NULL value typed like Token.
std::unique_ptr<TNOXValue> TypedNull(int32_t CharacterSet, const TNOXExprToken& Token) {
  auto Value = std::make_unique<TNOXContainedValue>(CharacterSet);
  Value->SetDataType(Token.DataType());
  Value->SetSubType(Token.SubType());
  Value->SetScale(Token.Scale());
  Value->SetCollation(Token.Collation());
  Value->SetNull(true);
  return Value;
}

}  // namespace

// ---- TNOXQueryManagerValue -----------------------------------------------------------------------

TNOXQueryManagerValue::TNOXQueryManagerValue(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken& Tokens)
    : TNOXReferenceValue(EvaluatorToUse.CharacterSet()),
      FEvaluator(EvaluatorToUse),
      FTokens(Tokens),
      FQueryManager(std::make_unique<TNOXQueryManager>(EvaluatorToUse, &Tokens)),
      FNullValue(TypedNull(EvaluatorToUse.CharacterSet(), Tokens)) {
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
    TNOXColumn* Source = CursorColumn->SourceColumn();
    auto* Value = new TNOXContainedValue(FResultCursor->CharacterSet());
    Values->Add(Value);
    Value->SetDataType(Source->DataType());
    Value->SetSubType(Source->SubType());
    Value->SetScale(Source->Scale());
    Value->SetCollation(Source->Collation());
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

namespace {

// The number of values IN compares: a row value's members up to the sub-query's columns, else one.
int32_t TestedCount(const TNOXExprToken& ValueToken, int32_t Columns) {
  return ValueToken.TokenType() == ttROWVALUE ? std::min(Columns, ValueToken.NumArguments()) : 1;
}

// Tested value I: a row value's member, else the value itself.
const TNOXExprToken& TestedMember(const TNOXExprToken& ValueToken, int32_t I) {
  return ValueToken.TokenType() == ttROWVALUE ? *ValueToken.Argument(I) : ValueToken;
}

}  // namespace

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

bool TNOXQueryValue::ScanContains(const TNOXExprToken& ValueToken, int32_t PartialLength) {
  const int32_t Count = TestedCount(ValueToken, FSubQueryValues->Count());
  if (!FScanRow) FScanRow = FResultCursor->CreateRow(false);
  for (FResultCursor->First(); !FResultCursor->GetEoF(); FResultCursor->Next()) {
    FResultCursor->ReadCurrentRow(*FScanRow);
    if (FScanRow->Status() != rsActive) continue;
    bool Equal = true;
    for (int32_t i = 0; i < Count && Equal; ++i) {
      const TNOXExprToken& Member = TestedMember(ValueToken, i);
      const TNOXValue& Cell = FScanRow->Values()[FSubQueryColumns->GetCursorColumn(i)->SourceColumn()->Position()];
      // As Locate: the partial length counts for the last value only.
      const int32_t Partial = i == Count - 1 ? PartialLength : 0;
      Equal = Member.Value()->Compare(Cell, Partial, ValueToken.IgnoreCase(), Member.Collation()) == 0;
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
