// The query manager's build of a result table: the scan of the driver table and its joins, one
// builder per result shape (table-less, grouped, distinct, COUNT/MIN/MAX from the driver, other
// single-row, plain with the RANGE stop), the duplicate search on "__Distinct" and the merge of a
// set operation's partner rows.
//
// The result table is written through a cursor of its own (the build cursor) and its row buffers
// (the working rows); the evaluator sees the working row as the context's result row values, so
// that aggregates accumulate into it and select-column references read it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "noxcollation.h"
#include "noxcursornav.h"
#include "noxcursorvalue.h"
#include "noxerror.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxfilters.h"
#include "noxindexedcursor.h"
#include "noxindexes.h"
#include "noxindexkey.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxnavigate.h"
#include "noxquerymgr.h"
#include "noxresultsort.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxvalue.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

// Whether Condition is true (NULL is not).
bool ConditionHolds(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& Condition) {
  Evaluator.EvaluateToken(Condition);
  const TNOXValue& Value = *Condition.Value();
  return !Value.Null() && Value.AsBoolean();
}

}  // namespace

bool ConditionsHold(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken* Clause) {
  for (int32_t i = 0; i < ItemCount(Clause); ++i)
    if (!ConditionHolds(Evaluator, *Clause->Argument(i))) return false;
  return true;
}

namespace {

// The select item a select-column reference stands for (its bound column's position).
int32_t SelectColumnIndex(const TNOXExprToken& Reference) {
  return Reference.SourceToken() != nullptr ? Reference.SourceToken()->Position() : Reference.Position();
}

// The aggregate a select item is (COUNT, MIN, MAX, ...), or nullptr.
const TNOXExprToken* ItemAggregate(const TNOXExprToken& Item) {
  const TNOXExprToken* Expression = Item.Argument(0);
  return Expression != nullptr && Expression->TokenType() == ttFUNCREF ? Expression : nullptr;
}

// The values of the working row: they tell aggregate references which result row they
// accumulate into (Key), so that each group keeps a DISTINCT value set of its own.
class TNOXResultRowValues final : public TNOXCursorRowValues, public TNOXAggregateRowKeySource {
public:
  TNOXResultRowValues(TNOXCursorRow& OwnerRow, const int32_t& Key)
      : TNOXCursorRowValues(&OwnerRow, &OwnerRow.Cursor()->Columns(), false), FKey(Key) {}
  int32_t AggregateRowKey() override { return FKey; }

private:
  const int32_t& FKey;
};

// The working row of a build, with the values above.
class TNOXResultRow final : public TNOXCursorRow {
public:
  TNOXResultRow(TNOXCursor& Owner, const int32_t& Key) : TNOXCursorRow(&Owner, false) {
    ReplaceValues(std::make_unique<TNOXResultRowValues>(*this, Key));
  }
  // Made here, never by a cursor's CreateRow: no cursor takes it back, a plain allocation.
  static void* operator new(std::size_t Size) { return ::operator new(Size); }
  static void operator delete(void* Row) { ::operator delete(Row); }
};

}  // namespace

// ---- frame ----------------------------------------------------------------------------------------------

bool TNOXQueryManager::BuildResult(bool ShowProgress) {
  OpenBuildCursor();
  FResultTableManager->BeginBatchUpdate();
  bool Continue = true;
  // Until the build completes the result is incomplete: a failed or stopped build (also a
  // continued one) is built again from the first row, never resumed past rows it did not take.
  FResultCreated = false;
  FRowsInKeyOrder = false;
  try {
    if (FContinuingResult && !DriverStillPositioned()) {
      // The driver lost its place: the result is built again from the first row.
      FContinuingResult = false;
      FBuildCursor->Empty(true);
    }
    FDeferredIndexes = DeferResultIndexes();
    CreateWorkingRows();
    TNOXEvaluatorContext BuildContext = *FContext;
    BuildContext.FResultRowValues = FResultRowValues;
    BuildContext.FResultSelectList = FTokens->Argument(kQuerySelectList);
    TNOXEvaluatorContextScope Scope(FEvaluator, BuildContext);
    if (!FContinuingResult) {
      OpenSourceTables();
      FRowsVisited = 0;
      FDistinctRowsVisited = 0;
      FLastDriverRow = 0;
    }
    FScanExhausted = true;
    if (FNoTableResult)
      Continue = BuildNoTableResult();
    else if (FGroupedResult)
      Continue = BuildGroupedResult(ShowProgress);
    else if (FDistinctResult)
      Continue = BuildDistinctResult(ShowProgress);
    else if (FSingleRowResult && FFunctionResult && FunctionShortcutAllowed())
      Continue = BuildFunctionResult();
    else if (FSingleRowResult)
      Continue = BuildSingleRowResult(ShowProgress);
    else
      Continue = BuildPlainResult(ShowProgress);
    if (Continue) {
      // Complete only with the partner's rows merged: a failed merge leaves it to be built again.
      if (FMergedResult) MergePartner();
      FResultCreated = true;
      // A scan that reached the driver's end holds every row: no later range continues it.
      FLastMaxRows = FScanExhausted ? -1 : FEndRange;
    }
    if (FGenerateExecutionPlan && !FMergedInputResult) WriteIOStatistics(FRowsVisited);
  } catch (...) {
    // The rows written so far get their keys, so the table never holds rows its indexes miss.
    RunIgnoringFailure([&] { BuildDeferredIndexes(); });
    ReleaseDriver();
    FreeWorkingRows();
    RunIgnoringFailure([&] { FResultTableManager->EndBatchUpdate(); });
    throw;
  }
  ReleaseDriver();
  FreeWorkingRows();
  FResultTableManager->EndBatchUpdate();
  return Continue;
}

void TNOXQueryManager::HoldDriverStill() {
  TNOXCursorValue* Driver = FCallsFunctions ? DriverValue() : nullptr;
  TNOXLocalCursor* Cursor = Driver != nullptr ? Driver->Cursor() : nullptr;
  if (Cursor == nullptr || Cursor->Static()) return;
  Cursor->SetStatic(true);
  FStaticDriver = Cursor;
}

void TNOXQueryManager::ReleaseDriver() noexcept {
  if (FStaticDriver == nullptr) return;
  TNOXLocalCursor* Cursor = FStaticDriver;
  FStaticDriver = nullptr;
  RunIgnoringFailure([&] { Cursor->SetStatic(false); });
}

void TNOXQueryManager::CreateWorkingRows() {
  FResultRowKey = 1;
  FResultRow = std::make_unique<TNOXResultRow>(*FBuildCursor, FResultRowKey);
  FResultRowValues = &FResultRow->Values();
  // A value longer than its result column is cut, as the column's type says, not refused.
  FResultRowValues->SetRaiseTruncationErrors(false);
  FResultCompareRow = FBuildCursor->CreateRow(false);
  FResultCompareRowValues = &FResultCompareRow->Values();
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  FItemRefersToSelectColumns.assign(size_t(ItemCount(SelectList)), false);
  for (int32_t i = 0; i < ItemCount(SelectList); ++i)
    FItemRefersToSelectColumns[size_t(i)] = ContainsSelectColumnRef(SelectList->Argument(i)->Argument(0));
}

void TNOXQueryManager::FreeWorkingRows() noexcept {
  // The DISTINCT and LIST value lists kept per result row serve this build only: the next run
  // starts without them, and one with fewer groups keeps none of this run's.
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
    const TNOXExprToken* Expression = SelectList->Argument(i)->Argument(0);
    if (Expression != nullptr && HasAggregateValue(*Expression) && Expression->Value() != nullptr)
      static_cast<TNOXAggregateFunctionReferenceValue*>(Expression->Value())->FreeValueLists();
  }
  FResultKeyValues.reset();
  FResultCompareRowValues = nullptr;
  FResultCompareRow.reset();
  FResultRowValues = nullptr;
  FResultRow.reset();
}

TNOXTableManager* TNOXQueryManager::DeferResultIndexes() {
  if (FNoTableResult || FGroupedResult || FDistinctResult || FSingleRowResult || FContinuingResult) return nullptr;
  auto* Manager = dynamic_cast<TNOXTableManager*>(FResultTableManager);
  if (Manager == nullptr || !Manager->PrivateResultTable() || Manager->GetRowCount() != 0) return nullptr;
  TNOXIndexes& Indexes = FResultTable->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i)
    if (Indexes.GetIndex(i)->UniqueKeys() || Indexes.GetIndex(i)->IndexType() == itText) return nullptr;
  // A build cursor on an index would look each new row up in it: the cursor of an earlier build
  // makes way for one in row order.
  if (FBuildCursor->GetActiveIndex() >= 0) {
    CloseBuildCursor();
    OpenBuildCursor();
  }
  return Manager->DeferIndexKeys() ? Manager : nullptr;
}

std::unique_ptr<TNOXResultRowSorter> TNOXQueryManager::ResultRowSorter() {
  // Only the row order of an ordered result read on its order index is free: a merged, ranged or
  // unordered result, and one read in row order, keep the rows in the order the scan found them.
  if (FDeferredIndexes == nullptr || !FSortResultRows || !FOrderedResult || FMergedResult || FMergedInputResult ||
      FRangedResult)
    return nullptr;
  const int32_t OrderIndex = ResultIndexNumber(u"__OrderBy");
  if (OrderIndex < 0) return nullptr;
  return TNOXResultRowSorter::For(*FDeferredIndexes, OrderIndex, *FResultRow);
}

