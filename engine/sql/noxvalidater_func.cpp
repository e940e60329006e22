// Function validation: the arguments and result type of every built-in function, CAST, calls of
// stored functions, and data-type declarations.
//
// A method validates the arguments of its call (each refused as a row value and an array
// reference), gives untyped ? arguments their default type, checks the argument types and sets
// the call's result type. Functions whose type never depends on their arguments keep the type
// the parser gave them.
#include "noxvalidater.h"

#include <algorithm>
#include <limits>

#include "noxliteral.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

using V = TNOXExprValidater;

// ValidateErrorCode refuses smaller constants. Its message spells the bound out as text, so the
// two must change together.
constexpr int32_t kMinErrorCode = 10000;

// The value of an integer constant; nothing for other tokens.
bool ConstantInteger(const TNOXExprToken* token, int64_t& value) {
  // The order of the tests matters: callers pass tokens that may be absent, such as the length of
  // a two-argument SUBSTRING, and only a constant token is parsed. Callers must look at the result
  // before they use value.
  return token && token->TokenType() == ttCONST && TryParseLargeInt(token->TokenConstant(), value);
}

// The sets of the field EXTRACT reads, by operator.
struct TNOXExtractSets {
  TNOXTokenOperator Operator;
  TNOXTypeSet Types;
  // One set serves every type of the row, so 0 stands beside the interval qualifiers for operands
  // that carry none.
  TNOXTypeSet SubTypes;
};
// An interval qualifies only if its range contains the field: EXTRACTDAY takes iqDayToHour but not
// iqHour, and EXTRACTMONTH takes iqYearToMonth but not iqYear. ValidateExtract finds the row by
// operator, so an operator without a row here would have its operand's type go unchecked.
const TNOXExtractSets kExtractSets[] = {
    {toEXTRACTYEAR, {dtDate, dtTimeStamp, dtYearMonthInterval}, {0, iqYear, iqYearToMonth}},
    {toEXTRACTMONTH, {dtDate, dtTimeStamp, dtYearMonthInterval}, {0, iqMonth, iqYearToMonth}},
    {toEXTRACTWEEK, {dtDate, dtTimeStamp}, {0}},
    {toEXTRACTDAYOFWEEK, {dtDate, dtTimeStamp}, {0}},
    {toEXTRACTDAYOFYEAR, {dtDate, dtTimeStamp}, {0}},
    {toEXTRACTDAY,
     {dtDate, dtTimeStamp, dtDayTimeInterval},
     {0, iqDay, iqDayToHour, iqDayToMinute, iqDayToSecond, iqDayToMSecond}},
    {toEXTRACTHOUR,
     {dtTime, dtTimeStamp, dtDayTimeInterval},
     {0, iqHour, iqHourToMinute, iqHourToSecond, iqHourToMSecond, iqDayToHour, iqDayToMinute, iqDayToSecond,
      iqDayToMSecond}},
    {toEXTRACTMINUTE,
     {dtTime, dtTimeStamp, dtDayTimeInterval},
     {0, iqMinute, iqMinuteToSecond, iqMinuteToMSecond, iqHourToMinute, iqHourToSecond, iqHourToMSecond,
      iqDayToMinute, iqDayToSecond, iqDayToMSecond}},
    {toEXTRACTSECOND,
     {dtTime, dtTimeStamp, dtDayTimeInterval},
     {0, iqSecond, iqSecondToMSecond, iqMinuteToSecond, iqMinuteToMSecond, iqHourToSecond, iqHourToMSecond,
      iqDayToSecond, iqDayToMSecond}},
    {toEXTRACTMSECOND,
     {dtTime, dtTimeStamp, dtDayTimeInterval},
     {0, iqMSecond, iqSecondToMSecond, iqMinuteToMSecond, iqHourToMSecond, iqDayToMSecond}},
};

