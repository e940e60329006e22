// Comparison under collations, locale case mapping, LIKE and wildcard matching, prefix patterns.
#include <gtest/gtest.h>

#include "noxcollation.h"

namespace nox {
namespace {

constexpr uint32_t CI = 1u << CollationCaseInsensitiveBit;
constexpr uint32_t AI = 1u << CollationAccentInsensitiveBit;
constexpr uint32_t German = 1031, French = 1036, English = 1033, Turkish = 1055;

TEST(CompareWithCollation, LocaleZeroIsCodeOrder) {
  // é (233) sorts after f in code order and equals É (201) without case, by the built-in table.
  EXPECT_EQ(CompareWithCollation(CI, u"\u00E9", u"\u00C9", false), 0);
  EXPECT_EQ(CompareWithCollation(CI, u"\u00E9", u"f", false), 1);
  EXPECT_EQ(CompareWithCollation(0, u"a", u"A", false), 1);
  EXPECT_EQ(CompareWithCollation(0, u"ab", u"abc", false, 2), 0);
}

TEST(CompareWithCollation, LocalesIgnoreWhatTheirFlagsSay) {
  struct Case { uint32_t id; const char16_t* a; const char16_t* b; int32_t expected; };
  const Case cases[] = {
      {German | CI | AI, u"M\u00FCller", u"MULLER", 0},
      {German | CI, u"M\u00FCller", u"M\u00DCLLER", 0},
      {German | CI, u"M\u00FCller", u"MULLER", 1},  // accents still count
      {German | AI, u"M\u00FCller", u"Muller", 0},
      {German | AI, u"m\u00FCller", u"Muller", -1},  // case still counts
      {French | CI | AI, u"c\u00F4te", u"COTE", 0},
      {French, u"\u00E9t\u00E9", u"fin", -1},  // é sorts with e, before f
      {English, u"abc", u"abc   ", 0},         // trailing blanks do not count
      {English, u"a", u"A", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareWithCollation(c.id, c.a, c.b, false), c.expected) << ToUtf8(c.a) << " " << ToUtf8(c.b);
  EXPECT_EQ(CompareWithCollation(English, u"abc", u"abd", false, 2), 0);
  EXPECT_EQ(CompareWithCollation(English, u"a", u"A", true), 0);  // the caller's ignore-case
  // The same texts in code order differ.
  EXPECT_NE(CompareWithCollation(CI, u"M\u00FCller", u"MULLER", false), 0);
  // 8-bit text is read in the locale's code page.
  EXPECT_EQ(CompareWithCollation(German | CI | AI, std::string("M\xFCller"), std::string("MULLER"), false), 0);
  EXPECT_EQ(CompareWithCollation(CI, std::string("\xE9"), std::string("\xC9"), false), 0);
}

TEST(CaseWithLocale, KeepsTheLength) {
  // Locale 0 maps codes 0-255 as Windows-1252 codes: 255 and 159 are the two cases of Y diaeresis.
  EXPECT_EQ(UpperCaseWithLocale(0, u"\u00E4\u00DF\u00FFx"), u"\u00C4\u00DF\u009FX");
  EXPECT_EQ(LowerCaseWithLocale(CI, u"\u00C4\u009FX"), u"\u00E4\u00FFx");
  EXPECT_EQ(UpperCaseWithLocale(Turkish, u"i"), u"\u0130");
  EXPECT_EQ(UpperCaseWithLocale(German | CI, u"stra\u00DFe"), u"STRA\u00DFE");
  EXPECT_EQ(LowerCaseWithLocale(German, u"\u00C4PFEL"), u"\u00E4pfel");
}

TEST(PatternMatching, LikeAndWildcardTable) {
  enum Kind { Like, LikeEscaped, Wildcard, WildcardNoCase };
  struct Case { Kind kind; const char16_t* text; const char16_t* pattern; bool matches; };
  const Case cases[] = {
      {Like, u"abc", u"a%", true},      {Like, u"abc", u"%c", true},       {Like, u"abc", u"a_c", true},
      {Like, u"abc", u"%b%", true},     {Like, u"abc", u"abc%", true},     {Like, u"abc", u"a_", false},
      {Like, u"abc", u"%d", false},     {Like, u"", u"%", true},           {Like, u"", u"_", false},
      {Like, u"abc", u"%_", true},      {Like, u"abcbd", u"%b_", true},    {Like, u"abc", u"ab", false},
      {Like, u"ab", u"abc", false},     {Like, u"ab", u"%b%", true},       {Like, u"abc", u"abc%%", true},
      {Like, u"", u"%%", true},         {Like, u"aXbXc", u"a%X%c", true},  {Like, u"abc", u"ABC", false},
      {LikeEscaped, u"10%", u"10\\%", true},  {LikeEscaped, u"100", u"10\\%", false},
      {LikeEscaped, u"a_", u"%\\_", true},    {LikeEscaped, u"ab", u"%\\_", false},
      {LikeEscaped, u"a\\", u"a\\", true},    // an escape at the end is a literal
      {Wildcard, u"192.168.0.5", u"192.168.*", true}, {Wildcard, u"192.168.0.5", u"192.169.*", false},
      {Wildcard, u"ABC", u"a*", false},               {WildcardNoCase, u"ABC", u"a*", true},
      {Wildcard, u"a.txt", u"*.txt", true},           {Wildcard, u"a.txt.bak", u"*.txt", false},
      {Wildcard, u"a*b", u"a\\*b", true},             {Wildcard, u"axb", u"a\\*b", false},
      {Wildcard, u"", u"*", true},                    {Wildcard, u"ab", u"a**", true},
  };
  for (const Case& c : cases) {
    bool got = false;
    switch (c.kind) {
      case Like: got = MatchesLike(0, c.text, c.pattern, u'%', u'_', 0); break;
      case LikeEscaped: got = MatchesLike(0, c.text, c.pattern, u'%', u'_', u'\\'); break;
      case Wildcard: got = MatchesWildcard(c.text, c.pattern, u'\\', true); break;
      case WildcardNoCase: got = MatchesWildcard(c.text, c.pattern, u'\\', false); break;
    }
    EXPECT_EQ(got, c.matches) << ToUtf8(c.text) << " / " << ToUtf8(c.pattern);
  }
  // Literal runs compare under the collation.
  EXPECT_TRUE(MatchesLike(CI, u"ABC", u"a%c", u'%', u'_', 0));
  EXPECT_TRUE(MatchesLike(German | CI | AI, u"M\u00FCller", u"mul%", u'%', u'_', 0));
  EXPECT_TRUE(MatchesLike(0, u"abc", u"a*", u'*', 0, 0));  // text-index form: *, no one-wildcard
  EXPECT_FALSE(MatchesLike(0, u"a_c", u"a*b", u'*', 0, 0));
}

TEST(PatternMatching, PrefixPatterns) {
  struct Case { const char16_t* pattern; bool prefix; };
  for (const Case& c : {Case{u"abc%", true}, Case{u"abc%%", true}, Case{u"%", true}, Case{u"a%c%", false},
                        Case{u"ab\\%", false}, Case{u"abc", false}, Case{u"", false}})
    EXPECT_EQ(IsPrefixPattern(c.pattern, u'%', u'\\'), c.prefix) << ToUtf8(c.pattern);

  String pattern = u"a\\_b%";
  EXPECT_EQ(ExtractPatternPrefix(pattern, u'%', u'\\'), 3);
  EXPECT_EQ(pattern, u"a_b");
  pattern = u"ab\\%%";  // the escaped wildcard belongs to the prefix
  EXPECT_EQ(ExtractPatternPrefix(pattern, u'%', u'\\'), 3);
  EXPECT_EQ(pattern, u"ab%");
  pattern = u"abc";
  EXPECT_EQ(ExtractPatternPrefix(pattern, u'%', u'\\'), 0);
  EXPECT_EQ(pattern, u"abc");
}

}  // namespace
}  // namespace nox
