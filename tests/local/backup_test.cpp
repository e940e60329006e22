// BACKUP and RESTORE DATABASE run as SQL through the sessions' evaluators on the database "d" with
// a table "t" of two rows and the local store "s": the backup file's header (golden bytes and what
// a real backup holds), round trips of tables and of the catalog, the refusals with their texts,
// the privileges on database and store, a stopped backup and restore, failed restores, and a
// backup over an older one, killed at each of its steps and at random points (the older backup or
// the new one stays whole) or with the older one in use (not replaced).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "ddl_fixture.h"
#include "noxcrypt.h"
#include "noxexpr_compiled.h"
#include "noxlocaldbmgr_backup.h"
#include "noxlocalevaluator.h"
#include "noxlocalstores.h"
#include "noxparser.h"
#include "noxstream.h"
#include "parser_fixture.h"

namespace nox::test {
namespace {

namespace bkfs = std::filesystem;

class TBackupTest : public TDDLTest {
protected:
  void SetUp() override {
    TDDLTest::SetUp();
    BackupSql(u"CREATE STORE s AS LOCAL PATH 'store'");
    Table = CreateTable(u"t");
    InsertRow(*Table, 1, u"one", 10);
    InsertRow(*Table, 2, u"two", 20);
  }
  void TearDown() override {
    SetBackupStepHook(nullptr);
    TDDLTest::TearDown();
  }

  // Parses Sql as one statement and runs it through Session's evaluator (the Administrator's).
  void BackupSql(const String& Sql, TNOXLocalSessionManager* Session = nullptr) {
    TNOXCompiledExpr Expr;
    TNOXExprParser Parser;
    Expr.SetExpression(Sql);
    Parser.Initialize(&Expr);
    TNOXExprTree Statement = Parser.ParseStatement(kStatementOptions);
    auto& Evaluator = static_cast<TNOXLocalExprEvaluator&>((Session ? Session : AdminSession.get())->Evaluator());
    TNOXEvaluatorContext Context;
    Context.SetDatabaseManager(Db);
    TNOXEvaluatorContextScope Scope(Evaluator, Context);
    Evaluator.ExecuteStatement(*Statement);
  }
  // Runs Sql (a RESTORE) with the fixture's own open of "d" closed: a restore opens the database
  // exclusively, which the session's shared use would refuse (300).
  void RestoreSql(const String& Sql, TNOXLocalSessionManager* Session = nullptr) {
    WithDatabaseClosed([&] { BackupSql(Sql, Session); });
  }
  int32_t RestoreSqlFailure(const String& Sql, String* Message = nullptr, TNOXLocalSessionManager* Session = nullptr) {
    return ErrorCodeOf([&] { RestoreSql(Sql, Session); }, Message);
  }
  template <class F>
  void WithDatabaseClosed(F&& Action) {
    TNOXDatabaseManager* Open = Db;
    AdminSession->CloseDatabase(Open);
    try {
      Action();
    } catch (...) {
      Db = &OpenDatabase(*AdminSession, u"d", false);
      throw;
    }
    Db = &OpenDatabase(*AdminSession, u"d", false);
  }
  // The engine error Sql fails with (0: none) and its message.
  int32_t BackupSqlFailure(const String& Sql, String* Message = nullptr, TNOXLocalSessionManager* Session = nullptr) {
    return ErrorCodeOf([&] { BackupSql(Sql, Session); }, Message);
  }

