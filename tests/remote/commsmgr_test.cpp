// Message framing and the communications manager: compression values, sizes and padding,
// encryption by code, the header checks of a receiver, receiving over loopback (headers in
// pieces, peers that stop, time-outs, chunked transfers, the decompression limit) and the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "noxerror.h"
#include "noxstream.h"
#include "remote_fixtures.h"

namespace nox {
namespace {

using namespace nox::test;

// Two managers over one loopback connection: a client and a server (adaptive compression).
struct TCommsPair {
  // The order of the members matters: the managers are built after the settings and sockets they
  // use, and are destroyed before them.
  TNOXEngineManagerSettings ClientSettings{nullptr};
  TNOXEngineManagerSettings ServerSettings{nullptr};
  TLoopbackPair Sockets;
  TTestCommsManager Client{ClientSettings};
  TTestCommsManager Server{ServerSettings};

  TCommsPair() {
    Client.Open(&Sockets.Client);
    Server.Open(Sockets.Server.get());
    Server.SetAdaptiveCompression(true);
    Client.SetTimeout(PatientWait / 1000);
    Server.SetTimeout(PatientWait / 1000);
  }

  // Receives one message on the server and starts reading it.
  std::unique_ptr<TNOXCommsRequest> ServerReceive() {
    std::unique_ptr<TNOXCommsRequest> request;
    // Receive clears this flag when it gives up waiting, so it must still be true after a message
    // has come in.
    bool stay = true;
    Server.Receive(request, stay);
    EXPECT_TRUE(stay);
    // Without a request the reading is skipped and the empty pointer is answered, which leaves the
    // caller's own assertion to report it.
    if (request) request->StartReading();
    return request;
  }
};

// A request of Code whose body is Body, written at the manager's settings.
std::unique_ptr<TNOXCommsRequest> Written(TNOXCommsManager& Manager, int32_t Code, const TBytes& Body) {
  // The three steps belong in this order: StartWriting sets the code, the body follows, and
  // FinishWriting completes the header and the padding. Only then is the write stream ready to be
  // sent or copied.
  std::unique_ptr<TNOXCommsRequest> request = Manager.GetNewRequest();
  request->StartWriting(Code);
  if (!Body.empty()) request->Stream().Write(Body.data(), int32_t(Body.size()));
  request->FinishWriting();
  return request;
}

TBytes Pattern(size_t Size) {
  TBytes bytes(Size);
  // The i / 100 term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is 1792
  // + 2, cut to 2. A chunk that is lost or out of place therefore shows in a comparison.
  for (size_t i = 0; i < Size; ++i) bytes[i] = uint8_t(i * 7 + i / 100);
  return bytes;
}

TBytes BodyOf(TNOXCommsMemoryStream& Stream) {
  // Takes everything after the header up to the stream's size. On a written message this includes
  // the padding, which is gone once StartReading has run.
  return TBytes(Stream.Memory() + CommsHeaderSize, Stream.Memory() + Stream.Size());
}

// Copies a written message into Reader's read stream and checks its header there, as a receive does.
void Deliver(TNOXCommsRequest& Written, TNOXCommsRequest& Reader) {
  TNOXCommsMemoryStream& in = Reader.ReadStream();
  in.Assign(Written.WriteStream());
  in.ReadHeader();
}

TEST(TNOXCommsRequest, StoredCompressionFollowsBodySizeAndLevel) {
  struct TCase {
    int32_t Body, Level, Stored;
  };
  // The level asked for is kept beside the one stored for the body's size: tens for the asked
  // level, units 0 up to 16 bytes and 1 from 17 to 1024. Thus 500 bytes at 6 give 61. Above 1024
  // bytes, or when both levels are the same as with 500 bytes at 1, the plain level is stored.
  const TCase cases[] = {{10, 6, 60}, {500, 6, 61}, {16, 9, 90}, {17, 9, 91}, {1024, 9, 91},
                         {1025, 9, 9}, {500, 1, 1},  {10, 1, 10}, {5000, 0, 0}};
  TNOXEngineManagerSettings settings(nullptr);
  TTestCommsManager client(settings), server(settings);
  // An adaptive manager takes its level from the request it reads. The check of the reader's
  // Compression() below depends on this.
  server.SetAdaptiveCompression(true);
  for (const TCase& c : cases) {
    client.SetCompression(c.Level);
    const TBytes body = Pattern(size_t(c.Body));
    auto request = Written(client, 1, body);
    EXPECT_EQ(request->WriteStream().Compression(), c.Stored) << c.Body << " at " << c.Level;
    auto reader = server.GetNewRequest();
    Deliver(*request, *reader);
    reader->StartReading();
    EXPECT_EQ(BodyOf(reader->ReadStream()), body) << c.Body << " at " << c.Level;
    EXPECT_EQ(reader->Compression(), c.Level) << "the reply is asked at the request's level";
    // Reading starts just behind the header, so the caller can read the body without moving first.
    EXPECT_EQ(reader->ReadStream().Position(), CommsHeaderSize);
  }
}

TEST(TNOXCommsRequest, SizesPaddingAndTruncation) {
  TNOXEngineManagerSettings settings(nullptr);
  TTestCommsManager manager(settings);
  auto request = Written(manager, 1, Pattern(100));  // leaves non-zero bytes in the buffer
  request = Written(manager, 1, {0xAB});
  TNOXCommsMemoryStream& out = request->WriteStream();
  // The header is 32 bytes and the body 1, so 33 bytes are in use and the message is filled up to
  // 40, the next multiple of 8.
  EXPECT_EQ(out.AlignedSize(), 40);
  EXPECT_EQ(out.UnalignedSize(), 33);
  EXPECT_EQ(out.Size(), 40);
  for (int32_t i = 33; i < 40; ++i) EXPECT_EQ(out.Memory()[i], 0) << i;
  // The header as it goes on the wire.
  out.SetPosition(16);
  // After the 16 signature bytes come four integers of 4 bytes: the padded size, the size in use,
  // the compression and the code. The reads must keep this order.
  EXPECT_EQ(out.ReadInteger(), 40);
  EXPECT_EQ(out.ReadInteger(), 33);
  EXPECT_EQ(out.ReadInteger(), 0);
  EXPECT_EQ(out.ReadInteger(), 1);
  EXPECT_EQ(TBytes(out.Memory(), out.Memory() + 16), settings.SignatureDigest().AsBytes());

  auto reader = manager.GetNewRequest();
  Deliver(*request, *reader);
  reader->StartReading();
  // StartReading cuts the stream back from 40 to the 33 bytes in use, so the padding does not
  // reach the body.
  EXPECT_EQ(reader->ReadStream().Size(), 33);
  EXPECT_EQ(BodyOf(reader->ReadStream()), TBytes{0xAB});

  auto empty = Written(manager, 0, {});
  EXPECT_EQ(empty->WriteStream().Size(), 32);
}

TEST(TNOXCommsRequest, EncryptionByCode) {
  struct TCase {
    int32_t Code;
    bool Encrypted, Initializing, Expected;
  };
  // Codes 3, 9000 and 9998 are encrypted even when the manager is not set to encrypt, while 0 and
  // 1 are not. On an encrypted manager all codes tried here are plain while the connection is
  // being initialized and encrypted afterwards.
  const TCase cases[] = {{3, false, false, true},     {9000, false, false, true}, {9998, false, false, true},
                         {0, false, false, false},    {1, false, false, false},   {2, true, true, false},
                         {5, true, true, false},      {0, true, true, false},     {3, true, true, false},
                         {1, true, false, true},      {0, true, false, true},     {212, true, false, true}};
  TNOXEngineManagerSettings settings(nullptr);
  TTestCommsManager manager(settings);
  // 32 + 40 = 72 is a multiple of 8, so there is no padding and the written body can be compared
  // with the plain one byte for byte.
  const TBytes body = Pattern(40);
  for (const TCase& c : cases) {
    manager.SetEncrypted(c.Encrypted);
    manager.SetInitializingConnection(c.Initializing);
    auto request = Written(manager, c.Code, body);
    EXPECT_EQ(BodyOf(request->WriteStream()) != body, c.Expected) << c.Code;
    auto reader = manager.GetNewRequest();
    Deliver(*request, *reader);
    reader->StartReading();
    EXPECT_EQ(BodyOf(reader->ReadStream()), body) << c.Code;
  }
}

TEST(TNOXCommsMemoryStream, ReceiverRefusesBadHeaders) {
  struct TCase {
    int32_t Aligned, Unaligned, Compression;
    const char16_t* Error;
  };
  // With the limit at 4096, a size is refused when it is below the header's 32, not a multiple of
  // 8 or above the limit. The padded size must also be exactly the used size rounded up: 48 for 40
  // is refused, 4096 for 4089 is taken. Compression may run from 0 to 99.
  const TCase cases[] = {
      {24, 24, 0, MsgStreamSizeInvalid},           {44, 44, 0, MsgStreamSizeInvalid},
      {0x7FFFFFE0, 0x7FFFFFE0, 0, MsgStreamSizeInvalid}, {4104, 4100, 0, MsgStreamSizeInvalid},
      {40, 41, 0, MsgStreamSizeInvalid},           {48, 40, 0, MsgStreamSizeInvalid},
      {40, 31, 0, MsgStreamSizeInvalid},           {-8, -8, 0, MsgStreamSizeInvalid},
      {40, 33, 100, MsgStreamCompressionInvalid},  {40, 33, -1, MsgStreamCompressionInvalid},
      {4096, 4089, 99, nullptr},                   {32, 32, 0, nullptr},
  };
  TNOXEngineManagerSettings settings(nullptr);
  TTestCommsManager manager(settings);
  manager.SetMaxMessageSize(4096);
  TNOXCommsMemoryStream stream(&manager);
  for (const TCase& c : cases) {
    stream.Reset();
    stream.SetPosition(0);
    // Writes the valid signature first, so a refusal can only come from the numbers that follow.
    stream.SaveSignature();
    stream.WriteInteger(c.Aligned);
    stream.WriteInteger(c.Unaligned);
    stream.WriteInteger(c.Compression);
    stream.WriteInteger(7);
    String error;
    try {
      stream.ReadHeader();
    } catch (const ENOXCommsException& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error ? String(c.Error) : String()) << c.Aligned << "/" << c.Unaligned << "/" << c.Compression;
    // The size stays 32 for accepted headers too, even for the one that announces 4096 bytes:
    // ReadHeader checks the numbers and leaves the growing to a later step.
    EXPECT_EQ(stream.Size(), 32) << "nothing is allocated from the header";
  }
}

TEST(TNOXCommsMemoryStream, OnlyTheConfiguredSignatureIsAccepted) {
  TNOXEngineManagerSettings builtIn(nullptr), custom(nullptr), other(nullptr);
  custom.SetSignature(u"our own");
  other.SetSignature(u"someone else");
  TTestCommsManager builtInSender(builtIn), customSender(custom), otherSender(other);
  TTestCommsManager receiver(custom);
  auto reader = receiver.GetNewRequest();
  for (TTestCommsManager* sender : {&builtInSender, &otherSender}) {
    auto request = Written(*sender, 1, {1, 2, 3});
    try {
      Deliver(*request, *reader);
      ADD_FAILURE() << "accepted";
    } catch (const ENOXCommsException& e) {
      EXPECT_EQ(e.Message(), MsgStreamSignatureInvalid);
    }
  }
  auto request = Written(customSender, 1, {1, 2, 3});
  // This uses the same reader that has refused two messages, so a refusal must leave it usable. An
  // exception here would fail the test.
  Deliver(*request, *reader);
}

TEST(TNOXCommsManager, SendsAndReceivesInChunks) {
  TCommsPair pair;
  // With an interval of 0 no report is held back, which makes the exact list of reports below
  // predictable.
  pair.Client.SendProgress().SetInterval(0);
  pair.Server.ReceiveProgress().SetInterval(0);
  // 204,800 bytes and the header make 204,832, as nothing is compressed by default. That is three
  // full chunks, 196,608 bytes, and a short fourth one.
  const TBytes body = Pattern(200 * 1024);
  auto request = Written(pair.Client, 42, body);
  const int32_t size = request->WriteStream().Size();
  std::unique_ptr<TNOXCommsRequest> received;
  {
    // Sending and receiving run side by side. A message of this size may not fit the socket
    // buffers, and Send would then wait for a reader that had not started yet.
    TPeer sender([&] { pair.Client.Send(*request); });
    received = pair.ServerReceive();
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Stream().Code(), 42);
  EXPECT_EQ(BodyOf(received->ReadStream()), body);
  // Start, one report per chunk of 65,536 bytes, finish.
  EXPECT_EQ(pair.Client.SendReports, (std::vector<int64_t>{0, 65536, 131072, 196608, size, size}));
  EXPECT_TRUE(pair.Client.Errors.empty());
  EXPECT_TRUE(pair.Server.Errors.empty());
}

TEST(TNOXCommsManager, AcceptsAHeaderSentByteByByte) {
  TCommsPair pair;
  auto request = Written(pair.Client, 7, Pattern(100));
  TNOXCommsMemoryStream& out = request->WriteStream();
  std::unique_ptr<TNOXCommsRequest> received;
  {
    TPeer sender([&] {
      out.SetPosition(0);
      // The pauses make it likely that the header arrives in many small pieces, so the receiver
      // has to gather all 32 bytes before checking them. The rest then goes out in one call.
      for (int i = 0; i < CommsHeaderSize; ++i) {
        pair.Sockets.Client.SendStream(out, 1, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      pair.Sockets.Client.SendStream(out, out.Available(), 1000);
    });
    received = pair.ServerReceive();
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Stream().Code(), 7);
  EXPECT_EQ(BodyOf(received->ReadStream()), Pattern(100));
}

// Receives on the server and returns what DoError was told; the receive must fail.
String ServerReceiveError(TCommsPair& Pair) {
  std::unique_ptr<TNOXCommsRequest> request;
  bool stay = true;
  try {
    Pair.Server.Receive(request, stay);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(Pair.Server.Errors.size(), 1u);
    EXPECT_FALSE(request) << "a pooled request goes back on failure";
    return e.Message();
  }
  return String();
}

TEST(TNOXCommsManager, PeerStoppingEarlyIsAnError) {
  // The peer closes after 20 header bytes, or after the header and part of the body.
  for (const auto& [sent, error] : {std::pair{20, MsgStreamSignatureNotReceived}, std::pair{60, MsgStreamReceiveError}}) {
    TCommsPair pair;
    auto request = Written(pair.Client, 7, Pattern(100));
    request->WriteStream().SetPosition(0);
    // The whole message is 136 bytes. 20 bytes end inside the header, and 60 bytes are the header
    // with 28 bytes of the body, which gives the two different errors.
    pair.Sockets.Client.SendStream(request->WriteStream(), sent, 1000);
    pair.Sockets.Client.Close();
    EXPECT_EQ(ServerReceiveError(pair), error) << sent;
  }
  TCommsPair pair;
  // The signature has to change before the request is written, because it goes into the header at
  // that time. The manager is already open and still uses the new one.
  pair.ClientSettings.SetSignature(u"another");
  auto request = Written(pair.Client, 7, Pattern(10));
  pair.Client.Send(*request);
  EXPECT_EQ(ServerReceiveError(pair), MsgStreamSignatureInvalid);
}

TEST(TNOXCommsManager, TimeOutsAskWhetherToWait) {
  TCommsPair pair;
  pair.Server.SetTimeout(0);  // every wait times out at once
  // The callback agrees to wait after the first and second time-out and declines at the third.
  // Giving up is not an error: Receive returns normally with stay cleared and no request.
  pair.Server.KeepWaiting = [](int32_t Count) { return Count < 3; };
  std::unique_ptr<TNOXCommsRequest> request;
  bool stay = true;
  pair.Server.Receive(request, stay);
  EXPECT_FALSE(stay);
  EXPECT_EQ(pair.Server.Timeouts, 3);
  EXPECT_FALSE(request);
  EXPECT_TRUE(pair.Server.Errors.empty());
}

// The application sets the time-out from its own thread while another thread's receive waits: the
// receive's next wait takes the new value (here one long enough for the message that follows).
TEST(TNOXCommsManager, ATimeOutSetWhileAReceiveWaitsServesItsNextWait) {
  TCommsPair pair;
  pair.Server.SetTimeout(0);
  // With a time-out of 0 the receive keeps asking this callback. The high limit keeps it from
  // giving up during the 50 ms before the setter changes the value.
  pair.Server.KeepWaiting = [](int32_t Count) { return Count < 10000000; };
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.Server.SetTimeout(PatientWait / 1000);
    // This gap leaves the receive time to begin a wait with the new time-out before the message is
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pair.Client.Send(*Written(pair.Client, 7, Pattern(10)));
  });
  std::unique_ptr<TNOXCommsRequest> request = pair.ServerReceive();
  // The thread is joined before the assertion, since a fatal assertion returns at once and
  // destroying a joinable thread ends the process.
  setter.join();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Stream().Code(), 7);
  EXPECT_EQ(pair.Server.Timeout(), PatientWait / 1000);
}

// The application sets the compression level from its own thread while another thread writes
// requests: each request takes one level whole and arrives intact.
TEST(TNOXCommsManager, ACompressionLevelSetWhileRequestsAreWrittenServesTheNextRequest) {
  TCommsPair pair;
  std::thread setter([&] {
    for (int32_t Level = 0; Level <= 9; ++Level) pair.Client.SetCompression(Level);
  });
  for (int32_t I = 0; I < 10; ++I) {
    // The level may change between any two requests. Each message carries the level it was written
    // with in its header, so the server can read it whatever the client is set to by then.
    pair.Client.Send(*Written(pair.Client, 7, Pattern(1000)));
    std::unique_ptr<TNOXCommsRequest> request = pair.ServerReceive();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Stream().Code(), 7);
  }
  setter.join();
  EXPECT_EQ(pair.Client.Compression(), 9);
}

