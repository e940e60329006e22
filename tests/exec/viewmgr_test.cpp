// The view and routine managers of a database: views forward their storage to the table under
// their live result, WITH CHECK OPTION constrains the view's query and bounds what is posted
// through its cursor, and compile and open failures give the session its user and the evaluator
// its context back.
#include <gtest/gtest.h>

#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxenginesettings.h"
#include "noxmodules.h"
#include "noxstring.h"
#include "noxqueryresult.h"
#include "noxroutines.h"
#include "noxstmtmgr.h"
#include "noxtablemgr.h"
#include "noxviewmgr.h"
#include "noxviews.h"
#include "query_fixture.h"

namespace nox::test {

class TViewManagerTest : public TNOXQueryTest {
protected:
  void SetUp() override {
    TNOXQueryTest::SetUp();
    FillPeople(u"People", 1, 4, 2);
  }

  // CREATE VIEW Name AS Sql, compiled (its columns built) unless it is Broken.
  TNOXView& CreateView(StringView Name, StringView Sql, bool WithCheck = false, bool Broken = false) {
    TNOXView* View = Database->BeginCreateView(String(Name));
    View->Definition().SetExpression(String(Sql));
    View->SetWithCheck(WithCheck);
    Database->EndCreateView(View);
    if (!Broken) View->Compile();
    return *View;
  }

