// The main window's Servers page: the web server's and the database server's groups, each showing
// its service's state and offering the one action that fits it (install, start or stop) and its
// removal, through the service routines of WinServices; the buttons that reset the servers'
// settings files and delete the web apps' files (ZEPToolsServerFiles).
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

#include "WinServices.h"
#include "ZEPToolsServerFiles.h"
#include "ZEPToolsLayout.h"
#include "ZEPToolsMain.h"
#include "noxguidialogs.h"
#include "noxservices.h"

namespace zep {

using namespace nox;

namespace {

// A group's status line, action button, uninstall button and the INI reset button.
struct TGroupControls {
  QLabel* Status;
  // One button serves install, start and stop: ShowServerState rewrites its caption to the action
  // that fits the state last shown.
  QPushButton* Action;
  QPushButton* Uninstall;
  QPushButton* ResetIni;
};

// Builds the part both groups share, at fixed positions inside Group. Noun completes the captions,
// so "web server" gives "Stop web server" and "Uninstall web server". The status text and captions
// are placeholders until ShowServerState sets them from the service's real state.
TGroupControls AddServerControls(QGroupBox* Group, const char16_t* Noun, const char16_t* ResetCaption) {
  AddLabel(Group, u"Status : ", 12, 26, 56);
  TGroupControls Controls;
  Controls.Status = AddLabel(Group, u"", 70, 26, 400);
  Controls.Action = Placed(new QPushButton(ToQString(String(u"Stop ") + Noun), Group), 12, 50, 200, 28);
  Controls.Uninstall = Placed(new QPushButton(ToQString(String(u"Uninstall ") + Noun), Group), 220, 50, 200, 28);
  // Stays disabled until ShowServerState meets ssStopped, the one state in which it enables
  // removal.
  Controls.Uninstall->setEnabled(false);
  Controls.ResetIni = Placed(new QPushButton(ToQString(ResetCaption), Group), 428, 50, 200, 28);
  return Controls;
}

// Shows Text at once. setText only schedules a paint, and the service call that follows holds up
// the event loop, so without repaint the text could stay unseen until that call is over.
void ShowProgress(QLabel* Status, const String& Text) {
  Status->setText(ToQString(Text));
  Status->repaint();
}

}  // namespace

// Creates the page's widgets and stores them in the form's members. It must run before
// WebServerControls or ServerControls is used, since those copy the widget pointers as they are at
// the time of the call.
void TZEPToolsMainForm::CreateServersPage() {
  QLabel* Warning = Placed(new QLabel(QStringLiteral("This page should only be used on a computer that is hosting ZEP "
                                                     "data. Do not use it on a client computer."),
                                      Servers),
                           8, 8, 700, 34);
  Warning->setWordWrap(true);
  Warning->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));

  WebServerGroup = Placed(new QGroupBox(QStringLiteral(" Web Server Software "), Servers), 8, 48, 700, 148);
  const TGroupControls Web = AddServerControls(WebServerGroup, u"web server", u"Reset web server ini file");
  WebServerStatusLabel = Web.Status;
  StartStopWebServerButton = Web.Action;
  UninstallWebServerButton = Web.Uninstall;
  ResetWebServerIniButton = Web.ResetIni;
  AddLabel(WebServerGroup, u"Select default app", 12, 88, 200);
  DefaultAppCombo = Placed(new QComboBox(WebServerGroup), 12, 108, 200, 24);
  // The user may type a page that is not in the list. The text goes unchecked from here to
  // WebServerIniBytes, which raises for characters the file cannot carry.
  DefaultAppCombo->setEditable(true);
  DefaultAppCombo->addItems({QStringLiteral("None"), QStringLiteral("zepstaffphone.html"),
                             QStringLiteral("zepmemberphone.html"), QStringLiteral("zepstafftablet.html")});
  DefaultAppCombo->setCurrentText(QStringLiteral("None"));

  ServerGroup = Placed(new QGroupBox(QStringLiteral(" Remote Database Server Software (ZEP server) "), Servers), 8,
                       204, 700, 92);
  const TGroupControls Database = AddServerControls(ServerGroup, u"zep server", u"Reset ZEP server INI file");
  ServerStatusLabel = Database.Status;
  StartStopServerButton = Database.Action;
  UninstallServerButton = Database.Uninstall;
  ResetServerIniButton = Database.ResetIni;

  DeleteWebAppFilesButton = Placed(new QPushButton(QStringLiteral("Delete web app files"), Servers), 8, 304, 200, 28);

  // Keeps the state the caption stood for when the button went down. clicked comes only on
  // release, and ShowServerState may have changed the caption in between; StartStopServer
  // therefore judges by this saved state, the one the user acted on.
  connect(StartStopWebServerButton, &QPushButton::pressed, this, [this] { FWebServerPressed = FWebServerShown; });
  connect(StartStopServerButton, &QPushButton::pressed, this, [this] { FServerPressed = FServerShown; });
  // The handlers can raise, for instance when a settings file cannot be written, and Qt does not
  // support an exception leaving a slot, so each one runs inside RunGuarded.
  connect(StartStopWebServerButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { StartStopWebServerButtonClick(); }); });
  connect(UninstallWebServerButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { UninstallWebServerButtonClick(); }); });
  connect(StartStopServerButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { StartStopServerButtonClick(); }); });
  connect(UninstallServerButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { UninstallServerButtonClick(); }); });
  connect(ResetWebServerIniButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { ResetWebServerINIFileButtonClick(); }); });
  connect(ResetServerIniButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { ResetServerINIButtonClick(); }); });
  connect(DeleteWebAppFilesButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { DeleteWebAppFilesButtonClick(); }); });
}

