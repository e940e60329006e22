// The values of parameters, variables, arrays, references, row values and column references of
// the local engine's tokens, and the factory that picks one by token type.
#include "noxlocalvalues.h"

#include <typeinfo>

#include "noxerror.h"
#include "noxrow.h"
#include "noxstorageservices.h"
#include "noxstring.h"

namespace nox {

namespace {

// Type attributes of Token on a reference value (whose length is the referenced value's).
void TypeFromToken(TNOXValue& Value, const TNOXExprToken& Token) {
  // The length is left out on purpose; TypeAndLengthFromToken adds it for values that hold their
  // own data.
  Value.SetDataType(Token.DataType());
  Value.SetSubType(Token.SubType());
  Value.SetScale(Token.Scale());
  Value.SetCollation(Token.Collation());
}

// Type attributes of Token on a contained value, its declared length included.
void TypeAndLengthFromToken(TNOXContainedValue& Value, const TNOXExprToken& Token) {
  TypeFromToken(Value, Token);
  Value.SetLength(Token.Length());
}

// Type, sub-type and scale of Source and the collation of Own on a reference value (its length is
// the referenced value's).
void TypeFromSource(TNOXValue& Value, const TNOXExprToken& Source, const TNOXExprToken& Own) {
  // The collation comes from the reference's own token, so a reference can compare under another
  // collation than the value it points to.
  Value.SetDataType(Source.DataType());
  Value.SetSubType(Source.SubType());
  Value.SetScale(Source.Scale());
  Value.SetCollation(Own.Collation());
}

// An operator outside these four gives ptNone rather than an error.
int32_t ParamTypeOf(TNOXTokenOperator Operator) {
  switch (Operator) {
    case toINPUT: return ptInput;
    case toOUTPUT: return ptOutput;
    case toINPUTOUTPUT: return ptInputOutput;
    case toRESULT: return ptResult;
    default: return ptNone;
  }
}

// The token's value, attached through the evaluator when it has none yet.
TNOXValue& ValueOf(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  // Values are attached on first use, so a token that is never reached costs nothing. The
  // dereference below relies on AttachTokenValue leaving a value on the token.
  if (Token.Value() == nullptr) Evaluator.AttachTokenValue(Token);
  return *Token.Value();
}

// The source token a reference is bound to; the validator binds every reference it lets through.
TNOXExprToken& SourceOf(const TNOXExprToken& Token) {
  // A missing source is raised as a conversion error carrying the token's line and column, so
  // callers can use the returned reference without a null check.
  TNOXExprToken* source = Token.SourceToken();
  if (source == nullptr) {
    throw ENOXException(ErrValue, FormatMsg(MsgValue, {TextValue, Token.Name(), RsnConversion}), Token.Line(),
                        Token.Col());
  }
  return *source;
}

// The integer value of the array declaration's cardinality expression (slot 2 of the DECLARE
// above the name clause that holds Token), evaluated when it has no value yet.
int32_t DeclaredCardinality(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  // Two steps up lead from the array's token to its declaration. If either is missing, or the
  // declaration has no slot 2, index error 0 is raised before anything is evaluated.
  TNOXExprToken* names = Token.UpperToken();
  TNOXExprToken* declaration = names != nullptr ? names->UpperToken() : nullptr;
  TNOXExprToken* cardinality = declaration != nullptr ? declaration->Argument(2) : nullptr;
  if (cardinality == nullptr) TNOXArrayValuesValue::RaiseIndexError(Token, 0);
  Evaluator.EvaluateToken(*cardinality);
  const TNOXValue& value = *cardinality->Value();
  // A NULL cardinality counts as 0 and so fails the range check. The check is made on 64 bits,
  // before the cast, so a huge number is reported as written and cannot wrap into a valid count; 0
  // is refused and 1 is the smallest maximum.
  const int64_t count = value.Null() ? 0 : value.AsLargeInt();
  if (count < 1 || count > MaxArrayCardinality) TNOXArrayValuesValue::RaiseIndexError(Token, count);
  return static_cast<int32_t>(count);
}

// The pointer passes straight into the owning TNOXValuePtr, which lets the factory below return
// values of many classes as one type.
template <typename T>
TNOXValuePtr Make(T* Value) {
  return TNOXValuePtr(Value);
}

}  // namespace

// The factory below uses this test to give a value to aggregate calls only; another function
// reference gets nullptr from it.
bool HasAggregateValue(const TNOXExprToken& Token) {
  if (Token.TokenType() != ttFUNCREF) return false;
  switch (Token.TokenOperator()) {
    case toAVG: case toCOUNT: case toLIST: case toMAX: case toMIN: case toSTDDEV: case toSUM: case toSUMSQUARE:
      return true;
    default:
      return false;
  }
}

// A nullptr result means that the token type has no value class here, not that something failed.
// Creating an array value can raise, because its cardinality expression is evaluated first. Most
// reference values keep the evaluator and look up their target when they are used, so the target
// needs no value yet.
TNOXValuePtr CreateLocalTokenValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  const int32_t cs = Evaluator.CharacterSet();
  switch (Token.TokenType()) {
    case ttARRAY: return Make(new TNOXArrayValuesValue(cs, Token, DeclaredCardinality(Evaluator, Token)));
    case ttARRAYREF: return Make(new TNOXArrayValuesReferenceValue(cs, Evaluator, Token));
    case ttARRAYELEMENTREF: return Make(new TNOXArrayElementReferenceValue(cs, Evaluator, Token));
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF: return Make(new TNOXColumnReferenceValue(cs, Evaluator, Token));
    case ttCURSORREF: return Make(new TNOXCursorReferenceValue(cs, Evaluator, Token));
    case ttDYNPARAM: return Make(new TNOXDynamicParamValue(cs, Token));
    case ttDYNPARAMREF: return Make(new TNOXDynamicParamReferenceValue(cs, Evaluator, Token));
    case ttFUNCREF:
      return HasAggregateValue(Token) ? Make(new TNOXAggregateFunctionReferenceValue(cs, Evaluator, Token)) : nullptr;
    case ttPARAM: return Make(new TNOXRoutineParamValue(cs, Token));
    case ttPARAMREF: return Make(new TNOXRoutineParamReferenceValue(cs, Evaluator, Token));
    case ttROWVALUE: return Make(new TNOXRowValueValue(cs, Evaluator, Token));
    case ttROWVARIABLE: return Make(new TNOXRowVariableValue(cs, Token));
    case ttSELECTCOLUMNREF: return Make(new TNOXSelectColumnReferenceValue(cs, Evaluator, Token));
    case ttSTATEMENTREF: return Make(new TNOXStatementReferenceValue(cs, Evaluator, Token));
    case ttVARIABLE: return Make(new TNOXVariableValue(cs, Token));
    case ttVARIABLEREF: return Make(new TNOXVariableReferenceValue(cs, Evaluator, Token));
    default: return nullptr;
  }
}

