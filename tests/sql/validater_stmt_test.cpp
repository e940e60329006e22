// Statement validation: INSERT, UPDATE and DELETE against their target table, column definitions,
// and the constant clauses of definitions and administration statements.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxtype.h"
#include "tree_dump.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using test::Dump;
using test::ValidaterFixture;

// Validates data changes, definitions and administration statements, and checks either the exact
// message or the resulting tree. ExpectMessages runs tables of statement texts through
// StatementMessage, while Statement returns the tree for tests that look at parameters, conditions
// or column types. Results depend on the fixture's tables, such as a, b and t, and on the
// expression FExpr shared by the calls within a test. The last test also uses FExpr's counters to
// compare opened with closed databases after Unlock.
class StatementValidation : public ValidaterFixture {
protected:
  TNOXExprToken* Statement(const String& text) { return Valid(text, Entry::Statement); }
  std::string StatementMessage(const String& text) { return Message(text, Entry::Statement); }

  void ExpectMessages(std::initializer_list<std::pair<const char16_t*, const char*>> cases) {
    // The message is compared by content, and a mismatch does not stop the later cases; the
    // statement text is printed to tell which case failed.
    for (const auto& [text, message] : cases) EXPECT_EQ(StatementMessage(text), message) << ToUtf8(text);
  }
};

constexpr const char* kInsertCount = "the number of INSERT values does not match the number of columns";

