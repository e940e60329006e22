// IMPORT and EXPORT TABLE run as SQL through the Administrator's evaluator on the open database "d":
// a small CSV file round-trips through a store, a stopped export leaves no file (nor touches an
// older one), and writing into a store needs Create on it, and Drop too to replace a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "exec_fixture.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr_maint.h"
#include "noxlocalevaluator.h"
#include "noxprivileges.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxusers.h"
#include "table_builder.h"
#include "validater_fixtures.h"

namespace nox::test {
namespace {

namespace mtfs = std::filesystem;

// Each test starts from the same state: a local store "s" in the database's folder and a People
// table with three rows. Tests drive a statement through Run, then judge it by the raw bytes of
// the file or by the rows read back, so both directions are checked against something other than
// the code being run.
class TMaintTransferTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    // The type and path are set between BeginCreateStore and EndCreateStore. The path "s" matches
    // the subfolder that StorePath builds, so the two must change together.
    TNOXStore* Store = AdminSession->BeginCreateStore(u"s");
    Store->SetStoreType(stoLocal);
    Store->SetPath(u"s");
    AdminSession->EndCreateStore(Store);
    mtfs::create_directories(StorePath(""));
    TNOXCursor& People = OpenTable(*Database, u"People");
    InsertPerson(People, 1, u"Ann", 10);
    // The comma inside this name is deliberate: an export that did not quote it, or an import that
    // split on it, would break the round trip.
    InsertPerson(People, 2, u"Bob, Jr", 20);
    InsertPerson(People, 3, u"Cy", 10);
    CloseTable(*Database, People);
  }