// ---- statement values -----------------------------------------------------------------------

namespace {

// The factory sits in a function-local static, so it is constructed on first use and can be set
// from another unit's static initialisation without depending on the order of units. The table,
// query and routine factories below are kept the same way.
TNOXStatementValueFactory& StatementValueFactory() {
  static TNOXStatementValueFactory factory;
  return factory;
}

}  // namespace

void SetStatementValueFactory(TNOXStatementValueFactory Factory) { StatementValueFactory() = std::move(Factory); }

// Until a factory has been set, the empty function is not called and the result is nullptr.
TNOXValuePtr CreateStatementValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  const TNOXStatementValueFactory& factory = StatementValueFactory();
  return factory ? factory(Evaluator, Token) : nullptr;
}

namespace {

TNOXTableValueFactory& TableValueFactory() {
  static TNOXTableValueFactory factory;
  return factory;
}

}  // namespace

void SetTableValueFactory(TNOXTableValueFactory Factory) { TableValueFactory() = std::move(Factory); }

TNOXValuePtr CreateTableValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  const TNOXTableValueFactory& factory = TableValueFactory();
  return factory ? factory(Evaluator, Token) : nullptr;
}

namespace {

TNOXQueryValueFactory& QueryValueFactory() {
  static TNOXQueryValueFactory factory;
  return factory;
}

}  // namespace

