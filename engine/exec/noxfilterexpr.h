// The condition of an expression filter, and the index walks that turn key ranges into row bitmaps.
//
// TNOXFilterExpr is a catalog expression bound to its filter's cursor: it parses as an expression
// that may use CONTAINS, validates as a Boolean condition (a Boolean operand of AND, OR or NOT and a
// Boolean root become comparisons with TRUE), and resolves column names against the cursor's
// columns. Its optimiser hooks answer the table's row size, row count and scan name, and mark each
// predicate through OptimizeCondition; the filter takes its optimise type from the marked root.
//
// TNOXFilterIndexNavigator walks one index of the filter's table and marks the rows of the entries
// it visits: the entries of a range filter's key span, every entry (the non-deleted rows), or the
// entries an index-served predicate selects. It also estimates, from positions in the B-tree and
// without reading rows, how many entries such a predicate selects.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "noxcatalogexpr.h"
#include "noxindexnav.h"

namespace nox {

class TNOXContainedIndexKeyValues;
class TNOXContainedValue;
class TNOXExprFilter;
class TNOXIndex;
class TNOXIndexKey;
class TNOXIndexKeyValues;
class TNOXLocalFilter;
class TNOXRangeFilter;
class TNOXSparseBitmap;
class TNOXWordList;

class TNOXFilterExpr : public TNOXCatalogExpr {
public:
  // On the catalog of the cursor's database.
  explicit TNOXFilterExpr(TNOXExprFilter* OwnerFilter);
  ~TNOXFilterExpr() override;

  TNOXExprFilter* Filter() const { return FFilter; }

  // "filter expression".
  String TypeName() const override;
  // Validates as a Boolean condition with Booleans transformed.
  void ValidateTokens() override;
  // The name of the cursor's table or view.
  String GetDefaultTableName(const TNOXExprToken& Token) override;
  // A column reference takes the cursor's column of that name; other kinds go to the catalog.
  void ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) override;
  // Only marks the expression not compiled.
  void ExpressionChanged() override;
  // The table's row size (the cost of reading one row).
  int32_t GetRowSize() override;
  int32_t GetRowCount() override;
  // The table's name.
  String GetScanName() override;
  // Marks one predicate: the index that serves it (or the hint of the column that lacks one) and,
  // with cost optimisation, its estimated rows and cost.
  void OptimizeCondition(TNOXExprToken& Token, bool CostOptimization) override;
  // The compiled expression's optimisation; the filter's optimise type becomes the root's.
  void OptimizeFilter();

protected:
  TNOXParseOptions GetParseOptions() const override;

private:
  // A predicate without column references: under AND one that is not TRUE costs nothing.
  void OptimizeConstant(TNOXExprToken& Token, bool CostOptimization);
  // The predicates of ttBINARY and ttEXTBINARY.
  void OptimizePredicate(TNOXExprToken& Token, bool CostOptimization);
  // Marks Token as served by index IndexNumber, or names ColumnOperand as the hint when it is -1;
  // True when served.
  bool MarkIndex(TNOXExprToken& Token, const TNOXExprToken& ColumnOperand, int32_t IndexNumber);
  void OptimizeContains(TNOXExprToken& Token, bool CostOptimization);
  // Sets OptimizeCost from OptimizeCount on the index.
  void SetIndexCost(TNOXExprToken& Token, int32_t IndexNumber);
  // Evaluates the sub-query arguments of a function call, or the sub-query operand of a unary operator.
  void EvaluateSubQueries(TNOXExprToken& Token);

  TNOXExprFilter* FFilter;
};

// The non-text index whose leading columns serve the predicate's column operand (a column reference
// or a row value of them) in name, collation and direction, the smallest key winning; -1 for none.
int32_t GetIndexNumberForToken(TNOXExprFilter& Filter, const TNOXExprToken& ColumnOperand);
// The text index that serves a column reference; -1 for none.
int32_t GetTextIndexNumberForToken(TNOXExprFilter& Filter, const TNOXExprToken& ColumnOperand);
// The search words of Text as the text index IndexNumber splits them, "*" kept in the words.
std::unique_ptr<TNOXWordList> BuildWordList(TNOXExprFilter& Filter, int32_t IndexNumber, const TNOXValue& Text);

