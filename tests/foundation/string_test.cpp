// The message formatter, character classes, case tables and string utilities.
#include <gtest/gtest.h>

#include "noxstring.h"

namespace nox {
namespace {

TEST(FormatMsg, FillsPlaceholdersLeftToRightWithoutRescanning) {
  EXPECT_EQ(FormatMsg(u"a%sb%Sc", {u"1", u"2"}), u"a1b2c");
  // A doubled percent sign is no escape. The first one is not followed by s, so it is copied; the
  // second one starts a placeholder, which gives 100%x.
  EXPECT_EQ(FormatMsg(u"100%%s", {u"x"}), u"100%x");
  EXPECT_EQ(FormatMsg(u"end%", {}), u"end%");
  EXPECT_EQ(FormatMsg(u"%d%s", {u"z"}), u"%dz");
  // The %s brought in by the first argument goes straight to the result. The second argument
  // therefore fills the pattern's own second placeholder.
  EXPECT_EQ(FormatMsg(u"%s-%s", {u"%s", u"y"}), u"%s-y");
  // Placeholders left over when the arguments run out stay in the text, and no error is raised.
  EXPECT_EQ(FormatMsg(u"%s and %s", {u"one"}), u"one and %s");
}

TEST(TNOXCharSet, AddRemoveAndHighCodes) {
  TNOXCharSet set;
  set.AddCharRange(u'a', u'c');
  set.AddCharRange(u'z', u'x');  // empty range
  set.AddChar(300);
  set.RemoveChar(u'b');
  // AsString lists the members in ascending code order. Code 300 shows that a set can hold codes
  // beyond one byte.
  EXPECT_EQ(set.AsString(), String(u"ac") + Char(300));
  EXPECT_TRUE(set.CharInSet(Char(300)));
  EXPECT_FALSE(set.CharInSet(Char(301)));
  // A code far above the highest member added must simply give false.
  EXPECT_FALSE(set.CharInSet(Char(60000)));
  EXPECT_TRUE(set.CharInSet(uint8_t{'a'}));
  EXPECT_FALSE(WordLetters.CharInSet(Char(300)));  // a set of low codes only
}

TEST(CharacterClasses, Windows1252Codes) {
  EXPECT_EQ(WhitespaceChars.AsString().size(), 33u);
  // Code 131 is the florin sign in Windows-1252 and counts as a letter here, although Unicode has
  // a control character at that number.
  EXPECT_TRUE(IdentifierStartChars.CharInSet(Char(131)));
  EXPECT_FALSE(IdentifierStartChars.CharInSet(Char(215)));  // multiplication sign
  EXPECT_TRUE(IdentifierChars.CharInSet(u'('));
  EXPECT_FALSE(IdentifierChars.CharInSet(u'.'));
  EXPECT_TRUE(QualifiedIdentifierChars.CharInSet(u'.'));
  // Every code 0-255 is a letter, a digit or a separator, and exactly one of them.
  for (Char c = 0; c < 256; ++c) {
    // The three answers add up as 0 or 1, so a sum of 0 means a code in no class and 2 a code in
    // two of them.
    const int classes = WordLetters.CharInSet(c) + DigitChars.CharInSet(c) + WordSeparators.CharInSet(c);
    EXPECT_EQ(classes, 1) << int(c);
  }
  EXPECT_FALSE(WordSeparators.CharInSet(Char(0x2028)));
}

TEST(CaseTables, Windows1252PairsAndHighCodes) {
  EXPECT_EQ(UpperCaseTable[u'a'], u'A');
  EXPECT_EQ(UpperCaseTable[233], 201);
  // The partner of 255 is 159, its place in Windows-1252, and not the Unicode capital U+0178. The
  // tables thus map single-byte codes to single-byte codes.
  EXPECT_EQ(UpperCaseTable[255], 159);
  EXPECT_EQ(UpperCaseTable[154], 138);
  // 247 lies 32 above 215 just as 233 lies 32 above 201. A plain subtraction of 32 would turn the
  // division sign into the multiplication sign.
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

  // A partial of 0 compares the whole texts without their trailing blanks. A positive one looks at
  // no more than that many leading characters: ab and abc are equal at 2, while at 3 the shorter
  // text sorts first.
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

TEST(CompareText, LongTextsInMemoryAndInPlaceAgree) {
  // A difference at every position of texts of up to 11 characters (texts are compared several
  // characters at a time), in memory and read in place from little-endian bytes.
  for (size_t length = 1; length <= 11; ++length) {
    for (size_t at = 0; at < length; ++at) {
      String a(length, u'k'), b(length, u'k');
      // U+4E00 is stored as the bytes 00 4E and k as 6B 00. Comparing the raw bytes in storage
      // order would rank it below k, so this value shows whether whole characters are compared.
      b[at] = at % 2 == 0 ? u'\x4E00' : u'a';  // above and below k
      const int32_t expected = b[at] > a[at] ? -1 : 1;
      TBytes bytesA, bytesB;
      // The low byte is written first by shifting, so the test bytes are little-endian whatever
      // the byte order of the machine.
      for (const Char c : a) bytesA.insert(bytesA.end(), {uint8_t(c), uint8_t(c >> 8)});
      for (const Char c : b) bytesB.insert(bytesB.end(), {uint8_t(c), uint8_t(c >> 8)});
      // The views take pointers into the vectors, so both vectors must be filled before this line
      // and stay unchanged while the views are used. The length counts characters, half the number
      // of bytes.
      const TUTF16LEView viewA{bytesA.data(), length}, viewB{bytesB.data(), length};
      SCOPED_TRACE(testing::Message() << length << " at " << at);
      EXPECT_EQ(CompareTextCodeOrder(a, b, false), expected);
      EXPECT_EQ(CompareTextCodeOrder(viewA, viewB, false), expected);
      EXPECT_EQ(CompareTextCodeOrder(viewA, StringView(b), false), expected);
      EXPECT_EQ(CompareTextCodeOrder(StringView(a), viewB, false), expected);
      EXPECT_EQ(CompareTextCodeOrder(viewA, StringView(a), false), 0);
    }
  }
}

TEST(CaseText, UpperAndCapitalize) {
  EXPECT_EQ(UpperCaseText(String(u"ab\u00e9\u03b1")), String(u"AB\u00c9\u03b1"));
  // Only the first character of a word is raised and the others keep their case, so wORLD becomes
  // WORLD. The hyphen starts a new word, but the n after the digit 2 does not.
  EXPECT_EQ(CapitalizeWords(u"hello wORLD 2nd-place"), u"Hello WORLD 2nd-Place");
}

TEST(Quoting, QuoteDoubleAndUndouble) {
  EXPECT_EQ(QuoteText(u"O'Hara", u'\''), u"'O''Hara'");
  EXPECT_EQ(QuoteText(u"a\"b", u'"'), u"\"a\"\"b\"");
  EXPECT_EQ(QuoteSQLString(u"a\tb"), u"'a'+#9+'b'");
  // CR and LF stay inside the quotes, while codes 0 and 31 are written as numbers between quoted
  // parts. Every such code closes the literal and opens a new one, which leaves the empty pairs
  // between #0 and #31 and at the end.
  EXPECT_EQ(QuoteSQLString(String(u"it's\r\n") + Char(0) + Char(31)), String(u"'it''s\r\n'+#0+''+#31+''"));
  EXPECT_EQ(DoubleChars(u'"', u"a\"b"), u"a\"\"b");
  struct Case { const char16_t* in; const char16_t* out; };
  // Pairs are taken from the left and each becomes one quote; a single quote left over is kept.
  // Three quotes are one pair and one single, which makes two.
  const Case cases[] = {{u"''", u"'"}, {u"'''", u"''"}, {u"''''", u"''"}, {u"a''b'", u"a'b'"}, {u"", u""}};
  for (const Case& c : cases) EXPECT_EQ(UndoubleChars(u'\'', c.in), c.out) << ToUtf8(c.in);
}

TEST(Identifiers, ValidateAndRepair) {
  EXPECT_TRUE(IsValidIdentifier(u"My Table (old)"));
  EXPECT_TRUE(IsValidIdentifier(u"_x-1"));
  EXPECT_FALSE(IsValidIdentifier(u"1abc"));
  EXPECT_FALSE(IsValidIdentifier(u"a.b"));
  EXPECT_FALSE(IsValidIdentifier(u""));
  EXPECT_TRUE(IsValidQualifiedIdentifier(u"a.b"));
  EXPECT_FALSE(IsValidQualifiedIdentifier(u".a"));
  // Invalid characters are replaced one for one, the first included, so the result is as long as
  // the input: 1, the dot and the dollar sign each become an underscore.
  EXPECT_EQ(MakeValidIdentifier(u"1a.b$"), u"_a_b_");
  // A parenthesis is allowed inside an identifier but not at its start, so the opening one is
  // replaced and the closing one stays.
  EXPECT_EQ(MakeValidIdentifier(u"(x)"), u"_x)");
}

TEST(NumberTexts, DecimalAndHex) {
  // The smallest value has no positive counterpart in 32 bits, so a conversion that negates first
  // and then prints the digits would overflow.
  EXPECT_EQ(IntegerToStr(-2147483647 - 1), u"-2147483648");
  EXPECT_EQ(LargeIntToStr(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(ByteToHexStr(0xAF), u"AF");
  EXPECT_EQ(ByteToHexStr(5), u"05");
  EXPECT_EQ(IntegerToHexStr(-1), u"FFFFFFFF");
  EXPECT_EQ(IntegerToHexStr(0x1A2B), u"00001A2B");
}

TEST(Searching, PositionsAndCounts) {
  // The text to find comes first. Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(TextPos(u"b", u"abcb"), 2);
  EXPECT_EQ(LastPos(u"b", u"abcb"), 4);
  EXPECT_EQ(LastPos(u"abc", u"abcb"), 1);
  EXPECT_EQ(TextPos(u"x", u"abc"), 0);
  EXPECT_EQ(TextPos(u"", u"abc"), 0);
  EXPECT_EQ(LastPos(u"abcd", u"abc"), 0);
  // Matches do not overlap: the search goes on behind the last match, so five letters hold two
  // pairs and one is left over.
  EXPECT_EQ(CountOccurrences(u"aa", u"aaaaa"), 2);
  EXPECT_EQ(CountOccurrences(u"", u"aaa"), 0);
  EXPECT_EQ(StringByteLength(u"abc"), 6);
  EXPECT_EQ(RightChars(u"abcdef", 2), u"ef");
  EXPECT_EQ(RightChars(u"ab", 5), u"ab");
  EXPECT_EQ(RightChars(u"ab", -1), u"");
}

TEST(Editing, ReplaceSplitRepeat) {
  String b;
  AppendWithSeparator(b, u"a", u", ");
  AppendWithSeparator(b, u"b", u", ");
  EXPECT_EQ(b, u"a, b");
  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"--", false), u"aXb--c");
  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"--", true), u"a--b--c");
  EXPECT_EQ(ReplaceText(u"aaa", u"a", u"aa", false), u"aaaaaa");  // replacements are not rescanned
  EXPECT_EQ(ReplaceText(u"abc", u"", u"x", false), u"abc");
  EXPECT_EQ(ReplaceSubStringAt(u"hello world", u"world", 7, u"there"), u"hello there");
  // The old text is not compared with what stands at the position: c is replaced although xyz was
  // given. The position counts from 1.
  EXPECT_EQ(ReplaceSubStringAt(u"abc", u"xyz", 3, u"Z"), u"abZ");  // clipped at the end
  String text = u"a=b=c";
  EXPECT_EQ(SplitOffFirst(text, u"="), u"a");
  EXPECT_EQ(text, u"b=c");
  text = u"abc";
  // Without a separator the whole text is returned and the variable is emptied, so a loop that
  // splits until nothing is left comes to an end.
  EXPECT_EQ(SplitOffFirst(text, u"="), u"abc");
  EXPECT_EQ(text, u"");
  EXPECT_EQ(RepeatText(u"ab", 3), u"ababab");
  EXPECT_EQ(RepeatText(u"ab", 0), u"");
  EXPECT_EQ(JoinLines(std::vector<String>{u"a", u"b", u"c"}), u"a\r\nb\r\nc");
  // CR LF counts as one break, and CR or LF alone also ends a line. The break at the very end adds
  // no empty line.
  EXPECT_EQ(SplitLines(u"a\r\nb\nc\rd\r\n"), (std::vector<String>{u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(SplitLines(u"a\n\nb"), (std::vector<String>{u"a", u"", u"b"}));
  EXPECT_TRUE(SplitLines(u"").empty());
}

TEST(Editing, PaddingAndTrimming) {
  // A text that is too long loses its right end here, whereas PadWithZeros below returns it whole.
  EXPECT_EQ(PadLeftOrTruncate(u"12345", 3, u' '), u"123");
  EXPECT_EQ(PadLeftOrTruncate(u"12", 4, u'*'), u"**12");
  EXPECT_EQ(PadWithZeros(u"7", 3), u"007");
  EXPECT_EQ(PadWithZeros(u"12345", 3), u"12345");
  EXPECT_EQ(PadDecimals(u"1.5", 3, u'.'), u"1.500");
  EXPECT_EQ(PadDecimals(u"1.5678", 2, u'.'), u"1.5678");
  EXPECT_EQ(PadDecimals(u"12", 2, u','), u"12,00");
  EXPECT_EQ(StripLeadingZeros(u"00120"), u"120");
  // One zero has to remain so that the result is still a number.
  EXPECT_EQ(StripLeadingZeros(u"000"), u"0");
  EXPECT_EQ(TrimLeftChar(u"xxaxx", u'x'), u"axx");
  EXPECT_EQ(TrimRightChar(u"xxaxx", u'x'), u"xxa");
  EXPECT_EQ(TrimChar(u"xxx", u'x'), u"");
  EXPECT_EQ(TrimString(u"xxaxx", u"x"), u"a");
  EXPECT_EQ(TrimString(u"ababcab", u"ab"), u"c");
  EXPECT_EQ(TrimLeftString(u"aaa", u"aa"), u"a");  // whole repetitions only
  EXPECT_EQ(TrimRightString(u"abab", u"ab"), u"");
  // An empty text to trim matches at any position without using up a character, so it must count
  // as nothing to do.
  EXPECT_EQ(TrimString(u"abc", u""), u"abc");
  // Blanks go first, then line breaks. Here the outer blanks hide the breaks, so both steps find
  // something; in the next case the breaks are outside, and the blanks behind them survive.
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"  \r\nselect 1\r\n\r\n  "), u"select 1");
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"\r\n select \r\n"), u" select ");  // each step runs once
}

TEST(WrapText, BreaksAtTheLastBreakCharacter) {
  TNOXCharSet breaks;
  breaks.AddChar(u' ');
  breaks.AddChar(u',');
  struct Case { const char16_t* in; bool force; int32_t max; const char16_t* out; };
  // The blank at which a line is broken disappears from the result. With force, a run without
  // break characters is cut at the limit, so eight letters at 3 give lines of 3, 3 and 2.
  const Case cases[] = {
      {u"aaa bbb ccc", false, 5, u"aaa\nbbb\nccc"},
      {u"aaa bbb ccc", false, 20, u"aaa bbb ccc"},
      {u"abcdefgh ij", false, 4, u"abcdefgh\nij"},   // no break character: stays long until one comes
      {u"abcdefgh", true, 3, u"abc\ndef\ngh"},
      {u"ab\ncd ef gh", false, 6, u"ab\ncd ef\ngh"},  // the count restarts after a line break
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.in, u"\n", breaks, c.force, c.max), c.out) << ToUtf8(c.in);
  EXPECT_EQ(WrapText(u"a b", u"\r\n", breaks, false, 2), u"a\r\nb");
}

}  // namespace
}  // namespace nox
