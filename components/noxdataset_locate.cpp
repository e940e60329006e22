// The dataset's search by column values: Locate moves to the first visible record whose columns
// equal the given values, Lookup answers other fields of that record and leaves the visible record
// where it was. Both search through the cursor's Locate, which uses an index serving the columns
// when there is one.
#include <algorithm>
#include <memory>

#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdataset.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// Whether a partial key compares Column by length: Char and VarChar, and CLOB.
bool ComparesByLength(const TNOXColumn& Column) {
  return Column.DataType() == dtChar || (Column.DataType() == dtBlob && Column.SubType() == dstCLOB);
}

}  // namespace

bool TNOXDataSet::LocateRecord(StringView KeyFields, const TVariantArray& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  const String Fields = TrimChar(KeyFields, u' ');
  if (Fields.empty()) DatabaseError(SNoFieldsForLocate);
  bool Found = false;
  CursorCall([&] {
    std::unique_ptr<TNOXMappedCursorColumns> Columns = FHandle->GetColumnsForNames(Fields);
    TNOXContainedCursorColumnValues Values(Columns.get());
    const int32_t Given = std::min(static_cast<int32_t>(KeyValues.size()), Columns->Count());
    for (int32_t I = 0; I < Given; ++I) Values[I].SetAsVariant(KeyValues[static_cast<size_t>(I)]);
    int32_t PartialLength = 0;
    if ((Options & loPartialKey) != 0 && Given > 0 &&
        ComparesByLength(*Columns->GetCursorColumn(Given - 1)->SourceColumn()))
      PartialLength = static_cast<int32_t>(Values[Given - 1].AsString().size());
    Found = FHandle->Locate(*Columns, Values, PartialLength, (Options & loCaseInsensitive) != 0);
  }, true);
  return Found;
}

bool TNOXDataSet::Locate(StringView KeyFields, const TVariantArray& KeyValues, TLocateOptions Options) {
  DoBeforeScroll();
  if (!LocateRecord(KeyFields, KeyValues, Options)) return false;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

TVariantArray TNOXDataSet::Lookup(StringView KeyFields, const TVariantArray& KeyValues, StringView ResultFields) {
  if (!LocateRecord(KeyFields, KeyValues, 0)) return {NullVariant()};
  // The found row is read into a buffer of its own: the framework's buffers keep the visible
  // records.
  struct TTempBuffer {
    TNOXDataSet& DataSet;
    TRecordBuffer Buffer;
    ~TTempBuffer() { DataSet.FreeRecordBuffer(Buffer); }
  } Temp{*this, AllocRecordBuffer()};
  CursorCall([&] { ReadCurrentRow(Temp.Buffer); });
  const TRecordBuffer SavedCalc = CalcBuffer();
  SetTempState(TDataSetState::dsCalcFields);
  SetCalcBuffer(Temp.Buffer);
  TVariantArray Result;
  try {
    for (TField* Field : GetFieldList(ResultFields)) Result.push_back(Field->AsVariant());
  } catch (...) {
    SetCalcBuffer(SavedCalc);
    RestoreState(TDataSetState::dsBrowse);
    throw;
  }
  SetCalcBuffer(SavedCalc);
  RestoreState(TDataSetState::dsBrowse);
  return Result;
}

}  // namespace nox
