// Configuration and administration statements run as SQL: each case parses a statement with the
// SQL parser, runs it through the Administrator session's evaluator and checks the Configuration
// database's tables, or the configuration object where a table hides the value (secrets).
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxexpr_compiled.h"
#include "noxjobs.h"
#include "noxlocalconfigdb.h"
#include "noxlocalevaluator.h"
#include "noxparser.h"
#include "noxrow.h"
#include "noxrowsetfile.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxusers.h"
#include "parser_fixture.h"

namespace nox::test {
namespace {

using TStatementRows = std::vector<std::vector<String>>;

class TConfigStatementTest : public TLocalSessionTest {
protected:
  TNOXLocalExprEvaluator& Evaluator() { return static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator()); }

  // Parses Sql as one statement and runs it through Target (the session's evaluator by default).
  void Run(const String& Sql, TNOXLocalExprEvaluator* Target = nullptr) {
    FStatementExpr.SetExpression(Sql);
    FStatementParser.Initialize(&FStatementExpr);
    TNOXExprTree Statement = FStatementParser.ParseStatement(kStatementOptions);
    (Target != nullptr ? *Target : Evaluator()).ExecuteStatement(*Statement);
  }

  // The engine error code Sql fails with (0: none), its message in Message.
  int32_t FailureOf(const String& Sql, String* Message = nullptr) {
    try {
      Run(Sql);
    } catch (const ENOXException& Failure) {
      if (Message != nullptr) *Message = Failure.ErrorMsg();
      return Failure.ErrorCode();
    }
    return 0;
  }

  // The function code of the session's last logged event.
  int32_t LastLoggedCode() {
    const std::vector<TLoggedEvent> Events = LoggedEvents(*AdminSession);
    return Events.empty() ? 0 : Events.back().FunctionCode;
  }

  // Every row of the Configuration table TableName as the session reads it now, each the texts of
  // Columns in order ("NULL" for a NULL).
  TStatementRows TableRows(StringView TableName, const std::vector<StringView>& Columns) {
    TNOXStorageDatabaseManager& Database = *AdminSession->ConfigurationDatabase().DatabaseManager();
    auto* Table = static_cast<TNOXBaseTable*>(Database.Catalog().DefaultSchema()->Tables().FindByName(
        TableName, AdminSession->Config().GetSystemUser(), true));
    auto* Manager = static_cast<TNOXTableManager*>(Database.TableManagers().Open(Table, ltShared));
    TStatementRows Result;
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
        for (StringView Column : Columns) {
          TNOXRowValue& Value = Values.RowValue(Table->Columns().FindByName(Column, true)->Position());
          Texts.push_back(Value.GetNull() ? String(u"NULL") : Value.AsString());
        }
        Result.push_back(std::move(Texts));
      }
    } catch (...) {
      Manager->Close(false, true, true);
      throw;
    }
    Manager->Close(false, true, true);
    return Result;
  }

  // The row of TableName whose Name is Name (Name first, then Columns); empty when none.
  std::vector<String> RowNamed(StringView TableName, StringView Name, std::initializer_list<StringView> Columns) {
    std::vector<StringView> All{u"Name"};
    All.insert(All.end(), Columns.begin(), Columns.end());
    for (std::vector<String>& Row : TableRows(TableName, All))
      if (Row.at(0) == Name) return std::move(Row);
    return {};
  }

  TNOXCompiledExpr FStatementExpr;
  TNOXExprParser FStatementParser;
};

// ---- databases ----------------------------------------------------------------------------------

TEST_F(TConfigStatementTest, TheToolsDatabaseStatementsShowInTheDatabasesTable) {
  Run(u"Create DATABASE \"ZEPStartupDB\" PATH '' DESCRIPTION 'ZEP Startup 2019'");
  EXPECT_EQ(RowNamed(u"Databases", u"ZEPStartupDB", {u"Description", u"Path", u"InMemory"}),
            (std::vector<String>{u"ZEPStartupDB", u"ZEP Startup 2019", u"NULL", u"FALSE"}));
  Run(u"Create DATABASE \"a\" PATH 'a' DESCRIPTION 'first'");
  Run(u"Rename Database \"a\" TO \"b\"");
  EXPECT_TRUE(RowNamed(u"Databases", u"a", {}).empty());
  Run(u"Alter Database \"b\" Path 'p' Description 'd'");
  EXPECT_EQ(RowNamed(u"Databases", u"b", {u"Description", u"Path"}), (std::vector<String>{u"b", u"d", u"p"}));
  Run(u"Drop Database \"b\" KEEP CONTENTS");
  EXPECT_TRUE(RowNamed(u"Databases", u"b", {}).empty());
}