TEST(TNOXCommsManager, SendToAClosedPeerReportsTheSocketError) {
  TCommsPair pair;
  pair.Sockets.Server->Close();
  auto request = Written(pair.Client, 1, Pattern(1 << 20));
  String failure;
  // The first sends to a closed peer can still succeed, because the system only buffers the data.
  // The error appears once the peer's refusal has come back, hence the repeated attempts.
  for (int i = 0; i < 50 && failure.empty(); ++i) {
    try {
      pair.Client.Send(*request);
    } catch (const Exception& e) {
      failure = e.Message();
    }
  }
  EXPECT_NE(failure.find(u"on API 'send'"), String::npos) << ToUtf8(failure);
  // After the failed send the client's socket must also know that it is no longer connected.
  EXPECT_FALSE(pair.Sockets.Client.Connected());
}

TEST(TNOXCommsManager, InflatingStopsAtTheMessageLimit) {
  TCommsPair pair;
  pair.Client.SetCompression(9);
  pair.Server.SetMaxMessageSize(1 << 20);
  auto request = Written(pair.Client, 1, TBytes(10 << 20));
  // Ten megabytes of zeros shrink to less than the limit of 1 MB. The message therefore passes the
  // size check on arrival, and only inflating it can exceed the limit.
  ASSERT_LT(request->WriteStream().Size(), 1 << 20);
  std::unique_ptr<TNOXCommsRequest> received;
  bool stay = true;
  {
    TPeer sender([&] { pair.Client.Send(*request); });
    pair.Server.Receive(received, stay);
  }
  ASSERT_TRUE(received);
  try {
    received->StartReading();
    ADD_FAILURE() << "inflated past the limit";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrUncompress);
  }
  // The limit has to stop the buffer from growing, not just be noticed after the whole body was
  // inflated.
  EXPECT_LE(received->ReadStream().Capacity(), 1 << 20);
}

