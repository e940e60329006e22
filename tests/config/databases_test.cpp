// Database entries: CREATE and DROP text, database privileges, the record, locks passed on to the
// catalog, and renames and drops of users reaching an open catalog (or not, when it cannot be opened).
#include <gtest/gtest.h>

#include "noxstring.h"
#include "security_fixtures.h"

namespace nox::test {
namespace {

// Checks database entries of a configuration, from their SQL text and grants to their record,
// locks and owners. A test builds its users, roles and databases in a fresh TTestConfig. Where a
// catalog is involved, it is either attached to the entry itself, so that locks and transactions
// pass through, or set as Config.Catalog, so that renames and drops of users reach its tables.
// Config.Events then shows whether the catalog update was completed or cancelled.
class DatabasesTest : public ::testing::Test {
protected:
  TTestConfig Config;
};

TEST_F(DatabasesTest, CreateText) {
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales Data");
  // The quote in the path has to come out doubled for the SQL string literal to stay whole.
  Sales->SetPath(u"/data/o'brien");
  EXPECT_EQ(Sales->GetCreateSQL(false, false, false),
            u"CREATE DATABASE \"Sales Data\"\r\nPATH '/data/o''brien'\r\nUNENCRYPTED CATALOG");
  // The third argument blanks the path but keeps the PATH clause.
  EXPECT_EQ(Sales->GetCreateSQL(false, false, true), u"CREATE DATABASE \"Sales Data\"\r\nPATH ''\r\nUNENCRYPTED CATALOG");
  EXPECT_EQ(Sales->GetDropSQL(false, false), u"DROP DATABASE \"Sales Data\"");

  // An in-memory database gets IN MEMORY in place of the PATH clause.
  Sales->SetInMemory(true);
  Sales->SetEncryptedCatalog(true);
  // Double quotes pass unchanged inside a single-quoted literal, and the trailing line break is
  // trimmed. In the attributes a='1' turns into 'a=''1''', two doubled quotes followed by the
  // closing one.
  Sales->SetDescription(u"Sales \"2019\"\r\n");
  Sales->SetAttributes(u"a='1'");
  EXPECT_EQ(Sales->GetCreateSQL(false, false, true),
            u"CREATE DATABASE \"Sales Data\"\r\nIN MEMORY\r\nENCRYPTED CATALOG\r\nDESCRIPTION 'Sales \"2019\"'\r\n"
            u"ATTRIBUTES 'a=''1'''");
}

TEST_F(DatabasesTest, DatabasePrivileges) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales", Anna);
  // The numbers count grants per holder. Anna has the full 7 as owner of the database, the same as
  // System and Administrators.
  EXPECT_EQ(GrantRuns(*Sales), u"System 7, Administrators 7, Anna 7, Public 1");
  String Names;
  // Lists the seven grants at the head of the list, which spells out what a 7 stands for on a
  // database.
  for (int32_t i = 0; i < 7; ++i) Names += Sales->Privileges().Privilege(i)->GetName() + u" ";
  EXPECT_EQ(Names, u"Select Create Alter Drop Maintain Backup Restore ");

  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  // Select is granted twice, first alone and then with the rest. Clerks still ends up with 7 and
  // not 8, so a repeated grant adds no second entry.
  Sales->GrantPrivilege(Config.System, Clerks, prSelect);
  Sales->GrantAllPrivileges(Config.System, Clerks);
  EXPECT_EQ(GrantRuns(*Sales), u"System 7, Administrators 7, Anna 7, Public 1, Clerks 7");
  EXPECT_FALSE(Sales->CheckPrivilege(Anna, prInsert)) << "Insert is never granted on a database";
}

TEST_F(DatabasesTest, RecordRoundTrip) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales", Anna);
  Sales->SetPath(u"/data/sales");
  Sales->SetEncryptedCatalog(true);
  Sales->SetMaxSessionCount(12);
  Sales->SetDefaultCollation(0x100409);
  Sales->SetAttributes(u"kept");
  TNOXMemoryStream Stream;
  Config.Databases.Save(Stream, false);

  // The second configuration gets an Anna of its own before loading, because the record names her
  // as owner and as holder of grants.
  TTestConfig Other;
  Other.AddUser(u"Anna");
  Stream.SetPosition(0);
  Other.Databases.Load(Stream);
  ASSERT_EQ(Other.Databases.Count(), 1);
  TNOXDatabaseContainer* Loaded = Other.Databases.GetDatabase(0);
  EXPECT_EQ(Loaded->GetCreateSQL(false, false, false), Sales->GetCreateSQL(false, false, false));
  EXPECT_EQ(Loaded->MaxSessionCount(), 12);
  EXPECT_EQ(Loaded->DefaultCollation(), 0x100409);
  EXPECT_EQ(Loaded->OwnerName(), u"Anna");
  EXPECT_EQ(GrantRuns(*Loaded), GrantRuns(*Sales));
  // The check uses a user object of the second configuration, so the loaded grants must be tied to
  // its users and not to those of the first.
  EXPECT_TRUE(Loaded->CheckPrivilege(Other.Users.User(1), prRestore));
  EXPECT_EQ(Loaded->CRC32(), Sales->CRC32());
}

