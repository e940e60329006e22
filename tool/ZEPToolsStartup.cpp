// The main window's Startup page and the startup database: the startup list (StartupInfo of
// "ZEPStartupDB" in the startup session's own configuration) with its navigator, grid, default
// combo and buttons, the making of whatever is missing of that database, and adding the checked
// configuration databases of PotentialList to the list.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>

#include "ZEPToolsLayout.h"
#include "ZEPToolsMain.h"
#include "ZEPToolsProperties.h"
#include "noxcomperror.h"
#include "noxcomps.h"
#include "noxdatabase.h"
#include "noxdsclasses.h"
#include "noxdsfields.h"
#include "noxerror.h"
#include "noxguidbctrls.h"
#include "noxosfilemgr.h"
#include "noxquery.h"
#include "noxsession.h"
#include "noxstring.h"
#include "noxtable.h"

namespace zep {

using namespace nox;

namespace {

constexpr int32_t StartupHelpContext = 750;
constexpr const Char* StartupDatabaseName = u"ZEPStartupDB";
constexpr const Char* StartupTableName = u"StartupInfo";
constexpr const Char* ChurchTableName = u"ChurchInfo";
constexpr int32_t MaxDescriptionLength = 60;
constexpr int32_t MaxPathLength = 100;
// The extension the engine adds to a file's backup copy.
constexpr const Char* BackupCopyExtension = u".Old";

struct TStartupColumn {
  const Char* Name;
  const Char* Type;  // character types are collated UNI_CI
  bool Text;
};

constexpr TStartupColumn StartupOwnColumns[] = {
    {u"Description", u"VARCHAR(60)", true},      {u"Name", u"VARCHAR(60)", true},
    {u"Path", u"VARCHAR(100)", true},            {u"PicPath", u"VARCHAR(100)", true},
    {u"ConnectionType", u"VARCHAR(10)", true},   {u"RemoteAddressType", u"VARCHAR(4)", true},
    {u"RemoteAddress", u"VARCHAR(60)", true},    {u"DataYear", u"VARCHAR(4)", true},
    {u"LoginRequired", u"BOOLEAN", false},       {u"Default", u"BOOLEAN", false}};

constexpr TStartupColumn ChurchColumns[] = {
    {u"ChurchName", u"VARCHAR(40)", true},  {u"ChurchAddress", u"VARCHAR(40)", true},
    {u"ChurchCity", u"VARCHAR(20)", true},  {u"ChurchState", u"VARCHAR(4)", true},
    {u"ChurchZip", u"VARCHAR(10)", true},   {u"ChurchPhone", u"VARCHAR(20)", true},
    {u"ChurchFax", u"VARCHAR(20)", true},   {u"ChurchEMail", u"VARCHAR(40)", true}};

// The indexes of StartupInfo: name and column.
constexpr std::pair<const Char*, const Char*> StartupIndexes[] = {{u"Description Order", u"Description"},
                                                                  {u"Name Order", u"Name"}};

constexpr const Char* StorageClause =
    u"VERSION 1.00 READWRITE ENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 PUBLISH BLOCK SIZE 1024 "
    u"PUBLISH COMPRESSION 0 MAX ROW BUFFER SIZE 32768 MAX INDEX BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 32768 "
    u"MAX PUBLISH BUFFER SIZE 32768";

template <size_t N>
void AppendColumns(String& SQL, const TStartupColumn (&Columns)[N]) {
  for (const TStartupColumn& Column : Columns) {
    if (SQL.back() != u'(') SQL += u", ";
    SQL += TNOXEngine::QuotedSQLIdent(Column.Name) + u" " + Column.Type;
    if (Column.Text) SQL += u" COLLATE \"UNI_CI\"";
  }
}

String CreateChurchTableSQL() {
  String SQL = u"CREATE TABLE " + TNOXEngine::QuotedSQLIdent(ChurchTableName) + u" (";
  AppendColumns(SQL, ChurchColumns);
  return SQL + u" )" + StorageClause;
}

String CreateStartupTableSQL() {
  String SQL = u"CREATE TABLE " + TNOXEngine::QuotedSQLIdent(StartupTableName) + u" (";
  AppendColumns(SQL, StartupOwnColumns);
  AppendColumns(SQL, ChurchColumns);
  return SQL + u" )" + StorageClause;
}

String CreateIndexSQL(const Char* IndexName, const Char* ColumnName) {
  return u"CREATE INDEX " + TNOXEngine::QuotedSQLIdent(IndexName) + u" ON " +
         TNOXEngine::QuotedSQLIdent(StartupTableName) + u" (" + TNOXEngine::QuotedSQLIdent(ColumnName) +
         u" COLLATE \"UNI_CI\")";
}

// "a, b and c".
String JoinedNames(const std::vector<String>& Names) {
  String Joined;
  for (size_t I = 0; I < Names.size(); ++I)
    Joined += (I == 0 ? u"" : I + 1 == Names.size() ? u" and " : u", ") + Names[I];
  return Joined;
}

// StillMissing's answer; true when the look itself fails, so that the statement's own failure is
// the one told.
bool MissingOrUnknown(const std::function<bool()>& StillMissing) {
  try {
    return StillMissing();
  } catch (...) {
    return true;
  }
}

bool Contains(const std::vector<String>& Names, StringView Name) {
  for (const String& Each : Names)
    if (SameTextIgnoreCase(Each, Name)) return true;
  return false;
}

bool Exists(const String& FileName) {
  std::error_code Failed;
  return std::filesystem::exists(std::filesystem::path(ToUtf8(FileName)), Failed);
}

// Renames From to To unless To exists; 0 or the system's error number.
int RenameWithoutReplacing(const String& From, const String& To) {
  return RenameNoReplace(ToUtf8(From).c_str(), ToUtf8(To).c_str());
}

[[noreturn]] void RaiseNotKept(const String& Copy, const String& Kept, int Error) {
  throw Exception(u"The backup copy " + Copy + u" cannot be kept as " + Kept + u" (" + FromUtf8(std::strerror(Error)) +
                  u"): the startup tables are made only once it can be.");
}

// Runs Step, dropping what it raises (a cleanup after a failure that is being raised).
void IgnoringFailure(const std::function<void()>& Step) {
  try {
    Step();
  } catch (...) {
  }
}

// Walks Table posting each row whose Default differs from being the row of Current; answers
// whether that row was met.
bool PostOnlyDefault(TNOXTable& Table, const TBookmark& Current) {
  bool Found = false;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    const bool IsCurrent = !Found && Table.CompareBookmarks(Table.GetBookmark(), Current) == 0;
    Found = Found || IsCurrent;
    TField& Default = Table.FieldByName(u"Default");
    if (Default.AsBoolean() == IsCurrent) continue;
    Table.Edit();
    Default.SetAsBoolean(IsCurrent);
    Table.Post();
  }
  return Found;
}

}  // namespace

