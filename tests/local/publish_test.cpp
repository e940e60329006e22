// Publishing and update files: PUBLISH and UNPUBLISH of tables of database "d", SAVE UPDATES into
// the store "Updates" and LOAD UPDATES into database "e" (the same tables) or into an updates
// table, through the session's operations and, for the statements' events, as SQL through the
// session's evaluator.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ddl_fixture.h"
#include "noxcrypt.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxexpr_compiled.h"
#include "noxlocaldbmgr_publish.h"
#include "noxlocalevaluator.h"
#include "noxparser.h"
#include "noxprivileges.h"
#include "noxpublishfile.h"
#include "noxstores.h"
#include "noxtablemgr_scopes.h"
#include "parser_fixture.h"

namespace nox::test {
namespace {

namespace pubfs = std::filesystem;

using TPubBytes = std::string;

class TPublishTest : public TDDLTest {
protected:
  void SetUp() override {
    TDDLTest::SetUp();
    AdminSession->SetProgressInterval(0);
    Store = AdminSession->BeginCreateStore(u"Updates");
    Store->SetStoreType(stoLocal);
    Store->SetPath(u"updates");
    AdminSession->EndCreateStore(Store);
  }
  void TearDown() override { SetSaveUpdatesStepHook(nullptr); }

  // Runs Make with Database as the fixture's database (CreateTable and InsertRow use it).
  template <class F>
  void InDatabase(TNOXLocalDatabaseManager& Database, F&& Make) {
    TNOXLocalDatabaseManager* Saved = Db;
    Db = &Database;
    Make();
    Db = Saved;
  }
  // Database "e" with tables of the same definitions as Names in "d".
  TNOXLocalDatabaseManager& Receiver(std::initializer_list<StringView> Names) {
    TNOXLocalDatabaseManager& E = OpenDatabase(*AdminSession, u"e", true);
    InDatabase(E, [&] {
      for (StringView Name : Names) CreateTable(Name);
    });
    return E;
  }

  bool Save(StringView Name, std::vector<String> Tables = {}, bool OnlyIfNotEmpty = false) {
    return AdminSession->SaveDatabaseUpdates(u"d", String(Name), u"Updates", Tables, u"nightly", 0, OnlyIfNotEmpty);
  }
  bool Load(StringView Database, StringView Name) {
    return AdminSession->LoadDatabaseUpdates(String(Database), String(Name), u"Updates", {}, false, false);
  }

  pubfs::path StoreFolder() const { return pubfs::path(ToOSPath(FolderPath())) / "updates"; }
  pubfs::path UpdateFile(const std::string& Name) const { return StoreFolder() / (Name + ".NOXUpd"); }
  std::vector<std::string> StoreFiles() const {
    std::vector<std::string> Names;
    if (!pubfs::exists(StoreFolder())) return Names;
    for (const auto& Entry : pubfs::directory_iterator(StoreFolder())) Names.push_back(Entry.path().filename().string());
    return Names;
  }
  static TPubBytes ReadBytes(const pubfs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return TPubBytes(std::istreambuf_iterator<char>(In), {});
  }
  static void WriteBytes(const pubfs::path& Path, const TPubBytes& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), std::streamsize(Bytes.size()));
  }

  // The header of update file Bytes; Valid only when it reads as a whole.
  TNOXUpdateHeaderCheck HeaderOf(const TPubBytes& Bytes, TNOXUpdateFileHeader& Header) {
    if (Bytes.size() < 4) return TNOXUpdateHeaderCheck::Damaged;
    int32_t Length = 0;
    std::memcpy(&Length, Bytes.data(), 4);
    if (Length < 0 || size_t(Length) > Bytes.size() - 4) return TNOXUpdateHeaderCheck::Damaged;
    TNOXMemoryStream Stream(csUnicode);
    Stream.SetSize(Length);
    std::memcpy(Stream.Memory(), Bytes.data() + 4, size_t(Length));
    Stream.SetPosition(0);
    return ReadUpdateFileHeader(Stream, int64_t(Bytes.size()), AdminSession->Settings().SignatureDigest(), Header);
  }

