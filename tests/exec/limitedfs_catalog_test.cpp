// The engine on file systems that refuse renameat2's flags or hard links (limited_filesystems.h):
// the configuration the engine makes and saves, the catalog saves of DDL and RENAME TABLE, CREATE
// STORE, CREATE DATABASE and a store's RENAME FILE, each seen by a fresh open; and a save of the
// catalog or the configuration that fails at a rename or at the folder's sync after them leaves
// the file and its backup copy as it found them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "exec_fixture.h"
#include "limited_filesystems.h"
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxindexes.h"
#include "noxlocalsession.h"
#include "noxschemas.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "noxtables.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

namespace fs = std::filesystem;

// The bytes of the file at Path; "(none)" when there is no file.
std::string BytesOf(const fs::path& Path) {
  if (!fs::exists(Path)) return "(none)";
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Where a save is made to fail: a rename of it, or the folder's sync once the new file is in place.
enum class TSaveFault { RenameToBackupCopy, RenameNewFileIn, SyncAfterRenames };

// Fails one step of the save of the file FFile (a full path), on top of whatever rename and folder
// sync are installed (a file-system class, the tests' unsynced syncs); installed for its lifetime.
class TFailingSave {
public:
  TFailingSave(std::string File, TSaveFault Fault) {
    FFile = std::move(File);
    FFault = Fault;
    FNewFileIn = false;
    FFailed = false;
    FPriorRename = SetOSRename(&Rename);
    FPriorSync = SetFolderSync(&FolderSync);
  }
  ~TFailingSave() {
    SetOSRename(FPriorRename);
    SetFolderSync(FPriorSync);
  }
  TFailingSave(const TFailingSave&) = delete;
  TFailingSave& operator=(const TFailingSave&) = delete;

  // Whether the step was failed.
  static bool Failed() { return FFailed; }

private:
  static bool FailOnce(bool Step) {
    if (!Step || FFailed) return false;
    FFailed = true;
    errno = EIO;
    return true;
  }
  static int Rename(const char* From, const char* To, unsigned Flags) {
    const std::string Source = From, Target = To;
    if (FailOnce(Source == FFile && Target == FFile + ".Old" && FFault == TSaveFault::RenameToBackupCopy)) return -1;
    const bool NewFileIn = Source == FFile + ".New" && Target == FFile;
    if (FailOnce(NewFileIn && FFault == TSaveFault::RenameNewFileIn)) return -1;
    const int Result = FPriorRename(From, To, Flags);
    if (Result == 0 && NewFileIn) FNewFileIn = true;
    return Result;
  }
  static int FolderSync(int Handle) {
    if (FailOnce(FNewFileIn && FFault == TSaveFault::SyncAfterRenames)) return -1;
    return FPriorSync != nullptr ? FPriorSync(Handle) : ::fsync(Handle);
  }

  static inline std::string FFile;
  static inline TSaveFault FFault{};
  static inline bool FNewFileIn = false;
  static inline bool FFailed = false;
  static inline TRenameFunction FPriorRename = nullptr;
  static inline TSyncFunction FPriorSync = nullptr;
};

class TLimitedFileSystemTest : public TNOXExecTest, public ::testing::WithParamInterface<TFileSystemClass> {
protected:
  // The class is in place before the engine makes its configuration and database d.
  void SetUp() override {
    Limited.emplace(GetParam());
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
  }
  void TearDown() override {
    TNOXExecTest::TearDown();
    Limited.reset();
  }

  fs::path ConfigFolder() const { return fs::path(ToOSPath(FolderPath())); }
  fs::path CatalogFile() const { return ConfigFolder() / "d" / "NOXDatabase.NOXCat"; }
  fs::path ConfigFile() const { return ConfigFolder() / "NOXConfig.NOXCfg"; }

  static std::string Run(TNOXLocalDatabaseManager& Db, StringView Sql) {
    return ToUtf8(RunSqlScriptStatement(Db, String(Sql)));
  }

  // Every table of Db's default schema by name: its columns, indexes and rows.
  static std::string Describe(TNOXLocalDatabaseManager& Db) {
    Db.CatalogManager().BeginRead();
    Db.CatalogManager().EndRead();
    TNOXBaseTables& Tables = Db.Catalog().DefaultSchema()->Tables();
    std::map<String, std::string> Described;
    for (int32_t i = 0; i < Tables.Count(); ++i) {
      auto& Table = *static_cast<TNOXBaseTable*>(Tables.Objects(i));
      std::string Text = ToUtf8(Table.GetName()) + "(";
      for (int32_t c = 0; c < Table.Columns().Count(); ++c) Text += ToUtf8(Table.Columns().GetColumn(c)->GetName()) + " ";
      Text += "|";
      for (int32_t x = 0; x < Table.Indexes().Count(); ++x) Text += " " + ToUtf8(Table.Indexes().GetIndex(x)->GetName());
      Described[Table.GetName()] = Text + ")\n" + Run(Db, u"SELECT * FROM \"" + Table.GetName() + u"\" ORDER BY 1") + "\n";
    }
    std::string Text;
    for (const auto& [Name, Table] : Described) Text += Table;
    return Text;
  }

  // What a fresh session that opens d shows of it.
  std::string FreshlyOpened() {
    std::unique_ptr<TNOXLocalSessionManager> Fresh = OtherAdminSession(u"Fresh");
    TNOXLocalDatabaseManager& Db = OpenDatabase(*Fresh, u"d");
    const std::string Text = Describe(Db);
    Db.Close(true);
    return Text;
  }

  std::optional<TLimitedFileSystem> Limited;
};

// The configuration was made, and saved again with the plain user, under the class: a fresh
// session logs in as that user.
TEST_P(TLimitedFileSystemTest, TheConfigurationIsMadeAndSaved) {
  EXPECT_NE(BytesOf(ConfigFile()), "(none)");
  EXPECT_NE(BytesOf(ConfigFolder() / "NOXConfig.NOXCfg.Old"), "(none)");
  std::unique_ptr<TNOXLocalSessionManager> Fresh = OpenedSession(u"Fresh");
  EXPECT_NO_THROW(Fresh->Login(PlainUserName, PlainUserPassword));
}

// Each catalog save, RENAME TABLE among them, is what a fresh open reads.
TEST_P(TLimitedFileSystemTest, EachCatalogSaveIsWhatAFreshOpenReads) {
  for (const char16_t* Sql :
       {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)", u"INSERT INTO t VALUES (1, 10)",
        u"INSERT INTO t VALUES (2, 20)", u"CREATE INDEX tb ON t (b)", u"CREATE TABLE c AS SELECT a, b FROM t WITH DATA",
        u"ALTER TABLE t ADD COLUMN z INTEGER", u"DROP INDEX tb FROM t", u"CREATE INDEX cb ON c (b)",
        u"RENAME TABLE t TO t2", u"DROP TABLE People"}) {
    SCOPED_TRACE(ToUtf8(Sql));
    const std::string Outcome = Run(*Database, Sql);
    ASSERT_EQ(Outcome.rfind("error", 0), std::string::npos) << Outcome;
    EXPECT_EQ(FreshlyOpened(), Describe(*Database));
  }
  EXPECT_EQ(FreshlyOpened(),
            "c(__RowID a b | __OrderBy cb)\nrows\n1|10\n2|20\n"
            "t2(__RowID a b z | PrimaryKey)\nrows\n1|10|NULL\n2|20|NULL\n");
}

