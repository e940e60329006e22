// The Servers page through the main window: each group's texts and buttons as its service is
// installed, started, stopped and removed with the stub service as the server binary; starts and
// stops that fail, a services folder the tool cannot use, unsafe binaries, a missing database
// server binary and services left pending by another process; the servers' settings files as the
// reset buttons write them (against golden files), values and write errors that keep the old file,
// deleting the web apps' files by the service's state, and the reset file as the database server reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

#include <functional>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "WinServices.h"
#include "ZEPToolsMain.h"
#include "ZEPServerIni.h"
#include "ZEPToolsServerFiles.h"
#include "ZEPToolsSettings.h"
#include "fixture_install.h"
#include "gui_app.h"
#include "noxguidbctrls.h"
#include "noxquery.h"
#include "noxguiqt.h"
#include "noxremote.h"
#include "noxsession.h"
#include "noxtable.h"
#include "recording_dialogs.h"
#include "services_fixture.h"

namespace zep::test {
namespace {

using nox::test::TServiceDrive;
using nox::test::WaitUntil;

class TServersPageTest : public ::testing::Test {
protected:
  TServersPageTest() { MakeForm(DefaultToolSettings()); }
  void MakeForm(const TToolSettings& Settings) {
    Form.reset();
    Form = std::make_unique<TZEPToolsMainForm>(nox::FromUtf8(Drive.Root()), Settings);
  }
  static std::string Text(const QLabel* Label) { return Label->text().toStdString(); }
  static std::string Text(const QPushButton* Button) { return Button->text().toStdString(); }
  // The state of Service as a second process reads it.
  int32_t StateFromOtherProcess(const String& Service) {
    const pid_t Child = fork();
    if (Child == 0) _exit(ServiceGetStatus(String(), Service) + 10);
    int ExitStatus = 0;
    waitpid(Child, &ExitStatus, 0);
    return WEXITSTATUS(ExitStatus) - 10;
  }
  // Holds Service's lock as a process that has not reported ready for ten minutes: the service is
  // start-pending until the returned descriptor is closed (-1 when it cannot be held).
  int HoldStartPendingLock(const String& Service) {
    const std::string LockPath = Drive.Services() + "/" + nox::ToUtf8(Service) + ".lock";
    const int Lock = open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    const std::string Contents = "0\n" + std::to_string((int64_t(Now.tv_sec) + 600) * 1000) + "\n";
    if (Lock >= 0 && (flock(Lock, LOCK_EX | LOCK_NB) != 0 ||
                      write(Lock, Contents.data(), Contents.size()) != ssize_t(Contents.size()))) {
      close(Lock);
      return -1;
    }
    return Lock;
  }
  std::vector<std::string> MessageTexts() const { return Dialogs.MessageTexts(); }

