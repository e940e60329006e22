// Cursor filters, filter lists and the row scans that build filter bitmaps.
#include "noxfilters.h"

#include <algorithm>
#include <typeinfo>

#include "noxerror.h"
#include "noxfilterexpr.h"
#include "noxindexfile.h"
#include "noxexpr_tree.h"
#include "noxindexkey.h"
#include "noxindexes.h"
#include "noxlocalcursor.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxstorageservices.h"
#include "noxvalidater.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

bool IsDeletedStatus(uint8_t Status) { return Status != rsActive; }

// Whether Token is TRUE on RowValues (nullptr: no current row) in the evaluator's current context.
bool RowConditionHolds(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token, TNOXRowValues* RowValues) {
  Evaluator.Context()->FCurrentRowValues = RowValues;
  Evaluator.Evaluate(&Token);
  const TNOXValue* Value = Token.Value();
  return Value && !Value->Null() && Value->AsBoolean();
}

// A lone comparison of a column of the scanned row with a constant or a parameter, decided from
// the stored forms where the column's value, its reference and the compared value are of one scalar
// type: there the evaluator's comparison is CompareStoredScalars under its NULL rule, so the tree
// need not be evaluated for each row. Set up from the operands as an evaluation of the whole token
// on a row left them; a row whose value is of another type is left to the evaluator. Where the
// column is a stored one whose value reads its row buffer in place, the comparison also reads row
// images where they lie (TestImage), so the scan copies no row.
class TColumnComparison {
public:
  // True when Token, just evaluated with Values as the current row, is such a comparison.
  bool Prepare(const TNOXExprToken& Token, const TNOXStorageEvaluator& Evaluator, const TNOXRowValues& Values) {
    const TNOXExprToken* Left = Token.LeftToken();
    const TNOXExprToken* Right = Token.RightToken();
    if (Token.TokenType() != ttBINARY || !IsComparisonOperator(Token.TokenOperator()) || Left == nullptr ||
        Right == nullptr || Left->TokenType() != ttCOLUMNREF ||
        (Right->TokenType() != ttCONST && Right->TokenType() != ttDYNPARAMREF) || Left->Value() == nullptr ||
        Right->Value() == nullptr || typeid(*Left->Value()) != typeid(TNOXColumnReferenceValue))
      return false;
    const auto& Column = static_cast<const TNOXColumnReferenceValue&>(*Left->Value());
    FPosition = Left->Position();
    FType = Column.DataType();
    // The reference reads the scanned row's value at its position (not a cursor's active row).
    if (FType < dtBoolean || FType > dtDayTimeInterval || Right->Value()->DataType() != FType || FPosition < 0 ||
        FPosition >= Values.Count() || &Column.GetReferencedValue() != Values.Item(FPosition))
      return false;
    FOperator = Token.TokenOperator();
    FStandardNulls = Evaluator.StandardNullBehavior();
    FConstantBits = Right->Value()->StoredScalar(FConstantNull);
    return true;
  }

  // After Prepare: True when Values' value at the compared position is a stored column's, of the
  // compared type, read from its row buffer in place within row images of ImageSize bytes. Then
  // TestImage decides a row from its image as Test decides it from Values bound to that image.
  bool PrepareInPlace(const TNOXRowValues& Values, int32_t ImageSize) {
    const TNOXValue* Value = Values.Item(FPosition);
    FStored = nullptr;
    if (Value == nullptr || typeid(*Value) != typeid(TNOXStaticRowValue) || Value->DataType() != FType) return false;
    FStored = static_cast<const TNOXStaticRowValue*>(Value);
    FImageSize = ImageSize;
    FOffset = FStored->ScalarOffsetIn(ImageSize);
    return FOffset >= 0;
  }

  // 1 when the comparison holds on Values, 0 when it does not or is NULL, -1 when the evaluator decides.
  int32_t Test(const TNOXRowValues& Values) const {
    if (FPosition >= Values.Count()) return -1;
    const TNOXValue* Value = Values.Item(FPosition);
    if (Value == nullptr || Value->DataType() != FType) return -1;
    bool Null = false;
    const uint64_t Bits = Value->StoredScalar(Null);
    return Decide(Null, Bits);
  }

