// The cursor value of FROM-clause tables: opening through the evaluator, the closed-cursor error,
// and nested-loop joins built the way the query executor builds them (table tokens in a FROM list,
// join tokens in each table's join list, the join condition as a query filter on the joined
// table's cursor whose columns of the outer table are linked to that table's value).
#include <memory>
#include <vector>

#include "catalog_fixtures.h"
#include "exec_fixture.h"
#include "noxcursorvalue.h"
#include "noxexpr_tree.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxindexedcursor.h"
#include "noxlocalcursor.h"
#include "noxlocalevaluator.h"
#include "noxstorageservices.h"
#include "noxvirtualtable.h"

namespace nox::test {
namespace {

class TCursorValueTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    AddPeopleTable(*Database, u"Orders");
    AddPeopleTable(*Database, u"Lines");
    TNOXEvaluatorContext Context;
    Context.SetDatabaseManager(Database);
    Scope = std::make_unique<TNOXEvaluatorContextScope>(Evaluator(), Context);
    From = NewToken(ttCLAUSE);
  }

  void TearDown() override {
    // The values free their cursors before the database frees what is still registered.
    From.reset();
    Conditions.clear();
    Scope.reset();
    TNOXExecTest::TearDown();
  }

  TNOXLocalExprEvaluator& Evaluator() const {
    return static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator());
  }

  // Rows (Id, Grp) of table Name.
  void Fill(StringView Name, const std::vector<std::pair<int32_t, int32_t>>& Rows) {
    TNOXCursor& Cursor = OpenTable(*Database, Name);
    for (const auto& [Id, Grp] : Rows) InsertPerson(Cursor, Id, u"x", Grp);
    CloseTable(*Database, Cursor);
  }

  // Appends a FROM item for table Name (conditions and join list empty) and opens its value
  // through the evaluator, as the query executor's preparation does.
  TNOXExprToken& AddTable(StringView Name) {
    TNOXExprTree Table = NewToken(ttTABLEREF, Name);
    Table->AddArgument(nullptr);
    Table->AddArgument(NewToken(ttCLAUSE).release());
    Table->AddArgument(NewToken(ttCLAUSE).release());
    Table->SetPosition(From->NumArguments());
    Table->SetLine(3);
    Table->SetCol(7);
    TNOXExprToken& Stored = *Table;
    From->AddArgument(Table.release());
    Evaluator().EvaluateToken(Stored);
    return Stored;
  }

  static TNOXCursorValue& ValueOf(const TNOXExprToken& Table) { return dynamic_cast<TNOXCursorValue&>(*Table.Value()); }

  // Joins Target to Outer with Operator, in Owner's join list (Outer's by default); except for a
  // cross join the condition is "Target.Grp = Outer.<OuterColumn>", a query filter on Target's
  // cursor kept as the join's filter object.
  void AddJoin(TNOXExprToken& Outer, TNOXTokenOperator Operator, TNOXExprToken& Target,
               StringView OuterColumn = u"Id", TNOXExprToken* Owner = nullptr) {
    TNOXExprTree Join = NewToken(ttJOIN, u"", Operator);
    Join->SetTargetToken(&Target);
    if (Operator != toCROSSJOIN) {
      TNOXLocalCursor& Joined = *ValueOf(Target).Cursor();
      TNOXEvaluatorContext& Context = Joined.TableManager()->Context();
      auto Condition = std::make_unique<TNOXExprFilter>(&Joined, Context);
      Condition->Expr().SetExpression(u"Grp = " + String(OuterColumn));
      Condition->Expr().Compile();
      TNOXExprToken& Root = *Condition->Expr().Tokens();
      EXPECT_EQ(Root.TokenOperator(), toEQ);
      Root.LeftToken()->SetSourceToken(&Target);
      // The right side becomes the outer table's column.
      TNOXExprToken& OuterRef = *Root.RightToken();
      OuterRef.SetSourceToken(&Outer);
      OuterRef.SetPosition(ValueOf(Outer).Cursor()->Columns().FindByName(OuterColumn, true)->Position());
      TNOXQueryFilter* Filter = Joined.AddQueryFilter(Context, &Root, true, &Target, false, false, false);
      Join->SetFilterObject(Filter);
      Conditions.push_back(std::move(Condition));
    }
    (Owner != nullptr ? *Owner : Outer).Argument(kTableJoins)->AddArgument(Join.release());
  }

  // The Id of each table's active row (0 for NULL), joined into one number per row: "1/10/100".
  String Current(const std::vector<TNOXExprToken*>& Tables) {
    String Text;
    for (TNOXExprToken* Table : Tables) {
      TNOXValues& Values = ValueOf(*Table).ActiveRowValues();
      TNOXValue& Id = Values[ValueOf(*Table).Cursor()->Columns().FindByName(u"Id", true)->Position()];
      if (!Text.empty()) Text += u"/";
      Text += Id.Null() ? u"-" : IntegerToStr(Id.AsInteger());
    }
    return Text;
  }

  // Every row the driving table yields with its joins, forwards or backwards.
  std::vector<String> Walk(TNOXExprToken& Driver, const std::vector<TNOXExprToken*>& Tables, bool Backwards = false) {
    std::vector<String> Rows;
    TNOXCursorValue& Value = ValueOf(Driver);
    bool Continue = true;
    bool Found = Backwards ? Value.LastRow(false, Continue) : Value.FirstRow(false, Continue);
    while (Found) {
      Rows.push_back(Current(Tables));
      Found = Backwards ? Value.PriorRow(false, Continue) : Value.NextRow(false, Continue);
    }
    return Rows;
  }

  std::unique_ptr<TNOXEvaluatorContextScope> Scope;
  std::vector<std::unique_ptr<TNOXExprFilter>> Conditions;
  TNOXExprTree From;
};

