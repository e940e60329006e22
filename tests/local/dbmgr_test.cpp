// The local database manager and the session's database operations: open and close with the use
// count and the lock file, the guards and what they log, CatalogVersion, CREATE, ALTER, DROP and
// RENAME DATABASE on disk, OPEN STORE of a remote store, and passwords kept out of PREPARE texts.
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "cursor_stub.h"
#include "local_fixture.h"
#include "noxindexes.h"
#include "noxparam.h"
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxlocaldbmgr.h"
#include "noxlocalconfigmgr.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxviews.h"
#include "noxvirtualtable.h"
#include "table_builder.h"
#include "error_fixtures.h"

namespace nox::test {
namespace {

namespace fs = std::filesystem;

// Every file below Folder (relative names), sub-folders included.
std::set<std::string> FilesIn(const fs::path& Folder) {
  // A missing folder gives an empty set instead of an exception, because constructing
  // recursive_directory_iterator on a path that does not exist would throw. An empty folder gives
  // the same answer, so tests that care about the folder itself ask fs::exists.
  std::set<std::string> Files;
  if (!fs::exists(Folder)) return Files;
  for (const auto& Entry : fs::recursive_directory_iterator(Folder))
    if (Entry.is_regular_file()) Files.insert(fs::relative(Entry.path(), Folder).string());
  return Files;
}

// Reads in binary mode so that two results can be compared byte for byte. A file that cannot be
// opened reads as an empty string, not as an error.
std::string FileBytes(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Helpers for taking a database through its life in AdminSession: CreateDatabase makes the
// configuration entry, Open uses it and thereby makes the folder and files, Entry reads the
// definition back, and Alter changes it. Root, CatalogFile and LockFile give the matching places
// on disk, so tests can compare what the session believes with what is really there.
class TDatabaseManagerTest : public TLocalSessionTest {
protected:
  fs::path Root() const { return fs::path(ToOSPath(FolderPath())); }
  fs::path CatalogFile(const fs::path& Folder) const { return Folder / "NOXDatabase.NOXCat"; }
  fs::path LockFile(const fs::path& Folder) const { return Folder / "NOXDatabase.NOXLck"; }

  // Creates database Name at Path through Session's CREATE DATABASE.
  void CreateDatabase(StringView Name, StringView Path, TNOXLocalSessionManager* Session = nullptr) {
    // A null Session stands for AdminSession; a default argument cannot name the member directly.
    TNOXLocalSessionManager& S = Session != nullptr ? *Session : *AdminSession;
    TNOXDatabaseContainer* Database = S.BeginCreateDatabase(String(Name));
    Database->SetPath(Path);
    S.EndCreateDatabase(Database);
  }
  // Each successful call adds one to the manager's use count, and repeated opens of one name
  // answer the same manager. A test that opens twice therefore has to close twice before the
  // database is really closed.
  TNOXLocalDatabaseManager& Open(StringView Name, TNOXLockType LockType = ltShared) {
    return static_cast<TNOXLocalDatabaseManager&>(*AdminSession->OpenDatabase(String(Name), LockType));
  }
  // Another session of the Administrator, reading the configuration afresh.
  std::unique_ptr<TNOXLocalSessionManager> OtherAdminSession() {
    // OpenedSession alone is not logged in, and OpenDatabase refuses such a session, hence the
    // Login here.
    auto Session = OpenedSession(u"Other");
    Session->Login(AdminName, Engine.Settings().AdministratorPassword());
    return Session;
  }
  // The result is dereferenced unchecked, so Name must exist. The entry comes from AdminSession's
  // own configuration in memory; what reached the file has to be checked through another session.
  TNOXDatabaseContainer& Entry(StringView Name) {
    return *static_cast<TNOXDatabaseContainer*>(AdminSession->Config().Databases().FindByName(Name, true));
  }
  // ALTER DATABASE Name with a definition copied from the entry and changed by Change; the
  // definition is a temporary working copy, as statements make it.
  template <class F>
  void Alter(StringView Name, F&& Change) {
    // Existing is the live entry and Definition the edited copy. Because Definition starts as a
    // full copy, Change sets just the properties under test and the others keep their values.
    // Definition is not deleted here: it is handed to EndAlterDatabase or, on failure, to
    // CancelAlterDatabase.
    TNOXDatabaseContainer* Existing = AdminSession->BeginAlterDatabase(String(Name));
    auto* Definition = new TNOXDatabaseContainer(&AdminSession->Config());
    Definition->Assign(Existing, true);
    Definition->SetTemporary(true);
    try {
      Change(*Definition);
      AdminSession->EndAlterDatabase(Existing, Definition);
    } catch (...) {
      // Reached when Change throws and also when EndAlterDatabase itself fails, so a begun ALTER
      // is always followed by a cancel on error. Rethrowing lets the test see the original
      // exception.
      AdminSession->CancelAlterDatabase(Existing, Definition);
      throw;
    }
  }
};

TEST_F(TDatabaseManagerTest, OpenCreatesAMissingFolderBeforeItsFiles) {
  // Neither dbs nor dbs/d exists yet, so the open has to create two levels before it can place the
  // lock file and the catalog.
  CreateDatabase(u"d", u"dbs/d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  EXPECT_TRUE(Manager.Opened());
  EXPECT_TRUE(fs::exists(CatalogFile(Root() / "dbs/d")));
  EXPECT_TRUE(fs::exists(LockFile(Root() / "dbs/d")));
  // The path is appended to FolderPath() without a separator in between, so FolderPath() must
  // already end with one.
  EXPECT_EQ(Manager.GetDatabaseFullPath(), FolderPath() + u"dbs/d");
}

TEST_F(TDatabaseManagerTest, AFolderThatCannotBeCreatedRaises401AndLeavesNothingOpen) {
  // A regular file named plain makes plain/d impossible as a folder. CREATE DATABASE still
  // succeeds, since the path is not tried until the first open.
  std::ofstream(Root() / "plain") << "x";
  CreateDatabase(u"d", u"plain/d");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { AdminSession->OpenDatabase(u"d", ltShared); }, &Message), ErrDoesNotExist);
  EXPECT_EQ(Message, u"The path specified for the database d does not exist (" + FolderPath() + u"plain/d)");
  // GetLocalDatabaseManager answers the manager without opening it, which allows a look at the
  // state the failed open left behind.
  TNOXLocalDatabaseManager& Manager = AdminSession->GetLocalDatabaseManager(Entry(u"d"));
  EXPECT_FALSE(Manager.Opened());
  EXPECT_FALSE(Manager.LockManager().Opened());
  EXPECT_FALSE(Manager.CatalogManager().Opened());
  // A failed open must not count as a use; otherwise a later open and close would end at 1 instead
  // of 0 and the lock file would stay held.
  EXPECT_EQ(Manager.UseCount(), 0);
}

TEST_F(TDatabaseManagerTest, TheLastCloseReleasesTheLockFile) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  // The second open raises the count of the same manager from 1 to 2.
  Open(u"d");
  EXPECT_EQ(Manager.UseCount(), 2);
  // CloseDatabase takes the pointer by reference and sets it to null. The copy in First is given
  // up for that, while Manager stays usable for the checks below.
  TNOXDatabaseManager* First = &Manager;
  AdminSession->CloseDatabase(First);
  EXPECT_EQ(First, nullptr);
  // The count has gone from 2 to 1, so the database and its lock file must still be open.
  EXPECT_TRUE(Manager.Opened());
  EXPECT_TRUE(Manager.LockManager().Opened());
  // This takes the count from 1 to 0, the point at which the lock manager closes too. The manager
  // object itself outlives the close and can still be asked.
  Manager.Close(false);
  EXPECT_FALSE(Manager.Opened());
  EXPECT_FALSE(Manager.LockManager().Opened());
  // Nothing of the first session holds the database now: another session locks it exclusively.
  auto Session = OtherAdminSession();
  // An exclusive open is the strict test: a shared one could succeed even if the first session
  // still held a shared lock.
  TNOXDatabaseManager* Other = Session->OpenDatabase(u"d", ltExclusive);
  EXPECT_TRUE(Other->Opened());
  Session->CloseDatabase(Other);
}

// Adds table Name (an integer key) to Manager's catalog file.
TNOXBaseTable& AddTable(TNOXLocalDatabaseManager& Manager, StringView Name) {
  return AddCatalogTable(Manager, Name, [&](TTableBuilder& Builder) {
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    AddPrimaryKey(Builder, Name, {Id});
  });
}

// What the cursor factory was asked for.
struct TCursorRequest {
  bool ReadOnly = false;
  bool Exclusive = false;
  bool Indexed = false;
  // Starts at -2, a value that neither check below expects (0 for OpenTable, -1 for
  // OpenQueryTable), so a factory that was not called cannot pass unnoticed.
  int32_t ActiveIndex = -2;
};

TEST_F(TDatabaseManagerTest, OpenTableRegistersTheCursorAndTheLastCloseFreesIt) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  AddTable(Manager, u"t");
  TCursorRequest Request;
  // The factory stays set after the call and its lambda refers to the local Request, so it has to
  // be reset before the test returns.
  SetTableCursorFactory([&](TNOXVirtualTableManager&, StringView Name, bool ReadOnly, bool Exclusive, bool Indexed,
                            int32_t ActiveIndex) -> std::unique_ptr<TNOXCursor> {
    Request = {ReadOnly, Exclusive, Indexed, ActiveIndex};
    return std::make_unique<TStubCursor>(Name, 1, ReadOnly, Exclusive);
  });
  TNOXCursor* Cursor = Manager.OpenTable(u"", u"t", true, false);
  // The handle is kept as a number because the last close frees the cursor; afterwards Cursor may
  // no longer be dereferenced.
  const int32_t CursorHandle = Cursor->Handle();
  EXPECT_TRUE(Request.ReadOnly);
  EXPECT_TRUE(Request.Indexed);
  // OpenTable asks for an indexed cursor positioned on index 0, here the primary key made by
  // AddTable.
  EXPECT_EQ(Request.ActiveIndex, 0);
  EXPECT_EQ(Manager.Cursors().FindObject(Cursor->Handle()), Cursor);
  // The cursor is just a stub, so the table's file must have been made on the way to the factory
  // and not by the cursor.
  EXPECT_TRUE(fs::exists(Root() / "d" / "t.NOXTbl"));
  // A query table is opened without indexes: the factory gets Indexed false and -1 as the active
  // index.
  Manager.OpenQueryTable(u"", u"t", false);
  EXPECT_FALSE(Request.Indexed);
  EXPECT_EQ(Request.ActiveIndex, -1);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Manager.OpenTable(u"", u"missing", false, false); }, &Message), ErrDoesNotExist);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcOpenTable);
  SetTableCursorFactory(nullptr);
  // Two cursors are still open here. The database was opened once, so this is the last close, and
  // it has to free them.
  Manager.Close(false);
  EXPECT_EQ(Manager.Cursors().FindObject(CursorHandle), nullptr);
  EXPECT_FALSE(Manager.Opened());
}

