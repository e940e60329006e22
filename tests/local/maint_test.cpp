// Maintenance statements run as SQL through the Administrator's evaluator on the open database "d":
// VERIFY, REPAIR and OPTIMIZE TABLE, COMPARE DATABASE and MIGRATE, and the migration's order of
// statements from a stand-in source through a statement factory that records what it is given.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ddl_fixture.h"
#include "noxlocaldbmgr_maint.h"
#include "noxlocalevaluator.h"
#include "noxparam.h"
#include "noxschemas.h"
#include "validater_fixtures.h"

namespace nox::test {
namespace {

using TTexts = std::vector<String>;

// Compiles a maintenance statement from its text and runs it on Db through the administrator's
// evaluator. The other helpers go around SQL and open t through its table manager, to see the
// physical row order or to damage an index, and each closes the table again so that the next
// statement finds it free.
class TMaintTest : public TDDLTest {
protected:
  TNOXLocalExprEvaluator& MaintEvaluator() { return static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator()); }

  // Compiles Sql as one statement, lets Adjust change the compiled statement, and runs it in a
  // context on "d" whose statement result starts as StatementResult; answers the statement result
  // afterwards.
  bool RunStatement(const String& Sql, bool StatementResult = false,
                    const std::function<void(TNOXExprToken&)>& Adjust = nullptr) {
    // Compilation uses its own FakeCatalog and not Db; the open database comes in only through the
    // context below.
    FakeCatalog Catalog;
    TNOXExprValidater Validater(false);
    CatalogExpr Expr(Catalog, Validater);
    Expr.entry = CatalogExpr::Entry::Statement;
    Expr.SetExpression(Sql);
    Expr.Compile();
    // Adjust sees the tokens after compilation, so a test can put in a value that the compiler
    // would have refused.
    if (Adjust) Adjust(*Expr.Tokens());
    TNOXEvaluatorContext Context;
    Context.SetDatabaseManager(Db);
    Context.FStatementResult = StatementResult;
    // Scope makes Context the evaluator's current one. The result is read through Context() in the
    // return expression, which is evaluated before Scope is destroyed.
    TNOXEvaluatorContextScope Scope(MaintEvaluator(), Context);
    MaintEvaluator().ExecuteStatement(*Expr.Tokens());
    return MaintEvaluator().Context()->FStatementResult;
  }
  int32_t FailureOf(const String& Sql) {
    return ErrorCodeOf([&] { RunStatement(Sql); });
  }

  // The Id of each stored row of t in row-number order.
  std::vector<int32_t> StoredIds() {
    auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(FindTable(u"t"), ltShared));
    std::vector<int32_t> Ids;
    TNOXRowsetRowValues Values(Manager.GetRowsetManager(), &Manager.GetColumns(), true);
    std::unique_ptr<TNOXRowsetRow> Row = Manager.CreateNewRow();
    for (int32_t Number = 1; Number <= Manager.GetRowCount(); ++Number) {
      // Reading stops at the first row number that ReadRow refuses, so later rows would be absent
      // from the result.
      if (!Manager.ReadRow(Number, *Row)) break;
      Values.SetRow(Row.get());
      Ids.push_back(Values.RowValue(1).AsInteger());
      // The row is attached only while its Id is taken, and detached before the next read refills
      // the buffer.
      Values.SetRow(nullptr);
    }
    Manager.Close(false, true, true);
    return Ids;
  }

