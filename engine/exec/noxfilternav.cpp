// The filter index navigator: row-count estimates from B-tree positions, and the index walks and
// key-by-key tests that turn one predicate of a filter's condition into a row bitmap.
#include <algorithm>
#include <utility>

#include "noxcollation.h"
#include "noxevaluator_internal.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxindexes.h"
#include "noxindexkey.h"
#include "noxlocalcursor.h"
#include "noxlocktype.h"
#include "noxtables.h"
#include "noxreadlockrelease.h"
#include "noxstorageservices.h"
#include "noxvirtualtable.h"
#include "noxwords.h"

namespace nox {

bool IsIntegerType(int32_t DataType) {
  return DataType == dtSmallInt || DataType == dtInteger || DataType == dtBigInt;
}

namespace {

TNOXVirtualTableManager& NavigatorTable(const TNOXLocalFilter& Filter) { return *Filter.Cursor()->TableManager(); }

// The key a search word without "*" before its end is found by, as a row's words are searched: a
// word ending with "*" is a prefix search of the letters before it (PartialLength their count); a
// word without one is a whole word (PartialLength 0), and so is a lone "*": a prefix of no letters
// is a partial length of 0, the whole word "*", which no indexed word is.
String WordKey(const String& Word, int32_t& PartialLength) {
  const size_t Star = Word.find(u'*');
  PartialLength = Star == String::npos ? 0 : int32_t(Star);
  return PartialLength > 0 ? Word.substr(0, Star) : Word;
}

bool AllWords(TNOXTokenOperator Operator) { return Operator == toCONTAINS || Operator == toNOTCONTAINS; }

bool AnyNullValue(const TNOXIndexKeyValues& Values, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i)
    if (Values[i].Null()) return true;
  return false;
}

// A key with a NULL among its Count compared members, which BETWEEN and NOT IN find unknown
// under the standard NULL behaviour (they ask whether any member of a row value is NULL).
bool NullMember(bool StandardNulls, const TNOXIndexKey& Entry, int32_t Count) {
  return StandardNulls && Entry.AnyNull(Count);
}

void MarkEntry(TNOXSparseBitmap& Bitmap, const TNOXIndexKey& Entry) {
  const int32_t Number = Entry.Number();
  if (Number >= 1 && Number <= Bitmap.BitCount()) Bitmap.SetBit(Number);
}

}  // namespace

const TNOXExprToken& ColumnOperandOf(const TNOXExprToken& Token) {
  return Token.TokenType() == ttBINARY ? *Token.LeftToken() : *Token.Argument(0);
}

Char GetLikeEscape(const TNOXExprToken& Token) {
  const TNOXExprToken* EscapeToken = Token.Argument(2);
  if (EscapeToken == nullptr || EscapeToken->Value() == nullptr || EscapeToken->Value()->Null()) return 0;
  const String Text = EscapeToken->Value()->AsString();
  return Text.empty() ? Char(0) : Text[0];
}

bool GetLikePrefix(const TNOXValue& Pattern, Char Escape, String& Prefix) {
  if (Pattern.Null()) return false;
  Prefix = Pattern.AsString();
  if (Prefix.find(u'_') != String::npos || !IsPrefixPattern(Prefix, u'%', Escape)) return false;
  return ExtractPatternPrefix(Prefix, u'%', Escape) > 0;
}

bool LikeIgnoresTrailingBlanks(const TNOXValue& Pattern, Char Escape) {
  if (Pattern.Null()) return true;
  const String Text = Pattern.AsString();
  // The last element before the pattern's trailing run of "%", read from the start so that each
  // escape takes the character after it.
  bool EndsWithAny = false, LastIsLiteral = true;
  Char Last = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    Char c = Text[i];
    const bool Escaped = Escape != 0 && c == Escape && i + 1 < Text.size();
    if (Escaped) c = Text[++i];
    EndsWithAny = !Escaped && c == u'%';
    if (EndsWithAny) continue;
    LastIsLiteral = Escaped || c != u'_';
    Last = c;
  }
  // Text that matches up to a character other than a blank matches with any blanks after it too.
  return EndsWithAny && LastIsLiteral && Last != u' ';
}

// ---- construction and key buffers -----------------------------------------------------------

TNOXFilterIndexNavigator::TNOXFilterIndexNavigator(TNOXLocalFilter* OwnerFilter, TNOXIndexManager* IndexManager,
                                                   int32_t IndexNumber)
    : TNOXIndexNavigator(IndexManager, IndexNumber),
      FFilter(OwnerFilter),
      FStandardNullBehavior(NavigatorTable(*OwnerFilter).Evaluator().StandardNullBehavior()) {}

