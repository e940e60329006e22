// The local cursor's filter layers: how a cursor keeps its filters, folds them into its filter bitmap
// and keeps that bitmap in step with row changes.
//
// A layer holds the query filters of one query or view level and the user filters set through the
// cursor's interface (with the layer's key-range filter among them), plus a bounding range, an
// expression range and a sequence range filter. Only the last layer changes through the cursor's
// filter operations; every layer takes part in building the bitmap, checking rows and following
// row changes. Navigation never evaluates anything: it walks the set bits of the filter bitmap.
//
// A join probes its joined table once per outer row by re-activating a query filter, and a prepared
// point query activates one on each run's cursor. When that filter is a lone integer key equality
// (the only active filter of the cursor's one layer, not static, and no active index or the key's
// own index active), the rows of one index walk become the cursor's key probe and stand for the
// filter bitmap: no bitmap is built, copied or folded. On the active index the probe also sets the
// key range the fold would have set (the key itself), so that the index's navigation starts and
// stops at it. Every other operation on the filters first settles the probe into the bitmaps, as
// the full path would have left them.
#include <algorithm>
#include <memory>
#include <optional>

#include "noxbitmap.h"
#include "noxerror.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxlocalcursor.h"
#include "noxquerymgr.h"
#include "noxreadlockrelease.h"
#include "noxstorageservices.h"
#include "noxtables.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

// An expression result on fewer than this percentage of the rows becomes a key range.
constexpr int64_t ExprRangePercent = 2;

// Runs Operation; a failure that is not a filter error already becomes one with its message.
template <class F>
auto AsFilterError(TNOXLocalCursor& Cursor, F&& Operation) -> decltype(Operation()) {
  try {
    return Operation();
  } catch (const ENOXException& Error) {
    if (Error.ErrorCode() == ErrFilter) throw;
    Cursor.RaiseFilterError(Error.ErrorMsg());
  } catch (const std::exception& Error) {
    Cursor.RaiseFilterError(FromUtf8(Error.what()));
  }
  // Only reached when an override of RaiseFilterError returned.
  Cursor.TNOXCursor::RaiseFilterError(u"");
}

// Deactivates Filter and re-evaluates the filters after it that depended on it. When that fails,
// Filter is active again and those filters are rebuilt as they were before the error leaves.
void WithdrawFilter(TNOXLocalFilters& Filters, TNOXLocalFilter& Filter, int32_t BitCount, int32_t IndexNumber) {
  if (!Filter.Active()) return;
  Filter.SetActive(false);
  if (!Filter.Dependencies()) return;
  try {
    Filters.EvaluateFrom(Filter.Position() + 1, BitCount, IndexNumber);
  } catch (...) {
    Filter.SetActive(true);
    Filters.EvaluateFrom(Filter.Position(), BitCount, IndexNumber);
    throw;
  }
}

// Deactivates the range filters of the first Layers layers; a fold sets them anew.
template <class... L>
void DeactivateLayerRanges(size_t Layers, const L&... Lists) {
  for (size_t i = 0; i < Layers; ++i) (Lists[i]->SetActive(false), ...);
}

}  // namespace

void TNOXFilterDeleter::operator()(TNOXLocalFilters* Filters) const { delete Filters; }
void TNOXFilterDeleter::operator()(TNOXRangeFilter* Filter) const { delete Filter; }
void TNOXFilterDeleter::operator()(TNOXExprRangeFilter* Filter) const { delete Filter; }
void TNOXFilterDeleter::operator()(TNOXSeqRangeFilter* Filter) const { delete Filter; }

// ---- what the abstract cursor asks ---------------------------------------------------------------

bool TNOXLocalCursor::GetFiltersInEffect() { return FStatic || FActiveFilters; }

double TNOXLocalCursor::GetFilterExecutionTime() { return FUserFilterExecutionTime; }

int32_t TNOXLocalCursor::GetRowCount() {
  return GetFiltersInEffect() ? FFilterRowCount : FTableManager->GetRowCount();
}

