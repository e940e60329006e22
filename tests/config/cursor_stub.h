// A cursor whose every operation does nothing and finds nothing: the base of test cursors that
// override what they use, and of the fuzz targets that only make and stream rows of a cursor.
#pragma once

#include "noxcursor.h"

namespace nox::test {

// Supplies neutral bodies for the cursor's virtual methods, so that a derived class can be created
// after overriding just the ones it needs. Queries answer false, zero, null or an empty string,
// and actions leave their arguments alone, apart from expression evaluation, which sets its result
// to null. The constructors are inherited from TNOXCursor, so the stub adds no state of its own.
class TStubCursor : public TNOXCursor {
public:
  using TNOXCursor::TNOXCursor;

  bool GetRangeInEffect() override { return false; }
  // Null agrees with GetRangeInEffect returning false. A subclass that reports a range should
  // override both value getters as well.
  TNOXKeyValues* GetRangeStartValues() override { return nullptr; }
  TNOXKeyValues* GetRangeEndValues() override { return nullptr; }
  bool GetFiltersInEffect() override { return false; }
  double GetFilterExecutionTime() override { return 0; }
  int32_t GetRowNumber() override { return 0; }
  void SetRowNumber(int32_t) override {}
  int32_t GetRowCount() override { return 0; }
  // Goes through the virtual GetRowCount, so a subclass with four rows that overrides the row
  // count reports a total of 4 too.
  int32_t GetTotalRowCount() override { return GetRowCount(); }
  void ReadCurrentRow(TNOXCursorRow&) override {}
  void MoveNext() override {}
  void MovePrior() override {}
  // Leaves the stream as it came: empty.
  void ReadBlob(int32_t, int32_t, TNOXMemoryStream&, bool) override {}
  // The two reference parameters keep the values the caller passed in.
  void WriteBlob(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) override {}
  // Sets the result explicitly, so a value left from an earlier evaluation is not taken for the
  // result of this one.
  void EvaluateColumnExpression(TNOXExprToken*, TNOXValue& Value, TNOXRowValues&) override { Value.SetNull(true); }
  String GetCollationName(int32_t) override { return String(); }
  void First() override {}
  void Next() override {}
  void Prior() override {}
  void Last() override {}
  bool Refresh() override { return false; }
  void GetCurrentRow(TNOXCursorRow&, bool) override {}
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
  // Returns the same 0 for each filter, so a subclass that tells filters apart must hand out its
  // own numbers.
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
};

}  // namespace nox::test