TNOXFilterIndexNavigator::~TNOXFilterIndexNavigator() = default;

TNOXIndex& TNOXFilterIndexNavigator::Index() const {
  return *NavigatorTable(*FFilter).GetIndexes().GetIndex(IndexNumber());
}

bool TNOXFilterIndexNavigator::Descending() const { return Index().IndexColumns().GetIndexColumn(0)->Descending(); }

TNOXIndexKeyValues& TNOXFilterIndexNavigator::KeyValues() {
  if (!FKeyValues) FKeyValues = std::make_unique<TNOXIndexKeyValues>(FFilter->Cursor()->CharacterSet(), &Index());
  return *FKeyValues;
}

TNOXIndexKeyValues& TNOXFilterIndexNavigator::HighKeyValues() {
  if (!FHighKeyValues)
    FHighKeyValues = std::make_unique<TNOXIndexKeyValues>(FFilter->Cursor()->CharacterSet(), &Index());
  return *FHighKeyValues;
}

bool TNOXFilterIndexNavigator::LoadKey(TNOXIndexKeyValues& Values, const TNOXExprToken& Operand) {
  Values.DeleteAll();
  if (Operand.TokenType() != ttROWVALUE) {
    Values.Add(Operand.Value());
    return !(FStandardNullBehavior && Operand.Value()->Null());
  }
  // A NULL member leaves only the keys unknown whose comparison it reaches (UnknownCompare).
  bool AllNull = true;
  for (int32_t i = 0; i < Operand.NumArguments(); ++i) {
    TNOXValue* Member = Operand.Argument(i)->Value();
    Values.Add(Member);
    if (!Member->Null()) AllNull = false;
  }
  return !(FStandardNullBehavior && AllNull);
}

TNOXContainedValue& TNOXFilterIndexNavigator::OwnedKeyValue() {
  if (!FKeyValue) FKeyValue = std::make_unique<TNOXContainedValue>(FFilter->Cursor()->CharacterSet());
  KeyValues().DeleteAll();
  KeyValues().Add(FKeyValue.get());
  return *FKeyValue;
}

void TNOXFilterIndexNavigator::LoadNullKey() { OwnedKeyValue().SetNull(true); }

bool TNOXFilterIndexNavigator::LoadScalarKey(const TNOXExprToken& Operand) {
  const TNOXValue& From = *Operand.Value();
  TNOXContainedValue& Value = OwnedKeyValue();
  Value.SetDataType(From.DataType());
  Value.Assign(From);
  return !(FStandardNullBehavior && Value.Null());
}

void TNOXFilterIndexNavigator::LoadTextKey(StringView Text, int32_t Collation) {
  TNOXContainedValue& Value = OwnedKeyValue();
  Value.SetDataType(dtChar);
  Value.SetCollation(Collation);
  Value.SetAsString(String(Text));
}

void TNOXFilterIndexNavigator::PrepareCompare(const TNOXExprToken& ColumnOperand, int32_t PartialLength) {
  FKeyValueCount = ColumnOperand.TokenType() == ttROWVALUE ? std::max(ColumnOperand.NumArguments(), 1) : 1;
  FPartialLength = PartialLength;
  FCaseInsensitive = ColumnOperand.IgnoreCase();
}

int32_t TNOXFilterIndexNavigator::CompareKey(const TNOXIndexKey& Key, const TNOXIndexKeyValues& Values) const {
  return Key.Compare(Values, FPartialLength, FCaseInsensitive);
}

bool TNOXFilterIndexNavigator::ValuesHaveNull(const TNOXIndexKeyValues& Values) const {
  return FStandardNullBehavior && AnyNullValue(Values, std::min(FKeyValueCount, Values.Count()));
}

bool TNOXFilterIndexNavigator::UnknownCompare(const TNOXIndexKey& Key, const TNOXIndexKeyValues& Values,
                                              bool ValuesNull, bool Equality) const {
  if (!FStandardNullBehavior) return false;
  const int32_t Count = std::min(FKeyValueCount, Values.Count());
  // Without a NULL on either side every pair is known: decided without comparing the members.
  if (!ValuesNull && !Key.AnyNull(Count)) return false;
  bool Unknown = false;
  for (int32_t i = 0; i < Count; ++i) {
    const TNOXValue& Own = Key[i];
    const TNOXValue& Other = Values[i];
    if (Own.Null() || Other.Null()) {
      if (!Equality) return true;
      Unknown = true;
    } else if (Own.Compare(Other, i + 1 == Values.Count() ? FPartialLength : 0, FCaseInsensitive,
                           Key.GetColumnCollation(i)) != 0) {
      return false;
    }
  }
  return Unknown;
}