// CREATE STORE and CREATE DATABASE are in the configuration a fresh session reads; a store's RENAME
// FILE takes a free name and refuses a taken one.
TEST_P(TLimitedFileSystemTest, StoresDatabasesAndStoreFileRenames) {
  const fs::path Store = ConfigFolder() / "store";
  fs::create_directory(Store);
  std::ofstream(Store / "f.txt") << "mine";
  std::ofstream(Store / "taken.txt") << "theirs";
  TNOXLocalDatabaseManager& Config = OpenDatabase(*AdminSession, u"Configuration");
  EXPECT_EQ(Run(Config, u"CREATE STORE s AS LOCAL PATH '" + FromUtf8(Store.string()) + u"'"), "ok");
  EXPECT_EQ(Run(Config, u"CREATE DATABASE e PATH '" + FromUtf8((ConfigFolder() / "e").string()) + u"'"), "ok");
  EXPECT_EQ(Run(Config, u"RENAME FILE \"f.txt\" IN STORE s TO \"g.txt\""), "ok");
  EXPECT_EQ(Run(Config, u"RENAME FILE \"g.txt\" IN STORE s TO \"taken.txt\"").rfind("error", 0), 0u);
  Config.Close(false);
  EXPECT_EQ(BytesOf(Store / "g.txt"), "mine");
  EXPECT_EQ(BytesOf(Store / "taken.txt"), "theirs");
  EXPECT_FALSE(fs::exists(Store / "f.txt"));

  std::unique_ptr<TNOXLocalSessionManager> Fresh = OtherAdminSession(u"Fresh");
  TNOXLocalDatabaseManager& FreshConfig = OpenDatabase(*Fresh, u"Configuration");
  EXPECT_EQ(Run(FreshConfig, u"RENAME FILE \"g.txt\" IN STORE s TO \"h.txt\""), "ok");
  FreshConfig.Close(false);
  EXPECT_EQ(BytesOf(Store / "h.txt"), "mine");
  TNOXLocalDatabaseManager& E = OpenDatabase(*Fresh, u"e");
  EXPECT_EQ(Run(E, u"CREATE TABLE x (a INTEGER PRIMARY KEY)"), "ok");
  E.Close(true);
  std::unique_ptr<TNOXLocalSessionManager> Later = OtherAdminSession(u"Later");
  TNOXLocalDatabaseManager& LaterE = OpenDatabase(*Later, u"e");
  EXPECT_EQ(Run(LaterE, u"SELECT COUNT(*) FROM x"), "rows\n0");
  LaterE.Close(true);
}

