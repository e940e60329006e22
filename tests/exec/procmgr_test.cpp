// The local procedure manager on the exec fixture's database, prepared through the database's
// PrepareProcedure: parameters in and out, the status messages and event-log entries of Execute,
// the System user's rights with the caller's right to execute checked at Prepare (also for a
// routine called inside another), and the teardown.
#include <memory>

#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxroutines.h"
#include "noxschemas.h"
#include "noxlocalconfigmgr.h"
#include "noxprivileges.h"
#include "noxusers.h"
#include "noxlocalsession.h"
#include "noxmodules.h"
#include "noxstring.h"
#include "noxparam.h"
#include "noxprocmgr.h"
#include "noxstmtmgr.h"
#include "noxstmtvalue.h"
#include "routine_fixture.h"

namespace nox::test {
namespace {

// Adds nothing to the base fixture. It gives these tests a suite name of their own and a base from
// which the rights tests below extend SetUp.
class TProcedureManagerTest : public TNOXRoutineTest {};

TEST_F(TProcedureManagerTest, ParametersGoInAndComeBackOut) {
  ASSERT_EQ(Sql(u"CREATE PROCEDURE AddOne (IN x INTEGER, INOUT y INTEGER, OUT z VARCHAR(10)) "
                u"BEGIN SET y = y + x; SET z = 'done'; END"),
            u"ok");
  TNOXLocalProcedureManager& Procedure = PrepareOn(*Database, u"AddOne");
  // Parameters are indexed from 0 in the order they are declared: x is 0, y is 1 and z is 2. The
  // count is asserted because the lines below rely on these positions.
  ASSERT_EQ(Procedure.ParamValues().Count(), 3);
  EXPECT_EQ(Procedure.ParamValues().Param(1).ParamType(), ptInputOutput);
  Procedure.ParamValues().Param(0).SetAsInteger(2);
  Procedure.ParamValues().Param(1).SetAsInteger(40);
  EXPECT_EQ(Procedure.Execute(), nullptr);
  EXPECT_EQ(Procedure.ParamValues().Param(1).AsInteger(), 42);
  EXPECT_EQ(Procedure.ParamValues().Param(2).AsString(), u"done");
  EXPECT_EQ(Procedure.GetResultValue(), nullptr) << "a procedure returns nothing";
  // A second run starts from what the caller sets.
  Procedure.ParamValues().Param(1).SetAsInteger(1);
  // The value 2 given to x before the first run is still in place, so the body computes 1 + 2 = 3.
  // Had the first run's 42 stayed in y, the result would be 44.
  Procedure.Execute();
  EXPECT_EQ(Procedure.ParamValues().Param(1).AsInteger(), 3);
}

TEST_F(TProcedureManagerTest, AnExternalProcedureRunsItsModuleRoutineWithTheParameters) {
  TNOXModule* Module = AdminSession->BeginCreateModule(u"Closer");
  Module->SetPath(FromUtf8(NOX_TEST_MODULE_CLOSEFAILS));
  AdminSession->EndCreateModule(Module);
  // The procedure has no SQL body, only the module's name, so 41 becoming 42 below must come from
  // the module's routine. It also shows that an INOUT value passes both ways across that boundary.
  ASSERT_EQ(Sql(u"CREATE PROCEDURE AddOne (INOUT x INTEGER) EXTERNAL NAME \"Closer\""), u"ok");
  TNOXLocalProcedureManager& Procedure = PrepareOn(*Database, u"AddOne");
  Procedure.ParamValues().Param(0).SetAsInteger(41);
  EXPECT_EQ(Procedure.Execute(), nullptr);
  EXPECT_EQ(Procedure.ParamValues().Param(0).AsInteger(), 42);
}

TEST_F(TProcedureManagerTest, ExecuteReportsItsPhasesAndLogsAFailure) {
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Fine () BEGIN END"), u"ok");
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Fails () BEGIN RAISE ERROR CODE 10042 MESSAGE 'it broke'; END"), u"ok");
  std::vector<String> Messages;
  // Collection starts before either procedure is prepared, so the counts of two below also show
  // that Prepare sends no status message itself.
  CollectStatusMessages(*AdminSession, Messages);
  TNOXLocalProcedureManager& Fine = PrepareOn(*Database, u"Fine");
  Fine.Execute();
  ASSERT_EQ(Messages.size(), 2U);
  EXPECT_EQ(Messages[0], u"Executing the Fine procedure...");
  // The message ends in a time that differs from run to run, so only its beginning is compared:
  // rfind with position 0 can match nowhere but at the start and returns 0 when it does.
  EXPECT_EQ(Messages[1].rfind(u"The Fine procedure was executed successfully in ", 0), 0U) << ToUtf8(Messages[1]);
  EXPECT_EQ(Fine.ElapsedTime(), AdminSession->TotalProgressTime());

  Messages.clear();
  TNOXLocalProcedureManager& Fails = PrepareOn(*Database, u"Fails");
  String Message;
  // ErrorCodeOf runs the lambda and hands back the error's code and text. The body's own code
  // 10042 and message must reach the caller as they were raised, with no error of the manager
  // wrapped around them.
  EXPECT_EQ(ErrorCodeOf([&] { Fails.Execute(); }, &Message), 10042);
  EXPECT_EQ(Message, u"it broke");
  // A failed run also sends exactly two messages: the opening one, and the one about stopping in
  // place of the success message.
  ASSERT_EQ(Messages.size(), 2U);
  EXPECT_EQ(Messages[1].rfind(u"The execution of the Fails procedure did not complete and was stopped at ", 0), 0U)
      << ToUtf8(Messages[1]);
  ExpectLastLoggedFailure(*AdminSession, fcExecuteProcedure, 10042, Message);
}

TEST_F(TProcedureManagerTest, AProcedureCalledInsideARoutineSendsNoStatusAndNoProgress) {
  // Inner sets a status message inside its body, so the count of two for Outer below would also
  // catch that text reaching the session.
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Inner () BEGIN SET STATUS MESSAGE TO 'inner'; END"), u"ok");
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Outer () BEGIN CALL Inner(); END"), u"ok");
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Alone () BEGIN END"), u"ok");
  std::vector<String> Messages;
  int32_t ProgressReports = 0;
  CollectStatusMessages(*AdminSession, Messages);
  // The handler counts each report and sets Continue to true, so that the run is not stopped by
  // the test itself.
  AdminSession->OnProgress = [&](int32_t, bool& Continue) {
    ++ProgressReports;
    Continue = true;
  };
  PrepareOn(*Database, u"Alone").Execute();
  // The reports of an empty procedure serve as the yardstick. Comparing Outer with this count
  // avoids fixing a number here, and a progress start or end by Inner would make the two differ.
  const int32_t AloneReports = ProgressReports;
  Messages.clear();
  ProgressReports = 0;
  PrepareOn(*Database, u"Outer").Execute();
  ASSERT_EQ(Messages.size(), 2U) << "only the outer procedure reports";
  EXPECT_EQ(Messages[0], u"Executing the Outer procedure...");
  EXPECT_EQ(Messages[1].rfind(u"The Outer procedure was executed successfully", 0), 0U);
  EXPECT_EQ(ProgressReports, AloneReports) << "the inner procedure starts and ends no progress of its own";
  // What a routine value asks of the procedure it calls.
  TNOXLocalProcedureManager& InRoutine = PrepareOn(*Database, u"Alone");
  // The flag is set after Prepare and before Execute. With it, the same procedure that reported
  // above sends no message and no progress, and its elapsed time stays 0.
  InRoutine.SetInRoutine(true);
  Messages.clear();
  ProgressReports = 0;
  InRoutine.Execute();
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(ProgressReports, 0);
  EXPECT_EQ(InRoutine.ElapsedTime(), 0U);
}

// Sets up routines owned by the administrator and a plain user who starts without the right to
// execute them. Each test then grants only what it needs, so a call that succeeds can be traced to
// one grant or to ownership.
class TProcedureRightsTest : public TProcedureManagerTest {
protected:
  void SetUp() override {
    TProcedureManagerTest::SetUp();
    // The two outputs tell two things apart: Reported shows whom the session names as the user,
    // and Rows shows whose rights reach the People table. The SELECT is prepared by the body as it
    // runs, not when the procedure is created.
    ASSERT_EQ(Sql(u"CREATE PROCEDURE WhoAmI (OUT Reported VARCHAR(40), OUT Rows INTEGER) "
                  u"BEGIN DECLARE c CURSOR FOR s; SET Reported = CURRENT_USER; "
                  u"PREPARE s FROM 'SELECT COUNT(*) FROM People'; OPEN c; FETCH FROM c INTO Rows; END"),
              u"ok");
    ASSERT_EQ(Sql(u"CREATE PROCEDURE Hidden () BEGIN END"), u"ok");
    ASSERT_EQ(Sql(u"CREATE PROCEDURE CallsHidden () BEGIN CALL Hidden(); END"), u"ok");
    ASSERT_EQ(Sql(u"CREATE FUNCTION HiddenF () RETURNS INTEGER BEGIN RETURN 1; END"), u"ok");
    ASSERT_EQ(Sql(u"CREATE PROCEDURE CallsHiddenF (OUT x INTEGER) BEGIN SET x = HiddenF(); END"), u"ok");
    // One row, so a successful read of People gives Rows = 1.
    ASSERT_EQ(Sql(u"INSERT INTO People (Id, Name, Grp) VALUES (1, 'a', 1)"), u"affected 1");
    // The plain user may open "d" and create in it, and holds no privilege on what it holds.
    TNOXConfig& Config = AdminSession->Config();
    // Both grants are made within one configuration update, which is ended before the user's
    // session opens "d" below, since opening it depends on them.
    AdminSession->ConfigManager().BeginUpdate();
    auto* User = static_cast<TNOXUser*>(Config.Users().FindByName(PlainUserName, true));
    auto* D = static_cast<TNOXPrivilegedConfigObject*>(Config.Databases().FindByName(u"d", true));
    D->GrantPrivilege(AdminSession->CurrentUser(), User, prSelect);
    D->GrantPrivilege(AdminSession->CurrentUser(), User, prCreate);
    AdminSession->ConfigManager().EndUpdate();
    UserDatabase = &OpenDatabase(*UserSession, u"d");
  }

