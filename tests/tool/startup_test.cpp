// The Startup page and the startup database: making what is missing at activation and at Add
// selected (also after a creation cut short), adding configuration databases to the startup list,
// the default combo, Clear Out, and the startup list shared by two windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "noxcomperror.h"
#include "noxdatabase.h"
#include "noxdsclasses.h"
#include "noxdsfields.h"
#include "noxerror.h"
#include "noxguidbctrls.h"
#include "limited_filesystems.h"
#include "noxtable.h"
#include "tool_fixture.h"

namespace zep::test {
namespace {

using nox::mrNo;
using nox::mrYes;

const String ChurchColumns =
    u"\"ChurchName\" VARCHAR(40) COLLATE \"UNI_CI\", \"ChurchAddress\" VARCHAR(40) COLLATE \"UNI_CI\", "
    u"\"ChurchCity\" VARCHAR(20) COLLATE \"UNI_CI\", \"ChurchState\" VARCHAR(4) COLLATE \"UNI_CI\", "
    u"\"ChurchZip\" VARCHAR(10) COLLATE \"UNI_CI\", \"ChurchPhone\" VARCHAR(20) COLLATE \"UNI_CI\", "
    u"\"ChurchFax\" VARCHAR(20) COLLATE \"UNI_CI\", \"ChurchEMail\" VARCHAR(40) COLLATE \"UNI_CI\"";
const String Storage =
    u" )VERSION 1.00 READWRITE ENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 "
    u"PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 "
    u"MAX PUBLISH BUFFER SIZE 32768";

// The statements that make the startup database from nothing, in order.
const std::vector<String> StartupStatements = {
    u"Create DATABASE \"ZEPStartupDB\" PATH '' DESCRIPTION 'ZEP Startup 2019'",
    u"CREATE TABLE \"ChurchInfo\" (" + ChurchColumns + Storage,
    u"CREATE TABLE \"StartupInfo\" (\"Description\" VARCHAR(60) COLLATE \"UNI_CI\", \"Name\" VARCHAR(60) COLLATE "
    u"\"UNI_CI\", \"Path\" VARCHAR(100) COLLATE \"UNI_CI\", \"PicPath\" VARCHAR(100) COLLATE \"UNI_CI\", "
    u"\"ConnectionType\" VARCHAR(10) COLLATE \"UNI_CI\", \"RemoteAddressType\" VARCHAR(4) COLLATE \"UNI_CI\", "
    u"\"RemoteAddress\" VARCHAR(60) COLLATE \"UNI_CI\", \"DataYear\" VARCHAR(4) COLLATE \"UNI_CI\", "
    u"\"LoginRequired\" BOOLEAN, \"Default\" BOOLEAN, " + ChurchColumns + Storage,
    u"CREATE INDEX \"Description Order\" ON \"StartupInfo\" (\"Description\" COLLATE \"UNI_CI\")",
    u"CREATE INDEX \"Name Order\" ON \"StartupInfo\" (\"Name\" COLLATE \"UNI_CI\")"};

// Rows of a query on Form's startup database, the columns joined by "|" (booleans as T and F).
std::vector<String> StartupQuery(const TZEPToolsMainForm& Form, const String& SQL) {
  nox::TNOXQuery Query(nullptr);
  Query.SetSessionName(Form.ZEPStartupSession->SessionName());
  Query.SetDatabaseName(u"ZEPStartupDB");
  Query.SetSQLText(SQL);
  Query.Open();
  std::vector<String> Rows;
  for (; !Query.Eof(); Query.Next()) {
    String Row;
    for (int32_t Column = 0; Column < Query.FieldCount(); ++Column) {
      const nox::TField* Field = Query.Fields(Column);
      if (Column > 0) Row += u"|";
      Row += Field->DataType() == nox::ftBoolean ? String(Field->AsBoolean() ? u"T" : u"F") : Field->AsString();
    }
    Rows.push_back(Row);
  }
  return Rows;
}

class TStartupTest : public TToolWindowTest {
protected:
  void SetUp() override {
    Form.OnStartupStatement = [this](const String& SQL) {
      Statements.push_back(SQL);
      if (FailOn == SQL) throw nox::Exception(u"cut short");
    };
  }
  String StartupFolder() const { return Drive.Path() + u"/ZEP-HRW/ZEP2019/Startup"; }
  bool StartupFileExists(const char* Name) const {
    return std::filesystem::exists(nox::ToUtf8(StartupFolder()) + "/" + Name);
  }
  // The startup list by description, then name: the columns the tool writes.
  std::vector<String> StartupRows() {
    return StartupQuery(Form, u"SELECT Description, Name, Path, ConnectionType, RemoteAddressType, RemoteAddress, "
                              u"DataYear, LoginRequired, \"Default\" FROM StartupInfo ORDER BY Description, Name");
  }
  // Checks the items of PotentialList whose text is one of Texts.
  void Check(const std::vector<String>& Texts) {
    for (int32_t I = 0; I < Form.PotentialList->Count(); ++I)
      Form.PotentialList->SetChecked(
          I, std::find(Texts.begin(), Texts.end(), Form.PotentialList->ItemText(I)) != Texts.end());
  }
  String FailOn;
};

// Another tool's session and statement on the same startup folder (the engine started for it).
struct TOtherTool {
  explicit TOtherTool(TToolDrive& Drive) {
    Session->SetSessionName(u"OtherTool");
    SetLocalSessionSettings(*Session, DefaultToolSettings());
    Session->SetLocalConfigPath(Drive.Path() + u"/ZEP-HRW/ZEP2019/Startup");
    Session->SetLocalConfigName(u"ZEPStartupCFG");
    Session->SetLocalCatalogName(u"ZEPStartupCat");
    Statement->SetSessionName(u"OtherTool");
    Statement->SetDatabaseName(u"ZEPStartupDB");
  }
  // Runs SQL as the other tool: on its session (a configuration statement) or its database.
  void Run(const String& SQL, bool OnSession) {
    if (OnSession) {
      Session->Execute(SQL);
      return;
    }
    Statement->SetSQLText(SQL);
    Statement->ExecSQL();
  }
  std::unique_ptr<nox::TNOXSession> Session = std::make_unique<nox::TNOXSession>(nullptr);
  std::unique_ptr<nox::TNOXQuery> Statement = std::make_unique<nox::TNOXQuery>(nullptr);
};

// Windows on one drive, one after the other (a process has one session of each name).
class TStartupDriveTest : public ::testing::Test {
protected:
  std::unique_ptr<TZEPToolsMainForm> NewForm(std::vector<String>& Ran) {
    auto Made = std::make_unique<TZEPToolsMainForm>(Drive.Path(), DefaultToolSettings());
    Made->OnStartupStatement = [&Ran, this](const String& SQL) {
      Ran.push_back(SQL);
      if (SQL == FailOn) throw nox::Exception(u"cut short");
    };
    return Made;
  }
  // A window on a drive with no startup folder yet, its engine started (as for another tool's
  // session) and no message said so far.
  std::unique_ptr<TZEPToolsMainForm> NewRacingForm(std::vector<String>& Ran) {
    std::error_code Ignored;
    std::filesystem::remove_all(nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/ZEP2019", Ignored);
    Dialogs.Messages.clear();
    auto Made = NewForm(Ran);
    Made->ZEPDataEngine->SetActive(true);
    return Made;
  }
  // The startup folder on the drive, with a trailing "/".
  std::string StartupFolder() const { return nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/ZEP2019/Startup/"; }
  bool StartupFileExists(const char* Name) const { return std::filesystem::exists(StartupFolder() + Name); }
  // A window started on the drive, which makes the startup database, and closed again.
  void StartUpAndClose() {
    std::vector<String> Ran;
    NewForm(Ran)->FormActivate();
  }
  QApplication& Application = nox::test::GuiTestApplication();
  nox::test::TDialogsScope Scope;
  nox::test::TRecordingDialogs& Dialogs = *Scope.Dialogs;
  TToolDrive Drive;
  String FailOn;
};

TEST_F(TStartupDriveTest, FirstActivationMakesTheStartupDatabaseByItsFixedSqlAndAStartFromElsewhereRunsNone) {
  std::vector<String> Ran;
  {
    auto Form = NewForm(Ran);
    Form->FormActivate();
    ASSERT_TRUE(Dialogs.Messages.empty()) << nox::ToUtf8(Dialogs.Messages[0].Text);
    EXPECT_EQ(Ran, StartupStatements);
    EXPECT_TRUE(StartupFileExists("ZEPStartupCFG.Cfg"));
    EXPECT_TRUE(StartupFileExists("ZEPStartupCat.Cat"));
    EXPECT_TRUE(StartupFileExists("StartupInfo.ZEPTbl"));
    EXPECT_TRUE(Form->tbStartup->Active());
    EXPECT_EQ(Form->tbStartup->IndexName(), u"Description Order");
    EXPECT_EQ(StartupQuery(*Form, u"SELECT \"IndexName\", \"ColumnName\", \"Collation\" FROM Information.IndexColumns "
                                  u"WHERE TableName = 'StartupInfo' ORDER BY IndexName"),
              (std::vector<String>{u"Description Order|Description|UNI_CI", u"Name Order|Name|UNI_CI"}));
  }
  // The same drive, started from another folder: everything is there, nothing runs.
  Ran.clear();
  const std::filesystem::path Previous = std::filesystem::current_path();
  const std::string Elsewhere = nox::ToUtf8(Drive.Path()) + "/elsewhere";
  std::filesystem::create_directories(Elsewhere);
  std::filesystem::current_path(Elsewhere);
  {
    auto Form = NewForm(Ran);
    Form->FormActivate();
    EXPECT_TRUE(Form->StartedUp());
    EXPECT_TRUE(Form->tbStartup->Active());
  }
  std::filesystem::current_path(Previous);
  EXPECT_TRUE(Ran.empty());
  EXPECT_FALSE(std::filesystem::exists(Elsewhere + "/Startup"));
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(TStartupDriveTest, ACreationCutShortIsCompletedByTheNextStartAndNothingIsMadeTwice) {
  // Cut after the database, after the first table, and before the last index.
  for (size_t Cut : {1u, 2u, 4u}) {
    SCOPED_TRACE(Cut);
    std::error_code Ignored;
    std::filesystem::remove_all(nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/ZEP2019", Ignored);
    Dialogs.Messages.clear();
    std::vector<String> Ran;
    FailOn = StartupStatements[Cut];
    {
      auto Form = NewForm(Ran);
      Form->FormActivate();
      ASSERT_EQ(Dialogs.Messages.size(), 1u);
      EXPECT_EQ(Dialogs.Messages[0].Text, u"cut short");
      EXPECT_FALSE(Form->StartedUp());
    }
    // The next start makes what is missing, from the statement that failed on.
    FailOn.clear();
    Ran.clear();
    auto Form = NewForm(Ran);
    Form->FormActivate();
    EXPECT_TRUE(Form->StartedUp());
    EXPECT_EQ(Ran, std::vector<String>(StartupStatements.begin() + static_cast<std::ptrdiff_t>(Cut),
                                       StartupStatements.end()));
    EXPECT_TRUE(Form->tbStartup->Active());
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
  }
}

// A startup list whose rows file was cut short (a full disk, a copy broken off): activation says
// which table is damaged, does not start up, frees what the failed open of the list made, and
// leaves every file as it found it. (A cut catalog is read from its backup copy and repaired: see
// AStartupCatalogReadFromItsBackupCopyIsRepairedAndStartsWithTheRowsItHad.)
TEST_F(TStartupDriveTest, AStartupRowsFileCutShortIsSaidAndLeftAsItIs) {
  struct TCut {
    const char* File;
    const char* Message;
  };
  const TCut Cuts[] = {{"StartupInfo.ZEPTbl", "The table StartupInfo is corrupt"}};
  for (const TCut& Cut : Cuts) {
    SCOPED_TRACE(Cut.File);
    std::error_code Ignored;
    std::filesystem::remove_all(nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/ZEP2019", Ignored);
    std::vector<String> Ran;
    {
      auto Form = NewForm(Ran);
      Form->FormActivate();
      Form->tbStartup->Append();
      Form->tbStartup->FieldByName(u"Description").SetAsString(u"Kept");
      Form->tbStartup->Post();
    }
    const std::string Folder = StartupFolder();
    std::filesystem::resize_file(Folder + Cut.File, std::filesystem::file_size(Folder + Cut.File) / 2);
    std::map<std::string, uintmax_t> Before;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
      if (Entry.is_regular_file()) Before[Entry.path().filename().string()] = Entry.file_size();
    Dialogs.Messages.clear();
    Ran.clear();
    auto Form = NewForm(Ran);
    Form->FormActivate();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_NE(nox::ToUtf8(Dialogs.Messages[0].Text).find(Cut.Message), std::string::npos)
        << nox::ToUtf8(Dialogs.Messages[0].Text);
    EXPECT_FALSE(Form->StartedUp());
    for (const auto& [Name, Size] : Before) {
      if (Name.find(".Log") != std::string::npos || Name.find(".Lck") != std::string::npos) continue;
      EXPECT_EQ(std::filesystem::file_size(Folder + Name), Size) << Name;
    }
  }
}

// The startup catalog lost (deleted by hand, a disk cleaned up): the list is made anew, empty, and
// the tool says where the rows went; a second loss keeps the copy the first one made.
TEST_F(TStartupDriveTest, ALostStartupCatalogIsMadeAnewSayingWhereTheRowsAreAndASecondLossKeepsTheFirstCopy) {
  const std::string Folder = StartupFolder();
  const auto AddRowAndLoseTheCatalog = [&](const String& Description) {
    std::vector<String> Ran;
    auto Form = NewForm(Ran);
    Form->FormActivate();
    EXPECT_TRUE(Form->tbStartup->IsEmpty());
    Form->tbStartup->Append();
    Form->tbStartup->FieldByName(u"Description").SetAsString(Description);
    Form->tbStartup->Post();
    Form.reset();
    std::filesystem::remove(Folder + "ZEPStartupCat.Cat");
    return FileBytes(Folder + "StartupInfo.ZEPTbl");
  };
  const auto SaidPrefix = u"The startup catalog " + Drive.Path() + u"/ZEP-HRW/ZEP2019/Startup/ZEPStartupCat.Cat had lost "
                          u"its tables, which have been made anew, empty. The rows they held are kept in ";
  const std::string First = AddRowAndLoseTheCatalog(u"First");
  ASSERT_TRUE(Dialogs.Messages.empty());
  const std::string Second = AddRowAndLoseTheCatalog(u"Second");
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Type, nox::TMsgDlgType::mtWarning);
  EXPECT_EQ(Dialogs.Messages[0].Text, SaidPrefix + nox::FromUtf8(Folder) + u"StartupInfo.ZEPTbl.Old2, each beside the "
                                          u"table's other files of the same number: to restore a table, close every "
                                          u"program that uses the startup list and put its files of one number in "
                                          u"place of its files.");

  Dialogs.Messages.clear();
  std::vector<String> Ran;
  auto Form = NewForm(Ran);
  Form->FormActivate();
  EXPECT_TRUE(Form->StartedUp());
  EXPECT_TRUE(Form->tbStartup->IsEmpty());
  // Each loss's files are kept under a number of their own.
  EXPECT_EQ(FileBytes(Folder + "StartupInfo.ZEPTbl.Old2"), First);
  EXPECT_EQ(FileBytes(Folder + "StartupInfo.ZEPTbl.Old3"), Second);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].Text.find(nox::FromUtf8(Folder) + u"StartupInfo.ZEPTbl.Old3,"), String::npos);
}

// The files that the message names are the lost table's own, its index with its rows: put in place
// of the new table's files they give back the list, in both orders.
TEST_F(TStartupDriveTest, TheFilesKeptFromALostStartupCatalogRestoreTheList) {
  const std::string Folder = StartupFolder();
  std::vector<String> Ran;
  auto Form = NewForm(Ran);
  Form->FormActivate();
  for (const auto& [Description, Name] : {std::pair{u"Beta", u"A"}, {u"Alpha", u"C"}, {u"Gamma", u"B"}}) {
    Form->tbStartup->Append();
    Form->tbStartup->FieldByName(u"Description").SetAsString(Description);
    Form->tbStartup->FieldByName(u"Name").SetAsString(Name);
    Form->tbStartup->Post();
  }
  Form.reset();
  std::filesystem::remove(Folder + "ZEPStartupCat.Cat");
  Form = NewForm(Ran);
  Form->FormActivate();
  Form.reset();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  const std::string Said = nox::ToUtf8(Dialogs.Messages[0].Text);
  const std::string Rows = Folder + "StartupInfo.ZEPTbl";
  const size_t At = Said.find(Rows);
  ASSERT_NE(At, std::string::npos) << Said;
  const std::string Suffix = Said.substr(At + Rows.size(), Said.find_first_of(", ", At) - At - Rows.size());
  for (const char* Extension : {".ZEPTbl", ".ZEPIdx", ".ZEPBlb"}) {
    const std::string File = Folder + "StartupInfo" + Extension;
    if (std::filesystem::exists(File + Suffix))
      std::filesystem::copy_file(File + Suffix, File, std::filesystem::copy_options::overwrite_existing);
  }

  Dialogs.Messages.clear();
  Form = NewForm(Ran);
  Form->FormActivate();
  for (const auto& Message : Dialogs.Messages) ADD_FAILURE() << nox::ToUtf8(Message.Text);
  const auto Walk = [&](const String& Index) {
    Form->tbStartup->SetIndexName(Index);
    std::vector<String> Names;
    for (Form->tbStartup->First(); !Form->tbStartup->Eof(); Form->tbStartup->Next())
      Names.push_back(Form->tbStartup->FieldByName(u"Description").AsString());
    return Names;
  };
  EXPECT_EQ(Walk(u"Description Order"), (std::vector<String>{u"Alpha", u"Beta", u"Gamma"}));
  EXPECT_EQ(Walk(u"Name Order"), (std::vector<String>{u"Beta", u"Gamma", u"Alpha"}));
  Form->tbStartup->SetIndexName(u"Description Order");
  nox::TNOXVariant Key;
  Key.Kind = nox::TNOXVariantKind::UnicodeString;
  Key.Text = u"gamma";
  EXPECT_TRUE(Form->tbStartup->FindKey({Key}));
  EXPECT_EQ(Form->tbStartup->FieldByName(u"Name").AsString(), u"B");
}

// The startup catalog damaged: it is read from its backup copy, one change older (it lacks the last
// index made), whose structure the table's files no longer carry. The tool repairs the table, makes
// the index again, says which copy it read and starts with the list's rows and both orders; the
// index file it did not reuse stays beside the table, and the list takes writes that a later start
// reads.
TEST_F(TStartupDriveTest, AStartupCatalogReadFromItsBackupCopyIsRepairedAndStartsWithTheRowsItHad) {
  const std::string Folder = StartupFolder();
  std::vector<String> Ran;
  auto Form = NewForm(Ran);
  Form->FormActivate();
  for (const auto& [Description, Name] : {std::pair{u"Beta", u"A"}, {u"Alpha", u"C"}}) {
    Form->tbStartup->Append();
    Form->tbStartup->FieldByName(u"Description").SetAsString(Description);
    Form->tbStartup->FieldByName(u"Name").SetAsString(Name);
    Form->tbStartup->Post();
  }
  Form.reset();
  std::filesystem::resize_file(Folder + "ZEPStartupCat.Cat", std::filesystem::file_size(Folder + "ZEPStartupCat.Cat") / 2);
  Dialogs.Messages.clear();
  Ran.clear();
  Form = NewForm(Ran);
  Form->FormActivate();
  ASSERT_TRUE(Form->StartedUp());
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  const std::string Said = nox::ToUtf8(Dialogs.Messages[0].Text);
  EXPECT_NE(Said.find("ZEPStartupCat.Cat.Old, one change older, has been read in its place"), std::string::npos) << Said;
  EXPECT_NE(Said.find("ZEPStartupCat.Cat.Unread1"), std::string::npos) << Said;
  EXPECT_EQ(Ran, (std::vector<String>{u"REPAIR TABLE \"ChurchInfo\"", u"REPAIR TABLE \"StartupInfo\"",
                                      StartupStatements[4]}));
  EXPECT_TRUE(StartupFileExists("StartupInfo.ZEPIdx.SetAside1"));
  const auto ExpectOrders = [](TZEPToolsMainForm& Started, std::vector<const char16_t*> ByDescription,
                               std::vector<const char16_t*> ByName) {
    for (const auto& [Index, Expected] : {std::pair{u"Description Order", ByDescription}, {u"Name Order", ByName}}) {
      Started.tbStartup->SetIndexName(Index);
      std::vector<String> Seen;
      for (Started.tbStartup->First(); !Started.tbStartup->Eof(); Started.tbStartup->Next())
        Seen.push_back(Started.tbStartup->FieldByName(u"Description").AsString());
      EXPECT_EQ(Seen, std::vector<String>(Expected.begin(), Expected.end())) << nox::ToUtf8(Index);
    }
  };
  ExpectOrders(*Form, {u"Alpha", u"Beta"}, {u"Beta", u"Alpha"});
  Form->tbStartup->Append();
  Form->tbStartup->FieldByName(u"Description").SetAsString(u"Gamma");
  Form->tbStartup->FieldByName(u"Name").SetAsString(u"B");
  Form->tbStartup->Post();
  Form.reset();
  Dialogs.Messages.clear();
  Ran.clear();
  Form = NewForm(Ran);
  Form->FormActivate();
  ASSERT_TRUE(Form->StartedUp());
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_TRUE(Ran.empty());
  ExpectOrders(*Form, {u"Alpha", u"Beta", u"Gamma"}, {u"Beta", u"Gamma", u"Alpha"});
}

// The repair after a backup copy was read fails (another tool holds the list open, say): the
// copy's read is said once, with the failure, and the window's next activation repairs and starts.
TEST_F(TStartupDriveTest, AFailedRepairAfterABackupCopyReadIsRunAgainByTheWindowsNextActivation) {
  const std::string Folder = StartupFolder();
  StartUpAndClose();
  std::filesystem::resize_file(Folder + "ZEPStartupCat.Cat", std::filesystem::file_size(Folder + "ZEPStartupCat.Cat") / 2);
  Dialogs.Messages.clear();
  FailOn = u"REPAIR TABLE \"StartupInfo\"";
  std::vector<String> Ran;
  auto Form = NewForm(Ran);
  Form->FormActivate();
  ASSERT_FALSE(Form->StartedUp());
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_NE(Dialogs.Messages[0].Text.find(u"ZEPStartupCat.Cat.Old"), String::npos);
  EXPECT_NE(Dialogs.Messages[1].Text.find(u"cut short"), String::npos);
  FailOn.clear();
  Dialogs.Messages.clear();
  Ran.clear();
  for (const QEvent::Type Type : {QEvent::WindowDeactivate, QEvent::WindowActivate}) {
    QEvent Event(Type);
    QApplication::sendEvent(Form.get(), &Event);
  }
  ASSERT_TRUE(Form->StartedUp());
  // The copy's read is not said again; the damaged file's replacement, made by the start-up's writes, is.
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text.find(u"ZEPStartupCat.Cat.Old"), String::npos);
  EXPECT_NE(Dialogs.Messages[0].Text.find(u"ZEPStartupCat.Cat.Unread1"), String::npos);
  EXPECT_EQ(Ran, (std::vector<String>{u"REPAIR TABLE \"ChurchInfo\"", u"REPAIR TABLE \"StartupInfo\"",
                                      StartupStatements[4]}));
}

// The drive on each class of file system (tests/exec/limited_filesystems.h), installed before the
// test's first step.
class TStartupDriveOnFileSystemsTest : public TStartupDriveTest,
                                       public ::testing::WithParamInterface<nox::test::TFileSystemClass> {
protected:
  nox::test::TLimitedFileSystem Limited{GetParam()};
};

// Two tools recovering the same lost catalog at once: the number one tool found free is taken by
// the other before its rename. The tool keeps its copy under the next number and the other's copy
// stays as it was, also where the file system refuses a rename that does not replace.
TEST_P(TStartupDriveOnFileSystemsTest, ABackupNumberTakenByAnotherToolAtTheSameInstantIsNotOverwritten) {
  const std::string Folder = StartupFolder();
  StartUpAndClose();
  const std::string Lost = FileBytes(Folder + "StartupInfo.ZEPTbl");
  std::filesystem::remove(Folder + "ZEPStartupCat.Cat");
  std::vector<String> Ran;
  auto Form = NewForm(Ran);
  Form->OnKeepBackupCopy = [&](const String& Kept) {
    if (Kept == nox::FromUtf8(Folder) + u"StartupInfo.ZEPTbl.Old2") std::ofstream(nox::ToUtf8(Kept)) << "other tool";
  };
  Form->FormActivate();
  EXPECT_EQ(FileBytes(Folder + "StartupInfo.ZEPTbl.Old2"), "other tool");
  EXPECT_EQ(FileBytes(Folder + "StartupInfo.ZEPTbl.Old3"), Lost);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].Text.find(nox::FromUtf8(Folder) + u"StartupInfo.ZEPTbl.Old3,"), String::npos)
      << nox::ToUtf8(Dialogs.Messages[0].Text);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TStartupDriveOnFileSystemsTest,
                         ::testing::ValuesIn(nox::test::AllFileSystemClasses),
                         [](const auto& Info) { return std::string(nox::test::FileSystemClassName(Info.param)); });

// Two tools started at once both find the startup database (or a table of it) missing: the one
// whose statement comes second uses what the first made.
TEST_F(TStartupDriveTest, TheToolThatLosesTheRaceToMakeTheStartupDatabaseOpensWhatTheOtherMade) {
  for (size_t Raced : {0u, 2u, 4u}) {
    SCOPED_TRACE(Raced);
    std::vector<String> Ran;
    auto Form = NewRacingForm(Ran);
    TOtherTool Other(Drive);
    Form->OnStartupStatement = [&](const String& SQL) {
      Ran.push_back(SQL);
      if (SQL == StartupStatements[Raced]) Other.Run(SQL, Raced == 0);
    };
    Form->FormActivate();
    for (const auto& Message : Dialogs.Messages) ADD_FAILURE() << nox::ToUtf8(Message.Text);
    EXPECT_TRUE(Form->StartedUp());
    EXPECT_TRUE(Form->tbStartup->Active());
    EXPECT_EQ(Ran, StartupStatements);
  }
}

// A statement of the tool that fails for a reason of its own (not "already exists") is said even
// when another tool made the same object meanwhile: the object being there says nothing of why the
// statement failed.
TEST_F(TStartupDriveTest, AFailureOtherThanAlreadyExistsIsSaidThoughTheOtherToolMadeTheObject) {
  for (size_t Raced : {0u, 2u, 4u}) {
    SCOPED_TRACE(Raced);
    std::vector<String> Ran;
    auto Form = NewRacingForm(Ran);
    TOtherTool Other(Drive);
    Form->OnStartupStatement = [&](const String& SQL) {
      if (SQL != StartupStatements[Raced]) return;
      Other.Run(SQL, Raced == 0);
      throw nox::ENOXError(nox::ENOXException(nox::ErrUpdate, u"disk full"));
    };
    Form->FormActivate();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_NE(nox::ToUtf8(Dialogs.Messages[0].Text).find("disk full"), std::string::npos)
        << nox::ToUtf8(Dialogs.Messages[0].Text);
    EXPECT_FALSE(Form->StartedUp());
  }
}

// A user of the startup list who may read it but not change it (the membership program's clerk,
// the tool's LoginUser): a default chosen is refused with the engine's error and leaves the list
// as it was, browsing, with its default where it was.
TEST_F(TStartupDriveTest, AUserWhoMayOnlyReadTheListIsRefusedAChangeAndTheListStaysAsItWas) {
  std::vector<String> Ran;
  {
    auto Form = NewForm(Ran);
    Form->FormActivate();
    for (const auto& [Description, Default] : {std::pair{u"One", true}, {u"Two", false}}) {
      Form->tbStartup->Append();
      Form->tbStartup->FieldByName(u"Description").SetAsString(Description);
      Form->tbStartup->FieldByName(u"Default").SetAsBoolean(Default);
      Form->tbStartup->Post();
    }
    nox::TNOXQuery Statement(nullptr);
    Statement.SetSessionName(Form->ZEPStartupSession->SessionName());
    Statement.SetDatabaseName(u"ZEPStartupDB");
    for (const char16_t* SQL : {u"CREATE USER \"Clerk\" PASSWORD 'Clerk-Secret1'",
                                u"REVOKE ALL PRIVILEGES ON TABLE \"StartupInfo\" FROM \"Public\"",
                                u"GRANT SELECT ON TABLE \"StartupInfo\" TO \"Clerk\""}) {
      Statement.SetSQLText(SQL);
      Statement.ExecSQL();
    }
  }
  TToolSettings Clerk = DefaultToolSettings();
  Clerk.LoginUser = u"Clerk";
  Clerk.LoginPassword = u"Clerk-Secret1";
  TZEPToolsMainForm Form(Drive.Path(), Clerk);
  Form.FormActivate();
  for (const auto& Message : Dialogs.Messages) ADD_FAILURE() << nox::ToUtf8(Message.Text);
  ASSERT_TRUE(Form.StartedUp());
  Form.tbStartup->Last();
  ASSERT_EQ(Form.tbStartup->FieldByName(u"Description").AsString(), u"Two");
  emit Form.DefaultCombo->activated(0);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsBrowse);
  EXPECT_EQ(StartupQuery(Form, u"SELECT Description FROM StartupInfo WHERE \"Default\""),
            (std::vector<String>{u"One"}));
  // Nothing is left to post: moving on raises nothing more.
  Form.tbStartup->First();
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

TEST_F(TStartupTest, AFileWhereTheStartupFolderBelongsShowsOneErrorBoxAndNoneAfterIt) {
  std::filesystem::create_directories(nox::ToUtf8(Drive.Path()) + "/ZEP-HRW/ZEP2019");
  std::ofstream(nox::ToUtf8(StartupFolder())) << "not a folder";
  Form.show();
  QEvent Activate(QEvent::WindowActivate);
  QApplication::sendEvent(&Form, &Activate);
  QApplication::sendEvent(&Form, &Activate);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].Text.find(u"The startup folder " + StartupFolder() + u" cannot be created"),
            String::npos);
  EXPECT_TRUE(Statements.empty());
  EXPECT_FALSE(Form.tbStartup->Active());
}

