// The procedural statements of routine, script, job and trigger bodies: the block executor (its
// declarations, statement list, RETURN clause, EXCEPTION and FINALLY parts), the control handlers
// of the control table, and the cursor and statement functions.
//
// Control flow travels as control results: a handler returns nullptr when the next statement
// should run, or the LEAVE, ITERATE, RAISE or RETRY token that asks for a jump; the result goes
// outward until the block or loop it names (its source token) takes it. Errors travel as engine
// exceptions. Declared cursors and statements are statement values of the execution layer
// (`TNOXProcStatementValue`); while it registers none, every statement that needs one raises the
// evaluator's "not available" error.
#include <algorithm>
#include <memory>
#include <vector>

#include "noxcursor.h"
#include "noxdatabasemgr.h"
#include "noxhandles.h"
#include "noxerror.h"
#include "noxlocalevaluator.h"
#include "noxlocalvalues.h"
#include "noxmath.h"
#include "noxrow.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// What a statement list returns: its control result, and whether a bare RAISE asked the caller to
// raise the current exception again.
struct TListResult {
  TNOXExprToken* Result = nullptr;
  bool ReRaise = false;
};

bool Stopped(const TNOXEvaluatorContext& Context) { return Context.FEvaluationState == esStop; }

// True when an evaluated condition holds (NULL does not).
bool IsTrue(const TNOXExprToken& Condition) {
  const TNOXValue* value = Condition.Value();
  return value != nullptr && !value->Null() && value->AsBoolean();
}

// The value that holds the data of Value: a reference's referenced value, so that assignments and
// their errors are the variable's, parameter's, element's or column's own.
TNOXValue& AssignmentTarget(TNOXValue& Value) {
  if (dynamic_cast<TNOXArrayValuesReferenceValue*>(&Value) != nullptr) return Value;
  if (auto* reference = dynamic_cast<TNOXReferenceValue*>(&Value)) return reference->GetReferencedValue();
  return Value;
}

// Raises a copy of the context's current exception, at its line and column; nothing without one.
void RaiseCurrentException(const TNOXEvaluatorContext& Context) {
  if (const ENOXException* current = Context.FCurException) {
    throw ENOXException(current->ErrorCode(), current->ErrorMsg(), current->ErrorLine(), current->ErrorColumn());
  }
}

// Makes a copy of Exception the context's current one, kept alive with the context.
void SetCurrentException(TNOXEvaluatorContext& Context, const ENOXException& Exception) {
  auto copy = std::make_shared<const ENOXException>(Exception);
  Context.FCurException = copy.get();
  Context.FHandledException = std::move(copy);
}

// The function routine above Token, or nullptr.
TNOXExprToken* EnclosingFunction(TNOXExprToken& Token) {
  for (TNOXExprToken* token = Token.UpperToken(); token != nullptr; token = token->UpperToken()) {
    if (token->TokenType() == ttFUNCTION) return token;
  }
  return nullptr;
}

}  // namespace

// ---- blocks ----------------------------------------------------------------------------------

namespace {

// The items a block declared, in declaration order: each token whose value was saved on the
// evaluator's value stack, and whether it is a result cursor's statement (kept after the block).
struct TDeclaredItems {
  TNOXLocalExprEvaluator& Evaluator;
  std::vector<std::pair<TNOXExprToken*, bool>> Saved;

  // Saves Token's value and leaves it without one.
  void Save(TNOXExprToken& Token, bool KeepAfterBlock) {
    Evaluator.PushTokenValue(Token);
    Saved.emplace_back(&Token, KeepAfterBlock);
  }