void TNOXQueryManager::WriteSortedRows(TNOXResultRowSorter& Sorter, bool MergeKeys) {
  int64_t Rows = 0;
  // The rows come in key order with their keys. The only run's keys go into the order index right
  // after their rows, each past the key before it, instead of being built, gathered and sorted
  // again; the keys of several runs are merged once every run is written (BuildDeferredIndexes),
  // so that none goes in among the keys of another run, from the sorter's records where those are
  // kept.
  FDeferredIndexes->SupplyDeferredIndexKeys(Sorter.IndexNumber());
  // The first row goes in through the build cursor, with every check an insert makes, and begins
  // the build's batch. Where the sorter keeps the rows as the table stores them and the table
  // needs nothing of the per-row layers, the others are stored as those images, without being
  // loaded into the working row.
  bool Images = false;
  const int32_t ValueBytes = FResultRow->BufferStream().Size() - RowHeaderSize;
  const auto WriteRow = [&] {
    if (Images) {
      FDeferredIndexes->AppendRowImage(Sorter.DrainedValues(), ValueBytes);
      return;
    }
    Sorter.LoadDrainedRow(*FResultRow);
    FBuildCursor->InsertStaying(*FResultRow);
    Images = Rows == 0 && Sorter.RowsAsStored() && !FBuildCursor->Constrained() &&
             !FBuildCursor->GetFiltersInEffect() && FDeferredIndexes->AppendsRowImages();
  };
  const auto AfterRow = [&] {
    FDeferredIndexes->InsertFullDeferredKeys();
    if (++Rows % ResultFlushInterval == 0) FResultTableManager->FlushBatchUpdate();
  };
  if (MergeKeys) {
    Sorter.DrainRows([&] {
      WriteRow();
      FDeferredIndexes->MergeLastRowKey(Rows == 0, &Sorter.Keys());
      AfterRow();
    });
    return;
  }
  Sorter.Drain([&](TNOXKeyValues& Key, bool SameKey) {
    WriteRow();
    FDeferredIndexes->InsertLastRowKey(Key, Rows > 0, SameKey);
    AfterRow();
  });
}

void TNOXQueryManager::BuildDeferredIndexes() {
  if (FDeferredIndexes == nullptr) return;
  TNOXTableManager* Manager = FDeferredIndexes;
  FDeferredIndexes = nullptr;
  Manager->BuildDeferredIndexes();
}

bool TNOXQueryManager::DriverStillPositioned() const {
  TNOXCursorValue* Driver = DriverValue();
  return Driver != nullptr && Driver->Cursor() != nullptr && FLastDriverRow > 0 &&
         Driver->Cursor()->GetRowNumber() == FLastDriverRow;
}

int32_t TNOXQueryManager::ResultIndexNumber(StringView Name) const {
  TNOXIndexes& Indexes = FResultTable->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i)
    if (SameTextIgnoreCase(Indexes.GetIndex(i)->GetName(), Name)) return i;
  return -1;
}

void TNOXQueryManager::UseResultIndex(StringView Name) {
  const int32_t Number = ResultIndexNumber(Name);
  if (Number < 0) return;
  FResultIndex = Number;
  FBuildCursor->SetActiveIndex(Number);
}

void TNOXQueryManager::SelectOrderIndex() { UseResultIndex(u"__OrderBy"); }

// ---- the scan -------------------------------------------------------------------------------------------

bool TNOXQueryManager::RowQualifies() { return ConditionsHold(FEvaluator, FTokens->Argument(kQueryWhere)); }

bool TNOXQueryManager::ScanSource(bool ShowProgress, const std::function<bool()>& OnRow) {
  TNOXCursorValue& Driver = *DriverValue();
  TNOXLocalCursor& DriverCursor = *Driver.Cursor();
  TNOXLocalSessionManager& Session = FEvaluator.Session();
  const int32_t DriverRowCount = DriverCursor.GetRowCount();
  bool Continue = true;
  bool Found = FContinuingResult ? Driver.NextRow(false, Continue) : Driver.FirstRow(false, Continue);
  while (Found && Continue) {
    CountDriverRow(DriverCursor.GetRowNumber());
    if (RowQualifies() && !OnRow()) {
      FScanExhausted = false;
      return true;
    }
    if (ShowProgress) {
      Continue = ProgressGoesOn(Session, DriverRowCount);
      if (!Continue) break;
    }
    Found = Driver.NextRow(false, Continue);
  }
  FScanExhausted = !Found;
  return Continue;
}

void TNOXQueryManager::CountDriverRow(int32_t RowNumber) {
  ++FRowsVisited;
  if (RowNumber != FLastDriverRow) {
    ++FDistinctRowsVisited;
    FLastDriverRow = RowNumber;
  }
}

bool TNOXQueryManager::ProgressGoesOn(TNOXLocalSessionManager& Session, int32_t DriverRowCount) {
  const int64_t Visited = FDistinctRowsVisited;
  if (DriverRowCount != FPercentOf || Visited < FPercentFrom || Visited >= FPercentUntil) {
    FPercentOf = DriverRowCount;
    FPercentFrom = Visited;
    if (DriverRowCount > 0) {
      // The share visited, rounded half up, in integers (no floating-point rounding per row); it
      // rises at the first count V with 200 V + Rows >= 2 Rows (FPercent + 1).
      const int64_t Rows = DriverRowCount;
      FPercent = static_cast<int32_t>((200 * Visited + Rows) / (2 * Rows));
      FPercentUntil = (Rows * (2 * int64_t{FPercent} + 1) + 199) / 200;
    } else {
      FPercent = 100;
      FPercentUntil = std::numeric_limits<int64_t>::max();
    }
  }
  return Session.CheckProgressInterval(FPercent);
}

void TNOXQueryManager::AfterRowWritten() {
  // A run of deferred keys that reached the memory bound goes in here, outside the row's
  // operation, where the batch may be written as the run's index pages fill.
  if (FDeferredIndexes != nullptr) FDeferredIndexes->InsertFullDeferredKeys();
  if (FRowsVisited % ResultFlushInterval == 0) FResultTableManager->FlushBatchUpdate();
}

// ---- evaluating into the working row --------------------------------------------------------------------

namespace {

// Whether Value is Target, or an aggregate that accumulates into Target (its column of the working
// row, which the evaluator context shows): then nothing is left to copy.
bool ValueIsTarget(const TNOXExprToken& Expression, TNOXValue& Value, const TNOXValue& Target) {
  if (&Value == &Target) return true;
  if (!HasAggregateValue(Expression)) return false;
  return &static_cast<TNOXAggregateFunctionReferenceValue&>(Value).GetReferencedValue() == &Target;
}

}  // namespace

void TNOXQueryManager::EvaluateItem(int32_t Index) {
  TNOXExprToken& Item = *FTokens->Argument(kQuerySelectList)->Argument(Index);
  TNOXExprToken& Expression = *Item.Argument(0);
  FEvaluator.EvaluateToken(Expression);
  TNOXValue& Target = (*FResultRowValues)[Index + 1];
  if (!ValueIsTarget(Expression, *Expression.Value(), Target)) Target.Assign(*Expression.Value());
}

void TNOXQueryManager::EvaluateSelectItems(bool SkipSelectColumnRefs) {
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
    if (SkipSelectColumnRefs && FItemRefersToSelectColumns[size_t(i)]) continue;
    EvaluateItem(i);
  }
}

void TNOXQueryManager::InsertResultRow() { FBuildCursor->Insert(*FResultRow); }

// ---- shapes ---------------------------------------------------------------------------------------------

bool TNOXQueryManager::BuildNoTableResult() {
  FResultRow->Initialize();
  if (FSingleRowResult) {
    const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
    for (int32_t i = 0; i < ItemCount(SelectList); ++i)
      if (!ContainsAggregate(SelectList->Argument(i)->Argument(0)) &&
          !ContainsSelectColumnRef(SelectList->Argument(i)->Argument(0)))
        EvaluateItem(i);
  } else {
    EvaluateSelectItems(false);
  }
  InsertResultRow();
  SelectOrderIndex();
  if (FSingleRowResult) FinishGroups();
  return true;
}

