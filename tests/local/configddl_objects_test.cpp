// CREATE, ALTER, DROP and RENAME of users, roles, jobs, stores and modules as the session runs them
// for the statements: what a new user is granted, what a failed statement leaves in the
// configuration file, locks held by ALTER, dependencies of a dropped role, names inside a renamed
// job, and users changing their own password and nothing else of themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <vector>

#include "local_fixture.h"
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxjobs.h"
#include "noxlocalconfigdb.h"
#include "noxlocalconfigmgr.h"
#include "noxmodules.h"
#include "noxprivileges.h"
#include "noxrow.h"
#include "noxrowsetfile.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxusers.h"
#include "error_fixtures.h"

namespace nox::test {
namespace {

using TConfigRows = std::vector<std::vector<String>>;

// The bytes of the file at Path.
std::string ConfigFileBytes(const String& Path) {
  std::ifstream In(ToOSPath(Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

class TConfigDDLTest : public TLocalSessionTest {
protected:
  String ConfigFile() { return AdminSession->ConfigManager().GetFullFileName(); }

  // The rows of the Configuration table TableName as Session reads them now, each the texts of
  // Columns.
  static TConfigRows ConfigTableRows(TNOXLocalSessionManager& Session, StringView TableName,
                                     std::initializer_list<StringView> Columns) {
    TNOXStorageDatabaseManager& Database = *Session.ConfigurationDatabase().DatabaseManager();
    auto* Table = static_cast<TNOXBaseTable*>(Database.Catalog().DefaultSchema()->Tables().FindByName(
        TableName, Session.Config().GetSystemUser(), true));
    auto* Manager = static_cast<TNOXTableManager*>(Database.TableManagers().Open(Table, ltShared));
    TConfigRows Result;
    try {
      Manager->CheckForChanges(false);
      if (Table->IsLocked(lsReadLocked)) Manager->UnlockObject(ltRead);
      std::unique_ptr<TNOXRowsetRow> Row = Manager->CreateNewRow();
      TNOXRowsetRowValues Values(Manager->GetRowsetManager(), &Manager->GetColumns(), true);
      Values.SetRow(Row.get());
      for (int32_t Number = 1; Number <= Manager->GetPhysicalRowCount(); ++Number) {
        if (!Manager->ReadRow(Number, *Row)) continue;
        Values.Reset();
        std::vector<String> Texts;
        for (StringView Column : Columns)
          Texts.push_back(Values.RowValue(Table->Columns().FindByName(Column, true)->Position()).AsString());
        Result.push_back(std::move(Texts));
      }
    } catch (...) {
      Manager->Close(false, true, true);
      throw;
    }
    Manager->Close(false, true, true);
    return Result;
  }

  // A job Name whose definition is Body, created through the session.
  TNOXJob& CreateJob(StringView Name, StringView Body) {
    TNOXJob* Job = AdminSession->BeginCreateJob(String(Name));
    Job->Definition()->SetExpression(String(Body));
    AdminSession->EndCreateJob(Job);
    return *Job;
  }
};

TEST_F(TConfigDDLTest, ANewUserIsGrantedPublicByItsCreator) {
  TNOXUser* User = AdminSession->BeginCreateUser(u"Carl");
  User->SetPassword(u"Carl-Secret1");
  AdminSession->EndCreateUser(User);
  EXPECT_GT(User->LockSlot(), 0);

  const TConfigRows Rows = ConfigTableRows(*AdminSession, u"UserRoles", {u"Name", u"GrantedTo", u"GrantedBy"});
  EXPECT_NE(std::find(Rows.begin(), Rows.end(), std::vector<String>{u"Public", u"Carl", u"Administrator"}),
            Rows.end());
  // Written: another session logs the new user in.
  auto Other = OpenedSession(u"Other");
  Other->Login(u"Carl", u"Carl-Secret1");
  EXPECT_TRUE(Other->LoggedIn());
}

TEST_F(TConfigDDLTest, AFailedCreateOrAlterLeavesTheConfigurationFileUnchanged) {
  TNOXLocalSessionManager& S = *AdminSession;
  CreateJob(u"Nightly", u"JOB \"Nightly\"\r\nBEGIN\r\nEND");
  TNOXModule* Words = S.BeginCreateModule(u"Words");
  Words->SetPath(u"/opt/nox/words.so");
  S.EndCreateModule(Words);
  // Each statement fills its object and fails as the evaluator would: End raises, then Cancel.
  const auto EndOrCancel = [](int32_t Code, const std::function<void()>& End, const std::function<void()>& Cancel) {
    try {
      End();
    } catch (const ENOXException& E) {
      EXPECT_EQ(Code, E.ErrorCode());
      Cancel();
      return;
    }
    ADD_FAILURE() << "the statement did not fail";
  };
  struct TCase {
    const char* What;
    std::function<void()> Statement;
  };
  const TCase Cases[] = {
      {"CREATE USER cancelled while filled",
       [&] {
         TNOXUser* User = S.BeginCreateUser(u"Dora");
         User->SetDescription(u"half made");
         S.CancelCreateUser(User);
       }},
      {"CREATE MODULE with a relative path",
       [&] {
         TNOXModule* Module = S.BeginCreateModule(u"Filters");
         Module->SetPath(u"lib/filters.so");
         EndOrCancel(202, [&] { S.EndCreateModule(Module); }, [&] { S.CancelCreateModule(Module); });
       }},
      {"ALTER JOB cancelled after a change",
       [&] {
         TNOXJob* Job = S.BeginAlterJob(u"Nightly");
         Job->SetDescription(u"changed");
         S.CancelAlterJob(Job);
       }},
      {"ALTER MODULE to a drive path",
       [&] {
         TNOXModule* Module = S.BeginAlterModule(u"Words");
         Module->SetPath(u"C:\\nox\\words.so");
         EndOrCancel(202, [&] { S.EndAlterModule(Module); }, [&] { S.CancelAlterModule(Module); });
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const std::string Before = ConfigFileBytes(ConfigFile());
    Case.Statement();
    EXPECT_EQ(Before, ConfigFileBytes(ConfigFile()));
  }
  // The session's configuration was read again: nothing of the failed statements is left.
  EXPECT_EQ(nullptr, S.Config().Users().FindByName(u"Dora", false));
  EXPECT_EQ(nullptr, S.Config().Modules().FindByName(u"Filters", false));
  EXPECT_EQ(u"", S.Config().Jobs().FindByName(u"Nightly", true)->Description());
  EXPECT_EQ(u"/opt/nox/words.so", static_cast<TNOXModule*>(S.Config().Modules().FindByName(u"Words", true))->Path());
}

TEST_F(TConfigDDLTest, AlterHoldsTheObjectLockedUntilEndOrCancel) {
  TNOXJob& Job = CreateJob(u"Nightly", u"JOB \"Nightly\"\r\nBEGIN\r\nEND");
  AdminSession->BeginAlterJob(u"Nightly");
  EXPECT_TRUE(Job.IsLocked(lsExclusiveLocked));
  AdminSession->EndAlterJob(&Job);
  EXPECT_FALSE(Job.IsLocked(lsExclusiveLocked));

  TNOXUser* Ann = static_cast<TNOXUser*>(AdminSession->Config().Users().FindByName(PlainUserName, true));
  // Ann is logged in elsewhere (her shared lock): altering her cannot take the lock, and the
  // update started is cancelled again.
  EXPECT_EQ(300, ErrorCodeOf([&] { AdminSession->BeginAlterUser(PlainUserName); }));
  EXPECT_FALSE(Ann->IsLocked(lsExclusiveLocked));
  TNOXJob* Again = AdminSession->BeginAlterJob(u"Nightly");
  AdminSession->CancelAlterJob(Again);
  EXPECT_FALSE(Job.IsLocked(lsExclusiveLocked));
}

TEST_F(TConfigDDLTest, UsersChangeTheirOwnPasswordWithoutAdministratorRights) {
  // The Administrator is an ordinary user that may alter itself.
  TNOXUser* Admin = AdminSession->BeginAlterUser(AdminName);
  EXPECT_FALSE(Admin->SystemObject());
  Admin->SetPassword(u"New-Admin-Secret1");
  AdminSession->EndAlterUser(Admin);

  TNOXUser* Ann = UserSession->BeginAlterUser(u"ann");
  Ann->SetPassword(u"Ann-Changed1");
  UserSession->EndAlterUser(Ann);
  EXPECT_EQ(502, ErrorCodeOf([&] { UserSession->BeginAlterUser(AdminName); }));

  auto Other = OpenedSession(u"Other");
  Other->Login(AdminName, u"New-Admin-Secret1");
  Other->Logout();
  Other->Login(PlainUserName, u"Ann-Changed1");
  EXPECT_TRUE(Other->LoggedIn());
}

TEST_F(TConfigDDLTest, UsersChangeNothingOfThemselvesButTheirPassword) {
  TNOXLocalSessionManager& S = *UserSession;
  struct TCase {
    const char* What;
    std::function<void(TNOXUser&)> Change;
  };
  const TCase Cases[] = {
      {"Disabled", [](TNOXUser& U) { U.SetDisabled(true); }},
      {"session limit", [](TNOXUser& U) { U.SetMaxSessionCount(1); }},
      {"description", [](TNOXUser& U) { U.SetDescription(u"mine"); }},
      {"attributes", [](TNOXUser& U) { U.SetAttributes(u"Admin=1"); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const std::string Before = ConfigFileBytes(ConfigFile());
    TNOXUser* Ann = S.BeginAlterUser(u"ann");
    Ann->SetPassword(u"Ann-Changed1");
    Case.Change(*Ann);
    try {
      S.EndAlterUser(Ann);
      ADD_FAILURE() << "the change was written";
    } catch (const ENOXException& E) {
      EXPECT_EQ(ErrAdminRequired, E.ErrorCode());
      EXPECT_EQ(u"Administrator privileges are required to perform this operation (ALTER USER Ann)", E.ErrorMsg());
      S.CancelAlterUser(Ann);
    }
    EXPECT_EQ(Before, ConfigFileBytes(ConfigFile()));
  }
  // An administrator changes any setting of itself.
  TNOXUser* Admin = AdminSession->BeginAlterUser(AdminName);
  Admin->SetMaxSessionCount(8);
  EXPECT_EQ(0, ErrorCodeOf([&] { AdminSession->EndAlterUser(Admin); }));
}

TEST_F(TConfigDDLTest, DropRoleDropsWhatDependsOnItFirst) {
  TNOXLocalSessionManager& S = *AdminSession;
  S.EndCreateRole(S.BeginCreateRole(u"Clerks"));
  TNOXStore* Store = S.BeginCreateStore(u"Files");
  Store->SetPath(u"files");
  S.EndCreateStore(Store);
  S.GrantPrivilege(u"Clerks", u"Files", TNOXLocalSessionManager::otStore, prCreate);
  const auto GrantedToClerks = [&] {
    TNOXStore* Current = static_cast<TNOXStore*>(S.Config().Stores().FindByName(u"Files", true));
    for (int32_t I = 0; I < Current->Privileges().Count(); ++I)
      if (SameTextIgnoreCase(Current->Privileges().Privilege(I)->GrantedToName(), u"Clerks")) return true;
    return false;
  };
  ASSERT_TRUE(GrantedToClerks());

  // A user holding the role still refers to it after the dependencies were dropped: refused, and
  // the configuration read again keeps the role's privileges.
  S.GrantRole(PlainUserName, u"Clerks");
  EXPECT_EQ(201, ErrorCodeOf([&] { S.DropRole(u"Clerks"); }));
  EXPECT_NE(nullptr, S.Config().Roles().FindByName(u"Clerks", false));
  EXPECT_TRUE(GrantedToClerks());

  // Once revoked, the privileges granted to the role go with it.
  S.RevokeRole(PlainUserName, u"Clerks");
  S.DropRole(u"Clerks");
  EXPECT_EQ(nullptr, S.Config().Roles().FindByName(u"Clerks", false));
  EXPECT_FALSE(GrantedToClerks());
  // System roles stay, except for the System user.
  EXPECT_EQ(200, ErrorCodeOf([&] { S.DropRole(u"Public"); }));
}

TEST_F(TConfigDDLTest, RenameJobRenamesItInsideItsDefinition) {
  CreateJob(u"Nightly", u"JOB \"Nightly\"\r\nBEGIN\r\nEND");
  AdminSession->RenameJob(u"Nightly", u"Daily");
  auto* Job = static_cast<TNOXJob*>(AdminSession->Config().Jobs().FindByName(u"Daily", true));
  EXPECT_EQ(u"JOB \"Daily\" \r\nBEGIN\r\nEND", Job->Definition()->Expression());
  EXPECT_EQ(nullptr, AdminSession->Config().Jobs().FindByName(u"Nightly", false));
  EXPECT_FALSE(Job->IsLocked(lsExclusiveLocked));
  // A name in use is refused and nothing changes.
  CreateJob(u"Weekly", u"JOB \"Weekly\"\r\nBEGIN\r\nEND");
  EXPECT_NE(0, ErrorCodeOf([&] { AdminSession->RenameJob(u"Daily", u"weekly"); }));
  EXPECT_EQ(u"Daily", Job->GetName());
}

TEST_F(TConfigDDLTest, DropAndRenameOfEveryKind) {
  TNOXLocalSessionManager& S = *AdminSession;
  S.EndCreateUser([&] {
    TNOXUser* U = S.BeginCreateUser(u"Eve");
    U->SetPassword(u"Eve-Secret1");
    return U;
  }());
  S.RenameUser(u"Eve", u"Eva");
  S.DropUser(u"Eva");
  EXPECT_EQ(nullptr, S.Config().Users().FindByName(u"Eva", false));
  TNOXStore* Store = S.BeginCreateStore(u"Files");
  Store->SetPath(u"files");
  S.EndCreateStore(Store);
  S.RenameStore(u"Files", u"Archive");
  EXPECT_EQ(u"Archive", Store->InternalName());
  S.DropStore(u"Archive", true);
  S.EndCreateTextFilter(S.BeginCreateTextFilter(u"Html"));
  S.RenameTextFilter(u"Html", u"Web");
  S.DropTextFilter(u"Web");
  S.EndCreateMigrator(S.BeginCreateMigrator(u"Old"));
  S.DropMigrator(u"Old");
  S.EndCreateWordGenerator(S.BeginCreateWordGenerator(u"Words"));
  S.RenameWordGenerator(u"Words", u"Terms");
  S.DropWordGenerator(u"Terms");
  EXPECT_EQ(0, S.Config().Stores().Count() + S.Config().TextFilters().Count() + S.Config().Migrators().Count());
  // A plain user is refused before anything is looked up; the built-in generator is a system object.
  EXPECT_EQ(502, ErrorCodeOf([&] { UserSession->DropUser(AdminName); }));
  EXPECT_EQ(200, ErrorCodeOf([&] { S.DropWordGenerator(u"Default"); }));
  // Logged in here, the Administrator holds its own shared lock: dropping itself cannot lock it.
  EXPECT_EQ(300, ErrorCodeOf([&] { S.DropUser(AdminName); }));
  EXPECT_NE(nullptr, S.Config().Users().FindByName(AdminName, false));
}

}  // namespace
}  // namespace nox::test
