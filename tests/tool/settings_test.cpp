// The tool's settings file and drive: what is read from the file, what falls back to the engine's
// defaults, and where the drive lies.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ZEPToolsSettings.h"
#include "noxstring.h"

namespace zep::test {
namespace {

class TToolSettingsTest : public ::testing::Test {
protected:
  TToolSettingsTest() : Folder(std::filesystem::temp_directory_path() / ("zep-settings-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(Folder / "ZEP-HRW" / "ZEP2019");
  }
  ~TToolSettingsTest() override { std::filesystem::remove_all(Folder); }
  String Write(const std::string& Text) {
    const std::filesystem::path Name = Folder / "ZEP-HRW" / "ZEP2019" / "ZEP2019Tools.ini";
    std::ofstream(Name, std::ios::binary) << Text;
    return nox::FromUtf8(Name.string());
  }
  std::filesystem::path Folder;
};

TEST_F(TToolSettingsTest, TheToolSectionSetsItsKeysAndEveryOtherKeyKeepsTheEnginesDefault) {
  const TToolSettings Defaults = DefaultToolSettings();
  EXPECT_EQ(Defaults.LoginUser, u"Administrator");
  EXPECT_FALSE(Defaults.LoginPassword.empty());
  // A file saved by a Windows editor: byte-order mark and CRLF line ends.
  const TToolSettings Read = ReadToolSettings(Write(
      "\xEF\xBB\xBF[Tool]\r\nloginpassword = a=b;c \r\n; Signature=commented\r\n[Other]\r\nSignature=other\r\n"
      "[tool]\r\nHelpVideoAddress=https://example.org/v\r\nWebServerAdminPassword = web pass\r\n"));
  EXPECT_EQ(Read.LoginPassword, u"a=b;c");
  EXPECT_EQ(Read.HelpVideoAddress, u"https://example.org/v");
  EXPECT_EQ(Read.WebServerAdminPassword, u"web pass");
  EXPECT_EQ(Read.LoginUser, Defaults.LoginUser);
  EXPECT_EQ(Read.Signature, Defaults.Signature);
  EXPECT_EQ(Read.EncryptionPassword, Defaults.EncryptionPassword);

  const TToolSettings Missing = ReadToolSettings(nox::FromUtf8((Folder / "none.ini").string()));
  EXPECT_EQ(Missing.LoginPassword, Defaults.LoginPassword);
  EXPECT_TRUE(Missing.HelpVideoAddress.empty());
}

TEST_F(TToolSettingsTest, ASettingsFileThatCannotBeReadIsSaidNotReplacedByTheDefaults) {
  // A folder where the file belongs: read as an empty file, its secrets became the defaults.
  const std::filesystem::path Name = Folder / "ZEP-HRW" / "ZEP2019" / "ZEP2019Tools.ini";
  std::filesystem::create_directories(Name);
  try {
    ReadToolSettings(nox::FromUtf8(Name.string()));
    FAIL() << "no error";
  } catch (const nox::Exception& E) {
    EXPECT_EQ(E.Message(), u"The tool's settings file " + nox::FromUtf8(Name.string()) +
                               u" cannot be read (it is not a file): mend or remove it.");
  }
}

TEST_F(TToolSettingsTest, AReadErrorInTheSettingsFileIsSaidNotEndedWithTheDefaults) {
  // A regular file whose reading fails (EIO at an address no process maps): the keys after the
  // failure kept their defaults without a word.
  const std::filesystem::path Name = Folder / "ZEP-HRW" / "ZEP2019" / "ZEP2019Tools.ini";
  std::filesystem::create_symlink("/proc/self/mem", Name);
  try {
    ReadToolSettings(nox::FromUtf8(Name.string()));
    FAIL() << "no error";
  } catch (const nox::Exception& E) {
    EXPECT_EQ(E.Message().rfind(u"The tool's settings file " + nox::FromUtf8(Name.string()) + u" cannot be read (", 0),
              0u)
        << nox::ToUtf8(E.Message());
    EXPECT_NE(E.Message().find(u"): mend or remove it."), String::npos);
  }
}

TEST_F(TToolSettingsTest, TheDriveIsZepDriveOrTheFolderAboveZepHrw) {
  const std::filesystem::path Before = std::filesystem::current_path();
  const char* Saved = std::getenv("ZEP_DRIVE");
  const std::string Kept = Saved != nullptr ? Saved : "";
  setenv("ZEP_DRIVE", "/mnt/zep/", 1);
  EXPECT_EQ(ToolDrive(), u"/mnt/zep");
  unsetenv("ZEP_DRIVE");
  std::filesystem::current_path(Folder / "ZEP-HRW" / "ZEP2019");
  EXPECT_EQ(ToolDrive(), nox::FromUtf8(Folder.string()));
  EXPECT_EQ(ToolSettingsFileName(ToolDrive()), nox::FromUtf8((Folder / "ZEP-HRW/ZEP2019/ZEP2019Tools.ini").string()));
  std::filesystem::current_path(Before);
  if (Saved != nullptr) setenv("ZEP_DRIVE", Kept.c_str(), 1);
}

// A relative ZEP_DRIVE would lie below the folder each tool is started from: two tools started from
// different folders would see different installations. It is refused, naming it.
TEST_F(TToolSettingsTest, ARelativeZepDriveIsRefusedNamingIt) {
  const char* Saved = std::getenv("ZEP_DRIVE");
  const std::string Kept = Saved != nullptr ? Saved : "";
  for (const char* Drive : {"zep", "./zep/", "~/zep"}) {
    setenv("ZEP_DRIVE", Drive, 1);
    try {
      ToolDrive();
      ADD_FAILURE() << Drive;
    } catch (const nox::Exception& E) {
      EXPECT_EQ(nox::ToUtf8(E.Message()), std::string("The tool's drive cannot be used (ZEP_DRIVE ") + Drive +
                                              " is not an absolute path): set it to an absolute path or unset it.");
    }
  }
  if (Saved != nullptr) setenv("ZEP_DRIVE", Kept.c_str(), 1);
  else unsetenv("ZEP_DRIVE");
}

}  // namespace
}  // namespace zep::test
