// The SQL validator: the semantic pass between parsing and evaluation.
//
// TNOXExprValidater takes the token tree of a parsed expression, query, statement or routine,
// checks every operand against the type rules of its operator or function, binds every name to
// the token that defines it (SourceToken) and writes the result type (data type, sub-type,
// length, scale, collation) into every token. It reshapes the tree where later stages need
// another shape (select-column references, distributed conditions, value = TRUE conditions).
//
// The validator asks every catalog question through the hooks of the compiled expression it
// validates and raises every error through that expression's RaiseError (engine error 700 with
// the line and column of the offending text), so the message names the kind of expression.
//
// The code is split by topic: noxvalidater.cpp (frame: entry points, dispatcher, Boolean
// rewrite, unlock walk, errors and descriptions), noxvalidater_types.cpp (operand typing rules,
// compatibility, widening, CAST), noxvalidater_names.cpp (name resolution),
// noxvalidater_func.cpp (built-in and stored function calls, data types),
// noxvalidater_query.cpp (queries), noxvalidater_stmt.cpp (statements) and
// noxvalidater_routine.cpp (routines and control statements).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <vector>

#include "noxexpr.h"
#include "noxexpr_compiled.h"

namespace nox {

// A set of small numbers 0..255: the data types (bit n = data type n, bit 0 the untyped NULL) or
// the sub-types a type check admits.
class TNOXTypeSet {
public:
  constexpr TNOXTypeSet() = default;
  constexpr TNOXTypeSet(std::initializer_list<int32_t> members) {
    for (int32_t member : members) Include(member);
  }
  constexpr bool Contains(int32_t member) const {
    return member >= 0 && member < 256 && ((FBits[member >> 6] >> (member & 63)) & 1) != 0;
  }
  // Adds member; numbers outside 0..255 are ignored.
  constexpr void Include(int32_t member) {
    if (member >= 0 && member < 256) FBits[member >> 6] |= uint64_t{1} << (member & 63);
  }
  constexpr bool Empty() const { return (FBits[0] | FBits[1] | FBits[2] | FBits[3]) == 0; }
  // The union of both sets.
  constexpr TNOXTypeSet operator+(const TNOXTypeSet& other) const {
    TNOXTypeSet result;
    for (int i = 0; i < 4; ++i) result.FBits[i] = FBits[i] | other.FBits[i];
    return result;
  }
  constexpr bool operator==(const TNOXTypeSet&) const = default;

private:
  uint64_t FBits[4] = {0, 0, 0, 0};
};

// Sets a field for the length of a scope and restores its old value on every exit.
template <class T>
class TNOXScopedSetting {
public:
  TNOXScopedSetting(T& field, T value) : FField(field), FSaved(field) { field = value; }
  ~TNOXScopedSetting() { FField = FSaved; }
  TNOXScopedSetting(const TNOXScopedSetting&) = delete;
  TNOXScopedSetting& operator=(const TNOXScopedSetting&) = delete;

private:
  T& FField;
  T FSaved;
};

class TNOXExprValidater {
public:
  // A validation method of a function call, statement or control statement; raises on failure.
  using TNOXValidateMethod = void (TNOXExprValidater::*)(TNOXExprToken&);
  // A named type check (CheckStringType, CheckIntegerType, ...).
  using TNOXTypeCheck = void (TNOXExprValidater::*)(TNOXExprToken&);

  // Stores the NULL behaviour and fills the three dispatch tables.
  explicit TNOXExprValidater(bool useStandardNullBehavior);
  virtual ~TNOXExprValidater() = default;
  TNOXExprValidater(const TNOXExprValidater&) = delete;
  TNOXExprValidater& operator=(const TNOXExprValidater&) = delete;

  // ---- Entry points
  // Binds exprToValidate on top of the expressions bound before; resets ParamOperator (toINPUT),
  // ParamNum (1) and TransformBooleans (False). RequiredDataType/SubType stay as they are.
  void Initialize(TNOXCompiledExpr* exprToValidate);
  // Validates the tree of Expr (which must exist); raises on the first error. Always unbinds
  // Expr, restoring the expression bound before.
  void Validate();
  // Releases what validating Expr's tree took (databases of qualified names and stored
  // functions); then unbinds Expr, also when releasing raises.
  void Unlock();

