// The preference record files: default images byte by byte, the default backup paths, and which
// object CheckInternalBackupPath acts on.
#include "Preferences.h"

#include "SendEMailFMX.h"
#include "membership_fixtures.h"

namespace zep::test {
namespace {

using Preferences = MembershipTest;

// The value 100.0 as a little-endian IEEE single: the bits are 0x42C80000, so the low byte comes
// first.
const TBytes Single100 = {0x00, 0x00, 0xC8, 0x42};

// Compares the whole 512-byte record, so a default that moves to another offset fails even if its
// value is right. The six texts at the start lie 31 bytes apart, a length byte plus 30 characters,
// and the three paths from 240 lie 61 apart, a length byte plus 60.
TEST_F(Preferences, LocalPreferencesDefaults) {
  TLocalPreferences Prefs;
  Prefs.SetDefaultLocalPrefs();
  const TBytes Unknown = Text("Unknown/Undefined");
  // The default path is the backup base folder followed by this text, so with an empty base it
  // starts with the backslash.
  const TBytes Backups = Text("\\ZEP 2018 Backups");
  const TBytes Expected = Golden(512, {{0, Unknown},
                                       {31, Unknown},
                                       {62, Unknown},
                                       {93, Text("Unknown")},
                                       {124, Unknown},
                                       {155, Unknown},
                                       // 186..200 Booleans, 201..208 formality, 209 UseGoesBy
                                       {186, {1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1}},
                                       {232, {1, 1, 0, 0, 0, 0}},
                                       {238, {0x08, 0x00}},
                                       {240, Text("\\")},
                                       {301, Backups},
                                       {362, Backups},
                                       {448, {0xFD, 0x02, 0, 0, 0xF0, 0x03, 0, 0}},  // 765, 1008
                                       {456, Single100},
                                       {460, {0xA4, 0x02, 0, 0, 0xC6, 0x03, 0, 0}},  // 676, 966
                                       {468, Single100},
                                       {472, {0x75, 0x02, 0, 0, 0xA7, 0x03, 0, 0}},  // 629, 935
                                       {480, Single100},
                                       {484, {0xEE, 0x02, 0, 0, 0xE8, 0x03, 0, 0}},  // 750, 1000
                                       {492, {0x64, 0x00, 0x00, 0x00}},              // PNScale is an integer
                                       {496, {0xEE, 0x02, 0, 0, 0xE8, 0x03, 0, 0}},
                                       {504, Single100}});
  EXPECT_EQ(ImageOf(Prefs.LocalPrefsRec), Expected);
  // Nothing here calls a save: SetDefaultLocalPrefs itself must write the file as well as fill the
  // record.
  EXPECT_EQ(ReadFileBytes(Path("ZEP Local Preferences FMX.HRW")), Expected);
}

TEST_F(Preferences, OtherDefaults) {
  // A font takes 52 bytes: the name at 0, the size at 44 and the style byte at 48. The envelope
  // record holds three of them, at 288, 340 and 408.
  const TBytes Font12 = [] {
    TBytes Font = Golden(52, {{0, Text("Times New Roman")}, {44, {12, 0, 0, 0}}, {48, {0}}});
    return Font;
  }();
  TScreenSizes Sizes;
  Sizes.SetDefaultScreenSizes();
  // Each window takes 12 bytes: width, height and an integer scale. The local preferences store
  // the same sizes the other way round, height before width, so 1008 x 765 is F0 03 then FD 02
  // here but FD 02 then F0 03 there.
  EXPECT_EQ(ImageOf(Sizes.ScreenSizeRec), Golden(60, {{0, {0xF0, 0x03, 0, 0, 0xFD, 0x02, 0, 0, 100, 0, 0, 0}},
                                                      {12, {0xC6, 0x03, 0, 0, 0xA4, 0x02, 0, 0, 100, 0, 0, 0}},
                                                      {24, {0xA7, 0x03, 0, 0, 0x75, 0x02, 0, 0, 100, 0, 0, 0}},
                                                      {36, {0xE8, 0x03, 0, 0, 0xEE, 0x02, 0, 0, 100, 0, 0, 0}},
                                                      {48, {0xE8, 0x03, 0, 0, 0xEE, 0x02, 0, 0, 100, 0, 0, 0}}}));

  tEnvDef Env;
  Env.SetEnvDefs();
  EXPECT_EQ(ImageOf(Env.EnvDefRec),
            Golden(464, {{256, {1, 1}},                                            // fpCenter, oLandscape
                         {272, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x02, 0x40}},  // 2.3
                         {280, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xD9, 0x3F}},  // 0.4
                         {288, Font12},
                         {340, Font12},
                         {392, {0, 0, 0, 0, 0, 0, 0x11, 0x40, 0, 0, 0, 0, 0, 0, 0x13, 0x40}},  // 4.25, 4.75
                         {408, Font12}}));
  EXPECT_EQ(ReadFileBytes(Path("ZEPEnvelopeDefinition.HRW")), ImageOf(Env.EnvDefRec));

