// The statement and routine values of routine bodies (see noxstmtvalue.h), and the factories the
// local evaluator makes them with.
#include "noxstmtvalue.h"

#include <memory>
#include <utility>
#include <vector>

#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxexpr.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxnavigate.h"
#include "noxparam.h"
#include "noxprocmgr.h"
#include "noxschemamgr.h"
#include "noxstmtmgr.h"
#include "noxstring.h"

namespace nox {

namespace {

// The local database the evaluator's statements act on now, or "not available" at Token.
TNOXLocalDatabaseManager& CurrentLocalDatabase(const TNOXLocalExprEvaluator& Evaluator, const TNOXExprToken& Token) {
  // The cast gives nullptr both when the evaluator has no current database and when that database
  // is not a local one, so one test covers the two cases. RaiseNotAvailable must not return, since
  // the pointer is dereferenced right after it.
  auto* Database = dynamic_cast<TNOXLocalDatabaseManager*>(Evaluator.CurrentDatabase());
  if (Database == nullptr) TNOXLocalExprEvaluator::RaiseNotAvailable(Token);
  return *Database;
}

// The cursor declaration a statement or call token belongs to, or nullptr.
const TNOXExprToken* DeclaringCursor(const TNOXExprToken& Token) {
  // Only the direct parent counts: a statement nested deeper below a cursor declaration is not
  // that cursor's own.
  const TNOXExprToken* Upper = Token.UpperToken();
  return Upper != nullptr && Upper->TokenType() == ttCURSOR ? Upper : nullptr;
}

// How many routine calls run inside one another on this thread.
thread_local int32_t RoutineNesting = 0;

// Whether Token belongs to the body of a stored procedure or function.
bool InStoredRoutine(const TNOXExprToken& Token) {
  // The walk starts at the parent, so a token that is itself a routine's root does not count as
  // inside one.
  for (const TNOXExprToken* Upper = Token.UpperToken(); Upper != nullptr; Upper = Upper->UpperToken())
    if (Upper->TokenType() == ttPROCEDURE || Upper->TokenType() == ttFUNCTION) return true;
  return false;
}

// Frees Manager, then closes Database once, also when freeing fails; the manager is deleted last.
template <typename TManager>
void FreeAndCloseDatabase(TManager* Manager, TNOXLocalDatabaseManager* Database) {
  // Locals are destroyed in reverse order of declaration, which gives the sequence: Free runs in
  // the body, then Close shuts the database, then Owned deletes the manager. Swapping the two
  // declarations would delete the manager before its database is closed.
  std::unique_ptr<TManager> Owned(Manager);
  struct TCloseDatabase {
    TNOXLocalDatabaseManager* Database;
    ~TCloseDatabase() {
      // A failing close is dropped because this destructor may run while an exception from Free is
      // passing through, and a second one leaving it would end the program.
      if (Database != nullptr) RunIgnoringFailure([&] { Database->Close(false); });
    }
  } Close{Database};
  // A failure of Free still reaches the caller, after the database has been closed and the manager
  // deleted.
  if (Owned) Owned->Free();
}

}  // namespace

// ---- TNOXStatementValue ----------------------------------------------------------------------------

TNOXStatementValue::TNOXStatementValue(TNOXLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                       TNOXExprToken& TokensToUse)
    : TNOXReferenceValue(CharacterSetToUse),
      FEvaluator(EvaluatorToUse),
      FTokens(TokensToUse),
      FNullValue(std::make_unique<TNOXContainedValue>(CharacterSetToUse)) {
  FNullValue->SetNull(true);
}

// UnPrepare can raise through the manager's Free, and an exception must not leave a destructor.
TNOXStatementValue::~TNOXStatementValue() { RunIgnoringFailure([&] { UnPrepare(); }); }

const String& TNOXStatementValue::DisplayName() const {
  const TNOXExprToken* Cursor = DeclaringCursor(FTokens);
  return Cursor != nullptr ? Cursor->Name() : FTokens.Name();
}

bool TNOXStatementValue::LiveResult() { return FStatementManager != nullptr && FStatementManager->LiveResult(); }

// Each successful Prepare holds one open of the database, given back by UnPrepare. The old
// statement goes first, so preparing again never stacks up opens, and a text that fails to compile
// leaves the value unprepared rather than on its former statement.
void TNOXStatementValue::Prepare(StringView Text, int32_t Line, int32_t Column) {
  UnPrepare();
  TNOXLocalDatabaseManager& Database = CurrentLocalDatabase(FEvaluator, FTokens);
  Database.Open(ltShared);
  try {
    FStatementManager =
        static_cast<TNOXLocalStatementManager*>(Database.PrepareStatement(String(Text), Line, Column));
  } catch (...) {
    // The open made above has to be undone here, since FDatabaseManager is not set yet and
    // UnPrepare would therefore not close it. A failing close is dropped so that the error of the
    // prepare is the one raised.
    RunIgnoringFailure([&] { Database.Close(false); });
    throw;
  }
  FDatabaseManager = &Database;
}

void TNOXStatementValue::UnPrepare() {
  // The cursor goes while the statement manager that produced it still exists.
  ClearResultCursor(true);
  // Both members are emptied before anything is freed. If Free raises, the value is already
  // unprepared, and a second UnPrepare, such as the destructor's, neither frees the manager nor
  // closes the database again.
  FreeAndCloseDatabase(std::exchange(FStatementManager, nullptr), std::exchange(FDatabaseManager, nullptr));
}

// Forgets the result cursor and, with FreeCursor, deletes it. The handler is taken off in both
// cases: on a cursor that lives on it would later write to this value, which may be gone by then.
void TNOXStatementValue::ClearResultCursor(bool FreeCursor) {
  FResultCursorRow.reset();
  TNOXLocalCursor* Cursor = FResultCursor;
  FResultCursor = nullptr;
  if (Cursor == nullptr) return;
  Cursor->SetFreeHandler(nullptr);
  if (FreeCursor) delete Cursor;
}

// A new run ends the last one's cursor even when the statement then turns out to be unprepared.
// CheckPrepared stands outside the try block because its error already carries the statement's
// position and would otherwise be wrapped twice.
void TNOXStatementValue::Execute(TNOXExprToken& UsingClause, int32_t Line, int32_t Column) {
  ClearResultCursor(true);
  CheckPrepared(Line, Column);
  const auto Wrapped = [&](StringView Reason) {
    return FormatMsg(MsgStatement, {IntegerToStr(Line), IntegerToStr(Column), Reason});
  };
  try {
    RunStatement(UsingClause);
  } catch (const ENOXException& Error) {
    // The original error code is kept, so handlers that test for it still work; only the text
    // gains the line, column and statement prefix. Other standard exceptions have no such code and
    // become ErrStatement below.
    throw ENOXException(Error.ErrorCode(), Wrapped(Error.ErrorMsg()), Line, Column);
  } catch (const std::exception& Error) {
    throw ENOXException(ErrStatement, Wrapped(FromUtf8(Error.what())), Line, Column);
  }
}

void TNOXStatementValue::RunStatement(TNOXExprToken& UsingClause) {
  TNOXLocalStatementManager& Statement = *FStatementManager;
  Statement.SetWantLiveResult(FWantLiveResult);
  // Inputs are copied from the USING clause before the run and outputs back to it afterwards,
  // through the same parameter list of the statement manager.
  FEvaluator.AssignInputParams(UsingClause, Statement.ParamValues());
  if (const TNOXExprToken* Cursor = DeclaringCursor(FTokens)) Statement.SetResultCursorName(Cursor->Name());
  FResultCursor = static_cast<TNOXLocalCursor*>(Statement.Execute());
  if (FResultCursor != nullptr) {
    // The cursor may be freed by others (its database closing): forget it then.
    FResultCursor->SetFreeHandler([this] {
      FResultCursorRow.reset();
      FResultCursor = nullptr;
    });
  }
  // This comes before the test for a cursor, so a statement that returns no rows still delivers
  // its output parameters.
  FEvaluator.AssignOutputParams(UsingClause, Statement.ParamValues());
  if (FResultCursor == nullptr) return;
  FResultCursorRow = FResultCursor->CreateRow(true);
  // Row number 0 means the cursor stands on no row, as with an empty result; the buffer then stays
  // as CreateRow made it.
  if (FResultCursor->GetRowNumber() != 0) FResultCursor->GetCurrentRow(*FResultCursorRow, false);
}

int64_t TNOXStatementValue::RowsAffected() {
  return FStatementManager != nullptr ? FStatementManager->AffectedRowCount() : 0;
}

bool TNOXStatementValue::StatementResult() { return FStatementManager != nullptr && FStatementManager->StmtResult(); }

// ---- errors ----

void TNOXStatementValue::RaiseCursorClosedError(int32_t Line, int32_t Column) const {
  throw ENOXException(ErrCursor,
                      FormatMsg(MsgCursorAt, {DisplayName(), IntegerToStr(Line), IntegerToStr(Column), RsnClosedCursor}),
                      Line, Column);
}

void TNOXStatementValue::RaiseUnpreparedError(int32_t Line, int32_t Column) const {
  throw ENOXException(ErrStatement,
                      FormatMsg(MsgStatement, {IntegerToStr(Line), IntegerToStr(Column),
                                               FormatMsg(RsnUnpreparedStatement, {FTokens.Name()})}),
                      Line, Column);
}

void TNOXStatementValue::RaiseColumnCountError(StringView StatementKind, int32_t Line, int32_t Column) const {
  throw ENOXException(ErrCursor,
                      FormatMsg(MsgCursorAt, {DisplayName(), IntegerToStr(Line), IntegerToStr(Column),
                                              FormatMsg(RsnColumnCountMismatch, {StatementKind})}),
                      Line, Column);
}

void TNOXStatementValue::CheckCursorOpen(int32_t Line, int32_t Column) const {
  if (FResultCursor == nullptr) RaiseCursorClosedError(Line, Column);
}

void TNOXStatementValue::CheckPrepared(int32_t Line, int32_t Column) const {
  if (FStatementManager == nullptr) RaiseUnpreparedError(Line, Column);
}

// ---- the result cursor ----

TNOXLocalCursor& TNOXStatementValue::Cursor() const {
  // Navigation calls such as Next or Eof bring no position of their own, so a closed cursor is
  // reported at the position of the statement's token.
  CheckCursorOpen(FTokens.Line(), FTokens.Col());
  return *FResultCursor;
}

bool TNOXStatementValue::Bof() { return Cursor().GetBoF(); }
bool TNOXStatementValue::Eof() { return Cursor().GetEoF(); }
void TNOXStatementValue::First() { Cursor().First(); }
void TNOXStatementValue::Last() { Cursor().Last(); }
void TNOXStatementValue::Next() { Cursor().Next(); }
void TNOXStatementValue::Prior() { Cursor().Prior(); }
void TNOXStatementValue::SetToSequenceNumber(int32_t Number) { Cursor().SetToSequenceNumber(Number); }
int64_t TNOXStatementValue::RowCount() { return Cursor().GetRowCount(); }
int32_t TNOXStatementValue::ColumnCount() { return Cursor().CursorColumns().Count(); }

String TNOXStatementValue::ColumnName(int32_t Index) {
  return Cursor().CursorColumns().GetCursorColumn(Index)->SourceColumn()->GetName();
}

// Names are compared without case or trailing spaces, so "Total  " finds TOTAL. When two columns
// share a name, the first in cursor order wins.
int32_t TNOXStatementValue::FindColumn(StringView Name) {
  TNOXCursorColumns& Columns = Cursor().CursorColumns();
  for (int32_t i = 0; i < Columns.Count(); ++i)
    if (SameTextIgnoreCase(TrimRightChar(Columns.GetCursorColumn(i)->SourceColumn()->GetName(), u' '),
                           TrimRightChar(Name, u' ')))
      return i;
  // The column list's own not-found error names the column.
  Cursor().Columns().FindByName(Name, true);
  // Reached only when the column list's own search does not raise. It must not return, since the
  // function has no index to give.
  RaiseColumnCountError(u"FETCH", FTokens.Line(), FTokens.Col());
}

// Turns a column's place in the cursor into its place in the row buffer. If cursor column 0 comes
// from a source column at position 3, the result is 3, and RowValue reads the value there.
int32_t TNOXStatementValue::SourcePosition(int32_t Index) const {
  TNOXCursorColumns& Columns = Cursor().CursorColumns();
  // The kind of statement named in the error follows from the row's number: InitializeRow sets 0,
  // which names INSERT, while any other number, or no row at all, names FETCH.
  if (Index < 0 || Index >= Columns.Count()) {
    // More values than the cursor has columns.
    RaiseColumnCountError(FResultCursorRow != nullptr && FResultCursorRow->Number() == 0 ? u"INSERT" : u"FETCH",
                          FTokens.Line(), FTokens.Col());
  }
  return Columns.GetCursorColumn(Index)->SourceColumn()->Position();
}

bool TNOXStatementValue::HasCurrentRow() { return Cursor().GetRowNumber() != 0; }

void TNOXStatementValue::ReadCurrentRow(bool Lock) {
  TNOXLocalCursor& Current = Cursor();
  if (Current.GetRowNumber() == 0) {
    // Moved past either end: the row buffer holds no row.
    FResultCursorRow->Initialize();
    // The number must differ from 0, which SourcePosition takes as the mark of a row being
    // inserted.
    FResultCursorRow->SetNumber(-1);
    return;
  }
  Current.GetCurrentRow(*FResultCursorRow, Lock);
}

TNOXValue& TNOXStatementValue::RowValue(int32_t Index) { return FResultCursorRow->Values()[SourcePosition(Index)]; }

void TNOXStatementValue::InitializeRow() {
  Cursor().InitializeRow(*FResultCursorRow);
  // Marks the buffer as a new row, so that a column count error met while filling it speaks of
  // INSERT.
  FResultCursorRow->SetNumber(0);
}

// The four calls below hand over the shared row buffer, so its content must come from an earlier
// InitializeRow or ReadCurrentRow and any changes made through RowValue.
void TNOXStatementValue::Insert() { Cursor().Insert(*FResultCursorRow); }
void TNOXStatementValue::Update() { Cursor().Update(*FResultCursorRow); }
void TNOXStatementValue::Delete() { Cursor().Delete(*FResultCursorRow); }
void TNOXStatementValue::Cancel() { Cursor().Cancel(*FResultCursorRow); }
void TNOXStatementValue::Refresh() { Cursor().Refresh(); }

// ---- TNOXRoutineValue ------------------------------------------------------------------------------

TNOXRoutineValue::TNOXRoutineValue(TNOXLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                   TNOXExprToken& TokensToUse)
    : TNOXContainedValue(CharacterSetToUse),
      FEvaluator(EvaluatorToUse),
      FTokens(TokensToUse),
      FReleaseAfterRun(InStoredRoutine(TokensToUse)) {
  // The type comes from the call's token, so the value has its declared type before the first run;
  // until then it is NULL.
  SetDataType(TokensToUse.DataType());
  SetSubType(TokensToUse.SubType());
  SetScale(TokensToUse.Scale());
  SetCollation(TokensToUse.Collation());
  SetNull(true);
}

TNOXRoutineValue::~TNOXRoutineValue() { RunIgnoringFailure([&] { UnPrepare(); }); }

void TNOXRoutineValue::Prepare(const String& RoutineToPrepare) {
  UnPrepare();
  TNOXLocalDatabaseManager& Database = CurrentLocalDatabase(FEvaluator, FTokens);
  Database.Open(ltShared);
  try {
    FProcedureManager = static_cast<TNOXLocalProcedureManager*>(Database.PrepareProcedure(RoutineToPrepare));
  } catch (...) {
    RunIgnoringFailure([&] { Database.Close(false); });
    throw;
  }
  // Set only once the routine is prepared: a failed prepare has closed the database itself, and
  // ReleaseRoutine must not close it again.
  FDatabaseManager = &Database;
  FProcedureManager->SetInRoutine(true);
  FProcedureManager->SetFreeReturnCursorStatement(true);
}

// Unlike ReleaseRoutine, which Execute uses at the end of a run, this also discards the result.
void TNOXRoutineValue::UnPrepare() {
  SetNull(true);
  ReleaseRoutine();
}

void TNOXRoutineValue::ReleaseRoutine() {
  FreeAndCloseDatabase(std::exchange(FProcedureManager, nullptr), std::exchange(FDatabaseManager, nullptr));
}

void TNOXRoutineValue::RaiseRoutineError(int32_t Code, StringView Reason) const {
  throw ENOXException(Code,
                      FormatMsg(MsgRoutine, {FTokens.Name(), IntegerToStr(FTokens.Line()), IntegerToStr(FTokens.Col()),
                                             Reason}),
                      FTokens.Line(), FTokens.Col());
}

// The nesting count is per thread and spans all routine values, so mutual recursion is bounded as
// well as direct recursion. The test precedes the counting, so a refused call leaves the count as
// it was.
void TNOXRoutineValue::Execute(TNOXExprToken& ParamsToken) {
  if (RoutineNesting >= MaxRoutineNesting)
    RaiseRoutineError(ErrRoutine, FormatMsg(RsnRoutineNesting, {IntegerToStr(MaxRoutineNesting)}));
  // In a stored routine's body the outermost run of this value releases the routine again when it
  // ends, so that routines calling themselves or each other never keep one another open.
  struct TRun {
    TNOXRoutineValue& Value;
    TRun(TNOXRoutineValue& V) : Value(V) {
      ++RoutineNesting;
      ++Value.FActiveRuns;
    }
    // If a routine's body reaches this same value again, FActiveRuns goes from 1 to 2; the inner
    // end brings it back to 1 and keeps the routine, and the outer end reaches 0 and releases it.
    // Outside a stored routine it stays prepared for the next call.
    ~TRun() {
      --RoutineNesting;
      // The result stays this value's: only the routine is released.
      if (--Value.FActiveRuns == 0 && Value.FReleaseAfterRun) RunIgnoringFailure([&] { Value.ReleaseRoutine(); });
    }
  } Run(*this);
  try {
    // Prepares on first use and again after a release. Being inside the try block, a failing
    // prepare is reported with the routine's name and position too.
    if (!Prepared()) Prepare(FTokens.Name());
    RunRoutine(ParamsToken);
  } catch (const ENOXException& Error) {
    // The code passes on unchanged while the text gains this call's name and position. Run is
    // declared outside the try block, so the routine is released only after this error has been
    // built.
    RaiseRoutineError(Error.ErrorCode(), Error.ErrorMsg());
  } catch (const std::exception& Error) {
    RaiseRoutineError(ErrRoutine, FromUtf8(Error.what()));
  }
}

namespace {

// The values a call passes in, taken before the call saves the parameters it reuses (an argument
// may read those very parameters), each converted to its parameter's type.
std::vector<std::unique_ptr<TNOXContainedValue>> TakeInputValues(TNOXExprToken& ParamsToken, TNOXParamValues& Params) {
  // There is one slot for each parameter, and a slot left empty means nothing to pass in. With
  // three input parameters and two arguments the third slot stays empty, and RunRoutine sets that
  // parameter to NULL.
  std::vector<std::unique_ptr<TNOXContainedValue>> Inputs(static_cast<size_t>(Params.Count()));
  for (int32_t i = 0; i < Params.Count() && i < ParamsToken.NumArguments(); ++i) {
    TNOXParamValue& Param = Params.Param(i);
    TNOXExprToken* Argument = ParamsToken.Argument(i);
    if (Argument == nullptr || Argument->Value() == nullptr) continue;
    if (Param.ParamType() != ptInput && Param.ParamType() != ptInputOutput) continue;
    auto Input = std::make_unique<TNOXContainedValue>(Param.CharacterSet());
    Input->SetDataType(Param.DataType());
    Input->SetSubType(Param.SubType());
    Input->SetLength(Param.GetLength());
    Input->SetScale(Param.Scale());
    Input->SetCollation(Param.Collation());
    // The type, length, scale and collation have to be set before this, since the assignment
    // converts to them.
    Input->Assign(*Argument->Value());
    Inputs[static_cast<size_t>(i)] = std::move(Input);
  }
  return Inputs;
}

}  // namespace

void TNOXRoutineValue::RunRoutine(TNOXExprToken& ParamsToken) {
  TNOXLocalProcedureManager& Procedure = *FProcedureManager;
  // The list may still hold values that a call through another routine value freed.
  Procedure.RebuildParamValues();
  const auto Inputs = TakeInputValues(ParamsToken, Procedure.ParamValues());
  // From here on the call must be left exactly once, whatever happens; Leave sees to it when
  // something below raises.
  Procedure.EnterNestedCall(ParamsToken);
  struct TLeave {
    TNOXLocalProcedureManager& Procedure;
    TNOXExprToken& Args;
    bool Done = false;
    ~TLeave() {
      if (!Done) RunIgnoringFailure([&] { Procedure.LeaveNestedCall(Args); });
    }
  } Leave{Procedure, ParamsToken};
  TNOXParamValues& Params = Procedure.ParamValues();
  for (int32_t i = 0; i < Params.Count(); ++i) {
    TNOXParamValue& Param = Params.Param(i);
    if (i >= ParamsToken.NumArguments() || ParamsToken.Argument(i) == nullptr) {
      // A parameter without an argument is NULL for this call instead of keeping a value from an
      // earlier one. The result parameter is passed over, as callers supply no argument for it.
      if (Param.ParamType() != ptResult) Param.SetNull(true);
    } else if (i < static_cast<int32_t>(Inputs.size()) && Inputs[static_cast<size_t>(i)]) {
      Param.Assign(*Inputs[static_cast<size_t>(i)]);
    }
  }
  // A caller inside a routine has nowhere to keep a result cursor: the procedure frees it.
  Procedure.Execute();
  // The result is copied into this value because the routine that owns it may be released as soon
  // as the run ends.
  if (TNOXValue* Result = Procedure.GetResultValue()) {
    Assign(*Result);
  } else {
    SetNull(true);
  }
  // The body may itself have made calls that left stale entries in the list, so it is rebuilt
  // before the outputs are read. Params still refers to the list taken before the run, so the
  // rebuild has to refill that list and not replace it.
  Procedure.RebuildParamValues();
  FEvaluator.AssignOutputParams(ParamsToken, Params);
  // Set before the call is left, so that a LeaveNestedCall that raises is not run a second time by
  // Leave's destructor.
  Leave.Done = true;
  Procedure.LeaveNestedCall(ParamsToken);
}

// ---- the factories ----

namespace {

TNOXLocalExprEvaluator& LocalEvaluator(TNOXStorageEvaluator& Evaluator) {
  // The cast is unchecked: the factories may only be used with evaluators that are local ones.
  return static_cast<TNOXLocalExprEvaluator&>(Evaluator);
}

}  // namespace

void RegisterStatementValueFactories() {
  SetStatementValueFactory([](TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) -> TNOXValuePtr {
    return TNOXValuePtr(new TNOXStatementValue(LocalEvaluator(Evaluator), Evaluator.CharacterSet(), Token));
  });
  SetRoutineValueFactory([](TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token) -> TNOXValuePtr {
    return TNOXValuePtr(new TNOXRoutineValue(LocalEvaluator(Evaluator), Evaluator.CharacterSet(), Token));
  });
}

}  // namespace nox
