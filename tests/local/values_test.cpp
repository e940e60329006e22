// The local engine's token values: arrays (lazy elements, cardinality, index errors, whole-array
// assignment), variable errors, trigger rows that do not exist, row values, and the aggregate
// steps over small groups of rows.
#include <gtest/gtest.h>

#include <functional>

#include "noxerror.h"
#include "noxexpr_tree.h"
#include "noxlocalvalues.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {
namespace {

// An evaluator that gives tokens the local values and runs the aggregate steps.
class TValuesEvaluator : public TNOXStorageEvaluator {
public:
  TValuesEvaluator() : TNOXStorageEvaluator(1, true) {}
  // A token is given a value once and keeps it for its lifetime. The local values are tried first.
  // When CreateLocalTokenValue answers an empty pointer, the base evaluator attaches its own
  // value.
  void AttachTokenValue(TNOXExprToken& Token) override {
    // The early return lets tests call this before every row: the value set up earlier, with its
    // data type and content, stays in place. DistinctSetsHoldManyValuesAndComparePastATypeChange
    // needs this, since it changes the argument's type between two runs.
    if (Token.Value() != nullptr) return;
    if (TNOXValuePtr value = CreateLocalTokenValue(*this, Token)) {
      Token.SetValue(std::move(value));
      return;
    }
    TNOXStorageEvaluator::AttachTokenValue(Token);
  }
  // Each aggregate override runs one step for one row and keeps the running result in the call
  // token's own value. The group's total is therefore what that value holds after the last row.
  void EvaluateCount(TNOXExprToken& Token) override { EvaluateAggregateCount(*this, Token); }
  void EvaluateList(TNOXExprToken& Token) override { EvaluateAggregateList(*this, Token); }
  void EvaluateMax(TNOXExprToken& Token) override { EvaluateAggregateMax(*this, Token); }
  void EvaluateMin(TNOXExprToken& Token) override { EvaluateAggregateMin(*this, Token); }
  void EvaluateSum(TNOXExprToken& Token) override { EvaluateAggregateSum(*this, Token); }
  void EvaluateSumSquare(TNOXExprToken& Token) override { EvaluateAggregateSumSquare(*this, Token); }
  void AttachRowValues(TNOXExprToken&, TNOXRowValues*) override {}
  void ExecuteRoutine(TNOXExprToken&) override {}
};

TNOXExprTree NewToken(TNOXTokenType Type, int32_t DataType = 0, const String& Name = {}, int32_t Length = 0) {
  TNOXExprTree token(new TNOXExprToken);
  token->SetTokenType(Type);
  token->SetDataType(DataType);
  // A Length of 0 means none was asked for, so the token keeps the length it was created with.
  if (Length > 0) token->SetLength(Length);
  token->SetName(Name);
  return token;
}

TNOXExprTree Constant(int32_t DataType, const String& Text) {
  TNOXExprTree token = NewToken(ttCONST, DataType);
  // The text is set after the length, so a Char constant already has room for up to 20 characters
  // when the text arrives.
  if (DataType == dtChar) token->SetLength(20);
  token->SetTokenConstant(Text);
  return token;
}

// Turns the outcome of Action into text that can be compared. A value error gives its message,
// another engine error gives "code N", and a normal return gives "no error". Exceptions of other
// types pass through and fail the test.
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ENOXException& e) {
    return e.ErrorCode() == ErrValue ? ToUtf8(e.ErrorMsg()) : "code " + std::to_string(e.ErrorCode());
  }
  return "no error";
}

class LocalValues : public ::testing::Test {
protected:
  // PushContext answers the context that was current before. TearDown hands it back to PopContext,
  // so each test runs in its own FContext.
  void SetUp() override { FSaved = FEvaluator.PushContext(FContext); }
  void TearDown() override { FEvaluator.PopContext(FSaved); }

