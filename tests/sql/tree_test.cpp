// Tree routines: copies and their links, deep trees, comparison, NOT push-down, searches,
// navigation and join reversal.
#include <gtest/gtest.h>

#include <unordered_set>

#include "noxexpr_tree.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Bin;
using test::Col;
using test::Dump;
using test::DumpFrom;
using test::Func;
using test::Not;
using test::Num;
using test::Pred;
using test::Str;

// Collects addresses, not contents, so two equal nodes at different places count as two. That lets
// the copy test tell whether a link leads into the original or into the copy.
std::unordered_set<const TNOXExprToken*> NodesOf(const TNOXExprToken* tree) {
  std::unordered_set<const TNOXExprToken*> nodes;
  ForEachTreeNode(tree, [&nodes](const TNOXExprToken& node) { nodes.insert(&node); });
  return nodes;
}

// SELECT t.a FROM t WHERE t.a = 1, with its links made as the validator makes them.
struct SmallQuery {
  // The query owns everything; the two pointers below are borrowed from it. Its initialiser runs
  // before the constructor body, so the query already exists when the table is added.
  TNOXExprTree query = test::NewQuery();
  TNOXExprToken* table;
  TNOXExprToken* selectColumn;

  SmallQuery() {
    // The table comes first because both columns link to it. Two links to one entry are what a
    // copy must redirect together.
    table = test::AddTable(*query, u"t");
    auto* select = new TNOXExprToken;
    select->SetTokenType(ttCLAUSE);
    selectColumn = new TNOXExprToken;
    selectColumn->SetTokenType(ttSELECTCOLUMN);
    selectColumn->AddArgument(Col(u"a", table));
    select->AddArgument(selectColumn);
    query->SetArgument(kQuerySelectList, select);
    auto* where = new TNOXExprToken;
    where->SetTokenType(ttCLAUSE);
    where->AddArgument(Bin(toEQ, Col(u"a", table), Num(u"1")));
    query->SetArgument(kQueryWhere, where);
  }
};

TEST(TreeTest, CopyRelinksIntoTheCopy) {
  SmallQuery source;
  TNOXExprTree copy = CopyExprTree(source.query.get());
  const auto original = NodesOf(source.query.get());
  const auto copied = NodesOf(copy.get());
  // Equal counts show that no node was dropped and none was copied twice.
  ASSERT_EQ(copied.size(), original.size());
  for (const TNOXExprToken* node : copied) {
    // A null link passes here because null is not in the set.
    EXPECT_FALSE(original.count(node->SourceToken())) << "source link into the original";
    EXPECT_FALSE(original.count(node->TargetToken())) << "target link into the original";
    // Without this check a node with no source link would fail, as null is not among the copied
    // nodes either.
    if (node->SourceToken()) {
      EXPECT_TRUE(copied.count(node->SourceToken()));
    }
  }
  TNOXExprToken* copiedTable = copy->Argument(kQueryFromList)->Argument(0);
  copiedTable->SetName(u"renamed");
  EXPECT_EQ(source.table->Name(), u"t");
  // Still equal after the rename: it changed the FROM entry, while the columns keep the source
  // name "t" they were built with.
  EXPECT_TRUE(CompareExprTree(copy->Argument(kQueryWhere), source.query->Argument(kQueryWhere)));
}

TEST(TreeTest, CopyOfASubtreeKeepsItsOutsideLinks) {
  SmallQuery source;
  const TNOXExprToken* where = source.query->Argument(kQueryWhere);
  // Declared after source and therefore destroyed first, while the links it keeps into the source
  // query still have a target.
  TNOXExprTree copy = CopyExprTree(where);
  // The link goes one way: the copy names the original query as its upper token, but that query
  // does not hold the copy.
  EXPECT_EQ(copy->UpperToken(), source.query.get());
  // The table lies outside the copied part, so there is no copy to redirect the link to.
  EXPECT_EQ(copy->Argument(0)->LeftToken()->SourceToken(), source.table);
  EXPECT_EQ(copy->AssignedToken(), where);
  EXPECT_EQ(CopyExprTree(nullptr), nullptr);
}

