// Routine bodies and control statements: blocks, declarations, labels, RETURN placement,
// FINALLY and EXCEPTION sections, every control statement and the five routine entry points.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxparser.h"
#include "parser_fixture.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Dump;

// What a script prepared on a database allows.
constexpr TNOXParseOptions kScriptOptions{poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                                          poAllowCursorReturn, poCheckEndRoutine};

// Wraps statements in a minimal script so that the cases hold just the body. The prefix "SCRIPT
// BEGIN " has 13 characters, so the first character of a body is column 14 in the error texts
// below.
class ParserRoutine : public test::ParserFixture {
protected:
  // The statements of the script "SCRIPT BEGIN <body> END".
  std::string Body(const String& body, TNOXParseOptions options = kScriptOptions) {
    TNOXExprTree script = Parse(&TNOXExprParser::ParseScriptRoutine, u"SCRIPT BEGIN " + body + u" END", options);
    // Argument 5 of a routine is its block. Within the block, argument 0 holds the declarations
    // and argument 1 the statements, so declarations never show up in this dump.
    return Dump(script->Argument(5)->Argument(1));
  }
  std::string BodyError(const String& body, TNOXParseOptions options = kScriptOptions) {
    // The wrapper must be the same as in Body, since changing the prefix would shift the column in
    // the expected errors.
    return ParseError(&TNOXExprParser::ParseScriptRoutine, u"SCRIPT BEGIN " + body + u" END", options);
  }
};

