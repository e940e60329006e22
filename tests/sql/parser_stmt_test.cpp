// Statement syntax: the slots of every statement kind, their error texts, the row statements,
// the line terminator, routine texts of definitions and passwords kept out of error messages.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxparser.h"
#include "parser_fixture.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Dump;
using ParserStatement = test::ParserFixture;

// Pairs a statement with the full dump of its tree. The whole string is compared, so a clause that
// lands in a different slot, or a slot that is filled where nil is expected, fails the row even
// when the row was written for another clause.
struct TreeCase {
  // A char16_t literal, which is the form the parser reads. ToUtf8 turns it into a readable label
  // for a failed row.
  const char16_t* Text;
  // In a dump, nil is a slot nothing was put in, while {} is a slot that holds a node with nothing
  // to print, such as an empty list or a clause that is merely present. The two must not be
  // swapped: EMPTY TABLE t IGNORE CONSTRAINTS gives {} in slot 1, and VERIFY TABLE t gives nil
  // there.
  const char* Tree;
};

// Pairs a text with the complete message it produces. The text "no error" stands for a statement
// that parses, so a rejected form and its accepted neighbour can sit side by side in one table.
struct ErrorCase {
  const char16_t* Text;
  // The form is line:column and then the message, both counted from 1. "Expected ... found" and
  // "Invalid expression" point at the first character of the token they name. "Missing" is used
  // when the text has run out and points at its last character.
  const char* Error;
};

// The number after # in these statements names the kind of object and is the same whatever the
// verb: 4 is a job in CREATE, DROP, ENABLE, DISABLE and RESET, and 12 is a trigger in CREATE,
// DROP, RENAME, ENABLE and DISABLE. Changing a number therefore touches rows across the tests in
// this document, not just one verb. RENAME FILE has its own operator and no number.
TEST_F(ParserStatement, DatabaseIndexAndNamedObjects) {
  // Slots have fixed places, so a clause that is left out leaves nil and does not shift the rest.
  // PATH '' gives '' and not nil, which keeps an empty path apart from none. Both kinds of store
  // share one list of 17 slots: LOCAL fills slot 1, REMOTE leaves it nil and fills slots 2 to 14.
  // ENCRYPTED WITH PASSWORD 'e' sets slot 10 to {} and slot 11 to 'e', while ENCRYPTION PASSWORD
  // 'f' sets slot 11 alone. The plural forms ENABLE JOBS and DISABLE TRIGGERS ON t are recognised
  // by a nil name in slot 0.
  const TreeCase cases[] = {
      {u"Create DATABASE \"ZEPStartupDB\" PATH '' DESCRIPTION 'ZEP Startup 2019'",
       "DYNSTATEMENT:CREATE#1(DATABASE ZEPStartupDB, '', nil, 'ZEP Startup 2019', nil)"},
      {u"Create Database \"n\" PATH 'p'DESCRIPTION 'd'", "DYNSTATEMENT:CREATE#1(DATABASE n, 'p', nil, 'd', nil)"},
      {u"Rename Database \"a\" TO \"b\"", "DYNSTATEMENT:RENAME#1(DATABASE a, DATABASE b)"},
      {u"Alter Database \"n\" Path 'p' Description 'd'", "DYNSTATEMENT:ALTER#1(DATABASE n, 'p', nil, 'd', nil)"},
      {u"Drop Database \"n\" KEEP CONTENTS", "DYNSTATEMENT:DROP#1(DATABASE n, {})"},
      {u"CREATE DATABASE d IN MEMORY ENCRYPTED CATALOG ATTRIBUTES 'x'",
       "DYNSTATEMENT:CREATE#1(DATABASE d, nil, TRUE, nil, 'x')"},
      {u"CREATE INDEX \"Description Order\" ON \"StartupInfo\" (\"Description\" COLLATE \"UNI_CI\")",
       "DYNSTATEMENT:CREATE#3(INDEX Description Order, TABLE StartupInfo, "
       "{COLUMN Description(nil, COLLATE {UNI_CI}, nil)}, nil)"},
      {u"CREATE INDEX i ON t (a DESC, b COLLATE c ASC) DESCRIPTION 'x'",
       "DYNSTATEMENT:CREATE#3(INDEX i, TABLE t, {COLUMN a(nil, nil, DESC), COLUMN b(nil, COLLATE {c}, ASC)}, 'x')"},
      {u"CREATE TEXT INDEX i ON t (a COLLATE c) INDEXED WORD LENGTH 30 FILTER TYPE COLUMN f WORD GENERATOR g",
       "DYNSTATEMENT:CREATE#11(INDEX i, TABLE t, {COLUMN a(nil, COLLATE {c})}, nil, 30, COLUMN f, WORDGEN g)"},
      {u"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION DESCRIPTION 'x'",
       "DYNSTATEMENT:CREATE#14(VIEW v, (SELECT a FROM t ), TRUE, 'x', nil, nil)"},
      {u"CREATE USER u PASSWORD 'secret' DESCRIPTION 'd'", "DYNSTATEMENT:CREATE#13(USER u, 'secret', 'd', nil)"},
      {u"CREATE ROLE r", "DYNSTATEMENT:CREATE#8(ROLE r, nil, nil)"},
      {u"CREATE STORE s AS LOCAL PATH 'x' DESCRIPTION 'd'",
       "DYNSTATEMENT:CREATE#5(STORE s, 'x', nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, 'd', nil)"},
      {u"CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' SERVICE 'x' USER u PASSWORD 'p' STORE r SIGNATURE 's' "
       u"ENCRYPTED WITH PASSWORD 'e' COMPRESSION 1 TIMEOUT 2 PING 3",
       "DYNSTATEMENT:CREATE#5(STORE s, nil, '1.2.3.4', nil, nil, 'x', USER u, 'p', STORE r, 's', {}, 'e', 1, 2, 3, "
       "nil, nil)"},
      {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTION PASSWORD 'f'",
       "DYNSTATEMENT:CREATE#5(STORE s, nil, nil, 'h', 1, nil, USER u, 'p', STORE r, nil, nil, 'f', nil, nil, nil, "
       "nil, nil)"},
      {u"CREATE MODULE m PATH 'p' DESCRIPTION 'd'", "DYNSTATEMENT:CREATE#16(MODULE m, 'p', 'd')"},
      {u"ALTER MODULE m PATH 'p'", "DYNSTATEMENT:ALTER#16(MODULE m, 'p', nil)"},
      {u"CREATE WORD GENERATOR g MODULE m", "DYNSTATEMENT:CREATE#15(WORDGEN g, MODULE m, nil)"},
      {u"CREATE MIGRATOR g MODULE m DESCRIPTION 'x'", "DYNSTATEMENT:CREATE#6(MIGRATOR g, MODULE m, 'x')"},
      {u"CREATE TEXT FILTER f TYPE 't' MODULE m", "DYNSTATEMENT:CREATE#10(TEXTFILTER f, 't', MODULE m, nil)"},
      {u"ALTER TEXT FILTER f DESCRIPTION 'x'", "DYNSTATEMENT:ALTER#10(TEXTFILTER f, nil, nil, 'x')"},
      {u"ALTER WORD GENERATOR g", "DYNSTATEMENT:ALTER#15(WORDGEN g, nil, nil)"},
      {u"DROP INDEX i FROM t", "DYNSTATEMENT:DROP#3(INDEX i, TABLE t)"},
      {u"DROP TRIGGER tr FROM t", "DYNSTATEMENT:DROP#12(TRIGGER tr, nil, TABLE t)"},
      {u"DROP STORE s", "DYNSTATEMENT:DROP#5(STORE s, nil)"},
      {u"DROP TEXT FILTER f", "DYNSTATEMENT:DROP#10(TEXTFILTER f)"},
      {u"RENAME TRIGGER tr ON t TO tr2", "DYNSTATEMENT:RENAME#12(TRIGGER tr, nil, TABLE t, TRIGGER tr2)"},
      {u"RENAME INDEX i ON t TO i2", "DYNSTATEMENT:RENAME#3(INDEX i, TABLE t, INDEX i2)"},
      {u"RENAME FILE a IN STORE s TO b", "DYNSTATEMENT:RENAMEFILE(FILE a, STORE s, FILE b)"},
      {u"RENAME TABLE a TO b", "DYNSTATEMENT:RENAME#9(TABLE a, TABLE b)"},
      {u"ENABLE JOBS", "DYNSTATEMENT:ENABLE#4(nil)"},
      {u"DISABLE TRIGGERS ON t", "DYNSTATEMENT:DISABLE#12(nil, nil, TABLE t)"},
      {u"ENABLE TRIGGER tr ON t", "DYNSTATEMENT:ENABLE#12(TRIGGER tr, nil, TABLE t)"},
      {u"DISABLE JOB j", "DYNSTATEMENT:DISABLE#4(JOB j)"},
      {u"RESET SERVER SESSION STATISTICS 5", "DYNSTATEMENT:RESET#17(5)"},
      {u"RESET JOB j", "DYNSTATEMENT:RESET#4(JOB j)"},
  };
  // The temporary tree lives until the end of the full expression, so the raw pointer from get()
  // stays valid while Dump walks it. EXPECT_EQ lets the loop go on after a failure, and the
  // streamed statement says which row failed.
  for (const auto& [text, tree] : cases) EXPECT_EQ(Dump(Statement(text).get()), tree) << ToUtf8(text);
}

