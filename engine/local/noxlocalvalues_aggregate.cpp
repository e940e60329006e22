// Aggregates of grouped queries: the sorted per-group value lists, the aggregate reference value
// that keeps one list per result row, and the steps COUNT, LIST, MAX, MIN, SUM and SUMSQUARE that
// run once per source row of a group.

#include <algorithm>
#include <new>

#include "noxliteral.h"
#include "noxlocalvalues.h"
#include "noxmath.h"
#include "noxrow.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

// ---- value lists -----------------------------------------------------------------------------

namespace {

// Lists grow by this many entries and keep their capacity for the next group.
constexpr size_t kAggregateCapacityStep = 256;

// A scalar set starts with this many slots and keeps them for the next group up to this many.
constexpr size_t kScalarSetFirstSlots = 16;
constexpr size_t kScalarSetKeptSlots = 1024;

// Whether a value's stored form decides its equality with another of its type: every scalar type
// but Float, whose NaN and signed zeros compare otherwise than their bits.
bool EqualByStoredForm(int32_t DataType) {
  return DataType >= dtBoolean && DataType <= dtDayTimeInterval && DataType != dtFloat;
}

// A scalar's stored form cut to its type's width, as Compare reads it: equal forms, equal values.
uint64_t StoredForm(const TNOXValue& Value) {
  bool Null = false;
  const uint64_t Bits = Value.StoredScalar(Null);
  switch (Value.DataType()) {
    case dtBoolean: return static_cast<uint8_t>(Bits) != 0 ? 1 : 0;
    case dtSmallInt: return static_cast<uint16_t>(Bits);
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: return static_cast<uint32_t>(Bits);
    default: return Bits;
  }
}

// Writes the stored form Bits into Value, a non-Float scalar, through the raw setters (the value's
// own writer of stored forms is its subclasses' business).
void SetStoredForm(TNOXValue& Value, uint64_t Bits) {
  switch (Value.DataType()) {
    case dtBoolean: Value.SetRawBoolean(Bits != 0); break;
    case dtSmallInt: Value.SetRawSmallInt(static_cast<int16_t>(Bits)); break;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: Value.SetRawInteger(static_cast<int32_t>(Bits)); break;
    case dtDecimal: Value.SetRawCurrency(static_cast<int64_t>(Bits)); break;
    default: Value.SetRawLargeInt(static_cast<int64_t>(Bits)); break;
  }
  Value.SetNull(false);
}

// The slot a stored form starts its probe at: every bit of it takes part in the low bits.
size_t SlotOf(uint64_t Bits, size_t Mask) {
  Bits ^= Bits >> 33;
  Bits *= 0xff51afd7ed558ccdULL;
  Bits ^= Bits >> 33;
  return static_cast<size_t>(Bits) & Mask;
}

// A copy of Value typed like it (type, sub-type, length, scale, collation).
std::unique_ptr<TNOXContainedValue> CopyOf(const TNOXValue& Value, int32_t CharacterSet) {
  auto copy = std::make_unique<TNOXContainedValue>(CharacterSet);
  copy->SetDataType(Value.DataType());
  copy->SetSubType(Value.SubType());
  copy->SetLength(Value.GetLength());
  copy->SetScale(Value.Scale());
  copy->SetCollation(Value.Collation());
  copy->Assign(Value);
  return copy;
}

}  // namespace

bool TNOXStoredScalarSet::Insert(uint64_t Bits) {
  if (!FRunClosed) {
    // The table's members all lie below the run's last one: a member above it is new.
    if (FRun.empty() || Bits > FRun.back()) {
      FRun.push_back(Bits);
      ++FCount;
      return true;
    }
    if (std::binary_search(FRun.begin(), FRun.end(), Bits)) return false;
    // Once as many members came out of order as in it, the order is gone: the run joins the table.
    if (FTableCount >= FRun.size()) CloseRun();
  }
  if (!InsertIntoTable(Bits)) return false;
  ++FCount;
  return true;
}

bool TNOXStoredScalarSet::InsertIntoTable(uint64_t Bits) {
  if (Bits == kFree) {
    if (FHoldsFree) return false;
    FHoldsFree = true;
    ++FTableCount;
    return true;
  }
  if (2 * (FTableCount + 1) > FSlots.size()) Grow();
  const size_t mask = FSlots.size() - 1;
  for (size_t i = SlotOf(Bits, mask);; i = (i + 1) & mask) {
    if (FSlots[i] == Bits) return false;
    if (FSlots[i] == kFree) {
      FSlots[i] = Bits;
      ++FTableCount;
      return true;
    }
  }
}

