// The tool's window on a fixture installation: a fresh temporary drive with "ZEP-HRW/Data", a main
// window on it with the default settings, recorded dialogs, and helpers that make databases in the
// drive's configuration and read what the window shows.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>

#include <vector>

#include "ZEPToolsMain.h"
#include "fixture_install.h"
#include "gui_app.h"
#include "noxguiqt.h"
#include "noxquery.h"
#include "noxsession.h"
#include "noxtable.h"
#include "recording_dialogs.h"

namespace zep::test {

class TToolWindowTest : public ::testing::Test {
protected:
  void CreateDatabases(const std::vector<TFixtureDatabase>& Databases) { CreateFixtureDatabases(Form, Databases); }

  // Runs Find configuration with "Local" checked.
  void FindLocalConfiguration() {
    Form.rbLocal->setChecked(true);
    ASSERT_TRUE(nox::RunGuarded([&] { Form.GetConfigInfoButtonClick(); }));
  }

  // Runs Find configuration with "Remote IP Address" and Address, the "server" being the drive's own
  // configuration: the remote connection is made local just before it connects.
  void FindDriveAsRemoteConfiguration(const QString& Address) {
    Form.ZEPSession->BeforeConnect = [this](nox::TComponent*) {
      Form.ZEPSession->SetSessionType(nox::stLocal);
      Form.ZEPSession->SetLocalConfigPath(Drive.Path() + u"/ZEP-HRW/Data");
    };
    Form.rbIPAddress->setChecked(true);
    Form.PollPathEdit->setText(Address);
    Form.GetConfigInfoButton->click();
  }

  // The names of the configuration's databases, by a query of their own on the window's session.
  std::vector<String> DatabaseNames() {
    nox::TNOXQuery Query(nullptr);
    Query.SetSessionName(u"ZEPSession");
    Query.SetDatabaseName(u"Configuration");
    Query.SetSQLText(u"SELECT Name FROM Databases ORDER BY Name");
    Query.Open();
    std::vector<String> Names;
    for (; !Query.Eof(); Query.Next()) Names.push_back(Query.FieldByName(u"Name").AsString());
    return Names;
  }

  // The items of PotentialList in list order.
  std::vector<String> PotentialItems() const {
    std::vector<String> Items;
    for (int32_t I = 0; I < Form.PotentialList->Count(); ++I) Items.push_back(Form.PotentialList->ItemText(I));
    return Items;
  }

  static String Text(const QLineEdit* Edit) { return nox::FromQString(Edit->text()); }

  // The application exists before any widget.
  QApplication& Application = nox::test::GuiTestApplication();
  nox::test::TDialogsScope Scope;
  nox::test::TRecordingDialogs& Dialogs = *Scope.Dialogs;
  TToolDrive Drive;
  TZEPToolsMainForm Form{Drive.Path(), DefaultToolSettings()};
  std::vector<String> Statements;
};

// The startup list of Form's drive as another program holds it: its own session on the startup
// configuration and the list open in description order.
struct TOtherStartupList {
  explicit TOtherStartupList(const TZEPToolsMainForm& Form) {
    Session.SetSessionName(u"OtherStartup");
    SetLocalSessionSettings(Session, DefaultToolSettings());
    Session.SetLocalConfigPath(Form.StartupFolder());
    Session.SetLocalConfigName(u"ZEPStartupCFG");
    Session.SetLocalCatalogName(u"ZEPStartupCat");
    Table.SetSessionName(u"OtherStartup");
    Table.SetDatabaseName(u"ZEPStartupDB");
    Table.SetTableName(u"StartupInfo");
    Table.SetIndexName(u"Description Order");
    Table.Open();
  }
  nox::TNOXSession Session{nullptr};
  nox::TNOXTable Table{nullptr};
};

}  // namespace zep::test
