// Operand typing rules: the named type checks, the operand sets and result types of binary and
// unary operators, predicates, compatibility, result lists, widening and CAST.
//
// Every operand pair admitted here has a result type: pairs for which no result exists (an
// interval times an interval, a Day interval plus a Time) are refused by the operand sets, so the
// evaluator never meets an operand combination it has no case for.
#include "noxvalidater.h"

#include <vector>

#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Qualifiers are masks with one bit for each field. This is the leading bit of the day-time
// fields, and the searches for a leading field start here and shift right.
constexpr int32_t kMaxQualifierBit = iqDay;

const TNOXTypeSet kIntegerTypes{dtSmallInt, dtInteger, dtBigInt};
const TNOXTypeSet kNumericTypes{dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal};
// Used for Byte operands as well as Char ones, despite the name.
const TNOXTypeSet kCharSubTypes{dstDefault, dstFixed, dstGUID};
const TNOXTypeSet kZero{0};
const TNOXTypeSet kYearMonthQualifiers{iqMonth, iqYear, iqYearToMonth};
const TNOXTypeSet kDayTimeQualifiers{iqMSecond,     iqSecond,     iqSecondToMSecond, iqMinute,       iqMinuteToSecond,
                                     iqMinuteToMSecond, iqHour,   iqHourToMinute,    iqHourToSecond, iqHourToMSecond,
                                     iqDay,         iqDayToHour,  iqDayToMinute,     iqDayToSecond,  iqDayToMSecond};
// The day-time qualifiers without a Day field, which are the ones a Time can be moved by.
const TNOXTypeSet kNoDayQualifiers{iqMSecond,         iqSecond, iqSecondToMSecond, iqMinute,       iqMinuteToSecond,
                                   iqMinuteToMSecond, iqHour,   iqHourToMinute,    iqHourToSecond, iqHourToMSecond};
// An interval of a single field is a plain count of that unit, so it can stand beside an integer.
// A ranged one such as Day To Hour cannot.
const TNOXTypeSet kSingleFieldQualifiers{iqMonth, iqYear, iqMSecond, iqSecond, iqMinute, iqHour, iqDay};
// Built from the sets above, so it must stay below them: objects of one file are initialized in
// the order of their definitions.
const TNOXTypeSet kAllQualifiers = kZero + kYearMonthQualifiers + kDayTimeQualifiers;

// This test and the next rely on the order of the type constants, with the integer types adjacent
// and Float and Decimal after them. A type inserted into that range would count as a number here
// without being in kNumericTypes.
bool IsInteger(int32_t type) { return type >= dtSmallInt && type <= dtBigInt; }
bool IsNumeric(int32_t type) { return type >= dtSmallInt && type <= dtDecimal; }
bool IsInterval(int32_t type) { return type == dtYearMonthInterval || type == dtDayTimeInterval; }
bool IsSingleField(int32_t type, int32_t qualifier) {
  return IsInterval(type) && kSingleFieldQualifiers.Contains(qualifier);
}
// A bit test, so it holds for Day alone and for the ranges that start with Day, such as Day To
// Minute.
bool HasDayField(int32_t qualifier) { return (qualifier & iqDay) != 0; }
bool IsCharLike(int32_t type, int32_t subType) { return type == dtChar || (type == dtBlob && subType == dstCLOB); }
bool IsByteLike(int32_t type, int32_t subType) { return type == dtByte || (type == dtBlob && subType == dstDefault); }

// Whether both operands are texts (Char or CLOB) of different collations.
bool TextsOfTwoCollations(const TNOXExprToken& left, const TNOXExprToken& right) {
  // Operands that are not both texts give false whatever their collations, so numbers and byte
  // strings get no collation record.
  return IsCharLike(left.DataType(), left.SubType()) && IsCharLike(right.DataType(), right.SubType()) &&
         left.Collation() != right.Collation();
}

// A pair of members of two row values compared compares under the left member's collation as
// written. Both members record it, so the pair finds it whichever row value a swap puts on the
// left; a right member that holds a record was the left one before a swap, and a left member
// (an IN list's tested one, paired with each element) only ever records its own.
void RecordMemberCollation(TNOXExprToken& left, TNOXExprToken& right) {
  if (!TextsOfTwoCollations(left, right) || right.HasCompareCollation()) return;
  left.SetCompareCollation(left.Collation());
  right.SetCompareCollation(left.Collation());
}

// The union of two interval qualifiers. Day-time fields are contiguous: a union that would leave
// a gap (Day with Minute) takes the fields between as well (Day To Minute).
int32_t QualifierUnion(int32_t type, int32_t left, int32_t right) {
  int32_t bits = left | right;
  // Year and Month are neighbours, so a year-month union has no gap to fill, and an empty mask has
  // no leading bit to search for.
  if (type != dtDayTimeInterval || bits == 0) return bits;
  int32_t high = kMaxQualifierBit;
  while (high > 0 && (bits & high) == 0) high >>= 1;
  // For Day with Minute, the loop starts at Day, moves to Hour, finds Minute still set below it
  // and adds Hour. At Minute no lower bit is set, so it stops with Day To Minute.
  for (int32_t bit = high; bit > 0 && (bits & (bit - 1)) != 0; bit >>= 1) bits |= bit;
  return bits;
}

// The result of an arithmetic operator over two numeric types (+, -, *).
int32_t NumericResult(int32_t left, int32_t right) {
  // The order of the tests is the ranking: Float beats Decimal, and Decimal beats BigInt. Two
  // SmallInts give Integer, so no result is narrower than that.
  if (left == dtFloat || right == dtFloat) return dtFloat;
  if (left == dtDecimal || right == dtDecimal) return dtDecimal;
  if (left == dtBigInt || right == dtBigInt) return dtBigInt;
  return dtInteger;
}

// The character or byte sets of a string operand beside a left operand of the string or byte
// family: a large-object right operand must be of the left's large-object kind, any other of
// the left's family.
void StringFamilySets(bool characters, const TNOXExprToken& right, TNOXTypeSet& types, TNOXTypeSet& subTypes) {
  // The right operand's own kind picks the set. Beside a Char, a CLOB and another Char both pass,
  // while a binary BLOB meets a set holding CLOB alone and is refused.
  if (right.DataType() == dtBlob) {
    types = {dtBlob};
    subTypes = {characters ? dstCLOB : dstDefault};
  } else {
    types = {characters ? dtChar : dtByte};
    subTypes = kCharSubTypes;
  }
}