  // ---- Properties
  // The expression being validated, nil when none is bound.
  TNOXCompiledExpr* Expr() const { return FBound.Current(); }
  bool StandardNullBehavior() const { return FStandardNullBehavior; }
  // The data type the root expression must be compatible with; 0 for no requirement.
  int32_t RequiredDataType() const { return FRequiredDataType; }
  void SetRequiredDataType(int32_t value) { FRequiredDataType = value; }
  int32_t RequiredSubType() const { return FRequiredSubType; }
  void SetRequiredSubType(int32_t value) { FRequiredSubType = value; }
  // A Boolean or integer value standing alone as a condition becomes value = TRUE.
  bool TransformBooleans() const { return FTransformBooleans; }
  void SetTransformBooleans(bool value) { FTransformBooleans = value; }
  // The kind given to the dynamic parameters that ? references create.
  TNOXTokenOperator ParamOperator() const { return FParamOperator; }
  void SetParamOperator(TNOXTokenOperator value) { FParamOperator = value; }
  // The number in the name of the next dynamic parameter.
  int32_t ParamNum() const { return FParamNum; }
  void SetParamNum(int32_t value) { FParamNum = value; }

  // The bound expression confirms that the column has a text index of matching collation.
  virtual bool CheckTextIndexedColumn(TNOXExprToken& token);

  // ---- Descriptions and result rules (pure functions of their arguments)
  // "SmallInt, Integer, or BigInt expression": the names of the members in the fixed order.
  static String GetTypeSetDescription(const TNOXTypeSet& dataTypes, const TNOXTypeSet& subTypes);
  // "column name or table name": the names of the token kinds in the fixed order.
  static String GetTokenTypesDescription(std::span<const TNOXTokenType> tokenTypes);
  // The result data type, sub-type and collation of a binary operator over operands of the given
  // types; 0 where the rules give no type.
  static int32_t GetBinaryResultType(TNOXTokenOperator op, int32_t leftType, int32_t leftSubType,
                                     int32_t rightType, int32_t rightSubType);
  static int32_t GetBinaryResultSubType(TNOXTokenOperator op, int32_t leftType, int32_t leftSubType,
                                        int32_t rightType, int32_t rightSubType);
  static int32_t GetBinaryResultCollation(TNOXTokenOperator op, int32_t leftType, int32_t leftSubType,
                                          int32_t leftCollation, int32_t rightType, int32_t rightSubType,
                                          int32_t rightCollation);
  // The sets an expression token must fall into to be compatible with a target of dataType and
  // subType (assignment, result lists, set operations); added to dataTypes and subTypes.
  static void GetCompatibleTypes(const TNOXExprToken& token, int32_t dataType, int32_t subType,
                                 TNOXTypeSet& dataTypes, TNOXTypeSet& subTypes);
  // Widens result by other (result lists, set operations): the larger numeric type, VarChar over
  // fixed Char, the larger length and scale.
  static void WidenResultType(TNOXExprToken& result, const TNOXExprToken& other);

  // ===========================================================================================
  // Frame, typing rules, name resolution and functions
protected:
  // ---- Dispatch and rewrites
  // Validates one expression tree by token type; nil does nothing.
  void ValidateExpr(TNOXExprToken* token);
  // Releases what validating the expression took; nil does nothing.
  void UnlockExpr(TNOXExprToken* token);
  // Releases what validating the query, its FROM tables, derived tables and set members took.
  void UnlockQuery(TNOXExprToken& query);
  // Validates the right operand of a binary operator whose left one is validated, checks both
  // and types the operator.
  void ValidateBinary(TNOXExprToken& token);
  // Validates NEGATE or NOT and types it.
  void ValidateUnary(TNOXExprToken& token);
  // Rewrites a Boolean or integer token that stands alone as a condition into token = TRUE.
  void TransformBoolean(TNOXExprToken& token);
  // The method of a function, statement or control operator; nil where there is none.
  TNOXValidateMethod FunctionMethod(TNOXTokenOperator op) const;
  TNOXValidateMethod StatementMethod(TNOXTokenOperator op) const;
  TNOXValidateMethod ControlMethod(TNOXTokenOperator op) const;

