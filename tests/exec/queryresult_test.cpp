// Result cursors of queries, the change detection of their sources (through views and sub-queries
// too), the link between a query and the cursor it handed out, and sub-query values.
#include <gtest/gtest.h>

#include <algorithm>

#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxstring.h"
#include "noxqueryresult.h"
#include "noxviewmgr.h"
#include "noxviews.h"
#include "query_fixture.h"

namespace nox::test {

// Each test starts with People holding Ids 1 to 6, named n1 to n6, with Grp being Id modulo 3, and
// with an empty table Other of the same shape. A test prepares a query, runs it for a cursor and
// reads the rows back as strings. It then changes a source, the transaction or the lifetime of an
// object, and checks what the next run, or the cursor still open, makes of it. Run's Changes flag
// tells a rebuilt result from a reused one.
class TQueryResultTest : public TNOXQueryTest {
protected:
  void SetUp() override {
    TNOXQueryTest::SetUp();
    // Other stays empty here, so each test that needs it picks its own Ids and groups.
    AddPeopleTable(*Database, u"Other");
    FillPeople(u"People", 1, 6, 3);
  }

  // CREATE VIEW Name AS Sql.
  void CreateView(StringView Name, StringView Sql) {
    TNOXView* View = Database->BeginCreateView(String(Name));
    // The expression must be in the definition before EndCreateView stores the view, and Compile
    // then works on the stored view.
    View->Definition().SetExpression(String(Sql));
    Database->EndCreateView(View);
    View->Compile();
  }
};

// Groups by Id modulo 3 put Ids 1 and 4 in group 1, which gives n1 and n4 at first. Adding Id 10
// with group 1 makes three rows.
TEST_F(TQueryResultTest, ASourceChangeRebuildsTheResultAndTheCursorSeesIt) {
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Name FROM People WHERE Grp = 1 ORDER BY Name");
  bool Changes = false;
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, false, &Changes);
  EXPECT_TRUE(Changes);
  EXPECT_EQ(CursorRows(*Cursor), (std::vector<String>{u"n1", u"n4"}));
  // Taken before the source changes, as the base value for the comparison after the insert.
  const int32_t Counter = Cursor->TableManager()->GetUpdateCounter();
  Cursor.reset();
  Run(Query, false, &Changes);
  EXPECT_FALSE(Changes) << "an unchanged source reuses the result";

  std::unique_ptr<TNOXLocalCursor> Open = Run(Query, true);
  AddPerson(u"People", 10, u"n10", 1);
  // The counter is read before any Refresh, so the insert into People alone has to move it.
  EXPECT_NE(Open->TableManager()->GetUpdateCounter(), Counter) << "the result's counter follows its source";
  // A manual refresh re-runs the query into the cursor's result.
  EXPECT_TRUE(Open->Refresh());
  std::vector<String> Names = CursorRows(*Open);
  // Sorting makes the check depend on which rows are there, not on the order the cursor gave them.
  // As strings, n10 comes before n4.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<String>{u"n1", u"n10", u"n4"}));
  // Nothing was written since the refresh above, so a second one has no change to report.
  EXPECT_FALSE(Open->Refresh());
}

TEST_F(TQueryResultTest, AResultPastItsCacheIsReadWholeFromItsFilesAfterEachRebuild) {
  // About 1.2 MB of result rows: past the result table's 1 MB row cache, so reading them back in
  // index order reads rows from its files, whose headers a private result table does not re-read.
  FillPeople(u"Other", 1, 20000, 7);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Name FROM Other ORDER BY Name");
  // The first round builds the result over 20000 rows, the second rebuilds it over 20001. Each
  // round's cursor is freed before the next run.
  for (const int32_t Added : {0, 1}) {
    if (Added != 0) AddPerson(u"Other", 99999, u"n99999", 1);
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, true);
    const std::vector<String> Names = CursorRows(*Cursor);
    ASSERT_EQ(Names.size(), size_t(20000 + Added));
    EXPECT_TRUE(std::is_sorted(Names.begin(), Names.end()));
    // Names compare as strings, so n9999 is the last of n1 to n20000. The added n99999 has it as a
    // prefix and therefore sorts after it.
    EXPECT_EQ(Names.back(), Added != 0 ? u"n99999" : u"n9999");
  }
  // Backward from the end, the rows again in the other order, and a bookmark taken on the way back
  // finds its row from the start.
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, true);
  const std::vector<String> Forward = CursorRows(*Cursor);
  // The result may carry hidden columns, so the position of the first visible one is looked up
  // rather than taken to be 0.
  int32_t NameColumn = 0;
  while (Cursor->Columns().GetColumn(NameColumn)->Hidden()) ++NameColumn;
  std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
  std::vector<String> Backward;
  TNOXContainedBookmarkValues Bookmark(Cursor.get());
  for (Cursor->Last(); !Cursor->GetBoF(); Cursor->Prior()) {
    Cursor->GetCurrentRow(*Row, false);
    Backward.push_back(Row->Values()[NameColumn].AsString());
    // The bookmark is taken right after the 7001st push, so it belongs to the row stored in
    // Backward[7000]. With 20001 rows that is Forward[13000].
    if (Backward.size() == 7001) Bookmark.Assign(Row->BookmarkValues());
  }
  // Passing both end iterators makes a difference in length fail too, not only a difference in a
  // row.
  EXPECT_TRUE(std::equal(Backward.rbegin(), Backward.rend(), Forward.begin(), Forward.end()));
  Cursor->First();
  // The cursor was moved to the first row just before, so only the bookmark can bring it back to
  // the row deep inside the result.
  ASSERT_TRUE(Cursor->SetToBookmark(Bookmark));
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->Values()[NameColumn].AsString(), Backward[7000]);
}

