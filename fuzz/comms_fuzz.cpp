// A received client/server message: the header checks, the growth of the read stream, decryption,
// truncation and inflating within the receiver's limit. The signature bytes are replaced by the
// configured one, so that mutations reach past the first check. The seeds are messages framed by
// the manager's own writer: plain and encrypted, compressed and not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_seed.h"
#include "noxcommsmgr.h"
#include "noxcompressmgr.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"

namespace {

using namespace nox;

class TFuzzCommsManager : public TNOXCommsManager {
public:
  TFuzzCommsManager(TNOXEnvironment* Environment, TNOXEngineManagerSettings* Settings, TNOXCompressionManager* Compressor)
      : TNOXCommsManager(Environment, Settings, Compressor) {}

protected:
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int64_t, int32_t) override {}
  void DoReceiveProgress(int64_t, int32_t) override {}
  void DoError(StringView Msg) override { throw Exception(String(Msg)); }
  void DoTrace(TNOXCommsTrace&) override {}
};

// The receiver with its settings, made at first use.
struct TReceiver {
  TNOXEnvironment Environment;
  TNOXEngineManagerSettings Settings{nullptr};
  TNOXCompressionManager Compressor;
  TFuzzCommsManager Manager{&Environment, &Settings, &Compressor};
};

TReceiver& Receiver() {
  static TReceiver Instance;
  return Instance;
}

// A message as a peer sends it, behind the selector byte: a body of text written at Level, framed
// and, when Encrypted, encrypted; its padding up to the aligned size is zeros.
noxfuzz::Seed MessageSeed(bool Encrypted, int32_t Level) {
  TFuzzCommsManager& Manager = Receiver().Manager;
  Manager.SetEncrypted(Encrypted);
  std::unique_ptr<TNOXCommsRequest> Request = Manager.GetNewRequest();
  Request->SetCompression(Level);
  Request->StartWriting(1);
  const std::string Body = "a message body that compresses well, a message body that compresses well";
  for (int i = 0; i < 20; ++i) Request->WriteStream().Write(Body.data(), int32_t(Body.size()));
  Request->FinishWriting();
  TNOXCommsMemoryStream& Stream = Request->WriteStream();
  noxfuzz::Seed Seed = noxfuzz::StreamSeed(Stream, {uint8_t(Encrypted ? 1 : 0)});
  if (Seed.size() < size_t(Stream.AlignedSize()) + 1) Seed.resize(size_t(Stream.AlignedSize()) + 1, 0);
  Manager.PutRequest(std::move(Request));
  return Seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  noxfuzz::WriteSeeds(argc, argv, {MessageSeed(false, 0), MessageSeed(false, 6), MessageSeed(true, 0), MessageSeed(true, 6)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TNOXEngineManagerSettings& settings = Receiver().Settings;
  TFuzzCommsManager& manager = Receiver().Manager;
  if (Size < 1 + CommsHeaderSize) return 0;
  manager.SetMaxMessageSize(1 << 20);
  manager.SetAdaptiveCompression(true);
  manager.SetEncrypted((Data[0] & 1) != 0);
  ++Data;
  --Size;
  std::unique_ptr<TNOXCommsRequest> request = manager.GetNewRequest();
  TNOXCommsMemoryStream& stream = request->ReadStream();
  try {
    // As a receive does: the header first, then the body up to the aligned size.
    stream.Reset();
    std::memcpy(stream.Memory(), Data, CommsHeaderSize);
    std::memcpy(stream.Memory(), settings.SignatureDigest().AsBytes().data(), 16);
    stream.ReadHeader();
    const size_t body = size_t(stream.AlignedSize()) - CommsHeaderSize;
    if (Size - CommsHeaderSize < body) return 0;
    stream.SetPosition(CommsHeaderSize);
    stream.Write(Data + CommsHeaderSize, int32_t(body));
    request->StartReading();
  } catch (const Exception&) {
    // Refused headers and 1201 are the expected answers to bad input.
  }
  manager.PutRequest(std::move(request));
  return 0;
}
