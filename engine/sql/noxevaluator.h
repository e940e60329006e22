// The expression evaluator: computes the value of a parsed and typed token tree.
//
// Every token that takes part in an evaluation owns one value object (its Value); evaluating a
// token fills that value, and the value of the top token is the result. Values are created on a
// token's first evaluation and reused for later rows until Reset drops them, so state kept in a
// value (the cached list of an IN over constants and parameters, a running sum) survives between
// rows. A caller that runs a tree again with new parameter values calls Reset first.
//
// Handlers are chosen through three tables indexed by operator: operators (toADD..toSUBINTERVAL),
// predicates (toBETWEEN..toNOTLIKE) and built-in functions (toABORTED..toUPPER). A handler evaluates
// the operands it needs, applies the NULL rule (standard behaviour: a NULL operand makes the result
// NULL; otherwise NULL operands take part with the empty value of their type), computes in the
// domain chosen by the operand tokens' data types and stores through the typed writer of that
// domain into the token's value, whose type the validator fixed.
//
// Work that needs a session, a database, a cursor or a statement goes through virtual hooks that
// do nothing here (the token's value stays NULL of its type); the session's evaluator overrides
// them. Function entries bound to a hook call it through the virtual table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "noxexpr.h"
#include "noxvalue.h"
#include "noxvalues.h"

namespace nox {

// What an operand computes as (noxevaluator_internal.h).
enum class TEvalDomain : uint8_t;

// The value of a CAST to a type with a declared length: longer text or bytes are cut to it.
class TNOXCastContainedValue : public TNOXContainedValue {
public:
  explicit TNOXCastContainedValue(int32_t characterSetToUse);
  bool GetUseDefinedLength() const override { return true; }
};

// A list that refers to the values of an IN list's argument tokens without owning them.
class TNOXInValues : public TNOXValues {
public:
  explicit TNOXInValues(int32_t characterSetToUse) : TNOXValues(characterSetToUse, false) {}
};

// The value of an IN predicate whose list holds only constants and parameter references: besides
// the Boolean result it keeps the list's values, sorted, for a binary search on every row.
class TNOXInContainedValue : public TNOXContainedValue {
public:
  // An empty cache with room for the token's list arguments.
  TNOXInContainedValue(int32_t characterSetToUse, const TNOXExprToken& token);
  // The IN token the cache belongs to.
  const TNOXExprToken& Token() const { return FToken; }
  // Count of collected values (0 until the list is collected).
  int32_t NumValues() const { return FValues.Count(); }
  // Adds a reference to value (owned by its token).
  void AddValue(TNOXValue& valueToAdd) { FValues.Add(&valueToAdd); }
  // Sorts the collected values by collation.
  void SortValues(int32_t collation) { FValues.Sort(collation); }
  // True when a collected value compares equal to value under collation.
  bool FindValue(const TNOXValue& value, int32_t collation) const;

private:
  const TNOXExprToken& FToken;
  TNOXInValues FValues;
};

class TNOXExprEvaluator {
public:
  // A handler: evaluates the token it is given; the result is the token's value.
  using THandler = void (TNOXExprEvaluator::*)(TNOXExprToken&);

  // Keeps both settings and fills the three handler tables.
  TNOXExprEvaluator(int32_t characterSetToUse, bool useStandardNullBehavior);
  virtual ~TNOXExprEvaluator() = default;
  TNOXExprEvaluator(const TNOXExprEvaluator&) = delete;
  TNOXExprEvaluator& operator=(const TNOXExprEvaluator&) = delete;

  // Character set of every value the evaluator creates (csAnsi, csUnicode).
  int32_t CharacterSet() const { return FCharacterSet; }
  // True when a NULL operand makes an operator's result NULL.
  bool StandardNullBehavior() const { return FStandardNullBehavior; }

  // Evaluates a tree; nothing for nil. The result is the top token's value.
  void Evaluate(TNOXExprToken* token);
  // Evaluates one token and, through its handler, the operands the handler needs.
  void EvaluateToken(TNOXExprToken& token);
  // InitializeTokens over a tree; nothing for nil. Called before a tree's first evaluation.
  void Initialize(TNOXExprToken* token);
  // ResetTokens over a tree; nothing for nil. Drops the token values (and IN caches).
  void Reset(TNOXExprToken* token);

