// Fuzzes the recovery of a rollback journal left by a dead writer: the input is a flag byte (bit 0:
// make the header's and every record's CRC and CommitID valid, so that mutations reach the names,
// lengths and ranges of the records) and the journal file, put into a database folder that holds
// a rows file and a catalog file, and the folder is recovered. Recovery ends in success or an
// engine error; whatever the journal names, no file outside the folder (a sentinel beside it, one
// in a folder below it) changes and no file appears there. A journal whose header is not valid
// holds nothing to roll back (a live writer's between commits looks so): it changes no file and is
// left as it is. After a recovery that succeeded no journal with a valid header is left, so a
// second recovery rolls nothing back and changes no file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "fuzz_seed.h"
#include "noxerror.h"
#include "noxjournal.h"
#include "noxosfilemgr.h"
#include "noxstream.h"
#include "noxstring.h"

using namespace nox;

namespace {

namespace fs = std::filesystem;

const std::string Outside = "outside the database's folder";
const std::string Inner = "in a folder below the database's folder";

// The fuzzing root: "db" (the database's folder, with "sub" below it) and a sentinel beside it.
struct TFolders {
  fs::path Root;
  fs::path Database;
};

void RemoveFolders();

// Made in the temporary folder at first use and removed when the process ends.
const TFolders& Folders() {
  static const TFolders Made = [] {
    std::string Template = (fs::temp_directory_path() / "noxjournalfuzz-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) abort();
    TFolders F{Template, fs::path(Template) / "db"};
    fs::create_directories(F.Database / "sub");
    atexit(RemoveFolders);
    return F;
  }();
  return Made;
}

void RemoveFolders() {
  std::error_code Ignored;
  fs::remove_all(Folders().Root, Ignored);
}

void WriteFile(const fs::path& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc).write(Bytes.data(), std::streamsize(Bytes.size()));
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), {});
}

// Gives the header and each whole record of Journal a matching CRC, and each record the header's
// CommitID.
void MakeChecksumsValid(std::string& Journal) {
  if (Journal.size() < 20) return;
  uint32_t Crc = CalculateCRC32(Journal.data(), 16);
  std::memcpy(&Journal[16], &Crc, 4);
  size_t Offset = 20;
  while (Journal.size() - Offset >= 32) {
    int32_t Size = 0;
    std::memcpy(&Size, &Journal[Offset], 4);
    if (Size < 32 || size_t(Size) > Journal.size() - Offset) break;
    std::memcpy(&Journal[Offset + 4], &Journal[8], 8);
    Crc = CalculateCRC32(&Journal[Offset], size_t(Size) - 4);
    std::memcpy(&Journal[Offset + size_t(Size) - 4], &Crc, 4);
    Offset += size_t(Size);
  }
}

// Whether Journal starts with a valid header: the magic and the CRC of the first 16 bytes.
bool ValidHeader(const std::string& Journal) {
  if (Journal.size() < 20 || Journal.compare(0, 8, "NOXJRNL1") != 0) return false;
  uint32_t Crc = 0;
  std::memcpy(&Crc, &Journal[16], 4);
  return Crc == CalculateCRC32(Journal.data(), 16);
}

// The contents of the folder's journals, by file name.
std::map<fs::path, std::string> Journals() {
  std::map<fs::path, std::string> Found;
  for (const auto& Entry : fs::directory_iterator(Folders().Database))
    if (Entry.path().extension() == ".NOXJnl") Found[Entry.path()] = ReadFile(Entry.path());
  return Found;
}

// A file's size and, up to 1 MB, its contents. A journal record sets its file's length, so a
// crafted one may leave a file of gigabytes (of a hole): reading it would take the run's time.
std::string SizeAndContents(const fs::path& Path) {
  const uintmax_t Size = fs::file_size(Path);
  return std::to_string(Size) + ':' + (Size <= (1 << 20) ? ReadFile(Path) : std::string());
}