  // Gives every name back the value it had before the block, in reverse order. A result cursor
  // keeps the statement value the block gave it, and the value saved for it is dropped, so that
  // the saved values of the other names stay in step with the stack.
  ~TDeclaredItems() {
    for (auto item = Saved.rbegin(); item != Saved.rend(); ++item) {
      TNOXExprToken& token = *item->first;
      if (!item->second) {
        Evaluator.PopTokenValue(token);
        continue;
      }
      TNOXValuePtr kept = token.TakeValue();
      Evaluator.PopTokenValue(token);
      if (kept) token.SetValue(std::move(kept));
    }
  }
};

// DECLARE of variables or an array: each name gets a fresh value set to the DEFAULT value
// (evaluated once for all names) or NULL.
void DeclareValues(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& Declaration, TDeclaredItems& Items) {
  const TNOXValue* defaultValue = nullptr;
  if (TNOXExprToken* defaultToken = Declaration.Argument(3)) {
    Evaluator.EvaluateToken(*defaultToken);
    defaultValue = defaultToken->Value();
  }
  for (TNOXExprToken* name : Declaration.Argument(0)->ArgumentTokens()) {
    if (name == nullptr) continue;
    Items.Save(*name, false);
    Evaluator.AttachTokenValue(*name);
    TNOXValue& value = *name->Value();
    if (defaultValue != nullptr) {
      value.Assign(*defaultValue);
    } else if (name->TokenType() == ttVARIABLE) {
      value.SetNull(true);
    }
  }
}

// DECLARE of a cursor (its statement token) or statements: a fresh statement value each.
void DeclareStatements(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& Declaration, TDeclaredItems& Items) {
  for (TNOXExprToken* name : Declaration.Argument(0)->ArgumentTokens()) {
    if (name == nullptr) continue;
    const bool cursor = name->TokenType() == ttCURSOR;
    TNOXExprToken* statement = cursor ? name->Argument(1) : name;
    if (statement == nullptr) continue;
    Items.Save(*statement, cursor && name->Argument(0) != nullptr);
    statement->SetValue(CreateStatementValue(Evaluator, *statement));
    if (TNOXProcStatementValue* value = StatementValueOf(*statement); value != nullptr && cursor) {
      value->SetWantLiveResult(name->TokenID() != 2);
    }
  }
}

void DeclareBlockItems(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& Block, TDeclaredItems& Items) {
  const TNOXExprToken* declarations = Block.Argument(0);
  if (declarations == nullptr) return;
  for (TNOXExprToken* declaration : declarations->ArgumentTokens()) {
    if (declaration == nullptr || declaration->Argument(0) == nullptr) continue;
    const TNOXExprToken* first = declaration->Argument(0)->Argument(0);
    if (first == nullptr) continue;
    if (first->TokenType() == ttCURSOR || first->TokenType() == ttSTATEMENT) {
      DeclareStatements(Evaluator, *declaration, Items);
    } else {
      DeclareValues(Evaluator, *declaration, Items);
    }
  }
}

}  // namespace

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteBlock(TNOXExprToken& Block) {
  TNOXEvaluatorContext& context = *Context();
  TDeclaredItems items{*this, {}};
  DeclareBlockItems(*this, Block, items);

  // One statement list: nested blocks run here, everything else through the control table.
  const auto runList = [this, &context](TNOXExprToken* Clause) {
    TListResult list;
    if (Clause == nullptr) return list;
    TNOXExprToken* owner = Clause->UpperToken();
    for (TNOXExprToken* statement : Clause->ArgumentTokens()) {
      if (statement == nullptr) continue;
      TNOXExprToken* result = statement->TokenType() == ttBLOCK ? ExecuteBlock(*statement) : ExecuteControl(*statement);
      if (Stopped(context)) {
        list.Result = result;
        return list;
      }
      if (result == nullptr) continue;
      if (result->TokenType() == ttCONTROL && result->TokenOperator() == toRAISE && result == statement) {
        if (TNOXExprToken* code = result->Argument(0)) {
          const int32_t errorCode = EvaluateOperand(*code).AsInteger();
          const String message = EvaluateOperand(*result->Argument(1)).AsString();
          throw ENOXException(errorCode, message);
        }
        if (context.FCurException != nullptr) {
          list.ReRaise = true;
          return list;
        }
      }
      if (result->SourceToken() == owner && owner != nullptr) {
        if (result->TokenOperator() == toRETRY) context.FRetryAfterException = true;
        return list;
      }
      list.Result = result;
      return list;
    }
    return list;
  };

  TNOXExprToken* handlers = Block.Argument(3);
  TNOXExprToken* finallyPart = handlers != nullptr && handlers->TokenID() == 0 ? handlers : nullptr;
  TNOXExprToken* exceptionPart = handlers != nullptr && handlers->TokenID() == 1 ? handlers : nullptr;
  TNOXExprToken* result = nullptr;
  try {
    try {
      const TListResult list = runList(Block.Argument(1));
      if (list.ReRaise) RaiseCurrentException(context);
      result = list.Result;
      if (result == nullptr && !Stopped(context)) {
        if (TNOXExprToken* returnClause = Block.Argument(2); returnClause != nullptr && returnClause->Argument(0)) {
          TNOXValue& value = EvaluateOperand(*returnClause->Argument(0));
          TNOXExprToken* function = EnclosingFunction(Block);
          TNOXExprToken* returns = function != nullptr ? function->Argument(2) : nullptr;
          TNOXExprToken* resultParam = returns != nullptr ? returns->Argument(0) : nullptr;
          if (resultParam != nullptr) {
            AttachTokenValue(*resultParam);
            resultParam->Value()->Assign(value);
          }
        }
      }
    } catch (...) {
      if (finallyPart != nullptr) {
        // The FINALLY part runs also when the block fails; the failure then passes on.
        const TListResult list = runList(finallyPart);
        if (list.ReRaise) RaiseCurrentException(context);
      }
      throw;
    }
    if (finallyPart != nullptr) {
      const TListResult list = runList(finallyPart);
      if (list.ReRaise) RaiseCurrentException(context);
      result = list.Result;
    }
  } catch (const ENOXException& error) {
    SetCurrentException(context, error);
    if (exceptionPart == nullptr) throw;
    const TListResult list = runList(exceptionPart);
    if (list.ReRaise) throw;
    result = list.Result;
  }
  return result;
}

