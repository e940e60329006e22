// Routine and control-statement validation: the roots of functions, procedures, scripts, jobs and
// triggers, their blocks and declarations, and every control statement. Parameters and variables
// are typed, duplicate names refused, a procedure's result cursor registered, assignments checked
// against what may be assigned, and ITERATE, LEAVE and RETRY bound to their targets.
#include "noxvalidater.h"

#include "noxliteral.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Slots of a routine token.
constexpr int32_t kRoutineParams = 0;
constexpr int32_t kRoutineReturns = 2;
constexpr int32_t kRoutineResultCursor = 3;
constexpr int32_t kRoutineModule = 4;
constexpr int32_t kRoutineBody = 5;
// Slots of a block.
constexpr int32_t kBlockDeclarations = 0;
constexpr int32_t kBlockStatements = 1;
constexpr int32_t kBlockReturn = 2;
constexpr int32_t kBlockSection = 3;
// Slots of a DECLARE.
constexpr int32_t kDeclareNames = 0;
constexpr int32_t kDeclareDataType = 1;
constexpr int32_t kDeclareArraySize = 2;
constexpr int32_t kDeclareDefault = 3;
// Slots of a cursor declaration.
constexpr int32_t kCursorWithReturn = 0;
constexpr int32_t kCursorStatement = 1;
// FETCH orientations that carry a position.
constexpr int32_t kFetchAbsolute = 5;
constexpr int32_t kFetchRelative = 6;
// The row a trigger's NewRow names.
constexpr int32_t kNewRowID = 1;

// The kind of the names a DECLARE declares (variables, arrays, statements or one cursor).
TNOXTokenType DeclaredKind(const TNOXExprToken& declaration) {
  const TNOXExprToken* names = declaration.Argument(kDeclareNames);
  const TNOXExprToken* first = names ? names->Argument(0) : nullptr;
  return first ? first->TokenType() : ttNONE;
}

bool DeclaresVariables(const TNOXExprToken& declaration) {
  const TNOXTokenType kind = DeclaredKind(declaration);
  return kind == ttVARIABLE || kind == ttARRAY;
}

const TNOXExprToken* CursorOf(const TNOXExprToken& declaration) {
  return DeclaredKind(declaration) == ttCURSOR ? declaration.Argument(kDeclareNames)->Argument(0) : nullptr;
}

bool IsResultCursor(const TNOXExprToken& cursor) { return cursor.Argument(kCursorWithReturn) != nullptr; }

// The declared size of an array reference's array, 0 when none was declared.
int64_t DeclaredArraySize(const TNOXExprToken& arrayRef) {
  const TNOXExprToken* array = arrayRef.SourceToken();
  const TNOXExprToken* names = array ? array->UpperToken() : nullptr;
  const TNOXExprToken* declaration = names ? names->UpperToken() : nullptr;
  const TNOXExprToken* size = declaration ? declaration->Argument(kDeclareArraySize) : nullptr;
  int64_t value = 0;
  if (!size || !TryParseLargeInt(size->TokenConstant(), value)) return 0;
  return value;
}

