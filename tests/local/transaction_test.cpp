// Transactions of the local database manager: which tables START TRANSACTION locks and in which
// order, its errors (a second start, a name that does not resolve, a table another process holds),
// COMMIT that keeps its locks, and what another session sees of changes before and after COMMIT
// and ROLLBACK, through the manager and through the evaluator's statements.
#include <filesystem>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "noxerror.h"
#include "noxlocalevaluator.h"
#include "noxstring.h"
#include "validater_fixtures.h"
#include "error_fixtures.h"

namespace nox::test {
namespace {

class TTransactionTest : public TDiskDatabaseTest {
protected:
  // Database d with tables t1 to t<Count>; table k has lock slot k.
  TNOXLocalDatabaseManager& DatabaseWithTables(int32_t Count) {
    CreateDiskDatabase(u"d", u"d");
    TNOXLocalDatabaseManager& Manager = OpenDiskDatabase(*AdminSession, u"d");
    for (int32_t K = 1; K <= Count; ++K) AddKeyedTable(Manager, FromUtf8("t" + std::to_string(K)));
    return Manager;
  }
  static TNOXBaseTable& Table(TNOXLocalDatabaseManager& Manager, StringView Name) {
    return *static_cast<TNOXBaseTable*>(Manager.Catalog().DefaultSchema()->Tables().FindByName(Name, true));
  }
  // The names of the transaction list in its order.
  static std::vector<String> Listed(TNOXLocalDatabaseManager& Manager) {
    std::vector<String> Names;
    TNOXReferencedTables& Tables = Manager.Catalog().DefaultSchema()->TransactionTables();
    for (int32_t I = 0; I < Tables.Count(); ++I) Names.push_back(Tables.GetTable(I)->GetName());
    return Names;
  }
  // The tables of Manager's database that hold a transaction lock, with their lock counts.
  static std::vector<std::pair<String, int32_t>> TransactionLocked(TNOXLocalDatabaseManager& Manager) {
    std::vector<std::pair<String, int32_t>> Locked;
    TNOXBaseTables& Tables = Manager.Catalog().DefaultSchema()->Tables();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TNOXBaseTable* T = Tables.GetTable(I);
      if (T->IsLocked(lsTransactionLocked)) Locked.emplace_back(T->GetName(), T->TransactionLockCount());
    }
    return Locked;
  }
  static bool DatabaseLocked(TNOXLocalDatabaseManager& Manager) {
    return Manager.Database().IsLocked(lsTransactionLocked) &&
           Manager.Catalog().DefaultSchema()->IsLocked(lsTransactionLocked);
  }
  // Whether Session can start (and then roll back) a transaction on Tables of d at once.
  static bool CanStart(TNOXLocalSessionManager& Session, std::vector<String> Tables) {
    TNOXLocalDatabaseManager& Manager = OpenDiskDatabase(Session, u"d");
    const int32_t Code = ErrorCodeOf([&] { Manager.StartTransaction(Tables, 0); });
    if (Code == 0) Manager.Rollback();
    return Code == 0;
  }
};

TEST_F(TTransactionTest, NoListOrEveryTableLocksTheDatabaseOnce) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(3);
  auto Other = OtherAdmin();
  for (const std::vector<String>& Names : {std::vector<String>{}, std::vector<String>{u"t3", u"t1", u"t2", u"t1"}}) {
    Manager.StartTransaction(Names, -1);
    EXPECT_TRUE(Manager.Database().InObjectState(osInTransaction));
    EXPECT_TRUE(DatabaseLocked(Manager));
    EXPECT_EQ(Listed(Manager), (std::vector<String>{u"t1", u"t2", u"t3"}));
    // The tables hold the database's lock, not locks of their own.
    for (const auto& [Name, Count] : TransactionLocked(Manager)) EXPECT_EQ(Count, 1) << ToUtf8(Name);
    EXPECT_EQ(TransactionLocked(Manager).size(), 3u);
    EXPECT_FALSE(CanStart(*Other, {}));
    Manager.Commit(true, false);
    EXPECT_FALSE(Manager.Database().InObjectState(osInTransaction));
    EXPECT_FALSE(DatabaseLocked(Manager));
    EXPECT_TRUE(Listed(Manager).empty());
    EXPECT_TRUE(TransactionLocked(Manager).empty());
    EXPECT_TRUE(CanStart(*Other, {}));
  }
}