  // Name is joined as given, without normalising, so "../out.csv" yields a path beside the store's
  // folder rather than in it.
  mtfs::path StorePath(const std::string& Name) const { return mtfs::path(ToOSPath(FolderPath())) / "s" / Name; }
  // Binary mode keeps "\r\n" intact for exact comparisons. A file that cannot be opened reads as
  // an empty string, so absence is tested with exists instead.
  std::string FileText(const std::string& Name) const {
    std::ifstream In(StorePath(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  // Compiles Sql as one statement, lets Adjust change the compiled statement, and runs it in a
  // context on Manager (the evaluator of Manager's session).
  static void RunIn(TNOXLocalDatabaseManager& Manager, const String& Sql,
                    const std::function<void(TNOXExprToken&)>& Adjust = nullptr) {
    FakeCatalog Catalog;
    TNOXExprValidater Validater(false);
    CatalogExpr Expr(Catalog, Validater);
    Expr.entry = CatalogExpr::Entry::Statement;
    Expr.SetExpression(Sql);
    Expr.Compile();
    // Adjust runs after compilation and before execution, so a test can put the statement in a
    // state the validator would not let through.
    if (Adjust) Adjust(*Expr.Tokens());
    // The cast is unchecked: Manager's session must have a TNOXLocalExprEvaluator as its
    // evaluator.
    auto& Evaluator = static_cast<TNOXLocalExprEvaluator&>(Manager.LocalSession().Evaluator());
    TNOXEvaluatorContext Context;
    Context.SetDatabaseManager(&Manager);
    // Context is declared before Scope, so it is destroyed after it and outlives the scope that
    // refers to it, even when the statement throws.
    TNOXEvaluatorContextScope Scope(Evaluator, Context);
    Evaluator.ExecuteStatement(*Expr.Tokens());
  }
  void Run(const String& Sql, const std::function<void(TNOXExprToken&)>& Adjust = nullptr) {
    RunIn(*Database, Sql, Adjust);
  }

  // The Id, Name and Grp of every row of TableName in key order, one "Id|Name|Grp" line each.
  std::string Rows(StringView TableName) {
    TNOXCursor& Cursor = OpenTable(*Database, TableName);
    std::string Text;
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      // Trailing spaces are trimmed from Name, so padding does not affect comparisons. The first
      // People row gives "1|Ann|10", and a table without rows gives an empty text.
      Text += ToUtf8(Value(*Row, u"Id").AsString()) + "|" + ToUtf8(TrimRightChar(Value(*Row, u"Name").AsString(), u' ')) + "|" +
              ToUtf8(Value(*Row, u"Grp").AsString()) + "\n";
    }
    CloseTable(*Database, Cursor);
    return Text;
  }
};

TEST_F(TMaintTransferTest, ACsvFileRoundTripsThroughImportAndExport) {
  Run(u"EXPORT TABLE People TO \"p.csv\" IN STORE s ENCODING ANSI INCLUDE HEADERS");
  const std::string Exported = FileText("p.csv");
  EXPECT_EQ(Exported, "\"Id\",\"Name\",\"Grp\"\r\n1,\"Ann\",10\r\n2,\"Bob, Jr\",20\r\n3,\"Cy\",10\r\n");
  EXPECT_EQ(TempFilesIn(FolderPath() + u"s"), std::vector<std::string>{});

  AddPeopleTable(*Database, u"Copy");
  Run(u"IMPORT TABLE Copy FROM \"p.csv\" IN STORE s USE HEADERS");
  EXPECT_EQ(Rows(u"Copy"), Rows(u"People"));
  // Rows trims names, so comparing the second export byte for byte also catches stray trailing
  // spaces that the row comparison would hide.
  Run(u"EXPORT TABLE Copy TO \"c.csv\" IN STORE s ENCODING ANSI INCLUDE HEADERS");
  EXPECT_EQ(FileText("c.csv"), Exported);
}

TEST_F(TMaintTransferTest, ClausesLeftOutTakeTheirDefaultsAndGivenOnesApply) {
  // The column list drops Grp, MAX ROWS 2 drops Cy, and without INCLUDE HEADERS the file starts
  // with the first row.
  Run(u"EXPORT TABLE People TO \"p.txt\" IN STORE s (Id, Name) ENCODING ANSI DELIMITER CHAR ';' "
      u"QUOTE CHAR '|' MAX ROWS 2");
  EXPECT_EQ(FileText("p.txt"), "1;|Ann|\r\n2;|Bob, Jr|\r\n");
  // The table of another database: "d" is named, opened for the statement and closed again.
  Run(u"EXPORT TABLE d.People TO \"q.txt\" IN STORE s (Name) ENCODING ANSI");
  EXPECT_EQ(FileText("q.txt"), "\"Ann\"\r\n\"Bob, Jr\"\r\n\"Cy\"\r\n");
  // A count back at 1 shows that the statement released its own use of "d".
  EXPECT_EQ(Database->UseCount(), 1);
}

// The test empties Argument(9) of the compiled export, which is found by position, so a change in
// the statement's argument order must be followed here.
TEST_F(TMaintTransferTest, AnEmptyDecimalCharacterTextMeansAPoint) {
  AddCatalogTable(*Database, u"Prices", [](TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    B.Column(u"Price", dtFloat);
    AddPrimaryKey(B, u"Prices", {Id});
  });
  TNOXCursor& Prices = OpenTable(*Database, u"Prices");
  std::unique_ptr<TNOXCursorRow> Row = Prices.CreateRow(false);
  Prices.InitializeRow(*Row);
  Value(*Row, u"Id").SetAsInteger(1);
  Value(*Row, u"Price").SetAsDouble(2.5);
  EXPECT_TRUE(Prices.Insert(*Row));
  CloseTable(*Database, Prices);
  // SQL cannot give the empty text (the validator refuses it): the compiled clause's text is emptied.
  Run(u"EXPORT TABLE Prices TO \"p.csv\" IN STORE s ENCODING ANSI DECIMAL CHAR ','",
      [](TNOXExprToken& Statement) { Statement.Argument(9)->SetTokenConstant(String()); });
  // The SQL asked for a comma, so the point in 2.5 shows that the emptied argument was the one
  // used.
  EXPECT_EQ(FileText("p.csv"), "1,2.5\r\n");
}

TEST_F(TMaintTransferTest, ImportIntoAReadOnlyDatabaseRaises403AndReadsNothing) {
  // A valid file is exported first, so the import's failure cannot come from a missing one.
  Run(u"EXPORT TABLE People TO \"p.csv\" IN STORE s ENCODING ANSI");
  AddPeopleTable(*Database, u"Copy");
  Database->Database().SetReadOnly(true);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Run(u"IMPORT TABLE Copy FROM \"p.csv\" IN STORE s"); }, &Message), ErrReadOnly);
  EXPECT_NE(Message.find(u"IMPORT TABLE Copy"), String::npos) << ToUtf8(Message);
  Database->Database().SetReadOnly(false);
  // With the read-only flag cleared, an import from a missing file gets as far as the file and
  // fails there, which sets this error apart from the one above.
  EXPECT_EQ(ErrorCodeOf([&] { Run(u"IMPORT TABLE Copy FROM \"missing.csv\" IN STORE s"); }), ErrFileManager);
}