// A save of the catalog (CREATE TABLE) or of the configuration (CREATE STORE) that fails at either
// rename or at the folder's sync after them is reported, leaves the file and its backup copy as
// they were, and a fresh open reads the state before it; the statement then succeeds.
TEST_P(TLimitedFileSystemTest, AFailedSaveLeavesTheFileAndItsBackupCopyAsFound) {
  const fs::path Store = ConfigFolder() / "store";
  fs::create_directory(Store);
  int Number = 0;
  for (const bool Catalog : {true, false})
    for (const TSaveFault Fault :
         {TSaveFault::RenameToBackupCopy, TSaveFault::RenameNewFileIn, TSaveFault::SyncAfterRenames}) {
      SCOPED_TRACE(std::string(Catalog ? "catalog" : "configuration") + " fault " + std::to_string(int(Fault)));
      const fs::path File = Catalog ? CatalogFile() : ConfigFile();
      const String Name = u"n" + IntegerToStr(++Number);
      const String Sql = Catalog ? u"CREATE TABLE " + Name + u" (a INTEGER PRIMARY KEY)"
                                 : u"CREATE STORE " + Name + u" AS LOCAL PATH '" + FromUtf8(Store.string()) + u"'";
      TNOXLocalDatabaseManager& Db = Catalog ? *Database : OpenDatabase(*AdminSession, u"Configuration");
      const std::string Before = BytesOf(File), BackupBefore = BytesOf(File.string() + ".Old");
      ASSERT_NE(BackupBefore, "(none)");
      const std::string DescribedBefore = FreshlyOpened();
      {
        TFailingSave Failing(File.string(), Fault);
        EXPECT_EQ(Run(Db, Sql).rfind("error", 0), 0u);
        EXPECT_TRUE(TFailingSave::Failed());
      }
      EXPECT_EQ(BytesOf(File), Before);
      EXPECT_EQ(BytesOf(File.string() + ".Old"), BackupBefore) << "the backup copy as it was";
      for (const char* Left : {".New", ".Old.Prior"}) EXPECT_FALSE(fs::exists(File.string() + Left)) << Left;
      EXPECT_EQ(FreshlyOpened(), DescribedBefore);
      EXPECT_EQ(Run(Db, Sql), "ok");
      if (!Catalog) Db.Close(false);
    }
  EXPECT_NE(FreshlyOpened().find("n3("), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TLimitedFileSystemTest, ::testing::ValuesIn(AllFileSystemClasses),
                         [](const auto& Info) { return std::string(FileSystemClassName(Info.param)); });

}  // namespace
}  // namespace nox::test
