// The local session's event log and the files of its configuration.
#include <stdexcept>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlogmgr.h"
#include "noxstring.h"
#include "noxusers.h"

namespace nox::test {

// Checks what a session writes to its event log, which user an event names, how a failing log
// reaches the caller, and how file names follow from the settings. The log tests raise events
// through LogException, LogEvent or Login and read them back with LoggedEvents, comparing the last
// entry or the count before and after. The error code decides the outcome: a row lock adds
// nothing, a modified or not visible row gives a warning, a failed login gives an error. The last
// two tests need no log: they compare paths built from LocalSettings and the contents of two
// in-memory configurations.
TEST_F(TLocalSessionTest, ExceptionsAreLoggedByTheirCode) {
  const size_t Before = LoggedEvents(*UserSession).size();
  // The count is compared here rather than the last entry, because an event that is skipped leaves
  // the previous entry at the end of the log.
  UserSession->LogException(ENOXException(ErrRowLock, u"row lock"), 230);
  EXPECT_EQ(LoggedEvents(*UserSession).size(), Before);

  const struct {
    int32_t Code;
    int32_t Category;
  } Cases[] = {{ErrRowModified, lcWarning}, {ErrRowNotVisible, lcWarning}, {ErrLoginFailed, lcError}};
  for (const auto& Case : Cases) {
    UserSession->LogException(ENOXException(Case.Code, u"text"), 236);
    const TLoggedEvent E = LoggedEvents(*UserSession).back();
    EXPECT_EQ(E.Category, Case.Category) << Case.Code;
    EXPECT_EQ(E.ErrorCode, Case.Code);
    EXPECT_EQ(E.FunctionCode, 236);
    EXPECT_EQ(E.Description, u"text");
  }
  // A warning stays a warning when it is logged as an error by a caller.
  UserSession->LogEvent(lcError, 236, u"asked as error", ErrRowModified);
  EXPECT_EQ(LoggedEvents(*UserSession).back().Category, lcWarning);

  // An exception from outside the engine carries no engine code, so it is filed as an error under
  // ErrOther, with its what() text as the description.
  UserSession->LogException(std::runtime_error("not an engine error"), 33);
  const TLoggedEvent Other = LoggedEvents(*UserSession).back();
  EXPECT_EQ(Other.Category, lcError);
  EXPECT_EQ(Other.ErrorCode, ErrOther);
  EXPECT_EQ(Other.Description, u"not an engine error");
}

TEST_F(TLocalSessionTest, OnlyTheChosenCategoriesAreLogged) {
  auto Session = NewSession();
  // The setting is a bit mask with one bit per category, at the position given by the category's
  // value, so this mask lets only errors through.
  Session->LocalSettings().SetLogCategories(1 << lcError);
  Session->Open(u"host:1", u"Errors", u"");
  // Counted after Open, so that anything logged while opening stays out of the comparison. The
  // login, the information event and the warning must then leave the count unchanged, and the
  // failed-login error raises it by exactly one.
  const size_t Before = LoggedEvents(*Session).size();
  Session->Login(PlainUserName, PlainUserPassword);
  Session->LogEvent(lcInformation, 1, u"info", 0);
  Session->LogException(ENOXException(ErrRowModified, u"warning"), 236);
  EXPECT_EQ(LoggedEvents(*Session).size(), Before);
  Session->LogException(ENOXException(ErrLoginFailed, u"error"), 3);
  EXPECT_EQ(LoggedEvents(*Session).size(), Before + 1);
}

TEST_F(TLocalSessionTest, EventsNameTheLoggedInUserAlsoWhileSystemWorkRuns) {
  const auto LoggedUser = [&] {
    UserSession->LogEvent(lcError, 1, u"event", 0);
    return LoggedEvents(*UserSession).back().UserName;
  };
  EXPECT_EQ(LoggedUser(), PlainUserName);
  // Two nested pushes replace the current user first by the System user and then by no user at
  // all. The event must still carry the name given at login, so the log cannot take it from the
  // current user. Each push needs its own pop to get back to the plain user.
  UserSession->PushCurrentUser();
  UserSession->SetCurrentUser(UserSession->Config().GetSystemUser());
  UserSession->PushCurrentUser();
  UserSession->SetCurrentUser(nullptr);
  EXPECT_EQ(LoggedUser(), PlainUserName);
  UserSession->PopCurrentUser();
  UserSession->PopCurrentUser();
  EXPECT_EQ(LoggedUser(), PlainUserName);
  UserSession->Logout();
  UserSession->Login(AdminName, Engine.Settings().AdministratorPassword());
  EXPECT_EQ(LoggedUser(), AdminName);
}

// A session whose event log cannot be written.
class TBrokenLogSession : public TNOXLocalSessionManager {
public:
  using TNOXLocalSessionManager::TNOXLocalSessionManager;

protected:
  // Makes logging through this session fail with ErrUpdate, a code different from the ones
  // reported below, so a test can tell which of the two errors came out.
  void InitializeLogEvent() override { throw ENOXException(ErrUpdate, u"log write failed"); }
};

TEST_F(TLocalSessionTest, AFailedLogWriteNeverReplacesTheExceptionItReports) {
  TBrokenLogSession Session(&Engine, false, true);
  Session.LocalSettings().SetConfigPath(FolderPath());
  Session.Open(u"host:1", u"Broken", u"");
  // LogException reports an error that is already under way, so a failure of its own must be
  // swallowed, for engine and standard exceptions alike.
  EXPECT_NO_THROW(Session.LogException(ENOXException(ErrLoginFailed, u"reported"), 3));
  EXPECT_NO_THROW(Session.LogException(std::runtime_error("reported"), 3));
  // The login's own error reaches the caller, not the log's.
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { Session.Login(PlainUserName, u"wrong"); }),
            u"Login failed (The user name or password is incorrect)");
}

