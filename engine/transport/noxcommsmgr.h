// Message framing and the communications manager of client/server access.
//
// Every exchange is one framed message (all integers little-endian, 32-bit signed):
//   offset  0  16 bytes  signature: MD5 digest of the sender's configured engine signature
//   offset 16   4 bytes  aligned size: whole message with header, a multiple of 8
//   offset 20   4 bytes  unaligned size: whole message with header, before padding (0..7 bytes)
//   offset 24   4 bytes  compression: the stored value A + 10 x L (A when A = L), where L is the
//                        level asked for and A the level used (0 for bodies of 16 bytes or less, 1 up
//                        to 1024 bytes); the receiver uses A = value mod 10 and answers at L = value
//                        div 10 (the value itself below 10)
//   offset 28   4 bytes  code: request, reply (0) or error code
//   offset 32            body, compressed (one zlib stream) and/or encrypted (Blowfish-CBC of whole
//                        8-byte blocks keyed by the communications password), then zero padding
// A receiver accepts only its own configured signature, an aligned size from 32 to its
// MaxMessageSize, an unaligned size 0 to 7 below it and at least 32, and a compression value 0 to
// 99; it grows its buffer as the bytes arrive and never inflates a body beyond MaxMessageSize.
//
// Transfers go in chunks of at most 65,536 bytes with progress reports, each wait bounded by the
// manager's Timeout. One manager, its requests and its trace serve one connection and one thread
// at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "noxcommon.h"
#include "noxcrypt.h"
#include "noxdefs.h"
#include "noxstoremgr.h"
#include "noxstream.h"
#include "noxthread.h"

namespace nox {

class TNOXCommsManager;
class TNOXCompressionManager;
class TNOXEngineManagerSettings;
class TNOXEnvironment;
class TNOXSocketWrapper;

enum TNOXCommsManagerState : int32_t { cmWriting = 0, cmReading = 1 };

// A header or transfer failure of a framed message; carries only its message.
class ENOXCommsException : public Exception {
public:
  explicit ENOXCommsException(String Msg) : Exception(std::move(Msg)) {}
};

// The header's size; a message is never shorter.
inline constexpr int32_t CommsHeaderSize = 32;
// The largest piece handed to one send or receive call.
inline constexpr int32_t CommsChunkSize = 65536;
// The default largest message a manager accepts (1 GiB).
inline constexpr int32_t DefaultMaxMessageSize = 1073741824;

// The size a message of Size bytes (header included) has on the wire: padded up to a multiple of
// 8. The receiver compares this size with its limit.
constexpr int64_t CommsWireSize(int64_t Size) { return RoundUpToMultiple<int64_t>(Size, 8); }

// One framed message: header and body in one memory stream.
class TNOXCommsMemoryStream : public TNOXMemoryStream {
public:
  // A stream in the manager's character set, with the configured signature digest, encryption
  // keyed by the communications password digest and growth steps of 8192 bytes; Reset.
  explicit TNOXCommsMemoryStream(TNOXCommsManager* CommsManagerToUse);

  int32_t AlignedSize() const { return FAlignedSize; }
  int32_t UnalignedSize() const { return FUnalignedSize; }
  const TNOXDigest& Signature() const { return FSignature; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  int32_t Code() const { return FCode; }
  void SetCode(int32_t Value) { FCode = Value; }
  // Size - 32.
  int32_t BodySize() const { return Size() - CommsHeaderSize; }

  // Shrinks the buffer back to 8192 bytes; size 32, sizes 32, code and compression 0.
  void Reset();
  // Pads the stream with zeros to a multiple of 8 and writes the header at position 0.
  virtual void WriteHeader();
  // Reads the 32 header bytes at position 0 and checks them (see the top of this file); raises
  // ENOXCommsException "The stream signature received is invalid", "The stream size received is
  // invalid" or "The stream compression received is invalid". The stream keeps its size.
  virtual void ReadHeader();
  // Writes / reads the 16 signature bytes at the position.
  void SaveSignature() { FSignature.Save(*this); }
  void LoadSignature() { FSignature.Load(*this); }
  // En- or deciphers the body in place (BodySize must be a multiple of 8).
  void EncryptBody();
  void DecryptBody();
  // Reset, then copies StreamToAssign's content, signature, sizes, compression and code.
  void Assign(const TNOXCommsMemoryStream& StreamToAssign);

private:
  TNOXCommsManager* FCommsManager;
  int32_t FAlignedSize = CommsHeaderSize;
  int32_t FUnalignedSize = CommsHeaderSize;
  TNOXDigest FSignature;
  int32_t FCompression = 0;
  int32_t FCode = 0;
};

// A request and its reply: an outgoing and an incoming message with the request's compression
// level. Reused for many exchanges through the manager's pool.
class TNOXCommsRequest {
public:
  explicit TNOXCommsRequest(TNOXCommsManager* CommsManagerToUse);