// Covers the tree of each statement kind. Optional words such as WORK leave no trace, and cursor
// and statement names print with their kind in front.
TEST_F(ParserRoutine, ControlStatements) {
  // IF and CASE keep conditions and blocks in two parallel lists, ELSE being a nil condition: IF
  // c, ELSEIF d, ELSE gives {c, d, nil} with three blocks. Unlike the CASE expression, the
  // statement without ELSE gets no default entry. Uneven lists are paired with nil and not
  // refused: (x) VALUES (1, 2) gives [x = 1] and [nil = 2], and FETCH (x, y) INTO a leaves y
  // without a target. An empty {} and nil differ: COMMIT NO FLUSH gives the first, plain COMMIT
  // the second. The closing label l1 matches L1 in another case.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"RAISE ERROR CODE 10000 MESSAGE 'x';", "BLOCKCLAUSE(CONTROL:RAISE(10000, 'x'))"},
      {u"SET LOG MESSAGE TO 'Done'; SET PROGRESS TO 5; SET STATUS MESSAGE TO 'x'; SET x = 1, y = 2; ABORT;",
       "BLOCKCLAUSE(CONTROL:SETLOGMSG('Done'), CONTROL:SETPROGRESS(5), CONTROL:SETSTATUSMSG('x'), "
       "CONTROL:SET(CLAUSE [x = 1], CLAUSE [y = 2]), CONTROL:ABORT)"},
      {u"IF c THEN SET a = 1; ELSEIF d THEN SET a = 2; ELSE SET a = 3; END IF;",
       "BLOCKCLAUSE(CONTROL:IF(IFOPTION {c, d, nil}, IFRESULT {BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:SET(CLAUSE [a "
       "= 1])), nil, nil), BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:SET(CLAUSE [a = 2])), nil, nil), BLOCK(BLOCKCLAUSE, "
       "BLOCKCLAUSE(CONTROL:SET(CLAUSE [a = 3])), nil, nil)}))"},
      {u"CASE x WHEN 1 THEN SET a = 1; WHEN 2 THEN SET a = 2; END CASE; CASE WHEN a > 1 THEN ABORT; ELSE ABORT; END "
       u"CASE;",
       "BLOCKCLAUSE(CONTROL:CASE(WHEN {(x = 1), (x = 2)}, THEN {BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:SET(CLAUSE [a "
       "= 1])), nil, nil), BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:SET(CLAUSE [a = 2])), nil, nil)}), "
       "CONTROL:CASE(WHEN {(a > 1), nil}, THEN {BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:ABORT), nil, nil), "
       "BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:ABORT), nil, nil)}))"},
      {u"L1: LOOP LEAVE L1; END LOOP l1; L2: REPEAT ITERATE L2; UNTIL x > 5 END REPEAT; WHILE x < 5 DO SET x = x + "
       u"1; END WHILE;",
       "BLOCKCLAUSE(CONTROL:LOOP L1(BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:LEAVE L1), nil, nil)), CONTROL:REPEAT "
       "L2(BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:ITERATE L2), nil, nil), (x > 5)), CONTROL:WHILE((x < 5), "
       "BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:SET(CLAUSE [x = (x + 1)])), nil, nil)))"},
      {u"L1: BEGIN ABORT; END;",
       "BLOCKCLAUSE(BLOCK:NAMED L1(BLOCKCLAUSE, BLOCKCLAUSE(CONTROL:ABORT), nil, nil))"},
      {u"CALL p(1, 'x'); CALL q; USE; USE db; START TRANSACTION ON TABLES Customers, Orders TIMEOUT 5; COMMIT WORK NO "
       u"FLUSH; COMMIT; ROLLBACK WORK;",
       "BLOCKCLAUSE(CONTROL:CALL(PROCREF p(1, 'x')), CONTROL:CALL(PROCREF q), CONTROL:USEDB(nil), "
       "CONTROL:USEDB(DATABASE db), CONTROL:STARTTRANS({Customers, Orders}, 5), CONTROL:COMMIT({}), "
       "CONTROL:COMMIT(nil), CONTROL:ROLLBACK)"},
      {u"EXECUTE IMMEDIATE 'DROP TABLE t'; EXECUTE s USING 1, 2; PREPARE s FROM 'SELECT 1'; UNPREPARE s;",
       "BLOCKCLAUSE(CONTROL:EXECUTEIMMEDIATE('DROP TABLE t', {}), CONTROL:EXECUTE(statement s, {1, 2}), "
       "CONTROL:PREPARE(statement s, 'SELECT 1'), CONTROL:UNPREPARE(statement s))"},
      {u"OPEN c USING 1; CLOSE c; REFRESH c; FETCH NEXT FROM c INTO a, b; FETCH FROM c; FETCH ABSOLUTE 5 FROM c (x, "
       u"y) INTO a;",
       "BLOCKCLAUSE(CONTROL:OPEN(cursor c, {1}), CONTROL:CLOSE(cursor c), CONTROL:REFRESH(cursor c), "
       "CONTROL:FETCH(CLAUSE#1, cursor c, {CLAUSE [nil = a], CLAUSE [nil = b]}), CONTROL:FETCH({}, cursor c, nil), "
       "CONTROL:FETCH(CLAUSE#5(5), cursor c, {CLAUSE [x = a], CLAUSE [y = nil]}))"},
      {u"INSERT INTO c (x) VALUES (1, 2); UPDATE c SET x = 1, y = 2; DELETE FROM c;",
       "BLOCKCLAUSE(CONTROL:INSERTCURSOR(cursor c, {CLAUSE [x = 1], CLAUSE [nil = 2]}), CONTROL:UPDATECURSOR(cursor "
       "c, {CLAUSE [x = 1], CLAUSE [y = 2]}), CONTROL:DELETECURSOR(cursor c))"},
  };
  for (const auto& [body, tree] : cases) EXPECT_EQ(Body(body), tree) << ToUtf8(body);
}

