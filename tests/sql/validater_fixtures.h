// Test helpers for the validator: a small in-memory catalog, a compiled expression that answers
// the validator's hooks from it, and a fixture that compiles texts through parser and validator.
//
// The default catalog:
//   table t: i Integer, s SmallInt, b BigInt, f Float, d Decimal(19,2), vc VarChar(10),
//            ch Char(5), g GUID, bo Boolean, dt Date, tm Time, ts Timestamp, bl BLOB, cl CLOB,
//            vb VarByte(8), ym Interval Year, mo Interval Month, dy Interval Day,
//            hr Interval Hour, txt VarChar(100) (text-indexed), h Integer (hidden)
//   table a: x Integer, y Integer, c VarChar(10)
//   table b: x Integer, y Integer, c VarChar(10), z Integer
//   collations ANSI (0) and ANSI_CI (ignore case)
//   function Twice(n Integer) RETURNS Integer; function Greet(name VarChar(20), times Integer)
//   RETURNS VarChar(40); function IsBig(n Integer) RETURNS Boolean; procedure Bump(n Integer,
//   r Integer OUTPUT)
// Names compare ignoring case. Unknown names raise "<kind> <name> does not exist" through
// RaiseError, as a catalog would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "noxparser.h"
#include "noxvalidater.h"

namespace nox::test {

struct FakeColumn {
  String Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  bool Hidden = false;
  bool TextIndexed = false;
};

struct FakeTable {
  String Name;
  std::vector<FakeColumn> Columns;
};

// A routine parameter or result; Direction toINPUT, toOUTPUT or toINPUTOUTPUT.
struct FakeParam {
  String Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  TNOXTokenOperator Direction = toINPUT;
};

// An expression the validator refuses, and the message it gives.
struct RefusedExpression {
  const char16_t* Text;
  const char* Message;
};

struct FakeRoutine {
  String Name;
  std::vector<FakeParam> Params;
  FakeParam Result;  // functions only
};

struct FakeCollation {
  String Name;
  int32_t Collation = 0;
};

struct FakeCatalog {
  std::vector<FakeTable> Tables;
  std::vector<FakeRoutine> Functions;
  std::vector<FakeRoutine> Procedures;
  std::vector<FakeCollation> Collations;

  const FakeTable* FindTable(const String& name) const;
  const FakeRoutine* FindFunction(const String& name) const;
  const FakeRoutine* FindProcedure(const String& name) const;
};

// The catalog described at the top of this file.
FakeCatalog DefaultCatalog();

// A compiled expression that parses its text with its own parser, validates it with the given
// validator and answers every catalog hook from a FakeCatalog. It records what the validator
// reported (tables, columns, functions and procedures found, databases opened, closed and used).
class CatalogExpr : public TNOXCompiledExpr {
public:
  // How ParseTokens reads the text.
  enum class Entry { Expression, Query, Statement, Function, Procedure, Script, Job, Trigger };

  CatalogExpr(const FakeCatalog& catalog, TNOXExprValidater& validater) : FCatalog(catalog), FValidater(validater) {}
  ~CatalogExpr() override { Clear(); }

  // Parsing: the entry point and its options (defaults suit each entry, see Options()).
  Entry entry = Entry::Expression;
  TNOXParseOptions options;
  bool useDefaultOptions = true;
  // The table an unqualified column outside any query belongs to (as for a filter or a check
  // constraint); empty: the first FROM entry of the column's query.
  String defaultTable;
  // The table whose columns OldRow.x and NewRow.x of a trigger name.
  String triggerTable = u"t";
  // Settings handed to the validator before Validate.
  int32_t requiredDataType = 0;
  int32_t requiredSubType = 0;
  bool transformBooleans = false;

  std::vector<String> tablesFound, columnsFound, functionsFound, proceduresFound, usedDatabases;
  int32_t openedDatabases = 0;
  int32_t closedDatabases = 0;
  int32_t unlocks = 0;

  // The parse options of the current entry.
  TNOXParseOptions Options() const;