  tDymoInfo Dymo;  // no file: the defaults in memory
  Dymo.ReadDymoInfo();
  // The font starts at 268, so its size is at 268 + 44 = 312 and its style byte at 268 + 48 = 316.
  EXPECT_EQ(
      ImageOf(Dymo.DymoRec),
      Golden(332, {{259, {1}}, {266, {1}}, {268, Text("Times New Roman")}, {312, {48, 0, 0, 0}}, {316, {1}}}));  // bold

  tEMailSetup EMail;
  EMail.ReadEMailSetup();
  EXPECT_EQ(ImageOf(EMail.EMailRec), Golden(488, {{484, {25, 0, 0, 0}}}));
}

TEST_F(Preferences, DefaultBackupPathsKeepSixtyCharacters) {
  // The base has 3 + 47 = 50 characters and the suffix 17, together 67. The cut to 60 drops
  // "Backups", so the stored path ends in "ZEP 2018 " with its trailing space.
  const std::string Base = "C:\\" + std::string(47, 'b');  // 50 characters
  // This has to be set before the defaults, which build the three paths from it.
  CoreFolders().BackupBaseFolder = nox::FromUtf8(Base);
  TLocalPreferences Prefs;
  Prefs.SetDefaultLocalPrefs();
  const String Expected = nox::FromUtf8((Base + "\\ZEP 2018 Backups").substr(0, 60));
  EXPECT_EQ(Prefs.LocalPrefsRec.Get(LocalPrefsFields::AutoBackupPath), Expected);
  EXPECT_EQ(Prefs.LocalPrefsRec.Get(LocalPrefsFields::UserBackupPath), Expected);
  EXPECT_EQ(Prefs.LocalPrefsRec.Get(LocalPrefsFields::DefaultMergePath), nox::FromUtf8(Base + "\\"));
}

TEST_F(Preferences, CheckInternalBackupPathActsOnItsOwnObject) {
  TLocalPreferences Prefs;
  Prefs.SetDefaultLocalPrefs();
  Prefs.LocalPrefsRec.Set(LocalPrefsFields::LineShade, 3);
  // CheckInternalBackupPath reads the file first, so the 3 must be on disk to survive the call;
  // the default shade is 8.
  Prefs.SaveLocalPrefs();
  // Changed only after the save, so the path in the file still comes from the earlier base folder.
  CoreFolders().BackupBaseFolder = u"D:\\Church";
  const TBytes Global = ImageOf(LocalPreferences().LocalPrefsRec);

  Prefs.CheckInternalBackupPath();

  EXPECT_EQ(ImageOf(LocalPreferences().LocalPrefsRec), Global);  // the process-wide object is untouched
  EXPECT_EQ(Prefs.LocalPrefsRec.Get(LocalPrefsFields::AutoBackupPath), u"D:\\Church\\ZEP 2018 Backups");
  EXPECT_EQ(Prefs.LocalPrefsRec.Get(LocalPrefsFields::LineShade), 3);  // read before the change
  EXPECT_EQ(ReadFileBytes(Path("ZEP Local Preferences FMX.HRW")), ImageOf(Prefs.LocalPrefsRec));
}

TEST_F(Preferences, EmptyFolderValuesMeanTheCurrentFolder) {
  // Clears every folder, so the settings files get bare names, which the system resolves against
  // the current folder. A separator left in front would lead to the root instead.
  CoreFolders() = TCoreFolders();
  const std::filesystem::path Before = std::filesystem::current_path();
  std::filesystem::current_path(Folder());
  tEnvDef Env;
  Env.SetEnvDefs();
  TScreenSizes Sizes;
  Sizes.SetDefaultScreenSizes();
  // The current folder belongs to the whole process, so it is put back before the checks and for
  // the tests that follow.
  std::filesystem::current_path(Before);
  EXPECT_EQ(ReadFileBytes(Path("ZEPEnvelopeDefinition.HRW")).size(), 464u);
  EXPECT_EQ(ReadFileBytes(Path(" FMX.HRW")).size(), 60u);
}

}  // namespace
}  // namespace zep::test
