// The communications manager: the request pool, sending and receiving whole messages in chunks
// with progress, time-outs and error reports, and the trace reports.
#include <algorithm>
#include <climits>

#include "noxcommsmgr.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxsocket.h"

namespace nox {

// Moves whole framed messages over a borrowed socket wrapper, in chunks, and reports progress,
// time-outs, failures and traces through virtual methods. Receive repeats ReceiveMessage until a
// message arrives or the receive is given up; below it, TransferMessage waits for the first byte,
// then reads header and body. StayConnected runs through all these calls and tells a deliberate
// stop from a lost connection. Socket and framing errors are caught in Send and ReceiveMessage and
// reach DoError only after the progress is finished. Open must come first, as Send and Receive do
// nothing without it.
TNOXCommsManager::TNOXCommsManager(TNOXEnvironment* EnvironmentToUse,
                                   TNOXEngineManagerSettings* EngineManagerSettingsToUse,
                                   TNOXCompressionManager* CompressionManagerToUse)
    : FEnvironment(EnvironmentToUse),
      FEngineManagerSettings(EngineManagerSettingsToUse),
      FCompressionManager(CompressionManagerToUse),
      FSendProgress(this),
      FReceiveProgress(this) {}

TNOXCommsManager::~TNOXCommsManager() = default;

void TNOXCommsManager::Open(TNOXSocketWrapper* SocketWrapperToUse) {
  // A second Open is ignored; another wrapper is taken only after Close.
  if (FOpened) return;
  FSocketWrapper = SocketWrapperToUse;
  FOpened = true;
}

// Only forgets the pointer: the socket itself is neither closed nor freed here.
void TNOXCommsManager::Close() {
  if (!FOpened) return;
  FSocketWrapper = nullptr;
  FOpened = false;
}

std::unique_ptr<TNOXCommsRequest> TNOXCommsManager::GetNewRequest() {
  std::unique_ptr<TNOXCommsRequest> request = FRequestStack.Pop();
  // Leftovers in a reused request do no harm, as StartWriting resets the write stream and
  // ReceiveHeader the read stream.
  if (!request) request = std::make_unique<TNOXCommsRequest>(this);
  return request;
}

void TNOXCommsManager::PutRequest(std::unique_ptr<TNOXCommsRequest> Value) {
  if (Value) FRequestStack.Push(std::move(Value));
}

bool TNOXCommsManager::Connected() const { return FOpened && FSocketWrapper != nullptr && FSocketWrapper->Connected(); }

int32_t TNOXCommsManager::TimeoutMilliseconds() const {
  // 180 seconds give 180000; a negative timeout becomes 0, and 3000000 seconds are cut to
  // INT32_MAX instead of overflowing.
  return int32_t(std::clamp<int64_t>(int64_t(Timeout()) * 1000, 0, INT32_MAX));
}

void TNOXCommsManager::FinishProgress(TNOXCommsProgress& Progress, TNOXCommsRequest& Request, int64_t NumBytes) {
  Progress.Info().SetNumBytes(NumBytes);
  Progress.Finish();
  Request.SetElapsedTime(Progress.TotalTime());
}

// Expects a stream that FinishWriting has completed. A message of 150000 bytes goes out as 65536,
// 65536 and 18928 bytes, and the timeout is read anew for each piece.
void TNOXCommsManager::Send(TNOXCommsRequest& Request) {
  if (!FOpened) return;
  TNOXCommsMemoryStream& stream = Request.WriteStream();
  FSendProgress.Info().SetNumBytes(0);
  FSendProgress.Start();
  Request.SetElapsedTime(0);
  String failure;
  try {
    stream.SetPosition(0);
    while (Connected() && stream.Position() < stream.Size()) {
      const int32_t count = std::min(CommsChunkSize, stream.Size() - stream.Position());
      FSocketWrapper->SendStream(stream, count, TimeoutMilliseconds());
      FSendProgress.Advance(stream.Position(), stream.Size());
    }
    // The loop also ends when the connection is lost, which shows only in the bytes left over.
    if (stream.Position() < stream.Size()) failure = MsgStreamSendError;
  } catch (const ENOXSocketException& Error) {
    failure = Error.Message();
  } catch (...) {
    FinishProgress(FSendProgress, Request, stream.Size());
    throw;
  }
  FinishProgress(FSendProgress, Request, stream.Size());
  // Comes after FinishProgress because DoError normally raises, and outside the try block so that
  // its exception is not caught here.
  if (!failure.empty()) DoError(failure);
}

void TNOXCommsManager::Receive(std::unique_ptr<TNOXCommsRequest>& Request, bool& StayConnected) {
  if (!FOpened) return;
  StayConnected = true;
  // Remembers who supplied the request: one from the pool goes back there on failure, which leaves
  // the caller's pointer null, while the caller's own request stays with the caller.
  const bool pooled = !Request;
  if (pooled) Request = GetNewRequest();
  bool received = false;
  try {
    while (!received && StayConnected && Connected()) received = ReceiveMessage(*Request, StayConnected);
  } catch (...) {
    if (pooled) PutRequest(std::move(Request));
    throw;
  }
  // No message: the caller must not read the stream as a reply.
  if (!received) StayConnected = false;
  if (!StayConnected && pooled) PutRequest(std::move(Request));
}

int32_t TNOXCommsManager::ReceiveWaitMilliseconds() const {
  const int32_t Wait = TimeoutMilliseconds();
  if (!FReceiveDeadline) return Wait;
  const auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*FReceiveDeadline - std::chrono::steady_clock::now());
  // With 5 seconds left and a timeout of 180 the wait is about 5000 ms; past the deadline it is 0.
  return int32_t(std::clamp<int64_t>(Left.count(), 0, Wait));
}