// Right sets of = and <> (and, with ordering, of >, >=, <, <=) by the left operand's type.
void ComparisonRightSets(bool ordering, int32_t lt, int32_t ls, const TNOXExprToken& right, TNOXTypeSet& types,
                         TNOXTypeSet& subTypes) {
  if (IsCharLike(lt, ls) || IsByteLike(lt, ls)) return StringFamilySets(IsCharLike(lt, ls), right, types, subTypes);
  subTypes = kZero;
  if (lt == dtBoolean) {
    types = TNOXTypeSet{dtBoolean} + kIntegerTypes;
  } else if (IsInteger(lt)) {
    // The intervals are limited by the sub-types that follow: an integer compares with an interval
    // of Day but not with one of Day To Hour.
    types = TNOXTypeSet{dtBoolean, dtYearMonthInterval, dtDayTimeInterval} + kNumericTypes;
    subTypes = kZero + kSingleFieldQualifiers;
  } else if (lt == dtFloat || lt == dtDecimal) {
    types = kNumericTypes;
  } else if (lt == dtDate) {
    // The rule is not symmetric. A Date on the left of = or <> takes a Date alone, while an
    // ordering also takes a Timestamp. A Timestamp on the left takes a Date for both.
    types = ordering ? TNOXTypeSet{dtDate, dtTimeStamp} : TNOXTypeSet{dtDate};
  } else if (lt == dtTime) {
    types = {dtTime};
  } else if (lt == dtTimeStamp) {
    types = {dtDate, dtTimeStamp};
  } else if (IsInterval(lt)) {
    // Interval comparison needs the same kind and the same qualifier: Day against Day passes and
    // Day against Hour is refused. A single-field interval also takes an integer, which is why
    // sub-type 0 is added.
    types = {lt};
    subTypes = {ls};
    if (IsSingleField(lt, ls)) {
      types = types + kIntegerTypes;
      subTypes.Include(0);
    }
  }
}

// Right sets of + and - by the left operand's type.
void AdditiveRightSets(bool subtract, int32_t lt, int32_t ls, const TNOXExprToken& right, TNOXTypeSet& types,
                       TNOXTypeSet& subTypes) {
  // For strings + means concatenation. A string on the left of - does not get this far, because
  // LeftSets leaves the string types out for that operator.
  if (!subtract && (IsCharLike(lt, ls) || IsByteLike(lt, ls))) {
    return StringFamilySets(IsCharLike(lt, ls), right, types, subTypes);
  }
  subTypes = kZero;
  if (IsNumeric(lt)) {
    types = kNumericTypes;
  } else if (lt == dtDate) {
    // A date moves by an interval, and a second date is allowed for subtraction alone, where the
    // result is the interval between the two.
    types = {dtYearMonthInterval, dtDayTimeInterval};
    if (subtract) types.Include(dtDate);
    subTypes = kAllQualifiers;
  } else if (lt == dtTime) {
    types = {dtDayTimeInterval};
    if (subtract) types.Include(dtTime);
    // TIME plus an Hour To Minute interval passes. A Day To Hour interval is refused, since a time
    // has no day to carry into.
    subTypes = kZero + kNoDayQualifiers;
  } else if (lt == dtTimeStamp) {
    types = {dtYearMonthInterval, dtDayTimeInterval};
    if (subtract) types = types + TNOXTypeSet{dtDate, dtTimeStamp};
    subTypes = kAllQualifiers;
  } else if (IsInterval(lt)) {
    // Intervals are added to and subtracted from intervals of their own kind only: a number or a
    // date on the right of an interval has no computation (the date goes on the left).
    types = {lt};
    // The qualifiers may differ within the kind, as in Day plus Minute; GetBinaryResultSubType
    // then merges them through QualifierUnion.
    subTypes = lt == dtYearMonthInterval ? kYearMonthQualifiers : kDayTimeQualifiers;
  }
}

// Right sets of *, / and MOD by the left operand's type. An interval is multiplied or divided by
// a whole number, and its remainder is taken by an interval of the same qualifier; a number
// times an interval has no computation (the interval goes on the left).
void MultiplicativeRightSets(TNOXTokenOperator op, int32_t lt, int32_t ls, TNOXTypeSet& types,
                             TNOXTypeSet& subTypes) {
  subTypes = kZero;
  // The remainder needs both intervals in the same unit, so Hour MOD Hour passes and Hour MOD
  // Minute does not.
  if (IsInterval(lt) && op == toMOD) {
    types = {lt};
    subTypes = {ls};
  } else if (IsInterval(lt) || op == toMOD) {
    types = kIntegerTypes;
  } else {
    types = kNumericTypes;
  }
}

// Right sets of the parenthesised date difference with an interval qualifier; a difference
// without a Day field may also take a Time from a Timestamp.
void SubIntervalRightSets(int32_t lt, bool dayField, TNOXTypeSet& types) {
  if (lt == dtDate) {
    types = {dtDate};
  } else if (lt == dtTime) {
    types = {dtTime};
  } else {
    // A Timestamp always takes a Date or another Timestamp here. A Time is added when the
    // requested interval has no Day field.
    types = dayField ? TNOXTypeSet{dtDate, dtTimeStamp} : TNOXTypeSet{dtDate, dtTime, dtTimeStamp};
  }
}