  // Database "d" as opened by the plain user's session, while Database belongs to the
  // administrator's. It is null until the last step of SetUp.
  TNOXLocalDatabaseManager* UserDatabase = nullptr;
};

TEST_F(TProcedureRightsTest, AUserWithoutExecuteCannotPrepareTheProcedure) {
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { PrepareOn(*UserDatabase, u"WhoAmI"); }, &Message), 401);
  EXPECT_NE(Message.find(u"WhoAmI"), String::npos) << ToUtf8(Message);
  // The function code shows that the refusal came at Prepare, before Execute was reached, and that
  // it was logged through the caller's own session.
  EXPECT_EQ(LoggedEvents(*UserSession).back().FunctionCode, fcPrepareProcedure);
  EXPECT_NE(ErrorCodeOf([&] { UserDatabase->OpenTable(u"", u"People", true, false); }), 0)
      << "nor may the user read the table the procedure reads";
  // PrepareOn threw and left no manager to ask for its handle, so the registry is asked for handle
  // 1 directly.
  EXPECT_EQ(UserDatabase->ProcedureManagers().ObjectExists(1), false) << "the failed procedure is gone";
}

TEST_F(TProcedureRightsTest, WithExecuteTheBodyRunsAsItsOwnerWhileTheSessionReportsTheCaller) {
  ASSERT_EQ(Sql(u"GRANT EXECUTE ON PROCEDURE WhoAmI TO \"Ann\""), u"ok");
  TNOXLocalProcedureManager& Procedure = PrepareOn(*UserDatabase, u"WhoAmI");
  Procedure.Execute();
  EXPECT_EQ(Procedure.ParamValues().Param(0).AsString(), String(PlainUserName));
  EXPECT_EQ(Procedure.ParamValues().Param(1).AsInteger(), 1) << "the body read a table the caller may not";
  // Checked after the run: if Execute left the session with the rights used for the body, the two
  // users would differ here.
  EXPECT_EQ(UserSession->CurrentUser(), UserSession->ReportedUser()) << "the caller's rights are back";
}

