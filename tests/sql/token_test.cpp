// The token node: fixed ordinals, argument slots, assignment, node comparison and type writers.
#include <gtest/gtest.h>

#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxstream.h"
#include "noxvalue.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Col;
using test::Num;
using test::Str;

// The name tables in tests/sql/tree_dump.cpp are indexed by these ordinals, so an enumerator
// inserted in the middle would shift every later name. The samples run from 1 to 256, so such a
// shift changes at least the last of them.
TEST(TokenTest, OrdinalsAreFixed) {
  const std::pair<int, int> operators[] = {{toADD, 1},       {toABORTED, 17}, {toUPPER, 109},   {toBETWEEN, 110},
                                           {toALL, 122},     {toAFTERALL, 143}, {toABORT, 182}, {toALTER, 215},
                                           {toSELECT, 250},  {toVERIFYTABLE, 256}};
  for (const auto& [value, ordinal] : operators) EXPECT_EQ(value, ordinal);
  EXPECT_EQ(ttFUNCREF, 26);
  EXPECT_EQ(ttWORDGEN, 60);
  EXPECT_EQ(poConvertDynamic, 31);
  // The two options give 0x80000000 (bit 31, the ordinal checked above) plus bit 0. The expected
  // value is written unsigned because bit 31 is the sign bit of a 32-bit int.
  EXPECT_EQ((TNOXParseOptions{poAllowAggregates, poConvertDynamic}.Bits()), 0x80000001u);
}

TEST(TokenTest, NewNodeIsEmpty) {
  TNOXExprToken token;
  // Zero would be a real place, since AddJoin gives the first join of a list position 0; a node
  // without a place reads -1.
  EXPECT_EQ(token.Position(), -1);
  EXPECT_EQ(token.NumArguments(), 0);
  EXPECT_TRUE(token.TokenConstant().empty());
  EXPECT_EQ(token.UpperToken(), nullptr);
}

TEST(TokenTest, ArgumentArrayGrowsInStepsOfEightAndNeverShrinks) {
  TNOXExprTree token(new TNOXExprToken);
  // The ninth argument no longer fits the first step of eight, so the capacity goes to 16.
  for (int i = 0; i < 9; ++i) token->AddArgument(Num(u"1"));
  EXPECT_EQ(token->ArgumentTokensCapacity(), 16);
  // Arguments 2 to 8 are freed by hand before the count drops, because the tree reaches only the
  // slots still counted. FreeExprTree takes its pointer by reference and clears it, hence the
  // local variable.
  for (int i = 2; i < 9; ++i) {
    TNOXExprToken* arg = token->Argument(i);
    FreeExprTree(arg);
  }
  token->SetNumArguments(2);
  EXPECT_EQ(token->ArgumentTokensCapacity(), 16);
  // Slots coming back into use are empty, not the nodes they once held.
  token->SetNumArguments(5);
  EXPECT_EQ(token->Argument(2), nullptr);
  EXPECT_EQ(token->Argument(4), nullptr);
  // Reading past the count gives null, which Dump relies on for columns without arguments; writing
  // past it throws, as the next test shows.
  EXPECT_EQ(token->Argument(99), nullptr);
}

TEST(TokenTest, InsertAndDeleteMoveTheOtherArguments) {
  TNOXExprTree token(new TNOXExprToken);
  TNOXExprToken* a = Num(u"a");
  TNOXExprToken* c = Num(u"c");
  token->AddArgument(a);
  token->InsertArgument(1, c);  // at the count: appends
  TNOXExprToken* b = Num(u"b");
  // The list is a, c at this point, so b at index 1 moves c to index 2.
  token->InsertArgument(1, b);
  ASSERT_EQ(token->NumArguments(), 3);
  EXPECT_EQ(token->Argument(1), b);
  EXPECT_EQ(token->Argument(2), c);
  EXPECT_EQ(b->UpperToken(), token.get());

  token->DeleteArgument(0);
  EXPECT_EQ(token->NumArguments(), 2);
  EXPECT_EQ(token->Argument(0), b);
  // The tree no longer reaches a, so a second owner takes it and frees it when the test ends.
  TNOXExprTree removed(a);  // not freed by the delete
  // The list is now b, c, so index 1 is c; b stays behind for the tree to free.
  token->DeleteArgument(1);
  EXPECT_EQ(token->NumArguments(), 1);
  TNOXExprTree removedLast(c);
  // With one argument left, an insert may go to index 0 or 1 and a set only to index 0; 3 and 1
  // are the indexes refused here.
  EXPECT_THROW(token->InsertArgument(3, nullptr), Exception);
  EXPECT_THROW(token->SetArgument(1, nullptr), Exception);
}

