// The session component: connecting and its failures, settings, engine settings, auto-sessions,
// the database list, store copies and CRC, the mixed session's remote stores and remote sessions
// against the remote tests' scripted server.
#include <gtest/gtest.h>

#include "fakeserver.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxmixedsession.h"
#include "noxremote.h"
#include "noxstores.h"
#include "noxstreamwrapper.h"
#include "noxstring.h"
#include "session_fixtures.h"

namespace nox {
namespace {

using testing_support::ComponentErrorCode;
using testing_support::DatabaseErrorText;
using testing_support::TSessionComponentTest;

constexpr char16_t OpenSessionText[] = u"Cannot perform this operation on an open session";

// The store of a scripted remote session: lists one file, counts the listings and records a
// deletion and the last file written.
class TScriptedRemoteStore : public TNOXStoreManager {
public:
  // Clears the list before adding, so repeated listings still leave exactly one file. The counter
  // lets a test prove that an operation ran without asking for a listing.
  void RefreshFiles(const String&) override {
    ++Listings;
    FilesList().Clear();
    auto File = std::make_unique<TNOXStoreFile>();
    File->SetName(u"remote.bin");
    FilesList().AddStoreFile(std::move(File));
  }
  int64_t BeginReadFile(const String&) override { return 0; }
  int32_t ReadFile(TNOXMemoryStream&, int32_t) override { return 0; }
  void CancelReadFile() override {}
  void EndReadFile() override {}
  // Records the name when the write begins, so a test can check it without sending data, and a
  // later cancel does not clear it.
  void BeginWriteFile(const String& FileToWrite) override { Written = FileToWrite; }
  int32_t WriteFile(TNOXMemoryStream&, int32_t) override { return 0; }
  void CancelWriteFile() override {}
  void EndWriteFile() override {}
  // Shares Written with BeginWriteFile, so the field holds the target of whichever call came last.
  // The source name is dropped.
  void CopyFile(const String&, const String& NewFileName) override { Written = NewFileName; }
  void RenameFile(const String&, const String&) override {}
  void DeleteFile(const String& FileToDelete) override { Deleted = FileToDelete; }
  String Deleted;
  String Written;
  // Only ever grows. Compare it with a value saved earlier in the test rather than with a fixed
  // number.
  int32_t Listings = 0;
};

// A remote session that connects to nothing; each step can be told to fail with its own code.
class TScriptedRemoteSession : public TNOXRemoteSessionBase {
public:
  // Keeps references to the two error codes, not copies. The caller's variables must therefore
  // outlive this session, and a change to them takes effect at the next Login or Logout.
  TScriptedRemoteSession(TNOXEngineManager* Engine, int32_t& ALoginError, int32_t& ALogoutError)
      : TNOXRemoteSessionBase(Engine, false), FLoginError(ALoginError), FLogoutError(ALogoutError) {}
  TNOXEngineManagerSettings& RemoteSettings() override { return *FSettings; }
  void SetEncrypted(bool) override {}
  void SetCompression(int32_t Value) override { Compression = Value; }
  void SetHost(const String&) override {}
  void SetAddress(const String&) override {}
  void SetPort(int32_t) override {}
  void SetService(const String&) override {}
  void SetTracing(bool) override {}
  void SetConnectionTimeout(int32_t) override {}
  void SetPing(bool) override {}
  void SetPingInterval(int32_t) override {}
  void SetTimeout(int32_t) override {}
  int32_t ServerHandle() override { return 7; }
  // Together with build 2 below, the component shows 30000 as "3.00 Build 2", so changing either
  // number changes the text a test expects.
  int64_t ServerEngineVersion() override { return 30000; }
  int32_t ServerEngineBuild() override { return 2; }
  String GetRemoteServerName() override { return u"srv"; }
  String GetRemoteServerDescription() override { return String(); }
  double GetRemoteDateTime() override { return 0; }
  double GetRemoteUTCDateTime() override { return 0; }
  TNOXParamValues& ParamValues() override { return FParams; }
  void CallServerProcedure(const String&) override {}
  int32_t CharacterSet() override { return csUnicode; }
  String CurrentUserName() override { return String(); }
  uint32_t GetTicks() override { return 0; }
  uint32_t TicksBetween(uint32_t, uint32_t) const override { return 0; }
  String GetCollationName(int32_t) override { return String(); }
  // Throws before it records anything, so after a refused login LoggedIn is still false and both
  // credentials are empty. A code of 0 means success.
  void Login(const String& UserName, const String& Password) override {
    if (FLoginError) throw ENOXException(FLoginError, u"login refused");
    LoggedIn = true;
    LoginUser = UserName;
    LoginPassword = Password;
  }
  // A failing logout leaves LoggedIn true, so the component has to reach its disconnected state
  // without any help from this side.
  void Logout() override {
    if (FLogoutError) throw ENOXException(FLogoutError, u"logout failed");
    LoggedIn = false;
  }
  TNOXDatabaseManager* OpenDatabase(const String&, TNOXLockType) override { return nullptr; }
  // Only the store "there" exists on this server.
  TNOXStoreManager* OpenStore(const String& StoreName, TNOXLockType StoreLockType, bool) override {
    // Throws before Store.Open runs, so a refused name leaves the store closed.
    if (StoreName != u"there") throw ENOXException(ErrStore, u"no such store");
    Store.Open(StoreLockType);
    // Points to a member, so the store stays owned by this session and is valid only as long as
    // the session is.
    return &Store;
  }

