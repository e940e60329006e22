// The values of the tokens that only a local engine evaluates: routine and dynamic parameters,
// variables and arrays, references to them and to cursors and statements, trigger row variables,
// row value constructors, column, select-column and aggregate references, and the aggregate steps
// of grouped queries.
//
// Most classes here are reference values: they own no data and forward every access to a value
// found through the token tree on each call (a variable reference to its declaration's value, an
// array element reference to the element its index names, a column reference to a column of the
// current row). The contained ones (parameters, variables, arrays, row values) keep their own data.
//
// Seams for the execution layer, which is built on top of this one:
//   - `TNOXCursorRowSource`: the value of a FROM-clause table (the cursor value) derives from it, so
//     that column references reach the values of its active row and evaluating the table token
//     opens it; the execution layer registers the factory that makes it (`SetTableValueFactory`);
//   - `TNOXSubQuerySource`: the value of a sub-query token, which runs the query and answers IN and
//     EXISTS over its result; the execution layer registers its factory (`SetQueryValueFactory`);
//   - `TNOXAggregateRowKeySource`: the result row values of a grouped query derive from it, so that
//     aggregate references keep one value list per result row;
//   - `TNOXProcStatementValue` and `TNOXProcResultCursor`: the statement value of a declared cursor
//     or statement and its result cursor, as the procedural statements and the cursor and
//     statement functions use them; the execution layer registers the factory that makes them
//     (`SetStatementValueFactory`). Until it has, a declared cursor or statement has no value and
//     every statement that needs one raises the evaluator's "not available" error;
//   - `TNOXProcRoutineValue`: the value of a CALL's procedure or of a user-defined function call;
//     the execution layer registers its factory (`SetRoutineValueFactory`); until it has, CALL and
//     user-defined functions raise the "not available" error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "noxexpr.h"
#include "noxhugepages.h"
#include "noxparam.h"
#include "noxvalue.h"
#include "noxvalues.h"

namespace nox {

class TNOXStorageEvaluator;
class TNOXRowValues;

// The most elements an array variable may declare. Elements are created as they are used, so the
// cap bounds only the slot list of an array whose last element is used.
constexpr int32_t MaxArrayCardinality = 1048576;

// The value a token of this unit's token types needs (variables, arrays, references, parameters,
// row values and variables, column, select-column and aggregate references), typed from the token;
// nullptr for every other token type (the caller gives those the base evaluator's value).
TNOXValuePtr CreateLocalTokenValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
// Whether Token is an aggregate call whose value CreateLocalTokenValue makes a
// TNOXAggregateFunctionReferenceValue.
bool HasAggregateValue(const TNOXExprToken& Token);

// ---- seams for the execution layer ------------------------------------------------------------

// The value of a FROM-clause table: column references read entry Position of its active row.
class TNOXCursorRowSource {
public:
  virtual ~TNOXCursorRowSource() = default;
  // The values of the cursor's active row.
  virtual TNOXValues& ActiveRowValues() = 0;
  // Opens the table's cursor (refreshes it when open) and reads its first row.
  virtual void Open() = 0;
};

// Makes the value of a FROM-clause table token (the execution layer's cursor value).
using TNOXTableValueFactory = std::function<TNOXValuePtr(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token)>;
// Registers the factory (the execution layer does, once); an empty one removes it.
void SetTableValueFactory(TNOXTableValueFactory Factory);
// A new table value for Token; nullptr while no factory is registered.
TNOXValuePtr CreateTableValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);

// The value of a sub-query token (the execution layer's query values).
class TNOXSubQuerySource {
public:
  virtual ~TNOXSubQuerySource() = default;
  // Runs the sub-query (or re-runs it when its result must be rebuilt).
  virtual void ExecuteSubQuery() = 0;
  // Whether the last run's result holds a row.
  virtual bool SubQueryHasRows() = 0;
  // Whether a row of the last run's result equals ValueToken's value over the visible select
  // columns (the members of a row value in order), comparing texts on PartialLength characters
  // when it is not 0.
  virtual bool SubQueryContains(TNOXExprToken& ValueToken, int32_t PartialLength) = 0;
};

