// The lexer, the keyword tables and the expression grammar.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxparser.h"
#include "noxvocab.h"
#include "parser_fixture.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Dump;
using test::kRowsAndContains;

// ---------------------------------------------------------------------------------------------
// Lexer

// "code:value" of every token of the text.
std::string Tokens(const String& text) {
  // The parser is handed a pointer to expr, so expr is declared first and is destroyed only after
  // the parser.
  TNOXCompiledExpr expr;
  expr.SetExpression(text);
  TNOXExprParser parser;
  parser.Initialize(&expr);
  std::string out;
  // Initialize already leaves the reader on the first token, so the loop looks before it advances.
  // An empty text or one of comments alone is at tkEnd at once and gives an empty string.
  while (parser.Token() != tkEnd) {
    if (!out.empty()) out += " ";
    out += std::to_string(parser.Token()) + ":" + ToUtf8(parser.TokenText());
    parser.NextToken();
  }
  return out;
}

// Single-character tokens carry their own character code: 46 for the point, 40 for the
// parenthesis, 63 for the question mark. The small codes are token classes, so 12 is a 6 while
// 12.5 and 12e3 are a 7.
TEST(ParserLexer, TokenKindsAndValues) {
  // The lexer splits text but does not judge numbers: 1.2.3 and 1e each come out as one token, and
  // the expression grammar refuses them later (see the Errors test). 12abc is two tokens, and X
  // introduces a binary literal only when the quote follows it directly, so X 'a' is a name and a
  // string.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"", ""},
      {u"  /* c */ -- only comments", ""},
      {u"'it''s'", "3:it's"},
      {u"\"a\"\"b\"", "4:a\"b"},
      {u"X'0A1B' x'' X 'a'", "8:0A1B 8: 1:X 3:a"},
      {u"12 12.5 12e3 12E+3 1.2.3 1e 12e+ .5", "6:12 7:12.5 7:12e3 7:12E+3 7:1.2.3 7:1e 7:12e+ 7:.5"},
      {u"12abc . a.b", "6:12 1:abc 46:. 1:a 46:. 1:b"},
      {u"#65 # ?", "5:#65 5:# 63:?"},
      {u"a--x\nb/*y*/c", "1:a 1:b 1:c"},
      {u"_x\u00e9 (", "1:_x\u00e9 40:("},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Tokens(text), expected) << ToUtf8(text);
}

TEST(ParserLexer, LinesCountCrLfOnce) {
  TNOXCompiledExpr expr;
  expr.SetExpression(u"a\r\n\r\n  b\rc\nd");
  TNOXExprParser parser;
  parser.Initialize(&expr);
  const std::pair<int32_t, int32_t> positions[] = {{1, 1}, {3, 3}, {4, 1}, {5, 1}};
  for (const auto& [line, column] : positions) {
    EXPECT_EQ(parser.Line(), line);
    EXPECT_EQ(parser.Column(), column);
    parser.NextToken();
  }
  EXPECT_EQ(parser.Token(), tkEnd);
}

// The reader stands on b while the peeks look at c. Afterwards the keyword, line and column must
// still be those of b, since a caller decides by peeking and then reads the current token as
// usual. The peek for C also shows that keywords match in either case.
TEST(ParserLexer, PeekLeavesTheReaderWhereItWas) {
  TNOXCompiledExpr expr;
  expr.SetExpression(u"a\n  b c");
  TNOXExprParser parser;
  parser.Initialize(&expr);
  parser.NextToken();
  EXPECT_TRUE(parser.PeekKeyword(u"C"));
  EXPECT_FALSE(parser.PeekChar(u'('));
  EXPECT_TRUE(parser.IsKeyword(u"b"));
  EXPECT_EQ(parser.Line(), 2);
  EXPECT_EQ(parser.Column(), 3);
}

// Quoting is how a reserved word can serve as a name, so the token must fail the keyword test and
// still pass as an identifier.
TEST(ParserLexer, QuotedIdentifierIsNeverAKeyword) {
  TNOXCompiledExpr expr;
  expr.SetExpression(u"\"SELECT\"");
  TNOXExprParser parser;
  parser.Initialize(&expr);
  EXPECT_FALSE(parser.IsKeyword(u"SELECT"));
  EXPECT_TRUE(parser.IsIdentifierToken());
}