bool TNOXLocalCursor::CheckFilters(TNOXRowValues& NewRowValues) {
  if (!GetFiltersInEffect()) return true;
  // Every layer bounds the rows written: each view's condition in the nesting, the owner's filters
  // and ranges and a constrained query's WHERE. Only the filters choosing the rows a statement
  // writes (the WHERE of an UPDATE through a view) do not.
  for (int32_t i = 0; i < FFilterLayer; ++i) {
    if (i == FChoosingLayer) continue;
    if (!FQueryFilters[size_t(i)]->CheckRow(NewRowValues) || !FUserFilters[size_t(i)]->CheckRow(NewRowValues))
      return false;
  }
  return true;
}

bool TNOXLocalCursor::ShowsFixedFilterRows() const {
  return FStatic && FActiveFilters && FKeyProbe.Count < 0 && GetActiveIndex() < 0 && !OnFilterRow();
}

bool TNOXLocalCursor::RowInFilter(int32_t RowNumber) {
  if (!GetFiltersInEffect()) return true;
  if (RowNumber > FFilterBitmap->BitCount()) return false;
  if (FKeyProbe.Count >= 0) {
    const auto End = FKeyProbe.Rows.begin() + FKeyProbe.Count;
    return std::find(FKeyProbe.Rows.begin(), End, RowNumber) != End;
  }
  return FFilterBitmap->BitSet(RowNumber);
}

// ---- layers --------------------------------------------------------------------------------------

void TNOXLocalCursor::PushFilterLayer() {
  SettleKeyProbe();
  ++FFilterLayer;
  FQueryFilters.emplace_back(new TNOXLocalFilters(this));
  FUserFilters.emplace_back(new TNOXLocalFilters(this));
  auto Range = std::make_unique<TNOXRangeFilter>(this);
  FRangeFilters.push_back(Range.get());
  FUserFilters.back()->Add(std::move(Range), true);
  FBoundRangeFilters.emplace_back(new TNOXRangeFilter(this));
  FExprRangeFilters.emplace_back(new TNOXExprRangeFilter(this));
  FSeqRanges.push_back(false);
  FSeqRangeFilters.emplace_back(new TNOXSeqRangeFilter(this));
  FActiveIndexes.push_back(GetActiveIndex());
}

void TNOXLocalCursor::RefreshBitCount() { FFilterBitmap->SetBitCount(FTableManager->GetPhysicalRowCount()); }

void TNOXLocalCursor::RecomputeActiveFilters() {
  FActiveFilters = false;
  for (int32_t i = FFilterLayer - 1; i >= 0 && !FActiveFilters; --i)
    FActiveFilters = FQueryFilters[size_t(i)]->Active() || FUserFilters[size_t(i)]->Active() || FSeqRanges[size_t(i)];
}

namespace {

// Calls Visit with each table other than the cursor's own that the live query Query reads: the
// tables of its filter's sub-queries. None for a cursor that is not a live result.
template <class TVisit>
void ForEachOtherQuerySource(const TNOXQueryManager* Query, const TNOXVirtualTableManager* Own, TVisit&& Visit) {
  if (Query == nullptr || !Query->LiveResult()) return;
  for (TNOXVirtualTableManager* Manager : Query->ReferencedTableManagers())
    if (Manager != Own) Visit(*Manager);
}

}  // namespace

bool TNOXLocalCursor::ReadsOtherQuerySources() const {
  bool Other = false;
  ForEachOtherQuerySource(FQueryManager, FTableManager, [&](TNOXVirtualTableManager&) { Other = true; });
  return Other;
}

TNOXCursorSourcesState TNOXLocalCursor::SourcesState() const {
  TNOXCursorSourcesState State{FTableManager->GetUpdateCounter(), FTableManager->GetRollbackCount()};
  ForEachOtherQuerySource(FQueryManager, FTableManager, [&](TNOXVirtualTableManager& Manager) {
    State.UpdateCounter = static_cast<int32_t>(static_cast<uint32_t>(State.UpdateCounter) +
                                               static_cast<uint32_t>(Manager.GetUpdateCounter()));
    State.RollbackCount += Manager.GetRollbackCount();
  });
  return State;
}

bool TNOXLocalCursor::SourcesUnchangedSinceCheck() {
  bool Unchanged = FTableManager->UnchangedSinceLastCheck();
  ForEachOtherQuerySource(FQueryManager, FTableManager, [&](TNOXVirtualTableManager& Manager) {
    Unchanged = Unchanged && Manager.UnchangedSinceLastCheck();
  });
  // This session's own changes move the counters in memory only.
  return Unchanged && !TableChanged();
}