String TZEPToolsMainForm::StartupFolder() const { return DrivePath(FDrive, u"/ZEP-HRW/ZEP2019/Startup"); }

void TZEPToolsMainForm::CreateStartupPage() {
  QWidget* Page = Startup;
  SetHelpContext(Page, StartupHelpContext);
  AddLabel(Page, u"ZEP 2019 Startup Files List", 8, 8, 408);
  StartupNavigator = Placed(new TDBNavigator(Page, {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext,
                                                    TNavigateBtn::nbLast, TNavigateBtn::nbDelete, TNavigateBtn::nbEdit,
                                                    TNavigateBtn::nbPost, TNavigateBtn::nbCancel,
                                                    TNavigateBtn::nbRefresh}),
                            8, 28, 408, 24);
  FilesListGrid = Placed(new TDBGrid(Page), 8, 56, 408, 264);
  FilesListGrid->AddColumn(u"Description", 38, u"Data File Description");
  FilesListGrid->AddColumn(u"ConnectionType", 12, u"Connection");
  AddLabel(Page, u"Default Data File", 8, 330, 100);
  DefaultCombo = Placed(new TDBComboBox(Page, {u"True", u"False"}), 112, 326, 100, 24);
  DefaultCombo->SetDataField(u"Default");
  DefaultCombo->OnChange = [this] { DefaultComboChange(); };
  FilePropertiesButton = Placed(new QPushButton(QStringLiteral("Data file properties"), Page), 8, 358, 200, 28);
  ClearOutStartupFilesButton =
      Placed(new QPushButton(QStringLiteral("Clear Out Startup Files"), Page), 216, 358, 200, 28);
  StartupNavigator->SetDataSource(dsStartup);
  FilesListGrid->SetDataSource(dsStartup);
  DefaultCombo->SetDataSource(dsStartup);

  AddLabel(Page, u"Potential Data Files List", 426, 8, 282);
  cbShow2019Only = Placed(new QCheckBox(QStringLiteral("Show 2019 data files only"), Page), 426, 28, 282, 22);
  cbShow2019Only->setChecked(true);
  PotentialList = Placed(new TCheckList(Page), 426, 56, 282, 294);
  AddSelectedButton =
      Placed(new QPushButton(QStringLiteral("Add selected ZEP file to your startup list of ZEP files"), Page), 426,
             358, 282, 28);
  connect(cbShow2019Only, &QCheckBox::clicked, this, [this] { RunGuarded([this] { cbShow2019OnlyClick(); }); });
  connect(AddSelectedButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { AddSelectedButtonClick(); }); });
  connect(FilePropertiesButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { FilePropertiesButtonClick(); }); });
  connect(ClearOutStartupFilesButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { ClearOutStartupFilesClick(); }); });
}