  // Test of the row whose stored image (Size bytes) lies at Image, after PrepareInPlace: -1 for an
  // image smaller than the one prepared for (the evaluator's read raises there).
  int32_t TestImage(const uint8_t* Image, int32_t Size) const {
    if (Size < FImageSize) return -1;
    bool Null = false;
    const uint64_t Bits = FStored->NullAndScalarBitsAt(Image, FOffset, Null);
    return Decide(Null, Bits);
  }

private:
  int32_t Decide(bool Null, uint64_t Bits) const {
    if (FStandardNulls && (Null || FConstantNull)) return 0;
    const int32_t Order = TNOXValue::CompareStoredScalars(FType, Null, Bits, FConstantNull, FConstantBits);
    switch (FOperator) {
      case toEQ: return Order == 0;
      case toNE: return Order != 0;
      case toLT: return Order < 0;
      case toLE: return Order <= 0;
      case toGT: return Order > 0;
      default: return Order >= 0;
    }
  }

  int32_t FPosition = -1;
  int32_t FType = 0;
  TNOXTokenOperator FOperator = toEQ;
  bool FStandardNulls = true;
  bool FConstantNull = false;
  uint64_t FConstantBits = 0;
  const TNOXStaticRowValue* FStored = nullptr;
  int32_t FImageSize = 0;
  int32_t FOffset = -1;
};

}  // namespace

int64_t FilterRowPercentage(int64_t SetBits, int32_t BitCount) {
  return BitCount < 1 ? 0 : SetBits * 100 / int64_t(BitCount);
}

// ---- TNOXLocalFilter ------------------------------------------------------------------------

TNOXLocalFilter::TNOXLocalFilter(TNOXLocalCursor* OwnerCursor) : TNOXLocalFilter(OwnerCursor, fetExpr, fotNone) {}

TNOXLocalFilter::TNOXLocalFilter(TNOXLocalCursor* OwnerCursor, int32_t ExecutionType, int32_t OptimizeType)
    : FCursor(OwnerCursor),
      FBitmap(std::make_unique<TNOXSparseBitmap>(true, true, 0)),
      FExecutionType(ExecutionType),
      FOptimizeType(OptimizeType) {}

TNOXLocalFilter::~TNOXLocalFilter() = default;

TNOXVirtualTableManager& TNOXLocalFilter::TableManager() const { return *FCursor->TableManager(); }

bool TNOXLocalFilter::Progress(int32_t PercentDone) { return FCursor->Session().SetProgress(PercentDone); }

void TNOXLocalFilter::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  if (!Value) FBitmap->ClearBits();
}

void TNOXLocalFilter::Prepare(int32_t) {}

void TNOXLocalFilter::Unprepare() {}

void TNOXLocalFilter::Optimize() {}

void TNOXLocalFilter::Assign(TNOXLocalFilter&) {}

bool TNOXLocalFilter::CheckRow(TNOXRowValues&) { return true; }

void TNOXLocalFilter::CoverRow(int32_t RowNumber) {
  if (FBitmap->BitCount() < RowNumber) FBitmap->SetBitCount(RowNumber);
}

void TNOXLocalFilter::ValidateRow(int32_t RowNumber, TNOXRowValues& RowValues) {
  CoverRow(RowNumber);
  if (CheckRow(RowValues))
    FBitmap->SetBit(RowNumber);
  else
    FBitmap->ClearBit(RowNumber, true);
}

void TNOXLocalFilter::UpdateRow(int32_t RowNumber, TNOXRowValues&) {
  CoverRow(RowNumber);
  FBitmap->SetBit(RowNumber);
}

void TNOXLocalFilter::DeleteRow(int32_t RowNumber) {
  CoverRow(RowNumber);
  FBitmap->ClearBit(RowNumber, true);
}

TNOXFilterRowsetNavigator& TNOXLocalFilter::GetRowsetNavigator() {
  // The scan reads the cursor's columns: past the table's own they hold the computed columns of a
  // live result (a view's or derived table's expression items), which a condition on the cursor
  // reads as the cursor shows them.
  if (!FRowsetNavigator)
    FRowsetNavigator =
        std::make_unique<TNOXFilterRowsetNavigator>(this, TableManager().GetRowsetManager(), &FCursor->Columns());
  return *FRowsetNavigator;
}

