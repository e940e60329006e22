// The dialogs the tool asks the desktop for: message boxes, the folder dialog, help and "open with
// the associated program". They go through one replaceable interface so that tests answer them;
// the default shows Qt dialogs, opens help and documents with xdg-open.
#pragma once

#include <cstdint>
#include <memory>

#include "noxdefs.h"

class QMessageBox;
class QWidget;

namespace nox {

// The results a modal form or a message box closes with.
enum TModalResult : int32_t { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

enum class TMsgDlgType { mtInformation, mtConfirmation, mtWarning, mtError };
enum class TMsgDlgButtons { mbOK, mbYesNo };

// One message box as asked for: what a test sees of it.
struct TMessageRequest {
  String Text;  // as the caller gave it ("\r" not yet turned into line breaks)
  String Caption;
  TMsgDlgType Type = TMsgDlgType::mtInformation;
  TMsgDlgButtons Buttons = TMsgDlgButtons::mbOK;
  bool TopMost = false;  // no owner window, above every other window, application-modal
};

class TGuiDialogs {
public:
  virtual ~TGuiDialogs() = default;
  // Shows a modal message box over Parent (null: the active window); answers the button chosen.
  virtual TModalResult MessageBox(QWidget* Parent, const TMessageRequest& Request) = 0;
  // Lets the user choose a folder starting at InitialFolder (empty when that folder does not
  // exist); answers True with the choice in Folder, False when cancelled.
  virtual bool SelectFolder(QWidget* Parent, const String& Caption, const String& InitialFolder, bool AllowNewFolder,
                            String& Folder) = 0;
  // Shows the help file at the topic Context.
  virtual void ShowHelp(const String& HelpFile, int32_t Context) = 0;
  // Opens Target (a file or a web address) with the desktop's associated program; raises
  // nox::Exception with the reason when it cannot be started.
  virtual void OpenDocument(const String& Target) = 0;
};

// The dialogs in use: the Qt ones unless replaced.
TGuiDialogs& GuiDialogs();
// Replaces the dialogs (a test's recorder); null puts the Qt ones back. Returns the previous
// replacement.
std::unique_ptr<TGuiDialogs> SetGuiDialogs(std::unique_ptr<TGuiDialogs> Dialogs);

// The Qt dialogs: QMessageBox, a QFileDialog for folders, and xdg-open for help and documents.
std::unique_ptr<TGuiDialogs> NewQtDialogs();
// The message box the Qt dialogs show for Request, not yet shown: wide enough for its caption in
// a title bar however short its text.
std::unique_ptr<QMessageBox> NewMessageBox(QWidget* Parent, const TMessageRequest& Request);

// A message box with the application title as its caption.
TModalResult MessageDlg(const String& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, QWidget* Parent = nullptr);
// An information box with an OK button.
void ShowMessage(const String& Text, QWidget* Parent = nullptr);

// Text as a Qt label shows it: each "\r\n" or lone "\r" becomes a line break.
String DisplayText(StringView Text);

// The application's title (caption of its message boxes) and help file.
const String& ApplicationTitle();
void SetApplicationTitle(const String& Title);
const String& ApplicationHelpFile();
void SetApplicationHelpFile(const String& HelpFile);

}  // namespace nox
