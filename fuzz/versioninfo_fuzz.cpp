// Fuzzes the version-text reader over arbitrary file images: it ends in texts or empty texts,
// never reading outside the image.
#include "../tests/foundation/elf_image.h"
#include "fuzz_seed.h"
#include "noxversioninfo.h"

using namespace nox;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, {noxtest::SmallImage(std::string_view("FileVersion=1.2\0FileDescription=x\0", 34))});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TNOXVersionInfo Info = TNOXVersionInfo::FromImage({data, size});
  NOXFUZZ_CHECK(Info.FileVersion().size() <= size);
  return 0;
}
