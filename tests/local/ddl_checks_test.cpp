// The checks of database DDL as one table of cases: every operation names its own SQL text in its
// 402 (not open), 403 (read-only), 404 (transaction active) and 503 (no privilege) errors; system
// objects refuse change (200) except to the System user, while ALTER TABLE refuses it to everyone;
// GRANT and REVOKE need an administrator (502).
#include "ddl_fixture.h"
#include "noxconfig.h"
#include "noxroutines.h"
#include "noxtriggers.h"
#include "noxviews.h"

namespace nox::test {
namespace {

struct TDDLCheckCase {
  String Text;
  std::function<void(TNOXLocalDatabaseManager&)> Run;
  bool NoTransactionCheck;  // 404 while a transaction is active
  bool PrivilegeCheck;      // 503 for a user without the privilege
};

// Begin operations followed by their Cancel, so that a passing check leaves nothing behind.
template <class TObject, class FBegin, class FCancel>
void DDLBeginAndCancel(FBegin&& Begin, FCancel&& Cancel) {
  TObject* Object = Begin();
  Cancel(Object);
}

// The index DDL of Table with its index Index, and a trigger's creation on it.
std::vector<TDDLCheckCase> IndexCheckCases(const String& Table, const String& Index) {
  using M = TNOXLocalDatabaseManager;
  return {
      {u"CREATE INDEX i ON " + Table,
       [=](M& D) {
         TNOXVirtualTable* T = nullptr;
         TNOXIndex* I = D.BeginCreateIndex(Table, T, u"i");
         D.CancelCreateIndex(T, I);
       },
       true, true},
      {u"ALTER INDEX " + Index + u" ON " + Table,
       [=](M& D) {
         TNOXVirtualTable* T = nullptr;
         TNOXIndex* I = D.BeginAlterIndex(Table, T, Index);
         D.CancelAlterIndex(T, I);
       },
       true, true},
      {u"DROP INDEX " + Index + u" FROM " + Table, [=](M& D) { D.DropIndex(Table, Index); }, true, true},
      {u"RENAME INDEX " + Index + u" ON " + Table + u" TO tj", [=](M& D) { D.RenameIndex(Table, Index, u"tj"); }, true,
       true},
      {u"CREATE TRIGGER r ON " + Table,
       [=](M& D) {
         TNOXBaseTable* T = nullptr;
         TNOXTrigger* R = D.BeginCreateTrigger(Table, T, u"r");
         D.CancelCreateTrigger(T, R);
       },
       true, true},
  };
}

std::vector<TDDLCheckCase> DDLCheckCases() {
  using M = TNOXLocalDatabaseManager;
  std::vector<TDDLCheckCase> Cases = {
      {u"CREATE TABLE n", [](M& D) { DDLBeginAndCancel<TNOXBaseTable>([&] { return D.BeginCreateTable(u"n"); },
                                                                   [&](TNOXBaseTable* T) { D.CancelCreateTable(T); }); },
       true, true},
      {u"ALTER TABLE t",
       [](M& D) {
         TNOXBaseTable* T = D.BeginAlterTable(u"t");
         TNOXBaseTable* None = nullptr;
         D.CancelAlterTable(T, None);
       },
       true, true},
      {u"DROP TABLE t", [](M& D) { D.DropTable(u"t"); }, true, true},
      {u"RENAME TABLE t TO u", [](M& D) { D.RenameTable(u"t", u"u"); }, true, true},
      {u"EMPTY TABLE t", [](M& D) { D.EmptyTable(u"t", false); }, true, true},
      {u"CREATE VIEW w", [](M& D) { D.CancelCreateView(D.BeginCreateView(u"w")); }, true, true},
      {u"ALTER VIEW v", [](M& D) { D.CancelAlterView(D.BeginAlterView(u"v")); }, true, true},
      {u"DROP VIEW v", [](M& D) { D.DropView(u"v"); }, true, true},
      {u"RENAME VIEW v TO w", [](M& D) { D.RenameView(u"v", u"w"); }, true, true},
      {u"ALTER TRIGGER tr ON t",
       [](M& D) {
         TNOXBaseTable* T = nullptr;
         TNOXTrigger* R = D.BeginAlterTrigger(u"t", T, u"tr");
         D.CancelAlterTrigger(T, R);
       },
       true, true},
      {u"DROP TRIGGER tr FROM t", [](M& D) { D.DropTrigger(u"t", u"tr"); }, true, true},
      {u"RENAME TRIGGER tr ON t TO ts", [](M& D) { D.RenameTrigger(u"t", u"tr", u"ts"); }, true, true},
      {u"ENABLE TRIGGER tr ON t", [](M& D) { D.EnableTrigger(u"t", u"tr"); }, false, true},
      {u"DISABLE TRIGGERS ON t", [](M& D) { D.DisableTriggers(u"t"); }, false, true},
      {u"CREATE FUNCTION g", [](M& D) { D.CancelCreateFunction(D.BeginCreateFunction(u"g")); }, true, true},
      {u"ALTER FUNCTION f", [](M& D) { D.CancelAlterFunction(D.BeginAlterFunction(u"f")); }, true, true},
      {u"DROP FUNCTION f", [](M& D) { D.DropFunction(u"f"); }, true, true},
      {u"RENAME PROCEDURE pr TO ps", [](M& D) { D.RenameProcedure(u"pr", u"ps"); }, true, true},
      {u"CREATE PROCEDURE ps", [](M& D) { D.CancelCreateProcedure(D.BeginCreateProcedure(u"ps")); }, true, true},
  };
  for (TDDLCheckCase& Case : IndexCheckCases(u"t", u"ti")) Cases.push_back(std::move(Case));
  return Cases;
}

class TDDLChecksTest : public TDDLTest {
protected:
  void SetUp() override {
    TDDLTest::SetUp();
    CreateTable(u"t", [](TTableBuilder& B) {
      B.Index(u"ti", itPlain, {B.Table().Columns().GetColumn(3)});
    });
    Db->EndCreateView(Db->BeginCreateView(u"v"));
    Db->EndCreateFunction(Db->BeginCreateFunction(u"f"));
    Db->EndCreateProcedure(Db->BeginCreateProcedure(u"pr"));
    CreateTrigger(u"t", u"tr");
  }

