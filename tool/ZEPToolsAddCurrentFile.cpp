// The add-data-file dialog (see ZEPToolsAddCurrentFile.h).
#include "ZEPToolsAddCurrentFile.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

#include "ZEPToolsLayout.h"
#include "ZEPToolsMain.h"
#include "noxcomps.h"
#include "noxfilemgr.h"
#include "noxlocaldbmgr.h"
#include "noxsession.h"
#include "noxstring.h"

namespace zep {

using namespace nox;

namespace {

// The main window's Configuration page uses the same number, so both lead to the same help topic.
constexpr int32_t AddFileHelpContext = 751;

// Raises unless Path, taken as the engine takes a database's path (relative to ConfigPath, with "\"
// a separator too), is a folder: the engine registers any path, and a database on a missing folder
// would not be the data file.
void CheckDataFolder(const String& Path, const String& ConfigPath) {
  const std::string Folder = ToOSPath(ResolveDatabasePath(ConfigPath, Path));
  const String Reason = FolderMissingReason(Folder);
  // An empty reason means the folder is there; any other text is put straight after the folder's
  // name in the message.
  if (Reason.empty()) return;
  throw Exception(u"The data folder " + FromUtf8(Folder) + Reason + u": choose the folder of an existing data file.");
}

}  // namespace

// Builds the controls at fixed places and ties them to their handlers. The owner is kept as well
// as passed on, because Save runs its checks and its statement through the main window.
TZEPToolsAddCurrentFileForm::TZEPToolsAddCurrentFileForm(TZEPToolsMainForm* Owner)
    : TGuiForm(Owner, u"Add a current ZEP 2019 Data File", 470, 180), FOwner(Owner) {
  AddLabel(this, u"Data Path", 12, 12, 440);
  DataPathEdit = Placed(new QLineEdit(this), 12, 30, 418, 22);
  DataPathButton = Placed(new QToolButton(this), 434, 30, 24, 22);
  DataPathButton->setText(QStringLiteral("..."));
  // A click on the ellipsis leaves the keyboard focus where it was, and Tab goes from the path
  // straight to the name.
  DataPathButton->setFocusPolicy(Qt::NoFocus);
  AddLabel(this, u"Database Name", 12, 62, 216);
  DBNameEdit = Placed(new QLineEdit(this), 12, 80, 216, 22);
  AddLabel(this, u"File Description", 240, 62, 218);
  DescriptionEdit = Placed(new QLineEdit(this), 240, 80, 218, 22);
  SetHelpContext(DBNameEdit, AddFileHelpContext);
  SetHelpContext(DescriptionEdit, AddFileHelpContext);
  SaveButton = Placed(new QPushButton(QStringLiteral("&Save"), this), 282, 140, 84, 28);
  CancelButton = Placed(new QPushButton(QStringLiteral("Cancel"), this), 374, 140, 84, 28);
  // Save stands for mrOk, on which the main window finds the configuration again and so lists the
  // new database; the handler can still take that result back.
  SetButtonAction(SaveButton, mrOk, [this] { SaveButtonClick(); });
  SetButtonAction(CancelButton, mrCancel, [] {});
  SetDefaultButton(SaveButton);
  // The slot is guarded so that no exception from the handler reaches Qt's event loop.
  connect(DataPathButton, &QToolButton::clicked, this, [this] { RunGuarded([this] { DataPathEditClick(); }); });
  OnActivate = [this] { FormActivate(); };
  DataPathEdit->setFocus();
}

void TZEPToolsAddCurrentFileForm::FormActivate() { DataPathEdit->setFocus(); }

void TZEPToolsAddCurrentFileForm::DataPathEditClick() {
  const String Initial = DrivePath(FOwner->Drive(), u"/ZEP-HRW/Data/Data2019/");
  std::error_code Failed;
  // With an error code the test does not throw: a folder that is missing or cannot be read gives
  // false, and the folder dialog then gets no starting folder.
  const bool Exists = std::filesystem::is_directory(ToUtf8(Initial), Failed);
  String Folder;
  if (GuiDialogs().SelectFolder(this, u"Browse for current ZEP 2019 Data File Folder...", Exists ? Initial : String(),
                                false, Folder))
    DataPathEdit->setText(ToQString(Folder));
}

void TZEPToolsAddCurrentFileForm::SaveButtonClick() {
  const String Path = FromQString(DataPathEdit->text());
  const String Name = FromQString(DBNameEdit->text());
  const String Description = FromQString(DescriptionEdit->text());
  if (Path.empty() || Name.empty() || Description.empty()) {
    ShowMessage(u"You must fill in all the fields before you can Save.", this);
    // Replaces the button's mrOk, so that the dialog stays open for the missing field.
    SetModalResult(mrNone);
    DataPathEdit->setFocus();
    return;
  }
  // This comes before the folder check, which relies on the local flag and configuration path left
  // by the last Find configuration.
  FOwner->CheckConfigurationFound();
  // A remote configuration's paths lie on its server, which this machine cannot see.
  if (FOwner->LocalFlag()) CheckDataFolder(Path, FOwner->ZEPSession->LocalConfigPath());
  // Name and texts are quoted because they are typed freely. A refused statement raises out of
  // this handler.
  FOwner->ExecuteConfigSQL(u"Create Database " + TNOXEngine::QuotedSQLIdent(Name) + u" PATH " +
                           TNOXEngine::QuotedSQLStr(Path) + u"DESCRIPTION " + TNOXEngine::QuotedSQLStr(Description));
}

}  // namespace zep