void TNOXLocalCursor::SynchronizeQuerySources() {
  // Each check takes the table's read lock; one the statement did not hold before is given up at
  // once, also when the check fails.
  ForEachOtherQuerySource(FQueryManager, FTableManager, [](TNOXVirtualTableManager& Manager) {
    TNOXReadLockRelease Release(Manager);
    Manager.CheckForChanges(false);
  });
}

namespace {

// Whether Query makes a live result and calls a stored function: what that function writes while
// the result's filter is evaluated is no change to evaluate the filter for again (the evaluation
// reads the rows present when it began), else each evaluation's own rows would start the next.
bool LiveResultCallingFunctions(const TNOXQueryManager* Query) {
  return Query != nullptr && Query->LiveResult() && Query->CallsFunctions();
}

}  // namespace

bool TNOXLocalCursor::CheckForTableChanges(bool Force) {
  if (FStatic) return false;
  if (!Force && !TableChanged()) return false;
  RememberTableStateWhile([&] { ReevaluateFilters(); });
  if (LiveResultCallingFunctions(FQueryManager)) RememberTableState();
  return true;
}

void TNOXLocalCursor::ReevaluateFilters() {
  SettleKeyProbe();
  if (!GetFiltersInEffect()) return;
  // A live result's filter runs the functions it calls again, under the query's rows as in its
  // Execute: they cannot end or start a transaction there either.
  std::optional<TNOXRunningQueryScope> Running;
  if (FQueryManager != nullptr && FQueryManager->LiveResult()) Running.emplace(FQueryManager->ReferencedTableManagers());
  RefreshBitCount();
  const int32_t BitCount = FFilterBitmap->BitCount();
  for (size_t i = 0; i < size_t(FFilterLayer); ++i) {
    FQueryFilters[i]->EvaluateFrom(0, BitCount, FActiveIndexes[i]);
    FUserFilters[i]->EvaluateFrom(0, BitCount, FActiveIndexes[i]);
  }
  BuildFilterBitmap();
}

void TNOXLocalCursor::UpdateFilterBitmaps(int32_t RowNumber, uint8_t Status, TNOXRowValues& RowValues) {
  if (FStatic) return;
  RefreshBitCount();
  if (!GetFiltersInEffect()) return;
  SettleKeyProbe();
  for (size_t i = 0; i < size_t(FFilterLayer); ++i) {
    for (TNOXLocalFilters* Filters : {FQueryFilters[i].get(), FUserFilters[i].get()}) {
      if (Status == rsDeleted)
        Filters->DeleteRow(RowNumber);
      else
        Filters->ValidateRow(RowNumber, RowValues);
    }
  }
  BuildFilterBitmap();
}

void TNOXLocalCursor::SetStatic(bool Value) {
  SettleKeyProbe();
  FStatic = Value;
  if (!Value || FActiveFilters) return;
  // Every row present now stays visible, whatever happens to the table.
  RefreshBitCount();
  FFilterRowCount = FFilterBitmap->BitCount();
  FFilterBitmap->SetBits();
}

// ---- the filter bitmap ---------------------------------------------------------------------------