// A table statement has 17 slots: 0 is the table, 1 the AS query, 2 the FROM UPDATES source, 3 the
// list of definitions or changes, and 4 to 16 the table options. CREATE and ALTER share this
// layout, so ALTER TABLE t DESCRIPTION 'x' puts its text in slot 4 just as CREATE does.
TEST_F(ParserStatement, TablesWithEveryClause) {
  // Shapes depend on where a definition stands. A column has six slots in CREATE and eight in
  // ALTER, the added ones holding the position (AT 2, MOVE TO 1) and the restart value (RESTART
  // WITH 5). A constraint inside a column has six slots, one at table level seven, the last being
  // its description. A plain NOT NULL gives {nil, nil}, and ERROR CODE 10001 MESSAGE 'm' turns it
  // into {10001, 'm'}. ON DELETE NO ACTION leaves the same nil as no clause. COLLATE ends up in
  // the data type, as in VARCHAR:1.0(60, UNI).
  const TreeCase cases[] = {
      {u"CREATE TABLE \"StartupInfo\" (\"ID\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 2) "
       u"NOT NULL, \"Description\" VARCHAR(60) COLLATE \"UNI\" DEFAULT 'x' NOT NULL ERROR CODE 10001 MESSAGE 'm' "
       u"DESCRIPTION 'd', \"Total\" DECIMAL(19,2) COMPUTED ALWAYS AS a + b, \"Data\" BLOB COMPRESSION 6, \"Ref\" "
       u"INTEGER REFERENCES other (id) ON DELETE CASCADE, \"U\" CHAR(2) UNIQUE CHECK (U <> 'x') ERROR CODE 10002 "
       u"MESSAGE 'n', CONSTRAINT pk PRIMARY KEY (\"ID\") DESCRIPTION 'key', FOREIGN KEY (a, b) REFERENCES t2 (c, d) "
       u"ON UPDATE RESTRICT ON DELETE SET NULL) DESCRIPTION 'Startup' VERSION 1.0 READONLY UNENCRYPTED INDEX PAGE "
       u"SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 6 MAX ROW BUFFER SIZE 1 MAX "
       u"PUBLISH BUFFER SIZE 2 ATTRIBUTES 'a'",
       "DYNSTATEMENT:CREATE#9(TABLE StartupInfo, nil, nil, {+ {COLUMN ID(INTEGER:6.0, nil, IDENTITY {10, 2}, "
       "{nil, nil}, nil, nil)}, + {COLUMN Description(VARCHAR:1.0(60, UNI), nil, DEFAULT {'x'}, {10001, 'm'}, nil, "
       "'d')}, + {COLUMN Total(DECIMAL:9.0(19, 2), nil, COMPUTED {(a + b)}, nil, nil, nil)}, + {COLUMN "
       "Data(BLOB:3.0, {6}, nil, nil, nil, nil)}, + {COLUMN Ref(INTEGER:6.0, nil, nil, nil, "
       "{CONSTRAINT:FOREIGNKEY(nil, TABLE other, {COLUMN id}, nil, CASCADE, nil)}, nil)}, + {COLUMN "
       "U(CHAR:1.130(2, nil), nil, nil, nil, {CONSTRAINT:UNIQUE(nil, nil, nil, nil, nil, nil), CONSTRAINT:CHECK((U "
       "<> 'x'), nil, nil, nil, nil, {10002, 'n'})}, nil)}, + {CONSTRAINT:PRIMARYKEY pk({COLUMN ID}, nil, nil, nil, "
       "nil, nil, 'key')}, + {CONSTRAINT:FOREIGNKEY({COLUMN a, COLUMN b}, TABLE t2, {COLUMN c, COLUMN d}, RESTRICT, "
       "SETNULL, nil, nil)}}, 'Startup', 1.0, TRUE, FALSE, 8192, 1024, 1024, 6, 1, nil, nil, 2, 'a')"},
      {u"CREATE TEMPORARY TABLE t (a INTEGER DEFAULT X'00FF', LIKE s INCLUDING IDENTITY EXCLUDING DEFAULTS "
       u"INCLUDING TRIGGERS)",
       "DYNSTATEMENT:CREATE#9(TABLE#1 t, nil, nil, {+ {COLUMN a(INTEGER:6.0, nil, DEFAULT {X'00FF'}, nil, nil, "
       "nil)}, + {TABLE s({}, nil, nil, nil, nil, {})}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
       "nil)"},
      {u"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS a + b NOT NULL, b INTEGER GENERATED BY DEFAULT AS IDENTITY)",
       "DYNSTATEMENT:CREATE#9(TABLE t, nil, nil, {+ {COLUMN a(INTEGER:6.0, nil, GENERATED {(a + b)}, {nil, nil}, "
       "nil, nil)}, + {COLUMN b(INTEGER:6.0, nil, DEFAULTIDENTITY {nil, nil}, nil, nil, nil)}}, nil, nil, nil, nil, "
       "nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (b) ON UPDATE RESTRICT, c INTEGER REFERENCES s (d) ON DELETE NO "
       u"ACTION)",
       "DYNSTATEMENT:CREATE#9(TABLE t, nil, nil, {+ {COLUMN a(INTEGER:6.0, nil, nil, nil, "
       "{CONSTRAINT:FOREIGNKEY(nil, TABLE s, {COLUMN b}, RESTRICT, nil, nil)}, nil)}, + {COLUMN c(INTEGER:6.0, nil, "
       "nil, nil, {CONSTRAINT:FOREIGNKEY(nil, TABLE s, {COLUMN d}, nil, nil, nil)}, nil)}}, nil, nil, nil, nil, nil, "
       "nil, nil, nil, nil, nil, nil, nil, nil)"},
      {u"CREATE TABLE t AS (SELECT a FROM s) WITH NO DATA",
       "DYNSTATEMENT:CREATE#9(TABLE t, {(SELECT a FROM s), nil}, nil, {}, nil, nil, nil, nil, nil, nil, nil, nil, "
       "nil, nil, nil, nil, nil)"},
      {u"CREATE TABLE t AS SELECT a FROM s WITH DATA",
       "DYNSTATEMENT:CREATE#9(TABLE t, {(SELECT a FROM s ), {}}, nil, {}, nil, nil, nil, nil, nil, nil, nil, nil, "
       "nil, nil, nil, nil, nil)"},
      {u"CREATE TABLE t FROM UPDATES u IN STORE s",
       "DYNSTATEMENT:CREATE#9(TABLE t, nil, {UPDATES u, STORE s}, {}, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
       "nil, nil, nil, nil)"},
      {u"ALTER TABLE t DESCRIPTION 'x'",
       "DYNSTATEMENT:ALTER#9(TABLE t, nil, nil, {}, 'x', nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
      {u"ALTER TABLE t ADD COLUMN c INTEGER AT 2, ALTER c AS BIGINT, ALTER COLUMN c SET 0, ALTER c DROP DEFAULT, "
       u"ALTER c MOVE TO 1, ALTER c DESCRIPTION 'd', ALTER c RESTART WITH 5, RENAME c TO d, DROP e",
       "DYNSTATEMENT:ALTER#9(TABLE t, nil, nil, {+ {COLUMN c(INTEGER:6.0, nil, nil, nil, nil, nil, 2, nil)}, ALTER "
       "{COLUMN c(BIGINT:7.0, nil, nil, nil, nil, nil, nil, nil)}, ALTER {COLUMN:SETDEFAULT c(nil, nil, DEFAULT {0}, "
       "nil, nil, nil, nil, nil)}, ALTER {COLUMN:DROPDEFAULT c(nil, nil, nil, nil, nil, nil, nil, nil)}, ALTER "
       "{COLUMN:MOVECOLUMN c(nil, nil, nil, nil, nil, nil, 1, nil)}, ALTER {COLUMN:SETDESC c(nil, nil, nil, nil, "
       "nil, 'd', nil, nil)}, ALTER {COLUMN:RESTARTIDENTITY c(nil, nil, nil, nil, nil, nil, nil, 5)}, RENAME {COLUMN "
       "c(COLUMN d)}, DROP {COLUMN e}}, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
      {u"ALTER TABLE t ADD CONSTRAINT k UNIQUE (a), ALTER CONSTRAINT k DESCRIPTION 'x', ALTER CONSTRAINT k AS "
       u"CHECK (a > 0), RENAME CONSTRAINT k TO l, DROP CONSTRAINT l",
       "DYNSTATEMENT:ALTER#9(TABLE t, nil, nil, {+ {CONSTRAINT:UNIQUE k({COLUMN a}, nil, nil, nil, nil, nil, nil)}, "
       "ALTER {CONSTRAINT:SETDESC k(nil, nil, nil, nil, nil, nil, 'x')}, ALTER {CONSTRAINT:CHECK k((a > 0), nil, nil, "
       "nil, nil, nil, nil)}, RENAME {CONSTRAINT k(CONSTRAINT l)}, DROP {CONSTRAINT l}}, nil, nil, nil, nil, nil, "
       "nil, nil, nil, nil, nil, nil, nil, nil)"},
  };
  for (const auto& [text, tree] : cases) EXPECT_EQ(Dump(Statement(text).get()), tree) << ToUtf8(text);
  // Source texts: default values keep the X of hexadecimal literals, CHECK keeps its condition.
  TNOXExprTree table = Statement(u"CREATE TABLE t (a INTEGER DEFAULT X'00FF' CHECK (a > 0))");
  // Slot 3 is the definition list, its first child is the "+" entry, and the child of that entry
  // is the column. The pointer borrows from table, which has to stay alive for the checks that
  // follow.
  const TNOXExprToken* column = table->Argument(3)->Argument(0)->Argument(0);
  // Slot 2 of a column is its default. The kept text is the source as written, including the blank
  // that separates the literal from CHECK, so the trailing space in the expected string is
  // intended.
  EXPECT_EQ(ToUtf8(column->Argument(2)->TokenConstant()), "X'00FF' ");
  // Slot 4 holds the constraints written inside the column, here just the CHECK. Its text keeps
  // the parentheses of the condition.
  EXPECT_EQ(ToUtf8(column->Argument(4)->Argument(0)->TokenConstant()), "(a > 0)");
}

// The routine sits in slot 0 of the statement, and its own slot 5 is the BEGIN ... END block. A
// routine with EXTERNAL NAME has the module in slot 4 and nil in slot 5, so the body can be absent
// from a valid routine.
TEST_F(ParserStatement, JobsTriggersAndRoutines) {
  // The schedule is kept by position. Weekdays are a list of seven and months a list of twelve
  // with nil for those not named, so ON Mon, Wed gives {Mon, nil, Wed, nil, nil, nil, nil} and OF
  // Dec fills the twelfth place. The CLAUSE number tells the kind of schedule: 1 for DAILY, 3 for
  // MONTHLY, 8 for EVERY 5 MINUTES, whose 5 goes to slot 5. LAST Fri becomes 5(5). An UPDATE
  // trigger gets OldRow and NewRow as row variables in slot 1 of its routine, although the text
  // never declares them.
  const TreeCase cases[] = {
      {u"CREATE JOB j RUN AS u FROM DATE '2019-01-01' TO DATE '2019-12-31' MONTHLY ON LAST Fri OF Dec BETWEEN TIME "
       u"'08:00' AND TIME '17:00' CATEGORY 'c' BEGIN END DESCRIPTION 'd'",
       "DYNSTATEMENT:CREATE#4(JOB j({}, nil, nil, nil, nil, BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, nil, nil)), USER "
       "u, 2019-01-01, 2019-12-31, CLAUSE#3, nil, nil, nil, 5(5), {nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
       "nil, Dec}, 08:00, 17:00, 'c', 'd', nil, nil)"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 DAILY BETWEEN 1 AND 2 BEGIN END",
       "DYNSTATEMENT:CREATE#4(JOB j({}, nil, nil, nil, nil, BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, nil, nil)), USER "
       "u, 1, 2, CLAUSE#1, nil, nil, nil, nil, nil, 1, 2, nil, nil, nil, nil)"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 5 MINUTES ON Mon, Wed BETWEEN 1 AND 2 BEGIN END",
       "DYNSTATEMENT:CREATE#4(JOB j({}, nil, nil, nil, nil, BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, nil, nil)), USER "
       "u, 1, 2, CLAUSE#8, 5, {Mon, nil, Wed, nil, nil, nil, nil}, nil, nil, nil, 1, 2, nil, nil, nil, nil)"},
      {u"CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t AT 1 WHEN OldRow.a <> NewRow.a BEGIN END DESCRIPTION 'x'",
       "DYNSTATEMENT:CREATE#12(TRIGGER:BEFOREUPDATE tr({}, {ROWVARIABLE OldRow, ROWVARIABLE#1 NewRow}, nil, nil, "
       "nil, BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, nil, nil)), {COLUMN a, COLUMN b}, TABLE t, 1, {(OldRow.a <> "
       "NewRow.a)}, 'x')"},
      {u"CREATE FUNCTION f (a INTEGER, OUT b VARCHAR(10) DESCRIPTION 'x') RETURNS INTEGER BEGIN RETURN a; END",
       "DYNSTATEMENT:CREATE#2(FUNCTION f({PARAM:INPUT a(INTEGER:6.0, nil), PARAM:OUTPUT b(VARCHAR:1.0(10, nil), "
       "'x')}, nil, {PARAM:RESULT Result(INTEGER:6.0)}, nil, nil, BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, "
       "CONTROL:RETURN(a), nil)), nil, nil, nil)"},
      {u"ALTER PROCEDURE p () EXTERNAL NAME m VERSION 2",
       "DYNSTATEMENT:ALTER#7(PROCEDURE p({}, nil, nil, nil, MODULE m, nil), nil, 2, nil)"},
  };
  for (const auto& [text, tree] : cases) EXPECT_EQ(Dump(Statement(text).get()), tree) << ToUtf8(text);
}

// A routine definition keeps a text of the routine alone, which has to parse again through the
// matching entry point and give the same name and body. This test guards that round trip: a change
// to how the text is built needs the same change in the entry point that reads it.
TEST_F(ParserStatement, RoutineTextsReadBackThroughTheirEntryPoints) {
  struct RoutineCase {
    const char16_t* Text;
    // The text expected on the statement node, which is not a plain copy of the source: f comes
    // back as "f", and clauses outside the routine, such as DESCRIPTION, are left out.
    const char* Routine;
    // Pointer to the parser method that reads this kind of routine. It has to match the first word
    // of Routine, because each kind has its own entry point.
    Entry Read;
  };
  // Jobs and triggers keep just the kind, the quoted name, a CRLF and the block, so the schedule
  // or the trigger event is gone from the text. Functions and procedures keep their parameters,
  // and RETURNS or EXTERNAL NAME, as well. Names with an embedded quote are included because the
  // quote must be doubled again when the name is written out: a"b has to become "a""b". The
  // function text ends in a blank because DESCRIPTION followed it in the source.
  const RoutineCase cases[] = {
      {u"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN RETURN a; END DESCRIPTION 'd'",
       "FUNCTION \"f\" (a INTEGER) RETURNS INTEGER BEGIN RETURN a; END ", &TNOXExprParser::ParseFunctionRoutine},
      {u"CREATE PROCEDURE \"p\"\"q\" () EXTERNAL NAME m", "PROCEDURE \"p\"\"q\" () EXTERNAL NAME m",
       &TNOXExprParser::ParseProcedureRoutine},
      {u"CREATE JOB \"a\"\"b\" RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 BEGIN USE d; END",
       "JOB \"a\"\"b\"\r\nBEGIN USE d; END", &TNOXExprParser::ParseJobRoutine},
      {u"CREATE TRIGGER tr ERROR ALL ON t BEGIN RETRY; END", "TRIGGER \"tr\"\r\nBEGIN RETRY; END",
       &TNOXExprParser::ParseTriggerRoutine},
  };
  // The kept text of the trigger no longer says ERROR ALL, so the reader cannot tell from it that
  // RETRY is permitted; the caller has to say so with poAllowRetry. USE in the job body is allowed
  // the same way. One set serves all four entry points, since the added permissions do not disturb
  // bodies that have no use for them.
  const TNOXParseOptions routineOptions{poCheckEndRoutine, poAllowDatabaseUse, poAllowRetry};
  for (const auto& [text, routine, read] : cases) {
    TNOXExprTree statement = Statement(text);
    EXPECT_EQ(ToUtf8(statement->TokenConstant()), routine) << ToUtf8(text);
    // Reads the text taken from the node and not the Routine literal, so the check covers what the
    // parser really stored.
    TNOXExprTree reread = Parse(read, statement->TokenConstant(), routineOptions);
    // The entry point returns the routine itself, whereas the statement holds it in slot 0, which
    // is why the two paths differ by one step. Slot 5 is the body. For the EXTERNAL NAME procedure
    // there is no body, so this comparison has to accept two absent trees as equal.
    EXPECT_TRUE(CompareExprTree(reread->Argument(5), statement->Argument(0)->Argument(5))) << routine;
    // The name is compared after parsing, so "p""q" must come back as the same name it started
    // from and not gain or lose a quote.
    EXPECT_EQ(reread->Name(), statement->Argument(0)->Name());
  }
}

// GRANT and REVOKE split by form: with ON they list privileges and the receivers are
// AUTHORIZATION, because bob and Administrators are not told apart as user or role here. Without
// ON the words are roles and the receivers are USER.
TEST_F(ParserStatement, AdministrationStatements) {
  // Tables named in BACKUP and PUBLISH take the database of the statement, so TABLES t1 on
  // database d gives TABLE d:t1. INCLUDE CATALOG ONLY fills two slots with TRUE, and INCLUDE
  // CATALOG fills the first and leaves the second nil. A choice is held as a clause number, and
  // zero prints as {}: BY ROW is CLAUSE#1, BY COLUMN is {}. For IMPORT and EXPORT, no ENCODING
  // gives CLAUSE#-1, ANSI gives {} and UNICODE gives CLAUSE#1, while FORMAT XML shows as #1 on the
  // operator. MAX ROWS accepts a negative number.
  const TreeCase cases[] = {
      {u"GRANT Administrators TO bob", "DYNSTATEMENT:GRANTROLES({ROLE Administrators}, {USER bob})"},
      {u"GRANT SELECT, INSERT ON TABLE t TO bob, Administrators",
       "DYNSTATEMENT:GRANTPRIVILEGES({PRIVILEGE SELECT, PRIVILEGE INSERT}, TABLE t, {AUTHORIZATION bob, "
       "AUTHORIZATION Administrators})"},
      {u"REVOKE ALL PRIVILEGES ON DATABASE d FROM bob",
       "DYNSTATEMENT:REVOKEPRIVILEGES({PRIVILEGE ALL}, DATABASE d, {AUTHORIZATION bob})"},
      {u"REVOKE r1, r2 FROM bob", "DYNSTATEMENT:REVOKEROLES({ROLE r1, ROLE r2}, {USER bob})"},
      {u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES",
       "DYNSTATEMENT:BACKUPDB(DATABASE d, BACKUP b, STORE s, nil, nil, nil, TRUE, TRUE, TRUE)"},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES t1, t2 DESCRIPTION 'x' COMPRESSION 5",
       "DYNSTATEMENT:BACKUPDB(DATABASE d, BACKUP b, STORE s, {TABLE d:t1, TABLE d:t2}, 'x', 5, nil, nil, nil)"},
      {u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG RESET PUBLISHED TABLES",
       "DYNSTATEMENT:RESTOREDB(DATABASE d, BACKUP b, STORE s, nil, TRUE, nil, TRUE)"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ';'", "DYNSTATEMENT:COMPAREDB(DATABASE a, DATABASE b, ';')"},
      {u"MIGRATE DATABASE FROM m", "DYNSTATEMENT:MIGRATEDB(MIGRATOR m, {}, nil)"},
      {u"MIGRATE DATABASE FROM m USING a = 1, b = 'x' WITH DATA",
       "DYNSTATEMENT:MIGRATEDB(MIGRATOR m, {CLAUSE [PARAM a = 1], CLAUSE [PARAM b = 'x']}, {})"},
      {u"SET INFORMATION COLLATE TO", "DYNSTATEMENT:INFOCOLLATE(nil)"},
      {u"SET INFORMATION COLLATE TO \"UNI\"", "DYNSTATEMENT:INFOCOLLATE(UNI)"},
      {u"SET MIGRATOR TO m USING a = 1", "DYNSTATEMENT:SETMIGRATOR(MIGRATOR m, {CLAUSE [PARAM a = 1]})"},
      {u"SET BACKUPS STORE TO s", "DYNSTATEMENT:BACKUPSSTORE(STORE s)"},
      {u"SET FILES STORE TO s", "DYNSTATEMENT:FILESSTORE(STORE s)"},
      {u"SET UPDATES STORE TO s", "DYNSTATEMENT:UPDATESSTORE(STORE s)"},
      {u"PUBLISH DATABASE d TABLES t1, t2 BY ROW",
       "DYNSTATEMENT:PUBLISH(DATABASE d, {TABLE d:t1, TABLE d:t2}, CLAUSE#1)"},
      {u"PUBLISH DATABASE d BY COLUMN", "DYNSTATEMENT:PUBLISH(DATABASE d, nil, {})"},
      {u"UNPUBLISH DATABASE d", "DYNSTATEMENT:UNPUBLISH(DATABASE d, nil)"},
      {u"SAVE UPDATES FOR DATABASE d AS u TO STORE s IF NOT EMPTY",
       "DYNSTATEMENT:SAVEDBUPDATES(DATABASE d, UPDATES u, STORE s, nil, nil, nil, {})"},
      {u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s IGNORE MISSING UPDATES DISABLE TRIGGERS",
       "DYNSTATEMENT:LOADDBUPDATES(DATABASE d, UPDATES u, STORE s, nil, {}, {})"},
      {u"IMPORT TABLE t FROM f IN STORE s",
       "DYNSTATEMENT:IMPORTTABLE(TABLE t, FILE f, STORE s, nil, CLAUSE#-1, nil, nil, nil, nil, nil, nil, nil, nil)"},
      {u"IMPORT TABLE a.b FROM f IN STORE s FORMAT XML ENCODING ANSI USE HEADERS",
       "DYNSTATEMENT:IMPORTTABLE#1(TABLE a:b, FILE f, STORE s, nil, {}, nil, nil, nil, nil, nil, nil, {}, nil)"},
      {u"EXPORT TABLE t TO f IN STORE s (a, b) FORMAT DELIMITED ENCODING UNICODE DELIMITER CHAR ',' QUOTE CHAR '\"' "
       u"DATE FORMAT 'yyyy' INCLUDE HEADERS MAX ROWS -5",
       "DYNSTATEMENT:EXPORTTABLE(TABLE t, FILE f, STORE s, {COLUMN a, COLUMN b}, CLAUSE#1, ',', '\"', 'yyyy', nil, "
       "nil, nil, {}, -5)"},
      {u"REPAIR TABLE t STRUCTURE ONLY STATISTICS", "DYNSTATEMENT:REPAIRTABLE(TABLE t, {}, {})"},
      {u"VERIFY TABLE t", "DYNSTATEMENT:VERIFYTABLE(TABLE t, nil)"},
      {u"OPTIMIZE TABLE t USING i", "DYNSTATEMENT:OPTIMIZETABLE(TABLE t, INDEX i)"},
      {u"EMPTY TABLE t IGNORE CONSTRAINTS", "DYNSTATEMENT:EMPTYTABLE(TABLE t, {})"},
      {u"DISCONNECT SERVER SESSION 5", "DYNSTATEMENT:DISCONNECTSESSION(5)"},
      {u"REMOVE SERVER SESSION 5", "DYNSTATEMENT:REMOVESESSION(5)"},
      {u"COPY FILE a IN STORE s TO b IN STORE t", "DYNSTATEMENT:COPYFILE(FILE a, STORE s, FILE b, STORE t)"},
      {u"DELETE FILE f FROM STORE s", "DYNSTATEMENT:DELETEFILE(FILE f, STORE s)"},
  };
  for (const auto& [text, tree] : cases) EXPECT_EQ(Dump(Statement(text).get()), tree) << ToUtf8(text);
}

// INSERT, UPDATE and DELETE each wrap a query node in slot 0, and the table they change is the
// first entry of that query's from list. Slot 2 holds the columns and slot 3 the values. These
// checks read slots directly, so they also pin which slots are null and which are empty lists.
TEST_F(ParserStatement, RowStatementsFillTheirTargetQuery) {
  TNOXExprTree insert = Statement(u"insert into t values (1)");
  // Borrowed from insert. The variable is later pointed at the queries of update and remove, and
  // each of those trees stays in scope until the test ends.
  const TNOXExprToken* query = insert->Argument(0);
  EXPECT_EQ(insert->TokenOperator(), toINSERT);
  // INSERT has seven slots where UPDATE and DELETE have eight, so code that handles all three
  // cannot assume one length.
  EXPECT_EQ(query->NumArguments(), 7);
  // Leaving out the column list gives an empty list, not null. DELETE differs: its slot 2 is null.
  EXPECT_EQ(Dump(query->Argument(2)), "{}");
  EXPECT_EQ(Dump(query->Argument(3)), "{ROW(1)}");
  // Slot 4 is the SELECT source. It is null here because the values come from VALUES.
  EXPECT_EQ(query->Argument(4), nullptr);
  // The target has a joins list even though a target cannot be followed by joins here; it is
  // present and empty.
  EXPECT_EQ(Dump(query->Argument(kQueryFromList)->Argument(0)->Argument(kTableJoins)), "{}");

  // Each parenthesised group becomes its own ROW in source order. A qualified column such as x.a
  // keeps its qualifier, and a ? parameter is accepted, unlike in a view definition, where it is
  // an error. The closing semicolon is optional.
  TNOXExprTree rows = Statement(u"INSERT INTO t (x.a, b) VALUES (1, ?), (3, 4);");
  EXPECT_EQ(Dump(rows->Argument(0)->Argument(2)), "{x.a, b}");
  EXPECT_EQ(Dump(rows->Argument(0)->Argument(3)), "{ROW(1, ?), ROW(3, 4)}");

  // The column list before the query matters. Right after the table name a parenthesis opens a
  // column list, so INSERT INTO t (SELECT x FROM s) takes SELECT for a column and fails at x in
  // column 23. With (a,b) given first, the second parenthesis can hold the query.
  TNOXExprTree select = Statement(u"INSERT INTO t (a,b) (SELECT x,y FROM s)");
  EXPECT_TRUE(select->Argument(0)->Argument(4)->Parentheses());
  // With a SELECT source the row list is empty rather than null, so slot 4 is what shows which
  // source was used.
  EXPECT_EQ(Dump(select->Argument(0)->Argument(3)), "{}");

  // The assignments are split into two parallel lists: slot 2 holds the columns and slot 3 the
  // values, so a pairs with 1 and b with ?. Their order must stay in step. The alias x needs no
  // AS.
  TNOXExprTree update = Statement(u"UPDATE t x SET a = 1, b = ? WHERE c > 0");
  query = update->Argument(0);
  EXPECT_EQ(query->NumArguments(), 8);
  EXPECT_EQ(ToUtf8(query->Argument(kQueryFromList)->Argument(0)->CorrelationName()), "x");
  EXPECT_EQ(Dump(query->Argument(2)), "{a, b}");
  EXPECT_EQ(Dump(query->Argument(3)), "{1, ?}");
  // The condition is wrapped in a list node, so the comparison is one level below the WHERE slot.
  EXPECT_EQ(Dump(query->Argument(kQueryWhere)), "{(c > 0)}");

  TNOXExprTree remove = Statement(u"DELETE FROM Sales.t AS y");
  query = remove->Argument(0);
  // Same length as for UPDATE, so the WHERE slot can be read the same way in both, although DELETE
  // has no columns or values.
  EXPECT_EQ(query->NumArguments(), 8);
  EXPECT_EQ(query->Argument(2), nullptr);
  // No WHERE clause leaves null, which has to be checked before going down to the condition.
  EXPECT_EQ(query->Argument(kQueryWhere), nullptr);
  const TNOXExprToken* table = query->Argument(kQueryFromList)->Argument(0);
  // A database qualifier is accepted on the target of a row statement. Definitions differ: DROP
  // TABLE db.t is rejected at the dot.
  EXPECT_EQ(ToUtf8(table->DatabaseName()), "Sales");
  EXPECT_EQ(ToUtf8(table->CorrelationName()), "y");
}

TEST_F(ParserStatement, LineTerminatorAndEndOfText) {
  // Adds the requirement to the usual statement options instead of replacing them. With the option
  // alone, DROP might not be allowed at all, and the test would report a different error.
  const TNOXParseOptions required = test::kStatementOptions + TNOXParseOptions{poRequireLineTerm};
  EXPECT_EQ(StatementError(u"DROP ROLE r;"), "no error");
  EXPECT_EQ(StatementError(u"DROP ROLE r;", required), "no error");
  // The text has ended, so the column is that of its last character, 11, and not one past it.
  EXPECT_EQ(StatementError(u"DROP ROLE r", required), "1:11 Missing ;");
  // One call reads one statement. The semicolon in column 12 closes it, and the next word, DROP in
  // column 14, is reported rather than parsed.
  EXPECT_EQ(StatementError(u"DROP ROLE r; DROP ROLE s"), "1:14 Expected end of expression but instead found DROP");
  // The new terminator stays set on FExpr and applies to later parses through it, so further cases
  // that expect a semicolon belong above this line.
  FExpr.SetLineTerm(u'!');
  EXPECT_EQ(StatementError(u"DROP ROLE r!", required), "no error");
}

// Messages are compared in full, including the order of the words after Expected, so adding a
// keyword to the grammar changes the rows that list the choices at that point. Found words are
// quoted as they were written: the second month in "Jan, jan" is reported as jan, which also shows
// that duplicates are matched without regard to case.
TEST_F(ParserStatement, ErrorTexts) {
  // The choices listed are those still open at that point. After INCLUDING IDENTITY a second
  // IDENTITY is refused and no longer offered. ON UPDATE has to come before ON DELETE: after ON
  // DELETE CASCADE the ON in column 62 is read as the start of a new constraint, while after ON
  // UPDATE CASCADE just DELETE can follow ON. Dependent clauses work alike: ONLY is refused once
  // TABLES is given, and RETRY and ERRORCODE are accepted in an ERROR trigger but not in an AFTER
  // one. Day names are the short forms, so Mon is a day and Monday is not.
  const ErrorCase cases[] = {
      {u"CREATE DATABASE d", "1:17 Missing IN"},
      {u"CREATE DATABASE d ENCRYPTED", "1:19 Expected IN but instead found ENCRYPTED"},
      {u"CREATE DATABASE d IN MEMORY ENCRYPTED", "1:37 Missing CATALOG"},
      {u"ALTER USER u DESCRIPTION 'x'", "1:14 Expected PASSWORD but instead found DESCRIPTION"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 WEEKLY BETWEEN 1 AND 2 BEGIN END",
       "1:42 Expected ON but instead found BETWEEN"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 5 SECONDS BETWEEN 1 AND 2 BEGIN END",
       "1:43 Expected DAYS, WEEKS but instead found SECONDS"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON Fri OF Dec BETWEEN 1 AND 2 BEGIN END",
       "1:46 Expected DAY, FIRST, SECOND, THIRD, FOURTH, LAST but instead found Fri"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON FIRST Monday OF Dec BETWEEN 1 AND 2 BEGIN END",
       "1:52 Invalid expression Monday found, a day must be specified"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON DAY 1 OF Jan, jan BETWEEN 1 AND 2 BEGIN END",
       "1:60 Invalid expression jan found, duplicate month specified"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON DAY 1 OF BETWEEN 1 AND 2 BEGIN END",
       "1:55 Invalid expression BETWEEN found, at least one month must be specified"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 DAILY ON Mon, mon BETWEEN 1 AND 2 BEGIN END",
       "1:49 Invalid expression mon found, duplicate day specified"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 DAILY ON Monday BETWEEN 1 AND 2 BEGIN END",
       "1:44 Invalid expression Monday found, at least one day must be specified"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 SOMETIMES BETWEEN 1 AND 2 BEGIN END",
       "1:35 Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START but instead found SOMETIMES"},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 1 AND 2 BEGIN USE d; END DESCRIPTION", "1:83 Missing expression"},
      {u"CREATE TRIGGER tr AFTER INSERT OF a ON t BEGIN END", "1:32 Expected ON but instead found OF"},
      {u"CREATE TRIGGER tr LATER INSERT ON t BEGIN END", "1:19 Expected BEFORE, AFTER, ERROR but instead found LATER"},
      {u"CREATE TRIGGER tr AFTER SELECT ON t BEGIN END",
       "1:25 Expected ALL, INSERT, UPDATE, DELETE, LOAD UPDATE but instead found SELECT"},
      {u"CREATE TRIGGER tr AFTER LOAD ON t BEGIN END", "1:30 Expected UPDATE but instead found ON"},
      {u"CREATE TRIGGER tr AFTER INSERT ON t BEGIN RETRY; END",
       "1:43 Invalid expression RETRY found, exception handling statements and functions not allowed"},
      {u"CREATE TRIGGER tr ERROR INSERT ON t WHEN ERRORCODE() = 1 BEGIN RETRY; END", "no error"},
      {u"CREATE TRIGGER tr AFTER INSERT ON t WHEN ERRORCODE() = 1 BEGIN END",
       "1:42 Invalid expression ERRORCODE found, exception handling statements and functions not allowed"},
      {u"CREATE TABLE t AS SELECT a FROM s", "1:33 Missing WITH"},
      {u"CREATE TABLE t (a INTEGER, LIKE s INCLUDING IDENTITY INCLUDING IDENTITY)",
       "1:64 Expected DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found IDENTITY"},
      {u"CREATE TABLE t (a INTEGER COMPUTED ALWAYS AS MyFunc(x))",
       "1:46 Invalid expression MyFunc found, user-defined function references not allowed"},
      {u"CREATE TABLE t (a INTEGER COMPUTED AS 1)", "1:36 Expected ALWAYS but instead found AS"},
      {u"CREATE TABLE t (a INTEGER GENERATED SOMETIMES)", "1:37 Expected ALWAYS, BY but instead found SOMETIMES"},
      {u"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY (INCREMENT BY 2))",
       "1:57 Expected START but instead found INCREMENT"},
      {u"CREATE TABLE t (a INTEGER NOT 5)", "1:31 Expected NULL but instead found 5"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (b) ON DELETE CASCADE ON UPDATE CASCADE)",
       "1:62 Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found ON"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (b) ON UPDATE CASCADE ON INSERT CASCADE)",
       "1:65 Expected DELETE but instead found INSERT"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (b) ON INSERT CASCADE)",
       "1:47 Expected UPDATE, DELETE but instead found INSERT"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (b) ON DELETE SET x)",
       "1:58 Expected NULL, DEFAULT but instead found x"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (b) ON DELETE KEEP)",
       "1:54 Expected CASCADE, SET, RESTRICT, NO but instead found KEEP"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s.x (b))",
       "1:39 Invalid expression . found, schema qualifier not allowed"},
      {u"CREATE TABLE t (a INTEGER PRIMARY KEY (a))",
       "1:39 Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found ("},
      {u"CREATE TABLE t (a INTEGER, REFERENCES s (b))", "1:39 Expected data type but instead found s"},
      {u"CREATE TABLE t (a INTEGER, PRIMARY KEY)", "1:39 Expected ( but instead found )"},
      {u"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 4096 MAX ROW BUFFER SIZE 8192",
       "1:57 Expected INDEX but instead found ROW"},
      {u"CREATE TABLE t (a INTEGER) PUBLISH SIZE 5", "1:36 Expected BLOCK, COMPRESSION but instead found SIZE"},
      {u"CREATE TABLE t (a INTEGER) INDEX SIZE 5", "1:34 Expected PAGE but instead found SIZE"},
      {u"CREATE TABLE a.b (a INTEGER)", "1:15 Invalid expression . found, schema qualifier not allowed"},
      {u"ALTER TABLE t ALTER COLUMN c SET DEFAULT 0", "1:42 Expected end of expression but instead found 0"},
      {u"ALTER TABLE t ALTER COLUMN c CHANGE",
       "1:30 Expected SET, DROP, MOVE, DESCRIPTION, RESTART but instead found CHANGE"},
      {u"ALTER TABLE t ADD a INTEGER,", "1:28 Missing ADD, ALTER, RENAME, DROP"},
      {u"ALTER TABLE t ALTER c AS INTEGER AT 1", "1:34 Expected end of expression but instead found AT"},
      {u"ALTER TABLE t ALTER CONSTRAINT c NAME", "1:34 Expected AS, DESCRIPTION but instead found NAME"},
      {u"ALTER TABLE t DROP PRIMARY KEY", "1:20 Expected CONSTRAINT but instead found PRIMARY"},
      {u"CREATE VIEW v AS SELECT a FROM t WITH OPTION", "1:39 Expected CHECK but instead found OPTION"},
      {u"CREATE VIEW v AS SELECT a FROM t WHERE a = ?",
       "1:44 Invalid expression ? found, dynamic parameter references not allowed"},
      {u"CREATE TEMPORARY VIEW v AS SELECT 1", "1:18 Expected TABLE but instead found VIEW"},
      {u"CREATE TEXT x", "1:13 Expected INDEX, FILTER but instead found x"},
      {u"CREATE SEQUENCE s",
       "1:8 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, "
       "TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found SEQUENCE"},
      {u"ALTER TEXT FILTER f TYPE 'y'", "1:21 Expected end of expression but instead found TYPE"},
      {u"ALTER MODULE m DESCRIPTION 'x'", "1:16 Expected PATH but instead found DESCRIPTION"},
      {u"DROP DATABASE d KEEP", "1:20 Missing CONTENTS"},
      {u"DROP TEXT INDEX i", "1:11 Expected FILTER but instead found INDEX"},
      {u"DROP TABLE db.t", "1:14 Invalid expression . found, schema qualifier not allowed"},
      {u"DROP INDEX i ON t", "1:14 Expected FROM but instead found ON"},
      {u"DROP SEQUENCE s",
       "1:6 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, "
       "FUNCTION, PROCEDURE, STORE but instead found SEQUENCE"},
      {u"RENAME SEQUENCE s TO t",
       "1:8 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, "
       "FUNCTION, PROCEDURE, STORE, FILE but instead found SEQUENCE"},
      {u"RENAME TABLE a b", "1:16 Expected TO but instead found b"},
      {u"RENAME USER 'a' TO b", "1:13 Expected user name but instead found 'a'"},
      {u"ENABLE ALL", "1:8 Expected TRIGGER, TRIGGERS, JOB, JOBS but instead found ALL"},
      {u"RESET ALL", "1:7 Expected SERVER SESSION STATISTICS, JOB but instead found ALL"},
      {u"CREATE STORE s AS CLOUD", "1:19 Expected LOCAL, REMOTE but instead found CLOUD"},
      {u"CREATE STORE s AS REMOTE PORT 1", "1:26 Expected ADDRESS, HOST but instead found PORT"},
      {u"CREATE STORE s AS REMOTE HOST 'h' ADDRESS 1", "1:35 Expected PORT, SERVICE but instead found ADDRESS"},
      {u"INSERT INTO t (SELECT x FROM s)", "1:23 Expected ) but instead found x"},
      {u"INSERT INTO t SELECT * INTO x FROM s", "1:24 Invalid expression INTO found, INTO clause not allowed"},
      {u"INSERT INTO t DEFAULT VALUES", "1:15 Expected VALUES, SELECT but instead found DEFAULT"},
      {u"DELETE t", "1:8 Expected FROM, FILE but instead found t"},
      {u"MERGE INTO t",
       "1:1 Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, "
       "SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, "
       "SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE but instead found MERGE"},
      {u"",
       "1:1 Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, "
       "SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, "
       "SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE"},
      {u"GRANT ALL ON TABLE t TO bob", "1:11 Expected PRIVILEGES but instead found ON"},
      {u"GRANT SELECT, FLY ON TABLE t TO bob",
       "1:15 Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE but "
       "instead found FLY"},
      {u"GRANT SELECT ON SCHEMA s TO bob",
       "1:17 Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found SCHEMA"},
      {u"REVOKE r TO bob", "1:10 Expected FROM but instead found TO"},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES t INCLUDE CATALOG ONLY",
       "1:60 Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES clause is not "
       "specified"},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES x.t", "1:43 Invalid expression . found, schema qualifier not allowed"},
      {u"RESTORE DATABASE d FROM b IN STORE s RESET PUBLISHED TABLES",
       "1:38 Expected end of expression but instead found RESET"},
      {u"SET TIMEOUT TO 5", "1:5 Expected BACKUPS, FILES, UPDATES but instead found TIMEOUT"},
      {u"PUBLISH DATABASE d BY CELL", "1:23 Expected COLUMN, ROW but instead found CELL"},
      {u"SAVE UPDATES FOR DATABASE d AS u TO STORE s IF EMPTY", "1:48 Expected NOT but instead found EMPTY"},
      {u"IMPORT TABLE t FROM f IN STORE s FORMAT XML DELIMITER CHAR ','",
       "1:45 Expected end of expression but instead found DELIMITER"},
      {u"IMPORT TABLE t FROM f IN STORE s FORMAT JSON", "1:41 Expected DELIMITED, XML but instead found JSON"},
      {u"IMPORT TABLE t FROM f IN STORE s ENCODING UTF8", "1:43 Expected AUTO, ANSI, UNICODE but instead found UTF8"},
      {u"REPAIR TABLE t STATISTICS STRUCTURE ONLY", "1:27 Expected end of expression but instead found STRUCTURE"},
      {u"DISCONNECT SESSION 5", "1:12 Expected SERVER but instead found SESSION"},
      {u"COPY FILE a IN STORE s TO b IN t", "1:32 Expected STORE but instead found t"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(StatementError(text), error) << ToUtf8(text);
  // With an empty option set, the entry point refuses query expressions. The same text under the
  // usual options is a valid statement start, as the list in the MERGE row shows.
  EXPECT_EQ(StatementError(u"SELECT 1", {}), "1:1 Invalid expression SELECT found, query expression not allowed");
  // TABLE at the start is taken as a query expression, so it gets the same refusal as SELECT and
  // not the list of statement keywords. The lower-case spelling is kept in the message.
  EXPECT_EQ(StatementError(u"table t", {}), "1:1 Invalid expression table found, query expression not allowed");
}

