// The GUI adapters: the exception handler and guarded handlers, message texts, forms (modal result,
// help by focus), the check list, and the data-aware grid and navigator over an in-memory dataset.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>

#include "gui_app.h"
#include "memdataset.h"
#include "noxdsclasses.h"
#include "noxguidbctrls.h"
#include "noxguiform.h"
#include "recording_dialogs.h"

namespace nox::test {
namespace {

// Drives real widgets with clicks, synthetic key, mouse and wheel events, and then checks what the
// user would see. Dialogs are recorded instead of shown, so tests read message texts from the
// recorder and queue answers for it beforehand. The data-aware tests share a fixture in which an
// in-memory dataset of eight records feeds the controls through one data source. Moves must travel
// both ways, from control to dataset and back, and errors must end as recorded messages rather
// than escape into Qt.
TNOXVariant GuiIntV(int32_t Value) {
  TNOXVariant Result;
  Result.Kind = TNOXVariantKind::Integer;
  Result.Int = Value;
  return Result;
}

TNOXVariant GuiTextV(const String& Value) {
  TNOXVariant Result;
  Result.Kind = TNOXVariantKind::UnicodeString;
  Result.Text = Value;
  return Result;
}

// Dialogs refers to an object reached through Scope, so Scope has to stay declared before it.
// Members are initialized in declaration order.
class TGuiTest : public ::testing::Test {
protected:
  // Qt needs a QApplication before any widget is created. The first test makes it and later ones
  // reuse the same one.
  TGuiTest() { GuiTestApplication(); }
  TDialogsScope Scope;
  TRecordingDialogs& Dialogs = *Scope.Dialogs;
};

TEST_F(TGuiTest, CarriageReturnsBecomeLineBreaks) {
  // A return followed by a line feed becomes one break, while each lone return becomes its own:
  // three returns in a row give three breaks.
  const std::pair<const char16_t*, const char16_t*> Cases[] = {
      {u"a\rb", u"a\nb"}, {u"a\r\nb", u"a\nb"}, {u"a\r\r\rb", u"a\n\n\nb"}, {u"\r", u"\n"}, {u"plain", u"plain"}};
  for (const auto& [Text, Shown] : Cases) EXPECT_EQ(DisplayText(Text), Shown) << ToUtf8(Text);
}

TEST_F(TGuiTest, AGuardedHandlersErrorShowsItsMessageAndTheSilentAbortNothing) {
  EXPECT_FALSE(RunGuarded([] { throw Exception(u"It failed"); }));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"It failed");
  EXPECT_EQ(Dialogs.Messages[0].Caption, u"ZEP 2019 Tools");
  EXPECT_EQ(Dialogs.Messages[0].Type, TMsgDlgType::mtError);
  // The silent abort also counts as a failure, hence false, but it leaves the message count at the
  // 1 reached by the first handler.
  EXPECT_FALSE(RunGuarded([] { Abort(); }));
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

// The window system adds Qt's application display name to every caption that does not end with it:
// a dialog's or a service box's caption would no longer be its own.
TEST_F(TGuiTest, TheApplicationTitleIsAddedToNoWindowsCaption) {
  // Qt falls back to the application name when no display name is set, so equality here shows that
  // none adds to the captions.
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), QCoreApplication::applicationName().toStdString());
  EXPECT_EQ(ApplicationTitle(), u"ZEP 2019 Tools");
}

TEST_F(TGuiTest, AButtonsModalResultStandsUnlessItsHandlerFailsOrTakesItBack) {
  TGuiForm Form(nullptr, u"F", 200, 100);
  auto* Save = new QPushButton(&Form);
  auto* Keep = new QPushButton(&Form);
  auto* Fail = new QPushButton(&Form);
  Form.SetButtonAction(Save, mrOk, {});
  // The handler's mrNone has to win over the button's mrOk, so the button's result must not be
  // applied after the handler has run.
  Form.SetButtonAction(Keep, mrOk, [&] { Form.SetModalResult(mrNone); });
  Form.SetButtonAction(Fail, mrOk, [] { throw Exception(u"No"); });
  Keep->click();
  EXPECT_EQ(Form.ModalResult(), mrNone);
  Fail->click();
  EXPECT_EQ(Form.ModalResult(), mrNone);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
  // Save is clicked last because its mrOk stays on the form and would blur the two checks for
  // mrNone.
  Save->click();
  EXPECT_EQ(Form.ModalResult(), mrOk);
  EXPECT_EQ(Form.size(), QSize(200, 100));
  // Equal minimum and maximum sizes mean the user cannot resize the form.
  EXPECT_EQ(Form.minimumSize(), Form.maximumSize());
}

