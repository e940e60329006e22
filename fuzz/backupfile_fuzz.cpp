// Fuzzes the header of a backup file as RESTORE DATABASE reads it: the first byte picks the
// character set (bit 0: ANSI) and how far the file reaches past the header (the other bits, in
// steps of 64 bytes); the rest is the header after its length, whose signature digest the target
// puts in front so that the fields behind it are reached. A header is either refused with a detail
// text or accepted with every table's data inside the file, at most 4,096 tables, and (Unicode)
// written back to the same bytes.
#include <cstring>

#include "fuzz_seed.h"
#include "noxcrypt.h"
#include "noxlocaldbmgr_backup.h"
#include "noxlocalstores.h"
#include "noxstream.h"

using namespace nox;

namespace {

// The digest every input's header starts with.
TNOXDigest FuzzDigest() {
  TNOXDigest Digest;
  Digest.SetAsString(u"fuzz");
  return Digest;
}

// A backup header as the engine writes it (the digest left out), its data 64 bytes past it.
noxfuzz::Seed BackupHeaderSeed(int32_t CharacterSet, bool WithCatalog) {
  TNOXBackupHeader Header;
  Header.Description = u"Nightly";
  Header.DatabaseName = u"Sales";
  Header.DatabasePath = u"sales";
  Header.CreatedOn = 63763200000000;
  Header.CreatedBy = u"Administrator";
  Header.Compression = 6;
  Header.IncludesCatalog = WithCatalog;
  if (WithCatalog) Header.Catalog = {0x14, 0x50, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  Header.Tables = {{u"Orders", 0x1234, 0, 8192}, {u"Customers", 0x5678, 0, 4096}};
  TNOXMemoryStream Probe(CharacterSet);
  WriteBackupHeader(Probe, Header);
  const int64_t DataStart = 4 + 16 + Probe.Size() - 16;
  Header.Tables[0].Offset = DataStart;
  Header.Tables[1].Offset = DataStart + 32;
  TNOXMemoryStream s(CharacterSet);
  WriteBackupHeader(s, Header);
  TNOXMemoryStream Body(CharacterSet);
  Body.Write(s.Memory() + 16, s.Size() - 16);
  return noxfuzz::StreamSeed(Body, {uint8_t((CharacterSet == csAnsi ? 1 : 0) | (1 << 1))});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv,
                      {BackupHeaderSeed(csUnicode, true), BackupHeaderSeed(csUnicode, false), BackupHeaderSeed(csAnsi, true)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > size_t(MaxStoreFileHeaderLength)) return 0;
  const int32_t CharacterSet = (data[0] & 1) ? csAnsi : csUnicode;
  static const TNOXDigest Digest = FuzzDigest();
  TNOXMemoryStream Image(CharacterSet);
  Digest.Save(Image);
  Image.Write(data + 1, int32_t(size - 1));
  const int64_t FileSize = 4 + int64_t(Image.Size()) + int64_t(data[0] >> 1) * 64;
  TNOXBackupHeader Header;
  if (!ReadBackupHeader(Image, FileSize, Digest, Header).empty()) return 0;
  NOXFUZZ_CHECK(Header.Tables.size() <= size_t(MaxStoreFileTables));
  NOXFUZZ_CHECK(Header.IncludesCatalog == !Header.Catalog.empty());
  for (const TNOXBackupTableEntry& Entry : Header.Tables)
    NOXFUZZ_CHECK(Entry.Offset >= 4 + Image.Size() && Entry.Offset < FileSize && Entry.Size >= 0);
  if (CharacterSet == csUnicode) {
    TNOXMemoryStream Again(CharacterSet);
    WriteBackupHeader(Again, Header);
    NOXFUZZ_CHECK(Again.Size() == Image.Size() && std::memcmp(Again.Memory(), Image.Memory(), size_t(Image.Size())) == 0);
  }
  return 0;
}
