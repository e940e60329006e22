// The data-aware grid, navigator, edit and combo box (see noxguidbctrls.h).
#include "noxguidbctrls.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QWheelEvent>

#include <algorithm>

#include "noxdsfields.h"
#include "noxguidialogs.h"
#include "noxguiform.h"
#include "noxguiqt.h"

namespace nox {

namespace {

// Reads the records of Link's window through Read(Row) with the active buffer switched to each;
// the dataset itself does not move.
template <class F>
void ForEachWindowRecord(TDataLink& Link, F&& Read) {
  // The link's active record is saved first and put back on both ways out, so a Read that throws
  // still leaves the link on the row it had.
  const int32_t Active = Link.ActiveRecord();
  const int32_t Count = Link.RecordCount();
  try {
    for (int32_t Row = 0; Row < Count; ++Row) {
      Link.SetActiveRecord(Row);
      Read(Row);
    }
  } catch (...) {
    Link.SetActiveRecord(Active);
    throw;
  }
  Link.SetActiveRecord(Active);
}

// A null dataset or a name FindField does not know gives empty text, so a grid column bound to
// such a field shows blank cells instead of failing.
String FieldText(TDataSet* DataSet, const String& FieldName) {
  TField* Field = DataSet != nullptr ? DataSet->FindField(FieldName) : nullptr;
  return Field != nullptr ? Field->AsString() : String();
}

}  // namespace

// ---- TDBGrid ---------------------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* Parent) : QTableWidget(Parent) {
  // Cells are only copies of field text, and nothing in the grid writes a cell back to the
  // dataset, so editing in place is turned off.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The table holds just the rows of the link's window, so a scroll bar would show a position in
  // the window, not in the dataset.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab leaves the grid for the next control, as everywhere else in a window: rows move by the
  // arrow and page keys.
  setTabKeyNavigation(false);
  verticalHeader()->setVisible(false);
  horizontalHeader()->setHighlightSections(false);
  FLink.OnChange = [this] { ShowRecords(); };
  // The signal also fires for the grid's own row changes, which FShowing filters out, and gives
  // row -1 when no cell is current.
  connect(this, &QTableWidget::currentCellChanged, this, [this](int Row, int, int, int) {
    if (!FShowing && Row >= 0) RunGuardedWork([this, Row] { RowChosen(Row); });
  });
}

void TDBGrid::SetDataSource(TDataSource* Source) {
  FLink.SetDataSource(Source);
  FitWindow();
}

void TDBGrid::AddColumn(const String& FieldName, int32_t WidthChars, const String& Title) {
  // A field name's index here is its column number; ShowRecords relies on both growing together.
  FFieldNames.push_back(FieldName);
  const int32_t Column = columnCount();
  setColumnCount(Column + 1);
  setHorizontalHeaderItem(Column, new QTableWidgetItem(ToQString(Title)));
  // With a digit 7 pixels wide, a WidthChars of 10 gives 10 * 7 + 4 = 74 pixels.
  setColumnWidth(Column, WidthChars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4);
  ShowRecords();
}

String TDBGrid::CellText(int32_t Row, int32_t Column) const {
  const QTableWidgetItem* Cell = item(Row, Column);
  return Cell != nullptr ? FromQString(Cell->text()) : String();
}

void TDBGrid::RunGuardedWork(const std::function<void()>& Work) {
  // A RunDataSetWork handler has to finish Work before it returns: the key and wheel handlers pass
  // lambdas that hold their local variables by reference.
  if (RunGuarded([&] { RunDataSetWork ? RunDataSetWork(Work) : Work(); })) return;
  // After a failed move the grid shows the row the dataset is on, at once and again once the event
  // that chose the row is done: a mouse press selects the row pressed after its move was refused.
  ShowRecords();
  // The grid is the context object of the queued call, so Qt drops it if the grid is destroyed
  // first.
  QMetaObject::invokeMethod(this, [this] { ShowRecords(); }, Qt::QueuedConnection);
}

void TDBGrid::ShowRecords() {
  // Changing the row count and the current cell can emit currentCellChanged. Without the flag,
  // each redraw could be taken for a user's choice and move the dataset.
  FShowing = true;
  const int32_t Rows = FLink.Active() ? FLink.RecordCount() : 0;
  setRowCount(Rows);
  if (Rows > 0) {
    TDataSet* DataSet = FLink.DataSet();
    ForEachWindowRecord(FLink, [&](int32_t Row) {
      for (size_t Column = 0; Column < FFieldNames.size(); ++Column)
        setItem(Row, static_cast<int>(Column), new QTableWidgetItem(ToQString(FieldText(DataSet, FFieldNames[Column]))));
    });
    // The window walk has already restored the active record, so this selects the dataset's own
    // row and not the last one read.
    setCurrentCell(FLink.ActiveRecord(), 0);
  }
  FShowing = false;
}

