// Privileges and privileged objects: default grants, effective masks through roles, visibility in
// the lists' finds, renames and drops of users and roles carried into owners and grants, and the
// reconciliation of grants whose grantee is gone.
#include <gtest/gtest.h>

#include "noxstring.h"
#include "security_fixtures.h"

namespace nox::test {
namespace {

class PrivilegesTest : public ::testing::Test {
protected:
  PrivilegesTest() { Tables.SetParent(&Config); }
  TTestConfig Config;
  TTestTables Tables{&Config};
};

TEST_F(PrivilegesTest, DefaultGrantsInTheirFixedOrder) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TTestTable* Owned = Tables.AddTable(u"Owned", Anna);
  EXPECT_EQ(GrantRuns(*Owned), u"System 11, Administrators 11, Anna 11, Public 4");
  EXPECT_EQ(GrantRuns(*Tables.AddTable(u"BySystem", nullptr)), u"Administrators 11, System 11, Public 4");

  TTestTable System(&Config);
  System.SetSystemObject(true);
  System.GrantDefaultPrivileges();
  EXPECT_EQ(GrantRuns(System), u"System 11, Administrators 4, Public 4");

  // Each run grants its numbers in ascending order, all by System.
  for (int32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(Owned->Privileges().Privilege(i)->Number(), i);
    EXPECT_EQ(Owned->Privileges().Privilege(i)->GrantedByName(), u"System");
  }
  EXPECT_EQ(Owned->Privileges().Privilege(33)->GetName(), u"Select");
  EXPECT_EQ(Owned->Privileges().Privilege(36)->GetName(), u"Delete");
}

TEST_F(PrivilegesTest, MasksThroughRolesFollowGrantsAndRevokesAtOnce) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  TTestTable* Table = Tables.AddTable(u"Orders", nullptr);
  Table->GrantPrivilege(Config.System, Clerks, prUpdate);
  Table->GrantPrivilege(Config.System, Anna, prInsert);

  // Public holds Select..Delete on the table, but Anna is not a member of Public by herself.
  EXPECT_EQ(Table->BuildEffectivePrivileges(Anna), 1u << prInsert);
  Anna->GrantRole(Config.System, Clerks);
  EXPECT_EQ(Table->BuildEffectivePrivileges(Anna), (1u << prInsert) | (1u << prUpdate));
  EXPECT_TRUE(Table->CheckPrivilege(Anna, prUpdate));
  Anna->RevokeRole(Clerks);
  EXPECT_FALSE(Table->CheckPrivilege(Anna, prUpdate)) << "a revoked role no longer counts in a cached mask";

  Anna->GrantRole(Config.System, Clerks);
  EXPECT_TRUE(Table->CheckPrivilege(Anna, prUpdate));
  Table->RevokePrivilege(Clerks, prUpdate);
  EXPECT_FALSE(Table->CheckPrivilege(Anna, prUpdate));
  Table->RevokeAllPrivileges(Anna);
  EXPECT_EQ(Table->BuildEffectivePrivileges(Anna), 0u);
}

TEST_F(PrivilegesTest, AnObjectTheUserCannotSeeIsMissingToHim) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TTestTable* Hidden = Tables.AddTable(u"Payroll", nullptr);
  Hidden->RevokePrivilege(Config.Public, prSelect);
  EXPECT_FALSE(Hidden->ObjectVisible(Anna));

  EXPECT_EQ(Tables.FindByName(u"Payroll", Anna, false), Hidden);
  const String Missing = ErrorOf(ErrDoesNotExist, [&] { Tables.FindByName(u"Nothing", Anna, true); });
  const String NotVisible = ErrorOf(ErrDoesNotExist, [&] { Tables.FindByName(u"Payroll", Anna, true); });
  EXPECT_EQ(NotVisible, u"The table Payroll does not exist");
  EXPECT_EQ(Missing, u"The table Nothing does not exist");
  ErrorOf(ErrDoesNotExist, [&] { Tables.FindByID(Hidden->ID(), Anna, true); });

  Hidden->GrantPrivilege(Config.System, Anna, prExecute);
  EXPECT_EQ(Tables.FindByName(u"payroll", Anna, true), Hidden) << "Execute makes an object visible";
  EXPECT_EQ(Tables.FindByName(u"Payroll", Config.System, true), Hidden);
}

TEST_F(PrivilegesTest, RenameOfAUserOrRoleIsCarriedIntoOwnersAndGrants) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales", Anna);
  Sales->GrantPrivilege(Anna, Clerks, prSelect);
  Config.CatalogFails = true;  // no catalog here; the configuration's part must not depend on it

  Config.Rename(Anna, u"Anna.Berg");
  Config.Rename(Clerks, u"Sales.Clerks");
  EXPECT_EQ(Sales->OwnerName(), u"Anna.Berg");
  EXPECT_EQ(Sales->Owner(), Anna);
  EXPECT_EQ(GrantRuns(*Sales), u"System 7, Administrators 7, Anna.Berg 7, Public 1, Sales.Clerks 1");
  EXPECT_EQ(Sales->Privileges().Privilege(22)->GrantedByName(), u"Anna.Berg");
  EXPECT_TRUE(Sales->CheckPrivilege(Anna, prBackup));
}