  // ---- virtual operations ---------------------------------------------------------------------
  // A new value for the token: a length-keeping value for a CAST with a declared length, an IN
  // cache for an IN over constants and parameters, a plain contained value otherwise; none of
  // them raises truncation errors.
  virtual TNOXValuePtr CreateTokenValue(TNOXExprToken& token);
  // Gives a token without a value a new one of the token's type: a constant its parsed text, any
  // other token NULL.
  virtual void AttachTokenValue(TNOXExprToken& token);
  // Evaluates every element; the row value is NULL when every element is (standard behaviour),
  // and always NULL without it.
  virtual void EvaluateRowValue(TNOXExprToken& token);
  // Hooks a session evaluator fills; here they leave the token's value NULL.
  virtual void EvaluateQuery(TNOXExprToken& token);
  virtual void EvaluateTableRef(TNOXExprToken& token);
  virtual void EvaluateUDF(TNOXExprToken& token);
  virtual void EvaluateCount(TNOXExprToken& token);
  virtual void EvaluateList(TNOXExprToken& token);
  virtual void EvaluateMax(TNOXExprToken& token);
  virtual void EvaluateMin(TNOXExprToken& token);
  virtual void EvaluateSum(TNOXExprToken& token);
  virtual void EvaluateSumSquare(TNOXExprToken& token);
  // valueToken IN (queryToken); the hook stores the Boolean in token's value.
  virtual void EvaluateInQuery(TNOXExprToken& valueToken, int32_t partialLength, TNOXExprToken& queryToken,
                               TNOXExprToken& token);
  // EXISTS (queryToken); the hook stores the Boolean in token's value.
  virtual void EvaluateExists(TNOXExprToken& queryToken, TNOXExprToken& token);
  // valueToken CONTAINS / CONTAINS ANY searchToken; the hook stores the Boolean in token's value.
  virtual void EvaluateContains(TNOXExprToken& valueToken, TNOXExprToken& searchToken, TNOXExprToken& token);
  virtual void EvaluateContainsAny(TNOXExprToken& valueToken, TNOXExprToken& searchToken, TNOXExprToken& token);
  // ERRORCODE, ERRORMSG.
  virtual void EvaluateErrorFunction(TNOXExprToken& token);
  // ABORTED: False here.
  virtual void EvaluateAborted(TNOXExprToken& token);
  // BOF, EOF, COLUMNCOUNT, COLUMNNAME, ROWCOUNT, SENSITIVE.
  virtual void EvaluateCursorFunction(TNOXExprToken& token);
  // ROWSAFFECTED (and STMTRESULT through EvaluateStmtResult).
  virtual void EvaluateStatementFunction(TNOXExprToken& token);
  virtual void EvaluateCardinality(TNOXExprToken& token);
  virtual void EvaluateCurrentComputer(TNOXExprToken& token);
  virtual void EvaluateCurrentDatabase(TNOXExprToken& token);
  virtual void EvaluateCurrentUser(TNOXExprToken& token);
  virtual void EvaluateCurrentVersion(TNOXExprToken& token);
  virtual void EvaluateInTransaction(TNOXExprToken& token);
  virtual void EvaluateLastIdentity(TNOXExprToken& token);
  virtual void EvaluateLoadingUpdates(TNOXExprToken& token);
  virtual void EvaluateOperation(TNOXExprToken& token);
  // STMTRESULT: EvaluateStatementFunction here.
  virtual void EvaluateStmtResult(TNOXExprToken& token);
  // Called once per token, children first, by InitializeTokens; nothing here.
  virtual void InitializeToken(TNOXExprToken& token);
  // InitializeToken over the tree, operands and arguments before their parent.
  virtual void InitializeTokens(TNOXExprToken& token);
  // ResetToken over the tree in the same order.
  virtual void ResetTokens(TNOXExprToken& token);
  // Frees the token's value, so that the next evaluation creates a fresh one.
  virtual void ResetToken(TNOXExprToken& token);

protected:
  // ---- helpers shared by the handlers ---------------------------------------------------------
  // Evaluates operand and returns its value.
  TNOXValue& EvaluateOperand(TNOXExprToken& operand) {
    EvaluateToken(operand);
    return *operand.Value();
  }
  // The token's own value (attached before its handler runs).
  static TNOXValue& ResultOf(const TNOXExprToken& token) { return *token.Value(); }
  // True when the standard NULL rule applies to a value that is NULL.
  bool NullRule(const TNOXValue& value) const { return FStandardNullBehavior && value.Null(); }
  // Stores NOT operand in result: NULL under the standard NULL rule, else the negated Boolean (a
  // NULL reading False). operand and result may be the same value.
  void NegateBoolean(const TNOXValue& operand, TNOXValue& result) const;
  // The order (-1, 0, 1) of two evaluated operands under the left one's collation: their values'
  // Compare, or for two row values member by member. False when the standard NULL rule leaves it
  // unknown: a NULL operand, or for row values a NULL member pair that the order depends on
  // (equality: no pair of known members differs; ordering: the pair comes before the first that
  // differs).
  bool OperandOrder(const TNOXExprToken& left, const TNOXExprToken& right, int32_t partialLength, bool equality,
                    int32_t& order) const;
  // OperandOrder with two values that are no row values compared under collation.
  bool OperandOrder(const TNOXExprToken& left, const TNOXExprToken& right, int32_t partialLength, bool equality,
                    int32_t collation, int32_t& order) const;