TEST(ParserKeywords, EveryFunctionNameLeadsToARoutine) {
  TNOXExprParser parser;
  // FunctionNames and FunctionOperators are parallel tables: entry i of one belongs to entry i of
  // the other, so an insertion has to go into both at the same place.
  for (size_t i = 0; i < FunctionNames.size(); ++i) {
    EXPECT_NE(parser.FunctionRoutine(FunctionOperators[i]), nullptr) << ToUtf8(String(FunctionNames[i]));
  }
  int filled = 0;
  // Counts by operator value rather than by name, so two names for one operator would count once.
  // The range includes both ends. Giving a further operator in it a routine means raising the 79
  // below.
  for (int op = toABORTED; op <= toUPPER; ++op) filled += parser.FunctionRoutine(TNOXTokenOperator(op)) != nullptr;
  EXPECT_EQ(filled, 79);
  // Operators that have no routine in the table must answer with nullptr, not with a neighbour's
  // entry.
  EXPECT_EQ(parser.FunctionRoutine(toUDF), nullptr);
  EXPECT_EQ(parser.FunctionRoutine(toEXTRACTDAY), nullptr);
}

TEST(ParserKeywords, LookupsIgnoreCaseAndMapAliases) {
  TNOXCompiledExpr expr;
  TNOXExprParser parser;
  // The lookups take no argument and read the current token, so each word becomes the text of an
  // expression and the parser starts again on it. The member pointer picks which of the three
  // keyword tables is asked.
  const auto lookup = [&](const char16_t* word, TNOXTokenOperator (TNOXExprParser::*find)() const) {
    expr.SetExpression(word);
    parser.Initialize(&expr);
    return (parser.*find)();
  };
  EXPECT_EQ(lookup(u"ceil", &TNOXExprParser::LookupFunction), toCEILING);
  EXPECT_EQ(lookup(u"Ltrim", &TNOXExprParser::LookupFunction), toTRIMLEADING);
  EXPECT_EQ(lookup(u"CURRENT_TIMESTAMP", &TNOXExprParser::LookupFunction), toCURTIMESTAMP);
  EXPECT_EQ(lookup(u"nosuch", &TNOXExprParser::LookupFunction), toNONE);
  // Several words may lead to an operator of another name: as a statement, table gives toSELECT.
  // The result also depends on the table asked, as delete gives toDELETECURSOR among the control
  // words.
  EXPECT_EQ(lookup(u"table", &TNOXExprParser::LookupStatement), toSELECT);
  EXPECT_EQ(lookup(u"DISCONNECT", &TNOXExprParser::LookupStatement), toDISCONNECTSESSION);
  EXPECT_EQ(lookup(u"start", &TNOXExprParser::LookupControl), toSTARTTRANS);
  EXPECT_EQ(lookup(u"delete", &TNOXExprParser::LookupControl), toDELETECURSOR);
}

// ---------------------------------------------------------------------------------------------
// Expressions

using test::ParserFixture;
using ParserExpr = ParserFixture;

// Comparisons do not chain. After a = b the expression is complete, so the second = at column 7 is
// reported as text left over. The exception is caught here by hand to check its whole message as
// well as its line and column.
TEST_F(ParserExpr, ExactErrorOfTwoComparisons) {
  try {
    Expr(u"a = b = c");
    FAIL() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_STREQ(e.what(),
                 "Noxbase Error #700 An error was found in the expression at line 1 and column 7 "
                 "(Expected end of expression but instead found =)");
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_EQ(e.ErrorColumn(), 7);
  }
}

