// Built-in function evaluation: the function table, the mathematical and numeric functions and
// the results of AVG, STDDEV and RUNSUM. Text functions are in noxevaluator_func_text.cpp, date
// and time functions in noxevaluator_func_date.cpp, conditional functions and CAST in
// noxevaluator_func_cond.cpp.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "noxevaluator.h"
#include "noxevaluator_internal.h"
#include "noxmath.h"
#include "noxstring.h"

namespace nox {

namespace {

// Pseudo-random numbers for RAND: one generator per thread, seeded once from the system's entropy.
std::mt19937_64& RandomGenerator() {
  // The initializer runs at a thread's first call. Since no two threads share the state, RAND
  // needs no lock, but the returned reference must stay on the thread that asked for it.
  thread_local std::mt19937_64 generator(std::random_device{}());
  return generator;
}

// The magnitude of a 64-bit count, or the out-of-range error of result when it has none.
int64_t Magnitude(int64_t value, const TNOXValue& result) {
  // This test must stay ahead of the negation: -9223372036854775808 has no positive counterpart in
  // 64 bits, so negating it would be signed overflow, which is undefined. For the same reason the
  // error text is a literal and not a converted number.
  if (value == MinLargeInt) result.RaiseOutOfRangeError(u"9223372036854775808", false);
  return value < 0 ? -value : value;
}

}  // namespace

// Slots that are not set here keep the null handler from the array's initializer. Some handlers
// serve several operators (EvaluateCursorFunction serves six), so such a handler has to look at
// the token's operator to tell them apart. A pointer to a virtual member still calls the override
// of the object's real class, so the hooks can be bound here in the base class.
void TNOXExprEvaluator::FillFunctionsTable() {
  // The slot is the distance from toABORTED, taken without a range check: an operator added to the
  // enumeration must lie between toABORTED and toUPPER, or this writes outside the array.
  auto set = [this](TNOXTokenOperator op, THandler handler) { FFunctionsTable[op - toABORTED] = handler; };
  set(toABORTED, &TNOXExprEvaluator::EvaluateAborted);
  set(toABS, &TNOXExprEvaluator::EvaluateAbs);
  set(toACOS, &TNOXExprEvaluator::EvaluateAcos);
  set(toASIN, &TNOXExprEvaluator::EvaluateAsin);
  set(toATAN, &TNOXExprEvaluator::EvaluateAtan);
  set(toATAN2, &TNOXExprEvaluator::EvaluateAtan2);
  set(toAVG, &TNOXExprEvaluator::EvaluateAvg);
  set(toBOF, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toCARDINALITY, &TNOXExprEvaluator::EvaluateCardinality);
  set(toCAST, &TNOXExprEvaluator::EvaluateCast);
  set(toCEILING, &TNOXExprEvaluator::EvaluateCeiling);
  set(toCOALESCE, &TNOXExprEvaluator::EvaluateCoalesce);
  set(toCOLCOUNT, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toCOLNAME, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toCONCAT, &TNOXExprEvaluator::EvaluateConcat);
  set(toCOS, &TNOXExprEvaluator::EvaluateCos);
  set(toCOT, &TNOXExprEvaluator::EvaluateCot);
  set(toCOUNT, &TNOXExprEvaluator::EvaluateCount);
  set(toCURCOMPUTER, &TNOXExprEvaluator::EvaluateCurrentComputer);
  set(toCURDATABASE, &TNOXExprEvaluator::EvaluateCurrentDatabase);
  set(toCURDATE, &TNOXExprEvaluator::EvaluateCurrentDate);
  set(toCURGUID, &TNOXExprEvaluator::EvaluateCurrentGuid);
  set(toCURTIME, &TNOXExprEvaluator::EvaluateCurrentTime);
  set(toCURTIMESTAMP, &TNOXExprEvaluator::EvaluateCurrentTimeStamp);
  set(toCURUSER, &TNOXExprEvaluator::EvaluateCurrentUser);
  set(toCURVERSION, &TNOXExprEvaluator::EvaluateCurrentVersion);
  set(toDEGREES, &TNOXExprEvaluator::EvaluateDegrees);
  set(toEOF, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toERRORCODE, &TNOXExprEvaluator::EvaluateErrorFunction);
  set(toERRORMSG, &TNOXExprEvaluator::EvaluateErrorFunction);
  set(toEXISTS, &TNOXExprEvaluator::EvaluateExistsFunction);
  set(toEXP, &TNOXExprEvaluator::EvaluateExp);
  set(toEXTRACTDAY, &TNOXExprEvaluator::EvaluateExtractDay);
  set(toEXTRACTDAYOFWEEK, &TNOXExprEvaluator::EvaluateExtractDayOfWeek);
  set(toEXTRACTDAYOFYEAR, &TNOXExprEvaluator::EvaluateExtractDayOfYear);
  set(toEXTRACTHOUR, &TNOXExprEvaluator::EvaluateExtractHour);
  set(toEXTRACTMINUTE, &TNOXExprEvaluator::EvaluateExtractMinute);
  set(toEXTRACTMONTH, &TNOXExprEvaluator::EvaluateExtractMonth);
  set(toEXTRACTMSECOND, &TNOXExprEvaluator::EvaluateExtractMSecond);
  set(toEXTRACTSECOND, &TNOXExprEvaluator::EvaluateExtractSecond);
  set(toEXTRACTWEEK, &TNOXExprEvaluator::EvaluateExtractWeek);
  set(toEXTRACTYEAR, &TNOXExprEvaluator::EvaluateExtractYear);
  set(toFLOOR, &TNOXExprEvaluator::EvaluateFloor);
  set(toICASE, &TNOXExprEvaluator::EvaluateCase);
  set(toIFNULL, &TNOXExprEvaluator::EvaluateIfNull);
  set(toIIF, &TNOXExprEvaluator::EvaluateIif);
  set(toINTRANS, &TNOXExprEvaluator::EvaluateInTransaction);
  set(toLASTIDENTITY, &TNOXExprEvaluator::EvaluateLastIdentity);
  set(toLEFT, &TNOXExprEvaluator::EvaluateLeft);
  set(toLENGTH, &TNOXExprEvaluator::EvaluateLength);
  set(toLIST, &TNOXExprEvaluator::EvaluateList);
  set(toLOADINGUPDATES, &TNOXExprEvaluator::EvaluateLoadingUpdates);
  set(toLOG, &TNOXExprEvaluator::EvaluateLog);
  set(toLOG10, &TNOXExprEvaluator::EvaluateLog10);
  set(toLOWER, &TNOXExprEvaluator::EvaluateLower);
  set(toMAX, &TNOXExprEvaluator::EvaluateMax);
  set(toMIN, &TNOXExprEvaluator::EvaluateMin);
  set(toNULLIF, &TNOXExprEvaluator::EvaluateNullIf);
  set(toOCCURS, &TNOXExprEvaluator::EvaluateOccurs);
  set(toOPERATION, &TNOXExprEvaluator::EvaluateOperation);
  set(toPI, &TNOXExprEvaluator::EvaluatePi);
  set(toPOS, &TNOXExprEvaluator::EvaluatePos);
  set(toPOWER, &TNOXExprEvaluator::EvaluatePower);
  set(toQUOTEDSTR, &TNOXExprEvaluator::EvaluateQuotedStr);
  set(toRADIANS, &TNOXExprEvaluator::EvaluateRadians);
  set(toRAND, &TNOXExprEvaluator::EvaluateRand);
  set(toREPEATSTR, &TNOXExprEvaluator::EvaluateRepeatStr);
  set(toREPLACE, &TNOXExprEvaluator::EvaluateReplace);
  set(toRIGHT, &TNOXExprEvaluator::EvaluateRight);
  set(toROUND, &TNOXExprEvaluator::EvaluateRound);
  set(toROWCOUNT, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toROWSAFFECTED, &TNOXExprEvaluator::EvaluateStatementFunction);
  set(toRUNSUM, &TNOXExprEvaluator::EvaluateRunSum);
  set(toSENSITIVE, &TNOXExprEvaluator::EvaluateCursorFunction);
  set(toSIGN, &TNOXExprEvaluator::EvaluateSign);
  set(toSIN, &TNOXExprEvaluator::EvaluateSin);
  set(toSQRT, &TNOXExprEvaluator::EvaluateSqrt);
  set(toSTDDEV, &TNOXExprEvaluator::EvaluateStdDev);
  set(toSTMTRESULT, &TNOXExprEvaluator::EvaluateStmtResult);
  set(toSUBSTRING, &TNOXExprEvaluator::EvaluateSubstring);
  set(toSUM, &TNOXExprEvaluator::EvaluateSum);
  set(toSUMSQUARE, &TNOXExprEvaluator::EvaluateSumSquare);
  set(toTAN, &TNOXExprEvaluator::EvaluateTan);
  set(toTRIMBOTH, &TNOXExprEvaluator::EvaluateTrimBoth);
  set(toTRIMLEADING, &TNOXExprEvaluator::EvaluateTrimLeading);
  set(toTRIMTRAILING, &TNOXExprEvaluator::EvaluateTrimTrailing);
  set(toTRUNCATE, &TNOXExprEvaluator::EvaluateTruncate);
  set(toUDF, &TNOXExprEvaluator::EvaluateUDF);
  set(toUPPER, &TNOXExprEvaluator::EvaluateUpper);
}


// ---- shared steps -------------------------------------------------------------------------------

TNOXValue* TNOXExprEvaluator::EvaluateArgumentOrNull(TNOXExprToken& token, int32_t index) {
  // The argument must exist, since it is dereferenced untested; callers with optional arguments
  // test for nil first.
  TNOXValue& value = EvaluateOperand(*token.Argument(index));
  // Without standard NULL behaviour a NULL argument is returned like any other, and the caller
  // goes on to compute with what the Read helpers make of it.
  if (!NullRule(value)) return &value;
  // The result is complete at this point, so a caller that gets nil must return without storing
  // anything more.
  ResultOf(token).SetNull(true);
  return nullptr;
}

// An absent part and a NULL part differ: the first yields the caller's default, the second an
// empty text. The answer is a String of its own, so it does not depend on the part's value
// afterwards.
String TNOXExprEvaluator::EvaluateTextPart(TNOXExprToken* part, StringView absent) {
  if (part == nullptr) return String(absent);
  return ReadText(EvaluateOperand(*part));
}

// ---- mathematical functions ---------------------------------------------------------------------

void TNOXExprEvaluator::EvaluateFloatFunction(TNOXExprToken& token, double (*function)(double), bool nullOnError) {
  const TNOXValue* argument = EvaluateArgumentOrNull(token, 0);
  if (argument == nullptr) return;
  const double x = ReadDouble(*argument);
  const double result = function(x);
  // The operand is passed along so that a NaN or infinity that came in with it is not taken for a
  // failure of the function. LOG of 0 gives minus infinity from a finite operand, which is an
  // error; with nullOnError set, the row gets NULL.
  if (IsFloatError(result, x)) {
    if (nullOnError) {
      ResultOf(token).SetNull(true);
      return;
    }
    // This has to leave by exception, otherwise the faulty number would be stored below.
    RaiseFloatError(result);
  }
  ResultOf(token).SetAsDouble(result);
}

void TNOXExprEvaluator::EvaluateFloatFunction2(TNOXExprToken& token, double (*function)(double, double)) {
  const TNOXValue* first = EvaluateArgumentOrNull(token, 0);
  if (first == nullptr) return;
  // The second argument is evaluated only when the first passes the NULL rule. Under standard
  // behaviour POWER(NULL, x) therefore never evaluates x, and an error that x would raise does not
  // occur.
  const TNOXValue* second = EvaluateArgumentOrNull(token, 1);
  if (second == nullptr) return;
  const double x = ReadDouble(*first);
  const double y = ReadDouble(*second);
  const double result = function(x, y);
  // Both operands are given, so an infinity or NaN counts as an error only if neither of them
  // brought it in. There is no NULL option here as there is for one argument.
  if (IsFloatError(result, x, y)) RaiseFloatError(result);
  ResultOf(token).SetAsDouble(result);
}

void TNOXExprEvaluator::EvaluateAcos(TNOXExprToken& token) { EvaluateFloatFunction(token, ArcCosine, true); }
void TNOXExprEvaluator::EvaluateAsin(TNOXExprToken& token) { EvaluateFloatFunction(token, ArcSine, true); }
void TNOXExprEvaluator::EvaluateAtan(TNOXExprToken& token) {
  // The standard function is overloaded for several floating-point types; the lambda picks the
  // double form and, having no captures, converts to the plain function pointer the shared step
  // takes.
  EvaluateFloatFunction(token, [](double x) { return std::atan(x); }, false);
}
void TNOXExprEvaluator::EvaluateAtan2(TNOXExprToken& token) { EvaluateFloatFunction2(token, ArcTangent2); }
void TNOXExprEvaluator::EvaluateCos(TNOXExprToken& token) {
  EvaluateFloatFunction(token, [](double x) { return std::cos(x); }, false);
}
void TNOXExprEvaluator::EvaluateCot(TNOXExprToken& token) { EvaluateFloatFunction(token, Cotangent, true); }
void TNOXExprEvaluator::EvaluateDegrees(TNOXExprToken& token) { EvaluateFloatFunction(token, RadiansToDegrees, false); }
void TNOXExprEvaluator::EvaluateExp(TNOXExprToken& token) {
  // The result passes the Float range for operands above about 709.78: EXP(710) is infinite and so
  // becomes NULL instead of raising an error.
  EvaluateFloatFunction(token, [](double x) { return std::exp(x); }, true);
}
void TNOXExprEvaluator::EvaluateLog(TNOXExprToken& token) {
  // Both failures end as NULL: 0 gives minus infinity and a negative operand gives NaN.
  EvaluateFloatFunction(token, [](double x) { return std::log(x); }, true);
}
void TNOXExprEvaluator::EvaluateLog10(TNOXExprToken& token) { EvaluateFloatFunction(token, LogBase10, true); }
void TNOXExprEvaluator::EvaluatePi(TNOXExprToken& token) { ResultOf(token).SetAsDouble(std::numbers::pi); }
void TNOXExprEvaluator::EvaluatePower(TNOXExprToken& token) { EvaluateFloatFunction2(token, RaiseToPower); }
void TNOXExprEvaluator::EvaluateRadians(TNOXExprToken& token) { EvaluateFloatFunction(token, DegreesToRadians, false); }
void TNOXExprEvaluator::EvaluateSin(TNOXExprToken& token) {
  EvaluateFloatFunction(token, [](double x) { return std::sin(x); }, false);
}
void TNOXExprEvaluator::EvaluateSqrt(TNOXExprToken& token) {
  // Unlike LOG, a negative operand is raised as an error: SQRT(-1) is NaN and nullOnError is
  // false.
  EvaluateFloatFunction(token, [](double x) { return std::sqrt(x); }, false);
}
void TNOXExprEvaluator::EvaluateTan(TNOXExprToken& token) { EvaluateFloatFunction(token, Tangent, false); }

// ---- numeric functions --------------------------------------------------------------------------

void TNOXExprEvaluator::EvaluateAbs(TNOXExprToken& token) {
  const TNOXValue* argument = EvaluateArgumentOrNull(token, 0);
  if (argument == nullptr) return;
  TNOXValue& result = ResultOf(token);
  // Magnitudes are formed in 64 bits, so the writer range-checks the smallest value's magnitude
  // instead of storing it negative.
  switch (token.Argument(0)->DataType()) {
    case dtSmallInt:
    case dtInteger:
    // The three integer types share the 64-bit path: a SmallInt -32768 becomes 32768 here, which
    // 16 bits could not hold.
    case dtBigInt: result.SetAsLargeInt(Magnitude(ReadLargeInt(*argument), result)); break;
    case dtFloat: result.SetAsDouble(std::fabs(ReadDouble(*argument))); break;
    // A Decimal's raw value is a count of ten-thousandths, so the sign can be dropped without
    // rescaling: -1.25 is -12500 and becomes 12500.
    case dtDecimal: result.SetAsCurrency(Magnitude(ReadRaw(*argument), result)); break;
    case dtYearMonthInterval: {
      const int64_t months = Magnitude(ReadMonths(*argument), result);
      // Months are stored in 32 bits. The magnitude of -2147483648 is 2147483648, one more than
      // MaxInteger, and the cast below would turn it negative again, so it is refused first.
      if (months > MaxInteger) result.RaiseOutOfRangeError(LargeIntToStr(months), false);
      result.SetAsYearMonthInterval(static_cast<int32_t>(months));
      break;
    }
    case dtDayTimeInterval: result.SetAsDayTimeInterval(Magnitude(ReadMSecs(*argument), result)); break;
    default: break;
  }
}

void TNOXExprEvaluator::EvaluateWholeNumber(TNOXExprToken& token, int64_t (*routine)(double)) {
  const TNOXValue* argument = EvaluateArgumentOrNull(token, 0);
  // For a nil argument the NULL is already stored, and writing a number here would replace it.
  if (argument != nullptr) ResultOf(token).SetAsLargeInt(routine(ReadDouble(*argument)));
}

void TNOXExprEvaluator::EvaluateCeiling(TNOXExprToken& token) { EvaluateWholeNumber(token, CeilToLargeInt); }
void TNOXExprEvaluator::EvaluateFloor(TNOXExprToken& token) { EvaluateWholeNumber(token, FloorToLargeInt); }

void TNOXExprEvaluator::EvaluateRounding(TNOXExprToken& token, double (*floatRoutine)(int32_t, double),
                                         int64_t (*decimalRoutine)(int32_t, int64_t)) {
  // Only this argument is under the NULL rule. When it applies, the number of decimals is not
  // evaluated at all.
  const TNOXValue* argument = EvaluateArgumentOrNull(token, 0);
  if (argument == nullptr) return;
  // Without a second argument, and for a NULL one, whole numbers.
  const int32_t decimals = token.Argument(1) != nullptr ? ReadInteger(EvaluateOperand(*token.Argument(1))) : 0;
  TNOXValue& result = ResultOf(token);
  switch (token.Argument(0)->DataType()) {
    case dtSmallInt:
    case dtInteger:
    // The number of decimals is ignored for whole numbers, even a negative one: ROUND(1250, -2)
    // stays 1250.
    case dtBigInt: result.SetAsLargeInt(ReadLargeInt(*argument)); break;
    case dtFloat: result.SetAsDouble(floatRoutine(decimals, ReadDouble(*argument))); break;
    // The routine works on the raw count of ten-thousandths, where 1.2345 is 12345, so the value
    // never passes through a Float.
    case dtDecimal: result.SetAsCurrency(decimalRoutine(decimals, ReadRaw(*argument))); break;
    default: break;
  }
}

void TNOXExprEvaluator::EvaluateRound(TNOXExprToken& token) { EvaluateRounding(token, RoundDouble, RoundCurrency); }
void TNOXExprEvaluator::EvaluateTruncate(TNOXExprToken& token) {
  EvaluateRounding(token, TruncateDouble, TruncateCurrency);
}

void TNOXExprEvaluator::EvaluateSign(TNOXExprToken& token) {
  const TNOXValue* argument = EvaluateArgumentOrNull(token, 0);
  if (argument == nullptr) return;
  // Reading a large BigInt as a Float may round it but cannot change its sign or make it 0, so the
  // one comparison serves the numeric types alike. A negative zero equals 0 and gives 0.
  const double x = ReadDouble(*argument);
  ResultOf(token).SetAsInteger(x > 0 ? 1 : x == 0 ? 0 : -1);  // NaN compares false both ways: -1
}

void TNOXExprEvaluator::EvaluateRand(TNOXExprToken& token) {
  TNOXValue& result = ResultOf(token);
  // Two forms share this handler: with a range n the result is a whole number from 0 to n - 1,
  // without one it is a fraction. A NULL range does not make the result NULL; it falls through to
  // the fraction.
  if (token.NumArguments() == 1 && token.Argument(0) != nullptr) {
    const TNOXValue& range = EvaluateOperand(*token.Argument(0));
    if (!range.Null()) {
      // A range of 0 or less has no whole number below it: 0.
      const int64_t n = range.AsLargeInt();
      // Both bounds of this distribution are inclusive, hence n - 1: a range of 6 gives 0 to 5.
      // The test on n also keeps the lower bound from passing the upper one, which the
      // distribution does not allow.
      const int64_t pick = n > 0 ? std::uniform_int_distribution<int64_t>(0, n - 1)(RandomGenerator()) : 0;
      result.SetAsDouble(static_cast<double>(pick));
      return;
    }
  }
  // The interval is half open: 0 can occur, 1 is not part of it.
  result.SetAsDouble(std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator()));
}