class TStartupListTest : public TStartupTest {
protected:
  void SetUp() override {
    TStartupTest::SetUp();
    CreateDatabases({{u"Members", u"/d/Data2019/Members", u"Members"},
                     {u"Members2", u"/e/Data2019/Members", u"Members"},
                     {u"Giving", u"/d/Data2019/Giving", u"Giving"},
                     {u"Long", u"/d/Data2019/" + String(90, u'p'), u"Long path"},
                     {u"Wordy", u"/d/Data2019/W", String(61, u'w')}});
    FindLocalConfiguration();
    Statements.clear();
  }
};

TEST_F(TStartupListTest, AddSelectedAddsEachCheckedDatabaseByItsNameAndRefusesTextsTooLongForTheList) {
  // Activation never ran: Add selected makes the startup database first.
  Check({u"Members", u"Giving", u"Long path", String(61, u'w')});
  Form.AddSelectedButton->click();
  EXPECT_EQ(Statements, StartupStatements);
  EXPECT_EQ(StartupRows(), (std::vector<String>{u"Giving|Giving|/d/Data2019/Giving|Local|||2019|T|F",
                                                u"Members|Members|/d/Data2019/Members|Local|||2019|T|F",
                                                u"Members|Members2|/e/Data2019/Members|Local|||2019|T|F"}));
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"The data file Long cannot be added: its path is longer than 100 characters.");
  EXPECT_EQ(Dialogs.Messages[1].Text,
            u"The data file Wordy cannot be added: its description is longer than 60 characters.");
  EXPECT_FALSE(Form.QDBList->Filtered());
  EXPECT_EQ(Form.FilesListGrid->CellText(0, 0), u"Giving");
  EXPECT_EQ(Form.FilesListGrid->CellText(0, 1), u"Local");
}

