// The local cursor over a table: row-order and index-order navigation, change detection against
// other sessions and processes, row locks under both protocols, editing, locate, reset and the
// failure log.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "exec_fixture.h"
#include "noxindexedcursor.h"
#include "noxvirtualtable.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

class TLocalCursorTest : public TNOXExecTest {
protected:
  // A second session on database "d" with row-lock attempts that give up at once.
  void OpenSecondSession() {
    Second = OtherAdminSession();
    Second->SetRowLockRetries(1);
    Second->SetRowLockWait(0);
    SecondDatabase = &OpenDatabase(*Second, u"d");
  }
  // Runs Body in a forked process, on database "d" in a session of its own; the process must end
  // with Body's answer 0.
  void InOtherProcess(const std::function<int(TNOXLocalDatabaseManager&)>& Body) {
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      int Code = 1;
      try {
        auto Session = OtherAdminSession();
        Code = Body(OpenDatabase(*Session, u"d"));
      } catch (...) {
        Code = 99;
      }
      _exit(Code);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    ASSERT_EQ(WEXITSTATUS(Status), 0);
  }
  // Runs each of Statements on database "d" in a second session of this process (ByProcess false)
  // or of a forked one, expecting no error.
  void Elsewhere(bool ByProcess, const std::vector<String>& Statements) {
    if (ByProcess) {
      InOtherProcess([&](TNOXLocalDatabaseManager& Other) {
        for (const String& Sql : Statements)
          if (RunSqlScriptStatement(Other, Sql).rfind(u"error", 0) == 0) return 2;
        return 0;
      });
      return;
    }
    OpenSecondSession();
    for (const String& Sql : Statements)
      EXPECT_EQ(RunSqlScriptStatement(*SecondDatabase, Sql).rfind(u"error", 0), String::npos) << ToUtf8(Sql);
    SecondDatabase->Close(true);
    SecondDatabase = nullptr;
    Second.reset();
  }
  // Runs Sql on database "d" in the second session (ByProcess false: OpenSecondSession first) or in
  // a forked process, each giving up a row lock at its first refusal; answers 0 when it succeeded,
  // else the engine error it ended in (ErrRowLock or, for any other failure, -1).
  int32_t ErrorElsewhere(bool ByProcess, const String& Sql) {
    const auto ErrorOf = [](const String& Outcome) {
      if (Outcome.rfind(u"error", 0) != 0) return 0;
      return Outcome.rfind(u"error " + IntegerToStr(ErrRowLock) + u":", 0) == 0 ? ErrRowLock : -1;
    };
    if (!ByProcess) return ErrorOf(RunSqlScriptStatement(*SecondDatabase, Sql));
    const pid_t Child = fork();
    if (Child < 0) return -1;
    if (Child == 0) {
      int Code = 2;
      try {
        auto Session = OtherAdminSession();
        Session->SetRowLockRetries(1);
        Session->SetRowLockWait(0);
        const int32_t Error = ErrorOf(RunSqlScriptStatement(OpenDatabase(*Session, u"d"), Sql));
        Code = Error == 0 ? 0 : Error == ErrRowLock ? 1 : 2;
      } catch (...) {
      }
      _exit(Code);
    }
    int Status = 0;
    if (waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status)) return -1;
    const int Code = WEXITSTATUS(Status);
    return Code == 0 ? 0 : Code == 1 ? ErrRowLock : -1;
  }
  // Runs Sql on database "d" of the test's session, expecting no error; answers its outcome.
  std::string RunOnD(StringView Sql) {
    const String Outcome = RunSqlScriptStatement(*Database, String(Sql));
    EXPECT_EQ(Outcome.rfind(u"error", 0), String::npos) << ToUtf8(Sql) << ": " << ToUtf8(Outcome);
    return ToUtf8(Outcome);
  }
  // Doubles Table's one row up to 4,096 rows: each copy's Id and Amount past the rows before it,
  // the other Columns (a comma list) copied.
  void DoubleTo4096(const String& Table, const String& Columns) {
    for (int32_t Count = 1; Count < 4096; Count *= 2)
      RunOnD(u"INSERT INTO " + Table + u" (Id, Amount, " + Columns + u") SELECT Id + " + IntegerToStr(Count) +
             u", Amount + " + IntegerToStr(Count) + u", " + Columns + u" FROM " + Table);
  }
  void TearDown() override {
    if (SecondDatabase != nullptr) SecondDatabase->Close(true);
    Second.reset();
    TNOXExecTest::TearDown();
  }
  // Whether the second session cannot lock the row with Id.
  bool LockedElsewhere(int32_t Id) {
    TNOXCursor& Other = OpenTable(*SecondDatabase);
    GoToId(Other, Id);
    std::unique_ptr<TNOXCursorRow> Row = Other.CreateRow(false);
    Other.GetCurrentRow(*Row, false);
    const int32_t Code = ErrorCodeOf([&] { Other.LockRow(*Row, -1, -1); });
    if (Code == 0) Other.UnlockRow(*Row);
    CloseTable(*SecondDatabase, Other);
    return Code == ErrRowLock;
  }
  // Deletes the row with Id of Table through the second session.
  void DeleteElsewhere(int32_t Id, StringView Table = u"People") {
    TNOXCursor& Other = OpenTable(*SecondDatabase, Table);
    GoToId(Other, Id);
    std::unique_ptr<TNOXCursorRow> Row = Other.CreateRow(false);
    Other.GetCurrentRow(*Row, false);
    ASSERT_TRUE(Other.Delete(*Row));
    CloseTable(*SecondDatabase, Other);
  }
  // A row-order cursor (no index) on People.
  TNOXCursor& OpenRowOrder() { return *Database->OpenQueryTable(u"", u"People", false); }
  void FillPeople(TNOXCursor& Cursor) {
    InsertPerson(Cursor, 3, u"Cleo", 1);
    InsertPerson(Cursor, 1, u"Ann", 2);
    InsertPerson(Cursor, 2, u"Bob", 1);
  }

  std::unique_ptr<TNOXLocalSessionManager> Second;
  TNOXLocalDatabaseManager* SecondDatabase = nullptr;
};

TEST_F(TLocalCursorTest, OpenTableGivesAnIndexedCursorOnThePrimaryKey) {
  TNOXCursor& Cursor = OpenTable(*Database);
  auto* Indexed = dynamic_cast<TNOXIndexedLocalCursor*>(&Cursor);
  ASSERT_NE(Indexed, nullptr);
  EXPECT_EQ(Indexed->GetActiveIndex(), 0);
  EXPECT_EQ(Indexed->ActiveIndexName(), u"People");
  EXPECT_EQ(Cursor.CursorColumns().Count(), 3);
  auto* RowOrder = dynamic_cast<TNOXLocalCursor*>(&OpenRowOrder());
  ASSERT_NE(RowOrder, nullptr);
  EXPECT_EQ(RowOrder->GetActiveIndex(), -1);
}

TEST_F(TLocalCursorTest, AnEmptyTableLeavesBothFlagsSetAndNoRow) {
  for (TNOXCursor* Cursor : {&OpenTable(*Database), &OpenRowOrder()}) {
    for (auto Move : {&TNOXCursor::First, &TNOXCursor::Last, &TNOXCursor::Next, &TNOXCursor::Prior}) {
      (Cursor->*Move)();
      EXPECT_TRUE(Cursor->GetBoF());
      EXPECT_TRUE(Cursor->GetEoF());
      EXPECT_EQ(Cursor->GetRowNumber(), 0);
    }
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Row->SetNumber(7);
    Cursor->GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->Number(), 0);
    EXPECT_EQ(Row->Status(), 0);
    EXPECT_EQ(Cursor->GetRowCount(), 0);
  }
}

