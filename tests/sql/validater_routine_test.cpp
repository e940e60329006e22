// Routine and control-statement validation: duplicate declarations, the result cursor,
// assignment targets (parameters, trigger rows, arrays), CALL and FETCH counts, RETURN types,
// labels and the types of conditions and messages.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxtype.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using test::ValidaterFixture;

// Runs scripts, routines, jobs and trigger definitions through the validator and compares the
// message it raises, with "no error" standing for acceptance. Statement bodies go through Script,
// which adds the script frame, and whole routines go to Reason with their entry point; tables of
// cases reach it through ExpectReasons. Where acceptance alone would not show what was resolved, a
// test takes the tree from Valid, checks it for null and walks it by argument index to the bound
// source token. The USE test reads the state left in the shared expression FExpr instead.
class RoutineValidation : public ValidaterFixture {
protected:
  // The reason of an "Invalid expression ... found, <reason>" message, else the whole message.
  std::string Reason(const String& text, Entry entry) {
    // The text searched for is 8 characters long, so found + 8 is the first character of the
    // reason: "Invalid expression 'y' found, the number of ..." becomes "the number of ...". The
    // comma matters, because messages such as "duplicate variable declaration a found" end in the
    // same word and have to come back whole.
    const std::string message = Message(text, entry);
    const size_t found = message.find(" found, ");
    return message.rfind("Invalid expression", 0) == 0 && found != std::string::npos ? message.substr(found + 8)
                                                                                    : message;
  }
  // The body must end each of its statements with a semicolon, since only the frame and the spaces
  // around the body are added here.
  std::string Script(const String& body) { return Reason(u"SCRIPT BEGIN " + body + u" END", Entry::Script); }

  struct Case {
    Entry entry;
    const char16_t* text;
    const char* reason;
  };
  void ExpectReasons(std::initializer_list<Case> cases) {
    // A mismatch does not end the loop, so one run reports every failing case, each with its
    // source text converted from UTF-16 for printing.
    for (const Case& c : cases) EXPECT_EQ(Reason(c.text, c.entry), c.reason) << ToUtf8(c.text);
  }
};

TEST_F(RoutineValidation, DuplicateDeclarations) {
  // Names collide regardless of case, and the message quotes the later spelling (a, then A). A
  // nested block of a procedure still collides with a parameter, while a nested block of a job may
  // redeclare an outer variable. Variables and cursors are kept apart, so x can be both. A cursor
  // declared FOR s also takes the statement name s, which is why an explicit STATEMENT of that
  // name is a duplicate whether it comes before or after the cursor.
  ExpectReasons({
      {Entry::Procedure, u"PROCEDURE p(a INTEGER, A VARCHAR(10)) BEGIN END", "duplicate variable declaration A found"},
      {Entry::Procedure, u"PROCEDURE p(a INTEGER) BEGIN DECLARE a INTEGER; END", "duplicate variable declaration a found"},
      {Entry::Procedure, u"PROCEDURE p(a INTEGER) BEGIN BEGIN DECLARE a INTEGER; END; END",
       "duplicate variable declaration a found"},
      {Entry::Job, u"JOB j BEGIN DECLARE a INTEGER; BEGIN DECLARE a INTEGER; END; END", "no error"},
      {Entry::Script, u"SCRIPT BEGIN DECLARE x INTEGER; DECLARE x BOOLEAN; END", "duplicate variable declaration x found"},
      {Entry::Script, u"SCRIPT BEGIN DECLARE x, y, x INTEGER; END", "duplicate variable declaration x found"},
      {Entry::Script, u"SCRIPT BEGIN DECLARE x INTEGER; DECLARE x CURSOR FOR s; END", "no error"},
      {Entry::Script, u"SCRIPT BEGIN DECLARE c CURSOR FOR s1; DECLARE c CURSOR FOR s2; END",
       "duplicate cursor declaration c found"},
      {Entry::Script, u"SCRIPT BEGIN DECLARE s STATEMENT; DECLARE c CURSOR FOR s; END",
       "duplicate statement declaration s found"},
      {Entry::Script, u"SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE t, S STATEMENT; END",
       "duplicate statement declaration S found"},
  });
}