namespace {

// How a group key column hashes, so that values the key's Compare finds equal hash alike: scalars by
// their stored form, text of the engine's code order by its characters without trailing blanks
// (upper-cased when the collation ignores case). Floats (NaN, signed zero) and text of a locale's
// collation have no such hash.
enum class TKeyHashing : uint8_t { Scalar, Text, TextIgnoringCase, None };

TKeyHashing KeyHashing(const TNOXValue& Value, uint32_t Collation) {
  const int32_t Type = Value.DataType();
  if (Type >= dtBoolean && Type <= dtDayTimeInterval && Type != dtFloat) return TKeyHashing::Scalar;
  if (Type != dtChar || (Collation & ~CollationFlagsMask) != 0) return TKeyHashing::None;
  return CollationHasFlag(Collation, CollationCaseInsensitiveBit) ? TKeyHashing::TextIgnoringCase : TKeyHashing::Text;
}

uint64_t MixHash(uint64_t Hash, uint64_t Part) {
  Hash ^= Part + 0x9e3779b97f4a7c15ULL + (Hash << 6) + (Hash >> 2);
  return Hash;
}

// A scalar's stored form as its type compares it.
uint64_t ScalarHashPart(const TNOXValue& Value) {
  switch (Value.DataType()) {
    case dtBoolean: return Value.GetRawBoolean() ? 1 : 0;
    case dtSmallInt: return static_cast<uint64_t>(int64_t{Value.GetRawSmallInt()});
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: return static_cast<uint64_t>(int64_t{Value.GetRawInteger()});
    case dtDecimal: return static_cast<uint64_t>(Value.GetRawCurrency());
    default: return static_cast<uint64_t>(Value.GetRawLargeInt());
  }
}

// Text as its code-order compare sees it: trailing blanks dropped, upper-cased when ignoring case.
// View is the stored text or its UTF-16LE bytes read in place: both hash alike.
template <typename View>
uint64_t TextHashPart(View Text, bool IgnoreCase) {
  size_t Length = Text.size();
  while (Length > 0 && Text[Length - 1] == u' ') --Length;
  uint64_t Hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < Length; ++i) {
    const Char Code = IgnoreCase ? UpperCaseTable[Text[i]] : Text[i];
    Hash = (Hash ^ Code) * 0x100000001b3ULL;
  }
  return Hash ^ Length;
}

// A text key value's hash part, from its characters in place where the value keeps them so.
uint64_t TextValueHashPart(const TNOXValue& Value, bool IgnoreCase) {
  bool Null = false;
  std::span<const uint8_t> Bytes;
  if (Value.ReadCharsInPlace(Null, Bytes))
    return TextHashPart(TUTF16LEView{Bytes.data(), Bytes.size() / 2}, IgnoreCase);
  return TextHashPart(Value.GetRawCharBuffer(), IgnoreCase);
}

// Keys of a result index gathered in memory, numbered in the order they came: each a copy typed
// like the index's columns. Keys compare as the index compares them (collations, NULL equal to
// NULL), so the keys found equal are the ones a search of the index would find. Keys that hash (see
// TKeyHashing) are found through an open-addressing table that keeps each key's hash, so a probe
// compares only keys of its own hash; others through an ordered map.
class TKeyTable {
public:
  TKeyTable(int32_t CharacterSet, TNOXIndex& Index) : FCharacterSet(CharacterSet), FIndex(Index) {}

  int32_t Count() const { return int32_t(FKeys.size()); }
  // The number of the key equal to Key; -1 when none. Same tells whether the key found is known to
  // hold Key's very values (every column a scalar, or the characters of the spelling it was last
  // found by or added with): else an equal key may be spelt differently (case, trailing blanks).
  int32_t Find(const TNOXIndexKeyValues& Key, bool& Same) {
    if (!FHashingKnown) LearnHashing(Key);
    Same = false;
    if (FHashable) {
      if (FSlots.empty()) return -1;
      std::span<const uint8_t> Chars;
      const bool InPlace = FSingleText && ReadTextInPlace(Key[0], Chars);
      const uint64_t Hash = InPlace ? FinishHash(MixHash(0, TextHashPart(LEView(Chars), FIgnoreCase))) : HashOf(Key);
      for (size_t i = Hash & FMask;; i = (i + 1) & FMask) {
        const TSlot& Slot = FSlots[i];
        if (Slot.Number < 0) return -1;
        if (Slot.Hash != Hash) continue;
        // The same characters are the same key under every collation: the compare decides the rest.
        if (InPlace && SameChars(Slot.Number, Chars)) {
          Same = true;
          return Slot.Number;
        }
        if (Key.Compare(*FKeys[size_t(Slot.Number)], 0, false) == 0) {
          if (InPlace) Respell(Slot.Number, Chars);
          Same = FAllScalar;
          return Slot.Number;
        }
      }
    }
    const auto It = FOrdered.find(&Key);
    return It != FOrdered.end() ? It->second : -1;
  }
  // The number of the key equal to Key; -1 when none.
  int32_t Find(const TNOXIndexKeyValues& Key) {
    bool Same = false;
    return Find(Key, Same);
  }
  // Adds a copy of Key (after a Find that missed); its number is the count before.
  void Add(const TNOXKeyValues& Key) {
    auto Copy = std::make_unique<TNOXContainedIndexKeyValues>(FCharacterSet, &FIndex);
    Copy->Assign(Key);
    if (FHashable) {
      // At most half the slots are taken, so every probe ends at a free one soon.
      if (2 * (FKeys.size() + 1) > FSlots.size()) Grow();
      Place(HashOf(*Copy), Count());
      if (FSingleText) FChars.push_back(StoredChars((*Copy)[0]));
    } else {
      FOrdered.emplace(Copy.get(), Count());
    }
    FKeys.push_back(std::move(Copy));
  }

private:
  struct TKeyLess {
    bool operator()(const TNOXKeyValues* Left, const TNOXKeyValues* Right) const {
      return Left->Compare(*Right, 0, false) < 0;
    }
  };
  // A key's number (-1: free) and its hash.
  struct TSlot {
    uint64_t Hash = 0;
    int32_t Number = -1;
  };

  // The hashing of each key column, from the first key looked up (every key has the same types).
  void LearnHashing(const TNOXIndexKeyValues& Key) {
    FHashable = Key.Count() > 0;
    for (int32_t i = 0; i < Key.Count(); ++i) {
      FHashing.push_back(KeyHashing(Key[i], static_cast<uint32_t>(Key.GetColumnCollation(i))));
      if (FHashing.back() == TKeyHashing::None) FHashable = false;
    }
    FAllScalar = FHashable && std::ranges::all_of(FHashing, [](TKeyHashing H) { return H == TKeyHashing::Scalar; });
    FSingleText = FHashable && Key.Count() == 1 && FHashing[0] != TKeyHashing::Scalar;
    FIgnoreCase = FSingleText && FHashing[0] == TKeyHashing::TextIgnoringCase;
    FHashingKnown = true;
  }

  static TUTF16LEView LEView(std::span<const uint8_t> Chars) { return {Chars.data(), Chars.size() / 2}; }

  // A key value's characters as UTF-16LE bytes where it keeps them in place and is not NULL.
  static bool ReadTextInPlace(const TNOXValue& Value, std::span<const uint8_t>& Chars) {
    bool Null = false;
    return Value.ReadCharsInPlace(Null, Chars) && !Null;
  }

  // A stored key's characters as UTF-16LE bytes, or nothing for a NULL key (which never matches
  // characters read in place).
  static std::optional<std::string> StoredChars(const TNOXValue& Value) {
    if (Value.Null()) return std::nullopt;
    const StringView Text = Value.GetRawCharBuffer();
    std::string Bytes(Text.size() * 2, '\0');
    for (size_t i = 0; i < Text.size(); ++i) {
      Bytes[2 * i] = char(Text[i] & 0xFF);
      Bytes[2 * i + 1] = char(Text[i] >> 8);
    }
    return Bytes;
  }

  // Whether key Number was last spelt exactly with the characters Chars (UTF-16LE bytes).
  bool SameChars(int32_t Number, std::span<const uint8_t> Chars) const {
    const std::optional<std::string>& Stored = FChars[size_t(Number)];
    return Stored && Stored->size() == Chars.size() && std::memcmp(Stored->data(), Chars.data(), Chars.size()) == 0;
  }

  // Key Number was found by another spelling, Chars: the one a group's row now shows.
  void Respell(int32_t Number, std::span<const uint8_t> Chars) {
    std::optional<std::string>& Stored = FChars[size_t(Number)];
    const auto* Bytes = reinterpret_cast<const char*>(Chars.data());
    if (Stored)
      Stored->assign(Bytes, Chars.size());
    else
      Stored.emplace(Bytes, Chars.size());
  }

  uint64_t HashOf(const TNOXKeyValues& Key) const {
    uint64_t Hash = 0;
    for (int32_t i = 0; i < Key.Count() && size_t(i) < FHashing.size(); ++i) {
      const TNOXValue& Value = Key[i];
      if (Value.Null()) {
        Hash = MixHash(Hash, 0x5bd1e995);
        continue;
      }
      const TKeyHashing Hashing = FHashing[size_t(i)];
      Hash = MixHash(Hash, Hashing == TKeyHashing::Scalar
                               ? ScalarHashPart(Value)
                               : TextValueHashPart(Value, Hashing == TKeyHashing::TextIgnoringCase));
    }
    return FinishHash(Hash);
  }

  // The low bits pick the slot: every bit of the hash takes part in them.
  static uint64_t FinishHash(uint64_t Hash) { return Hash ^ (Hash >> 29) ^ (Hash >> 47); }

  void Place(uint64_t Hash, int32_t Number) {
    size_t i = Hash & FMask;
    while (FSlots[i].Number >= 0) i = (i + 1) & FMask;
    FSlots[i] = {Hash, Number};
  }