std::vector<String> Reversed(std::vector<String> Rows) { return {Rows.rbegin(), Rows.rend()}; }

TEST_F(TCursorValueTest, TwoTablesJoinByKind) {
  Fill(u"People", {{1, 0}, {2, 0}, {3, 0}});
  Fill(u"Orders", {{10, 1}, {11, 1}, {12, 3}});
  struct TCase {
    TNOXTokenOperator Operator;
    std::vector<String> Rows;
  };
  const std::vector<TCase> Cases = {
      // Person 2 has no order: an inner join skips it, a left outer join yields it once with NULLs.
      {toINNERJOIN, {u"1/10", u"1/11", u"3/12"}},
      {toLEFTOUTERJOIN, {u"1/10", u"1/11", u"2/-", u"3/12"}},
      // A cross join starts the orders again from their first row for every person.
      {toCROSSJOIN, {u"1/10", u"1/11", u"1/12", u"2/10", u"2/11", u"2/12", u"3/10", u"3/11", u"3/12"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Operator);
    From.reset(NewToken(ttCLAUSE).release());
    TNOXExprToken& People = AddTable(u"People");
    TNOXExprToken& Orders = AddTable(u"Orders");
    AddJoin(People, Case.Operator, Orders);
    EXPECT_EQ(Walk(People, {&People, &Orders}), Case.Rows);
    EXPECT_EQ(Walk(People, {&People, &Orders}, true), Reversed(Case.Rows));
    // A refresh re-reads the current outer row and positions its joins from their first rows.
    bool Continue = true;
    ASSERT_TRUE(ValueOf(People).FirstRow(false, Continue));
    ASSERT_TRUE(ValueOf(People).NextRow(false, Continue));
    EXPECT_TRUE(ValueOf(People).RefreshRow(false, Continue));
    EXPECT_EQ(Current({&People, &Orders}), Case.Rows[0]);
  }
}

// The join list's last join moves first, then the one before it (the last starting again), then
// the driving table; a joined table's own joins move before that table does.
TEST_F(TCursorValueTest, ThreeTablesAdvanceTheLastJoinFirst) {
  Fill(u"People", {{1, 0}, {2, 0}});
  Fill(u"Orders", {{10, 1}, {11, 1}, {20, 2}});
  Fill(u"Lines", {{100, 10}, {101, 10}, {110, 11}, {200, 1}, {201, 1}});
  {
    SCOPED_TRACE("a chain: People -> Orders -> Lines");
    TNOXExprToken& People = AddTable(u"People");
    TNOXExprToken& Orders = AddTable(u"Orders");
    TNOXExprToken& Lines = AddTable(u"Lines");
    AddJoin(People, toINNERJOIN, Orders);
    AddJoin(Orders, toINNERJOIN, Lines);
    EXPECT_EQ(Walk(People, {&People, &Orders, &Lines}), (std::vector<String>{u"1/10/100", u"1/10/101", u"1/11/110"}));
    EXPECT_EQ(Walk(People, {&People, &Orders, &Lines}, true),
              (std::vector<String>{u"1/11/110", u"1/10/101", u"1/10/100"}));
  }
  From.reset(NewToken(ttCLAUSE).release());
  {
    SCOPED_TRACE("two joins in one list: People -> Orders, People -> Lines");
    TNOXExprToken& People = AddTable(u"People");
    TNOXExprToken& Orders = AddTable(u"Orders");
    TNOXExprToken& Lines = AddTable(u"Lines");
    AddJoin(People, toINNERJOIN, Orders);
    AddJoin(People, toINNERJOIN, Lines);
    EXPECT_EQ(Walk(People, {&People, &Orders, &Lines}),
              (std::vector<String>{u"1/10/200", u"1/10/201", u"1/11/200", u"1/11/201"}));
  }
  From.reset(NewToken(ttCLAUSE).release());
  {
    SCOPED_TRACE("one list, the second join on the first: People -> Orders, Orders -> Lines");
    TNOXExprToken& People = AddTable(u"People");
    TNOXExprToken& Orders = AddTable(u"Orders");
    TNOXExprToken& Lines = AddTable(u"Lines");
    AddJoin(People, toINNERJOIN, Orders);
    // When Orders moves on, Lines starts again on the lines of the new order.
    AddJoin(Orders, toINNERJOIN, Lines, u"Id", &People);
    EXPECT_EQ(Walk(People, {&People, &Orders, &Lines}), (std::vector<String>{u"1/10/100", u"1/10/101", u"1/11/110"}));
    EXPECT_EQ(Walk(People, {&People, &Orders, &Lines}, true),
              (std::vector<String>{u"1/11/110", u"1/10/101", u"1/10/100"}));
  }
}

TEST_F(TCursorValueTest, AnEmptyDrivingTableLeavesItsJoinsAlone) {
  Fill(u"Orders", {{10, 1}});
  TNOXExprToken& People = AddTable(u"People");
  TNOXExprToken& Orders = AddTable(u"Orders");
  AddJoin(People, toLEFTOUTERJOIN, Orders);
  bool Continue = true;
  EXPECT_FALSE(ValueOf(People).FirstRow(false, Continue));
  EXPECT_TRUE(Continue);
  // The joined table still shows the row it opened on: its filter was never evaluated.
  EXPECT_EQ(Current({&Orders}), u"10");
}

TEST_F(TCursorValueTest, CancellingThroughProgressStopsTheSearch) {
  Fill(u"People", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}});
  Fill(u"Orders", {{10, 1}, {50, 5}});
  TNOXExprToken& People = AddTable(u"People");
  TNOXExprToken& Orders = AddTable(u"Orders");
  AddJoin(People, toINNERJOIN, Orders);
  TNOXCursorValue& Driver = ValueOf(People);
  bool Continue = true;
  EXPECT_TRUE(Driver.FirstRow(true, Continue));
  int32_t Reports = 0;
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [&](int32_t, bool& Go) {
    ++Reports;
    Go = false;
  };
  AdminSession->StartProgress();
  // Persons 2 to 4 have no order: the search passes them, and the first report stops it before
  // it reaches person 5.
  EXPECT_FALSE(Driver.NextRow(true, Continue));
  EXPECT_FALSE(Continue);
  EXPECT_GE(Reports, 1);
  EXPECT_NE(Current({&People}), u"5");
  Continue = true;
  EXPECT_FALSE(Driver.FirstRow(true, Continue) && Driver.NextRow(true, Continue));
  EXPECT_FALSE(Continue);
  AdminSession->EndProgress();
  // Without progress the same walk reaches person 5.
  Continue = true;
  EXPECT_TRUE(Driver.FirstRow(false, Continue));
  EXPECT_TRUE(Driver.NextRow(false, Continue));
  EXPECT_EQ(Current({&People, &Orders}), u"5/50");
}

