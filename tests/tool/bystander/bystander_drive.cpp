// Makes the drive of an installation that stands by while the test suite runs
// (scripts/bystander-check.sh): the database server's settings file exactly as the Servers page's
// reset writes it (every address, the default port), and a configuration made through the tool's
// own local session, holding two databases with a table and rows each.
//
// Usage: zep_bystander_drive DRIVE   (DRIVE must exist; exit 1 with the reason on stderr)
#include <cstdio>
#include <filesystem>

#include "ZEPToolsMain.h"
#include "ZEPToolsServerFiles.h"
#include "ZEPToolsSettings.h"
#include "noxcomps.h"
#include "noxdatabase.h"
#include "noxsession.h"

namespace {

// Creates database Name in Folder of Session's configuration with a table of two rows.
void CreateDatabase(nox::TNOXSession& Session, const nox::String& Name, const nox::String& Folder) {
  Session.Execute(u"CREATE DATABASE " + nox::TNOXEngine::QuotedSQLIdent(Name) + u" PATH " +
                  nox::TNOXEngine::QuotedSQLStr(Folder) + u" DESCRIPTION " + nox::TNOXEngine::QuotedSQLStr(Name));
  nox::TNOXDatabase Database(nullptr);
  Database.SetSessionName(Session.SessionName());
  Database.SetDatabaseName(Name + u"Component");
  Database.SetDatabase(Name);
  Database.Open();
  Database.Execute(u"CREATE TABLE People (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  Database.Execute(u"INSERT INTO People (Id, Name) VALUES (1, 'Ann'), (2, 'Bob')");
  Database.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zep_bystander_drive DRIVE\n", stderr);
    return 2;
  }
  try {
    const nox::String Drive = nox::FromUtf8(argv[1]);
    const nox::String Data = Drive + u"/ZEP-HRW/Data";
    for (const char16_t* Folder : {u"/ZEP-HRW/Data", u"/ZEP-HRW/Servers", u"/ZEP-HRW/Temp"})
      std::filesystem::create_directories(nox::ToUtf8(Drive + Folder));
    const zep::TToolSettings Settings = zep::DefaultToolSettings();
    zep::WriteServerIniFile(zep::ServerIniFileName(Drive), zep::ServerIniBytes(Drive, Settings.Signature));
    // The engine as the tool starts it: a client whose local sessions bring their own settings.
    nox::TNOXEngine Engine(nullptr);
    Engine.SetEngineType(nox::etClient);
    Engine.SetUseLocalSessionEngineSettings(true);
    Engine.SetSignature(Settings.Signature);
    Engine.SetEncryptionPassword(Settings.EncryptionPassword);
    Engine.SetActive(true);
    nox::TNOXSession Session(nullptr);
    Session.SetSessionName(u"Bystander");
    zep::SetLocalSessionSettings(Session, Settings);
    Session.SetLocalConfigName(u"ZEP");
    Session.SetLocalCatalogName(u"ZEP");
    Session.SetLocalConfigPath(Data);
    Session.SetSessionType(nox::stLocal);
    Session.Open();
    CreateDatabase(Session, u"Members", Data + u"/Members");
    CreateDatabase(Session, u"Giving", Data + u"/Giving");
    Session.Close();
    Engine.SetActive(false);
    return 0;
  } catch (const nox::Exception& E) {
    std::fprintf(stderr, "zep_bystander_drive: %s\n", nox::ToUtf8(E.Message()).c_str());
  } catch (const std::exception& E) {
    std::fprintf(stderr, "zep_bystander_drive: %s\n", E.what());
  }
  return 1;
}
