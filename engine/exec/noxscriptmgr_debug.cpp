// The script debugger: the debugger thread (its run, its pauses and the commands that release it),
// the manager's debugger commands, and what the debugger shows of the script's variables.
//
// Threads: the debugger thread holds the evaluator's use lock from the start of its run to its end
// and gives it up only while it waits paused; every command that reads or changes the script's
// tokens takes the lock, so it waits for a pause or the end. Pause, StepOver, Resume and Stop only
// set the thread's atomic flags and signal its event; the thread itself marks its context stopped.
#include "noxenginemgr.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxexpr.h"
#include "noxliteral.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxschemamgr.h"
#include "noxscriptmgr.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {

// ---- TNOXScriptDebugThread -----------------------------------------------------------------------------

TNOXScriptDebugThread::TNOXScriptDebugThread(TNOXLocalScriptManager& ScriptManagerToUse)
    : TNOXThread(tpLower), FScriptManager(ScriptManagerToUse) {}

void TNOXScriptDebugThread::StartRun() {
  Start();
  FHolding.WaitFor(TNOXEvent::Infinite);
}

TNOXScriptDebugThread::~TNOXScriptDebugThread() { TerminateAndWait(); }

bool TNOXScriptDebugThread::IsCurrentThread() const {
  return ThreadID() == FScriptManager.Session().EngineManager().Environment().ThreadID();
}

void TNOXScriptDebugThread::Execute() {
  TNOXLocalSessionManager& Session = FScriptManager.Session();
  FUse = std::unique_lock<std::recursive_mutex>(FScriptManager.Evaluator().UseLock());
  FHolding.Signal();
  bool RunStopped = true;
  try {
    RunStopped = !FScriptManager.Run(this);
  } catch (const ENOXException& E) {
    // With debug exceptions the evaluator paused at the failing statement already.
    if (!FScriptManager.WantDebugExceptions())
      RunIgnoringFailure([&] { Session.DebugNotification(E.ErrorLine(), &E, false); });
  } catch (...) {
  }
  FScriptManager.FDebugging = false;
  RunIgnoringFailure([&] { Session.DebugCompletion(RunStopped); });
  FUse.unlock();
}

void TNOXScriptDebugThread::WaitIfPaused(TNOXExprToken& Statement, const ENOXException* Exception) {
  // A stopped run ends at its next statement, never pausing there.
  const auto EndedByStop = [this] {
    if (!FStopped) return false;
    if (FScriptContext != nullptr) FScriptContext->FEvaluationState = esStop;
    return true;
  };
  if (EndedByStop()) return;
  // A failure passes every enclosing statement on its way out, and each notifies it: the first
  // (the failing statement itself) is the one to pause at.
  if (Exception != nullptr && Exception == FLastException) return;
  FLastException = Exception;
  TNOXLocalSessionManager& Session = FScriptManager.Session();
  const bool Stop =
      FPaused || Statement.Breakpoint() || (Exception != nullptr && FScriptManager.WantDebugExceptions());
  if (!Stop || !Session.OnDebugNotification) return;
  // Stop sets FStopped before FPaused: a pause seen above may be a Stop's that came after the
  // first check, and it ends the run without a notification.
  if (EndedByStop()) return;
  FPaused = true;
  Session.DebugNotification(Statement.Line(), Exception, true);
  FUse.unlock();
  FEvent.WaitFor(TNOXEvent::Infinite);
  FUse.lock();
  EndedByStop();
}

void TNOXScriptDebugThread::Pause() { FPaused = true; }

void TNOXScriptDebugThread::StepOver() { FEvent.Signal(); }

void TNOXScriptDebugThread::Continue() {
  FPaused = false;
  FEvent.Signal();
}

void TNOXScriptDebugThread::Stop() {
  FStopped = true;
  FPaused = true;
  FEvent.Signal();
}

// ---- the manager's debugger commands -------------------------------------------------------------------

void TNOXLocalScriptManager::RaiseDebuggerError(StringView Message) {
  throw ENOXException(ErrDebugger, FormatMsg(MsgDebugger, {Message}));
}

void TNOXLocalScriptManager::CheckDebugging() {
  if (!FDebugging) RaiseDebuggerError(RsnDebuggerNotActive);
}