TEST_F(RoutineValidation, OneResultCursorPerRoutine) {
  // The statements s1 and s2 differ so that only the second WITH RETURN can be at fault. The
  // second case puts it in a nested block: the limit holds for the whole routine, not for each
  // block.
  ExpectReasons({
      {Entry::Procedure,
       u"PROCEDURE p() BEGIN DECLARE c1 CURSOR WITH RETURN FOR s1; DECLARE c2 CURSOR WITH RETURN FOR s2; END",
       "duplicate result cursor declaration c2 found"},
      {Entry::Procedure,
       u"PROCEDURE p() BEGIN DECLARE c1 CURSOR WITH RETURN FOR s1; BEGIN DECLARE c2 CURSOR WITH RETURN FOR s2; END; "
       u"END",
       "duplicate result cursor declaration c2 found"},
  });
  const TNOXExprToken* routine = Valid(u"PROCEDURE p() BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", Entry::Procedure);
  ASSERT_NE(routine, nullptr);
  // Argument 3 of the routine holds the result cursor's statement as a reference, whose source
  // token leads to the declared name s.
  const TNOXExprToken* result = routine->Argument(3);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->TokenType(), ttSTATEMENTREF);
  ASSERT_NE(result->SourceToken(), nullptr);
  EXPECT_EQ(ToUtf8(result->SourceToken()->Name()), "s");
}

TEST_F(RoutineValidation, ParameterAssignments) {
  // A parameter without a mode counts as input and cannot be assigned. INOUT may be read and
  // written in one statement. Passing the mode check is not enough: the value must still suit the
  // parameter's type, as the last case shows for an OUT INTEGER given 'x'.
  ExpectReasons({
      {Entry::Procedure, u"PROCEDURE p(a INTEGER) BEGIN SET a = 1; END", "a value cannot be assigned to an INPUT parameter"},
      {Entry::Procedure, u"PROCEDURE p(OUT a INTEGER) BEGIN SET a = 1; END", "no error"},
      {Entry::Procedure, u"PROCEDURE p(INOUT a INTEGER) BEGIN SET a = a + 1; END", "no error"},
      {Entry::Procedure, u"PROCEDURE p(OUT a INTEGER) BEGIN SET a = 'x'; END",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, Interval "
       "Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'x'"},
  });
}

TEST_F(RoutineValidation, TriggerRowAssignments) {
  struct RowCase {
    const char16_t* timing;
    const char* newRow;
    const char* oldRow;
  };
  const char* refused = "a value cannot be assigned to this column reference";
  // The new row can be set until the change is stored and in an error trigger, but not in an AFTER
  // trigger. The old row is writable only for the LOAD form.
  const RowCase cases[] = {
      {u"BEFORE UPDATE", "no error", refused},
      {u"AFTER UPDATE", refused, refused},
      {u"BEFORE LOAD UPDATE", "no error", "no error"},
      {u"ERROR INSERT", "no error", refused},
  };
  for (const RowCase& c : cases) {
    // The text stops after SET so that both row names are tried under the same timing, leaving the
    // row as the only difference between the two checks.
    const String head = u"CREATE TRIGGER tr " + String(c.timing) + u" ON t BEGIN SET ";
    EXPECT_EQ(Reason(head + u"NewRow.i = 1; END", Entry::Statement), c.newRow) << ToUtf8(c.timing);
    EXPECT_EQ(Reason(head + u"OldRow.i = 1; END", Entry::Statement), c.oldRow) << ToUtf8(c.timing);
  }
}

TEST_F(RoutineValidation, ArrayAssignments) {
  const String declarations = u"DECLARE a INTEGER ARRAY[5]; DECLARE b INTEGER ARRAY[10]; DECLARE n INTEGER; ";
  // Declared sizes are compared: 10 elements do not fit into a, declared with 5, while the reverse
  // assignment on the next line fits. Whole arrays and single values do not mix in either
  // direction, but an element such as a[1] is assigned like an ordinary integer.
  EXPECT_EQ(Script(declarations + u"SET a = b;"), "maximum array cardinality exceeded");
  EXPECT_EQ(Script(declarations + u"SET b = a;"), "no error");
  EXPECT_EQ(Script(declarations + u"SET a = 1;"), "invalid array assignment");
  EXPECT_EQ(Script(declarations + u"SET n = a;"), "invalid array assignment");
  EXPECT_EQ(Script(declarations + u"SET a[1] = 1;"), "no error");
  EXPECT_EQ(Script(u"DECLARE a INTEGER ARRAY['x'];"), "Expected SmallInt, Integer, or BigInt expression but instead found 'x'");
}