TEST_F(TGuiTest, F1AsksForTheFocusedControlsHelpContextOrItsNearestParents) {
  SetApplicationHelpFile(u"/d/ZEP2019.chm");
  TGuiForm Form(nullptr, u"F", 200, 100);
  SetHelpContext(&Form, 755);
  auto* Page = new QWidget(&Form);
  SetHelpContext(Page, 751);
  auto* Inner = new QLineEdit(Page);
  auto* Outer = new QLineEdit(&Form);
  Form.show();
  // Neither edit has a context of its own. Inner takes 751 from Page, its nearest parent with one,
  // and Outer takes 755 from the form.
  for (auto [Focused, Context] : {std::pair<QWidget*, int32_t>{Inner, 751}, {Outer, 755}}) {
    Focused->setFocus();
    QKeyEvent F1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // The key goes to the form, not to the focused edit, so the form itself has to find out which
    // control has the focus.
    QApplication::sendEvent(&Form, &F1);
    ASSERT_FALSE(Dialogs.HelpRequests.empty());
    EXPECT_EQ(Dialogs.HelpRequests.back(), (std::pair<String, int32_t>{u"/d/ZEP2019.chm", Context}));
  }
}

TEST_F(TGuiTest, TheCheckListSortsIgnoringCaseAndReadOnlyEditsLeaveTheTabOrder) {
  TCheckList List(nullptr);
  for (const char16_t* Text : {u"beta", u"Alpha", u"alpha2", u"Gamma", u"BETA0"}) List.Add(Text);
  std::vector<String> Items;
  for (int32_t I = 0; I < List.Count(); ++I) Items.push_back(List.ItemText(I));
  // An exact-case sort would put BETA0 and Gamma before alpha2 and beta.
  EXPECT_EQ(Items, (std::vector<String>{u"Alpha", u"alpha2", u"beta", u"BETA0", u"Gamma"}));
  EXPECT_FALSE(List.Checked(0));
  // The index is the place after sorting, so 2 is beta, the first text added.
  List.SetChecked(2, true);
  EXPECT_TRUE(List.Checked(2));

  QLineEdit Edit;
  SetEditReadOnly(&Edit, true);
  // Only the tab bit of the policy is tested. Whether a read-only edit still takes the focus by a
  // click is left open.
  EXPECT_EQ(Edit.focusPolicy() & Qt::TabFocus, 0);
  SetEditReadOnly(&Edit, false);
  EXPECT_NE(Edit.focusPolicy() & Qt::TabFocus, 0);
}

// ---- data-aware controls ---------------------------------------------------------------------------

class TDataControlsTest : public TGuiTest {
protected:
  // Fills records 1 to 8 with the names n1 to n8, so a cell's text tells which record it shows.
  // The dataset stays closed, and each test opens it when its controls are connected.
  TDataControlsTest()
      : Set(nullptr, std::vector<memds::TMemColumn>{{u"Id", ftInteger}, {u"Name", ftWideString, 20}}), Source(nullptr) {
    for (int32_t Id = 1; Id <= 8; ++Id) Set.AddRow({GuiIntV(Id), GuiTextV(u"n" + LargeIntToStr(Id))});
    Set.AfterScroll = [this](TDataSet*) { ++Scrolls; };
    Source.SetDataSet(&Set);
  }
  // Detaches the source while both objects still exist. Source is declared after Set and is
  // therefore destroyed before it.
  ~TDataControlsTest() override { Source.SetDataSet(nullptr); }

  int32_t CurrentId() { return Set.FieldByName(u"Id").AsInteger(); }
  // Shows Grid, Height pixels tall, with one column on Name over the opened dataset.
  void ShowGrid(TDBGrid& Grid, int Height) {
    Grid.resize(200, Height);
    Grid.AddColumn(u"Name", 10, u"Title");
    Grid.SetDataSource(&Source);
    Set.Open();
    Grid.show();
    // Handles the pending show and layout events, so that the row count matches the height before
    // a test reads it.
    QApplication::processEvents();
  }

  memds::TMemDataSet Set;
  TDataSource Source;
  int32_t Scrolls = 0;
};