// Makes the value of a sub-query token (the execution layer's query values).
using TNOXQueryValueFactory = std::function<TNOXValuePtr(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token)>;
// Registers the factory (the execution layer does, once); an empty one removes it.
void SetQueryValueFactory(TNOXQueryValueFactory Factory);
// A new query value for Token; nullptr while no factory is registered.
TNOXValuePtr CreateQueryValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);

// The result row values of a grouped query: the key under which aggregate references keep the
// value list of the current result row (its row number, or the result table's row count plus 1
// for a row not stored yet).
class TNOXAggregateRowKeySource {
public:
  virtual ~TNOXAggregateRowKeySource() = default;
  virtual int32_t AggregateRowKey() = 0;
};

// The result cursor of an open cursor. Column indexes are 0-based.
class TNOXProcResultCursor {
public:
  virtual ~TNOXProcResultCursor() = default;
  virtual bool Bof() = 0;
  virtual bool Eof() = 0;
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  // Moves to the row with sequence number Number (ABSOLUTE n).
  virtual void SetToSequenceNumber(int32_t Number) = 0;
  virtual int64_t RowCount() = 0;
  virtual int32_t ColumnCount() = 0;
  virtual String ColumnName(int32_t Index) = 0;
  // The index of the column named Name, or the cursor's missing-column error.
  virtual int32_t FindColumn(StringView Name) = 0;
  virtual bool HasCurrentRow() = 0;
  // Reads the current row into the row buffer, with a row lock when Lock.
  virtual void ReadCurrentRow(bool Lock) = 0;
  // Column Index of the row buffer, by its source position.
  virtual TNOXValue& RowValue(int32_t Index) = 0;
  // Makes the row buffer a new row (defaults set) for an insert.
  virtual void InitializeRow() = 0;
  // Inserts, updates (after ReadCurrentRow with a lock) or deletes the row buffer's row.
  virtual void Insert() = 0;
  virtual void Update() = 0;
  virtual void Delete() = 0;
  // Releases a row locked for an update that did not complete.
  virtual void Cancel() = 0;
  virtual void Refresh() = 0;
};

// The value of a declared cursor's or statement's statement token.
class TNOXProcStatementValue {
public:
  virtual ~TNOXProcStatementValue() = default;
  // SENSITIVE and ASENSITIVE cursors want a live result, INSENSITIVE ones a copy.
  virtual void SetWantLiveResult(bool Value) = 0;
  // Whether the result is live (SENSITIVE()).
  virtual bool LiveResult() = 0;
  virtual bool Prepared() = 0;
  // Prepares Text written at Line and Column, releasing an earlier preparation first.
  virtual void Prepare(StringView Text, int32_t Line, int32_t Column) = 0;
  virtual void UnPrepare() = 0;
  // Executes with the values of UsingClause's arguments (OPEN and EXECUTE); a query keeps its
  // result cursor open.
  virtual void Execute(TNOXExprToken& UsingClause, int32_t Line, int32_t Column) = 0;
  // The open result cursor; nullptr when closed.
  virtual TNOXProcResultCursor* ResultCursor() = 0;
  // Frees the result cursor and its row (CLOSE).
  virtual void CloseCursor() = 0;
  virtual int64_t RowsAffected() = 0;
  virtual bool StatementResult() = 0;

  // The SQL text PREPARE last prepared the statement from (the script debugger shows it).
  const String& PreparedText() const { return FPreparedText; }
  void SetPreparedText(StringView Text) { FPreparedText.assign(Text); }

private:
  String FPreparedText;
};

// Makes the value of a declared cursor's or statement's statement token.
using TNOXStatementValueFactory = std::function<TNOXValuePtr(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token)>;
// Registers the factory (the execution layer does, once); an empty one removes it.
void SetStatementValueFactory(TNOXStatementValueFactory Factory);
// A new statement value for Token; nullptr while no factory is registered.
TNOXValuePtr CreateStatementValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
// Token's value as a statement value; nullptr when it has none of that kind.
TNOXProcStatementValue* StatementValueOf(const TNOXExprToken& Token);