TNOXFilterIndexNavigator& TNOXLocalFilter::GetIndexNavigator(int32_t IndexNumber) {
  if (FIndexNavigators.size() <= size_t(IndexNumber)) FIndexNavigators.resize(size_t(IndexNumber) + 1);
  auto& Slot = FIndexNavigators[size_t(IndexNumber)];
  if (!Slot) Slot = std::make_unique<TNOXFilterIndexNavigator>(this, TableManager().GetIndexManager(), IndexNumber);
  Slot->SetIndexNumber(IndexNumber);
  return *Slot;
}

// ---- TNOXRangeFilter ------------------------------------------------------------------------

TNOXRangeFilter::TNOXRangeFilter(TNOXLocalCursor* OwnerCursor) : TNOXRangeFilter(OwnerCursor, fetRange, fotIndex) {}

TNOXRangeFilter::TNOXRangeFilter(TNOXLocalCursor* OwnerCursor, int32_t ExecutionType, int32_t OptimizeType)
    : TNOXLocalFilter(OwnerCursor, ExecutionType, OptimizeType) {}

TNOXRangeFilter::~TNOXRangeFilter() = default;

void TNOXRangeFilter::SetActive(bool Value) {
  TNOXLocalFilter::SetActive(Value);
  if (!Value) FAssigned = false;
}

void TNOXRangeFilter::Prepare(int32_t IndexNumber) {
  if (FPrepared && FIndexNumber == IndexNumber) return;
  TNOXIndex* Index = TableManager().GetIndexes().GetIndex(IndexNumber);
  const int32_t CharacterSet = Cursor()->CharacterSet();
  FStartKeyValues = std::make_unique<TNOXContainedIndexKeyValues>(CharacterSet, Index);
  FEndKeyValues = std::make_unique<TNOXContainedIndexKeyValues>(CharacterSet, Index);
  FIndexNumber = IndexNumber;
  FPrepared = true;
  FAssigned = false;
}

void TNOXRangeFilter::Unprepare() {
  FStartKeyValues.reset();
  FEndKeyValues.reset();
  FPrepared = false;
  FAssigned = false;
  FIndexNumber = -1;
}

void TNOXRangeFilter::Assign(TNOXLocalFilter& Source) {
  auto* Range = dynamic_cast<TNOXRangeFilter*>(&Source);
  if (!Range || !Range->Active() || !Range->Prepared()) return;
  Prepare(Range->IndexNumber());
  if (!FAssigned) {
    FStartKeyValues->Assign(Range->StartKeyValues());
    FEndKeyValues->Assign(Range->EndKeyValues());
    Bitmap().Assign(Range->Bitmap());
    FAssigned = true;
    return;
  }
  if (Range->StartKeyValues().Compare(*FStartKeyValues, 0, false) < 0) FStartKeyValues->Assign(Range->StartKeyValues());
  if (Range->EndKeyValues().Compare(*FEndKeyValues, 0, false) > 0) FEndKeyValues->Assign(Range->EndKeyValues());
  Bitmap().AndBits(Range->Bitmap());
}

void TNOXRangeFilter::Update(int32_t, int32_t IndexNumberToUse) {
  if (IndexNumberToUse < 0) IndexNumberToUse = FIndexNumber;
  if (IndexNumberToUse < 0) {
    Bitmap().ClearBits();
    return;
  }
  Prepare(IndexNumberToUse);
  GetIndexNavigator(IndexNumberToUse).BuildOptimizedRangeBitmap(Bitmap(), *this);
}

bool TNOXRangeFilter::CheckRow(TNOXRowValues& RowValues) {
  return TNOXLocalFilter::CheckRow(RowValues) && Cursor()->CheckRangeFilter(*this, RowValues, FIndexNumber);
}

void TNOXRangeFilter::UpdateRow(int32_t RowNumber, TNOXRowValues& RowValues) {
  TNOXLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!Cursor()->CheckRangeFilter(*this, RowValues, FIndexNumber)) Bitmap().ClearBit(RowNumber, true);
}

// ---- TNOXExprRangeFilter and TNOXSeqRangeFilter ---------------------------------------------

TNOXExprRangeFilter::TNOXExprRangeFilter(TNOXLocalCursor* OwnerCursor)
    : TNOXRangeFilter(OwnerCursor, fetExprRange, fotNone) {}

void TNOXExprRangeFilter::Update(int32_t, int32_t IndexNumberToUse) {
  Prepare(IndexNumberToUse);
  GetRowsetNavigator().BuildUnoptimizedRangeBitmap(*this, IndexNumberToUse);
}

