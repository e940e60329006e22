// Live results whose WHERE holds sub-queries: a live cursor shows exactly the rows a result table
// of the same query holds, also after a table the sub-query reads changed between two reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "error_fixtures.h"
#include "noxlocalcursor.h"
#include "noxlocalsession.h"
#include "noxviews.h"
#include "noxstring.h"
#include "query_fixture.h"
#include "sqlscript_runner.h"

namespace nox::test {

namespace {

std::string Utf8(const String& Text) { return std::string(Text.begin(), Text.end()); }

// The first column of each row (a live cursor also shows the table's other columns), in numeric order.
std::vector<String> Sorted(std::vector<String> Rows) {
  for (String& Row : Rows) Row = Row.substr(0, Row.find(u'|'));
  std::sort(Rows.begin(), Rows.end(), [](const String& A, const String& B) {
    return A.size() != B.size() ? A.size() < B.size() : A < B;
  });
  return Rows;
}

}  // namespace

class TLiveFilterTest : public TNOXQueryTest {
protected:
  void SetUp() override {
    TNOXQueryTest::SetUp();
    AddPeopleTable(*Database, u"Other");
    // People: Ids 1..6, Grp = Id mod 3 (1 2 0 1 2 0). Other: Ids 2, 5 and 9, Grp 1, 1, 7.
    FillPeople(u"People", 1, 6, 3);
    AddPerson(u"Other", 2, u"n2", 1);
    AddPerson(u"Other", 5, u"n5", 1);
    AddPerson(u"Other", 9, u"n9", 7);
  }