// ---- estimates ------------------------------------------------------------------------------

void TNOXFilterIndexNavigator::Estimate(const TNOXIndexKeyValues& Values, int32_t& Start, int32_t& End) {
  for (;;) {
    bool FoundChanges = false;
    Start = GetRowCountEstimate(Values, FPartialLength, FCaseInsensitive, FoundChanges);
    if (FoundChanges) continue;
    End = GetNextRowCountEstimate(Values, FPartialLength, FCaseInsensitive, FoundChanges);
    if (!FoundChanges) return;
  }
}

int32_t TNOXFilterIndexNavigator::EstimateEqual(const TNOXIndexKeyValues& Values) {
  int32_t Start = 0, End = 0;
  Estimate(Values, Start, End);
  return End - Start;
}

int32_t TNOXFilterIndexNavigator::EstimateOthers(const TNOXIndexKeyValues& Values) {
  int32_t Start = 0, End = 0;
  Estimate(Values, Start, End);
  return Start + GetRowCount() - End;
}

int32_t TNOXFilterIndexNavigator::EstimateOptimized(TNOXExprToken& Token) {
  const TNOXTokenOperator Operator = Token.TokenOperator();
  PrepareCompare(ColumnOperandOf(Token), Token.PartialLength());
  const int32_t N = GetRowCount();
  const bool Down = Descending();
  int32_t Start = 0, End = 0;
  switch (Operator) {
    case toEQ:
      return LoadKey(KeyValues(), *Token.RightToken()) ? EstimateEqual(KeyValues()) : 0;
    case toNE:
      return LoadKey(KeyValues(), *Token.RightToken()) ? EstimateOthers(KeyValues()) : 0;
    case toGE:
    case toGT:
    case toLE:
    case toLT:
      if (!LoadKey(KeyValues(), *Token.RightToken())) return 0;
      Estimate(KeyValues(), Start, End);
      switch (Operator) {
        case toGE: return Down ? End : N - Start;
        case toGT: return Down ? Start : N - End;
        case toLE: return Down ? N - Start : End;
        default: return Down ? N - End : Start;
      }
    case toBETWEEN:
    case toNOTBETWEEN: {
      if (!LoadKey(KeyValues(), *Token.Argument(1)) || !LoadKey(HighKeyValues(), *Token.Argument(2))) return 0;
      // The bound met first in index order gives the start: the high one on a descending index.
      int32_t FirstStart = 0, FirstEnd = 0, LastStart = 0, LastEnd = 0;
      Estimate(Down ? HighKeyValues() : KeyValues(), FirstStart, FirstEnd);
      Estimate(Down ? KeyValues() : HighKeyValues(), LastStart, LastEnd);
      return Operator == toBETWEEN ? LastEnd - FirstStart : FirstStart + N - LastEnd;
    }
    case toIN: {
      int32_t Count = 0;
      for (int32_t i = 1; i < Token.NumArguments(); ++i)
        if (LoadKey(KeyValues(), *Token.Argument(i))) Count += EstimateEqual(KeyValues());
      return Count;
    }
    case toISNULL:
    case toISNOTNULL:
      LoadNullKey();
      return Operator == toISNULL ? EstimateEqual(KeyValues()) : EstimateOthers(KeyValues());
    case toLIKE:
    case toNOTLIKE: {
      String Prefix;
      const TNOXValue& Pattern = *Token.Argument(1)->Value();
      if (Token.TokenID() == 1 && GetLikePrefix(Pattern, GetLikeEscape(Token), Prefix)) {
        FPartialLength = int32_t(Prefix.size());
        LoadTextKey(Prefix, ColumnOperandOf(Token).Collation());
        return Operator == toLIKE ? EstimateEqual(KeyValues()) : EstimateOthers(KeyValues());
      }
      if (Operator == toNOTLIKE) return 0;
      LoadNullKey();
      return EstimateOthers(KeyValues());
    }
    default:
      return 0;
  }
}

int32_t TNOXFilterIndexNavigator::AverageKeys() {
  IndexManager()->SetIndexNumber(IndexNumber());
  return IndexManager()->AverageExternalKeys();
}

int32_t TNOXFilterIndexNavigator::CountOptimized(TNOXExprToken& Token) {
  TNOXReadLockRelease Release(NavigatorTable(*FFilter));
  const int32_t Count = EstimateOptimized(Token);
  return Count < 0 ? AverageKeys() : Count;
}