int32_t TNOXLocalCursor::BuildFilterBitmap(TNOXLocalFilter* Fresh) {
  SettleKeyProbe();
  DeactivateLayerRanges(size_t(FFilterLayer), FExprRangeFilters, FSeqRangeFilters, FBoundRangeFilters);
  if (!GetFiltersInEffect()) return GetRowCount();
  const int32_t BitCount = FFilterBitmap->BitCount();
  FFilterRowCount = BitCount;
  bool FoundActive = false;
  for (size_t i = 0; i < size_t(FFilterLayer); ++i) {
    TNOXRangeFilter& Bound = *FBoundRangeFilters[i];
    TNOXExprRangeFilter& ExprRange = *FExprRangeFilters[i];
    TNOXSeqRangeFilter& SeqRange = *FSeqRangeFilters[i];
    const int32_t ActiveIndex = FActiveIndexes[i];
    bool FoundRange = false;
    bool FoundExpr = false;
    FQueryFilters[i]->Build(*FFilterBitmap, Bound, FoundExpr, FoundRange, FoundActive);
    if (!FSeqRanges[i]) FUserFilters[i]->Build(*FFilterBitmap, Bound, FoundExpr, FoundRange, FoundActive);
    if (FoundActive) {
      // A very selective expression result becomes a key range on the active index, so that index
      // navigation stops at its ends.
      const int64_t SetBits = FoundExpr && ActiveIndex >= 0 && FFilterRowCount > 0 ? FFilterBitmap->TotalBitsSet() : 0;
      if (FoundExpr && ActiveIndex >= 0 && FFilterRowCount > 0 &&
          FilterRowPercentage(SetBits, BitCount) < ExprRangePercent) {
        ExprRange.Bitmap().Assign(*FFilterBitmap);
        // The rows of an equality on the index's key all lie on that key: the range is the key
        // itself. Otherwise the rows' keys are read.
        const bool Seek = SetBits > 0 && Fresh != nullptr && i == size_t(FFilterLayer - 1) &&
                          Fresh->ExecutionType() == fetExpr &&
                          static_cast<TNOXExprFilter*>(Fresh)->LoadEqualityRange(ExprRange, ActiveIndex);
        if (!Seek) ExprRange.Update(fuoNone, ActiveIndex);
        ExprRange.SetActive(true);
        Bound.Assign(ExprRange);
      }
    } else {
      FoundActive = true;
      if (i == 0) FFilterBitmap->SetBits();
    }
    if (FSeqRanges[i] && ActiveIndex >= 0) {
      SeqRange.Bitmap().SetBitCount(BitCount);
      SeqRange.Update(fuoNone, ActiveIndex);
      SeqRange.SetActive(true);
      Bound.Assign(SeqRange);
    }
    if (FoundRange || ExprRange.Active() || SeqRange.Active()) {
      Bound.SetActive(true);
      if (FoundExpr || i > 0) {
        FFilterBitmap->AndBits(Bound.Bitmap());
      } else {
        FFilterBitmap->Assign(Bound.Bitmap());
        FFilterBitmap->SetBitCount(BitCount);
      }
      if (SeqRange.Active()) FUserFilters[i]->Build(*FFilterBitmap, Bound, FoundExpr, FoundRange, FoundActive);
    }
  }
  FFilterRowCount = int32_t(FFilterBitmap->TotalBitsSet());
  return FFilterRowCount;
}

void TNOXLocalCursor::BuildSequenceRangeBitmap(TNOXSeqRangeFilter& Filter) {
  Filter.Bitmap().ClearBits();
  BuildSequenceRange(Filter.IndexNumber(), Filter.StartSequenceNumber(), Filter.EndSequenceNumber(), Filter.Bitmap(),
                     Filter.StartKeyValues(), Filter.EndKeyValues());
}

// ---- key probes ----------------------------------------------------------------------------------

bool TNOXLocalCursor::ProbeByKey(TNOXLocalFilter& Filter) {
  const int32_t ActiveIndex = GetActiveIndex();
  if (FStatic || FFilterLayer != 1 || FActiveIndexes[0] != ActiveIndex || FSeqRanges[0] ||
      FUserFilters[0]->Active() || Filter.ExecutionType() != fetExpr || Filter.Dependencies())
    return false;
  const TNOXLocalFilters& Filters = *FQueryFilters[0];
  for (int32_t i = 0; i < Filters.Count(); ++i)
    if (&Filters.Filter(i) != &Filter && Filters.Filter(i).Active()) return false;
  auto& Equality = static_cast<TNOXExprFilter&>(Filter);
  if (!Equality.IsKeyProbe(ActiveIndex)) return false;
  TNOXKeyProbe Probe;
  Probe.Handle = Filter.Handle();
  Probe.BitCount = FFilterBitmap->BitCount();
  Probe.LockChanges = FTableManager->SchemaObject()->LockChanges();
  Probe.Count = Probe.BitCount > 0 ? Equality.CollectKeyRows(Probe.Rows, Probe.BitCount) : 0;
  if (Probe.Count < 0) return false;
  DeactivateLayerRanges(1, FExprRangeFilters, FSeqRangeFilters, FBoundRangeFilters);
  if (ActiveIndex >= 0 && !BoundKeyProbe(Equality, Probe, ActiveIndex)) return false;
  if (ActiveIndex >= 0 && Probe.Count == 1 && FBoundRangeFilters[0]->Active()) {
    TNOXFilterIndexNavigator& Walked = Equality.GetIndexNavigator(ActiveIndex);
    if (Walked.UniqueKeys()) Probe.Walked = &Walked;
  }
  FKeyProbe = Probe;
  FFilterRowCount = Probe.Count;
  return true;
}