TEST_F(TQueryResultTest, AChangeReadThroughAViewOrASubQueryRebuildsTheResult) {
  CreateView(u"G1", u"SELECT Id, Name FROM People WHERE Grp = 1");
  FillPeople(u"Other", 1, 2, 10);
  struct TCase {
    const char16_t* Sql;
    const char16_t* Changed;  // the table whose change must be seen
    int32_t Id;               // the row added to it, which the result then shows
  };
  // Id 40 is added with group 1, so G1 gains a row. Other starts with Ids 1 and 2, so adding Id 5
  // lets the existing person 5 through the IN.
  for (const TCase& Case : {TCase{u"SELECT Name FROM G1 ORDER BY Name", u"People", 40},
                            TCase{u"SELECT Name FROM People WHERE Id IN (SELECT Id FROM Other) ORDER BY Name",
                                  u"Other", 5}}) {
    SCOPED_TRACE(std::string(Case.Sql, Case.Sql + std::char_traits<char16_t>::length(Case.Sql)));
    TNOXQueryManager& Query = PrepareQuery(Case.Sql);
    const std::vector<String> Before = Rows(Query);
    // Starting from true means that a run which left the flag untouched would fail the next check.
    bool Changes = true;
    Run(Query, false, &Changes);
    EXPECT_FALSE(Changes);
    AddPerson(Case.Changed, Case.Id, u"n" + IntegerToStr(Case.Id), 1);
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, false, &Changes);
    EXPECT_TRUE(Changes);
    std::vector<String> After = CursorRows(*Cursor);
    EXPECT_EQ(After.size(), Before.size() + 1);
    // The added row is removed again so that the next case starts from the original tables.
    DeletePerson(Case.Changed, Case.Id);
  }
}

// A result is kept while neither the update counters of its sources nor their rollback counts
// moved: run again inside a transaction with no change between, and after the transaction's
// commit (which writes the counters the build read). A rollback builds it again, also when another
// session's commit then gives the counters the values they had inside the rolled-back transaction.
TEST_F(TQueryResultTest, AResultIsReusedInsideATransactionAndAfterItsCommitButNotAcrossARollback) {
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Name FROM People WHERE Grp = 1 ORDER BY Name");
  using TNames = std::vector<String>;
  bool Changes = false;
  // The temporary cursor is freed once its rows are collected, and Changes then describes the most
  // recent call. That is why each check of Changes directly follows the call it is about.
  const auto Names = [&] { return CursorRows(*Run(Query, false, &Changes)); };
  EXPECT_EQ(Names(), (TNames{u"n1", u"n4"}));
  Database->StartTransaction({}, -1);
  AddPerson(u"People", 10, u"n10", 1);
  const TNames Inside{u"n1", u"n4", u"n10"};
  EXPECT_EQ(Names(), Inside);
  EXPECT_TRUE(Changes);
  EXPECT_EQ(Names(), Inside);
  EXPECT_FALSE(Changes) << "nothing changed since the build inside the transaction";
  Database->Commit(false, false);
  EXPECT_EQ(Names(), Inside);
  EXPECT_FALSE(Changes) << "the commit wrote what the build read";

  Database->StartTransaction({}, -1);
  AddPerson(u"People", 11, u"n11", 1);
  EXPECT_EQ(Names(), (TNames{u"n1", u"n4", u"n10", u"n11"}));
  // This second read shows that the result holding n11 is the one being kept when the rollback
  // comes, so the rollback has a stale result to invalidate.
  EXPECT_EQ(Names(), (TNames{u"n1", u"n4", u"n10", u"n11"}));
  EXPECT_FALSE(Changes);
  Database->Rollback();
  // One row, as the rolled-back transaction wrote: the counters come back to its values.
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  TNOXCursor& People = OpenTable(Writer, u"People");
  InsertPerson(People, 12, u"n12", 1);
  CloseTable(Writer, People);
  // n11 went with the rollback and n12 came from the other session. A result reused by its
  // counters alone would still show n11.
  const TNames After{u"n1", u"n4", u"n10", u"n12"};
  EXPECT_EQ(Names(), After);
  EXPECT_TRUE(Changes);
  EXPECT_EQ(Names(), After);
  EXPECT_FALSE(Changes);
}