  // Doubles the slots (64 at first) and places every key again by its kept hash.
  void Grow() {
    std::vector<TSlot> Old = std::move(FSlots);
    FSlots.assign(Old.empty() ? 64 : Old.size() * 2, TSlot{});
    FMask = FSlots.size() - 1;
    for (const TSlot& Slot : Old)
      if (Slot.Number >= 0) Place(Slot.Hash, Slot.Number);
  }

  const int32_t FCharacterSet;
  TNOXIndex& FIndex;
  bool FHashingKnown = false;
  bool FHashable = false;
  // Every key column a scalar: an equal key is the same values.
  bool FAllScalar = false;
  // A key of one code-order text column: its characters read in place find equal stored ones
  // without the compare.
  bool FSingleText = false;
  bool FIgnoreCase = false;
  std::vector<TKeyHashing> FHashing;
  // Per key, when FSingleText: the characters of the spelling it was last found by or added with,
  // as UTF-16LE bytes (nothing when NULL).
  std::vector<std::optional<std::string>> FChars;
  std::vector<std::unique_ptr<TNOXContainedIndexKeyValues>> FKeys;
  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  std::map<const TNOXKeyValues*, int32_t, TKeyLess> FOrdered;
};

// The groups of a grouped build gathered in memory, in the order they first appeared: each group's
// key on the group index and its working row (a result row of the build cursor, so that
// aggregates keep a DISTINCT set per group).
class TGroupStore {
public:
  TGroupStore(TNOXCursor& Cursor, TNOXIndex& Index, const int32_t& RowKey)
      : FCursor(Cursor), FKeys(Cursor.CharacterSet(), Index), FRowKey(RowKey) {}

  int32_t Count() const { return int32_t(FRows.size()); }
  // The group whose key equals Key; -1 when none.
  int32_t Find(const TNOXIndexKeyValues& Key) { return FKeys.Find(Key); }
  // As Find; Same as for TKeyTable::Find.
  int32_t Find(const TNOXIndexKeyValues& Key, bool& Same) { return FKeys.Find(Key, Same); }
  // Adds a group of Key holding a copy of Values; its number is the count before.
  void Add(const TNOXKeyValues& Key, const TNOXRowValues& Values) {
    auto Row = std::make_unique<TNOXResultRow>(FCursor, FRowKey);
    // A value longer than its result column is cut, as in the build's working row.
    Row->Values().SetRaiseTruncationErrors(false);
    CopyValues(Values, Row->Values());
    FKeys.Add(Key);
    FRows.push_back(std::move(Row));
  }
  TNOXRowValues& Values(int32_t Group) { return FRows[size_t(Group)]->Values(); }

  // Every value of From into To (rows of one table).
  static void CopyValues(const TNOXRowValues& From, TNOXRowValues& To) {
    for (int32_t i = 0; i < From.Count(); ++i) To[i].Assign(From[i]);
  }

private:
  TNOXCursor& FCursor;
  TKeyTable FKeys;
  const int32_t& FRowKey;
  std::vector<std::unique_ptr<TNOXResultRow>> FRows;
};

// Which select items the GROUP BY list names (the group key items), by select item position.
std::vector<bool> GroupKeyItemMask(const TNOXExprToken* SelectList, const TNOXExprToken* GroupBy) {
  std::vector<bool> Mask(size_t(ItemCount(SelectList)), false);
  for (int32_t g = 0; g < ItemCount(GroupBy); ++g) {
    const TNOXExprToken* Reference = GroupBy->Argument(g)->Argument(0);
    if (Reference == nullptr || Reference->TokenType() != ttSELECTCOLUMNREF) continue;
    const int32_t Index = SelectColumnIndex(*Reference);
    if (Index >= 0 && Index < ItemCount(SelectList)) Mask[size_t(Index)] = true;
  }
  return Mask;
}

// The stored bytes of a row value in its row's buffer (flag byte first); empty for a BLOB or CLOB
// column, whose bytes there are only a reference, or a buffer that cannot hold the column.
std::span<const uint8_t> StoredArea(const TNOXRowValues& Row, int32_t Index) {
  const TNOXRowValue& Value = Row.RowValue(Index);
  const TNOXMemoryStream* Buffer = Row.BufferStream();
  const TNOXColumn& Column = *Value.Column();
  if (Buffer == nullptr || Value.DataType() == dtBlob || Column.Computed()) return {};
  const int64_t End = int64_t(Column.RowOffset()) + Column.Size() + 1;
  if (Column.RowOffset() <= 0 || End > Buffer->Size()) return {};
  return {Buffer->Memory() + Column.RowOffset(), size_t(Column.Size()) + 1};
}

// A known group's row takes a key item's value from the working row (which the source row's key
// items were evaluated into): the value its key was found by, without evaluating the item again.
// Equal stored bytes (the common case) are left as they are.
void TakeKeyValue(const TNOXRowValues& From, TNOXRowValues& To, int32_t Index) {
  const std::span<const uint8_t> Source = StoredArea(From, Index);
  const std::span<const uint8_t> Target = StoredArea(To, Index);
  if (!Source.empty() && Source.size() == Target.size() && std::equal(Source.begin(), Source.end(), Target.begin()))
    return;
  To[Index].Assign(From[Index]);
}

// A select item whose value a group key column is read from directly, and its result column.
struct TDirectKeyItem {
  TNOXExprToken* Expression;
  int32_t Column;
  // The item's value last met and the reference it is (nullptr when it is none).
  TNOXValue* Seen = nullptr;
  TNOXReferenceValue* Reference = nullptr;
  // The value the direct key holds for this column (nullptr before the first row).
  TNOXValue* Keyed = nullptr;
};

// The value a direct key column reads for the current source row: the value the item's column
// reference refers to (the source row's own, then read by the hash and compares without a lookup
// per access) where it is typed like the item, else the item's value.
TNOXValue& DirectKeyValue(TNOXLocalExprEvaluator& Evaluator, TDirectKeyItem& Item) {
  Evaluator.EvaluateToken(*Item.Expression);
  TNOXValue* Value = Item.Expression->Value();
  if (Value != Item.Seen) {
    Item.Seen = Value;
    Item.Reference = dynamic_cast<TNOXReferenceValue*>(Value);
  }
  if (Item.Reference == nullptr) return *Value;
  TNOXValue& Referenced = Item.Reference->GetReferencedValue();
  const bool Alike = Referenced.DataType() == Value->DataType() && Referenced.SubType() == Value->SubType() &&
                     Referenced.Scale() == Value->Scale();
  return Alike ? Referenced : *Value;
}

// The select items whose values a group key can be read from directly, one per key column: each
// a plain column reference whose type, length and scale are the result column's, so that its value
// would reach the working row unconverted and uncut. Empty when a key column has no such item.
std::vector<TDirectKeyItem> DirectKeyItems(TNOXIndex& Index, const TNOXExprToken* SelectList) {
  std::vector<TDirectKeyItem> Items;
  TNOXIndexColumns& KeyColumns = Index.IndexColumns();
  for (int32_t i = 0; i < KeyColumns.Count(); ++i) {
    const TNOXColumn& Column = *KeyColumns.GetIndexColumn(i)->GetSourceColumn();
    const int32_t Item = Column.Position() - 1;
    if (Item < 0 || Item >= ItemCount(SelectList)) return {};
    TNOXExprToken* Expression = SelectList->Argument(Item)->Argument(0);
    if (Expression == nullptr || Expression->TokenType() != ttCOLUMNREF || Expression->DataType() != Column.DataType() ||
        Expression->DataType() == dtBlob || Expression->SubType() != Column.SubType() ||
        Expression->Scale() != Column.Scale() || Expression->Length() != Column.Length())
      return {};
    Items.push_back({Expression, Column.Position()});
  }
  return Items;
}

// Whether a key value equal to another under the key's Compare is the same value: for scalars but
// Float, and for code-order text compared with case of one length (the compare only drops trailing
// blanks).
bool EqualKeyIsSameValue(const TNOXValue& Key, const TNOXValue& Other, uint32_t Collation) {
  const TKeyHashing Hashing = KeyHashing(Key, Collation);
  return Hashing == TKeyHashing::Scalar || (Hashing == TKeyHashing::Text && Key.GetLength() == Other.GetLength());
}

// Points the build's working row (the query manager's and the evaluator context's) at another row's
// values for a scope, and back at its end, also when an exception passes.
class TWorkingRowScope {
public:
  TWorkingRowScope(TNOXRowValues*& Working, TNOXEvaluatorContext& Context, TNOXRowValues& Values)
      : FWorking(Working), FContext(Context), FSaved(Working) {
    FWorking = &Values;
    FContext.FResultRowValues = &Values;
  }
  ~TWorkingRowScope() {
    FWorking = FSaved;
    FContext.FResultRowValues = FSaved;
  }
  TWorkingRowScope(const TWorkingRowScope&) = delete;
  TWorkingRowScope& operator=(const TWorkingRowScope&) = delete;

private:
  TNOXRowValues*& FWorking;
  TNOXEvaluatorContext& FContext;
  TNOXRowValues* FSaved;
};

}  // namespace