// ---- the startup database ------------------------------------------------------------------------

void TZEPToolsMainForm::ExecuteStartupSQL(const String& SQL, bool Database) {
  if (OnStartupStatement) OnStartupStatement(SQL);
  if (Database)
    ZEPStartup->Execute(SQL);
  else
    ZEPStartupSession->Execute(SQL);
}

void TZEPToolsMainForm::PrepareStartupDatabase() {
  const String Folder = StartupFolder();
  const std::filesystem::path FolderPath(ToUtf8(Folder));
  std::error_code Failed;
  std::filesystem::create_directories(FolderPath, Failed);
  if (!std::filesystem::is_directory(FolderPath, Failed))
    throw Exception(u"The startup folder " + Folder + u" cannot be created: another file has its name, or it " +
                    u"lies where the tool may not write.");
  ZEPStartupSession->Open();
  std::vector<String> Notices;
  try {
    if (StartupDatabaseMissing()) SetupStartupDatabase();
    RepairAfterBackupCopyRead(Notices);
    SetupStartupTables();
    if (!tbStartup->Active()) {
      tbStartup->SetIndexName(u"Description Order");
      tbStartup->Open();
    }
  } catch (...) {
    ShowNotices(Notices, *ZEPStartupSession);
    throw;
  }
  ShowNotices(Notices, *ZEPStartupSession);
}

void TZEPToolsMainForm::RepairAfterBackupCopyRead(std::vector<String>& Notices) {
  // Listing the tables reads the startup catalog (and configuration).
  std::vector<String> Tables;
  ZEPStartupSession->GetTableNames(StartupDatabaseName, Tables);
  Notices = ZEPStartupSession->TakeRecoveryNotices();
  FStartupRepairDue = FStartupRepairDue || !Notices.empty();
  if (!FStartupRepairDue) return;
  // A backup copy is one change older than the file that did not load: a table's files may have
  // been saved for that change's structure, which every open of the table then refuses until a
  // repair gives them the structure read.
  tbStartup->Close();
  for (const Char* Table : {ChurchTableName, StartupTableName})
    if (Contains(Tables, Table)) ExecuteStartupSQL(u"REPAIR TABLE " + TNOXEngine::QuotedSQLIdent(Table), true);
  FStartupRepairDue = false;
}

