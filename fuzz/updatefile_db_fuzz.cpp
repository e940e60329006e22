// Fuzzes the header of a database's update file as LOAD UPDATES reads it: the first byte picks the
// character set (bit 0: ANSI) and how far the file reaches past the header (the other bits, in
// steps of 64 bytes); the rest is the header after its length, whose signature digest the target
// puts in front so that the fields behind it are reached. A header is either refused or accepted
// with at most 4,096 tables, each table's records inside the file after the header, and (Unicode)
// written back to the bytes it was read from.
#include <cstring>

#include "fuzz_seed.h"
#include "noxcrypt.h"
#include "noxlocaldbmgr_publish.h"
#include "noxlocalstores.h"
#include "noxstream.h"

using namespace nox;

namespace {

// The digest every input's header starts with.
TNOXDigest UpdateFuzzDigest() {
  TNOXDigest Digest;
  Digest.SetAsString(u"fuzz");
  return Digest;
}

// An update file header as the engine writes it (the digest left out), its records just past it.
noxfuzz::Seed UpdateHeaderSeed(int32_t CharacterSet) {
  TNOXUpdateFileHeader Header;
  Header.Description = u"Nightly";
  Header.DatabaseName = u"Sales";
  Header.DatabasePath = u"sales";
  Header.CreatedOn = 63763200000000;
  Header.CreatedBy = u"Administrator";
  Header.Tables = {{u"Orders", 0, 40}, {u"Customers", 0, 0}, {u"Items", 0, 24}};
  TNOXMemoryStream Probe(CharacterSet);
  WriteUpdateFileHeader(Probe, UpdateFuzzDigest(), Header);
  const int64_t DataStart = 4 + Probe.Size();
  Header.Tables[0].Offset = DataStart;
  Header.Tables[1].Offset = DataStart + 40;
  Header.Tables[2].Offset = DataStart + 40;
  TNOXMemoryStream Full(CharacterSet);
  WriteUpdateFileHeader(Full, UpdateFuzzDigest(), Header);
  TNOXMemoryStream Body(CharacterSet);
  Body.Write(Full.Memory() + 16, Full.Size() - 16);
  return noxfuzz::StreamSeed(Body, {uint8_t((CharacterSet == csAnsi ? 1 : 0) | (1 << 1))});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, {UpdateHeaderSeed(csUnicode), UpdateHeaderSeed(csAnsi)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > size_t(MaxStoreFileHeaderLength)) return 0;
  const int32_t CharacterSet = (data[0] & 1) ? csAnsi : csUnicode;
  static const TNOXDigest Digest = UpdateFuzzDigest();
  TNOXMemoryStream Image(CharacterSet);
  Digest.Save(Image);
  Image.Write(data + 1, int32_t(size - 1));
  Image.SetPosition(0);
  const int64_t FileSize = 4 + int64_t(Image.Size()) + int64_t(data[0] >> 1) * 64;
  TNOXUpdateFileHeader Header;
  if (ReadUpdateFileHeader(Image, FileSize, Digest, Header) != TNOXUpdateHeaderCheck::Valid) return 0;
  NOXFUZZ_CHECK(Header.Tables.size() <= size_t(MaxStoreFileTables));
  for (const TNOXUpdateFileTable& Table : Header.Tables) {
    NOXFUZZ_CHECK(Table.Size >= 0);
    if (Table.Size > 0) NOXFUZZ_CHECK(Table.Offset >= 4 + Image.Size() && Table.Offset + Table.Size <= FileSize);
  }
  if (CharacterSet == csUnicode) {
    // What was read writes back to the bytes it came from (the header may hold more behind them).
    TNOXMemoryStream Again(CharacterSet);
    WriteUpdateFileHeader(Again, Digest, Header);
    NOXFUZZ_CHECK(Again.Size() == Image.Position() &&
                  std::memcmp(Again.Memory(), Image.Memory(), size_t(Again.Size())) == 0);
  }
  return 0;
}
