// Cursor filters and filter lists.
//
// A local cursor decides which rows are visible through filters. Each filter owns one sparse row
// bitmap: bit N set means row number N of the rows file passes the filter. Filters sit in filter
// lists (TNOXLocalFilters), two per filter layer of the cursor (query filters and user filters),
// and the cursor ANDs the bitmaps of the active filters of every layer into its own filter bitmap.
//
// Kinds of filter (execution type in brackets; lists keep them ordered by it):
//   TNOXRangeFilter [0]      rows whose key in an index lies between a start and an end key
//   TNOXExprFilter [1]       rows for which a Boolean expression is TRUE (TNOXQueryFilter: a query's
//                            or view's condition, sharing the query's tokens)
//   TNOXExprRangeFilter [2]  the key range spanned by the rows of a given bitmap
//   TNOXSeqRangeFilter [3]   rows at sequence numbers Start..End of an index
// Optimise types: 0 the condition is evaluated row by row, 1 part of it is served by indexes, 2 all
// of it is (the bitmap then does not depend on other filters). A filter that is not fully served
// only examines the rows that the filters before it let through (Evaluate hands it their
// intersection under the upper operator AND).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "noxbitmap.h"
#include "noxnavigate.h"
#include "noxrowsetfile.h"

namespace nox {

class TNOXContainedIndexKeyValues;
class TNOXEvaluatorContext;
class TNOXExprToken;
class TNOXFilterExpr;
class TNOXFilterIndexNavigator;
class TNOXFilterRowsetNavigator;
class TNOXQueryFilterExpr;
class TNOXLocalCursor;
class TNOXRowValues;
class TNOXStorageEvaluator;
class TNOXVirtualTableManager;

// Execution types of filters.
inline constexpr int32_t fetRange = 0;
inline constexpr int32_t fetExpr = 1;
inline constexpr int32_t fetExprRange = 2;
inline constexpr int32_t fetSeqRange = 3;
// Optimise types.
inline constexpr int32_t fotNone = 0;
inline constexpr int32_t fotPartial = 1;
inline constexpr int32_t fotIndex = 2;
// Upper operators of a bitmap build: how the build's result combines with the bitmap it is given.
inline constexpr int32_t fuoNone = 0;
inline constexpr int32_t fuoOr = 1;
inline constexpr int32_t fuoAnd = 2;

// Trunc(SetBits x 100 / BitCount), in 64 bits (the product overflows 32 bits on large tables); 0
// for a BitCount below 1.
int64_t FilterRowPercentage(int64_t SetBits, int32_t BitCount);

// The state every cursor filter shares, and the row-by-row upkeep of its bitmap.
class TNOXLocalFilter : public TNOXFilter {
public:
  explicit TNOXLocalFilter(TNOXLocalCursor* OwnerCursor);
  ~TNOXLocalFilter() override;
  TNOXLocalFilter(const TNOXLocalFilter&) = delete;
  TNOXLocalFilter& operator=(const TNOXLocalFilter&) = delete;

  TNOXLocalCursor* Cursor() const { return FCursor; }
  TNOXSparseBitmap& Bitmap() const { return *FBitmap; }
  int32_t Position() const { return FPosition; }
  bool Dependencies() const { return FDependencies; }
  bool Active() const { return FActive; }
  int32_t ExecutionType() const { return FExecutionType; }
  int32_t OptimizeType() const { return FOptimizeType; }
  void SetOptimizeType(int32_t Value) { FOptimizeType = Value; }