  // ---- Errors (all raise engine error 700 through the bound expression)
  // Raises message at the place of the token that comes first in the text of token's tree.
  [[noreturn]] void RaiseAt(const TNOXExprToken& token, const String& message);
  // "Expected <allowed types> expression but instead found <token text>".
  [[noreturn]] void RaiseTypeSetError(const TNOXExprToken& token, const TNOXTypeSet& dataTypes,
                                      const TNOXTypeSet& subTypes);
  // "Expected <expected> but instead found <token text>".
  [[noreturn]] void RaiseExpectedError(const TNOXExprToken& token, StringView expected);
  // "Expected <token kinds> but instead found <token text>".
  [[noreturn]] void RaiseTokenTypeError(const TNOXExprToken& token, std::span<const TNOXTokenType> tokenTypes);
  // "Invalid expression <token text> found, <reason>".
  [[noreturn]] void RaiseInvalidExprError(const TNOXExprToken& token, StringView reason);
  // The SQL text of a token's tree, from the bound expression.
  String TokenText(const TNOXExprToken& token);

  // ---- Kind checks
  // Raises the token-kind error unless the token is of one of the kinds.
  void CheckTokenType(const TNOXExprToken& token, std::initializer_list<TNOXTokenType> tokenTypes);
  // The same for every non-nil argument of token.
  void CheckArgumentTokenTypes(const TNOXExprToken& token, std::initializer_list<TNOXTokenType> tokenTypes);
  // Nil does nothing; else the token must be a constant (ttCONST) that passes check.
  void CheckConstant(TNOXExprToken* token, TNOXTypeCheck check);

  // ---- Type checks
  // Raises the type-set error unless the token's data type and sub-type are members.
  void CheckDataType(const TNOXExprToken& token, const TNOXTypeSet& dataTypes, const TNOXTypeSet& subTypes);
  // VarChar, Char, GUID or CLOB.
  void CheckStringType(TNOXExprToken& token);
  // Also a plain BLOB.
  void CheckCharOrBlobType(TNOXExprToken& token);
  // Boolean or an integer type.
  void CheckBooleanType(TNOXExprToken& token);
  // SmallInt, Integer, BigInt, Float or Decimal.
  void CheckNumericType(TNOXExprToken& token);
  // Numeric or an interval of any qualifier.
  void CheckNumericOrIntervalType(TNOXExprToken& token);
  // Numeric, Date, Time, Timestamp or an interval.
  void CheckAverageType(TNOXExprToken& token);
  // SmallInt, Integer or BigInt.
  void CheckIntegerType(TNOXExprToken& token);
  void CheckDateType(TNOXExprToken& token);
  void CheckTimeType(TNOXExprToken& token);
  // No BLOB or CLOB; no row value; no array reference.
  void CheckNotBlob(const TNOXExprToken& token);
  void CheckNotRowValue(const TNOXExprToken& token);
  void CheckNotArrayRef(const TNOXExprToken& token);
  // Both row-value and array-reference refusals.
  void CheckPlainOperand(const TNOXExprToken& token);

  // ---- Operand typing rules
  // The operand rules of a binary operator; opDataType/opSubType are the operator token's own
  // type (read only for toSUBINTERVAL). NULL constants typed for the check are untyped again.
  void CheckBinaryOperands(TNOXTokenOperator op, int32_t opDataType, int32_t opSubType, TNOXExprToken& left,
                           TNOXExprToken& right);
  // Types a binary operator from its checked operands: data type, sub-type, collation, and
  // length or scale.
  void SetBinaryResultType(TNOXExprToken& token);
  // Records leftCollation on a comparison of texts of two collations, once.
  static void RecordCompareCollation(TNOXExprToken& token, TNOXTokenOperator op, int32_t leftCollation,
                                     int32_t rightCollation);
  // Types token as the result of op over the two operands (also CONCAT, as +).
  void SetOperatorResultType(TNOXExprToken& token, TNOXTokenOperator op, const TNOXExprToken& left,
                             const TNOXExprToken& right);
  // The operand rule of NEGATE and NOT.
  void CheckUnaryOperand(TNOXTokenOperator op, TNOXExprToken& operand);
  // Validates a predicate (ttEXTBINARY) and types it.
  void ValidatePredicate(TNOXExprToken& token);
  // The operands of BETWEEN and IN, of LIKE, and of CONTAINS, each against its own rules.
  void ValidateInOrBetween(TNOXExprToken& token);
  void ValidateLike(TNOXExprToken& token);
  void ValidateContains(TNOXExprToken& token);
  // Raises unless token can be assigned to, combined with or set beside target.
  void CheckCompatible(TNOXExprToken& token, TNOXExprToken& target);
  // Types token from its arguments firstIndex.. as one result list (CASE, IF, IFNULL, COALESCE).
  void ValidateResultExprs(int32_t firstIndex, TNOXExprToken& token);
  // Raises unless operand can be cast to the type of castToken.
  void CheckCastOperand(TNOXExprToken& operand, const TNOXExprToken& castToken);
  // A row value: a ttROWVALUE, or a query with more than one visible select column.
  bool IsRowValue(const TNOXExprToken& token) const;
  // Members of a row value (arguments, or visible select columns of a query); 1 for others.
  int32_t GetRowValueCount(const TNOXExprToken& token) const;
  // The visible select columns of a query.
  int32_t GetVisibleColumnCount(const TNOXExprToken& query) const;
  // A sub-query whose value is used as a scalar (not EXISTS, IN, a derived table, a set member,
  // nor the query of CREATE or INSERT).
  bool IsValueSubQuery(const TNOXExprToken& query) const;
  // A ? reference (ttDYNPARAMREF) takes model's type: its parameter is typed, the reference copies it.
  void InferDynParamType(TNOXExprToken& param, const TNOXExprToken& model);
  // A ? reference (nil and other tokens are left alone) takes dataType as its default type.
  void AssignDefaultType(TNOXExprToken* token, int32_t dataType);