  // The offsets of the records (length fields) of each table's part of an uncompressed file.
  std::vector<size_t> RecordOffsets(const TPubBytes& Bytes, const TNOXUpdateFileTable& Table) {
    std::vector<size_t> Offsets;
    for (size_t At = size_t(Table.Offset); At < size_t(Table.Offset + Table.Size);) {
      Offsets.push_back(At);
      int32_t Length = 0;
      std::memcpy(&Length, Bytes.data() + At, 4);
      At += 4 + size_t(Length);
    }
    return Offsets;
  }
  // Where the timestamp of the record at Offset lies: after the publish IDs and the operation.
  static size_t TimeStampAt(const TPubBytes& Bytes, size_t Offset) {
    size_t At = Offset + 4;
    int32_t Count = 0;
    std::memcpy(&Count, Bytes.data() + At, 4);
    At += 4;
    for (int32_t I = 0; I < Count; ++I) {
      int32_t Chars = 0;
      std::memcpy(&Chars, Bytes.data() + At, 4);
      At += 4 + size_t(Chars) * 2;
    }
    return At + 4;
  }
  static void SetRecordTimeStamp(TPubBytes& Bytes, size_t Offset, int64_t Value) {
    std::memcpy(Bytes.data() + TimeStampAt(Bytes, Offset), &Value, 8);
  }
  static int64_t RecordTimeStamp(const TPubBytes& Bytes, size_t Offset) {
    int64_t Value = 0;
    std::memcpy(&Value, Bytes.data() + TimeStampAt(Bytes, Offset), 8);
    return Value;
  }
  // Rewrites the header of Bytes with Header (the same length as before).
  void ReplaceHeader(TPubBytes& Bytes, const TNOXUpdateFileHeader& Header) {
    TNOXMemoryStream Stream(csUnicode);
    WriteUpdateFileHeader(Stream, AdminSession->Settings().SignatureDigest(), Header);
    int32_t Length = 0;
    std::memcpy(&Length, Bytes.data(), 4);
    ASSERT_EQ(Stream.Size(), Length);
    std::memcpy(Bytes.data() + 4, Stream.Memory(), size_t(Stream.Size()));
  }

  // The entries in the published-updates log of Table.
  int32_t LogBlocks(TNOXBaseTable& Table) {
    auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(&Table, ltShared));
    Manager.BeginBatchRead();
    const int32_t Blocks = Manager.GetPublishedUpdatesManager()->LastNumber();
    Manager.Close(false, true, true);
    return Blocks;
  }
  // The Id column of every stored row of Table in Database, in row order.
  static std::vector<int32_t> Ids(TNOXLocalDatabaseManager& Database, TNOXBaseTable& Table) {
    std::vector<int32_t> Result;
    auto& Manager = static_cast<TNOXTableManager&>(*Database.TableManagers().Open(&Table, ltShared));
    ForEachStoredRow(Manager, false, [&](int32_t, TNOXRowValues& Values) {
      Result.push_back(Values.RowValue(1).AsInteger());
    });
    Manager.Close(false, true, true);
    return Result;
  }
  // The first column of every stored row of Table, as text.
  static std::vector<String> FirstColumn(TNOXLocalDatabaseManager& Database, TNOXBaseTable& Table) {
    std::vector<String> Result;
    auto& Manager = static_cast<TNOXTableManager&>(*Database.TableManagers().Open(&Table, ltShared));
    ForEachStoredRow(Manager, false, [&](int32_t, TNOXRowValues& Values) {
      Result.push_back(Values.RowValue(1).AsString());
    });
    Manager.Close(false, true, true);
    return Result;
  }
  // An updates table Name of "d" as CREATE TABLE ... FROM UPDATES builds it.
  TNOXBaseTable* UpdatesTable(StringView Name) {
    TNOXBaseTable* Table = Db->BeginCreateTable(String(Name));
    Db->Catalog().BuildUpdatesTable(Table);
    Table->Columns().SetupColumns();
    Table->SetRowsetRowSize(Table->Columns().RowsetRowSize());
    for (int32_t i = 0; i < Table->Indexes().Count(); ++i) Table->Indexes().GetIndex(i)->Validate();
    Db->EndCreateTable(Table);
    return Table;
  }

  TNOXStore* Store = nullptr;
};

// ---- PUBLISH and UNPUBLISH -------------------------------------------------------------------------

