// The add-data-file dialog (opened from the Configuration page) and the data-file-properties dialog
// (from the Startup page), each driven while it is modal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "ZEPToolsAddCurrentFile.h"
#include "ZEPToolsProperties.h"
#include "free_port.h"
#include "noxdsfields.h"
#include "noxguidbctrls.h"
#include "noxtable.h"
#include "tool_fixture.h"

namespace zep::test {
namespace {

// Runs Act on the modal dialog of type T once it is open; the dialog is closed afterwards if Act
// left it open (a failed expectation never hangs the test).
template <class T>
void WhenModal(std::function<void(T&)> Act) {
  QTimer::singleShot(0, [Act = std::move(Act)] {
    QWidget* Shown = QApplication::activeModalWidget();
    auto* Dialog = dynamic_cast<T*>(Shown);
    EXPECT_NE(Dialog, nullptr);
    if (Dialog != nullptr) Act(*Dialog);
    if (Shown != nullptr && Shown->isVisible()) static_cast<QDialog*>(Shown)->done(nox::mrCancel);
  });
}

void Type(QWidget* Control, const QString& Text) {
  for (QChar C : Text) {
    QKeyEvent Key(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
    QApplication::sendEvent(Control, &Key);
  }
}

// Types Added at the end of the properties dialog's description and closes the dialog.
void TypeAndClose(TPropertiesForm& Dialog, const QString& Added) {
  Dialog.FileDescriptionEdit->setFocus();
  Type(Dialog.FileDescriptionEdit, Added);
  Dialog.close();
}

// Types the three fields of the add dialog.
void Fill(TZEPToolsAddCurrentFileForm& Dialog, const QString& Path, const QString& Name, const QString& Description) {
  Dialog.DataPathEdit->setText(Path);
  Dialog.DBNameEdit->setText(Name);
  Dialog.DescriptionEdit->setText(Description);
}

std::vector<QString> Labels(const QWidget& Dialog) {
  std::vector<QString> Texts;
  for (const QLabel* Label : Dialog.findChildren<QLabel*>()) Texts.push_back(Label->text());
  return Texts;
}

TEST_F(TToolWindowTest, TheAddDialogRefusesEmptyFieldsKeepsWhatWasTypedOnErrorsAndAddsTheDatabase) {
  CreateDatabases({{u"Old", u"/d/Data2019/Old", u"Old one"}});
  FindLocalConfiguration();
  Form.OnConfigStatement = [this](const String& SQL) { Statements.push_back(SQL); };
  const String Data = Drive.Path() + u"/ZEP-HRW/Data/";
  const String Initial = Data + u"Data2019/";
  const String My = Initial + u"My";
  WhenModal<TZEPToolsAddCurrentFileForm>([&](TZEPToolsAddCurrentFileForm& Dialog) {
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Add a current ZEP 2019 Data File"));
    EXPECT_EQ(Dialog.size(), QSize(470, 180));
    EXPECT_EQ(Dialog.focusWidget(), Dialog.DataPathEdit);
    EXPECT_EQ(Labels(Dialog), (std::vector<QString>{QStringLiteral("Data Path"), QStringLiteral("Database Name"),
                                                    QStringLiteral("File Description")}));

    // The folder dialog: Cancel keeps the typed path; it starts at the data folder once that exists.
    Dialog.DataPathEdit->setText(QStringLiteral("/typed"));
    Dialog.DataPathButton->click();
    EXPECT_EQ(Text(Dialog.DataPathEdit), u"/typed");
    std::filesystem::create_directories(nox::ToUtf8(My));
    Dialogs.FolderAnswers = {u"/d/Data2019/My"};
    Dialog.DataPathButton->click();
    EXPECT_EQ(Text(Dialog.DataPathEdit), u"/d/Data2019/My");
    Dialog.DataPathEdit->setText(nox::ToQString(My));
    ASSERT_EQ(Dialogs.FolderRequests.size(), 2u);
    EXPECT_EQ(Dialogs.FolderRequests[0].Caption, u"Browse for current ZEP 2019 Data File Folder...");
    EXPECT_EQ(Dialogs.FolderRequests[0].InitialFolder, u"");
    EXPECT_EQ(Dialogs.FolderRequests[1].InitialFolder, Initial);
    EXPECT_FALSE(Dialogs.FolderRequests[1].AllowNewFolder);

    // An empty field: the dialog stays open, the path edit focused.
    Dialog.DescriptionEdit->setText(QStringLiteral("Mine"));
    Dialog.DBNameEdit->setFocus();
    Dialog.SaveButton->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Text, u"You must fill in all the fields before you can Save.");
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Dialog.focusWidget(), Dialog.DataPathEdit);

    // A name that exists: the engine's error, the dialog open with what was typed.
    Dialog.DBNameEdit->setText(QStringLiteral("Old"));
    Dialog.SaveButton->click();
    ASSERT_EQ(Dialogs.Messages.size(), 2u);
    EXPECT_NE(Dialogs.Messages[1].Text.find(u"Old"), String::npos);
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Text(Dialog.DBNameEdit), u"Old");
    EXPECT_EQ(Text(Dialog.DescriptionEdit), u"Mine");

    // A folder that does not exist (a relative path lies below the configuration's folder, "\" is a
    // separator), or a file: said, nothing registered, the dialog open with what was typed.
    Dialog.DBNameEdit->setText(QStringLiteral("My DB"));
    std::ofstream(nox::ToUtf8(Data + u"Data2019/File"));
    const struct {
      const char16_t* Typed;
      String Said;
    } Refused[] = {{u"/d/Data2019/My", u"/d/Data2019/My does not exist"},
                   {u"Data2019\\Missing", Data + u"Data2019/Missing does not exist"},
                   {u"Data2019/File", Data + u"Data2019/File is not a folder"}};
    for (const auto& Case : Refused) {
      Dialog.DataPathEdit->setText(nox::ToQString(Case.Typed));
      Dialog.SaveButton->click();
      EXPECT_EQ(Dialogs.Messages.back().Text,
                u"The data folder " + Case.Said + u": choose the folder of an existing data file.");
      EXPECT_TRUE(Dialog.isVisible());
    }
    ASSERT_EQ(Dialogs.Messages.size(), 5u);
    EXPECT_EQ(Text(Dialog.DataPathEdit), u"Data2019/File");
    Dialog.DataPathEdit->setText(nox::ToQString(My));
    Dialog.SaveButton->click();
    EXPECT_FALSE(Dialog.isVisible());
    EXPECT_EQ(Dialog.ModalResult(), nox::mrOk);
  });
  Form.AddNewDBButton->click();
  EXPECT_EQ(Statements, (std::vector<String>{u"Create Database \"Old\" PATH '" + My + u"'DESCRIPTION 'Mine'",
                                             u"Create Database \"My DB\" PATH '" + My + u"'DESCRIPTION 'Mine'"}));
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"My DB", u"Old"}));
  EXPECT_EQ(PotentialItems(), (std::vector<String>{u"Mine", u"Old one"}));
  EXPECT_EQ(Dialogs.Messages.size(), 5u);
}