TEST_F(TDatabaseManagerTest, DropDeletesTheTablesAndKeepsTheCatalogBackupCopy) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  AddTable(Manager, u"t");
  SetTableCursorFactory([&](TNOXVirtualTableManager&, StringView Name, bool ReadOnly, bool Exclusive, bool,
                            int32_t) -> std::unique_ptr<TNOXCursor> {
    return std::make_unique<TStubCursor>(Name, 1, ReadOnly, Exclusive);
  });
  // Opening the table brings its file into being, so that the drop has more than the catalog to
  // delete.
  Manager.OpenTable(u"", u"t", false, false);
  SetTableCursorFactory(nullptr);
  Manager.Close(true);
  // Guards the final check: without files present before the drop, their absence afterwards would
  // prove nothing.
  ASSERT_FALSE(FilesIn(Root() / "d").empty());
  // False asks for the contents to be deleted; the tests that pass true expect the files to stay.
  AdminSession->DropDatabase(u"d", false);
  // Only the catalog's backup copy stays, and with it the folder.
  EXPECT_EQ(FilesIn(Root() / "d"), std::set<std::string>{"NOXDatabase.NOXCat.Old"});
}

TEST_F(TDatabaseManagerTest, TheLastCloseRollsBackAndDropsTemporaryTablesAndViews) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  // The transaction is left open on purpose, so the close has to end it as well as empty the
  // temporary collections.
  Manager.Database().StartTransaction();
  TNOXSchema& Schema = *Manager.Catalog().DefaultSchema();
  // The temporary view and table are put straight into the schema's collections, without SQL or
  // files. That is enough, as the test asks just whether the close empties them.
  auto* View = static_cast<TNOXView*>(Schema.TemporaryViews().GetNewObject());
  View->SetName(u"TempView");
  Schema.TemporaryViews().Add(View);
  auto* Table = static_cast<TNOXBaseTable*>(Schema.TemporaryTables().GetNewObject());
  Table->SetName(u"TempTable");
  Schema.TemporaryTables().Add(Table);
  Manager.Close(false);
  // Manager and Schema are read after the close; both references stay valid because closing does
  // not destroy the manager or its default schema.
  EXPECT_FALSE(Manager.Database().InObjectState(osInTransaction));
  EXPECT_EQ(Schema.TemporaryViews().Count(), 0);
  EXPECT_EQ(Schema.TemporaryTables().Count(), 0);
}

