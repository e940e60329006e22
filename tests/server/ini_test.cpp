// The server settings file read into the engine component: the tool's file, the setters' minimums,
// key and section matching, address lists, folders, and the errors that name file, line and key.
#include <gtest/gtest.h>

#include "ZEPServerIni.h"
#include "noxcomps.h"
#include "server_fixture.h"

namespace zep {
namespace {

using nox::TNOXEngine;
using testing_support::TServerDrive;
using testing_support::ToolServerIniLines;
using testing_support::WithKey;
using testing_support::WriteIni;

// Runs the settings reader on files that the tests write themselves, then looks at the resulting
// engine component or at the error message. Lines go to one ini file in the drive's Servers
// folder, are read into a TZEPServerIni and applied to Engine. googletest builds a new fixture for
// each test, but within a test Engine lives through successive Apply calls, so a setting that a
// later file leaves alone still has the value from the earlier one.
class ServerIni : public ::testing::Test {
protected:
  // The default mode 0600 matters: the reader refuses a file that group or others can write to,
  // whatever its lines say.
  std::string Ini(const std::vector<std::string>& Lines, mode_t Mode = 0600) {
    return WriteIni(Drive.Servers() + "/ZEPServer.ini", Lines, Mode);
  }
  // The file read and applied to a fresh engine component.
  void Apply(const std::vector<std::string>& Lines) { TZEPServerIni::Read(Ini(Lines)).ApplyTo(Engine); }
  // The error message of reading Lines; empty when the file is accepted.
  std::string ErrorOf(const std::vector<std::string>& Lines, mode_t Mode = 0600) {
    // Only the reader's own exception becomes a message. Another type escapes and fails the test,
    // so it cannot pass for an accepted file.
    try {
      TZEPServerIni::Read(Ini(Lines, Mode));
    } catch (const EZEPServerIniError& E) {
      return E.what();
    }
    return "";
  }
  // Plain concatenation, so Tail starts with its own slash, and a ".." in it stays as text.
  String Path(const std::string& Tail) const { return nox::FromUtf8(Drive.Path() + Tail); }