TEST_F(TConfigStatementTest, AFailingDatabaseStatementIsLoggedWithItsFunctionCode) {
  Run(u"CREATE DATABASE \"n\" PATH 'n'");
  const struct {
    const char16_t* Sql;
    int32_t ErrorCode;
    int32_t LogCode;
  } Cases[] = {
      {u"CREATE DATABASE \"n\" PATH 'x'", ErrAlreadyExists, 30},
      {u"RENAME DATABASE \"none\" TO \"other\"", ErrDoesNotExist, 35},
      {u"ALTER DATABASE \"none\" PATH 'x'", ErrDoesNotExist, 31},
      {u"DROP DATABASE \"none\" KEEP CONTENTS", ErrDoesNotExist, 32},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(FailureOf(Case.Sql), Case.ErrorCode) << ToUtf8(Case.Sql);
    EXPECT_EQ(LastLoggedCode(), Case.LogCode) << ToUtf8(Case.Sql);
  }
  // The failed CREATE left nothing behind: the first definition stands alone.
  EXPECT_EQ(RowNamed(u"Databases", u"n", {u"Path"}), (std::vector<String>{u"n", u"n"}));
}

TEST_F(TConfigStatementTest, InMemoryKeepsAnEmptyPathAlsoWhenAlteredFromAFolder) {
  Run(u"CREATE DATABASE m IN MEMORY");
  EXPECT_EQ(RowNamed(u"Databases", u"m", {u"Path", u"InMemory"}), (std::vector<String>{u"m", u"NULL", u"TRUE"}));
  Run(u"CREATE DATABASE f PATH 'f' ATTRIBUTES 'a=1'");
  Run(u"ALTER DATABASE f IN MEMORY");
  EXPECT_EQ(RowNamed(u"Databases", u"f", {u"Path", u"InMemory", u"Attributes"}),
            (std::vector<String>{u"f", u"NULL", u"TRUE", u"a=1"}));
}

TEST_F(TConfigStatementTest, ADatabaseMovedToAnEncryptedCatalogOpensAgain) {
  Run(u"CREATE DATABASE d PATH 'd1'");
  TNOXDatabaseManager* Opened = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Opened);
  Run(u"ALTER DATABASE d PATH 'd2' ENCRYPTED CATALOG");
  EXPECT_EQ(RowNamed(u"Databases", u"d", {u"Path", u"EncryptedCatalog"}), (std::vector<String>{u"d", u"d2", u"TRUE"}));
  Opened = AdminSession->OpenDatabase(u"d", ltShared);
  EXPECT_TRUE(Opened->Opened());
  AdminSession->CloseDatabase(Opened);
}

// ---- GRANT and REVOKE -------------------------------------------------------------------------------

// An evaluator that records the privilege calls of GRANT and REVOKE instead of making them.
class TPrivilegeRecorder : public TNOXLocalExprEvaluator {
public:
  explicit TPrivilegeRecorder(TNOXLocalSessionManager& Session) : TNOXLocalExprEvaluator(Session, 1, true) {}
  void ChangePrivilege(bool Grant, const String& Authorization, const TNOXExprToken& ObjectToken,
                       int32_t Privilege) override {
    Calls.push_back(ToUtf8((Grant ? u"+" : u"-") + ObjectToken.Name() + u" " + Authorization + u" ") +
                    std::to_string(Privilege));
  }
  std::vector<std::string> Calls;
};

TEST_F(TConfigStatementTest, PrivilegesAreChangedPrivilegeByPrivilegeThenGranteeByGrantee) {
  TPrivilegeRecorder Recorder(*AdminSession);
  Run(u"GRANT SELECT, INSERT ON TABLE t TO a, b", &Recorder);
  EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"+t a 0", "+t b 0", "+t a 1", "+t b 1"}));
  // ALL is one call: the session or database grants the kind's own privileges once each.
  Recorder.Calls.clear();
  Run(u"GRANT ALL PRIVILEGES ON DATABASE d TO a", &Recorder);
  Run(u"REVOKE EXECUTE, DELETE ON PROCEDURE p FROM r", &Recorder);
  EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"+d a 11", "-p r 10", "-p r 3"}));
}

TEST_F(TConfigStatementTest, PrivilegesOnCatalogObjectsWaitForTheDatabasesDDL) {
  EXPECT_EQ(FailureOf(u"GRANT SELECT ON TABLE t TO a"), ErrStatement);
  EXPECT_EQ(LastLoggedCode(), 80);
  EXPECT_EQ(FailureOf(u"REVOKE SELECT ON VIEW v FROM a"), ErrStatement);
  EXPECT_EQ(LastLoggedCode(), 81);
}

// ---- server sessions --------------------------------------------------------------------------------

TEST_F(TConfigStatementTest, ServerSessionStatementsDoNothingInALocalSession) {
  const size_t Before = LoggedEvents(*AdminSession).size();
  for (const char16_t* Sql : {u"DISCONNECT SERVER SESSION 5", u"REMOVE SERVER SESSION 5",
                              u"RESET SERVER SESSION STATISTICS 5"})
    EXPECT_EQ(FailureOf(Sql), 0) << ToUtf8(Sql);
  EXPECT_EQ(LoggedEvents(*AdminSession).size(), Before);
  EXPECT_TRUE(AdminSession->LoggedIn());
}

}  // namespace
}  // namespace nox::test
