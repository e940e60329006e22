// Forms, the application's look and exception handler, help contexts and the check list (see
// noxguiform.h).
#include "noxguiform.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>

#include "noxdsclasses.h"
#include "noxguiqt.h"

namespace nox {

namespace {

// Connects Qt's events to handlers that may raise, and keeps their exceptions out of Qt's event
// loop. SetupGuiApplication installs ShowExceptionInBox as the application's handler; button
// actions, activation and help then run through RunGuarded, which passes failures to it. A
// TGuiForm carries its outcome in FModalResult, which ShowModal clears, buttons and reject set,
// and ShowModal returns after the dialog's loop ends. Help contexts are dynamic widget properties,
// looked up from the focused control outwards.
constexpr char HelpContextProperty[] = "noxHelpContext";

// Rethrowing lets the catch clauses sort the exception by type. EAbort comes first so that it ends
// silently instead of reaching a clause that shows a box.
void ShowExceptionInBox(TComponent*, const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const EAbort&) {
  } catch (const Exception& Ex) {
    MessageDlg(Ex.Message(), TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
  } catch (const std::exception& Ex) {
    MessageDlg(FromUtf8(Ex.what()), TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
  } catch (...) {
    MessageDlg(u"Unknown exception", TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
  }
}

}  // namespace

void SetupGuiApplication(QApplication& Application, const String& Title) {
  Application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QFont Font;
  Font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  Font.setPointSize(8);
  QApplication::setFont(Font);
  // The title is the message boxes' caption only: as Qt's application display name the window
  // system would add it to every other window's caption ("Data File Properties — ZEP 2019 Tools").
  SetApplicationTitle(Title);
  SetApplicationExceptionHandler(ShowExceptionInBox);
}

bool RunGuarded(const std::function<void()>& Handler, TComponent* Sender) {
  try {
    // An empty handler counts as success, so a button without an action still closes its form.
    if (Handler) Handler();
    return true;
  } catch (...) {
    // Called inside the catch block, while the exception is still the current one.
    HandleApplicationException(Sender);
    return false;
  }
}

// A control whose property was never set gives an invalid variant, which converts to 0, the value
// for no context.
int32_t HelpContext(const QWidget* Control) { return Control->property(HelpContextProperty).toInt(); }

void SetHelpContext(QWidget* Control, int32_t Context) { Control->setProperty(HelpContextProperty, Context); }

void SetEditReadOnly(QLineEdit* Edit, bool ReadOnly) {
  Edit->setReadOnly(ReadOnly);
  Edit->setFocusPolicy(ReadOnly ? Qt::ClickFocus : Qt::StrongFocus);
}

// ---- TGuiForm -------------------------------------------------------------------------------------

TGuiForm::TGuiForm(QWidget* Owner, const String& Caption, int32_t Width, int32_t Height) : QDialog(Owner) {
  setWindowTitle(ToQString(Caption));
  setFixedSize(Width, Height);
  setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
}

TModalResult TGuiForm::ShowModal() {
  // Cleared so that a form shown again cannot answer with the result of its previous run.
  FModalResult = mrNone;
  exec();
  return FModalResult;
}

void TGuiForm::SetModalResult(TModalResult Value) {
  FModalResult = Value;
  // Outside a modal run the value is only stored and the window stays open.
  if (Value != mrNone && isModal()) done(Value);
}

void TGuiForm::SetButtonAction(QPushButton* Button, TModalResult Result, std::function<void()> OnClick) {
  connect(Button, &QPushButton::clicked, this, [this, Result, OnClick = std::move(OnClick)] {
    // The result is set before the handler runs so that the handler can take it back. With mrOk
    // and a handler that raises, it becomes mrNone and the form stays open for another try.
    FModalResult = Result;
    if (!RunGuarded(OnClick)) FModalResult = mrNone;
    SetModalResult(FModalResult);
  });
}

void TGuiForm::SetDefaultButton(QPushButton* Button) {
  // An auto-default button would take Enter while it has the focus. Only buttons that exist now
  // are reached, so call this after all of them are made.
  for (QPushButton* Other : findChildren<QPushButton*>()) Other->setAutoDefault(false);
  Button->setDefault(true);
}

void TGuiForm::ShowHelpOfFocus() {
  int32_t Context = 0;
  // The nearest context other than 0 wins: an edit with 0 inside a panel with 12 opens topic 12.
  for (const QWidget* Control = focusWidget(); Control != nullptr && Context == 0; Control = Control->parentWidget())
    Context = HelpContext(Control);
  // Needed when no control has the focus, as the loop then never reaches the form.
  if (Context == 0) Context = HelpContext(this);
  RunGuarded([Context] { GuiDialogs().ShowHelp(ApplicationHelpFile(), Context); });
}

void TGuiForm::Activated() {
  if (OnActivate) RunGuarded(OnActivate);
}

bool TGuiForm::event(QEvent* Event) {
  if (Event->type() == QEvent::WindowActivate) {
    // Qt finishes its own activation work before the handler runs, since the handler may open a
    // dialog of its own.
    const bool Handled = QDialog::event(Event);
    Activated();
    return Handled;
  }
  if (Event->type() == QEvent::WindowDeactivate) {
    // Qt has made the new window active already: none of ours means another program.
    Deactivated(QApplication::activeWindow() == nullptr);
  }
  return QDialog::event(Event);
}

void TGuiForm::showEvent(QShowEvent* Event) {
  // Only the first showing centres the form; later ones leave it where the user moved it.
  if (!FCentred) {
    FCentred = true;
    const QWidget* Owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QRect Area = Owner != nullptr ? Owner->frameGeometry()
                                        : (screen() != nullptr ? screen()->availableGeometry() : QRect());
    // For an owner centred at (500, 400) and a form of 300 by 200 the corner goes to (350, 300).
    if (Area.isValid()) move(Area.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(Event);
}

void TGuiForm::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_F1) {
    ShowHelpOfFocus();
    return;
  }
  // Escape closes a modal dialog with Cancel, never the main window.
  if (Event->key() == Qt::Key_Escape && !isModal()) return;
  QDialog::keyPressEvent(Event);
}

void TGuiForm::reject() {
  // Escape and the window's close button both arrive here, so either makes ShowModal answer
  // mrCancel.
  FModalResult = mrCancel;
  QDialog::reject();
}

// ---- TCheckList ------------------------------------------------------------------------------------

TCheckList::TCheckList(QWidget* Parent) : QListWidget(Parent) {}

int32_t TCheckList::Add(const String& Text, const String& Data) {
  const QString Item = ToQString(Text);
  int32_t Index = 0;
  while (Index < count() && QString::compare(item(Index)->text(), Item, Qt::CaseInsensitive) <= 0) ++Index;
  // The search above passes equal texts, so duplicates keep the order they were added in: "Beta"
  // added to "alpha", "beta", "Gamma" gets index 2.
  auto* Made = new QListWidgetItem(Item);
  Made->setFlags(Made->flags() | Qt::ItemIsUserCheckable);
  // Qt draws no check box for an item without a check state, so even unchecked has to be set.
  Made->setCheckState(Qt::Unchecked);
  Made->setData(Qt::UserRole, ToQString(Data));
  insertItem(Index, Made);
  return Index;
}

// Index must lie between 0 and Count() - 1 here and in the three methods below: item() answers
// null outside that range and the result is used unchecked.
String TCheckList::ItemText(int32_t Index) const { return FromQString(item(Index)->text()); }

String TCheckList::ItemData(int32_t Index) const { return FromQString(item(Index)->data(Qt::UserRole).toString()); }

bool TCheckList::Checked(int32_t Index) const { return item(Index)->checkState() == Qt::Checked; }

void TCheckList::SetChecked(int32_t Index, bool Value) { item(Index)->setCheckState(Value ? Qt::Checked : Qt::Unchecked); }

}  // namespace nox
