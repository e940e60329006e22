// The tool's main window: its components, controls, activation, Find configuration and the
// Configuration page's handlers (see ZEPToolsMain.h).
#include "ZEPToolsMain.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>

#include "noxcomperror.h"
#include "noxcomps.h"
#include "noxdatabase.h"
#include "noxdsclasses.h"
#include "noxdsdatalink.h"
#include "noxdsfields.h"
#include "noxerror.h"
#include "WinServices.h"
#include "ZEPToolsAddCurrentFile.h"
#include "ZEPToolsLayout.h"
#include "noxguidbctrls.h"
#include "noxguiqt.h"
#include "noxquery.h"
#include "noxsession.h"
#include "noxstring.h"
#include "noxtable.h"

namespace zep {

using namespace nox;

namespace {

constexpr int32_t MainHelpContext = 755;
constexpr int32_t ConfigurationHelpContext = 751;
// Seconds Find configuration waits for a server's answer to its connection: the least a session
// takes. A server that takes the connection but never answers holds the window that long.
constexpr int32_t FindAnswerTimeout = 60;

// Gives Session the answer time of Find configuration until it goes out of scope.
class TFindAnswerTimeout {
public:
  explicit TFindAnswerTimeout(TNOXSession& Session) : FSession(Session), FKept(Session.RemoteTimeout()) {
    FSession.SetRemoteTimeout(FindAnswerTimeout);
  }
  ~TFindAnswerTimeout() { FSession.SetRemoteTimeout(FKept); }
  TFindAnswerTimeout(const TFindAnswerTimeout&) = delete;
  TFindAnswerTimeout& operator=(const TFindAnswerTimeout&) = delete;

private:
  TNOXSession& FSession;
  const int32_t FKept;
};

}  // namespace

void SetLocalSessionSettings(TNOXSession& Session, const TToolSettings& Settings) {
  Session.SetLoginUser(Settings.LoginUser);
  Session.SetLoginPassword(Settings.LoginPassword);
  Session.SetLocalSignature(Settings.Signature);
  Session.SetLocalEncryptionPassword(Settings.EncryptionPassword);
  Session.SetLocalConfigExtension(u".Cfg");
  Session.SetLocalLockExtension(u".Lck");
  Session.SetLocalLogExtension(u".Log");
  Session.SetLocalLogCategories(AllLogCategories);
  Session.SetLocalBackupExtension(u".ZEPBkp");
  Session.SetLocalUpdateExtension(u".ZEPUpd");
  Session.SetLocalTableExtension(u".ZEPTbl");
  Session.SetLocalTableIndexExtension(u".ZEPIdx");
  Session.SetLocalTableBlobExtension(u".ZEPBlb");
  Session.SetLocalTablePublishExtension(u".ZEPPbl");
  Session.SetLocalCacheModules(false);
  Session.SetRemoteSignature(Settings.Signature);
  Session.SetRemoteEncryptionPassword(Settings.EncryptionPassword);
  Session.SetRemoteAddress(u"127.0.0.1");
}

TZEPToolsMainForm::TZEPToolsMainForm(const String& Drive, const TToolSettings& Settings)
    : TGuiForm(nullptr, u"ZEP 2019 Tools", 738, 536),
      FComponents(std::make_unique<TComponent>(nullptr)),
      FSettings(Settings),
      FDrive(Drive) {
  std::error_code Failed;
  FCurrentFolder = FromUtf8(std::filesystem::current_path(Failed).string());
  SetHelpContext(this, MainHelpContext);
  SetServiceSettings({Settings.ServicesFolder.empty() ? DrivePath(FDrive, u"/ZEP-HRW/Services") : Settings.ServicesFolder,
                      Settings.ServiceWaitLimit * 1000});
  CreateComponents();
  CreateControls();
}

TZEPToolsMainForm::~TZEPToolsMainForm() {
  // The controls' data links leave their sources before the components go.
  DBGrid->SetDataSource(nullptr);
  FilesListGrid->SetDataSource(nullptr);
  StartupNavigator->SetDataSource(nullptr);
  DefaultCombo->SetDataSource(nullptr);
  FComponents.reset();
}

void TZEPToolsMainForm::CreateComponents() {
  TComponent* Owner = FComponents.get();
  ZEPDataEngine = new TNOXEngine(Owner);
  ZEPDataEngine->SetEngineType(etClient);
  ZEPDataEngine->SetUseLocalSessionEngineSettings(true);
  ZEPDataEngine->SetSignature(FSettings.Signature);
  ZEPDataEngine->SetEncryptionPassword(FSettings.EncryptionPassword);
  ZEPDataEngine->SetConfigPath(DrivePath(FDrive, u"/ZEP-HRW/Data"));
  ZEPDataEngine->SetConfigName(u"TRVConfig");
  ZEPDataEngine->SetConfigExtension(u".Cfg");
  ZEPDataEngine->SetLockExtension(u".Lck");
  ZEPDataEngine->SetLogExtension(u".Log");
  ZEPDataEngine->SetLogCategories(AllLogCategories);
  ZEPDataEngine->SetCatalogName(u"TRVCat");
  ZEPDataEngine->SetCatalogExtension(u".Cat");
  ZEPDataEngine->SetBackupExtension(u".Bkp");
  ZEPDataEngine->SetUpdateExtension(u".TRVUpd");
  ZEPDataEngine->SetTableExtension(u".TRVTbl");
  ZEPDataEngine->SetTableIndexExtension(u".TRVIdx");
  ZEPDataEngine->SetTableBlobExtension(u".TRVBlb");
  ZEPDataEngine->SetTablePublishExtension(u".TRVPbl");
  ZEPDataEngine->SetCacheModules(false);
  ZEPDataEngine->SetServerName(u"NOXSrvr");
  ZEPDataEngine->SetServerDescription(u"Noxbase Server");
  ZEPDataEngine->SetServerEncryptionPassword(FSettings.EncryptionPassword);
  ZEPDataEngine->SetServerSessionTimeout(600);
  ZEPDataEngine->SetServerAuthorizedAddresses({u"*"});
  ZEPDataEngine->SetServerTrace(false);

  ZEPSession = new TNOXSession(Owner);
  ZEPSession->SetSessionName(u"ZEPSession");
  ZEPSession->SetSessionDescription(u"ZEP 2018");
  SetLocalSessionSettings(*ZEPSession, FSettings);
  ZEPSession->SetLocalConfigPath(u"Data");
  ZEPSession->SetLocalConfigName(u"ZEP");
  ZEPSession->SetLocalCatalogName(u"ZEP");

  ZEPStartupSession = new TNOXSession(Owner);
  ZEPStartupSession->SetSessionName(u"ZEPStartupSession");
  SetLocalSessionSettings(*ZEPStartupSession, FSettings);
  ZEPStartupSession->SetLocalConfigPath(StartupFolder());
  ZEPStartupSession->SetLocalConfigName(u"ZEPStartupCFG");
  ZEPStartupSession->SetLocalCatalogName(u"ZEPStartupCat");

  ZEPStartup = new TNOXDatabase(Owner);
  ZEPStartup->SetSessionName(u"ZEPStartupSession");
  ZEPStartup->SetDatabaseName(u"ZEPStartupDB");
  ZEPStartup->SetDatabase(u"ZEPStartupDB");

  tbStartup = new TNOXTable(Owner);
  tbStartup->SetSessionName(u"ZEPStartupSession");
  tbStartup->SetDatabaseName(u"ZEPStartupDB");
  tbStartup->SetTableName(u"StartupInfo");
  tbStartup->SetIndexName(u"Description Order");

  QDBList = new TNOXQuery(Owner);
  QDBList->SetSessionName(u"ZEPSession");
  QDBList->SetDatabaseName(u"Configuration");
  QDBList->SetSQL({u"", u"Select Name, Description, Path From Databases "});
  QDBList->AfterScroll = [this](TDataSet*) { QDBListAfterScroll(); };

  dsStartup = new TDataSource(Owner);
  dsStartup->SetDataSet(tbStartup);
  dsQDBList = new TDataSource(Owner);
  dsQDBList->SetDataSet(QDBList);
}

void TZEPToolsMainForm::CreateControls() {
  LocationGroup = Placed(new QGroupBox(QStringLiteral(" Configuration File Location "), this), 8, 4, 722, 54);
  rbLocal = Placed(new QRadioButton(QStringLiteral("Local"), LocationGroup), 12, 22, 60, 22);
  rbIPAddress = Placed(new QRadioButton(QStringLiteral("Remote IP Address"), LocationGroup), 78, 22, 124, 22);
  rbRemoteHostName = Placed(new QRadioButton(QStringLiteral("Remote Host Name"), LocationGroup), 208, 22, 124, 22);
  rbIPAddress->setChecked(true);
  PollPathEdit = Placed(new QLineEdit(LocationGroup), 340, 22, 236, 22);
  GetConfigInfoButton = Placed(new QPushButton(QStringLiteral("Find configuration"), LocationGroup), 584, 20, 128, 26);
  connect(rbLocal, &QRadioButton::clicked, this, [this] { RunGuarded([this] { rbLocalClick(); }); });
  connect(rbIPAddress, &QRadioButton::clicked, this, [this] { RunGuarded([this] { rbRemoteClick(); }); });
  connect(rbRemoteHostName, &QRadioButton::clicked, this, [this] { RunGuarded([this] { rbRemoteClick(); }); });
  connect(GetConfigInfoButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { GetConfigInfoButtonClick(); }); });

  ToolsPages = Placed(new QTabWidget(this), 8, 64, 722, 426);
  Startup = new QWidget;
  Configuration = new QWidget;
  Servers = new QWidget;
  ToolsPages->addTab(Startup, QStringLiteral("Startup"));
  ToolsPages->addTab(Configuration, QStringLiteral("Configuration"));
  ToolsPages->addTab(Servers, QStringLiteral("Servers"));
  Startup->setObjectName(QStringLiteral("Startup"));
  Configuration->setObjectName(QStringLiteral("Configuration"));
  Servers->setObjectName(QStringLiteral("Servers"));
  CreateStartupPage();
  CreateConfigurationPage();
  CreateServersPage();

  VideoMenuButton = Placed(new QPushButton(QStringLiteral("Video"), this), 8, 500, 84, 28);
  VideoMenuButton->setToolTip(QStringLiteral("Video training for ZEP Startup Recovery"));
  auto* VideoMenu = new QMenu(VideoMenuButton);
  connect(VideoMenu->addAction(QStringLiteral("Using the Startup Recovery Dialog")), &QAction::triggered, this,
          [this] { RunGuarded([this] { UsingtheStartupRecoveryDialog1Click(); }); });
  VideoMenuButton->setMenu(VideoMenu);
  VideoMenuButton->setVisible(false);
  HelpButton = Placed(new QPushButton(QStringLiteral("&Help"), this), 546, 500, 88, 28);
  CloseButton = Placed(new QPushButton(QStringLiteral("&Close"), this), 642, 500, 88, 28);
  connect(HelpButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { HelpButtonClick(); }); });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
  for (QPushButton* Button : findChildren<QPushButton*>()) Button->setAutoDefault(false);
}