TNOXSeqRangeFilter::TNOXSeqRangeFilter(TNOXLocalCursor* OwnerCursor)
    : TNOXRangeFilter(OwnerCursor, fetSeqRange, fotIndex) {}

void TNOXSeqRangeFilter::SetSequenceNumbers(int32_t StartNumber, int32_t EndNumber) {
  FStartSequenceNumber = StartNumber;
  FEndSequenceNumber = EndNumber;
}

void TNOXSeqRangeFilter::Update(int32_t, int32_t IndexNumberToUse) {
  Prepare(IndexNumberToUse);
  Cursor()->BuildSequenceRangeBitmap(*this);
}

// ---- TNOXExprFilter -------------------------------------------------------------------------

TNOXExprFilter::TNOXExprFilter(TNOXLocalCursor* OwnerCursor, const TNOXEvaluatorContext& ContextToUse)
    : TNOXExprFilter(OwnerCursor, ContextToUse, false) {}

TNOXExprFilter::TNOXExprFilter(TNOXLocalCursor* OwnerCursor, const TNOXEvaluatorContext& ContextToUse,
                               bool QueryFilter)
    : TNOXLocalFilter(OwnerCursor, fetExpr, fotNone),
      FEvaluator(&OwnerCursor->TableManager()->Evaluator()),
      FContext(std::make_unique<TNOXEvaluatorContext>()) {
  FContext->SetDatabaseManager(ContextToUse.FDatabaseManager);
  FContext->FCurrentTable = ContextToUse.FCurrentTable;
  FContext->FOnProgress = [this](int32_t PercentDone, bool& Continue) { Continue = Progress(PercentDone); };
  FExpr = QueryFilter ? std::make_unique<TNOXQueryFilterExpr>(this) : std::make_unique<TNOXFilterExpr>(this);
  // The expression sees what the session's current user may see.
  if (auto* Session = dynamic_cast<TNOXLocalSessionManager*>(&TableManager().SessionManager()))
    FExpr->SetEffectiveUser(Session->CurrentUser());
}

TNOXExprFilter::~TNOXExprFilter() {
  if (FExpr) Unprepare();
}

void TNOXExprFilter::Prepare(int32_t) {
  if (!FExpr->Tokens()) return;
  TNOXEvaluatorContextScope Scope(*FEvaluator, *FContext);
  FEvaluator->Initialize(FExpr->Tokens());
}

void TNOXExprFilter::Unprepare() {
  if (FExpr->Tokens() && FExpr->OwnsTokens()) FEvaluator->Reset(FExpr->Tokens());
}

void TNOXExprFilter::Optimize() { FExpr->OptimizeFilter(); }

void TNOXExprFilter::Update(int32_t UpperOperator, int32_t) {
  if (!FExpr->Tokens()) return;
  BuildBitmap(Bitmap(), *FExpr->Tokens(), UpperOperator);
}

bool TNOXExprFilter::CheckRow(TNOXRowValues& RowValues) {
  if (!FExpr->Tokens()) return true;
  TNOXEvaluatorContextScope Scope(*FEvaluator, *FContext);
  TNOXScopedSetting<TNOXEvaluatorContext*> Testing(FTestContext, FEvaluator->Context());
  return RowConditionHolds(*FEvaluator, *FExpr->Tokens(), &RowValues);
}

void TNOXExprFilter::UpdateRow(int32_t RowNumber, TNOXRowValues& RowValues) {
  TNOXLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!CheckRow(RowValues)) Bitmap().ClearBit(RowNumber, true);
}

void TNOXExprFilter::BuildBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator) {
  // One context for the whole condition: a context per AND or OR level would count a long chain
  // as nested routines.
  TNOXEvaluatorContextScope Scope(*FEvaluator, *FContext);
  TNOXScopedSetting<TNOXEvaluatorContext*> Testing(FTestContext, FEvaluator->Context());
  BuildTokenBitmap(Bitmap, Token, UpperOperator);
}

TNOXRowValues* TNOXExprFilter::TestedRow() const { return FTestContext ? FTestContext->FCurrentRowValues : nullptr; }

