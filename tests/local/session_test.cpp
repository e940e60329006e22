// Opening, closing, settings, login, logout and the current-user stack of a local session.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "local_fixture.h"
#include "noxconfig.h"
#include "noxerror.h"
#include "noxexpr.h"
#include "noxlocalconfigmgr.h"
#include "noxlogmgr.h"
#include "noxusers.h"

namespace nox::test {

namespace {

constexpr char16_t BadCredentials[] = u"Login failed (The user name or password is incorrect)";

// A failed login logged as an error of "Login to Session" with its message.
bool IsLoginFailure(const TLoggedEvent& E, StringView Msg) {
  return E.Category == lcError && E.FunctionCode == fcLoginSession && E.ErrorCode == ErrLoginFailed &&
         E.Description == Msg;
}

}  // namespace

TEST_F(TLocalSessionTest, OpenOnAFreshFolderMakesTheFilesAndLogsTheLogin) {
  for (const char* Name : {"NOXConfig.NOXCfg", "NOXConfig.NOXLck", "NOXConfig.NOXLog"})
    EXPECT_TRUE(std::filesystem::exists(ToUtf8(Folder.File(Name)))) << Name;

  TNOXLogManager& Log = AdminSession->LogManager();
  TNOXLogEvent Event(&Log);
  Log.BeginRead();
  ASSERT_TRUE(Log.First(Event));
  Log.EndRead();
  EXPECT_EQ(Event.Category, lcInformation);
  EXPECT_EQ(Event.FunctionCode, fcLoginSession);
  EXPECT_EQ(Event.ErrorCode, 0);
  EXPECT_EQ(Event.Description, u"");
  EXPECT_EQ(Event.Version, 22500);
  EXPECT_EQ(Event.Build, 5);
  EXPECT_EQ(Event.ProductType, u"DUZOV");
  EXPECT_EQ(Event.UserName, AdminName);
  EXPECT_EQ(Event.ProcessName, u"host:1");
  EXPECT_EQ(Event.SessionID, AdminSession->Handle());
  EXPECT_EQ(Event.SessionName, u"Admin");
  EXPECT_EQ(Event.SessionDescription, u"Test session");
  EXPECT_GT(Event.DateTime, 0);
  // The configuration file carries the format version this engine reads back (the fixture's
  // second session read the user the first one added).
  EXPECT_EQ(AdminSession->Config().Version(), Engine.CatalogVersion());
  EXPECT_EQ(UserSession->Config().Version(), Engine.CatalogVersion());
}

TEST_F(TLocalSessionTest, AnEmptyConfigurationPathLeavesTheSessionClosed) {
  auto Session = NewSession();
  Session->LocalSettings().SetConfigPath(u"");
  EXPECT_EQ(ErrorOf(ErrLocalConfig, [&] { Session->Open(u"host:1", u"S", u""); }), u"The configuration path is empty");
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Initialized());
  // In memory the path is not needed.
  Session->LocalSettings().SetConfigMemory(true);
  Session->Open(u"host:1", u"S", u"");
  EXPECT_TRUE(Session->Opened());
}

TEST_F(TLocalSessionTest, AFailedOpenLeavesNothingOpen) {
  TTempFolder Damaged;
  {
    std::ofstream File(ToUtf8(Damaged.File("NOXConfig.NOXCfg")), std::ios::binary);
    File << std::string(120, 'x');
  }
  auto Session = NewSession();
  Session->LocalSettings().SetConfigPath(Damaged.File(""));
  EXPECT_THROW(Session->Open(u"host:1", u"S", u""), ENOXException);
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Initialized());
  // Nothing stays held: with the file gone the same session opens and logs in.
  std::filesystem::remove(ToUtf8(Damaged.File("NOXConfig.NOXCfg")));
  Session->Open(u"host:1", u"S", u"");
  Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  EXPECT_TRUE(Session->LoggedIn());
}

// Opening a session builds its configuration's built-in objects: the Administrator's first
// password costs no hash, on an existing configuration or on one the open creates and writes, and
// the created one's Administrator still logs in with the default password.
TEST_F(TLocalSessionTest, OpeningSessionsHashesNoPassword) {
  TTempFolder Fresh;
  const int64_t Before = PasswordHashesRun();
  for (const String& Path : {FolderPath(), FolderPath(), Fresh.File(""), Fresh.File("")}) {
    auto Session = NewSession();
    Session->LocalSettings().SetConfigPath(Path);
    Session->Open(u"host:1", u"S", u"");
    EXPECT_EQ(PasswordHashesRun(), Before) << ToUtf8(Path);
  }
  auto Session = NewSession();
  Session->LocalSettings().SetConfigPath(Fresh.File(""));
  Session->Open(u"host:1", u"S", u"");
  Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  EXPECT_TRUE(Session->LoggedIn());
}