TEST_F(TLocalCursorTest, RowsComeInIndexOrderOrInRowOrder) {
  TNOXCursor& Indexed = OpenTable(*Database);
  FillPeople(Indexed);
  EXPECT_EQ(Ids(Indexed), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Indexed.GetRowCount(), 3);
  Indexed.Last();
  EXPECT_EQ(CurrentId(Indexed), 3);
  EXPECT_TRUE(Indexed.GetEoF());
  Indexed.Prior();
  EXPECT_EQ(CurrentId(Indexed), 2);
  Indexed.Next();
  Indexed.Next();
  EXPECT_EQ(CurrentId(Indexed), 3);
  EXPECT_TRUE(Indexed.GetEoF());
  TNOXCursor& RowOrder = OpenRowOrder();
  EXPECT_EQ(Ids(RowOrder), (std::vector<int32_t>{3, 1, 2}));
  RowOrder.SetRowNumber(2);
  EXPECT_EQ(CurrentId(RowOrder), 1);
}

TEST_F(TLocalCursorTest, TheInsertedRowBecomesCurrentAndUpdatesAndDeletesFollowTheRow) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  EXPECT_EQ(CurrentId(Cursor), 2);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  Value(*Row, u"Name").SetAsString(u"Bobby");
  EXPECT_TRUE(Cursor.Update(*Row));
  Cursor.GetCurrentRow(*Row, false);
  EXPECT_EQ(Value(*Row, u"Name").AsString(), u"Bobby");
  Cursor.GetCurrentRow(*Row, true);
  EXPECT_TRUE(Cursor.Delete(*Row));
  EXPECT_EQ(Ids(Cursor), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Cursor.GetTotalRowCount(), 2);
}

// Two row-order cursors of one session over a table larger than its row cache, stepped in turns
// (both scans read past the cache): the leading one changes each tenth row it passes, and the one
// behind it shows every row once, in order, with the leader's changes.
TEST_F(TLocalCursorTest, TwoCursorsScanningALargeTableInTurnsSeeEachOthersChanges) {
  RunOnD(u"CREATE TABLE Wide (Id INTEGER, Pad CHAR(250))");
  RunOnD(u"INSERT INTO Wide (Id, Pad) VALUES (1, 'x')");
  int32_t Count = 1;
  for (; Count < 2048; Count *= 2) RunOnD(u"INSERT INTO Wide (Id, Pad) SELECT Id + " + IntegerToStr(Count) + u", Pad FROM Wide");
  constexpr int32_t Lead = 40;
  TNOXCursor& Leader = *Database->OpenQueryTable(u"", u"Wide", false);
  TNOXCursor& Follower = *Database->OpenQueryTable(u"", u"Wide", false);
  std::unique_ptr<TNOXCursorRow> Row = Leader.CreateRow(false);
  std::vector<int32_t> Seen;
  Leader.First();
  for (int32_t Step = 1; Step <= Count + Lead; ++Step) {
    if (!Leader.GetEoF()) {
      ASSERT_EQ(CurrentId(Leader), Step);
      if (Step % 10 == 0) {
        Leader.GetCurrentRow(*Row, true);
        Value(*Row, u"Id").SetAsInteger(-Step);
        ASSERT_TRUE(Leader.Update(*Row));
      }
      Leader.Next();
    }
    if (Step == Lead) Follower.First();
    if (Step < Lead || Follower.GetEoF()) continue;
    Seen.push_back(CurrentId(Follower));
    Follower.Next();
  }
  ASSERT_EQ(Seen.size(), size_t(Count));
  for (int32_t Id = 1; Id <= Count; ++Id) ASSERT_EQ(Seen[size_t(Id - 1)], Id % 10 == 0 ? -Id : Id) << Id;
  CloseTable(*Database, Follower);
  CloseTable(*Database, Leader);
}

// A key range over a table larger than its row cache (its walk reads runs past the cache): the
// rows another process changed or deleted since, and the session's own change in a transaction,
// are what the sum sees; after the rollback it sees the file's rows again.
TEST_F(TLocalCursorTest, AKeyRangeOverALargeTableSeesOtherProcessesAndItsOwnChanges) {
  RunOnD(u"CREATE TABLE Wide (Id INTEGER PRIMARY KEY, Amount INTEGER, Pad CHAR(250))");
  RunOnD(u"INSERT INTO Wide (Id, Amount, Pad) VALUES (1, 1, 'x')");
  DoubleTo4096(u"Wide", u"Pad");
  const String Sum = u"SELECT SUM(Amount) FROM Wide WHERE Id BETWEEN 1000 AND 3999";
  // 1000 + ... + 3999
  EXPECT_EQ(RunOnD(Sum), "rows\n7498500");
  InOtherProcess([](TNOXLocalDatabaseManager& Other) {
    for (const char16_t* Change : {u"UPDATE Wide SET Amount = 0 WHERE Id = 1500", u"DELETE FROM Wide WHERE Id = 3000"})
      if (RunSqlScriptStatement(Other, Change).rfind(u"error", 0) == 0) return 2;
    Other.Close(true);
    return 0;
  });
  EXPECT_EQ(RunOnD(Sum), "rows\n7494000");
  Database->StartTransaction({}, 0);
  RunOnD(u"UPDATE Wide SET Amount = Amount + 1000000 WHERE Id = 2000");
  EXPECT_EQ(RunOnD(Sum), "rows\n8494000");
  Database->Rollback();
  EXPECT_EQ(RunOnD(Sum), "rows\n7494000");
}

// A LIKE prefix on the indexed column of a table larger than its row cache: in every hundred rows
// it selects a lone row and a run of ten close after it, so its walk reads each lone row with the
// run in one span past the cache, across the rows it does not need. The rows another process
// changed, deleted or renamed since, and the session's own changes in a transaction (a lone row
// and a row inside a span, which the cache then holds), are what the count and sum see; after the
// rollback it sees the file's rows again.
TEST_F(TLocalCursorTest, ALikePrefixOverALargeTableSeesOtherProcessesAndItsOwnChanges) {
  RunOnD(u"CREATE TABLE Wide (Id INTEGER PRIMARY KEY, Name VARCHAR(20), Amount INTEGER, Pad CHAR(250))");
  RunOnD(u"INSERT INTO Wide (Id, Name, Amount, Pad) VALUES (1, 'n1', 1, 'x')");
  constexpr int32_t Rows = 4096;
  for (int32_t Count = 1; Count < Rows; Count *= 2) {
    const String Step = IntegerToStr(Count);
    RunOnD(u"INSERT INTO Wide (Id, Name, Amount, Pad) SELECT Id + " + Step + u", 'n' || CAST((Id + " + Step +
                       u") MOD 100 AS VARCHAR(10)), Amount + " + Step + u", Pad FROM Wide");
  }
  RunOnD(u"CREATE INDEX WideName ON Wide (Name)");
  // Names n3 and n30 to n39: Id 3 and 30 to 39 of every hundred; the amount is the Id.
  int64_t Count = 0, Sum = 0;
  for (int32_t Id = 1; Id <= Rows; ++Id)
    if (Id % 100 == 3 || Id % 100 / 10 == 3) ++Count, Sum += Id;
  const auto Expect = [](int64_t Selected, int64_t Total) { return "rows\n" + std::to_string(Selected) + "|" + std::to_string(Total); };
  const String Query = u"SELECT COUNT(*), SUM(Amount) FROM Wide WHERE Name LIKE 'n3%'";
  EXPECT_EQ(RunOnD(Query), Expect(Count, Sum));
  InOtherProcess([](TNOXLocalDatabaseManager& Other) {
    for (const char16_t* Change :
         {u"UPDATE Wide SET Amount = 0 WHERE Id = 1003", u"DELETE FROM Wide WHERE Id = 2035",
          u"UPDATE Wide SET Name = 'x3' WHERE Id = 3030", u"UPDATE Wide SET Name = 'n3' WHERE Id = 3050"})
      if (RunSqlScriptStatement(Other, Change).rfind(u"error", 0) == 0) return 2;
    Other.Close(true);
    return 0;
  });
  Count += -1 - 1 + 1;
  Sum += -1003 - 2035 - 3030 + 3050;
  EXPECT_EQ(RunOnD(Query), Expect(Count, Sum));
  Database->StartTransaction({}, 0);
  RunOnD(u"UPDATE Wide SET Amount = Amount + 1000000 WHERE Id = 2003 OR Id = 2036");
  EXPECT_EQ(RunOnD(Query), Expect(Count, Sum + 2000000));
  Database->Rollback();
  EXPECT_EQ(RunOnD(Query), Expect(Count, Sum));
}