  QApplication& Application = nox::test::GuiTestApplication();
  nox::test::TDialogsScope Scope;
  nox::test::TRecordingDialogs& Dialogs = *Scope.Dialogs;
  TServiceDrive Drive;
  std::unique_ptr<TZEPToolsMainForm> Form;
};

// One group of the page.
struct TGroupCase {
  const char16_t* Service;
  const char* DisplayName;
  const char* Noun;
  QLabel* TZEPToolsMainForm::*Status;
  QPushButton* TZEPToolsMainForm::*Action;
  QPushButton* TZEPToolsMainForm::*Uninstall;
};

TEST_F(TServersPageTest, EachGroupInstallsStartsStopsAndRemovesItsService) {
  const TGroupCase Cases[] = {
      {u"ZEPWebServer", "Vellumweb Web Server", "web server", &TZEPToolsMainForm::WebServerStatusLabel,
       &TZEPToolsMainForm::StartStopWebServerButton, &TZEPToolsMainForm::UninstallWebServerButton},
      {u"ZEPServer", "ZEP Server", "zep server", &TZEPToolsMainForm::ServerStatusLabel,
       &TZEPToolsMainForm::StartStopServerButton, &TZEPToolsMainForm::UninstallServerButton},
  };
  for (const TGroupCase& Case : Cases) {
    SCOPED_TRACE(Case.Noun);
    const std::string Service = nox::ToUtf8(Case.Service), Noun = Case.Noun;
    QLabel* Status = (*Form).*Case.Status;
    QPushButton* Action = (*Form).*Case.Action;
    QPushButton* Uninstall = (*Form).*Case.Uninstall;
    Form->SetupServersPage();
    EXPECT_TRUE(Form->ServerGroup->isEnabled());
    EXPECT_EQ(Text(Status), "Not installed");
    EXPECT_EQ(Text(Action), "Install " + Noun);
    EXPECT_FALSE(Uninstall->isEnabled());

    Action->click();
    EXPECT_EQ(Text(Status), "Installed but not running");
    EXPECT_EQ(Text(Action), "Start " + Noun);
    EXPECT_TRUE(Uninstall->isEnabled());
    EXPECT_NE(Drive.ServiceFile(Service + ".service").find("DisplayName=" + std::string(Case.DisplayName) + "\n"),
              std::string::npos);

    Action->click();
    EXPECT_EQ(Text(Status), "Installed and running");
    EXPECT_EQ(Text(Action), "Stop " + Noun);
    EXPECT_FALSE(Uninstall->isEnabled());
    EXPECT_EQ(StateFromOtherProcess(Case.Service), nox::ssRunning);
    // Another computer's services are not reachable.
    EXPECT_EQ(ServiceGetStatus(u"another-computer", Case.Service), nox::ssNotInstalled);
    EXPECT_FALSE(ServiceStop(u"another-computer", Case.Service));
    // A second start of a running service fails.
    EXPECT_FALSE(ServiceStart(LocalComputerName(), Case.Service));
    // The service holds none of the tool's descriptors.
    ASSERT_TRUE(WaitUntil([&] { return !Drive.ServiceFile(Service + ".log").empty(); }));
    EXPECT_EQ(Drive.ServiceFile(Service + ".log"), "fds: 0 1 2 3\n");
    const pid_t Pid = Drive.ServicePid(Service);

    Action->click();
    EXPECT_EQ(Text(Status), "Installed but not running");
    EXPECT_EQ(Text(Action), "Start " + Noun);
    EXPECT_TRUE(Uninstall->isEnabled());
    EXPECT_EQ(ServiceGetStatus(String(), Case.Service), nox::ssStopped);
    EXPECT_TRUE(WaitUntil([&] { return nox::test::ProcessGone(Pid); }));

    Uninstall->click();
    EXPECT_EQ(Text(Status), "Not installed");
    EXPECT_EQ(Text(Action), "Install " + Noun);
    EXPECT_FALSE(Uninstall->isEnabled());
    EXPECT_EQ(ServiceGetStatus(String(), Case.Service), nox::ssNotInstalled);
    EXPECT_FALSE(std::filesystem::exists(Drive.Services() + "/" + Service + ".service"));
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(TServersPageTest, FailedStartAndStopAreReported) {
  Form->SetupServersPage();
  Form->StartStopWebServerButton->click();
  TServiceDrive::SetStubMode("exit");
  Form->StartStopWebServerButton->click();
  // The box adds the last line the service wrote before it ended.
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Unable to start web server. Did you start Tools as an "
                                                     "Administrator?\rfds: 0 1 2 3"});
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Starting web server...");

  // A script whose interpreter is missing fails at once.
  const std::string Script = Drive.Servers() + "/Script.Exe";
  std::ofstream(Script) << "#!/nonexistent/interpreter\n";
  chmod(Script.c_str(), 0755);
  ASSERT_TRUE(ServiceInstall(u"Script", u"Script", String(), true, nox::FromUtf8(Script)));
  EXPECT_FALSE(ServiceStart(String(), u"Script"));

  // A service that ignores SIGTERM is not waited for beyond the wait limit.
  TToolSettings Settings = DefaultToolSettings();
  Settings.ServiceWaitLimit = 1;
  MakeForm(Settings);
  TServiceDrive::SetStubMode("ignore-term");
  Form->SetupServersPage();
  Form->StartStopWebServerButton->click();
  ASSERT_EQ(Text(Form->WebServerStatusLabel), "Installed and running");
  Dialogs.Messages.clear();
  Form->StartStopWebServerButton->click();
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"Unable to stop web server. Did you start Tools as an Administrator?"});
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Stopping web server...");
  EXPECT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), nox::ssStopPending);
  // Killed, it reads stopped at once.
  const pid_t Pid = Drive.ServicePid("ZEPWebServer");
  ASSERT_EQ(kill(-Pid, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return nox::test::ProcessGone(Pid); }));
  EXPECT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), nox::ssStopped);
}

TEST_F(TServersPageTest, InstallThatCannotBeDoneShowsWhyAndTheStateAfterwards) {
  const std::string Taken = Drive.Root() + "/Taken";
  std::ofstream(Taken) << "x";
  TToolSettings Settings = DefaultToolSettings();
  Settings.ServicesFolder = nox::FromUtf8(Taken);
  MakeForm(Settings);
  Form->SetupServersPage();
  Form->StartStopWebServerButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"Error trying to open SC Manager");
  EXPECT_EQ(Dialogs.Messages[0].Caption, u"ZEPWebServer");
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtError);
  EXPECT_TRUE(Dialogs.Messages[0].TopMost);
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Not installed");
  EXPECT_EQ(Text(Form->StartStopWebServerButton), "Install web server");

  MakeForm(DefaultToolSettings());
  Form->SetupServersPage();
  chmod((Drive.Servers() + "/ZEPWebServer.Exe").c_str(), 0777);
  Dialogs.Messages.clear();
  Form->StartStopWebServerButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(nox::ToUtf8(Dialogs.Messages[0].Text), "The service ZEPWebServer could not be installed (The binary " +
                                                       Drive.Servers() +
                                                       "/ZEPWebServer.Exe is writable by other users).");
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtError);
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Not installed");
  EXPECT_FALSE(std::filesystem::exists(Drive.Services() + "/ZEPWebServer.service"));
}

