// The local evaluator's frame: the session it serves, the control table and the procedural
// dispatch with its debugger notifications, running routine bodies, USE, and moving values
// between call arguments and routine parameters.
#include "noxlocalevaluator.h"

#include "noxdatabases.h"
#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxparam.h"
#include "noxstring.h"
#include "noxvalue.h"

namespace nox {

// Looks up each control token's handler in a table of member functions, and gives other tokens the
// value objects that statements, tables, queries and routines are evaluated through. The
// constructor fills the table before anything can be dispatched. ExecuteRoutine resets the
// context's run state and runs a body; ExecuteControl reports to the context's notification
// callback, then calls the handler. A routine call evaluates its arguments, attaches the routine's
// value to the call token and passes the call to that value. The context holds what these steps
// share: the run state, the current database and the callback.
TNOXLocalExprEvaluator::TNOXLocalExprEvaluator(TNOXLocalSessionManager& Session, int32_t CharacterSetToUse,
                                               bool UseStandardNullBehavior)
    : TNOXStorageEvaluator(CharacterSetToUse, UseStandardNullBehavior), FSession(Session) {
  FillControlTable();
  FillStatementsTables();
}

// A handler's slot is its operator minus toABORT, so toABORT lands in slot 0 and the operators
// must stay one range that ends at toWHILE. ExecuteControl raises for an operator whose slot is
// empty.
void TNOXLocalExprEvaluator::FillControlTable() {
  auto Set = [this](TNOXTokenOperator Operator, TNOXControlEvaluator Handler) {
    FControlTable[Operator - toABORT] = Handler;
  };
  using E = TNOXLocalExprEvaluator;
  Set(toABORT, &E::ExecuteAbort);
  Set(toCALL, &E::ExecuteCall);
  Set(toCASE, &E::ExecuteCase);
  Set(toCLOSE, &E::ExecuteClose);
  Set(toCOMMIT, &E::ExecuteCommit);
  Set(toDELETECURSOR, &E::ExecuteDeleteCursor);
  Set(toEXECUTE, &E::ExecuteExecute);
  Set(toEXECUTEIMMEDIATE, &E::ExecuteExecuteImmediate);
  Set(toFETCH, &E::ExecuteFetch);
  // FOR gets a handler that does nothing, so dispatching its token notifies the debugger instead
  // of raising as an empty slot would.
  Set(toFOR, &E::ExecuteNothing);
  Set(toIF, &E::ExecuteIf);
  Set(toINSERTCURSOR, &E::ExecuteInsertCursor);
  Set(toITERATE, &E::ExecuteIterate);
  Set(toLEAVE, &E::ExecuteLeave);
  Set(toLOOP, &E::ExecuteLoop);
  Set(toOPEN, &E::ExecuteOpen);
  Set(toPREPARE, &E::ExecutePrepare);
  Set(toRAISE, &E::ExecuteRaise);
  Set(toREFRESH, &E::ExecuteRefresh);
  Set(toREPEAT, &E::ExecuteRepeat);
  Set(toRETRY, &E::ExecuteRetry);
  Set(toROLLBACK, &E::ExecuteRollback);
  Set(toSET, &E::ExecuteSet);
  Set(toSETLOGMSG, &E::ExecuteSetLogMessage);
  Set(toSETPROGRESS, &E::ExecuteSetProgress);
  Set(toSETSTATUSMSG, &E::ExecuteSetStatusMessage);
  Set(toSTARTTRANS, &E::ExecuteStartTransaction);
  Set(toUNPREPARE, &E::ExecuteUnprepare);
  Set(toUPDATECURSOR, &E::ExecuteUpdateCursor);
  Set(toUSEDB, &E::ExecuteUse);
  Set(toWHILE, &E::ExecuteWhile);
  // DECLARE runs when its block starts, RETURN is the block's return clause: both stay empty.
}

TNOXStorageDatabaseManager* TNOXLocalExprEvaluator::CurrentDatabase() const {
  return Context() != nullptr ? Context()->FCurrentDatabaseManager : nullptr;
}

// It always throws, so the cases in AttachTokenValue that end with this call cannot fall through
// into the next case.
void TNOXLocalExprEvaluator::RaiseNotAvailable(const TNOXExprToken& Token) {
  throw ENOXException(ErrStatement, FormatMsg(MsgStatement, {IntegerToStr(Token.Line()), IntegerToStr(Token.Col()),
                                                             RsnStatementNotAvailable}));
}

// ---- procedural dispatch --------------------------------------------------------------------------

void TNOXLocalExprEvaluator::Notify(TNOXExprToken& Token, const ENOXException* Exception) {
  // Exception is null before a statement or condition runs. After a failure it points at the
  // exception being handled, so the callback must not keep it.
  if (Context() != nullptr && Context()->FOnNotification) Context()->FOnNotification(Token, Exception);
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteControl(TNOXExprToken& Token) {
  const int32_t Operator = Token.TokenOperator();
  // The range test comes before the subtraction is used as an index: an operator one below toABORT
  // would otherwise read slot -1.
  TNOXControlEvaluator Handler =
      Operator >= toABORT && Operator <= toWHILE ? FControlTable[Operator - toABORT] : nullptr;
  if (Handler == nullptr) RaiseNotAvailable(Token);
  // The conditions of CASE, IF and WHILE notify the debugger one by one.
  if (Operator != toCASE && Operator != toIF && Operator != toWHILE) {
    Notify(Token, nullptr);
    // The state is read after the notification, so a stop set by the callback takes effect before
    // the handler runs.
    if (Context() != nullptr && Context()->FEvaluationState == esStop) return nullptr;
  }
  try {
    return (this->*Handler)(Token);
  } catch (const ENOXException& E) {
    // A failure in a nested statement is notified again at each enclosing control token it passes
    // through. Exceptions of other types pass without a notification.
    Notify(Token, &E);
    throw;
  }
}

// On esStop it returns without evaluating, so Token then holds no fresh result and the caller has
// to look at the state before using it.
void TNOXLocalExprEvaluator::EvaluateCondition(TNOXExprToken& Token) {
  Notify(Token, nullptr);
  if (Context() != nullptr && Context()->FEvaluationState == esStop) return;
  try {
    EvaluateToken(Token);
  } catch (const ENOXException& E) {
    Notify(Token, &E);
    throw;
  }
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteNothing(TNOXExprToken&) { return nullptr; }

void TNOXLocalExprEvaluator::ExecuteRoutine(TNOXExprToken& Token) {
  if (Context() == nullptr) {
    // Run by nobody's evaluation: the session's own context serves.
    TNOXEvaluatorContextScope Scope(*this, FSession.Context());
    // The nested call finds a context and takes the path below. It finishes inside the scope, so
    // the session's context is still set when the current database is reset.
    ExecuteRoutine(Token);
    return;
  }
  TNOXEvaluatorContext& Ctx = *Context();
  // The context outlives one run. An esStop left from an earlier run would make ExecuteControl
  // return before its first handler.
  Ctx.FEvaluationState = esRun;
  Ctx.FRetryAfterException = false;
  Ctx.FAborted = false;
  // The body is the sixth argument. With five or fewer nothing runs, but the current database is
  // still reset.
  TNOXExprToken* Body = Token.NumArguments() > 5 ? Token.Argument(5) : nullptr;
  try {
    if (Body != nullptr) ExecuteBlock(*Body);
  } catch (...) {
    // A database opened by USE in the body is closed also when the body fails; a failure of that
    // close must not replace the body's error.
    try {
      Ctx.ResetCurrentDatabaseManager();
    } catch (...) {
    }
    throw;
  }
  // This reset stands outside the try block, so after a successful body a failure to close the
  // database does reach the caller.
  Ctx.ResetCurrentDatabaseManager();
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteUse(TNOXExprToken& Token) {
  TNOXEvaluatorContext& Ctx = *Context();
  // The reset comes before the name is looked at, so USE with an empty name only undoes the
  // previous USE.
  Ctx.ResetCurrentDatabaseManager();
  const String Name = TrimRightChar(Token.DatabaseName().empty() ? Token.Name() : Token.DatabaseName(), u' ');
  if (Name.empty()) return nullptr;
  TNOXStorageDatabaseManager* Current = Ctx.FCurrentDatabaseManager;
  // Names are compared without trailing blanks or case, so "Sales " matches "SALES" and the
  // database is not opened a second time.
  if (Current != nullptr && SameTextIgnoreCase(TrimRightChar(Current->Database().GetName(), u' '), Name)) return nullptr;
  // The database is opened through the session that owns the context's database manager; the
  // evaluator's own session serves only when there is none.
  TNOXStorageSessionManager& Owner = Ctx.FDatabaseManager != nullptr ? Ctx.FDatabaseManager->SessionManager() : FSession;
  // A local session opens its databases through storage database managers.
  Ctx.SetCurrentDatabaseManager(static_cast<TNOXStorageDatabaseManager*>(Owner.OpenDatabase(Name, ltShared)));
  return nullptr;
}

void TNOXLocalExprEvaluator::InitializeToken(TNOXExprToken& Token) {
  // USE runs here as well as from the control table, so tokens initialized after it already see
  // the new current database. ExecuteUse dereferences the context unchecked, hence the test.
  if (Token.TokenType() == ttCONTROL && Token.TokenOperator() == toUSEDB && Context() != nullptr) ExecuteUse(Token);
  if (Token.TokenType() == ttDYNPARAMREF) AttachTokenValue(Token);
}

// ---- token values -----------------------------------------------------------------------------------

void TNOXLocalExprEvaluator::AttachTokenValue(TNOXExprToken& Token) {
  // A token keeps the value it has, so callers may attach repeatedly without losing its state.
  if (Token.Value() != nullptr) return;
  // Local values are tried before the token type is examined, so they take precedence over every
  // case below.
  if (TNOXValuePtr Local = CreateLocalTokenValue(*this, Token)) {
    Token.SetValue(std::move(Local));
    return;
  }
  switch (Token.TokenType()) {
    case ttSTATEMENT:
      if (TNOXValuePtr Statement = CreateStatementValue(*this, Token)) {
        Token.SetValue(std::move(Statement));
        return;
      }
      RaiseNotAvailable(Token);
    case ttTABLEREF:
      if (TNOXValuePtr Table = CreateTableValue(*this, Token)) {
        Token.SetValue(std::move(Table));
        return;
      }
      RaiseNotAvailable(Token);
    case ttQUERY:
      if (TNOXValuePtr Query = CreateQueryValue(*this, Token)) {
        Token.SetValue(std::move(Query));
        return;
      }
      RaiseNotAvailable(Token);
    case ttPROCREF:
      AttachRoutineValue(Token);
      return;
    case ttFUNCREF:
      if (Token.TokenOperator() == toUDF) {
        AttachRoutineValue(Token);
        return;
      }
      // Function references other than user-defined ones go on to the base class.
      break;
    default:
      break;
  }
  TNOXStorageEvaluator::AttachTokenValue(Token);
}

void TNOXLocalExprEvaluator::AttachRoutineValue(TNOXExprToken& Token) {
  TNOXValuePtr Routine = CreateRoutineValue(*this, Token);
  if (!Routine) RaiseNotAvailable(Token);
  Token.SetValue(std::move(Routine));
}

// Arguments are evaluated before the routine's value is attached, and empty argument slots are
// skipped.
void TNOXLocalExprEvaluator::ExecuteRoutineCall(TNOXExprToken& CallToken) {
  for (TNOXExprToken* Argument : CallToken.ArgumentTokens())
    if (Argument != nullptr) EvaluateToken(*Argument);
  AttachTokenValue(CallToken);
  TNOXProcRoutineValue* Routine = RoutineValueOf(CallToken);
  if (Routine == nullptr) RaiseNotAvailable(CallToken);
  Routine->ExecuteRoutine(CallToken);
}

void TNOXLocalExprEvaluator::EvaluateUDF(TNOXExprToken& Token) { ExecuteRoutineCall(Token); }

void TNOXLocalExprEvaluator::AttachRowValues(TNOXExprToken& Token, TNOXRowValues* RowValues) {
  auto* Row = new TNOXRowVariableValue(CharacterSet(), Token);
  Token.SetValue(TNOXValuePtr(Row));
  // The token owns the value by now; Row still points at the same object.
  Row->SetRowValues(RowValues);
}

void TNOXLocalExprEvaluator::EvaluateCount(TNOXExprToken& Token) { EvaluateAggregateCount(*this, Token); }
void TNOXLocalExprEvaluator::EvaluateList(TNOXExprToken& Token) { EvaluateAggregateList(*this, Token); }
void TNOXLocalExprEvaluator::EvaluateMax(TNOXExprToken& Token) { EvaluateAggregateMax(*this, Token); }
void TNOXLocalExprEvaluator::EvaluateMin(TNOXExprToken& Token) { EvaluateAggregateMin(*this, Token); }
void TNOXLocalExprEvaluator::EvaluateSum(TNOXExprToken& Token) { EvaluateAggregateSum(*this, Token); }
void TNOXLocalExprEvaluator::EvaluateSumSquare(TNOXExprToken& Token) { EvaluateAggregateSumSquare(*this, Token); }

void TNOXLocalExprEvaluator::EvaluateTableRef(TNOXExprToken& Token) {
  // A token whose value is not a cursor source is left alone without an error.
  if (auto* Table = dynamic_cast<TNOXCursorRowSource*>(Token.Value())) Table->Open();
}

void TNOXLocalExprEvaluator::EvaluateQuery(TNOXExprToken& Token) {
  if (auto* Query = dynamic_cast<TNOXSubQuerySource*>(Token.Value())) Query->ExecuteSubQuery();
}

void TNOXLocalExprEvaluator::EvaluateInQuery(TNOXExprToken& ValueToken, int32_t PartialLength,
                                             TNOXExprToken& QueryToken, TNOXExprToken& Token) {
  auto* Query = dynamic_cast<TNOXSubQuerySource*>(QueryToken.Value());
  // Without a subquery value the result is false, not an error; EvaluateExists does the same.
  ResultOf(Token).SetAsBoolean(Query != nullptr && Query->SubQueryContains(ValueToken, PartialLength));
}

void TNOXLocalExprEvaluator::EvaluateExists(TNOXExprToken& QueryToken, TNOXExprToken& Token) {
  auto* Query = dynamic_cast<TNOXSubQuerySource*>(QueryToken.Value());
  ResultOf(Token).SetAsBoolean(Query != nullptr && Query->SubQueryHasRows());
}

void TNOXLocalExprEvaluator::EvaluateCardinality(TNOXExprToken& Token) {
  TNOXExprToken* Argument = Token.NumArguments() > 0 ? Token.Argument(0) : nullptr;
  if (Argument == nullptr) return;
  // The argument is attached but not evaluated. If it is missing or not an array reference, the
  // token's result is left untouched.
  AttachTokenValue(*Argument);
  if (auto* Array = dynamic_cast<TNOXArrayValuesReferenceValue*>(Argument->Value()))
    ResultOf(Token).SetAsInteger(Array->Cardinality());
}

// ---- parameters -------------------------------------------------------------------------------------

void TNOXLocalExprEvaluator::AssignInputParams(TNOXExprToken& CallToken, TNOXParamValues& Params) {
  // The parameters drive the loop: with three parameters and two arguments the third becomes null,
  // whatever its direction, and surplus arguments are ignored.
  for (int32_t I = 0; I < Params.Count(); ++I) {
    TNOXParamValue& Param = Params.Param(I);
    TNOXExprToken* Argument = I < CallToken.NumArguments() ? CallToken.Argument(I) : nullptr;
    if (Argument == nullptr) {
      Param.SetNull(true);
      continue;
    }
    if (Param.ParamType() != ptInput && Param.ParamType() != ptInputOutput) continue;
    // A parameter with no type yet takes the argument's whole type description before the value is
    // assigned.
    if (Param.DataType() == 0) {
      Param.SetDataType(Argument->DataType());
      Param.SetSubType(Argument->SubType());
      Param.SetLength(Argument->Length());
      Param.SetScale(Argument->Scale());
      Param.SetCollation(Argument->Collation());
    }
    Param.Assign(EvaluateOperand(*Argument));
  }
}

void TNOXLocalExprEvaluator::AssignOutputParams(TNOXExprToken& CallToken, TNOXParamValues& Params) {
  // The loop stops at the shorter list, so an output parameter without a matching argument is
  // dropped.
  for (int32_t I = 0; I < Params.Count() && I < CallToken.NumArguments(); ++I) {
    TNOXParamValue& Param = Params.Param(I);
    TNOXExprToken* Argument = CallToken.Argument(I);
    if (Argument == nullptr || !Param.IsOutput()) continue;
    // An argument that only receives output may have no value object yet, and the next line
    // dereferences it.
    AttachTokenValue(*Argument);
    TNOXValue& Target = *Argument->Value();
    // An untyped target takes the parameter's type first, the reverse of what AssignInputParams
    // does; a typed target keeps its own.
    if (Target.DataType() == 0) {
      Target.SetDataType(Param.DataType());
      Target.SetSubType(Param.SubType());
      Target.SetLength(Param.GetLength());
      Target.SetScale(Param.Scale());
      Target.SetCollation(Param.Collation());
    }
    Target.Assign(Param);
  }
}

}  // namespace nox