// Rows count from the top of the window, so the difference is the distance to move: with row 2
// active, choosing row 5 moves by 3 and choosing row 0 moves by -2.
void TDBGrid::RowChosen(int32_t Row) { MoveDataSet(Row - FLink.ActiveRecord()); }

void TDBGrid::MoveDataSet(int32_t Distance) {
  if (!FLink.Active() || Distance == 0) return;
  FLink.DataSet()->MoveBy(Distance);
}

void TDBGrid::keyPressEvent(QKeyEvent* Event) {
  if (!FLink.Active()) return QTableWidget::keyPressEvent(Event);
  // A page is as many records as the window buffers, and at least one, so the page keys still move
  // with an empty window.
  const int32_t Page = std::max(1, FLink.BufferCount());
  TDataSet* DataSet = FLink.DataSet();
  const bool Control = (Event->modifiers() & Qt::ControlModifier) != 0;
  switch (Event->key()) {
    // These keys do not reach the table's own handling, which knows only the loaded rows and would
    // stop at the window's edge; moving the dataset can go past it.
    case Qt::Key_Down: RunGuardedWork([&] { MoveDataSet(1); }); return;
    case Qt::Key_Up: RunGuardedWork([&] { MoveDataSet(-1); }); return;
    case Qt::Key_PageDown: RunGuardedWork([&] { MoveDataSet(Page); }); return;
    case Qt::Key_PageUp: RunGuardedWork([&] { MoveDataSet(-Page); }); return;
    // Without Control, Home and End go on to the table, which changes the column only; the row
    // stays the same, so the dataset does not move.
    case Qt::Key_Home:
      if (Control) return RunGuardedWork([&] { DataSet->First(); });
      break;
    case Qt::Key_End:
      if (Control) return RunGuardedWork([&] { DataSet->Last(); });
      break;
    default: break;
  }
  QTableWidget::keyPressEvent(Event);
}

void TDBGrid::wheelEvent(QWheelEvent* Event) {
  // Integer division turns a delta of 240 into 2 steps, which moves two records back, and -120
  // into -1, one record forward.
  const int32_t Steps = Event->angleDelta().y() / 120;
  if (Steps != 0) RunGuardedWork([&] { MoveDataSet(-Steps); });
  // Accepting the event keeps a parent widget from scrolling as well.
  Event->accept();
}

void TDBGrid::resizeEvent(QResizeEvent* Event) {
  QTableWidget::resizeEvent(Event);
  // A larger window reads records, which can fail: the error must not reach Qt.
  RunGuardedWork([this] { FitWindow(); });
}

void TDBGrid::FitWindow() {
  const int32_t RowHeight = std::max(1, verticalHeader()->defaultSectionSize());
  const int32_t Shown = height() - 2 * frameWidth() - horizontalHeader()->sizeHint().height();
  // Only whole rows count: a height of 300 with a frame of 1, a header of 24 and rows of 30 leaves
  // 274 / 30 = 9 rows. The lower bounds avoid a division by zero and an empty window.
  const int32_t Rows = std::max(1, Shown / RowHeight);
  if (Rows == FLink.BufferCount()) return;
  // The dataset reads the records the larger window needs without a data event.
  FLink.SetBufferCount(Rows);
  ShowRecords();
}

// ---- TDBNavigator ----------------------------------------------------------------------------------

namespace {

const char16_t* ButtonCaption(TNavigateBtn Kind) {
  switch (Kind) {
    case TNavigateBtn::nbFirst: return u"|<";
    case TNavigateBtn::nbPrior: return u"<";
    case TNavigateBtn::nbNext: return u">";
    case TNavigateBtn::nbLast: return u">|";
    case TNavigateBtn::nbInsert: return u"+";
    case TNavigateBtn::nbDelete: return u"-";
    case TNavigateBtn::nbEdit: return u"Edit";
    case TNavigateBtn::nbPost: return u"Post";
    case TNavigateBtn::nbCancel: return u"Cancel";
    case TNavigateBtn::nbRefresh: return u"Refresh";
  }
  return u"";
}

const char16_t* ButtonHint(TNavigateBtn Kind) {
  switch (Kind) {
    case TNavigateBtn::nbFirst: return u"First record";
    case TNavigateBtn::nbPrior: return u"Prior record";
    case TNavigateBtn::nbNext: return u"Next record";
    case TNavigateBtn::nbLast: return u"Last record";
    case TNavigateBtn::nbInsert: return u"Insert record";
    case TNavigateBtn::nbDelete: return u"Delete record";
    case TNavigateBtn::nbEdit: return u"Edit record";
    case TNavigateBtn::nbPost: return u"Post edit";
    case TNavigateBtn::nbCancel: return u"Cancel edit";
    case TNavigateBtn::nbRefresh: return u"Refresh data";
  }
  return u"";
}

}  // namespace