  // Starts outside the 0 to 9 range that the component clamps to, so a value that was never
  // forwarded cannot pass for a real one.
  int32_t Compression = -1;
  bool LoggedIn = false;
  String LoginUser;
  String LoginPassword;
  TScriptedRemoteStore Store;

private:
  std::unique_ptr<TNOXEngineManagerSettings> FSettings = std::make_unique<TNOXEngineManagerSettings>(nullptr);
  TNOXParamValues FParams{csUnicode};
  int32_t& FLoginError;
  int32_t& FLogoutError;
};

// Runs the session component against TScriptedRemoteSession instead of a network connection.
// Session starts as a remote session; tests of a local session with remote stores switch it back
// to stLocal first.
class TSessionRemoteTest : public TSessionComponentTest {
protected:
  void SetUp() override {
    // Must come first: it sets the engine's configuration path before the engine starts below, and
    // it makes the Session used at the end.
    TSessionComponentTest::SetUp();
    // Started first: the engine's start registers the real remote sessions, which these replace.
    Engine.SetActive(true);
    // The lambda captures this fixture, so it must not stay registered once the test is over;
    // TearDown sees to that.
    SetRemoteSessionFactory([this](TNOXEngineManager* EngineManager, bool) {
      auto Made = std::make_unique<TScriptedRemoteSession>(EngineManager, LoginError, LogoutError);
      // Taken before the move, because Made is empty afterwards. Last does not own the session,
      // and a later call of the factory overwrites it.
      Last = Made.get();
      return std::unique_ptr<TNOXRemoteSessionBase>(std::move(Made));
    });
    Session->SetSessionType(stRemote);
  }
  void TearDown() override {
    // Destroys the component first, while the error codes that its remote session refers to still
    // exist.
    TSessionComponentTest::TearDown();
    // Registers the real remote sessions again. Otherwise the factory would keep a pointer to this
    // destroyed fixture and the next remote session would use it.
    StartRemoteSessions();
  }
  int32_t LoginError = 0;
  int32_t LogoutError = 0;
  TScriptedRemoteSession* Last = nullptr;
};

TEST_F(TSessionComponentTest, AnEmptySessionNameFiresBeforeConnectAndMakesNoSessionManager) {
  TNOXSession Bare(nullptr);
  int32_t Fired = 0;
  Bare.BeforeConnect = [&](TComponent*) {
    ++Fired;
    EXPECT_FALSE(Bare.Connected());
  };
  EXPECT_EQ(DatabaseErrorText([&] { Bare.Open(); }), u"Session name is missing");
  // One call together with the error above shows the order: the event fires first, and the name is
  // checked after it.
  EXPECT_EQ(Fired, 1);
  EXPECT_FALSE(Bare.Connected());
}

// Opens with a wrong password and then retries on the same component, so a failed login must leave
// nothing that blocks the next one.
TEST_F(TSessionComponentTest, AFailedLoginLeavesTheSessionDisconnected) {
  Session->SetLoginPassword(u"wrong-secret");
  try {
    Session->Open();
    // Records the failure but does not stop the test, so the checks below still run.
    ADD_FAILURE() << "no error";
  } catch (const ENOXError& E) {
    EXPECT_EQ(E.ErrorCode(), 501);
    EXPECT_EQ(std::string(E.what()).find("wrong-secret"), std::string::npos);  // no message shows it
  }
  EXPECT_FALSE(Session->Connected());
  Session->SetLoginPassword(Engine.Handle().Settings().AdministratorPassword());
  Session->Open();
  EXPECT_EQ(Session->CurrentUser(), u"Administrator");
  TNOXEnvironment& Environment = Engine.Handle().Environment();
  // The process name joins the computer name and the process ID with a colon: computer PC and
  // process 1234 give "PC:1234".
  EXPECT_EQ(Session->Handle()->ProcessName(),
            Environment.ComputerName() + u":" + LargeIntToStr(Environment.ProcessID()));
  EXPECT_EQ(Session->Handle()->Name(), u"S");
}

TEST_F(TSessionComponentTest, TheLoginHandlerSuppliesWhatTheSettingsLack) {
  // The user name from the fixture is already right, so this password alone is what makes the
  // login need the handler.
  Session->SetLoginPassword(u"wrong");
  int32_t Asked = 0;
  Session->OnLogin = [&](TNOXSession* Sender, String& UserName, String& Password, bool& Continue) {
    EXPECT_EQ(Sender, Session.get());
    ++Asked;
    UserName = u"Administrator";
    Password = Engine.Handle().Settings().AdministratorPassword();
    Continue = true;
  };
  Session->Open();
  // Exactly one call: the values the handler wrote into its reference parameters were accepted at
  // the first attempt.
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Session->CurrentUser(), u"Administrator");
  // The handler refers to the local Asked, while Session lives on until TearDown, so it is removed
  // before Asked goes out of scope.
  Session->OnLogin = nullptr;
}

TEST(TStreamWrapper, ForwardsToTheWrappedStreamAndIgnoresUnknownOrigins) {
  TNOXMemoryStream Inner;
  TNOXStreamWrapper Wrapper(Inner);
  EXPECT_EQ(Wrapper.Write(u8"abcdef", 6), 6);
  EXPECT_EQ(Inner.GetSize(), 6);
  EXPECT_EQ(Wrapper.Seek(2, orBeginning), 2);
  // An origin outside the enumeration yields 0 and moves nothing: the inner stream is still at 2
  // on the next line.
  EXPECT_EQ(Wrapper.Seek(1, static_cast<TNOXStreamOrigin>(5)), 0);
  EXPECT_EQ(Inner.GetPosition(), 2);
  char Got[2] = {};
  // Reading from position 2 of "abcdef" skips "ab" and gives "cd", which shows that both objects
  // share one position.
  EXPECT_EQ(Wrapper.Read(Got, 2), 2);
  EXPECT_EQ(std::string(Got, 2), "cd");
  // The position is 4 after the read, yet a count of 0 covers all six bytes, not just the
  // remaining "ef".
  EXPECT_EQ(Wrapper.CalculateCRC32(0), CalculateCRC32("abcdef", 6));
}

TEST_F(TSessionComponentTest, SettersClampAndRefuseChangesWhileConnected) {
  // Pairs a setter with its getter through member pointers, so a single loop can check every
  // limit. A new clamped property needs only another row.
  struct Case {
    void (TNOXSession::*Set)(int32_t);
    int32_t (TNOXSession::*Get)() const;
    int32_t Given, Stored;
  };
  // Compression has two rows because both of its ends are checked: 12 becomes 9 and -1 becomes 0.
  // The other rows check a lower limit only, such as 50 becoming 100.
  const Case Cases[] = {
      {&TNOXSession::SetRecordLockRetryCount, &TNOXSession::RecordLockRetryCount, -5, 0},
      {&TNOXSession::SetRecordLockWaitTime, &TNOXSession::RecordLockWaitTime, -1, 0},
      {&TNOXSession::SetProgressTimeInterval, &TNOXSession::ProgressTimeInterval, 50, 100},
      {&TNOXSession::SetRemoteCompression, &TNOXSession::RemoteCompression, 12, 9},
      {&TNOXSession::SetRemoteCompression, &TNOXSession::RemoteCompression, -1, 0},
      {&TNOXSession::SetRemotePingInterval, &TNOXSession::RemotePingInterval, 10, 30},
      {&TNOXSession::SetRemoteTimeout, &TNOXSession::RemoteTimeout, 10, 60},
      {&TNOXSession::SetRemoteConnectionTimeout, &TNOXSession::RemoteConnectionTimeout, 0, 1},
  };
  for (const Case& C : Cases) {
    (Session.get()->*C.Set)(C.Given);
    // Prints the given value on failure, since all rows report from this same line.
    EXPECT_EQ((Session.get()->*C.Get)(), C.Stored) << C.Given;
  }

  // The limits were checked on a closed session; from here on the session is open and some setters
  // must refuse.
  Session->Open();
  EXPECT_EQ(DatabaseErrorText([&] { Session->SetLoginUser(u"Other"); }), OpenSessionText);
  EXPECT_EQ(DatabaseErrorText([&] { Session->SetLocalConfigExtension(u"X"); }), OpenSessionText);
  EXPECT_EQ(DatabaseErrorText([&] { Session->SetSessionName(u"T"); }), OpenSessionText);
  // The refused call above must not have stored its value before raising.
  EXPECT_EQ(Session->LoginUser(), u"Administrator");
  Session->SetLoginUser(u"Administrator");  // an equal value is no change

  // Unlike the login and name settings, the record lock settings may change while connected, and
  // they must reach the engine's session manager at once.
  Session->SetRecordLockRetryCount(3);
  Session->SetRecordLockWaitTime(40);
  Session->SetRecordLockProtocol(lpOptimistic);
  Session->SetRecordChangeDetection(true);
  EXPECT_EQ(Session->Handle()->RowLockRetries(), 3);
  EXPECT_EQ(Session->Handle()->RowLockWait(), 40);
  EXPECT_EQ(Session->Handle()->RowLockProtocol(), rpOptimistic);
  EXPECT_TRUE(Session->Handle()->DetectRowChanges());
}

TEST_F(TSessionComponentTest, LocalSettingsApplyOnlyWithTheEngineSwitchOn) {
  Session->SetLocalConfigExtension(u"Other");
  // The setter adds the missing dot, so "Other" is stored as ".Other".
  EXPECT_EQ(Session->LocalConfigExtension(), u".Other");
  Session->Open();
  // With the engine switch off, the component's own extension is kept but not used; the manager
  // still has the engine's.
  EXPECT_EQ(Local().LocalSettings().ConfigExtension(), u".NOXCfg");
  // Closing the engine also disconnects the session. The switch is then set before the session
  // opens again, so the new connection picks up the component's extension.
  Engine.Close();
  EXPECT_FALSE(Session->Connected());
  Engine.SetUseLocalSessionEngineSettings(true);
  Session->Open();
  EXPECT_EQ(Local().LocalSettings().ConfigExtension(), u".Other");
}

TEST_F(TSessionComponentTest, AutoSessionNamesItselfAfterTheComponentAndItsOwnersDatabases) {
  TComponent Owner(nullptr);
  auto* Auto = new TNOXSession(&Owner);
  Auto->SetName(u"Session1");
  // Takes the name that the auto-session would build, the component name plus "_1", so that the
  // switch below runs into a duplicate.
  auto Taken = NewSession(u"Session1_1");
  EXPECT_EQ(DatabaseErrorText([&] { Auto->SetAutoSessionName(true); }), u"Session name 'Session1_1' already exists");
  // The failed switch must be undone completely: the flag is off and no number stays assigned.
  EXPECT_FALSE(Auto->AutoSessionName());
  EXPECT_EQ(Auto->SessionNumber(), -1);
  Taken.reset();
  auto* Database = new TNOXDatabase(&Owner);
  // Before the switch the database belongs to the fixture's session, so the move to Auto checked
  // below can only come from the switch.
  EXPECT_EQ(Database->Session(), Session.get());
  Auto->SetAutoSessionName(true);
  EXPECT_EQ(Auto->SessionName(), u"Session1_1");
  EXPECT_EQ(Database->SessionName(), u"Session1_1");
  EXPECT_EQ(Database->Session(), Auto);
  // The constructor itself raises, so the language frees the memory of this new expression and
  // nothing is left to delete.
  EXPECT_EQ(DatabaseErrorText([&] { new TNOXSession(&Owner); }), u"This auto-session already exists");
  EXPECT_EQ(DatabaseErrorText([&] { Auto->SetSessionName(u"X"); }),
            u"Cannot perform this operation on the open auto-session");
  auto Other = NewSession(u"T");
  // Names are compared without case: "s" clashes with the fixture's session "S".
  EXPECT_EQ(DatabaseErrorText([&] { Other->SetSessionName(u"s"); }), u"Session name 's' already exists");
}

TEST_F(TSessionComponentTest, GetDatabasesListsTheConfigurationsDatabasesSorted) {
  CreateDatabase(u"beta");
  CreateDatabase(u"Gamma");
  CreateDatabase(u"alpha");
  // Starts with an entry that is no database, to show that the list is replaced and not appended
  // to.
  std::vector<String> Names{u"stale"};
  Session->GetDatabases(Names);
  // The order ignores case. Ordering by character code would put "Gamma" first, since G (71) comes
  // before a (97).
  EXPECT_EQ(Names, (std::vector<String>{u"alpha", u"beta", u"Gamma"}));
}

TEST_F(TSessionComponentTest, GetDatabasesOnAConfigurationThatCannotOpenRaises) {
  Engine.SetConfigPath(u"");
  auto Unconfigured = NewSession(u"U");
  std::vector<String> Names{u"stale"};
  EXPECT_EQ(ComponentErrorCode([&] { Unconfigured->GetDatabases(Names); }), ErrLocalConfig);
  // The list is emptied even though the call raises, so a caller that catches the error is not
  // left with old names.
  EXPECT_TRUE(Names.empty());
  EXPECT_FALSE(Unconfigured->Connected());
}

TEST_F(TSessionComponentTest, AStoreFileCopiedToAStreamAndBackIsTheSameAndHasTheEnginesCRC) {
  TNOXStore* Store = Local().BeginCreateStore(u"st");
  Store->SetStoreType(stoLocal);
  Store->SetPath(u"st");
  Local().EndCreateStore(Store);
  TNOXMemoryStream Source;
  std::vector<uint8_t> Bytes(200000);
  // The product alone repeats every 256 bytes; the quotient shifts the pattern. Byte 251 is 1757 +
  // 1 = 1758, stored as 222, where the product alone would give 221. Swapped or repeated blocks
  // therefore show up in the comparison.
  for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>(I * 7 + I / 251);
  Source.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  // Writing left the position at the end, so the stream is rewound for the copy to start at its
  // first byte.
  Source.SetPosition(0);
  int32_t Reports = 0;
  Session->OnProgress = [&](TComponent* Sender, int32_t, bool& Continue) {
    EXPECT_EQ(Sender, Session.get());
    ++Reports;
    Continue = true;
  };
  Session->SaveStreamToStoreFile(u"st", u"f.bin", Source);
  TNOXMemoryStream Copy;
  Session->SaveStoreFileToStream(u"st", u"f.bin", Copy);
  // Stops the test on a wrong size, because the comparison below would read past the end of a
  // shorter copy.
  ASSERT_EQ(Copy.GetSize(), static_cast<int64_t>(Bytes.size()));
  EXPECT_EQ(0, memcmp(Copy.Memory(), Bytes.data(), Bytes.size()));
  EXPECT_GT(Reports, 0);
  EXPECT_EQ(Session->CalculateCRC32ForStream(Copy), CalculateCRC32(Bytes.data(), Bytes.size()));
  // The session's progress hook must not stay on the engine's session manager once the copies are
  // done.
  EXPECT_FALSE(Session->Handle()->OnProgress);
  Session->OnProgress = nullptr;

  TNOXSession Closed(nullptr);
  EXPECT_EQ(DatabaseErrorText([&] { Closed.CalculateCRC32ForStream(Copy); }),
            u"Cannot perform this operation on a closed session");
}

TEST_F(TSessionComponentTest, AMissingRemoteStoreLogsItsSessionOutAndLeavesTheStoreClosed) {
  test::TFakeServer Server({[](test::TFakeConnection& C) {
    C.Handshake();
    EXPECT_EQ(C.LoggedIn(), (TNOXLoginRequest{u"far-user", u"far-pw"})) << "the store's login, nobody else's";
    EXPECT_EQ(C.Expect<TNOXOpenObjectRequest>(rqOpenStore).Name, u"there");
    C.Error(ErrStore, u"no such store");
    // After refusing the store, the script still expects a proper logout, so simply dropping the
    // connection would not do.
    C.ExpectRaw(rqLogout);
    C.WaitForClose();
  }});
  Session->Open();
  TNOXStore* Store = Local().BeginCreateStore(u"far");
  Store->SetStoreType(stoRemote);
  Store->SetAddress(u"127.0.0.1");
  Store->SetPort(Server.Port());
  Store->SetRemoteStore(u"there");
  Store->SetUserName(u"far-user");
  Store->SetPassword(u"far-pw");
  Local().EndCreateStore(Store);
  TNOXMemoryStream Copy;
  try {
    Session->SaveStoreFileToStream(u"far", u"f.bin", Copy);
    ADD_FAILURE() << "no error";
  } catch (const ENOXError& E) {
    EXPECT_EQ(E.ErrorCode(), ErrStore);
    EXPECT_EQ(E.ErrorMsg(), u"no such store");
  }
  // The server saw the logout; the store is left closed, with nothing to forward to.
  ASSERT_TRUE(Server.WaitForScripts());
  EXPECT_FALSE(Local().GetStoreManager(*Store)->Opened());
  // The failure belongs to the store's own remote session; the local session that asked for the
  // file stays connected.
  EXPECT_TRUE(Session->Connected());
}

TEST_F(TSessionComponentTest, ARemoteSessionConnectsLogsInAndLogsOutThroughTheServer) {
  test::TFakeServer Server({[this](test::TFakeConnection& C) {
    // The handshake hands out 12 as the session's ID, which CurrentRemoteID must report below.
    EXPECT_EQ(C.Handshake(12).SessionName, u"S");
    const TNOXLoginRequest Login = C.LoggedIn();
    EXPECT_EQ(Login.UserName, u"Administrator");
    EXPECT_EQ(Login.Password, Engine.Handle().Settings().AdministratorPassword());
    C.ExpectRaw(rqLogout);
    C.WaitForClose();
  }});
  Session->SetSessionType(stRemote);
  Session->SetRemoteAddress(u"127.0.0.1");
  Session->SetRemotePort(Server.Port());
  // The script expects the logout as the next request after the login, so pings must not come in
  // between.
  Session->SetRemotePing(false);
  Session->Open();
  EXPECT_EQ(Session->GetRemoteServerVersion(), u"2.25 Build 3");
  EXPECT_EQ(Session->CurrentRemoteID(), 12);
  Session->Close();
  EXPECT_FALSE(Session->Connected());
  Session->SetSessionType(stLocal);
  Session->Open();
  EXPECT_EQ(DatabaseErrorText([&] { Session->CallRemoteProcedure(u"p"); }), u"This method requires a remote session");
  // Asking a local session for the server version gives an empty text, whereas calling a server
  // procedure raises an error.
  EXPECT_EQ(Session->GetRemoteServerVersion(), u"");
}

TEST_F(TSessionRemoteTest, AFailedLogoutStillEndsDisconnectedAndReportsIt) {
  Session->Open();
  EXPECT_EQ(Session->GetRemoteServerVersion(), u"3.00 Build 2");
  EXPECT_EQ(Session->CurrentRemoteID(), 7);
  Session->SetRemoteCompression(4);
  EXPECT_EQ(Last->Compression, 4);
  // Set only after the login has succeeded; it works because the scripted session reads this field
  // at each logout.
  LogoutError = 1101;
  int32_t After = 0;
  Session->AfterDisconnect = [&](TComponent*) { ++After; };
  // The logout error reaches the caller, but only after the component has finished disconnecting:
  // it is closed and AfterDisconnect has fired once.
  EXPECT_EQ(ComponentErrorCode([&] { Session->Close(); }), 1101);
  EXPECT_FALSE(Session->Connected());
  EXPECT_EQ(After, 1);
  Session->AfterDisconnect = nullptr;
}

TEST_F(TSessionRemoteTest, AFailedConnectReportsItsOwnErrorNotTheCleanupsOne) {
  LoginError = 501;
  LogoutError = 1101;
  // The login fails with 501 and any logout during the cleanup would raise 1101. The caller must
  // get the first code, which names the real cause.
  EXPECT_EQ(ComponentErrorCode([&] { Session->Open(); }), 501);
  EXPECT_FALSE(Session->Connected());
}

// Adds a remote store Name of Local's configuration naming RemoteName on its server.
TNOXStore& AddRemoteStore(TNOXLocalSessionManager& Local, const String& Name, const String& RemoteName) {
  TNOXStore* Store = Local.BeginCreateStore(Name);
  Store->SetStoreType(stoRemote);
  Store->SetAddress(u"127.0.0.1");
  Store->SetRemoteStore(RemoteName);
  // Differs from the session's Administrator login, so a test can tell whose credentials reached
  // the remote session.
  Store->SetUserName(u"far-user");
  Store->SetPassword(u"far-secret");
  Local.EndCreateStore(Store);
  // The store stays in the configuration after EndCreateStore, so a caller can go on using the
  // reference, for instance to alter the store.
  return *Store;
}

TEST_F(TSessionRemoteTest, AMixedSessionReachesARemoteStoreThroughARemoteSessionOfItsOwn) {
  Session->SetSessionType(stLocal);
  AddRemoteStore(Local(), u"far", u"there");
  TNOXStoreManager* Manager = Local().OpenStore(u"far", ltShared, false);
  // Last stays null until the factory has run, so this stops the test before the checks below
  // would follow a null pointer.
  ASSERT_NE(Last, nullptr);
  EXPECT_TRUE(Last->Opened());
  EXPECT_TRUE(Last->LoggedIn);
  EXPECT_EQ(Last->LoginUser, u"far-user");
  EXPECT_EQ(Last->LoginPassword, u"far-secret");
  // Without a signature and password of its own the store uses the owning session's.
  EXPECT_EQ(Last->RemoteSettings().Signature(), Local().Settings().Signature());
  EXPECT_EQ(Last->RemoteSettings().CommsEncryptionPassword(), Local().Settings().CommsEncryptionPassword());
  EXPECT_EQ(Last->ProcessName(), Session->Handle()->ProcessName());
  EXPECT_EQ(Last->Name(), u"S");

  Manager->RefreshFiles(u"*.*");
  ASSERT_EQ(Manager->FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(Manager->FilesList().StoreFile(0).Name(), u"remote.bin");
  Manager->DeleteFile(u"old.bin");
  EXPECT_EQ(Last->Store.Deleted, u"old.bin");
  // The Administrator may replace any file of the store: her write and copy over a file the
  // remote store holds go through without a listing of it.
  const int32_t Listed = Last->Store.Listings;
  Manager->BeginWriteFile(u"remote.bin");
  EXPECT_EQ(Last->Store.Written, u"remote.bin");
  Manager->CancelWriteFile();
  Manager->CopyFile(u"a.bin", u"REMOTE.BIN");
  EXPECT_EQ(Last->Store.Written, u"REMOTE.BIN");
  EXPECT_EQ(Last->Store.Listings, Listed);
  TNOXStoreManager* Again = Local().OpenStore(u"far", ltShared, false);
  // Opening the store again returns the same manager and counts another use, so each OpenStore
  // needs its own CloseStore.
  EXPECT_EQ(Again, Manager);
  Local().CloseStore(Again);
  EXPECT_TRUE(Last->LoggedIn);  // the first use still holds the connection
  Local().CloseStore(Manager);
  // The last close logs out and closes the remote session but does not destroy it; these lines
  // still read it through Last.
  EXPECT_FALSE(Last->LoggedIn);
  EXPECT_FALSE(Last->Opened());
  EXPECT_FALSE(Last->Store.Opened());
}

TEST_F(TSessionRemoteTest, AMissingRemoteStoreLeavesItsRemoteSessionLoggedOutAndClosed) {
  Session->SetSessionType(stLocal);
  TNOXStore& Store = AddRemoteStore(Local(), u"far", u"missing");
  Local().BeginAlterStore(u"far");
  // Gives the store a signature of its own, which must then be used in place of the owning
  // session's.
  Store.SetSignature(u"far-signature");
  Local().EndAlterStore(&Store);
  EXPECT_EQ(ComponentErrorCode([&] {
              TNOXMemoryStream Copy;
              Session->SaveStoreFileToStream(u"far", u"f.bin", Copy);
            }),
            ErrStore);
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Last->RemoteSettings().Signature(), u"far-signature");
  // The scripted login succeeds and only opening the store fails, so these two checks show that
  // the session was cleaned up after the error.
  EXPECT_FALSE(Last->LoggedIn);
  EXPECT_FALSE(Last->Opened());
  // The closed store has nothing to forward to.
  try {
    // GetStoreManager returns the manager without opening the store, so the deletion must raise
    // ErrNotOpen.
    Local().GetStoreManager(Store)->DeleteFile(u"x");
    ADD_FAILURE() << "no error";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrNotOpen);
  }
}

}  // namespace
}  // namespace nox
