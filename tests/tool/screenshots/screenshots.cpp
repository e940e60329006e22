// Writes PNG pictures of the main window's pages (main-startup.png with a startup list,
// main-configuration.png, main-servers.png with the built database server installed and running,
// 738 x 536), of its two dialogs (add-data-file.png, data-file-properties.png) and of message boxes
// the window shows (box-*.png, under a title bar drawn as a window manager draws one, so that a
// cut caption shows) of a fixture installation into the folder given as the only argument. Runs
// without a display on Qt's offscreen platform; every message box the window shows is printed
// instead, so nothing waits for an answer. The database server is stopped and removed again
// before the program ends.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// A window manager's title bar over Picture: the window's icon, Caption in bold (elided in the
// middle where it does not fit) and three buttons, drawn the size common title bars have.
QImage WithTitleBar(const QPixmap& Picture, const QString& Caption) {
  constexpr int Bar = 28, Icon = 16, Button = 20, Gap = 6;
  QImage Framed(Picture.width(), Picture.height() + Bar, QImage::Format_RGB32);
  Framed.fill(QColor(0x3C, 0x3F, 0x41));
  QPainter Painter(&Framed);
  Painter.drawPixmap(0, Bar, Picture);
  Painter.fillRect(Gap, (Bar - Icon) / 2, Icon, Icon, QColor(0x8A, 0xB4, 0xF8));
  const int ButtonsLeft = Picture.width() - 3 * (Button + Gap);
  for (int Index = 0; Index < 3; ++Index)
    Painter.fillRect(ButtonsLeft + Index * (Button + Gap), (Bar - Button) / 2, Button, Button, QColor(0x5F, 0x63, 0x68));
  QFont Font = QApplication::font();
  Font.setBold(true);
  Painter.setFont(Font);
  Painter.setPen(Qt::white);
  const QRect Text(2 * Gap + Icon, 0, ButtonsLeft - 3 * Gap - Icon, Bar);
  Painter.drawText(Text, Qt::AlignCenter, QFontMetrics(Font).elidedText(Caption, Qt::ElideMiddle, Text.width()));
  return Framed;
}

// Dialogs that print each message box to stderr and answer OK (Yes to a question); the box shown
// while Picture names a file is also saved there as the Qt dialogs show it.
class TPrintedDialogs : public nox::TGuiDialogs {
public:
  QString Picture;
  bool PictureSaved = false;

  nox::TModalResult MessageBox(QWidget* Parent, const nox::TMessageRequest& Request) override {
    std::fprintf(stderr, "%s\n", nox::ToUtf8(Request.Text).c_str());
    if (!Picture.isEmpty()) SavePicture(Parent, Request);
    return Request.Buttons == nox::TMsgDlgButtons::mbYesNo ? nox::mrYes : nox::mrOk;
  }
  bool SelectFolder(QWidget*, const nox::String&, const nox::String&, bool, nox::String&) override { return false; }
  void ShowHelp(const nox::String&, int32_t) override {}
  void OpenDocument(const nox::String&) override {}

private:
  void SavePicture(QWidget* Parent, const nox::TMessageRequest& Request) {
    const std::unique_ptr<QMessageBox> Box = nox::NewMessageBox(Parent, Request);
    Box->show();
    QApplication::processEvents();
    PictureSaved = WithTitleBar(Box->grab(), Box->windowTitle()).save(Picture, "PNG");
    Box->hide();
    Picture.clear();
  }
};

// Saves the box that Action shows as FileName; false when none was shown or it was not saved.
bool SaveBox(TPrintedDialogs& Dialogs, const QString& FileName, const std::function<void()>& Action) {
  Dialogs.Picture = FileName;
  Dialogs.PictureSaved = false;
  Action();
  Dialogs.Picture.clear();
  return Dialogs.PictureSaved;
}

// The built database server as the drive's ZEPServer.Exe, still without its settings file; the
// web server's binary is an empty file (the page shows it not installed).
void PlaceServers(const nox::String& Drive) {
  zep::test::LinkServerHost(Drive, ZEP_SERVER_HOST);
  std::ofstream(nox::ToUtf8(Drive) + "/ZEP-HRW/Servers/ZEPWebServer.Exe") << "";
}

// The database server's reset settings file, on a free port.
void WriteServerSettings(const nox::String& Drive) {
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
  auto Printed = std::make_unique<TPrintedDialogs>();
  TPrintedDialogs& Dialogs = *Printed;
  nox::SetGuiDialogs(std::move(Printed));
  const QString Folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(Folder);
  bool Saved = false;
  const bool Ran = nox::RunGuarded([&] {
    zep::test::TToolDrive Drive;
    zep::TZEPToolsMainForm Form(Drive.Path(), zep::DefaultToolSettings());
    Form.show();
    QApplication::processEvents();
    // Update properties on a configuration without databases.
    Form.rbLocal->setChecked(true);
    Form.GetConfigInfoButtonClick();
    bool Boxes =
        SaveBox(Dialogs, Folder + QStringLiteral("/box-no-database.png"), [&] { Form.UpdateConfigButton->click(); });
    Form.ZEPSession->Close();
    zep::test::CreateFixtureDatabases(Form, {{u"Members", u"/home/zep/ZEP-HRW/Data/Data2019/Members", u"Members 2019"},
                                             {u"Giving", u"/home/zep/ZEP-HRW/Data/Data2019/Giving", u"Giving 2019"},
                                             {u"Archive", u"/home/zep/ZEP-HRW/Data/Archive", u"Archive 2015"}});
    // Both server binaries are present, so the Servers page shows both groups; the database
    // server is installed and started through the page's button, first without its settings file
    // (it ends at once and says why), then with it.
    PlaceServers(Form.Drive());
    Form.SetupServersPage();
    TServerRemoval Removal;
    Form.StartStopServerButton->click();
    Boxes = Boxes && SaveBox(Dialogs, Folder + QStringLiteral("/box-start-failed.png"),
                             [&] { Form.StartStopServerButton->click(); });
    WriteServerSettings(Form.Drive());
    Form.StartStopServerButton->click();
    // A default app the settings file's code page cannot hold, and a box with a short text.
    Form.DefaultAppCombo->setCurrentText(QString::fromUtf8("\u03A9mega.html"));
    Boxes = Boxes && SaveBox(Dialogs, Folder + QStringLiteral("/box-ini-code-page.png"),
                             [&] { Form.ResetWebServerIniButton->click(); });
    Form.DefaultAppCombo->setCurrentText(QStringLiteral("None"));
    Boxes = Boxes && SaveBox(Dialogs, Folder + QStringLiteral("/box-short-text.png"),
                             [&] { Form.DeleteWebAppFilesButton->click(); });
    if (!Boxes) throw nox::Exception(u"A message box picture was not written.");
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