  // The rows of Sql as a live result (which it must be when Live) and as a result table, sorted.
  void ExpectLiveAsStatic(const String& Sql, bool Live, const std::vector<String>& Expected) {
    SCOPED_TRACE(Utf8(Sql));
    TNOXQueryManager& Static = PrepareQuery(Sql, false);
    EXPECT_EQ(Sorted(Rows(Static)), Expected);
    EXPECT_FALSE(Static.LiveResult());
    TNOXQueryManager& Query = PrepareQuery(Sql, true);
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
    EXPECT_EQ(Query.LiveResult(), Live);
    EXPECT_EQ(Sorted(CursorRows(*Cursor)), Expected);
  }
};

TEST_F(TLiveFilterTest, ALiveResultWithASubQueryShowsTheStaticRows) {
  struct TCase {
    const char16_t* Sql;
    bool Live;
    std::vector<String> Rows;
  };
  const TCase Cases[] = {
      {u"SELECT p.Id FROM People p WHERE EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", false, {u"2", u"5"}},
      {u"SELECT p.Id FROM People p WHERE NOT EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", false,
       {u"1", u"3", u"4", u"6"}},
      {u"SELECT p.Id FROM People p WHERE p.Id > 2 AND EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", false,
       {u"5"}},
      {u"SELECT p.Id FROM People p WHERE p.Grp IN (SELECT x.Grp FROM Other x WHERE x.Id = p.Id + 1)", false,
       {u"1", u"4"}},
      {u"SELECT p.Id FROM People p WHERE p.Grp - 1 = (SELECT x.Grp FROM Other x WHERE x.Id = p.Id)", false, {u"2", u"5"}},
      // A DISTINCT count run once per outer row: each run counts only its own values.
      {u"SELECT p.Id FROM People p WHERE p.Grp < (SELECT COUNT(DISTINCT x.Grp) FROM Other x WHERE x.Id > p.Id)", false,
       {u"1", u"3", u"4", u"6"}},
      {u"SELECT p.Id FROM People p WHERE EXISTS (SELECT x.Id FROM Other x WHERE x.Grp = 7)", true,
       {u"1", u"2", u"3", u"4", u"5", u"6"}},
      {u"SELECT p.Id FROM People p WHERE EXISTS (SELECT x.Id FROM Other x WHERE x.Grp = 8)", true, {}},
      {u"SELECT p.Id FROM People p WHERE p.Id IN (SELECT x.Id FROM Other x)", true, {u"2", u"5"}},
      {u"SELECT p.Id FROM People p WHERE p.Id NOT IN (SELECT x.Id FROM Other x)", true, {u"1", u"3", u"4", u"6"}},
      {u"SELECT p.Id FROM People p WHERE p.Id = 5 AND EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", false,
       {u"5"}},
      {u"SELECT p.Id FROM People p WHERE p.Id = 4 AND EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", false, {}},
      {u"SELECT p.Id FROM People p WHERE p.Id > 2 OR EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", false,
       {u"2", u"3", u"4", u"5", u"6"}},
      {u"SELECT p.Id FROM People p WHERE p.Id > 2 AND p.Id IN (SELECT x.Id FROM Other x)", true, {u"5"}},
      {u"SELECT p.Id FROM People p WHERE p.Id > 2 AND EXISTS (SELECT x.Id FROM Other x WHERE x.Grp = 8)", true, {}},
      {u"SELECT p.Id FROM People p WHERE p.Grp < (SELECT MAX(x.Grp) FROM Other x WHERE x.Id < 9)", true,
       {u"3", u"6"}},
  };
  for (const TCase& Case : Cases) ExpectLiveAsStatic(Case.Sql, Case.Live, Case.Rows);
}


TEST_F(TLiveFilterTest, AnOpenLiveCursorSeesAChangeOfTheTableItsSubQueryReads) {
  struct TCase {
    const char16_t* Sql;
    std::vector<String> Before, Added, Deleted;  // rows first, after Other gains Id 3, after it loses Id 2
  };
  const TCase Cases[] = {
      {u"SELECT p.Id FROM People p WHERE p.Id IN (SELECT x.Id FROM Other x)", {u"2", u"5"}, {u"2", u"3", u"5"},
       {u"3", u"5"}},
      {u"SELECT p.Id FROM People p WHERE p.Id > 2 AND p.Id NOT IN (SELECT x.Id FROM Other x)", {u"3", u"4", u"6"},
       {u"4", u"6"}, {u"4", u"6"}},
      {u"SELECT p.Id FROM People p WHERE EXISTS (SELECT x.Id FROM Other x WHERE x.Id = 3)", {},
       {u"1", u"2", u"3", u"4", u"5", u"6"}, {u"1", u"2", u"3", u"4", u"5", u"6"}},
      {u"SELECT p.Id FROM People p WHERE p.Grp < (SELECT COUNT(*) FROM Other x WHERE x.Id < 5)", {u"3", u"6"},
       {u"1", u"3", u"4", u"6"}, {u"3", u"6"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Sql));
    TNOXQueryManager& Query = PrepareQuery(Case.Sql, true);
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
    ASSERT_TRUE(Query.LiveResult());
    EXPECT_EQ(Sorted(CursorRows(*Cursor)), Case.Before);
    AddPerson(u"Other", 3, u"n3", 0);
    EXPECT_EQ(Sorted(CursorRows(*Cursor)), Case.Added);
    DeletePerson(u"Other", 2);
    EXPECT_EQ(Sorted(CursorRows(*Cursor)), Case.Deleted);
    // Other as it was: the first rows again.
    DeletePerson(u"Other", 3);
    AddPerson(u"Other", 2, u"n2", 1);
    EXPECT_EQ(Sorted(CursorRows(*Cursor)), Case.Before);
  }
}

// A change whose re-evaluation of the filter fails (its scalar sub-query now finds two rows) stays
// unseen: every later read evaluates again and fails again, never showing the rows of a filter that
// did not run, until the sub-query's table is mended.
TEST_F(TLiveFilterTest, AFilterThatFailsToEvaluateAgainFailsOnEveryReadUntilMended) {
  TNOXQueryManager& Query =
      PrepareQuery(u"SELECT p.Id FROM People p WHERE p.Grp < (SELECT x.Grp FROM Other x WHERE x.Grp > 5) - 6", true);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
  ASSERT_TRUE(Query.LiveResult());
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"3", u"6"}));
  AddPerson(u"Other", 10, u"n10", 8);
  for (int32_t Read = 0; Read < 3; ++Read) EXPECT_NE(ErrorCodeOf([&] { CursorRows(*Cursor); }), 0) << "read " << Read;
  DeletePerson(u"Other", 9);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"1", u"3", u"4", u"6"}));
}

TEST_F(TLiveFilterTest, AnotherSessionsChangeOfTheSubQuerysTableReachesTheOpenLiveCursor) {
  TNOXQueryManager& Query = PrepareQuery(u"SELECT p.Id FROM People p WHERE p.Id IN (SELECT x.Id FROM Other x)", true);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
  ASSERT_TRUE(Query.LiveResult());
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"2", u"5"}));
  InsertPersonInOtherSession(u"Other", 4, u"n4", 1);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"2", u"4", u"5"}));
}

