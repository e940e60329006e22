// The message formatter, character classes, case tables and string utilities.
#include <gtest/gtest.h>

#include "noxstring.h"

namespace nox {
namespace {

TEST(FormatMsg, FillsPlaceholdersLeftToRightWithoutRescanning) {
  EXPECT_EQ(FormatMsg(u"a%sb%Sc", {u"1", u"2"}), u"a1b2c");
  EXPECT_EQ(FormatMsg(u"100%%s", {u"x"}), u"100%x");
  EXPECT_EQ(FormatMsg(u"end%", {}), u"end%");
  EXPECT_EQ(FormatMsg(u"%d%s", {u"z"}), u"%dz");
  EXPECT_EQ(FormatMsg(u"%s-%s", {u"%s", u"y"}), u"%s-y");
  EXPECT_EQ(FormatMsg(u"%s and %s", {u"one"}), u"one and %s");
}

TEST(TNOXCharSet, AddRemoveAndHighCodes) {
  TNOXCharSet set;
  set.AddCharRange(u'a', u'c');
  set.AddCharRange(u'z', u'x');  // empty range
  set.AddChar(300);
  set.RemoveChar(u'b');
  EXPECT_EQ(set.AsString(), String(u"ac") + Char(300));
  EXPECT_TRUE(set.CharInSet(Char(300)));
  EXPECT_FALSE(set.CharInSet(Char(301)));
  EXPECT_FALSE(set.CharInSet(Char(60000)));
  EXPECT_TRUE(set.CharInSet(uint8_t{'a'}));
  EXPECT_FALSE(WordLetters.CharInSet(Char(300)));  // a set of low codes only
}

TEST(CharacterClasses, Windows1252Codes) {
  EXPECT_EQ(WhitespaceChars.AsString().size(), 33u);
  EXPECT_TRUE(IdentifierStartChars.CharInSet(Char(131)));
  EXPECT_FALSE(IdentifierStartChars.CharInSet(Char(215)));  // multiplication sign
  EXPECT_TRUE(IdentifierChars.CharInSet(u'('));
  EXPECT_FALSE(IdentifierChars.CharInSet(u'.'));
  EXPECT_TRUE(QualifiedIdentifierChars.CharInSet(u'.'));
  // Every code 0-255 is a letter, a digit or a separator, and exactly one of them.
  for (Char c = 0; c < 256; ++c) {
    const int classes = WordLetters.CharInSet(c) + DigitChars.CharInSet(c) + WordSeparators.CharInSet(c);
    EXPECT_EQ(classes, 1) << int(c);
  }
  EXPECT_FALSE(WordSeparators.CharInSet(Char(0x2028)));
}

TEST(CaseTables, Windows1252PairsAndHighCodes) {
  EXPECT_EQ(UpperCaseTable[u'a'], u'A');
  EXPECT_EQ(UpperCaseTable[233], 201);
  EXPECT_EQ(UpperCaseTable[255], 159);
  EXPECT_EQ(UpperCaseTable[154], 138);
  EXPECT_EQ(UpperCaseTable[247], 247);  // division sign
  EXPECT_EQ(UpperCaseTable[0x3B1], 0x3B1);  // above 255: unchanged
  EXPECT_EQ(LowerCaseTable[159], 255);
  EXPECT_EQ(LowerCaseTable[215], 215);  // multiplication sign
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(AnsiUpperCaseTable[c], UpperCaseTable[c]);
    EXPECT_EQ(AnsiLowerCaseTable[c], LowerCaseTable[c]);
  }
}

TEST(CompareText, TrailingBlanksAndCase) {
  EXPECT_TRUE(SameTextIgnoreCase(u"abc  ", u"ABC"));
  EXPECT_FALSE(SameTextIgnoreCase(u" abc", u"abc"));
  EXPECT_TRUE(SameTextIgnoreCase(String(1, Char(233)), String(1, Char(201))));
  EXPECT_TRUE(SameTextIgnoreCase(String(1, Char(154)), String(1, Char(138))));
  EXPECT_FALSE(SameTextIgnoreCase(u"abc\t", u"abc"));  // only code 32 is a trailing blank
  EXPECT_TRUE(SameTextCaseSensitive(u"abc ", u"abc"));
  EXPECT_FALSE(SameTextCaseSensitive(u"abc", u"ABC"));

  struct Case { const char16_t* a; const char16_t* b; bool ignoreCase; int32_t partial; int32_t result; };
  const Case cases[] = {
      {u"ab", u"abc", false, 0, -1},
      {u"ab", u"abc", false, 2, 0},
      {u"ab", u"abc", false, 3, -1},
      {u"abd", u"abc", false, 0, 1},
      {u"abc ", u"abc", false, 4, 1},  // a partial length keeps trailing blanks
      {u"b", u"A", true, 0, 1},
      {u"b", u"A", false, 0, 1},
      {u"_", u"a", true, 0, 1},  // a becomes A (65), which sorts before _ (95)
      {u"", u"   ", false, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareTextCodeOrder(c.a, c.b, c.ignoreCase, c.partial), c.result)
        << ToUtf8(c.a) << " / " << ToUtf8(c.b) << " partial " << c.partial;
  EXPECT_EQ(CompareTextCaseSensitive(u"ab", u"abc"), -1);
  EXPECT_EQ(CompareTextIgnoreCase(u"SUM", u"sum "), 0);
}

}  // namespace
}  // namespace nox
