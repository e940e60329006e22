// The main window: its layout, activation, Find configuration (local and remote), the
// Configuration page's statements and help.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>
#include <fstream>

#include "free_port.h"
#include "noxcomperror.h"
#include "noxdsclasses.h"
#include "noxguidbctrls.h"
#include "noxquery.h"
#include "noxtable.h"
#include "tool_fixture.h"

namespace zep::test {
namespace {

using nox::mrNo;
using nox::mrYes;

// Every visible child of Container lies inside it and over no visible sibling.
void ExpectTiled(const QWidget* Container, const QWidget* Window) {
  std::vector<const QWidget*> Children;
  for (const QObject* Child : Container->children()) {
    const auto* Widget = qobject_cast<const QWidget*>(Child);
    if (Widget != nullptr && !Widget->isWindow() && Widget->isVisibleTo(Window)) Children.push_back(Widget);
  }
  for (size_t I = 0; I < Children.size(); ++I) {
    EXPECT_TRUE(Container->rect().contains(Children[I]->geometry()))
        << Children[I]->metaObject()->className() << " outside " << Container->metaObject()->className();
    for (size_t J = I + 1; J < Children.size(); ++J)
      EXPECT_FALSE(Children[I]->geometry().intersects(Children[J]->geometry()))
          << Children[I]->metaObject()->className() << " over " << Children[J]->metaObject()->className();
  }
}

TEST_F(TToolWindowTest, TheWindowKeepsItsSizePagesAndControlsInsideTheClientArea) {
  Form.show();
  QApplication::processEvents();
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("ZEP 2019 Tools"));
  EXPECT_EQ(Form.size(), QSize(738, 536));
  EXPECT_EQ(Form.minimumSize(), Form.maximumSize());
  ASSERT_EQ(Form.ToolsPages->count(), 3);
  EXPECT_EQ(Form.ToolsPages->tabText(0), QStringLiteral("Startup"));
  EXPECT_EQ(Form.ToolsPages->tabText(1), QStringLiteral("Configuration"));
  EXPECT_EQ(Form.ToolsPages->tabText(2), QStringLiteral("Servers"));
  EXPECT_TRUE(Form.rbIPAddress->isChecked());
  EXPECT_TRUE(Form.cbShow2019Only->isChecked());
  EXPECT_FALSE(Form.VideoMenuButton->isVisible());
  EXPECT_EQ(Form.VideoMenuButton->toolTip(), QStringLiteral("Video training for ZEP Startup Recovery"));
  EXPECT_TRUE(Form.UpdateConfigButton->isDefault());
  for (int Page = 0; Page < Form.ToolsPages->count(); ++Page) {
    Form.ToolsPages->setCurrentIndex(Page);
    QApplication::processEvents();
    ExpectTiled(Form.ToolsPages->widget(Page), &Form);
  }
  for (const QWidget* Container :
       {static_cast<const QWidget*>(&Form), static_cast<const QWidget*>(Form.LocationGroup),
        static_cast<const QWidget*>(Form.EditGroup), static_cast<const QWidget*>(Form.WebServerGroup),
        static_cast<const QWidget*>(Form.ServerGroup)})
    ExpectTiled(Container, &Form);
}

TEST_F(TToolWindowTest, LocalFindConfigurationListsTheDatabasesByTheFilterInCaseInsensitiveOrder) {
  CreateDatabases({{u"D1", u"/d/Data2019/M", u"cherry"}, {u"D2", u"/d/Data/M", u"apple"}, {u"D3", u"/x/2019", u"Banana"}});
  // Before any Find configuration the check box changes nothing.
  Form.cbShow2019Only->click();
  EXPECT_TRUE(PotentialItems().empty());
  Form.cbShow2019Only->click();

  FindLocalConfiguration();
  EXPECT_TRUE(Form.LocalFlag());
  EXPECT_EQ(PotentialItems(), (std::vector<String>{u"Banana", u"cherry"}));
  for (int32_t I = 0; I < Form.PotentialList->Count(); ++I) EXPECT_FALSE(Form.PotentialList->Checked(I));
  // The edits show the first database, and so does the grid.
  EXPECT_EQ(Text(Form.DBNameEdit), u"D1");
  EXPECT_EQ(Text(Form.DescriptionEdit), u"cherry");
  EXPECT_EQ(Text(Form.DataPathEdit), u"/d/Data2019/M");
  EXPECT_EQ(Form.DBGrid->CellText(Form.DBGrid->currentRow(), 0), u"D1");

  Form.cbShow2019Only->click();
  EXPECT_EQ(PotentialItems(), (std::vector<String>{u"apple", u"Banana", u"cherry"}));
  EXPECT_EQ(Text(Form.DBNameEdit), u"D1");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Without the data folder, or with a file in its place, a local Find configuration says why; only
// a user who set ZEP_DRIVE is told of it.
TEST_F(TToolWindowTest, ALocalFindConfigurationWithoutTheDataFolderSaysWhereItLookedAndConnectsNothing) {
  const String Folder = Drive.Path() + u"/ZEP-HRW/Data";
  const char* Saved = std::getenv("ZEP_DRIVE");
  const std::string Kept = Saved != nullptr ? Saved : "";
  for (const bool DriveSet : {false, true}) {
    if (DriveSet) setenv("ZEP_DRIVE", nox::ToUtf8(Drive.Path()).c_str(), 1);
    else unsetenv("ZEP_DRIVE");
    for (const bool FileInItsPlace : {false, true}) {
      std::filesystem::remove_all(nox::ToUtf8(Folder));
      if (FileInItsPlace) std::ofstream(nox::ToUtf8(Folder)) << "not a folder";
      Dialogs.Messages.clear();
      Form.rbLocal->click();
      ASSERT_EQ(Dialogs.Messages.size(), 1u);
      EXPECT_EQ(Dialogs.Messages[0].Text, u"No local configuration was found: the data folder " + Folder +
                                              (FileInItsPlace ? u" is not a folder" : u" does not exist") +
                                              (DriveSet ? u" (ZEP_DRIVE names the folder that holds ZEP-HRW)" : u"") +
                                              u".");
      EXPECT_FALSE(Form.ZEPSession->Connected());
      EXPECT_EQ(std::filesystem::is_regular_file(nox::ToUtf8(Folder)), FileInItsPlace);
    }
  }
  if (Saved != nullptr) setenv("ZEP_DRIVE", Kept.c_str(), 1);
  else unsetenv("ZEP_DRIVE");
}

TEST_F(TToolWindowTest, ChoosingARowInTheGridFillsTheEdits) {
  CreateDatabases({{u"D1", u"p1", u"one"}, {u"D2", u"p2", u"two"}});
  FindLocalConfiguration();
  Form.DBGrid->setCurrentCell(1, 0);
  EXPECT_EQ(Text(Form.DBNameEdit), u"D2");
  EXPECT_EQ(Text(Form.DataPathEdit), u"p2");
}

class TConfigurationPageTest : public TToolWindowTest {
protected:
  void SetUp() override {
    CreateDatabases({{u"Old", u"/d/Old", u"o"}, {u"Other", u"/d/Other", u"x"}});
    Form.OnConfigStatement = [this](const String& SQL) { Statements.push_back(SQL); };
    FindLocalConfiguration();
    ASSERT_EQ(Text(Form.DBNameEdit), u"Old");
  }
};

TEST_F(TConfigurationPageTest, RenameAlterAndDropRunTheirStatementsWithQuotedNamesAndLiterals) {
  Form.DBNameEdit->setText(QStringLiteral("New"));
  Form.UpdateConfigButton->click();
  Form.DBGrid->setCurrentCell(0, 0);
  ASSERT_EQ(Text(Form.DBNameEdit), u"New");
  Form.DataPathEdit->setText(QStringLiteral("/d/O'Brien"));
  Form.DescriptionEdit->setText(QStringLiteral("d"));
  Form.UpdateConfigButton->click();
  EXPECT_EQ(Text(Form.DataPathEdit), u"/d/O'Brien");

  Dialogs.Answers = {mrNo, mrYes};
  Form.DeleteDBButton->click();
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"New", u"Other"}));
  Form.DeleteDBButton->click();
  EXPECT_EQ(Statements, (std::vector<String>{u"Rename Database \"Old\" TO \"New\"",
                                             u"Alter Database \"New\" Path '/d/O''Brien' Description 'd'",
                                             u"Drop Database \"New\" KEEP CONTENTS"}));
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"Are you sure you want to delete\rthe New data file?");
  EXPECT_EQ(Dialogs.Messages[0].Buttons, nox::TMsgDlgButtons::mbYesNo);
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"Other"}));
}