TEST_F(PrivilegesTest, DropOfAUserIsCarriedIntoOwnersAndGrants) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXUser* Bert = Config.AddUser(u"Bert");
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales", Anna);
  Sales->GrantPrivilege(Anna, Bert, prSelect);
  Config.CatalogFails = true;

  Config.Drop(Anna);
  EXPECT_EQ(Sales->OwnerName(), u"System");
  EXPECT_EQ(Sales->Owner(), Config.System);
  EXPECT_EQ(GrantRuns(*Sales), u"System 7, Administrators 7, Public 1, Bert 1");
  EXPECT_EQ(Sales->Privileges().Privilege(15)->GrantedByName(), u"System");

  TNOXUser* Again = Config.AddUser(u"Anna");
  EXPECT_EQ(Sales->BuildEffectivePrivileges(Again), 0u) << "a new user of the same name inherits nothing";
}

TEST_F(PrivilegesTest, ReconcileDropsGrantsAndOwnershipOfNamesThatAreGone) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXUser* Bert = Config.AddUser(u"Bert");
  TTestTable* Table = Tables.AddTable(u"Orders", Anna);
  Table->GrantPrivilege(Anna, Bert, prInsert);
  // Anna goes while this catalog is out of reach: nothing here hears of it.
  Config.Users.Remove(Anna);
  delete Anna;

  EXPECT_TRUE(Tables.ReconcileAuthorizations());
  EXPECT_EQ(Table->OwnerName(), u"System");
  EXPECT_EQ(GrantRuns(*Table), u"System 11, Administrators 11, Public 4, Bert 1");
  EXPECT_EQ(Table->Privileges().Privilege(26)->GrantedByName(), u"System");
  EXPECT_FALSE(Tables.ReconcileAuthorizations()) << "a second pass finds nothing";

  TNOXUser* Again = Config.AddUser(u"Anna");
  EXPECT_EQ(Table->BuildEffectivePrivileges(Again), 0u);
}

TEST_F(PrivilegesTest, DependenciesOfAnAuthorization) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXDatabaseContainer* Sales = Config.AddDatabase(u"Sales", Anna);
  Config.AddDatabase(u"Other");
  Config.Catalog = nullptr;
  Config.CatalogFails = false;
  // Registering reads each database's catalog; a database whose catalog cannot be read reports it.
  const String Msg = ErrorOf(ErrMetadata, [&] { Anna->UpdateDependencies(); });
  EXPECT_EQ(Msg, u"There is an error in the metadata for the database Sales (The catalog was not read properly)");

  TTestCatalog Catalog(&Config);
  Config.Catalog = &Catalog;
  Anna->ResetReferences();
  Anna->UpdateDependencies();
  ASSERT_EQ(Anna->Dependencies().Count(), 1);
  EXPECT_EQ(Anna->Dependencies().Objects(0), Sales);
}

// A databases list as an engine of version 1.90 wrote it: the owner is a user ID. An ID that names
// no user hands the entry to System, so that it can be saved again.
TEST_F(PrivilegesTest, OwnerOfAnOldConfigurationIsFoundByID) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  const struct {
    int32_t OwnerID;
    TNOXUser* Owner;
  } Cases[] = {{Anna->ID(), Anna}, {999, Config.System}};
  for (const auto& C : Cases) {
    TNOXMemoryStream Stream;
    Stream.WriteInteger(1);  // list count
    Stream.WriteInteger(60);
    Stream.WriteString(u"Sales");
    Stream.WriteString(u"");  // description
    Stream.WriteBoolean(false);
    Stream.WriteBoolean(false);
    Stream.WriteInteger(C.OwnerID);
    Stream.WriteInteger(0);  // no privileges
    Stream.WriteString(u"/data/sales");
    Stream.WriteBoolean(false);  // in memory
    Stream.WriteBoolean(false);  // encrypted catalog
    Stream.WriteInteger(8);      // max sessions
    Stream.SetPosition(0);
    Config.Version = 19000;
    Config.Databases.Clear();
    Config.Databases.Load(Stream);
    ASSERT_EQ(Config.Databases.Count(), 1);
    TNOXDatabaseContainer* Loaded = Config.Databases.GetDatabase(0);
    EXPECT_EQ(Loaded->OwnerName(), C.Owner->GetName()) << "the stored owner wins over the System default";
    EXPECT_EQ(Loaded->Owner(), C.Owner);
    EXPECT_EQ(Loaded->MaxSessionCount(), 8);
    EXPECT_EQ(Loaded->DefaultCollation(), 0);
    Config.Version = 20500;
    TNOXMemoryStream Saved;
    Config.Databases.Save(Saved, false);
  }
}

}  // namespace
}  // namespace nox::test