  bkfs::path StoreFile(const std::string& Name) const { return bkfs::path(ToOSPath(FolderPath())) / "store" / Name; }
  static std::string FileBytes(const bkfs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  // The header of the backup file Name of the store, as a restore reads it ("" when sound).
  String HeaderOf(const std::string& Name, TNOXBackupHeader& Header) {
    const std::string Bytes = FileBytes(StoreFile(Name));
    if (Bytes.size() < 4) return u"short";
    TNOXMemoryStream Image(csUnicode);
    const int32_t Length = int32_t(uint8_t(Bytes[0]) | uint8_t(Bytes[1]) << 8 | uint8_t(Bytes[2]) << 16 |
                                   uint32_t(uint8_t(Bytes[3])) << 24);
    if (Length < 0 || size_t(Length) > Bytes.size() - 4) return u"length";
    Image.Write(Bytes.data() + 4, Length);
    return ReadBackupHeader(Image, int64_t(Bytes.size()), Engine.Settings().SignatureDigest(), Header);
  }
  int32_t RowsOf(TNOXBaseTable& Of) {
    auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(&Of, ltShared));
    const int32_t Count = Manager.GetRowCount();
    Manager.Close(false, true, true);
    return Count;
  }
  // Every file of the store folder by name.
  std::vector<std::string> StoreNames() const {
    std::vector<std::string> Names;
    for (const auto& Entry : bkfs::directory_iterator(StoreFile("").parent_path())) Names.push_back(Entry.path().filename());
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  TNOXBaseTable* Table = nullptr;
};

// ---- the file --------------------------------------------------------------------------------------

TEST(TBackupHeaderFormat, GoldenBytesOfASmallUnicodeHeader) {
  TNOXBackupHeader Header;
  Header.SignatureDigest.SetAsString(u"x");
  Header.Description = u"D";
  Header.DatabaseName = u"db";
  Header.DatabasePath = u"";
  Header.CreatedOn = 0x0102030405060708;
  Header.CreatedBy = u"A";
  Header.Compression = 6;
  Header.IncludesCatalog = true;
  Header.Catalog = {0xAA, 0xBB};
  Header.Tables.push_back({u"t", 0xDEADBEEF, 0x60, 0x1234});
  TNOXMemoryStream Image(csUnicode);
  WriteBackupHeader(Image, Header);
  const std::string Expected =
      "50be5485f84a58d460ffa25ebf1012c7"  // MD5 of "x" in UTF-16LE
      "01000000" "4400"                    // Description "D"
      "02000000" "64006200"                // DatabaseName "db"
      "00000000"                           // DatabasePath ""
      "0807060504030201"                   // CreatedOn
      "01000000" "4100"                    // CreatedBy "A"
      "06000000"                           // Compression
      "01" "02000000" "aabb"               // IncludesCatalog, CatalogLength, Catalog
      "01000000"                           // TableCount
      "01000000" "7400" "efbeadde"         // Name "t", CheckSum
      "6000000000000000" "3412000000000000";  // Offset, Size
  std::string Hex;
  for (int32_t I = 0; I < Image.Size(); ++I) {
    static const char Digits[] = "0123456789abcdef";
    Hex += Digits[Image.Memory()[I] >> 4];
    Hex += Digits[Image.Memory()[I] & 15];
  }
  EXPECT_EQ(Hex, Expected);

  // The same bytes read back; the entry's data must lie inside a file past the header.
  TNOXBackupHeader Read;
  Image.SetPosition(0);
  EXPECT_EQ(ReadBackupHeader(Image, 0x61, Header.SignatureDigest, Read), u"");
  EXPECT_EQ(Read.DatabaseName, u"db");
  EXPECT_EQ(Read.Tables[0].CheckSum, 0xDEADBEEFu);
  EXPECT_EQ(ReadBackupHeader(Image, 0x60, Header.SignatureDigest, Read), RsnBackupHeaderRead);
  TNOXDigest Other;
  EXPECT_EQ(ReadBackupHeader(Image, 0x61, Other, Read), RsnBackupSignature);
}

TEST(TBackupHeaderFormat, CountsBeyondTheHeaderAreRefused) {
  TNOXBackupHeader Header;
  Header.Tables.push_back({u"t", 1, 100, 5});
  TNOXMemoryStream Image(csUnicode);
  WriteBackupHeader(Image, Header);
  const int32_t Full = Image.Size();
  struct TCase {
    const char* Name;
    int32_t Offset;  // of the 32-bit field to spoil
    int32_t Value;
  };
  // Digest 16, Description count at 16, Name 20, Path 24, CreatedOn 28, CreatedBy 36, Compression
  // 40, IncludesCatalog 44, CatalogLength 45, TableCount 49, first entry's name count 53.
  const TCase Cases[] = {{"string count", 16, 1000}, {"negative string count", 20, -1},
                         {"catalog length", 45, 5000}, {"catalog without its flag", 45, 2},
                         {"table count", 49, 2},        {"huge table count", 49, 0x7FFFFFFF},
                         {"entry name count", 53, 40}};
  for (const TCase& Case : Cases) {
    TNOXMemoryStream Spoilt(csUnicode);
    Spoilt.Write(Image.Memory(), Full);
    Spoilt.SetPosition(Case.Offset);
    Spoilt.WriteInteger(Case.Value);
    TNOXBackupHeader Read;
    EXPECT_EQ(ReadBackupHeader(Spoilt, 1000, Header.SignatureDigest, Read), RsnBackupHeaderRead) << Case.Name;
  }
  // A catalog flag that is neither 0 nor 1, and a table whose data would lie past the file.
  TNOXMemoryStream Flag(csUnicode);
  Flag.Write(Image.Memory(), Full);
  Flag.SetPosition(44);
  Flag.WriteByte(2);
  TNOXBackupHeader Read;
  EXPECT_EQ(ReadBackupHeader(Flag, 1000, Header.SignatureDigest, Read), RsnBackupHeaderRead);
  EXPECT_EQ(ReadBackupHeader(Image, 100, Header.SignatureDigest, Read), RsnBackupHeaderRead);
  EXPECT_EQ(ReadBackupHeader(Image, 101, Header.SignatureDigest, Read), u"");
}

TEST_F(TBackupTest, CatalogOnlyHoldsNoTableAndRestoresOnlyTheCatalog) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY");
  TNOXBackupHeader Header;
  ASSERT_EQ(HeaderOf("b.NOXBkp", Header), u"");
  EXPECT_TRUE(Header.IncludesCatalog);
  EXPECT_FALSE(Header.Catalog.empty());
  EXPECT_TRUE(Header.Tables.empty());
  EXPECT_EQ(Header.DatabaseName, u"d");
  EXPECT_EQ(Header.DatabasePath, u"d");
  EXPECT_EQ(Header.CreatedBy, AdminName);
  EXPECT_EQ(Header.Compression, 6);