bool TNOXCommsManager::ReceiveDeadlinePassed() const {
  return FReceiveDeadline && std::chrono::steady_clock::now() >= *FReceiveDeadline;
}

TNOXCommsManager::TWait TNOXCommsManager::WaitForMessageData(bool& StayConnected) {
  // Past the deadline the socket is not even asked, so data already there does not count.
  if (!ReceiveDeadlinePassed() && FSocketWrapper->WaitForData(ReceiveWaitMilliseconds())) return TWait::Ready;
  // Stop with StayConnected still true means a lost connection; callers use this to tell it from a
  // refusal by DoTimeout.
  if (!Connected()) return TWait::Stop;
  DoTimeout(StayConnected);
  return StayConnected ? TWait::Again : TWait::Stop;
}

bool TNOXCommsManager::ReceiveMessage(TNOXCommsRequest& Request, bool& StayConnected) {
  TNOXCommsMemoryStream& stream = Request.ReadStream();
  FReceiveProgress.Info().SetNumBytes(0);
  FReceiveProgress.Start();
  Request.SetElapsedTime(0);
  String failure;
  bool received = false;
  try {
    received = TransferMessage(stream, StayConnected);
  } catch (const ENOXSocketException& Error) {
    failure = Error.Message();
  } catch (const ENOXCommsException& Error) {
    failure = Error.Message();
  } catch (...) {
    FinishProgress(FReceiveProgress, Request, stream.Position());
    throw;
  }
  FinishProgress(FReceiveProgress, Request, stream.Position());
  if (failure.empty()) return received;
  // Set before DoError, so that the caller's flag is right even when DoError raises.
  StayConnected = false;
  DoError(failure);
  return false;
}

bool TNOXCommsManager::TransferMessage(TNOXCommsMemoryStream& Stream, bool& StayConnected) {
  // A time-out here returns False with StayConnected true, and Receive simply tries again. That
  // works only because no byte has been read yet; from the first byte on, the header and body
  // loops do their own waiting, since a restart would lose the place in the message.
  if (WaitForMessageData(StayConnected) != TWait::Ready) return false;
  return ReceiveHeader(Stream, StayConnected) && ReceiveBody(Stream, StayConnected);
}