TEST_F(TDatabaseManagerTest, OpenTableOnAClosedDatabaseRaises402AndLogsIt) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = AdminSession->GetLocalDatabaseManager(Entry(u"d"));
  String Message;
  // Table t does not exist either, yet the error is ErrNotOpen: the check for an open database
  // comes before the lookup of the table.
  EXPECT_EQ(ErrorCodeOf([&] { Manager.OpenTable(u"", u"t", false, false); }, &Message), ErrNotOpen);
  EXPECT_EQ(Message, u"The database d must be open in order to perform this operation (OPEN TABLE t)");
  const std::vector<TLoggedEvent> Events = LoggedEvents(*AdminSession);
  // ASSERT, not EXPECT, because back() on an empty vector is undefined.
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.back().FunctionCode, fcOpenTable);
  EXPECT_EQ(Events.back().ErrorCode, ErrNotOpen);
}

TEST_F(TDatabaseManagerTest, GuardsNameTheDatabaseAndTheOperation) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  String Message;
  // The guards take the operation as text and put it in parentheses at the end of the message. No
  // transaction is active yet, so CheckTransaction is the one to fail.
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CheckTransaction(u"COMMIT ON d"); }, &Message), ErrTransaction);
  EXPECT_EQ(Message, u"Transaction error: This operation cannot be performed without an active transaction on the "
                     u"database d (COMMIT ON d)");
  // Turns the situation round: with a transaction active, CheckNoTransaction must refuse.
  Manager.Database().StartTransaction();
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CheckNoTransaction(u"DROP TABLE t"); }, &Message), ErrTransaction);
  EXPECT_EQ(Message, u"Transaction error: This operation cannot be performed while the database d has an active "
                     u"transaction (DROP TABLE t)");
  Manager.Database().EndTransaction();
  // Sets the flag on the database object in memory, which is all that CheckWritable needs to
  // refuse.
  Manager.Database().SetReadOnly(true);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CheckWritable(u"DROP TABLE t"); }, &Message), ErrReadOnly);
  EXPECT_EQ(Message, u"The database d is read-only and this operation cannot be performed (DROP TABLE t)");
  EXPECT_EQ(ErrorCodeOf([&] { Manager.RaiseLoadUpdatesError(u"why"); }, &Message), ErrLoadUpdates);
  EXPECT_EQ(Message, u"Error loading the updates for the database d (why)");
}

