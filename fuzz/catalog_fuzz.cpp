// Fuzzes catalog bodies behind a valid encrypted catalog file: the body is read by a fresh catalog
// of a configuration with users and roles through the file manager, reloaded, used (owners,
// visibility, definitions) and written back, and what it saved loads into another catalog. Every
// step ends in success or an engine error.
#include "fuzz_body.h"

using namespace noxfuzz;

namespace {

TNOXConfig& Configuration() {
  static TNOXConfig* Config = [] {
    auto* C = new TNOXConfig(nullptr, u"Start123");
    FillDamageConfig(*C);
    return C;
  }();
  return *Config;
}

const TBytes& ValidCatalogBody() {
  static const TBytes Body = [] {
    TNOXCatalog Catalog(&Configuration());
    FillDamageCatalog(Configuration(), Catalog);
    return RootBody(Catalog);
  }();
  return Body;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  TNOXCatalog Fresh(&Configuration());
  CheckValidBodyLoads(Fresh, ValidCatalogBody());
  NOXFUZZ_CHECK(Fresh.Schemas().Count() == 3);
  WriteSeeds(argc, argv, {ValidCatalogBody(), RootBody(Fresh)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes Body(data, data + size);
  TNOXMemoryFileManager Files(nullptr);
  TNOXCatalog Catalog(&Configuration());
  ExerciseBodyFile(Catalog, Files, Body, ValidCatalogBody(), [&] { UseCatalog(Configuration(), Catalog); });
  TNOXCatalog Copy(&Configuration());
  SaveAndReload(Catalog, Copy);
  return 0;
}
