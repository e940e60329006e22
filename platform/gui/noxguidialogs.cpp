// The replaceable desktop dialogs and their Qt implementation (see noxguidialogs.h).
#include "noxguidialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QProcess>
#include <QSpacerItem>
#include <QStyle>

#include <algorithm>

#include "noxguiqt.h"

namespace nox {

namespace {

// Turns requests for message boxes, a folder choice, help or a document into Qt dialogs or a
// launched viewer. MessageDlg and ShowMessage pack their arguments and the stored title into a
// TMessageRequest and pass it to whatever GuiDialogs returns: the replacement set by
// SetGuiDialogs, else the one Qt implementation. That implementation builds its box with
// NewMessageBox, which converts line ends, sets the buttons and then widens the box for its
// caption. The title, the help file and the replacement are shared by the whole process.
String GTitle;
String GHelpFile;

// Information leaves the switch by break and shares the final return, so a value outside the
// enumeration also gets the information icon.
QMessageBox::Icon IconOf(TMsgDlgType Type) {
  switch (Type) {
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: break;
  }
  return QMessageBox::Information;
}

// Widens Box so that the window manager's title bar has room for the whole caption: Qt sizes a
// message box by its text alone, and a short text leaves room for the caption's first letters only.
void FitCaption(QMessageBox& Box) {
  // The spacer needs the grid that QMessageBox lays itself out with; with another layout the box
  // keeps its own width.
  auto* Grid = qobject_cast<QGridLayout*>(Box.layout());
  if (Grid == nullptr) return;
  // Title bars commonly show the caption in bold, beside the window's icon and three buttons.
  QFont TitleFont = Box.font();
  TitleFont.setBold(true);
  // Four squares as high as the title bar stand for the icon and the three buttons, at least 24
  // pixels each. With a bar of 30 and a caption of 200 pixels the width is 200 + 120 + 48 = 368.
  const int Buttons = 4 * std::max(24, Box.style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const int Width = QFontMetrics(TitleFont).horizontalAdvance(Box.windowTitle()) + Buttons + 48;
  // A spacer without height in a new last row, across all columns, forces the width without moving
  // the text or buttons. The layout owns it.
  Grid->addItem(new QSpacerItem(Width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), Grid->rowCount(), 0, 1,
                Grid->columnCount());
}

class TQtDialogs : public TGuiDialogs {
public:
  TModalResult MessageBox(QWidget* Parent, const TMessageRequest& Request) override {
    const std::unique_ptr<QMessageBox> Box = NewMessageBox(Parent, Request);
    // Qt makes No the escape button of a Yes/No box and OK that of a box with OK alone, so closing
    // the window answers mrNo or mrOk.
    switch (Box->exec()) {
      case QMessageBox::Yes: return mrYes;
      case QMessageBox::No: return mrNo;
      case QMessageBox::Ok: return mrOk;
      default: return mrCancel;
    }
  }

  bool SelectFolder(QWidget* Parent, const String& Caption, const String& InitialFolder, bool AllowNewFolder,
                    String& Folder) override {
    QFileDialog::Options Options = QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog;
    // A read-only dialog offers no new-folder button.
    if (!AllowNewFolder) Options |= QFileDialog::ReadOnly;
    const QString Chosen =
        QFileDialog::getExistingDirectory(Parent, ToQString(Caption), ToQString(InitialFolder), Options);
    // On cancel the caller's Folder stays as it was.
    if (Chosen.isEmpty()) return false;
    Folder = FromQString(Chosen);
    return true;
  }

  void ShowHelp(const String& HelpFile, int32_t) override {
    // The desktop's viewer opens the file at its start: no viewer takes a topic number.
    if (!QFileInfo::exists(ToQString(HelpFile))) throw Exception(u"The help file " + HelpFile + u" was not found.");
    OpenDocument(HelpFile);
  }

  void OpenDocument(const String& Target) override {
    // The target is one argument of the process and passes through no shell, so blanks and quotes
    // in it need no escaping.
    QProcess Opener;
    Opener.setProgram(QStringLiteral("xdg-open"));
    Opener.setArguments({ToQString(Target)});
    // The answer covers the launch of xdg-open alone, which is why ShowHelp tests for its file
    // beforehand.
    if (!Opener.startDetached())
      throw Exception(u"Cannot open " + Target + u": " + FromQString(Opener.errorString()));
  }
};

std::unique_ptr<TGuiDialogs>& Replacement() {
  static std::unique_ptr<TGuiDialogs> Dialogs;
  return Dialogs;
}

}  // namespace

std::unique_ptr<QMessageBox> NewMessageBox(QWidget* Parent, const TMessageRequest& Request) {
  auto Box = std::make_unique<QMessageBox>(
      IconOf(Request.Type), ToQString(Request.Caption), ToQString(DisplayText(Request.Text)), QMessageBox::NoButton,
      Request.TopMost ? nullptr : Parent != nullptr ? Parent : QApplication::activeWindow());
  if (Request.TopMost) {
    // Without a parent there is no window to be modal to, so the whole application is blocked.
    Box->setWindowModality(Qt::ApplicationModal);
    Box->setWindowFlag(Qt::WindowStaysOnTopHint);
  }
  if (Request.Buttons == TMsgDlgButtons::mbYesNo) {
    Box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    Box->setDefaultButton(QMessageBox::Yes);
  } else {
    Box->setStandardButtons(QMessageBox::Ok);
  }
  FitCaption(*Box);
  return Box;
}

std::unique_ptr<TGuiDialogs> NewQtDialogs() { return std::make_unique<TQtDialogs>(); }

TGuiDialogs& GuiDialogs() {
  // Made at the first call and kept, so removing a replacement finds the Qt dialogs ready.
  static const std::unique_ptr<TGuiDialogs> Qt = NewQtDialogs();
  return Replacement() ? *Replacement() : *Qt;
}

std::unique_ptr<TGuiDialogs> SetGuiDialogs(std::unique_ptr<TGuiDialogs> Dialogs) {
  // After the swap the parameter holds the previous replacement, whose ownership goes to the
  // caller; handing it back later restores it.
  std::swap(Replacement(), Dialogs);
  return Dialogs;
}

TModalResult MessageDlg(const String& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, QWidget* Parent) {
  return GuiDialogs().MessageBox(Parent, TMessageRequest{Text, GTitle, Type, Buttons});
}

void ShowMessage(const String& Text, QWidget* Parent) {
  MessageDlg(Text, TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, Parent);
}

String DisplayText(StringView Text) {
  String Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != u'\r') {
      Result += Text[I];
    } else if (I + 1 >= Text.size() || Text[I + 1] != u'\n') {
      Result += u'\n';
    }
  }
  return Result;
}

const String& ApplicationTitle() { return GTitle; }
void SetApplicationTitle(const String& Title) { GTitle = Title; }
const String& ApplicationHelpFile() { return GHelpFile; }
void SetApplicationHelpFile(const String& HelpFile) { GHelpFile = HelpFile; }

}  // namespace nox