TEST_F(TDataControlsTest, PaintingTheGridNeverMovesTheDataSetAndSelectionAndRecordFollowEachOther) {
  TDBGrid Grid(nullptr);
  Grid.resize(200, 120);
  Grid.AddColumn(u"Name", 10, u"Title");
  Grid.SetDataSource(&Source);
  Set.Open();
  Grid.show();
  Grid.repaint();
  Grid.resize(200, 300);
  QApplication::processEvents();
  // Opening and the first layout may scroll, so counting starts only now. Neither the repaint nor
  // the smaller height may add to it.
  Scrolls = 0;
  Grid.repaint();
  Grid.resize(200, 180);
  QApplication::processEvents();
  EXPECT_EQ(Scrolls, 0);
  ASSERT_GE(Grid.rowCount(), 2);
  // Fewer rows than the 8 records show that the grid holds only a window on the dataset, which
  // later has to shift.
  ASSERT_LT(Grid.rowCount(), 8);
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(Grid.horizontalHeaderItem(0)->text(), QStringLiteral("Title"));
  EXPECT_EQ(Grid.CellText(0, 0), u"n1");

  // The user picks a row: the dataset moves there, once.
  Grid.setCurrentCell(1, 0);
  EXPECT_EQ(CurrentId(), 2);
  // A count of exactly 1 also shows that the grid, on following the dataset, does not move it a
  // second time.
  EXPECT_EQ(Scrolls, 1);
  // The code moves the dataset past the window: the grid's window and selection follow.
  Set.Last();
  // The code's own move counts once. The grid's shift to the last record must not cause another.
  EXPECT_EQ(Scrolls, 2);
  EXPECT_EQ(Grid.CellText(Grid.currentRow(), 0), u"n8");
  // Keys move the dataset.
  QKeyEvent Up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(&Grid, &Up);
  // Up from record 8 leads to 7.
  EXPECT_EQ(CurrentId(), 7);
  EXPECT_EQ(Grid.CellText(Grid.currentRow(), 0), u"n7");
  Set.Close();
  EXPECT_EQ(Grid.rowCount(), 0);
}

TEST_F(TDataControlsTest, AReadThatFailsWhileTheGridGrowsShowsItsMessageAndNeverReachesQt) {
  TDBGrid Grid(nullptr);
  // A low grid needs few records, which leaves some for the resize below to read.
  ShowGrid(Grid, 60);
  const int32_t Rows = Grid.rowCount();
  // The larger window reads more records from a store that now fails.
  Set.FailReads = 1;
  // The read happens inside Qt's event delivery, through which an exception must not pass. It has
  // to be caught in the grid and shown as a message.
  Grid.resize(200, 300);
  QApplication::processEvents();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"read refused");
  // The rows shown before the failed read must not be lost.
  EXPECT_GE(Grid.rowCount(), Rows);
}

