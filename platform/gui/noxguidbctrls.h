// Data-aware controls on the data links of platform/dataset: a read-only grid of chosen fields, a
// navigator with chosen buttons, and a combo box and an edit on one field. Painting reads the
// records in a link's window without moving the dataset (the link switches the active buffer
// only), so AfterScroll fires only when the user or the code moves it; the grid's selected row and
// the dataset's current record follow each other.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "noxdsdatalink.h"

class QPushButton;

namespace nox {

// A data link that hands its events to the control that owns it.
class TControlDataLink : public TDataLink {
public:
  std::function<void()> OnChange;      // active, data, scroll, layout or state changed
  std::function<void()> OnUpdateData;  // the dataset wants the control's edit written

protected:
  void ActiveChanged() override { Notify(); }
  void DataSetChanged() override { Notify(); }
  void DataSetScrolled(int32_t) override { Notify(); }
  void LayoutChanged() override { Notify(); }
  void RecordChanged(TField*) override { Notify(); }
  void EditingChanged() override { Notify(); }
  void UpdateData() override {
    if (OnUpdateData) OnUpdateData();
  }

private:
  void Notify() {
    if (OnChange) OnChange();
  }
};

// A read-only grid: one column per field, as wide as a number of characters, with a title. It
// shows the rows of its link's window; the window is as tall as the grid.
class TDBGrid : public QTableWidget {
public:
  explicit TDBGrid(QWidget* Parent);
  void SetDataSource(TDataSource* Source);
  TDataSource* DataSource() const { return FLink.DataSource(); }
  // Adds a column showing FieldName, WidthChars characters wide, titled Title.
  void AddColumn(const String& FieldName, int32_t WidthChars, const String& Title);
  // The text shown in Row and Column (empty when there is none).
  String CellText(int32_t Row, int32_t Column) const;
  // Runs each move and read of the dataset that the grid starts itself (a key, the wheel, a row
  // chosen, a taller window), so that its owner can handle their failures as it handles its own
  // reads of that dataset; unset, the work runs as it is. Failures then reach the application's
  // exception handler.
  std::function<void(const std::function<void()>& Work)> RunDataSetWork;

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  // Runs Work through RunDataSetWork and the application's exception handler.
  void RunGuardedWork(const std::function<void()>& Work);
  // Shows the link's window and selects the active record's row.
  void ShowRecords();
  // The user chose Row: the dataset moves there.
  void RowChosen(int32_t Row);
  void MoveDataSet(int32_t Distance);
  // Sizes the link's window to the rows the grid's height shows (also while hidden, when Qt
  // delivers no resize events).
  void FitWindow();

  TControlDataLink FLink;
  std::vector<String> FFieldNames;
  bool FShowing = false;
};

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

// A row of buttons that move and edit the dataset; Delete asks "Delete record?" first.
class TDBNavigator : public QWidget {
public:
  // Shows the Buttons given, in the order of TNavigateBtn.
  TDBNavigator(QWidget* Parent, const std::vector<TNavigateBtn>& Buttons);
  void SetDataSource(TDataSource* Source) { FLink.SetDataSource(Source); }
  // The button of Kind (null when it is not shown).
  QPushButton* Button(TNavigateBtn Kind) const;
  // Does what the button does (through the application's exception handler).
  void BtnClick(TNavigateBtn Kind);

private:
  void UpdateButtons();

  TControlDataLink FLink;
  std::vector<std::pair<TNavigateBtn, QPushButton*>> FButtons;
};

// An edit of one field: shows the current record's value; typing puts the dataset in edit state
// and the text goes to the field when the edit is left or the dataset posts. Without a record to
// show (no dataset, closed, empty) it is empty and read-only; a text field limits the typed length
// to the field's size.
class TDBEdit : public QLineEdit {
public:
  explicit TDBEdit(QWidget* Parent);
  void SetDataSource(TDataSource* Source) { FLink.SetDataSource(Source); }
  void SetDataField(const String& FieldName);
  // Read-only edits also leave the tab order.
  void SetReadOnly(bool Value);

private:
  TField* Field() const;
  void ShowField();
  void WriteField();

  TControlDataLink FLink;
  String FFieldName;
  bool FModified = false;
  bool FReadOnly = false;
};

// A drop-down list on one field: shows the item that is the field's text ignoring case; without a
// record a choice does nothing; choosing an item edits the record, sets
// the field and then runs OnChange (through the application's exception handler).
class TDBComboBox : public QComboBox {
public:
  TDBComboBox(QWidget* Parent, const std::vector<String>& Items);
  void SetDataSource(TDataSource* Source) { FLink.SetDataSource(Source); }
  void SetDataField(const String& FieldName) { FFieldName = FieldName; }
  std::function<void()> OnChange;

private:
  void ShowField();
  void Chosen(int32_t Index);

  TControlDataLink FLink;
  String FFieldName;
  bool FShowing = false;
};

}  // namespace nox
