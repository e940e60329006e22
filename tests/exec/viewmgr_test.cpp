// The view and routine managers of a database: views forward their storage to the table under
// their live result, WITH CHECK OPTION constrains the view's query, and compile and open failures
// give the session its user and the evaluator its context back.
#include <gtest/gtest.h>

#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxenginesettings.h"
#include "noxmodules.h"
#include "noxstring.h"
#include "noxqueryresult.h"
#include "noxroutines.h"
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