TEST_F(TQueryResultTest, ALiveQueryOverAViewReturnsTheViewsOwnCursor) {
  CreateView(u"G1", u"SELECT Id, Name FROM People WHERE Grp = 1");
  TNOXQueryManager& Query = PrepareQuery(u"SELECT * FROM G1", true);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
  ASSERT_TRUE(Query.LiveResult());
  ASSERT_EQ(Cursor->NumViewManagers(), 1);
  EXPECT_EQ(Cursor->ViewManager(0)->SchemaObject()->GetName(), u"G1");
  EXPECT_EQ(Cursor->Table()->GetName(), u"People") << "the view's rows are the table's";
  EXPECT_EQ(Query.ResultCursorReference(), Cursor.get());
  ASSERT_EQ(Cursor->CursorColumns().Count(), 2) << "the view's columns";
  EXPECT_EQ(Cursor->CursorColumns().GetCursorColumn(1)->GetName(), u"Name");
  // Two of the six rows of People, Ids 1 and 4, so the view's condition filters the cursor
  // although its table is People itself.
  EXPECT_EQ(Cursor->GetRowCount(), 2);
}

// A live result is asked for, but DISTINCT merges rows, six people into three groups, so no cursor
// row stands for one table row. The cursor then reads a result table through a view manager and is
// read-only.
TEST_F(TQueryResultTest, AQueryOverAViewThatCannotBeLiveReadsItsResultUnderTheViewsName) {
  CreateView(u"Groups", u"SELECT DISTINCT Grp FROM People");
  TNOXQueryManager& Query = PrepareQuery(u"SELECT * FROM Groups", true);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
  auto* View = dynamic_cast<TNOXViewManager*>(Cursor->TableManager());
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->View().GetName(), u"Groups");
  EXPECT_EQ(Cursor->Name(), u"Groups");
  EXPECT_TRUE(Cursor->ReadOnly());
  std::vector<String> Groups = CursorRows(*Cursor);
  std::sort(Groups.begin(), Groups.end());
  EXPECT_EQ(Groups, (std::vector<String>{u"0", u"1", u"2"}));
}

TEST_F(TQueryResultTest, ACursorThroughSevenViewsRaises902NamingTheSeventh) {
  CreateView(u"V1", u"SELECT Id, Name FROM People");
  // Each view selects from the one before it, so opening V6 passes through six levels, the deepest
  // nesting allowed.
  for (int i = 2; i <= 6; ++i)
    CreateView(u"V" + IntegerToStr(i), u"SELECT Id, Name FROM V" + IntegerToStr(i - 1));
  TNOXCursor& Six = OpenTable(*Database, u"V6");
  EXPECT_EQ(static_cast<TNOXLocalCursor&>(Six).NumViewManagers(), 6);
  EXPECT_EQ(CursorRows(static_cast<TNOXLocalCursor&>(Six)).size(), 6u);
  CloseTable(*Database, Six);

  // V7 is created without CreateView's Compile step, so the nesting error is met in the open
  // below, where ErrorCodeOf catches it.
  TNOXView* Seventh = Database->BeginCreateView(u"V7");
  Seventh->Definition().SetExpression(u"SELECT Id, Name FROM V6");
  Database->EndCreateView(Seventh);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { OpenTable(*Database, u"V7"); }, &Message), 902);
  EXPECT_NE(Message.find(u"An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)"),
            String::npos);
}