  CreateTable(u"later");
  InsertRow(*Table, 3, u"three", 30);
  RestoreSql(u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY");
  EXPECT_EQ(FindTable(u"later"), nullptr) << "the catalog is the backup's";
  ASSERT_NE(FindTable(u"t"), nullptr);
  EXPECT_EQ(RowsOf(*FindTable(u"t")), 3) << "no table's files were touched";
}

TEST_F(TBackupTest, TablesComeBackAsTheyWereBackedUp) {
  BackupSql(u"BACKUP DATABASE d AS \"b.NOXBkp\" TO STORE s COMPRESSION 9");
  InsertRow(*Table, 3, u"three", 30);
  const auto Before = Snapshot();
  RestoreSql(u"RESTORE DATABASE d FROM b IN STORE s");
  EXPECT_EQ(RowsOf(*Table), 2);
  EXPECT_FALSE(Snapshot() == Before);
  for (const auto& Name : StoreNames()) EXPECT_EQ(Name.find(".Tmp"), std::string::npos) << Name;
  for (const auto& [Name, Bytes] : Snapshot())
    if (Name.starts_with("t.")) {
      EXPECT_EQ(Name.find(".Old"), std::string::npos) << "a backup copy left: " << Name;
    }
  EXPECT_TRUE(AnyContains(Status, u"The database d was restored successfully"));
  EXPECT_TRUE(AnyContains(Status, u"The database d was backed up successfully"));
}

TEST_F(TBackupTest, TheRefusalsNameWhatIsWrong) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  TNOXBackupHeader Header;
  ASSERT_EQ(HeaderOf("b.NOXBkp", Header), u"");
  EXPECT_FALSE(Header.IncludesCatalog);
  EXPECT_TRUE(Header.Catalog.empty());
  ASSERT_EQ(Header.Tables.size(), 1u);