TEST_F(TTransactionTest, SomeTablesLockOnlyThoseInLockSlotOrderAndANameGivenTwiceOnce) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(4);
  // Lock slots in another order than the names: t4 locks first, then t2.
  Manager.CatalogManager().BeginUpdate();
  Table(Manager, u"t4").SetLockSlot(1);
  Table(Manager, u"t1").SetLockSlot(4);
  Manager.CatalogManager().EndUpdate();
  Manager.StartTransaction({u"t2", u"T4", u"t2"}, -1);
  EXPECT_EQ(Listed(Manager), (std::vector<String>{u"t4", u"t2"}));
  EXPECT_FALSE(DatabaseLocked(Manager));
  EXPECT_EQ(TransactionLocked(Manager), (std::vector<std::pair<String, int32_t>>{{u"t2", 1}, {u"t4", 1}}));
  EXPECT_TRUE(Table(Manager, u"t2").InObjectState(osInTransaction));
  EXPECT_FALSE(Table(Manager, u"t1").InObjectState(osInTransaction));
  // The locks are in the lock file: another session cannot take t2 but takes t1 and t3.
  auto Other = OtherAdmin();
  EXPECT_FALSE(CanStart(*Other, {u"t2"}));
  EXPECT_TRUE(CanStart(*Other, {u"t1", u"t3"}));
  Manager.Rollback();
  EXPECT_TRUE(TransactionLocked(Manager).empty());
  EXPECT_TRUE(CanStart(*Other, {u"t2", u"t4"}));
}

TEST_F(TTransactionTest, ASecondStartRaises404AndLeavesTheFirstIntact) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(2);
  Manager.StartTransaction({u"t1"}, -1);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Manager.StartTransaction({u"t2"}, -1); }, &Message), ErrTransaction);
  EXPECT_EQ(Message, u"Transaction error: This operation cannot be performed while the database d has an active "
                     u"transaction (START TRANSACTION ON d)");
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, 40);
  EXPECT_EQ(Listed(Manager), std::vector<String>{u"t1"});
  EXPECT_EQ(TransactionLocked(Manager), (std::vector<std::pair<String, int32_t>>{{u"t1", 1}}));
  Manager.Rollback();
  // COMMIT and ROLLBACK without a transaction.
  EXPECT_EQ(ErrorCodeOf([&] { Manager.Commit(true, false); }, &Message), ErrTransaction);
  EXPECT_EQ(Message, u"Transaction error: This operation cannot be performed without an active transaction on the "
                     u"database d (COMMIT ON d)");
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, 41);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.Rollback(); }, &Message), ErrTransaction);
  EXPECT_EQ(Message, u"Transaction error: This operation cannot be performed without an active transaction on the "
                     u"database d (ROLLBACK ON d)");
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, 42);
}

TEST_F(TTransactionTest, ANameThatDoesNotResolveLeavesTheListEmptyAndNothingLocked) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(3);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.StartTransaction({u"t2", u"missing", u"t1"}, -1); }), ErrDoesNotExist);
  EXPECT_TRUE(Listed(Manager).empty());
  EXPECT_TRUE(TransactionLocked(Manager).empty());
  EXPECT_FALSE(Manager.Database().InObjectState(osInTransaction));
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, 40);
  Manager.StartTransaction({u"t3"}, -1);
  EXPECT_EQ(Listed(Manager), std::vector<String>{u"t3"});
  Manager.Rollback();
}