// Names declared together share one type and one default: a and b stand in one list, followed by
// INTEGER, the array length and the default 0. The array length is nil for plain variables and 10
// for arr.
TEST_F(ParserRoutine, Declarations) {
  TNOXExprTree script = Parse(&TNOXExprParser::ParseScriptRoutine,
                              u"SCRIPT BEGIN DECLARE a, b INTEGER DEFAULT 0; DECLARE c CURSOR FOR s; DECLARE d "
                              u"INSENSITIVE CURSOR WITH RETURN FOR s2; DECLARE arr INTEGER ARRAY[10]; DECLARE st "
                              u"STATEMENT; END",
                              kScriptOptions);
  // For cursors the number after # tells c from the INSENSITIVE d. The first argument is nil
  // without WITH RETURN, and the second names the statement the cursor is for.
  EXPECT_EQ(Dump(script->Argument(5)->Argument(0)),
            "BLOCKCLAUSE(CONTROL:DECLARE({VARIABLE a, VARIABLE b}, INTEGER:6.0, nil, 0), CONTROL:DECLARE({CURSOR#1 "
            "c(nil, STATEMENT s)}), CONTROL:DECLARE({CURSOR#2 d(STATEMENT, STATEMENT s2)}), CONTROL:DECLARE({ARRAY "
            "arr}, INTEGER:6.0, 10, nil), CONTROL:DECLARE({STATEMENT st}))");
  // A list of names can only go with a data type. After c, d the word CURSOR is therefore not
  // accepted, although a single name may be followed by it.
  EXPECT_EQ(BodyError(u"DECLARE c, d CURSOR FOR s;"), "1:27 Expected data type but instead found CURSOR");
  EXPECT_EQ(BodyError(u"DECLARE arr INTEGER ARRAY 10;"), "1:40 Expected [ but instead found 10");
  // Declarations have to come before the first statement of a block. The error points at the late
  // DECLARE.
  EXPECT_EQ(BodyError(u"SET x = 1; DECLARE y INTEGER;"),
            "1:25 Invalid expression DECLARE found, declarations not allowed");
  // These options lack poAllowCursorReturn, so WITH is refused while the rest of the cursor
  // declaration is still accepted.
  EXPECT_EQ(BodyError(u"DECLARE c CURSOR WITH RETURN FOR s;", {poCheckEndRoutine}),
            "1:31 Invalid expression WITH found, result cursor declarations not allowed");
}

// Covers words that are refused by an option and words that break the grammar. Both kinds report
// the column within the whole script, prefix included.
TEST_F(ParserRoutine, OptionChecksAndErrors) {
  // An unknown leading word is taken for a label, so SELECT 1 fails on the absent colon and not on
  // SELECT. A label can stand just before a block or a loop, which is why L1: SET is refused.
  // RAISE is refused in the main statements and in FINALLY alike, and once FINALLY has been read
  // the block must end, so EXCEPTION cannot follow it.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"RAISE;", "1:14 Invalid expression RAISE found, exception handling statements and functions not allowed"},
      {u"RETRY;", "1:14 Invalid expression RETRY found, exception handling statements and functions not allowed"},
      {u"L1: LOOP LEAVE L1; END LOOP L2;", "1:42 Expected L1 but instead found L2"},
      {u"L1: SET x = 1;", "1:18 Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found SET"},
      {u"SELECT 1;", "1:21 Expected : but instead found 1"},
      {u"FOR x;",
       "1:14 Expected BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
       "ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE but instead found FOR"},
      {u"ABORT; FINALLY ABORT; EXCEPTION ABORT;", "1:36 Expected END but instead found EXCEPTION"},
      {u"ABORT; FINALLY RAISE;",
       "1:29 Invalid expression RAISE found, exception handling statements and functions not allowed"},
      {u"ABORT", "1:20 Expected ; but instead found END"},
      {u"IF a THEN ABORT; END;", "1:34 Expected IF but instead found ;"},
      {u"CASE x WHEN 1 ABORT; END CASE;", "1:28 Expected THEN but instead found ABORT"},
      {u"FETCH c;", "1:20 Expected FROM but instead found c"},
      {u"INSERT INTO c (x) VALUES 1;", "1:39 Expected ( but instead found 1"},
      {u"START WORK;", "1:20 Expected TRANSACTION but instead found WORK"},
      {u"COMMIT NO;", "1:23 Expected FLUSH but instead found ;"},
      {u"CALL 5;", "1:19 Expected procedure name but instead found 5"},
  };
  for (const auto& [body, error] : cases) EXPECT_EQ(BodyError(body), error) << ToUtf8(body);
  // The verb list names RAISE where exception handling is allowed; USE needs database use.
  EXPECT_NE(BodyError(u"FOR x;", kScriptOptions + TNOXParseOptions{poAllowExceptionHandling}).find("DECLARE, RAISE"),
            std::string::npos);
  // USE is refused at its own word, column 14, before the database name is looked at.
  EXPECT_EQ(BodyError(u"USE d;", {poCheckEndRoutine}), "1:14 Invalid expression USE found, database operations not allowed");
  // kScriptOptions contains poCheckEndRoutine, which makes text after the final END an error. Even
  // a closing semicolon counts as such text.
  EXPECT_EQ(ParseError(&TNOXExprParser::ParseScriptRoutine, u"SCRIPT BEGIN ABORT; END;", kScriptOptions),
            "1:24 Expected end of expression but instead found ;");
  // Statements of an EXCEPTION section may raise again and read the error.
  EXPECT_EQ(Dump(Parse(&TNOXExprParser::ParseScriptRoutine,
                       u"SCRIPT BEGIN ABORT; EXCEPTION RAISE; SET x = ERRORCODE(); END", kScriptOptions)
                     ->Argument(5)
                     ->Argument(3)),
            "BLOCKCLAUSE#1(CONTROL:RAISE(nil, nil), CONTROL:SET(CLAUSE [x = ERRORCODE()]))");
}