  String Message;
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG", &Message), ErrRestore);
  EXPECT_EQ(Message, u"Error restoring the database d (Cannot restore the catalog, the backup does not contain a catalog)");
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG", &Message), ErrRestore);
  EXPECT_EQ(Message, u"Error restoring the database d (Restoration of individual tables is not permitted when also "
                     u"restoring the database catalog)");
  EXPECT_TRUE(AnyContains(Status, u"The restore of the database d did not complete"));

  // Another engine's signature.
  const std::string Good = FileBytes(StoreFile("b.NOXBkp"));
  std::string Foreign = Good;
  Foreign[4] = char(Foreign[4] ^ 0x55);
  std::ofstream(StoreFile("f.NOXBkp"), std::ios::binary) << Foreign;
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM f IN STORE s", &Message), ErrRestore);
  EXPECT_EQ(Message, u"Error restoring the database d (Invalid backup header signature)");
  // A header cut short of its length.
  std::ofstream(StoreFile("c.NOXBkp"), std::ios::binary) << Good.substr(0, 40);
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM c IN STORE s", &Message), ErrRestore);
  EXPECT_EQ(Message, u"Error restoring the database d (Error reading the header from the backup)");

  // The table changed since.
  BackupSql(u"ALTER TABLE t ADD COLUMN Extra INTEGER");
  const auto Before = Snapshot();
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s", &Message), ErrRestore);
  EXPECT_EQ(Message, u"Error restoring the database d (The table t version in the backup does not match the version "
                     u"in the database catalog)");
  EXPECT_TRUE(Snapshot() == Before);

  // Failures are logged once each, with the statement's function code.
  int32_t Logged53 = 0;
  for (const TLoggedEvent& Event : LoggedEvents(*AdminSession))
    if (Event.FunctionCode == 53 && Event.ErrorCode == ErrRestore) ++Logged53;
  EXPECT_EQ(Logged53, 5);
}

TEST_F(TBackupTest, ARestoreNeedsAWritableDatabase) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  Db->Database().SetReadOnly(true);
  String Message;
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s", &Message), ErrReadOnly);
  EXPECT_NE(Message.find(u"RESTORE DATABASE d"), String::npos);
  Db->Database().SetReadOnly(false);
}

TEST_F(TBackupTest, TheEventNamesTheDefaults) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  BackupSql(u"BACKUP DATABASE d AS b2 TO STORE s TABLES t DESCRIPTION 'weekly' COMPRESSION 0 INCLUDE CATALOG "
            u"EXCLUDE PUBLISHED UPDATES");
  RestoreSql(u"RESTORE DATABASE d FROM b2 IN STORE s TABLES t");
  std::vector<String> Texts;
  for (const TLoggedEvent& Event : LoggedEvents(*AdminSession))
    if (Event.FunctionCode == 51 || Event.FunctionCode == 53) Texts.push_back(Event.Description);
  ASSERT_EQ(Texts.size(), 3u);
  EXPECT_EQ(Texts[0], u"Database: d Backup Name: b Destination: s Tables: All Tables Description:  Compression: 6 "
                      u"Catalog Included: No Published Updates Excluded: No");
  EXPECT_EQ(Texts[1], u"Database: d Backup Name: b2 Destination: s Tables: t Description: weekly Compression: 0 "
                      u"Catalog Included: Yes Published Updates Excluded: Yes");
  EXPECT_EQ(Texts[2], u"Database: d Backup Name: b2 Destination: s Tables: t Catalog Included: No Published Tables "
                      u"Reset: No");
}

// ---- privileges ------------------------------------------------------------------------------------