TEST(TokenTest, AssignCopiesFieldsAndOptionallySharesChildren) {
  TNOXExprTree source(test::Func(toABS, {Num(u"1"), Num(u"2"), Num(u"3")}));
  source->SetName(u"f");
  source->SetLine(3);
  TNOXExprToken* firstArg = source->Argument(0);

  TNOXExprToken plain;
  plain.Assign(*source, false);
  EXPECT_EQ(plain.Name(), u"f");
  EXPECT_EQ(plain.Line(), 3);
  EXPECT_EQ(plain.NumArguments(), 3);
  // The count of 3 is copied but the slots stay null, so the children keep a single parent.
  for (TNOXExprToken* arg : plain.ArgumentTokens()) EXPECT_EQ(arg, nullptr);
  // This has to be checked before the sharing copy below, which moves the upper link of the same
  // child away from source.
  EXPECT_EQ(firstArg->UpperToken(), source.get());
  EXPECT_EQ(plain.AssignedToken(), source.get());

  TNOXExprToken sharing;
  sharing.Assign(*source, true);
  EXPECT_EQ(sharing.Argument(0), firstArg);
  EXPECT_EQ(firstArg->UpperToken(), &sharing);
}

TEST(TokenTest, CompareNodes) {
  struct Case {
    const char* what;
    // Each case owns its two nodes, so the array frees them when the test ends.
    TNOXExprTree a, b;
    bool includeConstant;
    bool equal;
  };
  // Builds two columns that differ in nothing but the partial length, so that field alone decides
  // the comparison.
  auto partial = [](int32_t length) {
    TNOXExprToken* token = Col(u"a");
    token->SetPartialLength(length);
    return token;
  };
  Case cases[] = {
      {"constants differing in case", TNOXExprTree(Str(u"abc")), TNOXExprTree(Str(u"ABC")), true, true},
      {"different constants", TNOXExprTree(Str(u"abc")), TNOXExprTree(Str(u"abd")), true, false},
      {"different constants, texts ignored", TNOXExprTree(Str(u"abc")), TNOXExprTree(Str(u"abd")), false, true},
      {"column names differing in case", TNOXExprTree(Col(u"A")), TNOXExprTree(Col(u"a")), true, true},
      {"partial lengths", TNOXExprTree(partial(0)), TNOXExprTree(partial(2)), true, false},
      {"data types", TNOXExprTree(Num(u"1")), TNOXExprTree(Str(u"1")), true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a->Compare(*c.b, c.includeConstant), c.equal) << c.what;
}

TEST(TokenTest, NullConstantIsOnlyTheUntypedNull) {
  // Lower case and trailing blanks still count as NULL. Num sets data type 6, so the type has to
  // be reset to 0 before the node is untyped.
  TNOXExprTree untyped(Num(u"null  "));
  untyped->SetDataType(0);
  EXPECT_TRUE(untyped->NullConstant());
  // Same word, but data type 1 makes it a text that happens to read NULL.
  TNOXExprTree text(Str(u"NULL"));
  EXPECT_FALSE(text->NullConstant());
}

TEST(TokenTest, TypeWritersApplyTheTypeRulesOnlyOnChange) {
  TNOXExprToken token;
  token.SetDataType(1);
  token.SetSubType(130);
  token.SetLength(20);
  token.SetCollation(1033);
  // Writing the type the node already has must leave sub-type, length and collation alone; the
  // change to 6 further down clears all three.
  token.SetDataType(1);
  EXPECT_EQ(token.SubType(), 130);
  EXPECT_EQ(token.Length(), 20);
  EXPECT_EQ(token.Collation(), 1033);
  token.SetDataType(6);
  EXPECT_EQ(token.SubType(), 0);
  EXPECT_EQ(token.Length(), 0);
  EXPECT_EQ(token.Collation(), 0);

  token.SetIgnoreCase(true);
  // The flag is stored inside the collation as bit 20. The collation was just cleared, so the flag
  // alone makes up the value, and removing it gives 0 again.
  EXPECT_EQ(token.Collation(), 1 << 20);
  EXPECT_TRUE(token.IgnoreCase());
  token.SetIgnoreCase(false);
  EXPECT_EQ(token.Collation(), 0);
}

TEST(TokenTest, AssignTypeGivesDynamicParametersAnOpenLength) {
  TNOXExprToken varchar;
  varchar.SetDataType(1);
  varchar.SetLength(30);
  TNOXExprToken param;
  param.SetTokenType(ttDYNPARAM);
  // The source length of 30 becomes 0 for the parameter, while the column below takes the 30 as it
  // is.
  param.AssignType(varchar);
  EXPECT_EQ(param.DataType(), 1);
  EXPECT_EQ(param.Length(), 0);
  TNOXExprToken column;
  column.SetTokenType(ttCOLUMNREF);
  column.AssignType(varchar);
  EXPECT_EQ(column.Length(), 30);
}

TEST(TokenTest, AttachedValueIsOwnedAndCounted) {
  TNOXExprToken token;
  // Measured before the value is attached, so the difference afterwards is exactly what the value
  // reports for itself.
  const int64_t bare = token.MemorySize();
  auto* value = new TNOXContainedValue(csUnicode);
  value->SetDataType(1);
  value->SetAsString(u"some text held by the value");
  token.SetValue(TNOXValuePtr(value));
  EXPECT_EQ(token.MemorySize(), bare + value->GetMemorySize());
  // Ownership leaves the node here and its slot becomes null; the raw pointer stays valid because
  // the same object is only handed on.
  TNOXValuePtr taken = token.TakeValue();
  EXPECT_EQ(taken.get(), value);
  EXPECT_EQ(token.Value(), nullptr);
  token.SetValue(std::move(taken));  // freed with the node
}

}  // namespace
}  // namespace nox
