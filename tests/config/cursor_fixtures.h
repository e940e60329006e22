// A cursor over an in-memory list of rows (an Integer "ID" and a VarChar "Name" per row, plus any
// columns a test adds) for the cursor-row and cursor tests, and helpers that add indexes.
#pragma once

#include <vector>

#include "noxcursor.h"
#include "row_fixtures.h"

namespace nox::test {

// Adds an index of the given type over the cursor's columns of the given names.
inline TNOXIndex* AddIndex(TNOXCursor& Cursor, StringView Name, int32_t IndexType,
                           std::initializer_list<TNOXColumn*> Columns) {
  auto* Index = static_cast<TNOXIndex*>(Cursor.Indexes().GetNewObject());
  Index->SetName(Name);
  Index->SetIndexType(IndexType);
  for (TNOXColumn* Column : Columns) {
    auto* IndexColumn = static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject());
    IndexColumn->SetSourceColumn(Column);
    Index->IndexColumns().Add(IndexColumn);
  }
  Cursor.Indexes().Add(Index);
  return Index;
}

class TTestCursor : public TNOXCursor {
public:
  struct TRow {
    int32_t ID;
    String Name;
  };

  explicit TTestCursor(std::vector<TRow> RowsToUse, bool ReadOnly = false)
      : TNOXCursor(u"Members", 1, ReadOnly, false), Rows(std::move(RowsToUse)) {
    IDColumn = AddColumn(Columns(), u"ID", dtInteger);
    NameColumn = AddColumn(Columns(), u"Name", dtChar, 8);
  }
  // Lays out the columns and maps the visible ones; call after adding columns.
  void Open() {
    Columns().SetupColumns();
    MapDefaultTableColumns();
    AtBoF = Rows.empty();
    AtEoF = Rows.empty();
  }

  int32_t GetActiveIndex() const override { return FActive; }
  void SetActiveIndex(int32_t Value) override {
    TNOXCursor::SetActiveIndex(Value);
    if (Value >= 0 && Value < Indexes().Count()) FActive = Value;
  }
  bool GetBoF() override { return AtBoF; }
  bool GetEoF() override { return AtEoF; }
  int32_t GetRowNumber() override { return Position + 1; }
  int32_t GetRowCount() override { return static_cast<int32_t>(Rows.size()); }
  void ReadCurrentRow(TNOXCursorRow& Row) override {
    ++Reads;
    const TRow& Source = Rows.at(static_cast<size_t>(Position));
    Row.SetNumber(Position + 1);
    Row.SetUpdateCounter(5);
    Row.Values()[0].SetAsInteger(Source.ID);
    Row.Values()[1].SetAsString(Source.Name);
  }
  void MoveNext() override {
    if (Position + 1 >= GetRowCount()) {
      AtEoF = true;
      return;
    }
    ++Position;
    AtBoF = false;
  }
  void MovePrior() override {
    if (Position == 0) {
      AtBoF = true;
      return;
    }
    --Position;
    AtEoF = false;
  }
  void GetCurrentRow(TNOXCursorRow& CurrentRow, bool) override {
    ReadCurrentRow(CurrentRow);
    UpdateBoFEoF();
  }
  void ReadBlob(int32_t, int32_t, TNOXMemoryStream&, bool) override { ++BlobReads; }
  void WriteBlob(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) override {}
  void EvaluateColumnExpression(TNOXExprToken*, TNOXValue& Value, TNOXRowValues&) override { Value.SetNull(true); }

  // Not used by the tests.
  bool GetRangeInEffect() override { return false; }
  TNOXKeyValues* GetRangeStartValues() override { return nullptr; }
  TNOXKeyValues* GetRangeEndValues() override { return nullptr; }
  bool GetFiltersInEffect() override { return false; }
  double GetFilterExecutionTime() override { return 0; }
  void SetRowNumber(int32_t) override {}
  int32_t GetTotalRowCount() override { return GetRowCount(); }
  String GetCollationName(int32_t) override { return String(); }
  void First() override {}
  void Next() override {}
  void Prior() override {}
  void Last() override {}
  bool Refresh() override { return false; }
  bool Insert(TNOXCursorRow&) override { return false; }
  bool Update(TNOXCursorRow&) override { return false; }
  bool Delete(TNOXCursorRow&) override { return false; }
  void Cancel(TNOXCursorRow&) override {}
  void Flush() override {}
  bool SetToBookmark(TNOXKeyValues&) override { return false; }
  void SetToSequenceNumber(int32_t) override {}
  void SetToRowValues(TNOXRowValues&) override {}
  bool Locate(TNOXMappedCursorColumns&, TNOXValues&, int32_t, bool) override { return false; }
  bool Find(TNOXKeyValues&, bool, bool) override { return false; }
  void SetRange(TNOXKeyValues&, TNOXKeyValues&) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  int32_t CreateFilter(StringView, bool, bool, bool) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TNOXStream&, int32_t) override {}
  void SaveToStream(TNOXStream&, bool) override {}
  void Copy(TNOXCursor&) override {}
  void Empty(bool) override {}
  TNOXCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(bool) override {}
  void CancelCachedUpdates() override {}

  std::vector<TRow> Rows;
  TNOXColumn* IDColumn;
  TNOXColumn* NameColumn;
  int32_t Position = 0;
  int32_t Reads = 0;
  int32_t BlobReads = 0;
  bool AtBoF = false;
  bool AtEoF = false;

private:
  int32_t FActive = -1;
};

}  // namespace nox::test