TEST_F(TDatabaseManagerTest, CatalogVersionIsZeroForAMissingFolderOrAnUnreadableCatalog) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = AdminSession->GetLocalDatabaseManager(Entry(u"d"));
  // Asking for the version of a database that was not opened yet answers 0 and, as the next check
  // shows, does not create the folder as an open would.
  EXPECT_EQ(Manager.CatalogVersion(), 0);
  EXPECT_FALSE(fs::exists(Root() / "d"));
  Open(u"d");
  EXPECT_EQ(Manager.CatalogVersion(), Engine.CatalogVersion());
  Manager.Close(true);
  // The database is closed now and still answers the version, so the question does not need an
  // open database.
  EXPECT_EQ(Manager.CatalogVersion(), Engine.CatalogVersion());
  // Truncates the catalog and fills it with 100 equal bytes, which cannot be read as a catalog.
  // The result must be 0 and not an exception.
  std::ofstream(CatalogFile(Root() / "d"), std::ios::binary | std::ios::trunc) << std::string(100, '\x7f');
  EXPECT_EQ(Manager.CatalogVersion(), 0);
  // Asking for the version must not leave the lock file open, even after a failed read.
  EXPECT_FALSE(Manager.LockManager().Opened());
}

TEST_F(TDatabaseManagerTest, SchemaFileManagers) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = AdminSession->GetLocalDatabaseManager(Entry(u"d"));
  // An empty schema name means the default schema. The next check finds the same manager for the
  // name in lower case with trailing blanks, so neither matters in the comparison.
  EXPECT_EQ(Manager.FindFileManagerForSchema(u""), &Manager.FileManager());
  EXPECT_EQ(Manager.FindFileManagerForSchema(u"default  "), &Manager.FileManager());
  // The information schema is not kept with the database's own files: it is served by the file
  // manager of the configuration database.
  EXPECT_EQ(Manager.FindFileManagerForSchema(u"information"),
            &Engine.GetFileManagerForDatabase(false, ConfigurationDatabaseName, false));
  // An unknown schema answers null instead of raising, so callers have to check the result.
  EXPECT_EQ(Manager.FindFileManagerForSchema(u"Other"), nullptr);
}

TEST_F(TDatabaseManagerTest, ACreateCancelledWhileFillingLeavesTheConfigurationFile) {
  const fs::path ConfigFile = Root() / "NOXConfig.NOXCfg";
  // Taken before BeginCreateDatabase, so that a write by the begin step would show up as well as
  // one by the cancel.
  const std::string Before = FileBytes(ConfigFile);
  TNOXDatabaseContainer* Database = AdminSession->BeginCreateDatabase(u"d");
  Database->SetPath(u"d");
  Database->SetDescription(u"half made");
  // Cancel takes the place of EndCreateDatabase and receives the half-filled container; the test
  // does not touch it again.
  AdminSession->CancelCreateDatabase(Database);
  EXPECT_EQ(FileBytes(ConfigFile), Before);
  // With false as second argument FindByName answers null for a missing name, which is what the
  // test wants to see.
  EXPECT_EQ(AdminSession->Config().Databases().FindByName(u"d", false), nullptr);
}