  TNOXCommsManager* CommsManager() const { return FCommsManager; }
  TNOXCommsManagerState State() const { return FState; }
  // The level 0-9 this request's messages are written at.
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  // The write stream while writing, the read stream while reading.
  TNOXCommsMemoryStream& Stream() { return FState == cmWriting ? *FWriteStream : *FReadStream; }
  TNOXCommsMemoryStream& WriteStream() { return *FWriteStream; }
  TNOXCommsMemoryStream& ReadStream() { return *FReadStream; }
  // Milliseconds of the last send or receive.
  uint32_t ElapsedTime() const { return FElapsedTime; }
  void SetElapsedTime(uint32_t Value) { FElapsedTime = Value; }

  // Writing state, write stream reset with code NewCode, position 32; a client (no adaptive
  // compression) takes the manager's Compression as the level.
  void StartWriting(int32_t NewCode);
  // Compresses, frames and encrypts the write stream. Compression errors pass on.
  void FinishWriting();
  // Reading state: decrypts the read stream, drops its padding, takes the sender's level (adaptive
  // compression) and decompresses the body (within MaxMessageSize); position 32. Compression
  // errors pass on.
  void StartReading();

private:
  // Runs Work on the scratch stream and empties it afterwards, also on failure.
  template <class TWork>
  void WithScratch(TWork Work);

  TNOXCommsManager* FCommsManager;
  TNOXCommsManagerState FState = cmWriting;
  int32_t FCompression = 0;
  std::unique_ptr<TNOXCommsMemoryStream> FWriteStream;
  std::unique_ptr<TNOXCommsMemoryStream> FReadStream;
  TNOXMemoryStream FCompressStream;
  uint32_t FElapsedTime = 0;
};

// The idle requests of a manager.
using TNOXCommsRequestStack = TNOXObjectStack<TNOXCommsRequest>;

// A progress report of a transfer: percent done and bytes moved.
class TNOXCommsProgressInfo : public TNOXProgressInfo {
public:
  int64_t NumBytes() const { return FNumBytes; }
  void SetNumBytes(int64_t Value) { FNumBytes = Value; }

private:
  int64_t FNumBytes = 0;
};

// The progress of one transfer, timed by the manager's environment; always continues.
class TNOXCommsProgress : public TNOXProgress {
public:
  explicit TNOXCommsProgress(TNOXCommsManager* CommsManagerToUse);
  TNOXCommsProgressInfo& Info() { return static_cast<TNOXCommsProgressInfo&>(ProgressInfo()); }
  // Sets NumBytes and the percentage of Total, then reports when the interval has passed.
  void Advance(int64_t NumBytes, int64_t Total);

protected:
  uint32_t GetTicks() override;
  uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const override;
  void DoStatus(StringView) override {}
  void DoLog(StringView) override {}

  TNOXCommsManager* FCommsManager;
};

// Reports through the manager's DoSendProgress.
class TNOXCommsSendProgress : public TNOXCommsProgress {
public:
  using TNOXCommsProgress::TNOXCommsProgress;

protected:
  bool DoProgress() override;
};

// Reports through the manager's DoReceiveProgress.
class TNOXCommsReceiveProgress : public TNOXCommsProgress {
public:
  using TNOXCommsProgress::TNOXCommsProgress;

protected:
  bool DoProgress() override;
};

// What one sent or received message looked like.
//
// Record (Save/Load): DateTime int64 | ElapsedTime, Compression, FunctionCode, ResultCode, Size
// int32 | Info length-prefixed text.
class TNOXCommsTrace {
public:
  int64_t DateTime = 0;  // local engine timestamp (ms)
  int32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  String Info;

