// The record codec: primitive encodings, string[N] rules in the ANSI code page, untyped access for
// window copies, and the folder and name joining of the settings files.
#include "Core.h"
#include "ZEPRecord.h"
#include "membership_fixtures.h"
#include "noxenv.h"

namespace zep::test {
namespace {

namespace Demo {
using L = TZEPLayout<48>;
inline constexpr auto Flag = L::Boolean(u"Flag", 0);
inline constexpr auto Small = L::Int16(u"Small", 2);
inline constexpr auto Large = L::Int32(u"Large", 4);
inline constexpr auto Ratio = L::Single(u"Ratio", 8);
inline constexpr auto Length = L::Double(u"Length", 16);
inline constexpr auto Name = L::ShortString(u"Name", 24, 3);
inline constexpr auto Styles = L::FontStyles(u"Styles", 28);
inline constexpr auto Side = L::Ordinal<TFontStyle>(u"Side", 29);
inline constexpr auto Codes = L::ShortStrings(u"Codes", 30, 2, 2);
inline constexpr auto Raw = L::Bytes(u"Raw", 36, 4);
}  // namespace Demo

TEST(ZEPRecord, FieldsAreLittleEndianAtTheirOffsets) {
  TZEPRecord R(48);
  R.Set(Demo::Flag, true);
  R.Set(Demo::Small, -2);
  R.Set(Demo::Large, 0x01020304);
  R.Set(Demo::Ratio, 100.0f);
  R.Set(Demo::Length, 2.3);
  R.Set(Demo::Name, u"ab");
  R.Set(Demo::Styles, TFontStyles().set(size_t(TFontStyle::fsBold)).set(size_t(TFontStyle::fsStrikeOut)));
  R.Set(Demo::Side, TFontStyle::fsUnderline);
  R.Set(Demo::Codes, std::vector<String>{u"x", u"yz"});
  R.Set(Demo::Raw, TBytes{9, 8, 7, 6});
  const TBytes Expected = Golden(48, {{0, {1}},
                                      {2, {0xFE, 0xFF}},
                                      {4, {4, 3, 2, 1}},
                                      {8, {0x00, 0x00, 0xC8, 0x42}},
                                      {16, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x02, 0x40}},
                                      {24, Text("ab")},
                                      {28, {0x09, 2}},
                                      {30, Text("x")},
                                      {33, Text("yz")},
                                      {36, {9, 8, 7, 6}}});
  EXPECT_EQ(ImageOf(R), Expected);
  EXPECT_EQ(R.Get(Demo::Small), -2);
  EXPECT_EQ(R.Get(Demo::Large), 0x01020304);
  EXPECT_EQ(R.Get(Demo::Ratio), 100.0f);
  EXPECT_EQ(R.Get(Demo::Length), 2.3);
  EXPECT_EQ(R.Get(Demo::Codes), (std::vector<String>{u"x", u"yz"}));
  EXPECT_EQ(R.Get(Demo::Side), TFontStyle::fsUnderline);
}

TEST(ZEPRecord, InvalidBytesReadLeniently) {
  TZEPRecord R(48);
  TBytes Image(48, 0);
  Image[0] = 0x7F;   // no valid Boolean
  Image[28] = 0xF3;  // style bits above bit 3
  Image[29] = 200;   // no valid ordinal
  R.Assign(Image);
  EXPECT_TRUE(R.Get(Demo::Flag));
  EXPECT_EQ(R.Get(Demo::Styles), TFontStyles(0x3));
  EXPECT_EQ(std::get<int32_t>(R.GetValue(Demo::Side)), 200);
  EXPECT_EQ(ImageOf(R), Image);  // reading changed nothing
}

class ShortStringTest : public ::testing::Test {
protected:
  void TearDown() override { nox::SetSystemAnsiCodePage(1252); }
};

TEST_F(ShortStringTest, LengthAndCodePageRules) {
  using L = TZEPLayout<64>;
  constexpr auto Thirty = L::ShortString(u"Thirty", 0, 30);
  TZEPRecord R(64);

  TBytes Image(64, 'x');
  Image[0] = 200;  // a length byte above N reads as N
  R.Assign(Image);
  EXPECT_EQ(R.Get(Thirty), String(30, u'x'));

  R.Set(Thirty, String(40, u'y'));  // a longer text is cut to N characters
  EXPECT_EQ(R.GetByte(0), 30);
  EXPECT_EQ(R.Get(Thirty), String(30, u'y'));
  EXPECT_EQ(R.GetByte(31), 'x');  // the byte past the field is not touched

  nox::SetSystemAnsiCodePage(1252);
  R.Set(Thirty, u"\u20AC\u65E5");  // "€" is 0x80, a character 1252 lacks becomes "?"
  EXPECT_EQ(R.GetByte(0), 2);
  EXPECT_EQ(R.GetByte(1), 0x80);
  EXPECT_EQ(R.GetByte(2), '?');
  EXPECT_EQ(R.GetByte(3), 'y');  // bytes past the length stay as they were
  EXPECT_EQ(R.Get(Thirty), u"\u20AC?");
}

TEST_F(ShortStringTest, MultiByteCodePageCutsWholeCharacters) {
  nox::SetSystemAnsiCodePage(932);
  using L = TZEPLayout<8>;
  constexpr auto Three = L::ShortString(u"Three", 0, 3);
  TZEPRecord R(8);
  R.Set(Three, u"\u65E5\u672C");  // two characters of two bytes each: only the first fits
  EXPECT_EQ(R.GetByte(0), 2);
  EXPECT_EQ(R.Get(Three), u"\u65E5");
}

TEST(ZEPRecord, UntypedAccessChecksValues) {
  TZEPRecord R(48);
  R.SetValue(Demo::Small, int32_t(-32768));
  R.SetValue(Demo::Ratio, 0.5);
  EXPECT_EQ(std::get<int32_t>(R.GetValue(Demo::Small)), -32768);
  EXPECT_EQ(std::get<double>(R.GetValue(Demo::Ratio)), 0.5);
  const TBytes Before = ImageOf(R);
  struct Case {
    const TZEPField& Field;
    TZEPValue Value;
  };
  const Case Refused[] = {
      {Demo::Small, int32_t(32768)},                    // out of the 16-bit range
      {Demo::Side, int32_t(256)},                       // no one-byte ordinal
      {Demo::Styles, int32_t(16)},                      // a style beyond strike-out
      {Demo::Flag, int32_t(1)},                         // wrong type
      {Demo::Name, 1.0},                                // wrong type
      {Demo::Codes, std::vector<String>{u"only one"}},  // wrong count
      {Demo::Raw, TBytes{1, 2}},                        // wrong count
  };
  for (const Case& C : Refused) EXPECT_THROW(R.SetValue(C.Field, C.Value), nox::Exception) << nox::ToUtf8(C.Field.Name);
  EXPECT_EQ(ImageOf(R), Before);
}

TEST(ZEPRecord, SettingsFileNamesJoinWithOneSeparator) {
  struct Case {
    const char16_t* Folder;
    const char16_t* Name;
    const char16_t* Expected;
  };
  const Case Cases[] = {
      {u"", u"\\ZEPEnvelopeDefinition.HRW", u"ZEPEnvelopeDefinition.HRW"},  // empty: the current folder
      {u"", u"ZEP Local Preferences FMX.HRW", u"ZEP Local Preferences FMX.HRW"},
      {u"/data", u"\\E-MailSetup.HRW", u"/data/E-MailSetup.HRW"},
      {u"/data/", u"ZEPChDirParams.HRW", u"/data/ZEPChDirParams.HRW"},
      {u"C:\\ZEP\\", u"WPrt-Par.Arc", u"C:\\ZEP\\WPrt-Par.Arc"},
  };
  for (const Case& C : Cases) EXPECT_EQ(SettingsFileName(C.Folder, C.Name), C.Expected);
}

TEST(ZEPRecord, UnitsRefuseUseBeforeStartUp) {
  CoreShutDown();
  EXPECT_THROW(CoreFolders(), nox::Exception);
  CoreStartUp();
  EXPECT_EQ(RelationshipNames(),
            (std::vector<String>{u"Husband", u"Wife", u"Single Adult", u"Single Parent", u"Minor Child", u"Adult Child",
                                 u"Other Dependant", u"Partner", u"Organization"}));
  EXPECT_EQ(SexNames(), (std::vector<String>{u"Undefined", u"Male", u"Female", u"Unknown"}));
  EXPECT_TRUE(CoreFolders().SettingsFolder.empty());
  CoreShutDown();
}

}  // namespace
}  // namespace zep::test