TEST_F(TConfigurationPageTest, ATypedNameIsOneNameNeverMoreSQL) {
  // The whole text reaches the engine as one identifier, which the engine refuses as a database
  // name; no second statement runs, so Other remains.
  const String Evil = u"Evil\"; DROP DATABASE \"Other";
  Form.DBNameEdit->setText(nox::ToQString(Evil));
  Form.UpdateConfigButton->click();
  EXPECT_EQ(Statements, (std::vector<String>{u"Rename Database \"Old\" TO \"Evil\"\"; DROP DATABASE \"\"Other\""}));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"Noxbase Error #406 Invalid database identifier '" + Evil + u"'");
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"Old", u"Other"}));
}

TEST_F(TConfigurationPageTest, ChangingNameAndPathInOneClickRenamesOnly) {
  Form.DBNameEdit->setText(QStringLiteral("New"));
  Form.DataPathEdit->setText(QStringLiteral("/elsewhere"));
  Form.UpdateConfigButton->click();
  ASSERT_EQ(Statements.size(), 1u);
  EXPECT_EQ(Statements[0], u"Rename Database \"Old\" TO \"New\"");
  Form.DBGrid->setCurrentCell(0, 0);
  EXPECT_EQ(Text(Form.DataPathEdit), u"/d/Old");
}