TEST_F(RoutineValidation, CallAndFetchCounts) {
  EXPECT_EQ(Script(u"CALL Bump(1, 2, 3);"), "invalid number of parameters specified");
  // Bump has a parameter, since 'x' is refused below for its type, yet a call without arguments
  // passes. Surplus arguments are errors and missing ones are not.
  EXPECT_EQ(Script(u"CALL Bump();"), "no error");
  EXPECT_EQ(Script(u"CALL Bump('x');"),
            "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
            "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'x'");
  // A procedure calling itself is checked against its own parameters.
  EXPECT_EQ(Reason(u"PROCEDURE Again(n INTEGER) BEGIN CALL Again(1, 2); END", Entry::Procedure),
            "invalid number of parameters specified");
  const String cursor = u"DECLARE c CURSOR FOR s; DECLARE v INTEGER; ";
  // Message is used instead of Reason to see which expression is blamed: 'y' is the first column
  // left without a target variable.
  EXPECT_EQ(Message(u"SCRIPT BEGIN " + cursor + u"FETCH FROM c ('x', 'y') INTO v; END", Entry::Script),
            "Invalid expression 'y' found, the number of FETCH target variables does not match the number of columns");
  EXPECT_EQ(Script(cursor + u"FETCH FROM c ('x') INTO v;"), "no error");
  EXPECT_EQ(Script(cursor + u"FETCH ABSOLUTE 'x' FROM c INTO v;"),
            "Expected SmallInt, Integer, or BigInt expression but instead found 'x'");
  // An insert through a cursor has its values counted against the column list in the same way,
  // here one value for two columns.
  EXPECT_EQ(Script(cursor + u"INSERT INTO c ('x', 'y') VALUES (1);"),
            "the number of INSERT values does not match the number of columns");
}

TEST_F(RoutineValidation, FunctionResultIsComparedWithTheFinalReturn) {
  // In the second case the RETURN 'x' inside the IF is accepted because the last RETURN gives an
  // integer; in the first case the refused RETURN is itself the last one.
  ExpectReasons({
      {Entry::Function, u"FUNCTION f() RETURNS INTEGER BEGIN RETURN 'x'; END",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, Interval "
       "Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'x'"},
      {Entry::Function, u"FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN IF a > 1 THEN RETURN 'x'; END IF; RETURN a; END",
       "no error"},
  });
}

TEST_F(RoutineValidation, LabelsAndConditions) {
  const TNOXExprToken* script = Valid(u"SCRIPT BEGIN LOOP BEGIN LEAVE; END; END LOOP; END", Entry::Script);
  ASSERT_NE(script, nullptr);
  // body -> LOOP -> its body -> BEGIN block -> LEAVE
  const TNOXExprToken* loop = script->Argument(5)->Argument(1)->Argument(0);
  const TNOXExprToken* inner = loop->Argument(0)->Argument(1)->Argument(0);
  const TNOXExprToken* leave = inner->Argument(1)->Argument(0);
  // Without a label, LEAVE binds to the nearest enclosing block, here the BEGIN block and not the
  // loop around it.
  EXPECT_EQ(leave->SourceToken(), inner);
  script = Valid(u"SCRIPT BEGIN L1: LOOP BEGIN LEAVE L1; END; END LOOP L1; END", Entry::Script);
  ASSERT_NE(script, nullptr);
  loop = script->Argument(5)->Argument(1)->Argument(0);
  // This is the same path as above written in one step; the label does not shift the argument
  // positions.
  leave = loop->Argument(0)->Argument(1)->Argument(0)->Argument(1)->Argument(0);
  // Naming L1 makes LEAVE skip the inner block and bind to the loop.
  EXPECT_EQ(leave->SourceToken(), loop);
  EXPECT_EQ(Script(u"ITERATE;"), "ITERATE not allowed in non-looping statement block");
  EXPECT_EQ(Script(u"LEAVE nowhere;"), "the referenced label does not exist");
  // A condition may be Boolean or a whole number, so WHILE 1 passes below where a string is
  // refused.
  EXPECT_EQ(Script(u"IF 'x' THEN ABORT; END IF;"), "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'x'");
  EXPECT_EQ(Script(u"WHILE 1 DO ABORT; END WHILE;"), "no error");
  EXPECT_EQ(Script(u"SET PROGRESS TO 'x';"), "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x'");
  // A log message may also be a CLOB or BLOB, whereas the text of a prepared statement, checked
  // last, may not.
  EXPECT_EQ(Script(u"SET LOG MESSAGE TO 1;"), "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 1");
  EXPECT_EQ(Script(u"RAISE ERROR CODE 'x' MESSAGE 'm';"), "Expected SmallInt, Integer, or BigInt expression but instead found 'x'");
  EXPECT_EQ(Script(u"DECLARE s STATEMENT; PREPARE s FROM 1;"), "Expected Char, GUID, or VarChar expression but instead found 1");
}

TEST_F(RoutineValidation, UseSwitchesTheDatabaseForLaterNames) {
  EXPECT_EQ(Reason(u"JOB j BEGIN USE other; END", Entry::Job), "no error");
  // The size is asserted first because the next line reads element 0.
  ASSERT_EQ(FExpr.usedDatabases.size(), 1u);
  EXPECT_EQ(ToUtf8(FExpr.usedDatabases[0]), "other");
}

}  // namespace
}  // namespace nox