  TNOXViewManager& OpenView(StringView Name) {
    return dynamic_cast<TNOXViewManager&>(*Database->OpenSchemaObjectManager(u"", Name, false));
  }
};

TEST_F(TViewManagerTest, AViewOverAViewOverATableForwardsRowOperationsToTheTable) {
  CreateView(u"Low", u"SELECT Id, Name, Grp FROM People");
  CreateView(u"High", u"SELECT Id, Name, Grp FROM Low");
  TNOXViewManager& High = OpenView(u"High");
  auto* Base = dynamic_cast<TNOXTableManager*>(High.BaseTableManager());
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(Base->BaseTable().GetName(), u"People");
  EXPECT_EQ(High.GetRowCount(), 4);

  TNOXCursor& Cursor = OpenTable(*Database, u"High");
  InsertPerson(Cursor, 9, u"n9", 1);
  CloseTable(*Database, Cursor);
  EXPECT_EQ(Base->GetRowCount(), 5);
  EXPECT_EQ(High.GetUpdateCounter(), Base->GetUpdateCounter());
  High.Close(false, true, true);
}

TEST_F(TViewManagerTest, WithCheckOptionOpensTheQueryConstrained) {
  for (bool WithCheck : {true, false}) {
    SCOPED_TRACE(WithCheck);
    const String Name = WithCheck ? u"Checked" : u"Plain";
    CreateView(Name, u"SELECT Id, Name, Grp FROM People WHERE Grp = 1", WithCheck);
    TNOXViewManager& View = OpenView(Name);
    auto* Query = dynamic_cast<TNOXViewQueryManager*>(View.QueryManager());
    ASSERT_NE(Query, nullptr);
    EXPECT_EQ(Query->WantConstrained(), WithCheck);
    TNOXCursor& Cursor = OpenTable(*Database, Name);
    EXPECT_EQ(static_cast<TNOXLocalCursor&>(Cursor).Constrained(), WithCheck);
    CloseTable(*Database, Cursor);
    View.Close(false, true, true);
  }
}

// Through a view WITH CHECK OPTION a row is refused (1009) that leaves the view or anything else
// bounding the cursor it is posted on: a filter its owner set on the view's cursor, or the WHERE of
// a constrained live query over the view. Inserts and updates alike.
TEST_F(TViewManagerTest, ACheckedViewsCursorIsBoundByItsOwnersFilterAndAConstrainedQuerysWhere) {
  CreateView(u"Checked", u"SELECT Id, Name, Grp FROM People WHERE Grp = 1", true);
  auto Post = [](TNOXCursor& Cursor, int32_t Id, int32_t Grp) {
    return ErrorCodeOf([&] { InsertPerson(Cursor, Id, u"x", Grp); });
  };
  TNOXCursor& Filtered = OpenTable(*Database, u"Checked");
  Filtered.ActivateFilter(Filtered.CreateFilter(u"Id < 10", false, false, false));
  EXPECT_EQ(Post(Filtered, 20, 1), ErrCursorConstraint) << "leaves the owner's filter";
  EXPECT_EQ(Post(Filtered, 8, 0), ErrCursorConstraint) << "leaves the view";
  EXPECT_EQ(Post(Filtered, 7, 1), 0);
  GoToId(Filtered, 7);
  std::unique_ptr<TNOXCursorRow> Row = Filtered.CreateRow(false);
  Filtered.GetCurrentRow(*Row, true);
  Value(*Row, u"Id").SetAsInteger(30);
  EXPECT_EQ(ErrorCodeOf([&] { Filtered.Update(*Row); }), ErrCursorConstraint);
  Filtered.Cancel(*Row);
  CloseTable(*Database, Filtered);

  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id, Name, Grp FROM Checked WHERE Id < 10", true);
  Query.SetWantConstrained(true);
  TNOXLocalCursor* Opened = nullptr;
  bool FoundChanges = false;
  Query.Execute(true, u"Result", false, false, Opened, FoundChanges, false);
  std::unique_ptr<TNOXLocalCursor> Live(Opened);
  ASSERT_NE(Live, nullptr);
  EXPECT_EQ(Post(*Live, 21, 1), ErrCursorConstraint) << "leaves the query's WHERE";
  EXPECT_EQ(Post(*Live, 9, 0), ErrCursorConstraint) << "leaves the view";
  EXPECT_EQ(Post(*Live, 9, 1), 0);
  Live.reset();
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People WHERE Id > 4 ORDER BY Id")), (std::vector<String>{u"7", u"9"}));
}

// A prepared UPDATE through a view WITH CHECK OPTION run again: on each run its WHERE only chooses
// the rows (a row it moves out of the WHERE is written) and the view bounds what it writes.
TEST_F(TViewManagerTest, AnUpdateThroughACheckedViewRunAgainIsBoundByTheViewNotByItsWhere) {
  CreateView(u"Checked", u"SELECT Id, Name, Grp FROM People WHERE Grp = 1", true);
  std::unique_ptr<TNOXStatementManager> Update(
      Database->PrepareStatement(u"UPDATE Checked SET Name = 'y', Grp = Id - 100 WHERE Name = 'x'"));
  Update->SetWantLiveResult(false);
  auto RunUpdate = [&] { return ErrorCodeOf([&] { std::unique_ptr<TNOXCursor>(Update->Execute()); }); };
  TNOXCursor& People = OpenTable(*Database, u"People");
  InsertPerson(People, 101, u"x", 1);
  EXPECT_EQ(RunUpdate(), 0);
  EXPECT_EQ(Update->AffectedRowCount(), 1);
  InsertPerson(People, 102, u"x", 1);
  EXPECT_EQ(RunUpdate(), ErrCursorConstraint) << "leaves the view";
  CloseTable(*Database, People);
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People WHERE Name = 'y'")), (std::vector<String>{u"101"}));
}

TEST_F(TViewManagerTest, AFailedOpenGivesBackTheUserAndTheEvaluatorContext) {
  CreateView(u"Broken", u"SELECT Id FROM Missing", false, true);
  TNOXUser* User = AdminSession->CurrentUser();
  TNOXEvaluatorContext* Context = Evaluator().Context();
  EXPECT_NE(ErrorCodeOf([&] { OpenTable(*Database, u"Broken"); }), 0);
  EXPECT_EQ(AdminSession->CurrentUser(), User);
  EXPECT_EQ(Evaluator().Context(), Context);
  // A working view opens afterwards as the same user.
  CreateView(u"Fine", u"SELECT Id FROM People");
  TNOXCursor& Cursor = OpenTable(*Database, u"Fine");
  EXPECT_EQ(Cursor.GetRowCount(), 4);
  CloseTable(*Database, Cursor);
  EXPECT_EQ(AdminSession->CurrentUser(), User);
}

TEST_F(TViewManagerTest, ARoutineWhoseModuleFailsToCloseLogsOneErrorAndEndsClosed) {
  TNOXModule* Module = AdminSession->BeginCreateModule(u"Closer");
  Module->SetPath(FromUtf8(NOX_TEST_MODULE_CLOSEFAILS));
  AdminSession->EndCreateModule(Module);
  TNOXProcedure* Procedure = Database->BeginCreateProcedure(u"AddOne");
  Procedure->Definition().SetExpression(u"PROCEDURE \"AddOne\" (INOUT \"x\" INTEGER) EXTERNAL NAME \"Closer\"");
  Procedure->Compile();
  const TNOXExprToken& Tokens = *Procedure->Definition().Tokens();
  Procedure->BuildParams(Tokens);
  Procedure->BuildResultParam(Tokens);
  Procedure->BuildModule(Tokens);
  Database->EndCreateProcedure(Procedure);

  TNOXSchemaObjectManager* Manager = Database->OpenRoutine(u"", u"AddOne");
  ASSERT_NE(dynamic_cast<TNOXRoutineManager*>(Manager), nullptr);
  EXPECT_TRUE(Procedure->ModuleOpen());
  const size_t Before = LoggedEvents(*AdminSession).size();
  EXPECT_NO_THROW(Manager->Close(false, true, true));
  EXPECT_FALSE(Manager->Opened());
  EXPECT_FALSE(Procedure->ModuleOpen());
  const std::vector<TLoggedEvent> Events = LoggedEvents(*AdminSession);
  ASSERT_EQ(Events.size(), Before + 1);
  EXPECT_EQ(Events.back().Category, lcError);
}

}  // namespace nox::test