TEST_F(TStartupListTest, ARemoteRowRecordsTheAddressKindAndTheLocationTextCheckedAtAdding) {
  Form.FormActivate();
  FindDriveAsRemoteConfiguration(QStringLiteral("10.0.0.1"));
  ASSERT_FALSE(Form.LocalFlag());
  Check({u"Giving"});
  Form.AddSelectedButton->click();
  Form.rbRemoteHostName->setChecked(true);
  Form.PollPathEdit->setText(QStringLiteral("hostb"));
  Check({u"Members"});
  Form.AddSelectedButton->click();
  EXPECT_EQ(StartupRows(), (std::vector<String>{u"Giving|Giving|/d/Data2019/Giving|Remote|IP|10.0.0.1|2019|T|F",
                                                u"Members|Members|/d/Data2019/Members|Remote|Host|hostb|2019|T|F",
                                                u"Members|Members2|/e/Data2019/Members|Remote|Host|hostb|2019|T|F"}));
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(TStartupListTest, AFailedPostCancelsItsRowAndStopsTheAdding) {
  Form.FormActivate();
  Form.tbStartup->BeforePost = [](nox::TDataSet* DataSet) {
    if (DataSet->FieldByName(u"Name").AsString() == u"Members") throw nox::Exception(u"refused");
  };
  Check({u"Giving", u"Members", u"Members"});
  Form.AddSelectedButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"refused");
  EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsBrowse);
  EXPECT_FALSE(Form.QDBList->Filtered());
  EXPECT_EQ(StartupRows(), (std::vector<String>{u"Giving|Giving|/d/Data2019/Giving|Local|||2019|T|F"}));
}

