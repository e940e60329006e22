// Searches by a partial key (the first characters of a text, the first columns of a composite key)
// over trees of many leaves, against a plain sorted model of the same entries: in either direction
// of the columns, in code order, ignoring case and under a locale collation, the search stands on
// the first entry of the run the partial key matches, and the walk on from there ends on its last.
#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "index_fixtures.h"
#include "noxcollation.h"
#include "noxtype.h"

namespace nox::test {
namespace {

constexpr int32_t PartialCI = 1 << CollationCaseInsensitiveBit;

// An entry of the model: the text (nullopt: NULL), the integer and the row (also its RowID).
struct TPartialEntry {
  std::optional<String> Text;
  int32_t Number = 0;
  int32_t Row = 0;
};

struct TPartialKind {
  const char* Name;
  int32_t Collation;
  bool TextDescending, WithInteger;
  // Under a case-sensitive locale the entries a prefix matches need not lie together ('aB', 'aba',
  // 'aBa'): only the entry the search stands on is checked, the first the prefix matches.
  bool FirstOnly = false;
};

// -1, 0 or 1 of two texts under Collation, NULL first (the index's order of an ascending column).
int32_t CompareModelTexts(int32_t Collation, const std::optional<String>& X, const std::optional<String>& Y) {
  if (!X || !Y) return int32_t(bool(X)) - int32_t(bool(Y));
  const int32_t r = CompareWithCollation(uint32_t(Collation), *X, *Y, false);
  return (r > 0) - (r < 0);
}

// Whether Text begins with Prefix, letter for letter or, ignoring case, in either case.
bool ModelPrefixOf(const std::optional<String>& Text, const String& Prefix, bool IgnoreCase) {
  if (!Text || Text->size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i) {
    const auto Fold = [&](Char c) { return IgnoreCase && c >= u'a' && c <= u'z' ? Char(c - 32) : c; };
    if (Fold((*Text)[i]) != Fold(Prefix[i])) return false;
  }
  return true;
}

// The rows from the search for Values (PartialLength characters of the last) through the entries
// that match it, in index order.
std::vector<int32_t> SearchedRun(TNOXIndexNavigator& Navigator, TNOXValues& Values, int32_t PartialLength) {
  std::vector<int32_t> Rows;
  bool Changes = false;
  Navigator.Search(Values, PartialLength, false, Changes);
  EXPECT_FALSE(Changes);
  if (Navigator.GetRowNumber() == 0) return Rows;
  do {
    if (Navigator.Key().Compare(Values, PartialLength, false) != 0) break;
    Rows.push_back(Navigator.RowNumber());
  } while (Navigator.Next(Changes));
  return Rows;
}

// The rows of the model's entries that Matches accepts, checked to lie together in index order.
template <typename M>
std::vector<int32_t> ModelRun(const std::vector<TPartialEntry>& Model, M&& Matches) {
  std::vector<int32_t> Rows;
  size_t Last = 0;
  for (size_t i = 0; i < Model.size(); ++i) {
    if (!Matches(Model[i])) continue;
    EXPECT_TRUE(Rows.empty() || Last + 1 == i) << "the model's run has a gap at " << i;
    Rows.push_back(Model[i].Row);
    Last = i;
  }
  return Rows;
}

// The row of the model's first entry that Prefix begins, 0 when none does.
int32_t ModelFirst(const std::vector<TPartialEntry>& Model, const String& Prefix, bool IgnoreCase) {
  for (const TPartialEntry& Entry : Model)
    if (ModelPrefixOf(Entry.Text, Prefix, IgnoreCase)) return Entry.Row;
  return 0;
}

// First, last and count of the run the search found against the model's.
void ExpectSameRun(const std::vector<int32_t>& Found, const std::vector<int32_t>& Expected) {
  ASSERT_EQ(Found.size(), Expected.size());
  if (Expected.empty()) return;
  EXPECT_EQ(Found.front(), Expected.front()) << "first entry";
  EXPECT_EQ(Found.back(), Expected.back()) << "last entry";
  EXPECT_EQ(Found, Expected);
}

TEST(IndexPartialSearchTest, APrefixOrFirstColumnFindsTheModelsRunInEitherDirectionAndCollation) {
  const TPartialKind Kinds[] = {
      {"code order", 0, false, false},
      {"code order, descending", 0, true, false},
      {"code order, descending, with an integer", 0, true, true},
      {"code order ignoring case, descending, with an integer", PartialCI, true, true},
      {"code order ignoring case, with an integer", PartialCI, false, true},
      {"locale ignoring case, descending", 1033 | PartialCI, true, false},
      {"locale ignoring case, with an integer", 1033 | PartialCI, false, true},
      {"locale", 1033, false, false, true},
  };
  const String Letters = u"abAB";
  std::mt19937 Random(20261218);
  for (const TPartialKind& Kind : Kinds) {
    SCOPED_TRACE(Kind.Name);
    const bool IgnoreCase = (Kind.Collation & PartialCI) != 0;
    TIndexTable Catalog(256);
    TNOXColumn* Text = Catalog.AddColumn(u"T", dtChar, 8);
    Text->SetCollation(Kind.Collation);
    Catalog.Layout();
    TNOXColumn* Number = Catalog.AddColumn(u"N", dtInteger);
    TNOXColumn* Down = Kind.TextDescending ? Text : nullptr;
    TNOXIndex* Index = Kind.WithInteger ? Catalog.AddIndex(u"K", itPlain, {Text, Number}, {Down})
                                        : Catalog.AddIndex(u"K", itPlain, {Text}, {Down});
    TRecordingFileManager Files;
    TTestTable Owner{Files, Catalog.Table};
    Owner.Index().CreateAndOpen();
    TNOXIndexNavigator Navigator(&Owner.Index(), 0);
    // Texts of one to five letters of a small alphabet: long runs of each prefix, across many leaves.
    std::vector<TPartialEntry> Model;
    TNOXContainedIndexKeyValues Values(csUnicode, Index);
    for (int32_t Row = 1; Row <= 1500; ++Row) {
      TPartialEntry Entry{std::nullopt, int32_t(Random() % 4), Row};
      if (Random() % 40 != 0) {
        Entry.Text = String();
        for (uint32_t n = 1 + Random() % 5; n > 0; --n) Entry.Text->push_back(Letters[Random() % Letters.size()]);
      }
      if (Entry.Text) Values[0].SetAsString(*Entry.Text);
      else Values[0].SetNull(true);
      if (Kind.WithInteger) Values[1].SetAsInteger(Entry.Number);
      Values.SetRowID(Row);
      Navigator.Insert(Values, Row);
      Model.push_back(Entry);
    }
    ASSERT_GT(Owner.Index().ExternalPages(), 40);
    const auto Before = [&](const TPartialEntry& X, const TPartialEntry& Y) {
      int32_t r = CompareModelTexts(Kind.Collation, X.Text, Y.Text);
      if (Kind.TextDescending) r = -r;
      if (r == 0 && Kind.WithInteger) r = (X.Number > Y.Number) - (X.Number < Y.Number);
      return r != 0 ? r < 0 : X.Row < Y.Row;
    };
    std::stable_sort(Model.begin(), Model.end(), Before);
    std::vector<int32_t> ModelRows, Walked;
    for (const TPartialEntry& Entry : Model) ModelRows.push_back(Entry.Row);
    Walked = WalkIndex<int32_t>(Navigator, true, [&] { return Navigator.RowNumber(); });
    ASSERT_EQ(Walked, ModelRows) << "the tree holds the model's order";
    // Every prefix of one to three letters (and some no text has), then each whole text as the
    // first column of the key.
    std::vector<String> Prefixes{u"c", u"ac", u"bbc"};
    for (Char A : Letters) {
      Prefixes.push_back(String(1, A));
      for (Char B : Letters) {
        Prefixes.push_back(String{A, B});
        for (Char C : Letters) Prefixes.push_back(String{A, B, C});
      }
    }
    TNOXContainedIndexKeyValues Probe(csUnicode, Index);
    TNOXContainedIndexKeyValues FirstColumn(csUnicode, Index);
    for (const String& Prefix : Prefixes) {
      SCOPED_TRACE(std::string(Prefix.begin(), Prefix.end()));
      Probe[0].SetAsString(Prefix);
      FirstColumn.AssignFirst(Probe[0]);
      if (Kind.FirstOnly) {
        const auto Found = SearchedRun(Navigator, FirstColumn, int32_t(Prefix.size()));
        EXPECT_EQ(Found.empty() ? 0 : Found.front(), ModelFirst(Model, Prefix, IgnoreCase));
        continue;
      }
      const auto Expected =
          ModelRun(Model, [&](const TPartialEntry& Entry) { return ModelPrefixOf(Entry.Text, Prefix, IgnoreCase); });
      ExpectSameRun(SearchedRun(Navigator, FirstColumn, int32_t(Prefix.size())), Expected);
      const auto Whole = ModelRun(Model, [&](const TPartialEntry& Entry) {
        return Entry.Text && CompareModelTexts(Kind.Collation, Entry.Text, Prefix) == 0;
      });
      ExpectSameRun(SearchedRun(Navigator, FirstColumn, 0), Whole);
    }
  }
}

// The first column, or both, of an index of two descending integer columns.
TEST(IndexPartialSearchTest, TheFirstColumnOfTwoDescendingColumnsFindsTheModelsRun) {
  TIndexTable Catalog(128);
  TNOXColumn* Y = Catalog.AddColumn(u"Y", dtInteger);
  TNOXColumn* X = Catalog.AddColumn(u"X", dtInteger);
  TNOXIndex* Index = Catalog.AddIndex(u"K", itPlain, {Y, X}, {Y, X});
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
  Owner.Index().CreateAndOpen();
  TNOXIndexNavigator Navigator(&Owner.Index(), 0);
  std::mt19937 Random(1218);
  std::vector<TPartialEntry> Model;  // Number: Y, Text unused; X kept apart
  std::vector<int32_t> Xs(1);
  TNOXContainedIndexKeyValues Values(csUnicode, Index);
  for (int32_t Row = 1; Row <= 2000; ++Row) {
    const auto YValue = int32_t(Random() % 12), XValue = int32_t(Random() % 6);
    SetIntKey(Values, {YValue, XValue}, Row);
    Navigator.Insert(Values, Row);
    Model.push_back({std::nullopt, YValue, Row});
    Xs.push_back(XValue);
  }
  ASSERT_GT(Owner.Index().ExternalPages(), 40);
  std::stable_sort(Model.begin(), Model.end(), [&](const TPartialEntry& A, const TPartialEntry& B) {
    if (A.Number != B.Number) return A.Number > B.Number;
    if (Xs[size_t(A.Row)] != Xs[size_t(B.Row)]) return Xs[size_t(A.Row)] > Xs[size_t(B.Row)];
    return A.Row < B.Row;
  });
  TNOXContainedIndexKeyValues First(csUnicode, Index);
  for (int32_t YValue = -1; YValue <= 12; ++YValue) {
    SetIntKey(Values, {YValue, 0});
    First.AssignFirst(Values[0]);
    ExpectSameRun(SearchedRun(Navigator, First, 0),
                  ModelRun(Model, [&](const TPartialEntry& E) { return E.Number == YValue; }));
    for (int32_t XValue = 0; XValue < 6; ++XValue) {
      SetIntKey(Values, {YValue, XValue});
      ExpectSameRun(SearchedRun(Navigator, Values, 0), ModelRun(Model, [&](const TPartialEntry& E) {
                      return E.Number == YValue && Xs[size_t(E.Row)] == XValue;
                    }));
    }
  }
}

}  // namespace
}  // namespace nox::test