void TZEPToolsMainForm::CreateConfigurationPage() {
  QWidget* Page = Configuration;
  SetHelpContext(Page, ConfigurationHelpContext);
  AddLabel(Page, u"List of ZEP Databases in the Configuration File", 8, 8, 400);
  DBGrid = Placed(new TDBGrid(Page), 8, 28, 300, 300);
  DBGrid->AddColumn(u"Name", 43, u"Database Name");
  DBGrid->SetDataSource(dsQDBList);
  // The grid's moves read rows from the server (past its cached block, to either end) and a row
  // chosen reads its description there: a restarted server has forgotten the session.
  DBGrid->RunDataSetWork = [this](const std::function<void()>& Work) { RunOnConfigSession(Work); };
  DeleteDBButton = Placed(new QPushButton(QStringLiteral("Delete selected data file"), Page), 8, 336, 300, 28);
  EditGroup = Placed(new QGroupBox(QStringLiteral(" Edit Database Properties "), Page), 320, 28, 388, 204);
  AddLabel(EditGroup, u"Database Name", 12, 24, 364);
  DBNameEdit = Placed(new QLineEdit(EditGroup), 12, 42, 364, 22);
  AddLabel(EditGroup, u"File Description", 12, 70, 364);
  DescriptionEdit = Placed(new QLineEdit(EditGroup), 12, 88, 364, 22);
  AddLabel(EditGroup, u"Data Path", 12, 116, 364);
  DataPathEdit = Placed(new QLineEdit(EditGroup), 12, 134, 364, 22);
  UpdateConfigButton = Placed(new QPushButton(QStringLiteral("&Update properties"), EditGroup), 12, 166, 160, 28);
  AddNewDBButton =
      Placed(new QPushButton(QStringLiteral("Add a current 2019 data file to configuration"), Page), 320, 244, 388, 28);
  connect(AddNewDBButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddNewDBButtonClick(); }); });
  connect(DeleteDBButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { DeleteDBButtonClick(); }); });
  connect(UpdateConfigButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { UpdateConfigButtonClick(); }); });
  SetDefaultButton(UpdateConfigButton);
}

