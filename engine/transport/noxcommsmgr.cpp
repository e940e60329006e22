// The message stream, the request, the progress reporters and the trace (layouts in
// noxcommsmgr.h).
#include "noxcommsmgr.h"

#include <algorithm>

#include "noxcompressmgr.h"
#include "noxdatetime.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxlogmgr.h"

namespace nox {

namespace {

// Builds and takes apart framed messages: a 32-byte header in front of a body that may be
// compressed and encrypted. A request is filled between StartWriting and FinishWriting, which
// compresses, pads, writes the header and encrypts, in that order. On the receiving side
// ReadHeader checks the header and StartReading undoes the body steps in reverse. The manager
// supplies the settings, the limits and the choice of codes to encrypt, so both ends must agree on
// them. The progress classes pass transfer counts back to the manager, and the trace saves and
// loads a record of one message.
constexpr int32_t kStreamBlockSize = 8192;
// Codes whose bodies are always encrypted: the login request, the login callback and its answer.
constexpr int32_t kLoginRequest = 3;
constexpr int32_t kLoginCallback = 9000;
constexpr int32_t kLoginCallbackAnswer = 9998;
// Two decimal digits hold both levels; FinishWriting itself produces at most 91 (level 9 asked
// for, 1 used).
constexpr int32_t kMaxCompressionValue = 99;

// The level a body is really compressed at: none for tiny bodies, the cheapest for small ones.
int32_t ActualLevel(int32_t Level, int32_t BodySize) {
  // Level 6 gives 0 for a body of 16 bytes, 1 for 17 to 1024 bytes and 6 from 1025 bytes on.
  if (Level == 0 || BodySize <= 16) return 0;
  return BodySize <= 1024 ? 1 : Level;
}

}  // namespace

// ---- TNOXCommsMemoryStream ----

TNOXCommsMemoryStream::TNOXCommsMemoryStream(TNOXCommsManager* CommsManagerToUse)
    : TNOXMemoryStream(CommsManagerToUse->EngineManagerSettings()->CharacterSet()), FCommsManager(CommsManagerToUse) {
  const TNOXEngineManagerSettings& settings = *FCommsManager->EngineManagerSettings();
  // Signature and key are taken once, here; Reset does not renew them, so a pooled stream keeps
  // what it was built with.
  FSignature.Assign(settings.SignatureDigest());
  InitEncryption(settings.CommsEncryptionPasswordDigest());
  SetBlockSize(kStreamBlockSize);
  Reset();
}

void TNOXCommsMemoryStream::Reset() {
  // One large message must not keep a large buffer alive.
  SetShrinkAllowed(true);
  // The size is cut first, so that the capacity set next is not below it.
  SetSize(CommsHeaderSize);
  SetCapacity(kStreamBlockSize);
  SetShrinkAllowed(false);
  FAlignedSize = CommsHeaderSize;
  FUnalignedSize = CommsHeaderSize;
  FCode = 0;
  FCompression = 0;
}

void TNOXCommsMemoryStream::WriteHeader() {
  // Rounded up in 64 bits, because a size just under INT32_MAX would overflow 32 bits when padded.
  const int64_t aligned = CommsWireSize(Size());
  if (aligned > INT32_MAX) throw ENOXCommsException(MsgStreamSizeInvalid);
  // Taken before SetSize pads the stream, since the receiver cuts the padding off by this value. A
  // stream of 45 bytes gets the sizes 48 and 45 and 3 zero bytes.
  FUnalignedSize = Size();
  FAlignedSize = int32_t(aligned);
  SetSize(FAlignedSize);
  if (FAlignedSize > FUnalignedSize) {
    SetPosition(FUnalignedSize);
    Clear(FAlignedSize - FUnalignedSize);
  }
  SetPosition(0);
  // The order of these writes is the wire layout and must match ReadHeader; 16 signature bytes and
  // four integers fill the 32 bytes exactly, so the body is not touched.
  SaveSignature();
  WriteInteger(FAlignedSize);
  WriteInteger(FUnalignedSize);
  WriteInteger(FCompression);
  WriteInteger(FCode);
}

void TNOXCommsMemoryStream::ReadHeader() {
  SetPosition(0);
  LoadSignature();
  if (!FCommsManager->EngineManagerSettings()->ValidateSignature(FSignature)) {
    throw ENOXCommsException(MsgStreamSignatureInvalid);
  }
  const int32_t aligned = ReadInteger();
  const int32_t unaligned = ReadInteger();
  const int32_t compression = ReadInteger();
  const int32_t code = ReadInteger();
  // Sizes 48 and 45 pass; 48 and 40 fail, because 8 bytes of padding would be a whole block too
  // many.
  const bool sizeValid = aligned >= CommsHeaderSize && aligned % 8 == 0 &&
                         aligned <= FCommsManager->MaxMessageSize() && unaligned >= CommsHeaderSize &&
                         unaligned <= aligned && aligned - unaligned < 8;
  if (!sizeValid) throw ENOXCommsException(MsgStreamSizeInvalid);
  if (compression < 0 || compression > kMaxCompressionValue) throw ENOXCommsException(MsgStreamCompressionInvalid);
  // Set only after the checks, so a refused header leaves the sizes, compression and code as they
  // were; the signature has been replaced by then.
  FAlignedSize = aligned;
  FUnalignedSize = unaligned;
  FCompression = compression;
  FCode = code;
}

// WriteHeader must have run before, as it pads the body to whole cipher blocks.
void TNOXCommsMemoryStream::EncryptBody() {
  SetPosition(CommsHeaderSize);
  if (BodySize() > 0) Encrypt(BodySize());
}

// Needs the body at its aligned size, so it has to run before the padding is cut off.
void TNOXCommsMemoryStream::DecryptBody() {
  SetPosition(CommsHeaderSize);
  if (BodySize() > 0) Decrypt(BodySize());
}

void TNOXCommsMemoryStream::Assign(const TNOXCommsMemoryStream& StreamToAssign) {
  Reset();
  SetSize(StreamToAssign.Size());
  if (Size() > 0) std::copy_n(StreamToAssign.Memory(), Size(), Memory());
  FSignature.Assign(StreamToAssign.FSignature);
  FAlignedSize = StreamToAssign.FAlignedSize;
  FUnalignedSize = StreamToAssign.FUnalignedSize;
  FCompression = StreamToAssign.FCompression;
  FCode = StreamToAssign.FCode;
}

// ---- TNOXCommsRequest ----

TNOXCommsRequest::TNOXCommsRequest(TNOXCommsManager* CommsManagerToUse)
    : FCommsManager(CommsManagerToUse),
      FWriteStream(std::make_unique<TNOXCommsMemoryStream>(CommsManagerToUse)),
      FReadStream(std::make_unique<TNOXCommsMemoryStream>(CommsManagerToUse)),
      FCompressStream(CommsManagerToUse->EngineManagerSettings()->CharacterSet()) {
  FCompressStream.SetBlockSize(kStreamBlockSize);
}

// Writing and reading share the one scratch stream, so each use has to start with it empty.
template <class TWork>
void TNOXCommsRequest::WithScratch(TWork Work) {
  FCompressStream.SetSize(0);
  try {
    Work(FCompressStream);
  } catch (...) {
    FCompressStream.SetSize(0);
    throw;
  }
  FCompressStream.SetSize(0);
}

void TNOXCommsRequest::StartWriting(int32_t NewCode) {
  FState = cmWriting;
  FWriteStream->Reset();
  FWriteStream->SetCode(NewCode);
  FWriteStream->SetPosition(CommsHeaderSize);
  // With adaptive compression the level stays the one StartReading took from the last message,
  // which is how a reply follows its request.
  if (!FCommsManager->AdaptiveCompression()) FCompression = FCommsManager->Compression();
}

void TNOXCommsRequest::FinishWriting() {
  TNOXCommsMemoryStream& stream = *FWriteStream;
  TNOXCompressionManager& compressor = *FCommsManager->CompressionManager();
  const int32_t level = FCompression;
  // The level must be a single decimal digit, or the stored value below could not be split again.
  if (level < 0 || level > 9) compressor.RaiseCompressError(RsnInvalidCompressionLevel);
  const int32_t actual = ActualLevel(level, stream.BodySize());
  if (actual != 0) {
    WithScratch([&](TNOXMemoryStream& scratch) {
      compressor.SetCompressionLevel(actual);
      stream.SetPosition(CommsHeaderSize);
      compressor.Compress(stream, scratch);
      // The compressed bytes replace the body and the size follows them, so the header written
      // later counts compressed bytes: a body compressed to 1234 bytes gives sizes 1266 and 1272.
      stream.SetSize(int64_t(CommsHeaderSize) + scratch.Size());
      stream.SetPosition(CommsHeaderSize);
      stream.Write(scratch.Memory(), scratch.Size());
    });
  }
  // Level 6 on a body of 500 bytes stores 61, on 10 bytes 60, and on 5000 bytes plain 6.
  stream.SetCompression(actual == level ? actual : actual + 10 * level);
  stream.WriteHeader();
  // Last, because the cipher needs the padded body. The header stays in clear, since the receiver
  // needs its code to decide whether to decrypt.
  if (FCommsManager->EncryptsCode(stream.Code())) stream.EncryptBody();
}

void TNOXCommsRequest::StartReading() {
  FState = cmReading;
  TNOXCommsMemoryStream& stream = *FReadStream;
  if (FCommsManager->EncryptsCode(stream.Code())) stream.DecryptBody();
  // Only after decrypting, which needs whole blocks; without this cut the padding of an
  // uncompressed body would look like data.
  stream.SetSize(stream.UnalignedSize());
  const int32_t stored = stream.Compression();
  // 61 gives level 6 for the answer, while the body itself is inflated because 61 mod 10 is 1. For
  // 60 the level is 6 too, but the body is taken as it is.
  if (FCommsManager->AdaptiveCompression()) FCompression = stored < 10 ? stored : stored / 10;
  const int32_t actual = stored % 10;
  if (actual != 0) {
    WithScratch([&](TNOXMemoryStream& scratch) {
      stream.SetPosition(CommsHeaderSize);
      // The header's 32 bytes are taken off the limit, so that the whole inflated message stays
      // within MaxMessageSize.
      FCommsManager->CompressionManager()->Decompress(stream, scratch,
                                                      FCommsManager->MaxMessageSize() - CommsHeaderSize);
      stream.SetSize(int64_t(CommsHeaderSize) + scratch.Size());
      stream.SetPosition(CommsHeaderSize);
      stream.Write(scratch.Memory(), scratch.Size());
    });
  }
  stream.SetPosition(CommsHeaderSize);
}

// ---- TNOXCommsManager ----

bool TNOXCommsManager::EncryptsCode(int32_t Code) const {
  // Tested first, so it overrides even the login codes. FinishWriting and StartReading both ask
  // here, so the two ends must have the same flags set when a message passes.
  if (FInitializingConnection) return false;
  return FEncrypted || Code == kLoginRequest || Code == kLoginCallback || Code == kLoginCallbackAnswer;
}

// ---- Progress ----

TNOXCommsProgress::TNOXCommsProgress(TNOXCommsManager* CommsManagerToUse)
    : TNOXProgress(std::make_unique<TNOXCommsProgressInfo>()), FCommsManager(CommsManagerToUse) {}

void TNOXCommsProgress::Advance(int64_t NumBytes, int64_t Total) {
  Info().SetNumBytes(NumBytes);
  // Multiplied in 64 bits, as 100 times a large count exceeds 32 bits. 65536 of 200000 bytes gives
  // 32 percent; a Total of 0 counts as done.
  Info().SetPercentDone(Total > 0 ? int32_t(NumBytes * 100 / Total) : 100);
  CheckInterval();
}

uint32_t TNOXCommsProgress::GetTicks() { return FCommsManager->Environment()->TickCount(); }

uint32_t TNOXCommsProgress::TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const {
  return TNOXEnvironment::CalcElapsedTime(StartTicks, EndTicks);
}

bool TNOXCommsSendProgress::DoProgress() {
  FCommsManager->DoSendProgress(Info().NumBytes(), Info().PercentDone());
  return true;
}

bool TNOXCommsReceiveProgress::DoProgress() {
  FCommsManager->DoReceiveProgress(Info().NumBytes(), Info().PercentDone());
  return true;
}

// ---- TNOXCommsTrace ----

String TNOXCommsTrace::FunctionName() const { return FunctionCodeToName(FunctionCode); }

// Load reads the fields in this same order, so a change here must be made there too.
void TNOXCommsTrace::Save(TNOXMemoryStream& Stream) const {
  Stream.WriteLargeInt(DateTime);
  Stream.WriteInteger(ElapsedTime);
  Stream.WriteInteger(Compression);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ResultCode);
  Stream.WriteInteger(Size);
  Stream.WriteString(Info);
}

void TNOXCommsTrace::Load(TNOXMemoryStream& Stream) {
  DateTime = Stream.ReadLargeInt();
  ElapsedTime = Stream.ReadInteger();
  Compression = Stream.ReadInteger();
  FunctionCode = Stream.ReadInteger();
  ResultCode = Stream.ReadInteger();
  Size = Stream.ReadInteger();
  Info = Stream.ReadString();
}

bool TNOXCommsTrace::Compare(const TNOXCommsTrace& TraceToCompare) const {
  return DateTime == TraceToCompare.DateTime && ElapsedTime == TraceToCompare.ElapsedTime &&
         Compression == TraceToCompare.Compression && FunctionCode == TraceToCompare.FunctionCode &&
         ResultCode == TraceToCompare.ResultCode && Size == TraceToCompare.Size;
}

}  // namespace nox