// A filter on columns no index serves (one a CLOB) over a table larger than its row cache, plain
// and encrypted: its bitmap build reads runs past the cache, and must see the rows another process
// changed or deleted since, the session's own changes in a transaction (a thousand rows, more than
// the cache, and the table's rows inserted again), and after the rollback the file's rows again.
TEST_F(TLocalCursorTest, AFilterOverALargeTableSeesOtherProcessesAndItsOwnChanges) {
  for (const String Table : {u"Wide", u"Sealed"}) {
    SCOPED_TRACE(ToUtf8(Table));
    RunOnD(u"CREATE TABLE " + Table + u" (Id INTEGER, Amount INTEGER, Note CLOB, Pad CHAR(250))" +
                       (Table == u"Sealed" ? u" ENCRYPTED" : u""));
    RunOnD(u"INSERT INTO " + Table + u" (Id, Amount, Note, Pad) VALUES (1, 1, 'keep', 'x')");
    DoubleTo4096(Table, u"Note, Pad");
    const String Sum =
        u"SELECT SUM(Amount) FROM " + Table + u" WHERE Amount BETWEEN 1000 AND 3999 AND Note LIKE 'kee%'";
    // 1000 + ... + 3999
    EXPECT_EQ(RunOnD(Sum), "rows\n7498500");
    InOtherProcess([&](TNOXLocalDatabaseManager& Other) {
      for (const String& Change : {u"UPDATE " + Table + u" SET Amount = 0 WHERE Id = 1500",
                                   u"UPDATE " + Table + u" SET Note = 'drop' WHERE Id = 2500",
                                   u"DELETE FROM " + Table + u" WHERE Id = 3000"})
        if (RunSqlScriptStatement(Other, Change).rfind(u"error", 0) == 0) return 2;
      Other.Close(true);
      return 0;
    });
    EXPECT_EQ(RunOnD(Sum), "rows\n7491500");
    Database->StartTransaction({}, 0);
    // 1000 + ... + 1999 but 1500 leave, 100 comes in as 3999, and then each row passes twice.
    RunOnD(u"UPDATE " + Table + u" SET Note = 'drop' WHERE Id BETWEEN 1000 AND 1999");
    RunOnD(u"UPDATE " + Table + u" SET Amount = 3999 WHERE Id = 100");
    RunOnD(u"INSERT INTO " + Table + u" (Id, Amount, Note, Pad) SELECT Id + 4096, Amount, Note, Pad FROM " + Table);
    EXPECT_EQ(RunOnD(Sum), "rows\n" + std::to_string(2 * (7491500 - 1498000 + 3999)));
    Database->Rollback();
    EXPECT_EQ(RunOnD(Sum), "rows\n7491500");
  }
}

// An indexed walk over a table larger than its row cache whose rows lie in key order: each next
// row comes from the scan's run read ahead of it. Rows another process changed (a CLOB among them)
// or deleted after the run was read, and the session's own change in a transaction (a row the
// cache then holds), are what the walk shows; after the rollback it shows the file's row again.
TEST_F(TLocalCursorTest, AnIndexedWalkOverALargeTableSeesRowsChangedAfterItsRunWasRead) {
  RunOnD(u"CREATE TABLE Wide (Id INTEGER PRIMARY KEY, Amount INTEGER, Note CLOB, Pad CHAR(250))");
  RunOnD(u"INSERT INTO Wide (Id, Amount, Note, Pad) VALUES (1, 1, 'n', 'x')");
  DoubleTo4096(u"Wide", u"Note, Pad");
  TNOXCursor& Cursor = OpenTable(*Database, u"Wide");
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  const auto Column = [&](StringView Name) {
    Cursor.GetCurrentRow(*Row, false);
    return Value(*Row, Name).AsString();
  };
  const auto WalkTo = [&](int32_t Id) {
    while (CurrentId(Cursor) < Id) Cursor.Next();
    ASSERT_EQ(CurrentId(Cursor), Id);
  };
  Cursor.First();
  WalkTo(1000);
  InOtherProcess([](TNOXLocalDatabaseManager& Other) {
    for (const char16_t* Change : {u"UPDATE Wide SET Amount = 0 WHERE Id = 1001",
                                   u"UPDATE Wide SET Note = 'changed' WHERE Id = 1002", u"DELETE FROM Wide WHERE Id = 1003"})
      if (RunSqlScriptStatement(Other, Change).rfind(u"error", 0) == 0) return 2;
    Other.Close(true);
    return 0;
  });
  Cursor.Next();
  EXPECT_EQ(CurrentId(Cursor), 1001);
  EXPECT_EQ(Column(u"Amount"), u"0");
  Cursor.Next();
  EXPECT_EQ(Column(u"Note"), u"changed");
  Cursor.Next();
  EXPECT_EQ(CurrentId(Cursor), 1004);
  EXPECT_EQ(Column(u"Amount"), u"1004");

  WalkTo(2000);
  Database->StartTransaction({}, 0);
  RunOnD(u"UPDATE Wide SET Amount = -1, Note = 'mine' WHERE Id = 2001");
  Cursor.Next();
  EXPECT_EQ(CurrentId(Cursor), 2001);
  EXPECT_EQ(Column(u"Amount"), u"-1");
  EXPECT_EQ(Column(u"Note"), u"mine");
  WalkTo(2500);
  RunOnD(u"UPDATE Wide SET Amount = -1 WHERE Id = 2501");
  Database->Rollback();
  Cursor.Next();
  EXPECT_EQ(CurrentId(Cursor), 2501);
  EXPECT_EQ(Column(u"Amount"), u"2501");
  Cursor.Prior();
  Cursor.Prior();
  EXPECT_EQ(CurrentId(Cursor), 2499);
  CloseTable(*Database, Cursor);
}

TEST_F(TLocalCursorTest, ARowDeletedByAnotherSessionIsVisitedAsDeletedAndCannotBeLocked) {
  TNOXCursor& Cursor = OpenRowOrder();
  FillPeople(Cursor);
  OpenSecondSession();
  Cursor.First();
  EXPECT_EQ(CurrentId(Cursor), 3);
  DeleteElsewhere(1);
  Cursor.Next();
  EXPECT_EQ(CurrentId(Cursor), -1);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.GetCurrentRow(*Row, true); }, &Message), ErrRowDeleted);
  EXPECT_EQ(Message, u"The row has been deleted since last cached for the table People");
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcGetCurrentRow);
}

TEST_F(TLocalCursorTest, ARowDeletedByAnotherProcessIsVisitedAsDeletedAndCannotBeLocked) {
  TNOXCursor& Cursor = OpenRowOrder();
  FillPeople(Cursor);
  Cursor.Flush();
  Cursor.First();
  // The other process: a session of its own deletes the row with Id 1.
  InOtherProcess([](TNOXLocalDatabaseManager& Other) {
    TNOXCursor& OtherCursor = OpenTable(Other);
    OtherCursor.First();
    std::unique_ptr<TNOXCursorRow> Row = OtherCursor.CreateRow(false);
    OtherCursor.GetCurrentRow(*Row, false);
    const int Code = OtherCursor.Delete(*Row) ? 0 : 2;
    OtherCursor.Flush();
    return Code;
  });
  Cursor.Next();
  EXPECT_EQ(CurrentId(Cursor), -1);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.GetCurrentRow(*Row, true); }), ErrRowDeleted);
}

