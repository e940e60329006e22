// The environment object: locale and collation names over the compiled-in locale table, and the
// operating-system services (folders, names, ids, ticks, sleeping, error texts, GUIDs, code pages).
#include "noxenv.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include "noxcollation.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr char16_t kAnsiName[] = u"ANSI";
constexpr char16_t kUnicodeName[] = u"UNI";

// The name locale 0 has in a character set.
StringView OwnLocaleName(int32_t characterSet) {
  return characterSet == csUnicode ? StringView(kUnicodeName) : StringView(kAnsiName);
}

const TNOXLocaleEntry* FindLocale(uint32_t id) {
  for (const TNOXLocaleEntry& entry : LocaleTable())
    if (entry.ID == id) return &entry;
  return nullptr;
}

String EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? FromUtf8(value) : String();
}

String HomeDirectory() {
  String home = EnvironmentText("HOME");
  if (!home.empty()) return home;
  char buffer[4096];
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return FromUtf8(found->pw_dir);
  return u"/";
}

String WithTrailingSeparator(String path) {
  if (path.empty() || path.back() != u'/') path += u'/';
  return path;
}

std::atomic<int32_t> systemAnsiCodePage{1252};

}  // namespace

// ---- locales and collation names -------------------------------------------------------------

TNOXEnvironment::TNOXEnvironment() {
  const auto table = LocaleTable();
  FLocales.reserve(table.size());
  for (const TNOXLocaleEntry& entry : table)
    FLocales.push_back(std::make_unique<TNOXLocale>(entry.ID, entry.Name, entry.ShortName));
}

TNOXEnvironment::~TNOXEnvironment() = default;

bool TNOXEnvironment::ValidLocale(uint32_t localeID) const {
  if (localeID == 0) return true;
  for (const auto& locale : FLocales)
    if (locale->ID == localeID) return true;
  return false;
}

bool TNOXEnvironment::ValidLocaleName(StringView localeName, int32_t characterSet) const {
  if ((characterSet == csAnsi && SameTextIgnoreCase(localeName, kAnsiName)) ||
      (characterSet == csUnicode && SameTextIgnoreCase(localeName, kUnicodeName)))
    return true;
  for (const auto& locale : FLocales)
    if (SameTextIgnoreCase(locale->ShortName, localeName)) return true;
  return false;
}

uint32_t TNOXEnvironment::ConvertLocaleNameToID(StringView localeName, int32_t characterSet) const {
  if (SameTextIgnoreCase(localeName, OwnLocaleName(characterSet))) return 0;
  for (const auto& locale : FLocales)
    if (SameTextIgnoreCase(locale->ShortName, localeName)) return locale->ID;
  return 0;
}

String TNOXEnvironment::ConvertIDToLocaleName(uint32_t localeID, int32_t characterSet) const {
  if (localeID == 0) return String(OwnLocaleName(characterSet));
  for (const auto& locale : FLocales)
    if (locale->ID == localeID) return locale->ShortName;
  return String();
}

std::vector<String> TNOXEnvironment::GetLocaleNames(int32_t characterSet) const {
  std::vector<String> names;
  names.reserve(FLocales.size() + 1);
  names.emplace_back(OwnLocaleName(characterSet));
  for (const auto& locale : FLocales) names.push_back(locale->ShortName);
  return names;
}

String TNOXEnvironment::GetCollationName(uint32_t collationID, int32_t characterSet) const {
  uint32_t locale = collationID;
  ClearCollationFlags(locale);
  return ConvertIDToLocaleName(locale, characterSet) + CollationFlagSuffixes(collationID);
}

// ---- operating system -------------------------------------------------------------------------

String TNOXEnvironment::CurrentDirectory() const {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? FromUtf8(buffer) : String();
}

String TNOXEnvironment::TempDirectory() const {
  const String tmp = EnvironmentText("TMPDIR");
  return WithTrailingSeparator(tmp.empty() ? String(u"/tmp") : tmp);
}

String TNOXEnvironment::TempFileName() const {
  std::string path = ToUtf8(TempDirectory()) + "noxXXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw Exception(GetOSErrorText(errno));
  close(fd);
  return FromUtf8(path);
}

String TNOXEnvironment::AppDataDirectory() const {
  const String data = EnvironmentText("XDG_DATA_HOME");
  return data.empty() ? HomeDirectory() + u"/.local/share" : data;
}

String TNOXEnvironment::CommonDataDirectory() const { return u"/var/lib"; }

String TNOXEnvironment::DocumentsDirectory() const { return HomeDirectory() + u"/Documents"; }

String TNOXEnvironment::ModuleFileName() const {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? FromUtf8(std::string_view(buffer, size_t(n))) : String();
}