TEST_F(TDatabaseManagerTest, AlteringTheDescriptionOfADatabaseWithoutFolderOpensNothing) {
  CreateDatabase(u"d", u"d");
  Alter(u"d", [](TNOXDatabaseContainer& D) { D.SetDescription(u"new text"); });
  EXPECT_EQ(Entry(u"d").Description(), u"new text");
  // The database was never opened, so its folder does not exist. A new description concerns the
  // configuration alone and must not open the database, which would create the folder.
  EXPECT_FALSE(fs::exists(Root() / "d"));
  // The configuration file has it too.
  auto Other = OtherAdminSession();
  EXPECT_EQ(static_cast<TNOXDatabaseContainer*>(Other->Config().Databases().FindByName(u"d", true))->Description(),
            u"new text");
}

TEST_F(TDatabaseManagerTest, SwitchingCatalogEncryptionRewritesTheCatalog) {
  CreateDatabase(u"d", u"d");
  // One open and close is needed to put a catalog on disk; CREATE DATABASE by itself leaves no
  // file to rewrite.
  TNOXDatabaseManager* Manager = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Manager);
  const std::string Plain = FileBytes(CatalogFile(Root() / "d"));
  Alter(u"d", [](TNOXDatabaseContainer& D) { D.SetEncryptedCatalog(true); });
  EXPECT_TRUE(Entry(u"d").EncryptedCatalog());
  // Differing bytes show a rewrite, but not that the result is readable; the reopen below covers
  // that.
  EXPECT_NE(FileBytes(CatalogFile(Root() / "d")), Plain);
  // A session reading the configuration afresh opens the encrypted catalog.
  auto Session = OtherAdminSession();
  TNOXDatabaseManager* Reopened = Session->OpenDatabase(u"d", ltShared);
  EXPECT_TRUE(Reopened->Opened());
  Session->CloseDatabase(Reopened);
}

TEST_F(TDatabaseManagerTest, MovingOntoAnUnencryptedCatalogWithEncryptionWritesTheCatalogThere) {
  CreateDatabase(u"d", u"a");
  TNOXDatabaseManager* Manager = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Manager);
  // Folder b gets its own unencrypted catalog. After the ALTER the entry points at b and says
  // encrypted, so the catalog found there must be rewritten, or entry and file would disagree and
  // the open below would fail.
  fs::copy(Root() / "a", Root() / "b");
  const std::string Plain = FileBytes(CatalogFile(Root() / "b"));
  // Path and encryption change in one ALTER; the new setting has to be applied in the new folder,
  // not in a.
  Alter(u"d", [](TNOXDatabaseContainer& D) {
    D.SetPath(u"b");
    D.SetEncryptedCatalog(true);
  });
  EXPECT_EQ(Entry(u"d").Path(), u"b");
  EXPECT_NE(FileBytes(CatalogFile(Root() / "b")), Plain);
  auto Session = OtherAdminSession();
  TNOXDatabaseManager* Reopened = Session->OpenDatabase(u"d", ltShared);
  EXPECT_TRUE(Reopened->Opened());
  Session->CloseDatabase(Reopened);
}

TEST_F(TDatabaseManagerTest, PathsThatDifferOnlyInCaseAreDifferentFolders) {
  // The test needs a file system that distinguishes case; on another one data and DATA would be
  // the same folder.
  CreateDatabase(u"d", u"data");
  TNOXDatabaseManager* Manager = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Manager);
  Alter(u"d", [](TNOXDatabaseContainer& D) { D.SetPath(u"DATA"); });
  // No catalog was in DATA before, so its presence shows that the change of case was treated as a
  // move.
  EXPECT_TRUE(fs::exists(CatalogFile(Root() / "DATA")));
  // The same folder spelled another way is no move.
  Alter(u"d", [](TNOXDatabaseContainer& D) { D.SetPath(u"./DATA/"); });
  // Had ./DATA/ been taken for a different folder, the move could have removed or replaced the
  // catalog in place. The set holds a name at most once, so 1 means present.
  EXPECT_EQ(FilesIn(Root() / "DATA").count("NOXDatabase.NOXCat"), 1u);
}

