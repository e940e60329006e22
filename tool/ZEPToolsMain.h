// TZEPToolsMainForm, the tool's only main window. It owns the data-access components through which
// the tool reaches the engine (the engine, the configuration and startup sessions, the startup
// database and table, the query of the configuration's databases and two data sources), finds an
// engine configuration locally or on a server, lists its databases and renames, alters, drops and
// adds them. Activation starts the engine and does the rest of the start-up once it succeeds; the
// Startup and Servers pages are filled by their own units.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ZEPToolsSettings.h"
#include "noxguiform.h"
#include "noxservices.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QCheckBox;
class QComboBox;
class QTabWidget;
class QWidget;

namespace nox {
class TComponent;
class TDBComboBox;
class TDBGrid;
class TDBNavigator;
class TDataSource;
class TNOXDatabase;
class TNOXEngine;
class TNOXQuery;
class TNOXSession;
class TNOXTable;
}  // namespace nox

namespace zep {

// The settings the tool's sessions share: the login, the secrets of Settings, the file extensions.
void SetLocalSessionSettings(nox::TNOXSession& Session, const TToolSettings& Settings);

class TZEPToolsMainForm : public nox::TGuiForm {
public:
  // The window on Drive with Settings (the tool's settings file); FormCreate's work is done here.
  TZEPToolsMainForm(const String& Drive, const TToolSettings& Settings);
  ~TZEPToolsMainForm() override;

  // ---- window state ------------------------------------------------------------------------------
  const String& Drive() const { return FDrive; }
  const String& CurrentFolder() const { return FCurrentFolder; }
  const String& ComputerName() const { return FComputerName; }
  // True when the last Find configuration ran with "Local" checked.
  bool LocalFlag() const { return FLocalFlag; }
  // True once the start-up steps of activation have succeeded.
  bool StartedUp() const { return FStartedUp; }

  // ---- components --------------------------------------------------------------------------------
  nox::TNOXEngine* ZEPDataEngine = nullptr;
  nox::TNOXSession* ZEPSession = nullptr;
  nox::TNOXSession* ZEPStartupSession = nullptr;
  nox::TNOXDatabase* ZEPStartup = nullptr;
  nox::TNOXTable* tbStartup = nullptr;
  nox::TNOXQuery* QDBList = nullptr;
  nox::TDataSource* dsStartup = nullptr;
  nox::TDataSource* dsQDBList = nullptr;

  // ---- controls ----------------------------------------------------------------------------------
  QGroupBox* LocationGroup = nullptr;
  QRadioButton* rbLocal = nullptr;
  QRadioButton* rbIPAddress = nullptr;
  QRadioButton* rbRemoteHostName = nullptr;
  QLineEdit* PollPathEdit = nullptr;
  QPushButton* GetConfigInfoButton = nullptr;
  QTabWidget* ToolsPages = nullptr;
  QWidget* Startup = nullptr;
  QWidget* Configuration = nullptr;
  QWidget* Servers = nullptr;
  QPushButton* CloseButton = nullptr;
  QPushButton* HelpButton = nullptr;
  QPushButton* VideoMenuButton = nullptr;
  // Startup page.
  nox::TDBNavigator* StartupNavigator = nullptr;
  nox::TDBGrid* FilesListGrid = nullptr;
  nox::TDBComboBox* DefaultCombo = nullptr;
  QPushButton* FilePropertiesButton = nullptr;
  QPushButton* ClearOutStartupFilesButton = nullptr;
  QCheckBox* cbShow2019Only = nullptr;
  // The configuration's databases by description; each item carries its database's name.
  nox::TCheckList* PotentialList = nullptr;
  QPushButton* AddSelectedButton = nullptr;
  // Configuration page.
  nox::TDBGrid* DBGrid = nullptr;
  QPushButton* DeleteDBButton = nullptr;
  QGroupBox* EditGroup = nullptr;
  QLineEdit* DBNameEdit = nullptr;
  QLineEdit* DescriptionEdit = nullptr;
  QLineEdit* DataPathEdit = nullptr;
  QPushButton* UpdateConfigButton = nullptr;
  QPushButton* AddNewDBButton = nullptr;
  // Servers page.
  QGroupBox* WebServerGroup = nullptr;
  QLabel* WebServerStatusLabel = nullptr;
  QPushButton* StartStopWebServerButton = nullptr;
  QPushButton* UninstallWebServerButton = nullptr;
  QPushButton* ResetWebServerIniButton = nullptr;
  QComboBox* DefaultAppCombo = nullptr;
  QGroupBox* ServerGroup = nullptr;
  QLabel* ServerStatusLabel = nullptr;
  QPushButton* StartStopServerButton = nullptr;
  QPushButton* UninstallServerButton = nullptr;
  QPushButton* ResetServerIniButton = nullptr;
  QPushButton* DeleteWebAppFilesButton = nullptr;

