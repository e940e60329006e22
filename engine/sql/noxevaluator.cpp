// The expression evaluator's frame: token values, dispatch, the row value, the IN cache value and
// the hooks a session evaluator overrides.
#include "noxevaluator.h"

#include "noxexpr_tree.h"

namespace nox {

// CreateTokenValue picks this class only for a CAST with a length above zero; the call below is
// its one difference from the plain contained value.
TNOXCastContainedValue::TNOXCastContainedValue(int32_t characterSetToUse) : TNOXContainedValue(characterSetToUse) {
  TakeUseDefinedLength();
}

// The list values are held in the same character set as the result itself, so text compares
// without a change of set.
TNOXInContainedValue::TNOXInContainedValue(int32_t characterSetToUse, const TNOXExprToken& token)
    : TNOXContainedValue(characterSetToUse), FToken(token), FValues(characterSetToUse) {
  // Argument 0 is the tested value, so x IN (1, 2, 3) has four arguments and reserves three
  // places. Without list arguments nothing is reserved.
  if (token.NumArguments() > 1) FValues.SetCapacity(token.NumArguments() - 1);
}

// Only whether the value is present matters to the caller, so the position that the search reports
// is dropped.
bool TNOXInContainedValue::FindValue(const TNOXValue& value, int32_t collation) const {
  int32_t index = 0;
  return FValues.FindValue(value, collation, index) == 0;
}

TNOXExprEvaluator::TNOXExprEvaluator(int32_t characterSetToUse, bool useStandardNullBehavior)
    : FCharacterSet(characterSetToUse), FStandardNullBehavior(useStandardNullBehavior) {
  FillOperatorTables();
  FillFunctionsTable();
}

// Each entry sits at its operator's distance from the first operator of its range, so the order of
// the enumeration and the bounds in Dispatch must agree with these tables. A handler entered for
// several operators, such as EvaluateComparison, has to tell them apart by the token it receives.
void TNOXExprEvaluator::FillOperatorTables() {
  auto setOperator = [this](TNOXTokenOperator op, THandler handler) { FOperatorsTable[op - toADD] = handler; };
  setOperator(toADD, &TNOXExprEvaluator::EvaluateAdd);
  setOperator(toAND, &TNOXExprEvaluator::EvaluateAndOr);
  setOperator(toDIV, &TNOXExprEvaluator::EvaluateDiv);
  setOperator(toEQ, &TNOXExprEvaluator::EvaluateComparison);
  setOperator(toGE, &TNOXExprEvaluator::EvaluateComparison);
  setOperator(toGT, &TNOXExprEvaluator::EvaluateComparison);
  setOperator(toLE, &TNOXExprEvaluator::EvaluateComparison);
  setOperator(toLT, &TNOXExprEvaluator::EvaluateComparison);
  setOperator(toMOD, &TNOXExprEvaluator::EvaluateMod);
  setOperator(toMUL, &TNOXExprEvaluator::EvaluateMul);
  setOperator(toNE, &TNOXExprEvaluator::EvaluateComparison);
  setOperator(toNEGATE, &TNOXExprEvaluator::EvaluateNegate);
  setOperator(toNOT, &TNOXExprEvaluator::EvaluateNot);
  setOperator(toOR, &TNOXExprEvaluator::EvaluateAndOr);
  setOperator(toSUB, &TNOXExprEvaluator::EvaluateSub);
  setOperator(toSUBINTERVAL, &TNOXExprEvaluator::EvaluateSubInterval);

  auto setPredicate = [this](TNOXTokenOperator op, THandler handler) { FExtOperatorsTable[op - toBETWEEN] = handler; };
  setPredicate(toBETWEEN, &TNOXExprEvaluator::EvaluateBetween);
  setPredicate(toCONTAINS, &TNOXExprEvaluator::EvaluateContainsPredicate);
  setPredicate(toCONTAINSANY, &TNOXExprEvaluator::EvaluateContainsPredicate);
  setPredicate(toIN, &TNOXExprEvaluator::EvaluateIn);
  setPredicate(toISNOTNULL, &TNOXExprEvaluator::EvaluateIsNull);
  setPredicate(toISNULL, &TNOXExprEvaluator::EvaluateIsNull);
  setPredicate(toLIKE, &TNOXExprEvaluator::EvaluateLike);
  setPredicate(toNOTBETWEEN, &TNOXExprEvaluator::EvaluateBetween);
  setPredicate(toNOTCONTAINS, &TNOXExprEvaluator::EvaluateContainsPredicate);
  setPredicate(toNOTCONTAINSANY, &TNOXExprEvaluator::EvaluateContainsPredicate);
  setPredicate(toNOTIN, &TNOXExprEvaluator::EvaluateNotIn);
  setPredicate(toNOTLIKE, &TNOXExprEvaluator::EvaluateLike);
}

// ---- evaluation ---------------------------------------------------------------------------------

void TNOXExprEvaluator::Evaluate(TNOXExprToken* token) {
  if (token == nullptr) return;
  // A mark left over from an earlier run would make EvaluateToken skip a node that still needs
  // evaluating.
  FEvaluatedLeft = nullptr;
  EvaluateToken(*token);
}

void TNOXExprEvaluator::EvaluateToken(TNOXExprToken& token) {
  // EvaluateLeftChain has already computed this node. The mark counts once, so a later visit to
  // the same token evaluates it again.
  if (&token == FEvaluatedLeft) {
    FEvaluatedLeft = nullptr;
    return;
  }
  // Handlers write their result into the token's value, so it must exist before any of them runs.
  AttachTokenValue(token);
  const TNOXExprToken* left = token.LeftToken();
  // Only a binary node whose left operand is also binary takes the loop; a single a + b goes
  // straight to its handler.
  if (token.TokenType() == ttBINARY && left != nullptr && left->TokenType() == ttBINARY) {
    EvaluateLeftChain(token);
    return;
  }
  Dispatch(token);
}

// Evaluates a left-deep run of binary nodes in a loop, so a long a + b + c + ... does not deepen
// the call stack with each term. For ((a + b) + c) + d the chain holds the + d, + c and + b nodes;
// a is evaluated first, then the three nodes run in reverse. Right operands stay with the
// handlers.
void TNOXExprEvaluator::EvaluateLeftChain(TNOXExprToken& token) {
  // Every binary handler evaluates its left operand first, so the chain's nodes can run from the
  // deepest up, each finding its left operand already evaluated.
  struct TChainGuard {
    // FChain is shared by nested calls: a right operand may be a chain of its own. Each call works
    // above its own Base, and the destructor cuts back to it even when a handler throws.
    TNOXExprEvaluator& Owner;
    size_t Base;
    ~TChainGuard() {
      Owner.FChain.resize(Base);
      Owner.FEvaluatedLeft = nullptr;
    }
  } guard{*this, FChain.size()};
  TNOXExprToken* node = &token;
  while (node->TokenType() == ttBINARY && node->LeftToken() != nullptr) {
    FChain.push_back(node);
    node = node->LeftToken();
  }
  // The walk stopped here because this node is not binary or has no left operand, so this call
  // cannot enter the chain loop for the same node again.
  EvaluateToken(*node);
  for (size_t i = FChain.size(); i > guard.Base; --i) {
    TNOXExprToken& upper = *FChain[i - 1];
    // Inner nodes are not passed through EvaluateToken, so they get their value here; for the top
    // node this returns at once.
    AttachTokenValue(upper);
    FEvaluatedLeft = upper.LeftToken();
    Dispatch(upper);
    // A handler that never asked for its left operand would otherwise leave the mark set for a
    // later visit.
    FEvaluatedLeft = nullptr;
  }
}

void TNOXExprEvaluator::Dispatch(TNOXExprToken& token) {
  const int32_t op = token.TokenOperator();
  THandler handler = nullptr;
  switch (token.TokenType()) {
    case ttBINARY:
    case ttUNARY:
      if (op >= toADD && op <= toSUBINTERVAL) handler = FOperatorsTable[op - toADD];
      break;
    case ttEXTBINARY:
      if (op >= toBETWEEN && op <= toNOTLIKE) handler = FExtOperatorsTable[op - toBETWEEN];
      break;
    case ttFUNCREF:
      if (op >= toABORTED && op <= toUPPER) handler = FFunctionsTable[op - toABORTED];
      break;
    case ttQUERY:
      EvaluateQuery(token);
      return;
    case ttROWVALUE:
      EvaluateRowValue(token);
      return;
    case ttTABLEREF:
      EvaluateTableRef(token);
      return;
    // Other token types need no handler; a constant, for example, was loaded by AttachTokenValue.
    default:
      return;
  }
  // An operator without a handler (the CASE lists, the generic EXTRACT and TRIM, which the parser
  // never produces as calls) leaves the value NULL.
  if (handler != nullptr) (this->*handler)(token);
}

// ---- token values -------------------------------------------------------------------------------

namespace {

// True when every list argument of an IN is a constant or a parameter reference.
bool InListIsCacheable(const TNOXExprToken& token) {
  // Starts at 1 to pass over the tested value. A column in the list, as in x IN (1, y), can change
  // from row to row, so one such argument rules out the cache.
  for (int32_t i = 1; i < token.NumArguments(); ++i) {
    const TNOXExprToken* argument = token.Argument(i);
    if (argument == nullptr || (argument->TokenType() != ttCONST && argument->TokenType() != ttDYNPARAMREF)) {
      return false;
    }
  }
  return true;
}

}  // namespace

TNOXValuePtr TNOXExprEvaluator::CreateTokenValue(TNOXExprToken& token) {
  TNOXContainedValue* value = nullptr;
  if (token.TokenType() == ttFUNCREF && token.TokenOperator() == toCAST && token.Length() > 0) {
    value = new TNOXCastContainedValue(FCharacterSet);
  } else if (token.TokenType() == ttEXTBINARY && token.TokenOperator() == toIN && InListIsCacheable(token)) {
    value = new TNOXInContainedValue(FCharacterSet, token);
  } else {
    value = new TNOXContainedValue(FCharacterSet);
  }
  // Ownership is taken before the next call, so the value is freed if that call throws.
  TNOXValuePtr owned(value);
  value->SetRaiseTruncationErrors(false);
  return owned;
}

void TNOXExprEvaluator::AttachTokenValue(TNOXExprToken& token) {
  // An existing value is kept, so a constant's text is converted once and later evaluations reuse
  // the object. Changes to the token's type or length reach the value only after Reset.
  if (token.Value() != nullptr) return;
  TNOXValuePtr created = CreateTokenValue(token);
  TNOXValue& value = *created;
  // The type attributes go in before the constant's text, which is converted under them.
  value.SetDataType(token.DataType());
  value.SetSubType(token.SubType());
  value.SetLength(token.Length());
  value.SetScale(token.Scale());
  value.SetCollation(token.Collation());
  token.SetValue(std::move(created));
  if (token.TokenType() != ttCONST || token.NullConstant()) {
    value.Clear();
  } else {
    value.SetAsString(token.TokenConstant());
  }
}

// The loop does not stop at the first non-NULL element, so every element has its value afterwards.
// With standard NULL behaviour the row is NULL only if all elements are: (1, NULL) is not NULL.
void TNOXExprEvaluator::EvaluateRowValue(TNOXExprToken& token) {
  bool allNull = true;
  for (TNOXExprToken* element : token.ArgumentTokens()) {
    if (element == nullptr) continue;
    if (!EvaluateOperand(*element).Null()) allNull = false;
  }
  ResultOf(token).SetRawNull(!FStandardNullBehavior || allNull);
}

void TNOXExprEvaluator::Initialize(TNOXExprToken* token) {
  if (token != nullptr) InitializeTokens(*token);
}

void TNOXExprEvaluator::Reset(TNOXExprToken* token) {
  if (token != nullptr) ResetTokens(*token);
}

void TNOXExprEvaluator::InitializeTokens(TNOXExprToken& token) {
  ForEachTreeNodePostOrder(&token, [this](TNOXExprToken& node) { InitializeToken(node); });
}

void TNOXExprEvaluator::ResetTokens(TNOXExprToken& token) {
  ForEachTreeNodePostOrder(&token, [this](TNOXExprToken& node) { ResetToken(node); });
}

// Dropping the value makes the next evaluation build a new one from the token's current
// attributes.
void TNOXExprEvaluator::ResetToken(TNOXExprToken& token) { token.SetValue(nullptr); }

void TNOXExprEvaluator::InitializeToken(TNOXExprToken&) {}

// ---- hooks --------------------------------------------------------------------------------------

void TNOXExprEvaluator::EvaluateQuery(TNOXExprToken&) {}
// The empty hooks leave the value as AttachTokenValue made it, which is NULL for anything but a
// constant.
void TNOXExprEvaluator::EvaluateTableRef(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateUDF(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateCount(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateList(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateMax(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateMin(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateSum(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateSumSquare(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateInQuery(TNOXExprToken&, int32_t, TNOXExprToken&, TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateExists(TNOXExprToken&, TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateContains(TNOXExprToken&, TNOXExprToken&, TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateContainsAny(TNOXExprToken&, TNOXExprToken&, TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateErrorFunction(TNOXExprToken&) {}
// Unlike the empty hooks, this one gives a definite False instead of NULL.
void TNOXExprEvaluator::EvaluateAborted(TNOXExprToken& token) { ResultOf(token).SetAsBoolean(false); }
void TNOXExprEvaluator::EvaluateCursorFunction(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateStatementFunction(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateCardinality(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateCurrentComputer(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateCurrentDatabase(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateCurrentUser(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateCurrentVersion(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateInTransaction(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateLastIdentity(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateLoadingUpdates(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateOperation(TNOXExprToken&) {}
void TNOXExprEvaluator::EvaluateStmtResult(TNOXExprToken& token) { EvaluateStatementFunction(token); }

}  // namespace nox