TEST_F(TDatabaseManagerTest, RenameKeepsThePathAndTheFiles) {
  CreateDatabase(u"d", u"d");
  TNOXDatabaseManager* Manager = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Manager);
  // Taken while the database is closed, to be compared with the state after the rename and another
  // open and close. It compares file names, not contents.
  const std::set<std::string> Files = FilesIn(Root() / "d");
  AdminSession->RenameDatabase(u"d", u"e");
  // The folder is not renamed along with the database: entry e still points to folder d.
  EXPECT_EQ(Entry(u"e").Path(), u"d");
  EXPECT_EQ(AdminSession->Config().Databases().FindByName(u"d", false), nullptr);
  // Opening under the new name must find the existing files in d instead of starting a new set in
  // a folder e.
  auto& Renamed = static_cast<TNOXLocalDatabaseManager&>(*AdminSession->OpenDatabase(u"e", ltShared));
  EXPECT_EQ(Renamed.GetDatabaseFullPath(), FolderPath() + u"d");
  Renamed.Close(true);
  EXPECT_EQ(FilesIn(Root() / "d"), Files);
}

TEST_F(TDatabaseManagerTest, DropKeepingContentsKeepsEveryFile) {
  CreateDatabase(u"d", u"d");
  TNOXDatabaseManager* Manager = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Manager);
  const std::set<std::string> Files = FilesIn(Root() / "d");
  ASSERT_FALSE(Files.empty());
  // True keeps the contents: the entry leaves the configuration and the folder stays as it was.
  AdminSession->DropDatabase(u"d", true);
  EXPECT_EQ(AdminSession->Config().Databases().FindByName(u"d", false), nullptr);
  EXPECT_EQ(FilesIn(Root() / "d"), Files);
}

// A drop whose configuration cannot be written fails and leaves the database in the configuration
// (under ASan's leak check the removed entry must not be lost either).
TEST_F(TDatabaseManagerTest, ADropWhoseConfigurationCannotBeWrittenLeavesTheDatabase) {
  CreateDatabase(u"d", u"d");
  TNOXConfigObjectManager& Manager = AdminSession->ConfigManager();
  // The handler is kept so it can be put back; while the replacement is set, every save of this
  // configuration fails.
  const auto Save = Manager.OnSaveConfigObject;
  Manager.OnSaveConfigObject = [](TNOXConfigObject*) { throw std::runtime_error("disk full"); };
  // The exception of the save handler must reach the caller unchanged, not swallowed or turned
  // into another type.
  EXPECT_THROW(AdminSession->DropDatabase(u"d", true), std::runtime_error);
  Manager.OnSaveConfigObject = Save;
  // The entry has to be back in the configuration in memory too, not just still in the file.
  EXPECT_NE(AdminSession->Config().Databases().FindByName(u"d", false), nullptr);
  // A second drop with the real handler shows that the entry is still usable after the failed
  // attempt.
  AdminSession->DropDatabase(u"d", true);
  EXPECT_EQ(AdminSession->Config().Databases().FindByName(u"d", false), nullptr);
}

// Another session's open of the database, on disk or in memory, refuses a drop that keeps the
// contents as it refuses one that deletes them; once it closes, the drop goes through.
TEST_F(TDatabaseManagerTest, DropKeepingContentsIsRefusedWhileAnotherSessionHasTheDatabaseOpen) {
  // Both passes use the name d, so the drop at the end of a pass is also what lets the next one
  // create the database again.
  for (const bool InMemory : {false, true}) {
    SCOPED_TRACE(InMemory ? "in memory" : "on disk");
    TNOXDatabaseContainer* Database = AdminSession->BeginCreateDatabase(u"d");
    Database->SetPath(u"d");
    Database->SetInMemory(InMemory);
    AdminSession->EndCreateDatabase(Database);
    // Created after EndCreateDatabase, because the session reads the configuration when it is
    // opened and would otherwise not know d.
    auto Other = OtherAdminSession();
    TNOXDatabaseManager* Opened = Other->OpenDatabase(u"d", ltShared);
    // A drop that goes through is reported as a failure by hand, and an exception of another type
    // leaves the test and fails it.
    try {
      AdminSession->DropDatabase(u"d", true);
      ADD_FAILURE() << "dropped under another session's open";
    } catch (const ENOXException& E) {
      EXPECT_EQ(E.ErrorCode(), ErrLock);
    }
    Other->CloseDatabase(Opened);
    Other.reset();
    AdminSession->DropDatabase(u"d", true);
  }
}