  // Sees every statement the window runs on the configuration session, before it runs.
  std::function<void(const String& SQL)> OnConfigStatement;
  // Sees each web-app file's name before Delete web app files tries to delete it.
  std::function<void(const String& FileName)> OnDeleteWebAppFile;
  // Sees every statement that makes the startup database, its tables and indexes or empties the
  // startup list, before it runs.
  std::function<void(const String& SQL)> OnStartupStatement;
  // Sees the numbered name that a startup table's rows file's backup copy is to be kept as, before
  // the tool claims it.
  std::function<void(const String& Kept)> OnKeepBackupCopy;

  // The one startup folder: the startup session's configuration, database and tables.
  String StartupFolder() const;

  // ---- handlers (each also reachable through its control) ------------------------------------------
  // Every activation; see the unit's README for what runs when.
  void FormActivate();
  void rbLocalClick();
  void rbRemoteClick();
  void GetConfigInfoButtonClick();
  void cbShow2019OnlyClick();
  void UpdateConfigButtonClick();
  void DeleteDBButtonClick();
  // Shows the add-data-file dialog; after it saved, runs Find configuration.
  void AddNewDBButtonClick();
  // Runs SQL on ZEPSession's configuration database; raises as CheckConfigurationFound does and
  // RunOnConfigSession does.
  void ExecuteConfigSQL(const String& SQL);
  // Raises unless a Find configuration has connected ZEPSession at the location the controls show
  // now.
  void CheckConfigurationFound() const;
  // Raises as CheckConfigurationFound, then unless the edits show a database of the list.
  void CheckDatabaseChosen() const;

  // ---- Startup page ------------------------------------------------------------------------------
  // Makes what is missing of the startup folder, database, tables and indexes (judged by the
  // startup configuration and catalog) and opens the startup table on "Description Order".
  void PrepareStartupDatabase();
  // Creates the startup database in the startup session's configuration (unless another program
  // made it meanwhile).
  void SetupStartupDatabase();
  // Takes what the startup session read from backup copies into Notices; when it read any, or a
  // repair for an earlier read has not succeeded, repairs the startup tables the catalog holds.
  void RepairAfterBackupCopyRead(std::vector<String>& Notices);
  // Creates the startup tables and indexes that the startup database lacks (those another program
  // made meanwhile are used); a table made anew over the files of one its catalog lost keeps those
  // files, its rows with their index, as one numbered set of backup copies, never over an older
  // one, and says where.
  void SetupStartupTables();
  // Adds a startup row for each checked database of PotentialList.
  void AddSelectedButtonClick();
  // Makes the current startup row the only default.
  void DefaultComboChange();
  // Empties the startup list after a Yes.
  void ClearOutStartupFilesClick();
  // Shows the current startup row's properties.
  void FilePropertiesButtonClick();
  void HelpButtonClick();
  void UsingtheStartupRecoveryDialog1Click();
  // Shows each service's state on the Servers page (the database server's group only when its
  // binary exists; otherwise the group is disabled and not queried).
  void SetupServersPage();
  // The action buttons: install, start or stop by the state queried afresh, when it is still the
  // state whose caption the button showed when it was pressed.
  void StartStopWebServerButtonClick();
  void StartStopServerButtonClick();
  // The uninstall buttons: remove the service, then show the state queried afterwards.
  void UninstallWebServerButtonClick();
  void UninstallServerButtonClick();
  // Rewrites the web server's settings file with the default app of DefaultAppCombo.
  void ResetWebServerINIFileButtonClick();
  // Rewrites the database server's settings file.
  void ResetServerINIButtonClick();
  // Deletes the web apps' files unless the web server runs (its state queried afresh).
  void DeleteWebAppFilesButtonClick();

protected:
  void Activated() override { FormActivate(); }
  void Deactivated(bool External) override;

private:
  // One service's controls and texts on the Servers page.
  struct TServerControls {
    const char16_t* Service;
    const char16_t* DisplayName;
    const char16_t* Noun;  // "web server" or "zep server"
    String Binary;
    QLabel* Status;
    QPushButton* Action;
    QPushButton* Uninstall;
    int32_t* Shown;    // the state whose texts the page shows (1, 4 or -1)
    int32_t* Pressed;  // the state shown when Action was last pressed (its caption then)
  };
  TServerControls WebServerControls();
  TServerControls ServerControls();
  void CreateServersPage();
  // Sets the status text, action caption and uninstall button for State (1, 4 or -1; any other
  // state leaves them).
  static void ShowServerState(const TServerControls& Controls, int32_t State);
  // True, after showing State and saying that nothing was done, when State (1, 4 or -1) is not
  // Acted, the state whose caption the user acted on: another program changed the service since,
  // so that caption offered what fitted the old state.
  bool ChangedMeanwhile(const TServerControls& Controls, int32_t Acted, int32_t State);
  void StartStopServer(const TServerControls& Controls);
  void UninstallServer(const TServerControls& Controls);

