// The validator frame: entry points, the dispatch tables, the expression dispatcher, the Boolean
// rewrite of bare conditions, the unlock walk, the error routines and the texts that describe
// type sets and token kinds in messages.
#include "noxvalidater.h"

#include <vector>

#include "noxerror.h"
#include "noxliteral.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Unbinds the validated expression on every exit of Validate and Unlock.
class TNOXUnbindGuard {
public:
  explicit TNOXUnbindGuard(TNOXBoundExprs& bound) : FBound(bound) {}
  ~TNOXUnbindGuard() { FBound.Unbind(); }
  TNOXUnbindGuard(const TNOXUnbindGuard&) = delete;
  TNOXUnbindGuard& operator=(const TNOXUnbindGuard&) = delete;

private:
  // Held by reference, so the stack of bound expressions must outlive the guard. Validate and
  // Unlock create it as a local over the validator's own FBound, which meets that.
  TNOXBoundExprs& FBound;
};

// Validate and Unlock share this test, so a root that went through ValidateRoutine is released
// through UnlockRoutine. A kind added here must be handled by both.
bool IsRoutineRoot(TNOXTokenType type) {
  return type == ttFUNCTION || type == ttJOB || type == ttPROCEDURE || type == ttSCRIPT || type == ttTRIGGER;
}

// The order in which type-set descriptions name their members (data type, sub-type); entries of
// types 4..12 need only the data type.
struct TNOXTypeName {
  int32_t DataType;
  int32_t SubType;
};
// The order here is the order of names in messages. For dtBoolean up to dtTimeStamp the 0 is a
// filler that GetTypeSetDescription does not look at; for the other types an entry counts only
// when its sub-type is in the set too.
constexpr TNOXTypeName kTypeNameOrder[] = {
    {dtChar, dstFixed},
    {dtChar, dstGUID},
    {dtChar, dstDefault},
    {dtByte, dstFixed},
    {dtByte, dstGUID},
    {dtByte, dstDefault},
    {dtBlob, dstCLOB},
    {dtBlob, dstDefault},
    {dtBoolean, 0},
    {dtSmallInt, 0},
    {dtInteger, 0},
    {dtBigInt, 0},
    {dtFloat, 0},
    {dtDecimal, 0},
    {dtDate, 0},
    {dtTime, 0},
    {dtTimeStamp, 0},
    {dtYearMonthInterval, iqYear},
    {dtYearMonthInterval, iqYearToMonth},
    {dtYearMonthInterval, iqMonth},
    {dtDayTimeInterval, iqDay},
    {dtDayTimeInterval, iqDayToHour},
    {dtDayTimeInterval, iqDayToMinute},
    {dtDayTimeInterval, iqDayToSecond},
    {dtDayTimeInterval, iqDayToMSecond},
    {dtDayTimeInterval, iqHour},
    {dtDayTimeInterval, iqHourToMinute},
    {dtDayTimeInterval, iqHourToSecond},
    {dtDayTimeInterval, iqHourToMSecond},
    {dtDayTimeInterval, iqMinute},
    {dtDayTimeInterval, iqMinuteToSecond},
    {dtDayTimeInterval, iqMinuteToMSecond},
    {dtDayTimeInterval, iqSecond},
    {dtDayTimeInterval, iqSecondToMSecond},
    {dtDayTimeInterval, iqMSecond},
};

// Token kinds in the order descriptions name them, with their names.
struct TNOXKindName {
  TNOXTokenType Type;
  StringView Name;
};
// Three kinds share "column name", so a list that allows ttCOLUMNREF and ttROWCOLUMNREF names it
// once, because AddName drops the repeat.
constexpr TNOXKindName kKindNames[] = {
    {ttARRAYREF, u"array variable name"},
    {ttARRAYELEMENTREF, u"array variable element name"},
    {ttBINARY, u"binary operator"},
    {ttCOLUMNREF, u"column name"},
    {ttLINKEDCOLUMNREF, u"column name"},
    {ttROWCOLUMNREF, u"column name"},
    {ttCONST, u"constant value"},
    {ttCURSORREF, u"cursor name"},
    {ttEXTBINARY, u"extended binary operator"},
    {ttFUNCREF, u"function name"},
    {ttPARAMREF, u"parameter name"},
    {ttQUERY, u"query"},
    {ttROWVALUE, u"row value"},
    {ttSTATEMENTREF, u"statement name"},
    {ttTABLEREF, u"table name"},
    {ttUNARY, u"unary operator"},
    {ttVARIABLEREF, u"variable name"},
};