  // ---- operators (toADD..toSUBINTERVAL) --------------------------------------------------------
  void EvaluateAdd(TNOXExprToken& token);
  void EvaluateSub(TNOXExprToken& token);
  void EvaluateMul(TNOXExprToken& token);
  void EvaluateDiv(TNOXExprToken& token);
  void EvaluateMod(TNOXExprToken& token);
  void EvaluateNegate(TNOXExprToken& token);
  void EvaluateSubInterval(TNOXExprToken& token);
  // toEQ, toNE, toLT, toLE, toGT, toGE.
  void EvaluateComparison(TNOXExprToken& token);
  // AND and OR in three-valued logic; the right operand only when the left does not decide.
  void EvaluateAndOr(TNOXExprToken& token);
  void EvaluateNot(TNOXExprToken& token);

  // ---- predicates (toBETWEEN..toNOTLIKE) -------------------------------------------------------
  // BETWEEN and NOT BETWEEN.
  void EvaluateBetween(TNOXExprToken& token);
  void EvaluateIn(TNOXExprToken& token);
  void EvaluateNotIn(TNOXExprToken& token);
  // IS NULL and IS NOT NULL.
  void EvaluateIsNull(TNOXExprToken& token);
  // LIKE and NOT LIKE.
  void EvaluateLike(TNOXExprToken& token);
  // CONTAINS, CONTAINS ANY and their negations, through the two hooks.
  void EvaluateContainsPredicate(TNOXExprToken& token);

