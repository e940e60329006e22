// Computed select items (expressions rather than plain columns) read through a query's result
// cursor: live results over a table and over a view, static results, grouped queries and
// sub-queries, through a local session's prepared statements and through a SQL/PSM cursor declared
// FOR a prepared statement; and an outer query's conditions on a view's computed items.
#include <memory>

#include "noxlocalcursor.h"
#include "noxparam.h"
#include "noxprocmgr.h"
#include "noxstmtmgr.h"
#include "noxstmtvalue.h"
#include "noxstring.h"
#include "query_fixture.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

class TComputedItemTest : public TNOXQueryTest {
protected:
  void SetUp() override {
    TNOXQueryTest::SetUp();
    FillPeople(u"People", 1, 5, 2);
    ASSERT_EQ(RunSqlScriptStatement(*Database, u"CREATE FUNCTION Twice (IN n INTEGER) RETURNS INTEGER "
                                               u"BEGIN RETURN n * 2; END"),
              u"ok");
    ASSERT_EQ(RunSqlScriptStatement(*Database, u"CREATE VIEW Doubled AS SELECT Id, Id * 2 AS D FROM People"), u"ok");
  }

  // The rows of the result of Sql prepared on the database (a live result when Live), each
  // row's cursor columns read with computed columns evaluated and joined by "|".
  std::vector<String> SelectRows(StringView Sql, bool Live) {
    std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(String(Sql)));
    Statement->SetWantLiveResult(Live);
    std::vector<String> Result = ExecuteRows(*Statement);
    Database->StatementManagers().RemoveObject(Statement.get(), true);
    return Result;
  }

  // The rows one run of the prepared Statement gives, as SelectRows writes them.
  static std::vector<String> ExecuteRows(TNOXStatementManager& Statement) {
    std::unique_ptr<TNOXLocalCursor> Cursor(static_cast<TNOXLocalCursor*>(Statement.Execute()));
    std::vector<String> Result;
    if (!Cursor) return Result;
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(true);
    TNOXCursorColumns& Columns = Cursor->CursorColumns();
    for (Cursor->First(); !Cursor->GetEoF(); Cursor->Next()) {
      Cursor->ReadCurrentRow(*Row);
      String Text;
      for (int32_t i = 0; i < Columns.Count(); ++i) {
        const int32_t Index = Columns.GetCursorColumn(i)->SourceColumn()->Position();
        const TNOXValue& Value = Row->Values()[Index];
        Text += (i > 0 ? u"|" : u"") + (Value.Null() ? String(u"NULL") : Value.AsString());
      }
      Result.push_back(Text);
    }
    return Result;
  }
};

TEST_F(TComputedItemTest, ComputedItemsReadThroughLiveAndStaticResults) {
  struct TCase {
    const char16_t* Sql;
    std::vector<String> Rows;
  };
  const TCase Cases[] = {
      {u"SELECT Id * 2 FROM People WHERE Id = 2", {u"4"}},
      {u"SELECT Id, Name || '!' AS N, Id + Grp FROM People WHERE Id <= 2", {u"1|n1!|2", u"2|n2!|2"}},
      {u"SELECT * FROM Doubled WHERE Id = 3", {u"3|6"}},
      {u"SELECT Twice(Id) FROM People WHERE Id = 2", {u"4"}},
      {u"SELECT 7 FROM People WHERE Id = 2", {u"7"}},
      {u"SELECT (SELECT Id * 2 FROM People WHERE Id = 2) FROM People WHERE Id = 1", {u"4"}},
      {u"SELECT Id FROM People WHERE Id * 2 = (SELECT Id * 3 FROM People WHERE Id = 2)", {u"3"}},
      {u"SELECT Grp, COUNT(*) * 2 FROM People GROUP BY Grp ORDER BY Grp", {u"0|4", u"1|6"}},
      {u"SELECT Id * 2 FROM People WHERE Grp IN (SELECT Grp * 1 FROM People WHERE Id = 1) ORDER BY Id",
       {u"2", u"6", u"10"}},
  };
  for (const TCase& Case : Cases)
    for (bool Live : {true, false}) {
      SCOPED_TRACE(ToUtf8(Case.Sql) + (Live ? " (live)" : " (static)"));
      EXPECT_EQ(SelectRows(Case.Sql, Live), Case.Rows);
    }
}

