// The script component tests' fixture: a database component "DB" on the engine database Main with
// a table T, and either the engine's script and statement managers or a script prepare factory of
// fake scripts that follow the engine's debugger protocol on a thread of their own, so that the
// component's rules are tested apart from the procedural language.
//
// A fake script is one statement a line between "BEGIN" and "END"; its first line may declare
// "SCRIPT (INOUT X)", an Integer parameter. Statements: "DOUBLE X" doubles X, "FAIL" raises engine
// error 1001 at its line, "RETURN T" makes a cursor on table T the result; any other line runs and
// does nothing. Its variables are "V-1" to "V4", each of the engine kind in its name.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "dataset_fixtures.h"
#include "noxerror.h"
#include "noxformat.h"
#include "noxstorageservices.h"
#include "noxscript.h"
#include "noxscriptmgr.h"
#include "noxsessionmgr.h"
#include "noxstring.h"
#include "noxstrings.h"

namespace nox::testing_support {

class TFakeScript : public TNOXScriptManager, public TNOXLocalPreparedObject {
public:
  TFakeScript(TNOXLocalDatabaseManager& Database, const String& Text)
      : TNOXScriptManager(std::make_unique<TNOXParamValues>(csUnicode)), FDatabase(Database) {
    std::vector<String> Lines;
    for (const String& Line : SplitLines(Text)) Lines.emplace_back(TrimSQLText(Line));
    for (size_t I = 0; I < Lines.size(); ++I) {
      const String& Line = Lines[I];
      if (Line.rfind(u"SCRIPT (INOUT ", 0) == 0) {
        TNOXParamValue& Param = ParamValues().CreateNew();
        Param.SetName(Line.substr(14, Line.size() - 15));
        Param.SetParamType(ptInputOutput);
        Param.SetDataType(dtInteger);
      } else if (!Line.empty() && Line != u"BEGIN" && Line != u"END" && Line.rfind(u"SCRIPT", 0) != 0) {
        FStatements.push_back({static_cast<int32_t>(I + 1), Line, false});
      }
    }
  }
  // Freeing or releasing the script stops a run and waits for its thread, as the engine's does.
  ~TFakeScript() override { StopThread(); }

  void ReleasePrepared() override { StopThread(); }
  uint32_t ElapsedTime() override { return 1500; }
  TNOXCursor* Execute() override {
    Run(false);
    return FResult;
  }
  bool SetBreakpoint(int32_t LineNumber) override { return Mark(LineNumber, true); }
  bool BreakpointSet(int32_t LineNumber) override {
    for (const auto& S : FStatements)
      if (S.Line == LineNumber) return S.Breakpoint;
    return false;
  }
  bool RemoveBreakpoint(int32_t LineNumber) override { return Mark(LineNumber, false); }
  void Debug() override {
    EndThread();
    FDebugging = true;
    FPaused = false;
    FStopped = false;
    FSignalled = false;
    FThread = std::thread([this] { ThreadBody(); });
  }
  TNOXCursor* GetDebugCursor() override { return FResult; }
  void Pause() override {
    CheckActive();
    std::lock_guard<std::mutex> Lock(FMutex);
    FPaused = true;
  }
  void StepOver() override {
    CheckActive();
    Signal();
  }
  void StepInto() override { CheckActive(); }
  void Resume() override {
    CheckActive();
    std::lock_guard<std::mutex> Lock(FMutex);
    FPaused = false;
    FSignalled = true;
    FWake.notify_one();
  }
  void Stop() override {
    CheckActive();
    StopThread();
  }
  void GetVariableNames(TNOXStringsList& VariableNames) override {
    CheckActive();
    VariableNames.Clear();
    VariableNames.Add(u"A");
    VariableNames.Add(u"B");
  }
  TNOXVariableData GetVariableData(const String& VariableName) override {
    if (VariableName == u"ABORT") throw ENOXAbortException(u"aborted");
    TNOXVariableData Data;
    Data.Name = VariableName;
    Data.VariableType = std::stoi(std::string(VariableName.begin() + 1, VariableName.end()));
    Data.Line = 3;
    Data.Column = 5;
    Data.DataType = u"INTEGER";
    Data.Count = 1;
    Data.Value = u"7";
    return Data;
  }

private:
  struct TStatement {
    int32_t Line;
    String Text;
    bool Breakpoint;
  };