// ---- aggregate results --------------------------------------------------------------------------
// The running state lives in hidden arguments that the aggregate evaluation fills for each row;
// a call without them (never produced by aggregation) leaves its value as it is.

void TNOXExprEvaluator::EvaluateAvg(TNOXExprToken& token) {
  // Argument 1 is the running sum and argument 2 the row count. Argument 0, the averaged
  // expression, is not evaluated here.
  if (token.Argument(1) == nullptr || token.Argument(2) == nullptr) return;
  const TNOXValue& sum = EvaluateOperand(*token.Argument(1));
  const int64_t count = ReadLargeInt(EvaluateOperand(*token.Argument(2)));
  if (NullRule(sum)) {
    ResultOf(token).SetNull(true);
    return;
  }
  // An empty group averages to 0 of the sum's type.
  const bool empty = count <= 0;
  TNOXValue& result = ResultOf(token);
  // The type of the sum selects both the reader and the writer, so the average is formed in the
  // sum's own units.
  switch (token.Argument(1)->DataType()) {
    case dtSmallInt:
      // Integer division drops the fraction towards zero: a sum of 7 over 2 rows gives 3, and -7
      // gives -3. The division is done in 64 bits because count is; as count is at least 1, the
      // quotient is never larger in magnitude than the sum and the cast back loses nothing.
      result.SetAsSmallInt(static_cast<int16_t>(empty ? 0 : ReadInteger(sum) / count));
      break;
    case dtInteger: result.SetAsInteger(static_cast<int32_t>(empty ? 0 : ReadInteger(sum) / count)); break;
    // A count of at least 1 rules out both division by zero and the smallest value divided by -1,
    // which would overflow.
    case dtBigInt: result.SetAsLargeInt(empty ? 0 : ReadLargeInt(sum) / count); break;
    case dtFloat: result.SetAsDouble(empty ? 0 : ReadDouble(sum) / static_cast<double>(count)); break;
    // Dividing ten-thousandths by a plain count leaves ten-thousandths: a sum of 1 is 10000, and
    // over 3 rows it gives 3333, that is 0.3333.
    case dtDecimal: result.SetAsCurrency(empty ? 0 : static_cast<int64_t>(DivideHalfEven(ReadRaw(sum), count))); break;
    case dtYearMonthInterval:
      // The average is in whole months, cut towards zero: 15 months over 2 rows give 7.
      result.SetAsYearMonthInterval(static_cast<int32_t>(empty ? 0 : ReadMonths(sum) / count));
      break;
    case dtDayTimeInterval: result.SetAsDayTimeInterval(empty ? 0 : ReadMSecs(sum) / count); break;
    default: break;
  }
}