bool TZEPToolsMainForm::StartupDatabaseMissing() {
  std::vector<String> Databases;
  ZEPStartupSession->GetDatabases(Databases);
  return !Contains(Databases, StartupDatabaseName);
}

bool TZEPToolsMainForm::RunStartupCreation(const String& SQL, bool Database, const std::function<bool()>& StillMissing) {
  try {
    ExecuteStartupSQL(SQL, Database);
    return true;
  } catch (const ENOXError& E) {
    // Two tools started at once both find the object missing: the one whose statement comes second
    // is refused with "already exists" and uses what the other made. Any other failure is said, even
    // when the object is there now.
    if (E.ErrorCode() != ErrAlreadyExists || MissingOrUnknown(StillMissing)) throw;
    return false;
  }
}

void TZEPToolsMainForm::SetupStartupDatabase() {
  RunStartupCreation(u"Create DATABASE " + TNOXEngine::QuotedSQLIdent(StartupDatabaseName) + u" PATH " +
                         TNOXEngine::QuotedSQLStr(u"") + u" DESCRIPTION " +
                         TNOXEngine::QuotedSQLStr(u"ZEP Startup 2019"),
                     false, [this] { return StartupDatabaseMissing(); });
}

std::vector<TZEPToolsMainForm::TStartupCreation> TZEPToolsMainForm::MissingStartupTables() {
  std::vector<String> Tables;
  ZEPStartupSession->GetTableNames(StartupDatabaseName, Tables);
  std::vector<String> Indexes;
  if (Contains(Tables, StartupTableName)) {
    TNOXQuery Query(nullptr);
    Query.SetSessionName(ZEPStartupSession->SessionName());
    Query.SetDatabaseName(StartupDatabaseName);
    Query.SetSQLText(u"SELECT Name FROM Information.Indexes WHERE TableName = " +
                     TNOXEngine::QuotedSQLStr(StartupTableName));
    Query.Open();
    for (; !Query.Eof(); Query.Next()) Indexes.push_back(Query.FieldByName(u"Name").AsString());
  }
  std::vector<TStartupCreation> Missing;
  if (!Contains(Tables, ChurchTableName)) Missing.push_back({CreateChurchTableSQL(), ChurchTableName, true});
  if (!Contains(Tables, StartupTableName)) Missing.push_back({CreateStartupTableSQL(), StartupTableName, true});
  for (const auto& [IndexName, ColumnName] : StartupIndexes)
    if (!Contains(Indexes, IndexName))
      Missing.push_back({CreateIndexSQL(IndexName, ColumnName), StartupTableName, false});
  return Missing;
}

void TZEPToolsMainForm::SetupStartupTables() {
  const std::vector<TStartupCreation> Missing = MissingStartupTables();
  // A table or index is made only while the startup table is closed.
  if (!Missing.empty()) tbStartup->Close();
  std::vector<String> KeptRows;
  const auto Keep = [&](const String& Table) {
    const String Kept = KeepBackupCopies(Table);
    if (!Kept.empty()) KeptRows.push_back(Kept);
  };
  for (const TStartupCreation& Creation : Missing) {
    // Creating a table moves the files under its name to their backup copies, deleting older
    // copies, and creating an index copies the new index over the index's copy: the copies are
    // kept first. The files a table's creation moved are those of a table whose catalog entry
    // was lost; they are kept at once, before an index creation copies over the lost index.
    Keep(Creation.Table);
    const bool Made = RunStartupCreation(Creation.SQL, true, [&] {
      for (const TStartupCreation& Still : MissingStartupTables())
        if (Still.SQL == Creation.SQL) return true;
      return false;
    });
    if (Made && Creation.MakesTable) Keep(Creation.Table);
  }
  if (!KeptRows.empty())
    MessageDlg(u"The startup catalog " + StartupFolder() + u"/ZEPStartupCat.Cat had lost its tables, which have been "
                   u"made anew, empty. The rows they held are kept in " + JoinedNames(KeptRows) +
                   u", each beside the table's other files of the same number: to restore a table, close every "
                   u"program that uses the startup list and put its files of one number in place of its files.",
               TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, this);
}