TEST_F(TStartupListTest, TheDefaultComboMakesTheCurrentRowTheOnlyDefaultWhateverWasChosen) {
  Form.FormActivate();
  Check({u"Members", u"Giving"});
  Form.AddSelectedButton->click();
  Form.tbStartup->First();
  emit Form.DefaultCombo->activated(0);  // row 1 ("Giving") True
  // Row 3 is the second "Members": same description and address as row 2.
  Form.FilesListGrid->setCurrentCell(2, 0);
  ASSERT_EQ(Form.tbStartup->FieldByName(u"Name").AsString(), u"Members2");
  emit Form.DefaultCombo->activated(1);  // "False"
  EXPECT_EQ(StartupQuery(Form, u"SELECT Name FROM StartupInfo WHERE \"Default\""), (std::vector<String>{u"Members2"}));
  EXPECT_EQ(Form.tbStartup->FieldByName(u"Name").AsString(), u"Members2");
  EXPECT_EQ(Form.DefaultCombo->currentText(), QStringLiteral("True"));
  // Row 2 of 3.
  Form.FilesListGrid->setCurrentCell(1, 0);
  emit Form.DefaultCombo->activated(1);
  EXPECT_EQ(StartupQuery(Form, u"SELECT Name FROM StartupInfo WHERE \"Default\""), (std::vector<String>{u"Members"}));
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// A default chosen is all or nothing: refused at any of its posts (the combo's own or the walk's,
// as by a row another program holds), the list keeps its one default where it was, stored and
// shown, browsing, with the refusal said once.
TEST_F(TStartupListTest, ADefaultChangeRefusedAtAnyOfItsPostsLeavesTheDefaultWhereItWas) {
  Form.FormActivate();
  Check({u"Members", u"Giving"});
  Form.AddSelectedButton->click();
  // Grid rows by name: 0 Giving, 1 Members, 2 Members2.
  const auto MakeDefault = [&](int Row) {
    Form.FilesListGrid->setCurrentCell(Row, 0);
    emit Form.DefaultCombo->activated(0);
  };
  const auto ShownDefaults = [&] {
    std::vector<String> Names;
    for (Form.tbStartup->First(); !Form.tbStartup->Eof(); Form.tbStartup->Next())
      if (Form.tbStartup->FieldByName(u"Default").AsBoolean()) Names.push_back(Form.tbStartup->FieldByName(u"Name").AsString());
    return Names;
  };
  struct TStep {
    const char16_t* Name;
    bool Default;
  };
  struct TCase {
    int DefaultRow;
    int CurrentRow;
    int Choice;  // 0 "True", 1 "False"
    std::vector<TStep> Posts;
  };
  const TCase Cases[] = {
      {0, 2, 0, {{u"Members2", true}, {u"Giving", false}}},
      {2, 0, 0, {{u"Giving", true}, {u"Members2", false}}},
      {0, 0, 1, {{u"Giving", false}, {u"Giving", true}}},
  };
  const String Names[] = {u"Giving", u"Members", u"Members2"};
  size_t Said = Dialogs.Messages.size();
  for (const TCase& Case : Cases) {
    for (const TStep& Refused : Case.Posts) {
      SCOPED_TRACE(nox::ToUtf8(Names[Case.CurrentRow]) + " chosen, " + nox::ToUtf8(Refused.Name) +
                   (Refused.Default ? " made default" : " made no default") + " refused");
      Form.tbStartup->BeforePost = nullptr;
      MakeDefault(Case.DefaultRow);
      ASSERT_EQ(StartupQuery(Form, u"SELECT Name FROM StartupInfo WHERE \"Default\""),
                (std::vector<String>{Names[Case.DefaultRow]}));
      Form.tbStartup->BeforePost = [Refused](nox::TDataSet* DataSet) {
        if (DataSet->FieldByName(u"Name").AsString() == Refused.Name &&
            DataSet->FieldByName(u"Default").AsBoolean() == Refused.Default)
          throw nox::Exception(u"held by another program");
      };
      Form.FilesListGrid->setCurrentCell(Case.CurrentRow, 0);
      emit Form.DefaultCombo->activated(Case.Choice);
      ASSERT_EQ(Dialogs.Messages.size(), ++Said);
      EXPECT_EQ(Dialogs.Messages.back().Text, u"held by another program");
      EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsBrowse);
      EXPECT_EQ(StartupQuery(Form, u"SELECT Name FROM StartupInfo WHERE \"Default\""),
                (std::vector<String>{Names[Case.DefaultRow]}));
      EXPECT_EQ(ShownDefaults(), (std::vector<String>{Names[Case.DefaultRow]}));
    }
  }
  // Nothing is left to post or to roll back: the next change goes through.
  Form.tbStartup->BeforePost = nullptr;
  MakeDefault(1);
  EXPECT_EQ(StartupQuery(Form, u"SELECT Name FROM StartupInfo WHERE \"Default\""), (std::vector<String>{u"Members"}));
  EXPECT_EQ(Dialogs.Messages.size(), Said);
}