  // Expects Run to raise Code with Text in its message.
  void ExpectRefused(const TDDLCheckCase& Case, TNOXLocalDatabaseManager& Database, int32_t Code) {
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Case.Run(Database); }, &Message), Code) << ToUtf8(Case.Text);
    EXPECT_NE(Message.find(String(u"(") + Case.Text + u")"), String::npos) << ToUtf8(Message);
  }
};

TEST_F(TDDLChecksTest, EveryOperationNamesItsTextInItsCheckErrors) {
  // A database that is not open.
  TNOXDatabaseContainer* Closed = AdminSession->BeginCreateDatabase(u"c");
  Closed->SetPath(u"c");
  AdminSession->EndCreateDatabase(Closed);
  TNOXLocalDatabaseManager& NotOpen = AdminSession->GetLocalDatabaseManager(*Closed);
  for (const TDDLCheckCase& Case : DDLCheckCases()) ExpectRefused(Case, NotOpen, ErrNotOpen);

  // A read-only database refuses all but ENABLE and DISABLE.
  Db->Database().SetReadOnly(true);
  for (const TDDLCheckCase& Case : DDLCheckCases())
    if (Case.NoTransactionCheck) ExpectRefused(Case, *Db, ErrReadOnly);
  Db->Database().SetReadOnly(false);

  Db->Database().StartTransaction();
  for (const TDDLCheckCase& Case : DDLCheckCases())
    if (Case.NoTransactionCheck) ExpectRefused(Case, *Db, ErrTransaction);
  Db->Database().EndTransaction();

  // A plain user who sees the Administrator's database and objects and holds no other privilege.
  LetUserSeeDatabase();
  using M = TNOXLocalDatabaseManager;
  Db->GrantPrivilege(PlainUserName, u"t", M::otTable, prSelect);
  Db->GrantPrivilege(PlainUserName, u"v", M::otView, prSelect);
  Db->GrantPrivilege(PlainUserName, u"f", M::otFunction, prExecute);
  Db->GrantPrivilege(PlainUserName, u"pr", M::otProcedure, prExecute);
  TNOXLocalDatabaseManager& UserDb = OpenDatabase(*UserSession, u"d", false);
  for (const TDDLCheckCase& Case : DDLCheckCases())
    if (Case.PrivilegeCheck) ExpectRefused(Case, UserDb, ErrNoPrivilege);
}

