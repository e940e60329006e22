// The environment: locale and collation names, tick arithmetic, code pages, GUIDs, temporary files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "noxcollation.h"
#include "noxenv.h"
#include "noxstream.h"

namespace nox {
namespace {

// Each flag is a single bit, so a collation ID is built by ORing flags onto a locale ID. A base of
// 0 is valid too, which makes NoCase by itself the ID of UNI_CI.
constexpr uint32_t NoCase = 1u << CollationCaseInsensitiveBit;
constexpr uint32_t NoAccent = 1u << CollationAccentInsensitiveBit;
constexpr uint32_t NoWidth = 1u << CollationWidthInsensitiveBit;

TEST(TNOXEnvironment, LocaleNamesAndNumbers) {
  TNOXEnvironment env;
  EXPECT_EQ(env.ConvertIDToLocaleName(1033, csUnicode), u"ENU");
  EXPECT_EQ(env.ConvertLocaleNameToID(u"enu", csUnicode), 1033u);
  // 66567 is 0x10407, or 65536 + 1031, so a locale ID can need more than 16 bits and must not be
  // narrowed.
  EXPECT_EQ(env.ConvertLocaleNameToID(u"DEP", csAnsi), 66567u);
  // UNI maps to 0, the same value an unknown name gives on the next line. A result of 0 alone
  // therefore cannot tell the two apart.
  EXPECT_EQ(env.ConvertLocaleNameToID(u"UNI", csUnicode), 0u);
  EXPECT_EQ(env.ConvertLocaleNameToID(u"nonsense", csUnicode), 0u);
  // ID 0 takes its name from the character set: ANSI here, UNI under csUnicode.
  EXPECT_EQ(env.ConvertIDToLocaleName(0, csAnsi), u"ANSI");
  EXPECT_EQ(env.ConvertIDToLocaleName(0x9999, csAnsi), u"");
  EXPECT_TRUE(env.ValidLocaleName(u"ansi", csAnsi));
  EXPECT_FALSE(env.ValidLocaleName(u"ansi", csUnicode));
  EXPECT_TRUE(env.ValidLocale(0));
  EXPECT_FALSE(env.ValidLocale(0x9999));
  // The two pairs that share a three-letter name are told apart.
  EXPECT_EQ(env.ConvertIDToLocaleName(1068, 1) + env.ConvertIDToLocaleName(2092, 1), u"AZELAZEC");
  // 1091 is 0x443 and 2115 is 0x843: the low ten bits agree and only the higher ones differ, so a
  // lookup has to compare the whole ID.
  EXPECT_EQ(env.ConvertIDToLocaleName(1091, 1) + env.ConvertIDToLocaleName(2115, 1), u"UZBLUZBC");

  const std::vector<String> names = env.GetLocaleNames(csUnicode);
  // The extra entry is the name of ID 0 at index 0, so table row i is found at names[i + 1].
  ASSERT_EQ(int32_t(names.size()), env.NumLocales() + 1);
  EXPECT_EQ(names[0], u"UNI");
  EXPECT_EQ(names[1], env.Locale(0).ShortName);
  for (int32_t i = 0; i < env.NumLocales(); ++i) {  // every table row names a code page ICU can open
    const int32_t cp = GetLocaleANSICodePage(env.Locale(i).ID);
    // Rows without an ANSI code page are skipped, because 0 would select the system code page and
    // the conversion would prove nothing about the row.
    if (cp != 0) {
      EXPECT_EQ(AnsiToUnicodeText("A", cp), u"A") << cp;
    }
  }
}

TEST(TNOXEnvironment, CollationNamesBothWays) {
  TNOXEnvironment env;
  EXPECT_EQ(env.GetCollationName(1033 | NoCase | NoWidth, csUnicode), u"ENU_CI_WI");
  EXPECT_EQ(env.GetCollationName(0 | NoCase, csUnicode), u"UNI_CI");
  EXPECT_EQ(env.GetCollationName(1033 | NoCase | NoAccent, csAnsi), u"ENU_CI_AI");

  struct Case { const char16_t* name; uint32_t id; };
  // Names are read without regard to case or suffix order: enu_ai_ci gives the ID that
  // GetCollationName writes as ENU_CI_AI. Going from name to ID and back may therefore change the
  // spelling.
  for (const Case& c : {Case{u"ENU_CI_WI", 1033 | NoCase | NoWidth}, Case{u"uni_ci", NoCase},
                        Case{u"enu_ai_ci", 1033 | NoCase | NoAccent}}) {
    const TNOXCollationName split = SplitCollationName(c.name);
    // The locale lookup comes first because the flags are then set into its result. For uni_ci the
    // base is 0, and the case bit alone makes up the final ID.
    uint32_t id = env.ConvertLocaleNameToID(split.BaseName, csUnicode);
    if (split.CaseInsensitive) SetCollationFlag(id, CollationCaseInsensitiveBit);
    if (split.AccentInsensitive) SetCollationFlag(id, CollationAccentInsensitiveBit);
    if (split.WidthInsensitive) SetCollationFlag(id, CollationWidthInsensitiveBit);
    EXPECT_EQ(id, c.id) << ToUtf8(c.name);
  }
  const TNOXCollationName split = SplitCollationName(u"enu_ai_ci");
  EXPECT_EQ(split.BaseName, u"enu");
  EXPECT_TRUE(split.CaseInsensitive && split.AccentInsensitive);
  EXPECT_FALSE(split.KanaInsensitive || split.WidthInsensitive);
}

TEST(TNOXEnvironment, ElapsedTimeSurvivesTheWrap) {
  // The count wraps at 2^32: 16 ticks lead up to the wrap and 16 follow it, giving 0x20. A signed
  // or wider subtraction would give another result.
  EXPECT_EQ(TNOXEnvironment::CalcElapsedTime(0xFFFFFFF0u, 0x10u), 0x20u);
  TNOXEnvironment env;
  // The tick count moves in system ticks (a few ms): a 30 ms sleep reads as at least 20 ms.
  const uint32_t begin = env.TickCount();
  SleepMilliseconds(30);
  // Only a lower bound is checked, since a sleep may last longer than asked on a busy machine.
  EXPECT_GE(TNOXEnvironment::CalcElapsedTime(begin, env.TickCount()), 20u);
}

TEST(CodePages, Windows1252RoundTripOfEveryByte) {
  std::string bytes;
  // Byte 0 is left out, so byte b lands at index b - 1, which explains the offsets below.
  for (int b = 1; b < 256; ++b) bytes += char(b);
  const String text = AnsiToUnicodeText(bytes, 1252);
  ASSERT_EQ(text.size(), 255u);
  EXPECT_EQ(text[0x80 - 1], u'\u20AC');
  EXPECT_EQ(text[0x9F - 1], u'\u0178');
  EXPECT_EQ(text[0xE9 - 1], u'\u00E9');
  // These five bytes have no character in Windows-1252 and become the code points of the same
  // number. Without that, the conversion back to bytes below would lose them.
  for (int undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(text[undefined - 1], Char(undefined));
  EXPECT_EQ(UnicodeToAnsiText(text, 1252), bytes);
  EXPECT_EQ(AnsiToUnicodeText(bytes, 0), text);  // code page 0 is the system ANSI code page

  // Conversions go by length: a NUL is a character like any other.
  EXPECT_EQ(AnsiToUnicodeText(std::string("ab\0cd", 5), 1252), String(u"ab\0cd", 5));
  EXPECT_EQ(UnicodeToAnsiText(String(u"ab\0cd", 5), 1252), std::string("ab\0cd", 5));
  EXPECT_EQ(UnicodeToAnsiText(u"a\u0100b", 1252), "a?b");               // missing characters become ?
  EXPECT_EQ(AnsiToUnicodeText("", 1252), u"");
  // No exception is raised, so the result looks the same as that of empty input.
  EXPECT_EQ(AnsiToUnicodeText("x", 99999), u"");  // an unknown code page converts nothing
}

TEST(CodePages, SingleByteTablesConvertAsTheConverterDoes) {
  // Text with a surrogate goes through the converter whole; the rest through the code page's tables.
  String plane;
  // The counter is wider than Char on purpose: a 16-bit one would wrap before reaching 0x10000 and
  // the loop would never end.
  for (uint32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) plane += Char(c);
  for (const int32_t codePage : {1252, 1251, 874}) {
    SCOPED_TRACE(codePage);
    const std::string viaTables = UnicodeToAnsiText(plane, codePage);
    // One lone surrogate at the end sends the entire text through the converter. It comes out as a
    // single question mark, hence the one added to viaTables in the comparison.
    const std::string viaConverter = UnicodeToAnsiText(plane + u'\xD800', codePage);
    EXPECT_EQ(viaTables + "?", viaConverter);
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += char(b);
    EXPECT_EQ(AnsiToUnicodeText(bytes, codePage).size(), 255u);
  }
}

TEST(Environment, GuidsAreRandomAndWellFormed) {
  const String a = NewGUIDString(), b = NewGUIDString();
  // 32 hex digits, four hyphens and two braces make 38.
  ASSERT_EQ(a.size(), 38u);
  EXPECT_NE(a, b);
  for (size_t i = 0; i < a.size(); ++i) {
    const Char c = a[i];
    if (i == 0) EXPECT_EQ(c, u'{');
    else if (i == 37) EXPECT_EQ(c, u'}');
    else if (i == 9 || i == 14 || i == 19 || i == 24) EXPECT_EQ(c, u'-');
    else EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << i;
  }
  EXPECT_EQ(a[15], u'4');  // version 4
}

TEST(Environment, TempFileNamesAreCreatedFiles) {
  TNOXEnvironment env;
  // Both names are requested before either file is deleted, so the second call meets the first
  // file still in place.
  const String first = env.TempFileName(), second = env.TempFileName();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(env.TempDirectory() + u"nox", 0), 0u);
  for (const String& name : {first, second}) {
    struct stat info;
    // This has to be an ASSERT, because info is left unset when stat fails.
    ASSERT_EQ(stat(ToUtf8(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    unlink(ToUtf8(name).c_str());
  }
}

}  // namespace
}  // namespace nox