TEST(TNOXCommsManager, MessageAboveTheLimitIsRefusedBeforeItsBody) {
  TCommsPair pair;
  pair.Server.SetMaxMessageSize(64 * 1024);
  auto request = Written(pair.Client, 1, Pattern(100 * 1024));
  pair.Client.Send(*request);
  // The header announces more than 64 KB, so the receive fails on the size alone.
  EXPECT_EQ(ServerReceiveError(pair), MsgStreamSizeInvalid);
}

TEST(TNOXCommsTrace, RecordAndReports) {
  TNOXCommsTrace trace;
  trace.DateTime = 63'000'000'000'000;
  trace.ElapsedTime = 5;
  trace.Compression = 61;
  trace.FunctionCode = 212;
  trace.ResultCode = 0;
  trace.Size = 40;
  trace.Info = u"abc";
  EXPECT_EQ(trace.FunctionName(), u"Next Row");
  TNOXMemoryStream stream;
  trace.Save(stream);
  // The saved size is fixed here, so a change to the stored fields shows up at once.
  EXPECT_EQ(stream.Size(), 38);
  stream.SetPosition(0);
  TNOXCommsTrace loaded;
  loaded.Load(stream);
  EXPECT_TRUE(loaded.Compare(trace));
  EXPECT_EQ(loaded.Info, u"abc");
  loaded.Info = u"other";
  // Compare leaves Info out: another text still counts as equal, while another Size does not.
  EXPECT_TRUE(loaded.Compare(trace));
  loaded.Size = 41;
  EXPECT_FALSE(loaded.Compare(trace));

  TNOXEngineManagerSettings settings(nullptr);
  TTestCommsManager manager(settings);
  auto request = Written(manager, 212, Pattern(8));
  manager.TraceRequest(*request, u"cursor 1");
  auto reply = Written(manager, 0, Pattern(8));
  // No connection is used: the written reply is copied into its own read stream and then read as
  // if it had been received.
  reply->ReadStream().Assign(reply->WriteStream());
  reply->StartReading();
  manager.TraceReply(*reply, u"");
  ASSERT_EQ(manager.Traces.size(), 2u);
  // A request's trace has no result yet and holds -1. Its size is 32 + 8 = 40.
  EXPECT_EQ(manager.Traces[0].FunctionCode, 212);
  EXPECT_EQ(manager.Traces[0].ResultCode, -1);
  EXPECT_EQ(manager.Traces[0].Size, 40);
  EXPECT_EQ(manager.Traces[0].Info, u"cursor 1");
  // The reply's own code is 0, which is traced as its result. The function code 212 comes from the
  // request traced before it, so TraceRequest has to run first.
  EXPECT_EQ(manager.Traces[1].FunctionCode, 212);
  EXPECT_EQ(manager.Traces[1].ResultCode, 0);
  EXPECT_GT(manager.Traces[1].DateTime, 0);
}

}  // namespace
}  // namespace nox