void LeftSets(TNOXTokenOperator op, int32_t opType, int32_t opSubType, TNOXTypeSet& types, TNOXTypeSet& subTypes) {
  subTypes = kZero;
  if (IsComparisonOperator(op)) {
    // Every typed operand; an ordering does not take a Boolean left operand.
    for (int32_t type = dtChar; type <= dtDayTimeInterval; ++type) {
      // The loop depends on the type constants running without a break from Char to the day-time
      // interval. Boolean is let in for = and <> but not for orderings.
      if (type != dtBoolean || op == toEQ || op == toNE) types.Include(type);
    }
    subTypes = kAllQualifiers + TNOXTypeSet{dstFixed, dstGUID, dstCLOB};
    return;
  }
  switch (op) {
    case toAND:
    case toOR:
      types = {dtBoolean};
      break;
    case toADD:
      types = kNumericTypes + TNOXTypeSet{dtChar,        dtByte,    dtBlob, dtDate, dtTime, dtTimeStamp, dtYearMonthInterval,
                                          dtDayTimeInterval};
      subTypes = kAllQualifiers + TNOXTypeSet{dstFixed, dstGUID, dstCLOB};
      break;
    case toSUB:
      types = kNumericTypes + TNOXTypeSet{dtDate, dtTime, dtTimeStamp, dtYearMonthInterval, dtDayTimeInterval};
      subTypes = kAllQualifiers;
      break;
    case toMUL:
    case toDIV:
      types = kNumericTypes + TNOXTypeSet{dtYearMonthInterval, dtDayTimeInterval};
      // An interval can be scaled when it has one field: three times an interval of Day is a
      // number of days, whereas Day To Hour is refused on the left.
      subTypes = kZero + kSingleFieldQualifiers;
      break;
    case toMOD:
      types = kIntegerTypes + TNOXTypeSet{dtYearMonthInterval, dtDayTimeInterval};
      subTypes = kZero + kSingleFieldQualifiers;
      break;
    case toSUBINTERVAL:
      types = {dtDate, dtTimeStamp};
      // The difference of two times cannot fill a Day field or a year-month interval, so a Time is
      // accepted on the left only when neither was asked for.
      if (opType == dtDayTimeInterval && !HasDayField(opSubType)) types.Include(dtTime);
      break;
    default:
      break;
  }
}

// opType and opSubType are the operator token's own type (read only for toSUBINTERVAL).
void RightSets(TNOXTokenOperator op, int32_t opType, int32_t opSubType, const TNOXExprToken& left,
               const TNOXExprToken& right, TNOXTypeSet& types, TNOXTypeSet& subTypes) {
  // The left operand must have passed its own check first. The sets are chosen by its type, and a
  // type that no branch names would leave types as the caller passed it in.
  const int32_t lt = left.DataType();
  const int32_t ls = left.SubType();
  subTypes = kZero;
  if (IsComparisonOperator(op)) return ComparisonRightSets(op != toEQ && op != toNE, lt, ls, right, types, subTypes);
  switch (op) {
    case toAND:
    case toOR:
      types = {dtBoolean};
      break;
    case toADD:
    case toSUB:
      AdditiveRightSets(op == toSUB, lt, ls, right, types, subTypes);
      break;
    case toMUL:
    case toDIV:
    case toMOD:
      MultiplicativeRightSets(op, lt, ls, types, subTypes);
      break;
    case toSUBINTERVAL:
      // A year-month result is treated like one with a Day field, because a Time taken from a
      // Timestamp can supply neither.
      SubIntervalRightSets(lt, opType == dtYearMonthInterval || HasDayField(opSubType), types);
      break;
    default:
      break;
  }
}

// The result data type of + (and of - where it follows +).
int32_t AddResultType(int32_t lt, int32_t rt, int32_t rs) {
  if (lt == dtChar) return rt == dtBlob ? dtBlob : dtChar;
  if (lt == dtByte) return rt == dtBlob ? dtBlob : dtByte;
  if (lt == dtBlob) return dtBlob;
  if (IsNumeric(lt)) return NumericResult(lt, rt);
  // A Date stays a Date when moved by months, years or whole days. Adding Day To Hour can produce
  // a time of day, so that result is a Timestamp.
  if (lt == dtDate) return rt == dtYearMonthInterval || (rt == dtDayTimeInterval && rs == iqDay) ? dtDate : dtTimeStamp;
  if (lt == dtTime) return dtTime;
  if (lt == dtTimeStamp) return dtTimeStamp;
  // Two intervals of one kind keep that kind; a left type not handled above gives an unknown
  // result.
  return IsInterval(lt) && rt == lt ? lt : dtUnknown;
}

int32_t SubtractResultType(int32_t lt, int32_t rt, int32_t rs) {
  if (lt == dtDate && rt == dtDate) return dtDayTimeInterval;
  if (lt == dtTime && rt == dtTime) return dtDayTimeInterval;
  if (lt == dtTimeStamp && (rt == dtDate || rt == dtTimeStamp)) return dtDayTimeInterval;
  // What remains is a number, an interval, or a date or time less an interval, and the result type
  // is the same as for +.
  return AddResultType(lt, rt, rs);
}

int32_t DivideResultType(int32_t lt, int32_t rt) {
  if (IsInterval(lt)) return lt;
  if (lt == dtFloat || rt == dtFloat) return dtFloat;
  if (lt == dtDecimal || rt == dtDecimal) return dtDecimal;
  // Two integers divide to a Float, so 7 / 2 is not typed as an integer. A Decimal on either side
  // keeps the result Decimal unless the other side is Float.
  return dtFloat;
}

int32_t ModResultType(int32_t lt, int32_t rt) {
  if (IsInterval(lt)) return lt;
  return lt == dtBigInt || rt == dtBigInt ? dtBigInt : dtInteger;
}

// The sub-type of a string concatenation: fixed or GUID only when both sides are.
int32_t ConcatSubType(int32_t ls, int32_t rs) { return ls == rs && (ls == dstFixed || ls == dstGUID) ? ls : 0; }