  // Takes the row RowNumber of t out of the index ByAmount behind the table's back, as damage to
  // the index file would.
  void DropByAmountEntry(int32_t RowNumber) {
    TNOXBaseTable& Table = *FindTable(u"t");
    // The helper changes the index, so it opens the table exclusively, where StoredIds makes do
    // with a shared lock.
    auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(&Table, ltExclusive));
    std::unique_ptr<TNOXRowsetRow> Row = Manager.CreateNewRow();
    ASSERT_TRUE(Manager.ReadRow(RowNumber, *Row));
    TNOXRowsetRowValues Values(Manager.GetRowsetManager(), &Manager.GetColumns(), true);
    Values.SetRow(Row.get());
    // The key to delete comes from the row's values, so the row must be read and attached first.
    // Only the entry in ByAmount goes; the row itself stays stored, which leaves the index one
    // entry short.
    Manager.DeleteIndexKey(Values, RowNumber, Table.Indexes().FindByName(u"ByAmount", true)->Position());
    Values.SetRow(nullptr);
    Manager.Write(true);
    Manager.Close(false, true, true);
  }

  // Table t with three rows, written out of key order.
  void CreateRows() {
    // The rows get numbers 1, 2 and 3 with Ids 3, 1, 2 and amounts 30, 20, 10. Stored order is
    // therefore 3, 1, 2, primary-key order 1, 2, 3 and ByAmount order 2, 1, 3. All three differ,
    // so StoredIds tells which order a statement wrote.
    TNOXBaseTable* Table = CreateTable(u"t", [](TTableBuilder& B) {
      B.Index(u"ByAmount", itPlain, {static_cast<TNOXColumn*>(B.Table().Columns().FindByName(u"Amount", true))});
    });
    InsertRow(*Table, 3, u"c", 30);
    InsertRow(*Table, 1, u"a", 20);
    InsertRow(*Table, 2, u"b", 10);
  }
};

TEST_F(TMaintTest, VerifyAndRepairReportWhetherErrorsWereFound) {
  CreateRows();
  // The statement result starts as True here, so a False afterwards proves that the statement set
  // it and did not just leave it alone. The damaged cases below start from False for the same
  // reason.
  EXPECT_FALSE(RunStatement(u"VERIFY TABLE t", true)) << "a sound table: STMTRESULT() is False";
  EXPECT_FALSE(RunStatement(u"REPAIR TABLE t STRUCTURE ONLY", true));
  EXPECT_TRUE(AnyContains(Status, u"Verifying the table t"));
  EXPECT_FALSE(FindTable(u"t")->InObjectState(osInRepair)) << "the repair mark goes with the repair";
  // A missing table's message, and VERIFY and REPAIR through prepared statements: maintenance.sql.

  DropByAmountEntry(2);
  // Row number 2 holds Id 1, and its entry is the one now missing from ByAmount.
  EXPECT_TRUE(RunStatement(u"VERIFY TABLE t")) << "a damaged index: STMTRESULT() is True";
  EXPECT_TRUE(RunStatement(u"VERIFY TABLE t")) << "VERIFY mends nothing";
  EXPECT_TRUE(RunStatement(u"REPAIR TABLE t"));
  EXPECT_FALSE(RunStatement(u"VERIFY TABLE t", true)) << "the repair mended the index";
  // The repair keeps the rows in the order they were inserted; only OPTIMIZE reorders them.
  EXPECT_EQ(StoredIds(), (std::vector<int32_t>{3, 1, 2}));
}

TEST_F(TMaintTest, VerifyRepairAndOptimizeOfAReadOnlyDatabaseRaise403) {
  CreateRows();
  Db->Database().SetReadOnly(true);
  for (const char16_t* Sql : {u"VERIFY TABLE t", u"REPAIR TABLE t", u"OPTIMIZE TABLE t"}) {
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { RunStatement(Sql); }, &Message), ErrReadOnly) << ToUtf8(Sql);
    // The error message must quote the statement, so each text serves both as the SQL to run and
    // as the string to look for.
    EXPECT_NE(Message.find(Sql), String::npos) << ToUtf8(Message);
  }
  Db->Database().SetReadOnly(false);
}