  // DECLARE Name INTEGER ARRAY[Cardinality]: the array token (owned by the declaration kept here).
  TNOXExprToken& DeclareArray(const String& Name, const String& Cardinality) {
    // The declaration has four arguments in a fixed order: the clause of names, the data type, the
    // cardinality constant and an empty slot. The array token itself carries no cardinality, so it
    // must hang in this tree for its value to find the declared one.
    TNOXExprTree declaration = NewToken(ttCONTROL);
    declaration->SetTokenOperator(toDECLARE);
    TNOXExprTree names = NewToken(ttCLAUSE);
    TNOXExprTree element = NewToken(ttARRAY, dtInteger, Name);
    // The reference is taken before release() empties the pointer. The token itself does not move,
    // so the reference holds for as long as the declaration stays in FTrees.
    TNOXExprToken& arrayToken = *element;
    names->AddArgument(element.release());
    declaration->AddArgument(names.release());
    declaration->AddArgument(NewToken(ttDATATYPE, dtInteger).release());
    declaration->AddArgument(Constant(dtInteger, Cardinality).release());
    declaration->AddArgument(nullptr);
    FTrees.push_back(std::move(declaration));
    return arrayToken;
  }
  // A reference of Type to Source (an array element reference with a constant index).
  TNOXExprToken& Reference(TNOXTokenType Type, TNOXExprToken& Source, const String& Index = {}) {
    TNOXExprTree reference = NewToken(Type, Source.DataType(), Source.Name());
    // The source is only pointed at. It belongs to its own tree in FTrees, which lives until the
    // test ends.
    reference->SetSourceToken(&Source);
    // The index goes inside a clause as the only argument. Without an index the reference has no
    // arguments, as used for whole arrays, variables and row columns.
    if (!Index.empty()) {
      TNOXExprTree clause = NewToken(ttCLAUSE);
      clause->AddArgument(Constant(dtInteger, Index).release());
      reference->AddArgument(clause.release());
    }
    TNOXExprToken& result = *reference;
    FTrees.push_back(std::move(reference));
    return result;
  }
  // Evaluates first, because evaluation is what attaches a value to a fresh token. The answered
  // reference belongs to the token and stays good while the token is kept.
  TNOXValue& ValueOf(TNOXExprToken& Token) {
    FEvaluator.EvaluateToken(Token);
    return *Token.Value();
  }
  TNOXArrayValuesValue& ArrayOf(TNOXExprToken& ArrayToken) {
    // The cast is unchecked. It holds because the token is made here as ttARRAYREF, whose local
    // value is an array reference. Array() then leads from the reference to the array's own
    // storage.
    return static_cast<TNOXArrayValuesReferenceValue&>(ValueOf(Reference(ttARRAYREF, ArrayToken))).Array();
  }
  TNOXExprToken& Keep(TNOXExprTree Tree) {
    TNOXExprToken& token = *Tree;
    FTrees.push_back(std::move(Tree));
    return token;
  }

  TValuesEvaluator FEvaluator;
  TNOXEvaluatorContext FContext;
  TNOXEvaluatorContext* FSaved = nullptr;
  // Declared last and so destroyed first: the tokens and their values go while the evaluator and
  // the context still exist.
  std::vector<TNOXExprTree> FTrees;
};

TEST_F(LocalValues, ArrayElementsAreCreatedAsUsedAndIndexesAreChecked) {
  TNOXExprToken& a = DeclareArray(u"a", u"10");
  TNOXArrayValuesValue& array = ArrayOf(a);
  // The cardinality counts elements in use, not the declared 10, so it starts at 0.
  EXPECT_EQ(array.GetCardinality(), 0);
  ValueOf(Reference(ttARRAYELEMENTREF, a, u"3")).SetAsInteger(7);
  // Writing element 3 extends the array to 3 elements. Elements 1 and 2 come into being without a
  // value, which is why element 2 reads as NULL below.
  EXPECT_EQ(array.GetCardinality(), 3);
  // This is a new reference token, so the 7 must have been stored in the array and not in the
  // reference that wrote it.
  EXPECT_EQ(ValueOf(Reference(ttARRAYELEMENTREF, a, u"3")).AsInteger(), 7);
  EXPECT_TRUE(ValueOf(Reference(ttARRAYELEMENTREF, a, u"2")).Null());
  // Indexes run from 1 to the declared 10. The two cases lie just outside at either end, and the
  // message names both the array and the index.
  for (const char16_t* index : {u"11", u"0"}) {
    EXPECT_EQ(MessageOf([&] { ValueOf(Reference(ttARRAYELEMENTREF, a, index)).AsInteger(); }),
              "An error occurred with the array a (The value " + ToUtf8(index) +
                  " is out of the range of permissible index values)");
  }
}

