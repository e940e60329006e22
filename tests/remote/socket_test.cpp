// The socket wrapper and the client component on 127.0.0.1: connect failures and time-outs,
// address checks, transfers to peers that are gone or never read, and waking blocked calls.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "noxerror.h"
#include "noxstream.h"
#include "remote_fixtures.h"

namespace nox {
namespace {

using namespace nox::test;

// A loopback port on which nothing listens.
int32_t ClosedPort() {
  TNOXSocketWrapper probe;
  // Port 0 makes the kernel pick a free port. It has to be read before Close, since a wrapper
  // without a socket reports -1.
  probe.Listen(u"", Loopback, u"", 0, false);
  const int32_t port = probe.LocalPort();
  probe.Close();
  return port;
}

TEST(TNOXClientSocket, RefusedConnectLeavesNoHandle) {
  TNOXClientSocket client;
  client.SetAddress(Loopback);
  client.SetPort(ClosedPort());
  // 111 is Linux's ECONNREFUSED. The whole text is compared, so the number, the wording and the
  // API name are all fixed here.
  EXPECT_EQ(SocketFailure([&] { client.Open(); }), u"Socket error: Connection refused (111), on API 'connect'");
  EXPECT_EQ(client.SocketWrapper().Socket(), -1);
  EXPECT_FALSE(client.SocketWrapper().Connected());
  EXPECT_FALSE(client.Opened());
}

TEST(TNOXClientSocket, AddressMustBeGivenAndValid) {
  TNOXClientSocket client;
  client.SetPort(ClosedPort());
  EXPECT_EQ(SocketFailure([&] { client.Open(); }), u"No socket address specified");
  // A malformed address must not silently become another machine (or this one).
  for (const char16_t* address : {u"127.0.0.256", u"127.1", u"localhost", u"1.2.3.4.5"}) {
    client.SetAddress(address);
    EXPECT_EQ(SocketFailure([&] { client.Open(); }), u"Socket error: Invalid argument (22), on API 'inet_pton'")
        << ToUtf8(address);
    EXPECT_EQ(client.SocketWrapper().Socket(), -1);
  }
}

TEST(TNOXClientSocket, SettingsAreFixedWhileOpen) {
  TNOXSocketWrapper listener;
  // Nothing accepts on this listener. The kernel completes the handshake from the listen queue, so
  // the client's Open still succeeds.
  listener.Listen(u"", Loopback, u"", 0, false);
  TNOXClientSocket client;
  std::vector<TNOXSocketEvent> events;
  client.OnConnecting = [&](void*, TNOXSocketWrapper&) { events.push_back(seConnecting); };
  client.OnConnect = [&](void*, TNOXSocketWrapper&) { events.push_back(seConnect); };
  client.OnDisconnect = [&](void*, TNOXSocketWrapper&) { events.push_back(seDisconnect); };
  client.SetAddress(Loopback);
  client.SetPort(listener.LocalPort());
  client.Open();
  EXPECT_TRUE(client.Opened());
  // Starts at 0 so that a failing getsockopt cannot pass the check below.
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  getsockopt(client.SocketWrapper().Socket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
  EXPECT_EQ(noDelay, 1);
  client.SetPort(listener.LocalPort());  // the same value changes nothing
  EXPECT_EQ(SocketFailure([&] { client.SetPort(1); }), u"Cannot perform this operation when the socket is open");
  EXPECT_EQ(SocketFailure([&] { client.SetAddress(u"127.0.0.2"); }),
            u"Cannot perform this operation when the socket is open");
  EXPECT_EQ(SocketFailure([&] { client.SocketWrapper().Open(u"", Loopback, u"", 1, 100, false); }),
            u"Socket already open");
  client.Close();
  EXPECT_FALSE(client.Opened());
  // The exact list also shows that the refused changes and the refused second Open fired none of
  // these events.
  EXPECT_EQ(events, (std::vector<TNOXSocketEvent>{seConnecting, seConnect, seDisconnect}));
  EXPECT_EQ(SocketFailure([&] { listener.Listen(u"", Loopback, u"", 0, false); }), u"Cannot listen on an open socket");
}

TEST(TNOXClientSocket, ConnectTimesOutAgainstAFullAcceptQueue) {
  // A listener that never accepts, with the smallest queue, filled by connects of its own: the
  // kernel then drops further SYNs and a connect can only time out.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from the initialiser, so the kernel assigns a port; getsockname below
  // writes it back into address.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // On Linux a backlog of 0 still lets one finished connection queue, so the first filler can
  // succeed and a later one times out.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int32_t port = ntohs(address.sin_port);
  // Connects succeed until the queue is full; the first that times out shows it is.
  std::vector<std::unique_ptr<TNOXSocketWrapper>> fillers;
  for (int i = 0; i < 8; ++i) {
    auto filler = std::make_unique<TNOXSocketWrapper>();
    // Only the connect that finds the queue full costs the 1000 ms; those before it return at
    // once.
    const String failure = SocketFailure([&] { filler->Open(u"", Loopback, u"", port, 1000, false); });
    fillers.push_back(std::move(filler));
    if (!failure.empty()) break;
  }

  TNOXClientSocket client;
  client.SetAddress(Loopback);
  client.SetPort(port);
  client.SetConnectTimeout(2500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SocketFailure([&] { client.Open(); }), u"Socket error: Connection timed out (110), on API 'connect'");
  // Only a lower bound is checked: an Open that gave up early, say after the fillers' 1000 ms,
  // would fail here.
  EXPECT_GE(ElapsedMs(start), 2500);
  EXPECT_EQ(client.SocketWrapper().Socket(), -1);
  // This is a plain descriptor that no wrapper owns, so it is closed by hand.
  close(listener);
}

TEST(TNOXSocketWrapper, TransfersNeedAConnection) {
  TNOXSocketWrapper wrapper;
  TNOXMemoryStream stream;
  stream.WriteInteger(7);
  stream.SetPosition(0);
  // Without a connection both transfers return 0 rather than raise, and they leave the stream's
  // position and size as they were.
  EXPECT_EQ(wrapper.SendStream(stream, 4), 0);
  EXPECT_EQ(wrapper.ReceiveStream(stream, 4), 0);
  EXPECT_FALSE(wrapper.WaitForData(0));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Size(), 4);
  // The two ports use different values for "none": -1 for the local one, 0 for the remote one.
  EXPECT_EQ(wrapper.LocalPort(), -1);
  EXPECT_EQ(wrapper.RemotePort(), 0);
  EXPECT_EQ(wrapper.RemoteAddress(), u"");
}

TEST(TNOXSocketWrapper, ExchangesBytesAndReportsAddresses) {
  TLoopbackPair pair;
  TNOXMemoryStream out;
  out.WriteInteger(0x01020304);
  out.SetPosition(0);
  EXPECT_EQ(pair.Client.SendStream(out, 4), 4);
  EXPECT_EQ(out.Position(), 4);
  TNOXMemoryStream in;
  in.SetSize(8);  // room for more than arrives
  ASSERT_TRUE(pair.Server->WaitForData(PatientWait));
  // A receive returns what has arrived instead of waiting for the full count: 8 asked for, 4 sent,
  // so 4.
  EXPECT_EQ(pair.Server->ReceiveStream(in, 8), 4);
  in.SetPosition(0);
  EXPECT_EQ(in.ReadInteger(), 0x01020304);
  EXPECT_EQ(pair.Server->RemoteAddress(), Loopback);
  EXPECT_EQ(pair.Server->RemotePort(), pair.Client.LocalPort());
  // An accepted connection keeps the listener's port, so the client sees that port as its remote
  // one.
  EXPECT_EQ(pair.Client.RemotePort(), pair.Listener.LocalPort());
  // The peer's close reads as 0 bytes.
  pair.Client.Close();
  // End of stream counts as readable, so the wait returns true and only the receive's 0 tells a
  // close from data.
  ASSERT_TRUE(pair.Server->WaitForData(PatientWait));
  in.SetPosition(0);
  EXPECT_EQ(pair.Server->ReceiveStream(in, 8), 0);
}

TEST(TNOXSocketWrapper, SendToAClosedPeerRaisesWithoutSignal) {
  TLoopbackPair pair;
  pair.Server->Close();
  TNOXMemoryStream out;
  out.SetSize(4096);
  int32_t errors = 0;
  // The handler leaves the code as it is, so the exception still follows. Setting it to 0 would
  // suppress it, as the next test does.
  pair.Client.OnErrorEvent = [&](TNOXSocketWrapper&, TNOXSocketWrapper&, TNOXSocketError error, int32_t&) {
    EXPECT_EQ(error, eeSend);
    ++errors;
  };
  String failure;
  // The first send may still be taken; the peer's reset makes a later one fail (SIGPIPE would end
  // the test program instead).
  for (int i = 0; i < 100 && failure.empty(); ++i) {
    // A send that succeeds moves the position to the end, so each round must rewind to have 4096
    // bytes to offer.
    out.SetPosition(0);
    failure = SocketFailure([&] { pair.Client.SendStream(out, 4096, 1000); });
    if (failure.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only the API name is compared, because the error number depends on timing: a reset connection
  // can give ECONNRESET or EPIPE.
  EXPECT_NE(failure.find(u"on API 'send'"), String::npos) << ToUtf8(failure);
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(pair.Client.Connected());
  EXPECT_EQ(pair.Client.Socket(), -1);
}

TEST(TNOXSocketWrapper, ErrorHandlerCanSwallowAFailure) {
  TLoopbackPair pair;
  pair.Server->Close();
  pair.Client.OnErrorEvent = [](TNOXSocketWrapper&, TNOXSocketWrapper&, TNOXSocketError, int32_t& code) { code = 0; };
  TNOXMemoryStream out;
  out.SetSize(4096);
  int32_t result = 0;
  // No SocketFailure wraps the send here: with the code zeroed it returns -1, and an exception
  // would fail the test.
  for (int i = 0; i < 100 && result != -1; ++i) {
    out.SetPosition(0);
    result = pair.Client.SendStream(out, 4096, 1000);
    if (result != -1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, -1);
  // Swallowing the error hides only the exception; the connection is still given up.
  EXPECT_FALSE(pair.Client.Connected());
}

TEST(TNOXSocketWrapper, SendToAPeerThatNeverReadsTimesOut) {
  TLoopbackPair pair;
  TNOXMemoryStream out;
  out.SetSize(1 << 20);
  String failure;
  // The socket buffers take a few MB; then a send waits its time-out and fails.
  for (int i = 0; i < 512 && failure.empty(); ++i) {
    out.SetPosition(0);
    // One send may take less than it is offered, so the inner loop offers the rest until the
    // megabyte is gone. The 200 ms apply to each call, not to the whole megabyte.
    failure = SocketFailure([&] {
      while (out.Available() > 0) pair.Client.SendStream(out, out.Available(), 200);
    });
  }
  EXPECT_EQ(failure, u"Socket error: Connection timed out (110), on API 'send'");
  EXPECT_FALSE(pair.Client.Connected());
}

TEST(TNOXSocketWrapper, DisconnectWakesABlockedReceive) {
  TLoopbackPair pair;
  // Starts above 0, so the final check passes only if the receive really came back.
  std::atomic<int32_t> result{1};
  std::atomic<bool> started{false};
  {
    TPeer reader([&] {
      TNOXMemoryStream in;
      in.SetSize(16);
      // Set before the receive because a blocked call cannot report itself; the main thread's
      // short sleep covers the gap.
      started = true;
      try {
        // Either way of waking is accepted: a return of 0, or an exception recorded as -1.
        result = pair.Client.ReceiveStream(in, 16);
      } catch (const ENOXSocketException&) {
        result = -1;
      }
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block in recv
    pair.Client.Disconnect();
  }
  EXPECT_LE(result.load(), 0);
  EXPECT_EQ(pair.Client.Socket(), -1);
}

}  // namespace
}  // namespace nox