void SetQueryValueFactory(TNOXQueryValueFactory Factory) { QueryValueFactory() = std::move(Factory); }

TNOXValuePtr CreateQueryValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  const TNOXQueryValueFactory& factory = QueryValueFactory();
  return factory ? factory(Evaluator, Token) : nullptr;
}

// A token without a value, or with a value of another class, gives nullptr, so callers must test
// the result.
TNOXProcStatementValue* StatementValueOf(const TNOXExprToken& Token) {
  return dynamic_cast<TNOXProcStatementValue*>(Token.Value());
}

// ---- routine values ---------------------------------------------------------------------------

namespace {

TNOXRoutineValueFactory& RoutineValueFactory() {
  static TNOXRoutineValueFactory factory;
  return factory;
}

}  // namespace

void SetRoutineValueFactory(TNOXRoutineValueFactory Factory) { RoutineValueFactory() = std::move(Factory); }

TNOXValuePtr CreateRoutineValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  const TNOXRoutineValueFactory& factory = RoutineValueFactory();
  return factory ? factory(Evaluator, Token) : nullptr;
}

// As with StatementValueOf, nullptr covers both a missing value and one of another class.
TNOXProcRoutineValue* RoutineValueOf(const TNOXExprToken& Token) {
  return dynamic_cast<TNOXProcRoutineValue*>(Token.Value());
}

// ---- parameters ------------------------------------------------------------------------------

TNOXRoutineParamValue::TNOXRoutineParamValue(int32_t CharacterSetToUse, TNOXExprToken& Token)
    : TNOXParamValue(CharacterSetToUse), FToken(Token) {
  // Mode, name, type and declared length are all copied from the token at construction; a later
  // change to the token does not reach this value.
  SetParamType(ParamTypeOf(Token.TokenOperator()));
  SetName(Token.Name());
  TypeAndLengthFromToken(*this, Token);
}

// ---- variables and arrays --------------------------------------------------------------------

TNOXVariableValue::TNOXVariableValue(int32_t CharacterSetToUse, TNOXExprToken& Token)
    : TNOXContainedValue(CharacterSetToUse), FToken(Token) {
  TakeUseDefinedLength();
  TypeAndLengthFromToken(*this, Token);
}

// The three raise methods put the variable's declared name in the message and the Name they are
// given in the reason, so an error in an assignment tells both where it struck and what caused it.
void TNOXVariableValue::RaiseTruncationError(StringView Name, bool IncludeValue) const {
  RaiseValueError(TextVariable, FToken.Name(), TruncationReason(Name, IncludeValue));
}

void TNOXVariableValue::RaiseOutOfRangeError(StringView Name, bool IncludeValue) const {
  RaiseValueError(TextVariable, FToken.Name(), OutOfRangeReason(Name, IncludeValue));
}

void TNOXVariableValue::RaiseConversionError(StringView Name, bool IncludeValue) const {
  RaiseValueError(TextVariable, FToken.Name(), ConversionReason(Name, IncludeValue));
}

TNOXArrayValues::TNOXArrayValues(int32_t CharacterSetToUse, TNOXExprToken& Token, int32_t MaxCardinality)
    : FCharacterSet(CharacterSetToUse), FToken(Token), FMaxCardinality(MaxCardinality) {}

// Index counts from 1 and is not checked here; GetValue does that for its callers. Growing the
// vector moves only the owning pointers, so references to earlier elements stay valid. Asking for
// element 5 of an empty array makes five slots but creates only the fifth element; the other four
// stay empty until they are asked for.
TNOXVariableValue& TNOXArrayValues::Element(int32_t Index) {
  if (Index > Count()) FElements.resize(static_cast<size_t>(Index));
  std::unique_ptr<TNOXVariableValue>& slot = FElements[static_cast<size_t>(Index - 1)];
  if (!slot) slot = std::make_unique<TNOXVariableValue>(FCharacterSet, FToken);
  return *slot;
}

TNOXArrayValuesValue::TNOXArrayValuesValue(int32_t CharacterSetToUse, TNOXExprToken& Token, int32_t MaxCardinality)
    : TNOXContainedValue(CharacterSetToUse), FToken(Token), FArrayValues(CharacterSetToUse, Token, MaxCardinality) {
  TakeUseDefinedLength();
  TypeAndLengthFromToken(*this, Token);
}

