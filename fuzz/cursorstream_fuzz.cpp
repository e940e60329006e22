// Fuzzes the cursor stream as a local cursor loads it: the first byte picks the reading (bit 0: the
// next four bytes are the size prefix, passed on as BytesToLoad as a caller does; otherwise the
// whole rest is loaded), the rest is the stream. The target table has a primary key and columns of
// the fixed-width, text and byte types. Every input ends in success or an engine error, and a load
// that fails leaves the table with the rows it had.
#include <cstring>

#include "fuzz_localtable.h"
#include "fuzz_seed.h"
#include "noxerror.h"

using namespace nox;

namespace {

// The table's saved rows, with or without the size prefix, behind the selector byte.
noxfuzz::Seed SavedSeed(bool WriteSize) {
  TNOXMemoryStream Stream(csUnicode);
  noxfuzz::LocalTable().Cursor->SaveToStream(Stream, WriteSize);
  return noxfuzz::StreamSeed(Stream, {uint8_t(WriteSize ? 1 : 0)});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::vector<noxfuzz::Seed> Seeds = {SavedSeed(false)};
  for (int32_t Id = 1; Id <= 3; ++Id) noxfuzz::LocalTable().InsertRow(Id);
  Seeds.push_back(SavedSeed(false));
  Seeds.push_back(SavedSeed(true));
  noxfuzz::LocalTable().Cursor->Empty(false);
  noxfuzz::WriteSeeds(argc, argv, Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 20) return 0;
  const bool WithPrefix = (Data[0] & 1) != 0;
  TNOXMemoryStream Stream(csUnicode);
  noxfuzz::FillStream(Stream, Data + 1, Size - 1);
  int32_t BytesToLoad = 0;
  if (WithPrefix) {
    if (Size < 5) return 0;
    std::memcpy(&BytesToLoad, Data + 1, 4);
    Stream.SetPosition(4);
  }
  TNOXCursor& Cursor = *noxfuzz::LocalTable().Cursor;
  const int32_t Before = Cursor.GetTotalRowCount();
  try {
    Cursor.LoadFromStream(Stream, BytesToLoad);
  } catch (const ENOXException&) {
    NOXFUZZ_CHECK(Cursor.GetTotalRowCount() == Before);
    return 0;
  }
  if (Cursor.GetTotalRowCount() != Before) Cursor.Empty(false);
  return 0;
}