void TNOXExprEvaluator::EvaluateStdDev(TNOXExprToken& token) {
  // The arguments used are the sum (1), the sum of the squares (2) and the row count (3); all
  // three are needed.
  if (token.Argument(1) == nullptr || token.Argument(2) == nullptr || token.Argument(3) == nullptr) return;
  const TNOXValue& sum = EvaluateOperand(*token.Argument(1));
  const TNOXValue& sumOfSquares = EvaluateOperand(*token.Argument(2));
  const int64_t count = ReadLargeInt(EvaluateOperand(*token.Argument(3)));
  if (NullRule(sum) || NullRule(sumOfSquares)) {
    ResultOf(token).SetNull(true);
    return;
  }
  TNOXValue& result = ResultOf(token);
  // The divisor below is count - 1, so a single row would divide by zero. One row, like an empty
  // group, has a deviation of 0.
  if (count <= 1) {
    result.SetAsDouble(0);
    return;
  }
  // The square of the sum is formed exactly: whole sums in 128 bits (a BigInt sum squared passes
  // 64 bits), the rest in extended precision.
  long double square = 0;
  switch (token.Argument(1)->DataType()) {
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: {
      // A sum of 4000000000 already squares to 1.6e19, above the 64-bit limit of about 9.2e18. The
      // product of two 64-bit numbers always fits in 128 bits.
      const TInt128 whole = ReadLargeInt(sum);
      square = static_cast<long double>(whole * whole);
      break;
    }
    case dtDecimal: {
      // The raw count is brought back to units (25000 becomes 2.5), because the sum of squares it
      // is compared with is read in units.
      const long double units = static_cast<long double>(ReadRaw(sum)) / 10000;
      square = units * units;
      break;
    }
    default: {
      const long double x = ReadDouble(sum);
      square = x * x;
      break;
    }
  }
  const long double squaredMean = square / static_cast<long double>(count);
  // This is the sample variance, with count - 1 as divisor, found without a second pass over the
  // rows. For 1, 2 and 3 the sum is 6 and the sum of squares 14: 36 / 3 = 12, (14 - 12) / 2 = 1,
  // and the deviation is 1. The subtraction runs in extended precision because its two sides can
  // be close together.
  long double variance = (ReadDouble(sumOfSquares) - squaredMean) / static_cast<long double>(count - 1);
  // Rounding can leave a tiny negative variance for equal values: their deviation is 0.
  if (variance < 0) variance = 0;
  result.SetAsDouble(static_cast<double>(std::sqrt(variance)));
}