TEST_F(TToolWindowTest, TheAddDialogSendsQuotesInWhatWasTypedAsText) {
  FindLocalConfiguration();
  Form.OnConfigStatement = [this](const String& SQL) { Statements.push_back(SQL); };
  std::filesystem::create_directories(nox::ToUtf8(Drive.Path() + u"/ZEP-HRW/Data/Data2019/O'Neil"));
  WhenModal<TZEPToolsAddCurrentFileForm>([](TZEPToolsAddCurrentFileForm& Dialog) {
    Fill(Dialog, QStringLiteral("Data2019/O'Neil"), QStringLiteral("Our \"Best\""),
         QStringLiteral("It's' DESCRIPTION 'x"));
    // The whole name reaches the engine as one identifier, which it refuses.
    Dialog.SaveButton->click();
    EXPECT_TRUE(Dialog.isVisible());
    Dialog.DBNameEdit->setText(QStringLiteral("Our Best"));
    Dialog.SaveButton->click();
  });
  Form.AddNewDBButton->click();
  const String Rest = u" PATH 'Data2019/O''Neil'DESCRIPTION 'It''s'' DESCRIPTION ''x'";
  EXPECT_EQ(Statements, (std::vector<String>{u"Create Database \"Our \"\"Best\"\"\"" + Rest,
                                             u"Create Database \"Our Best\"" + Rest}));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].Text.find(u"Invalid database identifier 'Our \"Best\"'"), String::npos);
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"Our Best"}));
  EXPECT_EQ(PotentialItems(), (std::vector<String>{u"It's' DESCRIPTION 'x"}));
}