void TNOXQueryManager::AccumulateIntoResultTable() {
  const bool Found = !IsNewResultRowOn(FResultIndex, false);
  if (Found) FBuildCursor->GetCurrentRow(*FResultRow, true);
  // The group's row number; a new group's row is stored next.
  FResultRowKey = Found ? FResultRow->Number() : FResultTableManager->GetPhysicalRowCount() + 1;
  EvaluateSelectItems(true);
  if (Found)
    FBuildCursor->Update(*FResultRow);
  else
    InsertResultRow();
  AfterRowWritten();
}

bool TNOXQueryManager::BuildGroupedResult(bool ShowProgress) {
  UseResultIndex(u"__GroupBy");
  const int32_t GroupIndex = ResultIndexNumber(u"__GroupBy");
  // A named result table has no group index: its groups are found on its result index.
  std::optional<TGroupStore> Groups;
  if (GroupIndex >= 0 && FResultTable->Indexes().GetIndex(GroupIndex)->IndexColumns().Count() > 0)
    Groups.emplace(*FBuildCursor, *FResultTable->Indexes().GetIndex(GroupIndex), FResultRowKey);
  // A group's row number once written: the groups go in after the rows already there, in order.
  const int32_t FirstRowKey = FResultTableManager->GetPhysicalRowCount() + 1;
  // Each gathered group's row is written once, in the order the groups first appeared.
  const auto WriteGroups = [&] {
    for (int32_t Group = 0; Group < Groups->Count(); ++Group) {
      FResultRow->Initialize();
      TGroupStore::CopyValues(Groups->Values(Group), *FResultRowValues);
      InsertResultRow();
      if ((Group + 1) % ResultFlushInterval == 0) FResultTableManager->FlushBatchUpdate();
    }
    Groups.reset();
  };
  TNOXEvaluatorContext& BuildContext = *FEvaluator.Context();
  const std::vector<bool> KeyItems =
      GroupKeyItemMask(FTokens->Argument(kQuerySelectList), FTokens->Argument(kQueryGroupBy));
  // The select items that GROUP BY names, into the working row.
  const auto EvaluateKeyItems = [&] {
    for (int32_t i = 0; i < int32_t(KeyItems.size()); ++i)
      if (KeyItems[size_t(i)]) EvaluateItem(i);
  };
  // The row's items but its group key items, which each source row evaluates first into the working
  // row (KeySource): a known group's row takes them from there.
  const auto EvaluateItemsBesideKey = [&](const TNOXRowValues* KeySource) {
    for (int32_t i = 0; i < int32_t(KeyItems.size()); ++i) {
      if (FItemRefersToSelectColumns[size_t(i)]) continue;
      if (!KeyItems[size_t(i)]) EvaluateItem(i);
      else if (KeySource != nullptr) TakeKeyValue(*KeySource, *FResultRowValues, i + 1);
    }
  };
  // The group key read straight from the key items' values where DirectKeyItems allows: a known
  // group is then found without copying its key into the working row first.
  std::vector<TDirectKeyItem> DirectItems;
  std::optional<TNOXIndexKeyValues> DirectKey;
  if (Groups) {
    TNOXIndex& Index = *FResultTable->Indexes().GetIndex(GroupIndex);
    DirectItems = DirectKeyItems(Index, FTokens->Argument(kQuerySelectList));
    if (!DirectItems.empty()) DirectKey.emplace(FBuildCursor->CharacterSet(), &Index);
  }
  // A known group found by the direct key: its row takes the source row's key values where they
  // may differ from its own (trailing blanks, case), then the other items accumulate into it.
  const auto AccumulateDirect = [&](int32_t Group, bool SameKey) {
    TWorkingRowScope Working(FResultRowValues, BuildContext, Groups->Values(Group));
    for (int32_t k = 0; k < int32_t(DirectItems.size()) && !SameKey; ++k) {
      TNOXValue& Target = (*FResultRowValues)[DirectItems[size_t(k)].Column];
      const TNOXValue& Source = (*DirectKey)[k];
      if (!EqualKeyIsSameValue(Source, Target, static_cast<uint32_t>(DirectKey->GetColumnCollation(k))))
        Target.Assign(Source);
    }
    EvaluateItemsBesideKey(nullptr);
  };
  // Whether the working row holds NULLs but in the group key items, which each source row writes
  // first: only a new group's row writes the others, so the row is reset after each new group.
  bool WorkingRowReset = false;
  const bool Continue = ScanSource(ShowProgress, [&] {
    if (!Groups) {
      FResultRow->Initialize();
      EvaluateKeyItems();
      AccumulateIntoResultTable();
      return true;
    }
    int32_t Group = -1;
    if (DirectKey) {
      // The key refers to the values it reads: it is built again only when one of them is another.
      bool Moved = false;
      for (TDirectKeyItem& Item : DirectItems) {
        TNOXValue* Value = &DirectKeyValue(FEvaluator, Item);
        Moved = Moved || Value != Item.Keyed;
        Item.Keyed = Value;
      }
      if (Moved) {
        DirectKey->DeleteAll();
        for (const TDirectKeyItem& Item : DirectItems) DirectKey->Add(Item.Keyed);
        DirectKey->SetRowID(0);
      }
      bool SameKey = false;
      Group = Groups->Find(*DirectKey, SameKey);
      if (Group >= 0) {
        FResultRowKey = FirstRowKey + Group;
        AccumulateDirect(Group, SameKey);
        return true;
      }
    }
    if (!WorkingRowReset) FResultRow->Initialize();
    WorkingRowReset = true;
    EvaluateKeyItems();
    TNOXIndexKeyValues& Key = ResultKeyOn(GroupIndex);
    // A direct key that was not found belongs to a new group.
    if (!DirectKey) Group = Groups->Find(Key);
    FResultRowKey = FirstRowKey + (Group >= 0 ? Group : Groups->Count());
    if (Group >= 0) {
      // The group's own row is the working row while the row's items accumulate into it.
      const TNOXRowValues& KeySource = *FResultRowValues;
      TWorkingRowScope Working(FResultRowValues, BuildContext, Groups->Values(Group));
      EvaluateItemsBesideKey(&KeySource);
      return true;
    }
    EvaluateItemsBesideKey(nullptr);
    WorkingRowReset = false;
    Groups->Add(*FResultKeyValues, *FResultRowValues);
    // Past the memory's share the groups go to the result table, which takes the rest of the scan.
    if (Groups->Count() > MaxGroupsInMemory) WriteGroups();
    return true;
  });
  // A build that progress stopped keeps the groups found so far, as the table-backed build does.
  if (Groups) WriteGroups();
  if (!Continue) return false;
  SelectOrderIndex();
  FinishGroups();
  // DISTINCT applies to the finished groups' rows, after HAVING.
  if (FDistinctResult) RemoveDuplicateRows();
  return true;
}

bool TNOXQueryManager::BuildDistinctResult(bool ShowProgress) {
  UseResultIndex(u"__Distinct");
  const int32_t DistinctIndex = ResultIndexNumber(u"__Distinct");
  // The rows written so far are kept in memory by their distinct key while the key covers every
  // select item (an equal key is then an equal row) and the build starts on an empty table; past
  // the memory's share the index is searched, as it always is for a partial key.
  std::optional<TKeyTable> Seen;
  if (DistinctIndex >= 0 && FResultTableManager->GetPhysicalRowCount() == 0) {
    TNOXIndex& Index = *FResultTable->Indexes().GetIndex(DistinctIndex);
    const int32_t KeyColumns = Index.IndexColumns().Count();
    if (KeyColumns > 0 && KeyColumns >= FResultRowValues->Count() - 1) Seen.emplace(FBuildCursor->CharacterSet(), Index);
  }
  const bool Continue = ScanSource(ShowProgress, [&] {
    FResultRow->Initialize();
    EvaluateSelectItems(false);
    bool New = false;
    if (Seen) {
      const TNOXIndexKeyValues& Key = ResultKeyOn(DistinctIndex);
      New = Seen->Find(Key) < 0;
      if (New) Seen->Add(Key);
      if (Seen->Count() > MaxGroupsInMemory) Seen.reset();
    } else {
      New = IsNewResultRow();
    }
    if (New) {
      InsertResultRow();
      AfterRowWritten();
    }
    return true;
  });
  if (!Continue) return false;
  SelectOrderIndex();
  return true;
}

bool TNOXQueryManager::FunctionShortcutAllowed() const {
  // The driver's rows are the query's rows only when no condition is left to test row by row;
  // HAVING is tested on the aggregated row by the scan's finish.
  return ItemCount(FTokens->Argument(kQueryWhere)) == 0 && FTokens->Argument(kQueryHaving) == nullptr &&
         DriverValue() != nullptr;
}

