// The server's side of the request protocol: a message body read by the request codec of a code
// taken from the input, for a peer version taken from it (protocol_fuzz.h).
#include "fuzz_seed.h"
#include "protocol_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, noxfuzz::protocol::Seeds(true));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  noxfuzz::protocol::RunOne(Data, Size, true);
  return 0;
}