TEST_F(TLocalSessionTest, NamesThatWouldLeaveTheirFolderAreRefused) {
  auto Session = NewSession();
  for (const String& Bad : {String(u"a/b"), String(u"a\\b"), String(u".."), String(u"a\0b", 3)}) {
    ErrorOf(ErrFileManager, [&] { Session->Open(Bad, u"S", u""); });
    ErrorOf(ErrFileManager, [&] { Session->Open(u"host:1", Bad, u""); });
    EXPECT_FALSE(Session->Opened());
    EXPECT_FALSE(Session->Initialized());
  }
}

TEST_F(TLocalSessionTest, OpenAndCloseAreIgnoredInTheWrongStateAndCloseLogsOut) {
  AdminSession->Open(u"other", u"Other", u"");
  EXPECT_EQ(AdminSession->Name(), u"Admin");

  UserSession->Close();
  EXPECT_FALSE(UserSession->Opened());
  EXPECT_FALSE(UserSession->LoggedIn());
  EXPECT_FALSE(UserSession->Initialized());
  UserSession->Close();
  EXPECT_EQ(ErrorOf(ErrNotOpen, [&] { UserSession->Login(PlainUserName, PlainUserPassword); }),
            u"The session User must be open in order to perform this operation (LOGIN)");

  const std::vector<TLoggedEvent> Events = LoggedEvents(*AdminSession);
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.back().FunctionCode, fcLogoutSession);
  EXPECT_EQ(Events.back().UserName, PlainUserName);

  // A closed session opens again.
  UserSession->Open(u"host:1", u"User", u"");
  UserSession->Login(PlainUserName, PlainUserPassword);
  EXPECT_TRUE(UserSession->LoggedIn());
}

TEST_F(TLocalSessionTest, SettingsChangeOnlyWhileTheSessionIsClosed) {
  EXPECT_EQ(ErrorOf(ErrEngineOpen, [&] { AdminSession->LocalSettings().SetConfigName(u"Other"); }),
            u"The Noxbase engine cannot be open when performing this operation (MODIFY ENGINE)");
  EXPECT_EQ(AdminSession->Settings().ConfigName(), u"NOXConfig");
  auto Session = NewSession();
  Session->LocalSettings().SetConfigName(u"Other");
  EXPECT_EQ(Session->Settings().ConfigName(), u"Other");
  // The engine's own settings are untouched by a session's copy.
  EXPECT_EQ(Engine.Settings().ConfigName(), u"NOXConfig");
}

TEST_F(TLocalSessionTest, BadCredentialsWithoutAHandlerFailAtOnce) {
  TNOXUser* Disabled = AddUser(*AdminSession, u"Dora", u"Dora-Secret1");
  AdminSession->ConfigManager().BeginUpdate();
  Disabled->SetDisabled(true);
  AdminSession->ConfigManager().EndUpdate();
  auto Session = OpenedSession(u"Tries");
  // Each password checked costs one hash, whether its name has a user who may log in or not (the
  // verifier that no password matches is made at the first check that needs it).
  ErrorOf(ErrLoginFailed, [&] { Session->Login(u"Nobody else", u"x"); });
  const struct {
    const char16_t* Name;
    const char16_t* Password;
    int64_t Hashes;
  } Cases[] = {{PlainUserName, u"wrong", 1}, {PlainUserName, u"ann-secret1", 1}, {u"", PlainUserPassword, 0},
               {PlainUserName, u"", 0},      {u"Nobody", u"x", 1},               {u"System", u"x", 1},
               {u"Dora", u"Dora-Secret1", 1}};
  for (const auto& Case : Cases) {
    const int64_t Before = PasswordHashesRun();
    EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { Session->Login(Case.Name, Case.Password); }), BadCredentials);
    EXPECT_EQ(PasswordHashesRun() - Before, Case.Hashes) << ToUtf8(Case.Name);
    EXPECT_FALSE(Session->LoggedIn());
    EXPECT_TRUE(IsLoginFailure(LoggedEvents(*Session).back(), BadCredentials));
  }
  // Trailing blanks of a password do not count.
  Session->Login(PlainUserName, String(PlainUserPassword) + u"  ");
  EXPECT_EQ(Session->CurrentUserName(), PlainUserName);
}

