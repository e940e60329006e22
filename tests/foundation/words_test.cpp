// Word lists, the word extractor and the stop words.
#include <gtest/gtest.h>

#include <vector>

#include "noxcollation.h"
#include "noxwords.h"

namespace nox {
namespace {

// Exercises the path from raw text to a sorted word list: the extractor splits text and drops stop
// words, single words report their wildcards, and lists keep unique words in order. A collation
// number steers all but the wildcard flags, and its case-insensitive bit decides whether case
// matters. Tests run with that bit alone, with it combined with a language number, or with 0 for
// exact case.
constexpr uint32_t CI = 1u << CollationCaseInsensitiveBit;
constexpr uint32_t EnglishCI = 1033 | CI;

// Position counts from 1 and is passed by reference, so each call resumes where the last one
// stopped. An empty word ends the loop, and by then Position must be one past the text: 1 for an
// empty text, 10 for nine characters.
std::vector<String> ExtractAll(uint32_t Collation, StringView Text, bool AllowWildcards) {
  std::vector<String> Words;
  int32_t Position = 1;
  for (String Word = ExtractNextWord(Collation, Text, Position, AllowWildcards); !Word.empty();
       Word = ExtractNextWord(Collation, Text, Position, AllowWildcards))
    Words.push_back(Word);
  EXPECT_EQ(Position, int32_t(Text.size()) + 1);
  return Words;
}

TEST(ExtractNextWord, DropsShortWordsStopWordsAndDigits) {
  for (uint32_t Collation : {CI, EnglishCI}) {
    // Digits and the stop word leave nothing behind, so only two words survive.
    EXPECT_EQ(ExtractAll(Collation, u"It's the end, 42 times!", false), (std::vector<String>{u"end", u"times"}));
    // Digits are skipped without ending the word, so the letters on both sides join.
    EXPECT_EQ(ExtractAll(Collation, u"abc123def", false), std::vector<String>{u"abcdef"});
  }
  // Under a case-sensitive collation only the upper-case form is a stop word; case is kept.
  EXPECT_EQ(ExtractAll(0, u"The THE the", false), (std::vector<String>{u"The", u"the"}));
  EXPECT_TRUE(ExtractAll(CI, u"", false).empty());
  // Characters above 255 belong to no class: they neither end nor join a word.
  EXPECT_EQ(ExtractAll(CI, u"ab\u0416cd efg", false), (std::vector<String>{u"abcd", u"efg"}));
}

TEST(ExtractNextWord, WildcardsOnlyWhenAllowed) {
  // When allowed, an asterisk is part of the word at its end or inside it, while the stop word is
  // still dropped.
  EXPECT_EQ(ExtractAll(CI, u"data* a* x*y the", true), (std::vector<String>{u"data*", u"a*", u"x*y"}));
  // When not allowed, the asterisk separates words like punctuation.
  EXPECT_EQ(ExtractAll(CI, u"data*base", false), (std::vector<String>{u"data", u"base"}));
}

TEST(IsStopWord, FollowsTheCollation) {
  for (const char16_t* Word : {u"HERS", u"hereby", u"HereWith", u"ABOUT", u"yours"}) {
    EXPECT_TRUE(IsStopWord(CI, Word)) << ToUtf8(Word);
    EXPECT_TRUE(IsStopWord(EnglishCI, Word)) << ToUtf8(Word);
  }
  EXPECT_TRUE(IsStopWord(0, u"YOURS"));
  EXPECT_FALSE(IsStopWord(0, u"yours"));
  // HERSELF is refused although HERS is a stop word, so a matching beginning is not enough.
  for (const char16_t* Word : {u"HERSELF", u"AB", u"ZEBRA", u"AAA"}) EXPECT_FALSE(IsStopWord(CI, Word)) << ToUtf8(Word);
}

// The two flags exclude each other: an asterisk at the end sets only the ending flag, one inside
// the word sets only the other, and a lone asterisk does not count as an inner one.
TEST(TNOXWord, WildcardFlags) {
  EXPECT_FALSE(TNOXWord(u"data").ContainsWildCard());
  EXPECT_TRUE(TNOXWord(u"data*").ContainsEndingWildCard());
  EXPECT_FALSE(TNOXWord(u"data*").ContainsWildCard());
  EXPECT_TRUE(TNOXWord(u"d*ta").ContainsWildCard());
  EXPECT_FALSE(TNOXWord(u"d*ta").ContainsEndingWildCard());
  EXPECT_FALSE(TNOXWord(u"*").ContainsWildCard());
}

TEST(TNOXWordList, KeepsSortedUniqueWords) {
  TNOXWordList List(CI);
  // The later b equals B under this collation, so it is not added and the first spelling stays.
  for (const char16_t* Word : {u"B", u"a", u"b", u"C"}) List.Add(Word);
  EXPECT_EQ(List.ConvertToString(u","), u"a,B,C");
  // Removing a word that is not in the list changes nothing.
  List.Remove(u"D");
  List.Remove(u"A");
  EXPECT_EQ(List.ConvertToString(u","), u"B,C");
  // Converting adds to the words already there instead of replacing them. B stays, and c is a
  // duplicate of C.
  List.ConvertFromString(u"c,database,zebra", u",");
  EXPECT_EQ(List.ConvertToString(u" "), u"B C database zebra");
  // With a length, Search matches a beginning: the first 3 characters of database are enough.
  // Without one, the whole word must match.
  EXPECT_TRUE(List.Search(u"dat", 3));
  EXPECT_FALSE(List.Search(u"dat"));
  EXPECT_FALSE(List.Search(u"dax", 3));

  TNOXWordList Other(CI);
  Other.ConvertFromString(u"b,zebra", u",");
  // Keeps the words of List that Other lacks, compared without case, so B falls to b.
  EXPECT_EQ(List.Difference(Other).ConvertToString(u","), u"C,database");
  EXPECT_FALSE(List.ContainsEndingWildcardWords());
  List.Add(u"x*");
  EXPECT_TRUE(List.ContainsEndingWildcardWords());
  EXPECT_FALSE(List.ContainsWildcardWords());
}

TEST(TNOXWordList, CapacityGrowsInStepsOf64) {
  TNOXWordList List(0);
  EXPECT_EQ(List.Capacity(), 0);
  for (int i = 0; i < 65; ++i) {
    // Two letters make 65 different words in ascending order: i = 0 gives wAA, 26 gives wBA and 64
    // gives wCM.
    List.Add(u"w" + String(1, Char(u'A' + i / 26)) + String(1, Char(u'A' + i % 26)));
    // The first word brings the capacity to 64, which lasts through the 64th. The 65th, at i = 64,
    // raises it to 128.
    EXPECT_EQ(List.Capacity(), i < 64 ? 64 : 128);
  }
  EXPECT_EQ(List.NumWords(), 65);
  for (int32_t i = 1; i < List.NumWords(); ++i) EXPECT_LT(List.Words(i - 1).Value(), List.Words(i).Value());
  // Clearing drops the words but keeps the capacity already reached.
  List.Clear();
  EXPECT_EQ(List.NumWords(), 0);
  EXPECT_EQ(List.Capacity(), 128);
}

}  // namespace
}  // namespace nox