// NULL constants typed for one operand check; they become untyped again on every exit.
class TNOXTypedNulls {
public:
  TNOXTypedNulls() = default;
  ~TNOXTypedNulls() {
    for (TNOXExprToken* token : FTokens) token->SetDataType(dtUnknown);
  }
  TNOXTypedNulls(const TNOXTypedNulls&) = delete;
  TNOXTypedNulls& operator=(const TNOXTypedNulls&) = delete;
  void Type(TNOXExprToken& token, const TNOXExprToken& model) {
    // The token is recorded before it is typed, so the destructor resets it even if the assignment
    // fails. The pointer is used again on exit, so the token must outlive this object.
    FTokens.push_back(&token);
    token.AssignType(model);
  }

private:
  std::vector<TNOXExprToken*> FTokens;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Named checks

void TNOXExprValidater::CheckDataType(const TNOXExprToken& token, const TNOXTypeSet& dataTypes,
                                      const TNOXTypeSet& subTypes) {
  // The type and the sub-type are tested against separate sets and not as a pair. A rule that ties
  // a sub-type to one data type needs separate calls, as in CheckStringType.
  if (!dataTypes.Contains(token.DataType()) || !subTypes.Contains(token.SubType())) {
    RaiseTypeSetError(token, dataTypes, subTypes);
  }
}

void TNOXExprValidater::CheckStringType(TNOXExprToken& token) {
  // Split in two so that CLOB is accepted for a Blob alone and the fixed and GUID sub-types for a
  // Char alone.
  if (token.DataType() == dtBlob) {
    CheckDataType(token, {dtBlob}, {dstCLOB});
  } else {
    CheckDataType(token, {dtChar}, kCharSubTypes);
  }
}

void TNOXExprValidater::CheckCharOrBlobType(TNOXExprToken& token) {
  CheckDataType(token, {dtChar, dtBlob}, kCharSubTypes + TNOXTypeSet{dstCLOB});
}

void TNOXExprValidater::CheckBooleanType(TNOXExprToken& token) {
  // Wider than the rule for NOT, AND and OR, which take a Boolean and no integers.
  CheckDataType(token, TNOXTypeSet{dtBoolean} + kIntegerTypes, kZero);
}

void TNOXExprValidater::CheckNumericType(TNOXExprToken& token) { CheckDataType(token, kNumericTypes, kZero); }

void TNOXExprValidater::CheckNumericOrIntervalType(TNOXExprToken& token) {
  CheckDataType(token, kNumericTypes + TNOXTypeSet{dtYearMonthInterval, dtDayTimeInterval}, kAllQualifiers);
}

void TNOXExprValidater::CheckAverageType(TNOXExprToken& token) {
  CheckDataType(token,
                kNumericTypes + TNOXTypeSet{dtDate, dtTime, dtTimeStamp, dtYearMonthInterval, dtDayTimeInterval},
                kAllQualifiers);
}

void TNOXExprValidater::CheckIntegerType(TNOXExprToken& token) { CheckDataType(token, kIntegerTypes, kZero); }

void TNOXExprValidater::CheckDateType(TNOXExprToken& token) { CheckDataType(token, {dtDate}, kZero); }

void TNOXExprValidater::CheckTimeType(TNOXExprToken& token) { CheckDataType(token, {dtTime}, kZero); }

void TNOXExprValidater::CheckNotBlob(const TNOXExprToken& token) {
  if (token.DataType() == dtBlob) RaiseInvalidExprError(token, u"BLOB expressions not allowed");
}

void TNOXExprValidater::CheckNotRowValue(const TNOXExprToken& token) {
  if (IsRowValue(token)) RaiseInvalidExprError(token, u"row values not allowed");
}

void TNOXExprValidater::CheckNotArrayRef(const TNOXExprToken& token) {
  if (token.TokenType() == ttARRAYREF) RaiseInvalidExprError(token, u"array references not allowed");
}

void TNOXExprValidater::CheckPlainOperand(const TNOXExprToken& token) {
  CheckNotRowValue(token);
  CheckNotArrayRef(token);
}

// ---------------------------------------------------------------------------------------------
// Row values

bool TNOXExprValidater::IsRowValue(const TNOXExprToken& token) const {
  if (token.TokenType() == ttROWVALUE) return true;
  // A query with one visible column counts as a single value, so it can be compared with a plain
  // expression. From two visible columns on it needs a row value on the other side.
  return token.TokenType() == ttQUERY && GetVisibleColumnCount(token) > 1;
}

int32_t TNOXExprValidater::GetRowValueCount(const TNOXExprToken& token) const {
  if (token.TokenType() == ttROWVALUE) return token.NumArguments();
  if (token.TokenType() == ttQUERY) return GetVisibleColumnCount(token);
  return 1;
}

int32_t TNOXExprValidater::GetVisibleColumnCount(const TNOXExprToken& query) const {
  int32_t count = 0;
  if (const TNOXExprToken* select = query.Argument(kQuerySelectList)) {
    for (const TNOXExprToken* column : select->ArgumentTokens()) {
      // Hidden columns are left out, so a column the query carries for its own use does not change
      // how many values it delivers.
      if (column && !column->Hidden()) ++count;
    }
  }
  return count;
}

bool TNOXExprValidater::IsValueSubQuery(const TNOXExprToken& query) const {
  // The query counts as a single value unless it is combined by a set operation or its
  // surroundings take more than one row, as EXISTS, IN and a derived table do.
  const TNOXExprToken* setOperation = query.Argument(kQuerySetOperation);
  if (setOperation && setOperation->TokenOperator() != toNONE) return false;
  const TNOXExprToken* upper = query.UpperToken();
  // Two levels are required because the statement is looked up two steps above the query.
  if (!upper || !upper->UpperToken()) return false;
  switch (upper->TokenOperator()) {
    case toEXISTS:
    case toIN:
    case toNOTIN:
    case toDERIVED:
      return false;
    default:
      break;
  }
  // The source query of an INSERT sits in a slot of the target query, which in turn belongs to the
  // statement. Two steps up therefore lead to INSERT, and its source may deliver many rows.
  const TNOXTokenOperator statement = upper->UpperToken()->TokenOperator();
  return statement != toCREATE && statement != toINSERT;
}

namespace {

// The members of a row value: its arguments, or the visible select columns of a query.
std::vector<TNOXExprToken*> RowMembers(const TNOXExprToken& token) {
  std::vector<TNOXExprToken*> members;
  if (token.TokenType() == ttROWVALUE) {
    // Row-value members are taken over as they are, empty ones included, which is why callers test
    // the pointers. For a query, empty and hidden columns are dropped, in step with
    // GetVisibleColumnCount.
    for (TNOXExprToken* member : token.ArgumentTokens()) members.push_back(member);
  } else if (const TNOXExprToken* select = token.Argument(kQuerySelectList)) {
    for (TNOXExprToken* column : select->ArgumentTokens()) {
      if (column && !column->Hidden()) members.push_back(column);
    }
  }
  return members;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Binary and unary operators

void TNOXExprValidater::InferDynParamType(TNOXExprToken& param, const TNOXExprToken& model) {
  // When the reference has a source token, the type is given to the source first and copied back
  // from there, so that the reference and its source end up with the same type.
  if (TNOXExprToken* source = param.SourceToken()) {
    source->AssignType(model);
    param.AssignType(*source);
  } else {
    param.AssignType(model);
  }
}

void TNOXExprValidater::AssignDefaultType(TNOXExprToken* token, int32_t dataType) {
  if (!token || token->TokenType() != ttDYNPARAMREF) return;
  // A temporary token carries nothing but the data type, so the default goes through the same path
  // as a type inferred from an operand. Tokens other than dynamic parameters are left alone.
  TNOXExprToken model;
  model.SetDataType(dataType);
  InferDynParamType(*token, model);
}

void TNOXExprValidater::CheckBinaryOperands(TNOXTokenOperator op, int32_t opDataType, int32_t opSubType,
                                            TNOXExprToken& left, TNOXExprToken& right) {
  TNOXTypedNulls typedNulls;
  // Under standard NULL behavior, NULL constants stay untyped here. Otherwise a NULL borrows the
  // other operand's type until this method returns, so that 5 + NULL is checked as 5 plus an
  // integer.
  if (!FStandardNullBehavior) {
    if (left.NullConstant()) typedNulls.Type(left, right);
    if (right.NullConstant()) typedNulls.Type(right, left);
  }
  if (IsComparisonOperator(op)) {
    const bool leftRow = IsRowValue(left);
    // For comparisons both sides must be row values or neither. The other operators do not take
    // row values at all.
    const bool rightRow = IsRowValue(right);
    if (!leftRow && rightRow) RaiseExpectedError(left, u"row value");
    if (leftRow && !rightRow) RaiseExpectedError(right, u"row value");
    if (leftRow) {
      const std::vector<TNOXExprToken*> leftMembers = RowMembers(left);
      const std::vector<TNOXExprToken*> rightMembers = RowMembers(right);
      if (leftMembers.size() != rightMembers.size()) {
        RaiseInvalidExprError(left, u"invalid number of row value members specified");
      }
      for (size_t i = 0; i < leftMembers.size(); ++i) {
        if (!leftMembers[i] || !rightMembers[i]) continue;
        // The recursion applies the single-value rules to each pair, so (1, 'a') = (2, 'b') is
        // checked as 1 = 2 and 'a' = 'b'. The zeros stand for the operator's own type, which just
        // toSUBINTERVAL reads.
        CheckBinaryOperands(op, 0, 0, *leftMembers[i], *rightMembers[i]);
        RecordMemberCollation(*leftMembers[i], *rightMembers[i]);
      }
      return;
    }
  } else {
    CheckNotRowValue(left);
    CheckNotRowValue(right);
  }
  const bool leftParam = left.TokenType() == ttDYNPARAMREF;
  const bool rightParam = right.TokenType() == ttDYNPARAMREF;
  // One parameter can borrow the type of the other operand, but two of them leave nothing to infer
  // from. The inference comes before the set checks so that a parameter is tested with the type it
  // has received.
  if (leftParam && rightParam) RaiseInvalidExprError(left, u"dynamic parameter type cannot be inferred");
  if (leftParam) InferDynParamType(left, right);
  if (rightParam) InferDynParamType(right, left);
  TNOXTypeSet types;
  TNOXTypeSet subTypes;
  LeftSets(op, opDataType, opSubType, types, subTypes);
  CheckDataType(left, types, subTypes);
  // The same two variables are filled again, so the left check has to be finished before this
  // call; the right sets are also chosen by the left operand's type.
  RightSets(op, opDataType, opSubType, left, right, types, subTypes);
  CheckDataType(right, types, subTypes);
}

int32_t TNOXExprValidater::GetBinaryResultType(TNOXTokenOperator op, int32_t leftType, int32_t, int32_t rightType,
                                               int32_t rightSubType) {
  if (IsComparisonOperator(op)) return dtBoolean;
  switch (op) {
    case toAND:
    case toOR:
      return dtBoolean;
    case toADD:
      return AddResultType(leftType, rightType, rightSubType);
    case toSUB:
      return SubtractResultType(leftType, rightType, rightSubType);
    case toMUL:
      // An interval multiplied by a whole number keeps its kind, and two numbers follow the
      // ranking used for +.
      return IsInterval(leftType) ? leftType : AddResultType(leftType, rightType, rightSubType);
    case toDIV:
      return DivideResultType(leftType, rightType);
    case toMOD:
      return ModResultType(leftType, rightType);
    default:
      return dtUnknown;
  }
}

int32_t TNOXExprValidater::GetBinaryResultSubType(TNOXTokenOperator op, int32_t leftType, int32_t leftSubType,
                                                  int32_t rightType, int32_t rightSubType) {
  const int32_t result = GetBinaryResultType(op, leftType, leftSubType, rightType, rightSubType);
  if (result == dtChar || result == dtByte) return ConcatSubType(leftSubType, rightSubType);
  // At least one side is a large object here, and its sub-type decides: Char plus CLOB gives CLOB,
  // taken from the right.
  if (result == dtBlob) return leftType == dtBlob ? leftSubType : rightSubType;
  if (!IsInterval(result)) return 0;
  // A difference gets the qualifier that fits its operands: whole days for two dates, hours down
  // to milliseconds for two times, and days down to milliseconds when a timestamp is on the left.
  if (op == toSUB && leftType == dtDate && rightType == dtDate) return iqDay;
  if (op == toSUB && leftType == dtTime && rightType == dtTime) return iqHourToMSecond;
  if (op == toSUB && leftType == dtTimeStamp) return iqDayToMSecond;
  if (!IsInterval(rightType)) return leftSubType;  // an interval beside an integer
  // Both sides are intervals of one kind by now. Day plus Minute gives Day To Minute, while equal
  // qualifiers, as MOD demands, stay as they are.
  return QualifierUnion(result, leftSubType, rightSubType);
}

int32_t TNOXExprValidater::GetBinaryResultCollation(TNOXTokenOperator op, int32_t leftType, int32_t leftSubType,
                                                    int32_t leftCollation, int32_t, int32_t, int32_t) {
  // A concatenation takes the left text's collation even if the right one differs. Other operators
  // and byte strings get 0.
  return op == toADD && IsCharLike(leftType, leftSubType) ? leftCollation : 0;
}

void TNOXExprValidater::SetBinaryResultType(TNOXExprToken& token) {
  SetOperatorResultType(token, token.TokenOperator(), *token.LeftToken(), *token.RightToken());
}

// Texts of two collations compare under the left operand's as written, a constant's or a
// parameter's too. The comparison keeps it through every later validation and operand swap;
// texts of one collation need no record.
void TNOXExprValidater::RecordCompareCollation(TNOXExprToken& token, TNOXTokenOperator op, int32_t leftCollation,
                                               int32_t rightCollation) {
  if (!IsComparisonOperator(op) || leftCollation == rightCollation || token.HasCompareCollation()) return;
  token.SetCompareCollation(leftCollation);
}

void TNOXExprValidater::SetOperatorResultType(TNOXExprToken& token, TNOXTokenOperator op,
                                              const TNOXExprToken& leftOperand, const TNOXExprToken& rightOperand) {
  // A NULL constant was typed like the other operand for the check (and untyped again since):
  // the result is what the other operand's type gives.
  const TNOXExprToken& left = leftOperand.NullConstant() ? rightOperand : leftOperand;
  // By this point left has already been replaced if it was NULL, so right falls back to the typed
  // operand. For NULL + 5 both names refer to the 5, and the result is Integer.
  const TNOXExprToken& right = rightOperand.NullConstant() ? left : rightOperand;
  const int32_t lt = left.DataType(), ls = left.SubType(), rt = right.DataType(), rs = right.SubType();
  const int32_t type = GetBinaryResultType(op, lt, ls, rt, rs);
  token.SetDataType(type);
  token.SetSubType(GetBinaryResultSubType(op, lt, ls, rt, rs));
  token.SetCollation(GetBinaryResultCollation(op, lt, ls, left.Collation(), rt, rs, right.Collation()));
  // The range test covers Char, Byte and Blob, which lie next to each other among the type
  // constants.
  const bool strings = lt >= dtChar && lt <= dtBlob && rt >= dtChar && rt <= dtBlob;
  if (TextsOfTwoCollations(left, right)) RecordCompareCollation(token, op, left.Collation(), right.Collation());
  // Lengths of 10 and 5 give 15. The sum is formed in 64 bits, so two very long operands cannot
  // overflow before the cap is applied.
  if (op == toADD && strings) {
    // Concatenation holds both operands whole (byte strings too).
    token.SetLengthCapped(int64_t{left.Length()} + right.Length());
  } else if (type == dtDecimal) {
    // The larger scale is kept whichever operator produced the Decimal: scales 2 and 4 give 4 for
    // * just as for +.
    token.SetScale(std::max(left.Scale(), right.Scale()));
  }
}

void TNOXExprValidater::CheckUnaryOperand(TNOXTokenOperator op, TNOXExprToken& operand) {
  if (op == toNOT) {
    // NOT is strict and refuses integers; the other unary operators take numbers and intervals.
    CheckDataType(operand, {dtBoolean}, kZero);
  } else {
    CheckNumericOrIntervalType(operand);
  }
}

// ---------------------------------------------------------------------------------------------
// Predicates

void TNOXExprValidater::ValidatePredicate(TNOXExprToken& token) {
  const TNOXTokenOperator op = token.TokenOperator();
  if (op == toISNULL || op == toISNOTNULL) {
    TNOXExprToken* operand = token.Argument(0);
    // IS NULL makes no demand on the operand's type and accepts a row value; an array reference is
    // the one form refused here.
    ValidateExpr(operand);
    if (operand) CheckNotArrayRef(*operand);
    return;
  }
  if (op == toLIKE || op == toNOTLIKE) {
    ValidateLike(token);
  } else if (IsTextSearchOperator(op)) {
    ValidateContains(token);
  } else {
    // Whatever is neither a LIKE nor a text search lands here, so a new predicate operator needs
    // its own branch above unless it follows the IN and BETWEEN rules.
    ValidateInOrBetween(token);
  }
  token.SetDataType(dtBoolean);
  token.SetSubType(0);
}

void TNOXExprValidater::ValidateInOrBetween(TNOXExprToken& token) {
  TNOXExprToken* model = nullptr;
  for (TNOXExprToken* argument : token.ArgumentTokens()) {
    ValidateExpr(argument);
    if (!argument) continue;
    CheckNotArrayRef(*argument);
    // The first argument that is not a parameter becomes the model. In ? IN (1, 2) that is the 1,
    // and the tested parameter takes its type. The parameters are typed after this loop, because
    // the model may come later than they do.
    if (!model && argument->TokenType() != ttDYNPARAMREF) model = argument;
  }
  TNOXExprToken* first = token.Argument(0);
  if (!first) return;
  if (!model) RaiseInvalidExprError(*first, u"dynamic parameter type cannot be inferred");
  for (TNOXExprToken* argument : token.ArgumentTokens()) {
    if (argument && argument->TokenType() == ttDYNPARAMREF) InferDynParamType(*argument, *model);
  }
  for (int32_t i = 1; i < token.NumArguments(); ++i) {
    // BETWEEN is checked by the rules of = as well, so a Date on the left takes no Timestamp
    // bounds. Row values also work here, as CheckBinaryOperands compares them member by member.
    if (TNOXExprToken* argument = token.Argument(i)) CheckBinaryOperands(toEQ, 0, 0, *first, *argument);
  }
}

void TNOXExprValidater::ValidateLike(TNOXExprToken& token) {
  TNOXExprToken* left = token.Argument(0);
  TNOXExprToken* right = token.Argument(1);
  TNOXExprToken* escape = token.Argument(2);
  for (TNOXExprToken* operand : {left, right}) {
    ValidateExpr(operand);
    if (operand) CheckPlainOperand(*operand);
  }
  ValidateExpr(escape);
  if (escape) CheckNotArrayRef(*escape);
  if (!left || !right) return;
  const bool leftParam = left->TokenType() == ttDYNPARAMREF;
  const bool rightParam = right->TokenType() == ttDYNPARAMREF;
  if (leftParam && rightParam) RaiseInvalidExprError(*left, u"dynamic parameter type cannot be inferred");
  // A pattern parameter copies the type of the left operand, while a parameter on the left is
  // simply typed as Char. Both happen before the string checks, which would refuse an untyped
  // token.
  if (rightParam) InferDynParamType(*right, *left);
  if (leftParam) AssignDefaultType(left, dtChar);
  CheckStringType(*left);
  CheckStringType(*right);
  if (!escape) return;
  CheckConstant(escape, &TNOXExprValidater::CheckStringType);
  // The length is tested after CheckConstant has established that the escape is a string constant,
  // so an expression cannot be used as the escape character.
  if (escape->TokenConstant().size() > 1) RaiseInvalidExprError(*escape, u"only a single character allowed");
}

void TNOXExprValidater::ValidateContains(TNOXExprToken& token) {
  TNOXExprToken* left = token.Argument(0);
  TNOXExprToken* right = token.Argument(1);
  for (TNOXExprToken* operand : {left, right}) {
    ValidateExpr(operand);
    if (operand) CheckPlainOperand(*operand);
  }
  if (!left || !right) return;
  // The right parameter is typed as Char and not after the column. A parameter on the left gets no
  // type, since the left side has to be a column reference.
  AssignDefaultType(right, dtChar);
  CheckTokenType(*left, {ttCOLUMNREF});
  CheckStringType(*left);
  CheckStringType(*right);
  // The index lookup comes last, when the left side is known to be a column of string type.
  if (!CheckTextIndexedColumn(*left)) {
    RaiseInvalidExprError(*left, u"CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a "
                                 u"matching collation");
  }
}

// ---------------------------------------------------------------------------------------------
// Compatibility, result lists and widening

void TNOXExprValidater::GetCompatibleTypes(const TNOXExprToken& token, int32_t dataType, int32_t subType,
                                           TNOXTypeSet& dataTypes, TNOXTypeSet& subTypes) {
  // Works out which types a token may have to be stored in a target of the given type. The rule
  // has a direction: a Timestamp target takes a Date, but a Date target does not take a Timestamp.
  const int32_t own = token.DataType();
  TNOXTypeSet types;
  TNOXTypeSet subs = kZero;
  switch (dataType) {
    case dtChar:
      if (own == dtBlob) {
        types = {dtBlob};
        subs = {dstCLOB};
      } else {
        // The 0 beside the named types, here and below, admits a token without a data type. That
        // is how a NULL constant in a result list passes.
        types = {0, dtChar};
        subs = kCharSubTypes;
      }
      break;
    case dtByte:
      if (own == dtBlob) {
        types = {dtBlob};
      } else {
        types = {0, dtByte};
        subs = kCharSubTypes;
      }
      break;
    case dtBlob: {
      const bool clob = subType == dstCLOB;
      if (own == dtBlob) {
        types = {dtBlob};
        subs = {clob ? dstCLOB : dstDefault};
      } else if (own == (clob ? dtChar : dtByte)) {
        types = {own};
        subs = kCharSubTypes;
      } else {
        // A Byte value for a CLOB target ends up here, and so does a Char value for a binary one.
        // The set then holds no real type, so both are refused, while an untyped token passes.
        types = {0};
      }
      break;
    }
    case dtBoolean:
      types = TNOXTypeSet{0, dtBoolean} + kIntegerTypes;
      break;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      // An integer target also accepts Float and Decimal values, and intervals of one field. Day
      // To Hour is excluded by its sub-type.
      types = TNOXTypeSet{0, dtYearMonthInterval, dtDayTimeInterval} + kNumericTypes;
      subs = kZero + kSingleFieldQualifiers;
      break;
    case dtFloat:
    case dtDecimal:
      types = TNOXTypeSet{0} + kNumericTypes;
      break;
    case dtDate:
    case dtTime:
      types = {0, dataType};
      break;
    case dtTimeStamp:
      types = {0, dtDate, dtTimeStamp};
      break;
    case dtYearMonthInterval:
      types = {0, dtYearMonthInterval};
      // A Year To Month target takes Year, Month and Year To Month. A target of Month takes its
      // own qualifier or an integer, so an interval of Year is refused.
      if (subType == iqYearToMonth) {
        subs = kZero + kYearMonthQualifiers;
      } else {
        types = types + kIntegerTypes;
        subs = {0, subType};
      }
      break;
    case dtDayTimeInterval:
      types = {0, dtDayTimeInterval};
      if (IsSingleField(dataType, subType)) {
        types = types + kIntegerTypes;
        subs = {0, subType};
      } else {
        // A ranged qualifier admits the qualifiers that start with its leading field.
        int32_t lead = kMaxQualifierBit;
        while (lead > 0 && (subType & lead) == 0) lead >>= 1;
        // The values from lead up to, but not including, twice lead are the masks whose highest
        // bit is lead. For a Day To Hour target that covers Day and the ranges starting with Day,
        // while an interval of Hour lies below it and is refused. Masks that are not real
        // qualifiers are filtered out.
        for (int32_t q = lead; q < lead * 2; ++q) {
          if (kDayTimeQualifiers.Contains(q)) subs.Include(q);
        }
      }
      break;
    default:
      return;  // nothing is compatible with an untyped target
  }
  // The results are added to the caller's sets and do not replace them, so the caller must pass in
  // empty sets to get the rule for one target alone.
  dataTypes = dataTypes + types;
  subTypes = subTypes + subs;
}

void TNOXExprValidater::CheckCompatible(TNOXExprToken& token, TNOXExprToken& target) {
  const bool tokenRow = IsRowValue(token);
  const bool targetRow = IsRowValue(target);
  // A row value can go into a row value alone, and a single value into a single value. Both
  // messages point at the token being stored, not at its target.
  if (targetRow && !tokenRow) RaiseExpectedError(token, u"row value");
  if (tokenRow && !targetRow) RaiseExpectedError(token, u"expression");
  if (tokenRow) {
    const std::vector<TNOXExprToken*> members = RowMembers(token);
    const std::vector<TNOXExprToken*> targets = RowMembers(target);
    if (members.size() != targets.size()) RaiseInvalidExprError(token, u"invalid number of row value members specified");
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i] && targets[i]) CheckCompatible(*members[i], *targets[i]);
    }
    return;
  }
  // The parameter takes the target's type first, because the check below reads the token's data
  // type.
  if (token.TokenType() == ttDYNPARAMREF) InferDynParamType(token, target);
  TNOXTypeSet types;
  TNOXTypeSet subTypes;
  GetCompatibleTypes(token, target.DataType(), target.SubType(), types, subTypes);
  CheckDataType(token, types, subTypes);
}