TEST_F(TServersPageTest, MissingServerBinaryAndPendingServicesLeaveThePage) {
  // Installed, but without its binary the database server's group is neither shown nor queried.
  ASSERT_TRUE(ServiceInstall(u"ZEPServer", u"ZEP Server", String(), true,
                             nox::FromUtf8(Drive.Servers() + "/ZEPServer.Exe")));
  std::filesystem::remove(Drive.Servers() + "/ZEPServer.Exe");
  // Another process holds the web server's lock and has not reported ready: start pending.
  ASSERT_TRUE(ServiceInstall(u"ZEPWebServer", u"Vellumweb Web Server", String(), true,
                             nox::FromUtf8(Drive.Servers() + "/ZEPWebServer.Exe")));
  const int Lock = HoldStartPendingLock(u"ZEPWebServer");
  ASSERT_GE(Lock, 0);

  for (const int32_t Pending : {nox::ssStartPending, nox::ssStopPending}) {
    if (Pending == nox::ssStopPending) {
      ASSERT_EQ(write(Lock, "stopping\n", 9), 9);
    }
    ASSERT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), Pending);
    Form->SetupServersPage();
    EXPECT_FALSE(Form->ServerGroup->isEnabled());
    EXPECT_EQ(Text(Form->ServerStatusLabel), "");
    EXPECT_EQ(Text(Form->StartStopServerButton), "Stop zep server");
    EXPECT_EQ(Text(Form->WebServerStatusLabel), "");
    EXPECT_EQ(Text(Form->StartStopWebServerButton), "Stop web server");
    Form->StartStopWebServerButton->click();
    EXPECT_EQ(Text(Form->WebServerStatusLabel), "");
    EXPECT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), Pending);
  }
  close(Lock);
  EXPECT_TRUE(Dialogs.Messages.empty());
  // The start never came: the service is stopped, and the page's first caption "Stop web server"
  // must not start it.
  ASSERT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), nox::ssStopped);
  Form->StartStopWebServerButton->click();
  EXPECT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), nox::ssStopped);
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Installed but not running");
  EXPECT_EQ(Text(Form->StartStopWebServerButton), "Start web server");
  EXPECT_EQ(MessageTexts().size(), 1u);
  EXPECT_EQ(Form->DefaultAppCombo->currentText().toStdString(), "None");
  EXPECT_EQ(Form->DefaultAppCombo->count(), 4);
}

// A second tool installs, starts, stops or removes a service after this page showed it: a button
// pressed then does what its caption offered or nothing, never the opposite; the page shows the
// new state and says so.
TEST_F(TServersPageTest, AServiceAnotherToolChangedIsShownNotActedOnAgainstTheButtonsCaption) {
  const String Web = u"ZEPWebServer";
  const std::string Changed =
      "The web server's state has changed since the page showed it: the page now shows its state, and nothing was "
      "done.";
  Form->SetupServersPage();
  ASSERT_EQ(Text(Form->StartStopWebServerButton), "Install web server");
  ASSERT_TRUE(ServiceInstall(Web, u"Vellumweb Web Server", String(), true,
                             nox::FromUtf8(Drive.Servers() + "/ZEPWebServer.Exe")));
  ASSERT_TRUE(ServiceStart(String(), Web));
  // "Install" on a running service: it keeps running.
  Form->StartStopWebServerButton->click();
  EXPECT_EQ(ServiceGetStatus(String(), Web), nox::ssRunning);
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Installed and running");
  EXPECT_EQ(Text(Form->StartStopWebServerButton), "Stop web server");
  // "Stop" on a service stopped meanwhile: it is not started.
  ASSERT_TRUE(ServiceStop(String(), Web));
  Form->StartStopWebServerButton->click();
  EXPECT_EQ(ServiceGetStatus(String(), Web), nox::ssStopped);
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Installed but not running");
  EXPECT_TRUE(Form->UninstallWebServerButton->isEnabled());
  // "Uninstall" on a service started meanwhile: it runs on, and the page says so.
  ASSERT_TRUE(ServiceStart(String(), Web));
  Form->UninstallWebServerButton->click();
  EXPECT_EQ(ServiceGetStatus(String(), Web), nox::ssRunning);
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Installed and running");
  EXPECT_FALSE(Form->UninstallWebServerButton->isEnabled());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>(3, Changed));
  // The caption that fits the state shown acts.
  Dialogs.Messages.clear();
  Form->StartStopWebServerButton->click();
  EXPECT_EQ(ServiceGetStatus(String(), Web), nox::ssStopped);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// A removal the services refuse (the service started by another tool, still starting, when