// The dump puts parentheses around each binary node, which makes the grouping visible: NOT takes
// in a = 1 but not the AND after it. A minus before a literal is folded into the constant, so
// -(-1) is the constant 1, while a plus before x leaves no node. Both < > with a blank and >< read
// as <>.
TEST_F(ParserExpr, PrecedenceAndAssociativity) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"1 + 2 * 3", "(1 + (2 * 3))"},
      {u"1 - 2 - 3", "((1 - 2) - 3)"},
      {u"a || b || c", "((a + b) + c)"},
      {u"a MOD 2 / b", "((a MOD 2) / b)"},
      {u"NOT a = 1 AND b = 2", "(NOT (a = 1) AND (b = 2))"},
      {u"a OR b AND c", "(a OR (b AND c))"},
      {u"a < > b", "(a <> b)"},
      {u"a >< b", "(a <> b)"},
      {u"a <= b", "(a <= b)"},
      {u"a >= -b", "(a >= -b)"},
      {u"- 5", "-5"},
      {u"- 'abc'", "'-abc'"},
      {u"-(-1)", "1"},
      {u"-(- 2147483648)", "2147483648"},
      {u"-(-INTERVAL '1' DAY)", "1"},
      {u"+x", "x"},
      {u"x NOT BETWEEN 1 AND 2", "NOTBETWEEN(x, 1, 2)"},
      {u"x LIKE 'a%' ESCAPE '!'", "LIKE(x, 'a%', '!')"},
      {u"x IN ()", "IN(x)"},
      {u"x NOT IN (1, 2 + 3)", "NOTIN(x, 1, (2 + 3))"},
      {u"x IS NOT NULL", "ISNOTNULL(x, NULL)"},
      {u"x CONTAINS ANY 'a b'", "CONTAINSANY(x, 'a b')"},
      {u"x DOES NOT CONTAIN 'a'", "NOTCONTAINS(x, 'a')"},
      {u"t.a[i + 1] COLLATE ANSI", "t.a[(i + 1)] COLLATE {ANSI}"},
      {u"myfunc(1, a)", "myfunc(1, a)"},
      {u"myfunc()", "myfunc()"},
      {u"(1, (2))", "ROW(1, 2)"},
  };
  // The options are added together so that rows, CONTAINS and qualified columns can share one
  // table of cases.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Dump(Expr(text, kRowsAndContains + TNOXParseOptions{poAllowTableQualifier}).get()), expected) << ToUtf8(text);
  }
}

// Line and column locate a node for error messages, while ExprPos is its place in the whole text.
TEST_F(ParserExpr, NodesRecordWhereTheyWereWritten) {
  TNOXExprTree tree = Expr(u"a +\n  b");
  EXPECT_EQ(tree->Line(), 2);  // a binary node sits at the token after its operator
  EXPECT_EQ(tree->Col(), 3);
  EXPECT_EQ(tree->LeftToken()->ExprPos(), 1);
  // ExprPos counts from 1 and includes the line break: a is 1, the plus is 3, the break is 4, two
  // blanks follow and b is 7.
  EXPECT_EQ(tree->RightToken()->ExprPos(), 7);
  EXPECT_EQ(tree->DataType(), 0);
  EXPECT_EQ(Expr(u"a = 1")->DataType(), 4);
}

