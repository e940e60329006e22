// The Configuration database of a session: its tables read through their table managers (as a
// query will), what administrators and plain users see, secrets never shown, the selections, the
// information collation, refilling after login and logout, the server-session visit's locks, and
// the session's lock and statistics lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "local_fixture.h"
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxinfotables.h"
#include "noxlocalconfigdb.h"
#include "noxlocalconfigmgr.h"
#include "noxmodules.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxfilemgr.h"
#include "noxstrings.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxusers.h"

namespace nox::test {
namespace {

using TRows = std::vector<std::vector<String>>;

// Fixture that writes objects through AdminSession and reads the Configuration tables back through
// whichever session a test names. Sessions hold their own view of the configuration: what
// AddDatabase or AddStore wrote reaches an already open session after Refresh, or by reading with
// ManualRefresh.
class TConfigDatabaseTest : public TLocalSessionTest {
protected:
  // The rows of the Configuration table TableName as Session reads them now (the table refilled
  // when it is not loaded, and its source refreshed first on a ManualRefresh), each row the texts
  // of Columns in order, "NULL" for a NULL.
  static TRows Rows(TNOXLocalSessionManager& Session, StringView TableName, std::initializer_list<StringView> Columns,
                    bool ManualRefresh = false) {
    TNOXStorageDatabaseManager& Database = *Session.ConfigurationDatabase().DatabaseManager();
    // The table is looked up as the system user, so finding it does not depend on the rights of
    // the session's user. Which rows it holds still does.
    auto* Table = static_cast<TNOXBaseTable*>(Database.Catalog().DefaultSchema()->Tables().FindByName(
        TableName, Session.Config().GetSystemUser(), true));
    return ReadSystemTableRows(Database, *Table, Columns, ManualRefresh);
  }

  // The first column of every row.
  static std::vector<String> Names(const TRows& Rows) {
    std::vector<String> Result;
    // at() throws on a row without columns, where an index would read out of bounds.
    for (const auto& Row : Rows) Result.push_back(Row.at(0));
    return Result;
  }

  // Adds a database Name with Path to the configuration through the Administrator's session.
  TNOXDatabaseContainer& AddDatabase(StringView Name, StringView Description, StringView Path) {
    TNOXConfig& Config = AdminSession->Config();
    // The changes are made between BeginUpdate and EndUpdate, so that they are written to the
    // configuration file, where other sessions can find them.
    AdminSession->ConfigManager().BeginUpdate();
    // GetNewObject returns an object that is not yet in the list. It is filled in first and joins
    // the list with Add.
    auto* Database = static_cast<TNOXDatabaseContainer*>(Config.Databases().GetNewObject(AdminSession->CurrentUser()));
    Database->SetName(Name);
    Database->SetDescription(Description);
    Database->SetPath(Path);
    // The default privileges do not reach Ann, so a plain user sees the new database after an
    // explicit grant and not before.
    Database->GrantDefaultPrivileges();
    Config.Databases().Add(Database);
    AdminSession->ConfigManager().EndUpdate();
    return *Database;
  }

  // Adds a store Name to the configuration through the Administrator's session.
  TNOXStore& AddStore(StringView Name, StringView Path, int32_t Type = stoLocal) {
    TNOXConfig& Config = AdminSession->Config();
    AdminSession->ConfigManager().BeginUpdate();
    // Held by a unique_ptr so that the store is freed if one of the setters throws before it is
    // added.
    auto Store = std::make_unique<TNOXStore>(&Config, AdminSession->CurrentUser());
    Store->SetName(Name);
    Store->SetStoreType(Type);
    Store->SetPath(Path);
    Store->SetUserName(u"remote-user");
    // Both secrets are set on local stores as well as remote ones, so a table that leaked them
    // would have a value to show.
    Store->SetPassword(u"store-secret");
    Store->SetEncryptionPassword(u"cipher-secret");
    Store->SetLockSlot(Config.GetNewStoreLockSlot());
    Store->GrantDefaultPrivileges();
    Config.Stores().Add(Store.get());
    AdminSession->ConfigManager().EndUpdate();
    // The list holds the store since Add, so the pointer is released here and must not delete it.
    // The reference returned is to the object in the list.
    return *Store.release();
  }

