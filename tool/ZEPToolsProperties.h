// TPropertiesForm, the data-file-properties dialog: the fields of the current startup-list row, of
// which only the description may be changed; closing the dialog posts a changed description.
#pragma once

#include "noxguiform.h"

namespace nox {
class TDataSource;
class TDBEdit;
}  // namespace nox

namespace zep {

class TPropertiesForm : public nox::TGuiForm {
public:
  // The dialog over Owner on the startup table's data source Source.
  TPropertiesForm(QWidget* Owner, nox::TDataSource* Source);
  ~TPropertiesForm() override;

  nox::TDBEdit* FileDescriptionEdit = nullptr;
  nox::TDBEdit* DBNameEdit = nullptr;
  nox::TDBEdit* ConfigPathEdit = nullptr;
  nox::TDBEdit* HostEdit = nullptr;

protected:
  // Posts a pending change first; when that fails the dialog stays open with what was typed unless
  // the user chooses to close without the change.
  void reject() override;

private:
  nox::TDataSource* FSource;
};

}  // namespace zep