  // Passes a progress report to the session; answers whether to continue.
  virtual bool Progress(int32_t PercentDone);
  // No change when equal; deactivating clears the bitmap.
  virtual void SetActive(bool Value);
  virtual void SetPosition(int32_t Value) { FPosition = Value; }
  virtual void SetDependencies(bool Value) { FDependencies = Value; }
  // Readies the filter for the index IndexNumber (-1 none); nothing here.
  virtual void Prepare(int32_t IndexNumber);
  // Gives up what Prepare made; nothing here.
  virtual void Unprepare();
  // Decides which parts of the filter indexes serve; nothing here.
  virtual void Optimize();
  // Merges Source into this filter; nothing here.
  virtual void Assign(TNOXLocalFilter& Source);
  // Rebuilds the bitmap; under UpperOperator fuoAnd only the rows whose bits are set are examined.
  virtual void Update(int32_t UpperOperator, int32_t IndexNumberToUse) = 0;
  // Whether row values pass the filter; true here.
  virtual bool CheckRow(TNOXRowValues& RowValues);
  // Raises the bit count to RowNumber when below, then sets or clears the row's bit by CheckRow.
  virtual void ValidateRow(int32_t RowNumber, TNOXRowValues& RowValues);
  // Raises the bit count when needed and sets the row's bit.
  virtual void UpdateRow(int32_t RowNumber, TNOXRowValues& RowValues);
  // Raises the bit count when needed and clears the row's bit.
  virtual void DeleteRow(int32_t RowNumber);

  // The filter's row-order navigator, made on first use.
  TNOXFilterRowsetNavigator& GetRowsetNavigator();
  // The filter's navigator of index IndexNumber, made on first use (its index number is set anew).
  TNOXFilterIndexNavigator& GetIndexNavigator(int32_t IndexNumber);

protected:
  TNOXLocalFilter(TNOXLocalCursor* OwnerCursor, int32_t ExecutionType, int32_t OptimizeType);
  // The table manager the cursor reads.
  TNOXVirtualTableManager& TableManager() const;
  // Grows the bit count to RowNumber when it is below.
  void CoverRow(int32_t RowNumber);

private:
  TNOXLocalCursor* FCursor;
  int32_t FPosition = 0;
  bool FDependencies = false;
  bool FActive = false;
  std::unique_ptr<TNOXSparseBitmap> FBitmap;
  int32_t FExecutionType;
  int32_t FOptimizeType;
  std::unique_ptr<TNOXFilterRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TNOXFilterIndexNavigator>> FIndexNavigators;
};

// The rows whose key in an index lies between a start key and an end key, both inclusive.
class TNOXRangeFilter : public TNOXLocalFilter {
public:
  explicit TNOXRangeFilter(TNOXLocalCursor* OwnerCursor);
  ~TNOXRangeFilter() override;

  bool Prepared() const { return FPrepared; }
  int32_t IndexNumber() const { return FIndexNumber; }
  // Start and end keys hold a merged range.
  bool Assigned() const { return FAssigned; }
  // The keys; Prepare makes them.
  TNOXContainedIndexKeyValues& StartKeyValues() const { return *FStartKeyValues; }
  TNOXContainedIndexKeyValues& EndKeyValues() const { return *FEndKeyValues; }

  // Deactivating also forgets a merged range.
  void SetActive(bool Value) override;
  // Makes the two key buffers for IndexNumber once (again when the index differs).
  void Prepare(int32_t IndexNumber) override;
  // Frees the key buffers.
  void Unprepare() override;
  // Takes an active range filter: the first one's keys and bitmap; later ones widen the keys and
  // AND their bitmaps in (keys span all merged ranges, the bitmap is their intersection).
  void Assign(TNOXLocalFilter& Source) override;
  // Walks the index from the start key to the end key, marking each entry's row.
  void Update(int32_t UpperOperator, int32_t IndexNumberToUse) override;
  // The base's answer, then the cursor's key comparison with the range.
  bool CheckRow(TNOXRowValues& RowValues) override;
  // Sets the bit, then clears it when the cursor's key comparison refuses the row.
  void UpdateRow(int32_t RowNumber, TNOXRowValues& RowValues) override;

protected:
  TNOXRangeFilter(TNOXLocalCursor* OwnerCursor, int32_t ExecutionType, int32_t OptimizeType);

private:
  bool FPrepared = false;
  int32_t FIndexNumber = -1;
  bool FAssigned = false;
  std::unique_ptr<TNOXContainedIndexKeyValues> FStartKeyValues;
  std::unique_ptr<TNOXContainedIndexKeyValues> FEndKeyValues;
};

// The key range spanned by the rows of a given bitmap (a very selective expression result).
class TNOXExprRangeFilter : public TNOXRangeFilter {
public:
  explicit TNOXExprRangeFilter(TNOXLocalCursor* OwnerCursor);
  // Keeps the lowest and highest key of the non-deleted rows whose bits are set as start and end key.
  void Update(int32_t UpperOperator, int32_t IndexNumberToUse) override;
};

// The rows at sequence numbers StartSequenceNumber..EndSequenceNumber of an index.
class TNOXSeqRangeFilter : public TNOXRangeFilter {
public:
  explicit TNOXSeqRangeFilter(TNOXLocalCursor* OwnerCursor);