TEST_F(TToolWindowTest, ARemoteFindConfigurationThatCannotConnectSaysWhyAndStaysDisconnected) {
  // The remote side is a port of the test's own where the connection is refused: a server on the
  // default port must never see this test.
  const zep::testing_support::TRefusingPort Refusing;
  ASSERT_NE(Refusing.Port(), 0);
  Form.ZEPSession->SetRemotePort(Refusing.Port());
  CreateDatabases({{u"D1", u"/d/Data2019/M", u"cherry"}});
  FindLocalConfiguration();
  ASSERT_EQ(Form.PotentialList->Count(), 1);
  // What a session that cannot reach 127.0.0.1 at that port raises.
  int32_t Code = 0;
  String Message;
  {
    nox::TNOXSession Probe(nullptr);
    Probe.SetSessionName(u"Probe");
    Probe.SetSessionType(nox::stRemote);
    Probe.SetRemoteAddress(u"127.0.0.1");
    Probe.SetRemotePort(Refusing.Port());
    try {
      Probe.Open();
    } catch (const nox::ENOXError& E) {
      Code = E.ErrorCode();
      Message = E.ErrorMsg();
    }
  }
  ASSERT_EQ(Code, 1100);

  Form.show();
  Form.rbIPAddress->setChecked(true);
  Form.PollPathEdit->setText(QStringLiteral("127.0.0.1"));
  Form.GetConfigInfoButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text,
            u"Could not connect to the ZEP configuration\rfile at the location you specified.\r\rError Code = 1100\r\r"
            u"Error Msg  = " + Message);
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtInformation);
  EXPECT_EQ(Form.focusWidget(), Form.PollPathEdit);
  EXPECT_FALSE(Form.ZEPSession->Connected());
  EXPECT_FALSE(Form.QDBList->Active());
  EXPECT_FALSE(Form.LocalFlag());
  EXPECT_EQ(Form.PotentialList->Count(), 1);
  // The items outlive their listing: adding them now says so and adds nothing.
  Form.PotentialList->SetChecked(0, true);
  Form.AddSelectedButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[1].Text,
            u"The list of potential data files is out of date: run Find configuration again.");
  EXPECT_FALSE(Form.tbStartup->Active());
}

TEST_F(TToolWindowTest, ADamagedConfigurationReadFromItsBackupCopyIsSaid) {
  // Each database written: the backup copy holds the configuration with D1 alone.
  CreateDatabases({{u"D1", u"/d/Data2019/A", u"apple"}, {u"D2", u"/d/Data2019/B", u"banana"}});
  const String Cfg = Drive.Path() + u"/ZEP-HRW/Data/ZEP.Cfg";
  std::filesystem::resize_file(nox::ToUtf8(Cfg), std::filesystem::file_size(nox::ToUtf8(Cfg)) / 2);
  FindLocalConfiguration();
  EXPECT_EQ(PotentialItems(), std::vector<String>{u"apple"});
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtWarning);
  const String Said = Dialogs.Messages[0].Text;
  EXPECT_EQ(Said.rfind(u"The file " + Cfg + u" cannot be read (", 0), 0u) << nox::ToUtf8(Said);
  EXPECT_NE(Said.find(u"): its backup copy " + Cfg + u".Old, one change older, has been read in its place."),
            String::npos)
      << nox::ToUtf8(Said);
}