TEST_F(LocalValues, DeclaredCardinalityIsCheckedAndCostsNothingUntilUsed) {
  TNOXExprToken& big = DeclareArray(u"big", IntegerToStr(MaxArrayCardinality));
  TNOXArrayValuesValue& array = ArrayOf(big);
  EXPECT_EQ(array.GetCardinality(), 0);
  EXPECT_EQ(array.MaxCardinality(), MaxArrayCardinality);
  // One above the maximum, zero and a negative number are all refused. The error already comes
  // when the value is attached, before an element is touched.
  for (const String& count : {IntegerToStr(MaxArrayCardinality + 1), String(u"0"), String(u"-2")}) {
    TNOXExprToken& bad = DeclareArray(u"bad", count);
    EXPECT_EQ(MessageOf([&] { FEvaluator.AttachTokenValue(bad); }),
              "An error occurred with the array bad (The value " + ToUtf8(count) +
                  " is out of the range of permissible index values)");
  }
}

TEST_F(LocalValues, WholeArrayAssignment) {
  TNOXExprToken& a = DeclareArray(u"a", u"10");
  TNOXExprToken& b = DeclareArray(u"b", u"10");
  ValueOf(Reference(ttARRAYELEMENTREF, a, u"1")).SetAsInteger(1);
  ValueOf(Reference(ttARRAYELEMENTREF, a, u"3")).SetAsInteger(3);
  ValueOf(Reference(ttARRAYELEMENTREF, b, u"2")).SetAsInteger(22);
  // At this point a holds 1, nothing, 3 and b holds nothing, 22. The assignment copies the
  // elements that have a value and skips the gap, so b ends as 1, 22, 3.
  ValueOf(Reference(ttARRAYREF, b)).Assign(ValueOf(Reference(ttARRAYREF, a)));
  EXPECT_EQ(ValueOf(Reference(ttARRAYELEMENTREF, b, u"1")).AsInteger(), 1);
  EXPECT_EQ(ValueOf(Reference(ttARRAYELEMENTREF, b, u"2")).AsInteger(), 22);
  EXPECT_EQ(ValueOf(Reference(ttARRAYELEMENTREF, b, u"3")).AsInteger(), 3);

  TNOXExprToken& five = Keep(Constant(dtInteger, u"5"));
  // A single value assigned to a whole array fills it to its declared size. The cardinality of a
  // goes from 3 to 10, and element 10, never used before, reads 5.
  ValueOf(Reference(ttARRAYREF, a)).Assign(ValueOf(five));
  EXPECT_EQ(ArrayOf(a).GetCardinality(), 10);
  EXPECT_EQ(ValueOf(Reference(ttARRAYELEMENTREF, a, u"10")).AsInteger(), 5);
}

