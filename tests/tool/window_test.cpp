// What a person meets in the window, driven by mouse and key events: a click on a Servers page
// button that an activation relabelled between its press and its release, the Configuration grid
// after a row change the stopped server could not serve, Tab in that grid, a database server that
// ends at once because its settings file is missing, and Update properties or Delete with no
// database chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "WinServices.h"
#include "noxguidbctrls.h"
#include "noxquery.h"
#include "services_fixture.h"
#include "tool_fixture.h"

namespace zep::test::window {
namespace {

using nox::test::TServiceDrive;

// A left click on Widget at At (its centre by default), press and release as separate events, and
// Between run after the press: what happens while the button is held down.
void Click(QWidget* Widget, const std::function<void()>& Between = {}, QPoint At = QPoint(-1, -1)) {
  if (At.x() < 0) At = Widget->rect().center();
  const QPointF Local(At), Global(Widget->mapToGlobal(At));
  QMouseEvent Press(QEvent::MouseButtonPress, Local, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Widget, &Press);
  if (Between) Between();
  QMouseEvent Release(QEvent::MouseButtonRelease, Local, Global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Widget, &Release);
}

void Activate(QWidget& Window) {
  QEvent Activation(QEvent::WindowActivate);
  QApplication::sendEvent(&Window, &Activation);
}

std::string Text(const QPushButton* Button) { return Button->text().toStdString(); }
String Text(const QLineEdit* Edit) { return nox::FromQString(Edit->text()); }

// The main window on a services drive (the stub service as both servers' binaries), activated once.
class TWindowServicesTest : public ::testing::Test {
protected:
  TWindowServicesTest() { Activate(Form); }
  std::vector<std::string> MessageTexts() const { return Dialogs.MessageTexts(); }

  QApplication& Application = nox::test::GuiTestApplication();
  nox::test::TDialogsScope Scope;
  nox::test::TRecordingDialogs& Dialogs = *Scope.Dialogs;
  TServiceDrive Drive;
  TZEPToolsMainForm Form{nox::FromUtf8(Drive.Root()), DefaultToolSettings()};
};

// Another tool changes the service while this window is inactive; the press on its action button
// activates the window, which relabels the button before the release. The click acts on the caption
// pressed: it says that the state changed and neither starts nor stops; the next click acts on the
// caption now shown.
TEST_F(TWindowServicesTest, AClickActsOnTheCaptionPressedNotOnTheOneItsActivationShowsBeforeTheRelease) {
  const std::string Changed =
      "The zep server's state has changed since the page showed it: the page now shows its state, and nothing was "
      "done.";
  Click(Form.StartStopServerButton);
  ASSERT_EQ(Text(Form.StartStopServerButton), "Start zep server");
  Click(Form.StartStopServerButton);
  ASSERT_EQ(Text(Form.StartStopServerButton), "Stop zep server");
  struct TCase {
    bool (*OtherTool)(const String&, const String&);
    int32_t Left;  // the state the other tool left, which the stale click must keep
    const char* Relabelled;
  };
  const TCase Cases[] = {{ServiceStop, nox::ssStopped, "Start zep server"},
                         {ServiceStart, nox::ssRunning, "Stop zep server"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Relabelled);
    ASSERT_TRUE(Case.OtherTool(String(), u"ZEPServer"));
    Dialogs.Messages.clear();
    Click(Form.StartStopServerButton, [&] { Activate(Form); });
    EXPECT_EQ(ServiceGetStatus(String(), u"ZEPServer"), Case.Left);
    EXPECT_EQ(Text(Form.StartStopServerButton), Case.Relabelled);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Changed});
  }
  Dialogs.Messages.clear();
  Click(Form.StartStopServerButton);
  EXPECT_EQ(ServiceGetStatus(String(), u"ZEPServer"), nox::ssStopped);
  EXPECT_TRUE(Dialogs.Messages.empty()) << testing::PrintToString(MessageTexts());
}

// The built database server without its settings file ends at once: the box keeps its text and adds
// the reason the server wrote to the service's log.
TEST_F(TWindowServicesTest, AServerThatEndsAtItsStartSaysWhyInTheBox) {
  LinkServerHost(Form.Drive(), ZEP_SERVER_HOST);
  Form.SetupServersPage();
  Click(Form.StartStopServerButton);
  ASSERT_EQ(Text(Form.StartStopServerButton), "Start zep server");
  Click(Form.StartStopServerButton);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Unable to start zep server. Did you start Tools as an "
                                                     "Administrator?\rZEPServer: " +
                                                     Drive.Servers() +
                                                     "/ZEPServer.ini: cannot be opened (No such file or directory)"});
  EXPECT_EQ(ServiceGetStatus(String(), u"ZEPServer"), nox::ssStopped);
}

