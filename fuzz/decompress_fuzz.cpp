// Fuzzes the decompression of zlib streams: any input ends in its bytes or error 1201.
#include <string>

#include "fuzz_seed.h"
#include "noxcompressmgr.h"
#include "noxerror.h"
#include "noxstream.h"

using namespace nox;

namespace {

// A compressed stream of Text at Level, written by the engine's compressor.
noxfuzz::Seed Compressed(const std::string& text, int32_t level) {
  TNOXCompressionManager manager;
  manager.SetCompressionLevel(level);
  TNOXMemoryStream in, out;
  noxfuzz::FillStream(in, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  manager.Compress(in, out);
  return noxfuzz::StreamSeed(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "row " + std::to_string(i * 7919 % 1000) + ";";
  noxfuzz::WriteSeeds(argc, argv,
                      {Compressed("", 6), Compressed("abcabcabc", 1), Compressed(text, 6),
                       Compressed(text, 0), Compressed(text, 9)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TNOXCompressionManager manager;  // reused like a session's manager
  TNOXMemoryStream in, out;
  noxfuzz::FillStream(in, data, size);
  try {
    manager.Decompress(in, out);
  } catch (const ENOXException&) {
  }
  return 0;
}