// Every move and read the grid starts itself (keys, the wheel, a click on a row, a taller window)
// runs inside its owner's RunDataSetWork, which then decides what a failure says; a move made by
// the code does not.
TEST_F(TDataControlsTest, TheGridsOwnMovesAndReadsRunInsideItsOwnersWork) {
  TDBGrid Grid(nullptr);
  ShowGrid(Grid, 100);
  bool InWork = false;
  int32_t Works = 0;
  int32_t ScrollsOutside = 0;
  // Replaces the fixture's counter. A scroll adds 1 only when it happens while the owner's work is
  // not running.
  Set.AfterScroll = [&](TDataSet*) { ScrollsOutside += InWork ? 0 : 1; };
  // Stands in for an owner. It marks the time during which Work runs and puts a prefix before the
  // text of a failure, so a message shows whether it passed through here. InWork is reset on both
  // ways out, otherwise a scroll after a failure would count as inside.
  Grid.RunDataSetWork = [&](const std::function<void()>& Work) {
    ++Works;
    InWork = true;
    try {
      Work();
    } catch (const Exception& E) {
      InWork = false;
      throw Exception(u"owner: " + E.Message());
    }
    InWork = false;
  };
  // Returns an action to be run later from the table of moves. Code and Modifiers are captured by
  // value because they belong to a call that has ended by then. Grid outlives the action and is
  // held by reference.
  const auto Key = [&](int Code, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    return [&Grid, Code, Modifiers] {
      QKeyEvent Press(QEvent::KeyPress, Code, Modifiers);
      QApplication::sendEvent(&Grid, &Press);
    };
  };
  const auto WheelDown = [&] {
    const QPointF At(10, 10);
    // An angle of -120 is one notch of a usual wheel, turned towards the user. The event goes to
    // the viewport, where a scroll area receives its wheel and mouse input.
    QWheelEvent Wheel(At, Grid.viewport()->mapToGlobal(At), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(Grid.viewport(), &Wheel);
  };
  const auto ClickOtherRow = [&] {
    // Picks whichever of rows 0 and 1 is not current, since a click on the current row would move
    // nothing.
    const int Row = Grid.currentRow() == 0 ? 1 : 0;
    const QPointF At = Grid.visualItemRect(Grid.item(Row, 0)).center();
    const QPointF Global = Grid.viewport()->mapToGlobal(At);
    QMouseEvent Press(QEvent::MouseButtonPress, At, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Grid.viewport(), &Press);
    QMouseEvent Release(QEvent::MouseButtonRelease, At, Global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Grid.viewport(), &Release);
  };
  // The order matters because every action has to change the record. Ctrl+End comes before the
  // upward moves so that there is room above, and Ctrl+Home comes before the wheel so that there
  // is room below.
  const struct {
    const char* Name;
    std::function<void()> Action;
  } Moves[] = {{"Down", Key(Qt::Key_Down)},
               {"Page Down", Key(Qt::Key_PageDown)},
               {"Ctrl+End", Key(Qt::Key_End, Qt::ControlModifier)},
               {"Up", Key(Qt::Key_Up)},
               {"Page Up", Key(Qt::Key_PageUp)},
               {"Ctrl+Home", Key(Qt::Key_Home, Qt::ControlModifier)},
               {"wheel", WheelDown},
               {"click", ClickOtherRow}};
  ASSERT_GE(Grid.rowCount(), 2);
  for (const auto& Move : Moves) {
    SCOPED_TRACE(Move.Name);
    const int32_t Before = CurrentId();
    const int32_t WorksBefore = Works;
    Move.Action();
    EXPECT_NE(CurrentId(), Before);
    // The selected row must show the dataset's record after each move, even where the window had
    // to shift.
    EXPECT_EQ(Grid.CellText(Grid.currentRow(), 0), u"n" + LargeIntToStr(CurrentId()));
    // At least one more piece of work is required, not exactly one, because a move may also read
    // records for the window.
    EXPECT_GT(Works, WorksBefore);
  }
  EXPECT_EQ(ScrollsOutside, 0);
  const int32_t WorksBefore = Works;
  // A move made by the code scrolls outside the owner's work and adds no work, although the grid
  // follows it.
  Set.Last();
  EXPECT_EQ(ScrollsOutside, 1);
  EXPECT_EQ(Works, WorksBefore);
  EXPECT_TRUE(Dialogs.Messages.empty());

  // A taller window and a move that read from a store that now fails: the owner's word is shown.
  Set.FailReads = 1;
  Grid.resize(200, 300);
  QApplication::processEvents();
  // The failure is set up again for the key move, so that the resize and the move each have one of
  // their own. The dataset is on the last record, which makes Ctrl+Home a real move.
  Set.FailReads = 1;
  Key(Qt::Key_Home, Qt::ControlModifier)();
  std::vector<String> Texts;
  for (const TMessageRequest& Request : Dialogs.Messages) Texts.push_back(Request.Text);
  // The prefix appears once in each text: both errors went through the owner before they were
  // shown, and neither was shown twice.
  EXPECT_EQ(Texts, (std::vector<String>{u"owner: read refused", u"owner: read refused"}));
}

TEST_F(TDataControlsTest, TheNavigatorDeletesOnlyWhenTheUserSaysYes) {
  TDBNavigator Navigator(nullptr, {TNavigateBtn::nbFirst, TNavigateBtn::nbNext, TNavigateBtn::nbDelete});
  Navigator.SetDataSource(&Source);
  // A button left out of the constructor's set is null, so callers have to check before using it.
  EXPECT_EQ(Navigator.Button(TNavigateBtn::nbInsert), nullptr);
  // With the dataset closed, no move is offered.
  EXPECT_FALSE(Navigator.Button(TNavigateBtn::nbNext)->isEnabled());
  Set.Open();
  // On the first record there is nothing before it, so this button stays disabled until the
  // dataset has moved.
  EXPECT_FALSE(Navigator.Button(TNavigateBtn::nbFirst)->isEnabled());
  Navigator.Button(TNavigateBtn::nbNext)->click();
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_TRUE(Navigator.Button(TNavigateBtn::nbFirst)->isEnabled());

  // Answers are used in order: the first delete is refused and keeps 8 records, the second is
  // confirmed and leaves 7.
  Dialogs.Answers = {mrNo, mrYes};
  Navigator.Button(TNavigateBtn::nbDelete)->click();
  EXPECT_EQ(Set.RecordCount(), 8);
  Navigator.Button(TNavigateBtn::nbDelete)->click();
  EXPECT_EQ(Set.RecordCount(), 7);
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[0].Text, u"Delete record?");
  EXPECT_EQ(Dialogs.Messages[0].Buttons, TMsgDlgButtons::mbYesNo);
}