// The column operand of a predicate: the left operand of a comparison, else argument 0.
const TNOXExprToken& ColumnOperandOf(const TNOXExprToken& Token);
// The literal prefix of a LIKE pattern that a prefix search serves: no "_", one trailing run of
// unescaped "%" and no other "%", escapes removed, at least one character. False otherwise.
bool GetLikePrefix(const TNOXValue& Pattern, Char Escape, String& Prefix);
// Whether a LIKE pattern gives each text the answer it gives the text without its trailing blanks
// (one ending in "%" after a character other than a blank or "_", or "%" alone; a NULL pattern
// too): only such a pattern may be tested on index keys, whose one key stands for every spelling
// the index finds equal ('a', 'a ').
bool LikeIgnoresTrailingBlanks(const TNOXValue& Pattern, Char Escape);
// The escape character of an evaluated LIKE predicate: the first character of argument 2; 0 when
// there is none, or it is NULL or empty.
Char GetLikeEscape(const TNOXExprToken& Token);

// The rows of a predicate that an index serves, built into Bitmap under UpperOperator: MIN and MAX,
// text searches, and comparisons, BETWEEN, IN, IS NULL and LIKE marked by the optimiser. False when
// the predicate is none of these, or is not marked: the caller scans the rows.
bool BuildIndexedPredicateBitmap(TNOXExprFilter& Filter, TNOXSparseBitmap& Bitmap, TNOXExprToken& Token,
                                 int32_t UpperOperator);

// The condition of a query filter: shares the query's tokens unless CopyTokens is set.
class TNOXQueryFilterExpr : public TNOXFilterExpr {
public:
  using TNOXFilterExpr::TNOXFilterExpr;

  bool CopyTokens() const { return FCopyTokens; }
  void SetCopyTokens(bool Value) { FCopyTokens = Value; }
  bool OwnsTokens() const override { return FCopyTokens; }

private:
  bool FCopyTokens = false;
};

// Whether DataType is one of the integer types (SmallInt, Integer, BigInt): the keys of key probes.
bool IsIntegerType(int32_t DataType);

// Walks one index of a filter's table, marking the rows of the entries it visits. Predicates are
// those of the filter's condition whose column operand (argument 0, or the left operand of a
// comparison) this index serves; their values are evaluated before a count or build. "Before" and
// "after" follow index order: a descending index walks the mirrored way. Every count and build
// gives up the table's read lock when it ends unless it was held before.
class TNOXFilterIndexNavigator : public TNOXIndexNavigator {
public:
  TNOXFilterIndexNavigator(TNOXLocalFilter* OwnerFilter, TNOXIndexManager* IndexManager, int32_t IndexNumber);
  ~TNOXFilterIndexNavigator() override;

  TNOXLocalFilter* Filter() const { return FFilter; }

  // Estimated entries of a comparison, BETWEEN, IN, IS NULL or LIKE (prefix when TokenID is 1);
  // a negative estimate becomes the index's average keys per leaf.
  int32_t CountOptimized(TNOXExprToken& Token);
  // Estimated entries of the words of SearchWordList; sets Token's PartialLength for a prefix word.
  int32_t CountOptimizedContains(TNOXExprToken& Token, const TNOXWordList& SearchWordList);
  // Every entry of the index.
  int32_t CountUnoptimized(TNOXExprToken& Token);

