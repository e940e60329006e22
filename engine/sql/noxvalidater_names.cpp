// Name resolution: binds column, variable, parameter, cursor, statement and dynamic-parameter
// references and labels to the tokens that define them, and catalog references through the
// bound expression's hook.
//
// Inside routines a variable shadows a parameter of the same name and both shadow a column; a
// qualified name is always a column.
#include "noxvalidater.h"

#include <algorithm>
#include <string>
#include <vector>

#include "noxstring.h"

namespace nox {

namespace {

// Each reference is bound by climbing the upper-token links to the nearest enclosing query, block
// or routine and scanning what that scope declares; the match is stored with SetSourceToken, often
// together with a more exact token type. Column references enter at ResolveColumnRef, which inside
// a block tries variables, then parameters, and only then the FROM entries of the queries around
// it. Lookups that may be followed by another kind of name report a miss by their result, and the
// last one tried raises the error. Dynamic parameters work the other way round: each reference
// creates its own definition in the outermost query's list, so the order of calls matters there.
bool SameName(const String& a, const String& b) { return SameTextIgnoreCase(a, b); }

// A member of a set operation after the first.
bool IsSetOperationMember(const TNOXExprToken& query) {
  // The first member has no such argument or one holding toNONE, so only later members answer
  // true.
  const TNOXExprToken* setOperation = query.Argument(kQuerySetOperation);
  return setOperation && setOperation->TokenOperator() != toNONE;
}

bool IsCreateStatement(const TNOXExprToken* token) {
  // Nil is accepted because callers pass upper tokens, which end at the root.
  return token && token->TokenType() == ttDYNSTATEMENT && token->TokenOperator() == toCREATE;
}

// Whether a query's names may also see the columns of its enclosing queries: a derived table, a
// set-operation member and the query of a CREATE statement see no outer columns.
bool SeesOuterScope(const TNOXExprToken& query) {
  // A query with nothing above it is outermost and answers false, which ends the climb in
  // ResolveColumnSource.
  const TNOXExprToken* upper = query.UpperToken();
  return upper && upper->TokenOperator() != toDERIVED && !IsCreateStatement(upper) &&
         !IsCreateStatement(upper->UpperToken()) && !IsSetOperationMember(query);
}

bool IsQuery(const TNOXExprToken& token) { return token.TokenType() == ttQUERY; }
bool IsBlock(const TNOXExprToken& token) { return token.TokenType() == ttBLOCK; }
bool IsRoutine(const TNOXExprToken& token) {
  return token.TokenType() == ttFUNCTION || token.TokenType() == ttPROCEDURE || token.TokenType() == ttSCRIPT;
}

// The FROM entry of query that column binds to in the given pass, nil when none.
TNOXExprToken* MatchFromTable(TNOXCompiledExpr& expr, const TNOXExprToken& query,
                              const TNOXExprToken& column, bool secondPass) {
  const TNOXExprToken* from = query.Argument(kQueryFromList);
  if (!from) return nullptr;
  const String& qualifier = column.SourceName();
  for (TNOXExprToken* table : from->ArgumentTokens()) {
    if (!table) continue;
    if (qualifier.empty()) {
      // Unqualified names go to the first entry in FROM order that has the column; an unqualified
      // wildcard takes the first entry.
      if (IsColumnsWildcard(&column) || expr.TableHasColumn(*table, column)) return table;
    } else if (secondPass || table->CorrelationName().empty()) {
      // With FROM a b, b c the qualifier b binds to a in the first pass, since the second table is
      // then known only as c. A table's own name counts in that pass only when it has no
      // correlation name. Whether the table has the column is not asked for a qualified name.
      if (SameName(table->Name(), qualifier)) return table;
    } else if (SameName(table->CorrelationName(), qualifier)) {
      return table;
    }
  }
  return nullptr;
}

bool IsLoop(const TNOXExprToken* token) {
  if (!token) return false;
  const TNOXTokenOperator op = token->TokenOperator();
  return op == toLOOP || op == toREPEAT || op == toWHILE;
}

// Calls visit(declared token) for the declared names of every DECLARE of block, in order, until
// visit answers true; answers whether it did.
template <class Visit>
bool ForEachDeclared(const TNOXExprToken& block, Visit&& visit) {
  // Argument 0 of a block is its list of declarations, and argument 0 of a declaration is its list
  // of names; either may be nil, which leaves nothing to visit.
  const TNOXExprToken* declarations = block.Argument(0);
  if (!declarations) return false;
  for (const TNOXExprToken* declaration : declarations->ArgumentTokens()) {
    const TNOXExprToken* names = declaration ? declaration->Argument(0) : nullptr;
    if (!names) continue;
    for (TNOXExprToken* declared : names->ArgumentTokens()) {
      if (declared && visit(*declared)) return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scopes

TNOXExprToken* TNOXExprValidater::FindScope(const TNOXExprToken* token, bool (*match)(const TNOXExprToken&)) const {
  // The search starts above token itself, so passing a found scope back in gives the next one out.
  // The loops over blocks and queries below rely on this.
  for (TNOXExprToken* node = token ? token->UpperToken() : nullptr; node; node = node->UpperToken()) {
    if (!FChainTops.empty()) {
      // A spine node of a registered chain: its top is the next node that can be anything else.
      if (const auto top = FChainTops.find(node); top != FChainTops.end()) node = top->second;
    }
    // The top of a chain is tested like any other node, so a jump over the spine cannot miss a
    // scope that sits at the top.
    if (match(*node)) return node;
  }
  return nullptr;
}

TNOXExprToken* TNOXExprValidater::EnclosingQuery(const TNOXExprToken* token) const { return FindScope(token, IsQuery); }
TNOXExprToken* TNOXExprValidater::EnclosingBlock(const TNOXExprToken* token) const { return FindScope(token, IsBlock); }
TNOXExprToken* TNOXExprValidater::EnclosingRoutine(const TNOXExprToken* token) const {
  return FindScope(token, IsRoutine);
}

// ---------------------------------------------------------------------------------------------
// Columns

void TNOXExprValidater::ResolveColumnRef(TNOXExprToken& token) {
  if (IsColumnsWildcard(&token)) {
    // A qualified wildcard gets its table here, and ValidateSelectList hands that source to the
    // expansion; an unqualified one is left unbound.
    if (!token.SourceName().empty()) ResolveColumnSource(token);
    return;
  }
  // Only an unqualified name inside a block can be a variable or parameter. Variables are tried
  // first, which is what makes them shadow parameters.
  if (token.SourceName().empty() && EnclosingBlock(&token)) {
    if (ResolveVariable(token, false)) {
      // ResolveVariable sets the element type but does not look into the index, so the index
      // expression is validated here.
      if (token.TokenType() == ttARRAYELEMENTREF) ValidateArrayIndex(token);
      FinishNameRef(token);
      return;
    }
    if (ResolveParam(token, false)) {
      // ResolveParam binds the source but leaves the token type alone; without this the token
      // would still count as a column reference.
      token.SetTokenType(ttPARAMREF);
      FinishNameRef(token);
      return;
    }
  }
  if (token.TokenType() == ttCOLUMNREF) ResolveRowReference(token);
  // Type and source are tested again after the row lookup, so the FROM entries are searched only
  // for a token that is still an unbound column reference.
  if (token.TokenType() == ttCOLUMNREF && !token.SourceToken()) ResolveColumnSource(token);
  ResolveReference(token, token.TokenType());
  ValidateCollations(token);
  ApplyCollateClause(token);
  ColumnFound(token);
  // ValidateConditions turns this setting on while it validates WHERE and ON conditions.
  if (FTransformBooleans) TransformBoolean(token);
}

void TNOXExprValidater::FinishNameRef(TNOXExprToken& token) {
  // The order matters: the type comes from the source first, then the collation names are
  // resolved, and the COLLATE clause is applied last because it reads the collation token just
  // resolved.
  AssignSourceType(token);
  ValidateCollations(token);
  ApplyCollateClause(token);
}

void TNOXExprValidater::ValidateArrayIndex(TNOXExprToken& token) {
  // Argument 0 is a node around the index; the index expression is that node's own argument 0.
  if (const TNOXExprToken* element = token.Argument(0)) ValidateExpr(element->Argument(0));
}

void TNOXExprValidater::ResolveColumnSource(TNOXExprToken& token) {
  TNOXExprToken* own = EnclosingQuery(&token);
  const bool qualified = !token.SourceName().empty();
  // A qualifier names a correlation name first; the second pass takes table names also where
  // the table has a correlation name.
  for (bool secondPass : {false, true}) {
    // The passes differ only for qualified names, so a second one would repeat the first for an
    // unqualified column.
    if (secondPass && !qualified) break;
    std::vector<TNOXExprToken*> crossed;
    // The climb stops at the first query that sees no outer scope, after that query's own FROM
    // list has been tried.
    for (TNOXExprToken* query = own; query; query = SeesOuterScope(*query) ? EnclosingQuery(query) : nullptr) {
      if (TNOXExprToken* table = MatchFromTable(*Expr(), *query, token, secondPass)) {
        token.SetSourceToken(table);
        // The queries between the column and the one that binds it depend on the outer row.
        for (TNOXExprToken* inner : crossed) inner->SetTokenOperator(toCORRELATED);
        // The query that binds the column is not in crossed. For a column two sub-queries deep
        // that the outermost query binds, both sub-queries become correlated and the outermost
        // does not.
        return;
      }
      crossed.push_back(query);
    }
    // This runs before the second pass, so a qualifier naming an unreachable outer table is
    // refused rather than matched to the plain name of a nearer table. The last query crossed is
    // the boundary that stopped the climb.
    if (qualified && !secondPass && !crossed.empty()) CheckOutOfReach(token, *crossed.back());
  }
  // An unqualified column that no table has is left unbound without an error here;
  // ResolveReference decides what to do with it.
  if (qualified) {
    const TNOXTokenType kinds[] = {ttCOLUMNREF};
    RaiseTokenTypeError(token, kinds);
  }
}

bool TNOXExprValidater::FromListHasColumn(const TNOXExprToken& query, const TNOXExprToken& column) const {
  // First-pass matching is used. ValidateGroupBy asks this to decide whether a key that is also
  // the alias of an aggregate can be read as a source column.
  return MatchFromTable(*Expr(), query, column, false) != nullptr;
}

void TNOXExprValidater::CheckOutOfReach(const TNOXExprToken& token, const TNOXExprToken& boundary) {
  // This climb ignores SeesOuterScope on purpose of the check: it looks through the queries the
  // normal search may not enter, and returns quietly when none of them matches.
  for (const TNOXExprToken* query = EnclosingQuery(&boundary); query; query = EnclosingQuery(query)) {
    if (MatchFromTable(*Expr(), *query, token, false)) {
      RaiseInvalidExprError(token, u"a derived table or a query of a set operation cannot refer to a table of "
                                   u"an outer query");
    }
  }
}

void TNOXExprValidater::ResolveReference(TNOXExprToken& token, TNOXTokenType tokenType) {
  if (token.TokenType() == ttCOLUMNREF && token.SourceName().empty() && !token.SourceToken()) {
    // An unbound, unqualified column is still accepted when the expression supplies a default
    // schema or table name; the hook below then receives it.
    if (Expr()->GetDefaultSchemaName(token).empty() && Expr()->GetDefaultTableName(token).empty()) {
      // The kinds named in the error depend on the place: within a query a column was expected,
      // elsewhere an array or variable.
      if (EnclosingQuery(&token)) {
        const TNOXTokenType kinds[] = {ttCOLUMNREF};
        RaiseTokenTypeError(token, kinds);
      }
      const TNOXTokenType kinds[] = {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF};
      RaiseTokenTypeError(token, kinds);
    }
  } else {
    CheckTokenType(token, {tokenType});
  }
  Expr()->ResolveReference(token, tokenType);
}

// ---------------------------------------------------------------------------------------------
// Variables, parameters, cursors and statements

bool TNOXExprValidater::ResolveVariable(TNOXExprToken& token, bool raiseIfMissing) {
  // Argument 0 of a reference is its array index, so its presence tells x[1] from x.
  const bool indexed = token.Argument(0) != nullptr;
  for (TNOXExprToken* block = EnclosingBlock(&token); block; block = EnclosingBlock(block)) {
    const bool found = ForEachDeclared(*block, [&](TNOXExprToken& declared) {
      if (!SameName(declared.Name(), token.Name())) return false;
      if (declared.TokenType() == ttARRAY) {
        token.SetTokenType(indexed ? ttARRAYELEMENTREF : ttARRAYREF);
      } else if (declared.TokenType() == ttVARIABLE && !indexed) {
        token.SetTokenType(ttVARIABLEREF);
      } else {
        // A plain variable does not match an indexed name and the search goes on. For x[1], an
        // inner scalar x is passed over and an array x in an outer block is bound.
        return false;
      }
      token.SetSourceToken(&declared);
      return true;
    });
    if (found) return true;
  }
  if (raiseIfMissing) RaiseInvalidExprError(token, u"the referenced variable does not exist");
  return false;
}

bool TNOXExprValidater::ResolveParam(TNOXExprToken& token, bool raiseIfMissing) {
  // Only the nearest routine's parameters are searched, unlike variables, for which every
  // enclosing block is tried.
  const TNOXExprToken* routine = EnclosingRoutine(&token);
  if (const TNOXExprToken* params = routine ? routine->Argument(0) : nullptr) {
    for (TNOXExprToken* param : params->ArgumentTokens()) {
      if (param && SameName(param->Name(), token.Name())) {
        token.SetSourceToken(param);
        return true;
      }
    }
  }
  if (raiseIfMissing) RaiseInvalidExprError(token, u"the referenced parameter does not exist");
  return false;
}

void TNOXExprValidater::ResolveVariableRef(TNOXExprToken& token) {
  if (token.TokenType() == ttARRAYELEMENTREF) ValidateArrayIndex(token);
  if (!ResolveVariable(token, false)) {
    if (ResolveParam(token, false)) {
      token.SetTokenType(ttPARAMREF);
    } else {
      // Both lookups have failed, so this repeats the variable search only to raise its error.
      ResolveVariable(token, true);
    }
  }
  AssignSourceType(token);
}

void TNOXExprValidater::ResolveCursor(TNOXExprToken& token) {
  for (TNOXExprToken* block = EnclosingBlock(&token); block; block = EnclosingBlock(block)) {
    const TNOXExprToken* declarations = block->Argument(0);
    if (!declarations) continue;
    for (const TNOXExprToken* declaration : declarations->ArgumentTokens()) {
      const TNOXExprToken* names = declaration ? declaration->Argument(0) : nullptr;
      // Only the first name of a declaration can be a cursor here, while ResolveStatement looks at
      // all of its names.
      TNOXExprToken* first = names ? names->Argument(0) : nullptr;
      if (first && first->TokenType() == ttCURSOR && SameName(first->Name(), token.Name())) {
        token.SetSourceToken(first);
        return;
      }
    }
  }
  RaiseInvalidExprError(token, u"the referenced cursor does not exist");
}

void TNOXExprValidater::ResolveStatement(TNOXExprToken& token) {
  for (TNOXExprToken* block = EnclosingBlock(&token); block; block = EnclosingBlock(block)) {
    const bool found = ForEachDeclared(*block, [&](TNOXExprToken& declared) {
      TNOXExprToken* statement = nullptr;
      // A cursor carries its statement as argument 1, so a statement can be found through the
      // cursor declared for it as well as by its own declaration.
      if (declared.TokenType() == ttCURSOR) statement = declared.Argument(1);
      if (declared.TokenType() == ttSTATEMENT) statement = &declared;
      if (!statement || !SameName(statement->Name(), token.Name())) return false;
      token.SetSourceToken(statement);
      return true;
    });
    if (found) return;
  }
  RaiseInvalidExprError(token, u"the referenced statement does not exist");
}

// ---------------------------------------------------------------------------------------------
// Labels and dynamic parameters

void TNOXExprValidater::ResolveLabel(TNOXExprToken& token) {
  TNOXExprToken* block = EnclosingBlock(&token);
  // RETRY ignores labels and goes to the outermost block. Without any block it falls through to
  // the error at the end.
  if (token.TokenOperator() == toRETRY && block) {
    while (TNOXExprToken* outer = EnclosingBlock(block)) block = outer;
    token.SetSourceToken(block);
    return;
  }
  const String& label = token.Name();
  for (; block; block = EnclosingBlock(block)) {
    // An empty label takes the innermost named block or loop. The block is tested before the loop
    // above it, so LEAVE without a label leaves a named loop body rather than the loop.
    if (block->TokenOperator() == toNAMED && (label.empty() || SameName(block->Name(), label))) {
      if (token.TokenOperator() != toLEAVE) {
        RaiseInvalidExprError(token, u"ITERATE not allowed in non-looping statement block");
      }
      token.SetSourceToken(block);
      return;
    }
    // A loop is recognised only as the node directly above a block, so each step outward tests the
    // block and then its loop.
    TNOXExprToken* loop = block->UpperToken();
    if (IsLoop(loop) && (label.empty() || SameName(loop->Name(), label))) {
      token.SetSourceToken(loop);
      return;
    }
  }
  RaiseInvalidExprError(token, label.empty() ? u"ITERATE or LEAVE not allowed outside of block"
                                             : u"the referenced label does not exist");
}

void TNOXExprValidater::ResolveDynParam(TNOXExprToken& token) {
  // The climb from the reference to its own query steps over long chains; the outermost query is
  // sought from that query's parameter clause on.
  TNOXExprToken* own = EnclosingQuery(&token);
  TNOXExprToken* query = own ? FindOuterQuery(own->Argument(kQueryParams)) : nullptr;
  TNOXExprToken* params = query ? query->Argument(kQueryParams) : nullptr;
  // The lines below use params without a test, so they depend on this call not returning.
  if (!params) RaiseInvalidExprError(token, u"the referenced dynamic parameter does not exist");
  const int32_t count = params->NumArguments();
  // A negative position means append, and one past the end is cut to the count. With three entries
  // and position 1, the new one goes in at 1, the old entries 1 and 2 move to 2 and 3, and the
  // next insertion goes to 2.
  const int32_t position = params->Position() < 0 ? count : std::min(params->Position(), count);
  auto* param = new TNOXExprToken;
  param->SetTokenType(ttDYNPARAM);
  // ValidateIntoList switches this operator to toOUTPUT while it validates INTO targets.
  param->SetTokenOperator(FParamOperator);
  // The number follows the order of creation, not the place in the list: ValidateQuery handles
  // FROM first, then rewinds the position so that select-list parameters land ahead of it with
  // higher numbers.
  param->SetName(u"Parameter" + FromUtf8(std::to_string(FParamNum)));
  param->AssignPos(token);
  params->InsertArgument(position, param);
  params->SetPosition(position + 1);
  token.SetSourceToken(param);
  ++FParamNum;
}

// ---------------------------------------------------------------------------------------------
// Types and collations of references

void TNOXExprValidater::AssignSourceType(TNOXExprToken& token) {
  // A token without a source keeps the type it has.
  if (const TNOXExprToken* source = token.SourceToken()) token.AssignType(*source);
}

void TNOXExprValidater::ValidateCollations(TNOXExprToken& token) {
  // Every argument is searched because ORDER BY and GROUP BY items are passed here too, not only
  // column references.
  for (const TNOXExprToken* argument : token.ArgumentTokens()) {
    if (!argument || argument->TokenOperator() != toCOLLATE) continue;
    if (TNOXExprToken* collation = argument->Argument(0)) ResolveReference(*collation, ttCOLLATIONREF);
  }
}

void TNOXExprValidater::ApplyCollateClause(TNOXExprToken& token) {
  // Only argument 1 is read, the slot next to the array index in argument 0; any other operator
  // there means no collation was written.
  const TNOXExprToken* clause = token.Argument(1);
  if (!clause || clause->TokenOperator() != toCOLLATE) return;
  if (const TNOXExprToken* collation = clause->Argument(0)) token.SetCollation(collation->Collation());
}

}  // namespace nox