  // Lets Session see what other sessions wrote to the configuration file.
  static void Refresh(TNOXLocalSessionManager& Session) {
    // A read with nothing in it: the begin and end pair alone brings the session's configuration
    // up to date.
    Session.ConfigManager().BeginRead();
    Session.ConfigManager().EndRead();
  }
};

// ---- What the tables show ---------------------------------------------------------------------------

TEST_F(TConfigDatabaseTest, DatabasesListsRegisteredDatabasesButNeverTheSystemOnes) {
  AddDatabase(u"Sales", u"Orders and invoices", u"data/sales");
  // The local variable hides the method of the same name from its own initializer onwards, hence
  // the call through this.
  const TRows Rows = this->Rows(*AdminSession, u"Databases", {u"Name", u"Description", u"Path"});
  // The whole result is compared, so a system database such as Configuration would show up as an
  // extra row and fail the test.
  EXPECT_EQ((TRows{{u"Sales", u"Orders and invoices", u"data/sales"}}), Rows);
}

TEST_F(TConfigDatabaseTest, APlainUserSeesOnlyDatabasesItMayUseAndNoPath) {
  TNOXDatabaseContainer& Sales = AddDatabase(u"Sales", u"", u"data/sales");
  AddDatabase(u"Payroll", u"", u"data/payroll");
  // Without this the empty result below would prove nothing, since Ann's session might simply not
  // have read the two databases yet.
  Refresh(*UserSession);
  EXPECT_TRUE(Rows(*UserSession, u"Databases", {u"Name"}).empty());

  AdminSession->ConfigManager().BeginUpdate();
  // Made inside an update so that the grant is written too. Ann's session picks it up with the
  // second Refresh.
  Sales.GrantPrivilege(AdminSession->CurrentUser(),
                       static_cast<TNOXUser*>(AdminSession->Config().Users().FindByName(PlainUserName, true)), prSelect);
  AdminSession->ConfigManager().EndUpdate();
  Refresh(*UserSession);
  // Payroll stays hidden because the grant covers Sales alone. The path was set to data/sales, yet
  // a plain user gets NULL for it.
  EXPECT_EQ((TRows{{u"Sales", u"NULL"}}), Rows(*UserSession, u"Databases", {u"Name", u"Path"}));
  // The exact match also proves that Ann is shown no privilege row besides her own.
  EXPECT_EQ((TRows{{u"Sales", u"Select", u"Ann"}}),
            Rows(*UserSession, u"DatabasePrivileges", {u"Name", u"Privilege", u"GrantedTo"}));
}

TEST_F(TConfigDatabaseTest, APlainUserSeesItsOwnUserRowAndNoJobsOrEvents) {
  EXPECT_EQ((std::vector<String>{u"Ann"}), Names(Rows(*UserSession, u"Users", {u"Name"})));
  EXPECT_TRUE(Rows(*UserSession, u"Jobs", {u"Name"}).empty());
  EXPECT_TRUE(Rows(*UserSession, u"LogEvents", {u"Category"}).empty());

  const std::vector<String> AdminSees = Names(Rows(*AdminSession, u"Users", {u"Name"}));
  // The administrator's list is searched rather than compared as a whole, so further users in the
  // configuration do not disturb the test.
  EXPECT_NE(AdminSees.end(), std::find(AdminSees.begin(), AdminSees.end(), u"Administrator"));
  EXPECT_NE(AdminSees.end(), std::find(AdminSees.begin(), AdminSees.end(), u"Ann"));
  // Proves that the log does hold events, so Ann's empty result comes from who is reading and not
  // from an empty log.
  EXPECT_FALSE(Rows(*AdminSession, u"LogEvents", {u"Category"}).empty());
}

TEST_F(TConfigDatabaseTest, NoTableShowsASecretAndPasswordsOnlyAsAMarkWhenAllowed) {
  AddStore(u"Far", u"", stoRemote);
  for (const auto& Row : Rows(*AdminSession, u"Users", {u"Password"})) EXPECT_EQ(u"NULL", Row[0]);
  // The user name of the remote store is no secret and stays visible next to the two hidden
  // columns.
  EXPECT_EQ((TRows{{u"Far", u"remote-user", u"NULL", u"NULL"}}),
            Rows(*AdminSession, u"Stores", {u"Name", u"UserName", u"Password", u"EncryptionPassword"}));

  auto Shown = NewSession();
  // The setting belongs to one session, so a new one is used. It is made before Open and Login,
  // and so before a table of that session is filled.
  Shown->LocalSettings().SetShowPasswords(true);
  Shown->Open(u"host:1", u"Shown", u"");
  Shown->Login(AdminName, Engine.Settings().AdministratorPassword());
  // Far was added before this session opened, so no Refresh is needed. Even with the setting on,
  // the reader gets a fixed mark in place of store-secret and cipher-secret.
  EXPECT_EQ((TRows{{u"Far", u"<Password>", u"<Password>"}}),
            Rows(*Shown, u"Stores", {u"Name", u"Password", u"EncryptionPassword"}));
  for (const auto& Row : Rows(*Shown, u"Users", {u"Password"})) EXPECT_EQ(u"<Password>", Row[0]);
}

TEST_F(TConfigDatabaseTest, DataTypesAndCollationsComeFromTheSession) {
  const TRows Types = Rows(*UserSession, u"DataTypes", {u"Name", u"BinarySize"});
  // An ASSERT, because the last type is read at index 33 below and needs all 34 rows.
  ASSERT_EQ(34u, Types.size());
  EXPECT_EQ((std::vector<String>{u"Char", u"2"}), Types[0]);
  EXPECT_EQ((std::vector<String>{u"Interval MSecond", u"8"}), Types[33]);
  const TRows Collations = Rows(*UserSession, u"Collations", {u"Name", u"Description"});
  ASSERT_FALSE(Collations.empty());
  EXPECT_EQ((std::vector<String>{u"UNI", u"Unicode (Binary)"}), Collations[0]);
}

// ---- Selections --------------------------------------------------------------------------------------

TEST_F(TConfigDatabaseTest, BackupsListsTheSelectedStoresBackupsWithoutTheirExtension) {
  AddStore(u"Archive", u"archive");
  // The store was given the relative path "archive", which is resolved against the engine's
  // folder, so the files must be created below it.
  const String Folder = FolderPath() + u"archive/";
  std::filesystem::create_directories(ToOSPath(Folder));
  // The content is no backup and the file is listed all the same, so a backup is recognized by its
  // extension. notes.txt, which lacks it, is left out.
  std::ofstream(ToOSPath(Folder + u"monday.NOXBkp")) << "not a real backup";
  std::ofstream(ToOSPath(Folder + u"notes.txt")) << "other";

  // With no store selected the table is empty and reading it raises no error. This read also loads
  // the table, so the later one shows that selecting a store makes it fill again.
  EXPECT_TRUE(Rows(*AdminSession, u"Backups", {u"Name"}).empty());
  std::vector<String> Messages;
  AdminSession->OnStatusMessage = [&](StringView Msg) { Messages.emplace_back(Msg); };
  AdminSession->SetBackupsStore(u"Archive");
  EXPECT_EQ((TRows{{u"monday"}}), Rows(*AdminSession, u"Backups", {u"Name"}));
  // Exactly one message: the selection reports itself, and reading the table adds nothing.
  EXPECT_EQ((std::vector<String>{u"The backups store setting was set successfully"}), Messages);

  // A missing store raises and keeps the selection.
  ErrorOf(ErrDoesNotExist, [&] { AdminSession->SetBackupsStore(u"Nowhere"); });
  // The name is looked up before the selection is replaced, so a failed call leaves Archive in
  // place.
  EXPECT_EQ(u"Archive", AdminSession->ConfigurationDatabase().BackupsStore());
  AdminSession->SetFilesStore(u"Archive");
  // The Files table has a selection of its own and lists both files with their extensions, the
  // backup included.
  EXPECT_EQ((std::vector<String>{u"monday.NOXBkp", u"notes.txt"}), Names(Rows(*AdminSession, u"Files", {u"Name"})));
}

TEST_F(TConfigDatabaseTest, MigratorParametersShowTheirPrecision) {
  TNOXConfig& Config = AdminSession->Config();
  AdminSession->ConfigManager().BeginUpdate();
  // The pointer stays usable after Add, which hands the module to the list. The test asks it later
  // whether the library is loaded.
  auto* Module = new TNOXModule(&Config);
  Module->SetName(u"MigrationModule");
  Module->SetPath(FromUtf8(NOX_TEST_MODULE_MIGRATOR));
  Module->SetLockSlot(Config.GetNewModuleLockSlot());
  Config.Modules().Add(Module);
  auto* Migrator = static_cast<TNOXMigrator*>(Config.Migrators().GetNewObject());
  Migrator->SetName(u"FromOld");
  // The migrator refers to its module by pointer, so the module is created and added first.
  Migrator->SetModule(Module);
  Config.Migrators().Add(Migrator);
  AdminSession->ConfigManager().EndUpdate();

  // Empty until a migrator is selected, in the same way as Backups before its store is chosen.
  EXPECT_TRUE(Rows(*AdminSession, u"MigratorParams", {u"Name"}).empty());
  AdminSession->SetMigrator(u"FromOld");
  // Length and Precision exclude each other here: the VarChar parameter has length 40 and no
  // precision, while Float and Decimal have precision 16 and 19 and no length.
  EXPECT_EQ((TRows{{u"Source", u"In", u"VarChar", u"40", u"NULL", u"default.db"},
                   {u"Rate", u"In", u"Float", u"NULL", u"16", u"NULL"},
                   {u"Amount", u"In", u"Decimal", u"NULL", u"19", u"NULL"}}),
            Rows(*AdminSession, u"MigratorParams",
                 {u"Name", u"Mode", u"Type", u"Length", u"Precision", u"DefaultValue"}));
  EXPECT_EQ((std::vector<String>{u"Customers", u"Orders"}), Names(Rows(*AdminSession, u"MigratorTables", {u"Name"})));

  // Reading Modules loads no library: the module was loaded only while the migrator tables filled.
  EXPECT_FALSE(Module->Loaded());
  // The row comes from the configuration alone. The file version and the type are NULL while the
  // library is not loaded.
  EXPECT_EQ((TRows{{u"MigrationModule", u"NULL", u"NULL"}}),
            Rows(*AdminSession, u"Modules", {u"Name", u"FileVersion", u"Type"}));
  // Asked again because the read in between must not have loaded the library either.
  EXPECT_FALSE(Module->Loaded());
}

TEST_F(TConfigDatabaseTest, TheInformationCollationNamesSystemColumnCollations) {
  TNOXConfigurationDatabase& Configuration = AdminSession->ConfigurationDatabase();
  // The same ID 0 is asked for before and after the change and gives UNI, then ANSI. It stands for
  // whichever information collation is selected, not for one fixed collation.
  EXPECT_EQ(u"UNI", AdminSession->GetInformationCollationName(0));
  AdminSession->SetInformationCollation(u"ANSI");
  EXPECT_EQ(0, Configuration.InformationCollationID());
  EXPECT_EQ(u"ANSI", AdminSession->GetInformationCollationName(0));
  ErrorOf(ErrDoesNotExist, [&] { AdminSession->SetInformationCollation(u"NoSuchCollation"); });
  // The unknown name raised an error and left the earlier choice in force.
  EXPECT_EQ(u"ANSI", Configuration.InformationCollation());
}

// ---- Loading --------------------------------------------------------------------------------------------

TEST_F(TConfigDatabaseTest, RowsAreFilledForTheUserWhoReadsThemAfterLoginAndLogout) {
  // A single session serves both logins, so rows left over from the administrator would show up in
  // Ann's result.
  auto Session = OpenedSession(u"Shared");
  Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  EXPECT_GT(Rows(*Session, u"Users", {u"Name"}).size(), 1u);
  Session->Logout();
  Session->Login(PlainUserName, PlainUserPassword);
  // No manual refresh is asked for: logging out and in again must itself cause the refill.
  EXPECT_EQ((std::vector<String>{u"Ann"}), Names(Rows(*Session, u"Users", {u"Name"})));
}

TEST_F(TConfigDatabaseTest, NobodyLoggedInSeesNoUserAlthoughTheFillingRunsAsTheSystemUser) {
  auto Session = OpenedSession(u"Anonymous");
  // The rows are filtered by the user who is logged in, not by the system user the filling runs
  // as. With nobody logged in there is no own row to show.
  EXPECT_TRUE(Rows(*Session, u"Users", {u"Name"}).empty());
  EXPECT_TRUE(Rows(*Session, u"LogEvents", {u"Category"}).empty());
  // The data types do not depend on the user, so this table is complete even without a login.
  EXPECT_EQ(34u, Rows(*Session, u"DataTypes", {u"Name"}).size());
}

TEST_F(TConfigDatabaseTest, AManualRefreshSeesWhatAnotherSessionWrote) {
  const auto HasBob = [](const TRows& Rows) {
    for (const auto& Row : Rows)
      if (Row[0] == u"Bob") return true;
    return false;
  };
  // This first read also loads the table, which the next read without a refresh then uses as it
  // is.
  EXPECT_FALSE(HasBob(Rows(*AdminSession, u"Users", {u"Name"})));
  auto Other = OpenedSession(u"Other");
  Other->Login(AdminName, Engine.Settings().AdministratorPassword());
  AddUser(*Other, u"Bob", u"Bob-Secret1");
  // Bob has been written by the other session, but the loaded rows are still the old ones.
  EXPECT_FALSE(HasBob(Rows(*AdminSession, u"Users", {u"Name"})));
  EXPECT_TRUE(HasBob(Rows(*AdminSession, u"Users", {u"Name"}, true)));
}

TEST_F(TConfigDatabaseTest, ATableReadWhileAnotherFillsIsNotRefilled) {
  TNOXConfigurationDatabase& Configuration = AdminSession->ConfigurationDatabase();
  TNOXStorageDatabaseManager& Database = *Configuration.DatabaseManager();
  auto* Users = static_cast<TNOXBaseTable*>(
      Database.Catalog().DefaultSchema()->Tables().FindByName(u"Users", AdminSession->CurrentUser(), true));
  auto* Roles = static_cast<TNOXBaseTable*>(
      Database.Catalog().DefaultSchema()->Tables().FindByName(u"Roles", AdminSession->CurrentUser(), true));
  // LoadConfigurationTable takes a table manager, so Roles is opened here and closed at the end of
  // the test.
  auto* RolesManager = static_cast<TNOXTableManager*>(Database.TableManagers().Open(Roles, ltShared));
  // A filler that reads another table (as a module library may while it loads) leaves it alone.
  const TNOXTableLoadEvent Filler = Users->TableLoadMethod();
  // Starts as true, so that the test also fails if the replaced filler never runs.
  bool NestedLoaded = true;
  // The replacement tries the nested load first and then calls the original filler, so Users still
  // gets its rows.
  Users->SetTableLoadMethod([&](TNOXBaseTable* Table) {
    EXPECT_TRUE(Configuration.Populating());
    // Called while Users is being filled, so it must return without filling Roles.
    AdminSession->LoadConfigurationTable(*RolesManager);
    NestedLoaded = Roles->TableLoaded();
    Filler(Table);
  });
  // Marked as not loaded, so that the nested call would have a reason to fill it.
  Roles->SetTableLoaded(false);
  EXPECT_GT(Rows(*AdminSession, u"Users", {u"Name"}).size(), 1u);
  EXPECT_FALSE(NestedLoaded);
  EXPECT_FALSE(Configuration.Populating());
  RolesManager->Close(false, true, true);
}

TEST_F(TConfigDatabaseTest, TheConfigurationDatabaseLeavesNoFileBehindItsSession) {
  auto Session = OpenedSession(u"Short");
  Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  EXPECT_FALSE(Rows(*Session, u"Users", {u"Name"}).empty());
  TNOXCatalogManager& Catalog = Session->ConfigurationDatabase().DatabaseManager()->CatalogManager();
  // Both names are fetched while the session is open, because the catalog manager belongs to it
  // and cannot be asked after Close.
  const String CatalogFile = Catalog.GetFullFileName();
  const String CatalogCopy = Catalog.GetFullBackupCopyFileName();
  // This file manager comes from the engine and remains usable once the session is closed.
  TNOXFileManager& Files = Engine.GetFileManagerForDatabase(false, u"Configuration", false);
  // Shows that the file did exist, without which its absence after Close would mean nothing.
  EXPECT_TRUE(Files.FileExists(CatalogFile));
  Session->Close();
  EXPECT_FALSE(Files.FileExists(CatalogFile));
  EXPECT_FALSE(Files.FileExists(CatalogCopy)) << "nobody could ever read the copy of a session's catalog";
}

// ---- Server sessions ----------------------------------------------------------------------------------------

// A user session of the engine's registry, as a server's sessions are.
class TUserSession : public TNOXLocalSessionManager {
public:
  // The flag goes straight to the base class: with true the session is locked from its
  // construction, with false it is left unlocked.
  TUserSession(TNOXEngineManager* Engine, bool AcquireLock) : TNOXLocalSessionManager(Engine, AcquireLock, false) {
    MarkUserSession();
  }
};

TEST_F(TConfigDatabaseTest, TheSessionVisitUnlocksOnlyTheSessionsItLocked) {
  TUserSession Own(&Engine, true);  // the visiting session, holding its own lock while it works
  TUserSession Other(&Engine, false);
  std::vector<int32_t> Visited;
  const auto Visit = [&](TNOXEngineSessionManager& Session) { Visited.push_back(Session.Handle()); };

  // The visitor passes its own handle so that the visit can tell its session from the others.
  TNOXConfigurationDatabase::VisitUserSessions(Engine, Own.Handle(), false, Visit);
  // The sessions come in the order they were created. Those of the fixture are absent, since they
  // are not marked as user sessions.
  EXPECT_EQ((std::vector<int32_t>{Own.Handle(), Other.Handle()}), Visited);
  EXPECT_FALSE(Engine.TryLockSessionManager(&Own, 1, 0)) << "a visit without locks unlocks nothing";

  Visited.clear();
  // Now with locks. Own is visited as well but neither locked nor unlocked, because its lock was
  // already held when the visit began.
  TNOXConfigurationDatabase::VisitUserSessions(Engine, Own.Handle(), true, [&](TNOXEngineSessionManager& Session) {
    Visit(Session);
    if (&Session == &Other) {
      // The attempt comes from the visiting thread itself, so a held session lock refuses even the
      // thread that took it.
      EXPECT_FALSE(Engine.TryLockSessionManager(&Other, 1, 0)) << "locked for its visit";
    }
  });
  EXPECT_EQ((std::vector<int32_t>{Own.Handle(), Other.Handle()}), Visited);
  EXPECT_FALSE(Engine.TryLockSessionManager(&Own, 1, 0)) << "the visitor keeps its own lock";
  // A successful attempt takes the lock, which is why it is released on the next line.
  ASSERT_TRUE(Engine.TryLockSessionManager(&Other, 1, 0)) << "the visited session is unlocked again";
  Engine.UnlockSessionManager(&Other);
  // Gives back the lock taken when Own was constructed.
  Engine.UnlockSessionManager(&Own);
}

// ---- Locks and statistics -----------------------------------------------------------------------------------

TEST_F(TConfigDatabaseTest, NoOpenDatabaseBeyondConfigurationHoldsNoLocksOrStatistics) {
  // Makes sure that the Configuration database is in use, so the empty lists show that it is left
  // out.
  EXPECT_GT(Rows(*AdminSession, u"Users", {u"Name"}).size(), 1u);
  AdminSession->GetLocks();
  AdminSession->GetStatistics();
  EXPECT_TRUE(AdminSession->Locks().empty());
  EXPECT_TRUE(AdminSession->Statistics().empty());
}

TEST_F(TConfigDatabaseTest, GetLocksListsTheLockStatesOfEveryOpenDatabase) {
  AddDatabase(u"Sales", u"", u"sales");
  // Opening the database shared is what takes the lock that the list must contain.
  TNOXDatabaseManager* Sales = AdminSession->OpenDatabase(u"Sales", ltShared);
  AdminSession->GetLocks();
  bool Found = false;
  for (const TNOXLock& Lock : AdminSession->Locks()) {
    // Applies to each entry, so a lock of the Configuration database would fail here.
    EXPECT_EQ(u"Sales", Lock.FDatabaseName);
    if (Lock.FObjectName == u"Sales" && Lock.FObjectType == u"Database" && Lock.FLockType == ltShared) Found = true;
  }
  EXPECT_TRUE(Found);
  // Empties the collected list. The database itself stays open until it is closed below.
  AdminSession->EmptyLocks();
  EXPECT_TRUE(AdminSession->Locks().empty());
  Sales->Close(false);
}

TEST_F(TConfigDatabaseTest, GetStatisticsListsEveryFileOfTheOpenTables) {
  AddDatabase(u"Sales", u"", u"sales");
  auto& Sales = static_cast<TNOXStorageDatabaseManager&>(*AdminSession->OpenDatabase(u"Sales", ltShared));
  TNOXBaseTables& Tables = Sales.Catalog().DefaultSchema()->Tables();
  Sales.CatalogManager().BeginUpdate();
  // Built by hand inside a catalog update, much as AddDatabase does for the configuration. Its
  // structure comes from the load class of an existing information table.
  auto* Orders = static_cast<TNOXBaseTable*>(Tables.GetNewObject());
  Orders->SetName(u"Orders");
  Orders->SetInternalName(u"Orders");
  Orders->SetLockSlot(Sales.Catalog().GetNewVirtualTableLockSlot());
  Orders->SetTableLoadClass(FindInfoTable(u"Collations"));  // a name and a CLOB
  Tables.Add(Orders);
  Sales.CatalogManager().EndUpdate();
  Orders->CheckDynamicCreation();
  // The statistics cover open tables, so Orders must stay open until both collections are done.
  TNOXSchemaObjectManager* Manager = Sales.TableManagers().Open(Orders, ltShared);

  AdminSession->GetStatistics();
  std::vector<String> Files;
  for (const TNOXStatistics& Entry : AdminSession->Statistics()) {
    EXPECT_EQ(u"Sales", Entry.FDatabaseName);
    EXPECT_EQ(u"Orders", Entry.FTableName);
    // The stored ratio must agree with the hits and misses of the same entry.
    EXPECT_EQ(BufferHitRatio(Entry.FHits, Entry.FMisses), Entry.FHitRatio);
    EXPECT_GT(Entry.FMaxBufferSize, 0);
    Files.push_back(Entry.FBufferManagerName);
  }
  EXPECT_EQ(3u, Files.size()) << "rows, index and BLOB files";
  AdminSession->EmptyStatistics();
  // EmptyStatistics drops the collected list, while ClearStatistics resets the counters behind it.
  // The list is then collected anew to see the zeros.
  AdminSession->ClearStatistics();
  AdminSession->GetStatistics();
  for (const TNOXStatistics& Entry : AdminSession->Statistics()) {
    EXPECT_EQ(0, Entry.FHits + Entry.FMisses + Entry.FReads + Entry.FWrites);
    EXPECT_EQ(0, Entry.FHitRatio);
  }
  // The table is closed before the database it belongs to.
  Manager->Close(false, true, true);
  Sales.Close(false);
}

TEST(BufferHitRatio, IsZeroWithoutAccessesAndRoundsToTwoDecimals) {
  EXPECT_EQ(0, BufferHitRatio(0, 0));
  // Three hits in four accesses are 0.75. The ratio is an integer in which 10000 stands for 1,
  // hence 7500.
  EXPECT_EQ(7500, BufferHitRatio(3, 1));
  EXPECT_EQ(6700, BufferHitRatio(2, 1));   // 0.6666 rounds up
  EXPECT_EQ(10000, BufferHitRatio(5, 0));
}

}  // namespace
}  // namespace nox::test