TEST_F(TLocalSessionTest, TheLoginHandlerGetsThreeAttemptsInAll) {
  auto Session = OpenedSession(u"Tries");
  int32_t Asked = 0;
  Session->OnLogin = [&](bool& Handled, String& Name, String& Password, bool&) {
    ++Asked;
    Handled = true;
    Name = PlainUserName;
    Password = u"wrong";
  };
  constexpr char16_t TooMany[] = u"Login failed (The maximum number of login attempts has been exceeded)";
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { Session->Login(u"", u""); }), TooMany);
  EXPECT_EQ(Asked, 3);
  EXPECT_TRUE(IsLoginFailure(LoggedEvents(*Session).back(), TooMany));
  // Credentials passed in count as the first attempt.
  Asked = 0;
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { Session->Login(PlainUserName, u"bad"); }), TooMany);
  EXPECT_EQ(Asked, 2);

  // The second attempt succeeds.
  Asked = 0;
  Session->OnLogin = [&](bool& Handled, String& Name, String& Password, bool&) {
    Handled = true;
    Name = PlainUserName;
    Password = ++Asked == 1 ? u"wrong" : PlainUserPassword;
  };
  Session->Login(u"", u"");
  EXPECT_EQ(Session->CurrentUserName(), PlainUserName);
}

// A login on a session that is logged in checks the password as a first login does, and a failed
// one leaves the session its user's: a wrong password fails and is logged, another user's name is
// refused, and a login handler gets the same three tries in all.
TEST_F(TLocalSessionTest, ALoginOnALoggedInSessionChecksThePassword) {
  TNOXLocalSessionManager& S = *UserSession;
  const int32_t AnnID = S.CurrentUserID();
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { S.Login(PlainUserName, u"wrong"); }), BadCredentials);
  EXPECT_TRUE(IsLoginFailure(LoggedEvents(S).back(), BadCredentials));
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { S.Login(AdminName, Engine.Settings().AdministratorPassword()); }),
            u"Login failed (The session is logged in as another user)");
  EXPECT_EQ(S.CurrentUserID(), AnnID);
  EXPECT_EQ(S.CurrentUserName(), PlainUserName);
  int32_t Asked = 0;
  S.OnLogin = [&](bool& Handled, String& Name, String& Password, bool&) {
    ++Asked;
    Handled = true;
    Name = PlainUserName;
    Password = u"wrong";
  };
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { S.Login(PlainUserName, u"bad"); }),
            u"Login failed (The maximum number of login attempts has been exceeded)");
  EXPECT_EQ(Asked, 2);
  S.OnLogin = nullptr;
  S.Login(PlainUserName, PlainUserPassword);
  EXPECT_EQ(S.CurrentUserID(), AnnID);
}