// ---- flow of control -------------------------------------------------------------------------

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteAbort(TNOXExprToken&) {
  Context()->FAborted = true;
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteIf(TNOXExprToken& Token) {
  const TNOXExprToken* conditions = Token.Argument(0);
  const TNOXExprToken* branches = Token.Argument(1);
  if (conditions == nullptr || branches == nullptr) return nullptr;
  for (int32_t i = 0; i < branches->NumArguments(); ++i) {
    TNOXExprToken* branch = branches->Argument(i);
    if (branch == nullptr) continue;
    if (TNOXExprToken* condition = conditions->Argument(i)) {
      EvaluateCondition(*condition);
      if (Stopped(*Context())) return nullptr;
      if (!IsTrue(*condition)) continue;
    }
    return ExecuteBlock(*branch);
  }
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteCase(TNOXExprToken& Token) { return ExecuteIf(Token); }

namespace {

// What a loop does with the result of one run of its body.
enum class TLoopStep { Again, End, Pass };

TLoopStep LoopStep(const TNOXExprToken& Loop, const TNOXExprToken* Result) {
  if (Result == nullptr) return TLoopStep::Again;
  if (Result->SourceToken() != &Loop) return TLoopStep::Pass;
  return Result->TokenOperator() == toITERATE ? TLoopStep::Again : TLoopStep::End;
}

// Runs Body of Loop until a result ends it: WHILE checks WhileCondition before each run, REPEAT
// UntilCondition after each. ITERATE goes on to that check as a run that ends normally does, so a
// loop whose condition has turned ends instead of running on forever on the condition's last value.
template <typename TRunBody>
TNOXExprToken* RunLoop(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& Loop, TNOXExprToken* Body,
                       TNOXExprToken* WhileCondition, TNOXExprToken* UntilCondition, const TRunBody& RunBody) {
  if (Body == nullptr) return nullptr;
  const TNOXEvaluatorContext& context = *Evaluator.Context();
  for (;;) {
    if (WhileCondition != nullptr) {
      Evaluator.EvaluateCondition(*WhileCondition);
      if (Stopped(context) || !IsTrue(*WhileCondition)) return nullptr;
    }
    TNOXExprToken* result = RunBody(*Body);
    if (Stopped(context)) return result;
    const TLoopStep step = LoopStep(Loop, result);
    if (step == TLoopStep::End) return nullptr;
    if (step == TLoopStep::Pass) return result;
    if (UntilCondition != nullptr) {
      Evaluator.EvaluateCondition(*UntilCondition);
      if (Stopped(context) || IsTrue(*UntilCondition)) return nullptr;
    }
  }
}

}  // namespace

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteLoop(TNOXExprToken& Token) {
  return RunLoop(*this, Token, Token.Argument(0), nullptr, nullptr,
                 [this](TNOXExprToken& Body) { return ExecuteBlock(Body); });
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteWhile(TNOXExprToken& Token) {
  if (Token.Argument(0) == nullptr) return nullptr;
  return RunLoop(*this, Token, Token.Argument(1), Token.Argument(0), nullptr,
                 [this](TNOXExprToken& Body) { return ExecuteBlock(Body); });
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteRepeat(TNOXExprToken& Token) {
  if (Token.Argument(1) == nullptr) return nullptr;
  return RunLoop(*this, Token, Token.Argument(0), nullptr, Token.Argument(1),
                 [this](TNOXExprToken& Body) { return ExecuteBlock(Body); });
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteLeave(TNOXExprToken& Token) { return &Token; }
TNOXExprToken* TNOXLocalExprEvaluator::ExecuteIterate(TNOXExprToken& Token) { return &Token; }
TNOXExprToken* TNOXLocalExprEvaluator::ExecuteRetry(TNOXExprToken& Token) { return &Token; }
TNOXExprToken* TNOXLocalExprEvaluator::ExecuteRaise(TNOXExprToken& Token) { return &Token; }

// ---- assignments and messages ----------------------------------------------------------------

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteSet(TNOXExprToken& Token) {
  for (TNOXExprToken* assignment : Token.ArgumentTokens()) {
    if (assignment == nullptr || assignment->LeftToken() == nullptr || assignment->RightToken() == nullptr) continue;
    TNOXValue& target = AssignmentTarget(EvaluateOperand(*assignment->LeftToken()));
    target.Assign(EvaluateOperand(*assignment->RightToken()));
  }
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteSetLogMessage(TNOXExprToken& Token) {
  const String text = EvaluateOperand(*Token.Argument(0)).AsString();
  if (Context()->FOnLogMessage) Context()->FOnLogMessage(text);
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteSetStatusMessage(TNOXExprToken& Token) {
  const String text = EvaluateOperand(*Token.Argument(0)).AsString();
  if (Context()->FOnStatusMessage) Context()->FOnStatusMessage(text);
  return nullptr;
}

// A handler that answers Continue = False aborts; one that answers True leaves an earlier ABORT
// standing.
TNOXExprToken* TNOXLocalExprEvaluator::ExecuteSetProgress(TNOXExprToken& Token) {
  const int32_t percent = EvaluateOperand(*Token.Argument(0)).AsInteger();
  if (!Context()->FOnProgress) return nullptr;
  bool continueRun = true;
  Context()->FOnProgress(percent, continueRun);
  if (!continueRun) Context()->FAborted = true;
  return nullptr;
}

// ---- transactions ----------------------------------------------------------------------------

namespace {

TNOXStorageDatabaseManager& DatabaseFor(const TNOXLocalExprEvaluator& Evaluator, const TNOXExprToken& Token) {
  TNOXStorageDatabaseManager* database = Evaluator.CurrentDatabase();
  if (database == nullptr) TNOXLocalExprEvaluator::RaiseNotAvailable(Token);
  return *database;
}

}  // namespace

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteStartTransaction(TNOXExprToken& Token) {
  std::vector<String> tables;
  if (const TNOXExprToken* list = Token.Argument(0)) {
    for (TNOXExprToken* table : list->ArgumentTokens()) {
      if (table != nullptr) tables.push_back(EvaluateOperand(*table).AsString());
    }
  }
  int32_t timeout = -1;
  if (TNOXExprToken* timeoutToken = Token.Argument(1)) timeout = EvaluateOperand(*timeoutToken).AsInteger();
  DatabaseFor(*this, Token).StartTransaction(tables, timeout);
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteCommit(TNOXExprToken& Token) {
  DatabaseFor(*this, Token).Commit(Token.Argument(0) == nullptr, false);
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteRollback(TNOXExprToken& Token) {
  DatabaseFor(*this, Token).Rollback();
  return nullptr;
}

// ---- dynamic statements ----------------------------------------------------------------------

namespace {

// Evaluates the arguments of a USING clause (nothing for nil).
void EvaluateArguments(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken* Clause) {
  if (Clause == nullptr) return;
  for (TNOXExprToken* argument : Clause->ArgumentTokens()) {
    if (argument != nullptr) Evaluator.EvaluateToken(*argument);
  }
}

// Frees a statement or cursor of a database, taking it out of the database's registry first when
// it was registered there.
struct TRegisteredDeleter {
  TNOXHandleObjects* Registry;
  void operator()(TNOXHandleObject* Object) const {
    Registry->RemoveObject(Object, true);
    delete Object;
  }
};

}  // namespace

// Errors of the preparation pass on unchanged (a syntax error keeps the parser's position); an
// error while the statement runs is raised again at the EXECUTE IMMEDIATE statement.
TNOXExprToken* TNOXLocalExprEvaluator::ExecuteExecuteImmediate(TNOXExprToken& Token) {
  const String text = EvaluateOperand(*Token.Argument(0)).AsString();
  TNOXExprToken* usingClause = Token.Argument(1);
  EvaluateArguments(*this, usingClause);
  TNOXStorageDatabaseManager& database = DatabaseFor(*this, Token);
  std::unique_ptr<TNOXStatementManager, TRegisteredDeleter> statement(database.PrepareStatement(text),
                                                                      {&database.StatementManagers()});
  if (!statement) RaiseNotAvailable(Token);
  const auto wrapped = [&Token](StringView Message) {
    return FormatMsg(MsgStatement, {IntegerToStr(Token.Line()), IntegerToStr(Token.Col()), Message});
  };
  try {
    if (usingClause != nullptr) AssignInputParams(*usingClause, statement->ParamValues());
    std::unique_ptr<TNOXCursor, TRegisteredDeleter> cursor(statement->Execute(), {&database.Cursors()});
    if (usingClause != nullptr) AssignOutputParams(*usingClause, statement->ParamValues());
  } catch (const ENOXException& error) {
    throw ENOXException(error.ErrorCode(), wrapped(error.ErrorMsg()), Token.Line(), Token.Col());
  } catch (const std::exception& error) {
    throw ENOXException(ErrStatement, wrapped(FromUtf8(error.what())), Token.Line(), Token.Col());
  }
  return nullptr;
}

// ---- cursors and statements ------------------------------------------------------------------

namespace {

// The statement value of the cursor or statement that Token (a reference) names; the "not
// available" error while the execution layer makes none.
TNOXProcStatementValue& StatementOf(TNOXExprToken& Reference) {
  TNOXExprToken* holder = Reference.SourceToken();
  if (holder != nullptr && holder->TokenType() == ttCURSOR && holder->Argument(1) != nullptr) {
    holder = holder->Argument(1);
  }
  TNOXProcStatementValue* value = holder != nullptr ? StatementValueOf(*holder) : nullptr;
  if (value == nullptr) TNOXLocalExprEvaluator::RaiseNotAvailable(Reference);
  return *value;
}

// The open result cursor of the cursor Reference names, or the closed-cursor error.
TNOXProcResultCursor& OpenCursor(TNOXExprToken& Reference) {
  TNOXProcResultCursor* cursor = StatementOf(Reference).ResultCursor();
  if (cursor == nullptr) {
    throw ENOXException(ErrCursor, FormatMsg(MsgCursorAt, {Reference.Name(), IntegerToStr(Reference.Line()),
                                                           IntegerToStr(Reference.Col()), RsnClosedCursor}),
                        Reference.Line(), Reference.Col());
  }
  return *cursor;
}

void RequireRow(TNOXProcResultCursor& Cursor, const TNOXExprToken& Reference) {
  if (!Cursor.HasCurrentRow()) {
    throw ENOXException(ErrCursor, FormatMsg(MsgCursorAt, {Reference.Name(), IntegerToStr(Reference.Line()),
                                                           IntegerToStr(Reference.Col()), RsnNoActiveRow}),
                        Reference.Line(), Reference.Col());
  }
}

[[noreturn]] void RaiseColumnCountMismatch(const TNOXExprToken& Reference, StringView Statement) {
  throw ENOXException(ErrCursor,
                      FormatMsg(MsgCursorAt, {Reference.Name(), IntegerToStr(Reference.Line()),
                                              IntegerToStr(Reference.Col()),
                                              FormatMsg(RsnColumnCountMismatch, {Statement})}),
                      Reference.Line(), Reference.Col());
}

// The cursor column an item of a column list names (its left token, evaluated as text), or column
// Index without a list.
int32_t ItemColumn(TNOXLocalExprEvaluator& Evaluator, TNOXProcResultCursor& Cursor, TNOXExprToken& Item,
                   int32_t Index) {
  if (TNOXExprToken* name = Item.LeftToken()) {
    Evaluator.EvaluateToken(*name);
    return Cursor.FindColumn(name->Value()->AsString());
  }
  return Index;
}

}  // namespace

namespace {

// FETCH directions (the token ID of the direction clause).
enum TFetchDirection : int32_t { fdNone, fdNext, fdPrior, fdFirst, fdLast, fdAbsolute, fdRelative };

// Moves Cursor as a FETCH direction asks; RELATIVE stops at either end of the result.
void MoveCursor(TNOXProcResultCursor& Cursor, int32_t Direction, int64_t Count) {
  switch (Direction) {
    case fdNext: Cursor.Next(); break;
    case fdPrior: Cursor.Prior(); break;
    case fdFirst: Cursor.First(); break;
    case fdLast: Cursor.Last(); break;
    case fdAbsolute:
      Cursor.SetToSequenceNumber(static_cast<int32_t>(std::clamp<int64_t>(Count, MinInteger, MaxInteger)));
      break;
    case fdRelative:
      for (int64_t i = 0; i < Count && !Cursor.Eof(); ++i) Cursor.Next();
      for (int64_t i = 0; i > Count && !Cursor.Bof(); --i) Cursor.Prior();
      break;
    default: break;
  }
}

}  // namespace

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteFetch(TNOXExprToken& Token) {
  TNOXExprToken& reference = *Token.Argument(1);
  TNOXProcResultCursor& cursor = OpenCursor(reference);
  const TNOXExprToken* direction = Token.Argument(0);
  int64_t count = 0;
  if (direction != nullptr && direction->Argument(0) != nullptr) {
    const TNOXValue& n = EvaluateOperand(*direction->Argument(0));
    count = n.Null() ? 0 : n.AsLargeInt();
  }
  MoveCursor(cursor, direction != nullptr ? direction->TokenID() : 0, count);
  cursor.ReadCurrentRow(false);
  TNOXExprToken* items = Token.Argument(2);
  if (items == nullptr) return nullptr;
  for (int32_t i = 0; i < items->NumArguments(); ++i) {
    TNOXExprToken* item = items->Argument(i);
    if (item == nullptr || item->RightToken() == nullptr) RaiseColumnCountMismatch(reference, u"FETCH");
    TNOXValue& target = AssignmentTarget(EvaluateOperand(*item->RightToken()));
    target.Assign(cursor.RowValue(ItemColumn(*this, cursor, *item, i)));
  }
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteInsertCursor(TNOXExprToken& Token) {
  TNOXExprToken& reference = *Token.Argument(0);
  TNOXProcResultCursor& cursor = OpenCursor(reference);
  cursor.InitializeRow();
  if (TNOXExprToken* items = Token.Argument(1)) {
    for (int32_t i = 0; i < items->NumArguments(); ++i) {
      TNOXExprToken* item = items->Argument(i);
      if (item == nullptr || item->RightToken() == nullptr) RaiseColumnCountMismatch(reference, u"INSERT");
      const TNOXValue& value = EvaluateOperand(*item->RightToken());
      cursor.RowValue(ItemColumn(*this, cursor, *item, i)).Assign(value);
    }
  }
  cursor.Insert();
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteUpdateCursor(TNOXExprToken& Token) {
  TNOXExprToken& reference = *Token.Argument(0);
  TNOXProcResultCursor& cursor = OpenCursor(reference);
  RequireRow(cursor, reference);
  cursor.ReadCurrentRow(true);
  try {
    if (TNOXExprToken* items = Token.Argument(1)) {
      for (int32_t i = 0; i < items->NumArguments(); ++i) {
        TNOXExprToken* item = items->Argument(i);
        if (item == nullptr || item->RightToken() == nullptr) continue;
        const TNOXValue& value = EvaluateOperand(*item->RightToken());
        cursor.RowValue(ItemColumn(*this, cursor, *item, i)).Assign(value);
      }
    }
    cursor.Update();
  } catch (...) {
    cursor.Cancel();
    throw;
  }
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteDeleteCursor(TNOXExprToken& Token) {
  TNOXExprToken& reference = *Token.Argument(0);
  TNOXProcResultCursor& cursor = OpenCursor(reference);
  RequireRow(cursor, reference);
  cursor.Delete();
  cursor.ReadCurrentRow(false);
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteRefresh(TNOXExprToken& Token) {
  OpenCursor(*Token.Argument(0)).Refresh();
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteOpen(TNOXExprToken& Token) {
  TNOXExprToken& reference = *Token.Argument(0);
  TNOXProcStatementValue& statement = StatementOf(reference);
  TNOXExprToken* usingClause = Token.Argument(1);
  EvaluateArguments(*this, usingClause);
  TNOXExprToken none;
  statement.Execute(usingClause != nullptr ? *usingClause : none, reference.Line(), reference.Col());
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteClose(TNOXExprToken& Token) {
  StatementOf(*Token.Argument(0)).CloseCursor();
  return nullptr;
}

TNOXExprToken* TNOXLocalExprEvaluator::ExecutePrepare(TNOXExprToken& Token) {
  TNOXProcStatementValue& statement = StatementOf(*Token.Argument(0));
  TNOXExprToken& textToken = *Token.Argument(1);
  const String text = EvaluateOperand(textToken).AsString();
  statement.Prepare(text, textToken.Line(), textToken.Col());
  statement.SetPreparedText(text);
  return nullptr;
}

// EXECUTE stmt [USING args] runs like OPEN: the statement value executes with the arguments.
TNOXExprToken* TNOXLocalExprEvaluator::ExecuteExecute(TNOXExprToken& Token) { return ExecuteOpen(Token); }

TNOXExprToken* TNOXLocalExprEvaluator::ExecuteUnprepare(TNOXExprToken& Token) {
  StatementOf(*Token.Argument(0)).UnPrepare();
  return nullptr;
}

// CALL runs the procedure's routine value (the execution layer's) with the call's arguments.
TNOXExprToken* TNOXLocalExprEvaluator::ExecuteCall(TNOXExprToken& Token) {
  TNOXExprToken* procedure = Token.Argument(0);
  if (procedure == nullptr) RaiseNotAvailable(Token);
  ExecuteRoutineCall(*procedure);
  return nullptr;
}

// ---- cursor and statement functions ---------------------------------------------------

void TNOXLocalExprEvaluator::EvaluateCursorFunction(TNOXExprToken& Token) {
  TNOXValue& result = ResultOf(Token);
  TNOXProcResultCursor& cursor = OpenCursor(*Token.Argument(0));
  switch (Token.TokenOperator()) {
    case toBOF: result.SetAsBoolean(cursor.Bof()); break;
    case toEOF: result.SetAsBoolean(cursor.Eof()); break;
    case toCOLCOUNT: result.SetAsInteger(cursor.ColumnCount()); break;
    case toCOLNAME: {
      const TNOXValue& number = EvaluateOperand(*Token.Argument(1));
      const int64_t n = number.Null() ? 0 : number.AsLargeInt();
      const bool exists = n >= 1 && n <= cursor.ColumnCount();
      result.SetAsString(exists ? cursor.ColumnName(static_cast<int32_t>(n - 1)) : String());
      break;
    }
    case toROWCOUNT: result.SetAsLargeInt(cursor.RowCount()); break;
    case toSENSITIVE: result.SetAsBoolean(StatementOf(*Token.Argument(0)).LiveResult()); break;
    default: break;
  }
}

void TNOXLocalExprEvaluator::EvaluateStatementFunction(TNOXExprToken& Token) {
  TNOXExprToken& reference = *Token.Argument(0);
  TNOXProcStatementValue& statement = StatementOf(reference);
  if (!statement.Prepared()) {
    throw ENOXException(ErrStatement,
                        FormatMsg(MsgStatement, {IntegerToStr(Token.Line()), IntegerToStr(Token.Col()),
                                                 FormatMsg(RsnUnpreparedStatement, {reference.Name()})}),
                        Token.Line(), Token.Col());
  }
  TNOXValue& result = ResultOf(Token);
  if (Token.TokenOperator() == toSTMTRESULT) {
    result.SetAsBoolean(statement.StatementResult());
  } else {
    result.SetAsLargeInt(statement.RowsAffected());
  }
}

}  // namespace nox