TEST_F(TPublishTest, PublishRecordsChangesAndTheCatalogKeepsItAcrossAnOpen) {
  TNOXBaseTable* T = CreateTable(u"t");
  CreateTable(u"u");
  ASSERT_TRUE(AdminSession->PublishDatabase(u"d", {u"t"}, 1));
  EXPECT_TRUE(T->IsPublished());
  EXPECT_EQ(T->PublishType(), 1);
  EXPECT_FALSE(FindTable(u"u")->IsPublished());
  EXPECT_TRUE(AnyContains(Status, u"published successfully"));
  InsertRow(*T, 1, u"a", 10);
  EXPECT_GT(LogBlocks(*T), 0);
  // Publishing again changes nothing; the catalog file says the table is published.
  ASSERT_TRUE(AdminSession->PublishDatabase(u"d", {}, 0));
  EXPECT_EQ(T->PublishType(), 1);
  Db->Close(true);
  Db = &OpenDatabase(*AdminSession, u"d", false);
  EXPECT_TRUE(FindTable(u"t")->IsPublished());
  EXPECT_TRUE(FindTable(u"u")->IsPublished());

  ASSERT_TRUE(AdminSession->UnpublishDatabase(u"d", {u"t"}));
  EXPECT_FALSE(FindTable(u"t")->IsPublished());
  EXPECT_TRUE(FindTable(u"u")->IsPublished());
}

TEST_F(TPublishTest, ASessionTemporaryTableCannotBePublished) {
  CreateTable(u"t");
  TNOXBaseTable* Temp = Db->BeginCreateTemporaryTable(u"tmp", true);
  FillTable(*Temp, nullptr);
  Db->EndCreateTemporaryTable(Temp);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { AdminSession->PublishDatabase(u"d", {u"t", u"tmp"}, 0); }, &Message), ErrPublish);
  EXPECT_EQ(Message, u"Error publishing the database d (Cannot publish the temporary table tmp)");
  EXPECT_FALSE(FindTable(u"t")->IsPublished()) << "no table changes before the check";
  EXPECT_EQ(ErrorCodeOf([&] { AdminSession->UnpublishDatabase(u"d", {u"tmp"}); }, &Message), ErrUnpublish);
  EXPECT_EQ(Message, u"Error unpublishing the database d (Cannot publish the temporary table tmp)");
}

// ---- SAVE UPDATES ------------------------------------------------------------------------------------

TEST_F(TPublishTest, IfNotEmptyWritesNothingForEmptyLogsAndWithoutItAnEmptyFile) {
  CreateTable(u"t");
  AdminSession->PublishDatabase(u"d", {}, 0);
  EXPECT_TRUE(Save(u"u", {}, true));
  EXPECT_TRUE(StoreFiles().empty());
  EXPECT_TRUE(AnyContains(Status, u"successfully"));

  EXPECT_TRUE(Save(u"u"));
  EXPECT_EQ(StoreFiles(), std::vector<std::string>{"u.NOXUpd"});
  TNOXUpdateFileHeader Header;
  ASSERT_EQ(HeaderOf(ReadBytes(UpdateFile("u")), Header), TNOXUpdateHeaderCheck::Valid);
  EXPECT_EQ(Header.Description, u"nightly");
  EXPECT_EQ(Header.DatabaseName, u"d");
  EXPECT_EQ(Header.CreatedBy, u"Administrator");
  ASSERT_EQ(Header.Tables.size(), 1u);
  EXPECT_EQ(Header.Tables[0].Name, u"t");
  EXPECT_EQ(Header.Tables[0].Size, 0);
}

TEST_F(TPublishTest, AnUnpublishedTableRaises1304AndLeavesNoFileAndTheLogs) {
  TNOXBaseTable* P = CreateTable(u"p");
  CreateTable(u"t");
  AdminSession->PublishDatabase(u"d", {u"p"}, 0);
  InsertRow(*P, 1, u"a", 10);
  const int32_t Blocks = LogBlocks(*P);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Save(u"u", {u"p", u"t"}); }, &Message), ErrSaveUpdates);
  EXPECT_EQ(Message, u"Error saving updates for the database d (The table t is not published)");
  EXPECT_TRUE(StoreFiles().empty());
  EXPECT_EQ(LogBlocks(*P), Blocks);
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
  // The failure is in the event log with the statement's function code.
  const auto Events = LoggedEvents(*AdminSession);
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.back().FunctionCode, 57);
  EXPECT_EQ(Events.back().ErrorCode, ErrSaveUpdates);
}