// Clears the subtype together with the type, so that a qualifier taken over by an earlier
// AssignType does not stay on a type it does not belong to. A result that needs a subtype must set
// it afterwards or, as ValidateList does, set both itself.
void SetResultType(TNOXExprToken& call, int32_t dataType) {
  call.SetDataType(dataType);
  call.SetSubType(0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table

void TNOXExprValidater::FillFunctionsTable() {
  const auto set = [this](std::initializer_list<TNOXTokenOperator> ops, TNOXValidateMethod method) {
    // The table is indexed by distance from toABORTED, so that operator must come before every
    // other function operator in the enumeration. If an operator were listed twice, the later
    // entry would win.
    for (TNOXTokenOperator op : ops) FFunctionsTable[op - toABORTED] = method;
  };
  set({toABORTED, toLOADINGUPDATES}, &V::ValidateStateFunction);
  set({toABS}, &V::ValidateAbs);
  set({toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS, toSIN, toSQRT, toTAN},
      &V::ValidateMathFunction);
  set({toATAN2, toPOWER}, &V::ValidateMathFunction);
  set({toAVG}, &V::ValidateAvg);
  set({toBOF, toEOF, toROWCOUNT, toSENSITIVE, toCOLCOUNT, toCOLNAME}, &V::ValidateCursorFunction);
  set({toROWSAFFECTED, toSTMTRESULT}, &V::ValidateStatementFunction);
  set({toCARDINALITY}, &V::ValidateCardinality);
  set({toCAST}, &V::ValidateCast);
  set({toCEILING, toFLOOR, toSIGN}, &V::ValidateRounding);
  set({toCOALESCE}, &V::ValidateCoalesce);
  set({toCONCAT}, &V::ValidateConcat);
  set({toCOUNT, toSUMSQUARE}, &V::ValidateCount);
  set({toEXISTS}, &V::ValidateExists);
  set({toEXTRACTYEAR, toEXTRACTMONTH, toEXTRACTWEEK, toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR, toEXTRACTDAY,
       toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTSECOND, toEXTRACTMSECOND},
      &V::ValidateExtract);
  set({toICASE}, &V::ValidateCaseFunction);
  set({toCASEOPTION}, &V::ValidateCaseOptions);
  set({toCASERESULT}, &V::ValidateCaseResults);
  set({toIFNULL, toIIF, toNULLIF}, &V::ValidateConditional);
  set({toINTRANS}, &V::ValidateInTransaction);
  set({toLASTIDENTITY, toOCCURS, toPOS}, &V::ValidateTextSearch);
  set({toLEFT, toRIGHT, toREPEATSTR, toSUBSTRING}, &V::ValidateSubstring);
  set({toLENGTH}, &V::ValidateLength);
  set({toLIST}, &V::ValidateList);
  set({toLOWER, toUPPER}, &V::ValidateCaseConversion);
  set({toMAX, toMIN}, &V::ValidateMinMax);
  set({toPI}, &V::ValidatePi);
  set({toQUOTEDSTR}, &V::ValidateQuotedStr);
  set({toRAND}, &V::ValidateRand);
  set({toREPLACE}, &V::ValidateReplace);
  set({toROUND, toTRUNCATE}, &V::ValidateRound);
  set({toSTDDEV}, &V::ValidateStdDev);
  set({toSUM, toRUNSUM}, &V::ValidateSum);
  set({toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, &V::ValidateTrim);
  set({toUDF}, &V::ValidateUserFunction);
}

// ---------------------------------------------------------------------------------------------
// Shared steps

TNOXExprToken* TNOXExprValidater::ValidateArgument(TNOXExprToken& call, int32_t index, int32_t defaultType,
                                                   TNOXTypeCheck check) {
  // The order of the steps counts: the argument is validated first so that its own type is
  // settled, and the default type is given before the check so that an untyped ? is checked as
  // that type. With dtUnknown no default is given, and with a null check any type passes. An
  // absent argument is no error here: the method returns null, which lets callers treat optional
  // arguments like required ones but obliges them to test the result before reading it.
  TNOXExprToken* argument = call.Argument(index);
  if (!argument) return nullptr;
  ValidateExpr(argument);
  CheckPlainOperand(*argument);
  if (defaultType != dtUnknown) AssignDefaultType(argument, defaultType);
  if (check) (this->*check)(*argument);
  return argument;
}

// Serves functions whose argument names a cursor, statement or array instead of giving a value. It
// does not go through ValidateArgument, since the plain-operand check there refuses array
// references, which is just what CARDINALITY needs.
void TNOXExprValidater::ValidateReferenceArgument(TNOXExprToken& call, TNOXTokenType kind) {
  TNOXExprToken* argument = call.Argument(0);
  ValidateExpr(argument);
  if (argument) CheckTokenType(*argument, {kind});
}

// Gives the call the type of its source text, then adjusts it as a character type, which also
// happens when the source is absent. Callers that work out a length of their own set it after this
// step, so that the computed length is the one that stays.
void TNOXExprValidater::SetStringResult(TNOXExprToken& call, const TNOXExprToken* source) {
  if (source) call.AssignType(*source);
  call.AdjustCharType();
}

// Callers that work out a result type do so before this step, so that the transformation meets the
// call with its final type.
void TNOXExprValidater::TransformIfWanted(TNOXExprToken& call) {
  if (FTransformBooleans) TransformBoolean(call);
}

// ---------------------------------------------------------------------------------------------
// Numeric functions and aggregates

void TNOXExprValidater::ValidateStateFunction(TNOXExprToken& call) { TransformIfWanted(call); }

// The result has the operand's own type, so the absolute value of an interval is an interval of
// the same kind. An untyped ? counts as Float.
void TNOXExprValidater::ValidateAbs(TNOXExprToken& call) {
  if (const TNOXExprToken* value = ValidateArgument(call, 0, dtFloat, &V::CheckNumericOrIntervalType)) {
    call.AssignType(*value);
  }
}

// The loop lets functions of one argument, such as SQRT, and of two, such as POWER, share this
// method. The result is Float even for integer operands.
void TNOXExprValidater::ValidateMathFunction(TNOXExprToken& call) {
  for (int32_t i = 0; i < call.NumArguments(); ++i) ValidateArgument(call, i, dtFloat, &V::CheckNumericType);
  SetResultType(call, dtFloat);
}

void TNOXExprValidater::ValidateRounding(TNOXExprToken& call) {
  ValidateArgument(call, 0, dtFloat, &V::CheckNumericType);
  // CEILING and FLOOR keep the parser's BigInt: a Float rounds to values beyond Integer.
  if (call.TokenOperator() == toSIGN) SetResultType(call, dtInteger);
}

// The result follows the value and not the number of digits: rounding a Decimal gives a Decimal.
// The second argument may be left out, as ValidateArgument passes over an absent one.
void TNOXExprValidater::ValidateRound(TNOXExprToken& call) {
  const TNOXExprToken* value = ValidateArgument(call, 0, dtFloat, &V::CheckNumericType);
  ValidateArgument(call, 1, dtInteger, &V::CheckIntegerType);
  if (value) call.AssignType(*value);
}

// Without an argument the call keeps the type the parser gave it. With one, it takes the type of
// the range, so a BigInt range gives a BigInt result.
void TNOXExprValidater::ValidateRand(TNOXExprToken& call) {
  if (call.NumArguments() != 1) return;
  if (const TNOXExprToken* range = ValidateArgument(call, 0, dtInteger, &V::CheckIntegerType)) {
    call.AssignType(*range);
  }
}

void TNOXExprValidater::ValidatePi(TNOXExprToken& call) { SetResultType(call, dtFloat); }

// Like the other aggregates here, it passes dtUnknown, so an untyped ? gets no default type before
// the check.
void TNOXExprValidater::ValidateAvg(TNOXExprToken& call) {
  if (const TNOXExprToken* value = ValidateArgument(call, 0, dtUnknown, &V::CheckAverageType)) {
    call.AssignType(*value);
  }
}

void TNOXExprValidater::ValidateSum(TNOXExprToken& call) {
  const TNOXExprToken* value = ValidateArgument(call, 0, dtUnknown, &V::CheckNumericOrIntervalType);
  if (!value) return;
  call.AssignType(*value);
  // Sums grow past their operands' range: SmallInt sums as Integer, Integer as BigInt.
  if (value->DataType() == dtSmallInt) SetResultType(call, dtInteger);
  // Both tests read the operand and not the call. Reading the call would chain them: a SmallInt
  // sum, just made Integer, would be widened again to BigInt.
  if (value->DataType() == dtInteger) SetResultType(call, dtBigInt);
}

void TNOXExprValidater::ValidateStdDev(TNOXExprToken& call) {
  ValidateArgument(call, 0, dtUnknown, &V::CheckNumericType);
  SetResultType(call, dtFloat);
}

// COUNT (Integer) and SUMSQUARE (Float) take an argument of any type.
void TNOXExprValidater::ValidateCount(TNOXExprToken& call) {
  ValidateArgument(call, 0, dtUnknown, nullptr);
  SetResultType(call, call.TokenOperator() == toCOUNT ? dtInteger : dtFloat);
}

// The result is one of the operand's values and so has its type. The Blob test stands apart
// because ValidateArgument is given no check here and lets every type through.
void TNOXExprValidater::ValidateMinMax(TNOXExprToken& call) {
  if (const TNOXExprToken* value = ValidateArgument(call, 0, dtUnknown, nullptr)) {
    CheckNotBlob(*value);
    call.AssignType(*value);
  }
}

void TNOXExprValidater::ValidateList(TNOXExprToken& call) {
  const TNOXExprToken* value = ValidateArgument(call, 0, dtUnknown, &V::CheckStringType);
  ValidateArgument(call, 1, dtUnknown, &V::CheckStringType);
  // Type and subtype are set one by one because SetResultType would reset the subtype to 0 and
  // lose the CLOB. The collation comes from the listed values; the separator in argument 1 has no
  // influence on it.
  call.SetDataType(dtBlob);
  call.SetSubType(dstCLOB);
  if (value) call.SetCollation(value->Collation());
}

// ---------------------------------------------------------------------------------------------
// Date and time fields

void TNOXExprValidater::ValidateExtract(TNOXExprToken& call) {
  // TimeStamp is the one type found in every row of kExtractSets, so an untyped ? passes the check
  // below whichever field is read.
  TNOXExprToken* value = ValidateArgument(call, 0, dtTimeStamp, nullptr);
  for (const TNOXExtractSets& sets : kExtractSets) {
    if (sets.Operator == call.TokenOperator() && value) CheckDataType(*value, sets.Types, sets.SubTypes);
  }
  SetResultType(call, dtInteger);
}

// ---------------------------------------------------------------------------------------------
// Strings

void TNOXExprValidater::ValidateConcat(TNOXExprToken& call) {
  const TNOXExprToken* left = ValidateArgument(call, 0, dtChar, &V::CheckStringType);
  const TNOXExprToken* right = ValidateArgument(call, 1, dtChar, &V::CheckStringType);
  // Concatenation gets its result type by the rules of the + operator on the same two operands. If
  // either is absent, the type from the parser stays.
  if (left && right) SetOperatorResultType(call, toADD, *left, *right);
}

void TNOXExprValidater::ValidateSubstring(TNOXExprToken& call) {
  const TNOXExprToken* text = ValidateArgument(call, 0, dtChar, &V::CheckStringType);
  for (int32_t i = 1; i < call.NumArguments(); ++i) ValidateArgument(call, i, dtInteger, &V::CheckIntegerType);
  SetStringResult(call, text);
  // The count of LEFT, RIGHT and REPEAT is argument 1, the length of SUBSTRING argument 2.
  const bool substring = call.TokenOperator() == toSUBSTRING;
  // Argument 2 is absent when SUBSTRING is called without a length. ConstantInteger then reports
  // no constant, and the result keeps the length of the text.
  const TNOXExprToken* count = call.Argument(substring ? 2 : 1);
  int64_t value = 0;
  const bool constant = ConstantInteger(count, value);
  if (call.TokenOperator() == toREPEATSTR) {
    // Without a constant count any number of copies may come: the largest length a value holds.
    const int64_t copies = constant ? std::max<int64_t>(value, 0) : std::numeric_limits<int32_t>::max();
    // A text of length 0, which stands for an unknown length, gives a product of 0 and so a result
    // of unknown length. For a text of 10 and a constant count of 3 the result has length 30.
    const int64_t length = text ? text->Length() : 0;
    // The division tests for overflow before the product is formed, and copies > 0 keeps it from
    // dividing by zero. A product that would not fit is replaced by the largest int64_t, which
    // SetLengthCapped then limits.
    call.SetLengthCapped(copies > 0 && length > std::numeric_limits<int64_t>::max() / copies
                             ? std::numeric_limits<int64_t>::max()
                             : copies * length);
  } else if (constant) {
    call.SetLengthCapped(value);
  }
}

void TNOXExprValidater::ValidateReplace(TNOXExprToken& call) {
  const TNOXExprToken* search = ValidateArgument(call, 0, dtChar, &V::CheckStringType);
  const TNOXExprToken* replacement = ValidateArgument(call, 1, dtChar, &V::CheckStringType);
  const TNOXExprToken* text = ValidateArgument(call, 2, dtChar, &V::CheckStringType);
  SetStringResult(call, text);
  // A text of unknown length leaves the result with the type taken from the text, since no bound
  // can be worked out from it.
  if (!text || !search || !replacement || text->Length() == 0) return;
  // Every occurrence of the search text may be replaced: with a constant search text of s
  // characters at most length/s occurrences, else one per character.
  const int64_t length = text->Length();
  const int64_t searched = search->TokenType() == ttCONST ? static_cast<int64_t>(search->TokenConstant().size()) : 1;
  const int64_t replaced = replacement->TokenType() == ttCONST
                               ? static_cast<int64_t>(replacement->TokenConstant().size())
                               : replacement->Length();
  if (replacement->TokenType() != ttCONST && replaced == 0) {
    call.SetLength(0);  // a replacement of unknown length gives a result of unknown length
    return;
  }
  const int64_t occurrences = searched > 0 ? length / searched : 0;
  // For a text of 10, a constant search text of 2 and a replacement of 5, there are at most 5
  // occurrences that each add 3, so the length is 25. A shorter replacement adds nothing: the text
  // may hold no occurrence at all, so the bound never drops below its own length. An empty
  // constant search text counts as no occurrences, which also avoids dividing by zero.
  call.SetLengthCapped(length + occurrences * std::max<int64_t>(replaced - searched, 0));
}

void TNOXExprValidater::ValidateQuotedStr(TNOXExprToken& call) {
  const TNOXExprToken* text = ValidateArgument(call, 0, dtChar, &V::CheckStringType);
  if (TNOXExprToken* quote = ValidateArgument(call, 1, dtChar, nullptr)) {
    // The value of a parameter is not known yet, so only its type can be checked. A quote given in
    // the statement must be a constant of exactly one character.
    if (quote->TokenType() != ttDYNPARAMREF) {
      CheckConstant(quote, &V::CheckStringType);
      if (quote->TokenConstant().size() != 1) RaiseInvalidExprError(*quote, u"only a single character allowed");
    }
    CheckStringType(*quote);
  }
  SetStringResult(call, text);
  // Every character may be a quote that is doubled, and the quotes around it are added.
  if (text && text->Length() > 0) call.SetLengthCapped(int64_t{text->Length()} * 2 + 2);
}

void TNOXExprValidater::ValidateTrim(TNOXExprToken& call) {
  ValidateArgument(call, 0, dtChar, &V::CheckStringType);
  // Argument 0 holds the characters to trim and argument 1 the text, so the result takes its type
  // from the second. Trimming never lengthens a text, so its length needs no change.
  SetStringResult(call, ValidateArgument(call, 1, dtChar, &V::CheckStringType));
}

void TNOXExprValidater::ValidateCaseConversion(TNOXExprToken& call) {
  if (const TNOXExprToken* text = ValidateArgument(call, 0, dtChar, &V::CheckStringType)) call.AssignType(*text);
}

void TNOXExprValidater::ValidateLength(TNOXExprToken& call) {
  ValidateArgument(call, 0, dtChar, &V::CheckCharOrBlobType);
  SetResultType(call, dtInteger);
}

void TNOXExprValidater::ValidateTextSearch(TNOXExprToken& call) {
  ValidateArgument(call, 0, dtChar, &V::CheckStringType);
  ValidateArgument(call, 1, dtChar, &V::CheckStringType);
  SetResultType(call, dtInteger);
}

void TNOXExprValidater::ValidateInTransaction(TNOXExprToken& call) {
  // The argument is optional; without it nothing is checked and the type from the parser stays.
  if (call.NumArguments() == 1) ValidateArgument(call, 0, dtUnknown, &V::CheckStringType);
}

// ---------------------------------------------------------------------------------------------
// Cursors, statements and arrays

void TNOXExprValidater::ValidateCursorFunction(TNOXExprToken& call) {
  ValidateReferenceArgument(call, ttCURSORREF);
  if (call.TokenOperator() == toCOLNAME) ValidateArgument(call, 1, dtInteger, &V::CheckIntegerType);
}

void TNOXExprValidater::ValidateStatementFunction(TNOXExprToken& call) {
  ValidateReferenceArgument(call, ttSTATEMENTREF);
}

void TNOXExprValidater::ValidateCardinality(TNOXExprToken& call) {
  ValidateReferenceArgument(call, ttARRAYREF);
  SetResultType(call, dtInteger);
}

void TNOXExprValidater::ValidateExists(TNOXExprToken& call) {
  // The query is validated directly, as in ValidateReferenceArgument, because a token of kind
  // ttQUERY is wanted here and not a plain value.
  TNOXExprToken* query = call.Argument(0);
  ValidateExpr(query);
  if (query) CheckTokenType(*query, {ttQUERY});
  SetResultType(call, dtBoolean);
  TransformIfWanted(call);
}

// ---------------------------------------------------------------------------------------------
// Conditional functions

void TNOXExprValidater::ValidateCoalesce(TNOXExprToken& call) {
  if (call.NumArguments() == 1) {
    RaiseInvalidExprError(call, u"the COALESCE function must contain more than one argument");
  }
  for (int32_t i = 0; i < call.NumArguments(); ++i) ValidateArgument(call, i, dtUnknown, nullptr);
  // The index is that of the first argument that counts towards the result, so for COALESCE all of
  // them must agree on a type.
  ValidateResultExprs(0, call);
  TransformIfWanted(call);
}

void TNOXExprValidater::ValidateConditional(TNOXExprToken& call) {
  const TNOXTokenOperator op = call.TokenOperator();
  if (op == toNULLIF) {
    ValidateArgument(call, 0, dtUnknown, nullptr);
    // A row value as the second argument fails the compatibility of the result list.
    if (TNOXExprToken* second = call.Argument(1)) {
      ValidateExpr(second);
      CheckNotArrayRef(*second);
    }
    ValidateResultExprs(0, call);
    return;
  }
  // For IIF the first argument is the condition: it must be Boolean, and an untyped ? becomes
  // Boolean. For IFNULL it may have any type. In both cases it has no part in the result type,
  // which is why the result list starts at argument 1.
  ValidateArgument(call, 0, op == toIIF ? dtBoolean : dtUnknown,
                   op == toIIF ? &V::CheckBooleanType : nullptr);
  ValidateArgument(call, 1, dtUnknown, nullptr);
  ValidateArgument(call, 2, dtUnknown, nullptr);
  ValidateResultExprs(1, call);
  TransformIfWanted(call);
}

void TNOXExprValidater::ValidateCaseFunction(TNOXExprToken& call) {
  ValidateExpr(call.Argument(0));
  TNOXExprToken* results = call.Argument(1);
  // Validating the results token brings control to ValidateCaseResults, which settles the common
  // type of the branches. It must run before the AssignType below copies that type to the CASE
  // itself.
  ValidateExpr(results);
  if (results) call.AssignType(*results);
  TransformIfWanted(call);
}

void TNOXExprValidater::ValidateCaseOptions(TNOXExprToken& call) {
  for (int32_t i = 0; i < call.NumArguments(); ++i) ValidateArgument(call, i, dtBoolean, &V::CheckBooleanType);
}

void TNOXExprValidater::ValidateCaseResults(TNOXExprToken& call) {
  for (int32_t i = 0; i < call.NumArguments(); ++i) ValidateArgument(call, i, dtUnknown, nullptr);
  ValidateResultExprs(0, call);
}

// ---------------------------------------------------------------------------------------------
// CAST

void TNOXExprValidater::ValidateCast(TNOXExprToken& call) {
  TNOXExprToken* operand = ValidateArgument(call, 0, dtUnknown, nullptr);
  if (TNOXExprToken* dataType = call.Argument(1)) {
    // The declared type must be validated before it is copied, since that step fills in its
    // length, scale and collation. The checks of the operand further down also need the call to
    // carry its target type.
    ValidateDataType(*dataType);
    call.AssignType(*dataType);
    // A parameter cast to a type takes that type: untyped, it could take no value at all. One
    // that a format clause parses (a DATE FORMAT, a DECIMAL CHAR, ...) takes text, so that the cast
    // reads it by that format.
    if (operand && operand->TokenType() == ttDYNPARAMREF) {
      // CAST(? AS DATE) with a date format makes the parameter a Char, while without one it
      // becomes a Date. A cast to Char is no parsing: there the format describes the output, so
      // the parameter takes the type of the cast.
      const bool parsed = dataType->DataType() != dtChar && (call.Argument(2) || call.Argument(3) ||
                                                             call.Argument(4) || call.Argument(5));
      if (parsed)
        AssignDefaultType(operand, dtChar);
      else
        InferDynParamType(*operand, *dataType);
    }
  }
  // A NULL constant may be cast to any type, and a parameter has just been given a fitting type,
  // so neither needs the check of the operand.
  if (operand && !operand->NullConstant() && operand->TokenType() != ttDYNPARAMREF) {
    CheckCastOperand(*operand, call);
  }
  // The format clauses: DATE FORMAT, TIME FORMAT with its AM and PM literals, DECIMAL CHAR and
  // the two BOOLEAN literals are character constants.
  const auto text = &V::CheckStringType;
  CheckConstant(call.Argument(2), text);
  if (TNOXExprToken* timeFormat = call.Argument(3)) {
    CheckConstant(timeFormat, text);
    CheckConstant(timeFormat->Argument(0), text);
    CheckConstant(timeFormat->Argument(1), text);
  }
  if (TNOXExprToken* decimalChar = call.Argument(4)) {
    CheckConstant(decimalChar, text);
    if (decimalChar->TokenConstant().empty()) {
      RaiseInvalidExprError(*decimalChar, u"the decimal character cannot be empty");
    }
  }
  // The token itself only holds the two literals and is no constant, so just its arguments are
  // checked. The time format above differs: it is a constant that also carries two more.
  if (const TNOXExprToken* booleans = call.Argument(5)) {
    CheckConstant(booleans->Argument(0), text);
    CheckConstant(booleans->Argument(1), text);
  }
}

// ---------------------------------------------------------------------------------------------
// Stored functions

void TNOXExprValidater::ValidateUserFunction(TNOXExprToken& call) {
  // While a function is being defined, its own body may call it. The enclosing routine must be a
  // function of the same name, compared without regard to case; a call within a procedure goes to
  // the catalog.
  TNOXExprToken* routine = FindEnclosingRoutine(&call);
  const bool recursive =
      routine && routine->TokenType() == ttFUNCTION && SameTextIgnoreCase(routine->Name(), call.Name());
  if (recursive) {
    // A call of the function being defined takes its declared result without a catalog lookup.
    const TNOXExprToken* returns = routine->Argument(2);
    if (const TNOXExprToken* result = returns ? returns->Argument(0) : nullptr) call.AssignType(*result);
    call.SetPosition(0);
  } else {
    Expr()->OpenTokenDatabase(call);
    ResolveReference(call, ttFUNCREF);
  }
  for (int32_t i = 0; i < call.NumArguments(); ++i) ValidateArgument(call, i, dtUnknown, nullptr);
  for (int32_t i = 0; i < call.NumArguments(); ++i) {
    TNOXExprToken* argument = call.Argument(i);
    if (!argument) continue;
    // Owns the parameter fetched from the catalog for this round of the loop. param only points
    // into it, so it must not be kept beyond the round.
    TNOXExprTree catalogParam;
    TNOXExprToken* param = recursive ? GetRoutineParam(*routine, i) : nullptr;
    if (!recursive) {
      catalogParam = Expr()->GetFunctionParam(call.Name(), i);
      param = catalogParam.get();
    }
    // An argument without a matching parameter means that too many were given. The call must not
    // return, as param is dereferenced next.
    if (!param) RaiseInvalidExprError(*argument, u"invalid number of parameters specified");
    CheckCompatible(*argument, *param);
  }
  TransformIfWanted(call);
}

TNOXExprToken* TNOXExprValidater::GetRoutineParam(const TNOXExprToken& routine, int32_t index) {
  const TNOXExprToken* params = routine.Argument(0);
  return params ? params->Argument(index) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Data types and error codes

void TNOXExprValidater::ValidateDataType(TNOXExprToken& token) {
  switch (token.DataType()) {
    case dtChar:
    case dtByte:
      // A GUID has a fixed length for each of the two types, so a declared length is not looked
      // at.
      if (token.SubType() == dstGUID) {
        token.SetLength(token.DataType() == dtChar ? CharGUIDLength : ByteGUIDLength);
      } else if (TNOXExprToken* length = token.Argument(0)) {
        ValidateDeclaredLength(token, *length);
      }
      if (token.DataType() == dtChar) ValidateDeclaredCollation(token);
      break;
    case dtBlob:
      if (token.SubType() == dstCLOB) ValidateDeclaredCollation(token);
      break;
    case dtDecimal:
      // What an argument means depends on the type: argument 1 is the scale of a Decimal but the
      // collation of a Char or CLOB.
      if (TNOXExprToken* scale = token.Argument(1)) {
        CheckConstant(scale, &V::CheckIntegerType);
        int64_t value = -1;
        // A scale the engine cannot store is refused rather than taken as 0.
        if (!ConstantInteger(scale, value) || value < 0 || value > MaxDecimalScale) {
          RaiseInvalidExprError(*scale, u"an invalid scale was specified");
        }
        token.SetScale(static_cast<int32_t>(value));
      }
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
    case dtFloat:
    case dtDate:
    case dtTime:
    case dtTimeStamp:
    case dtYearMonthInterval:
    case dtDayTimeInterval:
      break;
    default:
      RaiseInvalidExprError(token, u"an invalid or unknown data type was specified");
  }
}

void TNOXExprValidater::ValidateDeclaredLength(TNOXExprToken& token, TNOXExprToken& length) {
  CheckConstant(&length, &V::CheckIntegerType);
  // The range is tested before the cast to 32 bits: 5000000000 would otherwise wrap to 705032704
  // and look valid. Reading the length back then catches a value that SetLength did not store as
  // given.
  int64_t value = 0;
  // Zero, and lengths no value of the type could hold, are refused.
  if (ConstantInteger(&length, value) && value > 0 && value <= std::numeric_limits<int32_t>::max()) {
    token.SetLength(static_cast<int32_t>(value));
    if (token.Length() == value) return;
  }
  RaiseInvalidExprError(length, u"an invalid length was specified");
}

void TNOXExprValidater::ValidateDeclaredCollation(TNOXExprToken& token) {
  TNOXExprToken* collation = token.Argument(1);
  if (!collation) return;
  // The reference must be resolved first, as the collation copied to the type is read from the
  // resolved token. Without a declared collation the type keeps the one it has.
  ResolveReference(*collation, ttCOLLATIONREF);
  token.SetCollation(collation->Collation());
}

void TNOXExprValidater::ValidateErrorCode(TNOXExprToken& token) {
  CheckConstant(&token, &V::CheckIntegerType);
  int64_t value = 0;
  // 9999 is refused and 10000 accepted. A constant that does not parse as an integer is refused
  // with the same message.
  if (!ConstantInteger(&token, value) || value < kMinErrorCode) {
    RaiseInvalidExprError(token, FormatMsg(u"an invalid error code was specified, the error code must be greater "
                                           u"than or equal to %s",
                                           {u"10000"}));
  }
}

}  // namespace nox