// A path in the forms the engine takes for an existing folder is registered as typed: "\" as the
// separator of a relative or an absolute path (Windows data), a link to a folder; so is any path of
// a remote configuration.
TEST_F(TToolWindowTest, TheAddDialogTakesAFolderInEveryFormTheEngineTakesAndARemotePathUnchecked) {
  FindLocalConfiguration();
  const std::string Members = nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/Data/Data2019/Members";
  std::filesystem::create_directories(Members);
  std::filesystem::create_directory_symlink(Members, nox::ToUtf8(Drive.Path()) + "/Linked");
  String Windows = nox::FromUtf8(Members);
  std::replace(Windows.begin(), Windows.end(), u'/', u'\\');
  // Saves Path under the name N0, N1, ...: the dialog closes.
  int32_t Added = 0;
  const auto Add = [&](const String& Path) {
    WhenModal<TZEPToolsAddCurrentFileForm>([&](TZEPToolsAddCurrentFileForm& Dialog) {
      Fill(Dialog, nox::ToQString(Path), QStringLiteral("N%1").arg(Added++), QStringLiteral("D"));
      Dialog.SaveButton->click();
      EXPECT_FALSE(Dialog.isVisible()) << nox::ToUtf8(Path);
      if (Dialog.isVisible()) Dialog.CancelButton->click();
    });
    Form.AddNewDBButton->click();
  };
  for (const String& Path : {String(u"Data2019\\Members"), Windows, Drive.Path() + u"/Linked"}) Add(Path);
  // A remote configuration's path lies on its server, which this machine cannot see.
  FindDriveAsRemoteConfiguration(QStringLiteral("10.0.0.1"));
  Add(u"/on/the/server");
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"N0", u"N1", u"N2", u"N3"}));
}

TEST_F(TToolWindowTest, CancellingTheAddDialogAddsNothing) {
  FindLocalConfiguration();
  Form.OnConfigStatement = [this](const String& SQL) { Statements.push_back(SQL); };
  WhenModal<TZEPToolsAddCurrentFileForm>([](TZEPToolsAddCurrentFileForm& Dialog) {
    Fill(Dialog, QStringLiteral("/d"), QStringLiteral("N"), QStringLiteral("D"));
    Dialog.CancelButton->click();
  });
  Form.AddNewDBButton->click();
  EXPECT_TRUE(Statements.empty());
  EXPECT_TRUE(DatabaseNames().empty());
}

