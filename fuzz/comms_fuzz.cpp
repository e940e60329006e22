// A received client/server message: the header checks, the growth of the read stream, decryption,
// truncation and inflating within the receiver's limit. The signature bytes are replaced by the
// configured one, so that mutations reach past the first check.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TNOXEnvironment environment;
  static TNOXEngineManagerSettings settings(nullptr);
  static TNOXCompressionManager compressor;
  static TFuzzCommsManager manager(&environment, &settings, &compressor);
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