  // Clears Bitmap, then marks the entries Token selects (comparisons, BETWEEN, IN, IS NULL, LIKE).
  void BuildOptimizedBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token);
  // Clears Bitmap, then marks every entry from Filter's start key to its end key inclusive.
  void BuildOptimizedRangeBitmap(TNOXSparseBitmap& Bitmap, TNOXRangeFilter& Filter);
  // Clears Bitmap, then marks the rows holding the words (a prefix for a word ending with "*"):
  // all of them for CONTAINS forms, any of them for CONTAINS ANY forms.
  void BuildOptimizedContainsBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token,
                                    const TNOXWordList& SearchWordList);
  // Tests every key: LIKE and NOT LIKE patterns, NOT IN lists; MIN and MAX keep the one row of the
  // extreme key (under AND the first such row already set, when there is one).
  void BuildUnoptimizedBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator, TNOXExprToken& Token);
  // Clears Bitmap, then marks the rows of the index words that match the words: with "*" wildcards
  // when a word holds "*" before its end, else each word as BuildOptimizedContainsBitmap finds it.
  void BuildUnoptimizedContainsBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token,
                                      const TNOXWordList& SearchWordList);
  // Clears Bitmap, then marks every entry of the index.
  void BuildNonDeletedBitmap(TNOXSparseBitmap& Bitmap);
  // When Token is an evaluated equality of a column reference that is the index's only field, of
  // an integer type, with a non-NULL integer value: Range's start and end keys become that value
  // (Range prepared for this index) and True is answered. Such a key is matched by no other text
  // or case rule, so every row the equality selects lies exactly on it. False changes nothing.
  bool LoadEqualityRange(const TNOXExprToken& Token, TNOXRangeFilter& Range);
  // Whether Token is an equality of a column reference that is the only field of this ascending
  // index, of an integer type, with an operand of an integer type (its value is not looked at).
  bool IsIntegerKeyEquality(const TNOXExprToken& Token) const;
  // The row numbers (1..BitCount) of the entries that Token, an evaluated equality, selects, in
  // ascending order in Rows; answers their count, or -1 when they do not fit. The same rows
  // BuildOptimizedBitmap marks; restarts when the index changes. On a primary key the walk ends on
  // the entry it found.
  int32_t CollectEqualRows(TNOXExprToken& Token, int32_t BitCount, std::span<int32_t> Rows);
  // Whether the index is a primary key, which holds each key once.
  bool UniqueKeys() const;