// Before a Find configuration has opened a configuration, and after one that failed, the
// Configuration page has none to change: each action says so and runs nothing, also where the
// current folder holds a "Data" folder another configuration could be made in. Nor does it change
// the configuration found once the location was changed: the Find configuration after the change
// would list another configuration, or none.
TEST_F(TToolWindowTest, WithNoConfigurationFoundOrTheLocationChangedTheConfigurationPageSaysSoAndRunsNothing) {
  CreateDatabases({{u"Members", u"/d/Data2019/Members", u"Members"}});
  const std::filesystem::path Previous = std::filesystem::current_path();
  const std::string Elsewhere = nox::ToUtf8(Drive.Path()) + "/elsewhere";
  std::filesystem::create_directories(Elsewhere + "/Data");
  std::filesystem::current_path(Elsewhere);
  Form.OnConfigStatement = [this](const String& SQL) { Statements.push_back(SQL); };
  const String NoConfiguration = u"No configuration has been found: choose its location and press Find configuration.";
  const auto Act = [&](const String& Said) {
    Dialogs.Messages.clear();
    WhenModal<TZEPToolsAddCurrentFileForm>([](TZEPToolsAddCurrentFileForm& Dialog) {
      Fill(Dialog, QStringLiteral("/d/Data2019/New"), QStringLiteral("New"), QStringLiteral("New one"));
      Dialog.SaveButton->click();
      EXPECT_TRUE(Dialog.isVisible());
    });
    Form.AddNewDBButton->click();
    Form.DBNameEdit->setText(QStringLiteral("Members"));
    Form.UpdateConfigButton->click();
    Form.DeleteDBButton->click();
    EXPECT_EQ(Dialogs.Messages.size(), 3u);
    for (const nox::TMessageRequest& Message : Dialogs.Messages) EXPECT_EQ(Message.Text, Said);
  };
  Act(NoConfiguration);
  // A remote Find configuration that cannot connect leaves none either (a port of the test's own,
  // refused: a server on the default port must never see this test's statements).
  const zep::testing_support::TRefusingPort Refusing;
  ASSERT_NE(Refusing.Port(), 0);
  Form.PollPathEdit->setText(QStringLiteral("127.0.0.1"));
  Form.ZEPSession->SetRemotePort(Refusing.Port());
  Form.GetConfigInfoButton->click();
  EXPECT_FALSE(Form.ZEPSession->Connected());
  Act(NoConfiguration);
  std::filesystem::current_path(Previous);
  EXPECT_TRUE(Statements.empty());
  EXPECT_FALSE(std::filesystem::exists(Elsewhere + "/Data/ZEP.Cfg"));
  FindLocalConfiguration();
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"Members"}));
  Form.rbIPAddress->click();
  Act(u"The location has changed since the configuration was found, and nothing was done: press Find "
      u"configuration to use the new location.");
  EXPECT_TRUE(Statements.empty());
  EXPECT_EQ(DatabaseNames(), (std::vector<String>{u"Members"}));
}

TEST_F(TToolWindowTest, ThePropertiesDialogShowsTheRowPostsAnEditedDescriptionAndIsReadOnlyWithoutARow) {
  CreateDatabases({{u"Members", u"/d/Data2019/Members", u"Members"}});
  Form.FormActivate();
  // No row: every edit empty and read-only.
  WhenModal<TPropertiesForm>([](TPropertiesForm& Dialog) {
    for (nox::TDBEdit* Edit : {Dialog.FileDescriptionEdit, Dialog.DBNameEdit, Dialog.ConfigPathEdit, Dialog.HostEdit}) {
      EXPECT_TRUE(Edit->text().isEmpty());
      EXPECT_TRUE(Edit->isReadOnly());
    }
  });
  Form.FilePropertiesButton->click();

  FindLocalConfiguration();
  Form.PotentialList->SetChecked(0, true);
  Form.AddSelectedButton->click();
  bool Refuse = true;
  Form.tbStartup->BeforePost = [&Refuse](nox::TDataSet*) {
    if (std::exchange(Refuse, false)) throw nox::Exception(u"refused");
  };
  WhenModal<TPropertiesForm>([this](TPropertiesForm& Dialog) {
    EXPECT_EQ(Dialog.windowTitle(), QStringLiteral("Data File Properties"));
    EXPECT_EQ(Dialog.size(), QSize(317, 227));
    EXPECT_TRUE(Dialog.findChildren<QPushButton*>().isEmpty());
    EXPECT_EQ(Labels(Dialog),
              (std::vector<QString>{QStringLiteral("File Description"), QStringLiteral("Database Name"),
                                    QStringLiteral("Data Folder Path"), QStringLiteral("Remote Host Name")}));
    EXPECT_EQ(Dialog.DBNameEdit->text(), QStringLiteral("Members"));
    EXPECT_EQ(Dialog.ConfigPathEdit->text(), QStringLiteral("/d/Data2019/Members"));
    EXPECT_FALSE(Dialog.FileDescriptionEdit->isReadOnly());
    for (nox::TDBEdit* Edit : {Dialog.DBNameEdit, Dialog.ConfigPathEdit, Dialog.HostEdit}) {
      EXPECT_TRUE(Edit->isReadOnly());
      EXPECT_EQ(Edit->focusPolicy() & Qt::TabFocus, 0);
    }
    Dialog.FileDescriptionEdit->setFocus();
    Dialog.FileDescriptionEdit->selectAll();
    Type(Dialog.FileDescriptionEdit, QStringLiteral("Members at home"));
    // The close box: a post that fails keeps the dialog open with what was typed, unless the user
    // chooses to close without saving.
    Dialogs.Answers = {nox::mrOk, nox::mrNo};
    Dialog.close();
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Dialog.FileDescriptionEdit->text(), QStringLiteral("Members at home"));
    Dialog.close();
    EXPECT_FALSE(Dialog.isVisible());
  });
  Form.FilePropertiesButton->click();
  // The row out of edit, with the description saved first.
  const auto ExpectRowKept = [this] {
    EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsBrowse);
    EXPECT_EQ(Form.tbStartup->FieldByName(u"Description").AsString(), u"Members at home");
  };
  ExpectRowKept();
  EXPECT_EQ(Form.FilesListGrid->CellText(0, 0), u"Members at home");
  const String NotSaved = u"The description has not been saved. Close without saving it?";
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"refused");
  EXPECT_EQ(Dialogs.Messages[1].Text, NotSaved);
  EXPECT_EQ(Dialogs.Messages[1].Buttons, nox::TMsgDlgButtons::mbYesNo);

  // A post that always fails (a user who may only read the list) does not hold the dialog open for
  // good: Yes closes it, and the row keeps its description.
  Form.tbStartup->BeforePost = [](nox::TDataSet*) { throw nox::Exception(u"refused"); };
  Dialogs.Messages.clear();
  WhenModal<TPropertiesForm>([](TPropertiesForm& Dialog) {
    TypeAndClose(Dialog, QStringLiteral(" too"));
    EXPECT_FALSE(Dialog.isVisible());
  });
  Form.FilePropertiesButton->click();
  ExpectRowKept();
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[1].Text, NotSaved);

  // A cancel that fails is said and keeps the dialog open, the row still in edit; the next close
  // cancels it.
  bool RefuseCancel = true;
  Form.tbStartup->BeforeCancel = [&RefuseCancel](nox::TDataSet*) {
    if (std::exchange(RefuseCancel, false)) throw nox::Exception(u"cannot cancel");
  };
  Dialogs.Messages.clear();
  WhenModal<TPropertiesForm>([this](TPropertiesForm& Dialog) {
    TypeAndClose(Dialog, QStringLiteral(" too"));
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsEdit);
    Dialog.close();
    EXPECT_FALSE(Dialog.isVisible());
  });
  Form.FilePropertiesButton->click();
  ExpectRowKept();
  ASSERT_EQ(Dialogs.Messages.size(), 5u);
  EXPECT_EQ(Dialogs.Messages[2].Text, u"cannot cancel");
}


