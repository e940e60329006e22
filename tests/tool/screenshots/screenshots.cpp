// Writes PNG pictures of the main window's pages (main-startup.png with a startup list,
// main-configuration.png, main-servers.png with the built database server installed and running,
// 738 x 536) and of its two dialogs (add-data-file.png, data-file-properties.png) of a fixture
// installation into the folder given as the only argument. Runs without a display on Qt's
// offscreen platform; a message box the window would show is printed instead, so nothing waits for
// an answer. The database server is stopped and removed again before the program ends.
#include <QApplication>
#include <QDir>
#include <QRadioButton>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZEPToolsAddCurrentFile.h"
#include "ZEPToolsProperties.h"
#include "ZEPToolsServerFiles.h"
#include "WinServices.h"
#include "fixture_install.h"
#include "noxguidbctrls.h"
#include "noxtable.h"
#include "noxguiform.h"
#include "noxguiqt.h"
#include "noxstartup.h"

namespace {

// Dialogs that print each message box to stderr and answer OK (Yes to a question).
class TPrintedDialogs : public nox::TGuiDialogs {
public:
  nox::TModalResult MessageBox(QWidget*, const nox::TMessageRequest& Request) override {
    std::fprintf(stderr, "%s\n", nox::ToUtf8(Request.Text).c_str());
    return Request.Buttons == nox::TMsgDlgButtons::mbYesNo ? nox::mrYes : nox::mrOk;
  }
  bool SelectFolder(QWidget*, const nox::String&, const nox::String&, bool, nox::String&) override { return false; }
  void ShowHelp(const nox::String&, int32_t) override {}
  void OpenDocument(const nox::String&) override {}
};

// The built database server as the drive's ZEPServer.Exe with the reset settings file on a free
// port; the web server's binary is an empty file (the page shows it not installed).
void PlaceServers(const nox::String& Drive) {
  zep::test::LinkServerHost(Drive, ZEP_SERVER_HOST);
  std::ofstream(nox::ToUtf8(Drive) + "/ZEP-HRW/Servers/ZEPWebServer.Exe") << "";
  zep::WriteServerIniFile(zep::ServerIniFileName(Drive), zep::ServerIniBytes(Drive, zep::DefaultToolSettings().Signature));
  if (zep::test::ServeOnFreePort(Drive) == 0) throw nox::Exception(u"No free port for the database server.");
}

// Stops and removes the database server's service when it goes.
struct TServerRemoval {
  ~TServerRemoval() {
    zep::ServiceStop(nox::String(), u"ZEPServer");
    zep::ServiceUninstall(u"ZEPServer", true);
  }
};

bool SavePage(zep::TZEPToolsMainForm& Form, QWidget* Page, const QString& FileName) {
  Form.ToolsPages->setCurrentWidget(Page);
  QApplication::processEvents();
  return Form.grab().save(FileName, "PNG");
}

bool SaveDialog(QWidget& Dialog, const QString& FileName) {
  Dialog.show();
  QApplication::processEvents();
  const bool Saved = Dialog.grab().save(FileName, "PNG");
  Dialog.hide();
  return Saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zep_screenshots FOLDER\n", stderr);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication Application(argc, argv);
  nox::SetupGuiApplication(Application, u"ZEP 2019 Tools");
  nox::SetGuiDialogs(std::make_unique<TPrintedDialogs>());
  const QString Folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(Folder);
  bool Saved = false;
  const bool Ran = nox::RunGuarded([&] {
    zep::test::TToolDrive Drive;
    zep::TZEPToolsMainForm Form(Drive.Path(), zep::DefaultToolSettings());
    zep::test::CreateFixtureDatabases(Form, {{u"Members", u"/home/zep/ZEP-HRW/Data/Data2019/Members", u"Members 2019"},
                                             {u"Giving", u"/home/zep/ZEP-HRW/Data/Data2019/Giving", u"Giving 2019"},
                                             {u"Archive", u"/home/zep/ZEP-HRW/Data/Archive", u"Archive 2015"}});
    // Both server binaries are present, so the Servers page shows both groups; the database
    // server is installed and started through the page's button.
    PlaceServers(Form.Drive());
    Form.show();
    QApplication::processEvents();
    Form.SetupServersPage();
    TServerRemoval Removal;
    Form.StartStopServerButtonClick();
    Form.StartStopServerButtonClick();
    Form.rbLocal->setChecked(true);
    Form.GetConfigInfoButtonClick();
    // The startup list: both 2019 data files, the first one the default.
    for (int32_t Item = 0; Item < Form.PotentialList->Count(); ++Item) Form.PotentialList->SetChecked(Item, true);
    Form.AddSelectedButtonClick();
    Form.tbStartup->First();
    Form.DefaultCombo->setCurrentIndex(0);
    emit Form.DefaultCombo->activated(0);
    Saved = SavePage(Form, Form.Startup, Folder + QStringLiteral("/main-startup.png")) &&
            SavePage(Form, Form.Configuration, Folder + QStringLiteral("/main-configuration.png")) &&
            SavePage(Form, Form.Servers, Folder + QStringLiteral("/main-servers.png"));
    zep::TZEPToolsAddCurrentFileForm AddCurrentFile(&Form);
    AddCurrentFile.DataPathEdit->setText(QStringLiteral("/home/zep/ZEP-HRW/Data/Data2019/Library"));
    AddCurrentFile.DBNameEdit->setText(QStringLiteral("Library"));
    AddCurrentFile.DescriptionEdit->setText(QStringLiteral("Library 2019"));
    zep::TPropertiesForm Properties(&Form, Form.dsStartup);
    Saved = Saved && SaveDialog(AddCurrentFile, Folder + QStringLiteral("/add-data-file.png")) &&
            SaveDialog(Properties, Folder + QStringLiteral("/data-file-properties.png"));
  });
  if (!Ran || !Saved) {
    std::fputs("The screenshots could not be written.\n", stderr);
    return 1;
  }
  std::printf("Screenshots written to %s\n", argv[1]);
  return 0;
}