// The rows and catalog files' sizes and contents.
std::string DataFiles() {
  const TFolders& F = Folders();
  return SizeAndContents(F.Database / "Items.NOXRow") + '|' + SizeAndContents(F.Database / "Catalog.NOXCat");
}

// The folder's files as a commit finds them: 4 KB of rows and a short catalog.
void ResetFiles() {
  const TFolders& F = Folders();
  std::string Rows(4096, '\0');
  for (size_t i = 0; i < Rows.size(); ++i) Rows[i] = char(i * 7);
  WriteFile(F.Database / "Items.NOXRow", Rows);
  WriteFile(F.Database / "Catalog.NOXCat", "the catalog before the commit");
  WriteFile(F.Root / "outside.dat", Outside);
  WriteFile(F.Database / "sub" / "inner.dat", Inner);
}

// A journal as the engine writes it in the middle of a commit: the catalog's whole image, then
// the rows file's (and, with Twice, a second record of the rows file from a later flush).
noxfuzz::Seed JournalSeed(bool Twice) {
  ResetFiles();
  const TFolders& F = Folders();
  TNOXOSFileManager Files(nullptr);
  noxfuzz::Seed Seed;
  {
    TNOXRollbackJournal Journal(Files, FromUtf8(F.Database.string()));
    Journal.BeginCommit();
    Journal.JournalWholeFile(FromUtf8((F.Database / "Catalog.NOXCat").string()), true);
    Journal.JournalWholeFile(FromUtf8((F.Database / "Items.NOXRow").string()), true);
    if (Twice) {
      WriteFile(F.Database / "Items.NOXRow", "rows after the first flush");
      Journal.JournalWholeFile(FromUtf8((F.Database / "Items.NOXRow").string()), true);
    }
    const std::string Bytes = ReadFile(ToUtf8(Journal.FileName()));
    Seed.push_back(1);
    Seed.insert(Seed.end(), Bytes.begin(), Bytes.end());
    Journal.AbortCommit();
  }
  for (const auto& Entry : fs::directory_iterator(F.Database))
    if (Entry.path().extension() == ".NOXJnl") fs::remove(Entry.path());
  return Seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, {JournalSeed(false), JournalSeed(true)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const TFolders& F = Folders();
  ResetFiles();
  std::string Journal(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) MakeChecksumsValid(Journal);
  const fs::path JournalFile = F.Database / "Journal-1-1.NOXJnl";
  WriteFile(JournalFile, Journal);
  const std::string Before = DataFiles();
  bool Recovered = false;
  try {
    TNOXOSFileManager Files(nullptr);
    TNOXRollbackJournal::RecoverFolder(Files, FromUtf8(F.Database.string()));
    Recovered = true;
  } catch (const Exception&) {
    // Refused: an engine error (or an operating-system error of the file layer) is a valid end.
  }
  NOXFUZZ_CHECK(ReadFile(F.Root / "outside.dat") == Outside);
  NOXFUZZ_CHECK(ReadFile(F.Database / "sub" / "inner.dat") == Inner);
  size_t RootEntries = 0;
  for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(F.Root)) ++RootEntries;
  NOXFUZZ_CHECK(RootEntries == 2);
  size_t SubEntries = 0;
  for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(F.Database / "sub")) ++SubEntries;
  NOXFUZZ_CHECK(SubEntries == 1);
  if (!ValidHeader(Journal)) {
    NOXFUZZ_CHECK(Recovered);
    NOXFUZZ_CHECK(DataFiles() == Before);
    NOXFUZZ_CHECK(Journals() == (std::map<fs::path, std::string>{{JournalFile, Journal}}));
  }
  if (Recovered) {
    for (const auto& [Name, Bytes] : Journals()) NOXFUZZ_CHECK(!ValidHeader(Bytes));
    const std::string After = DataFiles();
    TNOXOSFileManager Files(nullptr);
    NOXFUZZ_CHECK(TNOXRollbackJournal::RecoverFolder(Files, FromUtf8(F.Database.string())) == 0);
    NOXFUZZ_CHECK(DataFiles() == After);
  }
  fs::remove(JournalFile);
  return 0;
}