TEST_F(DatabasesTest, LocksAndTransactionsReachTheDefaultSchema) {
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales");
  // Offsets and ranges are asked for before a catalog is attached, so they do not depend on one.
  EXPECT_EQ(Sales->GetLockOffset(ltShared), 0x1000);
  EXPECT_EQ(Sales->GetLockRange(ltTransaction), 4096);
  EXPECT_EQ(Sales->GetLockRange(ltWrite), 0x1000000);

  TTestCatalog Catalog(&Config);
  // Must come before the lock and transaction calls, which are passed on to the schema of the
  // attached catalog.
  Sales->SetCatalog(&Catalog);
  Sales->Lock(ltWrite);
  Sales->StartTransaction();
  Sales->IncTransactionLockCount();
  EXPECT_TRUE(Catalog.Schema.IsLocked(lsWriteLocked));
  EXPECT_TRUE(Catalog.Schema.InObjectState(osInTransaction));
  EXPECT_EQ(Catalog.Schema.TransactionLockCount(), 1);
  // Undoes the three calls above one by one. The checks then look at the database as well as the
  // schema, since both keep this state.
  Sales->Unlock(ltWrite);
  Sales->EndTransaction();
  Sales->DecTransactionLockCount();
  EXPECT_FALSE(Catalog.Schema.IsLocked(lsWriteLocked));
  EXPECT_FALSE(Sales->IsLocked(lsWriteLocked));
  EXPECT_FALSE(Catalog.Schema.InObjectState(osInTransaction));
  EXPECT_EQ(Sales->TransactionLockCount(), 0);
}

TEST_F(DatabasesTest, RenameAndDropOfAUserReachTheOpenCatalog) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  Config.AddDatabase(u"Sales");
  TTestCatalog Catalog(&Config);
  TTestTable* Orders = Catalog.Tables.AddTable(u"Orders", Anna);
  // Makes this the catalog that the configuration opens when a user of the Sales database changes.
  Config.Catalog = &Catalog;

  Config.Rename(Anna, u"Anna.Berg");
  EXPECT_EQ(Orders->OwnerName(), u"Anna.Berg");
  EXPECT_EQ(Config.Events, (std::vector<String>{u"BeginUpdate", u"EndUpdate"}));

  // Clears the log of the rename, so the next comparison sees the events of the drop alone.
  Config.Events.clear();
  Config.Drop(Anna);
  // Dropping the owner hands the table to System and takes away Anna's grants. The 11 is the full
  // set on a table, against 7 on a database.
  EXPECT_EQ(Orders->OwnerName(), u"System");
  EXPECT_EQ(GrantRuns(*Orders), u"System 11, Administrators 11, Public 4");
  EXPECT_EQ(Config.Events, (std::vector<String>{u"BeginUpdate", u"EndUpdate"}));
}

TEST_F(DatabasesTest, ACatalogThatCannotBeOpenedIsReconciledLater) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales", Anna);
  TTestCatalog Catalog(&Config);
  TTestTable* Orders = Catalog.Tables.AddTable(u"Orders", Anna);
  Config.Catalog = &Catalog;
  // Makes opening the catalog fail, so the rename changes the configuration but not the table's
  // owner. The log then ends in CancelUpdate instead of EndUpdate.
  Config.CatalogFails = true;

  Config.Rename(Anna, u"Anne");
  EXPECT_EQ(Anna->GetName(), u"Anne") << "the rename goes ahead";
  EXPECT_EQ(Sales->OwnerName(), u"Anne");
  EXPECT_EQ(Orders->OwnerName(), u"Anna") << "the unreachable catalog keeps the old name";
  EXPECT_EQ(Config.Events, (std::vector<String>{u"BeginUpdate", u"CancelUpdate"}));

  // A later user of the old name must not inherit what the catalog still grants to it.
  Catalog.Tables.ReconcileAuthorizations();
  // Added after the reconciliation on purpose. At that point the configuration knew Anne but no
  // Anna, so the old name in the catalog matched nobody and its table went to System.
  TNOXUser* NewAnna = Config.AddUser(u"Anna");
  EXPECT_EQ(Orders->OwnerName(), u"System");
  // The new Anna has no privilege on Orders, although Public still holds 4 there.
  EXPECT_EQ(Orders->BuildEffectivePrivileges(NewAnna), 0u);
  EXPECT_EQ(GrantRuns(*Orders), u"System 11, Administrators 11, Public 4");
}

}  // namespace
}  // namespace nox::test