// Rows 1 to 6 (Grp = Id % 2) in four orders, one of them filtered; another session deletes the row
// a cursor stands on and the cursor moves once: Next lands on the row after it in the cursor's
// order, Prior on the row before it, and past either end the cursor stops with EoF or BoF.
TEST_F(TLocalCursorTest, AMoveFromARowDeletedElsewhereLandsOnItsNeighbour) {
  struct TOrder {
    const char16_t* Index;  // nullptr: row order without an index
    const char16_t* Filter;
    std::vector<int32_t> Ids;
  };
  const TOrder Orders[] = {{nullptr, nullptr, {1, 2, 3, 4, 5, 6}},
                           {nullptr, u"Id <> 2", {1, 3, 4, 5, 6}},
                           {u"", nullptr, {1, 2, 3, 4, 5, 6}},
                           {u"ByGrp", nullptr, {2, 4, 6, 1, 3, 5}}};
  struct TCase {
    const TOrder* Order;
    size_t At;
    bool Forward;
    String Table;
    TNOXCursor* Cursor;
  };
  std::vector<TCase> Cases;
  for (const TOrder& Order : Orders)
    for (size_t At : {size_t(0), size_t(2), Order.Ids.size() - 1})
      for (bool Forward : {true, false}) {
        const String Table = u"T" + IntegerToStr(int32_t(Cases.size()));
        AddPeopleTable(*Database, Table);
        TNOXCursor& Cursor = Order.Index == nullptr ? *Database->OpenQueryTable(u"", Table, false)
                                                    : OpenTable(*Database, Table);
        if (Order.Index != nullptr && *Order.Index != 0) Cursor.SetActiveIndexName(Order.Index);
        for (int32_t Id = 1; Id <= 6; ++Id) InsertPerson(Cursor, Id, u"p", Id % 2);
        if (Order.Filter != nullptr) Cursor.ActivateFilter(Cursor.CreateFilter(Order.Filter, false, false, false));
        Cases.push_back({&Order, At, Forward, Table, &Cursor});
      }
  OpenSecondSession();
  for (const TCase& Case : Cases) {
    const std::vector<int32_t>& Ids = Case.Order->Ids;
    SCOPED_TRACE(testing::Message() << (Case.Order->Index == nullptr ? "row order" : "index order")
                                    << (Case.Order->Filter == nullptr ? "" : ", filtered") << ", row "
                                    << Case.At + 1 << (Case.Forward ? ", Next" : ", Prior"));
    TNOXCursor& Cursor = *Case.Cursor;
    GoToId(Cursor, Ids[Case.At]);
    DeleteElsewhere(Ids[Case.At], Case.Table);
    Case.Forward ? Cursor.Next() : Cursor.Prior();
    const size_t Last = Ids.size() - 1;
    if (Case.Forward && Case.At == Last)
      EXPECT_TRUE(Cursor.GetEoF());
    else if (!Case.Forward && Case.At == 0)
      EXPECT_TRUE(Cursor.GetBoF());
    else
      EXPECT_EQ(CurrentId(Cursor), Ids[Case.Forward ? Case.At + 1 : Case.At - 1]);
  }
}

// Another session deletes the cursor's row and inserts one at the same place in the index: the
// cursor's Next goes on from there, neither repeating nor skipping a row.
TEST_F(TLocalCursorTest, AMoveFromARowReplacedElsewhereGoesOnFromItsPlace) {
  struct TCase {
    const char16_t* Index;
    int32_t Deleted, Inserted, InsertedGrp, After;
  };
  // By Grp the order is 2, 4, 1, 3, 5; a new row comes last among its Grp (its row identifier is
  // the highest).
  for (const TCase& Case : {TCase{u"", 3, 3, 1, 4}, TCase{u"ByGrp", 4, 6, 0, 6}, TCase{u"ByGrp", 5, 7, 1, 7}}) {
    SCOPED_TRACE(testing::Message() << "deleted " << Case.Deleted);
    TNOXCursor& Cursor = OpenTable(*Database);
    Cursor.Empty(true);
    InsertPeople(5);
    if (*Case.Index != 0) Cursor.SetActiveIndexName(Case.Index);
    GoToId(Cursor, Case.Deleted);
    OpenSecondSession();
    DeleteElsewhere(Case.Deleted);
    InsertPersonInOtherSession(u"People", Case.Inserted, u"new", Case.InsertedGrp);
    Cursor.Next();
    EXPECT_EQ(CurrentId(Cursor), Case.After);
    CloseTable(*Database, Cursor);
    SecondDatabase->Close(true);
    SecondDatabase = nullptr;
  }
}

// After a set UPDATE that changes the key of the active index and brings rows into a filter, a
// row-order and an indexed cursor with the filter active show the changed rows in their order; a
// cursor put on a row by number moves on from it both ways, and its own change that takes the
// row out of the filter leaves the row out of the walk.
TEST_F(TLocalCursorTest, CursorsWalkFromARowNumberAfterASetUpdateMovedKeysAndFilteredRows) {
  TNOXCursor& RowOrder = OpenRowOrder();
  FillPeople(RowOrder);
  InsertPerson(RowOrder, 4, u"Dan", 2);
  InsertPerson(RowOrder, 5, u"Eve", 2);
  TNOXCursor& Indexed = OpenTable(*Database);
  for (TNOXCursor* Cursor : {&RowOrder, &Indexed}) {
    const bool ByIndex = Cursor == &Indexed;
    SCOPED_TRACE(ByIndex ? "index order" : "row order");
    const int32_t Filter = Cursor->CreateFilter(u"Grp = 2", false, false, false);
    Cursor->ActivateFilter(Filter);
    EXPECT_EQ(Ids(*Cursor), (std::vector<int32_t>{1, 4, 5}));
    ASSERT_EQ(RunOnD(u"UPDATE People SET Id = Id + 10, Grp = 2 WHERE Grp = 1"), "affected 2");
    EXPECT_EQ(Ids(*Cursor), ByIndex ? (std::vector<int32_t>{1, 4, 5, 12, 13}) : (std::vector<int32_t>{13, 1, 12, 4, 5}));
    // Row 3 holds the person now numbered 12.
    Cursor->SetRowNumber(3);
    EXPECT_EQ(CurrentId(*Cursor), 12);
    Cursor->Next();
    EXPECT_EQ(CurrentId(*Cursor), ByIndex ? 13 : 4);
    Cursor->SetRowNumber(3);
    Cursor->Prior();
    EXPECT_EQ(CurrentId(*Cursor), ByIndex ? 5 : 1);
    Cursor->SetRowNumber(3);
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Cursor->GetCurrentRow(*Row, true);
    Value(*Row, u"Grp").SetAsInteger(1);
    ASSERT_TRUE(Cursor->Update(*Row));
    EXPECT_EQ(Ids(*Cursor), ByIndex ? (std::vector<int32_t>{1, 4, 5, 13}) : (std::vector<int32_t>{13, 1, 4, 5}));
    Cursor->DeactivateFilter(Filter);
    ASSERT_EQ(RunOnD(u"UPDATE People SET Id = Id - 10, Grp = 1 WHERE Id > 10"), "affected 2");
  }
}