TEST_F(TLocalSessionTest, ALogThatCannotBeWrittenIsNamedByItsFile) {
  // A log found read-only (a read-only installation) refuses the event and names itself.
  UserSession->LogManager().Log()->SetReadOnly(true);
  // A direct LogEvent does pass the failure on, unlike LogException. The message names the log
  // twice: by configuration name plus extension, and by the full path in the parentheses.
  const String LogFile = UserSession->LogManager().GetFullFileName();
  EXPECT_EQ(ErrorOf(ErrUpdate, [&] { UserSession->LogEvent(lcError, 1, u"event", 0); }),
            u"There was an error updating the log " + UserSession->LocalSettings().ConfigName() +
                UserSession->LocalSettings().LogExtension() + u" (The file is read-only: " + LogFile + u")");
}

TEST_F(TLocalSessionTest, ConfigurationFilesLieWhereTheSettingsSay) {
  auto Session = NewSession();
  // The separator is added only where the path lacks one, so both spellings give the same file
  // name. With the configuration in memory the folder is dropped, although the path is still set.
  Session->LocalSettings().SetConfigPath(u"/data/cfg");
  EXPECT_EQ(ConfigFullFileName(*Session, u"F.NOXCfg"), u"/data/cfg/F.NOXCfg");
  Session->LocalSettings().SetConfigPath(u"/data/cfg/");
  EXPECT_EQ(ConfigFullFileName(*Session, u"F.NOXCfg"), u"/data/cfg/F.NOXCfg");
  Session->LocalSettings().SetConfigMemory(true);
  EXPECT_EQ(ConfigFullFileName(*Session, u"F.NOXCfg"), u"F.NOXCfg");
}

TEST_F(TLocalSessionTest, IsolatedMemorySessionsKeepConfigurationsOfTheirOwn) {
  std::unique_ptr<TNOXLocalSessionManager> Sessions[2];
  for (auto& Session : Sessions) {
    Session = NewSession();
    Session->LocalSettings().SetConfigMemory(true);
    // Isolation puts the session's handle into the path as a folder. With handle 7, the
    // configuration would be host:1/7/Mem/NOXConfig.NOXCfg, which keeps two sessions with the same
    // host and configuration name apart.
    Session->LocalSettings().SetConfigMemorySessionIsolation(true);
    Session->Open(u"host:1", u"Mem", u"");
    Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  }
  EXPECT_NE(Sessions[0]->ConfigLockManager().GetFullFileName(), Sessions[1]->ConfigLockManager().GetFullFileName());
  EXPECT_NE(Sessions[0]->ConfigManager().GetFullFileName(), Sessions[1]->ConfigManager().GetFullFileName());
  EXPECT_EQ(Sessions[0]->ConfigManager().GetFullFileName(),
            u"host:1/" + IntegerToStr(Sessions[0]->Handle()) + u"/Mem/NOXConfig.NOXCfg");
  EXPECT_EQ(Sessions[0]->ConfigManager().GetFullBackupCopyFileName(),
            u"host:1/" + IntegerToStr(Sessions[0]->Handle()) + u"/Mem/NOXConfig.NOXCfg.Old");
  // The session's Configuration database lies in the same folders.
  EXPECT_EQ(Sessions[0]->Config().ConfigDatabase()->Path(),
            u"host:1/" + IntegerToStr(Sessions[0]->Handle()) + u"/Mem/Configuration");
  // A user added in one is unknown to the other.
  AddUser(*Sessions[0], u"Memo", u"Memo-Secret1");
  EXPECT_NE(FindUser(&Sessions[0]->Config(), u"Memo"), nullptr);
  // The second session reads its configuration again before the lookup; otherwise the missing user
  // could merely mean that its copy was out of date.
  Sessions[1]->ConfigManager().BeginRead();
  EXPECT_EQ(FindUser(&Sessions[1]->Config(), u"Memo"), nullptr);
  Sessions[1]->ConfigManager().EndRead();
}

}  // namespace nox::test