int32_t TNOXFilterIndexNavigator::CountOptimizedContains(TNOXExprToken& Token, const TNOXWordList& SearchWordList) {
  TNOXReadLockRelease Release(NavigatorTable(*FFilter));
  int32_t Count = 0;
  for (int32_t i = 0; i < SearchWordList.NumWords(); ++i) {
    int32_t PartialLength = 0;
    LoadWordKey(SearchWordList.Words(i).Value(), PartialLength);
    Token.SetPartialLength(PartialLength);
    Count += EstimateEqual(*FWordValues);
  }
  return Count < 0 ? AverageKeys() : Count;
}

int32_t TNOXFilterIndexNavigator::CountUnoptimized(TNOXExprToken&) {
  TNOXReadLockRelease Release(NavigatorTable(*FFilter));
  return GetRowCount();
}

// ---- walks ----------------------------------------------------------------------------------

template <class A, class V>
bool TNOXFilterIndexNavigator::VisitWalk(TWalk Walk, TNOXIndexKeyValues* Values, A&& Accept, V&& Visit) {
  bool FoundChanges = false;
  bool Positioned = false;
  switch (Walk) {
    case TWalk::FromFirst:
      Positioned = First(FoundChanges);
      break;
    case TWalk::FromLast:
      Positioned = Last(FoundChanges);
      break;
    case TWalk::FromSearch:
      FSearchOrder = Search(*Values, FPartialLength, FCaseInsensitive, FoundChanges);
      Positioned = !FoundChanges && GetRowNumber() != 0;
      break;
  }
  if (FoundChanges) return false;
  if (!Positioned) return true;
  const bool Forward = Walk != TWalk::FromLast;
  for (;;) {
    const TNOXIndexKey& Entry = Key();
    if (!Accept(Entry) || !Visit(Entry)) return true;
    // A filter's navigator sets no range or restricting key: along a leaf every entry qualifies.
    if (StepWithinLeaf(Forward)) continue;
    if (!(Forward ? Next(FoundChanges) : Prior(FoundChanges))) return !FoundChanges;
  }
}

template <class A, class S>
bool TNOXFilterIndexNavigator::MarkWalk(TNOXSparseBitmap& Bitmap, TWalk Walk, TNOXIndexKeyValues* Values,
                                        A&& Accept, S&& Skip) {
  return VisitWalk(Walk, Values, Accept, [&](const TNOXIndexKey& Entry) {
    if (!Skip(Entry)) MarkEntry(Bitmap, Entry);
    return true;
  });
}

template <class V>
bool TNOXFilterIndexNavigator::MarkEach(TNOXSparseBitmap& Bitmap, V&& Visit) {
  auto Every = [](const TNOXIndexKey&) { return true; };
  auto Unwanted = [&](const TNOXIndexKey& Entry) { return !Visit(Entry); };
  return MarkWalk(Bitmap, TWalk::FromFirst, nullptr, Every, Unwanted);
}

template <class B>
void TNOXFilterIndexNavigator::Rebuild(TNOXSparseBitmap& Bitmap, B&& Build) {
  TNOXReadLockRelease Release(NavigatorTable(*FFilter));
  for (;;) {
    Bitmap.ClearBits();
    if (Build()) return;
  }
}

// ---- index-served predicates ----------------------------------------------------------------

void TNOXFilterIndexNavigator::BuildOptimizedBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token) {
  Rebuild(Bitmap, [&] { return MarkOptimized(Bitmap, Token); });
}