TEST_F(TQueryResultTest, FreeingTheQueryLeavesACursorThatTookAFreedCursorsHandleWorking) {
  // The query is owned by the test instead of coming from PrepareQuery, so that it can be
  // destroyed while a cursor is still open.
  auto Query = std::make_unique<TNOXQueryManager>(Evaluator(), &CompileQuery(u"SELECT Name FROM People"));
  Query->Prepare();
  std::unique_ptr<TNOXLocalCursor> First = Run(*Query);
  Database->Cursors().AddObject(First.get(), false);
  const int32_t Handle = First->Handle();
  First.reset();
  EXPECT_EQ(Query->ResultCursorReference(), nullptr) << "the freed cursor told its query";

  TNOXCursor& Other = OpenTable(*Database, u"People");
  // Without the same handle the test would prove nothing: the point is that a query remembering
  // its old cursor by handle would now hit Other.
  ASSERT_EQ(Other.Handle(), Handle);
  Query.reset();
  EXPECT_EQ(Ids(Other), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  CloseTable(*Database, Other);
}

TEST_F(TQueryResultTest, AQueryGoingFirstFreesItsLastCursorAndClosesTheEarlierOnes) {
  for (const bool Live : {false, true}) {
    SCOPED_TRACE(Live ? "live result" : "result table");
    auto Query = std::make_unique<TNOXQueryManager>(Evaluator(), &CompileQuery(u"SELECT Name FROM People"));
    Query->SetWantLiveResult(Live);
    Query->Prepare();
    std::unique_ptr<TNOXLocalCursor> Older = Run(*Query);
    std::unique_ptr<TNOXLocalCursor> Freed = Run(*Query);
    // Ownership is given up here because the query frees its latest cursor when it is destroyed.
    // Keeping the unique_ptr would free it twice.
    TNOXLocalCursor* Latest = Run(*Query).release();
    ASSERT_EQ(Query->LiveResult(), Live);
    EXPECT_EQ(Query->ResultCursorReference(), Latest);
    Freed.reset();
    EXPECT_EQ(Query->ResultCursorReference(), Latest) << "an older cursor leaves the reference alone";
    Query.reset();  // frees Latest (the sanitizer sees a leak or a double free otherwise)
    // The earlier cursor is closed, not left on a dropped result table.
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Older->First(); }, &Message), 1000);
    EXPECT_NE(Message.find(RsnClosedCursor), String::npos);
    EXPECT_EQ(Older->QueryManager(), nullptr);
    // Older outlives its query, so freeing it must work without reaching back to the query.
    Older.reset();
  }
}

TEST_F(TQueryResultTest, AScalarSubQueryYieldsTheFirstVisibleColumnOfItsCurrentRow) {
  FillPeople(u"Other", 1, 3, 2);
  TNOXQueryManager& Scalar = PrepareQuery(u"SELECT Name, (SELECT Name FROM Other WHERE Id = 2) FROM People WHERE Id = 1");
  EXPECT_EQ(Rows(Scalar), (std::vector<String>{u"n1|n2"}));

  struct TCase {
    const char16_t* Sql;
    int32_t Code;
  };
  // Other holds three rows. As a value in the select list that is more than one and raises 1011,
  // while IN and EXISTS accept any number of rows, shown by code 0 for no error.
  for (const TCase& Case : {TCase{u"SELECT Id, (SELECT Grp FROM Other) FROM People", 1011},
                            TCase{u"SELECT Id FROM People WHERE Grp IN (SELECT Grp FROM Other)", 0},
                            TCase{u"SELECT Id FROM People WHERE EXISTS (SELECT Grp FROM Other)", 0}}) {
    SCOPED_TRACE(std::string(Case.Sql, Case.Sql + std::char_traits<char16_t>::length(Case.Sql)));
    TNOXQueryManager& Query = PrepareQuery(Case.Sql);
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Rows(Query); }, &Message), Case.Code);
    if (Case.Code != 0) {
      // The message quotes the sub-query in its regenerated form, with quoted names and an
      // explicit ALL, and not the outer statement.
      EXPECT_NE(Message.find(u"An error occurred with the query SELECT ALL \"Grp\" AS \"Grp\" FROM \"Other\""),
                String::npos);
      EXPECT_NE(Message.find(u"(A scalar query can only return a single value)"), String::npos);
    }
  }
}

TEST_F(TQueryResultTest, InAndExistsAnswerFromTheSubQuerysResult) {
  // This adds two rows starting at Id 2, so Other holds Ids 2 and 3. No Id there is above 5, so
  // the EXISTS is false for every person and the last query returns nothing.
  FillPeople(u"Other", 2, 2, 10);
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People WHERE Id IN (SELECT Id FROM Other) ORDER BY Id")),
            (std::vector<String>{u"2", u"3"}));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People WHERE Id NOT IN (SELECT Id FROM Other) ORDER BY Id")),
            (std::vector<String>{u"1", u"4", u"5", u"6"}));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People WHERE EXISTS (SELECT Id FROM Other WHERE Id > 5)")),
            std::vector<String>{});
}

}  // namespace nox::test