// Whether a trigger of this kind may change the row its row variable names.
bool RowIsAssignable(TNOXTokenOperator trigger, int32_t row) {
  switch (trigger) {
    case toBEFORELOAD:
    case toERRORLOAD:
      return true;
    case toBEFOREALL:
    case toBEFOREINSERT:
    case toBEFOREUPDATE:
    case toERRORALL:
    case toERRORINSERT:
    case toERRORUPDATE:
      return row == kNewRowID;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Routines, parameters, blocks

void TNOXExprValidater::ValidateRoutine(TNOXExprToken& routine) {
  ValidateParams(*routine.Argument(kRoutineParams));
  TNOXExprToken* result = nullptr;
  if (const TNOXExprToken* returns = routine.Argument(kRoutineReturns)) {
    result = returns->Argument(0);
    ValidateDataType(*result->Argument(0));
    result->AssignType(*result->Argument(0));
  }
  if (routine.Argument(kRoutineModule)) return;
  TNOXExprToken& body = *routine.Argument(kRoutineBody);
  ValidateBlock(body);
  // Only the RETURN that ends the body itself is compared with the declared result.
  const TNOXExprToken* bodyReturn = body.Argument(kBlockReturn);
  if (result && bodyReturn) CheckCompatible(*bodyReturn->Argument(0), *result);
}

void TNOXExprValidater::UnlockRoutine(TNOXExprToken& routine) {
  if (!routine.Argument(kRoutineModule)) UnlockBlock(*routine.Argument(kRoutineBody));
}

void TNOXExprValidater::ValidateParams(TNOXExprToken& params) {
  for (TNOXExprToken* param : params.ArgumentTokens()) {
    ValidateDataType(*param->Argument(0));
    param->AssignType(*param->Argument(0));
    CheckDuplicateParamName(&params, *param);
  }
}

void TNOXExprValidater::ValidateBlock(TNOXExprToken& block) {
  ValidateDeclarations(*block.Argument(kBlockDeclarations));
  ValidateStatementList(block.Argument(kBlockStatements));
  if (TNOXExprToken* result = block.Argument(kBlockReturn)) ValidateControl(*result);
  ValidateStatementList(block.Argument(kBlockSection));
}

void TNOXExprValidater::ValidateStatementList(TNOXExprToken* list) {
  for (TNOXExprToken* entry : ArgumentsOf(list)) {
    if (entry->TokenType() == ttBLOCK) {
      ValidateBlock(*entry);
    } else {
      ValidateControl(*entry);
    }
  }
}

void TNOXExprValidater::UnlockBlock(TNOXExprToken& block) {
  UnlockStatementList(block.Argument(kBlockStatements));
  if (TNOXExprToken* result = block.Argument(kBlockReturn)) UnlockControl(*result);
  UnlockStatementList(block.Argument(kBlockSection));
}

void TNOXExprValidater::UnlockStatementList(TNOXExprToken* list) {
  for (TNOXExprToken* entry : ArgumentsOf(list)) {
    if (entry->TokenType() == ttBLOCK) {
      UnlockBlock(*entry);
    } else {
      UnlockControl(*entry);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Declarations and duplicate names

void TNOXExprValidater::ValidateDeclarations(TNOXExprToken& declarations) {
  for (TNOXExprToken* declaration : declarations.ArgumentTokens()) {
    if (!DeclaresVariables(*declaration)) continue;
    TNOXExprToken& dataType = *declaration->Argument(kDeclareDataType);
    ValidateDataType(dataType);
    if (TNOXExprToken* size = declaration->Argument(kDeclareArraySize)) {
      CheckConstant(size, &TNOXExprValidater::CheckIntegerType);
    }
    if (declaration->Argument(kDeclareDefault)) ValidateExpr(declaration->Argument(kDeclareDefault));
    for (TNOXExprToken* name : declaration->Argument(kDeclareNames)->ArgumentTokens()) name->AssignType(dataType);
  }
  for (TNOXExprToken* declaration : declarations.ArgumentTokens()) {
    TNOXExprToken& names = *declaration->Argument(kDeclareNames);
    if (DeclaresVariables(*declaration)) {
      for (TNOXExprToken* name : names.ArgumentTokens()) {
        CheckDuplicateVariable(declarations, *name);
        CheckDuplicateParamName(nullptr, *name);
      }
    } else if (DeclaredKind(*declaration) == ttCURSOR) {
      TNOXExprToken& cursor = *names.Argument(0);
      CheckDuplicateCursor(declarations, cursor);
      CheckDuplicateResultCursor(declarations, cursor);
      CheckDuplicateStatement(declarations, *cursor.Argument(kCursorStatement));
      if (IsResultCursor(cursor)) RegisterResultCursor(cursor);
    } else {
      for (TNOXExprToken* name : names.ArgumentTokens()) CheckDuplicateStatement(declarations, *name);
    }
  }
}

void TNOXExprValidater::RegisterResultCursor(TNOXExprToken& cursor) {
  TNOXExprToken* routine = FindEnclosingRoutine(&cursor);
  if (!routine) return;
  if (routine->Argument(kRoutineResultCursor)) {
    RaiseInvalidExprError(cursor, FormatMsg(u"duplicate result cursor declaration %s found", {cursor.Name()}));
  }
  auto reference = std::make_unique<TNOXExprToken>();
  reference->SetTokenType(ttSTATEMENTREF);
  reference->SetSourceToken(cursor.Argument(kCursorStatement));
  reference->SetName(cursor.Argument(kCursorStatement)->Name());
  if (routine->NumArguments() <= kRoutineResultCursor) routine->SetNumArguments(kRoutineResultCursor + 1);
  routine->SetArgument(kRoutineResultCursor, reference.release());
}

void TNOXExprValidater::CheckDuplicateVariable(TNOXExprToken& declarations, TNOXExprToken& variable) {
  for (const TNOXExprToken* declaration : declarations.ArgumentTokens()) {
    if (!DeclaresVariables(*declaration)) continue;
    for (const TNOXExprToken* name : declaration->Argument(kDeclareNames)->ArgumentTokens()) {
      if (name == &variable) return;
      if (SameTextIgnoreCase(name->Name(), variable.Name())) {
        RaiseInvalidExprError(variable, FormatMsg(u"duplicate variable declaration %s found", {variable.Name()}));
      }
    }
  }
}

void TNOXExprValidater::CheckDuplicateParamName(TNOXExprToken* params, TNOXExprToken& variable) {
  if (!params) {
    const TNOXExprToken* routine = FindEnclosingRoutine(&variable);
    params = routine ? routine->Argument(kRoutineParams) : nullptr;
  }
  for (const TNOXExprToken* param : ArgumentsOf(params)) {
    if (param == &variable) return;
    if (SameTextIgnoreCase(param->Name(), variable.Name())) {
      RaiseInvalidExprError(variable, FormatMsg(u"duplicate variable declaration %s found", {variable.Name()}));
    }
  }
}

void TNOXExprValidater::CheckDuplicateCursor(TNOXExprToken& declarations, TNOXExprToken& cursor) {
  for (const TNOXExprToken* declaration : declarations.ArgumentTokens()) {
    const TNOXExprToken* earlier = CursorOf(*declaration);
    if (earlier == &cursor) return;
    if (earlier && SameTextIgnoreCase(earlier->Name(), cursor.Name())) {
      RaiseInvalidExprError(cursor, FormatMsg(u"duplicate cursor declaration %s found", {cursor.Name()}));
    }
  }
}

void TNOXExprValidater::CheckDuplicateResultCursor(TNOXExprToken& declarations, TNOXExprToken& cursor) {
  if (!IsResultCursor(cursor)) return;
  for (const TNOXExprToken* declaration : declarations.ArgumentTokens()) {
    const TNOXExprToken* earlier = CursorOf(*declaration);
    if (earlier == &cursor) return;
    if (earlier && IsResultCursor(*earlier)) {
      RaiseInvalidExprError(cursor, FormatMsg(u"duplicate result cursor declaration %s found", {cursor.Name()}));
    }
  }
}

void TNOXExprValidater::CheckDuplicateStatement(TNOXExprToken& declarations, TNOXExprToken& statement) {
  const auto clash = [this, &statement](const TNOXExprToken* name) {
    if (name && SameTextIgnoreCase(name->Name(), statement.Name())) {
      RaiseInvalidExprError(statement, FormatMsg(u"duplicate statement declaration %s found", {statement.Name()}));
    }
  };
  for (const TNOXExprToken* declaration : declarations.ArgumentTokens()) {
    if (const TNOXExprToken* cursor = CursorOf(*declaration)) {
      const TNOXExprToken* name = cursor->Argument(kCursorStatement);
      if (name == &statement) return;
      clash(name);
    } else if (DeclaredKind(*declaration) == ttSTATEMENT) {
      for (const TNOXExprToken* name : declaration->Argument(kDeclareNames)->ArgumentTokens()) {
        if (name == &statement) return;
        clash(name);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Assignments

void TNOXExprValidater::CheckAssignmentTarget(TNOXExprToken& target, TNOXExprToken* source) {
  CheckTokenType(target, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
  if (target.TokenType() == ttPARAMREF) {
    const TNOXTokenOperator mode = target.SourceToken() ? target.SourceToken()->TokenOperator() : toINPUT;
    if (mode != toOUTPUT && mode != toINPUTOUTPUT) {
      RaiseInvalidExprError(target, u"a value cannot be assigned to an INPUT parameter");
    }
  }
  if (target.TokenType() == ttROWCOLUMNREF) CheckRowColumnAssignment(target);
  if (!source) return;
  const bool targetArray = target.TokenType() == ttARRAYREF;
  const bool sourceArray = source->TokenType() == ttARRAYREF;
  if (targetArray != sourceArray) RaiseInvalidExprError(targetArray ? target : *source, u"invalid array assignment");
  const int64_t targetSize = targetArray ? DeclaredArraySize(target) : 0;
  const int64_t sourceSize = sourceArray ? DeclaredArraySize(*source) : 0;
  if (targetSize > 0 && sourceSize > 0 && targetSize < sourceSize) {
    RaiseInvalidExprError(*source, u"maximum array cardinality exceeded");
  }
}

void TNOXExprValidater::CheckRowColumnAssignment(TNOXExprToken& target) {
  const TNOXExprToken* row = target.SourceToken();
  const TNOXExprToken* rows = row ? row->UpperToken() : nullptr;
  const TNOXExprToken* trigger = rows ? rows->UpperToken() : nullptr;
  const TNOXTokenOperator kind = trigger ? trigger->TokenOperator() : toNONE;
  if (kind != toNONE && !RowIsAssignable(kind, row->TokenID())) {
    RaiseInvalidExprError(target, u"a value cannot be assigned to this column reference");
  }
}

// ---------------------------------------------------------------------------------------------
// Control statements

void TNOXExprValidater::ValidateControl(TNOXExprToken& control) {
  if (const TNOXValidateMethod method = ControlMethod(control.TokenOperator())) (this->*method)(control);
}

void TNOXExprValidater::UnlockControl(TNOXExprToken& control) {
  switch (control.TokenOperator()) {
    case toCALL: {
      TNOXExprToken& procedure = *control.Argument(0);
      for (TNOXExprToken* argument : procedure.ArgumentTokens()) UnlockExpr(argument);
      Expr()->CloseTokenDatabase(procedure);
      break;
    }
    case toIF:
    case toCASE:
      for (TNOXExprToken* branch : ArgumentsOf(control.Argument(1))) UnlockBlock(*branch);
      break;
    case toLOOP:
    case toREPEAT:
      UnlockBlock(*control.Argument(0));
      break;
    case toWHILE:
      UnlockBlock(*control.Argument(1));
      break;
    case toUSEDB:
      if (control.Argument(0)) Expr()->UnuseDatabase(*control.Argument(0));
      break;
    default:
      break;
  }
}

void TNOXExprValidater::ValidateCondition(TNOXExprToken& condition) {
  ValidateExpr(&condition);
  CheckBooleanType(condition);
}

// Validates the argument in slot; its text must be a character string.
void TNOXExprValidater::ValidateStringArgument(TNOXExprToken& owner, int32_t slot) {
  ValidateExpr(owner.Argument(slot));
  CheckStringType(*owner.Argument(slot));
}

void TNOXExprValidater::ValidateIf(TNOXExprToken& control) {
  TNOXExprToken& conditions = *control.Argument(0);
  for (TNOXExprToken* condition : conditions.ArgumentTokens()) {
    if (condition) ValidateCondition(*condition);
  }
  for (TNOXExprToken* branch : ArgumentsOf(control.Argument(1))) ValidateBlock(*branch);
}

void TNOXExprValidater::ValidateRepeat(TNOXExprToken& control) {
  ValidateBlock(*control.Argument(0));
  ValidateCondition(*control.Argument(1));
}

void TNOXExprValidater::ValidateWhile(TNOXExprToken& control) {
  ValidateCondition(*control.Argument(0));
  ValidateBlock(*control.Argument(1));
}

void TNOXExprValidater::ValidateExprs(TNOXExprToken* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->NumArguments(); ++i) ValidateExpr(list->Argument(i));
}

// The statement and the USING values.
void TNOXExprValidater::ValidateExecute(TNOXExprToken& control) {
  ValidateExpr(control.Argument(0));
  ValidateExprs(control.Argument(1));
}

void TNOXExprValidater::ValidateExecuteImmediate(TNOXExprToken& control) {
  ValidateStringArgument(control, 0);
  ValidateExprs(control.Argument(1));
}

// The cursor and the USING values.
void TNOXExprValidater::ValidateOpen(TNOXExprToken& control) { ValidateExecute(control); }

void TNOXExprValidater::ValidatePrepare(TNOXExprToken& control) {
  ValidateExpr(control.Argument(0));
  ValidateStringArgument(control, 1);
}

void TNOXExprValidater::ValidateRaise(TNOXExprToken& control) {
  if (!control.Argument(0)) return;
  ValidateExpr(control.Argument(0));
  ValidateExpr(control.Argument(1));
  CheckIntegerType(*control.Argument(0));
  CheckStringType(*control.Argument(1));
}

void TNOXExprValidater::ValidateCase(TNOXExprToken& control) { ValidateIf(control); }

void TNOXExprValidater::ValidateClose(TNOXExprToken& control) { ValidateExpr(control.Argument(0)); }

void TNOXExprValidater::ValidateDeleteCursor(TNOXExprToken& control) { ValidateExpr(control.Argument(0)); }

void TNOXExprValidater::ValidateRefresh(TNOXExprToken& control) { ValidateExpr(control.Argument(0)); }

void TNOXExprValidater::ValidateReturn(TNOXExprToken& control) { ValidateExpr(control.Argument(0)); }

void TNOXExprValidater::ValidateUnprepare(TNOXExprToken& control) { ValidateExpr(control.Argument(0)); }

void TNOXExprValidater::ValidateIterate(TNOXExprToken& control) { ResolveLabel(control); }

void TNOXExprValidater::ValidateLeave(TNOXExprToken& control) { ResolveLabel(control); }

void TNOXExprValidater::ValidateRetry(TNOXExprToken& control) { ResolveLabel(control); }

void TNOXExprValidater::ValidateLoop(TNOXExprToken& control) { ValidateBlock(*control.Argument(0)); }

void TNOXExprValidater::ValidateUse(TNOXExprToken& control) {
  if (control.Argument(0)) Expr()->UseDatabase(*control.Argument(0));
}

void TNOXExprValidater::ValidateSet(TNOXExprToken& control) {
  for (TNOXExprToken* pair : control.ArgumentTokens()) {
    ValidateExpr(pair->LeftToken());
    ValidateExpr(pair->RightToken());
    CheckCompatible(*pair->RightToken(), *pair->LeftToken());
    CheckAssignmentTarget(*pair->LeftToken(), pair->RightToken());
  }
}

void TNOXExprValidater::ValidateSetLogMessage(TNOXExprToken& control) {
  ValidateExpr(control.Argument(0));
  CheckCharOrBlobType(*control.Argument(0));
}

void TNOXExprValidater::ValidateSetStatusMessage(TNOXExprToken& control) { ValidateSetLogMessage(control); }

void TNOXExprValidater::ValidateSetProgress(TNOXExprToken& control) {
  ValidateExpr(control.Argument(0));
  CheckNumericType(*control.Argument(0));
}

void TNOXExprValidater::ValidateStartTransaction(TNOXExprToken& control) {
  TNOXExprToken* tables = control.Argument(0);
  if (!tables) return;
  for (int32_t i = 0; i < tables->NumArguments(); ++i) ValidateStringArgument(*tables, i);
}

void TNOXExprValidater::ValidateFetch(TNOXExprToken& control) {
  TNOXExprToken& orientation = *control.Argument(0);
  if (orientation.TokenID() == kFetchAbsolute || orientation.TokenID() == kFetchRelative) {
    ValidateExpr(orientation.Argument(0));
    CheckIntegerType(*orientation.Argument(0));
  }
  ValidateExpr(control.Argument(1));
  for (TNOXExprToken* pair : ArgumentsOf(control.Argument(2))) {
    ValidatePairColumn(*pair, u"the number of FETCH target variables does not match the number of columns");
    ValidateExpr(pair->RightToken());
    CheckAssignmentTarget(*pair->RightToken(), pair->LeftToken());
  }
}

void TNOXExprValidater::ValidatePairColumn(TNOXExprToken& pair, StringView missingValue) {
  if (pair.LeftToken()) {
    ValidateExpr(pair.LeftToken());
    CheckStringType(*pair.LeftToken());
  }
  if (!pair.RightToken()) RaiseInvalidExprError(*pair.LeftToken(), missingValue);
}

void TNOXExprValidater::ValidateInsertCursor(TNOXExprToken& control) {
  ValidateExpr(control.Argument(0));
  for (TNOXExprToken* pair : ArgumentsOf(control.Argument(1))) {
    ValidatePairColumn(*pair, u"the number of INSERT values does not match the number of columns");
    ValidateExpr(pair->RightToken());
  }
}

void TNOXExprValidater::ValidateUpdateCursor(TNOXExprToken& control) {
  ValidateExpr(control.Argument(0));
  for (TNOXExprToken* pair : ArgumentsOf(control.Argument(1))) {
    ValidateExpr(pair->LeftToken());
    CheckStringType(*pair->LeftToken());
    ValidateExpr(pair->RightToken());
  }
}

void TNOXExprValidater::ValidateCall(TNOXExprToken& control) {
  TNOXExprToken& procedure = *control.Argument(0);
  TNOXExprToken* routine = FindEnclosingRoutine(&control);
  const bool recursive = routine && SameTextIgnoreCase(routine->Name(), procedure.Name());
  if (!recursive) {
    Expr()->OpenTokenDatabase(procedure);
    ResolveReference(procedure, ttPROCREF);
  }
  for (int32_t i = 0; i < procedure.NumArguments(); ++i) ValidateExpr(procedure.Argument(i));
  for (int32_t i = 0; i < procedure.NumArguments(); ++i) {
    TNOXExprTree stored = recursive ? nullptr : Expr()->GetProcedureParam(procedure.Name(), i);
    TNOXExprToken* param = recursive ? GetRoutineParam(*routine, i) : stored.get();
    if (!param) RaiseInvalidExprError(*procedure.Argument(i), u"invalid number of parameters specified");
    CheckCompatible(*procedure.Argument(i), *param);
  }
  ProcedureFound(procedure);
}

}  // namespace nox