// Another program (the membership program, a second tool) deletes the row the dialog shows: the
// description typed is refused, and the row after it, where the list's cursor now stands, keeps
// its own.
TEST_F(TToolWindowTest, ADescriptionTypedForARowAnotherProgramDeletedChangesNoOtherRow) {
  CreateDatabases({{u"Members", u"/d/Data2019/Members", u"Members"}, {u"Giving", u"/d/Data2019/Giving", u"Giving"}});
  Form.FormActivate();
  FindLocalConfiguration();
  Form.PotentialList->SetChecked(0, true);
  Form.PotentialList->SetChecked(1, true);
  Form.AddSelectedButton->click();
  Form.tbStartup->First();
  ASSERT_EQ(Form.tbStartup->FieldByName(u"Name").AsString(), u"Giving");
  TOtherStartupList Other(Form);
  ASSERT_EQ(Other.Table.FieldByName(u"Name").AsString(), u"Giving");
  Dialogs.Messages.clear();
  WhenModal<TPropertiesForm>([&](TPropertiesForm& Dialog) {
    Other.Table.Delete();
    TypeAndClose(Dialog, QStringLiteral("!"));
    EXPECT_FALSE(Dialog.isVisible());
  });
  Form.FilePropertiesButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text,
            u"Noxbase Error #1007 The row has been deleted since last cached for the cursor StartupInfo");
  EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsBrowse);
  Other.Table.Refresh();
  Other.Table.First();
  EXPECT_EQ(Other.Table.FieldByName(u"Description").AsString(), u"Members");
  EXPECT_EQ(Other.Table.RecordCount(), 1);
  EXPECT_EQ(Form.FilesListGrid->rowCount(), 1);
  EXPECT_EQ(Form.FilesListGrid->CellText(0, 0), u"Members");
}

}  // namespace
}  // namespace zep::test
