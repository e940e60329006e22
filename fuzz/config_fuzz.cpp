// Fuzzes configuration bodies behind a valid encrypted configuration file: the body is read by a
// fresh configuration through the file manager, reloaded, used (owners, visibility, definitions)
// and written back, and what it saved loads into another configuration. Every step ends in
// success or an engine error.
#include "fuzz_body.h"

using namespace noxfuzz;

namespace {

const TBytes& ValidConfigBody() {
  static const TBytes Body = [] {
    TNOXConfig Config(nullptr, u"Start123");
    FillDamageConfig(Config);
    return RootBody(Config);
  }();
  return Body;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  TNOXConfig Fresh(nullptr, u"Start123");
  CheckValidBodyLoads(Fresh, ValidConfigBody());
  NOXFUZZ_CHECK(Fresh.Stores().Count() == 1);
  WriteSeeds(argc, argv, {ValidConfigBody(), RootBody(Fresh)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes Body(data, data + size);
  TNOXMemoryFileManager Files(nullptr);
  TNOXConfig Config(nullptr, u"Start123");
  ExerciseBodyFile(Config, Files, Body, ValidConfigBody(), [&] { UseConfig(Config); });
  TNOXConfig Copy(nullptr, u"Start123");
  SaveAndReload(Config, Copy);
  return 0;
}