  // ---- built-in functions (noxevaluator_func.cpp) ---------------------------------------------
  // Fills FFunctionsTable: one handler per function operator, the context-bound ones bound to the
  // hooks above; toCASEOPTION, toCASERESULT, toEXTRACT and toTRIM stay empty.
  void FillFunctionsTable();
  // Mathematical functions.
  void EvaluateAcos(TNOXExprToken& token);
  void EvaluateAsin(TNOXExprToken& token);
  void EvaluateAtan(TNOXExprToken& token);
  void EvaluateAtan2(TNOXExprToken& token);
  void EvaluateCos(TNOXExprToken& token);
  void EvaluateCot(TNOXExprToken& token);
  void EvaluateDegrees(TNOXExprToken& token);
  void EvaluateExp(TNOXExprToken& token);
  void EvaluateLog(TNOXExprToken& token);
  void EvaluateLog10(TNOXExprToken& token);
  void EvaluatePi(TNOXExprToken& token);
  void EvaluatePower(TNOXExprToken& token);
  void EvaluateRadians(TNOXExprToken& token);
  void EvaluateSin(TNOXExprToken& token);
  void EvaluateSqrt(TNOXExprToken& token);
  void EvaluateTan(TNOXExprToken& token);
  // Numeric functions.
  void EvaluateAbs(TNOXExprToken& token);
  void EvaluateCeiling(TNOXExprToken& token);
  void EvaluateFloor(TNOXExprToken& token);
  void EvaluateRound(TNOXExprToken& token);
  void EvaluateTruncate(TNOXExprToken& token);
  void EvaluateSign(TNOXExprToken& token);
  void EvaluateRand(TNOXExprToken& token);
  // Text functions.
  void EvaluateConcat(TNOXExprToken& token);
  void EvaluateLeft(TNOXExprToken& token);
  void EvaluateRight(TNOXExprToken& token);
  void EvaluateSubstring(TNOXExprToken& token);
  void EvaluateLength(TNOXExprToken& token);
  void EvaluateLower(TNOXExprToken& token);
  void EvaluateUpper(TNOXExprToken& token);
  void EvaluatePos(TNOXExprToken& token);
  void EvaluateOccurs(TNOXExprToken& token);
  void EvaluateQuotedStr(TNOXExprToken& token);
  void EvaluateRepeatStr(TNOXExprToken& token);
  void EvaluateReplace(TNOXExprToken& token);
  void EvaluateTrimBoth(TNOXExprToken& token);
  void EvaluateTrimLeading(TNOXExprToken& token);
  void EvaluateTrimTrailing(TNOXExprToken& token);
  // Date and time functions.
  void EvaluateCurrentDate(TNOXExprToken& token);
  void EvaluateCurrentTime(TNOXExprToken& token);
  void EvaluateCurrentTimeStamp(TNOXExprToken& token);
  void EvaluateCurrentGuid(TNOXExprToken& token);
  void EvaluateExtractYear(TNOXExprToken& token);
  void EvaluateExtractMonth(TNOXExprToken& token);
  void EvaluateExtractDay(TNOXExprToken& token);
  void EvaluateExtractHour(TNOXExprToken& token);
  void EvaluateExtractMinute(TNOXExprToken& token);
  void EvaluateExtractSecond(TNOXExprToken& token);
  void EvaluateExtractMSecond(TNOXExprToken& token);
  void EvaluateExtractWeek(TNOXExprToken& token);
  void EvaluateExtractDayOfWeek(TNOXExprToken& token);
  void EvaluateExtractDayOfYear(TNOXExprToken& token);
  // Conditional functions and CAST.
  void EvaluateCoalesce(TNOXExprToken& token);
  void EvaluateIfNull(TNOXExprToken& token);
  void EvaluateIif(TNOXExprToken& token);
  void EvaluateNullIf(TNOXExprToken& token);
  void EvaluateCase(TNOXExprToken& token);
  void EvaluateCast(TNOXExprToken& token);
  // Aggregate results from their running state.
  void EvaluateAvg(TNOXExprToken& token);
  void EvaluateStdDev(TNOXExprToken& token);
  void EvaluateRunSum(TNOXExprToken& token);
  // EXISTS: evaluates the sub-query, then EvaluateExists.
  void EvaluateExistsFunction(TNOXExprToken& token);
  // Shared steps of the function handlers.
  // Evaluates argument index; when the NULL rule applies to it, makes the token's value NULL and
  // answers nil.
  TNOXValue* EvaluateArgumentOrNull(TNOXExprToken& token, int32_t index);
  // Evaluates a format part and answers its text (empty when NULL), or absent for a nil part.
  String EvaluateTextPart(TNOXExprToken* part, StringView absent);
  // A function of argument 0 read as a Float (NULL rule on it). A float error (NaN or an infinity
  // the operand did not carry) makes the result NULL with nullOnError, else it is raised.
  void EvaluateFloatFunction(TNOXExprToken& token, double (*function)(double), bool nullOnError);
  // ATAN2 and POWER: arguments 0 and 1 read as Floats, NULL rule on both, float errors raised.
  void EvaluateFloatFunction2(TNOXExprToken& token, double (*function)(double, double));
  // CEILING and FLOOR: argument 0 as a Float made a whole 64-bit number by routine.
  void EvaluateWholeNumber(TNOXExprToken& token, int64_t (*routine)(double));
  // ROUND and TRUNCATE: whole numbers unchanged, Floats and Decimals to n decimals by the routines.
  void EvaluateRounding(TNOXExprToken& token, double (*floatRoutine)(int32_t, double),
                        int64_t (*decimalRoutine)(int32_t, int64_t));
  // LEFT and RIGHT: take answers the part of the text for a count of at least 0.
  void EvaluateTextAndCount(TNOXExprToken& token, String (*take)(StringView, int32_t));
  // LOWER and UPPER under the locale of argument 0's collation.
  void EvaluateCaseMapping(TNOXExprToken& token, String (*map)(uint32_t, StringView));
  // POS and OCCURS: search (text searched for, text searched in), 0 when the text is NULL.
  void EvaluateSearch(TNOXExprToken& token, int32_t (*search)(StringView, StringView));
  // The TRIM forms: trim (text, characters) removes the characters (argument 0) from the text.
  void EvaluateTrim(TNOXExprToken& token, String (*trim)(StringView, StringView));
  // The fields EXTRACT reads.
  enum class TExtractField : uint8_t { Year, Month, Day, Hour, Minute, Second, MSecond, Week, DayOfWeek, DayOfYear };
  // The EXTRACT forms: the field of argument 0 (NULL rule on it), stored as an integer.
  void EvaluateExtract(TNOXExprToken& token, TExtractField field);
  // The field of the operand's value: of an interval as its qualifier shows it, else of the date
  // (Date, Timestamp) or the time of day (Time, Timestamp).
  static int64_t ExtractedField(const TNOXValue& value, const TNOXExprToken& operand, TExtractField field);
  // ---- end of the built-in functions ----------------------------------------------------------

