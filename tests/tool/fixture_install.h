// A fixture installation for the tool's window: a fresh temporary drive with "ZEP-HRW/Data" and
// databases registered in its configuration through the window's own configuration session. The
// window tests and the screenshot program share it (no GoogleTest here).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZEPToolsMain.h"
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

}  // namespace zep::test