// A prepared set UPDATE keeps its static target cursor from run to run, and its runs synchronise
// with nothing to read while their batch holds the table (in autocommit and inside a transaction).
// Between runs another session or another process changes, deletes and inserts rows: the next run
// updates the rows as they are then, a row-order cursor of the first session standing on the
// deleted row finds it gone, and a run that fails on a duplicate key changes nothing and leaves that
// cursor where it stood. (The prepared statement holds its table open: no one restructures it
// between runs.)
TEST_F(TLocalCursorTest, APreparedSetUpdateSeesWhatOthersChangedBetweenItsRuns) {
  int32_t Case = 0;
  for (const bool ByProcess : {false, true}) {
    for (const bool InTransaction : {false, true}) {
      SCOPED_TRACE(std::string(ByProcess ? "other process" : "other session") +
                   (InTransaction ? ", in a transaction" : ", autocommit"));
      const String Table = u"P" + IntegerToStr(++Case);
      const std::vector<String> Changes = {u"UPDATE " + Table + u" SET Grp = 100 WHERE Id = 3",
                                           u"DELETE FROM " + Table + u" WHERE Id = 4",
                                           u"INSERT INTO " + Table + u" (Id, Name, Grp) VALUES (6, 'Fay', 0)"};
      AddPeopleTable(*Database, Table);
      TNOXCursor& Rows = *Database->OpenQueryTable(u"", Table, false);
      FillPeople(Rows);
      InsertPerson(Rows, 4, u"Dan", 2);
      InsertPerson(Rows, 5, u"Eve", 2);
      Rows.Flush();
      std::unique_ptr<TNOXStatementManager> Update(
          Database->PrepareStatement(u"UPDATE " + Table + u" SET Grp = Grp + 1 WHERE Id >= 2"));
      const auto Run = [&](TNOXStatementManager& Statement) {
        if (InTransaction) Database->StartTransaction({}, 0);
        std::unique_ptr<TNOXCursor>(Statement.Execute());
        if (InTransaction) Database->Commit(true, false);
        return Statement.AffectedRowCount();
      };
      EXPECT_EQ(Run(*Update), 4);
      GoToId(Rows, 4);
      Elsewhere(ByProcess, Changes);
      EXPECT_EQ(Run(*Update), 4);
      EXPECT_EQ(RunOnD(u"SELECT Id, Grp FROM " + Table + u" ORDER BY Id"), "rows\n1|2\n2|3\n3|101\n5|4\n6|1");
      std::unique_ptr<TNOXCursorRow> Row = Rows.CreateRow(false);
      EXPECT_EQ(ErrorCodeOf([&] { Rows.GetCurrentRow(*Row, true); }), ErrRowDeleted);
      // Every row would take Id 3: the run fails whole and the cursor stays on its row.
      GoToId(Rows, 5);
      std::unique_ptr<TNOXStatementManager> Clash(
          Database->PrepareStatement(u"UPDATE " + Table + u" SET Id = 3 WHERE Id >= 2"));
      EXPECT_NE(ErrorCodeOf([&] { Run(*Clash); }), 0);
      if (InTransaction) Database->Rollback();
      EXPECT_EQ(CurrentId(Rows), 5);
      EXPECT_EQ(RunOnD(u"SELECT Id, Grp FROM " + Table + u" ORDER BY Id"), "rows\n1|2\n2|3\n3|101\n5|4\n6|1");
      Clash.reset();
      Update.reset();
      CloseTable(*Database, Rows);
    }
  }
}

TEST_F(TLocalCursorTest, FilteredNavigationFollowsTheVisibleRowsOnly) {
  TNOXCursor& RowOrder = OpenRowOrder();
  FillPeople(RowOrder);
  InsertPerson(RowOrder, 4, u"Dan", 2);
  TNOXCursor& Indexed = OpenTable(*Database);
  for (TNOXCursor* Cursor : {&RowOrder, &Indexed}) {
    const bool ByIndex = Cursor == &Indexed;
    SCOPED_TRACE(ByIndex ? "index order" : "row order");
    const int32_t Handle = Cursor->CreateFilter(u"Grp = 2", false, false, false);
    Cursor->ActivateFilter(Handle);
    EXPECT_EQ(Ids(*Cursor), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(Cursor->GetRowCount(), 2);
    Cursor->Last();
    EXPECT_EQ(CurrentId(*Cursor), 4);
    // Past the last visible row the row stays and EoF is set.
    Cursor->Next();
    EXPECT_EQ(CurrentId(*Cursor), 4);
    EXPECT_TRUE(Cursor->GetEoF());
    Cursor->Prior();
    EXPECT_EQ(CurrentId(*Cursor), 1);
    Cursor->Prior();
    EXPECT_EQ(CurrentId(*Cursor), 1);
    EXPECT_TRUE(Cursor->GetBoF());
    Cursor->DeactivateFilter(Handle);
    Cursor->ActivateFilter(Cursor->CreateFilter(u"Grp = 9", false, false, false));
    for (auto Move : {&TNOXCursor::First, &TNOXCursor::Last}) {
      (Cursor->*Move)();
      EXPECT_TRUE(Cursor->GetBoF());
      EXPECT_TRUE(Cursor->GetEoF());
      EXPECT_EQ(Cursor->GetRowNumber(), 0);
    }
  }
}

TEST_F(TLocalCursorTest, AnEditFirstTakesInTheChangesOfOtherSessions) {
  TNOXCursor& Cursor = OpenRowOrder();
  FillPeople(Cursor);
  Cursor.ActivateFilter(Cursor.CreateFilter(u"Grp = 2", false, false, false));
  ASSERT_EQ(Ids(Cursor), (std::vector<int32_t>{1}));
  OpenSecondSession();
  TNOXCursor& Other = OpenTable(*SecondDatabase);
  InsertPerson(Other, 5, u"Eve", 2);
  CloseTable(*SecondDatabase, Other);
  // The insert is the cursor's first work since the other session's: both new rows pass its filter.
  InsertPerson(Cursor, 4, u"Dan", 2);
  EXPECT_EQ(Cursor.GetRowCount(), 3);
  EXPECT_EQ(Ids(Cursor), (std::vector<int32_t>{1, 5, 4}));
}

// ---- row locks seen from a second session ----

TEST_F(TLocalCursorTest, APessimisticEditLockEndsWithCancelUpdateOrDelete) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  using TEnd = std::function<void()>;
  const std::vector<std::pair<const char*, TEnd>> Ends = {
      {"Cancel", [&] { Cursor.Cancel(*Row); }},
      {"Update",
       [&] {
         Value(*Row, u"Name").SetAsString(u"Changed");
         EXPECT_TRUE(Cursor.Update(*Row));
       }},
      {"Delete", [&] { EXPECT_TRUE(Cursor.Delete(*Row)); }},
  };
  for (const auto& [Name, End] : Ends) {
    SCOPED_TRACE(Name);
    GoToId(Cursor, 2);
    Cursor.GetCurrentRow(*Row, true);
    EXPECT_TRUE(LockedElsewhere(2));
    End();
    if (CurrentId(Cursor) == 2) {
      EXPECT_FALSE(LockedElsewhere(2));
    }
  }
  // The deleted row's slot is reused by the next insert: no lock came with it.
  InsertPerson(Cursor, 9, u"Ida", 3);
  EXPECT_FALSE(LockedElsewhere(9));
}

// Under the pessimistic protocol an update through a row read without an edit lock is made and
// reported as made (before, the row was written and the update then failed on the missing lock),
// inside a transaction too; the row is left unlocked, and its new values are what a read shows.
TEST_F(TLocalCursorTest, APessimisticUpdateWithoutAnEditLockIsReportedAsMade) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  for (bool InTransaction : {false, true}) {
    SCOPED_TRACE(InTransaction ? "transaction" : "no transaction");
    const String Name = InTransaction ? u"Inside" : u"Outside";
    if (InTransaction) Database->StartTransaction({}, 0);
    GoToId(Cursor, 2);
    Cursor.GetCurrentRow(*Row, false);
    Value(*Row, u"Name").SetAsString(Name);
    EXPECT_EQ(ErrorCodeOf([&] { EXPECT_TRUE(Cursor.Update(*Row)); }), 0);
    if (InTransaction) Database->Commit(false, false);
    EXPECT_FALSE(LockedElsewhere(2));
    GoToId(Cursor, 2);
    Cursor.GetCurrentRow(*Row, false);
    EXPECT_EQ(Value(*Row, u"Name").AsString(), Name);
  }
}

TEST_F(TLocalCursorTest, AnExplicitLockOutlivesAnUpdateUntilUnlockRow) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  GoToId(Cursor, 1);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, false);
  Cursor.LockRow(*Row, -1, -1);
  EXPECT_TRUE(Cursor.GetRowLocked());
  Cursor.GetCurrentRow(*Row, true);
  Value(*Row, u"Grp").SetAsInteger(7);
  EXPECT_TRUE(Cursor.Update(*Row));
  EXPECT_TRUE(LockedElsewhere(1));
  Cursor.UnlockRow(*Row);
  EXPECT_FALSE(LockedElsewhere(1));
  EXPECT_FALSE(Cursor.GetRowLocked());
}

TEST_F(TLocalCursorTest, InATransactionAnEditLockLastsUntilCommitOrRollback) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  for (bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Database->StartTransaction({}, 0);
    GoToId(Cursor, 3);
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Row, true);
    Value(*Row, u"Name").SetAsString(u"Changed");
    EXPECT_TRUE(Cursor.Update(*Row));
    EXPECT_TRUE(LockedElsewhere(3));
    if (Commit)
      Database->Commit(false, false);
    else
      Database->Rollback();
    EXPECT_FALSE(LockedElsewhere(3));
  }
}