bool TNOXQueryManager::BuildFunctionResult() {
  TNOXExprToken& Table = *FTokens->Argument(kQueryFromList)->Argument(0);
  TNOXLocalCursor& Cursor = *DriverValue()->Cursor();
  TNOXExprToken& Item = *FTokens->Argument(kQuerySelectList)->Argument(0);
  auto& Aggregate = const_cast<TNOXExprToken&>(*ItemAggregate(Item));
  TNOXValue& Target = (*FResultRowValues)[1];
  FResultRow->Initialize();
  if (Aggregate.TokenOperator() == toCOUNT) {
    Target.SetAsLargeInt(Cursor.GetRowCount());
  } else {
    TNOXQueryFilter* Filter = Cursor.AddQueryFilter(*FContext, &Aggregate, true, &Table, false, false, false);
    const int32_t Handle = Filter->Handle();
    try {
      Cursor.ActivateQueryFilter(Handle);
      Cursor.First();
      if (!Cursor.GetEoF()) {
        auto Row = Cursor.CreateRow(false);
        Cursor.ReadCurrentRow(*Row);
        Target.Assign(Row->Values()[Aggregate.Argument(0)->Position()]);
      }
    } catch (...) {
      RunIgnoringFailure([&] { Cursor.DropQueryFilter(Handle); });
      throw;
    }
    Cursor.DropQueryFilter(Handle);
  }
  InsertResultRow();
  SelectOrderIndex();
  return true;
}

bool TNOXQueryManager::BuildSingleRowResult(bool ShowProgress) {
  FResultRow->Initialize();
  bool AnyRow = false;
  const std::vector<int32_t> InPlaceColumns = InPlaceAggregateColumns();
  const bool Continue = !InPlaceColumns.empty() ? ScanAggregatingInPlace(ShowProgress, InPlaceColumns, AnyRow)
                                                : ScanSource(ShowProgress, [&] {
                                                    AnyRow = true;
                                                    EvaluateSelectItems(true);
                                                    return true;
                                                  });
  if (!Continue) return false;
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  if (!AnyRow) {
    for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
      const TNOXExprToken* Expression = SelectList->Argument(i)->Argument(0);
      if (!ContainsColumnRef(Expression) && !ContainsSelectColumnRef(Expression) && !ContainsAggregate(Expression))
        EvaluateItem(i);
      const TNOXExprToken* Aggregate = ItemAggregate(*SelectList->Argument(i));
      if (Aggregate != nullptr && Aggregate->TokenOperator() == toCOUNT) (*FResultRowValues)[i + 1].SetAsLargeInt(0);
    }
  }
  InsertResultRow();
  SelectOrderIndex();
  FinishGroups();
  return true;
}

// ---- builds over rows read in place ---------------------------------------------------------------------

bool TNOXQueryManager::ReadsDriverAlone() const {
  const TNOXExprToken* FromList = FTokens->Argument(kQueryFromList);
  if (FContinuingResult || FCallsFunctions || FTokens->Argument(kQueryHaving) != nullptr ||
      ItemCount(FTokens->Argument(kQueryWhere)) != 0 || ItemCount(FromList) != 1 ||
      ItemCount(FTokens->Argument(kQuerySelectList)) == 0 || FContext->FCurrentRowValues != nullptr ||
      DriverValue() == nullptr)
    return false;
  return ItemCount(FromList->Argument(0)->Argument(kTableJoins)) == 0;
}

bool TNOXQueryManager::DriverStepsInPlace(bool& MayStart) {
  TNOXLocalCursor& Cursor = *DriverValue()->Cursor();
  // A plain table cursor in row order with no row event: its steps are the row navigator's alone.
  // Under a read lock held since the table's last check, with nothing in the query that writes
  // its tables, no step would find the table changed, so none needs the cursor's change check.
  if (typeid(Cursor) != typeid(TNOXLocalCursor) || Cursor.QueryManager() != nullptr || Cursor.NumViewManagers() != 0 ||
      Cursor.Static() || Cursor.OnFilterRow() || Cursor.GetActiveIndex() >= 0) {
    MayStart = false;
    return false;
  }
  return Cursor.TableManager()->CheckedUnderHeldReadLock();
}

template <typename TOnRow, typename TStartInPlace, typename TStopInPlace>
bool TNOXQueryManager::ScanDriverInPlace(bool ShowProgress, TOnRow&& OnRow, TStartInPlace&& StartInPlace,
                                         TStopInPlace&& StopInPlace) {
  TNOXCursorValue& Driver = *DriverValue();
  TNOXLocalCursor& DriverCursor = *Driver.Cursor();
  TNOXCursorRowsetNavigator& Rows = DriverCursor.RowsetNavigator();
  TNOXLocalSessionManager& Session = FEvaluator.Session();
  const int32_t DriverRowCount = DriverCursor.GetRowCount();
  bool InPlace = false;
  bool MayStart = true;
  const auto StopRunning = [&] {
    if (!InPlace) return;
    InPlace = false;
    StopInPlace();
  };
  bool Continue = true;
  // The rows the evaluator's steps take (the first, and any after a step the cursor had to take
  // itself) come through the cursor value's active row; the others are read where the row
  // navigator holds them.
  bool Found = Driver.FirstRow(false, Continue);
  while (Found && Continue) {
    CountDriverRow(DriverCursor.GetRowNumber());
    OnRow(InPlace);
    if (!InPlace && MayStart) InPlace = StartInPlace(MayStart);
    if (ShowProgress) {
      Continue = ProgressGoesOn(Session, DriverRowCount);
      if (!Continue) break;
    }
    if (InPlace && StepDriverInPlace(Rows)) continue;
    // At the end, on a change or a failure the cursor value takes the step: it leaves the cursor
    // and its active row as its own walk does.
    StopRunning();
    Found = Driver.NextRow(false, Continue);
  }
  StopRunning();
  FScanExhausted = !Found;
  return Continue;
}

bool TNOXQueryManager::StepDriverInPlace(TNOXCursorRowsetNavigator& Rows) {
  for (;;) {
    bool FoundChanges = false;
    bool Moved = false;
    try {
      Moved = Rows.Next(FoundChanges);
    } catch (...) {
      // The cursor's own step meets the failure again and reports it as it does.
      return false;
    }
    if (!Moved || FoundChanges) return false;
    // The steps of the cursor value pass over rows that are not active.
    if (Rows.Row().Status() == rsActive) return true;
  }
}

// ---- single-row aggregates over rows read in place ------------------------------------------------

std::vector<int32_t> TNOXQueryManager::InPlaceAggregateColumns() const {
  if (!ReadsDriverAlone()) return {};
  const TNOXExprToken& Table = *FTokens->Argument(kQueryFromList)->Argument(0);
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  std::vector<int32_t> Columns;
  for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
    const TNOXExprToken* Aggregate = ItemAggregate(*SelectList->Argument(i));
    if (Aggregate == nullptr || !TNOXRunningAggregate::HasRunningForm(*Aggregate)) return {};
    const TNOXExprToken& Argument = *Aggregate->Argument(0);
    if (Aggregate->TokenOperator() == toCOUNT && Argument.Name() == u"*")
      Columns.push_back(-1);
    else if (Argument.SourceToken() == &Table)
      Columns.push_back(Argument.Position());
    else
      return {};
  }
  return Columns;
}

namespace {

// Whether Stored, a value of the driver's stored rows, is what a column reference Argument reads
// and hands the aggregate unconverted: a stored (not computed) column of a scalar type, typed as
// the reference is.
bool StoredAsReferenced(const TNOXExprToken& Argument, const TNOXValue& Stored, const TNOXColumn& Column) {
  const int32_t Type = Stored.DataType();
  const bool Scalar = Type == dtSmallInt || Type == dtInteger || Type == dtBigInt || Type == dtDecimal || Type == dtFloat;
  return Scalar && !Column.Computed() && Type == Argument.DataType() && Stored.SubType() == Argument.SubType() &&
         Stored.Scale() == Argument.Scale();
}

}  // namespace

bool TNOXQueryManager::StartRunningInPlace(std::vector<TNOXRunningAggregate>& Running,
                                           const std::vector<int32_t>& Columns, bool& MayStart) {
  if (!DriverStepsInPlace(MayStart)) return false;
  TNOXLocalCursor& Cursor = *DriverValue()->Cursor();
  const TNOXRowsetRowValues& Stored = Cursor.RowsetNavigator().RowValues();
  const TNOXExprToken& SelectList = *FTokens->Argument(kQuerySelectList);
  Running.resize(Columns.size());
  for (size_t i = 0; i < Columns.size(); ++i) {
    TNOXExprToken& Aggregate = *SelectList.Argument(int32_t(i))->Argument(0);
    const int32_t Column = Columns[i];
    if (Column >= 0 && (Column >= Stored.Count() || Column >= Cursor.Columns().Count() ||
                        !StoredAsReferenced(*Aggregate.Argument(0), Stored[Column], *Cursor.Columns().GetColumn(Column)))) {
      MayStart = false;
      return false;
    }
    // An aggregate whose value is still NULL starts at a later row.
    if (!ValueIsTarget(Aggregate, *Aggregate.Value(), (*FResultRowValues)[int32_t(i) + 1]) ||
        !Running[i].Start(Aggregate, Column))
      return false;
  }
  return true;
}