  // ---- Scopes of names: the nearest upper query, block or routine of token (nil when none). A
  // long left-deep chain under validation is stepped over at once, so resolving every name of a
  // chain of n terms costs n steps in all rather than n squared.
  TNOXExprToken* EnclosingQuery(const TNOXExprToken* token) const;
  TNOXExprToken* EnclosingBlock(const TNOXExprToken* token) const;
  TNOXExprToken* EnclosingRoutine(const TNOXExprToken* token) const;

  // ---- Name resolution
  // Binds a column reference (variable, parameter, row column or FROM column) and types it.
  void ResolveColumnRef(TNOXExprToken& token);
  // A reference bound to a variable or parameter copies its type and takes its collations.
  void FinishNameRef(TNOXExprToken& token);
  // Validates the index expression of an array element reference.
  void ValidateArrayIndex(TNOXExprToken& token);
  // Binds a column reference or a qualified wildcard to its FROM table, searching outwards.
  void ResolveColumnSource(TNOXExprToken& token);
  // A table of query's own FROM list has column (unqualified: some table has a column of its
  // name; qualified: a table is named by its qualifier).
  bool FromListHasColumn(const TNOXExprToken& query, const TNOXExprToken& column) const;
  // A qualified column that no FROM table in reach names by its correlation name (or its name, when
  // it has none) up to the query boundary, where a derived table or a set operation's query ends
  // the reach: when a query beyond it names that table, the column means that outer table, which
  // it cannot reach, and 700 refuses it (a table's name hidden by its correlation name never
  // binds it there).
  void CheckOutOfReach(const TNOXExprToken& token, const TNOXExprToken& boundary);
  // Checks the reference kind and binds the reference to the catalog through the hook.
  void ResolveReference(TNOXExprToken& token, TNOXTokenType tokenType);
  // Binds to a declared variable or array of the enclosing blocks; False (or raises) when none.
  bool ResolveVariable(TNOXExprToken& token, bool raiseIfMissing);
  // Binds to a parameter of the enclosing routine; False (or raises) when none.
  bool ResolveParam(TNOXExprToken& token, bool raiseIfMissing);
  // Binds array, array-element and variable references from the parser.
  void ResolveVariableRef(TNOXExprToken& token);
  void ResolveCursor(TNOXExprToken& token);
  void ResolveStatement(TNOXExprToken& token);
  // Binds LEAVE, ITERATE and RETRY to their block or loop.
  void ResolveLabel(TNOXExprToken& token);
  // Creates the dynamic parameter of a ? reference in the outermost query's parameter list.
  void ResolveDynParam(TNOXExprToken& token);
  // The reference copies the type of its source.
  void AssignSourceType(TNOXExprToken& token);
  // Resolves the collation reference of every COLLATE argument of token.
  void ValidateCollations(TNOXExprToken& token);
  // A COLLATE clause in argument 1 gives the reference that clause's collation.
  void ApplyCollateClause(TNOXExprToken& token);

  // ---- Hook forwarders
  // The bound expression binds OldRow/NewRow references; a row column reference left unbound raises.
  void ResolveRowReference(TNOXExprToken& token);
  void TableFound(TNOXExprToken& token);
  void ColumnFound(TNOXExprToken& token);
  void FunctionFound(TNOXExprToken& token);
  void ProcedureFound(TNOXExprToken& token);