void TNOXExprValidater::ValidateResultExprs(int32_t firstIndex, TNOXExprToken& token) {
  TNOXExprToken* model = nullptr;
  TNOXExprToken* firstParam = nullptr;
  for (int32_t i = firstIndex; i < token.NumArguments(); ++i) {
    TNOXExprToken* argument = token.Argument(i);
    if (!argument) continue;
    if (argument->TokenType() == ttDYNPARAMREF) {
      if (!firstParam) firstParam = argument;
    } else if (!model && !argument->NullConstant()) {
      // The first argument that is neither a parameter nor NULL decides what the others may be, so
      // order matters: with a Timestamp first a later Date passes, but with a Date first a later
      // Timestamp is refused.
      model = argument;
    }
  }
  if (!model) {
    // A list of parameters and NULLs is reported as a failed inference, and the other message is
    // left for lists that hold NULLs alone.
    if (firstParam) RaiseInvalidExprError(*firstParam, u"dynamic parameter type cannot be inferred");
    const TNOXExprToken* first = token.Argument(firstIndex);
    RaiseInvalidExprError(first ? *first : token, u"at least one of the result expressions must be non-NULL");
  }
  for (int32_t i = firstIndex; i < token.NumArguments(); ++i) {
    TNOXExprToken* argument = token.Argument(i);
    // Done in a second pass because the model may stand behind the parameter, as in a list of ?
    // followed by 1.
    if (argument && argument->TokenType() == ttDYNPARAMREF) InferDynParamType(*argument, *model);
  }
  for (int32_t i = firstIndex; i < token.NumArguments(); ++i) {
    if (TNOXExprToken* argument = token.Argument(i)) CheckCompatible(*argument, *model);
  }
  token.AssignType(*model);
  for (int32_t i = firstIndex; i < token.NumArguments(); ++i) {
    // The result starts as the model's type and grows with each argument. An Integer model
    // followed by a Decimal of scale 2 ends as a Decimal of scale 2.
    if (const TNOXExprToken* argument = token.Argument(i)) WidenResultType(token, *argument);
  }
}