bool TNOXQueryManager::ScanAggregatingInPlace(bool ShowProgress, const std::vector<int32_t>& Columns, bool& AnyRow) {
  TNOXCursorRowsetNavigator& Rows = DriverValue()->Cursor()->RowsetNavigator();
  std::vector<TNOXRunningAggregate> Running;
  return ScanDriverInPlace(
      ShowProgress,
      [&](bool InPlace) {
        AnyRow = true;
        if (!InPlace)
          EvaluateSelectItems(true);
        else
          for (TNOXRunningAggregate& Aggregate : Running) Aggregate.Add(Rows.RowValues());
      },
      [&](bool& MayStart) { return StartRunningInPlace(Running, Columns, MayStart); },
      [&] {
        for (TNOXRunningAggregate& Aggregate : Running) Aggregate.Finish();
      });
}

// ---- plain builds over rows read in place ---------------------------------------------------------------

std::vector<int32_t> TNOXQueryManager::InPlaceItemColumns() const {
  if (FEndRange != -1 || !ReadsDriverAlone()) return {};
  const TNOXExprToken& Table = *FTokens->Argument(kQueryFromList)->Argument(0);
  TNOXColumns& DriverColumns = DriverValue()->Cursor()->Columns();
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  std::vector<int32_t> Columns;
  for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
    // A reference typed as its column hands the column's value on unconverted.
    const TNOXExprToken* Item = SelectList->Argument(i)->Argument(0);
    if (Item == nullptr || Item->TokenType() != ttCOLUMNREF || Item->SourceToken() != &Table) return {};
    const int32_t Position = Item->Position();
    if (Position < 0 || Position >= DriverColumns.Count()) return {};
    const TNOXColumn& Column = *DriverColumns.GetColumn(Position);
    if (Column.Computed() || Item->DataType() != Column.DataType() || Item->SubType() != Column.SubType() ||
        Item->Scale() != Column.Scale() || Item->Length() != Column.Length())
      return {};
    Columns.push_back(Position);
  }
  return Columns;
}

bool TNOXQueryManager::StartCopyingInPlace(const std::vector<int32_t>& Columns,
                                           std::vector<std::pair<TNOXStaticRowValue*, int32_t>>& Copies,
                                           bool& MayStart) {
  if (!DriverStepsInPlace(MayStart)) return false;
  // Decided once: the columns and their types do not change during the build.
  MayStart = false;
  const TNOXRowsetRowValues& Stored = DriverValue()->Cursor()->RowsetNavigator().RowValues();
  Copies.clear();
  for (size_t i = 0; i < Columns.size(); ++i) {
    const int32_t Column = Columns[i];
    if (Column >= Stored.Count() || int32_t(i) + 1 >= FResultRowValues->Count()) return false;
    // The values of stored columns are stored ones: the scan reads them by their class alone.
    auto* Target = dynamic_cast<TNOXStaticRowValue*>(&FResultRowValues->RowValue(int32_t(i) + 1));
    const auto* Source = dynamic_cast<const TNOXStaticRowValue*>(&Stored.RowValue(Column));
    if (Target == nullptr || Source == nullptr || !Target->StoredAlike(*Source)) return false;
    Copies.emplace_back(Target, Column);
  }
  return true;
}

bool TNOXQueryManager::BuildPlainResult(bool ShowProgress) {
  // An ordered or merged result is cut only after all its rows are in.
  const bool StopAtRangeEnd = !FOrderedResult && !FMergedResult && FEndRange != -1;
  const std::unique_ptr<TNOXResultRowSorter> Sorter = ResultRowSorter();
  FRowsInKeyOrder = Sorter != nullptr;
  // Whether a full sorter wrote a run of rows before the last: then every run's keys are merged.
  bool RunWritten = false;
  // The working row, built, goes to the sorter or into the result table; False to stop the scan.
  const auto WriteRow = [&] {
    if (Sorter) {
      Sorter->Add(*FResultRow);
      if (Sorter->Full()) {
        WriteSortedRows(*Sorter, true);
        RunWritten = true;
      }
      return true;
    }
    // Nothing reads the build cursor's place during a deferred build: it need not move to each new
    // row (its next use finds the rows as another writer's).
    if (FDeferredIndexes != nullptr)
      FBuildCursor->InsertStaying(*FResultRow);
    else
      InsertResultRow();
    AfterRowWritten();
    return !(StopAtRangeEnd && FResultTableManager->GetRowCount() >= FEndRange);
  };
  const std::vector<int32_t> InPlaceColumns = InPlaceItemColumns();
  bool Continue = true;
  if (!InPlaceColumns.empty()) {
    // Every item a stored column of the driver: once the driver steps in place, each row's stored
    // values are copied into the working row where the navigator holds them.
    TNOXCursorRowsetNavigator& Rows = DriverValue()->Cursor()->RowsetNavigator();
    std::vector<std::pair<TNOXStaticRowValue*, int32_t>> Copies;
    Continue = ScanDriverInPlace(
        ShowProgress,
        [&](bool InPlace) {
          FResultRow->Initialize();
          if (!InPlace) {
            EvaluateSelectItems(false);
          } else {
            const TNOXRowsetRowValues& Stored = Rows.RowValues();
            for (const auto& [Target, Column] : Copies)
              Target->AssignStoredAlike(static_cast<const TNOXStaticRowValue&>(Stored.RowValue(Column)));
          }
          WriteRow();
        },
        [&](bool& MayStart) { return StartCopyingInPlace(InPlaceColumns, Copies, MayStart); }, [] {});
  } else {
    Continue = ScanSource(ShowProgress, [&] {
      FResultRow->Initialize();
      EvaluateSelectItems(false);
      return WriteRow();
    });
  }
  // A stopped scan's rows go in too, as they would have row by row.
  if (Sorter) WriteSortedRows(*Sorter, RunWritten);
  BuildDeferredIndexes();
  if (!Continue) return false;
  SelectOrderIndex();
  return true;
}

void TNOXQueryManager::FinishGroups() {
  const TNOXExprToken* SelectList = FTokens->Argument(kQuerySelectList);
  bool AnySelectColumnRef = false;
  for (int32_t i = 0; i < ItemCount(SelectList); ++i)
    AnySelectColumnRef = AnySelectColumnRef || ContainsSelectColumnRef(SelectList->Argument(i)->Argument(0));
  if (AnySelectColumnRef) {
    // The updates may move rows on the result index (an ORDER BY over such an item): the rows are
    // listed first and then visited by number.
    for (int32_t RowNumber : ResultRowNumbers()) {
      FBuildCursor->SetRowNumber(RowNumber);
      FBuildCursor->GetCurrentRow(*FResultRow, true);
      for (int32_t i = ItemCount(SelectList) - 1; i >= 0; --i)
        if (ContainsSelectColumnRef(SelectList->Argument(i)->Argument(0))) EvaluateItem(i);
      FBuildCursor->Update(*FResultRow);
    }
  }
  TNOXExprToken* Having = FTokens->Argument(kQueryHaving);
  if (Having == nullptr) return;
  std::vector<int32_t> Refused;
  FBuildCursor->First();
  while (!FBuildCursor->GetEoF()) {
    FBuildCursor->GetCurrentRow(*FResultRow, false);
    if (!ConditionHolds(FEvaluator, *Having)) Refused.push_back(FResultRow->Number());
    FBuildCursor->Next();
  }
  for (int32_t RowNumber : Refused) {
    FBuildCursor->SetRowNumber(RowNumber);
    FBuildCursor->GetCurrentRow(*FResultRow, true);
    FBuildCursor->Delete(*FResultRow);
  }
}

std::vector<int32_t> TNOXQueryManager::ResultRowNumbers() {
  std::vector<int32_t> Numbers;
  FBuildCursor->First();
  while (!FBuildCursor->GetEoF()) {
    FBuildCursor->GetCurrentRow(*FResultRow, false);
    Numbers.push_back(FResultRow->Number());
    FBuildCursor->Next();
  }
  return Numbers;
}

// ---- duplicates -----------------------------------------------------------------------------------------

void TNOXQueryManager::RemoveDuplicateRows() {
  const int32_t DistinctIndex = ResultIndexNumber(u"__Distinct");
  if (DistinctIndex < 0) return;
  const int32_t ShownIndex = FBuildCursor->GetActiveIndex();
  FBuildCursor->SetActiveIndex(DistinctIndex);
  const int32_t KeyEnd = FResultTable->Indexes().GetIndex(DistinctIndex)->IndexColumns().Count();
  const int32_t LastColumn = FResultRowValues->Count() - 1;
  // Rows of an equal key are neighbours on the index; each is compared in full with the rows of its
  // key kept so far (one when the key covers every shown column).
  std::vector<std::unique_ptr<TNOXCursorRow>> Kept;
  size_t KeptCount = 0;
  std::vector<int32_t> Duplicates;
  FBuildCursor->First();
  while (!FBuildCursor->GetEoF()) {
    FBuildCursor->ReadCurrentRow(*FResultRow);
    if (KeptCount > 0 && !SameRowValues(*FResultRowValues, Kept[0]->Values(), 1, KeyEnd)) KeptCount = 0;
    bool Duplicate = false;
    for (size_t i = 0; i < KeptCount && !Duplicate; ++i)
      Duplicate = SameRowValues(*FResultRowValues, Kept[i]->Values(), KeyEnd + 1, LastColumn);
    if (Duplicate) {
      Duplicates.push_back(FResultRow->Number());
    } else {
      if (KeptCount == Kept.size()) Kept.push_back(FBuildCursor->CreateRow(false));
      FBuildCursor->ReadCurrentRow(*Kept[KeptCount++]);
    }
    FBuildCursor->Next();
  }
  for (int32_t RowNumber : Duplicates) {
    FBuildCursor->SetRowNumber(RowNumber);
    FBuildCursor->GetCurrentRow(*FResultRow, true);
    FBuildCursor->Delete(*FResultRow);
  }
  FBuildCursor->SetActiveIndex(ShownIndex);
}