// An edit lock taken inside a transaction lasts until its holder's Update or Cancel, past the
// transaction's COMMIT or ROLLBACK, as one taken before it does: no session or process changes the
// row under the edit (before, the transaction's end released it, another session could lock the row
// and another process's UPDATE changed it). The refused UPDATE changed none of its rows, and the
// holder's update then writes its row and gives the lock back.
TEST_F(TLocalCursorTest, AnEditLockTakenInATransactionLastsUntilItsHoldersUpdate) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  const String Others = u"SELECT Id, Name, Grp FROM People ORDER BY Id";
  for (bool Commit : {true, false}) {
    for (bool ByProcess : {false, true}) {
      SCOPED_TRACE(std::string(Commit ? "commit" : "rollback") + (ByProcess ? ", another process" : ", another session"));
      Database->StartTransaction({}, 0);
      GoToId(Cursor, 1);
      std::unique_ptr<TNOXCursorRow> Changed = Cursor.CreateRow(false);
      Cursor.GetCurrentRow(*Changed, true);
      Value(*Changed, u"Grp").SetAsInteger(Value(*Changed, u"Grp").AsInteger() + 10);
      ASSERT_TRUE(Cursor.Update(*Changed));
      GoToId(Cursor, 2);
      std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
      Cursor.GetCurrentRow(*Row, true);
      if (Commit)
        Database->Commit(false, false);
      else
        Database->Rollback();
      EXPECT_FALSE(LockedElsewhere(1));
      EXPECT_TRUE(LockedElsewhere(2));
      const std::string Before = RunOnD(Others);
      EXPECT_EQ(ErrorElsewhere(ByProcess, u"UPDATE People SET Grp = Grp + 1 WHERE Id BETWEEN 1 AND 3"), ErrRowLock);
      EXPECT_EQ(RunOnD(Others), Before);
      const String Name = Commit ? u"Committed" : u"Rolled back";
      Value(*Row, u"Name").SetAsString(Name);
      EXPECT_EQ(ErrorCodeOf([&] { EXPECT_TRUE(Cursor.Update(*Row)); }), 0);
      EXPECT_FALSE(LockedElsewhere(2));
      GoToId(Cursor, 2);
      Cursor.GetCurrentRow(*Row, false);
      EXPECT_EQ(Value(*Row, u"Name").AsString(), Name);
      EXPECT_EQ(Value(*Row, u"Grp").AsInteger(), 1);
    }
  }
}

// An edit lock taken inside a transaction on a row the transaction changed holds the row's
// unwritten image: after a ROLLBACK threw that away, the lock is still held, the holder's update
// is refused (1008) instead of writing over the row, and its cancel gives the lock back.
TEST_F(TLocalCursorTest, AnEditOfARowWhoseChangeWasRolledBackIsRefusedAndKeepsItsLockUntilCancel) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  Database->StartTransaction({}, 0);
  GoToId(Cursor, 2);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  Value(*Row, u"Name").SetAsString(u"Thrown away");
  ASSERT_TRUE(Cursor.Update(*Row));
  Cursor.GetCurrentRow(*Row, true);
  Database->Rollback();
  EXPECT_TRUE(LockedElsewhere(2));
  Value(*Row, u"Name").SetAsString(u"Over it");
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Update(*Row); }), ErrRowModified);
  EXPECT_TRUE(LockedElsewhere(2));
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Cancel(*Row); }), 0);
  EXPECT_FALSE(LockedElsewhere(2));
  GoToId(Cursor, 2);
  Cursor.GetCurrentRow(*Row, false);
  EXPECT_EQ(Value(*Row, u"Name").AsString(), u"Bob");
}

// An edit lock of a row the transaction inserted (locked as a byte of the run of its inserts)
// outlives the COMMIT as one of any other row: the run's release leaves that byte held in this
// process and in the kernel, frees its neighbours, and the holder's update gives it back in both.
TEST_F(TLocalCursorTest, AnEditLockOfARowInsertedInTheTransactionOutlivesItsCommit) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  Database->StartTransaction({}, 0);
  for (int32_t Id = 11; Id <= 15; ++Id) InsertPerson(Cursor, Id, u"New", 1);
  GoToId(Cursor, 13);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  Database->Commit(false, false);
  EXPECT_TRUE(LockedElsewhere(13));
  EXPECT_FALSE(LockedElsewhere(12));
  EXPECT_FALSE(LockedElsewhere(14));
  EXPECT_EQ(ErrorElsewhere(true, u"UPDATE People SET Grp = Grp + 1 WHERE Id = 13"), ErrRowLock);
  EXPECT_EQ(ErrorElsewhere(true, u"UPDATE People SET Grp = Grp + 1 WHERE Id IN (11, 12, 14, 15)"), 0);
  Value(*Row, u"Name").SetAsString(u"Edited");
  EXPECT_EQ(ErrorCodeOf([&] { EXPECT_TRUE(Cursor.Update(*Row)); }), 0);
  EXPECT_FALSE(LockedElsewhere(13));
  EXPECT_EQ(ErrorElsewhere(true, u"UPDATE People SET Grp = Grp + 1 WHERE Id = 13"), 0);
  for (int32_t Id : {12, 13, 14}) {
    GoToId(Cursor, Id);
    Cursor.GetCurrentRow(*Row, false);
    EXPECT_EQ(Value(*Row, u"Name").AsString(), Id == 13 ? u"Edited" : u"New") << Id;
    EXPECT_EQ(Value(*Row, u"Grp").AsInteger(), 2) << Id;
  }
}

// The same for a transaction that changed so many rows apart that its locks were joined into runs
// over the rows between: the edit lock of a row inside such a run outlives the COMMIT alone.
TEST_F(TLocalCursorTest, AnEditLockInsideTheRunsOfAManyRowTransactionOutlivesItsCommit) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  for (int32_t Id = 100; Id < 300; ++Id) InsertPerson(Cursor, Id, u"Row", 0);
  OpenSecondSession();
  Database->StartTransaction({}, 0);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  for (int32_t Id = 101; Id < 300; Id += 2) {
    GoToId(Cursor, Id);
    Cursor.GetCurrentRow(*Row, true);
    Value(*Row, u"Grp").SetAsInteger(1);
    ASSERT_TRUE(Cursor.Update(*Row));
  }
  GoToId(Cursor, 200);
  Cursor.GetCurrentRow(*Row, true);
  Database->Commit(false, false);
  EXPECT_TRUE(LockedElsewhere(200));
  EXPECT_FALSE(LockedElsewhere(199));
  EXPECT_FALSE(LockedElsewhere(201));
  EXPECT_EQ(ErrorElsewhere(true, u"UPDATE People SET Grp = Grp + 1 WHERE Id = 200"), ErrRowLock);
  EXPECT_EQ(ErrorElsewhere(true, u"UPDATE People SET Grp = Grp + 1 WHERE Id BETWEEN 100 AND 199 OR Id > 200"), 0);
  Value(*Row, u"Name").SetAsString(u"Edited");
  EXPECT_EQ(ErrorCodeOf([&] { EXPECT_TRUE(Cursor.Update(*Row)); }), 0);
  EXPECT_FALSE(LockedElsewhere(200));
  EXPECT_EQ(ErrorElsewhere(true, u"UPDATE People SET Grp = Grp + 1 WHERE Id = 200"), 0);
  GoToId(Cursor, 200);
  Cursor.GetCurrentRow(*Row, false);
  EXPECT_EQ(Value(*Row, u"Name").AsString(), u"Edited");
  EXPECT_EQ(Value(*Row, u"Grp").AsInteger(), 1);
}