// Index is 64 bits wide so that the message shows the value as computed. Callers pass 0 where
// there is no usable index.
void TNOXArrayValuesValue::RaiseIndexError(const TNOXExprToken& ArrayToken, int64_t Index) {
  RaiseValueError(TextArray, ArrayToken.Name(), FormatMsg(RsnIndexOutOfRange, {LargeIntToStr(Index)}));
}

TNOXValue& TNOXArrayValuesValue::GetValue(int64_t Index) {
  // Both bounds are tested before the cast to 32 bits; with a maximum of 10, indexes 1 to 10 pass
  // while 0 and 11 raise.
  if (Index < 1 || Index > FArrayValues.MaxCardinality()) RaiseIndexError(FToken, Index);
  return FArrayValues.Element(static_cast<int32_t>(Index));
}

// An array reference is first unwrapped to the array it stands for, so assigning through a
// reference and assigning the array itself take the same path. What follows depends on whether the
// source is an array.
void TNOXArrayValuesValue::Assign(const TNOXValue& FromValue) {
  const TNOXValue* source = &FromValue;
  if (const auto* reference = dynamic_cast<const TNOXArrayValuesReferenceValue*>(source)) {
    source = &reference->GetReferencedValue();
  }
  if (const auto* array = dynamic_cast<const TNOXArrayValuesValue*>(source)) {
    // The test comes after unwrapping, so assigning an array to itself through a reference is
    // caught too.
    if (array == this) return;
    // The validator refuses a larger source; a smaller maximum here still never reads past it.
    const int32_t count = std::min(array->FArrayValues.Count(), FArrayValues.MaxCardinality());
    for (int32_t i = 1; i <= count; ++i) {
      if (const TNOXVariableValue* element = array->FArrayValues.Existing(i)) FArrayValues.Element(i).Assign(*element);
    }
    return;
  }
  // A source that is not an array is spread over the whole array: with a maximum of 3, elements 1,
  // 2 and 3 are created where needed and each gets the value.
  for (int32_t i = 1; i <= FArrayValues.MaxCardinality(); ++i) FArrayValues.Element(i).Assign(FromValue);
}

// ---- references ------------------------------------------------------------------------------

TNOXSourceReferenceValue::TNOXSourceReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator,
                                                   TNOXExprToken& Token)
    : TNOXReferenceValue(CharacterSetToUse), FEvaluator(Evaluator), FToken(Token) {
  // The type is taken from the source's token, not its value, so building a reference does not
  // force the source's value to be attached. An unbound reference raises here.
  TypeFromSource(*this, SourceOf(Token), Token);
}

// The source is looked up again on each call and its value attached if needed, so no pointer is
// kept that could outlive the value.
TNOXValue& TNOXSourceReferenceValue::GetReferencedValue() const { return ValueOf(FEvaluator, SourceOf(FToken)); }

// This reads the type from the live value, which may differ from what the token declared at
// construction. The collation is left alone, since it belongs to the reference.
void TNOXSourceReferenceValue::UpdateTypeInformation() {
  const TNOXValue& source = GetReferencedValue();
  SetDataType(source.DataType());
  SetSubType(source.SubType());
  SetScale(source.Scale());
}

// The error is passed to the referenced value so that the message names the real target, for
// instance the variable, and not the reference. The same holds for the two methods below.
void TNOXSourceReferenceValue::RaiseTruncationError(StringView Name, bool IncludeValue) const {
  GetReferencedValue().RaiseTruncationError(Name, IncludeValue);
  __builtin_unreachable();  // the raise slots never return; the compiler cannot see it through a virtual call
}

void TNOXSourceReferenceValue::RaiseOutOfRangeError(StringView Name, bool IncludeValue) const {
  GetReferencedValue().RaiseOutOfRangeError(Name, IncludeValue);
  __builtin_unreachable();  // the raise slots never return; the compiler cannot see it through a virtual call
}

void TNOXSourceReferenceValue::RaiseConversionError(StringView Name, bool IncludeValue) const {
  GetReferencedValue().RaiseConversionError(Name, IncludeValue);
  __builtin_unreachable();  // the raise slots never return; the compiler cannot see it through a virtual call
}