TDBNavigator::TDBNavigator(QWidget* Parent, const std::vector<TNavigateBtn>& Buttons) : QWidget(Parent) {
  auto* Row = new QHBoxLayout(this);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(0);
  for (TNavigateBtn Kind : Buttons) {
    auto* Made = new QPushButton(ToQString(ButtonCaption(Kind)), this);
    Made->setToolTip(ToQString(ButtonHint(Kind)));
    // An auto-default button in a dialog could take the Enter key meant for another control.
    Made->setAutoDefault(false);
    // A click leaves the focus where it was, so pressing Cancel does not first make a TDBEdit lose
    // focus and write its text to the field.
    Made->setFocusPolicy(Qt::NoFocus);
    Row->addWidget(Made);
    FButtons.emplace_back(Kind, Made);
    connect(Made, &QPushButton::clicked, this, [this, Kind] { BtnClick(Kind); });
  }
  FLink.OnChange = [this] { UpdateButtons(); };
  // Sets the first state by hand, before any change of the link has called OnChange.
  UpdateButtons();
}

// Returns null for a kind that was not in the list given to the constructor.
QPushButton* TDBNavigator::Button(TNavigateBtn Kind) const {
  for (const auto& [Shown, Made] : FButtons)
    if (Shown == Kind) return Made;
  return nullptr;
}

void TDBNavigator::BtnClick(TNavigateBtn Kind) {
  RunGuarded([&] {
    TDataSet* DataSet = FLink.DataSet();
    if (DataSet == nullptr || !FLink.Active()) return;
    switch (Kind) {
      case TNavigateBtn::nbFirst: DataSet->First(); break;
      case TNavigateBtn::nbPrior: DataSet->Prior(); break;
      case TNavigateBtn::nbNext: DataSet->Next(); break;
      case TNavigateBtn::nbLast: DataSet->Last(); break;
      case TNavigateBtn::nbInsert: DataSet->Insert(); break;
      case TNavigateBtn::nbDelete:
        // Any answer other than mrYes keeps the record.
        if (MessageDlg(u"Delete record?", TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, this) == mrYes)
          DataSet->Delete();
        break;
      case TNavigateBtn::nbEdit: DataSet->Edit(); break;
      case TNavigateBtn::nbPost: DataSet->Post(); break;
      case TNavigateBtn::nbCancel: DataSet->Cancel(); break;
      case TNavigateBtn::nbRefresh: DataSet->Refresh(); break;
    }
  });
}

void TDBNavigator::UpdateButtons() {
  TDataSet* DataSet = FLink.DataSet();
  const bool Active = FLink.Active() && DataSet != nullptr;
  // Editing and Browsing exclude each other. During an edit only Post and Cancel are enabled; on
  // an empty, modifiable dataset being browsed, Insert is enabled but Delete and Edit are not.
  const bool Editing = Active && FLink.Editing();
  const bool Browsing = Active && !Editing;
  const bool CanModify = Browsing && DataSet->CanModify();
  for (const auto& [Kind, Made] : FButtons) {
    bool Enabled = false;
    switch (Kind) {
      case TNavigateBtn::nbFirst:
      case TNavigateBtn::nbPrior: Enabled = Browsing && !DataSet->Bof(); break;
      case TNavigateBtn::nbNext:
      case TNavigateBtn::nbLast: Enabled = Browsing && !DataSet->Eof(); break;
      case TNavigateBtn::nbInsert: Enabled = CanModify; break;
      case TNavigateBtn::nbDelete:
      case TNavigateBtn::nbEdit: Enabled = CanModify && !DataSet->IsEmpty(); break;
      case TNavigateBtn::nbPost:
      case TNavigateBtn::nbCancel: Enabled = Editing; break;
      case TNavigateBtn::nbRefresh: Enabled = Browsing; break;
    }
    Made->setEnabled(Enabled);
  }
}