// A cursor closed inside a transaction while it edits a row leaves its edit lock to the
// transaction, whose COMMIT or ROLLBACK releases it, whether the edit began before the transaction
// or inside it (before, an edit lock taken before stayed held by the closed cursor until the table
// closed: no cursor of any session could lock the row again).
TEST_F(TLocalCursorTest, ACursorClosedInATransactionLeavesItsEditLockToTheTransaction) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  for (bool EditedBefore : {true, false}) {
    for (bool Commit : {true, false}) {
      SCOPED_TRACE(std::string(EditedBefore ? "edit before" : "edit inside") + (Commit ? ", commit" : ", rollback"));
      TNOXCursor& Editor = OpenTable(*Database);
      if (!EditedBefore) Database->StartTransaction({}, 0);
      GoToId(Editor, 2);
      std::unique_ptr<TNOXCursorRow> Row = Editor.CreateRow(false);
      Editor.GetCurrentRow(*Row, true);
      Row.reset();
      if (EditedBefore) Database->StartTransaction({}, 0);
      CloseTable(*Database, Editor);
      EXPECT_TRUE(LockedElsewhere(2));
      if (Commit)
        Database->Commit(false, false);
      else
        Database->Rollback();
      EXPECT_FALSE(LockedElsewhere(2));
      GoToId(Cursor, 2);
      Row = Cursor.CreateRow(false);
      EXPECT_EQ(ErrorCodeOf([&] { Cursor.GetCurrentRow(*Row, true); }), 0);
      EXPECT_EQ(ErrorCodeOf([&] { Cursor.Cancel(*Row); }), 0);
    }
  }
}

// A row read from the file's committed contents while the table held unwritten changes of another
// row is still the row after those changes are thrown away (a ROLLBACK, an aborted batch): its
// update goes through (before, it failed with 1008 as if the row had been read from the changes).
TEST_F(TLocalCursorTest, ARowReadFromCommittedDataOutlivesTheThrowAwayOfOtherChanges) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  auto& Writer = dynamic_cast<TNOXLocalCursor&>(OpenTable(*Database));
  const std::vector<std::pair<const char16_t*, std::pair<std::function<void()>, std::function<void()>>>> Spans = {
      {u"transaction", {[&] { Database->StartTransaction({}, 0); }, [&] { Database->Rollback(); }}},
      {u"batch", {[&] { Writer.BeginUpdate(); }, [&] { Writer.AbortUpdate(); }}},
  };
  for (const auto& [Name, Span] : Spans) {
    SCOPED_TRACE(ToUtf8(Name));
    Span.first();
    GoToId(Writer, 1);
    std::unique_ptr<TNOXCursorRow> Changed = Writer.CreateRow(false);
    Writer.GetCurrentRow(*Changed, true);
    Value(*Changed, u"Name").SetAsString(u"Thrown away");
    ASSERT_TRUE(Writer.Update(*Changed));
    GoToId(Cursor, 2);
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Row, false);
    Span.second();
    Value(*Row, u"Name").SetAsString(Name);
    EXPECT_EQ(ErrorCodeOf([&] { EXPECT_TRUE(Cursor.Update(*Row)); }), 0);
    GoToId(Cursor, 2);
    Cursor.GetCurrentRow(*Row, false);
    EXPECT_EQ(Value(*Row, u"Name").AsString(), Name);
  }
}

// The end of a transaction leaves alone the locks it did not take for itself: an explicit lock
// of a row it changed, and an edit lock taken before it began, last until their holder gives them
// back (before, COMMIT and ROLLBACK released both, and the UnlockRow after them raised 1006).
TEST_F(TLocalCursorTest, AnExplicitLockAndAnEditLockTakenBeforeOutliveTheTransaction) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  for (bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    GoToId(Cursor, 2);
    std::unique_ptr<TNOXCursorRow> Edited = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Edited, true);
    Database->StartTransaction({}, 0);
    GoToId(Cursor, 1);
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Row, true);
    Value(*Row, u"Name").SetAsString(u"Changed");
    EXPECT_TRUE(Cursor.Update(*Row));
    Cursor.GetCurrentRow(*Row, false);
    Cursor.LockRow(*Row, -1, -1);
    if (Commit)
      Database->Commit(false, false);
    else
      Database->Rollback();
    EXPECT_TRUE(LockedElsewhere(1));
    EXPECT_TRUE(LockedElsewhere(2));
    EXPECT_EQ(ErrorCodeOf([&] { Cursor.UnlockRow(*Row); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor.Cancel(*Edited); }), 0);
    EXPECT_FALSE(LockedElsewhere(1));
    EXPECT_FALSE(LockedElsewhere(2));
  }
}

TEST_F(TLocalCursorTest, OptimisticUpdatesOfRowsChangedOrDeletedSinceReadingRaise) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  AdminSession->SetRowLockProtocol(rpOptimistic);
  AdminSession->SetDetectRowChanges(true);
  OpenSecondSession();
  GoToId(Cursor, 1);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  EXPECT_FALSE(LockedElsewhere(1));
  {
    TNOXCursor& Other = OpenTable(*SecondDatabase);
    GoToId(Other, 1);
    std::unique_ptr<TNOXCursorRow> OtherRow = Other.CreateRow(false);
    Other.GetCurrentRow(*OtherRow, true);
    Value(*OtherRow, u"Name").SetAsString(u"Theirs");
    ASSERT_TRUE(Other.Update(*OtherRow));
    CloseTable(*SecondDatabase, Other);
  }
  Value(*Row, u"Name").SetAsString(u"Mine");
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Update(*Row); }), ErrRowModified);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcUpdateRow);
  GoToId(Cursor, 2);
  Cursor.GetCurrentRow(*Row, true);
  DeleteElsewhere(2);
  Value(*Row, u"Name").SetAsString(u"Mine");
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Update(*Row); }), ErrRowDeleted);
  EXPECT_FALSE(LockedElsewhere(1));
}

// Without change detection an edit writes its whole row as it read it, over another session's
// change of an indexed column the edit left alone: the index must follow the row written.
TEST_F(TLocalCursorTest, AnUndetectedOptimisticUpdateOverAnotherSessionsKeyChangeKeepsTheIndexRight) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  AdminSession->SetRowLockProtocol(rpOptimistic);
  AdminSession->SetDetectRowChanges(false);
  OpenSecondSession();
  GoToId(Cursor, 1);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  {
    TNOXCursor& Other = OpenTable(*SecondDatabase);
    GoToId(Other, 1);
    std::unique_ptr<TNOXCursorRow> OtherRow = Other.CreateRow(false);
    Other.GetCurrentRow(*OtherRow, true);
    Value(*OtherRow, u"Grp").SetAsInteger(7);
    ASSERT_TRUE(Other.Update(*OtherRow));
    CloseTable(*SecondDatabase, Other);
  }
  Value(*Row, u"Name").SetAsString(u"Mine");
  ASSERT_TRUE(Cursor.Update(*Row));
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE People", true)), "result FALSE");
  EXPECT_EQ(RunOnD(u"SELECT Id, Name FROM People WHERE Grp = 2"), RunOnD(u"SELECT Id, Name FROM People WHERE Grp + 0 = 2"));
  EXPECT_EQ(RunOnD(u"SELECT Id FROM People WHERE Grp = 7"), RunOnD(u"SELECT Id FROM People WHERE Grp + 0 = 7"));
}

TEST_F(TLocalCursorTest, AReadOnlyCursorRefusesChangesAndEmptyRemovesEveryRow) {
  TNOXCursor& Writable = OpenTable(*Database);
  FillPeople(Writable);
  TNOXCursor& ReadOnly = *Database->OpenTable(u"", u"People", true, false);
  ReadOnly.First();
  std::unique_ptr<TNOXCursorRow> Row = ReadOnly.CreateRow(false);
  ReadOnly.GetCurrentRow(*Row, false);
  const std::vector<std::pair<int32_t, std::function<void()>>> Changes = {
      {fcInsertRow, [&] { ReadOnly.Insert(*Row); }},
      {fcUpdateRow, [&] { ReadOnly.Update(*Row); }},
      {fcDeleteRow, [&] { ReadOnly.Delete(*Row); }},
      {fcEmptyCursor, [&] { ReadOnly.Empty(false); }},
  };
  for (const auto& [Code, Change] : Changes) {
    EXPECT_EQ(ErrorCodeOf(Change), ErrCursor);
    EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, Code);
  }
  EXPECT_EQ(Ids(ReadOnly).size(), 3u);
  Writable.Empty(false);
  EXPECT_TRUE(Ids(Writable).empty());
  EXPECT_TRUE(Ids(ReadOnly).empty());
}