TEST_F(TStartupListTest, ClearOutEmptiesTheListOnlyAfterYesAndOnlyWhileItIsOpen) {
  Form.FormActivate();
  Check({u"Members", u"Giving"});
  Form.AddSelectedButton->click();
  Statements.clear();
  Dialogs.Answers = {mrNo};
  Form.ClearOutStartupFilesButton->click();
  EXPECT_EQ(StartupRows().size(), 3u);
  Form.tbStartup->Close();
  Form.ClearOutStartupFilesButton->click();
  EXPECT_FALSE(Form.tbStartup->Active());
  EXPECT_TRUE(Statements.empty());
  Form.tbStartup->Open();
  Form.ClearOutStartupFilesButton->click();
  EXPECT_EQ(Statements, (std::vector<String>{u"Empty Table \"StartupInfo\" Ignore Constraints"}));
  EXPECT_TRUE(StartupRows().empty());
  EXPECT_TRUE(Form.tbStartup->Active());
  // A default chosen on the empty list makes no row.
  emit Form.DefaultCombo->activated(0);
  EXPECT_TRUE(StartupRows().empty());
  EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsBrowse);
  ASSERT_EQ(Dialogs.Messages.size(), 3u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"Are you sure? (yes/no)");
  EXPECT_EQ(Dialogs.Messages[0].Buttons, nox::TMsgDlgButtons::mbYesNo);
}