TEST_F(TBackupTest, ABackupNeedsCreateOnTheStoreAndDropToReplaceAFile) {
  BackupSql(u"GRANT SELECT, BACKUP ON DATABASE d TO Ann");
  BackupSql(u"GRANT SELECT ON STORE s TO Ann");
  String Message;
  EXPECT_EQ(BackupSqlFailure(u"BACKUP DATABASE d AS b TO STORE s", &Message, UserSession.get()), ErrNoPrivilege);
  EXPECT_NE(Message.find(u"BACKUP DATABASE d"), String::npos);
  BackupSql(u"GRANT CREATE ON STORE s TO Ann");
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s", UserSession.get());
  EXPECT_EQ(BackupSqlFailure(u"BACKUP DATABASE d AS b TO STORE s", &Message, UserSession.get()), ErrNoPrivilege);
  EXPECT_EQ(StoreNames(), std::vector<std::string>{"b.NOXBkp"}) << "the refused backup leaves no file";
  // A name outside the store is refused as such, before anything is looked for under it.
  std::ofstream(StoreFile("").parent_path().parent_path() / "outside.NOXBkp") << "x";
  EXPECT_EQ(BackupSqlFailure(u"BACKUP DATABASE d AS \"../outside\" TO STORE s", &Message, UserSession.get()), ErrStore);
  BackupSql(u"GRANT DROP ON STORE s TO Ann");
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s", UserSession.get());
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s", &Message, UserSession.get()), ErrNoPrivilege);
  EXPECT_NE(Message.find(u"RESTORE DATABASE d"), String::npos);
}

// A backup holds every row of its database, tables Ann may not read included: its file is read out
// of the store only by who may back up or restore that database (or an administrator), whatever
// name the file has; other files of the store read as before.
TEST_F(TBackupTest, ABackupFileIsReadOnlyByWhoMayBackUpOrRestoreItsDatabase) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  bkfs::copy_file(StoreFile("b.NOXBkp"), StoreFile("renamed.txt"));
  std::ofstream(StoreFile("plain.txt")) << "plain";
  BackupSql(u"GRANT SELECT ON STORE s TO Ann");
  const auto ReadAs = [&](TNOXLocalSessionManager& Session, const String& Name, String* Message = nullptr) {
    TNOXMemoryStream Read;
    const int32_t Code = ErrorCodeOf([&] { Session.SaveStoreFileToStream(u"s", Name, Read); }, Message);
    return Code != 0 ? Code : Read.Size();
  };
  String Message;
  EXPECT_EQ(ReadAs(*UserSession, u"b.NOXBkp", &Message), ErrNoPrivilege);
  EXPECT_NE(Message.find(u"READ FILE b.NOXBkp IN STORE s"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(ReadAs(*UserSession, u"renamed.txt"), ErrNoPrivilege);
  EXPECT_EQ(ReadAs(*UserSession, u"plain.txt"), 5);
  const int32_t Size = int32_t(bkfs::file_size(StoreFile("b.NOXBkp")));
  EXPECT_EQ(ReadAs(*AdminSession, u"b.NOXBkp"), Size);
  for (const char16_t* Right : {u"RESTORE", u"BACKUP"}) {
    BackupSql(u"GRANT " + String(Right) + u" ON DATABASE d TO Ann");
    EXPECT_EQ(ReadAs(*UserSession, u"b.NOXBkp"), Size) << ToUtf8(Right);
    BackupSql(u"REVOKE " + String(Right) + u" ON DATABASE d FROM Ann");
  }
  EXPECT_EQ(ReadAs(*UserSession, u"renamed.txt"), ErrNoPrivilege);
}

// ---- stopped and failed operations -------------------------------------------------------------------

TEST_F(TBackupTest, AStoppedBackupLeavesNothingAndRaisesNothing) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  const std::string Older = FileBytes(StoreFile("b.NOXBkp"));
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 'newer'");
  AdminSession->OnProgress = nullptr;
  EXPECT_TRUE(AnyContains(Status, u"The back up of the database d did not complete"));
  EXPECT_TRUE(FileBytes(StoreFile("b.NOXBkp")) == Older);
  EXPECT_EQ(StoreNames(), std::vector<std::string>{"b.NOXBkp"});
  int32_t Events = 0;
  for (const TLoggedEvent& Event : LoggedEvents(*AdminSession)) Events += Event.FunctionCode == 51;
  EXPECT_EQ(Events, 1) << "only the completed backup is logged";
}