// ---- activation ------------------------------------------------------------------------------------

void TZEPToolsMainForm::FormActivate() {
  // No activation inside another, nor while an activation's error box is open. After a failed
  // activation only a return from another program tries again: the activation that follows
  // closing the box would fail and show it again, without end.
  if (FActivating || FRetryAfterExternalActivation) return;
  FActivating = true;
  const bool Done = RunGuarded([this] {
    if (FFirstActivation) ToolsPages->setCurrentWidget(Startup);
    FFirstActivation = false;
    if (!FStartedUp) {
      RunStartupSteps();
      FStartedUp = true;
    }
    SetupServersPage();
  });
  if (!Done) FRetryAfterExternalActivation = true;
  FActivating = false;
}

void TZEPToolsMainForm::Deactivated(bool External) {
  if (External) FRetryAfterExternalActivation = false;
}

void TZEPToolsMainForm::RunStartupSteps() {
  ZEPDataEngine->SetActive(true);
  PrepareStartupDatabase();
  FComputerName = LocalComputerName();
}

// ---- Find configuration ------------------------------------------------------------------------------

void TZEPToolsMainForm::rbLocalClick() {
  PollPathEdit->clear();
  PotentialList->clear();
  GetConfigInfoButtonClick();
}

void TZEPToolsMainForm::rbRemoteClick() {
  PollPathEdit->clear();
  PotentialList->clear();
  PollPathEdit->setFocus();
}