bool TNOXFilterIndexNavigator::MarkOptimized(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token) {
  const TNOXTokenOperator Operator = Token.TokenOperator();
  PrepareCompare(ColumnOperandOf(Token), Token.PartialLength());
  auto NoNulls = [](const TNOXIndexKey&) { return false; };
  TNOXIndexKeyValues& Low = KeyValues();
  // Whether Low holds a NULL member: looked at once per loaded key, not at each entry of a walk.
  bool LowNull = false;
  auto LoadLow = [&](const TNOXExprToken& Operand) {
    if (!LoadKey(Low, Operand)) return false;
    LowNull = ValuesHaveNull(Low);
    return true;
  };
  auto UnknownEqual = [&](const TNOXIndexKey& Entry) { return UnknownCompare(Entry, Low, LowNull, true); };
  auto UnknownOrder = [&](const TNOXIndexKey& Entry) { return UnknownCompare(Entry, Low, LowNull, false); };
  auto Equal = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Low) == 0; };
  auto Below = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Low) < 0; };
  auto Above = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Low) > 0; };
  // CompareKey with a bound that every entry of a range walk meets: the bound's stored forms are
  // read once, at the walk's first entry, where the index's columns are fixed-width of the bound's
  // own types (as a page search reads them).
  auto BoundCompare = [this](const TNOXIndexKeyValues& Bound) {
    return [this, &Bound, Prepared = false, Stored = false,
            Forms = TNOXIndexKey::TStoredValues{}](const TNOXIndexKey& Entry) mutable {
      if (!Prepared) {
        Stored = Entry.PrepareStored(Bound, Forms);
        Prepared = true;
      }
      return Stored ? Entry.CompareStored(Forms) : CompareKey(Entry, Bound);
    };
  };
  switch (Operator) {
    case toEQ:
      if (!LoadLow(*Token.RightToken())) return true;
      return MarkWalk(Bitmap, TWalk::FromSearch, &Low, Equal, UnknownEqual);
    case toNE:
      if (!LoadLow(*Token.RightToken())) return true;
      return MarkWalk(Bitmap, TWalk::FromFirst, nullptr, Below, UnknownEqual) &&
             MarkWalk(Bitmap, TWalk::FromLast, nullptr, Above, UnknownEqual);
    case toGE:
    case toGT:
    case toLE:
    case toLT: {
      if (!LoadLow(*Token.RightToken())) return true;
      // Values above the comparison value lie at the end of an ascending index and at the start
      // of a descending one.
      const bool Upper = Operator == toGE || Operator == toGT;
      const bool Strict = Operator == toGT || Operator == toLT;
      const bool FromEnd = Upper != Descending();
      auto LowOrder = BoundCompare(Low);
      auto Inside = [&](const TNOXIndexKey& Entry) {
        const int32_t Order = FromEnd ? LowOrder(Entry) : -LowOrder(Entry);
        return Strict ? Order > 0 : Order >= 0;
      };
      return MarkWalk(Bitmap, FromEnd ? TWalk::FromLast : TWalk::FromFirst, nullptr, Inside, UnknownOrder);
    }
    case toBETWEEN:
    case toNOTBETWEEN: {
      TNOXIndexKeyValues& High = HighKeyValues();
      if (!LoadKey(Low, *Token.Argument(1)) || !LoadKey(High, *Token.Argument(2))) return true;
      // A NULL member of either bound leaves every row unknown, as in a row scan.
      if (FStandardNullBehavior && (AnyNullValue(Low, Low.Count()) || AnyNullValue(High, High.Count())))
        return true;
      TNOXIndexKeyValues& First = Descending() ? High : Low;
      TNOXIndexKeyValues& Last = Descending() ? Low : High;
      auto Nulls = [this](const TNOXIndexKey& Entry) {
        return NullMember(FStandardNullBehavior, Entry, FKeyValueCount);
      };
      if (Operator == toBETWEEN) {
        // The walk goes up in the index's order, which the compare follows unless it ignores case
        // over a column that does not: once an entry reached First, every later one has, and the
        // upper bound alone decides.
        bool ReachedFirst = false;
        auto LastOrder = BoundCompare(Last);
        auto Inside = [&](const TNOXIndexKey& Entry) {
          if ((FCaseInsensitive || !ReachedFirst) && CompareKey(Entry, First) < 0) return false;
          ReachedFirst = true;
          return LastOrder(Entry) <= 0;
        };
        return MarkWalk(Bitmap, TWalk::FromSearch, &First, Inside, Nulls);
      }
      auto BeforeFirst = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, First) < 0; };
      auto AfterLast = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Last) > 0; };
      return MarkWalk(Bitmap, TWalk::FromFirst, nullptr, BeforeFirst, Nulls) &&
             MarkWalk(Bitmap, TWalk::FromLast, nullptr, AfterLast, Nulls);
    }
    case toIN:
      for (int32_t i = 1; i < Token.NumArguments(); ++i) {
        if (!LoadLow(*Token.Argument(i))) continue;
        if (!MarkWalk(Bitmap, TWalk::FromSearch, &Low, Equal, UnknownEqual)) return false;
      }
      return true;
    case toISNULL: {
      auto AllNull = [this](const TNOXIndexKey& Entry) { return Entry.AllNull(FKeyValueCount); };
      return MarkWalk(Bitmap, Descending() ? TWalk::FromLast : TWalk::FromFirst, nullptr, AllNull, NoNulls);
    }
    case toISNOTNULL: {
      auto NoNull = [this](const TNOXIndexKey& Entry) { return !Entry.AnyNull(FKeyValueCount); };
      return MarkWalk(Bitmap, Descending() ? TWalk::FromFirst : TWalk::FromLast, nullptr, NoNull, NoNulls);
    }
    case toLIKE:
    case toNOTLIKE:
      return MarkOptimizedLike(Bitmap, Token);
    default:
      return true;
  }
}

