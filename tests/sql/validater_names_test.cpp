// Name resolution: columns against FROM lists inside and outside sub-queries, variables and
// parameters of routines, cursors, statements, labels and dynamic parameters. Each case parses a
// text and resolves one reference of it.
#include <gtest/gtest.h>

#include <functional>

#include "noxerror.h"
#include "noxtype.h"
#include "parser_fixture.h"
#include "tree_dump.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using Entry = test::CatalogExpr::Entry;

// The validator with the resolution steps open to the tests.
class ExposedValidater : public TNOXExprValidater {
public:
  ExposedValidater() : TNOXExprValidater(false) {}
  using TNOXExprValidater::ResolveDynParam;
  using TNOXExprValidater::ResolveLabel;
  using TNOXExprValidater::ValidateExpr;
};

// Every case works the same way: Parse builds an unresolved tree, Find, Column or Named picks one
// node, and Resolve runs a single resolution step on it and returns the outcome as text.
// Resolution writes into the node itself, so the case then reads SourceToken, DataType or
// TokenType from the same pointer. The pointers belong to the tree, which has to outlive them.
class ValidaterNames : public ::testing::Test {
protected:
  // The text parsed (not validated) through entry.
  TNOXExprTree Parse(const String& text, Entry entry) {
    FExpr.entry = entry;
    FExpr.SetExpression(text);
    return FExpr.ParseTokens();
  }
  // The first node in tree order that satisfies test.
  static TNOXExprToken* Find(const TNOXExprToken* root, const std::function<bool(const TNOXExprToken&)>& test) {
    // The callback cannot stop the walk, so the check on found is what keeps the first match
    // instead of the last. The nodes arrive as const, but resolving changes them, hence the cast
    // on return.
    const TNOXExprToken* found = nullptr;
    ForEachTreeNode(root, [&](const TNOXExprToken& node) {
      if (!found && test(node)) found = &node;
    });
    return const_cast<TNOXExprToken*>(found);
  }
  // The first column reference written as text ("x.c" or "c").
  static TNOXExprToken* Column(const TNOXExprToken* root, const std::string& text) {
    // Only nodes that are still column references match. Once a name has been resolved to a
    // variable or parameter its token type changes and this search passes over it, so such a
    // pointer must be fetched before Resolve and kept.
    return Find(root, [&](const TNOXExprToken& node) {
      return node.TokenType() == ttCOLUMNREF && test::Dump(&node) == text;
    });
  }
  // The first FROM entry (or control statement) of the given name.
  static TNOXExprToken* Named(const TNOXExprToken* root, TNOXTokenType type, const String& name) {
    return Find(root, [&](const TNOXExprToken& node) { return node.TokenType() == type && node.Name() == name; });
  }
  // "ok", or the sentence of the error resolving node through step raises.
  std::string Resolve(TNOXExprToken* node, void (ExposedValidater::*step)(TNOXExprToken&) = nullptr) {
    // A search that found nothing gives this text instead of a null dereference inside the
    // validator.
    if (!node) return "no such node";
    // The validator is bound to FExpr, not to the tree that holds node, so the settings in force
    // are those FExpr has at this moment, including a defaultTable changed after parsing.
    FValidater.Initialize(&FExpr);
    std::string result = "ok";
    try {
      // Without a step the node goes through ValidateExpr, which picks the resolution by the kind
      // of node; labels need their step named.
      if (step) {
        (FValidater.*step)(*node);
      } else {
        FValidater.ValidateExpr(node);
      }
    } catch (const ENOXException& e) {
      // The first word of the sentence is cut off: "A b c" becomes "b c". For a text without a
      // space, find returns npos, npos + 1 wraps to 0 and the whole text is kept.
      result = test::Sentence(e);
      result = result.substr(result.find(' ') + 1);
    }
    // Reached after success and after a caught ENOXException alike, so the next Resolve of the
    // same case can initialize the validator again.
    FValidater.Unlock();
    return result;
  }

  // Members are constructed in the order of declaration, and FExpr takes the other two as
  // arguments, so it has to stay last.
  test::FakeCatalog FCatalog = test::DefaultCatalog();
  ExposedValidater FValidater;
  test::CatalogExpr FExpr{FCatalog, FValidater};
};