// The index DDL of a session's temporary table refuses an active transaction as its trigger DDL
// does (an index rebuilt under the transaction's rows could not be taken back with them).
TEST_F(TDDLChecksTest, IndexDDLOfASessionsTemporaryTableRefusesAnActiveTransaction) {
  TNOXBaseTable* Temporary = Db->BeginCreateTemporaryTable(u"tt", true);
  FillTable(*Temporary, nullptr);
  Temporary->SetCheckSum();
  Db->EndCreateTemporaryTable(Temporary);
  Db->Database().StartTransaction();
  for (const TDDLCheckCase& Case : IndexCheckCases(u"tt", u"ttKey")) ExpectRefused(Case, *Db, ErrTransaction);
  Db->Database().EndTransaction();
}

TEST_F(TDDLChecksTest, GrantAndRevokeNeedAnAdministrator) {
  LetUserSeeDatabase();
  TNOXLocalDatabaseManager& UserDb = OpenDatabase(*UserSession, u"d", false);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { UserDb.GrantPrivilege(PlainUserName, u"t", TNOXLocalDatabaseManager::otTable, prSelect); },
                       &Message),
            ErrAdminRequired);
  EXPECT_NE(Message.find(u"(GRANT Select ON t TO Ann)"), String::npos);
  EXPECT_EQ(ErrorCodeOf([&] { UserDb.RevokePrivilege(PlainUserName, u"t", TNOXLocalDatabaseManager::otTable, prAll); },
                       &Message),
            ErrAdminRequired);
  EXPECT_NE(Message.find(u"(REVOKE All ON t FROM Ann)"), String::npos);
  // The Administrator grants, the user then empties the table; a revoke takes it back.
  Db->GrantPrivilege(PlainUserName, u"t", TNOXLocalDatabaseManager::otTable, prSelect);
  Db->GrantPrivilege(PlainUserName, u"t", TNOXLocalDatabaseManager::otTable, prDelete);
  UserDb.EmptyTable(u"t", false);
  Db->RevokePrivilege(PlainUserName, u"t", TNOXLocalDatabaseManager::otTable, prDelete);
  EXPECT_EQ(ErrorCodeOf([&] { UserDb.EmptyTable(u"t", false); }), ErrNoPrivilege);
  // An object type the engine does not know is a bad argument; the update it began is cancelled.
  const auto Unknown = TNOXLocalDatabaseManager::TNOXPrivilegedCatalogObjectType(7);
  EXPECT_EQ(ErrorCodeOf([&] { Db->GrantPrivilege(PlainUserName, u"t", Unknown, prDelete); }), ErrOther);
  Db->GrantPrivilege(PlainUserName, u"t", TNOXLocalDatabaseManager::otTable, prDelete);
  UserDb.EmptyTable(u"t", false);
}

TEST_F(TDDLChecksTest, SystemObjectsRefuseChangeExceptToTheSystemUser) {
  FindTable(u"t")->SetSystemObject(true);
  EXPECT_EQ(ErrorCodeOf([&] { Db->DropTable(u"t"); }), ErrSystemObject);
  EXPECT_EQ(ErrorCodeOf([&] { Db->EmptyTable(u"t", false); }), ErrSystemObject);
  EXPECT_EQ(ErrorCodeOf([&] { Db->EnableTriggers(u"t"); }), ErrSystemObject);
  AdminSession->PushCurrentUser();
  AdminSession->SetCurrentUser(AdminSession->Config().GetSystemUser());
  Db->EmptyTable(u"t", false);
  Db->EnableTriggers(u"t");
  // ALTER TABLE refuses a system table to every user.
  EXPECT_EQ(ErrorCodeOf([&] { Db->BeginAlterTable(u"t"); }), ErrSystemObject);
  AdminSession->PopCurrentUser();
}

}  // namespace
}  // namespace nox::test