TEST_F(TProcedureRightsTest, ARoutineCalledInsideARoutineNeedsItsOwnersExecutePrivilege) {
  ASSERT_EQ(Sql(u"GRANT EXECUTE ON PROCEDURE CallsHidden TO \"Ann\""), u"ok");
  ASSERT_EQ(Sql(u"GRANT EXECUTE ON PROCEDURE CallsHiddenF TO \"Ann\""), u"ok");
  // The Administrator's routines call his other routines for Ann: a body runs as its owner.
  EXPECT_NO_THROW(PrepareOn(*UserDatabase, u"CallsHidden").Execute());
  TNOXLocalProcedureManager& WithFunction = PrepareOn(*UserDatabase, u"CallsHiddenF");
  WithFunction.Execute();
  EXPECT_EQ(WithFunction.ParamValues().Param(0).AsInteger(), 1);
  // A routine of Ann's reaches only what Ann may execute, also when the Administrator runs it.
  ASSERT_EQ(Sql(u"GRANT EXECUTE ON PROCEDURE Hidden TO \"Ann\""), u"ok");
  // Created through the user's database, so Ann owns it, and while she still holds EXECUTE on
  // Hidden. The revoke that follows leaves a routine whose owner may no longer execute what its
  // body calls.
  ASSERT_EQ(RunSqlScriptStatement(*UserDatabase, u"CREATE PROCEDURE AnnCalls () BEGIN CALL Hidden(); END"), u"ok");
  ASSERT_EQ(Sql(u"REVOKE EXECUTE ON PROCEDURE Hidden FROM \"Ann\""), u"ok");
  // Preparing AnnCalls succeeds for both callers; the error comes from Execute, when the inner
  // call is made. The administrator could run Hidden directly, yet gets the same 401, because the
  // owner's rights decide.
  for (TNOXLocalDatabaseManager* Caller : {UserDatabase, Database}) {
    TNOXLocalProcedureManager& AnnCalls = PrepareOn(*Caller, u"AnnCalls");
    String Message;
    // Hidden is out of Ann's sight, as when she prepares it herself.
    EXPECT_EQ(ErrorCodeOf([&] { AnnCalls.Execute(); }, &Message), 401);
    EXPECT_NE(Message.find(u"The routine Hidden does not exist"), String::npos) << ToUtf8(Message);
  }
  // The owner of a routine runs it without the grant, and so does an administrator who does not own it.
  ASSERT_EQ(RunSqlScriptStatement(*UserDatabase, u"CREATE PROCEDURE Own () BEGIN END"), u"ok");
  // The administrator owns CallsOwn and Ann owns Own, so in both runs below the inner call is made
  // for someone who neither owns Own nor was granted it.
  ASSERT_EQ(Sql(u"CREATE PROCEDURE CallsOwn () BEGIN CALL Own(); END"), u"ok");
  ASSERT_EQ(Sql(u"GRANT EXECUTE ON PROCEDURE CallsOwn TO \"Ann\""), u"ok");
  ASSERT_EQ(Sql(u"REVOKE EXECUTE ON PROCEDURE Own FROM \"Ann\""), u"ok");
  EXPECT_NO_THROW(PrepareOn(*UserDatabase, u"CallsOwn").Execute());
  EXPECT_NO_THROW(PrepareOn(*Database, u"CallsOwn").Execute());
}