// Gathers what the shared routines need to handle the web server. It is built anew on each call,
// so it follows the current FDrive; the last two entries point at the form's own state fields, so
// a write through them outlives the returned value.
TZEPToolsMainForm::TServerControls TZEPToolsMainForm::WebServerControls() {
  return {u"ZEPWebServer", u"Vellumweb Web Server", u"web server",
          DrivePath(FDrive, u"/ZEP-HRW/Servers/ZEPWebServer.Exe"), WebServerStatusLabel, StartStopWebServerButton,
          UninstallWebServerButton, &FWebServerShown, &FWebServerPressed};
}

// The database server's counterpart. Its Binary is both the program to install and the file whose
// presence enables the group in SetupServersPage.
TZEPToolsMainForm::TServerControls TZEPToolsMainForm::ServerControls() {
  return {u"ZEPServer", u"ZEP Server", u"zep server", DrivePath(FDrive, u"/ZEP-HRW/Servers/ZEPServer.Exe"),
          ServerStatusLabel, StartStopServerButton, UninstallServerButton, &FServerShown, &FServerPressed};
}

// Keeps the status text, the action's caption, the uninstall button and the recorded state in
// step. Change them together: StartStopServer and UninstallServer compare the recorded state with
// the service's real one.
void TZEPToolsMainForm::ShowServerState(const TServerControls& Controls, int32_t State) {
  const String Noun = Controls.Noun;
  switch (State) {
    case ssNotInstalled:
      Controls.Status->setText(QStringLiteral("Not installed"));
      Controls.Action->setText(ToQString(u"Install " + Noun));
      Controls.Uninstall->setEnabled(false);
      break;
    case ssStopped:
      Controls.Status->setText(QStringLiteral("Installed but not running"));
      Controls.Action->setText(ToQString(u"Start " + Noun));
      Controls.Uninstall->setEnabled(true);
      break;
    case ssRunning:
      Controls.Status->setText(QStringLiteral("Installed and running"));
      Controls.Action->setText(ToQString(u"Stop " + Noun));
      Controls.Uninstall->setEnabled(false);
      break;
    // In a state such as starting or stopping, the page and the recorded state both keep their
    // last settled value.
    default: return;
  }
  *Controls.Shown = State;
}

// Answers true when the service is no longer in the state the user acted on, after showing the new
// one. Example: the page offers "Start" (Acted is ssStopped) but another program has started the
// service (State is ssRunning); without this check the click would stop it.
bool TZEPToolsMainForm::ChangedMeanwhile(const TServerControls& Controls, int32_t Acted, int32_t State) {
  const bool Shown = State == ssNotInstalled || State == ssStopped || State == ssRunning;
  // A state the page cannot show is not reported as a change; in StartStopServer it then reaches
  // the default case, which does nothing.
  if (!Shown || Acted == State) return false;
  ShowServerState(Controls, State);
  ShowMessage(u"The " + String(Controls.Noun) + u"'s state has changed since the page showed it: the page now shows "
                  u"its state, and nothing was done.",
              this);
  return true;
}