TEST_F(TTransactionTest, CommitKeepingItsLocksStaysInTheTransaction) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(2);
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherManager = OpenDiskDatabase(*Other, u"d");
  Manager.StartTransaction({u"t1"}, -1);
  InsertRow(Manager, u"t1", 1);
  Manager.Commit(false, true);
  EXPECT_TRUE(Manager.Database().InObjectState(osInTransaction));
  EXPECT_EQ(Listed(Manager), std::vector<String>{u"t1"});
  EXPECT_FALSE(Table(Manager, u"t1").IsLocked(lsWriteLocked));
  EXPECT_FALSE(CanStart(*Other, {u"t1"}));
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 1);
  // Changes after it are held back again, also once their table manager has closed, until the
  // next COMMIT.
  InsertRow(Manager, u"t1", 2);
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 1);
  Manager.Commit(false, true);
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 2);
  // What follows is a transaction of its own: the committed rows stay when it rolls back.
  InsertRow(Manager, u"t1", 3);
  Manager.Rollback();
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 2);
  EXPECT_EQ(RowCount(Manager, u"t1"), 2);
  EXPECT_TRUE(CanStart(*Other, {u"t1"}));
}

TEST_F(TTransactionTest, ChangesReachOtherSessionsOnlyAtCommitAndNeverAfterRollback) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(2);
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherManager = OpenDiskDatabase(*Other, u"d");
  // A table manager opened before the transaction joins it, and so does one opened inside it.
  TNOXTableManager& Open = OpenTableManager(Manager, u"t2");
  Manager.StartTransaction({}, -1);
  InsertRow(Manager, u"t1", 1);
  InsertRow(Manager, u"t2", 1);
  EXPECT_EQ(RowCount(Manager, u"t1"), 1);
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 0);
  EXPECT_EQ(RowCount(OtherManager, u"t2"), 0);
  Manager.Commit(true, false);
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 1);
  EXPECT_EQ(RowCount(OtherManager, u"t2"), 1);

  Manager.StartTransaction({u"t1", u"t2"}, -1);
  InsertRow(Manager, u"t1", 2);
  InsertRow(Manager, u"t2", 2);
  Manager.Rollback();
  EXPECT_EQ(RowCount(Manager, u"t1"), 1);
  EXPECT_EQ(RowCount(Manager, u"t2"), 1);
  EXPECT_EQ(RowCount(OtherManager, u"t2"), 1);
  Open.Close(false, true, true);
}

TEST_F(TTransactionTest, ClosingTheDatabaseRollsBackAndReleasesTheLocks) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(2);
  Manager.StartTransaction({u"t2"}, -1);
  InsertRow(Manager, u"t2", 1);
  Manager.Close(true);
  auto Other = OtherAdmin();
  EXPECT_TRUE(CanStart(*Other, {u"t2"}));
  EXPECT_EQ(RowCount(OpenDiskDatabase(*Other, u"d"), u"t2"), 0);
}

TEST_F(TTransactionTest, AStartThatFailsInATableManagerLeavesTheOnesBeforeItOutOfTheTransaction) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(2);
  TNOXTableManager& First = OpenTableManager(Manager, u"t1");
  TNOXTableManager& Second = OpenTableManager(Manager, u"t2");
  const bool FirstKeepOpen = First.KeepOpen();
  // The second manager's rows file loses its header: its start raises after the first started.
  std::filesystem::resize_file(ToOSPath(Second.GetRowsetManager()->FullFileName()), 0);
  EXPECT_NE(ErrorCodeOf([&] { Manager.StartTransaction({}, -1); }), 0);
  EXPECT_FALSE(Manager.Database().InObjectState(osInTransaction));
  // The first manager writes (and looks for other writers' changes) as outside a transaction.
  EXPECT_EQ(First.GetRowsetManager()->WriteBehavior(), wbNormal);
  EXPECT_EQ(First.KeepOpen(), FirstKeepOpen);
  First.Close(false, true, true);
  Second.Close(true, true, true);
}

// ---- a table held by another process ------------------------------------------------------------