bool TNOXLocalCursor::BoundKeyProbe(TNOXExprFilter& Equality, const TNOXKeyProbe& Probe, int32_t ActiveIndex) {
  // The fold bounds the active index by the rows of a selective expression only.
  if (Probe.BitCount <= 0 || FilterRowPercentage(Probe.Count, Probe.BitCount) >= ExprRangePercent) return true;
  // The fold sets the expression range and copies it into the bounding range, whose keys alone the
  // navigation reads (a fold sets every range anew): the keys go into the bounding range at once.
  TNOXRangeFilter& Bound = *FBoundRangeFilters[0];
  if (Probe.Count > 0) {
    // Every probed row lies on the key: the range is the key itself.
    if (!Equality.LoadEqualityRange(Bound, ActiveIndex)) return false;
  } else {
    // The span of no rows: empty keys, which limit nothing.
    Bound.Prepare(ActiveIndex);
    Bound.StartKeyValues().Clear();
    Bound.EndKeyValues().Clear();
  }
  Bound.SetActive(true);
  return true;
}

bool TNOXLocalCursor::OnLastProbedRow(bool Forward) {
  // Without an active index the rows come in row order, as the probe holds them.
  if (FKeyProbe.Count <= 0 || GetActiveIndex() >= 0) return false;
  const int32_t Last = Forward ? FKeyProbe.Rows[size_t(FKeyProbe.Count - 1)] : FKeyProbe.Rows[0];
  return GetRowNumber() == Last && !(Forward ? GetEoF() : GetBoF()) && UnchangedSinceProbe();
}

bool TNOXLocalCursor::OnSoleProbedRow(int32_t FilterHandle) {
  return FKeyProbe.Count == 1 && FKeyProbe.Handle == FilterHandle && GetRowNumber() == FKeyProbe.Rows[0] &&
         !GetEoF() && UnchangedSinceProbe();
}

bool TNOXLocalCursor::RowsStamp(TNOXCursorRowsStamp& Stamp) {
  bool OtherSources = false;
  ForEachOtherQuerySource(FQueryManager, FTableManager, [&](TNOXVirtualTableManager&) { OtherSources = true; });
  if (OtherSources || !ReadLockHeld()) return false;
  Stamp.State = SourcesState();
  Stamp.LockChanges = FTableManager->SchemaObject()->LockChanges();
  return true;
}

bool TNOXLocalCursor::UnchangedSinceProbe() {
  if (FKeyProbe.Count < 0) return false;
  // Another table a live query reads is checked by the synchronization alone.
  bool OtherSources = false;
  ForEachOtherQuerySource(FQueryManager, FTableManager, [&](TNOXVirtualTableManager&) { OtherSources = true; });
  // Unchanged since the probe: by this session (the update counter) or by another (held out by
  // the statement's read lock, so that no change check is needed). The lock must not have changed
  // hands since: a write lock of this session gives the read lock up for a moment, and another
  // session can commit in that gap.
  return !OtherSources && !TableChanged() && ReadLockHeld() &&
         FTableManager->SchemaObject()->LockChanges() == FKeyProbe.LockChanges;
}

void TNOXLocalCursor::SynchronizeUnlessProbed() {
  if (!UnchangedSinceProbe()) SynchronizeWithTable();
}

TNOXIndexNavigator* TNOXLocalCursor::ProbedFirst() {
  // The bounding range is the key: its one entry is the one row's, where the walk ended, and that
  // row is all the probe's filter passes.
  if (FKeyProbe.Count != 1 || FKeyProbe.Walked == nullptr || !FBoundRangeFilters[0]->Active() ||
      FKeyProbe.Walked->GetRowNumber() != FKeyProbe.Rows[0])
    return nullptr;
  return FKeyProbe.Walked;
}