TEST(TreeTest, DeepTreesAreCopiedComparedAndFreedWithoutRecursion) {
  TNOXExprToken* chain = Col(u"c");
  // Each round puts the old chain on the left and a new column on the right, which gives 200000
  // levels and 400001 nodes. A routine that called itself once per level would be likely to
  // exhaust the stack.
  for (int i = 0; i < 200000; ++i) chain = Bin(toAND, chain, Col(u"c"));
  TNOXExprTree tree(chain);
  TNOXExprTree copy = CopyExprTree(tree.get());
  EXPECT_TRUE(CompareExprTree(tree.get(), copy.get()));
  // A lower bound that counts the AND nodes alone.
  EXPECT_GT(tree->MemorySize(), int64_t{200000} * static_cast<int64_t>(sizeof(TNOXExprToken)));
  TNOXExprToken* raw = copy.release();
  FreeExprTree(raw);
  EXPECT_EQ(raw, nullptr);
}

TEST(TreeTest, CompareTrees) {
  struct Case {
    const char* what;
    TNOXExprTree a, b;
    bool equal;
  };
  // Both calls have two slots, so the argument count does not tell them apart; the null in the
  // second slot must.
  auto absentSecond = [] {
    TNOXExprToken* call = Func(toUPPER, {Col(u"x"), nullptr});
    return TNOXExprTree(call);
  };
  Case cases[] = {
      {"an argument absent in one", TNOXExprTree(Func(toUPPER, {Col(u"x"), Col(u"y")})), absentSecond(), false},
      {"constants differing in case", TNOXExprTree(Bin(toEQ, Col(u"a"), Str(u"x"))),
       TNOXExprTree(Bin(toEQ, Col(u"a"), Str(u"X"))), true},
      {"different operators", TNOXExprTree(Bin(toLT, Col(u"a"), Num(u"1"))),
       TNOXExprTree(Bin(toLE, Col(u"a"), Num(u"1"))), false},
      {"a missing operand", TNOXExprTree(Bin(toLT, Col(u"a"), Num(u"1"))), TNOXExprTree(Bin(toLT, Col(u"a"), nullptr)),
       false},
      {"two nil trees", nullptr, nullptr, true},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareExprTree(c.a.get(), c.b.get()), c.equal) << c.what;
}

TEST(TreeTest, PushDownNot) {
  struct Case {
    // A plain pointer, because PushDownNot takes the tree over and may return a different root.
    // The result is wrapped in the loop below, which frees it.
    TNOXExprToken* tree;
    // True asks for the negation without a NOT node on top: an OR of IN and NOTLIKE then comes
    // back as an AND of NOTIN and LIKE.
    bool negate;
    const char* expected;
  };
  // The first case shows the basic path: the NOT disappears, AND becomes OR, = becomes <> and <
  // becomes >=. The later cases list where a NOT must stay because moving it could change the
  // result for NULL.
  Case cases[] = {
      {Not(Bin(toAND, Bin(toEQ, Col(u"a"), Num(u"1")), Bin(toLT, Col(u"b"), Num(u"2")))), false,
       "((a <> 1) OR (b >= 2))"},
      {Not(Not(Bin(toEQ, Col(u"a"), Num(u"1")))), false, "(a = 1)"},
      {Not(Pred(toBETWEEN, {Col(u"x"), Num(u"1"), Num(u"2")})), false, "NOTBETWEEN(x, 1, 2)"},
      {Not(Bin(toOR, Bin(toGT, Col(u"a"), Num(u"1")), Not(Pred(toISNULL, {Col(u"b"), Num(u"NULL")})))), false,
       "((a <= 1) AND ISNULL(b, NULL))"},
      {Bin(toAND, Bin(toEQ, Col(u"a"), Num(u"1")), Not(Bin(toGE, Col(u"b"), Num(u"2")))), false,
       "((a = 1) AND (b < 2))"},
      {Bin(toOR, Pred(toIN, {Col(u"a"), Num(u"1")}), Pred(toNOTLIKE, {Col(u"b"), Str(u"x%")})), true,
       "(NOTIN(a, 1) AND LIKE(b, 'x%'))"},
      // A NOT over something that cannot be negated stays where it is.
      {Not(Func(toUPPER, {Col(u"x")})), false, "NOT UPPER(x)"},
      {Not(Bin(toOR, Col(u"c"), Col(u"d"))), false, "(NOT c AND NOT d)"},
      // A NULL left operand of AND (without the standard NULL behaviour the right one decides), a
      // double NOT over a value that may be NULL, and IN lists whose members may be NULL keep it.
      {Not(Bin(toAND, Col(u"c"), Col(u"d"))), false, "NOT (c AND d)"},
      {Not(Bin(toAND, Bin(toEQ, Col(u"a"), Num(u"1")), Col(u"d"))), false, "((a <> 1) OR NOT d)"},
      {Not(Not(Col(u"c"))), false, "NOT NOT c"},
      {Not(Pred(toIN, {Col(u"a"), Num(u"1"), Num(u"NULL")})), false, "NOT IN(a, 1, NULL)"},
      {Not(Pred(toNOTIN, {Col(u"a"), Col(u"b")})), false, "NOT NOTIN(a, b)"},
      {Not(Pred(toIN, {Col(u"a"), Num(u"1"), Num(u"2")})), false, "NOTIN(a, 1, 2)"},
  };
  for (const Case& c : cases) {
    TNOXExprTree result(PushDownNot(c.tree, c.negate));
    EXPECT_EQ(Dump(result.get()), c.expected);
    // When the NOT node is dropped, the node that takes its place must not keep an upper link to
    // it.
    EXPECT_EQ(result->UpperToken(), nullptr) << c.expected;
  }
}