// The save writes into the store: Create on it, and Drop as well once a file of the name is there.
TEST_F(TPublishTest, SaveNeedsCreateOnTheStoreAndDropToReplaceAFile) {
  CreateTable(u"t");
  AdminSession->PublishDatabase(u"d", {}, 0);
  TNOXConfig& Config = AdminSession->Config();
  auto* User = static_cast<TNOXUser*>(Config.Users().FindByName(PlainUserName, true));
  auto Grant = [&](TNOXPrivilegedConfigObject& Object, int32_t Privilege) {
    AdminSession->ConfigManager().BeginUpdate();
    Object.GrantPrivilege(AdminSession->CurrentUser(), User, Privilege);
    AdminSession->ConfigManager().EndUpdate();
  };
  Grant(Db->Database(), prSelect);
  Grant(Db->Database(), prMaintain);
  Grant(*Store, prSelect);
  auto UserSave = [&] {
    return UserSession->SaveDatabaseUpdates(u"d", u"u", u"Updates", {}, String(), 0, false);
  };
  String Message;
  EXPECT_EQ(ErrorCodeOf(UserSave, &Message), ErrNoPrivilege);
  EXPECT_NE(Message.find(u"SAVE UPDATES TO DATABASE d"), String::npos);
  Grant(*Store, prCreate);
  // A name that leaves the store is refused as such, whatever lies where it points.
  WriteBytes(StoreFolder().parent_path() / "outside.NOXUpd", "x");
  EXPECT_EQ(ErrorCodeOf([&] {
              UserSession->SaveDatabaseUpdates(u"d", u"../outside", u"Updates", {}, String(), 0, false);
            }),
            ErrStore);
  EXPECT_EQ(ReadBytes(StoreFolder().parent_path() / "outside.NOXUpd"), "x");
  EXPECT_TRUE(UserSave());
  EXPECT_EQ(ErrorCodeOf(UserSave), ErrNoPrivilege) << "replacing the file needs Drop";
  Grant(*Store, prDrop);
  EXPECT_EQ(ErrorCodeOf(UserSave, &Message), ErrNoPrivilege) << "and the right to read the file";
  EXPECT_NE(Message.find(u"READ FILE u.NOXUpd IN STORE Updates"), String::npos) << ToUtf8(Message);
  Grant(Db->Database(), prRestore);
  EXPECT_TRUE(UserSave());
}

// A save stopped after any of its steps (a crash, as far as the files go) leaves under the file's
// name the older file or the new one, each whole; the logs lose their entries only once the new
// file holds them under its name.
TEST_F(TPublishTest, ASaveStoppedAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  TNOXBaseTable* T = CreateTable(u"t");
  AdminSession->PublishDatabase(u"d", {}, 0);
  InsertRow(*T, 1, u"a", 10);
  ASSERT_TRUE(Save(u"u"));
  const TPubBytes Old = ReadBytes(UpdateFile("u"));
  InsertRow(*T, 2, u"b", 20);
  InsertRow(*T, 3, u"c", 30);
  const int32_t Blocks = LogBlocks(*T);
  ASSERT_GT(Blocks, 0);
  bool SawNew = false;
  for (int32_t Stop = 1;; ++Stop) {
    int32_t Steps = 0;
    SetSaveUpdatesStepHook([&] {
      if (++Steps == Stop) throw ENOXException(ErrOther, u"stopped");
    });
    const bool Failed = ErrorCodeOf([&] { Save(u"u"); }) != 0;
    SetSaveUpdatesStepHook(nullptr);
    const TPubBytes Now = ReadBytes(UpdateFile("u"));
    TNOXUpdateFileHeader Header;
    ASSERT_EQ(HeaderOf(Now, Header), TNOXUpdateHeaderCheck::Valid) << "step " << Stop;
    const bool IsNew = Now != Old;
    const int32_t Left = LogBlocks(*T);
    if (IsNew) {
      // The new file is complete: its records end the file and hold both new rows.
      ASSERT_EQ(Header.Tables.size(), 1u);
      EXPECT_EQ(size_t(Header.Tables[0].Offset + Header.Tables[0].Size), Now.size());
      EXPECT_EQ(RecordOffsets(Now, Header.Tables[0]).size(), 2u);
      EXPECT_TRUE(Left == Blocks || Left == 0) << "step " << Stop;
      SawNew = true;
    } else {
      EXPECT_EQ(Left, Blocks) << "step " << Stop << ": the log kept its entries";
    }
    // The last step follows the log's emptying: the save is then as good as done.
    if (!Failed || Left == 0) {
      EXPECT_TRUE(IsNew);
      EXPECT_EQ(Left, 0);
      break;
    }
    WriteBytes(UpdateFile("u"), Old);
  }
  EXPECT_TRUE(SawNew);
  EXPECT_EQ(StoreFiles(), std::vector<std::string>{"u.NOXUpd"}) << "no temporary file stays";
}