void TNOXLocalCursor::SettleKeyProbe() {
  if (FKeyProbe.Count < 0) return;
  const TNOXKeyProbe Probe = FKeyProbe;
  FKeyProbe.Count = -1;
  if (FQueryFilters.empty()) return;
  const TNOXLocalFilters& Filters = *FQueryFilters[0];
  for (int32_t i = 0; i < Filters.Count(); ++i) {
    TNOXLocalFilter& Filter = Filters.Filter(i);
    if (Filter.Handle() != Probe.Handle || !Filter.Active()) continue;
    // What the filter's evaluation and the fold would have left.
    TNOXSparseBitmap& Bitmap = Filter.Bitmap();
    Bitmap.ClearBits();
    Bitmap.SetBitCount(Probe.BitCount);
    for (int32_t r = 0; r < Probe.Count; ++r) Bitmap.SetBit(Probe.Rows[size_t(r)]);
    const int32_t BitCount = FFilterBitmap->BitCount();
    FFilterBitmap->Assign(Bitmap);
    FFilterBitmap->SetBitCount(BitCount);
    return;
  }
}

// ---- query filters -------------------------------------------------------------------------------

TNOXQueryFilter* TNOXLocalCursor::AddQueryFilter(TNOXEvaluatorContext& ContextToUse, TNOXExprToken* Tokens,
                                                 bool SetDependencies, TNOXExprToken* LinkedColumnsToken,
                                                 bool CostOptimization, bool CaseInsensitiveMatch,
                                                 bool NoPartialMatch) {
  const size_t Layer = size_t(FFilterLayer - 1);
  auto Filter = std::make_unique<TNOXQueryFilter>(this, ContextToUse);
  TNOXFilterExpr& Expr = Filter->Expr();
  Expr.SetTokens(Tokens);
  Expr.SetCostOptimization(CostOptimization);
  if (LinkedColumnsToken) Expr.SetupLinkedColumns(LinkedColumnsToken);
  Expr.Normalize(CaseInsensitiveMatch, NoPartialMatch);
  Filter->Prepare(FActiveIndexes[Layer]);
  Filter->Optimize();
  TNOXQueryFilter* Added = Filter.get();
  FQueryFilters[Layer]->Add(std::move(Filter), SetDependencies);
  return Added;
}

void TNOXLocalCursor::DropQueryFilter(int32_t FilterHandle) {
  Logged(fcDropFilter, [&] {
    AsFilterError(*this, [&] {
      SettleKeyProbe();
      TNOXLocalFilters& Filters = *FQueryFilters[size_t(FFilterLayer - 1)];
      auto& Filter = static_cast<TNOXQueryFilter&>(Filters.Validate(FilterHandle));
      RefreshBitCount();
      WithdrawFilter(Filters, Filter, FFilterBitmap->BitCount(), FActiveIndexes[size_t(FFilterLayer - 1)]);
      // Shared query tokens lose the linked-column marks this filter gave them.
      if (!Filter.QueryExpr().CopyTokens()) Filter.QueryExpr().SetupLinkedColumns(nullptr);
      Filters.Delete(Filter);
      RecomputeActiveFilters();
      BuildFilterBitmap();
      Resync();
    });
  });
}

void TNOXLocalCursor::ActivateQueryFilter(int32_t FilterHandle) { ActivateQueryFilter(FilterHandle, true); }

void TNOXLocalCursor::ActivateFilterBeforeFirst(int32_t FilterHandle) { ActivateQueryFilter(FilterHandle, false); }

void TNOXLocalCursor::ActivateQueryFilter(int32_t FilterHandle, bool ResyncProbe) {
  Logged(fcActivateFilter, [&] {
    AsFilterError(*this, [&] {
      TNOXLocalFilters& Filters = *FQueryFilters[size_t(FFilterLayer - 1)];
      TNOXLocalFilter& Filter = Filters.Validate(FilterHandle);
      Filter.SetActive(true);
      FActiveFilters = true;
      RefreshBitCount();
      if (ProbeByKey(Filter)) {
        if (ResyncProbe) Resync();
        return;
      }
      SettleKeyProbe();
      const int32_t Index = FActiveIndexes[size_t(FFilterLayer - 1)];
      if (Filter.Dependencies())
        Filters.EvaluateFrom(Filter.Position(), FFilterBitmap->BitCount(), Index);
      else
        Filters.Evaluate(Filter, FFilterBitmap->BitCount(), Index);
      BuildFilterBitmap(&Filter);
      if (LiveResultCallingFunctions(FQueryManager)) RememberTableState();
      Resync();
    });
  });
}

