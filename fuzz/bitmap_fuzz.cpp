// Fuzzes the sparse bitmap's set operations: the input is a run of set, clear, AND, OR, NOT, AND NOT,
// copy, count, save and load operations on three bitmaps of either mode (bitmap_model.h), and every
// bitmap must hold what a plain set of row numbers holds after the same operations.
#include <cstdio>
#include <cstdlib>

#include "bitmap_model.h"
#include "fuzz_seed.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Bits 1-17 in bitmap 0, 528-592 in bitmap 1 (no common leaf), bit 3 in bitmap 2; bitmap 0 ANDed
  // with 1, ORed with 2, ANDed with 1 again and inverted: all minimal, then none. Then owned objects
  // in mixed modes: a run across a leaf edge, walks that clear, a copy, a save and load, an AND NOT,
  // and a NOT past the edge of 16,777,216.
  const noxfuzz::Seed AndThenOr = {0x03, 0x08, 0x01, 0x04, 0x13, 0x0A, 0x10, 0x10, 0x23, 0x08,
                                   0x03, 0x00, 0x45, 0x86, 0x45, 0x07};
  noxfuzz::Seed Minimal{0x07}, Kept{0x00};
  Minimal.insert(Minimal.end(), AndThenOr.begin(), AndThenOr.end());
  Kept.insert(Kept.end(), AndThenOr.begin(), AndThenOr.end());
  noxfuzz::WriteSeeds(argc, argv,
                      {Minimal, Kept,
                       {0x0D, 0x01, 0x0A, 0xF0, 0x13, 0x09, 0xF8, 0x10, 0x0E, 0x1E, 0x49, 0x0D, 0x28, 0x0C, 0x06,
                        0x10, 0x07, 0x86}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = nox::test::TBitmapModelRun::Run(data, size);
  if (!problem.empty()) fprintf(stderr, "%s\n", problem.c_str());
  NOXFUZZ_CHECK(problem.empty());
  return 0;
}