  // The display name of FunctionCode ("Next Row" for 212).
  String FunctionName() const;
  void Save(TNOXMemoryStream& Stream) const;
  void Load(TNOXMemoryStream& Stream);
  void Assign(const TNOXCommsTrace& FromTrace) { *this = FromTrace; }
  // Every field but Info equal.
  bool Compare(const TNOXCommsTrace& TraceToCompare) const;
};

using TNOXCommsTraceEvent = std::function<void(TNOXCommsTrace& Trace)>;

// Sends and receives whole messages over one socket wrapper. The client session and the server's
// connection thread fill the five reports.
class TNOXCommsManager {
public:
  // Uses (does not own) the environment, the engine settings and the compression manager.
  TNOXCommsManager(TNOXEnvironment* EnvironmentToUse, TNOXEngineManagerSettings* EngineManagerSettingsToUse,
                   TNOXCompressionManager* CompressionManagerToUse);
  virtual ~TNOXCommsManager();
  TNOXCommsManager(const TNOXCommsManager&) = delete;
  TNOXCommsManager& operator=(const TNOXCommsManager&) = delete;

  TNOXEnvironment* Environment() const { return FEnvironment; }
  TNOXEngineManagerSettings* EngineManagerSettings() const { return FEngineManagerSettings; }
  TNOXCompressionManager* CompressionManager() const { return FCompressionManager; }
  TNOXSocketWrapper* SocketWrapper() const { return FSocketWrapper; }
  bool Opened() const { return FOpened; }
  // Set while a connection is set up: no message is encrypted then.
  bool InitializingConnection() const { return FInitializingConnection; }
  void SetInitializingConnection(bool Value) { FInitializingConnection = Value; }
  // Set on the server: a reply is written at the level its request asked for.
  bool AdaptiveCompression() const { return FAdaptiveCompression; }
  void SetAdaptiveCompression(bool Value) { FAdaptiveCompression = Value; }
  // The level 0-9 a client writes its requests at; may be set from another thread while a transfer
  // runs, whose next request then takes it.
  int32_t Compression() const { return FCompression.load(std::memory_order_relaxed); }
  void SetCompression(int32_t Value) { FCompression.store(Value, std::memory_order_relaxed); }
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { FEncrypted = Value; }
  // Seconds any one wait of a transfer may take (default 180); may be set from another thread while
  // a transfer runs, whose next wait then takes it.
  int32_t Timeout() const { return FTimeout.load(std::memory_order_relaxed); }
  void SetTimeout(int32_t Value) { FTimeout.store(Value, std::memory_order_relaxed); }
  // Bounds the waits of the receives that follow by a point in time too (none by default): past
  // it a wait is a time-out however much data came meanwhile, so a peer that trickles its bytes
  // cannot stretch a receive. Set and cleared by the thread that receives.
  void SetReceiveDeadline(std::optional<std::chrono::steady_clock::time_point> Value) { FReceiveDeadline = Value; }
  // The largest message accepted, header included, before and after decompression.
  int32_t MaxMessageSize() const { return FMaxMessageSize; }
  void SetMaxMessageSize(int32_t Value) { FMaxMessageSize = Value; }
  TNOXCommsTrace& Trace() { return FTrace; }
  // The progress of sends and receives (their Interval decides how often they report).
  TNOXCommsProgress& SendProgress() { return FSendProgress; }
  TNOXCommsProgress& ReceiveProgress() { return FReceiveProgress; }

  // Whether a message with Code has its body encrypted: never while a connection is set up;
  // otherwise when Encrypted, and always for the login messages (3, 9000, 9998).
  bool EncryptsCode(int32_t Code) const;

