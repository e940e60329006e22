// The checks of configuration operations (logged in, administrator, writable, system object,
// privilege, the exclusive-lock rule) and the status messages of long operations.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxstores.h"
#include "noxusers.h"

namespace nox::test {
namespace {

// The engine error Action raises (code and message without its prefix); code 0 for none.
std::pair<int32_t, String> CodeAndMessageOf(const std::function<void()>& Action) {
  // Just the engine's own exception type is caught here. An exception of another type leaves the
  // helper and fails the test that called it, instead of being mistaken for an error code.
  try {
    Action();
  } catch (const ENOXException& E) {
    return {E.ErrorCode(), E.ErrorMsg()};
  }
  // Reached when Action returned normally, so a test that expects an error sees 0 and fails.
  return {0, String()};
}

using TLocalChecksTest = TLocalSessionTest;

// The order of the checks shows in which error comes first. The logged-out session has no
// administrator rights either, yet it is told ErrNotLoggedIn, and Ann, who is logged in, gets as
// far as ErrAdminRequired. The text in parentheses is the operation with its names filled in.
TEST_F(TLocalChecksTest, CallerChecksRunInOrderAndNameTheOperation) {
  // Opened but not logged in: Open gives the session its identity, and Login would be a separate
  // call.
  auto LoggedOut = NewSession();
  LoggedOut->Open(u"host:1", u"Nobody", u"");
  EXPECT_EQ(std::make_pair(ErrNotLoggedIn, String(u"A user must be logged in in order to perform this operation "
                                                  u"(DROP USER u)")),
            CodeAndMessageOf([&] { LoggedOut->CheckOperation(TNOXLocalSessionManager::soDropUser, {u"u"}); }));
  // A plain user fails on administrator rights before any lock or lookup.
  EXPECT_EQ(std::make_pair(ErrAdminRequired,
                           String(u"Administrator privileges are required to perform this operation (DROP USER u)")),
            CodeAndMessageOf([&] { UserSession->CheckOperation(TNOXLocalSessionManager::soDropUser, {u"u"}); }));
  EXPECT_FALSE(UserSession->Config().Users().Count() == 0);
  // A check that passes returns the operation's text, with the names put in their order: s and t
  // give RENAME STORE s TO t.
  EXPECT_EQ(u"RENAME STORE s TO t", AdminSession->CheckOperation(TNOXLocalSessionManager::soRenameStore, {u"s", u"t"}));

  // The administrator passes the login and rights checks, so the read-only flag is what refuses
  // CREATE STORE below.
  AdminSession->Config().SetReadOnly(true);
  EXPECT_EQ(std::make_pair(ErrReadOnly, String(u"The configuration NOXConfig is read-only and this operation cannot "
                                               u"be performed (CREATE STORE s)")),
            CodeAndMessageOf([&] { AdminSession->CheckOperation(TNOXLocalSessionManager::soCreateStore, {u"s"}); }));
  // ENABLE JOB does not write the configuration, so a read-only one does not stop it.
  EXPECT_EQ(u"ENABLE JOB j", AdminSession->CheckOperation(TNOXLocalSessionManager::soEnableJob, {u"j"}));
  // Put back so that whatever still runs on this session, teardown included, finds a writable
  // configuration.
  AdminSession->Config().SetReadOnly(false);
}

TEST_F(TLocalChecksTest, AUserMayAlterItselfWithoutAdministratorRightsOrALock) {
  // The user is named Ann, so the exemption compares the name without regard to case. Bob, below,
  // is refused because he is not the current user.
  EXPECT_EQ(u"ALTER USER ann", UserSession->CheckOperation(TNOXLocalSessionManager::soAlterUser, {u"ann"}));
  EXPECT_FALSE(UserSession->OperationLocksObject(TNOXLocalSessionManager::soAlterUser, {u"ann"}));
  EXPECT_EQ(ErrAdminRequired,
            CodeAndMessageOf([&] { UserSession->CheckOperation(TNOXLocalSessionManager::soAlterUser, {u"Bob"}); }).first);
  // The same operation on the same user takes the lock when somebody else performs it. The answer
  // therefore depends on the current user as well as on the operation.
  EXPECT_TRUE(AdminSession->OperationLocksObject(TNOXLocalSessionManager::soAlterUser, {u"Ann"}));
  EXPECT_TRUE(AdminSession->OperationLocksObject(TNOXLocalSessionManager::soDropUser, {u"Ann"}));
  // Dropping a role takes no lock, although dropping a user does.
  EXPECT_FALSE(AdminSession->OperationLocksObject(TNOXLocalSessionManager::soDropRole, {u"R"}));
}

TEST_F(TLocalChecksTest, SystemObjectsAreRefusedExceptToTheSystemUserWhereAllowed) {
  TNOXLocalSessionManager& Session = *AdminSession;
  // The role is never added to the configuration. CheckOperationObject judges the object it is
  // handed, so setting the flag is enough.
  TNOXRole Role(&Session.Config());
  Role.SetName(u"Builtin");
  Role.SetSystemObject(true);
  // The text "op" would end up in the message, which is dropped here because the code alone is
  // compared.
  const auto Check = [&](TNOXLocalSessionManager::TNOXSessionOperation Operation) {
    return CodeAndMessageOf([&] { Session.CheckOperationObject(Operation, Role, u"op"); }).first;
  };
  // An administrator is current at this point, so administrator rights do not lift the protection
  // of a system object.
  EXPECT_EQ(200, Check(TNOXLocalSessionManager::soDropRole));
  EXPECT_EQ(200, Check(TNOXLocalSessionManager::soDropMigrator));
  // Saves the administrator before the current user is replaced. The pop at the end must match it,
  // or the session would go on as the system user.
  Session.PushCurrentUser();
  Session.SetCurrentUser(Session.Config().GetSystemUser());
  EXPECT_EQ(0, Check(TNOXLocalSessionManager::soDropRole));       // S*
  // The role is passed to a migrator operation too, so the different result comes from the
  // operation's own rule and not from the object.
  EXPECT_EQ(200, Check(TNOXLocalSessionManager::soDropMigrator)); // S
  Session.PopCurrentUser();
}

TEST_F(TLocalChecksTest, StoreFileOperationsNeedTheirPrivilegeOnTheStore) {
  TNOXLocalSessionManager& Session = *UserSession;
  // No default privileges are granted on this store, so Ann starts with none and the first check
  // must fail.
  TNOXStore Store(&Session.Config(), nullptr);
  Store.SetName(u"s");
  const auto Check = [&](TNOXLocalSessionManager::TNOXSessionOperation Operation) {
    return CodeAndMessageOf([&] { Session.CheckOperationObject(Operation, Store, u"COPY FILE a TO b"); });
  };
  EXPECT_EQ(std::make_pair(ErrNoPrivilege, String(u"The current user does not have the proper privileges to perform "
                                                  u"this operation (COPY FILE a TO b)")),
            Check(TNOXLocalSessionManager::soCopyFile));
  // Create lets the user copy, not delete (Drop) or rename (Alter).
  Store.GrantPrivilege(Session.Config().GetSystemUser(), Session.CurrentUser(), prCreate);
  // The grant takes effect at once on the same object, without a new login or an update of the
  // configuration.
  EXPECT_EQ(0, Check(TNOXLocalSessionManager::soCopyFile).first);
  EXPECT_EQ(ErrNoPrivilege, Check(TNOXLocalSessionManager::soDeleteFile).first);
  EXPECT_EQ(ErrNoPrivilege, Check(TNOXLocalSessionManager::soRenameFile).first);
}

TEST_F(TLocalChecksTest, StatusMessagesOfEachFamily) {
  TNOXLocalSessionManager& S = *AdminSession;
  std::vector<String> Messages;
  // The message arrives as a view, so it is copied into a String that stays valid after the
  // handler returns.
  S.OnStatusMessage = [&](StringView Msg) { Messages.emplace_back(Msg); };
  TNOXConfig& Config = S.Config();
  // These objects supply nothing but their names to the messages and are not added to the
  // configuration.
  TNOXDatabaseContainer Database(&Config), Target(&Config);
  Database.SetName(u"d");
  Target.SetName(u"e");
  TNOXStore Store(&Config, nullptr);
  Store.SetName(u"s");
  TNOXUser User(&Config);
  User.SetName(u"u");
  TNOXRole Role(&Config);
  Role.SetName(u"r");

  // Each number of a statement message is followed by a flag that says whether to mention it. 3
  // with true gives "3 rows were affected", and 0 with false leaves the part out. The time is in
  // milliseconds: 1500 reads as 1.5 seconds and 250 as 0.25.
  const std::vector<std::pair<std::function<void()>, String>> Cases = {
      {[&] { S.BackupStatusMessage(smStarted, Database); }, u"Backing up the database d..."},
      {[&] { S.BackupStatusMessage(smNotCompleted, Database); }, u"The back up of the database d did not complete"},
      {[&] { S.SaveUpdatesStatusMessage(smCompleted, Database); }, u"The database d was saved successfully"},
      {[&] { S.AlterationStatusMessage(smStarted, Store, u"PATH"); }, u"Altering the store s - PATH..."},
      {[&] { S.AlterationStatusMessage(smCompleted, Store, u"PATH"); }, u"The store s was altered successfully"},
      {[&] { S.ComparisonStatusMessage(smStarted, Database, Target); }, u"Comparing the database d to the database e..."},
      {[&] { S.ComparisonStatusMessage(smCompleted, Database, Target); },
       u"The database d was compared successfully to the database e"},
      {[&] { S.CopyFileStatusMessage(smCompleted, Store, u"f"); }, u"The file f in the store s was copied successfully"},
      {[&] { S.DeleteFileStatusMessage(smNotCompleted, Store, u"f"); },
       u"The deletion of the file f in the store s did not complete"},
      {[&] { S.GrantPrivilegeStatusMessage(smStarted, Store, u"Select"); },
       u"Granting the privilege Select on the store s..."},
      {[&] { S.RevokeRoleStatusMessage(smCompleted, User, Role); }, u"The role r was revoked successfully on the user u"},
      {[&] { S.SetStatusMessage(u"backups store"); }, u"The backups store setting was set successfully"},
      {[&] { S.EnableStatusMessage(Store); }, u"The store s was enabled successfully"},
      {[&] { S.StatementStatusMessage(smStarted, u"INSERT statement", 0, false, 0, false); },
       u"Executing the INSERT statement..."},
      {[&] { S.StatementStatusMessage(smCompleted, u"INSERT statement", 3, true, 1500, true); },
       u"The INSERT statement was executed successfully, 3 rows were affected in 1.5 seconds"},
      {[&] { S.StatementStatusMessage(smNotCompleted, u"SELECT statement", 0, false, 250, true); },
       u"The execution of the SELECT statement did not complete and was stopped at 0.25 seconds"},
      {[&] { S.StatementStatusMessage(smCompleted, u"DELETE statement", 0, false, 0, false); },
       u"The DELETE statement was executed successfully"},
  };
  for (const auto& [Call, Expected] : Cases) {
    // Emptied before each call, so that the count below belongs to one case and a method that
    // sends no message, or two, is noticed.
    Messages.clear();
    Call();
    // An ASSERT, because Messages[0] must not be read when nothing arrived.
    ASSERT_EQ(1u, Messages.size());
    EXPECT_EQ(Expected, Messages[0]);
  }
  EXPECT_EQ(u"Not Fixed", S.GetFixedText(false));
}

}  // namespace
}  // namespace nox::test
