// Fuzzes the table part of a database backup as RESTORE reads it: the first byte says whether the
// records are compressed (bit 0, level 6), the rest is what the backup holds for the table
// "Stock" (fuzz_stock.h): for its rows, index and BLOB files in turn, records of an int32 length
// and that many bytes, a length of 0 ending each file. The table's files are restored from it
// into the table made anew (no files) and opened exclusively, as RESTORE fills its working copy,
// closed, then opened again, every row read and the table verified. Every step ends in success or an engine error, and no
// record restores to more than the 65,536 bytes a backup puts in one (a compressed record that
// expands past that is refused, whatever its ratio).
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_database.h"
#include "fuzz_seed.h"
#include "fuzz_stock.h"
#include "noxerror.h"
#include "noxtablemgr.h"

using namespace nox;
using noxfuzz::TFuzzDatabase;
using noxfuzz::TFuzzSession;

namespace {

constexpr int64_t BackupRecordSize = 65536;
constexpr int32_t StockFiles = 3;  // rows, index, BLOB

// The session, its database, the table whose files are restored and the names of its files.
struct TRestoreWorld {
  TFuzzSession Session;
  TFuzzDatabase Database{Session};
  TNOXBaseTable& Stock = noxfuzz::stock::AddStock(Database);
  std::vector<String> Paths;
};

TRestoreWorld& RestoreWorld() {
  static TRestoreWorld* Instance = new TRestoreWorld();
  return *Instance;
}

// The table part a BACKUP writes of the filled table, behind the selector byte.
noxfuzz::Seed BackupSeed(TRestoreWorld& W, int32_t Compression) {
  TNOXMemoryStream Backup(csUnicode);
  int64_t Current = 0;
  TNOXTableManager& Manager = W.Database.OpenManager(W.Stock, ltExclusive);
  Manager.Backup(Backup, 1, Current, Compression, false);
  noxfuzz::stock::CloseTables(W.Database);
  return noxfuzz::StreamSeed(Backup, {uint8_t(Compression > 0 ? 1 : 0)});
}

// Drops the table's files, as a working copy of RESTORE starts without any: the last input's
// files, however damaged, are not opened again.
void DropFiles(TRestoreWorld& W) {
  for (const String& Path : W.Paths)
    if (W.Database.Files().FileExists(Path)) W.Database.Files().DeleteFile(Path);
}

// The number of records (of a length above 0) in the table part of Size bytes at Data, read as
// the restore reads it: files in turn, each ended by a length of 0 or less.
int64_t RecordsOf(const uint8_t* Data, size_t Size) {
  int64_t Records = 0;
  size_t Offset = 0;
  for (int32_t File = 0; File < StockFiles; ++File) {
    for (;;) {
      int32_t Length = 0;
      if (Size - Offset < 4) return Records;
      std::memcpy(&Length, Data + Offset, 4);
      Offset += 4;
      if (Length <= 0) break;
      if (size_t(Length) > Size - Offset) return Records;
      ++Records;
      Offset += size_t(Length);
    }
  }
  return Records;
}

// The restored table opened again: every row read, then verified (findings are no failure).
void ReadRestored(TRestoreWorld& W) {
  try {
    TNOXTableManager& Manager = W.Database.OpenManager(W.Stock, ltShared);
    noxfuzz::stock::ReadRows(Manager, false);
    bool FoundErrors = false;
    Manager.Verify(FoundErrors, false, false);
  } catch (const Exception&) {
    // A damaged table refuses with an engine error.
  }
  noxfuzz::stock::CloseTables(W.Database);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  TRestoreWorld& W = RestoreWorld();
  TNOXTableManager& Manager = W.Database.OpenManager(W.Stock, ltExclusive);
  noxfuzz::stock::FillStock(Manager);
  W.Paths = {Manager.GetRowsetManager()->FullFileName(), Manager.GetIndexManager()->FullFileName(),
             Manager.GetBlobManager()->FullFileName()};
  noxfuzz::stock::CloseTables(W.Database);
  noxfuzz::WriteSeeds(argc, argv, {BackupSeed(W, 0), BackupSeed(W, 6)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TRestoreWorld& W = RestoreWorld();
  W.Session.StartInput();
  const int32_t Compression = (Data[0] & 1) != 0 ? 6 : 0;
  TNOXMemoryStream Backup(csUnicode);
  noxfuzz::FillStream(Backup, Data + 1, Size - 1);
  // The catalog's marks of the last run's reading go with it.
  for (int32_t i = 0; i < W.Stock.Indexes().Count(); ++i) W.Stock.Indexes().GetIndex(i)->SetRequiresRebuild(false);
  DropFiles(W);
  int64_t Current = 0;
  bool Restored = false;
  try {
    Restored = W.Database.OpenManager(W.Stock, ltExclusive).Restore(Backup, Size, Current, Compression);
  } catch (const ENOXException& E) {
    if (E.ErrorCode() != ErrRestore) fprintf(stderr, "RESTORE raised %d: %s\n", E.ErrorCode(), E.what());
    NOXFUZZ_CHECK(E.ErrorCode() == ErrRestore);
  }
  NOXFUZZ_CHECK(Current <= RecordsOf(Data + 1, Size - 1) * BackupRecordSize);
  noxfuzz::stock::CloseTables(W.Database);
  if (Restored) ReadRestored(W);
  return 0;
}