// Uninstall is pressed; a services folder that cannot be changed) is said; the page keeps showing
// the service installed.
TEST_F(TServersPageTest, AnUninstallTheServicesRefuseIsSaid) {
  const String Web = u"ZEPWebServer";
  ASSERT_TRUE(ServiceInstall(Web, u"Vellumweb Web Server", String(), true,
                             nox::FromUtf8(Drive.Servers() + "/ZEPWebServer.Exe")));
  Form->SetupServersPage();
  ASSERT_TRUE(Form->UninstallWebServerButton->isEnabled());
  const int Lock = HoldStartPendingLock(Web);
  ASSERT_GE(Lock, 0);
  Form->UninstallWebServerButton->click();
  close(Lock);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"The service ZEPWebServer could not be removed (The service ZEPWebServer is "
                                      u"running and cannot be deleted).");
  EXPECT_EQ(Dialogs.Messages[0].Caption, Web);
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtError);
  EXPECT_TRUE(std::filesystem::exists(Drive.Services() + "/ZEPWebServer.service"));
  EXPECT_EQ(Text(Form->WebServerStatusLabel), "Installed but not running");

  // A services folder that cannot be opened for changes is said as for an install, silent or not.
  const std::string Taken = Drive.Root() + "/Taken";
  std::ofstream(Taken) << "x";
  TToolSettings Settings = DefaultToolSettings();
  Settings.ServicesFolder = nox::FromUtf8(Taken);
  MakeForm(Settings);
  Dialogs.Messages.clear();
  EXPECT_FALSE(ServiceUninstall(Web, true));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"Error trying to open SC Manager");
  EXPECT_EQ(Dialogs.Messages[0].Caption, Web);
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtError);
}

// ---- the servers' settings files and the web apps' files ---------------------------------------------

// A golden file of tests/fixtures/tool with "@DRIVE@" standing for Drive.
std::string Golden(const std::string& Name, const std::string& Drive) {
  std::string Text = FileBytes(std::string(NOX_FIXTURES_DIR) + "/tool/" + Name);
  EXPECT_FALSE(Text.empty()) << Name;
  for (size_t At; (At = Text.find("@DRIVE@")) != std::string::npos;) Text.replace(At, 7, Drive);
  return Text;
}

mode_t FileMode(const std::string& FileName) {
  struct stat Status {};
  return stat(FileName.c_str(), &Status) == 0 ? Status.st_mode & 07777 : 0;
}

class TServerFilesTest : public TServersPageTest {
protected:
  TServerFilesTest() {
    TToolSettings Settings = DefaultToolSettings();
    Settings.WebServerAdminPassword = u"web-admin-secret";
    Settings.Signature = u"signature-setting";
    MakeForm(Settings);
  }
  std::string WebIni() const { return Drive.Servers() + "/ZEPWebServer.ini"; }
  std::string ServerIni() const { return Drive.Servers() + "/ZEPServer.ini"; }
  void Touch(const std::string& FileName) {
    std::filesystem::create_directories(std::filesystem::path(FileName).parent_path());
    std::ofstream(FileName) << "x";
  }
};

TEST_F(TServerFilesTest, ResetButtonsWriteTheFilesByteForByteWithTheToolsSettings) {
  struct TCase {
    const char* DefaultApp;
    std::vector<const char*> Libraries;  // present in Servers
    const char* Golden;
  };
  const TCase Cases[] = {
      {"None", {}, "ZEPWebServer-None.ini"},
      {"zepstaffphone.html", {"zepstaffphone.dll", "zepmemberphone.dll"}, "ZEPWebServer-zepstaffphone.ini"},
      {"None", {"zeptabletatt.dll", "zepstafftablet.dll"}, "ZEPWebServer-tablets.ini"},
  };
  // An older, group-readable file is replaced and becomes the owner's alone.
  std::ofstream(WebIni()) << "[Server]\r\nPort=8080\r\n";
  chmod(WebIni().c_str(), 0644);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Golden);
    for (const char* Library : Case.Libraries) Touch(Drive.Servers() + "/" + Library);
    Form->DefaultAppCombo->setCurrentText(QString::fromUtf8(Case.DefaultApp));
    Dialogs.Messages.clear();
    Form->ResetWebServerIniButton->click();
    const std::string First = FileBytes(WebIni());
    EXPECT_EQ(First, Golden(Case.Golden, Drive.Root()));
    EXPECT_EQ(FileMode(WebIni()), 0600u);
    Form->ResetWebServerIniButton->click();
    EXPECT_EQ(FileBytes(WebIni()), First);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>(2, "Web Server INI file has been reset."));
  }

  Dialogs.Messages.clear();
  Form->ResetServerIniButton->click();
  const std::string First = FileBytes(ServerIni());
  EXPECT_EQ(First, Golden("ZEPServer.ini", Drive.Root()));
  EXPECT_EQ(FileMode(ServerIni()), 0600u);
  Form->ResetServerIniButton->click();
  EXPECT_EQ(FileBytes(ServerIni()), First);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>(2, "ZEP Server INI file has been reset."));
  EXPECT_FALSE(std::filesystem::exists(ServerIni() + ".Tmp"));
  EXPECT_FALSE(std::filesystem::exists(WebIni() + ".Tmp"));

  // Without a settings file the engine's signature and the web server's own password are written.
  MakeForm(DefaultToolSettings());
  Form->ResetServerIniButton->click();
  Form->ResetWebServerIniButton->click();
  EXPECT_NE(FileBytes(ServerIni()).find("\r\nSignature=" + nox::ToUtf8(nox::DefaultEngineSignature) + "\r\n"),
            std::string::npos);
  ASSERT_FALSE(DefaultToolSettings().WebServerAdminPassword.empty());
  EXPECT_NE(FileBytes(WebIni()).find("\r\nAdmin Password=" + nox::ToUtf8(DefaultToolSettings().WebServerAdminPassword) +
                                     "\r\n"),
            std::string::npos);
}