  String TypeName() const override { return u"test expression"; }
  TNOXExprTree ParseTokens() override;
  // Initialize, the settings above, Validate; when that raises: Initialize, Unlock, rethrow.
  void ValidateTokens() override;
  // Initialize, then the validator's Unlock.
  void Unlock() override;

  String GetDefaultTableName(const TNOXExprToken& token) override;
  void UseDatabase(TNOXExprToken& token) override { usedDatabases.push_back(token.Name()); }
  void UnuseDatabase(TNOXExprToken&) override {}
  // Removes the wildcard select column and puts one bound, typed select column per visible
  // column of sourceTable (every FROM entry when nil) in its place; position ends after them.
  void ExpandColumnsWildcard(TNOXExprToken& query, TNOXExprToken* sourceTable, int32_t& position,
                             TNOXExprToken& wildcardToken) override;
  void AddTableColumns(TNOXExprToken& tableToken, TNOXExprToken& listToken) override;
  void OpenTokenDatabase(TNOXExprToken& token) override;
  void CloseTokenDatabase(TNOXExprToken& token) override;
  TNOXExprTree GetFunctionParam(const String& name, int32_t index) override;
  TNOXExprTree GetProcedureParam(const String& name, int32_t index) override;
  bool TableHasColumn(const TNOXExprToken& tableToken, const TNOXExprToken& columnToken) override;
  // Tables, columns (of the bound FROM entry, a derived table's select list or the default
  // table), row columns, stored functions, procedures and collations.
  void ResolveReference(TNOXExprToken& token, TNOXTokenType tokenType) override;
  bool IsTextIndexedColumn(const TNOXExprToken& columnToken) override;
  // Inside a trigger body outside queries: OldRow.x and NewRow.x bind to the trigger's row
  // variables; an unqualified name becomes a row column reference without source.
  void ResolveRowReference(TNOXExprToken& token) override;
  void TableFound(TNOXExprToken& token) override { tablesFound.push_back(token.Name()); }
  void ColumnFound(TNOXExprToken& token) override { columnsFound.push_back(token.Name()); }
  void FunctionFound(TNOXExprToken& token) override { functionsFound.push_back(token.Name()); }
  void ProcedureFound(TNOXExprToken& token) override { proceduresFound.push_back(token.Name()); }
  // The compact tree text of tree_dump.h.
  String Build(const TNOXExprToken* token, bool plan, bool planCosts, bool showParameterValues) override;

private:
  [[noreturn]] void Missing(const TNOXExprToken& token, StringView kind);
  // The catalog columns a FROM entry (table or derived table) offers, typed; empty when unknown.
  std::vector<FakeColumn> EntryColumns(const TNOXExprToken& table) const;
  // The columns a column reference may name: its row's, its FROM entry's or the default table's.
  std::vector<FakeColumn> ColumnsOf(const TNOXExprToken& token);
  void ResolveColumn(TNOXExprToken& token);

  const FakeCatalog& FCatalog;
  TNOXExprValidater& FValidater;
  TNOXExprParser FParser;
};

// Gives token the type of a catalog column or parameter.
void SetTokenType(TNOXExprToken& token, int32_t dataType, int32_t subType, int32_t length, int32_t scale,
                  int32_t collation = 0);

class ValidaterFixture : public ::testing::Test {
protected:
  using Entry = CatalogExpr::Entry;

  // Compiles the text through entry (a fresh parse and validation); raises its error.
  void Compile(const String& text, Entry entry = Entry::Expression);
  // The text compiled through entry; the validated tree (owned by FExpr), nil after an error
  // (which the test reports).
  TNOXExprToken* Valid(const String& text, Entry entry = Entry::Expression);
  // "line:column message" of the error compiling the text raises, or "no error".
  std::string Error(const String& text, Entry entry = Entry::Expression);
  // The message alone.
  std::string Message(const String& text, Entry entry = Entry::Expression);
  // "Type.SubType(Length,Scale)" of a token, e.g. "1.0(10,0)".
  static std::string TypeOf(const TNOXExprToken* token);

  FakeCatalog FCatalog = DefaultCatalog();
  TNOXExprValidater FValidater{false};
  CatalogExpr FExpr{FCatalog, FValidater};
};

}  // namespace nox::test
