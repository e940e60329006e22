// Computed row values: a computed column is evaluated through its row into a private result on the
// first read after a change of the row, and every read answers that result. The tree comes from the
// column's compiled expression at each evaluation, never kept, so a changed or reloaded expression
// is what the next read evaluates.
#include <utility>

#include "noxcatalogexpr.h"
#include "noxcolumns.h"
#include "noxevaluator.h"
#include "noxrow.h"

namespace nox {

// An evaluator whose column references read the values of one row.
class TNOXRowExprEvaluator : public TNOXExprEvaluator {
public:
  TNOXRowExprEvaluator(TNOXRowValues& Row, bool UseStandardNullBehavior)
      : TNOXExprEvaluator(Row.CharacterSet(), UseStandardNullBehavior), FRow(Row) {}

  // A column reference takes the row's value at the column's position on every evaluation (NULL
  // for a position outside the row).
  void AttachTokenValue(TNOXExprToken& Token) override {
    TNOXExprEvaluator::AttachTokenValue(Token);
    if (Token.TokenType() != ttCOLUMNREF) return;
    // Positions count from zero: in a row of 3 values, 0 to 2 are read, while -1 and 3 give NULL.
    if (Token.Position() >= 0 && Token.Position() < FRow.Count())
      Token.Value()->Assign(FRow.RowValue(Token.Position()));
    else
      Token.Value()->Clear();
  }

private:
  TNOXRowValues& FRow;
};

// Defined here, where the row's evaluator is a complete type.
TNOXRowValues::TNOXRowValues(int32_t CharacterSetToUse, TNOXColumns* ColumnsToUse, bool CreateComputed)
    : TNOXValues(CharacterSetToUse, true), FColumns(ColumnsToUse), FCreateComputedColumns(CreateComputed) {
  CreateColumnValues();
}

TNOXRowValues::~TNOXRowValues() = default;

void TNOXRowValues::EvaluateComputedColumn(TNOXExprToken* Tokens, TNOXValue& Value) {
  if (!Tokens) {
    Value.Clear();
    return;
  }
  // One evaluator serves all computed columns of the row and is built at the first evaluation. The
  // null behavior is fixed at that moment, so a later change of the language setting does not
  // reach it; without columns or a language it is the standard one.
  if (!FEvaluator) {
    TNOXExprLanguage* Language = FColumns ? FColumns->EffectiveLanguage() : nullptr;
    FEvaluator = std::make_unique<TNOXRowExprEvaluator>(*this, !Language || Language->StandardNullBehavior());
  }
  // The result is left in the value of the token passed in, so it is copied at once; the next
  // evaluation of the same tokens may replace it.
  FEvaluator->Evaluate(Tokens);
  Value.Assign(*Tokens->Value());
}

TNOXContainedRowExprValue::TNOXContainedRowExprValue(int32_t CharacterSetToUse)
    : TNOXContainedValue(CharacterSetToUse) {
  TakeUseDefinedLength();
}

TNOXComputedRowValue::TNOXComputedRowValue(TNOXRowValues* Owner, TNOXColumn* ColumnToUse)
    : TNOXRowValue(Owner, ColumnToUse), FValue(std::make_unique<TNOXContainedRowExprValue>(Owner->CharacterSet())) {
  // The private value takes type, subtype, length and scale from the column once, here. With
  // truncation errors off, a result too long for the column raises no such error on a read.
  FValue->SetRaiseTruncationErrors(false);
  FValue->SetDataType(ColumnToUse->DataType());
  FValue->SetSubType(ColumnToUse->SubType());
  FValue->SetLength(ColumnToUse->Length());
  FValue->SetScale(ColumnToUse->Scale());
  FValue->SetCollation(Collation());
}

TNOXComputedRowValue::~TNOXComputedRowValue() = default;

// Moves between evaluated and stale. The first read passes true, runs the expression and sets the
// flag; a second read finds both equal and returns at once; a change passes false, which drops the
// flag but leaves the old content in FValue until the next read.
void TNOXComputedRowValue::SetEvaluated(bool Value) {
  // FEvaluating stops endless recursion: when an expression reads its own column, the nested call
  // returns here and that read answers FValue as it stands. FLoading keeps an evaluation from
  // replacing a value record while it is read in.
  if (FEvaluating || FLoading || Value == FEvaluated) return;
  FEvaluating = true;
  try {
    if (Value) {
      RowValues()->EvaluateComputedColumn(Column()->ComputeTokens(), *FValue);
      FBlobPositioned = false;
    }
    // Set after the evaluation, so an expression that throws leaves the column stale and the next
    // read tries again.
    FEvaluated = Value;
  } catch (...) {
    // Left at true, this flag would make later calls return at the guard and the column would not
    // be evaluated again.
    FEvaluating = false;
    throw;
  }
  FEvaluating = false;
}

TNOXContainedRowExprValue& TNOXComputedRowValue::Result() const {
  const_cast<TNOXComputedRowValue*>(this)->SetEvaluated(true);
  return *FValue;
}

// ---- readers: evaluate first -----------------------------------------------------------------------

bool TNOXComputedRowValue::GetNull() const { return Result().GetNull(); }
int32_t TNOXComputedRowValue::GetSize() const { return Result().GetSize(); }
int32_t TNOXComputedRowValue::GetLength() const { return Result().GetLength(); }
String TNOXComputedRowValue::GetRawString() const { return Result().GetRawString(); }
StringView TNOXComputedRowValue::GetRawCharBuffer() const { return Result().GetRawCharBuffer(); }
TBytes TNOXComputedRowValue::GetRawBytes() const { return Result().GetRawBytes(); }
std::span<const uint8_t> TNOXComputedRowValue::GetRawByteBuffer() const { return Result().GetRawByteBuffer(); }
bool TNOXComputedRowValue::GetRawBoolean() const { return Result().GetRawBoolean(); }
int16_t TNOXComputedRowValue::GetRawSmallInt() const { return Result().GetRawSmallInt(); }
int32_t TNOXComputedRowValue::GetRawInteger() const { return Result().GetRawInteger(); }
int64_t TNOXComputedRowValue::GetRawLargeInt() const { return Result().GetRawLargeInt(); }
int64_t TNOXComputedRowValue::GetRawCurrency() const { return Result().GetRawCurrency(); }
double TNOXComputedRowValue::GetRawDouble() const { return Result().GetRawDouble(); }

// Rewinds the stream on the first call after an evaluation and then leaves its position alone, so
// a caller can read in pieces: after 100 bytes, the next call returns the stream still at 100.
TNOXMemoryStream* TNOXComputedRowValue::GetRawBlob() const {
  TNOXMemoryStream* Blob = Result().GetRawBlob();
  auto* Self = const_cast<TNOXComputedRowValue*>(this);
  if (!Self->FBlobPositioned) {
    Blob->SetPosition(0);
    Self->FBlobPositioned = true;
  }
  return Blob;
}

TNOXMemoryStream* TNOXComputedRowValue::GetBlobStream() { return GetRawBlob(); }

// ---- writers: taken only while a value record is loaded --------------------------------------------

void TNOXComputedRowValue::SetRawNull(bool value) {
  // Without a target the write is dropped silently, here and in the setters below, so assigning to
  // a computed column gives no error.
  if (auto* Target = WriteTarget()) Target->SetRawNull(value);
}
void TNOXComputedRowValue::SetSize(int32_t value) {
  if (auto* Target = WriteTarget()) Target->SetSize(value);
}
void TNOXComputedRowValue::SetLength(int32_t value) {
  if (auto* Target = WriteTarget()) Target->SetLength(value);
}
void TNOXComputedRowValue::SetRawString(StringView value) {
  if (auto* Target = WriteTarget()) Target->SetRawString(value);
}
void TNOXComputedRowValue::SetRawBytes(std::span<const uint8_t> value) {
  if (auto* Target = WriteTarget()) Target->SetRawBytes(value);
}
void TNOXComputedRowValue::SetRawBlob(TNOXMemoryStream* stream, int32_t count) {
  if (auto* Target = WriteTarget()) Target->SetRawBlob(stream, count);
}
void TNOXComputedRowValue::SetRawBoolean(bool value) {
  if (auto* Target = WriteTarget()) Target->SetRawBoolean(value);
}
void TNOXComputedRowValue::SetRawSmallInt(int16_t value) {
  if (auto* Target = WriteTarget()) Target->SetRawSmallInt(value);
}
void TNOXComputedRowValue::SetRawInteger(int32_t value) {
  if (auto* Target = WriteTarget()) Target->SetRawInteger(value);
}
void TNOXComputedRowValue::SetRawLargeInt(int64_t value) {
  if (auto* Target = WriteTarget()) Target->SetRawLargeInt(value);
}
void TNOXComputedRowValue::SetRawCurrency(int64_t value) {
  if (auto* Target = WriteTarget()) Target->SetRawCurrency(value);
}
void TNOXComputedRowValue::SetRawDouble(double value) {
  if (auto* Target = WriteTarget()) Target->SetRawDouble(value);
}

// ---- records and state -----------------------------------------------------------------------------

void TNOXComputedRowValue::Save(TNOXMemoryStream& stream) const { TNOXValue::Save(stream); }

// While FLoading is set, SetEvaluated returns at once, so nothing the base load calls can start an
// evaluation.
void TNOXComputedRowValue::Load(TNOXMemoryStream& stream) {
  FLoading = true;
  try {
    TNOXValue::Load(stream);
  } catch (...) {
    // A failed load counts as evaluated too: the next read answers what FValue then holds instead
    // of running the expression.
    FEvaluated = true;
    FLoading = false;
    throw;
  }
  // The loaded value stands as the result until SetModified or Reset drops it. The field is set
  // directly because SetEvaluated does nothing while FLoading is true.
  FEvaluated = true;
  FLoading = false;
}

void TNOXComputedRowValue::SetModified(bool Value) {
  // The result goes stale whatever Value is, so clearing the modified mark also leads to a new
  // evaluation.
  SetEvaluated(false);
  TNOXRowValue::SetModified(Value);
}

void TNOXComputedRowValue::Reset() {
  SetEvaluated(false);
  TNOXRowValue::Reset();
}

}  // namespace nox