// ---- user filters --------------------------------------------------------------------------------

int32_t TNOXLocalCursor::CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                      bool OptimizationCosts) {
  return Logged(fcCreateFilter, [&] {
    return AsFilterError(*this, [&] {
      const size_t Layer = size_t(FFilterLayer - 1);
      auto Filter = std::make_unique<TNOXExprFilter>(this, FTableManager->Context());
      TNOXFilterExpr& Expr = Filter->Expr();
      Expr.SetExpression(String(FilterExpression));
      Expr.Compile();
      Expr.SetCostOptimization(OptimizationCosts);
      Expr.Normalize(CaseInsensitiveMatch, NoPartialMatch);
      Filter->Prepare(FActiveIndexes[Layer]);
      Filter->Optimize();
      const TNOXLocalFilter& Added = *Filter;
      FUserFilters[Layer]->Add(std::move(Filter), true);
      return Added.Handle();
    });
  });
}

void TNOXLocalCursor::DropFilter(int32_t FilterHandle) {
  Logged(fcDropFilter, [&] {
    AsFilterError(*this, [&] {
      SynchronizeWithTable();
      SettleKeyProbe();
      const size_t Layer = size_t(FFilterLayer - 1);
      TNOXLocalFilters& Filters = *FUserFilters[Layer];
      TNOXLocalFilter& Filter = Filters.Validate(FilterHandle);
      // The layer's key-range filter belongs to the layer, not to the caller: dropping it would
      // leave the layer without one.
      if (&Filter == FRangeFilters[Layer]) RaiseFilterError(RsnFilterNotFound);
      RefreshBitCount();
      WithdrawFilter(Filters, Filter, FFilterBitmap->BitCount(), FActiveIndexes[Layer]);
      Filters.Delete(Filter);
      RecomputeActiveFilters();
      BuildFilterBitmap();
      Resync();
    });
  });
}

void TNOXLocalCursor::ActivateFilter(int32_t FilterHandle) {
  Logged(fcActivateFilter, [&] {
    AsFilterError(*this, [&] {
      SynchronizeWithTable();
      SettleKeyProbe();
      const size_t Layer = size_t(FFilterLayer - 1);
      TNOXLocalFilters& Filters = *FUserFilters[Layer];
      TNOXLocalFilter& Filter = Filters.Validate(FilterHandle);
      Filter.SetActive(true);
      FActiveFilters = true;
      TNOXStorageSessionManager& Session = this->Session();
      Session.StartProgress();
      try {
        RefreshBitCount();
        if (Filter.Dependencies())
          Filters.EvaluateFrom(Filter.Position(), FFilterBitmap->BitCount(), FActiveIndexes[Layer]);
        else
          Filters.Evaluate(Filter, FFilterBitmap->BitCount(), FActiveIndexes[Layer]);
      } catch (...) {
        // A filter whose evaluation failed is not left half built and active.
        Session.EndProgress();
        Filter.SetActive(false);
        RecomputeActiveFilters();
        BuildFilterBitmap();
        throw;
      }
      Session.EndProgress();
      FUserFilterExecutionTime = Session.TotalProgressTime() / 1000.0;
      BuildFilterBitmap(&Filter);
      Resync();
    });
  });
}

void TNOXLocalCursor::DeactivateFilter(int32_t FilterHandle) {
  Logged(fcDeactivateFilter, [&] {
    AsFilterError(*this, [&] {
      SettleKeyProbe();
      const size_t Layer = size_t(FFilterLayer - 1);
      TNOXLocalFilters& Filters = *FUserFilters[Layer];
      TNOXLocalFilter& Filter = Filters.Validate(FilterHandle);
      if (Filter.Active()) {
        RefreshBitCount();
        WithdrawFilter(Filters, Filter, FFilterBitmap->BitCount(), FActiveIndexes[Layer]);
        RecomputeActiveFilters();
      }
      BuildFilterBitmap();
      Resync();
    });
  });
}

}  // namespace nox