  // ---- Built-in and stored functions (one method per group of operators that share rules)
  // Validates argument index of call when present (row values and array references refused),
  // gives a ? there defaultType (none for 0) and applies check (none for nil); the argument.
  TNOXExprToken* ValidateArgument(TNOXExprToken& call, int32_t index, int32_t defaultType, TNOXTypeCheck check);
  // Validates argument 0, which must be a reference of kind (cursor, statement, array).
  void ValidateReferenceArgument(TNOXExprToken& call, TNOXTokenType kind);
  // The call takes source's type (when given) as a VarChar.
  void SetStringResult(TNOXExprToken& call, const TNOXExprToken* source);
  // The Boolean rewrite of the call while TransformBooleans is on.
  void TransformIfWanted(TNOXExprToken& call);
  void ValidateStateFunction(TNOXExprToken& call);
  void ValidateAbs(TNOXExprToken& call);
  void ValidateMathFunction(TNOXExprToken& call);
  void ValidateRounding(TNOXExprToken& call);
  void ValidateRound(TNOXExprToken& call);
  void ValidateRand(TNOXExprToken& call);
  void ValidatePi(TNOXExprToken& call);
  void ValidateAvg(TNOXExprToken& call);
  void ValidateSum(TNOXExprToken& call);
  void ValidateStdDev(TNOXExprToken& call);
  void ValidateCount(TNOXExprToken& call);
  void ValidateMinMax(TNOXExprToken& call);
  void ValidateList(TNOXExprToken& call);
  void ValidateExtract(TNOXExprToken& call);
  void ValidateConcat(TNOXExprToken& call);
  // SUBSTRING, LEFT, RIGHT and REPEAT.
  void ValidateSubstring(TNOXExprToken& call);
  void ValidateReplace(TNOXExprToken& call);
  void ValidateQuotedStr(TNOXExprToken& call);
  void ValidateTrim(TNOXExprToken& call);
  void ValidateCaseConversion(TNOXExprToken& call);
  void ValidateLength(TNOXExprToken& call);
  // POS, OCCURS and LASTIDENTITY: two character arguments, an Integer result.
  void ValidateTextSearch(TNOXExprToken& call);
  void ValidateInTransaction(TNOXExprToken& call);
  void ValidateCursorFunction(TNOXExprToken& call);
  void ValidateStatementFunction(TNOXExprToken& call);
  void ValidateCardinality(TNOXExprToken& call);
  void ValidateExists(TNOXExprToken& call);
  void ValidateCoalesce(TNOXExprToken& call);
  // IF, IFNULL and NULLIF.
  void ValidateConditional(TNOXExprToken& call);
  void ValidateCaseFunction(TNOXExprToken& call);
  void ValidateCaseOptions(TNOXExprToken& call);
  void ValidateCaseResults(TNOXExprToken& call);
  void ValidateCast(TNOXExprToken& call);
  void ValidateUserFunction(TNOXExprToken& call);

  // ---- Data types shared by statements, routines and CAST
  // Checks a ttDATATYPE token and completes its length, scale and collation.
  void ValidateDataType(TNOXExprToken& token);
  // The declared length of a character or byte type: a positive integer constant the type holds.
  void ValidateDeclaredLength(TNOXExprToken& token, TNOXExprToken& length);
  // The COLLATE argument (1) of a character data type gives the type its collation.
  void ValidateDeclaredCollation(TNOXExprToken& token);
  // An error code clause: an integer constant of at least 10000.
  void ValidateErrorCode(TNOXExprToken& token);
  // The index-th parameter of the routine's parameter clause; nil outside it.
  static TNOXExprToken* GetRoutineParam(const TNOXExprToken& routine, int32_t index);

  // ===========================================================================================
  // Queries, statements, routines and control statements (noxvalidater_query.cpp,
  // noxvalidater_stmt.cpp, noxvalidater_routine.cpp)
protected:
  // The arguments of a list token; none for nil.
  static std::span<TNOXExprToken* const> ArgumentsOf(const TNOXExprToken* token);

