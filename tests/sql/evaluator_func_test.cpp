// The built-in functions: mathematical, numeric, text, date and time, conditional, CAST and the
// aggregate results AVG, STDDEV and RUNSUM.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "evaluator_fixtures.h"
#include "noxerror.h"
#include "noxexpr_tree.h"
#include "noxmath.h"
#include "noxtype.h"

namespace nox::test {
namespace {

// The aggregate tests write AVG, STDDEV and RUNSUM calls as bare expressions, so every text this
// fixture compiles, the hidden arguments included, is parsed with these options.
constexpr TNOXParseOptions kFuncOptions{poAllowParameters, poAllowAggregates};

// The evaluator fixture with function calls typed as the validator types them, where the tests
// need it (the parser presets the rest).
class EvaluatorFuncTest : public EvaluatorFixture {
protected:
  // The text parsed and typed; hidden are the texts of the running-state arguments an aggregate
  // call gets from aggregation (appended as its arguments 1, 2, ...). resultType > 0 overrides
  // the type of the top token.
  TNOXExprToken& CompileCall(const String& text, std::initializer_list<String> hidden = {}, int32_t resultType = 0) {
    // The tree is built in a fixed order: parse, append the hidden arguments, settle the types,
    // apply the override, then hand the tree to the fixture. Later steps rely on the earlier ones.
    TNOXExprTree tree = Expr(text, kFuncOptions);
    // Hidden arguments are parsed on their own and appended after the written ones, in list order.
    // They go in before the typing rounds so that they are part of the tree being typed. release()
    // gives up the local owner, so the tree takes over the pointer.
    for (const String& state : hidden) tree->AddArgument(Expr(state, kFuncOptions).release());
    // Operators above calls and calls above operators: two rounds settle every nesting used here.
    for (int round = 0; round < 2; ++round) {
      // Operators come first, calls second. An operator above a call that TypeCall types can still
      // see an untyped operand in the first round; the second round sees the type the call got in
      // the first.
      TypeTree(*tree);
      // Post-order visits the arguments before the call, so for nested calls the inner type is
      // known when TypeCall copies it to the outer one.
      ForEachTreeNodePostOrder(tree.get(), [](TNOXExprToken& node) {
        if (node.TokenType() == ttFUNCREF) TypeCall(node);
      });
    }
    // Applied after the rounds, because TypeCall would otherwise set the type of the top call
    // again. Zero means no override.
    if (resultType > 0) tree->SetDataType(resultType);
    // The fixture keeps the tree, so the returned token stays usable after further compilations.
    // Tests rely on this when they hold several results at once or evaluate one tree for several
    // rows.
    FTrees.push_back(std::move(tree));
    return *FTrees.back();
  }
  std::string Call(const String& text, std::initializer_list<String> hidden = {}, int32_t resultType = 0) {
    // Each use compiles a fresh tree, so no value carries over from an earlier call. Tests about
    // state kept between rows call CompileCall once and evaluate that token repeatedly instead.
    return Show(Reevaluate(CompileCall(text, hidden, resultType)));
  }
  double CallDouble(const String& text, std::initializer_list<String> hidden = {}) {
    // A NULL result is reported with the expression text but does not stop the test, so the number
    // is still read and the caller's own comparison runs as well.
    const TNOXValue& value = Reevaluate(CompileCall(text, hidden));
    EXPECT_FALSE(value.Null()) << ToUtf8(text);
    return value.AsDouble();
  }
  // The engine error code the text raises, or 0.
  int32_t ErrorCodeOf(const String& text, std::initializer_list<String> hidden = {}, int32_t resultType = 0) {
    // The result text is dropped, since what matters is whether evaluation raises. Exceptions of
    // other kinds are not caught here and fail the test through the framework.
    try {
      Call(text, hidden, resultType);
    } catch (const ENOXException& e) {
      return e.ErrorCode();
    }
    return 0;
  }
  // The message of the plain engine exception the text raises, or "no error".
  std::string ErrorTextOf(const String& text) {
    // For errors that carry a message rather than an engine code, such as the floating-point ones.
    // Returning "no error" lets a missing exception show up as an ordinary text mismatch.
    try {
      Call(text);
    } catch (const Exception& e) {
      return e.what();
    }
    return "no error";
  }

private:
  // The first argument (from index first) that has a type.
  static const TNOXExprToken* FirstTyped(const TNOXExprToken& node, int32_t first) {
    // Empty argument slots and untyped arguments are passed over. If the NULL in COALESCE(NULL, 2,
    // 3) has no type, the 2 decides the type of the call.
    for (int32_t i = first; i < node.NumArguments(); ++i) {
      const TNOXExprToken* argument = node.Argument(i);
      if (argument != nullptr && argument->DataType() != dtUnknown) return argument;
    }
    return nullptr;
  }
  static void TakeType(TNOXExprToken& node, const TNOXExprToken* from) {
    // With no typed argument, as can happen for COALESCE(NULL, NULL), the call keeps the type it
    // already has.
    if (from == nullptr) return;
    node.AssignType(*from);
    // The length is set explicitly, so that a text result gets the length of the argument that
    // gave it its type.
    node.SetLength(from->Length());
  }
  static void TypeCall(TNOXExprToken& node) {
    // Called on function reference tokens after their arguments have been visited. A call not
    // listed here keeps the type the parser gave it.
    switch (node.TokenOperator()) {
      case toABS: case toROUND: case toTRUNCATE: case toAVG: case toNULLIF: case toCOALESCE:
        TakeType(node, FirstTyped(node, 0));
        break;
      case toIIF: case toIFNULL:
        // Argument 0 is the condition or the value tested for NULL, and its type says nothing
        // about the result. IF(1 < 2 THEN 1 ELSE 2) therefore takes the type of its first branch,
        // not that of the comparison.
        TakeType(node, FirstTyped(node, 1));
        break;
      case toICASE:
        // CASE keeps its conditions under argument 0 and its results under argument 1, so the
        // search for a type goes through the list of results.
        TakeType(node, FirstTyped(*node.Argument(1), 0));
        break;
      case toCAST: {
        // The declared length of a character type, the scale of a Decimal, as validation sets them.
        const TNOXExprToken& type = *node.Argument(1);
        // The target type is copied first because TakeType also sets the length. Done after the
        // size was applied, it would overwrite the declared length.
        TakeType(node, &type);
        // For DECIMAL(10,2) the number wanted is argument 1, the scale 2; for VARCHAR(3) it is
        // argument 0, the length 3. A type written without a size, such as DATE, yields 0.
        const TNOXExprToken* size = type.Argument(type.DataType() == dtDecimal ? 1 : 0);
        const int32_t number = size != nullptr ? std::stoi(ToUtf8(size->TokenConstant())) : 0;
        if (type.DataType() == dtDecimal) node.SetScale(number);
        else node.SetLength(number);
        break;
      }
      case toRUNSUM: {
        const int32_t type = node.Argument(0)->DataType();
        // The total of a small integer type is one step wider than its operand: SmallInt adds up
        // in Integer, Integer in BigInt. Other types, BigInt included, keep their own. The
        // wrap-around test below depends on the SmallInt step.
        if (type == dtSmallInt || type == dtInteger) {
          node.SetDataType(type == dtSmallInt ? dtInteger : dtBigInt);
        } else {
          TakeType(node, node.Argument(0));
        }
        break;
      }
      case toSTDDEV:
        // The deviation is a Float whatever the operand type, since even integer rows can deviate
        // by a fraction.
        node.SetDataType(dtFloat);
        break;
      case toCEILING: case toFLOOR:
      case toEXTRACTYEAR: case toEXTRACTMONTH: case toEXTRACTDAY: case toEXTRACTHOUR: case toEXTRACTMINUTE:
      case toEXTRACTSECOND: case toEXTRACTMSECOND: case toEXTRACTWEEK: case toEXTRACTDAYOFWEEK:
      case toEXTRACTDAYOFYEAR:
        node.SetDataType(dtInteger);
        break;
      default:
        break;
    }
  }
};

// ---- mathematical functions ---------------------------------------------------------------------

TEST_F(EvaluatorFuncTest, MathFunctionsCompute) {
  // Keyword and comma forms are mixed on purpose, as in POWER(2 TO 10) and POWER(-2, 3).
  // EXP(-1000) is too small for a double and must come out as 0, not as an error or NULL.
  const std::pair<const char16_t*, double> cases[] = {
      {u"SQRT(16)", 4},          {u"POWER(2 TO 10)", 1024}, {u"POWER(-2, 3)", -8},
      {u"EXP(0)", 1},            {u"LOG(1)", 0},            {u"LOG10(1000)", 3},
      {u"ATAN2(1, 1)", M_PI / 4}, {u"PI()", M_PI},          {u"DEGREES(PI())", 180},
      {u"RADIANS(180)", M_PI},   {u"ACOS(1)", 0},           {u"COS(0)", 1},
      {u"TAN(0)", 0},            {u"COT(PI() / 4)", 1},     {u"EXP(-1000)", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_NEAR(CallDouble(text), expected, 1e-12) << ToUtf8(text);
}

TEST_F(EvaluatorFuncTest, DomainErrorsAreNullOrRaisedByFunction) {
  // ACOS, ASIN, COT, EXP, LOG and LOG10 answer NULL for an error; the others raise it.
  for (const char16_t* text : {u"ACOS(2)", u"ASIN(-1.5)", u"COT(0)", u"EXP(1000)", u"LOG(0)", u"LOG(-1)", u"LOG10(0)"}) {
    // EXP(1000) stands for overflow here, as the true result is far above the largest double of
    // about 1.8E308. The other rows lie outside the domain of their function or on a pole.
    EXPECT_EQ(Call(text), "NULL") << ToUtf8(text);
  }
  // A negative base with a fractional exponent has no real result, so POWER(-8 TO 0.5) fails the
  // same way as the square root of -1. The two overflow rows below carry a different message.
  EXPECT_EQ(ErrorTextOf(u"SQRT(-1)"), "Invalid floating point operation");
  EXPECT_EQ(ErrorTextOf(u"POWER(-8 TO 0.5)"), "Invalid floating point operation");
  EXPECT_EQ(ErrorTextOf(u"POWER(10 TO 400)"), "Floating point overflow");
  // The operand itself is a valid double; multiplying by 180 / pi, about 57.3, gives roughly
  // 5.7E309 and leaves the range.
  EXPECT_EQ(ErrorTextOf(u"DEGREES(1E308)"), "Floating point overflow");
}

TEST_F(EvaluatorFuncTest, NullOperandsFollowTheNullBehaviour) {
  // A typed Float without a value, in contrast to the untyped literal NULL. The first two
  // expectations count on the fixture starting in the standard NULL mode.
  SetVar(u"f", FloatOf(std::nullopt));
  EXPECT_EQ(Call(u"SQRT(f)"), "NULL");
  EXPECT_EQ(Call(u"POWER(2 TO f)"), "NULL");
  SetStandardNull(false);
  // Without the standard rule the NULL operand reads as 0, so the results are those of SQRT(0) and
  // of 2 to the power 0.
  EXPECT_EQ(Call(u"SQRT(f)"), "0");
  EXPECT_EQ(Call(u"POWER(2 TO f)"), "1");
}

// ---- numeric functions --------------------------------------------------------------------------

TEST_F(EvaluatorFuncTest, RoundAndTruncateKeepTheOperandType) {
  // Value becomes the variable x, so the operand type is exactly the one named in the row and does
  // not depend on how a literal would be typed.
  struct Case {
    TypedText Value;
    const char16_t* Text;
    const char* Expected;
  };
  // Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and the Decimal 2.345 gives 2.35. A
  // decimals count of -2 acts like 0, so 1234.5678 becomes 1235. TRUNCATE(0.29, 2) guards against
  // binary error, as 0.29 * 100 is 28.999999999999996 in a double and a plain cut would give 0.28.
  // The BigInt row would lose its last digit in a double.
  const Case cases[] = {
      {FloatOf(u"2.5"), u"ROUND(x)", "3"},
      {FloatOf(u"-2.5"), u"ROUND(x)", "-3"},
      {FloatOf(u"1.23456789012345678"), u"ROUND(x, 25)", "1.23456789012346"},
      {FloatOf(u"1234.5678"), u"ROUND(x TO (-2))", "1235"},
      {FloatOf(u"0.29"), u"TRUNCATE(x, 2)", "0.29"},
      {FloatOf(u"-1.99"), u"TRUNC(x)", "-1"},
      {IntegerOf(u"17"), u"ROUND(x, 2)", "17"},
      {BigIntOf(u"-9223372036854775807"), u"TRUNC(x, 1)", "-9223372036854775807"},
      {DecimalOf(u"2.345"), u"ROUND(x, 2)", "2.35"},
      {DecimalOf(u"-2.345"), u"ROUND(x, 2)", "-2.35"},
      {DecimalOf(u"2.3456"), u"ROUND(x, 4)", "2.3456"},
      {DecimalOf(u"2.5"), u"ROUND(x)", "3"},
      {DecimalOf(u"2.349"), u"TRUNCATE(x, 2)", "2.34"},
      {DecimalOf(u"-2.7"), u"TRUNCATE(x)", "-2"},
  };
  for (const Case& c : cases) {
    // The variable is set before Call compiles the text, because x changes its type from row to
    // row and the call takes its type from x.
    SetVar(u"x", c.Value);
    EXPECT_EQ(Call(c.Text), c.Expected) << ToUtf8(c.Text);
  }
  // A NULL count of decimals reads 0, under the standard behaviour too.
  SetVar(u"x", DecimalOf(u"2.5"));
  SetVar(u"n", IntegerOf(std::nullopt));
  EXPECT_EQ(Call(u"ROUND(x, n)"), "3");
}

TEST_F(EvaluatorFuncTest, AbsSignCeilingFloor) {
  // CEILING goes up and FLOOR goes down on the number line, not by magnitude: -2.9 becomes -2 and
  // -2.1 becomes -3. The E0 suffix writes the literal in approximate, floating-point form.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"ABS(-5)", "5"},       {u"ABS(-2.5E0)", "2.5"}, {u"SIGN(-0.5E0)", "-1"}, {u"SIGN(0)", "0"},
      {u"SIGN(3)", "1"},       {u"CEIL(2.1E0)", "3"},   {u"FLOOR(-2.1E0)", "-3"}, {u"CEILING(-2.9E0)", "-2"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Call(text), expected) << ToUtf8(text);
  SetVar(u"d", DecimalOf(u"-3.25"));
  EXPECT_EQ(Call(u"ABS(d)"), "3.25");
  // The interval has the single field HOUR, so its magnitude is shown as a plain 50 and is not
  // split into days and hours.
  SetVar(u"i", IntervalOf(dtDayTimeInterval, iqHour, u"-50"));
  EXPECT_EQ(Call(u"ABS(i)"), "50");
  // NaN is neither zero nor greater than zero; the expected sign for it is -1.
  SetVar(u"f", FloatOf(u"NAN"));
  EXPECT_EQ(Call(u"SIGN(f)"), "-1");
}

TEST_F(EvaluatorFuncTest, AbsOfTheSmallestValueIsOutOfRange) {
  // Its magnitude has no place in the type: an error, not the negative value wrapped back.
  for (const TypedText& smallest :
       {SmallIntOf(u"-32768"), IntegerOf(u"-2147483648"), BigIntOf(u"-9223372036854775808")}) {
    // A variable brings in the exact type and value. As literal text, -32768 would be a minus in
    // front of 32768, which does not fit a SmallInt.
    SetVar(u"x", smallest);
    EXPECT_EQ(ErrorCodeOf(u"ABS(x)"), ErrValue) << ToUtf8(*smallest.Text);
  }
}

TEST_F(EvaluatorFuncTest, RandStaysInItsRange) {
  // The draws are random, so the test checks bounds: RANGE 10 gives whole numbers from 0 to 9, and
  // the form without a range gives a fraction from 0 up to but not including 1.
  for (int i = 0; i < 50; ++i) {
    const double whole = CallDouble(u"RAND(RANGE 10)");
    EXPECT_TRUE(whole >= 0 && whole <= 9 && whole == std::floor(whole)) << whole;
    const double fraction = CallDouble(u"RAND()");
    EXPECT_TRUE(fraction >= 0 && fraction < 1) << fraction;
  }
  // A range of 0 holds no number to draw, and the answer is 0 rather than an error.
  EXPECT_EQ(Call(u"RAND(0)"), "0");
}

// ---- text functions -----------------------------------------------------------------------------

TEST_F(EvaluatorFuncTest, TextFunctions) {
  // Positions count from 1, and 0 means not found. A SUBSTRING start of 0 acts as 1 without
  // shortening the count, so FROM 0 FOR 2 gives "ab". Negative counts give an empty text. OCCURS
  // counts matches that do not overlap, 2 for 'aa' in 'aaaa'. With FROM 2 FOR 2147483647, start
  // plus count passes 32 bits, yet the rest of the text must come back.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"LEFT('abc', -1)", ""},
      {u"LEFT('abc' FOR 5)", "abc"},
      {u"LEFT('abc', 2)", "ab"},
      {u"RIGHT('abc', -1)", ""},
      {u"RIGHT('abcdef', 2)", "ef"},
      {u"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {u"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {u"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
      {u"SUBSTRING('abc' FROM 2 FOR -1)", ""},
      {u"SUBSTRING('abc' FROM 9)", ""},
      {u"SUBSTRING('abc' FROM 2 FOR 2147483647)", "bc"},
      {u"LENGTH('abc')", "3"},
      {u"UPPER('abc')", "ABC"},
      {u"LOWER('ABC')", "abc"},
      {u"POS('c' IN 'abcabc')", "3"},
      {u"POS('' IN 'abc')", "0"},
      {u"POSITION('x', 'abc')", "0"},
      {u"OCCURS('aa' IN 'aaaa')", "2"},
      {u"CONCAT('ab' WITH 'cd')", "abcd"},
      {u"QUOTEDSTR('it''s')", "'it''s'"},
      {u"QUOTEDSTR('a\"b' USING '\"')", "\"a\"\"b\""},
      {u"REPEAT('ab' FOR 3)", "ababab"},
      {u"REPEAT('ab', -2)", ""},
      {u"REPLACE('an' WITH 'AN' IN 'banana')", "bANANa"},
      {u"REPLACE('A' WITH 'x' IN 'banana')", "banana"},
      {u"TRIM(BOTH 'ab' FROM 'ababxab')", "x"},
      {u"TRIM(LEADING 'a' FROM 'aaxa')", "xa"},
      {u"TRIM(TRAILING 'a' FROM 'aaxa')", "aax"},
      {u"ALLTRIM('  x  ')", "x"},
      {u"RTRIM('x  ')", "x"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Call(text), expected) << ToUtf8(text);
}

TEST_F(EvaluatorFuncTest, TextFunctionsWithNull) {
  SetVar(u"s", VarCharOf(std::nullopt));
  struct Case {
    const char16_t* Text;
    const char* Standard;
    const char* NonStandard;
  };
  // A search in a NULL text and its length are 0 in both modes. Where the modes differ, the
  // non-standard one reads NULL as an empty text: replacing 'a' by it in 'banana' leaves "bnn". A
  // NULL count in LEFT reads 0 in both modes, and a NULL quote character falls back to the single
  // quote.
  const Case cases[] = {
      {u"LENGTH(s)", "0", "0"},           {u"LEFT(s, 2)", "NULL", ""},
      {u"CONCAT('ab' WITH s)", "NULL", "ab"}, {u"POS('x' IN s)", "0", "0"},
      {u"POS(s IN 'abc')", "0", "0"},     {u"TRIM(BOTH s FROM 'xx')", "xx", "xx"},
      {u"TRIM(BOTH 'x' FROM s)", "NULL", ""}, {u"REPLACE('a' WITH s IN 'banana')", "NULL", "bnn"},
      {u"QUOTEDSTR('a' USING s)", "'a'", "'a'"}, {u"QUOTEDSTR(s)", "NULL", "''"},
      {u"LEFT('abc', NULL)", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.Text), c.Standard) << ToUtf8(c.Text);
  // The same table runs again under the other rule; Call compiles the texts anew, so nothing from
  // the first pass remains in the tokens.
  SetStandardNull(false);
  for (const Case& c : cases) EXPECT_EQ(Call(c.Text), c.NonStandard) << ToUtf8(c.Text);
}

TEST_F(EvaluatorFuncTest, TextResultsBeyondTheLongestTextAreRefused) {
  // Refused before the text is built, so nothing near that size is allocated.
  EXPECT_EQ(ErrorCodeOf(u"REPEAT('ab' FOR 1000000000)"), ErrValue);
  // The length would be 2 * 2147483647 = 4294967294, which is -2 in signed 32 bits. The check has
  // to compute the product in a wider type to notice it.
  EXPECT_EQ(ErrorCodeOf(u"REPEAT('ab' FOR 2147483647)"), ErrValue);
  // All 100000 characters match and each would grow to 100000, giving 10,000,000,000 characters.
  // Neither operand is too long by itself; the limit concerns the result.
  SetVar(u"s", VarCharOf(String(100000, u'a'), 100000));
  SetVar(u"r", VarCharOf(String(100000, u'b'), 100000));
  EXPECT_EQ(ErrorCodeOf(u"REPLACE('a' WITH r IN s)"), ErrValue);
}

// ---- date and time functions --------------------------------------------------------------------

TEST_F(EvaluatorFuncTest, ExtractReadsDatesTimesAndIntervals) {
  // 2019-12-31 is a Tuesday, so day of week 2 means that weeks start with Monday as 1. Its week is
  // 1, not 53, because it shares a week with the first Thursday of 2020.
  SetVar(u"d", DateOf(u"2019-12-31"));
  SetVar(u"t", TimeStampOf(u"2019-12-31 13:45:30.250"));
  SetVar(u"hours", IntervalOf(dtDayTimeInterval, iqHour, u"50"));
  // The sign of an interval applies to all its fields: -2 03 gives -2 days and also -3 hours.
  SetVar(u"dh", IntervalOf(dtDayTimeInterval, iqDayToHour, u"-2 03"));
  SetVar(u"ym", IntervalOf(dtYearMonthInterval, iqYearToMonth, u"3-5"));
  // 41 months and the 3-5 above are the same span, but MONTH gives 41 here and 5 there. A field is
  // reduced by a larger one if the interval has that larger field; the same holds for the 50
  // hours.
  SetVar(u"months", IntervalOf(dtYearMonthInterval, iqMonth, u"41"));
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"EXTRACT(YEAR FROM d)", "2019"},    {u"EXTRACT(MONTH FROM d)", "12"},
      {u"EXTRACT(DAY FROM d)", "31"},       {u"EXTRACT(WEEK FROM d)", "1"},
      {u"EXTRACT(DAYOFWEEK FROM d)", "2"},  {u"EXTRACT(DAYOFYEAR FROM d)", "365"},
      {u"EXTRACT(YEAR FROM t)", "2019"},    {u"EXTRACT(HOUR FROM t)", "13"},
      {u"EXTRACT(MINUTE FROM t)", "45"},    {u"EXTRACT(SECOND FROM t)", "30"},
      {u"EXTRACT(MSECOND FROM t)", "250"},  {u"EXTRACT(HOUR FROM hours)", "50"},
      {u"EXTRACT(DAY FROM dh)", "-2"},      {u"EXTRACT(HOUR FROM dh)", "-3"},
      {u"EXTRACT(YEAR FROM ym)", "3"},      {u"EXTRACT(MONTH FROM ym)", "5"},
      {u"EXTRACT(MONTH FROM months)", "41"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Call(text), expected) << ToUtf8(text);
  SetVar(u"d", DateOf(std::nullopt));
  EXPECT_EQ(Call(u"EXTRACT(YEAR FROM d)"), "NULL");
}

TEST_F(EvaluatorFuncTest, CurrentValues) {
  // The references to these values are held across later compilations, which works because
  // CompileCall keeps its trees in the fixture.
  const TNOXValue& local = Reevaluate(CompileCall(u"CURRENT_DATE"));
  const TNOXValue& utc = Reevaluate(CompileCall(u"CURRENT_DATE(UTC)"));
  // Local time and UTC can lie on neighbouring calendar days, so a difference of one day is
  // accepted.
  EXPECT_LE(std::abs(local.AsDate() - utc.AsDate()), 1);
  const TNOXValue& stamp = Reevaluate(CompileCall(u"CURRENT_TIMESTAMP"));
  // The timestamp is read after the local date, so a midnight in between can make it later but not
  // earlier.
  EXPECT_GE(stamp.AsDate(), local.AsDate());
  EXPECT_FALSE(Reevaluate(CompileCall(u"CURRENT_TIME(UTC)")).Null());
  const std::string guid = Call(u"CURRENT_GUID");
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters together.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_NE(guid, Call(u"CURRENT_GUID"));
}

// ---- conditional functions ----------------------------------------------------------------------

TEST_F(EvaluatorFuncTest, ConditionalFunctions) {
  // A NULL condition counts as not met, so IF and CASE go on to the ELSE branch. IFNULL picks its
  // second argument if the first is NULL and its third otherwise: IFNULL(5, 1, 2) is 2. NULLIF(1,
  // NULL) stays 1, since a comparison with NULL is not a match.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"COALESCE(NULL, 2, 3)", "2"},
      {u"COALESCE(NULL, NULL)", "NULL"},
      {u"IF(NULL THEN 1 ELSE 2)", "2"},
      {u"IF(1 < 2 THEN 1 ELSE 2)", "1"},
      {u"IFNULL(NULL THEN 1 ELSE 2)", "1"},
      {u"IFNULL(5, 1, 2)", "2"},
      {u"NULLIF(1, 1)", "NULL"},
      {u"NULLIF(1, 2)", "1"},
      {u"NULLIF(1, NULL)", "1"},
      {u"CASE WHEN NULL THEN 1 ELSE 2 END", "2"},
      {u"CASE WHEN False THEN 1 END", "NULL"},
      {u"CASE WHEN 1 = 2 THEN 'a' WHEN 2 = 2 THEN 'b' ELSE 'c' END", "b"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Call(text), expected) << ToUtf8(text);
}

TEST_F(EvaluatorFuncTest, ConditionalsEvaluateOnlyWhatTheyChoose) {
  // Dividing by zero yields NULL rather than an error, so a correct result would not prove that
  // the last argument was skipped. The missing value on its token does.
  TNOXExprToken& coalesce = CompileCall(u"COALESCE(NULL, 2, 1 / 0)");
  EXPECT_EQ(Show(Reevaluate(coalesce)), "2");
  EXPECT_EQ(coalesce.Argument(2)->Value(), nullptr);
  TNOXExprToken& choice = CompileCall(u"CASE WHEN 1 = 1 THEN 'a' WHEN 1 / 0 = 1 THEN 'b' END");
  EXPECT_EQ(Show(Reevaluate(choice)), "a");
  // Index 1 under argument 0 is the second condition, and under argument 1 the second result. Once
  // the first condition holds, neither may have been evaluated.
  EXPECT_EQ(choice.Argument(0)->Argument(1)->Value(), nullptr);
  EXPECT_EQ(choice.Argument(1)->Argument(1)->Value(), nullptr);
}

TEST_F(EvaluatorFuncTest, CaseResultIsRenewedForEveryRow) {
  // The token's value lives on between rows: a row that selects no branch must not keep the last.
  SetVar(u"x", IntegerOf(u"2"));
  // Compiled once and evaluated twice, with x changed in between. Using Call here would build a
  // new token for each row and hide a value left over from the last one.
  TNOXExprToken& tree = CompileCall(u"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
  EXPECT_EQ(Show(Reevaluate(tree)), "b");
  SetVar(u"x", IntegerOf(u"3"));
  EXPECT_EQ(Show(Reevaluate(tree)), "NULL");
}

// ---- CAST ---------------------------------------------------------------------------------------

TEST_F(EvaluatorFuncTest, CastWithFormats) {
  SetVar(u"d", DateOf(u"2019-12-31"));
  SetVar(u"t", TimeStampOf(u"2019-12-31 13:05:00.000"));
  SetVar(u"m", DecimalOf(u"1234.5"));
  // The target type gives the result type and the format clauses say how the text is read or
  // written. Boolean literals match without regard to case, so 'nein' matches 'Nein' and is False.
  // The time 13:05 with h and n becomes "1:05 pm". A text longer than its VARCHAR length is cut,
  // 'abcdef' to "abc".
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"CAST('31/12/2019' AS DATE DATE FORMAT 'dd/mm/yyyy')", "2019-12-31"},
      {u"CAST(True AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "Yes"},
      {u"CAST('nein' AS BOOLEAN BOOLEAN TRUE LITERAL 'ja' FALSE LITERAL 'Nein')", "FALSE"},
      {u"CAST(d AS VARCHAR(20) DATE FORMAT 'dd.mm.yyyy')", "31.12.2019"},
      {u"CAST(t AS VARCHAR(30) DATE FORMAT 'mm/dd/yyyy' TIME FORMAT 'h:mm n' AM LITERAL 'am' PM LITERAL 'pm')",
       "12/31/2019 1:05 pm"},
      {u"CAST('1,5' AS FLOAT DECIMAL CHAR ',')", "1.5"},
      {u"CAST(m AS VARCHAR(20) DECIMAL CHAR ',')", "1234,5"},
      {u"CAST('12,25' AS DECIMAL(10,2) DECIMAL CHAR ',')", "12.25"},
      {u"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {u"CAST('2019-12-31' AS DATE)", "2019-12-31"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Call(text), expected) << ToUtf8(text);
  SetVar(u"d", DateOf(std::nullopt));
  SetVar(u"s", VarCharOf(std::nullopt));
  // A NULL operand of CAST stays NULL in both modes, unlike in the text functions above. Read as
  // an empty text, it would not match the date format.
  for (bool standard : {true, false}) {
    SetStandardNull(standard);
    EXPECT_EQ(Call(u"CAST(d AS VARCHAR(20) DATE FORMAT 'dd.mm.yyyy')"), "NULL");
    EXPECT_EQ(Call(u"CAST(s AS DATE DATE FORMAT 'dd.mm.yyyy')"), "NULL");
  }
}

TEST_F(EvaluatorFuncTest, CastTextNotMatchingItsFormatIsAnError) {
  // An earlier row's result must not stand for a text that does not match.
  SetVar(u"s", VarCharOf(u"31/12/2019"));
  TNOXExprToken& tree = CompileCall(u"CAST(s AS DATE DATE FORMAT 'dd/mm/yyyy')");
  EXPECT_EQ(Show(Reevaluate(tree)), "2019-12-31");
  SetVar(u"s", VarCharOf(u"2019-12-30"));
  // Written out instead of using ErrorCodeOf, because the same compiled tree has to be evaluated
  // again and the message must name the text that failed.
  try {
    Reevaluate(tree);
    ADD_FAILURE() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrValue);
    EXPECT_NE(e.ErrorMsg().find(u"2019-12-30"), String::npos);
  }
  // The text is neither of the two literals, and that is an error rather than False.
  EXPECT_EQ(ErrorCodeOf(u"CAST('maybe' AS BOOLEAN BOOLEAN TRUE LITERAL 'ja' FALSE LITERAL 'nein')"), ErrValue);
  // A text with a point is still accepted when another decimal character is declared; 0 means that
  // no error was raised.
  EXPECT_EQ(ErrorCodeOf(u"CAST('1.5' AS FLOAT DECIMAL CHAR ';')"), 0);
  // A format that cannot be understood has its own code, distinct from a text that does not fit a
  // valid format.
  EXPECT_EQ(ErrorCodeOf(u"CAST('x' AS DATE DATE FORMAT 'qq')"), ErrFormatString);
}

// ---- aggregate results --------------------------------------------------------------------------

TEST_F(EvaluatorFuncTest, AvgDividesTheRunningSum) {
  struct Case {
    TypedText Sum;
    const char* Count;
    const char* Expected;
  };
  // Integer averages drop the fraction toward zero, 7 / 2 to 3 and -7 / 2 to -3. Decimals round
  // halves to even in ten-thousandths: 0.0005 / 2 is 0.00025 and becomes 0.0002, while 0.0007 / 2
  // is 0.00035 and becomes 0.0004. A count of 0 gives 0, and a NULL sum gives NULL. The BigInt row
  // is exact beyond the precision of a double.
  const Case cases[] = {
      {IntegerOf(u"7"), "2", "3"},
      {IntegerOf(u"-7"), "2", "-3"},
      {IntegerOf(u"7"), "0", "0"},
      {BigIntOf(u"9223372036854775807"), "2", "4611686018427387903"},
      {FloatOf(u"7"), "2", "3.5"},
      {DecimalOf(u"1"), "3", "0.3333"},
      {DecimalOf(u"0.0005"), "2", "0.0002"},
      {DecimalOf(u"0.0007"), "2", "0.0004"},
      {DecimalOf(u"-0.0005"), "2", "-0.0002"},
      {DecimalOf(u"5"), "0", "0"},
      {IntervalOf(dtYearMonthInterval, iqMonth, u"7"), "2", "3"},
      {IntervalOf(dtDayTimeInterval, iqHour, u"7"), "2", "3"},
      {IntegerOf(std::nullopt), "2", "NULL"},
  };
  for (const Case& c : cases) {
    SetVar(u"s", c.Sum);
    // Widens the count character by character to the engine's text type, which is enough for plain
    // digits.
    SetVar(u"c", IntegerOf(String(c.Count, c.Count + std::char_traits<char>::length(c.Count))));
    // The hidden arguments are the running sum and the row count, in that order. The written
    // argument s gives the call its result type.
    EXPECT_EQ(Call(u"AVG(s)", {u"s", u"c"}), c.Expected) << ToUtf8(c.Sum.Text.value_or(u"NULL"));
  }
}

TEST_F(EvaluatorFuncTest, StdDevIsTheSampleDeviation) {
  // 30000 and 40000: the square of the sum (4.9e9) passes 32 bits.
  SetVar(u"s", IntegerOf(u"70000"));
  // The hidden arguments are sum, sum of squares and count. Here (2.5E9 - 4.9E9 / 2) / (2 - 1) is
  // 5E7, and its square root is 7071.07.
  SetVar(u"q", FloatOf(u"2.5E9"));
  SetVar(u"n", IntegerOf(u"2"));
  EXPECT_NEAR(CallDouble(u"STDDEV(s)", {u"s", u"q", u"n"}), 7071.0678, 1e-4);
  // 3e9 and 4e9: the square of the BigInt sum (4.9e19) passes 64 bits.
  SetVar(u"s", BigIntOf(u"7000000000"));
  // The same calculation at a larger scale: 2.5E19 - 2.45E19 is 5E17, with the square root
  // 707106781.19.
  SetVar(u"q", FloatOf(u"2.5E19"));
  EXPECT_NEAR(CallDouble(u"STDDEV(s)", {u"s", u"q", u"n"}), 707106781.19, 1e-2);
  // Rows 1 and 2 as Decimals, with n still 2: 5 - 9 / 2 is 0.5. The sum is Decimal while the sum
  // of squares stays Float.
  SetVar(u"s", DecimalOf(u"3"));
  SetVar(u"q", FloatOf(u"5"));
  EXPECT_NEAR(CallDouble(u"STDDEV(s)", {u"s", u"q", u"n"}), std::sqrt(0.5), 1e-12);
  // One row deviates by nothing.
  SetVar(u"n", IntegerOf(u"1"));
  EXPECT_EQ(Call(u"STDDEV(s)", {u"s", u"q", u"n"}), "0");
}

TEST_F(EvaluatorFuncTest, StdDevOfEqualValuesIsZeroDespiteRounding) {
  // Three rows of 1.1: the sum of squares, added row by row, falls just below sum squared / count.
  SetVar(u"s", FloatOf(u"3.3000000000000003"));
  SetVar(u"q", FloatOf(u"3.63"));
  SetVar(u"n", IntegerOf(u"3"));
  EXPECT_EQ(Call(u"STDDEV(s)", {u"s", u"q", u"n"}), "0");
  SetVar(u"s", FloatOf(std::nullopt));
  EXPECT_EQ(Call(u"STDDEV(s)", {u"s", u"q", u"n"}), "NULL");
}

TEST_F(EvaluatorFuncTest, RunSumAccumulatesOverRows) {
  SetVar(u"x", IntegerOf(u"1"));
  // The running total lives in the value of this one token, so the tree is compiled once and
  // evaluated for each row. Compiling inside the loop would start the total over.
  TNOXExprToken& tree = CompileCall(u"RUNSUM(x)", {u"x"});
  std::vector<std::string> totals;
  // The third row is NULL: it adds nothing and leaves the total at 3, and the next row goes on
  // from there to 7.
  for (const std::optional<String>& row : {std::optional<String>(u"1"), std::optional<String>(u"2"),
                                           std::optional<String>(), std::optional<String>(u"4")}) {
    SetVar(u"x", IntegerOf(row));
    totals.push_back(Show(Reevaluate(tree)));
  }
  EXPECT_EQ(totals, (std::vector<std::string>{"1", "3", "3", "7"}));
}

TEST_F(EvaluatorFuncTest, RunSumWrapsIntegersAndRefusesDecimalOverflow) {
  // An Integer total wraps in 32 bits as integer sums do; a Decimal total never wraps.
  SetVar(u"x", SmallIntOf(u"32767"));
  // The operand is a SmallInt so that TypeCall makes the total an Integer; with an Integer operand
  // the total would be a BigInt and would not wrap here.
  TNOXExprToken& integers = CompileCall(u"RUNSUM(x)", {u"x"});
  Reevaluate(integers);
  // Sets the running total close to the limit instead of adding up thousands of rows. The
  // evaluation before it is needed so that the token has a value to change. Then 2147483637 +
  // 32767 = 2147516404, and less 4294967296 that is -2147450892.
  integers.Value()->SetAsInteger(MaxInteger - 10);
  EXPECT_EQ(Show(Reevaluate(integers)), "-2147450892");
  SetVar(u"x", DecimalOf(u"900000000000000"));
  TNOXExprToken& decimals = CompileCall(u"RUNSUM(x)", {u"x"});
  EXPECT_EQ(Show(Reevaluate(decimals)), "900000000000000");
  try {
    // The second row would bring the total to 1,800,000,000,000,000, past the Decimal limit of
    // 922337203685477.5807, although each row fits by itself.
    Reevaluate(decimals);
    ADD_FAILURE() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrValue);
  }
}

}  // namespace
}  // namespace nox::test