TEST_F(TBackupTest, AStoppedRestorePutsTheTableFilesBack) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  InsertRow(*Table, 3, u"three", 30);
  const auto Before = Snapshot();
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  RestoreSql(u"RESTORE DATABASE d FROM b IN STORE s");
  AdminSession->OnProgress = nullptr;
  EXPECT_TRUE(AnyContains(Status, u"The restore of the database d did not complete"));
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(RowsOf(*Table), 3);
}

TEST_F(TBackupTest, AFailedRestorePutsTheTableFilesBack) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 0");
  InsertRow(*Table, 3, u"three", 30);
  const auto Before = Snapshot();
  // The table's data ends before its first chunk does.
  TNOXBackupHeader Header;
  ASSERT_EQ(HeaderOf("b.NOXBkp", Header), u"");
  std::string Bytes = FileBytes(StoreFile("b.NOXBkp"));
  Bytes.resize(size_t(Header.Tables[0].Offset) + 100);
  std::ofstream(StoreFile("b.NOXBkp"), std::ios::binary | std::ios::trunc) << Bytes;
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s"), ErrRestore);
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(RowsOf(*Table), 3);
}

// The restore's commit fails once the first table's files are in place: that table, the other
// and the catalog (with the table made after the backup) are all as they were.
TEST_F(TBackupTest, ARestoreThatFailsWhilePuttingTablesInPlaceLeavesEveryTableAndTheCatalog) {
  InsertRow(*CreateTable(u"u"), 5, u"five", 50);
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG");
  InsertRow(*Table, 3, u"three", 30);
  InsertRow(*FindTable(u"u"), 6, u"six", 60);
  CreateTable(u"later");
  const auto Before = Snapshot();
  SetBackupStepHook([](TNOXBackupStep Now) {
    if (Now == TNOXBackupStep::TableReplaced) throw ENOXException(ErrOther, u"injected");
  });
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG"), ErrOther);
  SetBackupStepHook(nullptr);
  EXPECT_TRUE(Snapshot() == Before);
  ASSERT_NE(FindTable(u"later"), nullptr);
  EXPECT_EQ(RowsOf(*FindTable(u"t")), 3);
  EXPECT_EQ(RowsOf(*FindTable(u"u")), 2);
  // Without the failure the same restore brings back the backup's tables and catalog.
  RestoreSql(u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG");
  EXPECT_EQ(FindTable(u"later"), nullptr);
  EXPECT_EQ(RowsOf(*FindTable(u"t")), 2);
  EXPECT_EQ(RowsOf(*FindTable(u"u")), 1);
}

// Another session reading the table holds the database: the restore is refused (300) before it
// reads the backup, and that session goes on with the table's rows as they were.
TEST_F(TBackupTest, ARestoreWhileAnotherSessionReadsTheTableIsRefusedAndChangesNothing) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  InsertRow(*Table, 3, u"three", 30);
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  auto* OtherTable = static_cast<TNOXBaseTable*>(OtherDb.Catalog().DefaultSchema()->Tables().FindByName(u"t", true));
  auto& Reading = static_cast<TNOXTableManager&>(*OtherDb.TableManagers().Open(OtherTable, ltShared));
  const auto Before = Snapshot();
  EXPECT_EQ(RestoreSqlFailure(u"RESTORE DATABASE d FROM b IN STORE s"), ErrLock);
  EXPECT_EQ(Reading.GetRowCount(), 3);
  Reading.Close(false, true, true);
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(RowsOf(*Table), 3);
}

// ---- a backup over an older one ---------------------------------------------------------------------

// Runs Backup in a child process that dies (without any clean-up) at KillAt, or at a random point
// when KillAt is empty (after DelayMicroseconds); waits for it.
template <class F>
void RunAndKill(F&& Backup, std::optional<TNOXBackupStep> KillAt, int32_t DelayMicroseconds) {
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    if (KillAt)
      SetBackupStepHook([Step = *KillAt](TNOXBackupStep Now) {
        if (Now == Step) _exit(0);
      });
    for (;;) {
      try {
        Backup();
      } catch (...) {
        _exit(2);
      }
      if (KillAt) _exit(1);
    }
  }
  if (!KillAt) {
    std::this_thread::sleep_for(std::chrono::microseconds(DelayMicroseconds));
    kill(Child, SIGKILL);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (KillAt) {
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the child reached its step";
  }
}

