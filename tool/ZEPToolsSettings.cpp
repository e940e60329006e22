// The tool's drive and settings file (see ZEPToolsSettings.h).
#include "ZEPToolsSettings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "noxenginesettings.h"
#include "noxstring.h"

namespace zep {

namespace {

// The web server's own default administrator password: the value its settings file gets unless the
// tool's settings file says otherwise.
constexpr char16_t DefaultWebServerAdminPassword[] = u"PlumeHatch";

String WithoutTrailingSeparators(String Path) {
  while (!Path.empty() && Path.back() == u'/') Path.pop_back();
  return Path;
}

String HomeFolder() {
  if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != 0) return nox::FromUtf8(Home);
  const passwd* Entry = getpwuid(getuid());
  return Entry != nullptr ? nox::FromUtf8(Entry->pw_dir) : String();
}

std::string Trimmed(const std::string& Text) {
  const size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) return std::string();
  return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

bool SameKey(const std::string& A, const char* B) { return nox::SameTextIgnoreCase(nox::FromUtf8(A), nox::FromUtf8(B)); }

// A wait limit of 1 to 3600 seconds; anything else keeps Fallback.
int32_t WaitLimitOf(const String& Value, int32_t Fallback) {
  if (Value.empty() || Value.size() > 4) return Fallback;
  int32_t Seconds = 0;
  for (const char16_t C : Value) {
    if (C < u'0' || C > u'9') return Fallback;
    Seconds = Seconds * 10 + (C - u'0');
  }
  return Seconds >= 1 && Seconds <= 3600 ? Seconds : Fallback;
}

// Why Folder, the value of Name, cannot be used: a relative folder would lie below the folder each
// tool is started from, so tools started from different folders would see different installations.
// Empty when Folder is absolute or empty (the default).
std::string RelativeFolderFault(const char* Name, const String& Folder) {
  if (Folder.empty() || Folder.front() == u'/') return std::string();
  return std::string(Name) + " " + nox::ToUtf8(Folder) + " is not an absolute path";
}

}  // namespace

String ToolDrive() {
  if (const char* Drive = std::getenv("ZEP_DRIVE"); Drive != nullptr && *Drive != 0) {
    const String Named = nox::FromUtf8(Drive);
    if (const std::string Fault = RelativeFolderFault("ZEP_DRIVE", Named); !Fault.empty())
      throw nox::Exception(u"The tool's drive cannot be used (" + nox::FromUtf8(Fault) +
                           u"): set it to an absolute path or unset it.");
    return WithoutTrailingSeparators(Named);
  }
  std::error_code Failed;
  const std::filesystem::path Current = std::filesystem::current_path(Failed);
  if (!Failed) {
    std::filesystem::path Above;
    for (const std::filesystem::path& Part : Current) {
      if (Part == "ZEP-HRW") return WithoutTrailingSeparators(nox::FromUtf8(Above.string()));
      Above /= Part;
    }
  }
  return WithoutTrailingSeparators(HomeFolder());
}

String DrivePath(StringView Drive, StringView Path) { return String(Drive) + String(Path); }

String FolderMissingReason(const std::string& Folder) {
  std::error_code Failed;
  const std::filesystem::file_status Status = std::filesystem::status(Folder, Failed);
  if (std::filesystem::is_directory(Status)) return String();
  if (Status.type() == std::filesystem::file_type::not_found) return u" does not exist";
  if (Failed) return u" cannot be reached (" + nox::FromUtf8(Failed.message()) + u")";
  return u" is not a folder";
}

String HelpFileName(StringView Drive) { return DrivePath(Drive, u"/ZEP2019.chm"); }

String ToolSettingsFileName(StringView Drive) { return DrivePath(Drive, u"/ZEP-HRW/ZEP2019/ZEP2019Tools.ini"); }