// A save stopped through the progress answers False, keeps the older file and the logs.
TEST_F(TPublishTest, ASaveStoppedThroughTheProgressKeepsTheOlderFileAndTheLogs) {
  TNOXBaseTable* T = CreateTable(u"t");
  AdminSession->PublishDatabase(u"d", {}, 0);
  InsertRow(*T, 1, u"a", 10);
  ASSERT_TRUE(Save(u"u"));
  const TPubBytes Old = ReadBytes(UpdateFile("u"));
  InsertRow(*T, 2, u"b", 20);
  const int32_t Blocks = LogBlocks(*T);
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  Status.clear();
  EXPECT_FALSE(Save(u"u"));
  AdminSession->OnProgress = nullptr;
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
  EXPECT_EQ(ReadBytes(UpdateFile("u")), Old);
  EXPECT_EQ(StoreFiles(), std::vector<std::string>{"u.NOXUpd"});
  EXPECT_EQ(LogBlocks(*T), Blocks);
}

// ---- LOAD UPDATES --------------------------------------------------------------------------------------

TEST_F(TPublishTest, LoadAppliesTheRecordsAndMovesTheTimestampsPastTheFile) {
  TNOXBaseTable* A = CreateTable(u"a");
  TNOXBaseTable* B = CreateTable(u"b");
  AdminSession->PublishDatabase(u"d", {}, 0);
  InsertRow(*A, 1, u"a1", 1);
  InsertRow(*B, 2, u"b1", 2);
  InsertRow(*A, 3, u"a2", 3);
  ASSERT_TRUE(Save(u"u"));
  EXPECT_EQ(LogBlocks(*A), 0);
  EXPECT_EQ(LogBlocks(*B), 0);

  // The file's time lies a day ahead of this engine's clock.
  TPubBytes Bytes = ReadBytes(UpdateFile("u"));
  TNOXUpdateFileHeader Header;
  ASSERT_EQ(HeaderOf(Bytes, Header), TNOXUpdateHeaderCheck::Valid);
  Header.CreatedOn = Engine.GetNextTimeStamp() + 86400000;
  ReplaceHeader(Bytes, Header);
  WriteBytes(UpdateFile("u"), Bytes);

  TNOXLocalDatabaseManager& E = Receiver({u"a", u"b"});
  ASSERT_TRUE(Load(u"e", u"u"));
  auto* EA = static_cast<TNOXBaseTable*>(E.Catalog().DefaultSchema()->Tables().FindByName(u"a", true));
  auto* EB = static_cast<TNOXBaseTable*>(E.Catalog().DefaultSchema()->Tables().FindByName(u"b", true));
  EXPECT_EQ(Ids(E, *EA), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Ids(E, *EB), (std::vector<int32_t>{2}));
  EXPECT_GT(Engine.GetNextTimeStamp(), Header.CreatedOn);
  EXPECT_TRUE(AnyContains(Status, u"successfully"));
}

// The file's time is that of its latest record, also when an earlier table in the file wrote it.
TEST_F(TPublishTest, CreatedOnIsTheLatestRecordsTime) {
  TNOXBaseTable* A = CreateTable(u"a");
  TNOXBaseTable* B = CreateTable(u"b");
  AdminSession->PublishDatabase(u"d", {}, 0);
  InsertRow(*B, 1, u"b1", 1);
  InsertRow(*A, 2, u"a1", 2);
  ASSERT_TRUE(Save(u"u"));
  const TPubBytes Bytes = ReadBytes(UpdateFile("u"));
  TNOXUpdateFileHeader Header;
  ASSERT_EQ(HeaderOf(Bytes, Header), TNOXUpdateHeaderCheck::Valid);
  ASSERT_EQ(Header.Tables.size(), 2u);
  ASSERT_EQ(Header.Tables[0].Name, u"a");
  const int64_t Latest = RecordTimeStamp(Bytes, RecordOffsets(Bytes, Header.Tables[0]).at(0));
  EXPECT_GT(Latest, RecordTimeStamp(Bytes, RecordOffsets(Bytes, Header.Tables[1]).at(0)));
  EXPECT_EQ(Header.CreatedOn, Latest);
}