String TZEPToolsMainForm::KeepBackupCopies(const String& Table) {
  const String Base = StartupFolder() + u"/" + Table;
  // The rows file's copy first: its numbered name claims the number for the whole set.
  const String Copies[] = {Base + ZEPStartupSession->LocalTableExtension() + BackupCopyExtension,
                           Base + ZEPStartupSession->LocalTableIndexExtension() + BackupCopyExtension,
                           Base + ZEPStartupSession->LocalTableBlobExtension() + BackupCopyExtension,
                           Base + ZEPStartupSession->LocalTablePublishExtension() + BackupCopyExtension};
  if (!Exists(Copies[0])) return String();
  for (int32_t Number = 2;; ++Number) {
    const String Suffix = LargeIntToStr(Number);
    if (std::any_of(std::begin(Copies), std::end(Copies), [&](const String& Copy) { return Exists(Copy + Suffix); }))
      continue;
    // Another tool keeping copies at the same instant takes the number first (EEXIST: try the
    // next) or the rows file's copy (ENOENT: it keeps the set).
    if (OnKeepBackupCopy) OnKeepBackupCopy(Copies[0] + Suffix);
    const int Failure = RenameWithoutReplacing(Copies[0], Copies[0] + Suffix);
    if (Failure == EEXIST) continue;
    if (Failure == ENOENT) return String();
    if (Failure != 0) RaiseNotKept(Copies[0], Copies[0] + Suffix, Failure);
    for (size_t I = 1; I < std::size(Copies); ++I) {
      const int Failed = RenameWithoutReplacing(Copies[I], Copies[I] + Suffix);
      if (Failed != 0 && Failed != ENOENT) RaiseNotKept(Copies[I], Copies[I] + Suffix, Failed);
    }
    return Copies[0] + Suffix;
  }
}

// ---- the Startup page's handlers -----------------------------------------------------------------

void TZEPToolsMainForm::AddSelectedButtonClick() {
  if (PotentialList->Count() == 0) return;
  // The items name the databases of the last listing; without it they cannot be read.
  if (!QDBList->Active())
    throw Exception(u"The list of potential data files is out of date: run Find configuration again.");
  PrepareStartupDatabase();
  // The rows are read through the configuration session, which a restarted server has forgotten.
  RunOnConfigSession([this] {
    try {
      for (int32_t Item = 0; Item < PotentialList->Count(); ++Item)
        if (PotentialList->Checked(Item)) AddStartupRow(PotentialList->ItemData(Item));
    } catch (...) {
      QDBList->SetFiltered(false);
      throw;
    }
    QDBList->SetFiltered(false);
  });
}