TEST_F(ValidaterNames, QualifiedColumnsNameCorrelationNamesFirst) {
  TNOXExprTree query = Parse(u"SELECT x.c, a.c, b.c FROM a AS x", Entry::Query);
  // Named compares the table's own name, which the entry keeps although the query gives it the
  // alias x. Both x.c and a.c must lead to this one entry.
  TNOXExprToken* a = Named(query.get(), ttTABLEREF, u"a");
  for (const char* text : {"x.c", "a.c"}) {
    TNOXExprToken* column = Column(query.get(), text);
    EXPECT_EQ(Resolve(column), "ok") << text;
    EXPECT_EQ(column->SourceToken(), a) << text;
    EXPECT_EQ(column->DataType(), dtChar) << text;
  }
  EXPECT_EQ(Resolve(Column(query.get(), "b.c")), "Expected column name but instead found b.c");
}

TEST_F(ValidaterNames, UnqualifiedColumnsBindToTheFirstTableThatHasThem) {
  TNOXExprTree query = Parse(u"SELECT c, z, nope FROM a, b", Entry::Query);
  EXPECT_EQ(Resolve(Column(query.get(), "c")), "ok");
  EXPECT_EQ(Column(query.get(), "c")->SourceToken(), Named(query.get(), ttTABLEREF, u"a"));
  EXPECT_EQ(Resolve(Column(query.get(), "z")), "ok");
  EXPECT_EQ(Column(query.get(), "z")->SourceToken(), Named(query.get(), ttTABLEREF, u"b"));
  // The list grows across Resolve calls and holds successful lookups only: z is missing from a and
  // found in b, yet it appears once. It is compared before nope is tried.
  EXPECT_EQ(FExpr.columnsFound, (std::vector<String>{u"c", u"z"}));
  // Not in any table: the catalog of the first table reports it.
  EXPECT_EQ(Resolve(Column(query.get(), "nope")), "column nope does not exist");
}

TEST_F(ValidaterNames, OuterColumnsMakeSubQueriesCorrelated) {
  TNOXExprTree query = Parse(u"SELECT x FROM a WHERE EXISTS (SELECT z FROM b WHERE z = a.y)", Entry::Query);
  // The sub-query is the one query node that is not the root.
  TNOXExprToken* sub = Find(query.get(), [&](const TNOXExprToken& node) {
    return node.TokenType() == ttQUERY && &node != query.get();
  });
  // z has to be resolved before a.y: the first must leave the sub-query unmarked, and the mark set
  // by the second would hide a wrong one.
  EXPECT_EQ(Resolve(Column(query.get(), "z")), "ok");
  EXPECT_NE(sub->TokenOperator(), toCORRELATED) << "a column of its own table";
  EXPECT_EQ(Resolve(Column(query.get(), "a.y")), "ok");
  EXPECT_EQ(Column(query.get(), "a.y")->SourceToken(), Named(query.get(), ttTABLEREF, u"a"));
  EXPECT_EQ(sub->TokenOperator(), toCORRELATED);
}

TEST_F(ValidaterNames, DerivedTablesAndSetMembersSeeNoOuterColumns) {
  TNOXExprTree derived = Parse(u"SELECT * FROM a, (SELECT a.x FROM b) AS d", Entry::Query);
  // The outer table is named in the refusal, so that the user knows which reference to move.
  const std::string outOfReach =
      " found, a derived table or a query of a set operation cannot refer to a table of an outer query";
  EXPECT_EQ(Resolve(Column(derived.get(), "a.x")), "Invalid expression a.x" + outOfReach);
  TNOXExprTree member =
      Parse(u"SELECT x FROM a WHERE x IN (SELECT y FROM b UNION SELECT a.y FROM b)", Entry::Query);
  EXPECT_EQ(Resolve(Column(member.get(), "a.y")), "Invalid expression a.y" + outOfReach);
}

TEST_F(ValidaterNames, ColumnsWithoutAnyTableInScope) {
  // A filter or check constraint names its table; any other expression has none.
  TNOXExprTree expr = Parse(u"i + 1", Entry::Expression);
  EXPECT_EQ(Resolve(Column(expr.get(), "i")),
            "Expected array variable name, array variable element name, or variable name but instead found i");
  // The same tree is used again: the refused attempt left i a column reference, so Column still
  // finds it, and now the default table supplies its type.
  FExpr.defaultTable = u"t";
  EXPECT_EQ(Resolve(Column(expr.get(), "i")), "ok");
  EXPECT_EQ(Column(expr.get(), "i")->DataType(), dtInteger);
}