TEST_F(TTransactionTest, ATableAnotherProcessHoldsReleasesTheTablesBeforeItAndStartsNothing) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(6);
  std::vector<String> Five = {u"t1", u"t2", u"t3", u"t4", u"t5"};
  {
    TKilledChild Holder([&] {
      // An engine of the child's own, whose files are not the parent's descriptors; never freed:
      // the child is killed with it.
      auto* ChildEngine = new TNOXEngineManager;
      auto* Session = new TNOXLocalSessionManager(ChildEngine, false, true);
      Session->LocalSettings().SetConfigPath(FolderPath());
      Session->Open(u"host:1", u"Holder", u"Test session");
      Session->Login(AdminName, ChildEngine->Settings().AdministratorPassword());
      OpenDiskDatabase(*Session, u"d").StartTransaction({u"t3"}, -1);
      return true;
    });
    ASSERT_TRUE(Holder.Done());
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Manager.StartTransaction(Five, 10); }, &Message), ErrLock);
    EXPECT_NE(Message.find(u"t3"), String::npos) << ToUtf8(Message);
    EXPECT_FALSE(Manager.Database().InObjectState(osInTransaction));
    EXPECT_TRUE(Listed(Manager).empty());
    EXPECT_TRUE(TransactionLocked(Manager).empty());
    for (const String& Name : Five) EXPECT_FALSE(Table(Manager, Name).InObjectState(osInTransaction));
    const TLoggedEvent Logged = LoggedEvents(*AdminSession).back();
    EXPECT_EQ(Logged.FunctionCode, 40);
    EXPECT_EQ(Logged.ErrorCode, ErrLock);
    // t1 and t2 are free in the lock file: another session takes them at once.
    auto Other = OtherAdmin();
    EXPECT_TRUE(CanStart(*Other, {u"t1", u"t2"}));
    EXPECT_FALSE(CanStart(*Other, {u"t3"}));
  }
  // Once the other process is gone, the same transaction starts.
  Manager.StartTransaction(Five, 10);
  EXPECT_EQ(Listed(Manager), Five);
  Manager.Commit(true, false);
}

// ---- through the evaluator's statements ---------------------------------------------------------

class TTransactionStatementTest : public TTransactionTest {
protected:
  // Runs the script body Body against Manager through the session's evaluator.
  void RunScript(TNOXLocalDatabaseManager& Manager, const String& Body) {
    FExpr.entry = CatalogExpr::Entry::Script;
    FExpr.Decompile();
    FExpr.SetExpression(u"SCRIPT BEGIN " + Body + u" END");
    FExpr.Compile();
    auto& Evaluator = static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator());
    TNOXEvaluatorContext Context;
    Context.SetDatabaseManager(&Manager);
    TNOXEvaluatorContextScope Scope(Evaluator, Context);
    Evaluator.ExecuteRoutine(*FExpr.Tokens());
  }

  FakeCatalog FFakeCatalog = DefaultCatalog();
  TNOXExprValidater FValidater{false};
  CatalogExpr FExpr{FFakeCatalog, FValidater};
};

TEST_F(TTransactionStatementTest, StartCommitAndRollbackStatementsReachTheDatabase) {
  TNOXLocalDatabaseManager& Manager = DatabaseWithTables(3);
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherManager = OpenDiskDatabase(*Other, u"d");
  RunScript(Manager, u"START TRANSACTION ON TABLES 't3', 't1' TIMEOUT 100;");
  EXPECT_EQ(Listed(Manager), (std::vector<String>{u"t1", u"t3"}));
  InsertRow(Manager, u"t1", 1);
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 0);
  RunScript(Manager, u"COMMIT NO FLUSH;");
  EXPECT_FALSE(Manager.Database().InObjectState(osInTransaction));
  EXPECT_EQ(RowCount(OtherManager, u"t1"), 1);

  RunScript(Manager, u"START TRANSACTION;");
  EXPECT_TRUE(DatabaseLocked(Manager));
  InsertRow(Manager, u"t2", 1);
  RunScript(Manager, u"ROLLBACK WORK;");
  EXPECT_FALSE(Manager.Database().InObjectState(osInTransaction));
  EXPECT_EQ(RowCount(Manager, u"t2"), 0);
  EXPECT_EQ(RowCount(OtherManager, u"t2"), 0);

  // The statements' errors are the database's.
  try {
    RunScript(Manager, u"COMMIT;");
    ADD_FAILURE() << "COMMIT without a transaction ran";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrTransaction);
  }
}

}  // namespace
}  // namespace nox::test