bool TNOXFilterIndexNavigator::MarkOptimizedLike(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token) {
  String Prefix;
  // A pattern that is no literal prefix now (a parameter may have changed since the optimiser
  // looked) is tested key by key: marking every key would select rows the pattern refuses.
  if (!GetLikePrefix(*Token.Argument(1)->Value(), GetLikeEscape(Token), Prefix)) return MarkPattern(Bitmap, Token);
  FPartialLength = int32_t(Prefix.size());
  LoadTextKey(Prefix, ColumnOperandOf(Token).Collation());
  TNOXIndexKeyValues& Values = KeyValues();
  const bool ValuesNull = ValuesHaveNull(Values);
  auto Nulls = [&](const TNOXIndexKey& Entry) { return UnknownCompare(Entry, Values, ValuesNull, false); };
  if (Token.TokenOperator() == toLIKE) {
    auto Equal = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Values) == 0; };
    return MarkWalk(Bitmap, TWalk::FromSearch, &Values, Equal, Nulls);
  }
  auto Below = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Values) < 0; };
  auto Above = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Values) > 0; };
  return MarkWalk(Bitmap, TWalk::FromFirst, nullptr, Below, Nulls) &&
         MarkWalk(Bitmap, TWalk::FromLast, nullptr, Above, Nulls);
}

void TNOXFilterIndexNavigator::BuildOptimizedRangeBitmap(TNOXSparseBitmap& Bitmap, TNOXRangeFilter& Filter) {
  TNOXContainedIndexKeyValues& Start = Filter.StartKeyValues();
  TNOXContainedIndexKeyValues& End = Filter.EndKeyValues();
  // Full keys, compared case-sensitively. The search stands on the last entry when every entry lies
  // below the start key, so the start is tested as well as the end.
  FPartialLength = 0;
  FCaseInsensitive = false;
  auto Inside = [&](const TNOXIndexKey& Entry) {
    return Entry.Compare(Start, 0, false) >= 0 && Entry.Compare(End, 0, false) <= 0;
  };
  auto Unskipped = [](const TNOXIndexKey&) { return false; };
  Rebuild(Bitmap, [&] { return MarkWalk(Bitmap, TWalk::FromSearch, &Start, Inside, Unskipped); });
}

bool TNOXFilterIndexNavigator::IsOnlyIntegerField(const TNOXExprToken& Token) const {
  if (Token.TokenType() != ttBINARY || Token.TokenOperator() != toEQ || Token.RightToken() == nullptr) return false;
  const TNOXExprToken* Column = Token.LeftToken();
  if (Column == nullptr || Column->TokenType() != ttCOLUMNREF) return false;
  TNOXIndexColumns& Fields = Index().IndexColumns();
  return Fields.Count() == 1 && IsIntegerType(Fields.GetIndexColumn(0)->GetSourceColumn()->DataType());
}

bool TNOXFilterIndexNavigator::IsIntegerKeyEquality(const TNOXExprToken& Token) const {
  return IsOnlyIntegerField(Token) && !Descending() && IsIntegerType(Token.RightToken()->DataType());
}

int32_t TNOXFilterIndexNavigator::CollectEqualRows(TNOXExprToken& Token, int32_t BitCount, std::span<int32_t> Rows) {
  TNOXReadLockRelease Release(NavigatorTable(*FFilter));
  for (;;) {
    // The entries MarkOptimized marks for an equality, gathered instead of marked.
    PrepareCompare(ColumnOperandOf(Token), Token.PartialLength());
    // The probe's operand is one integer value (IsIntegerKeyEquality).
    if (!LoadScalarKey(*Token.RightToken())) return 0;
    TNOXIndexKeyValues& Key = KeyValues();
    const bool KeyNull = ValuesHaveNull(Key);
    // The search compared the entry it stands on already: only the walk's later entries are.
    bool Searched = true;
    auto Equal = [&](const TNOXIndexKey& Entry) {
      return (std::exchange(Searched, false) ? FSearchOrder : CompareKey(Entry, Key)) == 0;
    };
    size_t Count = 0;
    bool Full = false;
    // A primary key holds each key once: the walk ends on its entry (the cursor's First may start
    // there, TNOXLocalCursor::ProbedFirst).
    const bool Unique = UniqueKeys();
    auto Gather = [&](const TNOXIndexKey& Entry) {
      const int32_t Number = Entry.Number();
      if (UnknownCompare(Entry, Key, KeyNull, true) || Number < 1 || Number > BitCount) return true;
      Full = Count == Rows.size();
      if (!Full) Rows[Count++] = Number;
      return !Full && !Unique;
    };
    if (!VisitWalk(TWalk::FromSearch, &Key, Equal, Gather)) continue;
    if (Full) return -1;
    // Equal keys lie in RowID order: the bitmap's walk is in row order.
    std::sort(Rows.begin(), Rows.begin() + std::ptrdiff_t(Count));
    return int32_t(Count);
  }
}