TEST_F(ValidaterNames, VariablesShadowParametersWhichShadowColumns) {
  TNOXExprTree routine = Parse(u"PROCEDURE p(x INTEGER, n INTEGER) BEGIN DECLARE x VARCHAR(5); DECLARE arr INTEGER "
                               u"ARRAY[3]; SET x = n + arr[n] + a.x; END",
                               Entry::Procedure);
  // x is declared both as a parameter and as a local variable; the source checked below shows that
  // the variable wins. The text "x" does not match a.x, which is dumped with its qualifier.
  TNOXExprToken* x = Column(routine.get(), "x");
  EXPECT_EQ(Resolve(x), "ok");
  EXPECT_EQ(x->TokenType(), ttVARIABLEREF);
  EXPECT_EQ(x->SourceToken()->TokenType(), ttVARIABLE);
  TNOXExprToken* n = Column(routine.get(), "n");
  EXPECT_EQ(Resolve(n), "ok");
  EXPECT_EQ(n->TokenType(), ttPARAMREF);
  EXPECT_EQ(n->SourceToken()->TokenType(), ttPARAM);
  // An array element is parsed as a column reference too, and becomes an element reference only
  // when it is resolved.
  TNOXExprToken* element = Find(routine.get(), [](const TNOXExprToken& node) {
    return node.TokenType() == ttCOLUMNREF && node.Name() == u"arr";
  });
  EXPECT_EQ(Resolve(element), "ok");
  EXPECT_EQ(element->TokenType(), ttARRAYELEMENTREF);
  EXPECT_EQ(element->Argument(0)->Argument(0)->TokenType(), ttPARAMREF) << "the index is resolved too";
  // A qualified name is never a variable: here it names a table that is not in scope.
  EXPECT_NE(Resolve(Column(routine.get(), "a.x")), "ok");
}

TEST_F(ValidaterNames, CursorsAndStatements) {
  TNOXExprTree script = Parse(u"SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE st STATEMENT; OPEN c; EXECUTE st; "
                              u"CLOSE nope; EXECUTE s; END",
                              Entry::Script);
  TNOXExprToken* cursor = Named(script.get(), ttCURSORREF, u"c");
  EXPECT_EQ(Resolve(cursor), "ok");
  EXPECT_EQ(cursor->SourceToken()->TokenType(), ttCURSOR);
  TNOXExprToken* st = Named(script.get(), ttSTATEMENTREF, u"st");
  EXPECT_EQ(Resolve(st), "ok");
  EXPECT_EQ(st->SourceToken()->TokenType(), ttSTATEMENT);
  // The statement of a declared cursor is a statement too.
  TNOXExprToken* s = Named(script.get(), ttSTATEMENTREF, u"s");
  EXPECT_EQ(Resolve(s), "ok");
  // No DECLARE ... STATEMENT exists for s; its source is the token below the cursor c, which is
  // why the parent is checked.
  EXPECT_EQ(s->SourceToken()->UpperToken()->TokenType(), ttCURSOR);
  EXPECT_EQ(Resolve(Named(script.get(), ttCURSORREF, u"nope")),
            "Invalid expression cursor nope found, the referenced cursor does not exist");
}