// A data database's catalog damaged after Find configuration is read from its backup copy when the
// Configuration page moves the database. The listing that follows reads the sound catalog written
// at the new place; the notice was dropped when Find configuration closed the session.
TEST_F(TToolWindowTest, ADamagedDataCatalogReadFromItsBackupCopyByUpdatePropertiesIsSaid) {
  const std::string Data = nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/Data/Data2019/";
  std::filesystem::create_directories(Data + "A");
  std::filesystem::create_directories(Data + "B");
  CreateDatabases({{u"D1", nox::FromUtf8(Data + "A"), u"apple"}});
  // Each table written: the catalog's backup copy holds T1 alone.
  FindLocalConfiguration();
  nox::TNOXQuery Statement(nullptr);
  Statement.SetSessionName(u"ZEPSession");
  Statement.SetDatabaseName(u"D1");
  for (const char16_t* SQL : {u"CREATE TABLE T1 (A INTEGER)", u"CREATE TABLE T2 (A INTEGER)"}) {
    Statement.SetSQLText(SQL);
    Statement.ExecSQL();
  }
  Statement.Close();
  Form.ZEPSession->Close();
  FindLocalConfiguration();
  std::string Catalog;
  for (const auto& Entry : std::filesystem::directory_iterator(Data + "A"))
    if (Entry.path().extension() == ".Cat") Catalog = Entry.path().string();
  ASSERT_FALSE(Catalog.empty());
  std::filesystem::resize_file(Catalog, std::filesystem::file_size(Catalog) / 2);
  for (const auto& Message : Dialogs.Messages) ADD_FAILURE() << nox::ToUtf8(Message.Text);
  Form.DataPathEdit->setText(nox::ToQString(nox::FromUtf8(Data + "B")));
  Form.UpdateConfigButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtWarning);
  EXPECT_EQ(nox::ToUtf8(Dialogs.Messages[0].Text).rfind("The file " + Catalog + " cannot be read (", 0), 0u)
      << nox::ToUtf8(Dialogs.Messages[0].Text);
}

// A configuration that did not load, read from its backup copy and then written by the window: the
// copy that was read stays the backup copy, so the configuration damaged again is read again, one
// change older. Made the backup copy, the damaged file left nothing to list.
TEST_F(TToolWindowTest, AConfigurationReadFromItsBackupCopyAndWrittenIsReadAgainAfterTheNextDamage) {
  CreateDatabases({{u"D1", u"/d/Data2019/A", u"apple"}, {u"D2", u"/d/Data2019/B", u"banana"}});
  const std::string Cfg = nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/Data/ZEP.Cfg";
  std::filesystem::resize_file(Cfg, std::filesystem::file_size(Cfg) / 2);
  FindLocalConfiguration();
  EXPECT_EQ(PotentialItems(), std::vector<String>{u"apple"});
  ASSERT_TRUE(nox::RunGuarded([&] { Form.ExecuteConfigSQL(u"Create Database \"D3\" PATH '/d/Data2019/C' "
                                                          u"DESCRIPTION 'cherry'"); }));
  FindLocalConfiguration();
  EXPECT_EQ(PotentialItems(), (std::vector<String>{u"apple", u"cherry"}));
  std::filesystem::resize_file(Cfg, std::filesystem::file_size(Cfg) / 2);
  Dialogs.Messages.clear();
  FindLocalConfiguration();
  EXPECT_EQ(PotentialItems(), std::vector<String>{u"apple"});
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].Text.find(u"its backup copy " + nox::FromUtf8(Cfg) + u".Old, one change older"),
            String::npos)
      << nox::ToUtf8(Dialogs.Messages[0].Text);
}

TEST_F(TToolWindowTest, ARemoteFindConfigurationWaitsForTheServersAnswerTheLeastTimeASessionTakes) {
  // A server that takes the connection and never answers held the window for the session's whole
  // answer time (180 s). The "server" is the drive's own configuration, made local just before
  // the connection, so the time in force during the connection can be read.
  int32_t WhileConnecting = 0;
  Form.ZEPSession->BeforeConnect = [&](nox::TComponent*) {
    WhileConnecting = Form.ZEPSession->RemoteTimeout();
    Form.ZEPSession->SetSessionType(nox::stLocal);
    Form.ZEPSession->SetLocalConfigPath(Drive.Path() + u"/ZEP-HRW/Data");
  };
  Form.rbIPAddress->setChecked(true);
  Form.PollPathEdit->setText(QStringLiteral("10.0.0.1"));
  Form.GetConfigInfoButton->click();
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_EQ(WhileConnecting, 60);
  // The connected session's own work keeps its answer time.
  EXPECT_EQ(Form.ZEPSession->RemoteTimeout(), 180);
}