  // ---- Queries
  // Validates one query block, its derived tables and the following set-operation members.
  void ValidateQuery(TNOXExprToken& query);
  void ValidateSelectColumn(TNOXExprToken& query, TNOXExprToken& column);
  void SetSelectColumnName(TNOXExprToken& query, TNOXExprToken& column);
  TNOXExprToken* AddHiddenSelectColumn(TNOXExprToken& query, TNOXExprToken& expr);
  void ResolveSelectColumnRef(TNOXExprToken& query, TNOXExprToken& expr, bool noConversion, bool keepBlob,
                              bool matchAlias);
  void ConvertToSelectColumnRef(TNOXExprToken& expr, TNOXExprToken& column, bool keepBlob);
  bool SameExpression(const TNOXExprToken* a, const TNOXExprToken* b) const;
  void ResolveAggregateRefs(TNOXExprToken& query, TNOXExprToken& expr, bool inHaving, bool hasAggregate);
  // Refuses column references in the select list (those its sub-queries make to query's columns
  // included) without FROM, or beside aggregates without GROUP BY; with havingDone (HAVING and
  // ORDER BY have added their hidden columns) HAVING without GROUP BY counts as an aggregate.
  void CheckSelectColumnRefs(TNOXExprToken& query, bool havingDone);
  void CheckDuplicateTableName(TNOXExprToken& query, TNOXExprToken& table);
  void MoveJoinsToSource(TNOXExprToken& query);
  void DistributeWhereConditions(TNOXExprToken& query);
  // Moves the ON conditions that concern one table (turned: the LEFT OUTER joins that were RIGHT
  // OUTER joins, whose left sides keep their inner joins' conditions).
  void DistributeJoinConditions(TNOXExprToken& query, const std::vector<const TNOXExprToken*>& turned);
  // Moves condition (of join, nil for WHERE) to where it belongs; inLeftSide: join lies in the
  // left side of a turned RIGHT OUTER join. Answers whether it moved.
  bool AddTableCondition(TNOXExprToken& query, TNOXExprToken* condition, TNOXExprToken* join, bool inLeftSide);
  // Binds the FROM tables, validates the ON conditions and reorders the joins; answers the LEFT
  // OUTER joins that were RIGHT OUTER joins.
  std::vector<const TNOXExprToken*> ValidateFromClause(TNOXExprToken& query);
  // Validates every argument of owner (a WHERE clause or a join entry) as a Boolean condition with
  // the Boolean rewrite on, and pushes its NOTs down.
  void ValidateConditions(TNOXExprToken& owner);
  // Turns every RIGHT OUTER join around and answers those joins (LEFT OUTER now); raises when a
  // join condition refers to a later table, or to one the nested loops position after its own.
  std::vector<const TNOXExprToken*> ReverseRightOuterJoins(TNOXExprToken& query);
  // Turns one RIGHT OUTER join around (written: the FROM tables as the query wrote them): its
  // joined table becomes the driving side of a LEFT OUTER join over the join's left side; raises
  // RaiseRightJoinUnserved for a shape the nested joins cannot serve.
  void ReverseRightOuterJoin(TNOXExprToken& query, TNOXExprToken& rightJoin,
                             const std::vector<TNOXExprToken*>& written);
  // 700 at the RIGHT OUTER join's table, saying how to write the join instead.
  [[noreturn]] void RaiseRightJoinUnserved(const TNOXExprToken& joined);
  // 700 "not in scope yet" at join's first condition.
  [[noreturn]] void RaiseJoinOutOfScope(const TNOXExprToken& join);
  // Leaves every table the target of one join entry at most; raises when that fails.
  void ReverseMultiplyJoinedTables(TNOXExprToken& query);
  // Validates, expands and names the select list; the INTO targets take its types.
  void ValidateSelectList(TNOXExprToken& query);
  void ValidateIntoList(TNOXExprToken& query);
  void ValidateGroupBy(TNOXExprToken& query);
  // Raises when a GROUP BY or ORDER BY list (named by clause) has too many items.
  void CheckItemCount(TNOXExprToken& list, StringView clause);
  void ValidateHaving(TNOXExprToken& query);
  // Makes the references that the sub-queries under expression (HAVING, or a sub-query beside an
  // aggregate) make to query's own columns read the group's row (hidden select columns of query,
  // as HAVING's own references do); returns those references.
  std::vector<TNOXExprToken*> BindSubQueryGroupColumns(TNOXExprToken& query, TNOXExprToken& expression);
  // Binds a sub-query of a select item beside an aggregate to the group's row; raises when query
  // has no GROUP BY and the sub-query names its columns (the whole table is one group).
  void BindItemSubQuery(TNOXExprToken& query, TNOXExprToken& subQuery);
  // Validates the next member of a set operation and matches its columns with this query's.
  void ValidateSetMember(TNOXExprToken& query);
  // Gives an IN sub-query without ORDER BY one by its visible columns.
  void AddImplicitOrderBy(TNOXExprToken& query);
  void ValidateOrderBy(TNOXExprToken& query);
  // The visible select column of list that an ORDER BY item's integer constant names by its
  // position (1 the first); nullptr for any other item. A position out of range raises.
  TNOXExprToken* OrderPositionColumn(const TNOXExprToken& list, const TNOXExprToken& expression);
  void ValidateRange(TNOXExprToken& query);
  // Adds to every later set-operation member the select column the first member's ORDER BY item
  // added there.
  void AddMemberOrderColumns(TNOXExprToken& head, const TNOXExprToken& item);
  // Splits an aggregate select column into its parts, or makes any other aggregate a reference to
  // a select column.
  void ResolveAggregate(TNOXExprToken& query, TNOXExprToken& aggregate);
  // Moves a WHERE condition (join nil) or an ON condition of join, or for an AND the parts of it,
  // to the condition list of the one table it concerns (inLeftSide as for AddTableCondition).
  void DistributeCondition(TNOXExprToken& query, TNOXExprToken& condition, TNOXExprToken* join, bool inLeftSide);
  // Validates the WHERE conditions of a query or of UPDATE and DELETE and moves the parts that
  // concern one table to that table.
  void ValidateWhereClause(TNOXExprToken& query);