void TNOXExprValidater::WidenResultType(TNOXExprToken& result, const TNOXExprToken& other) {
  const int32_t type = result.DataType();
  const int32_t otherType = other.DataType();
  if (type == dtChar || type == dtByte) {
    if (otherType == type) {
      // Fixed beside a plain string gives a plain string, since the values no longer share one
      // length. The longer length is kept: 5 and 12 give 12.
      if (result.SubType() != dstDefault && other.SubType() == dstDefault) result.SetSubType(dstDefault);
      result.SetLength(std::max(result.Length(), other.Length()));
    } else if (otherType == dtBlob) {
      result.AssignType(other);
    }
  } else if ((IsInteger(type) && (otherType > type && otherType <= dtDecimal)) ||
             (type == dtDecimal && otherType == dtFloat)) {
    // This relies on the type constants rising from SmallInt over Float to Decimal, with one
    // exception: Float wins over Decimal although it comes first. Integer, Decimal and Float
    // therefore end as Float in whatever order they appear.
    result.AssignType(other);
  } else if (type == dtDecimal) {
    // Reached when the other type is not Float, so the result stays Decimal and just its scale can
    // grow.
    result.SetScale(std::max(result.Scale(), other.Scale()));
  }
}

// ---------------------------------------------------------------------------------------------
// CAST