  // Keeps the connected wrapper (when not open).
  void Open(TNOXSocketWrapper* SocketWrapperToUse);
  // Drops the wrapper (when open).
  void Close();
  // An idle request from the pool, or a new one.
  std::unique_ptr<TNOXCommsRequest> GetNewRequest();
  // Gives a request back to the pool.
  void PutRequest(std::unique_ptr<TNOXCommsRequest> Value);

  // Sends Request's write stream whole, in chunks; failures go to DoError. Nothing when not open.
  void Send(TNOXCommsRequest& Request);
  // Receives one whole message into Request's read stream (a pooled one when Request is null,
  // given back when the receive ends without a message). Time-outs ask DoTimeout; failures go to
  // DoError. StayConnected is False when the receive gave up.
  void Receive(std::unique_ptr<TNOXCommsRequest>& Request, bool& StayConnected);

  // Fills the trace from Request's current stream (ResultCode -1) and reports it.
  void TraceRequest(TNOXCommsRequest& Request, StringView TraceInfo);
  // The same with the stream's code as ResultCode; FunctionCode stays that of the last request.
  void TraceReply(TNOXCommsRequest& Request, StringView TraceInfo);

protected:
  friend class TNOXCommsSendProgress;
  friend class TNOXCommsReceiveProgress;

  // Whether to keep waiting after a time-out.
  virtual void DoTimeout(bool& StayConnected) = 0;
  virtual void DoSendProgress(int64_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoReceiveProgress(int64_t NumBytes, int32_t PercentDone) = 0;
  // Reports a transfer or header failure; implementations raise. When it returns, the transfer
  // ends as given up.
  virtual void DoError(StringView Msg) = 0;
  virtual void DoTrace(TNOXCommsTrace& Trace) = 0;

private:
  enum class TWait { Ready, Again, Stop };

  bool Connected() const;
  // Timeout in milliseconds.
  int32_t TimeoutMilliseconds() const;
  // The wait of a receive: TimeoutMilliseconds, cut to what is left until the receive deadline.
  int32_t ReceiveWaitMilliseconds() const;
  bool ReceiveDeadlinePassed() const;
  // Waits up to Timeout for data: Ready; Again after a time-out that DoTimeout lets pass; Stop
  // after one it does not (StayConnected false) or without a connection. Socket errors raise.
  TWait WaitForMessageData(bool& StayConnected);
  // One attempt at a whole message into Stream; True when one arrived. Header and transfer
  // failures go to DoError.
  bool ReceiveMessage(TNOXCommsRequest& Request, bool& StayConnected);
  // The same, raising socket and framing failures.
  bool TransferMessage(TNOXCommsMemoryStream& Stream, bool& StayConnected);
  // Receives the 32 header bytes (the first has arrived) and checks them; False when given up.
  bool ReceiveHeader(TNOXCommsMemoryStream& Stream, bool& StayConnected);
  // Receives the body up to the aligned size, growing the stream as bytes arrive; False when
  // given up, raises when the peer stopped early.
  bool ReceiveBody(TNOXCommsMemoryStream& Stream, bool& StayConnected);
  // Ends a transfer's progress with NumBytes and records its time in Request.
  void FinishProgress(TNOXCommsProgress& Progress, TNOXCommsRequest& Request, int64_t NumBytes);
  void FillTrace(TNOXCommsRequest& Request, StringView TraceInfo);

  TNOXEnvironment* FEnvironment;
  TNOXEngineManagerSettings* FEngineManagerSettings;
  TNOXCompressionManager* FCompressionManager;
  TNOXSocketWrapper* FSocketWrapper = nullptr;
  bool FOpened = false;
  bool FInitializingConnection = false;
  bool FAdaptiveCompression = false;
  std::atomic<int32_t> FCompression{0};
  bool FEncrypted = false;
  std::atomic<int32_t> FTimeout{180};
  std::optional<std::chrono::steady_clock::time_point> FReceiveDeadline;
  int32_t FMaxMessageSize = DefaultMaxMessageSize;
  TNOXCommsSendProgress FSendProgress;
  TNOXCommsReceiveProgress FReceiveProgress;
  TNOXCommsRequestStack FRequestStack;
  TNOXCommsTrace FTrace;
};

}  // namespace nox