  // ---- Statements
  // Validates a ttDYNSTATEMENT root by its operator; releases what that took.
  void ValidateStatement(TNOXExprToken& root);
  void UnlockStatement(TNOXExprToken& root);
  void ValidateInsert(TNOXExprToken& root);
  void ValidateUpdate(TNOXExprToken& root);
  void ValidateDelete(TNOXExprToken& root);
  void ValidateDefinition(TNOXExprToken& root);
  void ValidateBackup(TNOXExprToken& root);
  void ValidateSaveUpdates(TNOXExprToken& root);
  void ValidateCompare(TNOXExprToken& root);
  void ValidateMigrate(TNOXExprToken& root);
  void ValidateImportExport(TNOXExprToken& root);
  void ValidateReset(TNOXExprToken& root);
  void ValidateSessionStatement(TNOXExprToken& root);
  void ValidateTableElements(TNOXExprToken& root);
  void ValidateTableAttributes(TNOXExprToken& root);
  // CheckConstant on each of the slots of owner.
  void CheckConstantSlots(const TNOXExprToken& owner, std::initializer_list<int32_t> slots, TNOXTypeCheck check);
  // Nil does nothing; else a character constant whose text is not empty (reason otherwise).
  void CheckNotEmptyConstant(TNOXExprToken* token, StringView reason);
  // A character constant holding a password or key; an error does not quote the text found.
  void CheckSecretConstant(TNOXExprToken* token);
  // Binds the target table of INSERT, UPDATE or DELETE; answers the statement's query.
  TNOXExprToken& BindTargetTable(TNOXExprToken& root);
  void ValidateJobDefinition(TNOXExprToken& root);
  void ValidateColumnDefinition(TNOXExprToken& column);
  void ValidateConstraintDefinition(TNOXExprToken& constraint);
  // A NOT NULL or constraint ERROR clause: the code and its message.
  void ValidateErrorClause(TNOXExprToken& clause);
  // ALTER TABLE ... ALTER of one property (MOVE, RESTART, DESCRIPTION).
  void ValidateColumnAlteration(TNOXExprToken& element);
  void UnlockDefinition(TNOXExprToken& root);
  void UnlockTargetStatement(TNOXExprToken& root);