  // Table sizes; the tables start at toADD, toBETWEEN and toABORTED.
  static constexpr int32_t kOperatorCount = toSUBINTERVAL - toADD + 1;
  static constexpr int32_t kExtOperatorCount = toNOTLIKE - toBETWEEN + 1;
  static constexpr int32_t kFunctionCount = toUPPER - toABORTED + 1;

  int32_t FCharacterSet;
  bool FStandardNullBehavior;
  std::array<THandler, kOperatorCount> FOperatorsTable{};
  std::array<THandler, kExtOperatorCount> FExtOperatorsTable{};
  std::array<THandler, kFunctionCount> FFunctionsTable{};

private:
  // The evaluated operands of a binary operator with the domains they compute in.
  struct TBinaryOperands {
    const TNOXValue& Left;
    const TNOXValue& Right;
    TEvalDomain LeftDomain;
    TEvalDomain RightDomain;
  };
  // Evaluates the left, then the right operand of a binary token.
  TBinaryOperands EvaluateBinaryOperands(TNOXExprToken& token);
  // The standard NULL rule on both operands (Null test): true, with the result made NULL, when it applies.
  bool BinaryNullRule(const TBinaryOperands& operands, TNOXValue& result) const;
  // The sum (or, when subtract, the difference) of two numeric operands, NULL rule included, into
  // result: false, with nothing done, when an operand is not numeric.
  bool AddsNumbers(const TBinaryOperands& operands, bool subtract, TNOXValue& result) const;
  // The common start of IN and NOT IN: a list without elements, the tested value's NULL rule and a
  // sub-query through EvaluateInQuery (negated for NOT IN). True when the result is stored.
  bool EvaluateInStart(TNOXExprToken& token, bool negate);
  // Fills the operator and predicate tables.
  void FillOperatorTables();
  // Runs the handler of a token whose value is attached.
  void Dispatch(TNOXExprToken& token);
  // Evaluates a chain of binary operators whose left operands are binary operators from the
  // bottom up, so that a long chain (a AND b AND c ...) needs no deep recursion.
  void EvaluateLeftChain(TNOXExprToken& token);

  // A left operand that EvaluateLeftChain has already evaluated: the next EvaluateToken of it
  // returns at once.
  TNOXExprToken* FEvaluatedLeft = nullptr;
  // Nodes of the left chains being evaluated (shared by nested chains, each above its own base).
  std::vector<TNOXExprToken*> FChain;
};

}  // namespace nox