TEST_F(TMaintTransferTest, AFileNameThatLeavesTheStoreIsRefused) {
  // "../s/p.csv" leads back to this existing file, so the import below is refused for the form of
  // its name, not for where it ends up.
  Run(u"EXPORT TABLE People TO \"p.csv\" IN STORE s ENCODING ANSI");
  AddPeopleTable(*Database, u"Copy");
  for (const char16_t* Sql : {u"EXPORT TABLE People TO \"../out.csv\" IN STORE s",
                              u"IMPORT TABLE Copy FROM \"../s/p.csv\" IN STORE s"})
    EXPECT_EQ(ErrorCodeOf([&] { Run(Sql); }), ErrStore) << ToUtf8(Sql);
  EXPECT_FALSE(mtfs::exists(StorePath("../out.csv")));
  EXPECT_EQ(TempFilesIn(FolderPath()), std::vector<std::string>{});
  EXPECT_EQ(Rows(u"Copy"), "");
}

TEST_F(TMaintTransferTest, AStoppedExportLeavesNoFileAndAnOlderOneAsItWas) {
  {
    // The inner block closes the stream, so "older" is on disk before the export starts.
    std::ofstream Old(StorePath("p.csv"), std::ios::binary);
    Old << "older";
  }
  AdminSession->SetProgressInterval(0);
  // The test depends on this being called at least once during a three-row export; otherwise the
  // export would finish and replace "older". Run is expected to return normally, as a stop is not
  // an error here.
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  Run(u"EXPORT TABLE People TO \"p.csv\" IN STORE s");
  Run(u"EXPORT TABLE People TO \"n.csv\" IN STORE s");
  AdminSession->OnProgress = nullptr;
  EXPECT_EQ(FileText("p.csv"), "older");
  EXPECT_FALSE(mtfs::exists(StorePath("n.csv")));
  EXPECT_EQ(TempFilesIn(FolderPath() + u"s"), std::vector<std::string>{});
}

TEST_F(TMaintTransferTest, ExportNeedsCreateOnTheStoreAndDropToReplaceAFile) {
  // The plain user reads "d" and sees the store, with no right to write into it yet.
  TNOXConfig& Config = AdminSession->Config();
  // Each grant is made by the Administrator inside its own configuration update, with the user
  // looked up by name within it.
  const auto Grant = [&](TNOXPrivilegedConfigObject& Object, int32_t Privilege) {
    AdminSession->ConfigManager().BeginUpdate();
    auto* User = static_cast<TNOXUser*>(Config.Users().FindByName(PlainUserName, true));
    Object.GrantPrivilege(AdminSession->CurrentUser(), User, Privilege);
    AdminSession->ConfigManager().EndUpdate();
  };
  // The cast is unchecked, so List must hold privileged objects, as the databases and stores do.
  const auto Find = [&](TNOXConfigObjects& List, StringView Name) -> TNOXPrivilegedConfigObject& {
    return *static_cast<TNOXPrivilegedConfigObject*>(List.FindByName(Name, true));
  };
  Grant(Find(Config.Databases(), u"d"), prSelect);
  Grant(Find(Config.Stores(), u"s"), prSelect);
  Database->GrantPrivilege(PlainUserName, u"People", TNOXLocalDatabaseManager::otTable, prSelect);
  TNOXLocalDatabaseManager& UserDb = OpenDatabase(*UserSession, u"d");
  // The export is called on the user's manager directly, without SQL, and the same call is
  // repeated after each change of rights.
  const auto Export = [&] {
    TNOXTableTextArguments Arguments;
    UserDb.ExportTable(u"", u"People", u"u.csv", u"s", Arguments);
  };
  EXPECT_EQ(ErrorCodeOf(Export), ErrNoPrivilege);
  EXPECT_FALSE(mtfs::exists(StorePath("u.csv")));
  Grant(Find(Config.Stores(), u"s"), prCreate);
  // UserDb was opened before this grant, so the new right applies without reopening the database.
  EXPECT_EQ(ErrorCodeOf(Export), 0);
  ASSERT_TRUE(mtfs::exists(StorePath("u.csv")));
  // Replacing the file drops the older one.
  EXPECT_EQ(ErrorCodeOf(Export), ErrNoPrivilege);
  Grant(Find(Config.Stores(), u"s"), prDrop);
  EXPECT_EQ(ErrorCodeOf(Export), 0);
  UserDb.Close(true);
}

}  // namespace
}  // namespace nox::test