TEST_F(TServerFilesTest, AValueTheFileCannotCarryOrAWriteErrorLeavesTheOldFile) {
  Form->ResetWebServerIniButton->click();
  Form->ResetServerIniButton->click();
  const std::string OldWeb = FileBytes(WebIni()), OldServer = FileBytes(ServerIni());
  const auto ExpectOldFilesAndOneMessage = [&](const std::string& Message) {
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Message});
    EXPECT_EQ(FileBytes(WebIni()), OldWeb);
    EXPECT_EQ(FileBytes(ServerIni()), OldServer);
    EXPECT_FALSE(std::filesystem::exists(WebIni() + ".Tmp"));
    Dialogs.Messages.clear();
  };
  Dialogs.Messages.clear();

  // Typed default apps: a control character would break the line, a character the code page lacks
  // would be written as another. Each refusal says which.
  const std::string ControlCharacter =
      " holds a line break or another control character, which would break the file's lines.";
  const std::string CodePage = " cannot be written in the file's code page (1252): it holds a character that the code "
                               "page lacks.";
  for (const char* Typed : {"a\tb", "staff\r\nPort=81", "zep\xE4\xB8\xAD.html", "\xCE\xA9mega.html"}) {
    Form->DefaultAppCombo->setCurrentText(QString::fromUtf8(Typed));
    Form->ResetWebServerIniButton->click();
    const bool Control = std::string(Typed).find_first_of("\t\r\n") != std::string::npos;
    ExpectOldFilesAndOneMessage(std::string("The INI file was not written: ") + Typed +
                                (Control ? ControlCharacter : CodePage));
  }
  // A secret the file cannot carry is named, never shown.
  TToolSettings Settings = DefaultToolSettings();
  Settings.WebServerAdminPassword = u"pass\r\nAuthorized Addresses=*";
  Settings.Signature = u"sig\nServer Port=1";
  MakeForm(Settings);
  Form->ResetWebServerIniButton->click();
  ExpectOldFilesAndOneMessage("The INI file was not written: the setting WebServerAdminPassword" + ControlCharacter);
  Form->ResetServerIniButton->click();
  ExpectOldFilesAndOneMessage("The INI file was not written: the setting Signature" + ControlCharacter);
  // A drive whose path the code page cannot hold.
  const std::string Unwritable = Drive.Root() + "/\xE4\xB8\xAD";
  Form.reset();
  Form = std::make_unique<TZEPToolsMainForm>(nox::FromUtf8(Unwritable), DefaultToolSettings());
  Form->ResetServerIniButton->click();
  ExpectOldFilesAndOneMessage("The INI file was not written: " + Unwritable + "/ZEP-HRW/Data" + CodePage);

  // A write that fails shows the error, not the success text.
  MakeForm(DefaultToolSettings());
  std::filesystem::create_directory(ServerIni() + ".Tmp");
  Form->ResetServerIniButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtError);
  EXPECT_NE(nox::ToUtf8(Dialogs.Messages[0].Text).find(ServerIni()), std::string::npos);
  EXPECT_EQ(FileBytes(ServerIni()), OldServer);
}

TEST_F(TServerFilesTest, DeleteWebAppFilesAsksTheServiceAndDeletesTheTwelveFilesInOrder) {
  const std::string Apps = Drive.Root() + "/ZEP-HRW/WebApps";
  const std::vector<std::string> Expected = {
      Drive.Servers() + "/zepmemberphone.dll", Drive.Servers() + "/zepstaffphone.dll",
      Drive.Servers() + "/zepstafftablet.dll", Drive.Servers() + "/zeptabletatt.dll",
      Apps + "/zepmemberphone.html",           Apps + "/zepmemberphone.js",
      Apps + "/zepstaffphone.html",            Apps + "/zepstaffphone.js",
      Apps + "/zepstafftablet.html",           Apps + "/zepstafftablet.js",
      Apps + "/zeptabletatt.html",             Apps + "/zeptabletatt.js"};
  // All but two, one of them copied from Windows with other capitals; other files stay.
  for (size_t I = 0; I < Expected.size(); ++I)
    if (I != 3 && I != 9) Touch(Expected[I]);
  std::filesystem::rename(Drive.Servers() + "/zepstaffphone.dll", Drive.Servers() + "/ZEPStaffPhone.dll");
  Touch(Apps + "/index.html");
  std::vector<std::string> Deletions;
  Form->OnDeleteWebAppFile = [&](const String& Name) { Deletions.push_back(nox::ToUtf8(Name)); };

  // Running, while the label says otherwise: nothing is deleted.
  Form->SetupServersPage();
  Form->StartStopWebServerButton->click();
  Form->StartStopWebServerButton->click();
  ASSERT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), nox::ssRunning);
  Form->WebServerStatusLabel->setText(QStringLiteral("Installed but not running"));
  Dialogs.Messages.clear();
  Form->DeleteWebAppFilesButton->click();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"You cannot erase these files while the web server is running."});
  EXPECT_TRUE(Deletions.empty());
  EXPECT_TRUE(std::filesystem::exists(Expected[0]));

  // Stopped, while the label says it runs.
  Form->StartStopWebServerButton->click();
  ASSERT_EQ(ServiceGetStatus(String(), u"ZEPWebServer"), nox::ssStopped);
  Form->WebServerStatusLabel->setText(QStringLiteral("Installed and running"));
  Dialogs.Messages.clear();
  Form->DeleteWebAppFilesButton->click();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Finished."});
  EXPECT_EQ(Deletions, Expected);
  for (const std::string& Name : Expected) EXPECT_FALSE(std::filesystem::exists(Name)) << Name;
  EXPECT_FALSE(std::filesystem::exists(Drive.Servers() + "/ZEPStaffPhone.dll"));
  EXPECT_TRUE(std::filesystem::exists(Apps + "/index.html"));
  EXPECT_TRUE(std::filesystem::exists(Drive.Servers() + "/ZEPWebServer.Exe"));
}