private:
  // Where a walk starts: the first entry, the last (walking backwards) or a search for a key.
  enum class TWalk { FromFirst, FromLast, FromSearch };

  TNOXIndex& Index() const;
  // Whether the index's first column is descending.
  bool Descending() const;
  // The index's average keys per leaf (the estimate that replaces a negative one).
  int32_t AverageKeys();

  // Whether Token is an equality of a column reference that is the index's only field, of an
  // integer type.
  bool IsOnlyIntegerField(const TNOXExprToken& Token) const;
  // Positions by Walk (a search for Values) and hands the entries to Visit(key) while Accept(key)
  // holds, walking forwards (backwards from the last entry), until Visit answers False. False when
  // the index changed.
  template <class A, class V>
  bool VisitWalk(TWalk Walk, TNOXIndexKeyValues* Values, A&& Accept, V&& Visit);
  // VisitWalk marking each entry, except the keys that Skip(key) names.
  template <class A, class S>
  bool MarkWalk(TNOXSparseBitmap& Bitmap, TWalk Walk, TNOXIndexKeyValues* Values, A&& Accept, S&& Skip);
  // Visits every entry from the first and marks those for which Visit(key) holds; False on a change.
  template <class V>
  bool MarkEach(TNOXSparseBitmap& Bitmap, V&& Visit);
  // Clears Bitmap and runs Build (marking into it, False on a change) until it completes; gives up
  // the read lock afterwards.
  template <class B>
  void Rebuild(TNOXSparseBitmap& Bitmap, B&& Build);
  // The marks of one predicate (no restart); False when the index changed.
  bool MarkOptimized(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token);
  bool MarkOptimizedLike(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token);
  // The keys that match (LIKE) or do not match (NOT LIKE) the pattern.
  bool MarkPattern(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token);
  // The keys that equal none of the non-NULL items.
  bool MarkNotIn(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token);
  void BuildMinMaxBitmap(TNOXSparseBitmap& Bitmap, int32_t UpperOperator, TNOXExprToken& Token);
  // Combines the bitmaps MarkOne(bitmap, word) marks for each word: AND for the CONTAINS forms, OR
  // for the CONTAINS ANY forms.
  template <class M>
  void BuildWordsBitmap(TNOXSparseBitmap& Bitmap, TNOXExprToken& Token, const TNOXWordList& SearchWordList,
                        M&& MarkOne);

  // Values refers to the evaluated operand (a value or each member of a row value); False for a
  // NULL value, or a row value of NULLs only, that the standard NULL behaviour leaves unknown.
  bool LoadKey(TNOXIndexKeyValues& Values, const TNOXExprToken& Operand);
  // The key buffer holds the owned value alone, which is answered.
  TNOXContainedValue& OwnedKeyValue();
  void LoadNullKey();
  // The key buffer holds Text as a character value of the column's collation.
  void LoadTextKey(StringView Text, int32_t Collation);
  // The key buffer holds a copy of the evaluated single scalar Operand, of its type, which a key
  // compare reads directly (not through the operand's reference); False as LoadKey.
  bool LoadScalarKey(const TNOXExprToken& Operand);
  // The word key of a search word (its prefix for a word ending with "*" after letters, PartialLength
  // set; a lone "*" is the whole word "*").
  void LoadWordKey(const String& Word, int32_t& PartialLength);
  bool WordsIgnoreCase() const;
  // The estimated positions of the first entry of Values' key and of the entry after its last.
  void Estimate(const TNOXIndexKeyValues& Values, int32_t& Start, int32_t& End);
  int32_t EstimateOptimized(TNOXExprToken& Token);
  // Estimated entries of the key (E - S) and of every other key (S + N - E).
  int32_t EstimateEqual(const TNOXIndexKeyValues& Values);
  int32_t EstimateOthers(const TNOXIndexKeyValues& Values);
  // The compare state of a column operand: key columns compared, partial length, case option.
  void PrepareCompare(const TNOXExprToken& ColumnOperand, int32_t PartialLength);
  int32_t CompareKey(const TNOXIndexKey& Key, const TNOXIndexKeyValues& Values) const;
  // Whether the standard NULL behaviour leaves a comparison with Values unknown because of a NULL
  // among their compared members: what a walk asks once, before its first UnknownCompare.
  bool ValuesHaveNull(const TNOXIndexKeyValues& Values) const;
  // Whether the standard NULL behaviour leaves Key's comparison with Values (ValuesNull: what
  // ValuesHaveNull answered for them) unknown, as a row scan decides it: an order (Equality false)
  // when a NULL on either side comes before the first pair of known members that differ; = and <>
  // when a NULL is there and no pair of known members differs.
  bool UnknownCompare(const TNOXIndexKey& Key, const TNOXIndexKeyValues& Values, bool ValuesNull,
                      bool Equality) const;
  TNOXIndexKeyValues& KeyValues();
  TNOXIndexKeyValues& HighKeyValues();

  TNOXLocalFilter* FFilter;
  // Key buffers referring to evaluated values (the high one for BETWEEN), the owned value of a
  // prefix or NULL key, and the word key of a text index.
  std::unique_ptr<TNOXIndexKeyValues> FKeyValues;
  std::unique_ptr<TNOXIndexKeyValues> FHighKeyValues;
  std::unique_ptr<TNOXContainedValue> FKeyValue;
  std::unique_ptr<TNOXContainedIndexKeyValues> FWordValues;
  int32_t FKeyValueCount = 1;
  int32_t FPartialLength = 0;
  bool FCaseInsensitive = false;
  bool FStandardNullBehavior;
  // What the last FromSearch walk's search answered: the order of the entry it stands on against
  // the values (0: equal).
  int32_t FSearchOrder = 1;
};

}  // namespace nox