TEST_F(LocalValues, VariableErrorsNameTheVariable) {
  TNOXExprToken& small = Keep(NewToken(ttVARIABLE, dtSmallInt, u"s"));
  TNOXExprToken& text = Keep(NewToken(ttVARIABLE, dtChar, u"t", 3));
  TNOXValue& s = ValueOf(Reference(ttVARIABLEREF, small));
  TNOXValue& t = ValueOf(Reference(ttVARIABLEREF, text));
  // 100000 lies above the SmallInt maximum of 32767. The write goes through the reference, yet the
  // message names the variable behind it.
  EXPECT_EQ(MessageOf([&] { s.SetAsInteger(100000); }),
            "An error occurred with the variable s (The value 100000 is out of the range of permissible values "
            "for the SmallInt type)");
  EXPECT_EQ(MessageOf([&] { t.SetAsString(u"abcd"); }),
            "An error occurred with the variable t (The value abcd would result in truncation)");
  // Three characters fit the length of 3 exactly, and the refused assignment before this one does
  // not keep the variable from taking a new value.
  t.SetAsString(u"abc");
  EXPECT_EQ(ToUtf8(ValueOf(Reference(ttVARIABLEREF, text)).AsString()), "abc");
}

TEST_F(LocalValues, TriggerRowThatTheOperationLacksRaises) {
  TNOXExprToken& oldRow = Keep(NewToken(ttROWVARIABLE, 0, u"OldRow"));
  TNOXExprToken& column = Reference(ttROWCOLUMNREF, oldRow);
  column.SetPosition(0);
  const std::pair<TNOXTableOperation, const char*> cases[] = {
      {toInsertRow, "INSERT"}, {toUpdateRow, "UPDATE"}, {toDeleteRow, "DELETE"}, {toLoadRow, "All"}};
  for (const auto& [operation, word] : cases) {
    // The operation is read from the current context. The same column token is evaluated for all
    // four operations, so each message must follow the operation set just before it and not one
    // remembered from an earlier case.
    FEvaluator.Context()->FOperationType = operation;
    EXPECT_EQ(MessageOf([&] { ValueOf(column).Null(); }),
              std::string("An error occurred with the row OldRow (The row value cannot be referenced in an ") + word +
                  " operation)");
  }
}

TEST_F(LocalValues, RowValuesCompareMemberByMember) {
  const auto row = [&](const char16_t* x, const char16_t* y) -> TNOXValue& {
    TNOXExprTree token = NewToken(ttROWVALUE);
    token->AddArgument(Constant(dtInteger, x).release());
    token->AddArgument(Constant(dtInteger, y).release());
    return ValueOf(Keep(std::move(token)));
  };
  EXPECT_EQ(row(u"1", u"2").Compare(row(u"1", u"2"), 0, false, 0), 0);
  // The first members are equal, so the second pair, 2 against 3, decides and gives -1. In the
  // next case 2 against 1 decides at once, and 0 against 9 is not looked at.
  EXPECT_EQ(row(u"1", u"2").Compare(row(u"1", u"3"), 0, false, 0), -1);
  EXPECT_EQ(row(u"2", u"0").Compare(row(u"1", u"9"), 0, false, 0), 1);
  // A row compared with a single value is not equal even if its first member matches that value:
  // the answer is -1.
  EXPECT_EQ(row(u"1", u"2").Compare(ValueOf(Keep(Constant(dtInteger, u"1"))), 0, false, 0), -1);
}

// An aggregate call over one argument whose value each row sets.
class Aggregates : public LocalValues {
protected:
  // Each Call replaces FArgument, so Over feeds the argument of the call made last. Finish with
  // one call before making the next. The cases show TokenID as bits: 1 keeps distinct values only,
  // and 2 sorts a list, so 3 does both.
  TNOXExprToken& Call(TNOXTokenOperator Operator, int32_t ResultType, int32_t ArgumentType, int32_t TokenID = 0,
                      const char16_t* Delimiter = nullptr) {
    TNOXExprTree call = NewToken(ttFUNCREF, ResultType, {}, ResultType == dtChar ? 200 : 0);
    call->SetTokenOperator(Operator);
    call->SetTokenID(TokenID);
    TNOXExprTree argument = NewToken(ttVARIABLE, ArgumentType, u"x", ArgumentType == dtChar ? 20 : 0);
    FArgument = argument.get();
    call->AddArgument(argument.release());
    if (Delimiter != nullptr) call->AddArgument(Constant(dtChar, Delimiter).release());
    return Keep(std::move(call));
  }
  // Runs the step once per row text (nullptr for NULL) and answers the result as text.
  std::string Over(TNOXExprToken& Call, std::initializer_list<const char16_t*> Rows) {
    // Nothing is reset here. A second Over on the same call continues the same group, unless the
    // caller has set the result to NULL in between. A fresh call needs at least one row, since its
    // value is read at the end.
    for (const char16_t* row : Rows) {
      FEvaluator.AttachTokenValue(*FArgument);
      if (row == nullptr) {
        FArgument->Value()->SetNull(true);
      } else {
        FArgument->Value()->SetAsString(row);
      }
      FEvaluator.EvaluateToken(Call);
    }
    return Call.Value()->Null() ? "NULL" : ToUtf8(Call.Value()->AsString());
  }
  TNOXExprToken* FArgument = nullptr;
};