TEST(TreeTest, PushDownNotRelinksTheReplacementToItsParent) {
  TNOXExprTree tree(Bin(toAND, Not(Bin(toEQ, Col(u"a"), Num(u"1"))), Col(u"c")));
  // The result has to be stored back, as the NOT that was the left operand is replaced by another
  // node; setting it also renews the upper link.
  tree->SetLeftToken(PushDownNot(tree->LeftToken(), false));
  EXPECT_EQ(Dump(tree.get()), "((a <> 1) AND c)");
  EXPECT_EQ(tree->LeftToken()->UpperToken(), tree.get());
}

TEST(TreeTest, OperatorRewrites) {
  struct Case {
    // Flipped is the operator after exchanging the operands, negated the one for the opposite
    // result: a < b becomes b > a when flipped and a >= b when negated. toADD survives both, while
    // toAND changes only when negated.
    TNOXTokenOperator op, flipped, negated;
  };
  const Case cases[] = {{toEQ, toEQ, toNE},  {toNE, toNE, toEQ},   {toGE, toLE, toLT},     {toGT, toLT, toLE},
                        {toLE, toGE, toGT},  {toLT, toGT, toGE},   {toADD, toADD, toADD},  {toAND, toAND, toOR}};
  for (const Case& c : cases) {
    TNOXExprToken token;
    token.SetTokenOperator(c.op);
    FlipComparison(token);
    EXPECT_EQ(token.TokenOperator(), c.flipped) << c.op;
    // Both routines rewrite the node in place, so the operator is put back before the second one
    // runs.
    token.SetTokenOperator(c.op);
    NegateOperator(token);
    EXPECT_EQ(token.TokenOperator(), c.negated) << c.op;
  }
}

TEST(TreeTest, SwapSubtreesExchangesPlacesInTwoParents) {
  TNOXExprTree tree(Bin(toAND, Bin(toEQ, Col(u"a"), Num(u"1")), Bin(toLT, Col(u"b"), Num(u"2"))));
  // Exchanges a, the left operand of the first comparison, with 2, the right operand of the
  // second. The comparisons keep their operators and their places.
  SwapSubtrees(*tree->LeftToken()->LeftToken(), *tree->RightToken()->RightToken());
  EXPECT_EQ(Dump(tree.get()), "((2 = 1) AND (b < a))");
  EXPECT_EQ(tree->RightToken()->RightToken()->UpperToken(), tree->RightToken());
}