// A whole number takes the smallest type that holds its digits: 2147483647 is type 6, one more is
// type 7, and 9223372036854775808 is type 8. The sign does not change that, so - 2147483648 stays
// type 7. Length is filled for strings and for binary constants, where the three digits of X'ABC'
// count as one whole byte.
TEST_F(ParserExpr, Literals) {
  struct Case {
    const char16_t* Text;
    int32_t DataType;
    // For intervals this is a sum of one bit per unit from the first to the last: MSECOND 8,
    // SECOND 16, MINUTE 32, HOUR 64, DAY 128. DAY TO SECOND is therefore 128 + 64 + 32 + 16 = 240.
    // MONTH is 2 and YEAR is 4, so YEAR TO MONTH is 6.
    int32_t SubType;
    const char16_t* Constant;
    int32_t Length;
  };
  const Case cases[] = {
      {u"'it''s'", 1, 0, u"it's", 4},
      {u"#65", 1, 0, u"A", 1},
      {u"2147483647", 6, 0, u"2147483647", 0},
      {u"2147483648", 7, 0, u"2147483648", 0},
      {u"- 2147483648", 7, 0, u"-2147483648", 0},
      {u"9223372036854775808", 8, 0, u"9223372036854775808", 0},
      {u"1.5", 8, 0, u"1.5", 0},
      {u"1e3", 8, 0, u"1e3", 0},
      {u".5", 8, 0, u".5", 0},
      {u"X'ABC'", 2, 0, u"ABC", 1},
      {u"X''''", 2, 0, u"'", 0},
      {u"- 'abc'", 1, 0, u"-abc", 4},
      {u"-#65", 1, 0, u"-A", 2},
      {u"true", 4, 0, u"true", 0},
      {u"Null", 0, 0, u"Null", 0},
      {u"NaN", 8, 0, u"NaN", 0},
      {u"DATE '2020-01-02'", 10, 0, u"2020-01-02", 0},
      {u"TIME '10:11'", 11, 0, u"10:11", 0},
      {u"TIMESTAMP '2020-01-02 10:11'", 12, 0, u"2020-01-02 10:11", 0},
      {u"INTERVAL '1-2' YEAR TO MONTH", 13, 6, u"1-2", 0},
      {u"INTERVAL '1' YEAR", 13, 4, u"1", 0},
      {u"INTERVAL '1' MONTH", 13, 2, u"1", 0},
      {u"INTERVAL '1 2' DAY TO SECOND", 14, 240, u"1 2", 0},
      {u"INTERVAL '1' HOUR TO MSECOND", 14, 120, u"1", 0},
      {u"INTERVAL '1' MINUTE TO SECOND", 14, 48, u"1", 0},
      {u"INTERVAL '1' DAY TO HOUR", 14, 192, u"1", 0},
      {u"INTERVAL '1' SECOND TO MSECOND", 14, 24, u"1", 0},
      {u"INTERVAL '1' MSECOND", 14, 8, u"1", 0},
  };
  for (const Case& c : cases) {
    TNOXExprTree tree = Expr(c.Text);
    SCOPED_TRACE(ToUtf8(c.Text));
    // An assertion rather than an expectation: if the literal was not folded into a constant, the
    // values checked below would mean nothing.
    ASSERT_EQ(tree->TokenType(), ttCONST);
    EXPECT_EQ(tree->DataType(), c.DataType);
    EXPECT_EQ(tree->SubType(), c.SubType);
    EXPECT_EQ(tree->TokenConstant(), c.Constant);
    EXPECT_EQ(tree->Length(), c.Length);
  }
}

// The qualifier after the closing parenthesis turns the finished subtraction node into an interval
// one, with the same type and unit bits as an INTERVAL literal of DAY TO SECOND.
TEST_F(ParserExpr, SubtractionInParenthesesTakesAnIntervalQualifier) {
  TNOXExprTree interval = Expr(u"(d1 - d2) DAY TO SECOND");
  EXPECT_EQ(interval->TokenOperator(), toSUBINTERVAL);
  EXPECT_EQ(interval->DataType(), 14);
  EXPECT_EQ(interval->SubType(), 240);
  // Without a qualifier the operator stays plain, and after a sum the qualifier is not read at
  // all: DAY at column 11 is then left over.
  EXPECT_EQ(Expr(u"(d1 - d2)")->TokenOperator(), toSUB);
  EXPECT_EQ(Error(u"(d1 + d2) DAY"), "1:11 Expected end of expression but instead found DAY");
}