// "a", "a or b", "a, b, or c", followed by suffix.
String JoinNames(const std::vector<StringView>& names, StringView suffix) {
  String text;
  for (size_t i = 0; i < names.size(); ++i) {
    // With two names the separator at i = 1 is " or "; with three it is ", " at i = 1 and ", or "
    // at i = 2. An empty list skips the loop and leaves the suffix alone.
    if (i > 0) text += names.size() == 2 ? u" or " : (i + 1 == names.size() ? u", or " : u", ");
    text += names[i];
  }
  text += suffix;
  return text;
}

// Keeps the first place of a repeated name. The list holds views and not copies, so the text
// behind each name must outlive the list.
void AddName(std::vector<StringView>& names, StringView name) {
  for (StringView known : names) {
    if (known == name) return;
  }
  names.push_back(name);
}

// The text a constant of a date, time or interval type must hold, checked by its type.
bool IsValidTemporalConstant(const TNOXExprToken& token) {
  const StringView text = token.TokenConstant();
  // Types other than the five listed pass at once, which lets ValidateExpr send every ttCONST
  // through here without testing its type first. For the two interval types the sub-type is the
  // qualifier that decides which form the text must have.
  switch (token.DataType()) {
    case dtDate: return IsValidDate(text);
    case dtTime: return IsValidTime(text);
    case dtTimeStamp: return IsValidTimeStamp(text);
    case dtYearMonthInterval: return IsValidYearMonthInterval(text, token.SubType());
    case dtDayTimeInterval: return IsValidDayTimeInterval(text, token.SubType());
    default: return true;
  }
}

