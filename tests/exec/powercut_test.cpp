// Power cuts at every file operation of a writer: DDL that restructures a table or rewrites the
// catalog, and statements that commit on their own. The writer's file operations on the database
// folder are recorded; for each operation a folder is rebuilt as a power cut right after it could
// leave the disk (unsynced changes dropped, or surviving in random pages), and a fresh session
// opens it: the database must show the state after the last statement that returned, or after the
// one under way, never a mix, and VERIFY must find every table sound.
//
// NOX_POWERCUT_ROUNDS (default 1) sets how many random draws the pages model makes at each cut;
// scripts/powercut.sh runs these tests with many.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "exec_fixture.h"
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxdblockmgr.h"
#include "noxindexes.h"
#include "noxlocalsession.h"
#include "noxschemas.h"
#include "noxstmtmgr.h"
#include "noxtables.h"
#include "powercut.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

struct TPowerCutCase {
  const char* Name;
  std::vector<String> Setup;     // run before recording
  std::vector<String> Workload;  // recorded, each statement committing on its own
};

int PagesRounds() {
  const char* Text = std::getenv("NOX_POWERCUT_ROUNDS");
  return Text != nullptr && std::atoi(Text) > 0 ? std::atoi(Text) : 1;
}

class TPowerCutTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
    Database->Close(true);
  }

  std::unique_ptr<TNOXLocalSessionManager> AdminSessionNamed(const String& Name) {
    std::unique_ptr<TNOXLocalSessionManager> Session = OpenedSession(Name);
    Session->Login(AdminName, Engine.Settings().AdministratorPassword());
    return Session;
  }

  // Every table of the default schema with its columns, indexes and rows, by name.
  static String Describe(TNOXLocalDatabaseManager& Db) {
    Db.CatalogManager().BeginRead();
    Db.CatalogManager().EndRead();
    TNOXBaseTables& List = Db.Catalog().DefaultSchema()->Tables();
    std::vector<TNOXBaseTable*> Tables;
    for (int32_t i = 0; i < List.Count(); ++i) Tables.push_back(static_cast<TNOXBaseTable*>(List.Objects(i)));
    std::sort(Tables.begin(), Tables.end(), [](auto* A, auto* B) { return A->GetName() < B->GetName(); });
    String Text;
    for (TNOXBaseTable* Table : Tables) {
      const String Name = Table->GetName();
      Text += Name + u"(";
      for (int32_t i = 0; i < Table->Columns().Count(); ++i) Text += Table->Columns().GetColumn(i)->GetName() + u" ";
      Text += u"|";
      for (int32_t i = 0; i < Table->Indexes().Count(); ++i) Text += u" " + Table->Indexes().GetIndex(i)->GetName();
      Text += u")\n" + RunSqlScriptStatement(Db, u"SELECT * FROM \"" + Name + u"\" ORDER BY 1") + u"\n";
    }
    return Text;
  }

  // The state of the folder as the checker's fresh open shows it, with any VERIFY finding.
  String OpenAndCheck(TNOXLocalSessionManager& Checker) {
    try {
      TNOXLocalDatabaseManager& Db = OpenDatabase(Checker, u"d");
      String Text = Describe(Db);
      TNOXBaseTables& List = Db.Catalog().DefaultSchema()->Tables();
      for (int32_t i = 0; i < List.Count(); ++i) {
        const String Name = List.Objects(i)->GetName();
        const String Verified = RunSqlScriptStatement(Db, u"VERIFY TABLE \"" + Name + u"\"", true);
        if (Verified != u"result FALSE") Text += u"VERIFY " + Name + u": " + Verified + u"\n";
      }
      // Freed, not only closed: the next cut's catalog may lack tables this one's managers use.
      Db.Close(true);
      Checker.FreeDatabaseManager(Db.Database());
      return Text;
    } catch (const std::exception& E) {
      return u"open failed: " + FromUtf8(E.what());
    }
  }

  void RunCase(const TPowerCutCase& Case) {
    std::string Folder;
    std::vector<String> States;
    {
      std::unique_ptr<TNOXLocalSessionManager> Setup = AdminSessionNamed(u"Setup");
      TNOXLocalDatabaseManager& Db = OpenDatabase(*Setup, u"d");
      for (const String& Sql : Case.Setup)
        ASSERT_EQ(RunSqlScriptStatement(Db, Sql).rfind(u"error", 0), String::npos) << ToUtf8(Sql);
      Folder = ToOSPath(Db.GetDatabaseFullPath());
      States.push_back(Describe(Db));
    }
    const TFolderFiles Before = ReadFolderFiles(Folder);

    TFileOperationRecorder Recorder(Folder);
    std::vector<size_t> Starts, Ends;
    {
      Recorder.Start();
      std::unique_ptr<TNOXLocalSessionManager> Writer = AdminSessionNamed(u"Writer");
      TNOXLocalDatabaseManager& Db = OpenDatabase(*Writer, u"d");
      for (const String& Sql : Case.Workload) {
        Starts.push_back(Recorder.Count());
        const String Outcome = RunSqlScriptStatement(Db, Sql);
        ASSERT_EQ(Outcome.rfind(u"error", 0), String::npos) << ToUtf8(Sql) << ": " << ToUtf8(Outcome);
        Ends.push_back(Recorder.Count());
        States.push_back(Describe(Db));
      }
    }
    Recorder.Stop();
    const size_t Total = Recorder.Count();
    ASSERT_GT(Total, Case.Workload.size()) << Case.Name;

    std::unique_ptr<TNOXLocalSessionManager> Checker = AdminSessionNamed(u"Checker");
    std::map<TFolderFiles, String> Opened;
    int Failures = 0;
    for (const TCutModel Model : {TCutModel::Drop, TCutModel::Pages}) {
      const int Rounds = Model == TCutModel::Pages ? PagesRounds() : 1;
      for (size_t Cut = 0; Cut <= Total && Failures < 3; ++Cut) {
        for (int Round = 0; Round < Rounds && Failures < 3; ++Round) {
          std::mt19937 Random(uint32_t(Cut * 7919 + size_t(Round)));
          TFolderFiles Files = Recorder.AfterCut(Before, Cut, Model, Random);
          const size_t Done = size_t(std::count_if(Ends.begin(), Ends.end(), [&](size_t End) { return End <= Cut; }));
          const bool UnderWay = Done < Starts.size() && Starts[Done] < Cut;
          // Many cuts leave the same files (under "drop", everything between two syncs): each
          // distinct folder is opened once.
          auto Seen = Opened.find(Files);
          if (Seen == Opened.end()) {
            WriteFolderFiles(Folder, Files);
            Seen = Opened.emplace(std::move(Files), OpenAndCheck(*Checker)).first;
            if (Seen->second.rfind(u"open failed", 0) == 0) Checker = AdminSessionNamed(u"Checker");
          }
          const String& Got = Seen->second;
          if (Got == States[Done] || (UnderWay && Got == States[Done + 1])) continue;
          ++Failures;
          ADD_FAILURE() << Case.Name << ": cut after operation " << Cut << " of " << Total << " ("
                        << (Model == TCutModel::Drop ? "drop" : "pages") << ", round " << Round << ", "
                        << Done << " statements done)\ngot:\n"
                        << ToUtf8(Got) << "expected:\n"
                        << ToUtf8(States[Done]) << (UnderWay ? "or:\n" + ToUtf8(States[Done + 1]) : std::string())
                        << (Failures == 1 ? "operations:\n" + Recorder.Listing() : std::string());
        }
      }
    }
  }
};