// A plain cursor still visits a row that another session deleted after it was read (status 1);
// the value steps over it in both directions.
TEST_F(TCursorValueTest, RowsDeletedElsewhereAreSkipped) {
  Fill(u"People", {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
  TNOXExprToken& People = AddTable(u"People");
  std::unique_ptr<TNOXLocalSessionManager> Second = OtherAdminSession();
  {
    TNOXLocalDatabaseManager& SecondDatabase = OpenDatabase(*Second, u"d");
    TNOXCursor& Other = OpenTable(SecondDatabase);
    for (int32_t Id : {1, 3}) {
      GoToId(Other, Id);
      std::unique_ptr<TNOXCursorRow> Row = Other.CreateRow(false);
      Other.GetCurrentRow(*Row, false);
      ASSERT_TRUE(Other.Delete(*Row));
    }
    CloseTable(SecondDatabase, Other);
    SecondDatabase.Close(true);
  }
  EXPECT_EQ(Walk(People, {&People}), (std::vector<String>{u"2", u"4"}));
  EXPECT_EQ(Walk(People, {&People}, true), (std::vector<String>{u"4", u"2"}));
}

// A join walked again after another session deleted and inserted rows of its joined table (the
// join probing that table's key) shows the change for every key, not the rows a key had before.
TEST_F(TCursorValueTest, AJoinWalkedAgainSeesAnotherSessionsChangesForEveryKey) {
  Fill(u"People", {{1, 0}, {2, 0}, {3, 0}});
  Fill(u"Orders", {{10, 1}, {11, 2}, {12, 3}, {13, 3}});
  TNOXExprToken& People = AddTable(u"People");
  TNOXExprToken& Orders = AddTable(u"Orders");
  AddJoin(People, toINNERJOIN, Orders);
  EXPECT_EQ(Walk(People, {&People, &Orders}), (std::vector<String>{u"1/10", u"2/11", u"3/12", u"3/13"}));
  std::unique_ptr<TNOXLocalSessionManager> Second = OtherAdminSession();
  {
    TNOXLocalDatabaseManager& SecondDatabase = OpenDatabase(*Second, u"d");
    TNOXCursor& Other = OpenTable(SecondDatabase, u"Orders");
    for (int32_t Id : {11, 13}) {
      GoToId(Other, Id);
      std::unique_ptr<TNOXCursorRow> Row = Other.CreateRow(false);
      Other.GetCurrentRow(*Row, false);
      ASSERT_TRUE(Other.Delete(*Row));
    }
    InsertPerson(Other, 14, u"x", 2);
    CloseTable(SecondDatabase, Other);
    SecondDatabase.Close(true);
  }
  EXPECT_EQ(Walk(People, {&People, &Orders}), (std::vector<String>{u"1/10", u"2/14", u"3/12"}));
  EXPECT_EQ(Walk(People, {&People, &Orders}, true), (std::vector<String>{u"3/12", u"2/14", u"1/10"}));
}

// On its probe's last row the joined table is not stepped on while the statement's read lock holds
// other writers out. A write lock this session takes in between gives that read lock up for a
// moment: a row another session commits in that gap for the current key must still be met.
TEST_F(TCursorValueTest, ARowCommittedWhileTheReadLockWasGivenUpIsMetForTheCurrentKey) {
  Fill(u"People", {{1, 0}, {2, 0}});
  Fill(u"Orders", {{10, 1}, {11, 2}});
  TNOXExprToken& People = AddTable(u"People");
  TNOXExprToken& Orders = AddTable(u"Orders");
  AddJoin(People, toINNERJOIN, Orders);
  TNOXVirtualTableManager& Joined = *ValueOf(Orders).Cursor()->TableManager();
  ASSERT_TRUE(Joined.LockObject(ltRead));
  bool Continue = true;
  ASSERT_TRUE(ValueOf(People).FirstRow(false, Continue));
  EXPECT_EQ(Current({&People, &Orders}), u"1/10");
  // What the write lock's round does to the read lock, with another session's commit in the gap.
  Joined.UnlockObject(ltRead);
  InsertPersonInOtherSession(u"Orders", 12, u"x", 1);
  ASSERT_TRUE(Joined.LockObject(ltRead));
  std::vector<String> Rest;
  while (ValueOf(People).NextRow(false, Continue)) Rest.push_back(Current({&People, &Orders}));
  Joined.UnlockObject(ltRead);
  EXPECT_EQ(Rest, (std::vector<String>{u"1/12", u"2/11"}));
}

// The joined cursor of a key probe (its filter a lone key equality) moves, counts, goes to row
// numbers, takes a user filter and follows this session's changes made through another cursor as
// the same cursor does when a second active condition keeps its filter on the bitmap.
TEST_F(TCursorValueTest, AProbedJoinedCursorNavigatesAndFollowsChangesAsTheBitmapDoes) {
  auto Trace = [&](bool Bitmap) {
    From.reset(NewToken(ttCLAUSE).release());
    Conditions.clear();
    TNOXExprToken& People = AddTable(u"People");
    TNOXExprToken& Orders = AddTable(u"Orders");
    AddJoin(People, toINNERJOIN, Orders);
    TNOXLocalCursor& Joined = *ValueOf(Orders).Cursor();
    if (Bitmap) {
      TNOXEvaluatorContext& Context = Joined.TableManager()->Context();
      auto Always = std::make_unique<TNOXExprFilter>(&Joined, Context);
      Always->Expr().SetExpression(u"Id > 0");
      Always->Expr().Compile();
      Always->Expr().Tokens()->LeftToken()->SetSourceToken(&Orders);
      Joined.ActivateQueryFilter(
          Joined.AddQueryFilter(Context, Always->Expr().Tokens(), true, &Orders, false, false, false)->Handle());
      Conditions.push_back(std::move(Always));
    }
    bool Continue = true;
    EXPECT_TRUE(ValueOf(People).FirstRow(false, Continue));
    std::vector<String> Steps;
    auto Note = [&](const char* Step) {
      Steps.push_back(FromUtf8(Step) + u":" + IntegerToStr(CurrentId(Joined)) + (Joined.GetBoF() ? u"b" : u"") +
                      (Joined.GetEoF() ? u"e" : u"") + u"#" + IntegerToStr(Joined.GetRowCount()));
    };
    Joined.First();
    Note("first");
    for (int i = 0; i < 4; ++i) {
      Joined.Next();
      Note("next");
    }
    Joined.Last();
    Note("last");
    for (int i = 0; i < 4; ++i) {
      Joined.Prior();
      Note("prior");
    }
    for (int32_t Row : {1, 2, 5, 6, 9}) {
      try {
        Joined.SetRowNumber(Row);
        Note("row");
      } catch (const ENOXException& E) {
        Steps.push_back(u"row error " + IntegerToStr(E.ErrorCode()));
      }
    }
    const int32_t Filter = Joined.CreateFilter(u"Id > 12", false, false, false);
    Joined.ActivateFilter(Filter);
    for (int32_t Id : Ids(Joined)) Steps.push_back(u"filtered " + IntegerToStr(Id));
    Note("filtered");
    Joined.DeactivateFilter(Filter);
    Joined.DropFilter(Filter);
    // This session moves order 13 to another person, deletes 12 and adds 16 for person 3.
    TNOXCursor& Other = OpenTable(*Database, u"Orders");
    GoToId(Other, 13);
    std::unique_ptr<TNOXCursorRow> Row = Other.CreateRow(false);
    Other.GetCurrentRow(*Row, true);
    Value(*Row, u"Grp").SetAsInteger(1);
    EXPECT_TRUE(Other.Update(*Row));
    GoToId(Other, 12);
    Other.GetCurrentRow(*Row, false);
    EXPECT_TRUE(Other.Delete(*Row));
    InsertPerson(Other, 16, u"x", 3);
    CloseTable(*Database, Other);
    for (int32_t Id : Ids(Joined)) Steps.push_back(u"changed " + IntegerToStr(Id));
    Note("changed");
    EXPECT_TRUE(ValueOf(People).FirstRow(false, Continue));
    for (int32_t Id : Ids(Joined)) Steps.push_back(u"probed again " + IntegerToStr(Id));
    Note("probed again");
    return Steps;
  };
  Fill(u"People", {{3, 0}});
  // Person 3's orders lie on rows 1, 3 and 5, among others' orders.
  Fill(u"Orders", {{12, 3}, {10, 1}, {14, 3}, {11, 2}, {13, 3}, {15, 1}});
  const std::vector<String> Probed = Trace(false);
  // Undo the changes so that both cursors start from the same rows.
  TNOXCursor& Orders = OpenTable(*Database, u"Orders");
  GoToId(Orders, 16);
  std::unique_ptr<TNOXCursorRow> Row = Orders.CreateRow(false);
  Orders.GetCurrentRow(*Row, false);
  EXPECT_TRUE(Orders.Delete(*Row));
  GoToId(Orders, 13);
  Orders.GetCurrentRow(*Row, true);
  Value(*Row, u"Grp").SetAsInteger(3);
  EXPECT_TRUE(Orders.Update(*Row));
  InsertPerson(Orders, 12, u"x", 3);
  CloseTable(*Database, Orders);
  EXPECT_EQ(Probed, Trace(true));
  EXPECT_EQ(Probed.front(), u"first:12b#3");
}

// A table token that names a database opens that one; opening an open value refreshes its cursor
// and reads the first row again.
TEST_F(TCursorValueTest, TheNamedDatabaseIsOpenedAndReopeningRefreshes) {
  TNOXLocalDatabaseManager& Other = CreateDatabase(u"e");
  AddPeopleTable(Other);
  const int32_t Uses = Other.UseCount();
  TNOXExprTree Table = NewToken(ttTABLEREF, u"People");
  Table->SetDatabaseName(u"e");
  {
    TNOXCursorValue Value(Evaluator(), Evaluator().CharacterSet(), *Table);
    Value.Open();
    EXPECT_EQ(Value.DatabaseManager(), &Other);
    EXPECT_EQ(Other.UseCount(), Uses + 1);
    EXPECT_TRUE(Value.GetReferencedValue().Null());
    TNOXCursor& Cursor = OpenTable(Other);
    InsertPerson(Cursor, 7, u"x", 0);
    CloseTable(Other, Cursor);
    Value.Open();
    EXPECT_EQ(Value.ActiveRowValues()[Value.Cursor()->Columns().FindByName(u"Id", true)->Position()].AsInteger(), 7);
    // The value itself is the row's first column, the hidden row ID.
    EXPECT_FALSE(Value.GetReferencedValue().Null());
  }
  EXPECT_EQ(Other.UseCount(), Uses);
  Other.Close(true);
}

// A database closed by force frees the cursors opened in it: the value is closed then (1000), frees
// nothing twice and opens again.
TEST_F(TCursorValueTest, ADatabaseClosedByForceClosesTheValue) {
  TNOXLocalDatabaseManager& Other = CreateDatabase(u"e");
  AddPeopleTable(Other);
  TNOXExprTree Table = NewToken(ttTABLEREF, u"People");
  Table->SetDatabaseName(u"e");
  {
    TNOXCursorValue Value(Evaluator(), Evaluator().CharacterSet(), *Table);
    Value.Open();
    Other.Close(true);
    EXPECT_EQ(Value.Cursor(), nullptr);
    EXPECT_EQ(Value.DatabaseManager(), nullptr);
    bool Continue = true;
    EXPECT_EQ(ErrorCodeOf([&] { Value.FirstRow(false, Continue); }), ErrCursor);
    Value.Open();
    EXPECT_EQ(Value.DatabaseManager(), &Other);
    EXPECT_TRUE(Value.GetReferencedValue().Null());
  }
  EXPECT_EQ(Other.UseCount(), 0);
}

TEST_F(TCursorValueTest, AClosedValueRaises1000AndAFailedOpenLeavesNoDatabaseOpen) {
  TNOXExprTree Table = NewToken(ttTABLEREF, u"Missing");
  Table->SetLine(2);
  Table->SetCol(9);
  TNOXCursorValue Value(Evaluator(), Evaluator().CharacterSet(), *Table);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Value.GetReferencedValue(); }, &Message), ErrCursor);
  EXPECT_EQ(Message, u"An error occurred with the cursor Missing at line 2 and column 9 (An attempt was made to "
                     u"access a closed cursor)");
  bool Continue = true;
  EXPECT_EQ(ErrorCodeOf([&] { Value.FirstRow(false, Continue); }), ErrCursor);
  {
    // Without a database in the evaluator's context there is nothing to open the table in.
    TNOXEvaluatorContextScope NoDatabase(Evaluator(), TNOXEvaluatorContext());
    EXPECT_EQ(ErrorCodeOf([&] { Value.Open(); }, &Message), ErrCursor);
    EXPECT_EQ(Message, u"An error occurred with the cursor Missing at line 2 and column 9 (No database is open to "
                       u"read the table from)");
  }
  const int32_t Uses = Database->UseCount();
  EXPECT_NE(ErrorCodeOf([&] { Value.Open(); }), 0);
  EXPECT_EQ(Value.DatabaseManager(), nullptr);
  EXPECT_EQ(Database->UseCount(), Uses);
  {
    // An open value holds one use of the database and gives it back when freed.
    TNOXExprTree People = NewToken(ttTABLEREF, u"People");
    TNOXCursorValue Open(Evaluator(), Evaluator().CharacterSet(), *People);
    Open.Open();
    EXPECT_EQ(Database->UseCount(), Uses + 1);
    EXPECT_TRUE(Open.GetReferencedValue().Null());
  }
  EXPECT_EQ(Database->UseCount(), Uses);
}

}  // namespace
}  // namespace nox::test