// A flag that one thread raises and another waits for, at most for a time.
class TSignal {
public:
  void Raise() {
    {
      std::lock_guard<std::mutex> Hold(FLock);
      FRaised = true;
    }
    FChanged.notify_all();
  }
  // Whether it was raised within Limit.
  bool WaitFor(std::chrono::seconds Limit) {
    std::unique_lock<std::mutex> Hold(FLock);
    return FChanged.wait_for(Hold, Limit, [&] { return FRaised; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FRaised = false;
};

// A login waiting for its handler's answer or for its password's hash holds no lock of the
// configuration: a change of the user's password completes meanwhile (the waits are bounded only
// so that a lock held there fails the test instead of hanging it). The handler then answers with
// the new password, which logs in; a hash of the old password under way when it changed logs
// nothing in, since the user becomes current only with the verifier that was checked.
TEST_F(TLocalSessionTest, ALoginWaitingForItsHandlerOrItsHashHoldsNoConfigurationLock) {
  TNOXUser* Ann = FindUser(&AdminSession->Config(), PlainUserName);
  const auto ChangePassword = [&](StringView Password) {
    AdminSession->ConfigManager().BeginUpdate();
    Ann->SetPassword(Password);
    AdminSession->ConfigManager().EndUpdate();
  };
  constexpr std::chrono::seconds Bound{10};
  {
    auto Session = OpenedSession(u"AtPrompt");
    TSignal AtPrompt, Changed;
    bool ChangedFirst = false;
    Session->OnLogin = [&](bool& Handled, String& Name, String& Password, bool&) {
      AtPrompt.Raise();
      ChangedFirst = Changed.WaitFor(Bound);
      Handled = true;
      Name = PlainUserName;
      Password = u"Ann-Secret2";
    };
    std::thread Login([&] { RunIgnoringFailure([&] { Session->Login(u"", u""); }); });
    EXPECT_TRUE(AtPrompt.WaitFor(Bound));
    ChangePassword(u"Ann-Secret2");
    Changed.Raise();
    Login.join();
    EXPECT_TRUE(ChangedFirst);
    EXPECT_TRUE(Session->LoggedIn());
  }
  // A first login, and a login again of the logged-in user, whose password changes while it is hashed.
  String Current = u"Ann-Secret2";
  int32_t Change = 3;
  for (const bool Again : {false, true}) {
    auto Session = OpenedSession(Again ? u"AgainAtGate" : u"AtGate");
    if (Again) Session->Login(PlainUserName, Current);
    TSignal AtGate, Changed;
    bool ChangedFirst = false;
    std::atomic<bool> Armed{true};
    SetPasswordHashHook([&](TNOXPasswordLane, const String&) {
      if (!Armed.exchange(false)) return;
      AtGate.Raise();
      ChangedFirst = Changed.WaitFor(Bound);
    });
    struct TUnhook {
      ~TUnhook() { SetPasswordHashHook({}); }
    } Unhook;
    String Error;
    const String Old = Current;
    std::thread Login([&] { Error = ErrorOf(ErrLoginFailed, [&] { Session->Login(PlainUserName, Old); }); });
    EXPECT_TRUE(AtGate.WaitFor(Bound));
    Current = u"Ann-Secret" + IntegerToStr(Change++);
    ChangePassword(Current);
    Changed.Raise();
    Login.join();
    EXPECT_TRUE(ChangedFirst);
    EXPECT_EQ(Error, BadCredentials) << Again;
    EXPECT_EQ(Session->LoggedIn(), Again);
    Session->Login(PlainUserName, Current);
    EXPECT_TRUE(Session->LoggedIn());
  }
}

TEST_F(TLocalSessionTest, AHandlerThatStopsAbortsTheLogin) {
  auto Session = OpenedSession(u"Tries");
  Session->OnLogin = [&](bool& Handled, String&, String&, bool& Continue) {
    Handled = true;
    Continue = false;
  };
  constexpr char16_t Aborted[] = u"Login failed (Login aborted)";
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { Session->Login(u"", u""); }), Aborted);
  EXPECT_TRUE(IsLoginFailure(LoggedEvents(*Session).back(), Aborted));
  // A handler that supplies nothing: the credentials are wrong.
  Session->OnLogin = [&](bool& Handled, String&, String&, bool&) { Handled = false; };
  EXPECT_EQ(ErrorOf(ErrLoginFailed, [&] { Session->Login(u"", u""); }), BadCredentials);
}

TEST_F(TLocalSessionTest, AUserWhoseLockFailsIsNotLoggedIn) {
  TNOXUser* Ann = FindUser(&AdminSession->Config(), PlainUserName);
  UserSession->Logout();
  AdminSession->ConfigLockManager().LockObject(Ann, ltExclusive, -1);
  auto Session = OpenedSession(u"Blocked");
  ErrorOf(ErrLock, [&] { Session->Login(PlainUserName, PlainUserPassword); });
  EXPECT_FALSE(Session->LoggedIn());
  EXPECT_EQ(Session->CurrentUserID(), 0);
  EXPECT_EQ(Session->CurrentUserName(), u"");
  const TLoggedEvent Failure = LoggedEvents(*Session).back();
  EXPECT_EQ(Failure.FunctionCode, fcLoginSession);
  EXPECT_EQ(Failure.ErrorCode, ErrLock);
  EXPECT_EQ(Failure.UserName, u"");

  AdminSession->ConfigLockManager().UnlockObject(Ann, ltExclusive);
  Session->Login(PlainUserName, PlainUserPassword);
  EXPECT_TRUE(Session->LoggedIn());
}

// A session whose event log cannot be written.
class TUnloggedSession : public TNOXLocalSessionManager {
public:
  using TNOXLocalSessionManager::TNOXLocalSessionManager;
  bool FailLog = false;

protected:
  void InitializeLogEvent() override {
    if (FailLog) throw std::runtime_error("log unavailable");
    TNOXLocalSessionManager::InitializeLogEvent();
  }
};

TEST_F(TLocalSessionTest, ALoginWhoseEventCannotBeWrittenLeavesNobodyLoggedInAndTheUserUnlocked) {
  TUnloggedSession Session(&Engine, false, true);
  Session.LocalSettings().SetConfigPath(FolderPath());
  Session.Open(u"host:1", u"Unlogged", u"");
  Session.FailLog = true;
  EXPECT_THROW(Session.Login(PlainUserName, PlainUserPassword), std::runtime_error);
  EXPECT_FALSE(Session.LoggedIn());
  EXPECT_EQ(Session.CurrentUserID(), 0);
  // The shared lock was given back: the administrator can lock the user exclusively.
  UserSession->Logout();
  TNOXUser* Ann = FindUser(&AdminSession->Config(), PlainUserName);
  EXPECT_TRUE(AdminSession->ConfigLockManager().LockObject(Ann, ltExclusive, -1));
  AdminSession->ConfigLockManager().UnlockObject(Ann, ltExclusive);
}

TEST_F(TLocalSessionTest, LogoutLogsTheUserThenForgetsIt) {
  const int32_t AnnID = UserSession->CurrentUserID();
  EXPECT_GT(AnnID, 0);
  UserSession->Logout();
  EXPECT_FALSE(UserSession->LoggedIn());
  EXPECT_EQ(UserSession->CurrentUserID(), 0);
  EXPECT_EQ(UserSession->CurrentUserName(), u"");
  const TLoggedEvent Logout = LoggedEvents(*UserSession).back();
  EXPECT_EQ(Logout.Category, lcInformation);
  EXPECT_EQ(Logout.FunctionCode, fcLogoutSession);
  EXPECT_EQ(Logout.UserName, PlainUserName);
  UserSession->Logout();
  EXPECT_EQ(ErrorOf(ErrNotLoggedIn, [&] { UserSession->CheckLoggedIn(u"CREATE USER u"); }),
            u"A user must be logged in in order to perform this operation (CREATE USER u)");
}

TEST_F(TLocalSessionTest, SystemWorkKeepsReportingTheLoggedInUser) {
  TNOXLocalSessionManager& S = *UserSession;
  TNOXUser* Ann = S.CurrentUser();
  TNOXUser* System = S.Config().GetSystemUser();
  EXPECT_FALSE(S.IsAdministrator());
  EXPECT_EQ(S.GetEffectiveUser(), nullptr);

  S.PushCurrentUser();
  S.SetCurrentUser(System);
  EXPECT_EQ(S.CurrentUser(), System);
  EXPECT_TRUE(S.IsSystemUser());
  EXPECT_TRUE(S.IsAdministrator());
  EXPECT_EQ(S.GetEffectiveUser(), Ann);
  EXPECT_EQ(S.CurrentUserName(), PlainUserName);
  S.PushCurrentUser();
  S.SetCurrentUser(nullptr);
  EXPECT_EQ(S.CurrentUserName(), PlainUserName);
  // An event written during system work names the logged-in user.
  S.LogEvent(lcInformation, 0, u"system work", 0);
  EXPECT_EQ(LoggedEvents(S).back().UserName, PlainUserName);
  S.PopCurrentUser();
  S.PopCurrentUser();
  S.PopCurrentUser();
  EXPECT_EQ(S.CurrentUser(), Ann);
  EXPECT_EQ(S.NumCurrentUsers(), 0);
  EXPECT_EQ(S.CurrentUserName(), PlainUserName);
  EXPECT_TRUE(AdminSession->IsAdministrator());
  EXPECT_TRUE(AdminSession->IsSystemUser(AdminSession->Config().GetSystemUser()));
  EXPECT_FALSE(AdminSession->IsSystemUser());
}

TEST_F(TLocalSessionTest, CloseForgetsSystemWorkLeftUnfinished) {
  TNOXLocalSessionManager& S = *UserSession;
  S.PushCurrentUser();
  S.SetCurrentUser(S.Config().GetSystemUser());
  S.Close();
  EXPECT_EQ(S.CurrentUser(), nullptr);
  EXPECT_EQ(S.NumCurrentUsers(), 0);
  // The users of the closed configuration are gone: nothing of them may be reported again.
  S.Open(u"host:1", u"User", u"");
  S.Login(PlainUserName, PlainUserPassword);
  EXPECT_EQ(S.GetEffectiveUser(), nullptr);
  EXPECT_EQ(S.CurrentUserName(), PlainUserName);
}

TEST_F(TLocalSessionTest, TheEngineFindsTheSessionByItsHandle) {
  TNOXEngineSessionManager* Found = nullptr;
  ASSERT_TRUE(Engine.FindSessionManager(UserSession->Handle(), Found, false, 0, 0, false));
  EXPECT_EQ(Found, static_cast<TNOXEngineSessionManager*>(UserSession.get()));
  EXPECT_EQ(Found->Name(), u"User");
}

}  // namespace nox::test
