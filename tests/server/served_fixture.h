// What the end-to-end server tests share: a configuration served by the ZEPServer program on
// 127.0.0.1 at a free port (its settings file, the program as a child), an engine component that
// read the same file (so local and remote sessions of the test speak the server's settings), and
// SQL through an engine session of either kind: a database opened for the helper's life, prepared
// statements freed with their handles, result rows read as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZEPServerIni.h"
#include "noxcomps.h"
#include "noxcursor.h"
#include "noxdatabasemgr.h"
#include "noxlocalsession.h"
#include "noxremote.h"
#include "noxsessionmgr.h"
#include "noxstring.h"
#include "noxvalue.h"
#include "server_fixture.h"

namespace zep::testing_support {

// A prepared statement of a database, freed (and so released on the server) with the pointer.
struct TStatementFree {
  nox::TNOXDatabaseManager* Database;
  void operator()(nox::TNOXStatementManager* Statement) const {
    Database->StatementManagers().RemoveObject(Statement, true);
    delete Statement;
  }
};
using TStatement = std::unique_ptr<nox::TNOXStatementManager, TStatementFree>;
using TRows = std::vector<std::vector<std::string>>;

// A database of Session opened shared while the object lives.
class TSqlDatabase {
public:
  TSqlDatabase(nox::TNOXSessionManager& Session, const nox::String& Name)
      : FSession(Session), FDatabase(Session.OpenDatabase(Name, nox::ltShared)) {}
  ~TSqlDatabase() {
    try {
      FSession.CloseDatabase(FDatabase);
    } catch (...) {
      // The session may have lost its server: the close frees what it holds either way.
    }
  }
  TSqlDatabase(const TSqlDatabase&) = delete;
  TSqlDatabase& operator=(const TSqlDatabase&) = delete;

  nox::TNOXDatabaseManager& Database() { return *FDatabase; }
  TStatement Prepare(nox::StringView Sql) { return TStatement(FDatabase->PrepareStatement(nox::String(Sql)), {FDatabase}); }
  // Prepares and runs Sql once; a result cursor is freed at once.
  void Run(nox::StringView Sql) {
    TStatement Statement = Prepare(Sql);
    std::unique_ptr<nox::TNOXCursor> Cursor(Statement->Execute());
  }
  // Every row of Sql's result, each visible column as text ("NULL" for a null).
  TRows Rows(nox::StringView Sql) {
    TStatement Statement = Prepare(Sql);
    std::unique_ptr<nox::TNOXCursor> Cursor(Statement->Execute());
    return CursorRows(*Cursor);
  }

  // Every row of Cursor from its first, each visible column as text.
  static TRows CursorRows(nox::TNOXCursor& Cursor) {
    TRows Rows;
    std::unique_ptr<nox::TNOXCursorRow> Row = Cursor.CreateRow(false);
    const std::vector<int32_t> Visible = VisibleColumns(Cursor);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.ReadCurrentRow(*Row);
      std::vector<std::string>& Texts = Rows.emplace_back();
      for (int32_t C : Visible) {
        const nox::TNOXValue& Value = Row->Values()[C];
        Texts.push_back(Value.Null() ? "NULL" : nox::ToUtf8(Value.AsString()));
      }
    }
    return Rows;
  }

  // The row positions of the columns Cursor shows, in select-list order.
  static std::vector<int32_t> VisibleColumns(nox::TNOXCursor& Cursor) {
    std::vector<int32_t> Visible;
    nox::TNOXCursorColumns& Mapped = Cursor.CursorColumns();
    for (int32_t C = 0; C < Mapped.Count(); ++C) Visible.push_back(Mapped.GetCursorColumn(C)->SourceColumn()->Position());
    if (!Visible.empty()) return Visible;
    for (int32_t C = 0; C < Cursor.Columns().Count(); ++C)
      if (!Cursor.Columns().GetColumn(C)->Hidden()) Visible.push_back(C);
    return Visible;
  }

private:
  nox::TNOXSessionManager& FSession;
  nox::TNOXDatabaseManager* FDatabase;
};

// A remote session to the server on 127.0.0.1 at Port, open and logged in as the Administrator
// with Password, by default the one of Engine's settings (no pings, replies awaited up to 60 s).
inline std::unique_ptr<nox::TNOXRemoteSessionManager> RemoteLogin(nox::TNOXEngineManager& Engine, int Port,
                                                                 const nox::String& SessionName,
                                                                 const nox::String& Password = {}) {
  auto Session = std::make_unique<nox::TNOXRemoteSessionManager>(&Engine, false);
  Session->SetAddress(u"127.0.0.1");
  Session->SetPort(Port);
  Session->SetPing(false);
  Session->SetTimeout(60);
  Session->Open(u"e2e:" + nox::IntegerToStr(int32_t(getpid())), SessionName, u"end-to-end test");
  Session->Login(u"Administrator", Password.empty() ? Engine.Settings().AdministratorPassword() : Password);
  return Session;
}

// A temporary drive whose configuration the ZEPServer program serves on 127.0.0.1 at a port that
// was free when the object was made, with the tool's settings file otherwise; and an engine
// component that read the same file (client type), for the test's own sessions.
class TServedConfiguration {
public:
  TServedConfiguration() : FPort(FreeLoopbackPort()) {
    std::filesystem::create_directories(FDrive.Path() + "/ZEP-HRW/Temp");
    std::vector<std::string> Lines = ToolServerIniLines(FDrive.Path());
    Lines = WithKey(Lines, "Server Address", "127.0.0.1");
    Lines = WithKey(Lines, "Server Port", std::to_string(FPort));
    FIniFile = WriteIni(FDrive.Servers() + "/ZEPServer.ini", Lines);
    TZEPServerIni::Read(FIniFile).ApplyTo(FEngine);
    FEngine.Open();
  }
  ~TServedConfiguration() { FEngine.Close(); }

  int Port() const { return FPort; }
  const std::string& IniFile() const { return FIniFile; }
  const TServerDrive& Drive() const { return FDrive; }
  nox::TNOXEngineManager& Engine() const { return FEngine.Handle(); }
  nox::String AdministratorPassword() const { return FEngine.Handle().Settings().AdministratorPassword(); }

  // Starts the program on the settings file with a ready pipe (not waiting for it).
  std::unique_ptr<TServerChild> StartServer() const {
    return std::make_unique<TServerChild>(ZEP_SERVER_BINARY, std::vector<std::string>{"--ini", FIniFile}, "pipe");
  }
  // A remote session to the server, open and logged in as the Administrator with Password (by
  // default the right one; no pings).
  std::unique_ptr<nox::TNOXRemoteSessionManager> Remote(const nox::String& SessionName,
                                                        const nox::String& Password = {}) const {
    return RemoteLogin(FEngine.Handle(), FPort, SessionName, Password);
  }
  // A local session of the same configuration, open and logged in as the Administrator.
  std::unique_ptr<nox::TNOXLocalSessionManager> Local() const {
    auto Session = std::make_unique<nox::TNOXLocalSessionManager>(&FEngine.Handle(), false, true);
    Session->Open(u"e2e:local", u"Local", u"end-to-end test");
    Session->Login(u"Administrator", AdministratorPassword());
    return Session;
  }

private:
  TServerDrive FDrive;
  int FPort;
  std::string FIniFile;
  mutable nox::TNOXEngine FEngine{nullptr};
};

}  // namespace zep::testing_support