void TNOXExprFilter::BuildTokenBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator) {
  if (Bitmap.BitCount() == 0) return;
  // A correlated sub-query may read the filtered table's row: the condition is tested row by row.
  if (!ContainsColumnRef(&Token) && !ContainsCorrelatedQuery(&Token)) {
    BuildConstantBitmap(Bitmap, Token, UpperOperator);
    return;
  }
  if (!Token.Value()) FEvaluator->AttachTokenValue(Token);
  if (Token.OptimizeType() != fotNone && Token.TokenType() == ttBINARY && Token.TokenOperator() == toAND)
    BuildAndBitmap(Bitmap, Token, UpperOperator);
  else if (Token.OptimizeType() != fotNone && Token.TokenType() == ttBINARY && Token.TokenOperator() == toOR)
    BuildOrBitmap(Bitmap, Token, UpperOperator);
  else if (!BuildIndexedPredicateBitmap(*this, Bitmap, Token, UpperOperator))
    ScanRows(Bitmap, Token, UpperOperator);
}

void TNOXExprFilter::BuildConstantBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator) {
  if (!RowConditionHolds(*FEvaluator, Token, nullptr)) {
    Bitmap.ClearBits();
    return;
  }
  if (UpperOperator != fuoAnd) BuildNonDeletedBitmap(Bitmap, UpperOperator);
}

void TNOXExprFilter::BuildNonDeletedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator) {
  TNOXIndexes& Indexes = TableManager().GetIndexes();
  if (Indexes.Count() == 0) {
    GetRowsetNavigator().BuildNonDeletedBitmap(Bitmap, UpperOperator);
    return;
  }
  const int32_t Primary = Indexes.GetIndexNumberForType(itPrimaryKey);
  GetIndexNavigator(Primary >= 0 ? Primary : 0).BuildNonDeletedBitmap(Bitmap);
}

void TNOXExprFilter::BuildAndBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator) {
  TNOXExprToken& Left = *Token.LeftToken();
  TNOXSparseBitmap Work(true, true, 0);
  Work.SetBitCount(Bitmap.BitCount());
  if (Left.OptimizeType() == fotNone && UpperOperator == fuoAnd) {
    Work.Assign(Bitmap);
    BuildTokenBitmap(Work, Left, fuoAnd);
    Work.AndBits(Bitmap);
  } else {
    BuildTokenBitmap(Work, Left, UpperOperator);
  }
  Bitmap.Assign(Work);
  BuildTokenBitmap(Bitmap, *Token.RightToken(), fuoAnd);
  Bitmap.AndBits(Work);
}

void TNOXExprFilter::BuildOrBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator) {
  TNOXExprToken& Left = *Token.LeftToken();
  TNOXSparseBitmap Work(true, true, 0);
  Work.SetBitCount(Bitmap.BitCount());
  if (Left.OptimizeType() == fotNone && UpperOperator == fuoAnd) Work.Assign(Bitmap);
  BuildTokenBitmap(Work, Left, fuoOr);
  BuildTokenBitmap(Bitmap, *Token.RightToken(), fuoOr);
  Bitmap.OrBits(Work);
}

void TNOXExprFilter::ScanRows(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator) {
  GetRowsetNavigator().BuildUnoptimizedBitmap(Bitmap, UpperOperator, Token, *FEvaluator);
}

// ---- TNOXQueryFilter ------------------------------------------------------------------------

TNOXQueryFilter::TNOXQueryFilter(TNOXLocalCursor* OwnerCursor, const TNOXEvaluatorContext& ContextToUse)
    : TNOXExprFilter(OwnerCursor, ContextToUse, true) {}

TNOXQueryFilterExpr& TNOXQueryFilter::QueryExpr() const { return static_cast<TNOXQueryFilterExpr&>(Expr()); }

// ---- TNOXLocalFilters -----------------------------------------------------------------------

TNOXLocalFilters::TNOXLocalFilters(TNOXLocalCursor* OwnerCursor) : FCursor(OwnerCursor) { FFilters.reserve(8); }

TNOXLocalFilters::~TNOXLocalFilters() = default;

bool TNOXLocalFilters::Active() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& Filter) { return Filter->Active(); });
}

bool TNOXLocalFilters::HandleInUse(int32_t Handle) const {
  return std::any_of(FFilters.begin(), FFilters.end(), [&](const auto& Filter) { return Filter->Handle() == Handle; });
}

int32_t TNOXLocalFilters::NextHandle() {
  // After the last positive handle the count starts again at 1; a handle a live filter still
  // holds is skipped, so that no two filters of the list ever share one.
  do {
    FLastHandle = FLastHandle == INT32_MAX ? 1 : FLastHandle + 1;
  } while (HandleInUse(FLastHandle));
  return FLastHandle;
}