// Records of two tables are merged by their timestamps; on equal timestamps the table the other
// refers to comes first, whatever the order of the tables' IDs.
TEST_F(TPublishTest, RecordsMergeInTimestampOrderAndATiePutsTheReferencedTableFirst) {
  // The child is made first, so its ID sorts first: the tie's order cannot come from the IDs.
  TNOXBaseTable* C = CreateTable(u"c", [](TTableBuilder& B) { B.Column(u"ParentId", dtInteger); });
  TNOXBaseTable* P = CreateTable(u"p");
  ASSERT_LT(C->ID(), P->ID());
  InsertRow(*C, 9, u"c0", 0);  // the table's files exist before the key is added
  TNOXBaseTable* Existing = Db->BeginAlterTable(u"c");
  TNOXBaseTable* Copy = Db->CreateAlterTableCopy(Existing);
  try {
    TTableBuilder B(*Copy);
    auto* Ref = static_cast<TNOXColumn*>(Copy->Columns().FindByName(u"ParentId", true));
    auto* Target = static_cast<TNOXConstraint*>(P->Constraints().FindByName(u"pKey", true));
    TNOXConstraint* Key = B.ForeignKey(u"cParent", {Ref}, *P, Target, {P->Columns().GetColumn(1)});
    TNOXIndex* Index = B.Index(u"cParent", itForeignKey, {Ref});
    Index->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(Index);
    Index->Validate();
    Copy->SetAlterState({asRebuild, asRebuildIndexes, asIndexesAltered, asConstraintsAltered, asKeyConstraintAdded});
  } catch (...) {
    Db->CancelAlterTable(Existing, Copy);
    throw;
  }
  Db->EndAlterTable(Existing, Copy);
  ASSERT_TRUE(C->DependsUponTable(P));
  AdminSession->PublishDatabase(u"d", {}, 0);
  InsertRow(*C, 10, u"c1", 0);
  InsertRow(*P, 1, u"p1", 0);
  InsertRow(*C, 11, u"c2", 0);
  InsertRow(*P, 2, u"p2", 0);
  ASSERT_TRUE(Save(u"u"));
  TNOXBaseTable* Described = UpdatesTable(u"described");
  Db->LoadUpdatesIntoTable(u"u", u"Updates", {u"p", u"c"}, Described);
  EXPECT_EQ(FirstColumn(*Db, *Described), (std::vector<String>{u"c", u"p", u"c", u"p"}));

  // Every record at one time: the referenced table's records come first.
  TPubBytes Bytes = ReadBytes(UpdateFile("u"));
  TNOXUpdateFileHeader Header;
  ASSERT_EQ(HeaderOf(Bytes, Header), TNOXUpdateHeaderCheck::Valid);
  for (const TNOXUpdateFileTable& Table : Header.Tables)
    for (size_t Offset : RecordOffsets(Bytes, Table)) SetRecordTimeStamp(Bytes, Offset, Header.CreatedOn);
  WriteBytes(UpdateFile("u"), Bytes);
  TNOXBaseTable* Tied = UpdatesTable(u"tied");
  Db->LoadUpdatesIntoTable(u"u", u"Updates", {}, Tied);
  EXPECT_EQ(FirstColumn(*Db, *Tied), (std::vector<String>{u"p", u"p", u"c", u"c"}));
}

TEST_F(TPublishTest, ALoadStoppedThroughTheProgressReportsNotCompleteAndKeepsWhatItApplied) {
  TNOXBaseTable* A = CreateTable(u"a");
  AdminSession->PublishDatabase(u"d", {}, 0);
  for (int32_t Id = 1; Id <= 3; ++Id) InsertRow(*A, Id, u"x", Id);
  ASSERT_TRUE(Save(u"u"));
  TNOXLocalDatabaseManager& E = Receiver({u"a"});
  int32_t Calls = 0;
  AdminSession->OnProgress = [&](int32_t, bool& Continue) { Continue = ++Calls < 2; };
  Status.clear();
  EXPECT_FALSE(Load(u"e", u"u"));
  AdminSession->OnProgress = nullptr;
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
  auto* EA = static_cast<TNOXBaseTable*>(E.Catalog().DefaultSchema()->Tables().FindByName(u"a", true));
  const std::vector<int32_t> Applied = Ids(E, *EA);
  EXPECT_FALSE(Applied.empty());
  EXPECT_LT(Applied.size(), 3u);
  EXPECT_FALSE(E.Database().InObjectState(osInTransaction));
}

// A record that fails rolls the whole load back: no record of the file stays applied.
TEST_F(TPublishTest, AFailingRecordRollsTheWholeLoadBack) {
  TNOXBaseTable* A = CreateTable(u"a");
  AdminSession->PublishDatabase(u"d", {}, 0);
  InsertRow(*A, 1, u"x", 1);
  InsertRow(*A, 3, u"y", 3);
  ASSERT_TRUE(Save(u"u"));
  TNOXLocalDatabaseManager& E = Receiver({u"a"});
  auto* EA = static_cast<TNOXBaseTable*>(E.Catalog().DefaultSchema()->Tables().FindByName(u"a", true));
  InDatabase(E, [&] { InsertRow(*EA, 3, u"there", 0); });
  Status.clear();
  EXPECT_NE(ErrorCodeOf([&] { Load(u"e", u"u"); }), 0);
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
  EXPECT_EQ(Ids(E, *EA), std::vector<int32_t>{3});
  EXPECT_FALSE(E.Database().InObjectState(osInTransaction));
}

