// The filter optimiser's decision for one predicate (which index serves it, or which column lacks
// one; with cost optimisation its estimated rows and cost), and the index-served branches of an
// expression filter's bitmap build.
#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "noxcollation.h"
#include "noxexpr_tree.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxlocalcursor.h"
#include "noxlocalvalues.h"
#include "noxstorageservices.h"
#include "noxtextindex.h"
#include "noxtype.h"
#include "noxvirtualtable.h"
#include "noxwords.h"

namespace nox {

namespace {

TNOXVirtualTableManager& OptimizedTable(const TNOXExprFilter& Filter) { return *Filter.Cursor()->TableManager(); }

// Whether the column's collation, its flags aside, names locale 0.
bool LocaleZero(const TNOXExprToken& Column) { return (uint32_t(Column.Collation()) & ~CollationFlagsMask) == 0; }

// Whether an index serves an evaluated LIKE or NOT LIKE as the key range of its literal prefix: a
// column of the engine's code order and a pattern that is a prefix before its one trailing '%'.
bool LikeServedByPrefix(const TNOXExprToken& Token, String& Prefix) {
  return LocaleZero(*Token.Argument(0)) && GetLikePrefix(*Token.Argument(1)->Value(), GetLikeEscape(Token), Prefix);
}

// The evaluator's context has no current row for the length of a scope; the row comes back after.
class TNoCurrentRow {
public:
  explicit TNoCurrentRow(TNOXEvaluatorContext& Context) : FContext(Context), FSaved(Context.FCurrentRowValues) {
    Context.FCurrentRowValues = nullptr;
  }
  ~TNoCurrentRow() { FContext.FCurrentRowValues = FSaved; }
  TNoCurrentRow(const TNoCurrentRow&) = delete;
  TNoCurrentRow& operator=(const TNoCurrentRow&) = delete;

private:
  TNOXEvaluatorContext& FContext;
  TNOXRowValues* FSaved;
};

// Whether Operand is another table's column whose reference value is attached already: evaluating
// it does nothing, and reading it reads that table's row as it stands.
bool ReadsAttachedColumn(const TNOXExprToken* Operand) {
  return Operand != nullptr && (Operand->TokenType() == ttCOLUMNREF || Operand->TokenType() == ttLINKEDCOLUMNREF) &&
         Operand->SourceToken() != nullptr && Operand->Value() != nullptr;
}

// Whether the evaluator's current context holds no current row, so that a column reference read in
// it reads its own table's row. A context that holds one is not emptied for such a read but has the
// filter's context pushed over it: it may be the context of another filter testing its rows (whose
// condition's sub-query this filter serves), and that filter's table reads its tested row from it.
bool HoldsNoRow(const TNOXStorageEvaluator& Evaluator) {
  return Evaluator.Context() != nullptr && Evaluator.Context()->FCurrentRowValues == nullptr;
}

// Evaluates an operand that holds no column of the filtered row (each member of a row value).
void EvaluateOperand(TNOXStorageEvaluator& Evaluator, TNOXExprToken* Operand) {
  if (Operand == nullptr) return;
  if (Operand->TokenType() != ttROWVALUE) {
    Evaluator.Evaluate(Operand);
    return;
  }
  for (TNOXExprToken* Member : Operand->ArgumentTokens()) EvaluateOperand(Evaluator, Member);
}

// Evaluates arguments From.. of a predicate.
void EvaluateArguments(TNOXStorageEvaluator& Evaluator, TNOXExprToken& Token, int32_t From) {
  for (int32_t i = From; i < Token.NumArguments(); ++i) EvaluateOperand(Evaluator, Token.Argument(i));
}

// The references of a column operand (a column reference or a row value of them); empty when the
// operand is neither.
std::vector<TNOXColumnReference> ColumnReferences(const TNOXExprToken& Operand) {
  std::vector<TNOXColumnReference> References;
  auto Add = [&](const TNOXExprToken* Column) {
    if (Column == nullptr || Column->TokenType() != ttCOLUMNREF) return false;
    References.push_back({Column->Name(), Column->Collation()});
    return true;
  };
  if (Operand.TokenType() != ttROWVALUE) {
    Add(&Operand);
    return References;
  }
  for (const TNOXExprToken* Member : Operand.ArgumentTokens())
    if (!Add(Member)) return {};
  return References;
}

bool IsComparison(TNOXTokenOperator Operator) {
  switch (Operator) {
    case toEQ:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
    case toNE:
      return true;
    default:
      return false;
  }
}

// Whether the words can be searched as whole words or prefixes: no "*" before a word's end, and a
// trailing "*" only under a locale-0 collation.
bool PrefixableWords(const TNOXWordList& Words, const TNOXExprToken& Column) {
  for (int32_t i = 0; i < Words.NumWords(); ++i) {
    const TNOXWord& Word = Words.Words(i);
    if (Word.ContainsWildCard() || (Word.ContainsEndingWildCard() && !LocaleZero(Column))) return false;
  }
  return true;
}

// Whether an index on the predicate's column (or row value of columns) orders it as the predicate
// compares: not for a comparison of texts, or a pair of row value members, that compares under
// another collation than its column's.
bool IndexKeepsCollation(const TNOXExprToken& Token) {
  const TNOXExprToken* Left = Token.LeftToken();
  if (Left == nullptr) return true;
  if (Left->TokenType() != ttROWVALUE)
    return !Token.HasCompareCollation() || Token.CompareCollation() == Left->Collation();
  for (const TNOXExprToken* Member : Left->ArgumentTokens())
    if (Member != nullptr && Member->HasCompareCollation() && Member->CompareCollation() != Member->Collation())
      return false;
  return true;
}

// The index of a predicate: the one the optimiser cached, else found now and cached.
int32_t CachedIndexNumber(TNOXExprFilter& Filter, TNOXExprToken& Token, bool Text) {
  if (Token.OptimizeNumber() >= 0) return Token.OptimizeNumber();
  const TNOXExprToken& Column = ColumnOperandOf(Token);
  int32_t Number = -1;
  if (IndexKeepsCollation(Token))
    Number = Text ? GetTextIndexNumberForToken(Filter, Column) : GetIndexNumberForToken(Filter, Column);
  Token.SetOptimizeNumber(Number);
  return Number;
}

// Under AND, clears the bits of deleted rows and, under the standard NULL behaviour, of the rows
// whose Column is NULL: a text search of NULL is unknown, as a row scan finds. The text index has no
// entry for such rows, so an inverted index bitmap holds them.
void DropUnknownRows(TNOXExprFilter& Filter, TNOXSparseBitmap& Bitmap, TNOXExprToken& Column) {
  TNOXStorageEvaluator& Evaluator = Filter.Evaluator();
  if (!Evaluator.StandardNullBehavior()) {
    Filter.GetRowsetNavigator().BuildNonDeletedBitmap(Bitmap, fuoAnd);
    return;
  }
  TNOXExprToken NotNull;
  NotNull.SetTokenType(ttEXTBINARY);
  NotNull.SetTokenOperator(toISNOTNULL);
  NotNull.SetDataType(dtBoolean);
  TNOXExprToken* Upper = Column.UpperToken();
  NotNull.AddArgument(&Column);
  struct TGiveBack {
    TNOXExprToken& Column;
    TNOXExprToken* Upper;
    ~TGiveBack() { Column.SetUpperToken(Upper); }
  } GiveBack{Column, Upper};
  Filter.GetRowsetNavigator().BuildUnoptimizedBitmap(Bitmap, fuoAnd, NotNull, Evaluator);
}

// A text search served by the column's text index; NOT forms invert and drop the rows above.
bool BuildContainsBitmap(TNOXExprFilter& Filter, TNOXSparseBitmap& Bitmap, TNOXExprToken& Token) {
  const int32_t Number = CachedIndexNumber(Filter, Token, true);
  if (Number < 0) return false;
  EvaluateOperand(Filter.Evaluator(), Token.Argument(1));
  std::unique_ptr<TNOXWordList> Words = BuildWordList(Filter, Number, *Token.Argument(1)->Value());
  TNOXFilterIndexNavigator& Navigator = Filter.GetIndexNavigator(Number);
  if (Token.TokenID() == 1 && PrefixableWords(*Words, *Token.Argument(0)))
    Navigator.BuildOptimizedContainsBitmap(Bitmap, Token, *Words);
  else
    Navigator.BuildUnoptimizedContainsBitmap(Bitmap, Token, *Words);
  const TNOXTokenOperator Operator = Token.TokenOperator();
  if (Operator == toNOTCONTAINS || Operator == toNOTCONTAINSANY) {
    Bitmap.NotBits();
    DropUnknownRows(Filter, Bitmap, *Token.Argument(0));
  }
  return true;
}

// The equality conjunct of Token (through index-served ANDs) that index IndexNumber served, loaded
// into Range.
bool LoadConjunctRange(TNOXExprFilter& Filter, TNOXExprToken& Token, TNOXRangeFilter& Range, int32_t IndexNumber) {
  if (Token.OptimizeType() == fotNone || Token.TokenType() != ttBINARY) return false;
  if (Token.TokenOperator() == toAND)
    return LoadConjunctRange(Filter, *Token.LeftToken(), Range, IndexNumber) ||
           LoadConjunctRange(Filter, *Token.RightToken(), Range, IndexNumber);
  if (Token.TokenOperator() != toEQ || Token.OptimizeNumber() != IndexNumber) return false;
  return Filter.GetIndexNavigator(IndexNumber).LoadEqualityRange(Token, Range);
}

}  // namespace

bool TNOXExprFilter::LoadEqualityRange(TNOXRangeFilter& Range, int32_t IndexNumber) {
  return IndexNumber >= 0 && FExpr->Tokens() != nullptr && LoadConjunctRange(*this, *FExpr->Tokens(), Range, IndexNumber);
}

bool TNOXExprFilter::IsKeyProbe(int32_t ActiveIndex) {
  TNOXExprToken* Token = FExpr->Tokens();
  if (Token == nullptr || OptimizeType() != fotIndex || Token->OptimizeType() != fotIndex ||
      Token->TokenType() != ttBINARY || Token->OptimizeNumber() < 0 ||
      (ActiveIndex >= 0 && Token->OptimizeNumber() != ActiveIndex))
    return false;
  return GetIndexNavigator(Token->OptimizeNumber()).IsIntegerKeyEquality(*Token);
}

int32_t TNOXExprFilter::CollectKeyRows(std::span<int32_t> Rows, int32_t BitCount) {
  TNOXExprToken& Token = *FExpr->Tokens();
  // As BuildBitmap and BuildIndexedPredicateBitmap evaluate the operand; a join's column of the
  // outer table evaluates to nothing, so where no current row is to be hidden from its read no
  // context is pushed.
  const bool ColumnRead = ReadsAttachedColumn(Token.RightToken()) && HoldsNoRow(*FEvaluator);
  std::optional<TNOXEvaluatorContextScope> Scope;
  if (!ColumnRead) Scope.emplace(*FEvaluator, *FContext);
  if (!Token.Value()) FEvaluator->AttachTokenValue(Token);
  TNoCurrentRow NoRow(*FContext);
  if (!ColumnRead) EvaluateOperand(*FEvaluator, Token.RightToken());
  // A column reference's own row value where it is typed alike: its null flag and key are read
  // without a lookup each.
  const TNOXValue* Value = Token.RightToken()->Value();
  if (Value != nullptr) Value = &ReadableValue(*Value);
  // A cursor on a unique index starts where the index walk ended (TNOXLocalCursor::ProbedFirst): a
  // known key would spare the walk only to make the cursor descend the index itself.
  if (Cursor()->GetActiveIndex() == Token.OptimizeNumber()) {
    TNOXFilterIndexNavigator& Walked = GetIndexNavigator(Token.OptimizeNumber());
    if (Walked.UniqueKeys()) return Walked.CollectEqualRows(Token, BitCount, Rows);
  }
  // Rows known by the update counter are only kept for committed states (HasUncommittedChanges).
  if (Value == nullptr || Value->Null() || TableManager().HasUncommittedChanges())
    return GetIndexNavigator(Token.OptimizeNumber()).CollectEqualRows(Token, BitCount, Rows);
  // A small joined table is probed for the same keys over and over: their rows stay known until
  // the table changes.
  const int32_t Counter = TableManager().GetUpdateCounter();
  if (Counter != FKnownKeysCounter || BitCount != FKnownKeysBitCount) {
    FKnownKeys.Clear();
    FKnownKeysCounter = Counter;
    FKnownKeysBitCount = BitCount;
  }
  const int64_t Key = Value->AsLargeInt();
  if (const TKeyRows* Known = FKnownKeys.Find(Key); Known != nullptr && Rows.size() >= size_t(Known->Count)) {
    std::copy_n(Known->Rows.begin(), Known->Count, Rows.begin());
    return Known->Count;
  }
  const int32_t Count = GetIndexNavigator(Token.OptimizeNumber()).CollectEqualRows(Token, BitCount, Rows);
  // A filter probed once (a prepared query's per-run cursor) keeps nothing.
  const bool ProbedBefore = FProbedBefore;
  FProbedBefore = true;
  if (ProbedBefore && Count >= 0 && size_t(Count) <= TKeyRows{}.Rows.size() && FKnownKeys.Count() < MaxKnownKeys) {
    TKeyRows Known{};
    std::copy_n(Rows.begin(), Count, Known.Rows.begin());
    Known.Count = Count;
    FKnownKeys.Add(Key, Known);
  }
  return Count;
}

bool TNOXExprFilter::OuterColumnKey(int64_t& Key) {
  TNOXExprToken* Token = FExpr->Tokens();
  if (Token == nullptr || Token->TokenType() != ttBINARY || !ReadsAttachedColumn(Token->RightToken()) ||
      !IsIntegerType(Token->RightToken()->DataType()) || FEvaluator->Context() == nullptr)
    return false;
  std::optional<TNOXEvaluatorContextScope> Scope;
  if (!HoldsNoRow(*FEvaluator)) Scope.emplace(*FEvaluator, *FContext);
  TNoCurrentRow NoRow(*FContext);
  const TNOXValue& Value = ReadableValue(*Token->RightToken()->Value());
  if (Value.Null() || !IsIntegerType(Value.DataType())) return false;
  Key = Value.AsLargeInt();
  return true;
}

// ---- the known keys of key probes ---------------------------------------------------------------

size_t TNOXExprFilter::TKnownKeys::SlotOf(int64_t Key) const {
  // Fibonacci hashing: the top bits of the product spread keys that differ only in low bits.
  return size_t((uint64_t(Key) * 0x9E3779B97F4A7C15ULL) >> FShift);
}

const TNOXExprFilter::TKeyRows* TNOXExprFilter::TKnownKeys::Find(int64_t Key) const {
  if (FCount == 0) return nullptr;
  const size_t Mask = FSlots.size() - 1;
  for (size_t i = SlotOf(Key);; i = (i + 1) & Mask) {
    const TSlot& Slot = FSlots[i];
    if (!Slot.Used) return nullptr;
    if (Slot.Key == Key) return &Slot.Rows;
  }
}

void TNOXExprFilter::TKnownKeys::Add(int64_t Key, const TKeyRows& Rows) {
  // At most half the slots are taken, so every search ends at a free one soon.
  if (2 * (FCount + 1) > FSlots.size()) Grow();
  const size_t Mask = FSlots.size() - 1;
  size_t i = SlotOf(Key);
  while (FSlots[i].Used) i = (i + 1) & Mask;
  FSlots[i] = {Key, Rows, true};
  ++FCount;
}

void TNOXExprFilter::TKnownKeys::Clear() {
  if (FCount == 0) return;
  for (TSlot& Slot : FSlots) Slot.Used = false;
  FCount = 0;
}

void TNOXExprFilter::TKnownKeys::Grow() {
  std::vector<TSlot> Old = std::move(FSlots);
  FSlots.assign(Old.empty() ? 64 : Old.size() * 2, TSlot{});
  FShift = 64 - std::countr_zero(FSlots.size());
  FCount = 0;
  for (const TSlot& Slot : Old)
    if (Slot.Used) Add(Slot.Key, Slot.Rows);
}

// ---- index lookups and word lists -----------------------------------------------------------

int32_t GetIndexNumberForToken(TNOXExprFilter& Filter, const TNOXExprToken& ColumnOperand) {
  const std::vector<TNOXColumnReference> References = ColumnReferences(ColumnOperand);
  if (References.empty()) return -1;
  return OptimizedTable(Filter).GetIndexes().GetIndexNumberForColumns(References);
}

int32_t GetTextIndexNumberForToken(TNOXExprFilter& Filter, const TNOXExprToken& ColumnOperand) {
  if (ColumnOperand.TokenType() != ttCOLUMNREF) return -1;
  const std::vector<TNOXColumnReference> References = ColumnReferences(ColumnOperand);
  return OptimizedTable(Filter).GetIndexes().GetTextIndexNumberForColumns(References);
}

std::unique_ptr<TNOXWordList> BuildWordList(TNOXExprFilter& Filter, int32_t IndexNumber, const TNOXValue& Text) {
  TNOXIndex& Index = *OptimizedTable(Filter).GetIndexes().GetIndex(IndexNumber);
  return BuildWordList(Index, Text.Null() ? String() : Text.AsString(), true);
}

// ---- OptimizeCondition ----------------------------------------------------------------------

void TNOXFilterExpr::OptimizeCondition(TNOXExprToken& Token, bool CostOptimization) {
  TNOXStorageEvaluator& Evaluator = FFilter->Evaluator();
  TNOXEvaluatorContextScope Scope(Evaluator, FFilter->Context());
  TNoCurrentRow NoRow(FFilter->Context());
  if (!ContainsColumnRef(&Token)) {
    OptimizeConstant(Token, CostOptimization);
    return;
  }
  switch (Token.TokenType()) {
    case ttBINARY:
    case ttEXTBINARY:
      OptimizePredicate(Token, CostOptimization);
      return;
    case ttFUNCREF:
    case ttUNARY:
      EvaluateSubQueries(Token);
      return;
    default:
      return;
  }
}

void TNOXFilterExpr::OptimizeConstant(TNOXExprToken& Token, bool CostOptimization) {
  FFilter->Evaluator().Evaluate(&Token);
  const TNOXExprToken* Upper = Token.UpperToken();
  if (Upper == nullptr || Upper->TokenType() != ttBINARY || Upper->TokenOperator() != toAND) return;
  const TNOXValue* Value = Token.Value();
  if (Value != nullptr && !Value->Null() && Value->AsBoolean()) return;
  // A conjunct that is never TRUE selects nothing at no cost.
  Token.SetOptimizeType(fotNone);
  Token.SetOptimizeName(String());
  Token.SetOptimizeHintName(String());
  Token.SetOptimizeNumber(-1);
  if (!CostOptimization) return;
  Token.SetOptimizeCount(0);
  Token.SetOptimizeCost(0);
}

void TNOXFilterExpr::EvaluateSubQueries(TNOXExprToken& Token) {
  TNOXStorageEvaluator& Evaluator = FFilter->Evaluator();
  if (Token.TokenType() == ttUNARY) {
    TNOXExprToken* Operand = Token.LeftToken();
    if (Operand != nullptr && Operand->TokenType() == ttQUERY) Evaluator.Evaluate(Operand);
    return;
  }
  for (TNOXExprToken* Argument : Token.ArgumentTokens())
    if (Argument != nullptr && Argument->TokenType() == ttQUERY) Evaluator.Evaluate(Argument);
}

bool TNOXFilterExpr::MarkIndex(TNOXExprToken& Token, const TNOXExprToken& ColumnOperand, int32_t IndexNumber) {
  Token.SetOptimizeNumber(IndexNumber);
  if (IndexNumber < 0) {
    String Hint = Build(&ColumnOperand, false, false, false);
    Token.SetOptimizeHintName(Hint.empty() ? ColumnOperand.Name() : std::move(Hint));
    return false;
  }
  Token.SetOptimizeHintName(String());
  Token.SetOptimizeType(fotIndex);
  Token.SetOptimizeName(GetScanName() + u"." + OptimizedTable(*FFilter).GetIndexes().GetIndex(IndexNumber)->GetName());
  return true;
}

void TNOXFilterExpr::SetIndexCost(TNOXExprToken& Token, int32_t IndexNumber) {
  TNOXIndexManager& Indexes = *OptimizedTable(*FFilter).GetIndexManager();
  Indexes.SetIndexNumber(IndexNumber);
  Token.SetOptimizeCost(Indexes.GetCostForCount(Token.OptimizeCount()));
}

void TNOXFilterExpr::OptimizePredicate(TNOXExprToken& Token, bool CostOptimization) {
  TNOXStorageEvaluator& Evaluator = FFilter->Evaluator();
  const TNOXTokenOperator Operator = Token.TokenOperator();
  if (Token.TokenType() == ttBINARY) {
    TNOXExprToken* Right = Token.RightToken();
    if (!IsComparison(Operator) || Token.LeftToken() == nullptr || Right == nullptr) return;
    if (Right->TokenType() == ttQUERY && Right->TokenOperator() == toCORRELATED) return;
    const int32_t Number = IndexKeepsCollation(Token) ? GetIndexNumberForToken(*FFilter, *Token.LeftToken()) : -1;
    if (!MarkIndex(Token, *Token.LeftToken(), Number) || !CostOptimization) return;
    EvaluateOperand(Evaluator, Right);
    Token.SetOptimizeCount(FFilter->GetIndexNavigator(Number).CountOptimized(Token));
    SetIndexCost(Token, Number);
    return;
  }
  TNOXExprToken* Column = Token.Argument(0);
  if (Column == nullptr) return;
  switch (Operator) {
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      OptimizeContains(Token, CostOptimization);
      return;
    case toIN:
    case toNOTIN:
      // A sub-query list is evaluated once now; no index serves it.
      if (Token.Argument(1) != nullptr && Token.Argument(1)->TokenType() == ttQUERY) {
        Evaluator.Evaluate(Token.Argument(1));
        return;
      }
      break;
    case toBETWEEN:
    case toNOTBETWEEN:
    case toISNULL:
    case toISNOTNULL:
    case toLIKE:
    case toNOTLIKE:
      break;
    default:
      return;
  }
  const int32_t Number = GetIndexNumberForToken(*FFilter, *Column);
  if (!MarkIndex(Token, *Column, Number) || !CostOptimization) return;
  EvaluateArguments(Evaluator, Token, 1);
  TNOXFilterIndexNavigator& Navigator = FFilter->GetIndexNavigator(Number);
  if (Operator == toLIKE || Operator == toNOTLIKE) {
    String Prefix;
    const bool Served = LikeServedByPrefix(Token, Prefix);
    Token.SetTokenID(Served ? 1 : 0);
    Token.SetPartialLength(Served ? int32_t(Prefix.size()) : 0);
    Token.SetOptimizeCount(Served ? Navigator.CountOptimized(Token) : Navigator.CountUnoptimized(Token));
  } else {
    Token.SetOptimizeCount(Operator == toNOTIN ? Navigator.CountUnoptimized(Token) : Navigator.CountOptimized(Token));
  }
  SetIndexCost(Token, Number);
}

void TNOXFilterExpr::OptimizeContains(TNOXExprToken& Token, bool CostOptimization) {
  const TNOXExprToken& Column = *Token.Argument(0);
  const int32_t Number = GetTextIndexNumberForToken(*FFilter, Column);
  if (!MarkIndex(Token, Column, Number) || !CostOptimization) return;
  EvaluateOperand(FFilter->Evaluator(), Token.Argument(1));
  std::unique_ptr<TNOXWordList> Words = BuildWordList(*FFilter, Number, *Token.Argument(1)->Value());
  TNOXFilterIndexNavigator& Navigator = FFilter->GetIndexNavigator(Number);
  const bool Prefixable = PrefixableWords(*Words, Column);
  Token.SetTokenID(Prefixable ? 1 : 0);
  Token.SetOptimizeCount(Prefixable ? Navigator.CountOptimizedContains(Token, *Words)
                                    : Navigator.CountUnoptimized(Token));
  SetIndexCost(Token, Number);
  // The NOT forms read every other row as well.
  const TNOXTokenOperator Operator = Token.TokenOperator();
  if (Operator == toNOTCONTAINS || Operator == toNOTCONTAINSANY)
    Token.SetOptimizeCost(Token.OptimizeCost() + int64_t(Token.OptimizeCount()) * GetRowSize());
}

// ---- index-served bitmaps -------------------------------------------------------------------

bool BuildIndexedPredicateBitmap(TNOXExprFilter& Filter, TNOXSparseBitmap& Bitmap, TNOXExprToken& Token,
                                 int32_t UpperOperator) {
  const TNOXTokenType Type = Token.TokenType();
  const TNOXTokenOperator Operator = Token.TokenOperator();
  TNOXStorageEvaluator& Evaluator = Filter.Evaluator();
  TNoCurrentRow NoRow(Filter.Context());
  if (Type == ttFUNCREF && (Operator == toMIN || Operator == toMAX)) {
    // The one row of the extreme key; without an index on the column the bitmap stays.
    const TNOXExprToken* Column = Token.Argument(0);
    const int32_t Number = Column == nullptr ? -1 : GetIndexNumberForToken(Filter, *Column);
    if (Number >= 0) Filter.GetIndexNavigator(Number).BuildUnoptimizedBitmap(Bitmap, UpperOperator, Token);
    return true;
  }
  if (Type == ttEXTBINARY && IsTextSearchOperator(Operator)) return BuildContainsBitmap(Filter, Bitmap, Token);
  if (Token.OptimizeType() == fotNone) return false;
  if (Type == ttBINARY) {
    if (!IsComparison(Operator)) return false;
    const int32_t Number = CachedIndexNumber(Filter, Token, false);
    if (Number < 0) return false;
    EvaluateOperand(Evaluator, Token.RightToken());
    Filter.GetIndexNavigator(Number).BuildOptimizedBitmap(Bitmap, Token);
    return true;
  }
  if (Type != ttEXTBINARY) return false;
  switch (Operator) {
    case toBETWEEN:
    case toNOTBETWEEN:
    case toIN:
    case toNOTIN:
    case toISNULL:
    case toISNOTNULL:
    case toLIKE:
    case toNOTLIKE:
      break;
    default:
      return false;
  }
  const int32_t Number = CachedIndexNumber(Filter, Token, false);
  if (Number < 0) return false;
  EvaluateArguments(Evaluator, Token, 1);
  const bool Like = Operator == toLIKE || Operator == toNOTLIKE;
  // A pattern that tells 'a' from 'a ' is tested on every row, as an index walk would test every
  // key whatever Bitmap holds: the index holds one key for both spellings.
  if (Like && !LikeIgnoresTrailingBlanks(*Token.Argument(1)->Value(), GetLikeEscape(Token))) {
    Filter.GetRowsetNavigator().BuildUnoptimizedBitmap(Bitmap, fuoNone, Token, Evaluator);
    return true;
  }
  TNOXFilterIndexNavigator& Navigator = Filter.GetIndexNavigator(Number);
  // A LIKE's pattern is looked at as evaluated now, whether or not the optimiser weighed costs.
  String Prefix;
  const bool KeyByKey =
      Operator == toNOTIN || (Like && !LikeServedByPrefix(Token, Prefix));
  if (KeyByKey)
    Navigator.BuildUnoptimizedBitmap(Bitmap, UpperOperator, Token);
  else
    Navigator.BuildOptimizedBitmap(Bitmap, Token);
  return true;
}

}  // namespace nox