// The static cast is unchecked: the reference must be bound to a token whose value is a
// TNOXParamValue.
int32_t TNOXRoutineParamReferenceValue::ParamType() const {
  return static_cast<const TNOXParamValue&>(GetReferencedValue()).ParamType();
}

// The index expression sits two levels down, as the first argument of the first argument. If
// either is missing, FIndexToken is null and the error is raised on first use, not here.
TNOXArrayElementReferenceValue::TNOXArrayElementReferenceValue(int32_t CharacterSetToUse,
                                                               TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token)
    : TNOXSourceReferenceValue(CharacterSetToUse, Evaluator, Token),
      FIndexToken(Token.Argument(0) != nullptr ? Token.Argument(0)->Argument(0) : nullptr) {}

// The index is evaluated on each call, so one reference in a loop can reach a different element
// every time. The value it returns is therefore good only for the index at that moment, and a
// caller that needs the same element twice should keep the reference it got.
TNOXValue& TNOXArrayElementReferenceValue::GetReferencedValue() const {
  TNOXExprToken& arrayToken = SourceOf(FToken);
  auto& array = static_cast<TNOXArrayValuesValue&>(ValueOf(FEvaluator, arrayToken));
  if (FIndexToken == nullptr) TNOXArrayValuesValue::RaiseIndexError(arrayToken, 0);
  FEvaluator.EvaluateToken(*FIndexToken);
  const TNOXValue& index = *FIndexToken->Value();
  // A NULL index becomes 0, which GetValue refuses because elements count from 1.
  return array.GetValue(index.Null() ? 0 : index.AsLargeInt());
}

TNOXCursorReferenceValue::TNOXCursorReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator,
                                                   TNOXExprToken& Token)
    : TNOXSourceReferenceValue(CharacterSetToUse, Evaluator, Token) {
  // The base constructor has just set the reference's own collation; this replaces it with the
  // source's.
  SetCollation(SourceOf(Token).Collation());
}

// The statement is the cursor token's argument at index 1. Without one, the cursor token stands
// for itself and its own value is used.
TNOXExprToken& TNOXCursorReferenceValue::StatementToken() const {
  TNOXExprToken& cursor = SourceOf(FToken);
  TNOXExprToken* statement = cursor.Argument(1);
  return statement != nullptr ? *statement : cursor;
}

TNOXValue& TNOXCursorReferenceValue::GetReferencedValue() const { return ValueOf(FEvaluator, StatementToken()); }

TNOXStatementReferenceValue::TNOXStatementReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator,
                                                         TNOXExprToken& Token)
    : TNOXSourceReferenceValue(CharacterSetToUse, Evaluator, Token) {
  // As for a cursor, the source's collation replaces the one set by the base constructor.
  SetCollation(SourceOf(Token).Collation());
}

// ---- rows ------------------------------------------------------------------------------------

TNOXRowVariableValue::TNOXRowVariableValue(int32_t CharacterSetToUse, TNOXExprToken& Token)
    : TNOXReferenceValue(CharacterSetToUse), FToken(Token) {}

// A row variable has no single value to refer to, so using it as one raises. Its columns are
// reached through RowValues in TNOXColumnReferenceValue.
TNOXValue& TNOXRowVariableValue::GetReferencedValue() const { RaiseNoRowError(FToken.Name(), -1); }

void TNOXRowVariableValue::RaiseNoRowError(StringView RowName, int32_t Operation) {
  // An operation other than the three row operations gives "All", which is also the case for
  // callers that pass -1 because they know of none.
  const StringView operation = Operation == toInsertRow   ? StringView(u"INSERT")
                               : Operation == toUpdateRow ? StringView(u"UPDATE")
                               : Operation == toDeleteRow ? StringView(u"DELETE")
                                                          : StringView(u"All");
  RaiseValueError(TextRow, RowName, FormatMsg(RsnRowReference, {operation}));
}

TNOXRowValueValue::TNOXRowValueValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token)
    : TNOXContainedValue(CharacterSetToUse), FEvaluator(Evaluator), FToken(Token) {
  TypeAndLengthFromToken(*this, Token);
}