int32_t TNOXLocalFilters::IndexOf(const TNOXLocalFilter& Filter) const {
  for (size_t i = 0; i < FFilters.size(); ++i)
    if (FFilters[i].get() == &Filter) return int32_t(i);
  return -1;
}

void TNOXLocalFilters::Add(std::unique_ptr<TNOXLocalFilter> Filter, bool SetDependencies) {
  Filter->SetHandle(NextHandle());
  const int32_t Type = Filter->ExecutionType();
  size_t Place = 0;
  for (size_t i = 0; i < FFilters.size(); ++i)
    if (FFilters[i]->ExecutionType() <= Type) Place = i + 1;
  if (SetDependencies) {
    while (Place > 0 && FFilters[Place - 1]->ExecutionType() == Type &&
           FFilters[Place - 1]->OptimizeType() < Filter->OptimizeType())
      --Place;
  }
  if (FFilters.size() == FFilters.capacity()) FFilters.reserve(FFilters.size() + 8);
  FFilters.insert(FFilters.begin() + std::ptrdiff_t(Place), std::move(Filter));
  for (size_t i = Place; i < FFilters.size(); ++i) FFilters[i]->SetPosition(int32_t(i));
}

void TNOXLocalFilters::Delete(TNOXLocalFilter& Filter) {
  const int32_t Index = IndexOf(Filter);
  if (Index < 0) return;
  FFilters.erase(FFilters.begin() + Index);
  for (size_t i = size_t(Index); i < FFilters.size(); ++i) FFilters[i]->SetPosition(int32_t(i));
}

void TNOXLocalFilters::DeleteAll() { FFilters.clear(); }

TNOXLocalFilter& TNOXLocalFilters::Validate(int32_t FilterHandle) {
  for (size_t i = 0; i < FFilters.size(); ++i) {
    TNOXLocalFilter& Filter = *FFilters[i];
    if (Filter.Handle() != FilterHandle) continue;
    Filter.SetDependencies(false);
    Filter.SetPosition(int32_t(i));
    SetDependencies(Filter);
    return Filter;
  }
  FCursor->RaiseFilterError(RsnFilterNotFound);
  // An override that returns still leaves no filter to answer with.
  FCursor->TNOXCursor::RaiseFilterError(RsnFilterNotFound);
}

void TNOXLocalFilters::SetDependencies(TNOXLocalFilter& Filter) {
  for (size_t i = size_t(std::max(Filter.Position(), 0)); i < FFilters.size(); ++i) {
    const TNOXLocalFilter& Other = *FFilters[i];
    if (Other.Active() && Other.OptimizeType() != fotIndex) {
      Filter.SetDependencies(true);
      return;
    }
  }
}

void TNOXLocalFilters::Evaluate(TNOXLocalFilter& Filter, int32_t BitCount, int32_t IndexNumber) {
  if (BitCount <= 0 || !Filter.Active()) return;
  TNOXSparseBitmap& Bitmap = Filter.Bitmap();
  Bitmap.SetBitCount(BitCount);
  int32_t UpperOperator = fuoNone;
  if (Filter.OptimizeType() != fotIndex) {
    bool First = true;
    for (const auto& Earlier : FFilters) {
      if (Earlier.get() == &Filter) break;
      if (!Earlier->Active()) continue;
      if (First)
        Bitmap.Assign(Earlier->Bitmap());
      else
        Bitmap.AndBits(Earlier->Bitmap());
      First = false;
    }
    Bitmap.SetBitCount(BitCount);
    // Without an earlier active filter every row is a candidate: a plain build, not an AND into
    // whatever the bitmap held.
    if (!First) UpperOperator = fuoAnd;
  }
  Filter.Update(UpperOperator, IndexNumber);
}

void TNOXLocalFilters::EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber) {
  for (size_t i = size_t(std::max(StartPosition, 0)); i < FFilters.size(); ++i)
    Evaluate(*FFilters[i], BitCount, IndexNumber);
}

void TNOXLocalFilters::Build(TNOXSparseBitmap& FilterBitmap, TNOXRangeFilter& BoundingRangeFilter, bool& FoundExpr,
                             bool& FoundRange, bool& FoundActive) {
  for (const auto& Filter : FFilters) {
    if (!Filter->Active()) continue;
    if (Filter->ExecutionType() == fetRange) {
      BoundingRangeFilter.Assign(*Filter);
      FoundRange = true;
    } else {
      FoundExpr = true;
    }
    if (FoundActive) {
      FilterBitmap.AndBits(Filter->Bitmap());
    } else {
      const int32_t BitCount = FilterBitmap.BitCount();
      FilterBitmap.Assign(Filter->Bitmap());
      FilterBitmap.SetBitCount(BitCount);
      FoundActive = true;
    }
  }
}