// Another program takes the list for itself between the close and the emptying: the emptying and
// the reopen both fail, and the emptying's error, why nothing was cleared, is said before the
// reopen's.
TEST_F(TStartupListTest, AClearOutWhoseEmptyingAndReopenBothFailSaysBothErrorsEmptyingFirst) {
  Form.FormActivate();
  Check({u"Giving"});
  Form.AddSelectedButton->click();
  TOtherTool Other(Drive);
  nox::TNOXTable Held(nullptr);
  Held.SetSessionName(u"OtherTool");
  Held.SetDatabaseName(u"ZEPStartupDB");
  Held.SetTableName(u"StartupInfo");
  Held.SetExclusive(true);
  Form.OnStartupStatement = [&Held](const String&) {
    Held.Open();
    throw nox::Exception(u"the list is in use");
  };
  Form.ClearOutStartupFilesButton->click();
  ASSERT_EQ(Dialogs.Messages.size(), 3u);
  EXPECT_EQ(Dialogs.Messages[1].Text, u"the list is in use");
  EXPECT_NE(Dialogs.Messages[2].Text, u"the list is in use");
  EXPECT_FALSE(Form.tbStartup->Active());
  // Once the other program lets go, the list is there as it was.
  Held.Close();
  Form.tbStartup->Open();
  EXPECT_EQ(StartupRows().size(), 1u);
}

