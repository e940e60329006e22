#include "local_fixture.h"

#include "noxconfig.h"
#include "noxlocalconfigmgr.h"
#include "noxlogmgr.h"
#include "noxusers.h"

namespace nox::test {

void TLocalSessionTest::SetUp() {
  AdminSession = OpenedSession(u"Admin");
  AdminSession->Login(AdminName, Engine.Settings().AdministratorPassword());
  AddUser(*AdminSession, PlainUserName, PlainUserPassword);
  UserSession = OpenedSession(u"User");
  UserSession->Login(PlainUserName, PlainUserPassword);
}

std::unique_ptr<TNOXLocalSessionManager> TLocalSessionTest::NewSession() {
  auto Session = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
  Session->LocalSettings().SetConfigPath(FolderPath());
  return Session;
}

std::unique_ptr<TNOXLocalSessionManager> TLocalSessionTest::OpenedSession(const String& SessionName) {
  auto Session = NewSession();
  Session->Open(u"host:1", SessionName, u"Test session");
  return Session;
}

TNOXUser* TLocalSessionTest::AddUser(TNOXLocalSessionManager& Session, StringView Name, StringView Password) {
  TNOXConfig& Config = Session.Config();
  Session.ConfigManager().BeginUpdate();
  auto User = std::make_unique<TNOXUser>(&Config);
  User->SetName(Name);
  User->SetPassword(Password);
  User->SetLockSlot(Config.GetNewUserLockSlot());
  Config.Users().Add(User.get());
  Session.ConfigManager().EndUpdate();
  return User.release();
}

std::vector<TLoggedEvent> TLocalSessionTest::LoggedEvents(TNOXLocalSessionManager& Session) {
  std::vector<TLoggedEvent> Events;
  TNOXLogManager& Log = Session.LogManager();
  TNOXLogEvent Event(&Log);
  Log.BeginRead();
  for (bool More = Log.First(Event); More; More = Log.Next(Event))
    Events.push_back({Event.Category, Event.FunctionCode, Event.ErrorCode, Event.Description, Event.UserName});
  Log.EndRead();
  return Events;
}

}  // namespace nox::test