bool TNOXLocalFilters::CheckRow(TNOXRowValues& RowValues) {
  for (const auto& Filter : FFilters)
    if (Filter->Active() && !Filter->CheckRow(RowValues)) return false;
  return true;
}

void TNOXLocalFilters::ValidateRow(int32_t RowNumber, TNOXRowValues& RowValues) {
  for (const auto& Filter : FFilters)
    if (Filter->Active()) Filter->ValidateRow(RowNumber, RowValues);
}

void TNOXLocalFilters::DeleteRow(int32_t RowNumber) {
  for (const auto& Filter : FFilters)
    if (Filter->Active()) Filter->DeleteRow(RowNumber);
}

// ---- TNOXFilterRowsetNavigator --------------------------------------------------------------

TNOXFilterRowsetNavigator::TNOXFilterRowsetNavigator(TNOXLocalFilter* OwnerFilter, TNOXRowsetManager* RowsetManager,
                                                     TNOXColumns* Columns)
    : TNOXRowsetNavigator(RowsetManager),
      FFilter(OwnerFilter),
      FScanValues(std::make_unique<TNOXRowsetRowValues>(RowsetManager, Columns, true)) {}

TNOXFilterRowsetNavigator::~TNOXFilterRowsetNavigator() = default;

template <class F>
bool TNOXFilterRowsetNavigator::WalkRows(TNOXSparseBitmap& Bitmap, bool Selected, F&& Decide) {
  TNOXRowsetManager& Rows = *RowsetManager();
  const int32_t MaxReadAhead = std::max(Rows.MaxReadAheadBuffers(), 1);
  const int32_t LastNumber = std::min(Rows.LastNumber(), Bitmap.BitCount());
  int32_t Number = 0;
  int32_t RunLeft = 0;
  for (;;) {
    if (Selected) {
      if (!Bitmap.NextBitSet(Number) || Number > LastNumber) return true;
    } else if (++Number > LastNumber) {
      return true;
    }
    // Read ahead the run of rows still to visit (a row of it already read is a hit). A file larger
    // than its cache is read in a scan's runs, past the cache, instead of pushing out one cached
    // row for each row read.
    if (RunLeft <= 0)
      RunLeft = Selected ? Bitmap.NextBitsSet(Number - 1, MaxReadAhead) : std::min(MaxReadAhead, LastNumber - Number + 1);
    bool Keep = false;
    const int32_t Decided = Decide(Number, RunLeft, Selected ? Number : LastNumber, Keep);
    if (Decided == 0) return false;
    if (Keep)
      Bitmap.SetBit(Number);
    else if (Selected)
      Bitmap.ClearBit(Number, true);
    Number += Decided - 1;
    RunLeft -= Decided;
  }
}

template <class F>
bool TNOXFilterRowsetNavigator::VisitRow(int32_t Number, int32_t ReadAhead, F&& Visit, bool& Keep) {
  bool FoundChanges = false;
  if (!ReadRow(Number, dirForward, ReadAhead, FoundChanges)) return false;
  TNOXRowsetRow& Row = this->Row();
  Keep = false;
  if (IsDeletedStatus(Row.Status())) return true;
  FScanValues->SetRow(&Row);
  try {
    Keep = Visit(Number, *FScanValues);
  } catch (...) {
    FScanValues->SetRow(nullptr);
    throw;
  }
  FScanValues->SetRow(nullptr);
  return true;
}

template <class F>
bool TNOXFilterRowsetNavigator::VisitRows(TNOXSparseBitmap& Bitmap, bool Selected, F&& Visit) {
  return WalkRows(Bitmap, Selected, [&](int32_t Number, int32_t ReadAhead, int32_t, bool& Keep) {
    return VisitRow(Number, ReadAhead, Visit, Keep) ? 1 : 0;
  });
}