TEST(TreeTest, FirstTokenInText) {
  TNOXExprTree tree(Bin(toADD, Col(u"a"), Bin(toMUL, Col(u"b"), Col(u"c"))));
  auto at = [](TNOXExprToken* token, int32_t line, int32_t col) {
    token->SetLine(line);
    token->SetCol(col);
  };
  TNOXExprToken* a = tree->LeftToken();
  TNOXExprToken* b = tree->RightToken()->LeftToken();
  TNOXExprToken* c = tree->RightToken()->RightToken();
  at(a, 2, 5);
  at(b, 1, 9);
  at(c, 2, 1);
  EXPECT_EQ(FirstTokenInText(tree.get()), b);
  at(b, 2, 1);  // a tie goes to the right operand
  EXPECT_EQ(FirstTokenInText(tree.get()), c);
}

TEST(TreeTest, ConditionSearches) {
  TNOXExprTree tree(Bin(toAND, Bin(toEQ, Func(toCOUNT, {Col(u"a")}), Num(u"1")), Pred(toIN, {Num(u"2"), Num(u"3")})));
  EXPECT_TRUE(ContainsColumnRef(tree.get()));
  EXPECT_TRUE(ContainsAggregate(tree.get()));
  EXPECT_FALSE(ContainsUDFRef(tree.get()));
  // The right side, IN with 2 and 3, has constants only, so the column found above comes from the
  // argument of COUNT.
  EXPECT_FALSE(ContainsColumnRef(tree->RightToken()));
  EXPECT_FALSE(ContainsQuery(nullptr));

  TNOXExprTree row(new TNOXExprToken);
  row->SetTokenType(ttROWVALUE);
  row->AddArgument(Col(u"a"));
  row->AddArgument(Col(u"b"));
  // A row is a column operand as long as each of its elements is a column; the constant added next
  // ends that.
  EXPECT_TRUE(IsColumnOperand(row.get()));
  row->AddArgument(Num(u"1"));
  EXPECT_FALSE(IsColumnOperand(row.get()));
}

TEST(TreeTest, InputParametersAreLookedForInFilteringPartsOnly) {
  // Declared first so that it outlives both queries, whose parameters link to it without owning
  // it. The references carry no mark of their own; the operator toINPUT on the linked node makes
  // them input parameters.
  TNOXExprToken input;
  input.SetTokenOperator(toINPUT);
  auto param = [&input] {
    auto* token = new TNOXExprToken;
    token->SetTokenType(ttDYNPARAMREF);
    token->SetSourceToken(&input);
    return token;
  };
  SmallQuery grouped;
  auto* groupBy = new TNOXExprToken;
  groupBy->AddArgument(param());
  // Slot 8 lies outside the filtering parts, so the parameter placed there must not be found.
  grouped.query->SetArgument(8, groupBy);
  EXPECT_FALSE(ContainsInputParamRef(grouped.query.get()));

  SmallQuery filtered;
  TNOXExprToken* comparison = filtered.query->Argument(kQueryWhere)->Argument(0);
  TNOXExprToken* constant = comparison->RightToken();
  // The old constant is freed by hand because no tree reaches it once the parameter has taken its
  // place.
  FreeExprTree(constant);
  comparison->SetRightToken(param());
  EXPECT_TRUE(ContainsInputParamRef(filtered.query.get()));
}

// FROM a, b, c with the given joins; columns are qualified with their table.
struct JoinQuery {
  // The query must stay the first member: initialisers run in order of declaration, and the next
  // three append to it. That also fixes the FROM order a, b, c from which the expected dumps
  // start.
  TNOXExprTree query = test::NewQuery();
  TNOXExprToken* a = test::AddTable(*query, u"a");
  TNOXExprToken* b = test::AddTable(*query, u"b");
  TNOXExprToken* c = test::AddTable(*query, u"c");
};

