// The SQL text scanner, the statement classifier and qualified names.
#include <gtest/gtest.h>

#include <vector>

#include "noxsqlscan.h"

namespace nox {
namespace {

// Runs the SQL scanning functions over literal texts and compares the results with fixed
// expectations. The readers share a 1-based position that the caller owns: each call starts there
// and moves it past what it consumed, so repeated calls walk through the text and a new pass must
// set it back to 1. The classifier and the qualified-name helpers take whole strings and need no
// position.
TEST(SQLScan, StatementTypesFromLeadingWords) {
  struct Case { const char16_t* text; TNOXSQLStatementType type; };
  // Comments and line breaks before the first word are skipped, case is ignored, and a quoted
  // 'select' is not a keyword. Several words may be needed: CREATE TEXT INDEX is known, while
  // CREATE TEXT THING falls to stUnknown.
  const Case cases[] = {
      {u"-- note\r\n\r\n select * from t", stSelect},
      {u"/* a */ Insert into t values (1)", stInsert},
      {u"update t set a = 1", stUpdate},
      {u"DELETE FROM t", stDelete},
      {u"DELETE FILE 'x'", stDeleteFile},
      {u"create database d", stCreateDatabase},
      {u"CREATE MODULE m", stCreateModule},
      {u"CREATE TEXT INDEX i", stCreateTextIndex},
      {u"CREATE TEXT FILTER f", stCreateTextFilter},
      {u"CREATE TEXT THING f", stUnknown},
      {u"CREATE WORD GENERATOR g", stCreateWordGenerator},
      {u"CREATE TEMPORARY TABLE t", stCreateTable},
      {u"CREATE PROCEDURE p", stCreateProcedure},
      {u"CREATE SEQUENCE s", stUnknown},
      {u"DROP DATABASE d", stDropDatabase},
      {u"DROP TEXT INDEX i", stDropTextFilter},
      {u"DROP PROCEDURE p", stDropProcedure},
      {u"ALTER TABLE t", stAlterTable},
      {u"ALTER MIGRATOR m", stAlterMigrator},
      {u"RENAME JOB j1 TO j2", stRenameJob},
      {u"RENAME STORE s", stRenameStore},
      {u"RENAME FILE 'a' TO 'b'", stRenameFile},
      {u"GRANT ALL ON t TO u", stGrant},
      {u"EMPTY TABLE t", stEmptyTable},
      {u"IMPORT TABLE t", stImportTable},
      {u"REPAIR INDEX t", stUnknown},
      {u"SET FILES STORE s", stSetFilesStore},
      {u"SET FILES", stSetFilesStore},
      {u"SET INFORMATION COLLATE ENU", stSetInformationCollate},
      {u"SET DATE FORMAT", stUnknown},
      {u"BACKUP DATABASE d", stBackupDatabase},
      {u"LOAD UPDATES", stLoadDatabaseUpdates},
      {u"PUBLISH DATABASE d", stPublishDatabase},
      {u"UNPUBLISH", stUnpublishDatabase},
      {u"COMPARE DATABASE d", stCompareDatabase},
      {u"DISCONNECT SERVER SESSION 5", stDisconnectServerSession},
      {u"REMOVE SERVER SESSION 5", stRemoveServerSession},
      {u"REMOVE SERVER 5", stUnknown},
      {u"COPY FILE 'a'", stCopyFile},
      {u"SCRIPT BEGIN END", stScript},
      {u"call p()", stCall},
      {u"", stUnknown},
      {u"'select'", stUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(GetSQLStatementType(c.text), c.type) << ToUtf8(c.text);
  // These pin the numeric values, so an enumerator inserted or moved ahead of them fails here.
  EXPECT_EQ(stCall, 92);
  EXPECT_EQ(stRenameProcedure, 65);
  EXPECT_EQ(stGrant, 66);
}

TEST(SQLScan, StatementsSplitOutsideStringsAndComments) {
  const StringView script = u"a; 'x;y'; b -- c;d\r\n; /* e;f */ g";
  int32_t pos = 1;
  std::vector<String> statements;
  while (pos <= static_cast<int32_t>(script.size())) statements.push_back(ReadNextSQLStatement(script, pos, u';'));
  // An ASSERT, because the indexing below would run past the vector if fewer statements came back.
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[0], u"a");
  // The delimiter is consumed but not returned, while the blank after it stays with the next
  // statement.
  EXPECT_EQ(statements[1], u" 'x;y'");
  EXPECT_EQ(statements[2], u" b -- c;d\r\n");
  EXPECT_EQ(statements[3], u" /* e;f */ g");
  // Statement mode keeps parameters as written.
  pos = 1;
  EXPECT_EQ(ReadNextSQLStatement(u"x = :\"my p\" and :q; y", pos, u';'), u"x = :\"my p\" and :q");
}

TEST(SQLScan, ParametersBecomeMarkers) {
  struct Case { const char16_t* text; const char16_t* result; std::vector<String> names; };
  // A colon starts a parameter only when a name follows directly: in "::x" the first colon stays
  // text and the second gives the marker. Quoted names are reported without their quotes.
  const Case cases[] = {
      {u"WHERE Name = :Name AND City = :City", u"WHERE Name = ? AND City = ?", {u"Name", u"City"}},
      {u"WHERE a = :\"my name\" ;", u"WHERE a = ? ;", {u"my name"}},
      {u"::x", u":?", {u"x"}},
      {u"'a :b' -- :c\r\n:d /* :e */ {x}", u"'a :b' -- :c\r\n? /* :e */ {x}", {u"d"}},
      {u"a : b", u"a : b", {}},
  };
  for (const Case& c : cases) {
    std::vector<String> names;
    String result;
    int32_t pos = 1;
    // With these flags the delimiter does not stop the scan: the second case keeps its " ;" in the
    // result.
    ScanSQLText(c.text, pos, result, [&](StringView n) { names.emplace_back(n); }, false, u';', false, false);
    EXPECT_EQ(result, c.result) << ToUtf8(c.text);
    EXPECT_EQ(names, c.names) << ToUtf8(c.text);
    // The end is one past the last character, so "::x" with 3 characters leaves 4.
    EXPECT_EQ(pos, static_cast<int32_t>(StringView(c.text).size()) + 1);
  }
}

TEST(SQLScan, WordsAndTokens) {
  const StringView text = u" /*c*/ 'it''s', rest{x} :p \"q\" -- z";
  int32_t pos = 1;
  std::vector<String> tokens;
  // An empty token means the end of the text; the trailing comment yields none.
  for (String t = ReadNextSQLToken(text, pos); !t.empty(); t = ReadNextSQLToken(text, pos)) tokens.push_back(t);
  const std::vector<String> expectTokens = {u"'it''s'", u",", u"rest", u"x", u"?", u"\"q\""};
  EXPECT_EQ(tokens, expectTokens);
  pos = 1;
  std::vector<String> words;
  for (String w = ReadNextSQLWord(text, pos); !w.empty(); w = ReadNextSQLWord(text, pos)) words.push_back(w);
  // Strings, punctuation, parameters and quoted names are passed over, leaving two of the six
  // tokens.
  const std::vector<String> expectWords = {u"rest", u"x"};
  EXPECT_EQ(words, expectWords);
  pos = 1;
  EXPECT_EQ(ReadNextSQLWord(u"'unterminated", pos), u"");
  // An unclosed string runs to the end of the text: 13 characters, so position 14.
  EXPECT_EQ(pos, 14);
}

TEST(SQLScan, QualifiedNames) {
  // An empty schema is filled with the default once a database is given; without one, a default
  // schema is left out, whatever its case.
  EXPECT_EQ(BuildQualifiedName(u"db", u"", u"t", u"c", u"Default"), u"db.Default.t.c");
  EXPECT_EQ(BuildQualifiedName(u"", u"default", u"t", u"c", u"Default"), u"t.c");
  EXPECT_EQ(BuildQualifiedName(u"", u"s", u"t", u"c", u"Default"), u"s.t.c");
  EXPECT_EQ(BuildQualifiedName(u"db", u"s", u"t", u"c", u"Default"), u"db.s.t.c");
  using Parts = std::array<String, 4>;
  // Parts are right-aligned, so missing leading ones are empty.
  EXPECT_EQ(SplitQualifiedName(u"a.b"), (Parts{u"", u"", u"a", u"b"}));
  EXPECT_EQ(SplitQualifiedName(u"w.x.y.z"), (Parts{u"w", u"x", u"y", u"z"}));
  // Beyond four parts, the first four are kept.
  EXPECT_EQ(SplitQualifiedName(u"w.x.y.z.extra"), (Parts{u"w", u"x", u"y", u"z"}));
  EXPECT_EQ(SplitQualifiedName(u"a"), (Parts{u"", u"", u"", u"a"}));
  // An empty middle part still takes its slot.
  EXPECT_EQ(SplitQualifiedName(u"a..b"), (Parts{u"", u"a", u"", u"b"}));
}

}  // namespace
}  // namespace nox
