// Fuzzes the store file list record as a server sends it: the first byte picks the character set,
// the rest is the list. A list loads or raises 1306; a loaded list saves to a record that loads
// back to the same record.
#include "fuzz_seed.h"
#include "noxerror.h"
#include "noxstoremgr.h"
#include "noxstream.h"

using namespace nox;

namespace {

// A list with one entry of each file type, written by the engine.
noxfuzz::Seed StoreListSeed(int32_t characterSet) {
  TNOXStoreFilesList list;
  for (int32_t type : {int32_t(sfPlain), int32_t(sfBackup), int32_t(sfUpdate), 7}) {
    auto file = std::make_unique<TNOXStoreFile>();
    file->SetFileType(type);
    file->SetName(u"file" + String(1, Char(u'0' + type)));
    file->SetDatabaseName(u"Sales");
    file->SetDatabasePath(u"/data/sales");
    file->SetCreatedOn(63763200000000);
    file->SetCreatedBy(u"Administrator");
    file->SetCompressionLevel(6);
    file->SetSize(123456789);
    file->SetIncludesCatalog(true);
    file->SetCatalogVersion(20500);
    file->SetNumTables(2);
    file->Tables() = {u"Orders", u"Customers"};
    list.AddStoreFile(std::move(file));
  }
  TNOXMemoryStream s(characterSet);
  list.Save(s);
  return noxfuzz::StreamSeed(s, {uint8_t(characterSet)});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, {StoreListSeed(csUnicode), StoreListSeed(csAnsi)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t characterSet = data[0] & 1;
  TNOXMemoryStream in(characterSet);
  noxfuzz::FillStream(in, data + 1, size - 1);
  TNOXStoreFilesList list;
  try {
    list.Load(in);
  } catch (const ENOXException& e) {
    NOXFUZZ_CHECK(e.ErrorCode() == ErrStore);
    return 0;
  }
  // The saved list loads back and saves the same bytes.
  TNOXMemoryStream saved(characterSet), again(characterSet);
  list.Save(saved);
  saved.SetPosition(0);
  TNOXStoreFilesList copy;
  copy.Load(saved);
  copy.Save(again);
  NOXFUZZ_CHECK(noxfuzz::StreamSeed(again) == noxfuzz::StreamSeed(saved));
  return 0;
}