  TNOXSessionManager& Session() { return FDatabase.SessionManager(); }
  void CheckActive() {
    if (!FDebugging.load()) throw ENOXException(ErrDebugger, FormatMsg(MsgDebugger, {u"Debugger not active"}));
  }
  bool Mark(int32_t LineNumber, bool Value) {
    for (auto& S : FStatements)
      if (S.Line == LineNumber) return S.Breakpoint = Value, true;
    return false;
  }
  void Signal() {
    std::lock_guard<std::mutex> Lock(FMutex);
    FSignalled = true;
    FWake.notify_one();
  }
  // The engine's WaitIfPaused: notify and wait on the auto-reset event when the run pauses here.
  void WaitIfPaused(const TStatement& S, const std::exception* Exception) {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (FStopped) return;
    }
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      if (!Session().OnDebugNotification || !(FPaused || S.Breakpoint || (Exception && WantDebugExceptions()))) return;
      FPaused = true;
    }
    Session().DebugNotification(S.Line, Exception, true);
    std::unique_lock<std::mutex> Lock(FMutex);
    FWake.wait(Lock, [this] { return FSignalled; });
    FSignalled = false;
  }
  bool StoppedNow() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FStopped;
  }
  // Runs the statements; False when stopped.
  bool Run(bool Debugged) {
    FResult = nullptr;
    for (const TStatement& S : FStatements) {
      if (Debugged) WaitIfPaused(S, nullptr);
      if (Debugged && StoppedNow()) return false;
      if (S.Text == u"FAIL") {
        ENOXException Failure(1001, u"The statement failed", S.Line, 1);
        if (Debugged) WaitIfPaused(S, &Failure);
        throw Failure;
      }
      if (S.Text.rfind(u"DOUBLE ", 0) == 0) {
        TNOXParamValue& X = ParamValues().FindByName(S.Text.substr(7));
        X.SetAsInteger(X.AsInteger() * 2);
      } else if (S.Text.rfind(u"RETURN ", 0) == 0) {
        FResult = FDatabase.OpenTable(u"", S.Text.substr(7), true, false);
      }
    }
    return true;
  }
  void ThreadBody() {
    bool Stopped = true;
    try {
      Stopped = !Run(true);
    } catch (const ENOXException& E) {
      if (!WantDebugExceptions()) Session().DebugNotification(E.ErrorLine(), &E, false);
    }
    FDebugging = false;
    Session().DebugCompletion(Stopped);
  }
  void StopThread() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FStopped = true;
      FPaused = true;
      FSignalled = true;
      FWake.notify_one();
    }
    EndThread();
  }
  void EndThread() {
    if (FThread.joinable()) FThread.join();
  }

  TNOXLocalDatabaseManager& FDatabase;
  std::vector<TStatement> FStatements;
  TNOXCursor* FResult = nullptr;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FSignalled = false;
  bool FPaused = false;
  bool FStopped = false;
  std::atomic<bool> FDebugging{false};
};

// Scripts of the fixture's database, run by fake scripts or by the engine's script manager.
class TScriptComponentTest : public TDataSetComponentTest {
protected:
  explicit TScriptComponentTest(bool FakeScripts = true) : FFakeScripts(FakeScripts) {}
  void SetUp() override {
    TDataSetComponentTest::SetUp();
    // The engine has started (and set its own script factory): fake scripts replace it until the
    // next start.
    if (FFakeScripts) {
      SetScriptPrepareFactory([](TNOXLocalDatabaseManager& Database, const String& Text) {
        return std::unique_ptr<TNOXScriptManager>(std::make_unique<TFakeScript>(Database, Text));
      });
    }
    AddTable(u"T", [](test::TTableBuilder& B) { test::AddPrimaryKey(B, u"T", {B.Column(u"Id", dtInteger)}); });
  }
  // A script of the fixture's database with the given lines (freed with the fixture).
  TNOXScript& NewScript(const std::vector<String>& Lines) {
    TNOXScript& Script = NewDBDataSet<TNOXScript>();
    Script.SetSQL(Lines);
    return Script;
  }

private:
  bool FFakeScripts;
};

}  // namespace nox::testing_support