void TNOXLocalScriptManager::StopDebugThread() {
  if (FDebugThread == nullptr) return;
  FDebugThread->Stop();
  // A handler on the thread itself cannot wait for it: the thread ends once the handler returns
  // and is freed by the next Debug or by Free.
  if (FDebugThread->IsCurrentThread()) return;
  FDebugThread->WaitFor();
  FDebugThread.reset();
}

void TNOXLocalScriptManager::EndDebugRun() {
  if (FDebugThread != nullptr && FDebugThread->IsCurrentThread()) RaiseDebuggerError(RsnDebuggerOwnThread);
  StopDebugThread();
  FDebugging = false;
}

void TNOXLocalScriptManager::Debug() {
  EndDebugRun();
  {
    std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
    Tree();
    // A paused run of another script keeps its context on the evaluator: a run pushed over it
    // would lose its context when the other one ends first.
    if (Evaluator().ContextDepth() != 0) RaiseDebuggerError(RsnDebuggerSessionBusy);
  }
  FDebugging = true;
  try {
    // Set before the thread starts: its handlers may send commands at once.
    FDebugThread = std::make_unique<TNOXScriptDebugThread>(*this);
    FDebugThread->StartRun();
  } catch (...) {
    FDebugThread.reset();
    FDebugging = false;
    throw;
  }
}

TNOXCursor* TNOXLocalScriptManager::GetDebugCursor() {
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  return FResultCursor;
}

void TNOXLocalScriptManager::Pause() {
  CheckDebugging();
  FDebugThread->Pause();
}

void TNOXLocalScriptManager::StepOver() {
  CheckDebugging();
  FDebugThread->StepOver();
}

void TNOXLocalScriptManager::StepInto() { CheckDebugging(); }

void TNOXLocalScriptManager::Resume() {
  CheckDebugging();
  FDebugThread->Continue();
}

void TNOXLocalScriptManager::Stop() {
  CheckDebugging();
  StopDebugThread();
  FDebugging = false;
}

// ---- variables ---------------------------------------------------------------------------------------