// Another address typed after a remote Find configuration: Update properties changes nothing until
// the address is the found one again (or a Find configuration has found the new one).
TEST_F(TToolWindowTest, AnotherAddressTypedAfterARemoteFindConfigurationChangesNothingUntilItIsFound) {
  CreateDatabases({{u"Old", u"/d/Old", u"o"}});
  Form.OnConfigStatement = [this](const String& SQL) { Statements.push_back(SQL); };
  FindDriveAsRemoteConfiguration(QStringLiteral("10.0.0.1"));
  ASSERT_TRUE(Form.ZEPSession->Connected());
  for (const QString& Address : {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")}) {
    Form.PollPathEdit->setText(Address);
    Form.DBNameEdit->setText(QStringLiteral("New"));
    Form.UpdateConfigButton->click();
  }
  EXPECT_EQ(Statements, std::vector<String>{u"Rename Database \"Old\" TO \"New\""});
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"The location has changed since the configuration was found, and nothing "
                                      u"was done: press Find configuration to use the new location.");
  EXPECT_EQ(DatabaseNames(), std::vector<String>{u"New"});
}

TEST_F(TToolWindowTest, HelpOpensTheDrivesHelpFileAtTheWindowsOrTheFocusedControlsContext) {
  nox::SetApplicationHelpFile(HelpFileName(Drive.Path()));
  Form.show();
  Form.HelpButton->click();
  Form.ToolsPages->setCurrentWidget(Form.Configuration);
  Form.DBGrid->setFocus();
  QKeyEvent F1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(&Form, &F1);
  const String HelpFile = Drive.Path() + u"/ZEP2019.chm";
  EXPECT_EQ(Dialogs.HelpRequests,
            (std::vector<std::pair<String, int32_t>>{{HelpFile, 755}, {HelpFile, 751}}));
}

// ---- activation --------------------------------------------------------------------------------------

class TActivationTest : public TToolWindowTest {
protected:
  void SetUp() override {
    Form.ZEPDataEngine->SetBeforeStart([this](nox::TComponent*) {
      if (++Starts <= Failures) throw nox::Exception(u"The engine cannot start");
    });
  }
  void Send(QEvent::Type Type) {
    QEvent Event(Type);
    QApplication::sendEvent(&Form, &Event);
  }
  int32_t Starts = 0;
  int32_t Failures = 0;
};

TEST_F(TActivationTest, StartUpRunsUntilItSucceedsAndTheActivationAfterItsErrorBoxDoesNotRetry) {
  Failures = 1;
  Form.ToolsPages->setCurrentWidget(Form.Servers);
  Send(QEvent::WindowActivate);
  EXPECT_EQ(Form.ToolsPages->currentWidget(), Form.Startup);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"The engine cannot start");
  EXPECT_FALSE(Form.StartedUp());
  // Closing the box activates the window again: no second attempt, no second box.
  Send(QEvent::WindowActivate);
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
  // Back from another program, the start-up is tried again and succeeds.
  Send(QEvent::WindowDeactivate);
  Send(QEvent::WindowActivate);
  EXPECT_EQ(Starts, 2);
  EXPECT_TRUE(Form.StartedUp());
  EXPECT_TRUE(Form.ZEPDataEngine->Active());
  EXPECT_FALSE(Form.ComputerName().empty());
  // Later activations only refresh the Servers page and keep the page shown.
  Form.WebServerStatusLabel->setText(QStringLiteral("stale"));
  Form.ToolsPages->setCurrentWidget(Form.Configuration);
  Send(QEvent::WindowDeactivate);
  Send(QEvent::WindowActivate);
  EXPECT_EQ(Starts, 2);
  EXPECT_EQ(Form.WebServerStatusLabel->text(), QStringLiteral("Not installed"));
  EXPECT_EQ(Form.ToolsPages->currentWidget(), Form.Configuration);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

TEST_F(TActivationTest, NoActivationRunsWhileAnActivationsErrorBoxIsOpen) {
  Failures = 5;
  Dialogs.WhileOpen = [this](const nox::TMessageRequest&) {
    Send(QEvent::WindowDeactivate);
    Send(QEvent::WindowActivate);
  };
  Send(QEvent::WindowActivate);
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

}  // namespace
}  // namespace zep::test