TEST_F(TBackupTest, AKilledBackupLeavesTheOlderOrTheNewFileWhole) {
  const String Older = u"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 'older' COMPRESSION 0";
  const String Newer = u"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 'newer' COMPRESSION 0";
  BackupSql(Older);
  const std::string OlderBytes = FileBytes(StoreFile("b.NOXBkp"));
  const auto Whole = [&](const char* Where) {
    TNOXBackupHeader Header;
    EXPECT_EQ(HeaderOf("b.NOXBkp", Header), u"") << Where;
    EXPECT_TRUE(Header.Description == u"older" || Header.Description == u"newer") << Where;
    EXPECT_EQ(FileBytes(StoreFile("b.NOXBkp")).size(), OlderBytes.size()) << Where;
    return Header.Description;
  };
  const std::pair<TNOXBackupStep, const char*> Steps[] = {
      {TNOXBackupStep::HeaderWritten, "older"},
      {TNOXBackupStep::TableWritten, "older"},
      {TNOXBackupStep::HeaderRewritten, "older"},
      {TNOXBackupStep::FileCompleted, "newer"},
  };
  for (const auto& [Step, Expected] : Steps) {
    std::ofstream(StoreFile("b.NOXBkp"), std::ios::binary | std::ios::trunc) << OlderBytes;
    RunAndKill([&] { BackupSql(Newer); }, Step, 0);
    EXPECT_EQ(Whole(Expected), String(Expected, Expected + std::char_traits<char>::length(Expected)));
  }
  // At random points of repeated backups.
  std::mt19937 Random(20260101);
  for (int32_t Round = 0; Round < 8; ++Round) {
    RunAndKill([&] { BackupSql(Round % 2 == 0 ? Newer : Older); }, std::nullopt,
               int32_t(Random() % 20000));
    Whole("random");
  }
  // A failure at a step (not a kill) removes the ".Tmp" file and keeps the older one.
  std::ofstream(StoreFile("b.NOXBkp"), std::ios::binary | std::ios::trunc) << OlderBytes;
  for (const auto& Entry : bkfs::directory_iterator(StoreFile("").parent_path()))
    if (Entry.path().extension() == ".Tmp") bkfs::remove(Entry.path());
  for (TNOXBackupStep Step : {TNOXBackupStep::HeaderWritten, TNOXBackupStep::TableWritten,
                              TNOXBackupStep::HeaderRewritten}) {
    SetBackupStepHook([Step](TNOXBackupStep Now) {
      if (Now == Step) throw ENOXException(ErrOther, u"injected");
    });
    EXPECT_EQ(BackupSqlFailure(Newer), ErrOther);
    EXPECT_EQ(FileBytes(StoreFile("b.NOXBkp")), OlderBytes);
    EXPECT_EQ(StoreNames(), std::vector<std::string>{"b.NOXBkp"});
  }
}

TEST_F(TBackupTest, ABackupDoesNotReplaceAFileInUse) {
  BackupSql(u"BACKUP DATABASE d AS b TO STORE s");
  const std::string Older = FileBytes(StoreFile("b.NOXBkp"));
  auto* Store = static_cast<TNOXLocalStoreManager*>(AdminSession->OpenStore(u"s", ltShared, true));
  std::unique_ptr<TNOXFileStream> Reader =
      Store->FileManager().OpenFile(Store->GetStoreFullPath() + u"b.NOXBkp", false, true, false);
  InsertRow(*Table, 3, u"three", 30);
  EXPECT_NE(BackupSqlFailure(u"BACKUP DATABASE d AS b TO STORE s"), 0);
  Reader.reset();
  TNOXStoreManager* Opened = Store;
  AdminSession->CloseStore(Opened);
  EXPECT_TRUE(FileBytes(StoreFile("b.NOXBkp")) == Older);
  EXPECT_EQ(StoreNames(), std::vector<std::string>{"b.NOXBkp"});
}

}  // namespace
}  // namespace nox::test