// Once a password has been read, an error in the rest of the statement must not repeat any source
// text, because what follows may be part of the password itself. The message then carries a fixed
// note in place of the found word.
TEST_F(ParserStatement, ErrorsAfterAPasswordDoNotQuoteTheText) {
  // In 'it's' the literal ends after it, and the rest of the intended password becomes loose text
  // that an ordinary message would quote. The others put the error on a second literal, on a
  // misspelt clause, after a later store clause, and on a second encryption clause that carries
  // its own password.
  const char16_t* texts[] = {
      u"CREATE USER u PASSWORD 'it's'",
      u"ALTER USER u PASSWORD 'secret' 'more'",
      u"CREATE USER u PASSWORD 'secret' DESCRIPTON 'x'",
      u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'secret' STORE r TIMEOUT x.",
      u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTED WITH PASSWORD 'e' "
      u"ENCRYPTION PASSWORD 'secret'",
  };
  for (const char16_t* text : texts) {
    const std::string error = StatementError(text);
    // Guards the checks below: if a text began to parse, the searches for leaked words would pass
    // without testing anything.
    EXPECT_NE(error, "no error") << ToUtf8(text);
    // The note must be there, so an error that merely happens not to contain the password is not
    // enough.
    EXPECT_NE(error.find("(text not shown)"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    // Covers the first text, whose literal is cut to it. The search runs on all five messages, so
    // new wording that contains these two letters, even inside a word such as "with", fails here
    // although nothing leaked.
    EXPECT_EQ(error.find("it"), std::string::npos) << error;
  }
  // A statement without a password still names what it found, also after a failed one.
  EXPECT_EQ(StatementError(u"CREATE ROLE r DESCRIPTON 'x'"), "1:15 Expected end of expression but instead found DESCRIPTON");
}

}  // namespace
}  // namespace nox