void TZEPToolsMainForm::AddStartupRow(const String& Name) {
  QDBList->SetFiltered(false);
  QDBList->SetFilterText(u"Name = " + TNOXEngine::QuotedSQLStr(Name));
  QDBList->SetFiltered(true);
  if (QDBList->IsEmpty()) return;
  const String Description = QDBList->FieldByName(u"Description").AsString();
  const String Path = QDBList->FieldByName(u"Path").AsString();
  // The startup columns are narrower than the configuration's: a longer text is refused, not cut.
  const auto Refused = [&](const String& Value, const Char* Noun, int32_t Limit) {
    if (static_cast<int32_t>(Value.size()) <= Limit) return false;
    MessageDlg(u"The data file " + Name + u" cannot be added: its " + Noun + u" is longer than " + LargeIntToStr(Limit) +
                   u" characters.",
               TMsgDlgType::mtError, TMsgDlgButtons::mbOK, this);
    return true;
  };
  if (Refused(Description, u"description", MaxDescriptionLength) || Refused(Path, u"path", MaxPathLength)) return;
  tbStartup->Append();
  try {
    tbStartup->FieldByName(u"Description").SetAsString(Description);
    tbStartup->FieldByName(u"Name").SetAsString(QDBList->FieldByName(u"Name").AsString());
    tbStartup->FieldByName(u"Path").SetAsString(Path);
    if (FLocalFlag) {
      tbStartup->FieldByName(u"ConnectionType").SetAsString(u"Local");
    } else {
      tbStartup->FieldByName(u"ConnectionType").SetAsString(u"Remote");
      tbStartup->FieldByName(u"RemoteAddressType").SetAsString(rbRemoteHostName->isChecked() ? u"Host" : u"IP");
      tbStartup->FieldByName(u"RemoteAddress").SetAsString(FromQString(PollPathEdit->text()));
    }
    tbStartup->FieldByName(u"LoginRequired").SetAsBoolean(true);
    tbStartup->FieldByName(u"Default").SetAsBoolean(false);
    tbStartup->FieldByName(u"DataYear").SetAsString(u"2019");
    tbStartup->Post();
  } catch (...) {
    // A row that cannot be posted is not left half made.
    tbStartup->Cancel();
    throw;
  }
}

void TZEPToolsMainForm::DefaultComboChange() {
  try {
    MakeOnlyDefault();
  } catch (...) {
    // A refused change (a user who may only read the list, a row another program holds) leaves
    // no row in edit, which every later move would try to post again.
    tbStartup->Cancel();
    throw;
  }
}

void TZEPToolsMainForm::MakeOnlyDefault() {
  // The combo's own post and the walk change up to three rows: one transaction, so that a refusal
  // part-way (a row another program holds) leaves neither two defaults nor none.
  TNOXDatabase& Database = *tbStartup->Database();
  Database.StartTransaction({StartupTableName}, -1);
  tbStartup->DisableControls();
  try {
    tbStartup->CheckBrowseMode();
    // The current row is known by its bookmark: two rows may share a description and an address.
    const TBookmark Current = tbStartup->GetBookmark();
    const bool Found = PostOnlyDefault(*tbStartup, Current);
    Database.Commit(false);
    if (Found) tbStartup->GotoBookmark(Current);
  } catch (...) {
    tbStartup->Cancel();
    if (Database.InTransaction()) IgnoringFailure([&] { Database.Rollback(); });
    // The rows posted before the refusal show their stored values again.
    IgnoringFailure([&] { tbStartup->Refresh(); });
    tbStartup->EnableControls();
    throw;
  }
  tbStartup->EnableControls();
  FilesListGrid->setFocus();
}

void TZEPToolsMainForm::ClearOutStartupFilesClick() {
  if (MessageDlg(u"Are you sure? (yes/no)", TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, this) != mrYes)
    return;
  if (!tbStartup->Active()) return;
  tbStartup->Close();
  try {
    ExecuteStartupSQL(u"Empty Table " + TNOXEngine::QuotedSQLIdent(StartupTableName) + u" Ignore Constraints", true);
  } catch (...) {
    // The list is reopened also when emptying failed. When the reopen fails too, the emptying's
    // error, why nothing was cleared, is said first and the reopen's after it.
    const std::exception_ptr Emptying = std::current_exception();
    try {
      tbStartup->Open();
    } catch (...) {
      RunGuarded([&Emptying] { std::rethrow_exception(Emptying); });
      throw;
    }
    throw;
  }
  tbStartup->Open();
}

void TZEPToolsMainForm::FilePropertiesButtonClick() {
  TPropertiesForm Properties(this, dsStartup);
  Properties.ShowModal();
}

}  // namespace zep