void TZEPToolsMainForm::GetConfigInfoButtonClick() {
  ConnectConfigSession();
  RunShowingRecoveryNotices([this] { ListDatabases(true); });
}

void TZEPToolsMainForm::RunShowingRecoveryNotices(const std::function<void()>& Work) {
  try {
    Work();
  } catch (...) {
    ShowRecoveryNotices(*ZEPSession);
    throw;
  }
  ShowRecoveryNotices(*ZEPSession);
}

void TZEPToolsMainForm::ShowRecoveryNotices(TNOXSession& Session) { ShowNotices({}, Session); }

void TZEPToolsMainForm::ShowNotices(std::vector<String> Taken, TNOXSession& Session) {
  for (String& Notice : Session.TakeRecoveryNotices()) Taken.push_back(std::move(Notice));
  String Text;
  for (const String& Notice : Taken) Text += (Text.empty() ? u"" : u"\r\r") + Notice + u".";
  if (!Text.empty()) MessageDlg(Text, TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, this);
}

void TZEPToolsMainForm::ConnectConfigSession() {
  // Closing drops what the session has not said yet.
  ShowRecoveryNotices(*ZEPSession);
  ZEPSession->Close();
  FLocalFlag = rbLocal->isChecked();
  if (FLocalFlag) {
    const String Folder = DrivePath(FDrive, u"/ZEP-HRW/Data");
    // The engine would only say that it cannot create a file of a configuration in that folder.
    if (const String Reason = FolderMissingReason(ToUtf8(Folder)); !Reason.empty())
      throw Exception(u"No local configuration was found: the data folder " + Folder + Reason + DriveHint() + u".");
    ZEPSession->SetLocalConfigPath(Folder);
    ZEPSession->SetSessionType(stLocal);
    ZEPSession->Open();
    FFoundLocation = LocationShown();
    return;
  }
  const String Location = FromQString(PollPathEdit->text());
  if (rbIPAddress->isChecked()) {
    ZEPSession->SetRemoteHost(String());
    ZEPSession->SetRemoteAddress(Location);
  } else {
    ZEPSession->SetRemoteAddress(String());
    ZEPSession->SetRemoteHost(Location);
  }
  ZEPSession->SetSessionType(stRemote);
  try {
    const TFindAnswerTimeout Probe(*ZEPSession);
    ZEPSession->Open();
    FFoundLocation = LocationShown();
  } catch (const ENOXError& E) {
    MessageDlg(u"Could not connect to the ZEP configuration\rfile at the location you specified.\r\rError Code = " +
                   LargeIntToStr(E.ErrorCode()) + u"\r\rError Msg  = " + E.ErrorMsg(),
               TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, this);
    PollPathEdit->setFocus();
    Abort();
  }
}