  int32_t StartSequenceNumber() const { return FStartSequenceNumber; }
  int32_t EndSequenceNumber() const { return FEndSequenceNumber; }
  void SetSequenceNumbers(int32_t StartNumber, int32_t EndNumber);
  // The cursor builds the bitmap and the keys.
  void Update(int32_t UpperOperator, int32_t IndexNumberToUse) override;

private:
  int32_t FStartSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
};

// The rows for which a Boolean expression is TRUE.
class TNOXExprFilter : public TNOXLocalFilter {
public:
  // Evaluates in its own context on ContextToUse's database manager and current table; progress
  // that the evaluation reports goes to the session through Progress.
  TNOXExprFilter(TNOXLocalCursor* OwnerCursor, const TNOXEvaluatorContext& ContextToUse);
  ~TNOXExprFilter() override;

  TNOXFilterExpr& Expr() const { return *FExpr; }
  TNOXStorageEvaluator& Evaluator() const { return *FEvaluator; }
  TNOXEvaluatorContext& Context() const { return *FContext; }

  // Initialises the evaluator on the tokens in the filter's context.
  void Prepare(int32_t IndexNumber) override;
  // Resets the evaluator's state of the tokens when the expression owns them.
  void Unprepare() override;
  // Optimises the expression; the filter's optimise type becomes the optimised root's.
  void Optimize() override;
  // BuildBitmap of the whole condition.
  void Update(int32_t UpperOperator, int32_t IndexNumberToUse) override;
  // Evaluates the condition on the row; TRUE passes.
  bool CheckRow(TNOXRowValues& RowValues) override;
  // Sets the bit, evaluates, clears the bit unless TRUE.
  void UpdateRow(int32_t RowNumber, TNOXRowValues& RowValues) override;
  // Builds Token's rows into Bitmap under UpperOperator, in the filter's evaluator context.
  void BuildBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator);
  // Right after an Update: when a conjunct of the condition (reached through index-served ANDs)
  // is an equality that index IndexNumber served and that pins one key (see the index navigator's
  // LoadEqualityRange), Range's keys become it and True is answered; every row the update left
  // set lies on that key, so no row is read to find the range.
  bool LoadEqualityRange(TNOXRangeFilter& Range, int32_t IndexNumber);
  // Whether the whole condition is one index-served equality whose rows CollectKeyRows gathers: a
  // column that is the only field of an ascending integer index, against an integer operand; with
  // ActiveIndex >= 0 only when that index serves it.
  bool IsKeyProbe(int32_t ActiveIndex);
  // For a key probe: evaluates the operand in the filter's context and answers the rows the
  // condition selects among rows 1..BitCount (the rows Update would set), ascending in Rows; -1
  // when they do not fit. From the filter's second probe on, the rows of a value probed before are
  // answered again without an index walk while the table's update counter and BitCount are what
  // they were then; nothing is remembered or answered while the table holds this session's
  // uncommitted changes (a rollback gives their counter values back), nor when the probed index is
  // unique and is the cursor's active index.
  int32_t CollectKeyRows(std::span<int32_t> Rows, int32_t BitCount);
  // The key a key probe of this condition looks up when its operand is a column of another table
  // (a join's outer column, read as CollectKeyRows reads it); False for any other operand and for
  // a NULL.
  bool OuterColumnKey(int64_t& Key);
  // The row the condition is being tested on while a test runs, else nullptr: a sub-query of the
  // condition that reads the filtered table means this row, not the table's current one.
  TNOXRowValues* TestedRow() const;

protected:
  // A query filter's expression shares the query's tokens.
  TNOXExprFilter(TNOXLocalCursor* OwnerCursor, const TNOXEvaluatorContext& ContextToUse, bool QueryFilter);

private:
  // BuildBitmap inside the context it pushed (recursive over AND and OR).
  void BuildTokenBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator);
  // A condition without column references: FALSE clears every bit, TRUE sets every non-deleted row.
  void BuildConstantBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator);
  // Every non-deleted row (ANDed in under fuoAnd): through the primary or first index, else the rows.
  void BuildNonDeletedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator);
  void BuildAndBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator);
  void BuildOrBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator);
  // The row scan of Token.
  void ScanRows(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, int32_t UpperOperator);

  // The rows of one probed key.
  struct TKeyRows {
    std::array<int32_t, 8> Rows;
    int32_t Count;
  };
  // Probed keys and their rows in one open-addressed table: a probe of a known key costs one
  // multiply and (mostly) one slot read, and nothing is allocated per key.
  class TKnownKeys {
  public:
    size_t Count() const { return FCount; }
    // The rows remembered for Key, or nullptr.
    const TKeyRows* Find(int64_t Key) const;
    // Remembers Rows for Key, which Find did not know.
    void Add(int64_t Key, const TKeyRows& Rows);
    // Forgets every key (the slots stay for the next keys).
    void Clear();

  private:
    struct TSlot {
      int64_t Key = 0;
      TKeyRows Rows{};
      bool Used = false;
    };
    size_t SlotOf(int64_t Key) const;
    // Doubles the slots (64 at first) and places every key again.
    void Grow();

    std::vector<TSlot> FSlots;
    size_t FCount = 0;
    int FShift = 64;
  };
  // The remembered rows of probed keys (at most this many keys), and the update counter and bit
  // count they hold for.
  static constexpr size_t MaxKnownKeys = 4096;
  TKnownKeys FKnownKeys;
  int32_t FKnownKeysCounter = 0;
  int32_t FKnownKeysBitCount = 0;
  bool FProbedBefore = false;

  std::unique_ptr<TNOXFilterExpr> FExpr;
  TNOXStorageEvaluator* FEvaluator;
  std::unique_ptr<TNOXEvaluatorContext> FContext;
  // The evaluator's context that a running test of the condition pushed; nullptr between tests.
  TNOXEvaluatorContext* FTestContext = nullptr;
};