namespace {

// a + b, or the out-of-range error of result (Decimal and interval counts never wrap).
template <typename T>
T CheckedSum(T a, T b, const TNOXValue& result) {
  T sum{};
  // The builtin reports whether the exact sum fits T, so one template covers 32-bit months and
  // 64-bit counts: 2147483647 + 1 fails as int32_t but passes as int64_t. The error names a, the
  // total before this row, and must leave by exception, as sum then holds the wrapped number.
  if (__builtin_add_overflow(a, b, &sum)) result.RaiseOutOfRangeError(LargeIntToStr(int64_t{a}), false);
  return sum;
}

}  // namespace

void TNOXExprEvaluator::EvaluateRunSum(TNOXExprToken& token) {
  // Each evaluation adds argument 1 to the total again, so the token must be evaluated exactly
  // once per row. Dropping its value through Reset starts a new total.
  if (token.Argument(1) == nullptr) return;
  const TNOXValue& addend = EvaluateOperand(*token.Argument(1));
  // NULL rows are skipped whatever the NULL setting, and the total stays as it was: 5, NULL, 7
  // gives 5, 5, 12. While only NULLs have come, the result is NULL.
  if (addend.Null()) return;
  // The token's value is the running total; before the first row it is NULL and counts as 0.
  TNOXValue& total = ResultOf(token);
  // This is read before a writer runs, since storing a number ends the NULL state that marks the
  // first row.
  const bool first = total.Null();
  // The token's own type decides here, not that of the argument as in AVG, because the total is
  // kept in the token's value.
  switch (token.DataType()) {
    case dtSmallInt:
    case dtInteger:
      // SmallInt totals are added in 32 bits as well. Whole totals go through the wrapping
      // additions, whereas the Decimal and interval totals below raise an error when they
      // overflow.
      total.SetAsInteger(WrapAdd32(first ? 0 : total.AsInteger(), addend.AsInteger()));
      break;
    case dtBigInt: total.SetAsLargeInt(WrapAdd64(first ? int64_t{0} : total.AsLargeInt(), addend.AsLargeInt())); break;
    case dtFloat: {
      // A total that overflows raises the floating-point error instead of running on as infinity.
      const double before = first ? 0 : total.AsDouble(), added = addend.AsDouble();
      const double sum = before + added;
      // With both operands given, an infinity already present in the total or the addend is
      // carried on; only one that this addition creates is raised.
      if (IsFloatError(sum, before, added)) RaiseFloatError(sum);
      total.SetAsDouble(sum);
      break;
    }
    case dtDecimal:
      // Both sides are counts of ten-thousandths, so they add without rescaling.
      total.SetAsCurrency(CheckedSum(first ? int64_t{0} : total.AsCurrency(), addend.AsCurrency(), total));
      break;
    case dtYearMonthInterval:
      total.SetAsYearMonthInterval(
          CheckedSum(first ? 0 : total.AsYearMonthInterval(), addend.AsYearMonthInterval(), total));
      break;
    case dtDayTimeInterval:
      total.SetAsDayTimeInterval(
          CheckedSum(first ? int64_t{0} : total.AsDayTimeInterval(), addend.AsDayTimeInterval(), total));
      break;
    default: break;
  }
}

// ---- functions bound to hooks -------------------------------------------------------------------

void TNOXExprEvaluator::EvaluateExistsFunction(TNOXExprToken& token) {
  TNOXExprToken& query = *token.Argument(0);
  // The query goes first, so that the hook is handed a query token that has already been
  // evaluated. The Boolean comes from the hook alone; no NULL rule is applied to the query's value
  // here.
  EvaluateToken(query);
  EvaluateExists(query, token);
}

}  // namespace nox