// ---- TDBEdit ---------------------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* Parent) : QLineEdit(Parent) {
  FLink.OnChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  // textEdited fires for the user's typing but not for setText, so ShowField can fill the box
  // without starting an edit.
  connect(this, &QLineEdit::textEdited, this, [this] {
    RunGuarded([this] {
      TDataSet* DataSet = FLink.DataSet();
      if (DataSet == nullptr || !FLink.Active() || FLink.Editing()) {
        FModified = FLink.Editing();
        return;
      }
      // Marked first: the edit's own record change must not put the field's text back.
      FModified = true;
      try {
        DataSet->Edit();
      } catch (...) {
        // Cleared before ShowField, so that the refused text is replaced by the field's value; the
        // error then goes on to RunGuarded.
        FModified = false;
        ShowField();
        throw;
      }
    });
  });
  connect(this, &QLineEdit::editingFinished, this, [this] { RunGuarded([this] { WriteField(); }); });
}

void TDBEdit::SetDataField(const String& FieldName) {
  FFieldName = FieldName;
  ShowField();
}

void TDBEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  ShowField();
}

// The field is looked up by name on every call and no pointer is kept, so a rebuilt field list
// leaves nothing stale here.
TField* TDBEdit::Field() const {
  TDataSet* DataSet = FLink.Active() ? FLink.DataSet() : nullptr;
  return DataSet != nullptr ? DataSet->FindField(FFieldName) : nullptr;
}

void TDBEdit::ShowField() {
  TField* Shown = Field();
  // Typing into an empty dataset would edit a record that is not there.
  const bool NoRecord = Shown == nullptr || (FLink.DataSet()->IsEmpty() && !FLink.Editing());
  SetEditReadOnly(this, FReadOnly || NoRecord);
  const bool Text = Shown != nullptr && (Shown->DataType() == ftString || Shown->DataType() == ftWideString ||
                                         Shown->DataType() == ftFixedChar || Shown->DataType() == ftFixedWideChar);
  // The limit is set before the text because QLineEdit cuts text to its current limit. A text
  // field of size 20 takes 20 characters; other types, or size 0, get 32767.
  setMaxLength(Text && Shown->Size() > 0 ? Shown->Size() : 32767);
  // Typed text stays while the edit lasts. Once it is posted or cancelled, Editing is false, so
  // the mark is dropped and the field's value is read again.
  if (FModified && FLink.Editing()) return;
  FModified = false;
  setText(NoRecord ? QString() : ToQString(Shown->AsString()));
}

void TDBEdit::WriteField() {
  if (!FModified) return;
  TField* Target = Field();
  if (Target == nullptr || !FLink.Editing()) return;
  // Cleared before the write, so a change notice set off by it shows the text as the field now
  // holds it, and a later editingFinished does not write again.
  FModified = false;
  Target->SetAsString(FromQString(text()));
}

// ---- TDBComboBox -----------------------------------------------------------------------------------

TDBComboBox::TDBComboBox(QWidget* Parent, const std::vector<String>& Items) : QComboBox(Parent) {
  for (const String& Item : Items) addItem(ToQString(Item));
  FLink.OnChange = [this] { ShowField(); };
  // activated reports only choices made by the user, not the setCurrentIndex call in ShowField.
  connect(this, &QComboBox::activated, this, [this](int Index) { RunGuarded([this, Index] { Chosen(Index); }); });
}

void TDBComboBox::ShowField() {
  FShowing = true;
  const String Text = FLink.Active() ? FieldText(FLink.DataSet(), FFieldName) : String();
  // Case aside: a Boolean field reads "TRUE" where the items say "True".
  setCurrentIndex(findText(ToQString(Text), Qt::MatchFixedString));
  FShowing = false;
}

void TDBComboBox::Chosen(int32_t Index) {
  if (FShowing || Index < 0 || !FLink.Active()) return;
  TDataSet* DataSet = FLink.DataSet();
  TField* Target = DataSet->FindField(FFieldName);
  // Without a record there is nothing to set: editing an empty dataset would insert one.
  if (Target == nullptr || (DataSet->IsEmpty() && !FLink.Editing())) {
    // The box already displays the user's choice, so the field's own text is put back.
    ShowField();
    return;
  }
  if (!FLink.Editing()) DataSet->Edit();
  // The text comes from Index and not from the current item, because starting the edit can run
  // ShowField and select the old value again.
  Target->SetAsString(FromQString(itemText(Index)));
  // Reached only after the field took the value; an error in Edit or SetAsString skips it.
  if (OnChange) OnChange();
}

}  // namespace nox
