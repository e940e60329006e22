// TZEPToolsAddCurrentFileForm, the add-data-file dialog: registers an existing data folder as a
// database in the engine configuration that the main window's configuration session reaches.
#pragma once

#include "noxguiform.h"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace zep {

class TZEPToolsMainForm;

class TZEPToolsAddCurrentFileForm : public nox::TGuiForm {
public:
  // The dialog over Owner, whose configuration session runs its statement.
  explicit TZEPToolsAddCurrentFileForm(TZEPToolsMainForm* Owner);

  QLineEdit* DataPathEdit = nullptr;
  QToolButton* DataPathButton = nullptr;  // the ellipsis of DataPathEdit
  QLineEdit* DBNameEdit = nullptr;
  QLineEdit* DescriptionEdit = nullptr;
  QPushButton* SaveButton = nullptr;
  QPushButton* CancelButton = nullptr;

  // Focuses DataPathEdit.
  void FormActivate();
  // The folder dialog: a chosen folder replaces the path, Cancel keeps what was typed.
  void DataPathEditClick();
  // Refuses empty fields (the dialog stays open), else creates the database; an engine error, or a
  // local configuration's path that is no folder, keeps the dialog open with what was typed.
  void SaveButtonClick();

private:
  TZEPToolsMainForm* FOwner;
};

}  // namespace zep
