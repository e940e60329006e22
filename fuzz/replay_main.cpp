// Replays fuzz targets without libFuzzer, as ./test does: `<binary> TARGET [PATH ...]` runs
// TARGET's LLVMFuzzerInitialize with a fresh folder as its corpus, so that it writes its seeds
// there, then its LLVMFuzzerTestOneInput on every seed and on every file named, or found in a
// folder named. A target stops the process when a check fails (abort, sanitizer report); the
// replay itself fails when the target is unknown, a path is missing or there was nothing to replay.
//
// One binary holds several targets: fuzz/CMakeLists.txt compiles each with its two entry points
// renamed to noxreplay_<target>_TestOneInput and noxreplay_<target>_Initialize and lists the
// targets in replay_targets.inc.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_seed.h"

#define NOX_REPLAY_TARGET(name)                                                    \
  extern "C" int noxreplay_##name##_TestOneInput(const uint8_t* data, size_t size); \
  extern "C" __attribute__((weak)) int noxreplay_##name##_Initialize(int* argc, char*** argv);
#include "replay_targets.inc"
#undef NOX_REPLAY_TARGET

namespace {

namespace fs = std::filesystem;

// One target's entry points; Initialize is null for a target without seeds of its own.
struct TReplayTarget {
  const char* Name;
  int (*TestOneInput)(const uint8_t*, size_t);
  int (*Initialize)(int*, char***);
};

const TReplayTarget Targets[] = {
#define NOX_REPLAY_TARGET(name) {#name, noxreplay_##name##_TestOneInput, noxreplay_##name##_Initialize},
#include "replay_targets.inc"
#undef NOX_REPLAY_TARGET
};

const TReplayTarget* FindTarget(const char* Name) {
  for (const TReplayTarget& Target : Targets)
    if (std::strcmp(Target.Name, Name) == 0) return &Target;
  return nullptr;
}

// The files to replay under Path (a file, or every file of a folder, in name order).
std::vector<fs::path> InputsOf(const fs::path& Path) {
  if (!fs::is_directory(Path)) return {Path};
  std::vector<fs::path> Files;
  for (const auto& Entry : fs::directory_iterator(Path))
    if (Entry.is_regular_file()) Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

// Runs the target on the file's bytes, saying which file it is first (a crash report follows it).
// The bytes lie in an allocation of their exact size, as libFuzzer passes them, so that the
// sanitizer reports a read past the input.
void ReplayFile(const TReplayTarget& Target, const fs::path& File) {
  std::ifstream Stream(File, std::ios::binary);
  const noxfuzz::Seed Read{std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>()};
  const std::unique_ptr<uint8_t[]> Bytes(new uint8_t[Read.size()]);
  std::copy(Read.begin(), Read.end(), Bytes.get());
  fprintf(stderr, "%s: %s (%zu bytes)\n", Target.Name, File.c_str(), Read.size());
  Target.TestOneInput(Bytes.get(), Read.size());
}

// The target's seeds, written into a fresh folder of the temporary folder (removed by the caller).
fs::path WriteSeeds(const TReplayTarget& Target, const char* Program) {
  std::string Template = (fs::temp_directory_path() / "noxfuzzseedsXXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr) {
    perror("The seed folder cannot be made (mkdtemp)");
    exit(1);
  }
  char* Arguments[] = {const_cast<char*>(Program), Template.data(), nullptr};
  int Count = 2;
  char** Pointer = Arguments;
  if (Target.Initialize != nullptr) Target.Initialize(&Count, &Pointer);
  return Template;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "Usage: %s TARGET [FILE|FOLDER ...]\n", argv[0]);
    return 2;
  }
  const TReplayTarget* Target = FindTarget(argv[1]);
  if (Target == nullptr) {
    fprintf(stderr, "%s: no target %s in this binary\n", argv[0], argv[1]);
    return 2;
  }
  std::vector<fs::path> Inputs;
  for (int i = 2; i < argc; ++i) {
    if (!fs::exists(argv[i])) {
      fprintf(stderr, "%s: no file or folder %s\n", Target->Name, argv[i]);
      return 1;
    }
    const std::vector<fs::path> Found = InputsOf(argv[i]);
    Inputs.insert(Inputs.end(), Found.begin(), Found.end());
  }
  const fs::path Seeds = WriteSeeds(*Target, argv[0]);
  std::vector<fs::path> All = InputsOf(Seeds);
  All.insert(All.end(), Inputs.begin(), Inputs.end());
  for (const fs::path& File : All) ReplayFile(*Target, File);
  std::error_code Ignored;
  fs::remove_all(Seeds, Ignored);
  if (All.empty()) {
    fprintf(stderr, "%s: no seed and no input to replay\n", Target->Name);
    return 1;
  }
  fprintf(stderr, "%s: %zu inputs replayed\n", Target->Name, All.size());
  return 0;
}
