// Fuzzes the header of a backup or update file as a store listing reads it: the first byte picks
// the kind (bit 0: backup) and the character set (bit 1: ANSI); the rest is the header after its
// length, whose signature digest the target puts in front so that the fields behind it are
// reached. A header is either accepted with at most 4,096 tables or refused; it never raises.
#include "fuzz_seed.h"
#include "noxenginesettings.h"
#include "noxlocalstores.h"
#include "noxstoremgr.h"
#include "noxstream.h"

using namespace nox;

namespace {

// A header of each kind, as the engine writes it (the digest left out).
noxfuzz::Seed StoreHeaderSeed(bool IsBackup, int32_t CharacterSet) {
  TNOXMemoryStream s(CharacterSet);
  s.WriteString(u"Nightly");
  s.WriteString(u"Sales");
  s.WriteString(u"/data/sales");
  s.WriteLargeInt(63763200000000);
  s.WriteString(u"Administrator");
  s.WriteInteger(6);
  if (IsBackup) {
    s.WriteBoolean(true);
    s.WriteInteger(12);
    s.WriteLargeInt(20500);
    s.WriteInteger(0);
  }
  s.WriteInteger(2);
  for (StringView Table : {u"Orders", u"Customers"}) {
    s.WriteString(Table);
    if (IsBackup) s.WriteLongWord(0x1234);
    s.WriteLargeInt(4096);
    s.WriteLargeInt(8192);
  }
  return noxfuzz::StreamSeed(s, {uint8_t((IsBackup ? 1 : 0) | (CharacterSet == csAnsi ? 2 : 0))});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv,
                      {StoreHeaderSeed(true, csUnicode), StoreHeaderSeed(false, csUnicode), StoreHeaderSeed(true, csAnsi)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool IsBackup = (data[0] & 1) != 0;
  const int32_t CharacterSet = (data[0] & 2) ? csAnsi : csUnicode;
  static TNOXEngineManagerSettings Settings(nullptr);
  if (Settings.CharacterSet() != CharacterSet) Settings.SetCharacterSet(CharacterSet);
  TNOXMemoryStream Header(CharacterSet);
  Settings.SignatureDigest().Save(Header);
  Header.Write(data + 1, int32_t(size - 1));
  Header.SetPosition(0);
  TNOXStoreFile Entry;
  if (ReadStoreFileHeaderRecord(Header, IsBackup, Settings, Entry)) {
    NOXFUZZ_CHECK(Entry.NumTables() <= MaxStoreFileTables);
    NOXFUZZ_CHECK(Entry.FileType() == (IsBackup ? sfBackup : sfUpdate));
  }
  return 0;
}