String TZEPToolsMainForm::DriveHint() {
  // Only a user who set ZEP_DRIVE is told of it: to anyone else the folder named is the news.
  const char* Named = std::getenv("ZEP_DRIVE");
  return Named != nullptr && *Named != 0 ? u" (ZEP_DRIVE names the folder that holds ZEP-HRW)" : String();
}

void TZEPToolsMainForm::ListDatabases(bool Reopen) {
  FListing = true;
  try {
    if (Reopen) {
      QDBList->Close();
      QDBList->Open();
    }
    PotentialList->clear();
    QDBList->DisableControls();
    const bool Only2019 = cbShow2019Only->isChecked();
    for (QDBList->First(); !QDBList->Eof(); QDBList->Next()) {
      if (!Only2019 || QDBList->FieldByName(u"Path").AsString().find(u"2019") != String::npos)
        PotentialList->Add(QDBList->FieldByName(u"Description").AsString(), QDBList->FieldByName(u"Name").AsString());
    }
    QDBList->EnableControls();
  } catch (...) {
    if (QDBList->ControlsDisabled()) QDBList->EnableControls();
    FListing = false;
    throw;
  }
  FListing = false;
  // The edits show the first database, not the last one walked.
  QDBList->First();
  QDBListAfterScroll();
}

void TZEPToolsMainForm::cbShow2019OnlyClick() {
  if (QDBList->Active()) RunOnConfigSession([this] { ListDatabases(false); });
}

void TZEPToolsMainForm::QDBListAfterScroll() {
  if (FListing) return;
  // The edits name no database until the new row is read: a read that fails (the description
  // comes from the server) must not leave them naming the row left, which Update properties and
  // Delete would then act on while the grid shows another.
  ShowChosenDatabase(String(), String(), String());
  if (QDBList->IsEmpty()) return;
  ShowChosenDatabase(QDBList->FieldByName(u"Name").AsString(), QDBList->FieldByName(u"Description").AsString(),
                     QDBList->FieldByName(u"Path").AsString());
}

void TZEPToolsMainForm::ShowChosenDatabase(const String& Name, const String& Description, const String& Path) {
  FRememberedName = Name;
  FRememberedDescription = Description;
  FRememberedPath = Path;
  DBNameEdit->setText(ToQString(Name));
  DescriptionEdit->setText(ToQString(Description));
  DataPathEdit->setText(ToQString(Path));
}

// ---- Configuration page ------------------------------------------------------------------------------

String TZEPToolsMainForm::LocationShown() const {
  if (rbLocal->isChecked()) return u"Local";
  return (rbIPAddress->isChecked() ? u"IP " : u"Host ") + FromQString(PollPathEdit->text());
}