int32_t TNOXRowValueValue::MemberCount() const { return FToken.NumArguments(); }

// Index must lie within MemberCount, as the argument is dereferenced unchecked. Members are the
// values of the argument tokens themselves, so writing to one writes to that token's value.
TNOXValue& TNOXRowValueValue::Member(int32_t Index) const { return ValueOf(FEvaluator, *FToken.Argument(Index)); }

// Asking each member the same question makes this work for rows nested in rows: one NULL at any
// depth gives true, and an empty row gives false.
bool TNOXRowValueValue::GetAnyNull() const {
  for (int32_t i = 0; i < MemberCount(); ++i) {
    if (Member(i).GetAnyNull()) return true;
  }
  return false;
}

void TNOXRowValueValue::Clear() {
  TNOXContainedValue::Clear();
  for (int32_t i = 0; i < MemberCount(); ++i) {
    // A constant member is left as it is, because its value is the literal itself and would be
    // lost for the next evaluation.
    if (FToken.Argument(i)->TokenType() != ttCONST) Member(i).SetNull(true);
  }
}

void TNOXRowValueValue::Assign(const TNOXValue& FromValue) {
  const auto* other = dynamic_cast<const TNOXRowValueValue*>(&FromValue);
  if (other == nullptr) {
    TNOXContainedValue::Assign(FromValue);
    return;
  }
  // Members are assigned in pairs up to the shorter row: three members taking from two change the
  // first two and keep the third.
  const int32_t count = std::min(MemberCount(), other->MemberCount());
  for (int32_t i = 0; i < count; ++i) Member(i).Assign(other->Member(i));
}

// Rows compare member by member and the first difference decides: (1, 5) against (1, 7) ties on
// the first pair and takes its order from the second. The unnamed last parameter is ignored in
// favour of this row's own collation. A value that is not a row, or an empty row on this side,
// gives -1.
int32_t TNOXRowValueValue::Compare(const TNOXValue& Other, int32_t PartialLength, bool CaseInsensitive,
                                   int32_t) const {
  const auto* other = dynamic_cast<const TNOXRowValueValue*>(&Other);
  if (other == nullptr || MemberCount() == 0) return -1;
  const int32_t count = std::min(MemberCount(), other->MemberCount());
  for (int32_t i = 0; i < count; ++i) {
    const int32_t order = Member(i).Compare(other->Member(i), PartialLength, CaseInsensitive, FToken.Collation());
    if (order != 0) return order;
  }
  // Only the shared leading members have been compared, so (1, 2) against (1, 2, 3) gives 0.
  return 0;
}

// ---- column references -----------------------------------------------------------------------

namespace {

// Entry Position of Values, or the conversion error naming the column when it lies outside.
TNOXValue& Entry(const TNOXValues& Values, int32_t Position, const TNOXExprToken& Token) {
  // Positions run from 0 to Count - 1, and an entry that is present but null is refused as well,
  // so the returned reference is usable.
  if (Position < 0 || Position >= Values.Count() || Values.Item(Position) == nullptr) {
    throw ENOXException(ErrValue, FormatMsg(MsgValue, {TextColumn, Token.Name(), RsnConversion}), Token.Line(),
                        Token.Col());
  }
  return Values[Position];
}

[[noreturn]] void RaiseCursorValuesNotAvailable(const TNOXExprToken& Token) {
  throw ENOXException(ErrCursor, FormatMsg(MsgCursorAt, {Token.SourceName(), IntegerToStr(Token.Line()),
                                                         IntegerToStr(Token.Col()), RsnClosedCursor}));
}

}  // namespace

TNOXColumnReferenceValue::TNOXColumnReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator,
                                                   TNOXExprToken& Token)
    : TNOXReferenceValue(CharacterSetToUse), FEvaluator(Evaluator), FToken(Token) {
  // The type comes from the column's own token; no row has to be current when the reference is
  // built.
  TypeFromToken(*this, Token);
}