namespace {

constexpr int32_t kScriptBodySlot = 5;
constexpr int32_t kDeclareNames = 0;
constexpr int32_t kDeclareType = 1;
constexpr int32_t kCursorStatementSlot = 1;

// Calls Visit with each declaration and each name it declares, in order, in the script's outer block.
template <class F>
void ForEachDeclaredName(TNOXExprToken& Root, F&& Visit) {
  TNOXExprToken* Body = Root.NumArguments() > kScriptBodySlot ? Root.Argument(kScriptBodySlot) : nullptr;
  TNOXExprToken* Declarations = Body != nullptr ? Body->Argument(0) : nullptr;
  if (Declarations == nullptr) return;
  for (TNOXExprToken* Declaration : Declarations->ArgumentTokens()) {
    TNOXExprToken* Names = Declaration != nullptr ? Declaration->Argument(kDeclareNames) : nullptr;
    if (Names == nullptr) continue;
    for (TNOXExprToken* Name : Names->ArgumentTokens())
      if (Name != nullptr) Visit(*Declaration, *Name);
  }
}

// The statement a declared cursor is FOR, or nullptr.
TNOXExprToken* CursorStatement(const TNOXExprToken& Name) {
  return Name.TokenType() == ttCURSOR && Name.NumArguments() > kCursorStatementSlot
             ? Name.Argument(kCursorStatementSlot)
             : nullptr;
}

String ValueText(const TNOXValue* Value) {
  return Value == nullptr || Value->Null() ? String(TextNull) : Value->AsString();
}

// The declared type of a variable or array declaration ("VARCHAR(30)").
String DeclaredType(const TNOXExprToken& Declaration) {
  const TNOXExprToken* Type = Declaration.NumArguments() > kDeclareType ? Declaration.Argument(kDeclareType) : nullptr;
  if (Type == nullptr) return String();
  return GetDataTypeDeclaration(Type->DataType(), Type->SubType(), Type->Length(), Type->Scale());
}

// "[e1, NULL, e3]": every element up to the last one that exists.
void FillArray(const TNOXExprToken& Name, TNOXVariableData& Data) {
  const auto* Array = dynamic_cast<const TNOXArrayValuesValue*>(Name.Value());
  Data.Value = u"[";
  if (Array == nullptr) {
    Data.Value += u"]";
    return;
  }
  const TNOXArrayValues& Elements = Array->ArrayValues();
  Data.Count = Elements.Count();
  for (int32_t I = 1; I <= Elements.Count(); ++I) {
    if (I > 1) Data.Value += u", ";
    Data.Value += ValueText(Elements.Existing(I));
  }
  Data.Value += u"]";
}

// A cursor: whether its statement is prepared and open, its position flags and its row count.
void FillCursor(const TNOXExprToken& Name, TNOXVariableData& Data) {
  const TNOXExprToken* Statement = CursorStatement(Name);
  TNOXProcStatementValue* Value = Statement != nullptr ? StatementValueOf(*Statement) : nullptr;
  if (Value == nullptr || !Value->Prepared()) {
    Data.Value = TextNotPrepared;
    return;
  }
  TNOXProcResultCursor* Cursor = Value->ResultCursor();
  if (Cursor == nullptr) {
    Data.Value = TextNotOpen;
    return;
  }
  Data.Value = FormatMsg(TextCursorState, {FormatBoolean(Value->LiveResult()), FormatBoolean(Cursor->Bof()),
                                           FormatBoolean(Cursor->Eof())});
  Data.Count = static_cast<int32_t>(Cursor->RowCount());
}

// A statement: its rows affected and its SQL text on one line.
void FillStatement(const TNOXExprToken& Statement, TNOXVariableData& Data) {
  TNOXProcStatementValue* Value = StatementValueOf(Statement);
  if (Value == nullptr || !Value->Prepared()) {
    Data.Value = TextNotPrepared;
    return;
  }
  Data.Count = static_cast<int32_t>(Value->RowsAffected());
  Data.Value = Value->PreparedText();
  for (Char& C : Data.Value)
    if (C == u'\r' || C == u'\n') C = u' ';
}

void FillPosition(const TNOXExprToken& Token, int32_t VariableType, TNOXVariableData& Data) {
  Data.Name = Token.Name();
  Data.VariableType = VariableType;
  Data.Line = Token.Line();
  Data.Column = Token.Col();
}

// Fills Data for the declared Name.
void FillDeclared(const TNOXExprToken& Declaration, const TNOXExprToken& Name, TNOXVariableData& Data) {
  switch (Name.TokenType()) {
    case ttVARIABLE:
      FillPosition(Name, vtVariable, Data);
      Data.DataType = DeclaredType(Declaration);
      Data.Value = ValueText(Name.Value());
      break;
    case ttARRAY:
      FillPosition(Name, vtArray, Data);
      Data.DataType = DeclaredType(Declaration);
      FillArray(Name, Data);
      break;
    case ttROWVARIABLE:
      FillPosition(Name, vtRow, Data);
      break;
    case ttCURSOR:
      FillPosition(Name, vtCursor, Data);
      FillCursor(Name, Data);
      break;
    case ttSTATEMENT:
      FillPosition(Name, vtStatement, Data);
      FillStatement(Name, Data);
      break;
    default:
      break;
  }
}

}  // namespace

void TNOXLocalScriptManager::GetVariableNames(TNOXStringsList& VariableNames) {
  // Checked under the lock: a run that ends clears the flag while it holds the lock.
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  CheckDebugging();
  VariableNames.Clear();
  ForEachDeclaredName(Tree(), [&](const TNOXExprToken&, const TNOXExprToken& Name) {
    VariableNames.Add(Name.Name());
    if (const TNOXExprToken* Statement = CursorStatement(Name)) VariableNames.Add(Statement->Name());
  });
}

TNOXVariableData TNOXLocalScriptManager::GetVariableData(const String& VariableName) {
  TNOXVariableData Data;
  Data.VariableType = vtNone;
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  if (!FDebugging) return Data;
  bool Found = false;
  ForEachDeclaredName(Tree(), [&](const TNOXExprToken& Declaration, const TNOXExprToken& Name) {
    if (Found) return;
    if (SameTextIgnoreCase(Name.Name(), VariableName)) {
      FillDeclared(Declaration, Name, Data);
      Found = true;
      return;
    }
    const TNOXExprToken* Statement = CursorStatement(Name);
    if (Statement != nullptr && SameTextIgnoreCase(Statement->Name(), VariableName)) {
      FillPosition(*Statement, vtStatement, Data);
      FillStatement(*Statement, Data);
      Found = true;
    }
  });
  return Data;
}

}  // namespace nox
