// The servers' settings files and the web apps' files (see ZEPToolsServerFiles.h).
#include "ZEPToolsServerFiles.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ZEPRecordFile.h"
#include "ZEPToolsSettings.h"
#include "noxenv.h"
#include "noxosfilemgr.h"
#include "noxstring.h"

namespace zep {

namespace {

// Base names only: WebAppFileNames adds the folder and the extension. The INI text names its
// modules separately, so a new app has to be added in WebServerIniBytes as well.
constexpr const char16_t* WebApps[] = {u"zepmemberphone", u"zepstaffphone", u"zepstafftablet", u"zeptabletatt"};

// Covers the units below 0x20, which include tab, CR and LF, and 0x7F to 0x9F. A space (0x20)
// passes.
bool IsControlCharacter(char16_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// A settings file's text being built: each line in the system ANSI code page, ended by CR LF.
class TIniText {
public:
  // A fixed line.
  void Line(StringView Text) { Append(Text); }
  // Key + "=" + Value; a value the file cannot carry is refused, showing it.
  void Value(StringView Key, const String& Value) { Checked(Key, Value, Value); }
  // Key + "=" + Value, where Value is the tool's setting Setting: a refusal names the setting
  // and never shows the value.
  void Secret(StringView Key, const String& Value, StringView Setting) {
    // The setting's name goes in as the text to show, so both refusals in Checked can explain
    // themselves without the value reaching an error message.
    Checked(Key, Value, u"the setting " + String(Setting));
  }
  const std::string& Bytes() const { return FBytes; }

private:
  // Both tests come before Append, so a refused value adds nothing to the text. The exception also
  // leaves the function building the file, so no half-built text is returned.
  void Checked(StringView Key, const String& Value, const String& Shown) {
    // A value such as "a", CR LF, "Port=81" would otherwise end its own line and be read as a
    // second key.
    if (std::any_of(Value.begin(), Value.end(), IsControlCharacter))
      Refuse(Shown + u" holds a line break or another control character, which would break the file's lines.");
    // Converts to the ANSI code page and back. A character the code page lacks returns as
    // something else, so the comparison fails instead of a changed value being written.
    if (nox::AnsiToUnicodeText(nox::UnicodeToAnsiText(Value, 0), 0) != Value)
      Refuse(Shown + u" cannot be written in the file's code page (" + nox::LargeIntToStr(nox::GetSystemAnsiCodePage()) +
             u"): it holds a character that the code page lacks.");
    Append(String(Key) + u"=" + Value);
  }
  [[noreturn]] static void Refuse(const String& Why) { throw nox::Exception(u"The INI file was not written: " + Why); }
  // Does no checking itself: text passed to Line must already be free of line breaks and fit the
  // code page, as the fixed texts here are.
  void Append(StringView Text) {
    FBytes += nox::UnicodeToAnsiText(Text, 0);
    FBytes += "\r\n";
  }
  std::string FBytes;
};

// The error_code overload reports a failed lookup as false instead of throwing, so a path that
// cannot be examined counts as absent.
bool FileExists(const String& FileName) {
  std::error_code Failed;
  return std::filesystem::exists(nox::ResolveExistingPath(FileName), Failed);
}

// The module section of App: an empty line, "[Module_<app>]" and the library's path.
void AddModule(TIniText& Text, StringView Drive, const String& App) {
  Text.Line(u"");
  Text.Line(u"[Module_" + App + u"]");
  Text.Value(u"FileName", DrivePath(Drive, u"/ZEP-HRW/Servers/" + App + u".dll"));
}

}  // namespace

String WebServerIniFileName(StringView Drive) { return DrivePath(Drive, u"/ZEP-HRW/Servers/ZEPWebServer.ini"); }

String ServerIniFileName(StringView Drive) { return DrivePath(Drive, u"/ZEP-HRW/Servers/ZEPServer.ini"); }

// Builds the whole text in memory and writes nothing, so a refused value throws before
// WriteServerIniFile can touch the existing file.
std::string WebServerIniBytes(StringView Drive, const String& DefaultDocument, const String& AdminPassword) {
  TIniText Text;
  Text.Line(u"[Server]");
  Text.Line(u"Server Name=ZEPWebServer");
  Text.Line(u"Server Description=Vellumweb Web Server");
  Text.Line(u"Domain=");
  Text.Line(u"IP Address=");
  Text.Line(u"Port=80");
  Text.Line(u"Max Request Size=16777216");
  Text.Line(u"Timeout=30");
  Text.Line(u"Thread Cache Size=10");
  Text.Line(u"Admin Name=Administrator");
  Text.Secret(u"Admin Password", AdminPassword, u"WebServerAdminPassword");
  Text.Line(u"Admin Email=");
  // The markers are written as these literal characters; real CR LF here would split the entry
  // over two lines.
  Text.Line(u"Authorized Addresses=*<#CR#><#LF#>");
  Text.Line(u"Blocked Addresses=");
  Text.Value(u"Content Folder", DrivePath(Drive, u"/ZEP-HRW/WebApps"));
  // The choice "None" becomes an empty value, giving the line "Default Document=".
  Text.Value(u"Default Document", DefaultDocument == u"None" ? String() : DefaultDocument);
  Text.Value(u"Current Folder", DrivePath(Drive, u"/ZEP-HRW/WebApps"));
  Text.Line(u"Enable Cross Origin Resources=0");
  AddModule(Text, Drive, u"zepstaffphone");
  AddModule(Text, Drive, u"zepmemberphone");
  // These two modules are listed only when their library is on the drive; the two above are listed
  // regardless. The result therefore depends on the disk at the time of the call.
  for (const String App : {u"zepstafftablet", u"zeptabletatt"})
    if (FileExists(DrivePath(Drive, u"/ZEP-HRW/Servers/" + App + u".dll"))) AddModule(Text, Drive, App);
  return Text.Bytes();
}

std::string ServerIniBytes(StringView Drive, const String& Signature) {
  TIniText Text;
  Text.Line(u"[Server]");
  Text.Line(u"Configuration In Memory=0");
  // The folder goes through Value, not Line, because Drive comes from the caller and needs the
  // same checks as other variable text.
  Text.Value(u"Configuration Folder", DrivePath(Drive, u"/ZEP-HRW/Data"));
  Text.Line(u"Configuration Name=ZEP");
  Text.Line(u"Large File Support=0");
  Text.Line(u"Standard NULL Behavior=1");
  Text.Line(u"Maximum Log File Size=1048576");
  Text.Line(u"Log Information Events=1");
  Text.Line(u"Log Warning Events=1");
  Text.Line(u"Log Error Events=1");
  Text.Line(u"Catalog Name=ZEP");
  Text.Line(u"Configuration File Extension=.Cfg");
  Text.Line(u"Lock Files Extension=.Lck");
  Text.Line(u"Log File Extension=.Log");
  Text.Line(u"Backup Files Extension=.ZEPBkp");
  Text.Line(u"Update Files Extension=.ZEPUpd");
  Text.Line(u"Catalog Files Extension=.Cat");
  Text.Line(u"Table Files Extension=.ZEPTbl");
  Text.Line(u"Table Index Files Extension=.ZEPIdx");
  Text.Line(u"Table BLOB Files Extension=.ZEPBlb");
  Text.Line(u"Table Publish Files Extension=.ZEPPbl");
  Text.Secret(u"Signature", Signature, u"Signature");
  Text.Value(u"Temporary Tables Folder", DrivePath(Drive, u"/ZEP-HRW/Temp"));
  Text.Line(u"Server Name=ZEPServer");
  Text.Line(u"Server Description=ZEP Server");
  Text.Line(u"Server Run Jobs=1");
  Text.Line(u"Server Job Category=");
  Text.Line(u"Server Address=");
  Text.Line(u"Server Port=12010");
  Text.Line(u"Server Thread Cache Size=10");
  Text.Line(u"Server Encrypted Only=0");
  Text.Line(u"Server Session Timeout=180");
  Text.Line(u"Server Dead Session Interval=30");
  Text.Line(u"Server Dead Session Expiration=10");
  Text.Line(u"Server Maximum Dead Sessions=0");
  Text.Line(u"Server Authorized Addresses=*<#CR#><#LF#>");
  Text.Line(u"Server Blocked Addresses=");
  Text.Line(u"Current Folder=");
  Text.Line(u"");
  Text.Line(u"[Layout]");
  Text.Line(u"Task Panel Width=225");
  Text.Line(u"Window State=0");
  Text.Line(u"Window Top=76");
  Text.Line(u"Window Left=113");
  Text.Line(u"Window Height=585");
  Text.Line(u"Window Width=798");
  return Text.Bytes();
}

// Mode 0600 lets only the file's owner read and write it, since the texts carry the administrator
// password or the signature.
void WriteServerIniFile(const String& FileName, const std::string& Bytes) {
  ReplaceRecordFile(FileName, {reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()}, mode_t(0600));
}

// Gives twelve names: the four libraries first, then each app's .html and .js, starting with
// zepmemberphone.
std::vector<String> WebAppFileNames(StringView Drive) {
  std::vector<String> Names;
  for (const String App : WebApps) Names.push_back(DrivePath(Drive, u"/ZEP-HRW/Servers/" + App + u".dll"));
  for (const String App : WebApps)
    for (const char16_t* Extension : {u".html", u".js"})
      Names.push_back(DrivePath(Drive, u"/ZEP-HRW/WebApps/" + App + Extension));
  return Names;
}

// Does not look at whether the web server is running; the caller has to settle that first. A file
// that does not exist does not stop the loop.
void DeleteWebAppFiles(StringView Drive, const std::function<void(const String&)>& OnDelete) {
  for (const String& Name : WebAppFileNames(Drive)) {
    // Calling an empty std::function would throw, hence the test. The callback gets the name
    // before it is resolved, and an exception from it leaves this file and the later ones in
    // place.
    if (OnDelete) OnDelete(Name);
    ::unlink(nox::ResolveExistingPath(Name).c_str());
  }
}

}  // namespace zep