const TNOXValue& ReadableValue(const TNOXValue& Value) {
  // The exact type is compared, so a class derived from TNOXColumnReferenceValue would be returned
  // unchanged. A plain column reference can be replaced by the value it stands for, which spares
  // the detour on each read.
  if (typeid(Value) != typeid(TNOXColumnReferenceValue)) return Value;
  const TNOXValue& Referenced = static_cast<const TNOXColumnReferenceValue&>(Value).GetReferencedValue();
  const bool Alike = Referenced.DataType() == Value.DataType() && Referenced.SubType() == Value.SubType() &&
                     Referenced.Scale() == Value.Scale() && Referenced.Collation() == Value.Collation();
  // If type, sub-type, scale or collation differ, the reference is returned, since a reader would
  // otherwise see the attributes of the stored value and not those of the column. Length plays no
  // part in the test.
  return Alike ? Referenced : Value;
}

// The order of the cases matters. A plain column reads the evaluator's current row if there is
// one, and only then falls back to the cursor it is bound to. A linked column skips the current
// row and goes straight to its cursor. What no case can serve ends in the closed cursor error.
TNOXValue& TNOXColumnReferenceValue::GetReferencedValue() const {
  const TNOXEvaluatorContext* context = FEvaluator.Context();
  const TNOXTokenType type = FToken.TokenType();
  if (type == ttCOLUMNREF && context != nullptr && context->FCurrentRowValues != nullptr) {
    return Entry(*context->FCurrentRowValues, FToken.Position(), FToken);
  }
  if (type == ttROWCOLUMNREF) {
    TNOXExprToken& rowToken = SourceOf(FToken);
    auto* row = dynamic_cast<TNOXRowVariableValue*>(&ValueOf(FEvaluator, rowToken));
    // A source that is not a row variable and a row variable without values are treated alike; the
    // error names the operation of the context, or -1 when there is no context.
    if (row == nullptr || row->RowValues() == nullptr) {
      TNOXRowVariableValue::RaiseNoRowError(rowToken.Name(), context != nullptr ? context->FOperationType : -1);
    }
    return Entry(*row->RowValues(), FToken.Position(), FToken);
  }
  if ((type == ttCOLUMNREF || type == ttLINKEDCOLUMNREF) && FToken.SourceToken() != nullptr) {
    if (TNOXCursorRowSource* cursor = CursorRowSourceOf(ValueOf(FEvaluator, *FToken.SourceToken()))) {
      return Entry(cursor->ActiveRowValues(), FToken.Position(), FToken);
    }
  }
  RaiseCursorValuesNotAvailable(FToken);
}

TNOXCursorRowSource* TNOXColumnReferenceValue::CursorRowSourceOf(TNOXValue& Source) const {
  // One object of one dynamic type casts alike, whatever was at that address before.
  const std::type_info* type = &typeid(Source);
  // The address alone is not enough, as a new value of another class may take the place of a
  // destroyed one. A failed cast is remembered too: FCastCursor is then nullptr, and repeated
  // calls with the same source do not cast again. FCastSource is only compared here, not
  // dereferenced.
  if (&Source != FCastSource || type != FCastType) {
    FCastCursor = dynamic_cast<TNOXCursorRowSource*>(&Source);
    FCastSource = &Source;
    FCastType = type;
  }
  return FCastCursor;
}

TNOXSelectColumnReferenceValue::TNOXSelectColumnReferenceValue(int32_t CharacterSetToUse,
                                                               TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token)
    : TNOXReferenceValue(CharacterSetToUse), FEvaluator(Evaluator), FToken(Token) {
  TypeFromToken(*this, Token);
}

TNOXValue& TNOXSelectColumnReferenceValue::GetReferencedValue() const {
  const TNOXExprToken& Column = SourceOf(FToken);
  // A column of an enclosing query (a HAVING sub-query reading its group) is read from that query's row.
  const TNOXEvaluatorContext* context = FEvaluator.ResultContext(Column.UpperToken());
  // Without a result row the error carries this reference's token, so its position points at the
  // place of use and not at the select column.
  if (context == nullptr || context->FResultRowValues == nullptr) RaiseCursorValuesNotAvailable(FToken);
  // Result rows hold their columns one place further on than the token's position: position 0
  // reads entry 1, and position 2 reads entry 3.
  return Entry(*context->FResultRowValues, Column.Position() + 1, FToken);
}

}  // namespace nox
