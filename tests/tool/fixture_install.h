// A fixture installation for the tool's window: a fresh temporary drive with "ZEP-HRW/Data" and
// databases registered in its configuration through the window's own configuration session; the
// built database server linked into its Servers folder and its settings file on a free port. The
// window tests and the screenshot program share it (no GoogleTest here).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZEPToolsMain.h"
#include "free_port.h"
#include "ZEPToolsServerFiles.h"
#include "noxcomps.h"
#include "noxsession.h"

namespace zep::test {

// A fresh folder that is removed with its contents.
class TToolDrive {
public:
  TToolDrive() {
    char Template[] = "/tmp/zepdriveXXXXXX";
    FPath = mkdtemp(Template);
    std::filesystem::create_directories(FPath + "/ZEP-HRW/Data");
  }
  ~TToolDrive() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TToolDrive(const TToolDrive&) = delete;
  TToolDrive& operator=(const TToolDrive&) = delete;
  String Path() const { return nox::FromUtf8(FPath); }

private:
  std::string FPath;
};

// The bytes of FileName (none when it cannot be read).
inline std::string FileBytes(const std::string& FileName) {
  std::ifstream File(FileName, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

// One database of the fixture: its name, path and description.
struct TFixtureDatabase {
  String Name, Path, Description;
};

// Connects Form's configuration session locally (the configuration is made when missing), creates
// Databases by SQL and closes the session again.
inline void CreateFixtureDatabases(TZEPToolsMainForm& Form, const std::vector<TFixtureDatabase>& Databases) {
  Form.ZEPSession->SetLocalConfigPath(Form.Drive() + u"/ZEP-HRW/Data");
  Form.ZEPSession->SetSessionType(nox::stLocal);
  Form.ZEPSession->Open();
  for (const TFixtureDatabase& Database : Databases)
    Form.ZEPSession->Execute(u"CREATE DATABASE " + nox::TNOXEngine::QuotedSQLIdent(Database.Name) + u" PATH " +
                             nox::TNOXEngine::QuotedSQLStr(Database.Path) + u" DESCRIPTION " +
                             nox::TNOXEngine::QuotedSQLStr(Database.Description));
  Form.ZEPSession->Close();
}

// Links Host (the built database server) as Drive + "/ZEP-HRW/Servers/ZEPServer.Exe", as ./run
// does; the Servers folder is made at mode 0755 (services refuse a folder others may write).
inline void LinkServerHost(const String& Drive, const std::string& Host) {
  const std::string Servers = nox::ToUtf8(Drive) + "/ZEP-HRW/Servers";
  std::filesystem::create_directories(Servers);
  chmod(Servers.c_str(), 0755);
  std::filesystem::remove(Servers + "/ZEPServer.Exe");
  std::filesystem::create_symlink(Host, Servers + "/ZEPServer.Exe");
}

// Moves the database server's reset settings file on Drive from port 12010 to a free port, which
// it answers (0 when the file holds no such line).
inline int32_t ServeOnFreePort(const String& Drive) {
  const String FileName = ServerIniFileName(Drive);
  std::string Text = FileBytes(nox::ToUtf8(FileName));
  const std::string Default = "\r\nServer Port=12010\r\n";
  const size_t At = Text.find(Default);
  const int32_t Port = zep::testing_support::FreeLoopbackPort();
  if (At == std::string::npos || Port == 0) return 0;
  Text.replace(At, Default.size(), "\r\nServer Port=" + std::to_string(Port) + "\r\n");
  WriteServerIniFile(FileName, Text);
  return Port;
}

}  // namespace zep::test