// The five entry points share one layout of six arguments: parameters first, row variables second,
// the function result third, the external module fifth and the block last.
TEST_F(ParserRoutine, EntryPoints) {
  struct EntryCase {
    Entry Read;
    const char16_t* Text;
    // Holds either the expected dump or the expected error text; the loop below finds out which
    // applies.
    const char* Result;
  };
  // A routine with EXTERNAL NAME has a module and a nil block, so argument 5 must be tested before
  // it is followed. A parameter without a mode is INPUT. The trigger tree holds OldRow and NewRow
  // although the text does not name them, and a job takes no parameter list, so its opening
  // parenthesis is an error.
  const EntryCase cases[] = {
      {&TNOXExprParser::ParseFunctionRoutine, u"FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END",
       "FUNCTION f({PARAM:INPUT a(INTEGER:6.0, nil)}, nil, {PARAM:RESULT Result(INTEGER:6.0)}, nil, nil, "
       "BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, CONTROL:RETURN(a), nil))"},
      {&TNOXExprParser::ParseFunctionRoutine, u"FUNCTION f() RETURNS INTEGER EXTERNAL NAME m",
       "FUNCTION f({}, nil, {PARAM:RESULT Result(INTEGER:6.0)}, nil, MODULE m, nil)"},
      {&TNOXExprParser::ParseFunctionRoutine, u"FUNCTION f() BEGIN END",
       "1:14 Expected RETURNS but instead found BEGIN"},
      {&TNOXExprParser::ParseProcedureRoutine, u"PROCEDURE p(OUT a INTEGER) BEGIN END",
       "PROCEDURE p({PARAM:OUTPUT a(INTEGER:6.0, nil)}, nil, nil, nil, nil, BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, "
       "nil, nil))"},
      {&TNOXExprParser::ParseProcedureRoutine, u"PROCEDURE f(a INTEGER) BEGIN RETURN a; END",
       "1:30 Invalid expression RETURN found, RETURN statement not allowed"},
      {&TNOXExprParser::ParseProcedureRoutine, u"PROCEDURE p EXTERNAL NAME m x", "1:29 Expected end of expression but instead found x"},
      {&TNOXExprParser::ParseScriptRoutine, u"SCRIPT (IN a INTEGER, INOUT b INTEGER) BEGIN END",
       "SCRIPT({PARAM:INPUT a(INTEGER:6.0, nil), PARAM:INPUTOUTPUT b(INTEGER:6.0, nil)}, nil, nil, nil, nil, "
       "BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, nil, nil))"},
      {&TNOXExprParser::ParseJobRoutine, u"JOB \"j\"\r\nBEGIN END",
       "JOB j({}, nil, nil, nil, nil, BLOCK:NAMED(BLOCKCLAUSE, BLOCKCLAUSE, nil, nil))"},
      {&TNOXExprParser::ParseJobRoutine, u"JOB j (a INTEGER) BEGIN END", "1:7 Expected BEGIN but instead found ("},
      {&TNOXExprParser::ParseTriggerRoutine, u"TRIGGER t BEGIN END",
       "TRIGGER t({}, {ROWVARIABLE OldRow, ROWVARIABLE#1 NewRow}, nil, nil, nil, BLOCK:NAMED(BLOCKCLAUSE, "
       "BLOCKCLAUSE, nil, nil))"},
      {&TNOXExprParser::ParseTriggerRoutine, u"VIEW v BEGIN END", "1:1 Expected TRIGGER but instead found VIEW"},
  };
  // Success and failure rows run through one comparison. A text that parses when an error was
  // expected yields a dump, which then differs from the expected message.
  for (const auto& [read, text, result] : cases) {
    std::string actual;
    try {
      actual = Dump(Parse(read, text, {poCheckEndRoutine}).get());
    } catch (const ENOXException&) {
      // The exception itself is not inspected. The text is parsed a second time through ParseError
      // to get the message in the same form as in the other tests.
      actual = ParseError(read, text, {poCheckEndRoutine});
    }
    EXPECT_EQ(actual, result) << ToUtf8(text);
  }
}