TEST_F(TDatabaseManagerTest, DropOfADatabaseInTheConfigurationFolderLeavesTheConfigurationFiles) {
  // An empty path puts the database's files directly into the configuration folder, next to the
  // NOXConfig files.
  CreateDatabase(u"d", u"");
  TNOXDatabaseManager* Manager = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Manager);
  EXPECT_TRUE(fs::exists(CatalogFile(Root())));
  // Deleting the contents must therefore pick out the database's own files; clearing the whole
  // folder would destroy the configuration.
  AdminSession->DropDatabase(u"d", false);
  EXPECT_FALSE(fs::exists(CatalogFile(Root())));
  for (const char* Name : {"NOXConfig.NOXCfg", "NOXConfig.NOXLck", "NOXConfig.NOXLog"})
    EXPECT_TRUE(fs::exists(Root() / Name)) << Name;
  // Opening and logging in once more proves that the remaining configuration files are still
  // usable; a failure would throw.
  OtherAdminSession();
}

TEST_F(TDatabaseManagerTest, OpenStoreLocalOnlyRefusesARemoteStore) {
  TNOXConfig& Config = AdminSession->Config();
  // The store is added to the configuration directly, so the change is enclosed in BeginUpdate and
  // EndUpdate by hand.
  AdminSession->ConfigManager().BeginUpdate();
  auto* Store = static_cast<TNOXStore*>(Config.Stores().GetNewObject(AdminSession->CurrentUser()));
  Store->SetName(u"s");
  Store->GrantDefaultPrivileges();
  Store->SetStoreType(stoRemote);
  Config.Stores().Add(Store);
  AdminSession->ConfigManager().EndUpdate();
  String Message;
  // The third argument limits the call to local stores, so the remote one is refused because of
  // its type and no connection is needed.
  EXPECT_EQ(ErrorCodeOf([&] { AdminSession->OpenStore(u"s", ltShared, true); }, &Message), ErrStore);
  EXPECT_EQ(Message, u"Error with the store s (A remote store cannot be the target of a local operation)");
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, 38);
}

TEST_F(TDatabaseManagerTest, OpenDatabaseNeedsALoginAndAVisibleDatabase) {
  auto Session = OpenedSession(u"Anonymous");
  // Database d was not created, yet the answer is ErrNotLoggedIn: the login is checked before the
  // name is looked up, so an anonymous session does not learn which databases exist.
  EXPECT_EQ(ErrorCodeOf([&] { Session->OpenDatabase(u"d", ltShared); }), ErrNotLoggedIn);
  EXPECT_EQ(ErrorCodeOf([&] { AdminSession->OpenDatabase(u"missing", ltShared); }), ErrDoesNotExist);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, 33);
}

TEST_F(TDatabaseManagerTest, PrepareTextsHidePasswords) {
  CreateDatabase(u"d", u"d");
  // The database stays closed on purpose. The refusal quotes the statement, so the password must
  // be masked before the message is built, and that message is also what gets logged.
  TNOXLocalDatabaseManager& Manager = AdminSession->GetLocalDatabaseManager(Entry(u"d"));
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Manager.PrepareStatement(u"CREATE USER u PASSWORD 'Top-Secret'"); }, &Message), ErrNotOpen);
  EXPECT_EQ(Message, u"The database d must be open in order to perform this operation "
                     u"(PREPARE STATEMENT CREATE USER u PASSWORD '<Password>')");
  // A harder form: keyword in lower case, a line break before the literal, and a doubled quote
  // inside it.
  EXPECT_EQ(ErrorCodeOf([&] { Manager.PrepareScript(u"ALTER USER u password\n'a''b'"); }, &Message), ErrNotOpen);
  EXPECT_EQ(Message.find(u"a''b"), String::npos);
  for (const TLoggedEvent& Event : LoggedEvents(*AdminSession)) {
    EXPECT_EQ(Event.Description.find(u"Top-Secret"), String::npos);
    EXPECT_EQ(Event.Description.find(u"a''b"), String::npos);
  }
}

// HidePasswordLiterals has to follow SQL quoting instead of searching for the word. It masks a
// literal that directly follows the bare keyword, in whatever case, and leaves other text as it
// stands.
TEST(HidePasswordLiterals, ReplacesOnlyTheLiteralAfterThePasswordKeyword) {
  struct Case {
    const char16_t* Text;
    const char16_t* Shown;
  };
  // Covers two passwords in one text; 'it''s', where the doubled quote belongs to the literal and
  // must not end it early; the word inside a string or a quoted identifier; longer names such as
  // MyPassword; an unclosed literal, masked to the end of the text and shown with a closing quote;
  // and the keyword as the last word, with nothing to mask.
  const Case Cases[] = {
      {u"CREATE USER u PASSWORD 'x'", u"CREATE USER u PASSWORD '<Password>'"},
      {u"create store s as remote user a password 'it''s' encryption password 'k'",
       u"create store s as remote user a password '<Password>' encryption password '<Password>'"},
      {u"SELECT 'PASSWORD ''x''' FROM t", u"SELECT 'PASSWORD ''x''' FROM t"},
      {u"SELECT \"PASSWORD\" FROM t WHERE a = 'b'", u"SELECT \"PASSWORD\" FROM t WHERE a = 'b'"},
      {u"SELECT Passwords, MyPassword FROM t WHERE x = 'y'", u"SELECT Passwords, MyPassword FROM t WHERE x = 'y'"},
      {u"ALTER USER u PASSWORD 'never closed", u"ALTER USER u PASSWORD '<Password>'"},
      {u"PASSWORD", u"PASSWORD"},
  };
  for (const Case& C : Cases) EXPECT_EQ(HidePasswordLiterals(C.Text), String(C.Shown)) << ToUtf8(C.Text);
}