bool TNOXFilterIndexNavigator::UniqueKeys() const { return Index().UniqueKeys(); }

bool TNOXFilterIndexNavigator::LoadEqualityRange(const TNOXExprToken& Token, TNOXRangeFilter& Range) {
  if (!IsOnlyIntegerField(Token)) return false;
  const TNOXExprToken& Operand = *Token.RightToken();
  const TNOXValue* Value = Operand.Value();
  if (Value == nullptr || Value->Null() || !IsIntegerType(Value->DataType())) return false;
  if (Operand.TokenType() != ttROWVALUE) {
    // One value, not NULL: what LoadKey would list alone goes into both keys without the list.
    Range.Prepare(IndexNumber());
    Range.StartKeyValues().AssignFirst(*Value);
    Range.EndKeyValues().AssignFirst(*Value);
    return true;
  }
  if (!LoadKey(KeyValues(), Operand)) return false;
  Range.Prepare(IndexNumber());
  for (TNOXContainedIndexKeyValues* Key : {&Range.StartKeyValues(), &Range.EndKeyValues()}) {
    Key->Assign(KeyValues());
    Key->SetRowID(0);
  }
  return true;
}

void TNOXFilterIndexNavigator::BuildNonDeletedBitmap(TNOXSparseBitmap& Bitmap) {
  Rebuild(Bitmap, [&] { return MarkEach(Bitmap, [](const TNOXIndexKey&) { return true; }); });
}

// ---- key-by-key tests -----------------------------------------------------------------------

void TNOXFilterIndexNavigator::BuildUnoptimizedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator,
                                                      TNOXExprToken& Token) {
  switch (Token.TokenOperator()) {
    case toMIN:
    case toMAX:
      BuildMinMaxBitmap(Bitmap, UpperOperator, Token);
      return;
    case toNOTIN:
      Rebuild(Bitmap, [&] { return MarkNotIn(Bitmap, Token); });
      return;
    default:
      Rebuild(Bitmap, [&] { return MarkPattern(Bitmap, Token); });
      return;
  }
}

bool TNOXFilterIndexNavigator::MarkPattern(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token) {
  const TNOXExprToken& Column = ColumnOperandOf(Token);
  const TNOXValue& Pattern = *Token.Argument(1)->Value();
  if (FStandardNullBehavior && Pattern.Null()) return true;
  PrepareCompare(Column, 0);
  // A NULL text (without the standard NULL behaviour) matches as empty text, as in a row scan.
  const String PatternText = ReadText(Pattern);
  const Char Escape = GetLikeEscape(Token);
  const auto Collation = uint32_t(Column.Collation());
  const bool Wanted = Token.TokenOperator() == toLIKE;
  String Scratch;
  return MarkEach(Bitmap, [&](const TNOXIndexKey& Entry) {
    const TNOXValue& Value = Entry[0];
    if (Value.Null() && FStandardNullBehavior) return false;
    return MatchesLike(Collation, ReadTextView(Value, Scratch), PatternText, u'%', u'_', Escape) == Wanted;
  });
}

bool TNOXFilterIndexNavigator::MarkNotIn(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token) {
  PrepareCompare(ColumnOperandOf(Token), Token.PartialLength());
  // The items as key values; NULL items are left out (a NULL row value is one whose members all are).
  std::vector<std::unique_ptr<TNOXIndexKeyValues>> Items;
  for (int32_t i = 1; i < Token.NumArguments(); ++i) {
    auto Item = std::make_unique<TNOXIndexKeyValues>(FFilter->Cursor()->CharacterSet(), &Index());
    // Every member is loaded whatever the answer; the NULL test below decides.
    LoadKey(*Item, *Token.Argument(i));
    bool AllNull = true;
    for (int32_t v = 0; v < Item->Count(); ++v)
      if (!(*Item)[v].Null()) AllNull = false;
    if (!AllNull) Items.push_back(std::move(Item));
  }
  // A list of NULLs only says nothing about a value: no key passes, as in a row scan.
  if (Items.empty()) return true;
  return MarkEach(Bitmap, [&](const TNOXIndexKey& Entry) {
    if (NullMember(FStandardNullBehavior, Entry, FKeyValueCount)) return false;
    return std::none_of(Items.begin(), Items.end(), [&](const auto& Item) { return CompareKey(Entry, *Item) == 0; });
  });
}