void TZEPToolsMainForm::CheckConfigurationFound() const {
  // A statement would connect the session as it stands: before any Find configuration to a "Data"
  // folder below the current folder, after a failed one to the server that did not answer.
  if (!ZEPSession->Connected())
    throw Exception(u"No configuration has been found: choose its location and press Find configuration.");
  // The statement would change the configuration found before, and the Find configuration after it
  // would list (or fail to reach) the one the controls name: the change would look lost or failed.
  if (LocationShown() != FFoundLocation)
    throw Exception(u"The location has changed since the configuration was found, and nothing was done: press "
                    u"Find configuration to use the new location.");
}

void TZEPToolsMainForm::ExecuteConfigSQL(const String& SQL) {
  CheckConfigurationFound();
  if (OnConfigStatement) OnConfigStatement(SQL);
  // A statement on a database reads its catalog, perhaps from the catalog's backup copy.
  RunOnConfigSession([&] { RunShowingRecoveryNotices([&] { ZEPSession->Execute(SQL); }); });
}

void TZEPToolsMainForm::RunOnConfigSession(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const ENOXError& E) {
    // A server that restarted has forgotten the session: every later statement and every read of
    // the listing would fail the same way. The session is closed, so that the next statement asks
    // for a Find configuration and the listing counts as out of date.
    if (E.ErrorCode() != ErrSessionGone) throw;
    ZEPSession->Close();
    throw Exception(E.Message() + u"\r\rThe configuration is no longer connected: press Find configuration to "
                                   u"connect again.");
  }
}

void TZEPToolsMainForm::CheckDatabaseChosen() const {
  CheckConfigurationFound();
  // Without a row (an empty list, or a row whose values could not be read) a statement would
  // name a database "".
  if (FRememberedName.empty())
    throw Exception(u"No database is chosen: choose one in the list of ZEP databases first.");
}

void TZEPToolsMainForm::UpdateConfigButtonClick() {
  CheckDatabaseChosen();
  const String Name = FromQString(DBNameEdit->text());
  if (Name != FRememberedName) {
    ExecuteConfigSQL(u"Rename Database " + TNOXEngine::QuotedSQLIdent(FRememberedName) + u" TO " +
                     TNOXEngine::QuotedSQLIdent(Name));
  } else {
    ExecuteConfigSQL(u"Alter Database " + TNOXEngine::QuotedSQLIdent(Name) + u" Path " +
                     TNOXEngine::QuotedSQLStr(FromQString(DataPathEdit->text())) + u" Description " +
                     TNOXEngine::QuotedSQLStr(FromQString(DescriptionEdit->text())));
  }
  GetConfigInfoButtonClick();
}

void TZEPToolsMainForm::DeleteDBButtonClick() {
  CheckDatabaseChosen();
  const String Name = FromQString(DBNameEdit->text());
  if (MessageDlg(u"Are you sure you want to delete\rthe " + Name + u" data file?", TMsgDlgType::mtConfirmation,
                 TMsgDlgButtons::mbYesNo, this) != mrYes)
    return;
  ExecuteConfigSQL(u"Drop Database " + TNOXEngine::QuotedSQLIdent(Name) + u" KEEP CONTENTS");
  GetConfigInfoButtonClick();
}

void TZEPToolsMainForm::AddNewDBButtonClick() {
  TZEPToolsAddCurrentFileForm AddCurrentFile(this);
  if (AddCurrentFile.ShowModal() == mrOk) GetConfigInfoButtonClick();
}

void TZEPToolsMainForm::HelpButtonClick() { GuiDialogs().ShowHelp(ApplicationHelpFile(), MainHelpContext); }

void TZEPToolsMainForm::UsingtheStartupRecoveryDialog1Click() {
  if (FSettings.HelpVideoAddress.empty())
    throw Exception(u"No address of the help video is set (HelpVideoAddress in " + ToolSettingsFileName(FDrive) + u").");
  GuiDialogs().OpenDocument(FSettings.HelpVideoAddress);
}

}  // namespace zep