TEST_F(StatementValidation, InsertValuesMatchTheTargetColumns) {
  // A count mismatch blames the whole row of values, which the message prints as ROW(1, 2).
  const std::string rowError = std::string("Invalid expression ROW(1, 2) found, ") + kInsertCount;
  // Table a takes three values, as the accepted case below shows, so two are too few here; with
  // the column list (x) on the next line the same two are too many.
  EXPECT_EQ(StatementMessage(u"INSERT INTO a VALUES (1, 2)"), rowError);
  EXPECT_EQ(StatementMessage(u"INSERT INTO a (x) VALUES (1, 2)"), rowError);
  // With a query as the source, only the reason is looked for, leaving open how the message quotes
  // the query.
  EXPECT_NE(StatementMessage(u"INSERT INTO a SELECT x, y FROM b").find(kInsertCount), std::string::npos);
  // Source columns are matched by position and not by name: z goes to y and c to c. Once the
  // counts agree, each value must also suit the type of its column.
  ExpectMessages({
      {u"INSERT INTO a VALUES (1, 2, 'c')", "no error"},
      {u"INSERT INTO a (y, c) SELECT z, c FROM b", "no error"},
      {u"INSERT INTO a (x) VALUES ('text')",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'text'"},
  });
}

TEST_F(StatementValidation, InsertParametersAreInputOutputOfTheColumnType) {
  const TNOXExprToken* root = Statement(u"INSERT INTO a VALUES (?, 1, ?)");
  ASSERT_NE(root, nullptr);
  // Only the two question marks are collected; the literal 1 between them takes no place in the
  // list. Index 1 is therefore the parameter for the third column.
  const TNOXExprToken& params = *root->Argument(0)->Argument(kQueryParams);
  ASSERT_EQ(params.NumArguments(), 2);
  EXPECT_EQ(params.Argument(0)->TokenOperator(), toINPUTOUTPUT);
  // A bare question mark has no type of its own and takes that of the column it is inserted into,
  // so the first becomes an integer and the second a character value.
  EXPECT_EQ(params.Argument(0)->DataType(), dtInteger);
  EXPECT_EQ(params.Argument(1)->DataType(), dtChar);
}

TEST_F(StatementValidation, UpdateTargetsAndConditions) {
  // The target of SET must be a column, not an expression over one, and a row of columns can take
  // a row of values. A WHERE clause takes a Boolean column as it stands but refuses text, whether
  // a literal or a column such as vc.
  ExpectMessages({
      {u"UPDATE a SET (x + 1) = 2", "Expected column name but instead found (x + 1)"},
      {u"UPDATE a SET (x, y) = (1, 2)", "no error"},
      {u"UPDATE a SET x = 'x'",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'x'"},
      {u"UPDATE t SET i = 1 WHERE bo", "no error"},
      {u"UPDATE t SET i = 1 WHERE 'x'", "Expected Boolean expression but instead found 'x'"},
      {u"DELETE FROM t WHERE vc", "Expected Boolean expression but instead found vc"},
  });
  // Conditions on the one table go to its condition list for the row filter.
  const TNOXExprToken* root = Statement(u"DELETE FROM t WHERE NOT (i > 1 AND bo)");
  ASSERT_NE(root, nullptr);
  const TNOXExprToken& query = *root->Argument(0);
  // The NOT is carried down to the comparisons: i > 1 turns into i <= 1, AND into OR, and the bare
  // bo, read as bo = TRUE, into bo <> TRUE. The result is one entry in the table's list, shown by
  // the braces.
  EXPECT_EQ(Dump(query.Argument(kQueryFromList)->Argument(0)->Argument(kTableConditions)),
            "{((i <= 1) OR (bo <> TRUE))}");
}

TEST_F(StatementValidation, ColumnDefinitions) {
  // The first cases sit on both sides of the lower limit for custom error codes: 9999 is refused
  // and 10000 accepted, and a constraint's code follows the same rule as a column's. A length of 0
  // is refused. IDENTITY needs a whole-number column as well as whole-number options, so VARCHAR
  // fails on the column and START WITH 'x' on the option.
  ExpectMessages({
      {u"CREATE TABLE n (k INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'x')",
       "Invalid expression 9999 found, an invalid error code was specified, the error code must be greater than or "
       "equal to 10000"},
      {u"CREATE TABLE n (k INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'x')", "no error"},
      {u"CREATE TABLE n (k INTEGER, CONSTRAINT p PRIMARY KEY (k) ERROR CODE 5 MESSAGE 'x')",
       "Invalid expression 5 found, an invalid error code was specified, the error code must be greater than or "
       "equal to 10000"},
      {u"CREATE TABLE n (k INTEGER NOT NULL ERROR CODE 10000 MESSAGE 1)",
       "Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"CREATE TABLE n (k VARCHAR(0))", "Invalid expression 0 found, an invalid length was specified"},
      {u"CREATE TABLE n (k VARCHAR(10) GENERATED ALWAYS AS IDENTITY)",
       "Expected SmallInt, Integer, or BigInt expression but instead found VARCHAR:1.0(10, nil)"},
      {u"CREATE TABLE n (k INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 'x'))",
       "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"CREATE TABLE n (k INTEGER DESCRIPTION 1)", "Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"ALTER TABLE a ALTER COLUMN x MOVE TO 'x'", "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"ALTER TABLE a ADD COLUMN k INTEGER AT 1, DROP COLUMN y", "no error"},
      {u"CREATE TABLE n (k INTEGER) INDEX PAGE SIZE 'big'",
       "Expected SmallInt, Integer, or BigInt expression but instead found 'big'"},
  });
  const TNOXExprToken* root = Statement(u"CREATE TABLE n (k GUID, v VARCHAR(12), w BYTE(4))");
  ASSERT_NE(root, nullptr);
  const TNOXExprToken& elements = *root->Argument(3);
  // The texts read DataType.SubType(Length,Scale). GUID gets the length 38 although the definition
  // writes none, while the other two keep the written 12 and 4. VARCHAR has sub-type 0 and the
  // fixed-length BYTE has 130.
  EXPECT_EQ(TypeOf(elements.Argument(0)->Argument(0)), "1.140(38,0)");
  EXPECT_EQ(TypeOf(elements.Argument(1)->Argument(0)), "1.0(12,0)");
  EXPECT_EQ(TypeOf(elements.Argument(2)->Argument(0)), "2.130(4,0)");
}

TEST_F(StatementValidation, DefinitionClausesAreConstantsOfTheirClass) {
  // A clause value has to be a literal: 'a' + 'b' is refused although both parts are constants.
  // The query inside a view or a table definition is validated too, so an unknown column there
  // fails the whole statement. The job's start must be a Date, and a Timestamp is not shortened to
  // one. A trigger's WHEN accepts whole numbers besides Booleans.
  ExpectMessages({
      {u"CREATE VIEW v AS SELECT x FROM a VERSION 'x'",
       "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x'"},
      {u"CREATE VIEW v AS SELECT x FROM a DESCRIPTION 1",
       "Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"CREATE VIEW v AS SELECT x FROM a DESCRIPTION ('a' + 'b')",
       "Expected constant value but instead found ('a' + 'b')"},
      {u"CREATE VIEW v AS SELECT x FROM a DESCRIPTION 'view' VERSION 1.5", "no error"},
      {u"CREATE VIEW v AS SELECT nope FROM a", "column nope does not exist"},
      {u"CREATE TABLE n AS SELECT x, nope FROM a WITH DATA", "column nope does not exist"},
      {u"CREATE JOB j RUN AS u FROM TIMESTAMP '2019-01-01 00:00' TO DATE '2019-12-31' ONCE BETWEEN TIME '00:00' AND "
       u"TIME '23:59' BEGIN END",
       "Expected Date expression but instead found 2019-01-01 00:00"},
      {u"CREATE JOB j RUN AS u FROM DATE '2019-01-01' TO DATE '2019-12-31' EVERY 'x' MINUTES BETWEEN TIME '00:00' "
       u"AND TIME '23:59' BEGIN END",
       "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"CREATE DATABASE d PATH 1", "Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"CREATE TEXT INDEX x ON t (txt) INDEXED WORD LENGTH 'x'",
       "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"CREATE TRIGGER tr BEFORE UPDATE ON t WHEN 'x' BEGIN END",
       "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'x'"},
  });
}

TEST_F(StatementValidation, PasswordsAreNotQuotedInErrors) {
  // The password is a number on purpose: it fails the type check, whose message would normally
  // quote the refused expression.
  const std::string message = StatementMessage(u"CREATE USER u PASSWORD 12345");
  EXPECT_EQ(message, "Expected Char, GUID, or VarChar expression but instead found (text not shown)");
  // Here only the absence of the digits is checked, so the test holds whatever else the message
  // says about this longer statement.
  EXPECT_EQ(StatementMessage(u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 98765 STORE r")
                .find("98765"),
            std::string::npos);
  EXPECT_EQ(StatementMessage(u"CREATE USER u PASSWORD 'secret'"), "no error");
}

TEST_F(StatementValidation, AdministrationStatements) {
  // Termination and quote characters must not be empty. The row limit is checked for its type
  // alone, which is why -5 passes and 'x' does not. Names of tables, users and stores are not
  // looked up at this stage, so dropping or granting on a table called nowhere validates.
  ExpectMessages({
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''",
       "Invalid expression '' found, the statement termination character cannot be empty"},
      {u"EXPORT TABLE t TO f IN STORE s MAX ROWS -5", "no error"},
      {u"EXPORT TABLE t TO f IN STORE s MAX ROWS 'x'", "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"IMPORT TABLE t FROM f IN STORE s QUOTE CHAR ''", "Invalid expression '' found, the quote character cannot be empty"},
      {u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 'x'",
       "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"DISCONNECT SERVER SESSION 'x'", "Expected SmallInt, Integer, or BigInt expression but instead found 'x'"},
      {u"DROP TABLE nowhere", "no error"},
      {u"GRANT ALL PRIVILEGES ON TABLE nowhere TO nobody", "no error"},
      {u"RESTORE DATABASE d FROM b IN STORE s", "no error"},
  });
}

// Every database a validation opened (FROM tables, targets, stored functions and procedures) is
// closed again by Unlock, also for expressions the validation replaced by column references.
TEST_F(StatementValidation, UnlockReleasesWhatValidationTook) {
  // Several cases repeat a function call in the select list and in ORDER BY or HAVING, where
  // validation can replace the second call by a reference to the first; a replaced call must still
  // give back the database it opened.
  const std::pair<const char16_t*, Entry> cases[] = {
      {u"INSERT INTO a SELECT x, y, c FROM b", Entry::Statement},
      {u"UPDATE a SET x = (SELECT MAX(x) FROM b) WHERE y IN (SELECT z FROM b)", Entry::Statement},
      {u"DELETE FROM a WHERE x = Twice(y)", Entry::Statement},
      {u"SELECT Twice(x) FROM a ORDER BY Twice(x), Twice(y)", Entry::Query},
      {u"SELECT AVG(Twice(x)) FROM a HAVING SUM(Twice(x)) > 1", Entry::Query},
      {u"SCRIPT BEGIN CALL Bump(Twice(1)); END", Entry::Script},
      {u"SELECT Twice(x) AS k FROM a UNION SELECT Twice(y) FROM b ORDER BY k, Twice(y)", Entry::Query},
  };
  for (const auto& [text, entry] : cases) {
    // All cases share one expression, so the counters start again at zero each time; otherwise a
    // surplus from one case could hide a shortage in another.
    FExpr.openedDatabases = 0;
    FExpr.closedDatabases = 0;
    ASSERT_NE(Valid(text, entry), nullptr) << ToUtf8(text);
    FExpr.Unlock();
    // Without this check, a case that opened nothing would pass the comparison below as 0 equal to
    // 0.
    EXPECT_GT(FExpr.openedDatabases, 0) << ToUtf8(text);
    EXPECT_EQ(FExpr.closedDatabases, FExpr.openedDatabases) << ToUtf8(text);
  }
}

}  // namespace
}  // namespace nox