TEST(TreeTest, ReverseJoin) {
  struct Case {
    const char* what;
    // Each case builds its joins through a lambda without captures, which converts to a function
    // pointer, because the query they belong to is created only inside the loop.
    void (*joins)(JoinQuery&);
    TNOXTokenOperator joinType;
    // A letter instead of a pointer, as the tables do not exist yet when this array is filled.
    char table;
    bool reversed;
    const char* expected;
  };
  const Case cases[] = {
      {"right outer join becomes left outer with mirrored comparisons",
       [](JoinQuery& q) {
         // a RIGHT b turns into b LEFT a: the join moves to b's list, b moves ahead of a in FROM,
         // and a.x < b.y is mirrored to b.y > a.x.
         test::AddJoin(*q.a, toRIGHTOUTERJOIN, *q.b, Bin(toLT, Col(u"x", q.a), Col(u"y", q.b)));
       },
       toRIGHTOUTERJOIN, 'b', true, "b[LEFT a ON (b.y > a.x)] a[] c[]"},
      {"every comparison of the ON condition is mirrored",
       [](JoinQuery& q) {
         // Mirroring reaches below AND and NOT, and both stay as they are. >= becomes <=, while =
         // keeps its operator and only exchanges its operands.
         test::AddJoin(*q.a, toRIGHTOUTERJOIN, *q.b,
                       Bin(toAND, Bin(toGE, Col(u"x", q.a), Col(u"y", q.b)), Not(Bin(toEQ, Col(u"z", q.a), Col(u"z", q.b)))));
       },
       toRIGHTOUTERJOIN, 'b', true, "b[LEFT a ON ((b.y <= a.x) AND NOT (b.z = a.z))] a[] c[]"},
      {"a cross join is reversed when no join of the type reaches the table",
       [](JoinQuery& q) { test::AddJoin(*q.a, toCROSSJOIN, *q.b); }, toINNERJOIN, 'b', true, "b[CROSS a] a[] c[]"},
      {"no join reaches the table", [](JoinQuery& q) { test::AddJoin(*q.a, toINNERJOIN, *q.b); }, toINNERJOIN, 'a',
       false, "a[INNER b] b[] c[]"},
      {"a driver with two joins moves behind the reversed table",
       [](JoinQuery& q) {
         // Here a drives two joins. Only the one to c is reversed; a keeps its join to b and now
         // follows c in FROM.
         test::AddJoin(*q.a, toLEFTOUTERJOIN, *q.b, Bin(toEQ, Col(u"x", q.a), Col(u"x", q.b)));
         test::AddJoin(*q.a, toRIGHTOUTERJOIN, *q.c, Bin(toLT, Col(u"z", q.a), Col(u"z", q.c)));
       },
       toRIGHTOUTERJOIN, 'c', true, "c[LEFT a ON (c.z > a.z)] a[LEFT b ON (a.x = b.x)] b[]"},
      {"the driver is made driving first",
       [](JoinQuery& q) {
         // b drives c but is itself the target of a right outer join from a. That join is reversed
         // first, giving b LEFT a, and only then does c take over b.
         test::AddJoin(*q.a, toRIGHTOUTERJOIN, *q.b, Bin(toLT, Col(u"x", q.a), Col(u"x", q.b)));
         test::AddJoin(*q.b, toRIGHTOUTERJOIN, *q.c, Bin(toLT, Col(u"y", q.b), Col(u"y", q.c)));
       },
       toRIGHTOUTERJOIN, 'c', true, "c[LEFT b ON (c.y > b.y)] b[LEFT a ON (b.x > a.x)] a[]"},
  };
  for (const Case& c : cases) {
    JoinQuery q;
    c.joins(q);
    TNOXExprToken* table = c.table == 'a' ? q.a : c.table == 'b' ? q.b : q.c;
    EXPECT_EQ(ReverseJoin(*q.query, c.joinType, *table, false), c.reversed) << c.what;
    EXPECT_EQ(DumpFrom(*q.query), c.expected) << c.what;
  }
}

TEST(TreeTest, ReverseJoinKeepsAPositionBeyondTheTablesJoinListAsLast) {
  JoinQuery q;
  test::AddJoin(*q.a, toLEFTOUTERJOIN, *q.b, Bin(toEQ, Col(u"x", q.a), Col(u"x", q.b)));
  test::AddJoin(*q.a, toRIGHTOUTERJOIN, *q.c, Bin(toLT, Col(u"z", q.a), Col(u"z", q.c)));
  // The join to c has position 1 in a's list, while c starts with an empty list and has no index
  // 1. The join is expected as its only entry, the same dump this pair of joins gives above with
  // false as the last argument.
  EXPECT_TRUE(ReverseJoin(*q.query, toRIGHTOUTERJOIN, *q.c, true));
  EXPECT_EQ(DumpFrom(*q.query), "c[LEFT a ON (c.z > a.z)] a[LEFT b ON (a.x = b.x)] b[]");
}