// ---- the tool running the database server --------------------------------------------------------------

// True when a connection to 127.0.0.1:Port is refused.
bool PortRefuses(int32_t Port) {
  const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(uint16_t(Port));
  const bool Refused = connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 && errno == ECONNREFUSED;
  close(Socket);
  return Refused;
}

// True once the process Pid (not our child) has ended, awaited for at most 30 seconds.
bool ProcessEnds(pid_t Pid) {
  const int Handle = int(syscall(SYS_pidfd_open, Pid, 0));
  if (Handle < 0) return errno == ESRCH;
  pollfd Wait{Handle, POLLIN, 0};
  const bool Ended = poll(&Wait, 1, 30000) == 1;
  close(Handle);
  return Ended;
}

TEST_F(TServerFilesTest, TheServersPageRunsTheDatabaseServerThatRemoteFindConfigurationReaches) {
  // The built server as ./run links it, beside the settings file the page resets, on a free port.
  LinkServerHost(nox::FromUtf8(Drive.Root()), ZEP_SERVER_HOST);
  std::filesystem::create_directories(Drive.Root() + "/ZEP-HRW/Data");
  const String Data = nox::FromUtf8(Drive.Root()) + u"/ZEP-HRW/Data";
  CreateFixtureDatabases(*Form, {{u"Members2019", Data + u"/Data2019", u"Members 2019"},
                                 {u"Giving2019", Data + u"/Data2019/Giving", u"Giving 2019"},
                                 {u"Archive", Data + u"/Archive", u"Archive"}});
  Form->FormActivate();
  Form->ResetServerIniButton->click();
  const int32_t Port = ServeOnFreePort(Form->Drive());
  ASSERT_NE(Port, 0);

  Form->SetupServersPage();
  ASSERT_TRUE(Form->ServerGroup->isEnabled());
  Form->StartStopServerButton->click();
  EXPECT_EQ(Text(Form->ServerStatusLabel), "Installed but not running");
  Form->StartStopServerButton->click();
  ASSERT_EQ(Text(Form->ServerStatusLabel), "Installed and running") << Drive.ServiceFile("ZEPServer.log");
  const pid_t Pid = Drive.ServicePid("ZEPServer");

  Form->rbIPAddress->setChecked(true);
  Form->PollPathEdit->setText(QStringLiteral("127.0.0.1"));
  Form->ZEPSession->SetRemotePort(Port);
  // A server that stops answering fails each request after little more than the session's
  // shortest wait, not the default three minutes: the test stays bounded.
  Form->ZEPSession->SetRemoteTimeout(70);
  Dialogs.Messages.clear();
  nox::RunGuarded([&] { Form->GetConfigInfoButtonClick(); });
  // The session reached the server and logged in with the tool's settings: the server opened the
  // configuration of the drive with the signature the reset wrote.
  EXPECT_TRUE(Form->ZEPSession->Connected());
  // Find configuration connected with the shortest wait; the session's own time-out and the
  // session lock's tries that follow from it are back in force.
  EXPECT_EQ(Form->ZEPSession->RemoteTimeout(), 70);
  EXPECT_EQ(dynamic_cast<nox::TNOXRemoteSessionManager&>(*Form->ZEPSession->Handle()).LockWaitCount(),
            nox::TNOXRemoteSessionManager::LockWaitCountFor(70));
  EXPECT_FALSE(Form->LocalFlag());
  // The server opened the drive's configuration: its databases, read through the remote cursor.
  nox::TNOXQuery Names(nullptr);
  Names.SetSessionName(u"ZEPSession");
  Names.SetDatabaseName(u"Configuration");
  Names.SetSQLText(u"SELECT Name, Path FROM Databases ORDER BY Name");
  ASSERT_TRUE(nox::RunGuarded([&] { Names.Open(); }));
  std::vector<String> Databases;
  for (; !Names.Eof(); Names.Next())
    Databases.push_back(Names.FieldByName(u"Name").AsString() + u"|" + Names.FieldByName(u"Path").AsString());
  Names.Close();
  EXPECT_EQ(Databases, (std::vector<String>{u"Archive|" + Data + u"/Archive", u"Giving2019|" + Data + u"/Data2019/Giving",
                                            u"Members2019|" + Data + u"/Data2019"}));
  // The window's listing reads Description, which the server hands out as a BLOB, of rows the
  // dataset read ahead of: the server serves BLOB reads of the rows of the cursor's recent blocks.
  EXPECT_TRUE(Dialogs.Messages.empty()) << testing::PrintToString(MessageTexts());
  ASSERT_EQ(Form->PotentialList->Count(), 2);
  EXPECT_EQ(Form->PotentialList->ItemText(0), u"Giving 2019");
  EXPECT_EQ(Form->PotentialList->ItemText(1), u"Members 2019");
  // The remote databases join the startup list as remote ones at the address typed.
  for (int32_t Item = 0; Item < Form->PotentialList->Count(); ++Item) Form->PotentialList->SetChecked(Item, true);
  Form->AddSelectedButton->click();
  EXPECT_TRUE(Dialogs.Messages.empty()) << testing::PrintToString(MessageTexts());
  std::vector<String> Rows;
  for (Form->tbStartup->First(); !Form->tbStartup->Eof(); Form->tbStartup->Next()) {
    String Row;
    for (const char16_t* Column : {u"Description", u"ConnectionType", u"RemoteAddressType", u"RemoteAddress"})
      Row += Form->tbStartup->FieldByName(Column).AsString() + u"|";
    Rows.push_back(Row);
  }
  EXPECT_EQ(Rows, (std::vector<String>{u"Giving 2019|Remote|IP|127.0.0.1|", u"Members 2019|Remote|IP|127.0.0.1|"}));

  // A server restarted under the page has forgotten the session: a statement, a read of the
  // listing on the Startup page, a row chosen in the Configuration grid (its description is read
  // from the server) and the grid's own move to the last row (rows read from the server) say so and
  // how to go on; what follows asks for a Find configuration instead of failing the same way.
  pid_t Restarted = Pid;
  const auto RestartAndSayTheSessionGone = [&](const std::function<void()>& Action) {
    Form->StartStopServerButton->click();
    ASSERT_TRUE(ProcessEnds(Restarted));
    Form->StartStopServerButton->click();
    ASSERT_EQ(Text(Form->ServerStatusLabel), "Installed and running") << Drive.ServiceFile("ZEPServer.log");
    Restarted = Drive.ServicePid("ZEPServer");
    Dialogs.Messages.clear();
    // The first request may only find the old connection gone (1101); reconnecting then finds the
    // session gone.
    const auto SessionGoneSaid = [&] {
      return !Dialogs.Messages.empty() && Dialogs.Messages.back().Text.find(u" #1107 ") != String::npos;
    };
    for (int Click = 0; Click < 3 && !SessionGoneSaid(); ++Click) Action();
    ASSERT_TRUE(SessionGoneSaid()) << testing::PrintToString(MessageTexts());
    EXPECT_NE(Dialogs.Messages.back().Text.find(u"\r\rThe configuration is no longer connected: press Find "
                                                u"configuration to connect again."),
              String::npos)
        << nox::ToUtf8(Dialogs.Messages.back().Text);
    EXPECT_FALSE(Form->ZEPSession->Connected());
  };
  ASSERT_NO_FATAL_FAILURE(RestartAndSayTheSessionGone([&] { Form->UpdateConfigButton->click(); }));
  Form->UpdateConfigButton->click();
  EXPECT_EQ(Dialogs.Messages.back().Text,
            u"No configuration has been found: choose its location and press Find configuration.");
  const auto ChooseAnotherGridRow = [&] { Form->DBGrid->setCurrentCell(Form->DBGrid->currentRow() == 0 ? 1 : 0, 0); };
  const auto GridToLastRow = [&] {
    QKeyEvent End(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(Form->DBGrid, &End);
  };
  for (const std::function<void()>& Action : std::initializer_list<std::function<void()>>{
           [&] { Form->AddSelectedButton->click(); }, [&] { Form->cbShow2019Only->click(); }, ChooseAnotherGridRow,
           GridToLastRow}) {
    Dialogs.Messages.clear();
    nox::RunGuarded([&] { Form->GetConfigInfoButtonClick(); });
    ASSERT_TRUE(Form->ZEPSession->Connected());
    EXPECT_TRUE(Dialogs.Messages.empty()) << testing::PrintToString(MessageTexts());
    for (int32_t Item = 0; Item < Form->PotentialList->Count(); ++Item) Form->PotentialList->SetChecked(Item, true);
    ASSERT_NO_FATAL_FAILURE(RestartAndSayTheSessionGone(Action));
  }
  Dialogs.Messages.clear();
  nox::RunGuarded([&] { Form->GetConfigInfoButtonClick(); });
  EXPECT_TRUE(Form->ZEPSession->Connected());
  EXPECT_TRUE(Dialogs.Messages.empty()) << testing::PrintToString(MessageTexts());

  Form->StartStopServerButton->click();
  EXPECT_EQ(Text(Form->ServerStatusLabel), "Installed but not running");
  EXPECT_TRUE(ProcessEnds(Restarted));
  EXPECT_TRUE(PortRefuses(Port));
  nox::RunGuarded([&] { Form->GetConfigInfoButtonClick(); });
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(nox::ToUtf8(Dialogs.Messages[0].Text).find("Error Code = 1100\r"), std::string::npos)
      << nox::ToUtf8(Dialogs.Messages[0].Text);
  EXPECT_FALSE(Form->ZEPSession->Connected());

  Form->UninstallServerButton->click();
  EXPECT_EQ(Text(Form->ServerStatusLabel), "Not installed");
  EXPECT_EQ(ServiceGetStatus(String(), u"ZEPServer"), nox::ssNotInstalled);
  EXPECT_TRUE(nox::test::ProcessGone(Restarted));
  const std::string Log = Drive.ServiceFile("ZEPServer.log");
  EXPECT_NE(Log.find("ZEPServer: server ZEPServer started, listening on "), std::string::npos) << Log;
  EXPECT_NE(Log.find(":" + std::to_string(Port) + "\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("ZEPServer: server ZEPServer stopped (SIGTERM)"), std::string::npos) << Log;
}

// The reset file as the database server reads it, on a drive whose name and a signature whose text
// need the code page (one byte each in the file): the server gets the same folders and secret back.
TEST_F(TServerFilesTest, TheServerReadsTheResetFileOnADriveNamedInTheCodePage) {
  const std::string Accented = Drive.Root() + "/\xC3\x89glise";  // "Eglise" with an acute E
  std::filesystem::create_directories(Accented + "/ZEP-HRW/Servers");
  TToolSettings Settings = DefaultToolSettings();
  Settings.Signature = u"sig-\u00DF";
  Form.reset();
  Form = std::make_unique<TZEPToolsMainForm>(nox::FromUtf8(Accented), Settings);
  Form->ResetServerIniButton->click();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"ZEP Server INI file has been reset."});
  const std::string FileName = Accented + "/ZEP-HRW/Servers/ZEPServer.ini";
  EXPECT_NE(FileBytes(FileName).find("\r\nConfiguration Folder=" + Drive.Root() + "/\xC9glise/ZEP-HRW/Data\r\n"),
            std::string::npos);

  nox::TNOXEngine Engine(nullptr);
  TZEPServerIni::Read(FileName).ApplyTo(Engine);
  EXPECT_EQ(Engine.ConfigPath(), nox::FromUtf8(Accented + "/ZEP-HRW/Data"));
  EXPECT_EQ(Engine.TempTablesPath(), nox::FromUtf8(Accented + "/ZEP-HRW/Temp"));
  EXPECT_EQ(Engine.Signature(), Settings.Signature);
  EXPECT_EQ(Engine.ServerPort(), 12010);
}

TEST(TServiceSettingsTest, TheSettingsFileSetsTheServicesFolderAndABoundedWaitLimit) {
  struct TCase {
    const char* Lines;
    const char16_t* Folder;
    int32_t WaitLimit;
  };
  const TCase Cases[] = {
      {"", u"", 30},
      {"ServicesFolder=/srv/zep\nServiceWaitLimit=5\n", u"/srv/zep", 5},
      {"ServiceWaitLimit=0\n", u"", 30},
      {"ServiceWaitLimit=3601\n", u"", 30},
      {"ServiceWaitLimit=-1\n", u"", 30},
      {"ServiceWaitLimit=1x\n", u"", 30},
  };
  TServiceDrive Drive;
  const std::string FileName = Drive.Root() + "/ZEP2019Tools.ini";
  for (const TCase& Case : Cases) {
    std::ofstream(FileName) << "[Tool]\n" << Case.Lines;
    const TToolSettings Settings = ReadToolSettings(nox::FromUtf8(FileName));
    EXPECT_EQ(Settings.ServicesFolder, Case.Folder) << Case.Lines;
    EXPECT_EQ(Settings.ServiceWaitLimit, Case.WaitLimit) << Case.Lines;
  }
}

// A relative services folder lies below the folder each tool is started from: a second tool
// started elsewhere would show a running server as not installed and install it again.
TEST(TServiceSettingsTest, ARelativeServicesFolderIsRefusedNamingIt) {
  TServiceDrive Drive;
  const std::string FileName = Drive.Root() + "/ZEP2019Tools.ini";
  for (const char* Folder : {"Services", "~/Services", "./ZEP-HRW/Services"}) {
    std::ofstream(FileName) << "[Tool]\nServicesFolder=" << Folder << "\n";
    try {
      ReadToolSettings(nox::FromUtf8(FileName));
      ADD_FAILURE() << Folder;
    } catch (const nox::Exception& E) {
      EXPECT_EQ(nox::ToUtf8(E.Message()), "The tool's settings file " + FileName + " cannot be used (ServicesFolder " +
                                              Folder + " is not an absolute path): mend or remove it.");
    }
  }
}

}  // namespace
}  // namespace zep::test