TEST_F(Aggregates, Results) {
  struct Case {
    TNOXTokenOperator op;
    int32_t resultType, argumentType, id;
    const char16_t* delimiter;
    // This list only points at its elements. They live as long as cases because each Case is
    // initialized directly from braces. Giving Case a constructor would end that and leave the
    // lists dangling.
    std::initializer_list<const char16_t*> rows;
    const char* expected;
  };
  const Case cases[] = {
      {toCOUNT, dtInteger, dtInteger, 0, nullptr, {nullptr, nullptr}, "0"},
      {toCOUNT, dtInteger, dtInteger, 0, nullptr, {u"1", nullptr, u"1"}, "2"},
      {toCOUNT, dtInteger, dtInteger, 1, nullptr, {u"1", u"2", u"1", nullptr}, "2"},
      {toCOUNT, dtInteger, dtDecimal, 1, nullptr, {u"1", u"1.0", u"-1", nullptr, u"2", u"-1.0000"}, "3"},
      {toSUM, dtDecimal, dtDecimal, 1, nullptr, {u"3", u"3.0", u"4"}, "7"},
      {toCOUNT, dtInteger, dtBigInt, 1, nullptr, {u"-9223372036854775807", u"0", u"-9223372036854775807"}, "2"},
      {toLIST, dtChar, dtChar, 3, u"|", {u"b", u"a", u"b"}, "a|b"},
      {toLIST, dtChar, dtChar, 2, u"|", {u"b", u"a", u"b"}, "a|b|b"},
      {toLIST, dtChar, dtChar, 0, nullptr, {u"b", nullptr, u"a", u"b"}, "b,a,b"},
      {toLIST, dtChar, dtChar, 1, nullptr, {u"b", u"a", u"b"}, "b,a"},
      {toMAX, dtInteger, dtInteger, 0, nullptr, {u"3", nullptr, u"9", u"-1"}, "9"},
      {toMIN, dtInteger, dtInteger, 0, nullptr, {u"3", nullptr, u"9", u"-1"}, "-1"},
      {toSUM, dtInteger, dtInteger, 0, nullptr, {u"3", nullptr, u"4"}, "7"},
      {toSUM, dtInteger, dtInteger, 1, nullptr, {u"3", u"3", u"4"}, "7"},
      {toSUM, dtBigInt, dtBigInt, 0, nullptr, {u"9223372036854775800", u"7"}, "9223372036854775807"},
      {toSUM, dtInteger, dtInteger, 0, nullptr, {nullptr}, "NULL"},
      {toSUMSQUARE, dtFloat, dtSmallInt, 0, nullptr, {u"200", u"-200"}, "80000"},
      {toSUMSQUARE, dtFloat, dtBigInt, 0, nullptr, {u"4000000000"}, "1.6E+19"},
  };
  // Every case gets a new call, so no total or distinct set carries over. Among the edges covered:
  // NULL rows are skipped, COUNT over NULLs alone is 0 while SUM is NULL, and 4000000000 squared
  // is 1.6E+19, more than a BigInt can hold.
  for (const Case& c : cases) {
    TNOXExprToken& call = Call(c.op, c.resultType, c.argumentType, c.id, c.delimiter);
    EXPECT_EQ(Over(call, c.rows), c.expected) << "operator " << c.op << " id " << c.id;
  }
}