// ---- refresh, locate, reset ----

TEST_F(TLocalCursorTest, RefreshSeesARowInsertedByAnotherSession) {
  TNOXCursor& Cursor = OpenTable(*Database);
  FillPeople(Cursor);
  OpenSecondSession();
  EXPECT_FALSE(Cursor.Refresh());
  {
    TNOXCursor& Other = OpenTable(*SecondDatabase);
    InsertPerson(Other, 4, u"Dan", 2);
    CloseTable(*SecondDatabase, Other);
  }
  EXPECT_TRUE(Cursor.Refresh());
  EXPECT_EQ(Ids(Cursor), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(TLocalCursorTest, LocateFindsTheFirstEqualRowWithAndWithoutAnIndex) {
  for (TNOXCursor* Cursor : {&OpenTable(*Database), &OpenRowOrder()}) {
    if (Cursor->GetTotalRowCount() == 0) FillPeople(*Cursor);
    struct TCase {
      const char16_t* Columns;
      const char16_t* Text;
      bool Found;
      int32_t Id;
    };
    for (const TCase& Case : {TCase{u"Id", u"3", true, 3}, TCase{u"Name", u"Bob", true, 2},
                              TCase{u"Grp", u"2", true, 1}, TCase{u"Name", u"Zed", false, 0}}) {
      SCOPED_TRACE(ToUtf8(String(Case.Columns) + u"=" + Case.Text));
      std::unique_ptr<TNOXMappedCursorColumns> Columns = Cursor->GetColumnsForNames(Case.Columns);
      TNOXContainedCursorColumnValues Values(Columns.get());
      Values[0].SetAsString(Case.Text);
      EXPECT_EQ(Cursor->Locate(*Columns, Values, 0, false), Case.Found);
      if (Case.Found) {
        EXPECT_EQ(CurrentId(*Cursor), Case.Id);
      }
    }
  }
}

TEST_F(TLocalCursorTest, AClosedCursorRefusesWorkAndClosesOnce) {
  auto& Cursor = static_cast<TNOXLocalCursor&>(OpenTable(*Database));
  FillPeople(Cursor);
  Cursor.Close();
  Cursor.Close();
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.First(); }, &Message), ErrCursor);
  EXPECT_EQ(Message, u"An error occurred with the cursor People (An attempt was made to access a closed cursor)");
}

TEST_F(TLocalCursorTest, AFailingResetRaisesFromCloseAndIsOnlyLoggedByTheDestructor) {
  // A row lock the table does not hold cannot be released: the reset fails on it.
  auto& Closed = static_cast<TNOXLocalCursor&>(OpenTable(*Database));
  Closed.RowLocks().Add(&Closed, 99, true);
  EXPECT_EQ(ErrorCodeOf([&] { Closed.Close(); }), ErrRowUnlock);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcFreeCursor);
  EXPECT_EQ(ErrorCodeOf([&] { Closed.Close(); }), 0);
  CloseTable(*Database, Closed);
  TNOXCursor& Freed = OpenTable(*Database);
  Freed.RowLocks().Add(&Freed, 99, true);
  const size_t Events = LoggedEvents(*AdminSession).size();
  EXPECT_NO_THROW(CloseTable(*Database, Freed));
  ASSERT_GT(LoggedEvents(*AdminSession).size(), Events);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcFreeCursor);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().ErrorCode, ErrRowUnlock);
}

TEST_F(TLocalCursorTest, TheSeventhViewOfACursorRaises902) {
  auto& Cursor = static_cast<TNOXLocalCursor&>(OpenTable(*Database));
  // The table's own manager stands in for the views; each reference is opened once more, as the
  // cursor's reset closes it.
  TNOXVirtualTableManager* Manager = Cursor.TableManager();
  for (int32_t i = 0; i < MaxCursorViewManagers; ++i) {
    Manager->Open(false);
    Cursor.AddViewManager(Manager);
  }
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.AddViewManager(Manager); }, &Message), ErrView);
  EXPECT_EQ(Message, u"An error occurred with the view People (Views cannot be nested more than 6 levels deep)");
  EXPECT_EQ(Cursor.NumViewManagers(), MaxCursorViewManagers);
}
// Emptying a table through a cursor deletes every row: a user without the DELETE privilege on it is
// refused and the rows stay, while his queries, whose private result tables are emptied the same
// way, still run; once granted the privilege (seen at his next open), his Empty goes through.
TEST_F(TLocalCursorTest, EmptyNeedsTheDeletePrivilege) {
  FillPeople(OpenTable(*Database));
  using M = TNOXLocalDatabaseManager;
  AdminSession->GrantRole(PlainUserName, u"Public");
  Database->RevokePrivilege(u"Public", u"People", M::otTable, prAll);
  Database->GrantPrivilege(PlainUserName, u"People", M::otTable, prSelect);
  TNOXLocalDatabaseManager& AnnDatabase = OpenDatabase(*UserSession, u"d");
  TNOXCursor& Cursor = OpenTable(AnnDatabase);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Empty(false); }), ErrNoPrivilege);
  EXPECT_EQ(Ids(Cursor), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(AnnDatabase, u"SELECT Grp, COUNT(*) FROM People GROUP BY Grp")), "rows\n1|2\n2|1");
  CloseTable(AnnDatabase, Cursor);
  AnnDatabase.Close(false);
  Database->GrantPrivilege(PlainUserName, u"People", M::otTable, prDelete);
  TNOXLocalDatabaseManager& Granted = OpenDatabase(*UserSession, u"d");
  TNOXCursor& Emptied = OpenTable(Granted);
  Emptied.Empty(false);
  EXPECT_TRUE(Ids(Emptied).empty());
  CloseTable(Granted, Emptied);
  Granted.Close(false);
}
// A cursor whose active index is over a computed column: a row changed inside a key range is
// kept or dropped by its new computed key, and a cursor is set to the row values of an edit row
// (which hold no computed values) by the key its computed column takes.
TEST_F(TLocalCursorTest, AKeyRangeAndRowValuesOnAComputedColumnTakeTheRowsComputedKey) {
  RunOnD(u"CREATE TABLE Cx (Id INTEGER PRIMARY KEY, I INTEGER, X INTEGER COMPUTED ALWAYS AS I * 2)");
  RunOnD(u"CREATE INDEX CxX ON Cx (X)");
  RunOnD(u"INSERT INTO Cx (Id, I) VALUES (1, 5), (2, 1), (3, 3), (4, 2)");
  auto& Cursor = static_cast<TNOXIndexedLocalCursor&>(OpenTable(*Database, u"Cx"));
  Cursor.SetActiveIndexName(u"CxX");
  auto Bound = [&](int32_t X) {
    auto Key = std::make_unique<TNOXContainedCursorKeyValues>(&Cursor);
    Key->Add(Key->CreateValue(0).release());
    (*Key)[0].SetAsInteger(X);
    return Key;
  };
  Cursor.SetRange(*Bound(2), *Bound(6));
  EXPECT_EQ(Ids(Cursor), (std::vector<int32_t>{2, 4, 3}));
  GoToId(Cursor, 4);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, false);
  Value(*Row, u"I").SetAsInteger(9);
  ASSERT_TRUE(Cursor.Update(*Row));
  EXPECT_EQ(Ids(Cursor), (std::vector<int32_t>{2, 3}));
  Cursor.CancelRange();
  std::unique_ptr<TNOXCursorRow> Probe = Cursor.CreateRow(false);
  Value(*Probe, u"Id").SetAsInteger(3);
  Value(*Probe, u"I").SetAsInteger(3);
  Cursor.SetToRowValues(Probe->Values());
  EXPECT_EQ(CurrentId(Cursor), 3);
  CloseTable(*Database, Cursor);
}

}  // namespace
}  // namespace nox::test