TEST(TreeTest, JoinInsertPosition) {
  JoinQuery q;
  TNOXExprToken* d = test::AddTable(*q.query, u"d");
  // Builds the join in d's list to have it linked like a real one, then takes it out again.
  // DeleteArgument does not free it, so the returned tree becomes its owner, and the temporary
  // lives until the end of the expression that uses it.
  auto inner = [&](TNOXExprToken* condition) {
    TNOXExprToken* join = test::AddJoin(*d, toINNERJOIN, *q.a, condition);
    d->Argument(kTableJoins)->DeleteArgument(d->Argument(kTableJoins)->NumArguments() - 1);
    return TNOXExprTree(join);
  };
  // With no joins in a's list, 0 is the only possible place.
  EXPECT_EQ(JoinInsertPosition(*q.a, *inner(nullptr)), 0);
  test::AddJoin(*q.a, toLEFTOUTERJOIN, *q.b);
  test::AddJoin(*q.a, toLEFTOUTERJOIN, *q.c);
  // The condition uses d alone and depends on neither of a's joins, so the new one may go to the
  // front.
  EXPECT_EQ(JoinInsertPosition(*q.a, *inner(Bin(toEQ, Col(u"x", d), Num(u"1")))), 0);
  // This condition needs c, which a reaches through its second join at index 1, so the new join
  // can go no earlier than index 2.
  EXPECT_EQ(JoinInsertPosition(*q.a, *inner(Bin(toEQ, Col(u"x", d), Col(u"x", q.c)))), 2);
}

TEST(TreeTest, JoinOrderChecks) {
  JoinQuery q;
  // The condition of the join to b already uses c, which comes later in FROM and is not reached at
  // this point; that breaks the order.
  TNOXExprToken* join = test::AddJoin(*q.a, toINNERJOIN, *q.b, Bin(toEQ, Col(u"x", q.b), Col(u"x", q.c)));
  EXPECT_FALSE(JoinRespectsOrder(*q.query, *q.a, *join));
  EXPECT_FALSE(JoinConditionsRespectOrder(*q.query));
  EXPECT_TRUE(QueryHasJoins(*q.query));
  EXPECT_TRUE(IsInnerJoinTarget(*q.query, q.b));
  test::AddJoin(*q.b, toLEFTOUTERJOIN, *q.c);
  // b is reached from a by an inner join and itself drives the left outer join to c. Asking for
  // the right outer type fails because no such join leads to c.
  EXPECT_TRUE(IsJoinTargetInInnerChain(*q.query, toLEFTOUTERJOIN, q.c));
  EXPECT_FALSE(IsJoinTargetInInnerChain(*q.query, toRIGHTOUTERJOIN, q.c));
  // The join passed in is the one that reaches b, and it does not count as being joined elsewhere.
  EXPECT_FALSE(TableIsJoinedElsewhere(*q.query, join, q.b));
}

TEST(TreeTest, MixesTableColumns) {
  JoinQuery q;
  auto where = [&](TNOXExprToken* condition) {
    auto* clause = new TNOXExprToken;
    clause->SetTokenType(ttCLAUSE);
    clause->AddArgument(condition);
    TNOXExprToken* old = q.query->Argument(kQueryWhere);
    // The slot is null on the first call and holds the previous condition on later ones. Freeing
    // that makes the pointer returned last time invalid, so each condition is used only within its
    // own check.
    FreeExprTree(old);
    q.query->SetArgument(kQueryWhere, clause);
    return condition;
  };
  // Each side of the comparison keeps to one table. The next case adds columns of a and b on the
  // same side, which is what counts as mixing.
  EXPECT_FALSE(MixesTableColumns(where(Bin(toEQ, Col(u"x", q.a), Col(u"x", q.b)))));
  EXPECT_TRUE(MixesTableColumns(where(Bin(toEQ, Bin(toADD, Col(u"x", q.a), Col(u"x", q.b)), Num(u"1")))));
  // The arguments of a predicate are looked at together, so x of a and x of b mix; the last case
  // takes both columns from a and does not.
  EXPECT_TRUE(MixesTableColumns(where(Pred(toBETWEEN, {Col(u"x", q.a), Col(u"x", q.b), Num(u"1")}))));
  EXPECT_FALSE(MixesTableColumns(where(Pred(toBETWEEN, {Col(u"x", q.a), Col(u"y", q.a), Num(u"1")}))));
}

