// A session's temporary tables (CREATE TEMPORARY TABLE) under DDL: their indexes, triggers,
// renames and empties change this session's temporary tables only. The catalog file, which the
// database's other sessions read, stays as it was, and so do the catalog's tables beside them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "error_fixtures.h"
#include "exec_fixture.h"
#include "noxstmtmgr.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

class TTemporaryTableTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
  }

  static String Run(TNOXLocalDatabaseManager& On, StringView Sql) { return RunSqlScriptStatement(On, String(Sql)); }

  // The bytes of database d's catalog file.
  std::string CatalogFile() const {
    std::ifstream In(std::filesystem::path(ToOSPath(FolderPath())) / "d" / "NOXDatabase.NOXCat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
};

// Every DDL of a temporary table, made while a catalog table stands at its position, leaves the
// catalog file alone; a rename onto another temporary table's name is refused; the other session
// never sees the temporary tables and still reads the catalog tables and their rows.
TEST_F(TTemporaryTableTest, DDLOfATemporaryTableLeavesTheCatalogFileAlone) {
  ASSERT_EQ(Run(*Database, u"CREATE TABLE Perm (Id INTEGER PRIMARY KEY, A INTEGER)"), u"ok");
  ASSERT_EQ(Run(*Database, u"INSERT INTO Perm (Id, A) VALUES (1, 10)"), u"affected 1");
  ASSERT_EQ(Run(*Database, u"CREATE TEMPORARY TABLE T (Id INTEGER, A INTEGER)"), u"ok");
  ASSERT_EQ(Run(*Database, u"CREATE TEMPORARY TABLE T2 (Id INTEGER)"), u"ok");
  ASSERT_EQ(Run(*Database, u"INSERT INTO T (Id, A) VALUES (1, 10)"), u"affected 1");
  auto Other = OtherAdminSession();
  TNOXLocalDatabaseManager& OtherDatabase = OpenDatabase(*Other, u"d");
  for (const char16_t* Sql :
       {u"CREATE INDEX TA ON T (A)", u"ALTER INDEX TA ON T (A DESC)", u"RENAME INDEX TA ON T TO TB",
        u"DROP INDEX TB FROM T", u"CREATE TRIGGER tr AFTER INSERT ON T BEGIN END",
        u"ALTER TRIGGER tr AFTER UPDATE ON T BEGIN END", u"RENAME TRIGGER tr ON T TO tr2", u"DROP TRIGGER tr2 FROM T",
        u"ALTER TABLE T ADD COLUMN B INTEGER", u"EMPTY TABLE T", u"RENAME TABLE T TO U"}) {
    SCOPED_TRACE(ToUtf8(Sql));
    const std::string Before = CatalogFile();
    EXPECT_EQ(Run(*Database, Sql), u"ok");
    EXPECT_TRUE(CatalogFile() == Before);
  }
  EXPECT_EQ(Run(*Database, u"RENAME TABLE U TO T2").rfind(u"error", 0), 0U);
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM U"), u"rows\n0");
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM T2"), u"rows\n0");
  EXPECT_EQ(Run(*Database, u"SELECT A FROM Perm"), u"rows\n10");
  EXPECT_EQ(Run(OtherDatabase, u"SELECT A FROM Perm"), u"rows\n10");
  EXPECT_EQ(Run(OtherDatabase, u"SELECT COUNT(*) FROM U").rfind(u"error 700", 0), 0U);
  OtherDatabase.Close(true);
}

}  // namespace
}  // namespace nox::test