void TNOXStoredScalarSet::CloseRun() {
  FRunClosed = true;
  for (const uint64_t Bits : FRun) InsertIntoTable(Bits);
  FRun = {};
}

void TNOXStoredScalarSet::Clear() noexcept {
  if (FSlots.size() > kScalarSetKeptSlots) FSlots = {};
  else if (FTableCount > 0) std::fill(FSlots.begin(), FSlots.end(), kFree);
  if (FRun.capacity() > kScalarSetKeptSlots) FRun = {};
  else FRun.clear();
  FCount = 0;
  FTableCount = 0;
  FHoldsFree = false;
  FRunClosed = false;
}

void TNOXStoredScalarSet::Grow() {
  auto old = std::move(FSlots);
  FSlots.assign(old.empty() ? kScalarSetFirstSlots : old.size() * 2, kFree);
  const size_t mask = FSlots.size() - 1;
  for (const uint64_t Bits : old) {
    if (Bits == kFree) continue;
    size_t i = SlotOf(Bits, mask);
    while (FSlots[i] != kFree) i = (i + 1) & mask;
    FSlots[i] = Bits;
  }
}

void TNOXAggregateValues::FreeValues() noexcept {
  for (int32_t i = 0; i < FNumValues; ++i) FValues[static_cast<size_t>(i)].reset();
  FNumValues = 0;
  FScalars.Clear();
}

bool TNOXAggregateValues::AddDistinct(const TNOXValue& ValueToAdd) {
  const int32_t type = ValueToAdd.DataType();
  if (FScalars.Count() == 0 && FNumValues == 0 && EqualByStoredForm(type)) {
    // The first value of the group: its type, scale and collation stand for the set's members.
    if (!FScalarModel) FScalarModel = std::make_unique<TNOXContainedValue>(FCharacterSet);
    FScalarModel->SetDataType(type);
    FScalarModel->SetSubType(ValueToAdd.SubType());
    FScalarModel->SetLength(ValueToAdd.GetLength());
    FScalarModel->SetScale(ValueToAdd.Scale());
    FScalarModel->SetCollation(ValueToAdd.Collation());
  }
  if (FScalars.Count() > 0 || FNumValues == 0) {
    if (EqualByStoredForm(type) && type == FScalarModel->DataType()) return FScalars.Insert(StoredForm(ValueToAdd));
    // A value of another type than the set's: every value is compared from here on.
    if (FScalars.Count() > 0) ListScalars();
  }
  return AddValue(ValueToAdd, true);
}

void TNOXAggregateValues::ListScalars() {
  FScalars.ForEach([&](uint64_t bits) {
    std::unique_ptr<TNOXContainedValue> copy = CopyOf(*FScalarModel, FCharacterSet);
    SetStoredForm(*copy, bits);
    AddValue(*copy, false);
  });
  FScalars.Clear();
}

bool TNOXAggregateValues::AddValue(const TNOXValue& ValueToAdd, bool Distinct) {
  int32_t low = 0, high = FNumValues - 1, probe = 0, order = 0;
  bool found = false;
  while (low <= high) {
    probe = (low + high) / 2;
    const TNOXValue& held = *FValues[static_cast<size_t>(probe)];
    order = held.Compare(ValueToAdd, 0, false, held.Collation());
    if (order < 0) {
      low = probe + 1;
    } else if (order > 0) {
      high = probe - 1;
    } else {
      found = true;
      break;
    }
  }
  if (found && Distinct) return false;
  const int32_t insertAt = FNumValues == 0 ? 0 : (order < 0 ? probe + 1 : probe);
  std::unique_ptr<TNOXContainedValue> copy = CopyOf(ValueToAdd, FCharacterSet);
  if (static_cast<size_t>(FNumValues) == FValues.size()) FValues.resize(FValues.size() + kAggregateCapacityStep);
  std::move_backward(FValues.begin() + insertAt, FValues.begin() + FNumValues, FValues.begin() + FNumValues + 1);
  FValues[static_cast<size_t>(insertAt)] = std::move(copy);
  ++FNumValues;
  return !found;
}