// A query's or view's condition; its expression shares the query's tokens unless it copies them.
class TNOXQueryFilter : public TNOXExprFilter {
public:
  TNOXQueryFilter(TNOXLocalCursor* OwnerCursor, const TNOXEvaluatorContext& ContextToUse);

  TNOXQueryFilterExpr& QueryExpr() const;
};

// An ordered list of filters of one layer.
class TNOXLocalFilters {
public:
  explicit TNOXLocalFilters(TNOXLocalCursor* OwnerCursor);
  ~TNOXLocalFilters();
  TNOXLocalFilters(const TNOXLocalFilters&) = delete;
  TNOXLocalFilters& operator=(const TNOXLocalFilters&) = delete;

  int32_t Count() const { return int32_t(FFilters.size()); }
  TNOXLocalFilter& Filter(int32_t Index) const { return *FFilters[size_t(Index)]; }
  int32_t LastHandle() const { return FLastHandle; }
  // Handles continue after Value (a list restored with its handles, tests of the wrap-around).
  void SetLastHandle(int32_t Value) { FLastHandle = Value; }
  // Some filter of the list is active.
  bool Active() const;

  // Takes Filter with the next free handle, after the last filter of no greater execution type;
  // with SetDependencies ahead of the filters of its execution type that indexes serve less.
  void Add(std::unique_ptr<TNOXLocalFilter> Filter, bool SetDependencies);
  // Removes and frees Filter.
  void Delete(TNOXLocalFilter& Filter);
  void DeleteAll();
  // The filter of FilterHandle with its position and dependencies refreshed; raises the cursor's
  // filter error "Filter not found" when the list has none.
  TNOXLocalFilter& Validate(int32_t FilterHandle);
  // Marks Filter dependent when an active filter at or after it is not fully index-served.
  void SetDependencies(TNOXLocalFilter& Filter);
  // Rebuilds Filter's bitmap over BitCount rows (nothing when inactive or BitCount < 1); a filter
  // that indexes do not fully serve starts from the intersection of the active filters before it.
  void Evaluate(TNOXLocalFilter& Filter, int32_t BitCount, int32_t IndexNumber);
  // Evaluate for each filter from StartPosition on.
  void EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber);
  // Folds the active filters into FilterBitmap (copying the first when FoundActive is false); range
  // filters are merged into BoundingRangeFilter and set FoundRange, the others set FoundExpr.
  void Build(TNOXSparseBitmap& FilterBitmap, TNOXRangeFilter& BoundingRangeFilter, bool& FoundExpr,
             bool& FoundRange, bool& FoundActive);
  // Every active filter passes the row.
  bool CheckRow(TNOXRowValues& RowValues);
  // ValidateRow and DeleteRow of every active filter.
  void ValidateRow(int32_t RowNumber, TNOXRowValues& RowValues);
  void DeleteRow(int32_t RowNumber);
  // The position of Filter in the list, -1 when absent.
  int32_t IndexOf(const TNOXLocalFilter& Filter) const;

