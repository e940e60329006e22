// A cursor over an in-memory list of rows (an Integer "ID" and a VarChar "Name" per row, plus any
// columns a test adds) for the cursor-row and cursor tests, and helpers that add indexes.
#pragma once

#include <vector>

#include "cursor_stub.h"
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

class TTestCursor : public TStubCursor {
public:
  struct TRow {
    int32_t ID;
    String Name;
  };

  explicit TTestCursor(std::vector<TRow> RowsToUse, bool ReadOnly = false)
      : TStubCursor(u"Members", 1, ReadOnly, false), Rows(std::move(RowsToUse)) {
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