String TNOXEnvironment::ComputerName() const {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return String();
  std::string_view name(buffer);
  name = name.substr(0, std::min(name.find('.'), size_t(15)));
  return FromUtf8(name);
}

String TNOXEnvironment::UserName() const {
  char buffer[4096];
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return FromUtf8(found->pw_name);
  return EnvironmentText("USER");
}

int32_t TNOXEnvironment::ProcessID() const { return int32_t(getpid()); }

int32_t TNOXEnvironment::ThreadID() const { return int32_t(gettid()); }

int32_t TNOXEnvironment::LastError() const { return errno; }

int64_t TNOXEnvironment::OSVersion() const {
  utsname name;
  if (uname(&name) != 0) return 0;
  int major = 0, minor = 0;
  std::sscanf(name.release, "%d.%d", &major, &minor);
  // The text "major.minor" read as a decimal number (5.10 is 5.1).
  const std::string text = std::to_string(major) + "." + std::to_string(minor);
  return std::llround(std::strtod(text.c_str(), nullptr) * 10000.0);
}

// Every statement run reads the tick count at its start and end (its progress and total time):
// the coarse clock costs a few nanoseconds where the precise one reads the hardware clock, and a
// system tick's resolution is what a millisecond tick count promises.
uint32_t TNOXEnvironment::TickCount() const {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

// ---- free functions ---------------------------------------------------------------------------

void SleepMilliseconds(uint32_t n) {
  if (n == 0) {
    sched_yield();
    return;
  }
  timespec wait{time_t(n / 1000), long(n % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

String GetOSErrorText(int32_t code) {
  char buffer[257];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  String result = FromUtf8(text);
  if (result.size() > 256) result.resize(256);
  return result;
}

int32_t GetLocaleANSICodePage(uint32_t localeID) {
  const TNOXLocaleEntry* entry = localeID == 0 ? nullptr : FindLocale(localeID);
  return entry ? entry->AnsiCodePage : 0;
}

int32_t GetSystemAnsiCodePage() { return systemAnsiCodePage.load(std::memory_order_relaxed); }

void SetSystemAnsiCodePage(int32_t codePage) { systemAnsiCodePage.store(codePage, std::memory_order_relaxed); }

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// A code page as this thread converts it: its converter (converters keep state, so threads never
// share one) and, for a single-byte code page, its 256 characters and, once first needed, the byte
// of every character of the basic plane, so that such text converts without ICU.
struct TCodePage {
  std::unique_ptr<UConverter, ConverterCloser> Converter;
  bool SingleByte = false;
  Char Characters[256] = {};
  std::unique_ptr<uint16_t[]> Bytes;
};

// Whether each single byte converts to exactly one character; fills the table when so.
bool FillSingleByteTable(UConverter* converter, Char (&characters)[256]) {
  if (ucnv_getMaxCharSize(converter) != 1) return false;
  for (int b = 0; b < 256; ++b) {
    const char byte = char(b);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    if (ucnv_toUChars(converter, &characters[b], 1, &byte, 1, &status) != 1 || U_FAILURE(status)) return false;
  }
  ucnv_reset(converter);
  return true;
}

// Opens a code page; no converter when ICU does not know it.
void OpenCodePage(int32_t codePage, TCodePage& entry) {
  for (const char* form : {"windows-%d", "cp%d"}) {
    char name[32];
    std::snprintf(name, sizeof name, form, int(codePage));
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status)) continue;
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(converter, "?", 1, &status);  // the code pages' default character
    entry.Converter.reset(converter);
    entry.SingleByte = FillSingleByteTable(converter, entry.Characters);
    return;
  }
}

// This thread's entry of a code page (0: the system ANSI code page).
TCodePage& CodePageEntry(int32_t codePage) {
  thread_local std::map<int32_t, TCodePage> codePages;
  thread_local int32_t lastCodePage = -1;
  thread_local TCodePage* last = nullptr;
  if (codePage == 0) codePage = GetSystemAnsiCodePage();
  if (codePage == lastCodePage) return *last;
  auto [found, added] = codePages.try_emplace(codePage);
  if (added) OpenCodePage(codePage, found->second);
  lastCodePage = codePage;
  last = &found->second;
  return *last;
}

// The converter of a code page for this thread, reset; nullptr when ICU does not know the code page.
UConverter* Converter(int32_t codePage) {
  UConverter* converter = CodePageEntry(codePage).Converter.get();
  if (converter) ucnv_reset(converter);
  return converter;
}

// What every basic-plane character (surrogates excluded) becomes in a single-byte code page: its
// byte, or kSkipped for the characters ICU leaves out (default-ignorable ones the code page lacks).
// Built by ICU in one pass the first time it is needed; nullptr when the code page cannot give it.
constexpr uint16_t kSkipped = 0x100;

const uint16_t* SingleByteEncoding(TCodePage& entry) {
  if (!entry.SingleByte || !entry.Converter) return nullptr;
  if (entry.Bytes) return entry.Bytes.get();
  String plane;
  plane.reserve(0x10000);
  for (uint32_t c = 0; c < 0x10000; ++c)
    if (!U16_IS_SURROGATE(c)) plane.push_back(Char(c));
  std::string bytes(plane.size(), '\0');
  std::vector<int32_t> offsets(plane.size(), -1);
  UConverter* converter = entry.Converter.get();
  ucnv_reset(converter);
  char* target = bytes.data();
  const UChar* source = plane.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(converter, &target, bytes.data() + bytes.size(), &source, plane.data() + plane.size(),
                   offsets.data(), true, &status);
  ucnv_reset(converter);
  if (U_FAILURE(status)) {
    entry.SingleByte = false;  // ICU converts this code page from now on
    return nullptr;
  }
  entry.Bytes = std::make_unique<uint16_t[]>(0x10000);
  std::fill_n(entry.Bytes.get(), 0x10000, kSkipped);
  for (size_t i = 0; i < size_t(target - bytes.data()); ++i)
    if (offsets[i] >= 0) entry.Bytes[plane[size_t(offsets[i])]] = uint8_t(bytes[i]);
  return entry.Bytes.get();
}

}  // namespace

void AnsiToUnicodeInto(std::string_view bytes, int32_t codePage, String& out) {
  TCodePage& entry = CodePageEntry(codePage);
  if (bytes.empty() || !entry.Converter) {
    out.clear();
    return;
  }
  if (entry.SingleByte) {
    out.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = entry.Characters[uint8_t(bytes[i])];
    return;
  }
  UConverter* converter = entry.Converter.get();
  ucnv_reset(converter);
  out.resize(bytes.size() * 2 + 2);  // a byte gives at most a surrogate pair
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(converter, out.data(), int32_t(out.size()), bytes.data(), int32_t(bytes.size()),
                                  &status);
  out.resize(U_FAILURE(status) || n < 1 ? 0 : size_t(n));
}

String AnsiToUnicodeText(std::string_view bytes, int32_t codePage) {
  String out;
  AnsiToUnicodeInto(bytes, codePage, out);
  return out;
}

void UnicodeToAnsiInto(StringView text, int32_t codePage, std::string& out) {
  TCodePage& entry = CodePageEntry(codePage);
  if (text.empty() || !entry.Converter) {
    out.clear();
    return;
  }
  if (const uint16_t* encoding = SingleByteEncoding(entry)) {
    out.resize(text.size());
    size_t n = 0, i = 0;
    for (; i < text.size() && !U16_IS_SURROGATE(text[i]); ++i)
      if (encoding[text[i]] != kSkipped) out[n++] = char(encoding[text[i]]);
    if (i == text.size()) {
      out.resize(n);
      return;
    }
    // A surrogate pair or a lone one: ICU converts the whole text.
  }
  UConverter* converter = entry.Converter.get();
  ucnv_reset(converter);
  out.resize(text.size() * size_t(ucnv_getMaxCharSize(converter)) + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(converter, out.data(), int32_t(out.size()), text.data(), int32_t(text.size()),
                                    &status);
  out.resize(U_FAILURE(status) || n < 1 ? 0 : size_t(n));
}

std::string UnicodeToAnsiText(StringView text, int32_t codePage) {
  std::string out;
  UnicodeToAnsiInto(text, codePage, out);
  return out;
}

size_t AnsiCharPrefix(std::string_view bytes, int32_t codePage, size_t limit) {
  if (limit >= bytes.size()) return bytes.size();
  UConverter* converter = Converter(codePage);
  if (!converter || ucnv_getMaxCharSize(converter) == 1) return limit;
  // Steps through the characters until the next one would end past the limit.
  const char* start = bytes.data();
  const char* end = start + bytes.size();
  const char* p = start;
  while (p < end) {
    const char* next = p;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_getNextUChar(converter, &next, end, &status);
    if (U_FAILURE(status) || next <= p || size_t(next - start) > limit) break;
    p = next;
  }
  return size_t(p - start);
}

String NewGUIDString() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception(GetOSErrorText(errno));
    got += size_t(n);
  }
  // The bytes in text order: version 4 (random) and the standard variant in their places.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  String out = u"{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += u'-';
    out += ByteToHexStr(b[i]);
  }
  out += u'}';
  return out;
}

bool HasUnicodeBOM(std::string_view bytes) {
  return bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE;
}

bool LooksLikeUnicodeText(std::string_view bytes) { return bytes.size() >= 2 && (bytes[0] == 0 || bytes[1] == 0); }

}  // namespace nox