String TNOXAggregateValues::GetValuesAsString(StringView Delimiter) const {
  String text;
  for (int32_t i = 0; i < FNumValues; ++i) {
    if (i > 0) text.append(Delimiter);
    text.append(FValues[static_cast<size_t>(i)]->AsString());
  }
  return text;
}

// ---- aggregate reference ---------------------------------------------------------------------

TNOXAggregateFunctionReferenceValue::TNOXAggregateFunctionReferenceValue(int32_t CharacterSetToUse,
                                                                         TNOXStorageEvaluator& Evaluator,
                                                                         TNOXExprToken& Token)
    : TNOXReferenceValue(CharacterSetToUse), FEvaluator(Evaluator), FToken(Token) {
  SetDataType(Token.DataType());
  SetSubType(Token.SubType());
  SetScale(Token.Scale());
  SetCollation(Token.Collation());
}

TNOXAggregateFunctionReferenceValue::~TNOXAggregateFunctionReferenceValue() = default;

TNOXValue& TNOXAggregateFunctionReferenceValue::GetReferencedValue() const {
  const TNOXEvaluatorContext* context = FEvaluator.Context();
  const TNOXExprToken* upper = FToken.UpperToken();
  if (context != nullptr && context->FResultRowValues != nullptr && upper != nullptr) {
    const int32_t position = upper->Position() + 1;
    if (position >= 0 && position < context->FResultRowValues->Count()) {
      TNOXValue& column = (*context->FResultRowValues)[position];
      if (column.DataType() != DataType() || column.SubType() != SubType() || column.Scale() != Scale())
        const_cast<TNOXAggregateFunctionReferenceValue*>(this)->TakeTypeOf(column);
      return column;
    }
  }
  if (FOwnValue && FOwnValue->DataType() != DataType())
    const_cast<TNOXAggregateFunctionReferenceValue*>(this)->TakeTypeOf(*FOwnValue);
  // Outside a grouped query's result row the aggregate keeps its own value.
  if (!FOwnValue) {
    auto* self = const_cast<TNOXAggregateFunctionReferenceValue*>(this);
    self->FOwnValue = std::make_unique<TNOXContainedValue>(CharacterSet());
    self->FOwnValue->SetDataType(FToken.DataType());
    self->FOwnValue->SetSubType(FToken.SubType());
    self->FOwnValue->SetLength(FToken.Length());
    self->FOwnValue->SetScale(FToken.Scale());
    self->FOwnValue->SetCollation(FToken.Collation());
  }
  return *FOwnValue;
}

namespace {

// Types whose writers raise no error of the value's own for what a step stores in them (a Decimal's
// rounding raises one that names no value), so no error would name the result column instead of
// the aggregate.
bool WritesWithoutOwnError(int32_t dataType) {
  return dataType == dtInteger || dataType == dtBigInt || dataType == dtFloat || dataType == dtDecimal;
}

}  // namespace

void TNOXAggregateFunctionReferenceValue::TakeTypeOf(const TNOXValue& Referenced) {
  SetDataType(Referenced.DataType());
  SetSubType(Referenced.SubType());
  SetScale(Referenced.Scale());
}

TNOXValue& TNOXAggregateFunctionReferenceValue::Accumulator() {
  TNOXValue& referenced = GetReferencedValue();
  return WritesWithoutOwnError(referenced.DataType()) ? referenced : *this;
}

TNOXAggregateRowKeySource* TNOXAggregateFunctionReferenceValue::KeySourceOf(TNOXRowValues* RowValues) {
  if (RowValues == nullptr) return nullptr;
  // A cross cast's result follows from the object's address and exact type alone: the last one is
  // kept, as a cast on every source row costs more than the rest of a DISTINCT step.
  const std::type_info& Type = typeid(*RowValues);
  if (RowValues != FKeySourceOf || FKeySourceType == nullptr || Type != *FKeySourceType) {
    FKeySource = dynamic_cast<TNOXAggregateRowKeySource*>(RowValues);
    FKeySourceOf = RowValues;
    FKeySourceType = &Type;
  }
  return FKeySource;
}

