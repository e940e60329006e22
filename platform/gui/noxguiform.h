// Forms and the application around them: one exception handler for every event handler (none
// reaches Qt), the look (Fusion style, Arial 8 pt), and TGuiForm, a dialog-bordered window of a
// fixed client size, centred on its owner, with an event on every activation, a modal result that
// buttons set and handlers may take back, a default button and F1 help by the focused control's
// help context. Also the check list (sorted ignoring case) and read-only edits off the tab order.
#pragma once

#include <QDialog>
#include <QListWidget>

#include <functional>

#include "noxdefs.h"
#include "noxguidialogs.h"

class QApplication;
class QLineEdit;
class QPushButton;

namespace nox {

class TComponent;

// Sets up the application: Fusion style, Arial 8 pt (Liberation Sans where Arial is missing), the
// title, and the exception handler that shows an error's message in a box (the silent abort
// shows nothing).
void SetupGuiApplication(QApplication& Application, const String& Title);
// Runs Handler; an exception goes to the application's exception handler and goes no further.
// Answers False when Handler raised.
bool RunGuarded(const std::function<void()>& Handler, TComponent* Sender = nullptr);

// The help context of Control (0: none, the parent's applies).
int32_t HelpContext(const QWidget* Control);
void SetHelpContext(QWidget* Control, int32_t Context);

// A read-only edit leaves the tab order (a click still focuses it, to copy its text).
void SetEditReadOnly(QLineEdit* Edit, bool ReadOnly);

class TGuiForm : public QDialog {
public:
  // A window with Caption and a fixed client area of Width by Height pixels over Owner.
  TGuiForm(QWidget* Owner, const String& Caption, int32_t Width, int32_t Height);

  // Runs on every activation of the window, through the exception handler.
  std::function<void()> OnActivate;

  // Shows the form modally; answers the modal result it closed with.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  // Closes a modal form with Value; mrNone keeps it open.
  void SetModalResult(TModalResult Value);
  // Button sets Result and runs OnClick (through the exception handler); the form then closes
  // unless OnClick set mrNone or raised.
  void SetButtonAction(QPushButton* Button, TModalResult Result, std::function<void()> OnClick);
  // The button Enter presses.
  void SetDefaultButton(QPushButton* Button);
  // Shows help at the focused control's context (its own, else its nearest parent's, else the form's).
  void ShowHelpOfFocus();

protected:
  // Fires OnActivate; a subclass may guard it.
  virtual void Activated();
  // The window lost activation to ExternalWindow (True: another program, not a window of ours).
  virtual void Deactivated(bool External) { (void)External; }

  bool event(QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void reject() override;

private:
  TModalResult FModalResult = mrNone;
  bool FCentred = false;
};

// A list of check boxes kept sorted ignoring case.
class TCheckList : public QListWidget {
public:
  explicit TCheckList(QWidget* Parent);
  // Adds Text unchecked at its sorted place, carrying Data (a key the text need not be unique for);
  // answers that index.
  int32_t Add(const String& Text, const String& Data = String());
  int32_t Count() const { return count(); }
  String ItemText(int32_t Index) const;
  String ItemData(int32_t Index) const;
  bool Checked(int32_t Index) const;
  void SetChecked(int32_t Index, bool Value);
};

}  // namespace nox