// A condition on an expression column of a view or derived table, with a parameter, is tested on
// the rows the view computes: it gives the rows of the same query over the materialised view,
// live and static, run after run with new parameter values.
TEST_F(TComputedItemTest, AParameterConditionOnAViewsExpressionColumnSelectsByTheComputedValue) {
  ASSERT_EQ(RunSqlScriptStatement(*Database, u"CREATE VIEW Named AS SELECT Id, CAST(Name AS VARCHAR(20)) AS N FROM People"),
            u"ok");
  struct TCase {
    const char16_t* Sql;
    std::vector<String> First;   // with the parameter n2
    std::vector<String> Second;  // with the parameter n4
  };
  const TCase Cases[] = {
      {u"SELECT Id FROM Named WHERE N = ?", {u"2"}, {u"4"}},
      {u"SELECT * FROM Named WHERE N = ?", {u"2|n2"}, {u"4|n4"}},
      {u"SELECT COUNT(*) FROM Named WHERE N = ?", {u"1"}, {u"1"}},
      {u"SELECT Id FROM Named WHERE N = ? OR Id = 5 ORDER BY Id", {u"2", u"5"}, {u"4", u"5"}},
      {u"SELECT x.Id FROM (SELECT Id, UPPER(Name) AS U FROM People) AS x WHERE x.U = UPPER(?)", {u"2"}, {u"4"}},
      {u"SELECT p.Id FROM People p INNER JOIN Named v ON v.N = ? AND v.Id = p.Id", {u"2"}, {u"4"}},
  };
  for (const TCase& Case : Cases)
    for (bool Live : {true, false}) {
      SCOPED_TRACE(ToUtf8(Case.Sql) + (Live ? " (live)" : " (static)"));
      std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(Case.Sql));
      Statement->SetWantLiveResult(Live);
      ASSERT_EQ(Statement->ParamValues().Count(), 1);
      Statement->ParamValues()[0].SetAsString(u"n2");
      EXPECT_EQ(ExecuteRows(*Statement), Case.First);
      Statement->ParamValues()[0].SetAsString(u"n4");
      EXPECT_EQ(ExecuteRows(*Statement), Case.Second);
      Database->StatementManagers().RemoveObject(Statement.get(), true);
    }
}

TEST_F(TComputedItemTest, ACursorForAPreparedSelectFetchesAComputedItem) {
  for (const char16_t* Kind : {u"", u"INSENSITIVE ", u"SENSITIVE "}) {
    SCOPED_TRACE(ToUtf8(Kind));
    const String Name = u"Fetch" + IntegerToStr(int32_t(std::char_traits<char16_t>::length(Kind)));
    ASSERT_EQ(RunSqlScriptStatement(
                  *Database, u"CREATE PROCEDURE " + Name +
                                 u" (OUT Doubled INTEGER, OUT Sub INTEGER)\nBEGIN\n  DECLARE c " + Kind +
                                 u"CURSOR FOR s;\n"
                                 u"  PREPARE s FROM 'SELECT Id * 2, (SELECT Id * 2 FROM People WHERE Id = 2) "
                                 u"FROM People WHERE Id = 3';\n"
                                 u"  OPEN c;\n  FETCH FIRST FROM c INTO Doubled, Sub;\n  CLOSE c;\nEND"),
              u"ok");
    std::unique_ptr<TNOXLocalProcedureManager> Procedure(
        static_cast<TNOXLocalProcedureManager*>(Database->PrepareProcedure(Name)));
    Procedure->Execute();
    EXPECT_EQ(Procedure->ParamValues().Param(0).AsInteger(), 6);
    EXPECT_EQ(Procedure->ParamValues().Param(1).AsInteger(), 4);
    Procedure->Free();
  }
}

TEST_F(TComputedItemTest, AComputedColumnWithoutATreeRaisesTheCursorsError) {
  // Without a language the column's text cannot be compiled: reading it is an engine error.
  auto& Cursor = static_cast<TNOXLocalCursor&>(OpenTable(*Database));
  Cursor.Columns().SetLanguage(nullptr);
  auto* Column = static_cast<TNOXColumn*>(Cursor.Columns().GetNewObject());
  Column->SetDataType(Cursor.Columns().GetColumn(0)->DataType());
  Column->SetID(-1);
  Column->SetName(u"__Column-1");
  Column->SetComputed(true);
  Column->SetComputeExpression(u"Id * 2");
  Cursor.Columns().Add(Column);
  Cursor.Columns().Validate();
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(true);
  Cursor.First();
  Cursor.ReadCurrentRow(*Row);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Row->Values()[Column->Position()].AsString(); }, &Message), ErrCursor);
  EXPECT_EQ(Message, u"An error occurred with the cursor People (" + String(RsnNoComputeTree) + u")");
  Row.reset();
  CloseTable(*Database, Cursor);
}

}  // namespace
}  // namespace nox::test
