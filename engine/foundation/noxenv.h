// The engine's view of the operating system: the table of locales that collations name, collation
// names, well-known folders, the computer and user, process and thread ids, the tick counter,
// sleeping, error texts, GUIDs and code-page conversion.
//
// Locales keep their Windows locale numbers (LCIDs) so that collation IDs stored in catalogs and
// configurations keep their meaning; the table of numbers, three-letter names and ANSI code pages is
// compiled in (noxenv_locales.cpp). Code pages are converted through ICU; code page 0 means the
// system ANSI code page, a process-wide setting (default 1252).
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXLocale {
public:
  TNOXLocale(uint32_t id, String name, String shortName) : ID(id), Name(std::move(name)), ShortName(std::move(shortName)) {}
  uint32_t ID;       // the Windows locale number
  String Name;       // the language name, for example English (United States)
  String ShortName;  // the three-letter (or suffixed) name collations use, for example ENU
};

// One row of the compiled-in locale table.
struct TNOXLocaleEntry {
  uint32_t ID;
  const char16_t* ShortName;
  int32_t AnsiCodePage;
  const char16_t* Name;
};

// The compiled-in locale table, in the order of the environment's locale list.
std::span<const TNOXLocaleEntry> LocaleTable();

enum class TNOXOSPlatform { opUnknown, opWindows9x, opWindowsNT };

// Character sets are the values of TNOXCharacterSet (noxstream.h): 0 ANSI, 1 Unicode.
class TNOXEnvironment {
public:
  // Builds the locale table. Created once per engine; read-only afterwards, so any thread may use it.
  TNOXEnvironment();
  ~TNOXEnvironment();
  TNOXEnvironment(const TNOXEnvironment&) = delete;
  TNOXEnvironment& operator=(const TNOXEnvironment&) = delete;

  int32_t NumLocales() const { return static_cast<int32_t>(FLocales.size()); }
  const TNOXLocale& Locale(int32_t index) const { return *FLocales[index]; }

  // True for 0 or a locale in the table.
  bool ValidLocale(uint32_t localeID) const;
  // True for "ANSI" (character set 0), "UNI" (character set 1) or a short name in the table; no case.
  bool ValidLocaleName(StringView localeName, int32_t characterSet) const;
  // 0 for the character set's own name and for unknown names, else the first locale with that name.
  uint32_t ConvertLocaleNameToID(StringView localeName, int32_t characterSet) const;
  // "ANSI" or "UNI" for 0, the short name of the first locale with that ID, or empty when unknown.
  String ConvertIDToLocaleName(uint32_t localeID, int32_t characterSet) const;
  // "ANSI" or "UNI", then the short name of every locale in table order.
  std::vector<String> GetLocaleNames(int32_t characterSet) const;
  // The locale name of the ID without its flags, then _CI, _AI, _KI and _WI for bits 20 to 23.
  String GetCollationName(uint32_t collationID, int32_t characterSet) const;

  // The process's current directory.
  String CurrentDirectory() const;
  // The temporary folder ($TMPDIR, else /tmp) with its trailing separator.
  String TempDirectory() const;
  // Creates a new, empty, uniquely named file (prefix nox) in TempDirectory and returns its name;
  // raises when the file cannot be created.
  String TempFileName() const;
  // The user's application-data folder ($XDG_DATA_HOME, else ~/.local/share).
  String AppDataDirectory() const;
  // The folder shared by all users for application data (/var/lib).
  String CommonDataDirectory() const;
  // The user's documents folder (~/Documents).
  String DocumentsDirectory() const;
  // The full path of the running program.
  String ModuleFileName() const;
  // The host name up to its first dot, at most 15 characters.
  String ComputerName() const;
  // The name of the effective user.
  String UserName() const;
  int32_t ProcessID() const;
  // The id of the calling thread.
  int32_t ThreadID() const;
  // The calling thread's last operating-system error code (errno).
  int32_t LastError() const;
  // Kernel major and minor version as a Decimal (ten-thousandths): 6.1 for 6.1.x.
  int64_t OSVersion() const;
  // opUnknown: the platform identifiers name Windows families only.
  TNOXOSPlatform OSPlatform() const { return TNOXOSPlatform::opUnknown; }
  // Milliseconds of a monotonic clock, wrapping at 2^32.
  uint32_t TickCount() const;
  // EndTicks - BeginTicks in 32-bit arithmetic, so one wrap of the counter is harmless.
  static uint32_t CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) { return endTicks - beginTicks; }

private:
  std::vector<std::unique_ptr<TNOXLocale>> FLocales;
};

// Suspends the calling thread for N ms; 0 yields the rest of the time slice.
void SleepMilliseconds(uint32_t n);
// The system's text for an operating-system error code, at most 256 characters.
String GetOSErrorText(int32_t code);
// The ANSI code page of a locale; 0 for locale 0 and for unknown locales.
int32_t GetLocaleANSICodePage(uint32_t localeID);
// The system ANSI code page that code page 0 stands for (default 1252).
int32_t GetSystemAnsiCodePage();
// Changes the system ANSI code page setting.
void SetSystemAnsiCodePage(int32_t codePage);
// 8-bit text in a code page (0 = system ANSI) to UTF-16, all of it (NUL bytes included).
String AnsiToUnicodeText(std::string_view bytes, int32_t codePage);
// AnsiToUnicodeText into out, whose storage is reused (no allocation once it has grown to fit).
void AnsiToUnicodeInto(std::string_view bytes, int32_t codePage, String& out);
// UTF-16 to 8-bit text in a code page (0 = system ANSI), all of it (NUL characters included);
// characters the code page lacks become ?.
std::string UnicodeToAnsiText(StringView text, int32_t codePage);
// UnicodeToAnsiText into out, whose storage is reused.
void UnicodeToAnsiInto(StringView text, int32_t codePage, std::string& out);
// The length of the longest start of bytes (8-bit text in the code page), at most limit bytes, that
// ends between two characters: a cut there never splits a multi-byte character.
size_t AnsiCharPrefix(std::string_view bytes, int32_t codePage, size_t limit);
// A new random GUID as 38 characters: braces around upper-case hexadecimal groups.
String NewGUIDString();
// True when Bytes start with FF FE.
bool HasUnicodeBOM(std::string_view bytes);
// True when there are at least 2 bytes and one of the first two is 0.
bool LooksLikeUnicodeText(std::string_view bytes);

}  // namespace nox