TEST_F(ValidaterNames, LabelsOfLeaveAndIterate) {
  const auto control = [](const TNOXExprToken* root, TNOXTokenOperator op) {
    return Find(root, [op](const TNOXExprToken& node) { return node.TokenOperator() == op; });
  };
  // Naming the method through ExposedValidater makes it accessible here. The pointer converts to
  // the parameter type of Resolve.
  const auto resolveLabel = &ExposedValidater::ResolveLabel;

  // An unlabelled LEAVE inside BEGIN ... END leaves that block, not the loop around it.
  TNOXExprTree plain = Parse(u"SCRIPT BEGIN LOOP BEGIN LEAVE; END; END LOOP; END", Entry::Script);
  TNOXExprToken* leave = control(plain.get(), toLEAVE);
  EXPECT_EQ(Resolve(leave, resolveLabel), "ok");
  EXPECT_EQ(leave->SourceToken()->TokenType(), ttBLOCK);
  EXPECT_EQ(leave->SourceToken()->TokenOperator(), toNAMED);

  // With a label, LEAVE passes over the inner block and binds to the loop that carries L1.
  TNOXExprTree labelled = Parse(u"SCRIPT BEGIN L1: LOOP BEGIN LEAVE L1; END; END LOOP L1; END", Entry::Script);
  leave = control(labelled.get(), toLEAVE);
  EXPECT_EQ(Resolve(leave, resolveLabel), "ok");
  EXPECT_EQ(leave->SourceToken(), control(labelled.get(), toLOOP));

  TNOXExprTree iterate = Parse(u"SCRIPT BEGIN L1: LOOP ITERATE; END LOOP L1; END", Entry::Script);
  EXPECT_EQ(Resolve(control(iterate.get(), toITERATE), resolveLabel), "ok");
  EXPECT_EQ(control(iterate.get(), toITERATE)->SourceToken(), control(iterate.get(), toLOOP));

  const std::pair<const char16_t*, const char*> errors[] = {
      {u"SCRIPT BEGIN ITERATE; END", "Invalid expression CONTROL:ITERATE found, ITERATE not allowed in non-looping "
                                     "statement block"},
      {u"SCRIPT BEGIN LOOP LEAVE nope; END LOOP; END", "Invalid expression CONTROL:LEAVE nope found, the referenced "
                                                       "label does not exist"},
  };
  for (const auto& [text, message] : errors) {
    TNOXExprTree script = Parse(text, Entry::Script);
    // Each text holds exactly one ITERATE or LEAVE, so the first match is the statement under
    // test.
    TNOXExprToken* statement = Find(script.get(), [](const TNOXExprToken& node) {
      return node.TokenOperator() == toITERATE || node.TokenOperator() == toLEAVE;
    });
    EXPECT_EQ(Resolve(statement, resolveLabel), message) << ToUtf8(text);
  }
}

TEST_F(ValidaterNames, DynamicParametersAreNumberedInValidationOrder) {
  FExpr.options = {poAllowParameters, poAllowQueries, poAllowTableQualifier, poAllowQueryParameters};
  FExpr.useDefaultOptions = false;
  TNOXExprTree query = Parse(u"SELECT x FROM a WHERE x = ? AND y IN (SELECT z FROM b WHERE z = ?)", Entry::Query);
  std::vector<TNOXExprToken*> refs;
  // Both references are collected before either is resolved, so that they can be resolved in
  // reverse below.
  ForEachTreeNode(query.get(), [&](const TNOXExprToken& node) {
    if (node.TokenType() == ttDYNPARAMREF) refs.push_back(const_cast<TNOXExprToken*>(&node));
  });
  ASSERT_EQ(refs.size(), 2u);
  // Query validation marks sub-queries before their names are resolved.
  Find(query.get(), [&](const TNOXExprToken& node) {
    return node.TokenType() == ttQUERY && &node != query.get();
  })->SetTokenOperator(toUNCORRELATED);
  // One Initialize and Unlock pair spans both calls, unlike in Resolve, so the numbering runs on:
  // refs[1] is met first and becomes Parameter1, refs[0] becomes Parameter2.
  FValidater.Initialize(&FExpr);
  FValidater.ResolveDynParam(*refs[1]);
  FValidater.ResolveDynParam(*refs[0]);
  FValidater.Unlock();
  // Both live in the outermost query's list, in the order they were met.
  const TNOXExprToken* params = query->Argument(kQueryParams);
  // The list is in the order of resolution because only ResolveDynParam ran. After full query
  // validation it is in text order while the names keep their numbers, as
  // DynamicParametersAreListedInTextOrder shows.
  ASSERT_EQ(params->NumArguments(), 2);
  EXPECT_EQ(refs[1]->SourceToken(), params->Argument(0));
  EXPECT_EQ(params->Argument(0)->Name(), u"Parameter1");
  EXPECT_EQ(params->Argument(1)->Name(), u"Parameter2");
  EXPECT_EQ(params->Argument(1)->TokenOperator(), toINPUT);

  // A plain expression has no outermost query whose list could take a new parameter, so the same ?
  // is refused here.
  TNOXExprTree expr = Parse(u"i = ?", Entry::Expression);
  EXPECT_EQ(Resolve(Find(expr.get(), [](const TNOXExprToken& node) { return node.TokenType() == ttDYNPARAMREF; })),
            "Invalid expression ? found, the referenced dynamic parameter does not exist");
}

}  // namespace
}  // namespace nox