TNOXAggregateValues& TNOXAggregateFunctionReferenceValue::CurrentList() {
  int32_t key = 1;
  if (const TNOXEvaluatorContext* context = FEvaluator.Context()) {
    if (TNOXAggregateRowKeySource* source = KeySourceOf(context->FResultRowValues)) key = source->AggregateRowKey();
  }
  if (FLastList != nullptr && key == FLastListKey) return *FLastList;
  std::unique_ptr<TNOXAggregateValues>& list = FRowValues[key];
  if (!list) list = std::make_unique<TNOXAggregateValues>(CharacterSet());
  FLastListKey = key;
  FLastList = list.get();
  return *list;
}

TNOXAggregateValues& TNOXAggregateFunctionReferenceValue::GroupList() {
  TNOXAggregateValues& list = CurrentList();
  if (Null() && list.NumValues() > 0) list.FreeValues();
  return list;
}

bool TNOXAggregateFunctionReferenceValue::AddValue(const TNOXValue& ValueToAdd, bool Distinct) {
  return GroupList().AddValue(ValueToAdd, Distinct);
}

bool TNOXAggregateFunctionReferenceValue::AddDistinct(const TNOXValue& ValueToAdd) {
  return GroupList().AddDistinct(ValueToAdd);
}

void TNOXAggregateFunctionReferenceValue::StartGroup() { CurrentList().FreeValues(); }

String TNOXAggregateFunctionReferenceValue::GetValuesAsString(StringView Delimiter) {
  return CurrentList().GetValuesAsString(Delimiter);
}

// ---- steps -----------------------------------------------------------------------------------

namespace {

TNOXAggregateFunctionReferenceValue& AggregateOf(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  Evaluator.AttachTokenValue(Token);
  return static_cast<TNOXAggregateFunctionReferenceValue&>(*Token.Value());
}

// The evaluated argument 0, or nullptr when it is NULL or, with DISTINCT, already in the group.
const TNOXValue* NewArgument(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token,
                             TNOXAggregateFunctionReferenceValue& Result) {
  TNOXExprToken* argument = Token.Argument(0);
  if (argument == nullptr) return nullptr;
  Evaluator.EvaluateToken(*argument);
  const TNOXValue& value = ReadableValue(*argument->Value());
  if (value.Null()) return nullptr;
  if (Token.TokenID() == 1 && !Result.AddDistinct(value)) return nullptr;
  return &value;
}

// a + b, or the out-of-range error of Result when the sum leaves T.
template <typename T>
T CheckedAdd(T a, T b, const TNOXValue& Result) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) Result.RaiseOutOfRangeError(LargeIntToStr(int64_t{a}), false);
  return sum;
}

// a + b for Float totals: a sum that leaves the Float range raises Result's out-of-range error
// too, as the other totals do, instead of running on as infinity.
double CheckedAdd(double a, double b, const TNOXValue& Result) {
  const double sum = a + b;
  if (IsFloatError(sum, a, b)) Result.RaiseOutOfRangeError(FormatDouble(a), false);
  return sum;
}

void MaxOrMin(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token, int32_t Wanted) {
  TNOXAggregateFunctionReferenceValue& result = AggregateOf(Evaluator, Token);
  const TNOXValue* value = NewArgument(Evaluator, Token, result);
  if (value == nullptr) return;
  if (result.Null() || value->Compare(result, 0, false, Token.Argument(0)->Collation()) == Wanted) {
    result.Assign(*value);
  }
}

}  // namespace

void EvaluateAggregateCount(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  TNOXAggregateFunctionReferenceValue& result = AggregateOf(Evaluator, Token);
  const TNOXExprToken* argument = Token.Argument(0);
  const bool all = argument != nullptr && argument->TokenType() == ttCOLUMNREF && argument->Name() == u"*";
  if (!all) {
    if (argument == nullptr) return;
    Evaluator.EvaluateToken(*Token.Argument(0));
    const TNOXValue& value = *argument->Value();
    if (value.Null()) {
      if (result.Null()) {
        // The group's count starts at 0, so AddValue no longer sees a new group: the DISTINCT list
        // of an earlier group on this row number (an earlier run of the query) is emptied here.
        if (Token.TokenID() == 1) result.StartGroup();
        result.SetAsLargeInt(0);
      }
      return;
    }
    if (Token.TokenID() == 1 && !result.AddDistinct(value)) return;
  }
  TNOXValue& count = result.Accumulator();
  if (!count.Null()) {
    // A running count in its stored form: for a BigInt, and an Integer below its largest value,
    // the writer would store it as it is.
    if (count.DataType() == dtBigInt) {
      count.SetRawLargeInt(count.GetRawLargeInt() + 1);
      return;
    }
    if (count.DataType() == dtInteger) {
      const int32_t counted = count.GetRawInteger();
      if (counted < MaxInteger) {
        count.SetRawInteger(counted + 1);
        return;
      }
    }
  }
  count.SetAsLargeInt((count.Null() ? 0 : count.AsLargeInt()) + 1);
}