// The position is that of the offending token. When the text ends too early it is the last
// character read, as in (1 at column 2, and an empty text reports 1:1.
TEST_F(ParserExpr, Errors) {
  // The empty set turns off each optional feature, so a case that names options shows what exactly
  // they let through and what stays refused.
  const TNOXParseOptions none{};
  const std::tuple<const char16_t*, TNOXParseOptions, const char*> cases[] = {
      {u"", none, "1:1 Missing expression"},
      {u"1e", none, "1:1 Expected numeric constant but instead found 1e"},
      {u"1.2.3", none, "1:1 Expected numeric constant but instead found 1.2.3"},
      {u"#65536", none, "1:1 Expected character constant but instead found #65536"},
      {u"#", none, "1:1 Expected character constant but instead found #"},
      {u"'abc", none, "1:4 Missing '"},
      {u"a /* x", none, "1:6 Missing /"},
      {u"\"a\nb\"", none, "1:3 Missing \""},
      {u"- -1", none, "1:3 Expected expression but instead found -"},
      {u"(1, 2)", none, "1:3 Invalid expression , found, row values not allowed"},
      {u"(1", none, "1:2 Missing )"},
      {u"(1,", kRowsAndContains, "1:3 Missing expression"},
      {u"f(1, 2", none, "1:6 Missing )"},
      {u"f(1 2)", none, "1:5 Expected ) but instead found 2"},
      {u"(a) )", none, "1:5 Expected end of expression but instead found )"},
      {u"x IS 5", none, "1:6 Expected NULL, NOT but instead found 5"},
      {u"x IS NOT 5", none, "1:10 Expected NULL but instead found 5"},
      {u"a NOT NULL", none, "1:7 Expected BETWEEN, LIKE, IN but instead found NULL"},
      {u"a CONTAINS 'x'", none,
       "1:3 Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not allowed"},
      {u"a DOES CONTAIN 'x'", none, "1:8 Expected NOT but instead found CONTAIN"},
      {u"a | b", none, "1:5 Expected | but instead found b"},
      {u"*", none, "1:1 Invalid expression * found, columns wildcard (*) not allowed"},
      {u"* + 1", TNOXParseOptions{poAllowAllColumns}, "1:5 Invalid expression 1 found, columns wildcard (*) not allowed"},
      {u"t.*", none, "1:2 Invalid expression . found, table qualifier not allowed"},
      {u"t.*", TNOXParseOptions{poAllowTableQualifier}, "1:3 Invalid expression * found, columns wildcard (*) not allowed"},
      {u"t.*[1]", TNOXParseOptions{poAllowTableQualifier, poAllowAllColumns},
       "1:4 Invalid expression [ found, columns wildcard (*) not allowed"},
      {u"t.", TNOXParseOptions{poAllowTableQualifier}, "1:2 Missing column name"},
      {u"?", none, "1:1 Invalid expression ? found, dynamic parameter references not allowed"},
      {u"f(1)", TNOXParseOptions{poNoUDFs}, "1:1 Invalid expression f found, user-defined function references not allowed"},
      {u"(SELECT 1)", none, "1:2 Invalid expression SELECT found, query expression not allowed"},
      {u"DATE 1", none, "1:6 Expected date constant but instead found 1"},
      {u"INTERVAL 'x'", none, "1:12 Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND"},
      {u"INTERVAL 'x' YEAR TO DAY", none, "1:22 Expected MONTH but instead found DAY"},
      {u"INTERVAL 'x' DAY TO DAY", none, "1:21 Expected HOUR, MINUTE, SECOND, MSECOND but instead found DAY"},
      {u"INTERVAL 'x' MINUTE TO", none, "1:22 Missing SECOND, MSECOND"},
      {u"a COLLATE", none, "1:9 Missing collation name"},
      {u"Left + 1", none, "1:6 Expected ( but instead found +"},
  };
  // Error gives the message as line:column and text, which keeps position and wording in one
  // comparison.
  for (const auto& [text, options, expected] : cases) EXPECT_EQ(Error(text, options), expected) << ToUtf8(text);
}