  void CreateComponents();
  void CreateControls();
  void CreateConfigurationPage();
  void CreateStartupPage();
  // The start-up work of activation: the engine started (and what the Startup page adds).
  void RunStartupSteps();
  // The location the controls name: "Local", or the remote kind with the location edit's text.
  String LocationShown() const;
  // Disconnects ZEPSession and connects it locally or to the server in the location edit.
  void ConnectConfigSession();
  // What a missing data folder's message adds about the drive: the variable ZEP_DRIVE, when set.
  static String DriveHint();
  // Lists the configuration's databases (QDBList reopened) and refills PotentialList.
  void ListDatabases(bool Reopen);
  // Shows the current row of QDBList in the edits (empty ones for no row); Update properties and
  // Delete act on the database shown.
  void QDBListAfterScroll();
  void ShowChosenDatabase(const String& Name, const String& Description, const String& Path);
  // Says, in one box, which files Session read from their backup copies since it last said so.
  void ShowRecoveryNotices(nox::TNOXSession& Session);
  // Says Taken and what Session read from backup copies since, in one box.
  void ShowNotices(std::vector<String> Taken, nox::TNOXSession& Session);
  // Runs Work, then says what ZEPSession read from backup copies meanwhile, also when Work fails.
  void RunShowingRecoveryNotices(const std::function<void()>& Work);
  // Runs Work on ZEPSession; closes ZEPSession when the server no longer knows it (1107), saying to
  // press Find configuration.
  void RunOnConfigSession(const std::function<void()>& Work);
  // Runs SQL through the startup session (Database False) or the startup database.
  void ExecuteStartupSQL(const String& SQL, bool Database);
  // One statement that makes a missing startup table or index of Table.
  struct TStartupCreation {
    String SQL;
    String Table;
    bool MakesTable;
  };
  bool StartupDatabaseMissing();
  // The statements that make the startup tables and indexes the startup database lacks, in order.
  std::vector<TStartupCreation> MissingStartupTables();
  // Runs the creation SQL; true when it ran, false when it was refused with "already exists" and
  // StillMissing says another program made the object meanwhile. Any other failure is passed on.
  bool RunStartupCreation(const String& SQL, bool Database, const std::function<bool()>& StillMissing);
  // Renames the backup copies of Table's files, when its rows file has one, to the first numbered
  // backup name (".Old2", ".Old3", ...) free for all of them, claimed without replacing a file, so
  // that creating the table or an index cannot delete or overwrite them; returns the rows file's
  // kept copy, or an empty string when none was kept.
  String KeepBackupCopies(const String& Table);
  // Makes the current row (by its bookmark) the only default of the startup list, all or nothing:
  // a refused change is rolled back and the list shows its rows as they were.
  void MakeOnlyDefault();
  // Appends the startup row of the configuration database Name, unless its texts are too long for
  // the list (then says so); a row that cannot be posted is cancelled.
  void AddStartupRow(const String& Name);

  std::unique_ptr<nox::TComponent> FComponents;
  TToolSettings FSettings;
  String FDrive;
  String FCurrentFolder;
  String FComputerName;
  String FRememberedName, FRememberedDescription, FRememberedPath;
  bool FLocalFlag = false;
  // LocationShown() when the last Find configuration connected ZEPSession.
  String FFoundLocation;
  bool FStartedUp = false;
  bool FFirstActivation = true;
  bool FActivating = false;
  // Set when an activation failed: the activation that follows its error box does nothing; a
  // return from another program tries again.
  bool FRetryAfterExternalActivation = false;
  // Set when the startup session read a backup copy, until the startup tables' repair succeeds: the
  // session says each read once, and a start-up that failed before the repair ends retries it.
  bool FStartupRepairDue = false;
  bool FListing = false;
  // Before the page showed a state (a pending service at activation) its captions are a running
  // service's: "Stop ...", uninstall disabled.
  int32_t FWebServerShown = nox::ssRunning;
  int32_t FServerShown = nox::ssRunning;
  // The state each action button showed when it was last pressed: an activation between the press
  // and the release (the press on an inactive window activates it) may relabel the button, and the
  // click must not act on a caption the user never saw.
  int32_t FWebServerPressed = nox::ssRunning;
  int32_t FServerPressed = nox::ssRunning;
};

}  // namespace zep
