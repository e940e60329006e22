// The client's side of the request protocol: a message body read by the reply codec of a request
// code, the error reply or a callback codec, taken from the input with the peer version and the
// rows the request asked for (protocol_fuzz.h).
#include "fuzz_seed.h"
#include "protocol_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, noxfuzz::protocol::Seeds(false));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  noxfuzz::protocol::RunOne(Data, Size, false);
  return 0;
}