bool TNOXQueryManager::IsNewResultRow() { return IsNewResultRowOn(ResultIndexNumber(u"__Distinct"), true); }

TNOXIndexKeyValues& TNOXQueryManager::ResultKeyOn(int32_t IndexNumber) {
  TNOXIndex* Index = FResultTable->Indexes().GetIndex(IndexNumber);
  if (!FResultKeyValues || FResultKeyValues->OwnerIndex() != Index)
    FResultKeyValues = std::make_unique<TNOXIndexKeyValues>(FBuildCursor->CharacterSet(), Index);
  TNOXIndexColumns& KeyColumns = Index->IndexColumns();
  FResultKeyValues->DeleteAll();
  for (int32_t i = 0; i < KeyColumns.Count(); ++i)
    FResultKeyValues->Add(FResultRowValues->Item(KeyColumns.GetIndexColumn(i)->GetSourceColumn()->Position()));
  FResultKeyValues->SetRowID(0);
  return *FResultKeyValues;
}

bool TNOXQueryManager::IsNewResultRowOn(int32_t IndexNumber, bool CompareWholeRows) {
  if (IndexNumber < 0) return true;
  if (FBuildCursor->GetActiveIndex() != IndexNumber) FBuildCursor->SetActiveIndex(IndexNumber);
  TNOXIndexColumns& KeyColumns = FResultTable->Indexes().GetIndex(IndexNumber)->IndexColumns();
  if (!FBuildCursor->Find(ResultKeyOn(IndexNumber), false, false)) return true;
  const int32_t Columns = FResultRowValues->Count();
  // The key covers every select item: an equal key is an equal row.
  if (!CompareWholeRows || KeyColumns.Count() >= Columns - 1) return false;
  // Rows with an equal key may still differ past it: each is compared in full.
  const int32_t KeyEnd = KeyColumns.Count();
  while (!FBuildCursor->GetEoF()) {
    FBuildCursor->ReadCurrentRow(*FResultCompareRow);
    if (!SameRowValues(*FResultRowValues, *FResultCompareRowValues, 1, KeyEnd)) return true;
    if (SameRowValues(*FResultRowValues, *FResultCompareRowValues, KeyEnd + 1, Columns - 1)) return false;
    FBuildCursor->Next();
  }
  return true;
}

bool TNOXQueryManager::SameRowValues(TNOXRowValues& Left, TNOXRowValues& Right, int32_t FirstColumn,
                                     int32_t LastColumn) const {
  TNOXColumns& Columns = FResultTable->Columns();
  for (int32_t i = FirstColumn; i <= LastColumn; ++i) {
    // A hidden item (a GROUP BY or ORDER BY item outside the select list) tells no rows apart.
    if (Columns.GetColumn(i)->Hidden()) continue;
    const TNOXValue& A = Left[i];
    const TNOXValue& B = Right[i];
    if (A.Null() != B.Null()) return false;
    if (!A.Null() && A.Compare(B, 0, false, A.Collation()) != 0) return false;
  }
  return true;
}

// ---- set operations -------------------------------------------------------------------------------------

void TNOXQueryManager::MergePartner() {
  TNOXQueryManager& Partner = *FPartnerManager;
  Partner.SetWantExecutionPlan(FGenerateExecutionPlan);
  TNOXLocalCursor* NoCursor = nullptr;
  bool PartnerChanges = false;
  const bool Completed = Partner.Execute(false, u"", true, false, NoCursor, PartnerChanges, false);
  if (FGenerateExecutionPlan) AppendMergedPlan(Partner);
  if (!Completed) return;
  const TNOXExprToken* Operation = Partner.Tokens()->Argument(kQuerySetOperation);
  MergeSetOperation(Operation != nullptr ? Operation->TokenOperator() : toUNIONALL, Partner);
}

std::vector<TNOXQueryManager::TColumnPair> TNOXQueryManager::PartnerColumns(TNOXQueryManager& Partner,
                                                                            bool WithOrderColumns) const {
  TNOXColumns& Own = FResultTable->Columns();
  TNOXColumns& Other = Partner.FResultTable->Columns();
  std::vector<TColumnPair> Pairs;
  for (int32_t i = 1, k = 1; i < Own.Count() && k < Other.Count(); ++i, ++k) {
    while (i < Own.Count() && Own.GetColumn(i)->Hidden()) ++i;
    while (k < Other.Count() && Other.GetColumn(k)->Hidden()) ++k;
    if (i < Own.Count() && k < Other.Count()) Pairs.push_back({i, k, true});
  }
  const int32_t OrderIndex = ResultIndexNumber(u"__OrderBy");
  if (!WithOrderColumns || OrderIndex < 0) return Pairs;
  // The validator adds a column the ORDER BY sorts by to every later member at the same place.
  TNOXIndexColumns& Keys = FResultTable->Indexes().GetIndex(OrderIndex)->IndexColumns();
  for (int32_t i = 0; i < Keys.Count(); ++i) {
    const int32_t Position = Keys.GetIndexColumn(i)->GetSourceColumn()->Position();
    if (Own.GetColumn(Position)->Hidden() && Position < Other.Count() && Other.GetColumn(Position)->Hidden())
      Pairs.push_back({Position, Position, false});
  }
  return Pairs;
}

bool TNOXQueryManager::CopyPartnerRow(TNOXRowValues& From, TNOXRowValues& To, const std::vector<TColumnPair>& Pairs,
                                      bool FromPartner) {
  bool Whole = true;
  for (const TColumnPair& Pair : Pairs) {
    TNOXValue& Source = From[FromPartner ? Pair.Partner : Pair.Own];
    TNOXValue& Target = To[FromPartner ? Pair.Own : Pair.Partner];
    Target.Assign(Source);
    // A value cut to fit a narrower column equals none of that column's values.
    if (Pair.Shown && !Source.Null() &&
        (Target.Null() || Target.Compare(Source, 0, false, Source.Collation()) != 0))
      Whole = false;
  }
  return Whole;
}

void TNOXQueryManager::MergeSetOperation(int32_t Operator, TNOXQueryManager& Partner) {
  if (Partner.FResultTableManager == nullptr || Partner.FLiveResult) return;
  Partner.OpenBuildCursor();
  Partner.CreateWorkingRows();
  struct TPartnerRows {
    TNOXQueryManager& Partner;
    ~TPartnerRows() { Partner.FreeWorkingRows(); }
  } PartnerRows{Partner};
  // Every result table has an index; any of them walks all its rows.
  TNOXIndexedLocalCursor& PartnerCursor = *Partner.FBuildCursor;
  PartnerCursor.SetActiveIndex(0);
  // Only the shown columns take part; rows a union adds keep what this result sorts by.
  const bool Union = Operator == toUNION || Operator == toUNIONALL;
  const std::vector<TColumnPair> Pairs = PartnerColumns(Partner, Union);
  if (Operator == toINTERSECT || Operator == toINTERSECTALL) {
    // This result's rows that the partner's result does not hold go.
    FBuildCursor->SetActiveIndex(0);
    std::vector<int32_t> Missing;
    FBuildCursor->First();
    while (!FBuildCursor->GetEoF()) {
      FBuildCursor->ReadCurrentRow(*FResultRow);
      const bool Whole = CopyPartnerRow(*FResultRowValues, *Partner.FResultRowValues, Pairs, false);
      if (!Whole || Partner.IsNewResultRow()) Missing.push_back(FResultRow->Number());
      FBuildCursor->Next();
    }
    for (int32_t RowNumber : Missing) {
      FBuildCursor->SetRowNumber(RowNumber);
      FBuildCursor->GetCurrentRow(*FResultRow, true);
      FBuildCursor->Delete(*FResultRow);
    }
  } else {
    PartnerCursor.First();
    while (!PartnerCursor.GetEoF()) {
      PartnerCursor.ReadCurrentRow(*Partner.FResultRow);
      FResultRow->Initialize();
      const bool Whole = CopyPartnerRow(*Partner.FResultRowValues, *FResultRowValues, Pairs, true);
      if (Operator == toEXCEPT || Operator == toEXCEPTALL) {
        if (Whole && !IsNewResultRow()) {
          FBuildCursor->GetCurrentRow(*FResultCompareRow, true);
          FBuildCursor->Delete(*FResultCompareRow);
        }
      } else if (Operator == toUNIONALL || IsNewResultRow()) {
        InsertResultRow();
      }
      PartnerCursor.Next();
    }
  }
  if (Operator != toUNIONALL) SelectOrderIndex();
}

}  // namespace nox