TEST_F(Aggregates, SumsThatLeaveTheirTypeRaise) {
  TNOXExprToken& integer = Call(toSUM, dtInteger, dtInteger);
  // rfind with position 0 answers 0 only when the message starts with the text, so the rest of the
  // wording is left open. The sum here is 2147483647 + 1.
  EXPECT_EQ(MessageOf([&] { Over(integer, {u"2147483647", u"1"}); }).rfind("An error occurred with the value", 0), 0u);
  TNOXExprToken& big = Call(toSUM, dtBigInt, dtBigInt);
  EXPECT_NE(MessageOf([&] { Over(big, {u"9223372036854775807", u"1"}); }), "no error");
  // A Float total (SUM, and so AVG; the squares of STDDEV) raises the same value error, not a
  // plain floating-point failure.
  TNOXExprToken& real = Call(toSUM, dtFloat, dtFloat);
  // The first two rows leave 1.49999999E+308, and adding 1.5E308 passes the largest double, about
  // 1.8E308. The message names the total held before the failing row.
  EXPECT_EQ(MessageOf([&] { Over(real, {u"1.5E308", u"-1E300", u"1.5E308"}); }),
            "An error occurred with the value 1.49999999E+308 (The value is out of the range of permissible values for the "
            "Float type)");
  TNOXExprToken& squares = Call(toSUMSQUARE, dtFloat, dtFloat);
  // One square is enough here: 1E200 squared would be 1E400. In the next case each square is 1E308
  // and fits, and only their sum of 2E308 does not.
  EXPECT_EQ(MessageOf([&] { Over(squares, {u"1E200"}); }).rfind("An error occurred with the value", 0), 0u);
  TNOXExprToken& summedSquares = Call(toSUMSQUARE, dtFloat, dtFloat);
  EXPECT_EQ(MessageOf([&] { Over(summedSquares, {u"1E154", u"1E154"}); }).rfind("An error occurred with the value", 0),
            0u);
}

TEST_F(Aggregates, AnIntegerCountReachesTheIntegerMaximumAndRaisesPastIt) {
  for (const int32_t id : {0, 1}) {
    SCOPED_TRACE(id);
    TNOXExprToken& count = Call(toCOUNT, dtInteger, dtInteger, id);
    EXPECT_EQ(Over(count, {u"1"}), "1");
    // Writing the result directly moves the count close to its limit without billions of rows, as
    // the next step adds to whatever the result holds. The distinct set is untouched and still
    // holds the 1, so 2 and 3 count as new values for both ids.
    count.Value()->SetAsInteger(2147483646);
    EXPECT_EQ(Over(count, {u"2"}), "2147483647");
    EXPECT_EQ(MessageOf([&] { Over(count, {u"3"}); }).rfind("An error occurred with the value", 0), 0u);
    EXPECT_EQ(count.Value()->AsInteger(), 2147483647) << "the count is not wrapped";
  }
}