void TNOXExprValidater::CheckCastOperand(TNOXExprToken& operand, const TNOXExprToken& castToken) {
  // The target type and qualifier are read from the CAST token itself, so they have to be set on
  // it before this call.
  const int32_t target = castToken.DataType();
  const int32_t qualifier = castToken.SubType();
  TNOXTypeSet types;
  TNOXTypeSet subTypes{0, dstFixed};
  switch (target) {
    case dtChar:
    case dtByte:
    case dtBlob:
      // A cast to a string or large object takes every data type in the range. The other targets
      // have no Blob in their lists, and their sub-types leave out GUID.
      for (int32_t type = dtChar; type <= dtDayTimeInterval; ++type) types.Include(type);
      subTypes = kAllQualifiers + TNOXTypeSet{dstFixed, dstGUID, dstCLOB};
      break;
    case dtBoolean:
    case dtFloat:
    case dtDecimal:
      types = TNOXTypeSet{dtChar, dtByte, dtBoolean} + kNumericTypes;
      break;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      types = TNOXTypeSet{dtChar, dtByte, dtBoolean, dtYearMonthInterval, dtDayTimeInterval} + kNumericTypes;
      // An interval of Day can become an integer count, while Day To Hour has no single unit to
      // count in and is refused.
      subTypes = subTypes + kSingleFieldQualifiers;
      break;
    case dtDate:
      types = {dtChar, dtByte, dtDate, dtTimeStamp};
      break;
    case dtTime:
      types = {dtChar, dtByte, dtTime, dtTimeStamp};
      break;
    case dtTimeStamp:
      types = {dtChar, dtByte, dtDate, dtTime, dtTimeStamp};
      break;
    case dtYearMonthInterval:
      types = {dtChar, dtByte, dtYearMonthInterval};
      // An integer can become Year or Month, but not Year To Month, because one number does not
      // say which field it fills.
      if (qualifier != iqYearToMonth) types = types + kIntegerTypes;
      subTypes = subTypes + kYearMonthQualifiers;
      break;
    case dtDayTimeInterval:
      types = {dtChar, dtByte, dtDayTimeInterval};
      if (IsSingleField(target, qualifier)) types = types + kIntegerTypes;
      // The source may have any day-time qualifier, so a cast from Day to Hour passes here
      // although CheckCompatible refuses the same pair.
      subTypes = subTypes + kDayTimeQualifiers;
      break;
    // Without a listed target the type set stays empty, and the check below then refuses the
    // operand.
    default:
      break;
  }
  CheckDataType(operand, types, subTypes);
}

}  // namespace nox