TEST_F(TMaintTest, OptimizeRewritesTheFilesInIndexOrderAndAMissingIndexTouchesNothing) {
  CreateRows();
  // Taken before the failing statement and compared after it: an unknown USING index must be
  // noticed before anything is rewritten, and the table must not stay marked as under maintenance.
  const auto Before = Snapshot();
  EXPECT_EQ(FailureOf(u"OPTIMIZE TABLE t USING Nowhere"), ErrDoesNotExist);
  EXPECT_EQ(Snapshot(), Before);
  EXPECT_EQ(FindTable(u"t")->Maintaining(), false);

  RunStatement(u"OPTIMIZE TABLE t USING ByAmount");
  EXPECT_TRUE(AnyContains(Status, u"optimized successfully")) << ToUtf8(Status.back());
  // The rows keep their values; the rows file now holds them in Amount order.
  EXPECT_EQ(StoredIds(), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(Db->Catalog().DefaultSchema()->TemporaryTables().Count(), 0) << "the working copy is gone";
  RunStatement(u"OPTIMIZE TABLE t");
  EXPECT_EQ(StoredIds(), (std::vector<int32_t>{1, 2, 3})) << "without USING: in primary-key order";
  EXPECT_FALSE(RunStatement(u"VERIFY TABLE t", true));

  // An index that misses a row still loses none: the row follows those the index names.
  DropByAmountEntry(2);
  RunStatement(u"OPTIMIZE TABLE t USING ByAmount");
  EXPECT_EQ(StoredIds(), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_FALSE(RunStatement(u"VERIFY TABLE t", true)) << "the new files' indexes are whole";
}

TEST_F(TMaintTest, CompareGivesTheDifferenceScriptWithItsTerminator) {
  CreateTable(u"t");
  CreateTable(u"onlyd");
  TNOXLocalDatabaseManager& Other = OpenDatabase(*AdminSession, u"e", true);
  TNOXLocalDatabaseManager* Source = Db;
  // CreateTable works on the database that Db points to, so Db is switched to "e" while its tables
  // are made and put back before the comparison.
  Db = &Other;
  // In "e" the table t has one more column, which is what calls for the ALTER TABLE in the script.
  CreateTable(u"t", [](TTableBuilder& B) { B.Column(u"Extra", dtInteger); });
  CreateTable(u"onlye");
  Db = Source;

  RunStatement(u"COMPARE DATABASE d TO e STATEMENT TERM CHAR ';'");
  // The script turns "d" into "e": onlye is missing from "d" and is created, onlyd is missing from
  // "e" and is dropped. The reference is taken once and read again after the later comparisons,
  // which refill the same object.
  TNOXSchemaDifference& Difference = Db->Catalog().DefaultSchema()->SchemaDifference();
  String Script;
  for (int32_t i = 0; i < Difference.Count(); ++i) Script += Difference.GetConfigObject(i)->GetAlterSQL() + u"\n";
  EXPECT_NE(Script.find(u"CREATE TABLE \"onlye\""), String::npos) << ToUtf8(Script);
  EXPECT_NE(Script.find(u"DROP TABLE \"onlyd\""), String::npos) << ToUtf8(Script);
  EXPECT_NE(Script.find(u"ALTER TABLE \"t\""), String::npos) << ToUtf8(Script);
  EXPECT_NE(Script.find(u';'), String::npos);
  EXPECT_TRUE(AnyContains(Status, u"compared successfully")) << ToUtf8(Status.back());

  // Without the clause, and with an empty text (which the validator refuses in SQL), the
  // terminator is "!".
  const auto EmptyTerminator = [](TNOXExprToken& Statement) { Statement.Argument(2)->SetTokenConstant(String()); };
  for (const bool Empty : {false, true}) {
    if (Empty)
      RunStatement(u"COMPARE DATABASE d TO e STATEMENT TERM CHAR ';'", false, EmptyTerminator);
    else
      RunStatement(u"COMPARE DATABASE d TO e");
    Script.clear();
    for (int32_t i = 0; i < Difference.Count(); ++i) Script += Difference.GetConfigObject(i)->GetAlterSQL();
    // The first comparison filled this object with statements ending in ";", so finding none also
    // shows that the earlier script was replaced and not added to.
    EXPECT_EQ(Script.find(u';'), String::npos) << ToUtf8(Script);
    EXPECT_NE(Script.find(u'!'), String::npos) << ToUtf8(Script);
  }
  EXPECT_EQ(FailureOf(u"COMPARE DATABASE d TO nowhere"), ErrDoesNotExist);
}

// ---- MIGRATE ----------------------------------------------------------------------------------------

// A prepared statement that records its text when it runs; CREATE TABLE makes the table through
// the fixture, so that the migration copies rows into it.
class TRecordedStatement : public TNOXStatementManager {
public:
  // The base class is given an empty parameter set, as the recorded texts take no parameters.
  TRecordedStatement(String Text, std::function<void(const String&)> OnExecute)
      : TNOXStatementManager(std::make_unique<TNOXParamValues>(0)), FText(std::move(Text)),
        FOnExecute(std::move(OnExecute)) {}
  bool LiveResult() override { return false; }
  String ExecutionPlan() override { return String(); }
  int32_t AffectedRowCount() override { return 0; }
  bool StmtResult() override { return false; }
  uint32_t ElapsedTime() override { return 0; }
  // The callback may throw, and the exception then leaves Execute as a failing statement's would.
  // There is no cursor to hand back, so the result is null.
  TNOXCursor* Execute() override {
    FOnExecute(FText);
    return nullptr;
  }

private:
  String FText;
  std::function<void(const String&)> FOnExecute;
};

// A table-based source: tables m1 and m2 with three rows each, one index and one trigger each, a
// view, a function and a procedure.
class TStandInSource : public TNOXMigrationSource {
public:
  // False selects the table-based path, which asks for tables, indexes, triggers and the rest by
  // kind. The two object methods below only satisfy the interface.
  bool ObjectMigrator() override { return false; }
  std::vector<String> ObjectNames() override { return {}; }
  String CreateObjectStatement(const String&, const String&, bool) override { return String(); }
  std::vector<String> TableNames() override { return {u"m1", u"m2"}; }
  std::vector<String> ViewNames() override { return {u"v"}; }
  std::vector<String> FunctionNames() override { return {u"f"}; }
  std::vector<String> ProcedureNames() override { return {u"p"}; }
  // The table argument is ignored, so m1 and m2 both report an index "i" and a trigger "tr"; the
  // ON clause of the statement tells them apart.
  std::vector<String> IndexNames(const String&) override { return {u"i"}; }
  std::vector<String> TriggerNames(const String&) override { return {u"tr"}; }
  String CreateTableStatement(const String& Table) override { return u"CREATE TABLE " + Table; }
  String CreateIndexStatement(const String& Table, const String& Index) override {
    return u"CREATE INDEX " + Index + u" ON " + Table;
  }
  String CreateTriggerStatement(const String& Table, const String& Trigger) override {
    return u"CREATE TRIGGER " + Trigger + u" ON " + Table;
  }
  String CreateViewStatement(const String& View) override { return u"CREATE VIEW " + View; }
  String CreateFunctionStatement(const String& Function) override { return u"CREATE FUNCTION " + Function; }
  String CreateProcedureStatement(const String& Procedure) override { return u"CREATE PROCEDURE " + Procedure; }
  // The migration runs the insert statement this many times for each table.
  int32_t RowsToInsert(const String&) override { return 3; }
  String InsertStatement(const String& Table) override { return u"INSERT INTO " + Table; }
};

// Replaces statement preparation with a factory that hands out TRecordedStatement objects, so a
// migration's statements are logged in execution order and not run as SQL.
class TMigrateTest : public TMaintTest {
protected:
  void SetUp() override {
    TMaintTest::SetUp();
    SetStatementPrepareFactory([this](TNOXLocalDatabaseManager&, const String& Text, int32_t, int32_t) {
      return std::make_unique<TRecordedStatement>(Text, [this](const String& Executed) {
        // The text is recorded before the failure check, so a statement that raises still appears
        // in Executed_ as the last one.
        Executed_.push_back(Executed);
        if (Executed == FailOn_) throw ENOXException(ErrStatement, u"The statement failed");
        // The prefix "CREATE TABLE " is 13 characters long, so "CREATE TABLE m1" yields the name
        // "m1". The table has to exist for the row copy that follows.
        if (Executed.starts_with(u"CREATE TABLE ")) CreateTable(Executed.substr(13));
      });
    });
  }
  void TearDown() override {
    // The factory captures this, so it must be removed before the fixture object goes away.
    SetStatementPrepareFactory(nullptr);
    AdminSession->OnProgress = nullptr;
    TMaintTest::TearDown();
  }

  TTexts Executed_;
  // The statement whose execution raises.
  String FailOn_;
};

TEST_F(TMigrateTest, ATableMigrationRunsItsStatementsInOrder) {
  TStandInSource Source;
  EXPECT_TRUE(Db->MigrateFrom(Source, true));
  // Each table takes six statements (create, three inserts, index, trigger) and is finished before
  // the next begins. The view, function and procedure follow once, which makes 15 in all.
  const TTexts Expected = {u"CREATE TABLE m1",        u"INSERT INTO m1",          u"INSERT INTO m1",
                           u"INSERT INTO m1",         u"CREATE INDEX i ON m1",    u"CREATE TRIGGER tr ON m1",
                           u"CREATE TABLE m2",        u"INSERT INTO m2",          u"INSERT INTO m2",
                           u"INSERT INTO m2",         u"CREATE INDEX i ON m2",    u"CREATE TRIGGER tr ON m2",
                           u"CREATE VIEW v",          u"CREATE FUNCTION f",       u"CREATE PROCEDURE p"};
  EXPECT_EQ(Executed_, Expected);
  int32_t Handle = 0;
  TNOXHandleObject* Left = nullptr;
  // The search starts from handle 0, so False means that no statement manager is left at all.
  EXPECT_FALSE(Db->StatementManagers().NextObject(Handle, Left)) << "every statement is freed";
}

TEST_F(TMigrateTest, AMigrationStoppedDuringTheRowCopyCreatesNothingAfterIt) {
  // With an interval of 0 progress is reported without waiting, and the handler asks to stop at
  // the first report.
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  TStandInSource Source;
  EXPECT_FALSE(Db->MigrateFrom(Source, true));
  // Of the three inserts planned for m1 one has run when the stop takes effect. Its index and
  // trigger, and everything for m2, are left out, and the stop shows as a False result and not as
  // an exception.
  EXPECT_EQ(Executed_, (TTexts{u"CREATE TABLE m1", u"INSERT INTO m1"}));
  EXPECT_EQ(FindTable(u"m2"), nullptr);
}

TEST_F(TMigrateTest, AFailingStatementEndsTheMigrationAndLeavesNothingOpen) {
  FailOn_ = u"INSERT INTO m1";
  TStandInSource Source;
  // Unlike a stop through the progress handler, a failing statement reaches the caller as an
  // exception with its own error code.
  EXPECT_EQ(ErrorCodeOf([&] { Db->MigrateFrom(Source, true); }), ErrStatement);
  EXPECT_EQ(Executed_, (TTexts{u"CREATE TABLE m1", u"INSERT INTO m1"}));
  int32_t Handle = 0;
  TNOXHandleObject* Left = nullptr;
  EXPECT_FALSE(Db->StatementManagers().NextObject(Handle, Left)) << "the failed statement is freed";
  // The insert fails while the copy is under way, so a use count of 0 shows that m1 was closed on
  // the error path too.
  EXPECT_EQ(Db->TableManagers().Get(FindTable(u"m1"), true)->UseCount(), 0) << "the copy's table is closed";
}

TEST_F(TMigrateTest, MigrateChecksTheDatabaseAndReportsAFailedMigration) {
  Db->Database().SetReadOnly(true);
  // The source does not exist either, yet the error is ErrReadOnly: the database is checked before
  // the source is looked up. The same statement on the writable database then gets as far as
  // ErrDoesNotExist.
  EXPECT_EQ(FailureOf(u"MIGRATE DATABASE FROM nowhere WITH DATA"), ErrReadOnly);
  Db->Database().SetReadOnly(false);
  EXPECT_EQ(FailureOf(u"MIGRATE DATABASE FROM nowhere WITH DATA"), ErrDoesNotExist);
  EXPECT_TRUE(AnyContains(Status, u"did not complete")) << ToUtf8(Status.back());
  // Neither attempt got as far as running a statement.
  EXPECT_TRUE(Executed_.empty());
}

}  // namespace
}  // namespace nox::test