TEST_F(TDataControlsTest, TheEditAndComboWriteTheirFieldAndFollowTheRecord) {
  TDBEdit Edit(nullptr);
  Edit.SetDataSource(&Source);
  Edit.SetDataField(u"Name");
  // The position in this list matters below, where index 2 stands for x.
  TDBComboBox Combo(nullptr, {u"n1", u"n2", u"x"});
  Combo.SetDataSource(&Source);
  Combo.SetDataField(u"Name");
  int32_t Changes = 0;
  Combo.OnChange = [&] { ++Changes; };
  Set.Open();
  EXPECT_EQ(Edit.text(), QStringLiteral("n1"));
  Set.Next();
  EXPECT_EQ(Edit.text(), QStringLiteral("n2"));
  EXPECT_EQ(Combo.currentText(), QStringLiteral("n2"));

  Edit.setFocus();
  // With the whole text selected, the first typed letter replaces n2 and the others follow it.
  Edit.selectAll();
  for (QChar C : QStringLiteral("zed")) {
    // The edit inserts the text carried by the event, so no key code is needed.
    QKeyEvent Key(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
    QApplication::sendEvent(&Edit, &Key);
  }
  // Typing alone must put the dataset into edit mode, before anything is posted.
  EXPECT_EQ(Set.State(), TDataSetState::dsEdit);
  Set.Post();
  EXPECT_EQ(Set.FieldByName(u"Name").AsString(), u"zed");

  // Emitting the signal stands for the user's choice but does not change the combo's current item.
  // The value written must therefore come from the index passed, 2, which is x.
  emit Combo.activated(2);
  EXPECT_EQ(Changes, 1);
  // The field already holds the choice before Post.
  EXPECT_EQ(Set.FieldByName(u"Name").AsString(), u"x");
  Set.Post();
  EXPECT_EQ(Edit.text(), QStringLiteral("x"));
}


// A move the dataset refuses (here before it moves, as a record that cannot be posted does) leaves
// the grid on the row the dataset is on, not on the row clicked.
TEST_F(TDataControlsTest, AfterAMoveTheDataSetRefusedTheGridShowsTheRowTheDataSetIsOn) {
  TDBGrid Grid(nullptr);
  ShowGrid(Grid, 120);
  // The click below goes to row 2, so at least three rows have to be there.
  ASSERT_GE(Grid.rowCount(), 3);
  // Throws before the dataset leaves record 1, while Qt may already have moved the grid's current
  // cell to the clicked row.
  Set.BeforeScroll = [](TDataSet*) { throw Exception(u"move refused"); };
  const QPointF At = Grid.visualItemRect(Grid.item(2, 0)).center();
  const QPointF Global = Grid.viewport()->mapToGlobal(At);
  QMouseEvent Press(QEvent::MouseButtonPress, At, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Grid.viewport(), &Press);
  QMouseEvent Release(QEvent::MouseButtonRelease, At, Global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Grid.viewport(), &Release);
  QApplication::processEvents();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(Grid.currentRow(), 0);
  // Qt keeps the current cell and the selection separately, so both have to be back on row 0. A
  // leftover highlight would mislead the user.
  const QModelIndexList Highlighted = Grid.selectionModel()->selectedRows();
  ASSERT_EQ(Highlighted.size(), 1);
  EXPECT_EQ(Highlighted[0].row(), 0);
}

// Qt sizes a message box by its text alone: a short text left a window manager's title bar room for
// the caption's first letters only ("ZEP 2...Tools").
TEST_F(TGuiTest, AMessageBoxWithAShortTextIsWideEnoughForItsCaptionInATitleBar) {
  for (const char16_t* Caption : {u"ZEP 2019 Tools", u"ZEPWebServer"}) {
    // The box is shown without running its modal loop, so the test can measure it without waiting
    // for an answer.
    const std::unique_ptr<QMessageBox> Box = NewMessageBox(nullptr, TMessageRequest{u"Finished.", Caption});
    Box->show();
    QApplication::processEvents();
    // Works on a copy of the font. The box keeps its own, and only the measurement uses bold.
    QFont Bold = Box->font();
    Bold.setBold(true);
    // The caption in bold beside the window's icon and three title bar buttons, 24 pixels each.
    EXPECT_GE(Box->width(), QFontMetrics(Bold).horizontalAdvance(Box->windowTitle()) + 4 * 24) << ToUtf8(Caption);
    Box->hide();
  }
}

}  // namespace
}  // namespace nox::test