// A remote configuration whose server stopped: a row clicked in the grid cannot be read. The grid,
// the dataset and the edits then agree, and Delete drops nothing it does not show.
TEST_F(TWindowServicesTest, AfterARowTheStoppedServerCouldNotServeTheGridAndTheEditsAgree) {
  LinkServerHost(Form.Drive(), ZEP_SERVER_HOST);
  const String Data = Form.Drive() + u"/ZEP-HRW/Data";
  std::filesystem::create_directories(nox::ToUtf8(Data));
  CreateFixtureDatabases(Form, {{u"Alpha", Data + u"/A", u"Alpha 2019"},
                                {u"Beta", Data + u"/B", u"Beta 2019"},
                                {u"Gamma", Data + u"/C", u"Gamma 2019"}});
  Form.ResetServerIniButton->click();
  const int32_t Port = ServeOnFreePort(Form.Drive());
  ASSERT_NE(Port, 0);
  Form.SetupServersPage();
  Click(Form.StartStopServerButton);
  Click(Form.StartStopServerButton);
  ASSERT_EQ(ServiceGetStatus(String(), u"ZEPServer"), nox::ssRunning) << Drive.ServiceFile("ZEPServer.log");
  Form.rbIPAddress->setChecked(true);
  Form.PollPathEdit->setText(QStringLiteral("127.0.0.1"));
  Form.ZEPSession->SetRemotePort(Port);
  Form.ZEPSession->SetRemoteTimeout(70);
  Form.GetConfigInfoButton->click();
  ASSERT_TRUE(Form.ZEPSession->Connected());
  Form.show();
  QApplication::processEvents();
  ASSERT_GE(Form.DBGrid->rowCount(), 3);
  ASSERT_EQ(Form.DBNameEdit->text(), QStringLiteral("Alpha"));

  Click(Form.StartStopServerButton);
  ASSERT_EQ(ServiceGetStatus(String(), u"ZEPServer"), nox::ssStopped);
  std::vector<String> Statements;
  Form.OnConfigStatement = [&](const String& SQL) { Statements.push_back(SQL); };
  Dialogs.Messages.clear();
  QWidget* Rows = Form.DBGrid->viewport();
  Click(Rows, {}, Form.DBGrid->visualItemRect(Form.DBGrid->item(2, 0)).center());
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].Text.find(u"#1100"), String::npos) << nox::ToUtf8(Dialogs.Messages[0].Text);
  const int Row = Form.DBGrid->currentRow();
  const String OnDataSet = Form.QDBList->FieldByName(u"Name").AsString();
  EXPECT_EQ(Form.DBGrid->CellText(Row, 0), OnDataSet);
  const QModelIndexList Highlighted = Form.DBGrid->selectionModel()->selectedRows();
  ASSERT_EQ(Highlighted.size(), 1);
  EXPECT_EQ(Highlighted[0].row(), Row);
  // The edits name no database, rather than the row left: Delete asks about none and drops none.
  EXPECT_EQ(Text(Form.DBNameEdit), u"");
  Dialogs.Messages.clear();
  Click(Form.DeleteDBButton);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"No database is chosen: choose one in the list of ZEP databases first."});
  EXPECT_TRUE(Statements.empty());
}

class TWindowGridTest : public TToolWindowTest {};

// Tab leaves the Configuration grid for the next control, without moving the row.
TEST_F(TWindowGridTest, TabLeavesTheConfigurationGridForTheNextControl) {
  CreateDatabases({{u"D1", u"p1", u"one"}, {u"D2", u"p2", u"two"}, {u"D3", u"p3", u"three"}});
  FindLocalConfiguration();
  // The first activation shows the Startup page.
  Form.show();
  QApplication::processEvents();
  Form.ToolsPages->setCurrentWidget(Form.Configuration);
  Form.DBGrid->setFocus();
  ASSERT_EQ(Form.focusWidget(), Form.DBGrid);
  QKeyEvent Tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(Form.DBGrid, &Tab);
  EXPECT_EQ(Form.focusWidget(), Form.DeleteDBButton);
  EXPECT_EQ(Form.QDBList->FieldByName(u"Name").AsString(), u"D1");
  EXPECT_EQ(Text(Form.DBNameEdit), u"D1");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Update properties and Delete on an empty list say that no database is chosen and run nothing,
// even with a name typed.
TEST_F(TWindowGridTest, UpdateAndDeleteWithNoDatabaseChosenSaySoAndRunNothing) {
  FindLocalConfiguration();
  Form.OnConfigStatement = [this](const String& SQL) { Statements.push_back(SQL); };
  Form.DBNameEdit->setText(QStringLiteral("Typed"));
  for (QPushButton* Button : {Form.UpdateConfigButton, Form.DeleteDBButton}) {
    SCOPED_TRACE(Button->text().toStdString());
    Dialogs.Messages.clear();
    Click(Button);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Text, u"No database is chosen: choose one in the list of ZEP databases first.");
  }
  EXPECT_TRUE(Statements.empty());
}

}  // namespace
}  // namespace zep::test::window