// A tested text of another collation than the sub-query's column compares under its own, in the
// sub-query's rows sorted once per result: an open live cursor still follows every change of the
// sub-query's table, this session's and another session's, whichever side ignores case.
TEST_F(TLiveFilterTest, AnOpenLiveCursorWhoseInComparesUnderAnotherCollationFollowsTheSubQuerysTable) {
  ASSERT_EQ(ToUtf8(RunSqlScriptStatement(
                *Database, u"CREATE TABLE Words (Id INTEGER PRIMARY KEY, Name VARCHAR(20) COLLATE UNI_CI, Grp INTEGER)")),
            "ok");
  // People's names (n1 .. n6) compare with case: only the spellings as written are found.
  AddPerson(u"Words", 1, u"N2", 0);
  AddPerson(u"Words", 2, u"n5", 0);
  AddPerson(u"Words", 3, u"n5", 0);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT p.Id FROM People p WHERE p.Name IN (SELECT w.Name FROM Words w)", true);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
  ASSERT_TRUE(Query.LiveResult());
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"5"}));
  AddPerson(u"Words", 4, u"n3", 0);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"3", u"5"}));
  DeletePerson(u"Words", 2);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"3", u"5"})) << "n5 is still there once";
  DeletePerson(u"Words", 3);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"3"}));
  InsertPersonInOtherSession(u"Words", 5, u"n1", 0);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"1", u"3"}));
  // The words compare without case: N2 finds n2.
  TNOXQueryManager& Reverse =
      PrepareQuery(u"SELECT w.Id FROM Words w WHERE w.Name IN (SELECT p.Name FROM People p)", true);
  std::unique_ptr<TNOXLocalCursor> Words = Run(Reverse);
  EXPECT_EQ(Sorted(CursorRows(*Words)), (std::vector<String>{u"1", u"4", u"5"}));
  DeletePerson(u"People", 2);
  EXPECT_EQ(Sorted(CursorRows(*Words)), (std::vector<String>{u"4", u"5"}));
  AddPerson(u"People", 2, u"N2", 2);
  EXPECT_EQ(Sorted(CursorRows(*Words)), (std::vector<String>{u"1", u"4", u"5"}));
}

TEST_F(TLiveFilterTest, AViewWithACorrelatedSubQueryShowsOnlyItsRows) {
  TNOXView* View = Database->BeginCreateView(u"WithOther");
  View->Definition().SetExpression(
      u"SELECT Id, Name, Grp FROM People p WHERE EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)");
  Database->EndCreateView(View);
  View->Compile();
  EXPECT_FALSE(View->Updateable()) << "its rows are the query's result, not the table's";
  TNOXQueryManager& Query = PrepareQuery(u"SELECT * FROM WithOther", true);
  EXPECT_EQ(Sorted(Rows(Query)), (std::vector<String>{u"2", u"5"}));
}

TEST_F(TLiveFilterTest, AnOpenLiveCursorOverAViewWithASubQueryFollowsTheSubQuerysTable) {
  TNOXView* View = Database->BeginCreateView(u"InOther");
  View->Definition().SetExpression(u"SELECT Id, Name, Grp FROM People p WHERE p.Id IN (SELECT x.Id FROM Other x)");
  Database->EndCreateView(View);
  View->Compile();
  EXPECT_TRUE(View->Updateable());
  TNOXQueryManager& Query = PrepareQuery(u"SELECT * FROM InOther", true);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query);
  ASSERT_TRUE(Query.LiveResult());
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"2", u"5"}));
  AddPerson(u"Other", 3, u"n3", 0);
  EXPECT_EQ(Sorted(CursorRows(*Cursor)), (std::vector<String>{u"2", u"3", u"5"}));
}

TEST_F(TLiveFilterTest, ACountOrMaxOverASubQueryFilterCountsOnlyItsRowsAndFollowsTheSubQuerysTable) {
  struct TCase {
    const char16_t* Sql;
    String Before, After;  // after Other gains Id 6
  };
  const TCase Cases[] = {
      {u"SELECT COUNT(*) FROM People p WHERE p.Id IN (SELECT x.Id FROM Other x)", u"2", u"3"},
      {u"SELECT MAX(p.Id) FROM People p WHERE p.Id IN (SELECT x.Id FROM Other x)", u"5", u"6"},
      {u"SELECT MIN(p.Id) FROM People p WHERE p.Id NOT IN (SELECT x.Id FROM Other x)", u"1", u"1"},
      {u"SELECT COUNT(*) FROM People p WHERE EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", u"2", u"3"},
      {u"SELECT MAX(p.Id) FROM People p WHERE EXISTS (SELECT x.Id FROM Other x WHERE x.Id = p.Id)", u"5", u"6"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Sql));
    TNOXQueryManager& Query = PrepareQuery(Case.Sql, true);
    EXPECT_EQ(Rows(Query), std::vector<String>{Case.Before});
    AddPerson(u"Other", 6, u"n6", 0);
    EXPECT_EQ(Rows(Query), std::vector<String>{Case.After});
    DeletePerson(u"Other", 6);
  }
}

}  // namespace nox::test
