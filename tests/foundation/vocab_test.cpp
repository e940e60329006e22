// The SQL vocabulary tables: order, lookup and the character-set names.
#include <gtest/gtest.h>

#include "noxstring.h"
#include "noxvocab.h"

namespace nox {
namespace {

// The binary search relies on every table being strictly ascending under the lookup's comparison.
TEST(Vocabulary, TablesAreStrictlyAscendingAndFindEveryEntry) {
  const std::span<const StringView> tables[] = {FunctionNames, StatementVerbs, ProceduralVerbs};
  for (const auto& table : tables) {
    // The index is checked as well as the order: FindWord has to return the entry's own position
    // in the table, not merely report that it exists.
    for (size_t i = 0; i < table.size(); ++i) {
      if (i > 0) {
        // Requiring exactly -1 rejects equal neighbours too, so two entries that differ only in
        // case fail here just like two in the wrong order.
        EXPECT_EQ(CompareTextIgnoreCase(table[i - 1], table[i]), -1) << ToUtf8(table[i]);
      }
      EXPECT_EQ(FindWord(table, table[i]), static_cast<int32_t>(i)) << ToUtf8(table[i]);
    }
  }
}

TEST(Vocabulary, LookupWithoutCaseAndTrailingBlanks) {
  // The fifth characters decide, A against the underscore. The underscore sorts after upper-case
  // letters but before lower-case ones, so a comparison that folded to lower case would reverse
  // this pair.
  EXPECT_LT(FindWord(FunctionNames, u"CHARACTER_LENGTH"), FindWord(FunctionNames, u"CHAR_LENGTH"));
  EXPECT_EQ(FindWord(FunctionNames, u"ATAN") + 1, FindWord(FunctionNames, u"ATAN2"));
  EXPECT_EQ(FindWord(FunctionNames, u"sum"), FindWord(FunctionNames, u"SUM"));
  // Trailing blanks are ignored. The number is the entry's place in FunctionNames, so inserting or
  // removing an earlier word shifts it.
  EXPECT_EQ(FindWord(FunctionNames, u"Sum  "), 81);
  EXPECT_EQ(FindWord(FunctionNames, u"SUMS"), -1);
  EXPECT_EQ(FindWord(FunctionNames, u""), -1);
  EXPECT_EQ(FindWord(StatementVerbs, u"select"), 26);
  EXPECT_EQ(FindWord(ProceduralVerbs, u"While"), 26);
  EXPECT_EQ(FindWord(ProceduralVerbs, u"SELECT"), -1);
}

TEST(Vocabulary, CharacterSetNames) {
  EXPECT_EQ(GetCharacterSetName(0), u"ANSI");
  EXPECT_EQ(GetCharacterSetName(1), u"Unicode");
  EXPECT_EQ(GetCharacterSetName(2), u"Unknown");
  EXPECT_EQ(GetCharacterSetName(-1), u"Unknown");
}

}  // namespace
}  // namespace nox