TEST_F(Aggregates, DistinctSetsHoldManyValuesAndComparePastATypeChange) {
  // Forty values twice: the set grows while repeats keep coming.
  auto fortyTwice = [&](TNOXExprToken& call) {
    // The second round repeats 1 to 40 and must add nothing: the count stays 40 and the sum stays
    // 40 * 41 / 2 = 820.
    for (int32_t round = 0; round < 2; ++round) {
      for (int32_t n = 1; n <= 40; ++n) {
        FEvaluator.AttachTokenValue(*FArgument);
        FArgument->Value()->SetAsString(IntegerToStr(n));
        FEvaluator.EvaluateToken(call);
      }
    }
    return call.Value()->AsInteger();
  };
  EXPECT_EQ(fortyTwice(Call(toCOUNT, dtInteger, dtInteger, 1)), 40);
  EXPECT_EQ(fortyTwice(Call(toSUM, dtInteger, dtInteger, 1)), 820);
  // Values of another type than the group's first are compared with the held ones as values: the
  // Decimal 2 is the Integer 2.
  TNOXExprToken& mixed = Call(toCOUNT, dtInteger, dtInteger, 1);
  EXPECT_EQ(Over(mixed, {u"1", u"2"}), "2");
  // The argument keeps this value object, so the rows below arrive as Decimal in a set begun with
  // Integers. Only 2.5 is new, which takes the count from 2 to 3.
  FArgument->Value()->SetDataType(dtDecimal);
  EXPECT_EQ(Over(mixed, {u"2", u"2.5", u"1.0000", u"2.5"}), "3");
}

TEST_F(Aggregates, ALargeDistinctSetCountsEachValueOnceAndStartsAfreshForANewGroup) {
  // 70,000 values: the set's table passes 2 MB (the memory placed on huge pages), then a new group
  // gives it back.
  TNOXExprToken& count = Call(toCOUNT, dtInteger, dtInteger, 1);
  for (int32_t round = 0; round < 2; ++round) {
    for (int32_t n = 1; n <= 70000; ++n) {
      FEvaluator.AttachTokenValue(*FArgument);
      // The first round ascends from 1 to 70000 and the second descends from 70000 to 1, so the
      // repeats come in another order than the one the set was filled in.
      FArgument->Value()->SetAsInteger(round == 0 ? n : 70001 - n);
      FEvaluator.EvaluateToken(count);
    }
  }
  EXPECT_EQ(count.Value()->AsInteger(), 70000);
  // A NULL result marks the start of a new group. The next step must empty the set as well,
  // otherwise the 1 would be taken for a repeat.
  count.Value()->SetNull(true);
  EXPECT_EQ(Over(count, {u"1", u"1"}), "1");
}

TEST_F(Aggregates, DistinctValuesBelowAnAscendingRunMoveItIntoTheTable) {
  // 1 to 5,000 ascending, then the BigInt whose stored form is the table's free-slot mark (above
  // every other in stored order), then values below that end: new ones and repeats of the run's
  // members and of the mark, which the table holds from then on.
  TNOXExprToken& count = Call(toCOUNT, dtInteger, dtBigInt, 1);
  auto add = [&](const String& Text) {
    FEvaluator.AttachTokenValue(*FArgument);
    FArgument->Value()->SetAsString(Text);
    FEvaluator.EvaluateToken(count);
  };
  const String mark = u"-9223372036854775807";
  for (int32_t n = 1; n <= 5000; ++n) add(IntegerToStr(n));
  add(mark);
  // The run and the mark make 5001 values. Of these seven only 0 and -1 are new, each given twice,
  // so the count ends at 5003.
  for (const char16_t* text : {u"0", u"2500", u"-9223372036854775807", u"0", u"5000", u"-1", u"-1"}) add(text);
  EXPECT_EQ(count.Value()->AsInteger(), 5003);
  // A short run: 1 and 3 ascending, then 2 moves them into the table; 0 is new, the rest repeats.
  TNOXExprToken& small = Call(toCOUNT, dtInteger, dtInteger, 1);
  // The distinct values are 1, 3, 2 and 0, hence 4.
  EXPECT_EQ(Over(small, {u"1", u"3", u"2", u"1", u"3", u"2", u"0", u"0"}), "4");
}

TEST_F(Aggregates, DistinctListStartsAfreshForANewGroup) {
  TNOXExprToken& count = Call(toCOUNT, dtInteger, dtInteger, 1);
  EXPECT_EQ(Over(count, {u"1", u"2"}), "2");
  count.Value()->SetNull(true);  // the next group's result row starts NULL
  EXPECT_EQ(Over(count, {u"1", u"1"}), "1");
}

}  // namespace
}  // namespace nox