// RETURN must be the last statement of its block and may stand in the function's block or one
// level below it.
TEST_F(ParserRoutine, ReturnPlacementInFunctions) {
  // An IF branch and a nested BEGIN block may each end with RETURN, but an IF inside an IF may
  // not. In the last row RETURN is accepted and the SET after it is refused, because END has to
  // follow. "no error" is what ParseError gives for a text that parses.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"BEGIN IF a THEN RETURN 1; END IF; RETURN 2; END", "no error"},
      {u"BEGIN BEGIN RETURN 1; END; RETURN 2; END", "no error"},
      {u"BEGIN IF a THEN IF b THEN RETURN 1; END IF; END IF; RETURN 2; END",
       "1:56 Invalid expression RETURN found, RETURN statement not allowed"},
      {u"BEGIN RETURN a; SET x = 1; END", "1:46 Expected END but instead found SET"},
  };
  for (const auto& [body, error] : cases) {
    // The prefix has 29 characters, so BEGIN starts at column 30 and the RETURN of the third row
    // at column 56. String(body) is needed because two plain character pointers cannot be joined
    // with +.
    EXPECT_EQ(ParseError(&TNOXExprParser::ParseFunctionRoutine, u"FUNCTION f() RETURNS INTEGER " + String(body),
                         {poCheckEndRoutine}),
              error)
        << ToUtf8(body);
  }
  // The RETURN token stands on the line of its word.
  TNOXExprTree function = Parse(&TNOXExprParser::ParseFunctionRoutine,
                                u"FUNCTION f() RETURNS INTEGER BEGIN\r\nSET x = 1;\r\n  RETURN x; END", {poCheckEndRoutine});
  EXPECT_EQ(function->Argument(5)->Argument(2)->Line(), 3);
}

// Under this option, table names in START TRANSACTION and column names in UPDATE become string
// constants. Without it, ControlStatements gets plain names from the same statements.
TEST_F(ParserRoutine, ConvertDynamicTurnsNamesIntoTexts) {
  const TNOXParseOptions options = kScriptOptions + TNOXParseOptions{poConvertDynamic};
  // The qualifier of db.Orders is dropped and leaves 'Orders'. The cursor name c stays a cursor
  // reference, so the conversion does not reach it.
  EXPECT_EQ(Body(u"START TRANSACTION ON TABLES Customers, db.Orders; UPDATE c SET x = 1;", options),
            "BLOCKCLAUSE(CONTROL:STARTTRANS({'Customers', 'Orders'}, nil), CONTROL:UPDATECURSOR(cursor c, {CLAUSE "
            "['x' = 1]}))");
}

}  // namespace
}  // namespace nox