TToolSettings DefaultToolSettings() {
  TToolSettings Settings;
  Settings.LoginUser = u"Administrator";
  Settings.LoginPassword = nox::DefaultAdministratorPassword;
  Settings.Signature = nox::DefaultEngineSignature;
  Settings.EncryptionPassword = nox::DefaultEncryptionPassword;
  Settings.WebServerAdminPassword = DefaultWebServerAdminPassword;
  return Settings;
}

namespace {

// A settings file that is there but cannot be read (Verb "read") or holds a value the tool cannot
// use ("used") raises: its secrets would silently become the defaults, and a reset server file
// would get them.
[[noreturn]] void RefuseSettingsFile(const String& FileName, const std::string& Reason, const char* Verb = "read") {
  throw nox::Exception(u"The tool's settings file " + FileName + u" cannot be " + nox::FromUtf8(Verb) + u" (" +
                       nox::FromUtf8(Reason) + u"): mend or remove it.");
}

// The settings file opened for reading; none when there is no such file.
std::ifstream OpenSettingsFile(const String& FileName) {
  const std::filesystem::path Path(nox::ToUtf8(FileName));
  std::error_code Failed;
  const std::filesystem::file_status Status = std::filesystem::status(Path, Failed);
  if (Status.type() == std::filesystem::file_type::not_found) return std::ifstream();
  if (Failed) RefuseSettingsFile(FileName, Failed.message());
  if (Status.type() != std::filesystem::file_type::regular) RefuseSettingsFile(FileName, "it is not a file");
  std::ifstream File(Path, std::ios::binary);
  if (!File) RefuseSettingsFile(FileName, std::strerror(errno));
  return File;
}

}  // namespace

TToolSettings ReadToolSettings(const String& FileName) {
  TToolSettings Settings = DefaultToolSettings();
  std::ifstream File = OpenSettingsFile(FileName);
  bool InTool = false;
  std::string Line;
  // A file saved by a Windows editor starts with a byte-order mark, which would hide its first section.
  if (File.peek() == 0xEF) {
    char Mark[3] = {};
    if (!File.read(Mark, 3) || std::string(Mark, 3) != "\xEF\xBB\xBF") File.seekg(0);
  }
  while (std::getline(File, Line)) {
    Line = Trimmed(Line);
    if (Line.empty() || Line[0] == ';' || Line[0] == '#') continue;
    if (Line.front() == '[') {
      InTool = Line.back() == ']' && SameKey(Trimmed(Line.substr(1, Line.size() - 2)), "Tool");
      continue;
    }
    const size_t Equals = Line.find('=');
    if (!InTool || Equals == std::string::npos) continue;
    const std::string Key = Trimmed(Line.substr(0, Equals));
    const String Value = nox::FromUtf8(Trimmed(Line.substr(Equals + 1)));
    if (SameKey(Key, "LoginUser")) Settings.LoginUser = Value;
    else if (SameKey(Key, "LoginPassword")) Settings.LoginPassword = Value;
    else if (SameKey(Key, "Signature")) Settings.Signature = Value;
    else if (SameKey(Key, "EncryptionPassword")) Settings.EncryptionPassword = Value;
    else if (SameKey(Key, "WebServerAdminPassword")) Settings.WebServerAdminPassword = Value;
    else if (SameKey(Key, "HelpVideoAddress")) Settings.HelpVideoAddress = Value;
    else if (SameKey(Key, "ServicesFolder")) Settings.ServicesFolder = Value;
    else if (SameKey(Key, "ServiceWaitLimit")) Settings.ServiceWaitLimit = WaitLimitOf(Value, Settings.ServiceWaitLimit);
  }
  // A read that failed part-way would leave the later keys at their defaults.
  if (File.bad()) RefuseSettingsFile(FileName, std::strerror(errno != 0 ? errno : EIO));
  // A tool started from another folder would not see the services of the first and would install
  // them again.
  if (const std::string Fault = RelativeFolderFault("ServicesFolder", Settings.ServicesFolder); !Fault.empty())
    RefuseSettingsFile(FileName, Fault, "used");
  return Settings;
}

}  // namespace zep