// The header comes from outside: each field that does not fit the header or the file is refused
// with 1305 before anything is applied.
TEST_F(TPublishTest, ADamagedHeaderIsRefusedBeforeAnythingIsApplied) {
  TNOXBaseTable* A = CreateTable(u"a");
  AdminSession->PublishDatabase(u"d", {}, 0);
  InsertRow(*A, 1, u"x", 1);
  ASSERT_TRUE(Save(u"u"));
  const TPubBytes Good = ReadBytes(UpdateFile("u"));
  TNOXUpdateFileHeader Header;
  ASSERT_EQ(HeaderOf(Good, Header), TNOXUpdateHeaderCheck::Valid);
  TNOXLocalDatabaseManager& E = Receiver({u"a"});
  auto* EA = static_cast<TNOXBaseTable*>(E.Catalog().DefaultSchema()->Tables().FindByName(u"a", true));
  auto PutInt32 = [](TPubBytes& Bytes, size_t At, int32_t Value) { std::memcpy(Bytes.data() + At, &Value, 4); };
  const size_t Description = 4 + 16;
  const size_t TableCount = Good.size() - size_t(Header.Tables[0].Size) - (4 + 2 * 1 + 8 + 8) - 4;
  struct TCase {
    const char* Name;
    std::function<void(TPubBytes&)> Damage;
    const char16_t* Detail;
  };
  const TCase Cases[] = {
      {"HeaderLength past the file", [&](TPubBytes& B) { PutInt32(B, 0, int32_t(B.size())); },
       u"Error reading the header from the update file"},
      {"file cut inside the header", [&](TPubBytes& B) { B.resize(30); }, u"Error reading the header from the update file"},
      {"negative string count", [&](TPubBytes& B) { PutInt32(B, Description, -5); },
       u"Error reading the header from the update file"},
      {"string count past the header", [&](TPubBytes& B) { PutInt32(B, Description, 1 << 28); },
       u"Error reading the header from the update file"},
      {"TableCount past the header", [&](TPubBytes& B) { PutInt32(B, TableCount, 1000); },
       u"Error reading the header from the update file"},
      {"Offset inside the header",
       [&](TPubBytes& B) {
         TNOXUpdateFileHeader H = Header;
         H.Tables[0].Offset = 8;
         ReplaceHeader(B, H);
       },
       u"Error reading the header from the update file"},
      {"Size past the file",
       [&](TPubBytes& B) {
         TNOXUpdateFileHeader H = Header;
         H.Tables[0].Size += 1;
         ReplaceHeader(B, H);
       },
       u"Error reading the header from the update file"},
      {"another signature", [&](TPubBytes& B) { B[4] = char(B[4] ^ 0x5a); }, u"Invalid update file header signature"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPubBytes Bytes = Good;
    Case.Damage(Bytes);
    WriteBytes(UpdateFile("u"), Bytes);
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Load(u"e", u"u"); }, &Message), ErrLoadUpdates);
    EXPECT_EQ(Message, u"Error loading the updates for the database e (" + String(Case.Detail) + u")");
    EXPECT_TRUE(Ids(E, *EA).empty());
  }
  // A record that reaches past its table's part is refused as well, and so is one whose timestamp
  // would pass for the end of the records.
  TPubBytes Bytes = Good;
  TNOXUpdateFileHeader H = Header;
  H.Tables[0].Size -= 1;
  ReplaceHeader(Bytes, H);
  WriteBytes(UpdateFile("u"), Bytes);
  EXPECT_EQ(ErrorCodeOf([&] { Load(u"e", u"u"); }), ErrLoadUpdates);
  EXPECT_TRUE(Ids(E, *EA).empty());
  Bytes = Good;
  SetRecordTimeStamp(Bytes, size_t(Header.Tables[0].Offset), std::numeric_limits<int64_t>::max());
  WriteBytes(UpdateFile("u"), Bytes);
  EXPECT_EQ(ErrorCodeOf([&] { Load(u"e", u"u"); }), ErrLoadUpdates);
  EXPECT_TRUE(Ids(E, *EA).empty());
  WriteBytes(UpdateFile("u"), Good);
  EXPECT_TRUE(Load(u"e", u"u"));
  EXPECT_EQ(Ids(E, *EA), std::vector<int32_t>{1});
}

// ---- The statements and their events -------------------------------------------------------------------