TEST(TreeTest, ColumnsOfOtherFromEntries) {
  JoinQuery q;
  auto* where = new TNOXExprToken;
  where->SetTokenType(ttCLAUSE);
  where->AddArgument(Bin(toAND, Bin(toEQ, Col(u"x", q.a), Num(u"1")), Bin(toEQ, Col(u"y", q.b), Num(u"2"))));
  q.query->SetArgument(kQueryWhere, where);
  const TNOXExprToken* condition = where->Argument(0);
  // This side refers to a alone; the whole AND also reaches b, which makes the check below true.
  EXPECT_FALSE(ContainsOtherTableColumnRef(condition->LeftToken()));
  EXPECT_TRUE(ContainsOtherTableColumnRef(condition));

  // Column references one after another in text order.
  condition->LeftToken()->LeftToken()->SetLine(1);
  // Distinct lines give the two columns a definite text order, so y follows x in the search below.
  condition->RightToken()->LeftToken()->SetLine(2);
  // Null starts the search at the first reference; afterwards the last one found is passed in, and
  // null comes back when none is left.
  TNOXExprToken* first = NextColumnRef(where->Argument(0), nullptr);
  TNOXExprToken* second = NextColumnRef(where->Argument(0), first);
  EXPECT_EQ(first->Name(), u"x");
  EXPECT_EQ(second->Name(), u"y");
  EXPECT_EQ(NextColumnRef(where->Argument(0), second), nullptr);
}

TEST(TreeTest, FindOuterAndHeadQueries) {
  // SELECT ... FROM (SELECT ... WHERE (SELECT ... WHERE c)) UNION SELECT ... WHERE d
  TNOXExprTree outer = test::NewQuery();
  TNOXExprToken* derived = test::AddTable(*outer, u"d");
  derived->SetTokenOperator(toDERIVED);
  // release gives up ownership because the slot takes the query over; the outer query then frees
  // the whole nest.
  TNOXExprToken* inner = test::NewQuery().release();
  derived->SetArgument(kTableDerivedQuery, inner);
  TNOXExprToken* subQuery = test::NewQuery().release();
  subQuery->SetTokenOperator(toCORRELATED);
  auto* innerWhere = new TNOXExprToken;
  innerWhere->AddArgument(subQuery);
  inner->SetArgument(kQueryWhere, innerWhere);
  auto* subWhere = new TNOXExprToken;
  TNOXExprToken* c = Col(u"c");
  subWhere->AddArgument(c);
  subQuery->SetArgument(kQueryWhere, subWhere);

  TNOXExprToken* member = test::NewQuery().release();
  member->Argument(kQuerySetOperation)->SetTokenOperator(toUNION);
  // The UNION member hangs in a slot of the first query, and its own set-operation clause carries
  // the UNION mark.
  outer->SetArgument(10, member);
  auto* memberWhere = new TNOXExprToken;
  TNOXExprToken* d = Col(u"d");
  memberWhere->AddArgument(d);
  member->SetArgument(kQueryWhere, memberWhere);

  // The nearest query above c is the correlated sub-query, while the outer search climbs on
  // through the derived table's query to the top.
  EXPECT_EQ(FindEnclosingQuery(c), subQuery);
  EXPECT_EQ(FindOuterQuery(c), outer.get());
  // d lies in the second member of the UNION, and its head is the first member, which holds it in
  // slot 10.
  EXPECT_EQ(FindHeadQuery(d), outer.get());
  // The topmost query has nothing above it, so both upward searches return null and not the query
  // itself.
  EXPECT_EQ(FindEnclosingQuery(outer.get()), nullptr);
  EXPECT_EQ(FindOuterQuery(outer.get()), nullptr);
}

}  // namespace
}  // namespace nox