TEST_F(ParserExpr, WildcardsParametersAndQualifiers) {
  // The unquoted star needs two permissions here, one for the qualifier and one for the wildcard.
  // The Errors test shows the same text refused when only the first is given.
  EXPECT_TRUE(IsColumnsWildcard(Expr(u"t.*", TNOXParseOptions{poAllowTableQualifier, poAllowAllColumns}).get()));
  // A quoted "*" is a column name: no option is needed for it and it takes part in expressions.
  EXPECT_EQ(Dump(Expr(u"\"*\" + t.\"*\"", TNOXParseOptions{poAllowTableQualifier}).get()), "(* + t.*)");
  EXPECT_EQ(Expr(u"?", TNOXParseOptions{poAllowParameters})->TokenType(), ttDYNPARAMREF);
  // Unquoted, Left is a function name and demands a parenthesis. Quoted, it is an ordinary column.
  EXPECT_EQ(Dump(Expr(u"\"Left\"").get()), "Left");

  // An expression class may accept qualifiers the options forbid: the qualifier is dropped.
  test::QualifierTolerantExpr tolerant;
  tolerant.SetExpression(u"t.a");
  TNOXExprParser parser;
  parser.Initialize(&tolerant);
  // The options are empty, so accepting t.a here is up to the expression object and not to the
  // caller's options.
  TNOXExprTree tree = parser.ParseExpr({});
  EXPECT_EQ(Dump(tree.get()), "a");
}

TEST_F(ParserExpr, NotNullLeftForTheCallerWhenAsked) {
  TNOXCompiledExpr expr;
  expr.SetExpression(u"a NOT NULL");
  TNOXExprParser parser;
  parser.Initialize(&expr);
  // With the option, ParseOr stops in front of NOT instead of demanding BETWEEN, LIKE or IN after
  // it. The reader must still be on NOT so that the caller can read NOT NULL as a clause of its
  // own.
  TNOXExprTree tree = parser.ParseOr(TNOXParseOptions{poCheckForNotNull});
  EXPECT_EQ(Dump(tree.get()), "a");
  EXPECT_TRUE(parser.IsKeyword(u"NOT"));
}

// Parentheses around a single value normally only group it, so poForceRowValues is needed to get a
// row of one element.
TEST_F(ParserExpr, RowValues) {
  TNOXExprTree forced = Expr(u"(1)", TNOXParseOptions{poAllowRowValues, poForceRowValues});
  EXPECT_EQ(Dump(forced.get()), "ROW(1)");
  TNOXExprTree row = Expr(u"(a, b) = (1, 2)", TNOXParseOptions{poAllowRowValues});
  EXPECT_EQ(Dump(row.get()), "(ROW(a, b) = ROW(1, 2))");
  // The row takes the position of its first element, not of the opening parenthesis. That
  // parenthesis belongs to the row, so the element is not marked as parenthesised.
  EXPECT_EQ(row->LeftToken()->ExprPos(), 2);
  EXPECT_FALSE(row->LeftToken()->Argument(0)->Parentheses());
}

TEST_F(ParserExpr, DeepNestingIsRefusedNotOverflowed) {
  // Two hundred open parentheses are accepted and the next one, at column 201, is refused. The
  // check has to come while parsing, because each level adds to the call stack before any tree
  // exists.
  const String deep = String(5000, u'(') + u"1" + String(5000, u')');
  EXPECT_EQ(Error(deep), "1:201 Invalid expression ( found, expression nested too deeply");
  const String fine = String(150, u'(') + u"1" + String(150, u')');
  EXPECT_EQ(Dump(Expr(fine).get()), "1");
}

TEST_F(ParserExpr, ChainsDeeperThanTheTreeLimitAreRefused) {
  // A chain of N terms is a tree N deep: its first term lies at the bottom.
  String chain = u"1";
  // Starting at 1 gives exactly kMaxTreeDepth terms, the deepest chain still accepted.
  for (int32_t i = 1; i < kMaxTreeDepth; ++i) chain += u" + 1";
  EXPECT_NO_THROW(Expr(chain));
  EXPECT_EQ(Error(u"1 - " + chain), "1:1 Invalid expression 1 found, expression nested too deeply");
  // The error names the first node past the limit on the way down. OR, = and the last plus take
  // levels 1 to 3. With kMaxTreeDepth + 1 terms in the chain, the node one level too deep is the
  // plus of the third term, and it is placed at that term: 7 + 2 * 4 = 15.
  EXPECT_EQ(Error(u"x OR (" + chain + u" + 1) = 2"), "1:15 Invalid expression 1 found, expression nested too deeply");
}

}  // namespace
}  // namespace nox