// The expected text of an invalid constant of a date, time or interval type: its type alone, or
// every qualifier of its interval type.
String TemporalConstantDescription(int32_t dataType) {
  // This is a set with the member 0, not an empty set. It is enough for date, time and timestamp,
  // whose table entries are named without a look at the sub-type; the interval types replace or
  // extend it below.
  TNOXTypeSet subTypes{0};
  if (dataType == dtYearMonthInterval) subTypes = {iqMonth, iqYear, iqYearToMonth};
  if (dataType == dtDayTimeInterval) {
    // The qualifiers are collected from the name table, so an entry added there shows up in this
    // message without a change here.
    for (const TNOXTypeName& entry : kTypeNameOrder) {
      if (entry.DataType == dtDayTimeInterval) subTypes.Include(entry.SubType);
    }
  }
  return TNOXExprValidater::GetTypeSetDescription(TNOXTypeSet{dataType}, subTypes);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and dispatch tables

TNOXExprValidater::TNOXExprValidater(bool useStandardNullBehavior) : FStandardNullBehavior(useStandardNullBehavior) {
  // The tables start out filled with null pointers, so the fill methods set just the operators
  // that have a validation method; the rest stay null and the lookups answer null for them.
  FillFunctionsTable();
  FillStatementsTable();
  FillControlsTable();
}

void TNOXExprValidater::FillStatementsTable() {
  // The slot is the distance from toALTER, so toALTER itself fills slot 0. The index is not
  // checked here: an operator passed to set must lie between toALTER and toVERIFYTABLE, the range
  // the array is sized for.
  const auto set = [this](TNOXTokenOperator op, TNOXValidateMethod method) { FStatementsTable[op - toALTER] = method; };
  set(toALTER, &TNOXExprValidater::ValidateDefinition);
  set(toCREATE, &TNOXExprValidater::ValidateDefinition);
  set(toBACKUPDB, &TNOXExprValidater::ValidateBackup);
  set(toCOMPAREDB, &TNOXExprValidater::ValidateCompare);
  set(toDELETE, &TNOXExprValidater::ValidateDelete);
  set(toDISCONNECTSESSION, &TNOXExprValidater::ValidateSessionStatement);
  set(toREMOVESESSION, &TNOXExprValidater::ValidateSessionStatement);
  set(toEXPORTTABLE, &TNOXExprValidater::ValidateImportExport);
  set(toIMPORTTABLE, &TNOXExprValidater::ValidateImportExport);
  set(toINSERT, &TNOXExprValidater::ValidateInsert);
  set(toMIGRATEDB, &TNOXExprValidater::ValidateMigrate);
  set(toRESET, &TNOXExprValidater::ValidateReset);
  set(toSAVEDBUPDATES, &TNOXExprValidater::ValidateSaveUpdates);
  set(toUPDATE, &TNOXExprValidater::ValidateUpdate);
}

void TNOXExprValidater::FillControlsTable() {
  // Works as in FillStatementsTable, with toABORT as the base and toWHILE in the last slot.
  // toABORT gets no method, so ControlMethod answers null for it.
  const auto set = [this](TNOXTokenOperator op, TNOXValidateMethod method) { FControlsTable[op - toABORT] = method; };
  set(toCALL, &TNOXExprValidater::ValidateCall);
  set(toCASE, &TNOXExprValidater::ValidateCase);
  set(toCLOSE, &TNOXExprValidater::ValidateClose);
  set(toDELETECURSOR, &TNOXExprValidater::ValidateDeleteCursor);
  set(toEXECUTE, &TNOXExprValidater::ValidateExecute);
  set(toEXECUTEIMMEDIATE, &TNOXExprValidater::ValidateExecuteImmediate);
  set(toFETCH, &TNOXExprValidater::ValidateFetch);
  set(toIF, &TNOXExprValidater::ValidateIf);
  set(toINSERTCURSOR, &TNOXExprValidater::ValidateInsertCursor);
  set(toITERATE, &TNOXExprValidater::ValidateIterate);
  set(toLEAVE, &TNOXExprValidater::ValidateLeave);
  set(toLOOP, &TNOXExprValidater::ValidateLoop);
  set(toOPEN, &TNOXExprValidater::ValidateOpen);
  set(toPREPARE, &TNOXExprValidater::ValidatePrepare);
  set(toRAISE, &TNOXExprValidater::ValidateRaise);
  set(toREFRESH, &TNOXExprValidater::ValidateRefresh);
  set(toREPEAT, &TNOXExprValidater::ValidateRepeat);
  set(toRETRY, &TNOXExprValidater::ValidateRetry);
  set(toRETURN, &TNOXExprValidater::ValidateReturn);
  set(toSET, &TNOXExprValidater::ValidateSet);
  set(toSETLOGMSG, &TNOXExprValidater::ValidateSetLogMessage);
  set(toSETPROGRESS, &TNOXExprValidater::ValidateSetProgress);
  set(toSETSTATUSMSG, &TNOXExprValidater::ValidateSetStatusMessage);
  set(toSTARTTRANS, &TNOXExprValidater::ValidateStartTransaction);
  set(toUNPREPARE, &TNOXExprValidater::ValidateUnprepare);
  set(toUPDATECURSOR, &TNOXExprValidater::ValidateUpdateCursor);
  set(toUSEDB, &TNOXExprValidater::ValidateUse);
  set(toWHILE, &TNOXExprValidater::ValidateWhile);
}

// The range test comes before the subtraction, so an operator of another group gives null and not
// a read outside the array. Null also stands for an operator in range without a method, so callers
// must test the result before calling it.
TNOXExprValidater::TNOXValidateMethod TNOXExprValidater::FunctionMethod(TNOXTokenOperator op) const {
  return op >= toABORTED && op <= toUPPER ? FFunctionsTable[op - toABORTED] : nullptr;
}

// The two bounds must match the size of FStatementsTable in the header. toVERIFYTABLE is in range
// but has no entry, so it gives null just as an operator outside the range does.
TNOXExprValidater::TNOXValidateMethod TNOXExprValidater::StatementMethod(TNOXTokenOperator op) const {
  return op >= toALTER && op <= toVERIFYTABLE ? FStatementsTable[op - toALTER] : nullptr;
}

TNOXExprValidater::TNOXValidateMethod TNOXExprValidater::ControlMethod(TNOXTokenOperator op) const {
  return op >= toABORT && op <= toWHILE ? FControlsTable[op - toABORT] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Entry points

void TNOXExprValidater::Initialize(TNOXCompiledExpr* exprToValidate) {
  FBound.Bind(exprToValidate);
  // These assignments overwrite earlier settings, so a caller that wants other values must set
  // them after Initialize and before Validate. The required type is not reset and carries over to
  // the next expression until it is changed.
  FParamOperator = toINPUT;
  FParamNum = 1;
  FTransformBooleans = false;
}

void TNOXExprValidater::Validate() {
  // Created before anything that can raise or return, so the early return for an empty tree and an
  // exception from deep in the walk both unbind.
  TNOXUnbindGuard unbind(FBound);
  TNOXExprToken* root = Expr() ? Expr()->Tokens() : nullptr;
  if (!root) return;
  if (root->TokenType() == ttDYNSTATEMENT) {
    ValidateStatement(*root);
  } else if (IsRoutineRoot(root->TokenType())) {
    ValidateRoutine(*root);
  } else {
    // TransformBoolean rewrites a node in place, so root still points to the top of the tree after
    // a bare value has become value = TRUE, and the check below sees the type of the comparison.
    ValidateExpr(root);
    // Only plain expressions are held to the required type; statements and routines took the
    // branches above. The check has to follow ValidateExpr, which writes the type of the root that
    // is compared here.
    if (FRequiredDataType != 0) {
      TNOXTypeSet dataTypes;
      TNOXTypeSet subTypes;
      GetCompatibleTypes(*root, FRequiredDataType, FRequiredSubType, dataTypes, subTypes);
      CheckDataType(*root, dataTypes, subTypes);
    }
  }
}

void TNOXExprValidater::Unlock() {
  // Works on the expression that is bound now. Validate has already unbound its own, so the caller
  // must call Initialize again before releasing it. The branches below mirror those of Validate.
  TNOXUnbindGuard unbind(FBound);
  TNOXExprToken* root = Expr() ? Expr()->Tokens() : nullptr;
  if (!root) return;
  if (root->TokenType() == ttDYNSTATEMENT) {
    UnlockStatement(*root);
  } else if (IsRoutineRoot(root->TokenType())) {
    UnlockRoutine(*root);
  } else {
    UnlockExpr(root);
  }
}

bool TNOXExprValidater::CheckTextIndexedColumn(TNOXExprToken& token) { return Expr()->IsTextIndexedColumn(token); }

// ---------------------------------------------------------------------------------------------
// The dispatcher

void TNOXExprValidater::ValidateExpr(TNOXExprToken* token) {
  if (!token) return;
  switch (token->TokenType()) {
    case ttBINARY: {
      // Long AND/OR chains nest to the left: walk down the left operands without recursion, then
      // finish each operator bottom-up once its right operand is validated.
      std::vector<TNOXExprToken*> chain;
      // The walk takes in binary operators of every kind, not just AND and OR, and stops at the
      // first left operand that is not binary. The list runs from the top node down, the order
      // ValidateChain expects.
      for (TNOXExprToken* node = token; node && node->TokenType() == ttBINARY; node = node->LeftToken()) {
        chain.push_back(node);
      }
      ValidateChain(chain);
      break;
    }
    case ttUNARY:
      ValidateUnary(*token);
      break;
    case ttEXTBINARY:
      ValidatePredicate(*token);
      break;
    case ttFUNCREF:
      // An operator without a method is skipped here, yet the call is still reported through
      // FunctionFound. The token's kind is read again afterwards, since the method may have
      // rewritten the token in place.
      if (const TNOXValidateMethod method = FunctionMethod(token->TokenOperator())) (this->*method)(*token);
      // A call rewritten to call = TRUE lives on as the comparison's left operand.
      FunctionFound(token->TokenType() == ttFUNCREF ? *token : *token->LeftToken());
      break;
    case ttCOLUMNREF:
      ResolveColumnRef(*token);
      break;
    case ttPARAMREF:
      // Passing true makes an unknown parameter raise, so AssignSourceType runs only on a
      // reference that has a source to copy from.
      ResolveParam(*token, true);
      AssignSourceType(*token);
      break;
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttVARIABLEREF:
      ResolveVariableRef(*token);
      break;
    case ttCURSORREF:
      ResolveCursor(*token);
      break;
    case ttSTATEMENTREF:
      ResolveStatement(*token);
      break;
    case ttDYNPARAMREF:
      ResolveDynParam(*token);
      break;
    case ttCONST:
      if (!IsValidTemporalConstant(*token)) RaiseExpectedError(*token, TemporalConstantDescription(token->DataType()));
      break;
    case ttQUERY: {
      {
        // The setting concerns the query as a whole standing as a condition, so it must not reach
        // the expressions inside it. The inner block ends the scope before the test below, which
        // needs the caller's value back.
        TNOXScopedSetting<bool> noRewrite(FTransformBooleans, false);
        ValidateQuery(*token);
      }
      if (FTransformBooleans && IsValueSubQuery(*token)) TransformBoolean(*token);
      break;
    }
    case ttROWVALUE:
      for (TNOXExprToken* member : token->ArgumentTokens()) {
        // Null members are let through by ValidateExpr and skipped by the check. An array as a
        // whole is refused as a member.
        ValidateExpr(member);
        if (member) CheckNotArrayRef(*member);
      }
      break;
    // Kinds without a case, such as ttLINKEDCOLUMNREF, are left as they are.
    default:
      break;
  }
}

namespace {

// Chains at least this long are registered for the scope climbs; shorter ones are climbed through.
constexpr size_t kRegisteredChainLength = 16;

// Registers the spine nodes of a long chain, mapped to its top, for as long as it is validated.
class TNOXChainRegistration {
public:
  // A chain of 15 nodes registers nothing and one of 16 registers all its nodes, each mapped to
  // the top one. FChain points to the caller's vector, which must outlive this object and stay
  // unchanged; null means that there is nothing to erase.
  TNOXChainRegistration(std::unordered_map<const TNOXExprToken*, TNOXExprToken*>& tops,
                        const std::vector<TNOXExprToken*>& chain)
      : FTops(tops), FChain(chain.size() >= kRegisteredChainLength ? &chain : nullptr) {
    if (FChain) {
      for (const TNOXExprToken* node : chain) FTops.emplace(node, chain.front());
    }
  }
  // Runs on an exception as well, so no entry in FChainTops outlives the validation of its chain
  // and points to a token that may be gone.
  ~TNOXChainRegistration() {
    if (FChain) {
      for (const TNOXExprToken* node : *FChain) FTops.erase(node);
    }
  }
  TNOXChainRegistration(const TNOXChainRegistration&) = delete;
  TNOXChainRegistration& operator=(const TNOXChainRegistration&) = delete;

private:
  std::unordered_map<const TNOXExprToken*, TNOXExprToken*>& FTops;
  const std::vector<TNOXExprToken*>* FChain;
};

}  // namespace

// For a AND b AND c, parsed as (a AND b) AND c, the chain is [outer, inner]: a is validated first,
// then the inner AND takes b, then the outer AND takes c. The chain must not be empty;
// ValidateExpr meets this by starting from a binary token.
void TNOXExprValidater::ValidateChain(const std::vector<TNOXExprToken*>& chain) {
  // The validation of an operand leaves the spine in place (only the operands are rewritten), so
  // the registration stays true until the last operator is finished.
  const TNOXChainRegistration registration(FChainTops, chain);
  ValidateExpr(chain.back()->LeftToken());
  // The reverse order is needed because each operator is checked against the type of its left
  // operand, which the step before has just set.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) ValidateBinary(**it);
}

void TNOXExprValidater::ValidateBinary(TNOXExprToken& token) {
  // The left operand must be validated already, and only ValidateChain sees to that. Calling this
  // on its own would check the operator against an untyped left side.
  ValidateExpr(token.RightToken());
  TNOXExprToken* left = token.LeftToken();
  TNOXExprToken* right = token.RightToken();
  // An operator that lacks an operand is left without checks and without a result type.
  if (!left || !right) return;
  CheckNotArrayRef(*left);
  CheckNotArrayRef(*right);
  CheckBinaryOperands(token.TokenOperator(), token.DataType(), token.SubType(), *left, *right);
  // toSUBINTERVAL already carries its own type, which CheckBinaryOperands was given to check
  // against; typing it from the operands would overwrite it.
  if (token.TokenOperator() != toSUBINTERVAL) SetBinaryResultType(token);
}

void TNOXExprValidater::ValidateUnary(TNOXExprToken& token) {
  TNOXExprToken* operand = token.LeftToken();
  ValidateExpr(operand);
  if (!operand) return;
  CheckPlainOperand(*operand);
  // NOT implies a Boolean, so a ? under it gets that type before the operand check. NEGATE fits
  // several numeric and interval types and gives no hint which one is meant, so it raises.
  if (operand->TokenType() == ttDYNPARAMREF) {
    if (token.TokenOperator() == toNEGATE) {
      RaiseInvalidExprError(*operand, u"dynamic parameter type cannot be inferred");
    }
    AssignDefaultType(operand, dtBoolean);
  }
  CheckUnaryOperand(token.TokenOperator(), *operand);
  // NOT gives a Boolean whatever its operand was, so NOT over an Integer is dtBoolean. NEGATE
  // keeps the operand's type, and with the scale copied below a negated Decimal keeps its
  // decimals.
  if (token.TokenOperator() == toNOT) {
    token.SetDataType(dtBoolean);
    token.SetSubType(0);
  } else {
    token.SetDataType(operand->DataType());
    token.SetSubType(operand->SubType());
  }
  token.SetLength(operand->Length());
  token.SetScale(operand->Scale());
}

// ---------------------------------------------------------------------------------------------
// The Boolean rewrite

void TNOXExprValidater::TransformBoolean(TNOXExprToken& token) {
  const int32_t type = token.DataType();
  // Values of other types are left alone without an error; it is up to the type check of the
  // condition to refuse them.
  if (type != dtBoolean && type != dtSmallInt && type != dtInteger && type != dtBigInt) return;
  const TNOXExprToken* upper = token.UpperToken();
  if (upper) {
    const TNOXTokenOperator op = upper->TokenOperator();
    // A token without an upper token, or directly under AND, OR, NOT or a token without an
    // operator, stands as a condition. Under = or + it is an operand and stays as it is. Members
    // of a row value are values whatever operator the row value carries, so its kind is tested
    // separately.
    if (upper->TokenType() == ttROWVALUE || (op != toNONE && op != toAND && op != toNOT && op != toOR)) return;
  }
  // The token keeps its place in the tree (and every link to it) and becomes the comparison; its
  // former content moves to a new node that becomes the left operand.
  auto* copy = new TNOXExprToken;
  // The copy must be filled before the token is emptied below, as it takes over the arguments, the
  // name and the source binding that are cleared there.
  copy->Assign(token, true);
  auto* trueConstant = new TNOXExprToken;
  trueConstant->SetTokenType(ttCONST);
  trueConstant->SetDataType(dtBoolean);
  trueConstant->SetTokenConstant(u"TRUE");
  // The constant does not occur in the SQL text, so it borrows the position of the rewritten
  // token; an error raised at it then points to real text.
  trueConstant->AssignPos(token);
  token.SetNumArguments(0);
  token.SetTokenType(ttBINARY);
  token.SetTokenOperator(toEQ);
  token.SetTokenConstant(String());
  token.SetName(String());
  token.SetSourceName(String());
  // The binding to a column, variable or parameter now belongs to the left operand; left here, the
  // comparison would still look like a bound reference.
  token.SetSourceToken(nullptr);
  token.SetDataType(dtBoolean);
  token.SetSubType(0);
  token.SetLeftToken(copy);
  token.SetRightToken(trueConstant);
}

// ---------------------------------------------------------------------------------------------
// Unlock walk

void TNOXExprValidater::UnlockExpr(TNOXExprToken* token) {
  // Left-deep chains are walked without recursion, as in ValidateExpr.
  while (token && (token->TokenType() == ttBINARY || token->TokenType() == ttUNARY)) {
    // For a AND b AND c this releases c, then b, and the loop ends at a, which goes on to the
    // switch. Only right operands cost recursion; a unary operator has just the left one.
    if (token->TokenType() == ttBINARY) UnlockExpr(token->RightToken());
    token = token->LeftToken();
  }
  if (!token) return;
  switch (token->TokenType()) {
    case ttROWVALUE:
    case ttEXTBINARY:
      for (TNOXExprToken* argument : token->ArgumentTokens()) UnlockExpr(argument);
      break;
    case ttFUNCREF:
      for (TNOXExprToken* argument : token->ArgumentTokens()) UnlockExpr(argument);
      // Only toUDF calls have a database to close here. It comes after the arguments, whose own
      // nested calls are released first.
      if (token->TokenOperator() == toUDF) Expr()->CloseTokenDatabase(*token);
      break;
    case ttQUERY:
      UnlockQuery(*token);
      break;
    default:
      break;
  }
}

void TNOXExprValidater::UnlockQuery(TNOXExprToken& query) {
  // The members of a set operation are linked one after the other, so a loop covers them all. Each
  // clause is tested for null because a query need not have it.
  for (TNOXExprToken* q = &query; q; q = q->Argument(kQueryNextQuery)) {
    if (const TNOXExprToken* select = q->Argument(kQuerySelectList)) {
      for (TNOXExprToken* column : select->ArgumentTokens()) {
        if (column) UnlockExpr(column->Argument(0));
      }
    }
    if (const TNOXExprToken* from = q->Argument(kQueryFromList)) {
      for (TNOXExprToken* table : from->ArgumentTokens()) {
        if (!table) continue;
        // Validation moves conditions that concern one table from WHERE and ON to that table, so
        // the calls inside them have to be looked for here as well as in the clauses they came
        // from.
        if (const TNOXExprToken* conditions = table->Argument(kTableConditions)) {
          for (TNOXExprToken* condition : conditions->ArgumentTokens()) UnlockExpr(condition);
        }
        // The ON conditions left in join entries hold calls as well.
        if (const TNOXExprToken* joins = table->Argument(kTableJoins)) {
          for (const TNOXExprToken* join : joins->ArgumentTokens()) {
            if (!join) continue;
            for (TNOXExprToken* condition : join->ArgumentTokens()) UnlockExpr(condition);
          }
        }
        // The inner query of a derived table is released before the table entry itself; the
        // recursion also covers derived tables nested in it.
        if (table->TokenOperator() == toDERIVED) {
          if (TNOXExprToken* derived = table->Argument(kTableDerivedQuery)) UnlockQuery(*derived);
        }
        Expr()->CloseTokenDatabase(*table);
      }
    }
    if (const TNOXExprToken* where = q->Argument(kQueryWhere)) {
      for (TNOXExprToken* condition : where->ArgumentTokens()) UnlockExpr(condition);
    }
    // HAVING is passed on as one expression, not as a list like WHERE; UnlockExpr accepts null
    // when the query has none.
    UnlockExpr(q->Argument(kQueryHaving));
  }
}

// ---------------------------------------------------------------------------------------------
// Errors and descriptions

String TNOXExprValidater::TokenText(const TNOXExprToken& token) { return Expr()->Build(&token, false, false, false); }

void TNOXExprValidater::RaiseAt(const TNOXExprToken& token, const String& message) {
  // An operator's own position lies in the middle of its text: an error on a + b should point to
  // a, the token that is written first. If no first token is found, the token's own position
  // serves.
  const TNOXExprToken* first = FirstTokenInText(&token);
  if (!first) first = &token;
  Expr()->RaiseError(message, first->Line(), first->Col());
  // An expression class whose RaiseError returns must still not go on with a faulty tree.
  throw ENOXException(ErrSqlText, message, first->Line(), first->Col());
}

void TNOXExprValidater::RaiseTypeSetError(const TNOXExprToken& token, const TNOXTypeSet& dataTypes,
                                          const TNOXTypeSet& subTypes) {
  RaiseExpectedError(token, GetTypeSetDescription(dataTypes, subTypes));
}

void TNOXExprValidater::RaiseExpectedError(const TNOXExprToken& token, StringView expected) {
  const String text = TokenText(token);
  RaiseAt(token, FormatMsg(kMsgExpectedButFound, {expected, text}));
}

void TNOXExprValidater::RaiseTokenTypeError(const TNOXExprToken& token, std::span<const TNOXTokenType> tokenTypes) {
  RaiseExpectedError(token, GetTokenTypesDescription(tokenTypes));
}

void TNOXExprValidater::RaiseInvalidExprError(const TNOXExprToken& token, StringView reason) {
  const String text = TokenText(token);
  RaiseAt(token, FormatMsg(kMsgInvalidExpression, {text, reason}));
}

String TNOXExprValidater::GetTypeSetDescription(const TNOXTypeSet& dataTypes, const TNOXTypeSet& subTypes) {
  std::vector<StringView> names;
  // NULL has no entry in the name table, so it is added by hand and comes first in the message.
  if (dataTypes.Contains(dtUnknown)) names.push_back(u"NULL");
  for (const TNOXTypeName& entry : kTypeNameOrder) {
    if (!dataTypes.Contains(entry.DataType)) continue;
    // The test relies on dtBoolean up to dtTimeStamp being numbered without a gap. For a type
    // outside that range both sets must match: dtChar with just dstDefault names one of its three
    // entries.
    const bool plain = entry.DataType >= dtBoolean && entry.DataType <= dtTimeStamp;
    if (!plain && !subTypes.Contains(entry.SubType)) continue;
    AddName(names, GetDataTypeName(entry.DataType, entry.SubType));
  }
  return JoinNames(names, u" expression");
}

String TNOXExprValidater::GetTokenTypesDescription(std::span<const TNOXTokenType> tokenTypes) {
  std::vector<StringView> names;
  // The outer loop runs over the table, so the table and not the caller sets the order:
  // {ttTABLEREF, ttCOLUMNREF} gives "column name or table name". A kind without an entry, such as
  // ttDYNPARAMREF, is left out of the text.
  for (const TNOXKindName& entry : kKindNames) {
    for (TNOXTokenType type : tokenTypes) {
      if (entry.Type == type) AddName(names, entry.Name);
    }
  }
  return JoinNames(names, u"");
}

// ---------------------------------------------------------------------------------------------
// Kind checks

void TNOXExprValidater::CheckTokenType(const TNOXExprToken& token, std::initializer_list<TNOXTokenType> tokenTypes) {
  // One match is enough. With an empty list nothing can match, so the call raises.
  for (TNOXTokenType type : tokenTypes) {
    if (token.TokenType() == type) return;
  }
  RaiseTokenTypeError(token, std::span<const TNOXTokenType>(tokenTypes.begin(), tokenTypes.size()));
}

void TNOXExprValidater::CheckArgumentTokenTypes(const TNOXExprToken& token,
                                                std::initializer_list<TNOXTokenType> tokenTypes) {
  for (const TNOXExprToken* argument : token.ArgumentTokens()) {
    // A null argument stands for an optional part that was not written, and is accepted.
    if (argument) CheckTokenType(*argument, tokenTypes);
  }
}

void TNOXExprValidater::CheckConstant(TNOXExprToken* token, TNOXTypeCheck check) {
  if (!token) return;
  // The kind is checked before the type, so a column of the right type is still refused, and with
  // a message that asks for a constant value.
  CheckTokenType(*token, {ttCONST});
  (this->*check)(*token);
}

// ---------------------------------------------------------------------------------------------
// Hook forwarders

void TNOXExprValidater::ResolveRowReference(TNOXExprToken& token) {
  Expr()->ResolveRowReference(token);
  // The test must follow the hook, which is what sets the source. Only a row column reference has
  // to be bound by then; other kinds the hook leaves unbound pass without an error.
  if (token.TokenType() == ttROWCOLUMNREF && !token.SourceToken()) {
    RaiseInvalidExprError(token, u"the column reference must be prefaced with a row identifier");
  }
}

void TNOXExprValidater::TableFound(TNOXExprToken& token) { Expr()->TableFound(token); }

void TNOXExprValidater::ColumnFound(TNOXExprToken& token) { Expr()->ColumnFound(token); }

void TNOXExprValidater::FunctionFound(TNOXExprToken& token) { Expr()->FunctionFound(token); }

void TNOXExprValidater::ProcedureFound(TNOXExprToken& token) { Expr()->ProcedureFound(token); }

}  // namespace nox