// The value of a procedure call (`ttPROCREF`) or a user-defined function call (`ttFUNCREF` with
// `toUDF`): the routine of the token's name, prepared on the current database. A function's value
// is the value itself (its RETURNS value after a run).
class TNOXProcRoutineValue {
public:
  virtual ~TNOXProcRoutineValue() = default;
  // Runs the routine with the evaluated arguments of CallToken (the call token itself), which
  // take back the OUT and INOUT parameters' values; failures name the routine, line and column.
  virtual void ExecuteRoutine(TNOXExprToken& CallToken) = 0;
};

// Makes the value of a procedure or user-defined function call token.
using TNOXRoutineValueFactory = std::function<TNOXValuePtr(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token)>;
// Registers the factory (the execution layer does, once); an empty one removes it.
void SetRoutineValueFactory(TNOXRoutineValueFactory Factory);
// A new routine value for Token; nullptr while no factory is registered.
TNOXValuePtr CreateRoutineValue(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
// Token's value as a routine value; nullptr when it has none of that kind.
TNOXProcRoutineValue* RoutineValueOf(const TNOXExprToken& Token);

// ---- parameters ------------------------------------------------------------------------------

// A parameter of a procedure, function or script: own storage typed from its declaring token.
class TNOXRoutineParamValue : public TNOXParamValue {
public:
  // Name, direction (INPUT 1, OUTPUT 2, INPUTOUTPUT 3, RESULT 4), type and collation from Token.
  TNOXRoutineParamValue(int32_t CharacterSetToUse, TNOXExprToken& Token);
  TNOXExprToken& Token() const { return FToken; }

private:
  TNOXExprToken& FToken;
};

// A dynamic parameter (?) of a prepared statement.
class TNOXDynamicParamValue : public TNOXRoutineParamValue {
public:
  using TNOXRoutineParamValue::TNOXRoutineParamValue;
};

// ---- variables and arrays --------------------------------------------------------------------

// A declared variable (or one array element): own storage typed from the declaring token, whose
// declared length limits its text; value errors name the variable.
class TNOXVariableValue : public TNOXContainedValue {
public:
  TNOXVariableValue(int32_t CharacterSetToUse, TNOXExprToken& Token);
  bool GetUseDefinedLength() const override { return true; }
  [[noreturn]] void RaiseTruncationError(StringView Name, bool IncludeValue) const override;
  [[noreturn]] void RaiseOutOfRangeError(StringView Name, bool IncludeValue) const override;
  [[noreturn]] void RaiseConversionError(StringView Name, bool IncludeValue) const override;
  TNOXExprToken& Token() const { return FToken; }

private:
  TNOXExprToken& FToken;
};

// The elements of an array variable, 1 to its maximum cardinality, each created on first use.
// Only the slots up to the last element used exist, so a large declared cardinality costs nothing.
class TNOXArrayValues {
public:
  TNOXArrayValues(int32_t CharacterSetToUse, TNOXExprToken& Token, int32_t MaxCardinality);
  int32_t MaxCardinality() const { return FMaxCardinality; }
  // The position of the last element that exists; 0 when none does.
  int32_t Count() const { return static_cast<int32_t>(FElements.size()); }
  // Element Index (1 to Count), nullptr when it was never used.
  TNOXVariableValue* Existing(int32_t Index) const { return FElements[static_cast<size_t>(Index - 1)].get(); }
  // Element Index (1 to MaxCardinality), created on first use; the caller checks the range.
  TNOXVariableValue& Element(int32_t Index);

private:
  int32_t FCharacterSet;
  TNOXExprToken& FToken;
  int32_t FMaxCardinality;
  std::vector<std::unique_ptr<TNOXVariableValue>> FElements;
};

// An array variable: its elements; its own scalar storage is unused.
class TNOXArrayValuesValue : public TNOXContainedValue {
public:
  // The maximum cardinality is the integer value of the DECLARE's cardinality expression, which
  // must lie between 1 and MaxArrayCardinality (else the index error names it).
  TNOXArrayValuesValue(int32_t CharacterSetToUse, TNOXExprToken& Token, int32_t MaxCardinality);
  bool GetUseDefinedLength() const override { return true; }
  // Element Index, created on first use; an Index outside 1 to the maximum raises the index error.
  TNOXValue& GetValue(int64_t Index);
  // The position of the last element that exists, 0 when none does.
  int32_t GetCardinality() const { return FArrayValues.Count(); }
  int32_t MaxCardinality() const { return FArrayValues.MaxCardinality(); }
  // The elements, for reading without creating any (the script debugger shows them).
  const TNOXArrayValues& ArrayValues() const { return FArrayValues; }
  // From an array: each element that exists there is created here and assigned (up to this
  // array's maximum; elements missing there stay as they are). From any other value: every
  // element from 1 to the maximum is assigned that value.
  void Assign(const TNOXValue& FromValue) override;
  TNOXExprToken& Token() const { return FToken; }
  // Raises 1011 "array <name> (The value <Index> is out of the range of permissible index values)".
  [[noreturn]] static void RaiseIndexError(const TNOXExprToken& ArrayToken, int64_t Index);

private:
  TNOXExprToken& FToken;
  TNOXArrayValues FArrayValues;
};

// ---- references ------------------------------------------------------------------------------

// A reference to the value of its token's source token (a declaration or parameter): type,
// sub-type and scale from the source, collation from its own token.
class TNOXSourceReferenceValue : public TNOXReferenceValue {
public:
  TNOXSourceReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
  // The source token's value, attached first when it has none.
  TNOXValue& GetReferencedValue() const override;
  // Copies type, sub-type and scale from the source token again.
  void UpdateTypeInformation();
  // Value errors are the referenced value's, so that they name its variable or parameter.
  [[noreturn]] void RaiseTruncationError(StringView Name, bool IncludeValue) const override;
  [[noreturn]] void RaiseOutOfRangeError(StringView Name, bool IncludeValue) const override;
  [[noreturn]] void RaiseConversionError(StringView Name, bool IncludeValue) const override;

protected:
  TNOXStorageEvaluator& FEvaluator;
  TNOXExprToken& FToken;
};

// A routine parameter in an expression of the body.
class TNOXRoutineParamReferenceValue : public TNOXSourceReferenceValue {
public:
  using TNOXSourceReferenceValue::TNOXSourceReferenceValue;
  // The parameter's direction.
  int32_t ParamType() const;
};

// A dynamic parameter in a prepared statement; the statement manager calls UpdateTypeInformation
// before each execution, after the parameter's type is known.
class TNOXDynamicParamReferenceValue : public TNOXSourceReferenceValue {
public:
  using TNOXSourceReferenceValue::TNOXSourceReferenceValue;
};

// A variable in an expression.
class TNOXVariableReferenceValue : public TNOXSourceReferenceValue {
public:
  using TNOXSourceReferenceValue::TNOXSourceReferenceValue;
};

// A whole array in an expression (assignment, CARDINALITY).
class TNOXArrayValuesReferenceValue : public TNOXSourceReferenceValue {
public:
  using TNOXSourceReferenceValue::TNOXSourceReferenceValue;
  TNOXArrayValuesValue& Array() const { return static_cast<TNOXArrayValuesValue&>(GetReferencedValue()); }
  int32_t Cardinality() const { return Array().GetCardinality(); }
  // Assigning to the whole array assigns its elements.
  void Assign(const TNOXValue& FromValue) override { Array().Assign(FromValue); }
};

// One array element: the index expression (argument 0 of the token's argument 0) is evaluated on
// every access and the element created on first use.
class TNOXArrayElementReferenceValue : public TNOXSourceReferenceValue {
public:
  TNOXArrayElementReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
  TNOXValue& GetReferencedValue() const override;

private:
  TNOXExprToken* FIndexToken;
};

// A declared cursor: the statement value of the cursor declaration's statement token (its
// argument 1); typed like the declaration.
class TNOXCursorReferenceValue : public TNOXSourceReferenceValue {
public:
  TNOXCursorReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
  TNOXValue& GetReferencedValue() const override;
  // The token that holds the cursor's statement value.
  TNOXExprToken& StatementToken() const;
};

// A declared statement: the statement value of the declaration.
class TNOXStatementReferenceValue : public TNOXSourceReferenceValue {
public:
  TNOXStatementReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
};

// The old or new row of a trigger. The trigger runner sets its row values (nullptr when the
// operation has no such row); column references read them. The row variable is no value itself:
// reading it as one raises the row error.
class TNOXRowVariableValue : public TNOXReferenceValue {
public:
  TNOXRowVariableValue(int32_t CharacterSetToUse, TNOXExprToken& Token);
  TNOXValue& GetReferencedValue() const override;
  TNOXRowValues* RowValues() const { return FRowValues; }
  void SetRowValues(TNOXRowValues* Value) { FRowValues = Value; }
  TNOXExprToken& Token() const { return FToken; }
  // Raises 1011 "row <name> (The row value cannot be referenced in an <Operation> operation)" with
  // "INSERT", "UPDATE", "DELETE" for the three row operations and "All" for the others.
  [[noreturn]] static void RaiseNoRowError(StringView RowName, int32_t Operation);

private:
  TNOXExprToken& FToken;
  TNOXRowValues* FRowValues = nullptr;
};

// A row value constructor (a, b, ...): its members are the values of the token's arguments.
class TNOXRowValueValue : public TNOXContainedValue {
public:
  TNOXRowValueValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
  int32_t MemberCount() const;
  // Member Index's value (its argument token's value, attached when missing).
  TNOXValue& Member(int32_t Index) const;
  // True when any member is NULL.
  bool GetAnyNull() const override;
  // Clears every member whose token is not a constant.
  void Clear() override;
  // From another row value: member by member.
  void Assign(const TNOXValue& FromValue) override;
  // Member by member with another row value (this token's partial length and collation); the first
  // difference decides. A row value without members, or any other value, compares as -1.
  int32_t Compare(const TNOXValue& Other, int32_t PartialLength, bool CaseInsensitive,
                  int32_t CompareCollation) const override;

private:
  TNOXStorageEvaluator& FEvaluator;
  TNOXExprToken& FToken;
};

// A column of the current row, of a FROM-clause table's active row or of a trigger's row variable.
class TNOXColumnReferenceValue : public TNOXReferenceValue {
public:
  TNOXColumnReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
  TNOXValue& GetReferencedValue() const override;

private:
  // The cursor row source of Source (the source token's value), or nullptr; the cross-cast of the
  // last source is kept by its address and dynamic type, since every value read asks again.
  TNOXCursorRowSource* CursorRowSourceOf(TNOXValue& Source) const;

  TNOXStorageEvaluator& FEvaluator;
  TNOXExprToken& FToken;
  mutable const TNOXValue* FCastSource = nullptr;
  mutable const std::type_info* FCastType = nullptr;
  mutable TNOXCursorRowSource* FCastCursor = nullptr;
};

// The value Value reads: a column reference's referenced value where that is typed like the
// reference (type, sub-type, scale, collation), so that its null flag and its value are read
// without a lookup each; else Value itself.
const TNOXValue& ReadableValue(const TNOXValue& Value);

// A select column of the result row being built: entry (source position + 1) of the context's
// result row values.
class TNOXSelectColumnReferenceValue : public TNOXReferenceValue {
public:
  TNOXSelectColumnReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
  TNOXValue& GetReferencedValue() const override;

private:
  TNOXStorageEvaluator& FEvaluator;
  TNOXExprToken& FToken;
};

// ---- aggregates ------------------------------------------------------------------------------

// A set of the stored forms of scalar values (open addressing, at most half the slots taken). A
// free slot holds kFree; whether kFree itself is a member is kept aside, so a probe reads one array.
// Members that arrive in ascending order (a column read in the order its rows were written: keys,
// times, running amounts) are appended to a sorted run instead, which takes no probe of the table:
// a member above the run's last one is new. A member below it is looked up in the run and else
// goes to the table, so a few rows changed since they were written cost a few probes; once the
// table holds as many members as the run, the run moves into the table (as a growth of the table
// would), and the set probes the table alone until it is emptied.
class TNOXStoredScalarSet {
public:
  size_t Count() const { return FCount; }
  // Adds Bits; True when it was not held.
  bool Insert(uint64_t Bits);
  // Empties the set; a large table or run is given back, a small one kept for the next group.
  void Clear() noexcept;
  // Calls Visit with every held member.
  template <class V>
  void ForEach(V&& Visit) const {
    for (const uint64_t Bits : FRun) Visit(Bits);
    if (FHoldsFree) Visit(kFree);
    for (const uint64_t Bits : FSlots)
      if (Bits != kFree) Visit(Bits);
  }

private:
  static constexpr uint64_t kFree = 0x8000000000000001ULL;
  // Adds Bits to the table; True when it was not held.
  bool InsertIntoTable(uint64_t Bits);
  // Moves the run's members into the table; later members go to the table alone.
  void CloseRun();
  void Grow();
  // Its probes go anywhere in the table: on huge pages they miss the TLB less and fault less.
  THugePageVector<uint64_t> FSlots;
  // Members in ascending order, none of them in FSlots, and above every member of FSlots.
  THugePageVector<uint64_t> FRun;
  size_t FCount = 0;
  size_t FTableCount = 0;
  bool FHoldsFree = false;
  bool FRunClosed = false;
};

// The value copies of one aggregate in one group: a sorted list, and for a DISTINCT that needs no
// order (COUNT, SUM, ..., an unordered LIST) a set of the stored forms of scalar values, whose
// equal stored forms are exactly the values Compare finds equal (every scalar type but Float).
class TNOXAggregateValues {
public:
  explicit TNOXAggregateValues(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}
  int32_t NumValues() const { return FNumValues + static_cast<int32_t>(FScalars.Count()); }
  // Frees the held values; the capacity stays for the next group.
  void FreeValues() noexcept;
  // Inserts a copy of ValueToAdd in order unless Distinct and an equal value is held; True when no
  // equal value was held.
  bool AddValue(const TNOXValue& ValueToAdd, bool Distinct);
  // Holds ValueToAdd (not NULL) unless an equal value is held, in no particular order; True when
  // none was. Not mixed with AddValue in one group.
  bool AddDistinct(const TNOXValue& ValueToAdd);
  // The held values as text in order, separated by Delimiter (those AddValue holds).
  String GetValuesAsString(StringView Delimiter) const;

private:
  // Moves the set's members into the sorted list, as copies typed like FScalarModel.
  void ListScalars();

  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TNOXContainedValue>> FValues;
  int32_t FNumValues = 0;
  TNOXStoredScalarSet FScalars;
  // The type, scale and collation of the set's members: a copy of the first one (NULL while the
  // set is empty).
  std::unique_ptr<TNOXContainedValue> FScalarModel;
};

// An aggregate of a grouped query. Its value is the aggregate's column of the result row being
// built (entry upper position + 1 of the context's result row values); outside a grouped query it
// keeps its own value. Its type, sub-type and scale follow the value it refers to (a set operation
// may widen the aggregate's column, e.g. to Float), so that every step converts to and from that
// value's type; the steps compute by the aggregate token's type. It holds one value list per result
// row for DISTINCT and LIST.
class TNOXAggregateFunctionReferenceValue : public TNOXReferenceValue {
public:
  TNOXAggregateFunctionReferenceValue(int32_t CharacterSetToUse, TNOXStorageEvaluator& Evaluator,
                                      TNOXExprToken& Token);
  ~TNOXAggregateFunctionReferenceValue() override;
  TNOXValue& GetReferencedValue() const override;
  // The value a step accumulates into: the referenced value itself where its writers raise no error
  // of their own (Integer, BigInt, Float, Decimal: its conversions are this value's, without a
  // lookup per access), else this value. Asked once per step: the result row changes between
  // source rows.
  TNOXValue& Accumulator();
  // Adds to the current result row's list (emptied first when the aggregate's value is NULL: a new
  // group starts); True when no equal value was held.
  bool AddValue(const TNOXValue& ValueToAdd, bool Distinct);
  // AddValue for a DISTINCT that keeps no order (TNOXAggregateValues::AddDistinct).
  bool AddDistinct(const TNOXValue& ValueToAdd);
  // The list AddDistinct adds to now (TNOXRunningAggregate keeps it while its one group runs on).
  TNOXAggregateValues& DistinctList() { return GroupList(); }
  // Empties the current result row's list: a group starts whose value is no longer NULL before its
  // first AddValue (a COUNT whose first value is NULL).
  void StartGroup();
  // The current result row's list as text.
  String GetValuesAsString(StringView Delimiter);
  // Frees every result row's list: a run of the query starts and ends with none.
  void FreeValueLists() noexcept {
    FRowValues.clear();
    FLastList = nullptr;
  }
  // How many result rows' lists are held.
  size_t ValueListCount() const { return FRowValues.size(); }

private:
  // The current result row's list, emptied when a new group starts (the aggregate's value NULL).
  TNOXAggregateValues& GroupList();
  TNOXAggregateValues& CurrentList();
  // RowValues as the key source of a grouped query's result row, or nullptr.
  TNOXAggregateRowKeySource* KeySourceOf(TNOXRowValues* RowValues);
  // Takes the type, sub-type and scale of the value referred to.
  void TakeTypeOf(const TNOXValue& Referenced);

  TNOXStorageEvaluator& FEvaluator;
  TNOXExprToken& FToken;
  std::unordered_map<int32_t, std::unique_ptr<TNOXAggregateValues>> FRowValues;
  // The list CurrentList found last and its key (the lists stay where they are until freed).
  int32_t FLastListKey = 0;
  TNOXAggregateValues* FLastList = nullptr;
  // The row values KeySourceOf asked about last, their exact type, and the answer.
  const TNOXRowValues* FKeySourceOf = nullptr;
  const std::type_info* FKeySourceType = nullptr;
  TNOXAggregateRowKeySource* FKeySource = nullptr;
  std::unique_ptr<TNOXContainedValue> FOwnValue;
};

// The aggregate steps, called once per source row of a group with the aggregate's token (token ID
// 1 for DISTINCT; LIST 0 plain, 1 DISTINCT, 2 ORDERED, 3 DISTINCT ORDERED); the token's value is
// the result.
void EvaluateAggregateCount(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
void EvaluateAggregateList(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
void EvaluateAggregateMax(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
void EvaluateAggregateMin(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
// Integer, BigInt, Float, Decimal and interval sums that leave their type raise the out-of-range
// error of the aggregate's value.
void EvaluateAggregateSum(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);
// Squares are added as Float; integers are squared in floating point, so no square overflows. A
// square or total past the Float range raises the out-of-range error, as SUM does.
void EvaluateAggregateSumSquare(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token);


// An aggregate of a single-row query that runs on over source rows read in place, outside the
// evaluator: COUNT(*), COUNT([DISTINCT] column) and SUM(column) of an Integer, BigInt or Decimal
// total. It starts from the value the evaluator's steps left in the aggregate's accumulator (so
// the first row, NULLs before it and a new group are theirs) and adds as they do, with the same
// arithmetic, errors and DISTINCT set; the total is written back by Finish.
class TNOXRunningAggregate {
public:
  // Whether Token (a select item's expression) has one of the forms above, its argument a column
  // reference or COUNT's *.
  static bool HasRunningForm(const TNOXExprToken& Token);
  // Takes up Token's accumulated value (its evaluator's value attached), Column being where its
  // argument lies in the rows Add gets (ignored for COUNT(*)). False when it cannot run on from
  // there (no value yet, or a value of another type than the steps keep in their stored form).
  bool Start(TNOXExprToken& Token, int32_t Column);
  // Adds Row's value, as the evaluator's step for the aggregate would.
  void Add(const TNOXValues& Row) {
    if (FOperator == toCOUNT) {
      if (FColumn < 0) {
        ++FCount;
        return;
      }
      const TNOXValue& Value = Row[FColumn];
      if (!Value.Null() && (FDistinct == nullptr || FDistinct->AddDistinct(Value))) ++FCount;
      return;
    }
    AddToSum(Row[FColumn]);
  }
  // Writes the running total into the accumulator.
  void Finish();

private:
  void AddToSum(const TNOXValue& Value);

  TNOXAggregateFunctionReferenceValue* FResult = nullptr;
  TNOXValue* FAccumulator = nullptr;
  TNOXTokenOperator FOperator = toCOUNT;
  // COUNT(DISTINCT)'s list of the one group (the value stays non-NULL, so no new group starts).
  TNOXAggregateValues* FDistinct = nullptr;
  int32_t FColumn = -1;
  int32_t FDataType = 0;
  int32_t FArgumentType = 0;
  int32_t FScale = 0;
  int64_t FCount = 0;
  int64_t FTotal = 0;
};

}  // namespace nox