  TServerDrive Drive;
  TNOXEngine Engine{nullptr};
};

TEST_F(ServerIni, TheToolsFileGivesItsSettingsThroughTheSetters) {
  // Both values are set to something else first, so that the checks below show Apply replacing
  // them rather than finding them untouched.
  Engine.SetSignature(u"another signature");
  Engine.SetServerBlockedAddresses({u"10.*"});
  Apply(ToolServerIniLines(Drive.Path()));
  EXPECT_EQ(Engine.ConfigPath(), Path("/ZEP-HRW/Data"));
  EXPECT_EQ(Engine.ConfigName(), u"ZEP");
  EXPECT_EQ(Engine.CatalogName(), u"ZEP");
  EXPECT_EQ(Engine.ConfigExtension(), u".Cfg");
  EXPECT_EQ(Engine.TableExtension(), u".ZEPTbl");
  EXPECT_EQ(Engine.TableBlobExtension(), u".ZEPBlb");
  EXPECT_EQ(Engine.Signature(), nox::DefaultEngineSignature);
  EXPECT_EQ(Engine.TempTablesPath(), Path("/ZEP-HRW/Temp"));
  EXPECT_EQ(Engine.ServerName(), u"ZEPServer");
  EXPECT_EQ(Engine.ServerDescription(), u"ZEP Server");
  EXPECT_EQ(Engine.ServerPort(), 12010);
  EXPECT_EQ(Engine.ServerAddress(), u"");
  EXPECT_EQ(Engine.ServerSessionTimeout(), 180);
  EXPECT_EQ(Engine.ServerDeadSessionInterval(), 30);
  // 10 can only come from the file: an engine given no such key reports 300, as the next test
  // shows.
  EXPECT_EQ(Engine.ServerDeadSessionExpiration(), 10);
  // The file's 0 is raised to the setter's minimum.
  EXPECT_EQ(Engine.ServerMaxDeadSessions(), 1);
  EXPECT_EQ(Engine.ServerAuthorizedAddresses(), std::vector<String>{u"*"});
  EXPECT_TRUE(Engine.ServerBlockedAddresses().empty());
  EXPECT_EQ(Engine.MaxLogFileSize(), 1048576);
  EXPECT_EQ(Engine.LogCategories(), nox::AllLogCategories);
  EXPECT_TRUE(Engine.StandardNullBehavior());
  EXPECT_TRUE(Engine.ServerRunJobs());
  EXPECT_FALSE(Engine.ServerEncryptedOnly());
}

TEST_F(ServerIni, KeysAndSectionsMatchWithoutCaseAndOnlyServerIsRead) {
  // The byte E9 followed by a space is not valid UTF-8, so the expected U+00E9 is reached only by
  // decoding the file as code page 1252.
  const std::string Description = "Caf\xE9 server";  // code page 1252
  // Server Port stands here four times: 1 before any section, 2 in Layout, 2044 in the server
  // section and 3 in Other. Only 2044 may arrive, and the others do not count as duplicates.
  // Window Top=abc and Unknown Key raise no error either.
  Apply({"; a comment", "Server Port=1", "[Layout]", "Server Port=2", "Window Top=abc", "[ server ]",
         "  SERVER PORT = 2044  ", "server description=" + Description, "Log Warning Events=0",
         "Server Maximum Dead Sessions=-5", "index cache budget = 512", "Unknown Key=whatever", "[Other]",
         "Server Port=3"});
  EXPECT_EQ(Engine.ServerPort(), 2044);
  EXPECT_EQ(Engine.IndexCacheBudgetMB(), 512);
  EXPECT_EQ(Engine.ServerDescription(), u"Caf\u00E9 server");
  // A category's value is its bit position in the mask, so a 0 in the file clears that one bit and
  // leaves the rest set.
  EXPECT_EQ(Engine.LogCategories(), nox::AllLogCategories & ~(1 << nox::lcWarning));
  // -5 is a valid whole number here and is raised to 1 by the setter, unlike Index Cache
  // Budget=-1, which the reader refuses.
  EXPECT_EQ(Engine.ServerMaxDeadSessions(), 1);
  // Keys the file does not give keep the engine's values.
  EXPECT_EQ(Engine.ServerName(), u"NOXSrvr");
  EXPECT_EQ(Engine.ServerDeadSessionExpiration(), 300);
}

TEST_F(ServerIni, AddressListsSplitAtTheLiteralSeparatorAndDropEmptyParts) {
  Apply({"[Server]", "Server Authorized Addresses=<#CR#><#LF#>10.0.0.*<#CR#><#LF#><#CR#><#LF#> 192.168.1.5 ",
         "Server Blocked Addresses=10.0.0.9<#CR#><#LF#>"});
  EXPECT_EQ(Engine.ServerAuthorizedAddresses(), (std::vector<String>{u"10.0.0.*", u"192.168.1.5"}));
  EXPECT_EQ(Engine.ServerBlockedAddresses(), std::vector<String>{u"10.0.0.9"});
  // An empty list is what the file says: no address is authorized.
  Apply({"[Server]", "Server Authorized Addresses=<#CR#><#LF#>"});
  // The two addresses from the first file are gone: an empty list replaces the old one, whereas an
  // empty folder value leaves the old folder in place.
  EXPECT_TRUE(Engine.ServerAuthorizedAddresses().empty());
}

TEST_F(ServerIni, RelativeFoldersComeFromCurrentFolderElseFromTheFilesFolder) {
  Apply({"[Server]", "Configuration Folder=Data", "Temporary Tables Folder=/var/tmp/zep"});
  // Without Current Folder, Data is joined to the ini file's own folder, while the absolute
  // temporary folder is taken unchanged.
  EXPECT_EQ(Engine.ConfigPath(), Path("/ZEP-HRW/Servers/Data"));
  EXPECT_EQ(Engine.TempTablesPath(), u"/var/tmp/zep");
  // Current Folder counts wherever it stands in the file, and is itself taken from the file's folder.
  Apply({"[Server]", "Configuration Folder=Data", "Temporary Tables Folder=Temp", "Current Folder=../Work"});
  // The ".." is kept in the joined path, not resolved, so the expected text has to contain it too.
  EXPECT_EQ(Engine.ConfigPath(), Path("/ZEP-HRW/Servers/../Work/Data"));
  EXPECT_EQ(Engine.TempTablesPath(), Path("/ZEP-HRW/Servers/../Work/Temp"));
  Apply({"[Server]", "Current Folder=" + Drive.Path(), "Configuration Folder=Data"});
  EXPECT_EQ(Engine.ConfigPath(), Path("/Data"));
  // An empty folder keeps the engine's value.
  Apply({"[Server]", "Configuration Folder="});
  EXPECT_EQ(Engine.ConfigPath(), Path("/Data"));
}

TEST_F(ServerIni, BadValuesAndLinesNameTheFileTheLineAndTheKey) {
  const struct {
    std::vector<std::string> Lines;
    std::string Expected;
  } Cases[] = {
      {{"[Server]", "Server Port=abc"}, "line 2: \"Server Port\" must be a port number from 1 to 65535, not \"abc\""},
      {{"[Server]", "Server Port=70000"}, "line 2: \"Server Port\" must be a port number"},
      {{"[Server]", "", "Server Run Jobs=yes"}, "line 3: \"Server Run Jobs\" must be 0 or 1, not \"yes\""},
      {{"[Server]", "Server Session Timeout=2147483648"}, "line 2: \"Server Session Timeout\" must be a whole number"},
      {{"[Server]", "Server Thread Cache Size=1O"}, "line 2: \"Server Thread Cache Size\" must be a whole number"},
      {{"[Server]", "Index Cache Budget=-1"},
       "line 2: \"Index Cache Budget\" must be megabytes from 0 to 1048576, not \"-1\""},
      {{"[Server]", "Index Cache Budget=1048577"}, "line 2: \"Index Cache Budget\" must be megabytes"},
      {{"[Server]", "Server Name"}, "line 2: expected Key=Value"},
      {{"[Server]", "Server Port=1", "server port=2"}, "line 3: \"Server Port\" is given twice (also on line 2)"},
  };
  for (const auto& Case : Cases) {
    const std::string Error = ErrorOf(Case.Lines);
    EXPECT_NE(Error.find(Drive.Servers() + "/ZEPServer.ini, "), std::string::npos) << Error;
    EXPECT_NE(Error.find(Case.Expected), std::string::npos) << Error;
  }
}

TEST_F(ServerIni, AFileOthersCouldChangeOrThatIsNoTextIsRefused) {
  // 0620 gives write permission to the group and 0602 to others; either one is enough for a
  // refusal. 0644 lets them only read, which is accepted.
  EXPECT_NE(ErrorOf({"[Server]"}, 0620).find("is writable by group or others"), std::string::npos);
  EXPECT_NE(ErrorOf({"[Server]"}, 0602).find("is writable by group or others"), std::string::npos);
  EXPECT_EQ(ErrorOf({"[Server]"}, 0644), "");
  // The length 9 is needed to keep the NUL after the eight characters of [Server]; without it the
  // string would end before that byte.
  EXPECT_NE(ErrorOf({std::string("[Server]\0", 9)}).find("NUL byte"), std::string::npos);
  EXPECT_THROW(TZEPServerIni::Read(Drive.Path() + "/missing.ini"), EZEPServerIniError);
  // A folder in place of the file raises the same exception type as a missing file, so callers
  // need only one handler.
  EXPECT_THROW(TZEPServerIni::Read(Drive.Path()), EZEPServerIniError);
}

TEST(ServerIniDefault, TheFileLiesBesideTheProgramPathAsGiven) {
  // An existing extension is replaced, and a name without one, as in the next check, just gets
  // .ini added.
  EXPECT_EQ(DefaultServerIniFileName("/opt/zep/Servers/ZEPServer.Exe"), "/opt/zep/Servers/ZEPServer.ini");
  EXPECT_EQ(DefaultServerIniFileName("/ZEPServer"), "/ZEPServer.ini");
  char Current[4096];
  ASSERT_NE(getcwd(Current, sizeof(Current)), nullptr);
  // A relative path that contains a slash is completed from the current folder.
  EXPECT_EQ(DefaultServerIniFileName("bin/ZEPServer"), std::string(Current) + "/bin/ZEPServer.ini");
}

TEST(ServerIniDefault, ABareNameIsTheFirstProgramOfThatNameOnPath) {
  // A folder named like the program comes first on PATH and must be passed over.
  TServerDrive Drive;
  // Folders normally carry execute permission too, so a search that tested only for that would
  // stop at this one.
  std::filesystem::create_directories(Drive.Path() + "/first/ZEPServer");
  std::filesystem::create_directories(Drive.Path() + "/second");
  // Mode 0700 makes the empty file executable, so it can count as a program.
  WriteIni(Drive.Path() + "/second/ZEPServer", {}, 0700);
  const char* Saved = std::getenv("PATH");
  // The value is copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string OldPath = Saved != nullptr ? Saved : "";
  setenv("PATH", (Drive.Path() + "/first:" + Drive.Path() + "/second").c_str(), 1);
  const std::string Found = DefaultServerIniFileName("ZEPServer");
  // PATH belongs to the whole process, so it is put back before the result is checked and later
  // tests find the old value.
  setenv("PATH", OldPath.c_str(), 1);
  EXPECT_EQ(Found, Drive.Path() + "/second/ZEPServer.ini");
}

}  // namespace
}  // namespace zep