TEST_F(TPowerCutTest, AlterTableAddColumnOnATableWithAnIndexAndRows) {
  RunCase({"alter",
           {u"CREATE TABLE x2 (a INTEGER, b VARCHAR(20))", u"CREATE INDEX x2b ON x2 (b)",
            u"INSERT INTO x2 VALUES (1, 'one')", u"INSERT INTO x2 VALUES (2, 'two')"},
           {u"ALTER TABLE x2 ADD COLUMN z INTEGER"}});
}

TEST_F(TPowerCutTest, CreateTableThenInsert) {
  RunCase({"create", {}, {u"CREATE TABLE n (a INTEGER, b VARCHAR(10))", u"INSERT INTO n VALUES (1, 'x')"}});
}

TEST_F(TPowerCutTest, AutocommitInsertAndUpdate) {
  RunCase({"autocommit",
           {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10))", u"INSERT INTO t VALUES (1, 'one')"},
           {u"INSERT INTO t VALUES (2, 'two')", u"UPDATE t SET b = 'ONE' WHERE a = 1"}});
}

TEST_F(TPowerCutTest, CatalogRewritesOfCreateIndexAndDropTable) {
  RunCase({"catalog",
           {u"CREATE TABLE c (a INTEGER, b VARCHAR(10))", u"CREATE TABLE gone (a INTEGER)",
            u"INSERT INTO c VALUES (1, 'x')", u"INSERT INTO gone VALUES (5)"},
           {u"CREATE INDEX cb ON c (b)", u"DROP TABLE gone"}});
}

}  // namespace
}  // namespace nox::test