bool TNOXCommsManager::ReceiveHeader(TNOXCommsMemoryStream& Stream, bool& StayConnected) {
  Stream.Reset();
  Stream.SetPosition(0);
  // A header may arrive in pieces: read until all 32 bytes are there.
  for (;;) {
    // Asks only for the missing header bytes, never for body bytes: after 20 have come, 12 more
    // are requested.
    if (FSocketWrapper->ReceiveStream(Stream, CommsHeaderSize - Stream.Position()) <= 0) {
      throw ENOXCommsException(MsgStreamSignatureNotReceived);
    }
    if (Stream.Position() == CommsHeaderSize) break;
    TWait wait;
    do {
      wait = WaitForMessageData(StayConnected);
    } while (wait == TWait::Again);
    if (wait == TWait::Stop) {
      // A refused time-out ends quietly; a connection lost in mid-header is reported as a failure.
      if (!StayConnected) return false;
      throw ENOXCommsException(MsgStreamSignatureNotReceived);
    }
  }
  Stream.ReadHeader();
  return true;
}

bool TNOXCommsManager::ReceiveBody(TNOXCommsMemoryStream& Stream, bool& StayConnected) {
  const int32_t aligned = Stream.AlignedSize();
  // The body mostly arrives with its header: each chunk is read before any wait, and the wait (with
  // its time-out and deadline) comes only when nothing is there yet or the deadline has passed.
  bool mustWait = false;
  // Starts at position 32, where ReadHeader stopped, so a message without a body skips the loop.
  while (Stream.Position() < aligned) {
    if (mustWait || ReceiveDeadlinePassed()) {
      const TWait wait = WaitForMessageData(StayConnected);
      if (wait == TWait::Again) continue;
      if (wait == TWait::Stop) break;
    }
    const int32_t count = std::min(CommsChunkSize, aligned - Stream.Position());
    const int32_t needed = Stream.Position() + count;
    // The buffer grows with what arrives (doubling, never past the announced size), not with
    // what the header claims.
    if (needed > Stream.Capacity()) {
      // Doubling is done in 64 bits to avoid overflow. With a capacity of 8192 and 65568 bytes
      // needed, twice the capacity is too little and 65568 is asked for.
      Stream.SetCapacity(int32_t(std::clamp<int64_t>(int64_t(Stream.Capacity()) * 2, needed, aligned)));
    }
    // Makes room for the full chunk; the size is then set back to what really arrived, as a
    // receive may bring less.
    Stream.SetSize(needed);
    const int32_t got = FSocketWrapper->ReceiveStream(Stream, count, !mustWait);
    Stream.SetSize(Stream.Position());
    // Must be tested before the check for got <= 0, or an empty socket would be taken for the end
    // of the transfer.
    mustWait = got == TNOXSocketWrapper::NothingWaiting;
    if (mustWait) continue;
    if (got <= 0) break;
    FReceiveProgress.Advance(Stream.Position(), aligned);
  }
  if (!StayConnected) return false;
  // Reached when the connection was lost or the receive brought nothing more before the announced
  // size.
  if (Stream.Position() < aligned) throw ENOXCommsException(MsgStreamReceiveError);
  return true;
}

void TNOXCommsManager::FillTrace(TNOXCommsRequest& Request, StringView TraceInfo) {
  // The request's state picks the stream, so the trace describes the outgoing message until
  // StartReading is called and the incoming one after it. Compression is the stored value, such as
  // 61, not the level.
  TNOXCommsMemoryStream& stream = Request.Stream();
  FTrace.DateTime = CurrentTimeStamp(false);
  FTrace.ElapsedTime = int32_t(Request.ElapsedTime());
  FTrace.Compression = stream.Compression();
  FTrace.Size = stream.Size();
  FTrace.Info = String(TraceInfo);
}

void TNOXCommsManager::TraceRequest(TNOXCommsRequest& Request, StringView TraceInfo) {
  FillTrace(Request, TraceInfo);
  FTrace.FunctionCode = Request.Stream().Code();
  FTrace.ResultCode = -1;
  DoTrace(FTrace);
}

void TNOXCommsManager::TraceReply(TNOXCommsRequest& Request, StringView TraceInfo) {
  FillTrace(Request, TraceInfo);
  // FunctionCode is left alone, so a reply's trace names the right function only if TraceRequest
  // ran for its request before.
  FTrace.ResultCode = Request.Stream().Code();
  DoTrace(FTrace);
}

}  // namespace nox
