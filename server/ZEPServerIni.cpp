// Reading ZEPServer.ini (see ZEPServerIni.h): the file is checked and read whole, each [Server]
// line converted by the kind of its key, and the values set on the engine component afterwards.
#include "ZEPServerIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "noxcomps.h"
#include "noxenv.h"
#include "noxfilemgr.h"
#include "noxstring.h"

namespace zep {

namespace {

using nox::TNOXEngine;

// A settings file is a few kilobytes; anything past this is not one.
constexpr off_t MaxIniFileSize = 1 << 20;
// The literal twelve characters that stand between two addresses in a value, spelled out in the
// file rather than real control characters, so a whole list fits on one Key=Value line.
constexpr char16_t AddressSeparator[] = u"<#CR#><#LF#>";

// The kind of a key decides how ConvertValue reads its value and which field of the entry it
// fills: Text, Folder and CurrentFolder fill Text, Addresses fills List, the others fill Number.
// The setter in KeyDefs must read that same field, since the remaining ones keep their defaults.
enum class TKind { Text, Folder, CurrentFolder, Flag, Number, Port, Megabytes, Addresses };

using TEntry = TZEPServerIni::TEntry;
using TApply = void (*)(TNOXEngine& Engine, const TEntry& Entry);

// One known key. Its position in KeyDefs is what TEntry::Key stores, so ResolveFolders and ApplyTo
// look the kind and the setter up again by that index.
struct TKeyDef {
  const char16_t* Name;
  TKind Kind;
  TApply Apply;  // null for "Current Folder", which only resolves the other folders
};

// Changes one bit and writes the whole set back, so the three log keys can come in any order and a
// category without a key keeps the engine's setting. Category is a bit position: a category
// numbered 2 has the mask 1 << 2 = 4.
void SetLogCategory(TNOXEngine& Engine, nox::TNOXLogCategory Category, bool Included) {
  const nox::TNOXLogCategories Bit = nox::TNOXLogCategories(1) << Category;
  Engine.SetLogCategories(Included ? (Engine.LogCategories() | Bit) : (Engine.LogCategories() & ~Bit));
}

// The keys of the [Server] section and the setter each one goes to.
const TKeyDef KeyDefs[] = {
    {u"Configuration In Memory", TKind::Flag, [](TNOXEngine& E, const TEntry& V) { E.SetConfigMemory(V.Number != 0); }},
    {u"Configuration Folder", TKind::Folder, [](TNOXEngine& E, const TEntry& V) { E.SetConfigPath(V.Text); }},
    {u"Configuration Name", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetConfigName(V.Text); }},
    {u"Large File Support", TKind::Flag, [](TNOXEngine& E, const TEntry& V) { E.SetLargeFileSupport(V.Number != 0); }},
    {u"Standard NULL Behavior", TKind::Flag,
     [](TNOXEngine& E, const TEntry& V) { E.SetStandardNullBehavior(V.Number != 0); }},
    {u"Maximum Log File Size", TKind::Number, [](TNOXEngine& E, const TEntry& V) { E.SetMaxLogFileSize(V.Number); }},
    {u"Log Information Events", TKind::Flag,
     [](TNOXEngine& E, const TEntry& V) { SetLogCategory(E, nox::lcInformation, V.Number != 0); }},
    {u"Log Warning Events", TKind::Flag,
     [](TNOXEngine& E, const TEntry& V) { SetLogCategory(E, nox::lcWarning, V.Number != 0); }},
    {u"Log Error Events", TKind::Flag, [](TNOXEngine& E, const TEntry& V) { SetLogCategory(E, nox::lcError, V.Number != 0); }},
    {u"Catalog Name", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetCatalogName(V.Text); }},
    {u"Configuration File Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetConfigExtension(V.Text); }},
    {u"Lock Files Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetLockExtension(V.Text); }},
    {u"Log File Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetLogExtension(V.Text); }},
    {u"Backup Files Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetBackupExtension(V.Text); }},
    {u"Update Files Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetUpdateExtension(V.Text); }},
    {u"Catalog Files Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetCatalogExtension(V.Text); }},
    {u"Table Files Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetTableExtension(V.Text); }},
    {u"Table Index Files Extension", TKind::Text,
     [](TNOXEngine& E, const TEntry& V) { E.SetTableIndexExtension(V.Text); }},
    {u"Table BLOB Files Extension", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetTableBlobExtension(V.Text); }},
    {u"Table Publish Files Extension", TKind::Text,
     [](TNOXEngine& E, const TEntry& V) { E.SetTablePublishExtension(V.Text); }},
    {u"Signature", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetSignature(V.Text); }},
    {u"Temporary Tables Folder", TKind::Folder, [](TNOXEngine& E, const TEntry& V) { E.SetTempTablesPath(V.Text); }},
    {u"Index Cache Budget", TKind::Megabytes,
     [](TNOXEngine& E, const TEntry& V) { E.SetIndexCacheBudgetMB(V.Number); }},
    {u"Server Name", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetServerName(V.Text); }},
    {u"Server Description", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetServerDescription(V.Text); }},
    {u"Server Run Jobs", TKind::Flag, [](TNOXEngine& E, const TEntry& V) { E.SetServerRunJobs(V.Number != 0); }},
    {u"Server Job Category", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetServerJobCategory(V.Text); }},
    {u"Server Address", TKind::Text, [](TNOXEngine& E, const TEntry& V) { E.SetServerAddress(V.Text); }},
    {u"Server Port", TKind::Port, [](TNOXEngine& E, const TEntry& V) { E.SetServerPort(V.Number); }},
    {u"Server Thread Cache Size", TKind::Number,
     [](TNOXEngine& E, const TEntry& V) { E.SetServerThreadCacheSize(V.Number); }},
    {u"Server Encrypted Only", TKind::Flag, [](TNOXEngine& E, const TEntry& V) { E.SetServerEncryptedOnly(V.Number != 0); }},
    {u"Server Session Timeout", TKind::Number,
     [](TNOXEngine& E, const TEntry& V) { E.SetServerSessionTimeout(V.Number); }},
    {u"Server Dead Session Interval", TKind::Number,
     [](TNOXEngine& E, const TEntry& V) { E.SetServerDeadSessionInterval(V.Number); }},
    {u"Server Dead Session Expiration", TKind::Number,
     [](TNOXEngine& E, const TEntry& V) { E.SetServerDeadSessionExpiration(V.Number); }},
    {u"Server Maximum Dead Sessions", TKind::Number,
     [](TNOXEngine& E, const TEntry& V) { E.SetServerMaxDeadSessions(V.Number); }},
    {u"Server Authorized Addresses", TKind::Addresses,
     [](TNOXEngine& E, const TEntry& V) { E.SetServerAuthorizedAddresses(V.List); }},
    {u"Server Blocked Addresses", TKind::Addresses,
     [](TNOXEngine& E, const TEntry& V) { E.SetServerBlockedAddresses(V.List); }},
    {u"Current Folder", TKind::CurrentFolder, nullptr},
};

constexpr int32_t KeyCount = int32_t(std::size(KeyDefs));

// Strips blanks and tabs from both ends, but no line ends. For " a b\t" First is 1 and the last
// kept position is 3, which gives the 3 characters "a b". Text of blanks alone has to return
// early, because substr may not start at npos.
String Trimmed(nox::StringView Text) {
  const size_t First = Text.find_first_not_of(u" \t");
  if (First == nox::StringView::npos) return String();
  return String(Text.substr(First, Text.find_last_not_of(u" \t") - First + 1));
}

// The index in KeyDefs, compared without regard to case, or -1 for a key that is not in the table.
int32_t FindKey(nox::StringView Name) {
  for (int32_t Index = 0; Index < KeyCount; ++Index)
    if (nox::SameTextIgnoreCase(Name, KeyDefs[Index].Name)) return Index;
  return -1;
}

// Builds the error of one line of the file.
class TLineError {
public:
  TLineError(const std::string& FileName, int32_t Line) : FPrefix(FileName + ", line " + std::to_string(Line) + ": ") {}
  // Never returns, so code after a failed check can rely on the value being good.
  [[noreturn]] void Raise(const std::string& Text) const { throw EZEPServerIniError(FPrefix + Text); }

private:
  std::string FPrefix;
};

std::string Quoted(nox::StringView Text) { return "\"" + nox::ToUtf8(Text) + "\""; }

// A whole decimal number with an optional sign within 32 bits; false for anything else.
bool ParseNumber(nox::StringView Text, int32_t& Value) {
  size_t Pos = 0;
  const bool Negative = !Text.empty() && Text[0] == u'-';
  // The sign is skipped here and applied at the end, so the loop sees digits only.
  if (!Text.empty() && (Text[0] == u'-' || Text[0] == u'+')) Pos = 1;
  // Refuses empty text and a sign without digits.
  if (Pos == Text.size()) return false;
  int64_t Magnitude = 0;
  for (; Pos < Text.size(); ++Pos) {
    if (Text[Pos] < u'0' || Text[Pos] > u'9') return false;
    Magnitude = Magnitude * 10 + (Text[Pos] - u'0');
    // Checked after each digit, so Magnitude stays far inside 64 bits however long the text is.
    // The bound is one above INT32_MAX because -2147483648 is a valid value.
    if (Magnitude > int64_t(INT32_MAX) + 1) return false;
  }
  const int64_t Signed = Negative ? -Magnitude : Magnitude;
  // Only +2147483648 is caught here: it passed the bound in the loop but fits 32 bits only as a
  // negative.
  if (Signed > INT32_MAX) return false;
  Value = int32_t(Signed);
  return true;
}

std::vector<String> SplitAddresses(nox::StringView Text) {
  std::vector<String> Parts;
  const nox::StringView Separator(AddressSeparator);
  size_t Start = 0;
  for (;;) {
    const size_t End = Text.find(Separator, Start);
    String Part = Trimmed(Text.substr(Start, End == nox::StringView::npos ? nox::StringView::npos : End - Start));
    if (!Part.empty()) Parts.push_back(std::move(Part));
    if (End == nox::StringView::npos) return Parts;
    Start = End + Separator.size();
  }
}

// Converts Value by the kind of its key into Entry; raises the line's error when it does not parse.
void ConvertValue(const TKeyDef& Def, const String& Value, const TLineError& Error, TZEPServerIni::TEntry& Entry) {
  const std::string Key = Quoted(Def.Name);
  switch (Def.Kind) {
    case TKind::Flag:
      // Only the single characters are accepted: "true", "01" and an empty value are errors.
      if (Value != u"0" && Value != u"1") Error.Raise(Key + " must be 0 or 1, not " + Quoted(Value));
      Entry.Number = Value == u"1" ? 1 : 0;
      break;
    case TKind::Number:
      // Limited to 32 bits only; a negative number passes and goes to the engine's setter as it
      // is.
      if (!ParseNumber(Value, Entry.Number)) Error.Raise(Key + " must be a whole number, not " + Quoted(Value));
      break;
    case TKind::Port:
      // ParseNumber runs first and fills Entry.Number, so the range tests look at the parsed
      // value. Zero is refused.
      if (!ParseNumber(Value, Entry.Number) || Entry.Number < 1 || Entry.Number > 65535)
        Error.Raise(Key + " must be a port number from 1 to 65535, not " + Quoted(Value));
      break;
    case TKind::Megabytes:
      // Unlike a port, 0 is accepted here.
      if (!ParseNumber(Value, Entry.Number) || Entry.Number < 0 || Entry.Number > nox::MaxIndexCacheBudgetMB)
        Error.Raise(Key + " must be megabytes from 0 to " + std::to_string(nox::MaxIndexCacheBudgetMB) + ", not " +
                    Quoted(Value));
      break;
    // Cannot fail: the addresses are not checked here, and an empty list is still handed to the
    // setter.
    case TKind::Addresses:
      Entry.List = SplitAddresses(Value);
      break;
    case TKind::Text:
    case TKind::Folder:
    case TKind::CurrentFolder:
      // Taken over without a check, so no error raised here can show the text of "Signature",
      // which is of this kind.
      Entry.Text = Value;
      break;
  }
}

// Folder made absolute from Base when it is relative.
String ResolvedFolder(const String& Folder, const String& Base) {
  // An absolute Folder is returned unchanged and Base is then ignored.
  return nox::IsRelativePath(Folder) ? nox::AddTrailingBackslash(Base) + Folder : Folder;
}

// The kinds for which Parse drops an empty value.
bool IsFolder(TKind Kind) { return Kind == TKind::Folder || Kind == TKind::CurrentFolder; }

// Makes every relative folder absolute: "Current Folder" from FileFolder, the others from
// "Current Folder" when it is given, else from FileFolder.
void ResolveFolders(std::vector<TEntry>& Entries, const String& FileFolder) {
  // Two passes, because "Current Folder" may stand after the folders that depend on it. With the
  // file in /etc/zep, "Current Folder=data" and "Configuration Folder=conf", the first pass makes
  // Base the folder data below /etc/zep, and the second puts conf below that.
  String Base = FileFolder;
  for (const TEntry& Entry : Entries)
    if (KeyDefs[Entry.Key].Kind == TKind::CurrentFolder) Base = ResolvedFolder(Entry.Text, FileFolder);
  for (TEntry& Entry : Entries)
    if (KeyDefs[Entry.Key].Kind == TKind::Folder) Entry.Text = ResolvedFolder(Entry.Text, Base);
}

// Opens and reads the whole file after checking that it may be trusted. The open never waits: a
// FIFO (or a device) would hold it until someone writes, and it is refused as no regular file.
std::string ReadFileBytes(const std::string& FileName) {
  const int Fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) throw EZEPServerIniError(FileName + ": cannot be opened (" + std::strerror(errno) + ")");
  struct stat Status {};
  std::string Bytes;
  std::string Problem;
  // The checks ask the open descriptor, not the name, so they hold for the very file that is read
  // below even if the name is given to another file meanwhile.
  if (fstat(Fd, &Status) != 0)
    Problem = std::string("cannot be read (") + std::strerror(errno) + ")";
  else if (!S_ISREG(Status.st_mode))
    Problem = "is not a regular file";
  else if ((Status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    Problem = "is writable by group or others: make it writable by its owner only (chmod go-w)";
  else if (Status.st_size > MaxIniFileSize)
    Problem = "is larger than 1 MiB";
  else {
    // The size was limited above, so this allocates at most 1 MiB. Bytes appended to the file
    // after fstat are not read.
    Bytes.resize(size_t(Status.st_size));
    size_t Done = 0;
    while (Done < Bytes.size()) {
      const ssize_t Got = read(Fd, Bytes.data() + Done, Bytes.size() - Done);
      // A read interrupted by a signal is repeated, not reported.
      if (Got < 0 && errno == EINTR) continue;
      // 0 means the file became shorter since fstat. That is no error: the loop ends with what was
      // read.
      if (Got <= 0) {
        if (Got < 0) Problem = std::string("cannot be read (") + std::strerror(errno) + ")";
        break;
      }
      Done += size_t(Got);
    }
    // Cuts off the unread rest, which would otherwise remain as NUL bytes and make Parse refuse
    // the text.
    Bytes.resize(Done);
  }
  // Problems are collected in Problem instead of thrown on the spot, so that the descriptor is
  // closed on this one path before the error is raised.
  close(Fd);
  if (!Problem.empty()) throw EZEPServerIniError(FileName + ": " + Problem);
  return Bytes;
}

// The absolute folder of FileName, without following links.
String FolderOf(const std::string& FileName) {
  std::string Path = FileName;
  // A relative name is taken from the working directory: "zep.ini" in /srv becomes "/srv/zep.ini",
  // whose folder is "/srv".
  if (Path.empty() || Path[0] != '/') {
    char Current[4096];
    if (getcwd(Current, sizeof(Current)) != nullptr) Path = std::string(Current) + "/" + Path;
  }
  const size_t Slash = Path.rfind('/');
  // For a file directly below the root the text before the slash is empty, so "/" is returned
  // instead.
  return nox::FromUtf8(Slash == 0 ? std::string("/") : Path.substr(0, Slash));
}

// True for a regular file this process may run (a folder of the same name is not a program).
bool IsExecutableFile(const std::string& Path) {
  struct stat Status {};
  return stat(Path.c_str(), &Status) == 0 && S_ISREG(Status.st_mode) && access(Path.c_str(), X_OK) == 0;
}

}  // namespace

TZEPServerIni TZEPServerIni::Read(const std::string& FileName) { return Parse(ReadFileBytes(FileName), FileName); }

// Goes through the text once, line by line, and collects entries; the engine is not touched until
// ApplyTo, so an error in any line leaves it unchanged. FileName is not opened here: it names the
// file in messages and gives the base for relative folders.
TZEPServerIni TZEPServerIni::Parse(std::string_view Bytes, const std::string& FileName) {
  if (Bytes.find('\0') != std::string_view::npos)
    throw EZEPServerIniError(FileName + ": holds a NUL byte: it is not a text file");
  const String Text = nox::AnsiToUnicodeText(Bytes, 0);
  TZEPServerIni Ini;
  // The line on which each key was first given. Lines count from 1, so 0 means not seen yet.
  std::vector<int32_t> LineOfKey(KeyCount, 0);
  bool InServer = false;
  size_t Start = 0;
  for (int32_t LineNo = 1; Start < Text.size(); ++LineNo) {
    size_t End = Text.find(u'\n', Start);
    if (End == String::npos) End = Text.size();
    nox::StringView Raw(Text.data() + Start, End - Start);
    // Needed for files with CRLF line ends: Trimmed leaves the '\r' in place, and a flag would
    // then read "1\r" and be refused.
    if (!Raw.empty() && Raw.back() == u'\r') Raw.remove_suffix(1);
    // Past the last line this may be one more than the text's size; the loop condition ends the
    // loop before it is used.
    Start = End + 1;
    const String Line = Trimmed(Raw);
    // A comment is recognised only at the start of a line; a ';' or '#' after a value belongs to
    // the value.
    if (Line.empty() || Line[0] == u';' || Line[0] == u'#') continue;
    if (Line[0] == u'[') {
      // Blanks inside the brackets and case do not matter, so "[ server ]" counts. Any other
      // header, also one without its closing bracket, ends the section, and the lines below it are
      // skipped. A later [Server] header resumes it, with duplicates still noticed across both.
      InServer = Line.back() == u']' && nox::SameTextIgnoreCase(Trimmed(nox::StringView(Line).substr(1, Line.size() - 2)), u"Server");
      continue;
    }
    if (!InServer) continue;
    const TLineError Error(FileName, LineNo);
    // Split at the first '=', so a value may hold more of them: "Signature=a=b" gives "a=b".
    const size_t Equals = Line.find(u'=');
    // The message leaves out the line's text, which could hold the signature.
    if (Equals == String::npos) Error.Raise("expected Key=Value");
    const String Name = Trimmed(nox::StringView(Line).substr(0, Equals));
    const int32_t Key = FindKey(Name);
    // Unknown keys are skipped without a message, while a line without '=' is an error.
    if (Key < 0) continue;
    if (LineOfKey[Key] != 0)
      Error.Raise(Quoted(KeyDefs[Key].Name) + " is given twice (also on line " +
                  std::to_string(LineOfKey[Key]) + ")");
    // Noted before the value is converted, so a folder key with an empty value also counts as
    // given.
    LineOfKey[Key] = LineNo;
    TEntry Entry;
    Entry.Key = Key;
    Entry.Line = LineNo;
    ConvertValue(KeyDefs[Key], Trimmed(nox::StringView(Line).substr(Equals + 1)), Error, Entry);
    // An empty folder keeps the engine's default.
    if (!IsFolder(KeyDefs[Key].Kind) || !Entry.Text.empty()) Ini.FEntries.push_back(std::move(Entry));
  }
  // Folders are resolved once the whole file is read: "Current Folder" may come after them.
  ResolveFolders(Ini.FEntries, FolderOf(FileName));
  return Ini;
}

// Calls the setters in the order of the file. Keys that are not in the file are not touched and
// keep the engine's values. An exception from a setter passes to the caller, with the settings
// before it already made.
void TZEPServerIni::ApplyTo(nox::TNOXEngine& Engine) const {
  for (const TEntry& Entry : FEntries)
    if (KeyDefs[Entry.Key].Apply != nullptr) KeyDefs[Entry.Key].Apply(Engine, Entry);
}

// The settings file is looked for beside the program as it was called: links are not followed, so
// a program started through a link uses the folder that holds the link.
std::string DefaultServerIniFileName(const char* Argv0) {
  std::string Program = Argv0 != nullptr ? Argv0 : "";
  if (Program.find('/') == std::string::npos) {
    // Found on PATH, as the shell runs a bare name: the first folder that holds it executable.
    const char* SearchPath = std::getenv("PATH");
    std::string Folders = SearchPath != nullptr ? SearchPath : "";
    size_t Start = 0;
    for (;;) {
      const size_t End = Folders.find(':', Start);
      std::string Folder = Folders.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
      // An empty entry in PATH means the working directory, as in the shell; an unset or empty
      // PATH is treated as one such entry.
      if (Folder.empty()) Folder = ".";
      if (IsExecutableFile(Folder + "/" + Program)) {
        Program = Folder + "/" + Program;
        break;
      }
      if (End == std::string::npos) {
        // Nothing on PATH matched, so the working directory is used. A missing Argv0 ends here
        // too: its empty name only ever yields folder paths, which IsExecutableFile refuses.
        Program = "./" + Program;
        break;
      }
      Start = End + 1;
    }
  }
  std::string Folder = nox::ToUtf8(FolderOf(Program));
  // The root folder already ends in a slash; adding another would give "//ZEPServer.ini".
  if (Folder.back() != '/') Folder += '/';
  return Folder + "ZEPServer.ini";
}

}  // namespace zep