void EvaluateAggregateList(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  TNOXAggregateFunctionReferenceValue& result = AggregateOf(Evaluator, Token);
  TNOXExprToken* argument = Token.Argument(0);
  if (argument == nullptr) return;
  Evaluator.EvaluateToken(*argument);
  const TNOXValue& value = *argument->Value();
  if (value.Null()) return;
  String delimiter = u",";
  if (TNOXExprToken* using_ = Token.Argument(1)) {
    Evaluator.EvaluateToken(*using_);
    delimiter = using_->Value()->AsString();
  }
  const bool distinct = (Token.TokenID() & 1) != 0;
  if ((Token.TokenID() & 2) != 0) {
    // The text is rebuilt on every added value, so a repeated value shows at once.
    if (result.AddValue(value, distinct) || !distinct) result.SetAsString(result.GetValuesAsString(delimiter));
    return;
  }
  if (distinct && !result.AddDistinct(value)) return;
  if (result.Null()) {
    result.SetAsString(value.AsString());
  } else {
    result.SetAsString(result.AsString() + delimiter + value.AsString());
  }
}

void EvaluateAggregateMax(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) { MaxOrMin(Evaluator, Token, 1); }

void EvaluateAggregateMin(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) { MaxOrMin(Evaluator, Token, -1); }

void EvaluateAggregateSum(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  TNOXAggregateFunctionReferenceValue& result = AggregateOf(Evaluator, Token);
  const TNOXValue* value = NewArgument(Evaluator, Token, result);
  if (value == nullptr) return;
  // Read and written through the accumulator; an overflow is the aggregate's own error, as before.
  TNOXValue& total = result.Accumulator();
  const bool first = total.Null();
  switch (Token.DataType()) {
    case dtSmallInt:
    case dtInteger:
      total.SetAsInteger(CheckedAdd(first ? 0 : total.AsInteger(), value->AsInteger(), result));
      break;
    case dtBigInt:
      // A running BigInt total is read and stored in its stored form, which the writer keeps as it is.
      if (!first && total.DataType() == dtBigInt)
        total.SetRawLargeInt(CheckedAdd(total.GetRawLargeInt(), value->AsLargeInt(), result));
      else
        total.SetAsLargeInt(CheckedAdd(first ? int64_t{0} : total.AsLargeInt(), value->AsLargeInt(), result));
      break;
    case dtFloat: total.SetAsDouble(CheckedAdd(first ? 0 : total.AsDouble(), value->AsDouble(), result)); break;
    case dtDecimal:
      // A running Decimal total as the writer stores it: rounded to the total's scale.
      if (!first && total.DataType() == dtDecimal)
        total.SetRawCurrency(
            RoundCurrency(total.Scale(), CheckedAdd(total.GetRawCurrency(), value->AsCurrency(), result)));
      else
        total.SetAsCurrency(CheckedAdd(first ? int64_t{0} : total.AsCurrency(), value->AsCurrency(), result));
      break;
    case dtYearMonthInterval:
      total.SetAsYearMonthInterval(
          CheckedAdd(first ? 0 : total.AsYearMonthInterval(), value->AsYearMonthInterval(), result));
      break;
    case dtDayTimeInterval:
      total.SetAsDayTimeInterval(
          CheckedAdd(first ? int64_t{0} : total.AsDayTimeInterval(), value->AsDayTimeInterval(), result));
      break;
    default: break;
  }
}

void EvaluateAggregateSumSquare(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) {
  TNOXAggregateFunctionReferenceValue& result = AggregateOf(Evaluator, Token);
  const TNOXValue* value = NewArgument(Evaluator, Token, result);
  if (value == nullptr) return;
  double square = 0;
  switch (value->DataType()) {
    case dtSmallInt:
    case dtInteger: {
      const int64_t n = value->AsInteger();
      square = static_cast<double>(n * n);
      break;
    }
    case dtBigInt:
    case dtFloat:
    case dtDecimal: {
      const double d = value->AsDouble();
      square = d * d;
      if (IsFloatError(square, d)) result.RaiseOutOfRangeError(FormatDouble(d), false);
      break;
    }
    default: return;
  }
  result.SetAsDouble(CheckedAdd(result.Null() ? 0 : result.AsDouble(), square, result));
}