  // ---- Routines and control statements
  void ValidateRoutine(TNOXExprToken& routine);
  void UnlockRoutine(TNOXExprToken& routine);
  void ValidateBlock(TNOXExprToken& block);
  void UnlockBlock(TNOXExprToken& block);
  void ValidateControl(TNOXExprToken& token);
  void UnlockControl(TNOXExprToken& token);
  void ValidateParams(TNOXExprToken& params);
  void ValidateDeclarations(TNOXExprToken& declarations);
  void CheckAssignmentTarget(TNOXExprToken& target, TNOXExprToken* source);
  void CheckDuplicateVariable(TNOXExprToken& declarations, TNOXExprToken& variable);
  void CheckDuplicateParamName(TNOXExprToken* params, TNOXExprToken& variable);
  void CheckDuplicateCursor(TNOXExprToken& declarations, TNOXExprToken& cursor);
  void CheckDuplicateResultCursor(TNOXExprToken& declarations, TNOXExprToken& cursor);
  void CheckDuplicateStatement(TNOXExprToken& declarations, TNOXExprToken& statement);
  void ValidateCall(TNOXExprToken& token);
  void ValidateCase(TNOXExprToken& token);
  void ValidateClose(TNOXExprToken& token);
  void ValidateDeleteCursor(TNOXExprToken& token);
  void ValidateExecute(TNOXExprToken& token);
  void ValidateExecuteImmediate(TNOXExprToken& token);
  void ValidateFetch(TNOXExprToken& token);
  void ValidateIf(TNOXExprToken& token);
  void ValidateInsertCursor(TNOXExprToken& token);
  void ValidateIterate(TNOXExprToken& token);
  void ValidateLeave(TNOXExprToken& token);
  void ValidateLoop(TNOXExprToken& token);
  void ValidateOpen(TNOXExprToken& token);
  void ValidatePrepare(TNOXExprToken& token);
  void ValidateRaise(TNOXExprToken& token);
  void ValidateRefresh(TNOXExprToken& token);
  void ValidateRepeat(TNOXExprToken& token);
  void ValidateRetry(TNOXExprToken& token);
  void ValidateReturn(TNOXExprToken& token);
  void ValidateSet(TNOXExprToken& token);
  void ValidateSetLogMessage(TNOXExprToken& token);
  void ValidateSetProgress(TNOXExprToken& token);
  void ValidateSetStatusMessage(TNOXExprToken& token);
  void ValidateStartTransaction(TNOXExprToken& token);
  void ValidateUnprepare(TNOXExprToken& token);
  void ValidateUpdateCursor(TNOXExprToken& token);
  void ValidateUse(TNOXExprToken& token);
  void ValidateWhile(TNOXExprToken& token);
  // The blocks and control statements of a statement list (nil: none).
  void ValidateStatementList(TNOXExprToken* list);
  void UnlockStatementList(TNOXExprToken* list);
  // Records a cursor declared WITH RETURN as the result cursor of its routine (one at most).
  void RegisterResultCursor(TNOXExprToken& cursor);
  // A row column of a trigger's OldRow or NewRow may be assigned only where the trigger allows.
  void CheckRowColumnAssignment(TNOXExprToken& target);
  // A condition of IF, CASE, REPEAT or WHILE: Boolean or an integer type.
  void ValidateCondition(TNOXExprToken& condition);
  void ValidateStringArgument(TNOXExprToken& owner, int32_t slot);
  // Validates every argument of list (nil: none).
  void ValidateExprs(TNOXExprToken* list);
  // The column of a FETCH or INSERT pair must be a string; a pair without a value raises
  // missingValue at its column.
  void ValidatePairColumn(TNOXExprToken& pair, StringView missingValue);

  // ===========================================================================================
private:
  void FillStatementsTable();
  void FillControlsTable();
  void FillFunctionsTable();
  // Validates a left-deep chain of binary nodes (top first) from its deepest operand up.
  void ValidateChain(const std::vector<TNOXExprToken*>& chain);
  // The nearest upper node of token that match accepts, stepping over registered chains.
  TNOXExprToken* FindScope(const TNOXExprToken* token, bool (*match)(const TNOXExprToken&)) const;

  // The expressions bound for validation, innermost last: nested compiles (a view over a view,
  // a stored function in a check constraint) each bind on top of the one before.
  TNOXBoundExprs FBound;
  bool FStandardNullBehavior = false;
  std::array<TNOXValidateMethod, toUPPER - toABORTED + 1> FFunctionsTable{};
  std::array<TNOXValidateMethod, toVERIFYTABLE - toALTER + 1> FStatementsTable{};
  std::array<TNOXValidateMethod, toWHILE - toABORT + 1> FControlsTable{};
  int32_t FRequiredDataType = 0;
  int32_t FRequiredSubType = 0;
  bool FTransformBooleans = false;
  TNOXTokenOperator FParamOperator = toINPUT;
  int32_t FParamNum = 1;
  // The spine nodes of the long chains under validation, each mapped to the top of its chain.
  std::unordered_map<const TNOXExprToken*, TNOXExprToken*> FChainTops;
};

}  // namespace nox