class TPublishStatementTest : public TPublishTest {
protected:
  void Run(const String& Sql) {
    FStatementExpr.SetExpression(Sql);
    FStatementParser.Initialize(&FStatementExpr);
    TNOXExprTree Statement = FStatementParser.ParseStatement(kStatementOptions);
    static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator()).ExecuteStatement(*Statement);
  }
  // The description of the last event of the session's log, after checking its code and category.
  String LastEvent(int32_t FunctionCode) {
    const auto Events = LoggedEvents(*AdminSession);
    if (Events.empty()) return u"<none>";
    EXPECT_EQ(Events.back().FunctionCode, FunctionCode);
    EXPECT_EQ(Events.back().Category, lcInformation);
    return Events.back().Description;
  }

  TNOXCompiledExpr FStatementExpr;
  TNOXExprParser FStatementParser;
};

TEST_F(TPublishStatementTest, EachStatementWritesItsEvent) {
  TNOXBaseTable* T = CreateTable(u"t");
  CreateTable(u"v");
  Run(u"PUBLISH DATABASE d TABLES t, v BY ROW");
  EXPECT_EQ(LastEvent(55), u"Database: d Tables: t, v");
  EXPECT_EQ(T->PublishType(), 1);
  InsertRow(*T, 1, u"a", 10);
  Run(u"SAVE UPDATES FOR DATABASE d AS u TO STORE Updates");
  EXPECT_EQ(LastEvent(57),
            u"Database: d Updates Name: u Destination: Updates Tables: All Tables Description:  Compression: 6");
  Run(u"SAVE UPDATES FOR DATABASE d AS w TO STORE Updates TABLES t DESCRIPTION 'weekly' COMPRESSION 9 IF NOT EMPTY");
  EXPECT_EQ(LastEvent(57), u"Database: d Updates Name: w Destination: Updates Tables: t Description: weekly Compression: 9");
  EXPECT_TRUE(StoreFiles() == std::vector<std::string>{"u.NOXUpd"}) << "the logs were empty";
  Receiver({u"t"});
  Run(u"LOAD UPDATES FOR DATABASE e FROM u IN STORE Updates TABLES t IGNORE MISSING UPDATES DISABLE TRIGGERS");
  EXPECT_EQ(LastEvent(59), u"Database: e Updates Name: u Destination: Updates Tables: t");
  Run(u"UNPUBLISH DATABASE d");
  EXPECT_EQ(LastEvent(56), u"Database: d Tables: All Tables");
  EXPECT_FALSE(T->IsPublished());
  // SET UPDATES STORE writes no event of its own; its failure is logged with its code, 58.
  const size_t Before = LoggedEvents(*AdminSession).size();
  Run(u"SET UPDATES STORE TO Updates");
  EXPECT_EQ(LoggedEvents(*AdminSession).size(), Before);
  EXPECT_NE(ErrorCodeOf([&] { Run(u"SET UPDATES STORE TO Missing"); }), 0);
  const auto Events = LoggedEvents(*AdminSession);
  ASSERT_EQ(Events.size(), Before + 1);
  EXPECT_EQ(Events.back().FunctionCode, 58);
  EXPECT_EQ(Events.back().Category, lcError);
  // A failed statement is logged once, with its code, and writes no Information event.
  EXPECT_EQ(ErrorCodeOf([&] { Run(u"PUBLISH DATABASE d TABLES nosuch"); }), ErrDoesNotExist);
  const auto After = LoggedEvents(*AdminSession);
  ASSERT_EQ(After.size(), Events.size() + 1);
  EXPECT_EQ(After.back().FunctionCode, 55);
  EXPECT_EQ(After.back().Category, lcError);
}

// CREATE TABLE ... FROM UPDATES describes the file's records as the rows of a new updates table
// (the SQL script maintenance.sql checks its rows); a file that cannot be read fails the statement
// before it makes its table, so the same statement fails again for the same reason.
TEST_F(TPublishStatementTest, CreateTableFromAMissingUpdatesFileFailsAndMakesNoTable) {
  TNOXEvaluatorContext Context;
  Context.SetDatabaseManager(Db);
  TNOXEvaluatorContextScope Scope(AdminSession->Evaluator(), Context);
  for (int32_t Attempt = 0; Attempt < 2; ++Attempt) {
    EXPECT_EQ(ErrorCodeOf([&] { Run(u"CREATE TABLE none FROM UPDATES missing IN STORE Updates"); }), ErrFileManager);
    EXPECT_EQ(FindTable(u"none"), nullptr);
  }
}

}  // namespace
}  // namespace nox::test