// ---- running on over rows read in place -------------------------------------------------------

bool TNOXRunningAggregate::HasRunningForm(const TNOXExprToken& Token) {
  if (Token.TokenType() != ttFUNCREF) return false;
  const TNOXExprToken* Argument = Token.Argument(0);
  if (Argument == nullptr || Argument->TokenType() != ttCOLUMNREF) return false;
  if (Token.TokenOperator() == toCOUNT) return Token.TokenID() <= 1;
  if (Token.TokenOperator() != toSUM || Token.TokenID() != 0 || Argument->Name() == u"*") return false;
  const int32_t Type = Token.DataType();
  return Type == dtSmallInt || Type == dtInteger || Type == dtBigInt || Type == dtDecimal;
}

bool TNOXRunningAggregate::Start(TNOXExprToken& Token, int32_t Column) {
  FResult = dynamic_cast<TNOXAggregateFunctionReferenceValue*>(Token.Value());
  if (FResult == nullptr) return false;
  FAccumulator = &FResult->Accumulator();
  // Only a value the steps have written runs on: a NULL one is still the steps' to start.
  if (FAccumulator->Null()) return false;
  FOperator = Token.TokenOperator();
  FDistinct = FOperator == toCOUNT && Token.TokenID() == 1 ? &FResult->DistinctList() : nullptr;
  FColumn = FOperator == toCOUNT && Token.Argument(0)->Name() == u"*" ? -1 : Column;
  FDataType = Token.DataType();
  FArgumentType = Token.Argument(0)->DataType();
  FScale = FAccumulator->Scale();
  FCount = 0;
  const int32_t Kept = FAccumulator->DataType();
  switch (FOperator == toCOUNT ? dtBigInt : FDataType) {
    case dtSmallInt:
    case dtInteger:
      if (Kept != dtInteger) return false;
      FTotal = FAccumulator->GetRawInteger();
      return true;
    case dtBigInt:
      if (FOperator == toCOUNT) return Kept == dtBigInt || Kept == dtInteger;
      if (Kept != dtBigInt) return false;
      FTotal = FAccumulator->GetRawLargeInt();
      return true;
    case dtDecimal:
      if (Kept != dtDecimal) return false;
      FTotal = FAccumulator->GetRawCurrency();
      return true;
    default: return false;
  }
}

void TNOXRunningAggregate::AddToSum(const TNOXValue& Value) {
  // A Decimal's stored form is its count of ten-thousandths (AsCurrency): its null flag and form
  // are read in one step.
  if (FArgumentType == dtDecimal && FDataType == dtDecimal) {
    bool Null = false;
    const auto Added = static_cast<int64_t>(Value.StoredScalar(Null));
    if (!Null) FTotal = RoundCurrency(FScale, CheckedAdd(FTotal, Added, *FResult));
    return;
  }
  if (Value.Null()) return;
  switch (FDataType) {
    case dtSmallInt:
    case dtInteger: FTotal = CheckedAdd(static_cast<int32_t>(FTotal), Value.AsInteger(), *FResult); break;
    case dtBigInt: FTotal = CheckedAdd(FTotal, Value.AsLargeInt(), *FResult); break;
    default: FTotal = RoundCurrency(FScale, CheckedAdd(FTotal, Value.AsCurrency(), *FResult)); break;
  }
}

void TNOXRunningAggregate::Finish() {
  if (FResult == nullptr) return;
  if (FOperator == toCOUNT) {
    if (FCount > 0) FAccumulator->SetAsLargeInt(FAccumulator->AsLargeInt() + FCount);
    FCount = 0;
    return;
  }
  switch (FDataType) {
    case dtSmallInt:
    case dtInteger: FAccumulator->SetAsInteger(static_cast<int32_t>(FTotal)); break;
    case dtBigInt: FAccumulator->SetRawLargeInt(FTotal); break;
    default: FAccumulator->SetRawCurrency(FTotal); break;
  }
}

}  // namespace nox
