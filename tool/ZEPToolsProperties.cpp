// The data-file-properties dialog (see ZEPToolsProperties.h).
#include "ZEPToolsProperties.h"

#include "ZEPToolsLayout.h"
#include "noxdsclasses.h"
#include "noxguidialogs.h"
#include "noxguidbctrls.h"

namespace zep {

using namespace nox;

TPropertiesForm::TPropertiesForm(QWidget* Owner, TDataSource* Source)
    : TGuiForm(Owner, u"Data File Properties", 317, 227), FSource(Source) {
  const auto AddEdit = [this](const char16_t* Label, const char16_t* FieldName, int Y, bool ReadOnly) {
    AddLabel(this, Label, 12, Y, 293);
    auto* Edit = Placed(new TDBEdit(this), 12, Y + 18, 293, 22);
    Edit->SetReadOnly(ReadOnly);
    Edit->SetDataField(FieldName);
    Edit->SetDataSource(FSource);
    return Edit;
  };
  FileDescriptionEdit = AddEdit(u"File Description", u"Description", 12, false);
  DBNameEdit = AddEdit(u"Database Name", u"Name", 64, true);
  ConfigPathEdit = AddEdit(u"Data Folder Path", u"Path", 116, true);
  HostEdit = AddEdit(u"Remote Host Name", u"RemoteAddress", 168, true);
}

TPropertiesForm::~TPropertiesForm() {
  for (TDBEdit* Edit : {FileDescriptionEdit, DBNameEdit, ConfigPathEdit, HostEdit}) Edit->SetDataSource(nullptr);
}

void TPropertiesForm::reject() {
  TDataSet* DataSet = FSource->DataSet();
  const bool Posted = RunGuarded([DataSet] {
    if (DataSet != nullptr && DataSet->Active()) DataSet->CheckBrowseMode();
  });
  if (!Posted) {
    // A post that keeps failing (a user who may only read the list) must not hold the dialog open
    // for good: after the error the user chooses between typing on and closing without the change.
    if (MessageDlg(u"The description has not been saved. Close without saving it?", TMsgDlgType::mtConfirmation,
                   TMsgDlgButtons::mbYesNo, this) != mrYes)
      return;
    // A cancel that fails leaves the row in edit: said, and the dialog stays open on it.
    if (!RunGuarded([DataSet] { DataSet->Cancel(); })) return;
  }
  TGuiForm::reject();
}

}  // namespace zep