void TNOXFilterRowsetNavigator::BuildUnoptimizedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator,
                                                       TNOXExprToken& Token, TNOXStorageEvaluator& Evaluator) {
  const bool Selected = UpperOperator == fuoAnd;
  // A restart after a change by another writer starts again from the rows the build was given.
  TNOXSparseBitmap Given(true, true, 0);
  if (Selected) Given.Assign(Bitmap);
  // The first row is evaluated in full; a lone column comparison then decides the rest itself, from
  // the row images where they lie when its column is read in place (decided once, on that row).
  TColumnComparison Comparison;
  bool Evaluated = false, Fast = false, InPlace = false;
  auto Passes = [&](int32_t, TNOXRowValues& Values) {
    if (Fast) {
      const int32_t Holds = Comparison.Test(Values);
      if (Holds >= 0) return Holds == 1;
    }
    const bool Holds = RowConditionHolds(Evaluator, Token, &Values);
    if (!Evaluated) {
      Fast = Comparison.Prepare(Token, Evaluator, Values);
      InPlace = Fast && Comparison.PrepareInPlace(Values, RowsetManager()->BufferSize());
    }
    Evaluated = true;
    return Holds;
  };
  const auto TestImage = [&](const uint8_t* Image, int32_t Size, uint8_t Status) {
    return IsDeletedStatus(Status) ? 0 : Comparison.TestImage(Image, Size);
  };
  auto Decide = [&](int32_t Number, int32_t ReadAhead, int32_t Last, bool& Keep) {
    if (InPlace) {
      int32_t Holds = -1;
      bool FoundChanges = false;
      const auto Test = [&](const uint8_t* Image, int32_t Size, uint8_t Status) { Holds = TestImage(Image, Size, Status); };
      if (!ReadRowInPlace(Number, ReadAhead, FoundChanges, Test)) return 0;
      if (Holds >= 0) {
        Keep = Holds == 1;
        // The rows after it that the same run of images holds are decided with it, with no read
        // each; the first one its image leaves open is read in full by the walk's next step.
        return 1 + ReadNextRowsInPlace(Number, Last, [&](int32_t Next, const uint8_t* Image, int32_t Size, uint8_t Status) {
                 const int32_t NextHolds = TestImage(Image, Size, Status);
                 if (NextHolds == 1) Bitmap.SetBit(Next);
                 return NextHolds >= 0;
               });
      }
    }
    return VisitRow(Number, ReadAhead, Passes, Keep) ? 1 : 0;
  };
  for (;;) {
    if (Selected)
      Bitmap.Assign(Given);
    else
      Bitmap.ClearBits();
    const bool Done = WalkRows(Bitmap, Selected, Decide);
    Evaluator.Context()->FCurrentRowValues = nullptr;
    if (Done) return;
  }
}

void TNOXFilterRowsetNavigator::BuildUnoptimizedRangeBitmap(TNOXRangeFilter& Filter, int32_t IndexNumber) {
  TNOXIndex* Index = FFilter->Cursor()->TableManager()->GetIndexes().GetIndex(IndexNumber);
  TNOXIndexColumns& IndexColumns = Index->IndexColumns();
  TNOXIndexKeyValues RowKey(FFilter->Cursor()->CharacterSet(), Index);
  RowKey.SetCapacity(IndexColumns.Count());
  for (;;) {
    bool Found = false;
    auto Span = [&](int32_t, TNOXRowValues& Values) {
      RowKey.DeleteAll();
      for (int32_t i = 0; i < IndexColumns.Count(); ++i)
        RowKey.Add(Values.Item(IndexColumns.GetIndexColumn(i)->GetSourceColumn()->Position()));
      if (!Found || RowKey.Compare(Filter.StartKeyValues(), 0, false) < 0) Filter.StartKeyValues().Assign(RowKey);
      if (!Found || RowKey.Compare(Filter.EndKeyValues(), 0, false) > 0) Filter.EndKeyValues().Assign(RowKey);
      Found = true;
      return true;
    };
    if (VisitRows(Filter.Bitmap(), true, Span)) {
      if (!Found) {
        Filter.StartKeyValues().Clear();
        Filter.EndKeyValues().Clear();
      }
      return;
    }
  }
}

void TNOXFilterRowsetNavigator::BuildNonDeletedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator) {
  const bool Selected = UpperOperator == fuoAnd;
  for (;;) {
    if (!Selected) Bitmap.ClearBits();
    if (VisitRows(Bitmap, Selected, [](int32_t, TNOXRowValues&) { return true; })) return;
  }
}

}  // namespace nox