TEST_F(TProcedureManagerTest, AnExplicitFreeRaisesItsFailureTheDestructorOnlyLogsIt) {
  ASSERT_EQ(Sql(u"CREATE PROCEDURE First () BEGIN END"), u"ok");
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Second () BEGIN END"), u"ok");
  // These two are prepared straight through the database and held as plain pointers, because the
  // test deletes them itself.
  auto* Explicit = static_cast<TNOXLocalProcedureManager*>(Database->PrepareProcedure(u"First"));
  auto* Dropped = static_cast<TNOXLocalProcedureManager*>(Database->PrepareProcedure(u"Second"));
  // The handles are copied now, since both objects are deleted by the time the registry is
  // checked.
  const int32_t Handles[] = {Explicit->Handle(), Dropped->Handle()};
  // The lock file loses the routines' shared locks behind the database's back: releasing them fails.
  for (StringView Name : {StringView(u"First"), StringView(u"Second")})
    Database->LockManager().UnlockObjectSlot(
        static_cast<TNOXRoutine*>(Database->GetSchema(u"")->Routines().FindByName(Name, true)), ltShared);
  const size_t EventsBefore = LoggedEvents(*AdminSession).size();
  EXPECT_EQ(ErrorCodeOf([&] { Explicit->Free(); }), 301);
  EXPECT_NO_THROW(delete Dropped);
  // The failed Free did not delete the object. Only two failures may be logged in all, one from
  // Free and one from deleting Dropped, so this delete must not add a third.
  delete Explicit;
  ExpectTwoFreeFailuresLogged(*AdminSession, EventsBefore, fcFreeProcedure);
  for (int32_t Handle : Handles)
    EXPECT_FALSE(Database->ProcedureManagers().ObjectExists(Handle)) << "both left the database's registry";
}

TEST_F(TProcedureManagerTest, FreeLeavesTheRegistryAndTheDatabasesResetOnlyClosesTheRoutine) {
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Fine () BEGIN END"), u"ok");
  TNOXLocalProcedureManager& Procedure = PrepareOn(*Database, u"Fine");
  const int32_t Handle = Procedure.Handle();
  EXPECT_TRUE(Database->ProcedureManagers().ObjectExists(Handle));
  // The reset closes the routine but leaves the manager alive, so the same object can report error
  // 901 and then be prepared again below.
  Database->ResetPreparedObjects();
  EXPECT_EQ(Procedure.Definition(), nullptr) << "the routine was closed";
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Procedure.Execute(); }, &Message), 901);
  EXPECT_EQ(Message, u"An attempt was made to execute the unprepared procedure Fine");
  Procedure.Prepare(u"Fine");
  EXPECT_NO_THROW(Procedure.Execute());
  Procedure.Free();
  EXPECT_FALSE(Database->ProcedureManagers().ObjectExists(Handle));
  EXPECT_NO_THROW(Procedure.Free()) << "a second Free does nothing";
}

}  // namespace
}  // namespace nox::test