TEST_F(TStartupListTest, ClearOutAndTheDefaultComboMeetAnotherSessionOnTheList) {
  Form.FormActivate();
  Check({u"Giving"});
  Form.AddSelectedButton->click();
  Statements.clear();
  // A second session on the startup configuration, as the membership program would hold it.
  TOtherStartupList OtherList(Form);
  nox::TNOXTable& Other = OtherList.Table;
  EXPECT_EQ(Other.FieldByName(u"Name").AsString(), u"Giving");
  // Emptying takes a shared lock only: the list empties under the other session's open cursor,
  // which sees it once it moves.
  Form.ClearOutStartupFilesButton->click();
  EXPECT_EQ(Statements.size(), 1u);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_TRUE(Form.tbStartup->Active());
  EXPECT_EQ(Form.FilesListGrid->rowCount(), 0);
  Other.First();
  EXPECT_TRUE(Other.IsEmpty());
  // A row the other session adds reaches the tool's list at its refresh, and can be the default.
  Other.Append();
  Other.FieldByName(u"Description").SetAsString(u"Added elsewhere");
  Other.FieldByName(u"Default").SetAsBoolean(false);
  Other.Post();
  Form.StartupNavigator->BtnClick(nox::TNavigateBtn::nbRefresh);
  EXPECT_EQ(Form.FilesListGrid->CellText(0, 0), u"Added elsewhere");
  emit Form.DefaultCombo->activated(1);
  Other.Refresh();
  EXPECT_TRUE(Other.FieldByName(u"Default").AsBoolean());
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

// The current row deleted by another program: choosing a default is refused, and the row after it,
// where the list's cursor now stands, does not become the default.
TEST_F(TStartupListTest, ADefaultChosenForARowAnotherProgramDeletedIsRefusedAndMarksNoOtherRow) {
  Form.FormActivate();
  Check({u"Members", u"Giving"});
  Form.AddSelectedButton->click();
  Form.tbStartup->First();
  TOtherStartupList Other(Form);
  ASSERT_EQ(Other.Table.FieldByName(u"Name").AsString(), u"Giving");
  Other.Table.Delete();
  Dialogs.Messages.clear();
  emit Form.DefaultCombo->activated(0);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text,
            u"Noxbase Error #1007 The row has been deleted since last cached for the cursor StartupInfo");
  EXPECT_EQ(Form.tbStartup->State(), nox::TDataSetState::dsBrowse);
  EXPECT_TRUE(StartupQuery(Form, u"SELECT Name FROM StartupInfo WHERE \"Default\"").empty());
}

}  // namespace
}  // namespace zep::test