void TNOXFilterIndexNavigator::BuildMinMaxBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator,
                                                 TNOXExprToken& Token) {
  TNOXReadLockRelease Release(NavigatorTable(*FFilter));
  const bool FromFirst = (Token.TokenOperator() == toMIN) != Descending();
  const bool Selected = UpperOperator == fuoAnd;
  for (;;) {
    bool FoundChanges = false;
    int32_t Found = 0;
    bool Positioned = FromFirst ? First(FoundChanges) : Last(FoundChanges);
    while (Positioned) {
      const TNOXIndexKey& Entry = Key();
      const int32_t Number = Entry.Number();
      if (!Entry.AnyNull(1) && (!Selected || Bitmap.BitSet(Number))) {
        Found = Number;
        break;
      }
      Positioned = FromFirst ? Next(FoundChanges) : Prior(FoundChanges);
    }
    if (FoundChanges) continue;
    // Under AND a bitmap without a qualifying row stays as it was.
    if (Found == 0 && Selected) return;
    Bitmap.ClearBits();
    if (Found != 0 && Found <= Bitmap.BitCount()) Bitmap.SetBit(Found);
    return;
  }
}

// ---- text searches --------------------------------------------------------------------------

void TNOXFilterIndexNavigator::LoadWordKey(const String& Word, int32_t& PartialLength) {
  if (!FWordValues)
    FWordValues = std::make_unique<TNOXContainedIndexKeyValues>(FFilter->Cursor()->CharacterSet(), &Index());
  (*FWordValues)[0].SetAsString(WordKey(Word, PartialLength));
  FKeyValueCount = 1;
  FPartialLength = PartialLength;
  FCaseInsensitive = WordsIgnoreCase();
}

bool TNOXFilterIndexNavigator::WordsIgnoreCase() const {
  return CollationHasFlag(uint32_t(Index().IndexColumns().GetIndexColumn(0)->Collation()),
                          CollationCaseInsensitiveBit);
}

template <class M>
void TNOXFilterIndexNavigator::BuildWordsBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token,
                                                const TNOXWordList& SearchWordList, M&& MarkOne) {
  const bool All = AllWords(Token.TokenOperator());
  TNOXSparseBitmap Work(true, true, 0);
  Rebuild(Bitmap, [&] {
    for (int32_t i = 0; i < SearchWordList.NumWords(); ++i) {
      const String& Word = SearchWordList.Words(i).Value();
      if (i == 0) {
        if (!MarkOne(Bitmap, Word)) return false;
        continue;
      }
      Work.ClearBits();
      Work.SetBitCount(Bitmap.BitCount());
      if (!MarkOne(Work, Word)) return false;
      All ? Bitmap.AndBits(Work) : Bitmap.OrBits(Work);
    }
    return true;
  });
}

void TNOXFilterIndexNavigator::BuildOptimizedContainsBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token,
                                                            const TNOXWordList& SearchWordList) {
  BuildWordsBitmap(Bitmap, Token, SearchWordList, [&](TNOXSparseBitmap& Target, const String& Word) {
    int32_t PartialLength = 0;
    LoadWordKey(Word, PartialLength);
    TNOXContainedIndexKeyValues& Values = *FWordValues;
    auto Equal = [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, Values) == 0; };
    return MarkWalk(Target, TWalk::FromSearch, &Values, Equal, [](const TNOXIndexKey&) { return false; });
  });
}

void TNOXFilterIndexNavigator::BuildUnoptimizedContainsBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token,
                                                              const TNOXWordList& SearchWordList) {
  const bool CaseSensitive = !WordsIgnoreCase();
  // As on a row: by pattern only when a word holds "*" before its end; otherwise each word is its
  // key (whole, or a prefix) compared with every entry, where the key order need not keep a prefix's
  // words together.
  const bool Patterns = SearchWordList.ContainsWildcardWords();
  String Scratch;
  BuildWordsBitmap(Bitmap, Token, SearchWordList, [&](TNOXSparseBitmap& Target, const String& Word) {
    if (!Patterns) {
      int32_t PartialLength = 0;
      LoadWordKey(Word, PartialLength);
      return MarkEach(Target, [&](const TNOXIndexKey& Entry) { return CompareKey(Entry, *FWordValues) == 0; });
    }
    return MarkEach(Target, [&](const TNOXIndexKey& Entry) {
      const TNOXValue& Value = Entry[0];
      return !Value.Null() && MatchesWildcard(ReadTextView(Value, Scratch), Word, 0, CaseSensitive);
    });
  });
}

}  // namespace nox