void TZEPToolsMainForm::SetupServersPage() {
  ShowServerState(WebServerControls(), ServiceGetStatus(FComputerName, u"ZEPWebServer"));
  const TServerControls Database = ServerControls();
  std::error_code Failed;
  // With the error_code overload a failed look counts as absent instead of raising, so the group
  // is disabled.
  const bool Present = std::filesystem::exists(ToUtf8(Database.Binary), Failed);
  ServerGroup->setEnabled(Present);
  if (Present) ShowServerState(Database, ServiceGetStatus(FComputerName, Database.Service));
}

// Chooses the action from the state asked for now, not from the caption; ChangedMeanwhile has
// first made sure that the two agree.
void TZEPToolsMainForm::StartStopServer(const TServerControls& Controls) {
  const String Noun = Controls.Noun;
  const int32_t State = ServiceGetStatus(FComputerName, Controls.Service);
  if (ChangedMeanwhile(Controls, *Controls.Pressed, State)) return;
  switch (State) {
    case ssNotInstalled:
      ShowProgress(Controls.Status, u"Installing " + Noun + u"...");
      ServiceInstall(Controls.Service, Controls.DisplayName, String(), true, Controls.Binary);
      // The state is asked for again, so the page shows what the installation really achieved.
      ShowServerState(Controls, ServiceGetStatus(FComputerName, Controls.Service));
      break;
    case ssStopped:
      ShowProgress(Controls.Status, u"Starting " + Noun + u"...");
      // Reason is declared in the condition and so is still in scope in the else branch, where it
      // is added to the message unless empty.
      if (String Reason; ServiceStart(FComputerName, Controls.Service, Reason)) ShowServerState(Controls, ssRunning);
      else
        ShowMessage(u"Unable to start " + Noun + u". Did you start Tools as an Administrator?" +
                        (Reason.empty() ? String() : u"\r" + Reason),
                    this);
      break;
    case ssRunning:
      ShowProgress(Controls.Status, u"Stopping " + Noun + u"...");
      if (ServiceStop(FComputerName, Controls.Service)) ShowServerState(Controls, ssStopped);
      else ShowMessage(u"Unable to stop " + Noun + u". Did you start Tools as an Administrator?", this);
      break;
    default: break;
  }
}

void TZEPToolsMainForm::UninstallServer(const TServerControls& Controls) {
  // Only the action buttons record a state on press, so removal is checked against the state last
  // shown.
  if (ChangedMeanwhile(Controls, *Controls.Shown, ServiceGetStatus(FComputerName, Controls.Service))) return;
  ServiceUninstall(Controls.Service, true);
  ShowServerState(Controls, ServiceGetStatus(FComputerName, Controls.Service));
}

void TZEPToolsMainForm::StartStopWebServerButtonClick() { StartStopServer(WebServerControls()); }
void TZEPToolsMainForm::StartStopServerButtonClick() { StartStopServer(ServerControls()); }
void TZEPToolsMainForm::UninstallWebServerButtonClick() { UninstallServer(WebServerControls()); }
void TZEPToolsMainForm::UninstallServerButtonClick() { UninstallServer(ServerControls()); }

void TZEPToolsMainForm::ResetWebServerINIFileButtonClick() {
  // The bytes are built before WriteServerIniFile is entered, so a refused value raises with the
  // old file untouched. The message below is reached only when the write succeeded too.
  WriteServerIniFile(WebServerIniFileName(FDrive), WebServerIniBytes(FDrive, FromQString(DefaultAppCombo->currentText()),
                                                                      FSettings.WebServerAdminPassword));
  ShowMessage(u"Web Server INI file has been reset.", this);
}

void TZEPToolsMainForm::ResetServerINIButtonClick() {
  // The signature comes from the tool's own settings, which hold the engine's default unless the
  // tool's settings file names another.
  WriteServerIniFile(ServerIniFileName(FDrive), ServerIniBytes(FDrive, FSettings.Signature));
  ShowMessage(u"ZEP Server INI file has been reset.", this);
}

void TZEPToolsMainForm::DeleteWebAppFilesButtonClick() {
  // Only a web server that is stopped or not installed has none of the files open: a starting or
  // stopping one still runs.
  const int32_t State = ServiceGetStatus(FComputerName, WebServerControls().Service);
  // Asks for the two permitted states, so an unknown or failed status also refuses the deletion.
  if (State != ssStopped && State != ssNotInstalled) {
    ShowMessage(u"You cannot erase these files while the web server is running.", this);
    return;
  }
  DeleteWebAppFiles(FDrive, OnDeleteWebAppFile);
  // Failed deletions are ignored, so this says that all names were tried, not that every file is
  // gone.
  ShowMessage(u"Finished.", this);
}

}  // namespace zep
