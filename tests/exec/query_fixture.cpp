/*
 * Compiles SQL text into token trees, prepares query managers on them and turns their results into
 * strings that tests can compare. CompileQuery keeps each tree in Compiled, PrepareQuery builds a
 * manager on that tree and keeps it in Queries, and Run executes it and hands the cursor to
 * CursorRows. The managers point into the trees, so TearDown clears Queries before Compiled. The
 * remaining helpers change the source tables through cursors of their own, which they close before
 * returning.
 */
#include "query_fixture.h"

#include "noxcatalog.h"
#include "noxcursorvalue.h"
#include "noxlocalcursor.h"
#include "noxlocalsession.h"
#include "noxstring.h"
#include "noxviews.h"

namespace nox::test {

namespace {

// A statement-level SELECT of the catalog: INTO and dynamic parameters are allowed.
class TStatementQuery : public TNOXCatalogQuery {
public:
  using TNOXCatalogQuery::TNOXCatalogQuery;

protected:
  TNOXParseOptions GetParseOptions() const override {
    return TNOXCatalogQuery::GetParseOptions() +
           TNOXParseOptions{poAllowParameters, poAllowQueryParameters, poAllowInto, poAllowDatabaseQualifier};
  }
};

// NULL is written as "-", so a text value that is itself "-" looks the same in the expected rows.
String CellText(const TNOXValue& Value) { return Value.Null() ? String(u"-") : Value.AsString(); }

}  // namespace

// The base fixture must run first, as it provides the Database put into the context. The scope
// then keeps that context on the evaluator until TearDown.
void TNOXQueryTest::SetUp() {
  TNOXExecTest::SetUp();
  TNOXEvaluatorContext Context;
  Context.SetDatabaseManager(Database);
  Scope = std::make_unique<TNOXEvaluatorContextScope>(Evaluator(), Context);
}

void TNOXQueryTest::TearDown() {
  // Query managers free their result tables, then the trees free their cursor values, before the
  // database closes.
  Queries.clear();
  Compiled.clear();
  Scope.reset();
  TNOXExecTest::TearDown();
}

TNOXLocalExprEvaluator& TNOXQueryTest::Evaluator() const {
  return static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator());
}

TNOXExprToken& TNOXQueryTest::CompileQuery(StringView Sql) {
  auto Expr = std::make_unique<TStatementQuery>(&Database->Catalog());
  Expr->SetCatalog(&Database->Catalog());
  Expr->SetEffectiveUser(AdminSession->CurrentUser());
  Expr->SetExpression(String(Sql));
  Expr->Compile();
  TNOXExprToken& Tokens = *Expr->Tokens();
  // Moving the unique_ptr does not move the expression it owns, so the Tokens reference taken
  // above stays valid.
  Compiled.push_back(std::move(Expr));
  return Tokens;
}

TNOXQueryManager& TNOXQueryTest::PrepareQuery(StringView Sql, bool Live) {
  auto Query = std::make_unique<TNOXQueryManager>(Evaluator(), &CompileQuery(Sql));
  // The wish for a live result has to be known before Prepare.
  Query->SetWantLiveResult(Live);
  Query->Prepare();
  Queries.push_back(std::move(Query));
  return *Queries.back();
}

std::unique_ptr<TNOXLocalCursor> TNOXQueryTest::Run(TNOXQueryManager& Query, bool Indexed, bool* FoundChanges) {
  TNOXLocalCursor* Cursor = nullptr;
  bool Changes = false;
  Query.Execute(true, u"Result", true, Indexed, Cursor, Changes, false);
  if (FoundChanges != nullptr) *FoundChanges = Changes;
  return std::unique_ptr<TNOXLocalCursor>(Cursor);
}

std::vector<String> TNOXQueryTest::CursorRows(TNOXLocalCursor& Cursor) {
  std::vector<String> Result;
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  TNOXColumns& Columns = Cursor.Columns();
  Cursor.First();
  while (!Cursor.GetEoF()) {
    Cursor.ReadCurrentRow(*Row);
    String Text;
    bool First = true;
    for (int32_t i = 0; i < Columns.Count(); ++i) {
      // Hidden columns are skipped, so the separator depends on First and not on the index: a
      // hidden column followed by 7 and NULL gives "7|-".
      if (Columns.GetColumn(i)->Hidden()) continue;
      if (!First) Text += u"|";
      First = false;
      Text += CellText(Row->Values()[i]);
    }
    Result.push_back(Text);
    Cursor.Next();
  }
  return Result;
}

std::vector<String> TNOXQueryTest::Rows(TNOXQueryManager& Query, bool Indexed) {
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, Indexed);
  // A query with INTO yields no cursor and returns an empty list, just like a result without rows.
  if (!Cursor) return {};
  return CursorRows(*Cursor);
}

void TNOXQueryTest::FillPeople(StringView Name, int32_t From, int32_t Count, int32_t Groups) {
  auto& Cursor = static_cast<TNOXLocalCursor&>(OpenTable(*Database, Name));
  Cursor.BeginUpdate();
  // Ids run from From to From + Count - 1, and Groups must not be 0. From 1, Count 6 and Groups 3
  // give Grp 1, 2, 0, 1, 2, 0.
  for (int32_t Id = From; Id < From + Count; ++Id) InsertPerson(Cursor, Id, u"n" + IntegerToStr(Id), Id % Groups);
  Cursor.EndUpdate();
  CloseTable(*Database, Cursor);
}

void TNOXQueryTest::AddPerson(StringView Name, int32_t Id, StringView PersonName, int32_t Grp) {
  TNOXCursor& Cursor = OpenTable(*Database, Name);
  InsertPerson(Cursor, Id, PersonName, Grp);
  CloseTable(*Database, Cursor);
}

void TNOXQueryTest::DeletePerson(StringView Name, int32_t Id) {
  TNOXCursor& Cursor = OpenTable(*Database, Name);
  GoToId(Cursor, Id);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  Cursor.Delete(*Row);
  CloseTable(*Database, Cursor);
}

}  // namespace nox::test