TEST_F(TDatabaseManagerTest, PrepareNeedsTheExecutionLayer) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  String Message;
  // The database is open, so the call passes that check and fails at the next step. This relies on
  // no prepare factory being set, which is why a test that sets one has to reset it.
  EXPECT_EQ(ErrorCodeOf([&] { Manager.PrepareStatement(u"SELECT 1"); }, &Message), ErrLocalConfig);
  EXPECT_EQ(Message, RsnStatementsNotAvailable);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcPrepareStatement);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.PrepareProcedure(u"p"); }), ErrLocalConfig);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcPrepareProcedure);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.PrepareScript(u"x"); }), ErrLocalConfig);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcPrepareScript);
}

// A prepared statement of the execution layer: counts its releases and its destruction.
class TFakeStatement : public TNOXStatementManager, public TNOXLocalPreparedObject {
public:
  // The counters belong to the test and are held by reference, so they can still be read after the
  // statement is destroyed. They must outlive it.
  TFakeStatement(int32_t& Released, int32_t& Freed)
      : TNOXStatementManager(std::make_unique<TNOXParamValues>(csUnicode)), FReleased(Released), FFreed(Freed) {}
  ~TFakeStatement() override { ++FFreed; }
  // Counting instead of setting a flag lets the test tell one release from two.
  void ReleasePrepared() override { ++FReleased; }
  uint32_t ElapsedTime() override { return 0; }
  TNOXCursor* Execute() override { return nullptr; }
  bool LiveResult() override { return false; }
  String ExecutionPlan() override { return String(); }
  int32_t AffectedRowCount() override { return 0; }
  bool StmtResult() override { return false; }

private:
  int32_t& FReleased;
  int32_t& FFreed;
};

TEST_F(TDatabaseManagerTest, PreparedStatementsComeFromTheFactoryAndDieWithTheDatabase) {
  CreateDatabase(u"d", u"d");
  TNOXLocalDatabaseManager& Manager = Open(u"d");
  int32_t Released = 0, Freed = 0, Line = -1;
  // The lambda stands in for the execution layer: it refuses the text bad, and for other texts
  // notes the start line and answers a counting statement. It refers to locals of this test, so it
  // must be reset before they go out of scope.
  SetStatementPrepareFactory([&](TNOXLocalDatabaseManager& Database, const String& Statement, int32_t StartLine,
                                 int32_t) -> std::unique_ptr<TNOXStatementManager> {
    EXPECT_EQ(&Database, &Manager);
    if (Statement == u"bad") throw ENOXException(ErrOther, u"cannot prepare");
    Line = StartLine;
    return std::make_unique<TFakeStatement>(Released, Freed);
  });
  TNOXStatementManager* Statement = Manager.PrepareStatement(u"SELECT 1", 3, 4);
  EXPECT_EQ(Line, 3);
  // The factory hands over ownership through a unique_ptr; the database keeps the statement under
  // its handle and the caller gets a plain pointer that it must not delete.
  EXPECT_EQ(Manager.StatementManagers().FindObject(Statement->Handle()), Statement);
  // An exception from the factory passes through with its own code and is logged. No statement was
  // made, so the counts below concern the first one alone.
  EXPECT_EQ(ErrorCodeOf([&] { Manager.PrepareStatement(u"bad"); }), ErrOther);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcPrepareStatement);
  // Resetting releases what the statement holds but keeps the object: Released becomes 1 and Freed
  // stays 0.
  Manager.ResetPreparedObjects();
  EXPECT_EQ(Released, 1);
  EXPECT_EQ(Freed, 0);
  SetStatementPrepareFactory(nullptr);
  // The last close releases the statement again, raising Released from 1 to 2, and then destroys
  // it, so Freed becomes 1. Statement is dangling from here on.
  Manager.Close(false);
  EXPECT_EQ(Released, 2);
  EXPECT_EQ(Freed, 1);
}

}  // namespace
}  // namespace nox::test
