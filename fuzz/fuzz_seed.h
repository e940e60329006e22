// Shared by the fuzz targets: writes seed inputs made by the engine's own writers into the corpus.
//
// libFuzzer reads its corpus folder (the first argument that is not a flag) after
// LLVMFuzzerInitialize, so a target that builds valid records there starts its mutations from them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "noxdefs.h"
#include "noxstream.h"

namespace noxfuzz {

using Seed = std::vector<uint8_t>;

// The input read as UTF-16LE code units (an odd last byte is dropped).
inline nox::String Utf16Text(const uint8_t* data, size_t size) {
  nox::String text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  return text;
}

// A seed holding Prefix bytes and then Text as UTF-16LE code units.
inline Seed Utf16Seed(nox::StringView text, Seed prefix = {}) {
  for (char16_t c : text) {
    prefix.push_back(uint8_t(c & 0xFF));
    prefix.push_back(uint8_t(c >> 8));
  }
  return prefix;
}

// Prefix bytes, then the characters of Text as single bytes.
inline Seed TextSeed(std::string_view text, Seed prefix = {}) {
  prefix.insert(prefix.end(), text.begin(), text.end());
  return prefix;
}

// Prefix bytes, then the bytes of Stream.
inline Seed StreamSeed(const nox::TNOXMemoryStream& stream, Seed prefix = {}) {
  prefix.insert(prefix.end(), stream.Memory(), stream.Memory() + stream.Size());
  return prefix;
}

// Writes Size bytes of Data into Stream and moves back to its start.
inline void FillStream(nox::TNOXMemoryStream& stream, const uint8_t* data, size_t size) {
  stream.Write(data, int32_t(size));
  stream.SetPosition(0);
}

// Stops the run with a report when a property of the engine does not hold.
#define NOXFUZZ_CHECK(condition)                                              \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                \
    }                                                                         \
  } while (0)

// The corpus folder named on the command line, or empty when the first argument that is not a
// flag is no folder (a run over single inputs).
inline std::filesystem::path CorpusFolder(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') return std::filesystem::is_directory(argv[i]) ? argv[i] : std::filesystem::path();
  return {};
}

// Writes each seed as "seed-<n>" into the corpus folder unless a file of that name is there.
inline void WriteSeeds(int* argc, char*** argv, const std::vector<Seed>& seeds) {
  std::filesystem::path folder = CorpusFolder(*argc, *argv);
  if (folder.empty()) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::filesystem::path file = folder / ("seed-" + std::to_string(i));
    if (std::filesystem::exists(file)) continue;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
  }
}

// The inputs saved as files in Folder (the findings a test replays), each with its path.
inline std::vector<std::pair<std::string, Seed>> SavedInputs(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, Seed>> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    inputs.emplace_back(entry.path().string(), Seed(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  }
  return inputs;
}

}  // namespace noxfuzz
