// SQL script tests: each script under scripts/ runs statement by statement on the exec fixture's
// database "d" (with its People table) through the Administrator's prepared statements, and
// every statement must give the outcome the script writes after it. The notation's own parser is
// checked first.
#include <stdexcept>

#include "exec_fixture.h"
#include "noxstmtmgr.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

TEST(TSqlScriptNotationTest, StatementsRunToTheirSemicolonAndTakeTheOutcomeAfterThem) {
  const std::vector<TSqlScriptCase> Cases = ParseSqlScript(
      u"-- a comment\n\nSELECT Id\n  FROM People;\n> rows\n| 1|a\n|2|NULL\nDELETE FROM People;\n> affected 2\n");
  ASSERT_EQ(Cases.size(), 2U);
  EXPECT_EQ(Cases[0].Line, 3);
  EXPECT_EQ(Cases[0].Sql, u"SELECT Id\n  FROM People");
  EXPECT_EQ(Cases[0].Expected, u"rows\n1|a\n2|NULL");
  EXPECT_EQ(Cases[1].Expected, u"affected 2");
}

TEST(TSqlScriptNotationTest, AMalformedScriptNamesItsLine) {
  for (StringView Text : {StringView(u"SELECT 1\n> ok\n"), StringView(u"SELECT 1;\nSELECT 2;\n> ok\n"),
                          StringView(u"> ok\n"), StringView(u"CREATE TABLE t (a INTEGER);\n> ok\n| 1\n")})
    EXPECT_THROW(ParseSqlScript(Text), std::runtime_error) << ToUtf8(Text);
}

class TSqlScriptTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
  }

  // Runs every statement of the script Name and compares its outcome.
  void RunScript(const std::string& Name) {
    const std::vector<TSqlScriptCase> Cases = LoadSqlScript(Name);
    ASSERT_FALSE(Cases.empty()) << Name;
    for (const TSqlScriptCase& Case : Cases)
      EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, Case.Sql)), ToUtf8(Case.Expected))
          << Name << ":" << Case.Line << ": " << ToUtf8(Case.Sql);
  }
};

TEST_F(TSqlScriptTest, Queries) { RunScript("queries.sql"); }
TEST_F(TSqlScriptTest, DataChanges) { RunScript("dml.sql"); }
TEST_F(TSqlScriptTest, RefusedCatalogStatements) { RunScript("catalog.sql"); }

}  // namespace
}  // namespace nox::test