private:
  // The next handle after FLastHandle that no filter of the list holds (after 2147483647: 1).
  int32_t NextHandle();
  bool HandleInUse(int32_t Handle) const;

  TNOXLocalCursor* FCursor;
  int32_t FLastHandle = 0;
  std::vector<std::unique_ptr<TNOXLocalFilter>> FFilters;
};

// The rows-file navigator of one filter: row scans that build bitmaps.
class TNOXFilterRowsetNavigator : public TNOXRowsetNavigator {
public:
  TNOXFilterRowsetNavigator(TNOXLocalFilter* OwnerFilter, TNOXRowsetManager* RowsetManager, TNOXColumns* Columns);
  ~TNOXFilterRowsetNavigator() override;

  // Evaluates Token on rows in the evaluator's current context: under fuoAnd only the rows whose
  // bits are set (failing and deleted ones cleared), otherwise every row (passing ones set).
  // Restarts when the rows file reports a change by another writer.
  void BuildUnoptimizedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator, TNOXExprToken& Token,
                              TNOXStorageEvaluator& Evaluator);
  // The lowest and highest key on IndexNumber of the non-deleted rows whose bits are set in
  // Filter's bitmap become its start and end keys.
  void BuildUnoptimizedRangeBitmap(TNOXRangeFilter& Filter, int32_t IndexNumber);
  // Under fuoAnd clears the bits of deleted rows among the set bits; otherwise sets exactly the
  // bits of the non-deleted rows.
  void BuildNonDeletedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator);

private:
  // Calls Visit (row number, row values) for each non-deleted row whose bit is set (Selected) or
  // for every row (not Selected); Visit answers whether to keep the bit. Answers false when the
  // rows file changed on the way.
  template <class F>
  bool VisitRows(TNOXSparseBitmap& Bitmap, bool Selected, F&& Visit);
  // The walk of VisitRows: Decide(row number, read-ahead, last row, Keep) for each row whose bit is
  // set (Selected) or for every row, setting Keep for the bit. Decide answers how many rows it
  // decided: its own, and in a walk over every row (where the last row it may take is not its own)
  // the ones after it, whose bits it sets itself; 0 (the rows file changed on the way) ends the
  // walk with False.
  template <class F>
  bool WalkRows(TNOXSparseBitmap& Bitmap, bool Selected, F&& Decide);
  // Reads row Number (with ReadAhead) into the current row and sets Keep to Visit's answer on it,
  // False for a deleted row; False when the rows file changed on the way.
  template <class F>
  bool VisitRow(int32_t Number, int32_t ReadAhead, F&& Visit, bool& Keep);

  TNOXLocalFilter* FFilter;
  std::unique_ptr<TNOXRowsetRowValues> FScanValues;
};

}  // namespace nox
