// The server socket component: pooled client threads, bursts of connects, stopping while threads
// are busy or blocked, restarting on the same port, the accept filter and the connection cap.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "noxerror.h"
#include "noxstream.h"
#include "remote_fixtures.h"

namespace nox {
namespace {

using namespace nox::test;

// What the test's connection threads do with a connection.
struct TServerBehaviour {
  // Answers every byte received with the byte plus one until the peer closes.
  std::atomic<bool> Echo{true};
  // Holds each connection until Released.
  std::atomic<bool> Hold{false};
  // Sends one 16 MB message with a time-out of 1 s.
  std::atomic<bool> Flood{false};
  std::atomic<bool> Flooding{false};
  std::mutex Lock;
  std::condition_variable Changed;
  bool Released = false;
  std::atomic<int32_t> Started{0};
  // Connections whose RunConnection has taken the behaviour.
  std::atomic<int32_t> Serving{0};
  std::atomic<int32_t> Ended{0};

  void Release() {
    std::lock_guard lock(Lock);
    Released = true;
    Changed.notify_all();
  }
};

class TTestClientThread : public TNOXServerClientThread {
public:
  TTestClientThread(TNOXServerSocketWrapper* Server, TServerBehaviour& Behaviour)
      : TNOXServerClientThread(Server), FBehaviour(Behaviour) {}
  ~TTestClientThread() override { TerminateAndWait(); }

protected:
  void RunConnection() override {
    // A connection keeps the behaviour it started with.
    const bool hold = FBehaviour.Hold, flood = FBehaviour.Flood, echo = FBehaviour.Echo;
    ++FBehaviour.Serving;
    if (hold) {
      std::unique_lock lock(FBehaviour.Lock);
      for (int i = 0; i < 1000 && !FBehaviour.Released && !Terminated(); ++i) {
        FBehaviour.Changed.wait_for(lock, std::chrono::milliseconds(10));
      }
    }
    if (flood) SendLargeMessage();
    if (echo) EchoBytes();
  }

private:
  void SendLargeMessage() {
    TNOXEngineManagerSettings settings(nullptr);
    TTestCommsManager comms(settings);
    comms.SetTimeout(1);
    comms.Open(ClientSocketWrapper());
    std::unique_ptr<TNOXCommsRequest> request = comms.GetNewRequest();
    request->StartWriting(1);
    request->WriteStream().SetSize(16 << 20);
    request->FinishWriting();
    FBehaviour.Flooding = true;
    comms.Send(*request);
  }

  void EchoBytes() {
    TNOXSocketWrapper& wrapper = *ClientSocketWrapper();
    TNOXMemoryStream stream;
    for (int i = 0; i < 100 && !Terminated(); ++i) {
      if (!wrapper.WaitForData(PatientWait)) return;
      stream.SetSize(1);
      stream.SetPosition(0);
      if (wrapper.ReceiveStream(stream, 1) <= 0) return;
      stream.Memory()[0] = uint8_t(stream.Memory()[0] + 1);
      stream.SetPosition(0);
      wrapper.SendStream(stream, 1, PatientWait);
    }
  }

  TServerBehaviour& FBehaviour;
};

// A server component on an ephemeral loopback port whose threads behave as Behaviour says.
struct TTestServer {
  TServerBehaviour Behaviour;
  TNOXServerSocket Server;

  TTestServer() {
    TNOXServerSocketWrapper& wrapper = Server.SocketWrapper();
    wrapper.OnGetThread = [this](TNOXServerSocketWrapper& Sender, std::unique_ptr<TNOXServerClientThread>& Thread) {
      Thread = std::make_unique<TTestClientThread>(&Sender, Behaviour);
    };
    wrapper.OnThreadStart = [this](TNOXServerSocketWrapper&, TNOXServerClientThread&) { ++Behaviour.Started; };
    wrapper.OnThreadEnd = [this](TNOXServerSocketWrapper& Sender, TNOXServerClientThread&) {
      Sender.IdleThreads();  // a stop must not hold the idle stack's lock while threads end
      ++Behaviour.Ended;
    };
    Server.SetAddress(Loopback);
  }

  int32_t Listen(int32_t Port = 0) {
    Server.SetPort(Port);
    Server.Open();
    return Server.SocketWrapper().LocalPort();
  }
};

// Sends one byte and returns the answer; -1 when none came.
int32_t Ping(TNOXSocketWrapper& Client, uint8_t Value) {
  TNOXMemoryStream stream;
  stream.WriteByte(Value);
  stream.SetPosition(0);
  Client.SendStream(stream, 1, PatientWait);
  stream.SetPosition(0);
  if (!Client.WaitForData(PatientWait) || Client.ReceiveStream(stream, 1) != 1) return -1;
  return stream.Memory()[0];
}

int NoDelayOf(int Handle) {
  int value = -1;
  socklen_t length = sizeof value;
  getsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &value, &length);
  return value;
}

std::unique_ptr<TNOXClientSocketWrapper> Connect(int32_t Port) {
  auto client = std::make_unique<TNOXClientSocketWrapper>();
  client->Open(u"", Loopback, u"", Port, PatientWait, true);
  return client;
}

TEST(TNOXServerSocket, ServesAndCountsConnections) {
  TTestServer test;
  std::vector<String> events;
  test.Server.OnListen = [&](void*, TNOXSocketWrapper&) { events.push_back(u"listen"); };
  test.Server.OnAccept = [&](void*, TNOXSocketWrapper&) { events.push_back(u"accept"); };
  test.Server.SocketWrapper().OnClientDisconnect = [&](void*, TNOXSocketWrapper&) { events.push_back(u"gone"); };
  // Both ends send small messages at once (else a message of two pieces waits for a delayed ACK).
  std::atomic<int> serverNoDelay{-1};
  test.Server.SocketWrapper().OnClientConnect = [&](void*, TNOXSocketWrapper& Socket) {
    serverNoDelay = NoDelayOf(Socket.Socket());
  };
  const int32_t port = test.Listen();
  EXPECT_TRUE(test.Server.Opened());
  auto client = Connect(port);
  EXPECT_EQ(Ping(*client, 41), 42);
  EXPECT_EQ(serverNoDelay.load(), 1);
  EXPECT_EQ(test.Server.SocketWrapper().ActiveConnections(), 1);
  EXPECT_EQ(test.Server.SocketWrapper().ActiveThreads(), 1);
  client->Close();
  TNOXServerSocketWrapper& wrapper = test.Server.SocketWrapper();
  EXPECT_TRUE(WaitUntil([&] { return wrapper.ActiveThreads() == 0 && wrapper.ActiveConnections() == 0; }));
  EXPECT_EQ(wrapper.IdleThreads(), 1);
  test.Server.Close();
  EXPECT_FALSE(test.Server.Opened());
  EXPECT_EQ(wrapper.IdleThreads(), 0);
  EXPECT_EQ(test.Behaviour.Ended.load(), 1);
  EXPECT_EQ(events, (std::vector<String>{u"listen", u"accept", u"gone"}));
}

TEST(TNOXServerSocket, KeepsTenIdleThreadsAndEndsTheEleventh) {
  TTestServer test;
  test.Behaviour.Hold = true;
  test.Behaviour.Echo = false;
  const int32_t port = test.Listen();
  TNOXServerSocketWrapper& wrapper = test.Server.SocketWrapper();
  std::vector<std::unique_ptr<TNOXClientSocketWrapper>> clients;
  for (int i = 0; i < 11; ++i) clients.push_back(Connect(port));
  ASSERT_TRUE(WaitUntil([&] { return wrapper.ActiveThreads() == 11; }));
  test.Behaviour.Release();
  ASSERT_TRUE(WaitUntil([&] { return wrapper.ActiveThreads() == 0 && test.Behaviour.Ended.load() == 1; }));
  EXPECT_EQ(wrapper.IdleThreads(), 10);
  EXPECT_EQ(test.Behaviour.Started.load(), 11);
  // The next connection goes to a cached thread and is served.
  test.Behaviour.Echo = true;
  test.Behaviour.Hold = false;
  auto client = Connect(port);
  EXPECT_EQ(Ping(*client, 1), 2);
  EXPECT_EQ(test.Behaviour.Started.load(), 11);
}

TEST(TNOXServerSocket, ServesABurstOfSixtyFourConnects) {
  TTestServer test;
  // The accept thread holds the first connection until all have connected: the listen queue
  // alone must take the burst (a small one drops connects into retries a second apart).
  std::atomic<bool> allConnected{false};
  test.Server.SocketWrapper().OnAcceptFilter = [&](TNOXServerSocketWrapper&, const String&) {
    WaitUntil([&] { return allConnected.load(); });
    return true;
  };
  const int32_t port = test.Listen();
  std::vector<std::unique_ptr<TNOXClientSocketWrapper>> clients;
  for (int i = 0; i < 64; ++i) {
    auto client = std::make_unique<TNOXClientSocketWrapper>();
    const String failure = SocketFailure([&] { client->Open(u"", Loopback, u"", port, 3000, true); });
    if (!failure.empty()) allConnected = true;  // the accept thread need not wait for the rest
    ASSERT_EQ(failure, u"") << i;
    clients.push_back(std::move(client));
  }
  allConnected = true;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(Ping(*clients[i], uint8_t(i)), i + 1) << i;
  clients.clear();
  TNOXServerSocketWrapper& wrapper = test.Server.SocketWrapper();
  EXPECT_TRUE(WaitUntil([&] { return wrapper.ActiveThreads() == 0 && wrapper.IdleThreads() == 10; }));
  test.Server.Close();
  EXPECT_EQ(test.Behaviour.Ended.load(), test.Behaviour.Started.load());
}

TEST(TNOXServerSocket, StopEndsBusyAndBlockedThreads) {
  // One thread waits for a release that never comes, one sends a large message to a client that
  // never reads: a stop ends both within the send time-out and a second.
  TTestServer test;
  test.Behaviour.Hold = true;
  test.Behaviour.Echo = false;
  TNOXServerSocketWrapper& wrapper = test.Server.SocketWrapper();
  const int32_t port = test.Listen();
  auto holder = Connect(port);
  ASSERT_TRUE(WaitUntil([&] { return test.Behaviour.Serving.load() == 1; }));
  test.Behaviour.Hold = false;
  test.Behaviour.Flood = true;
  auto sleeper = Connect(port);
  ASSERT_TRUE(WaitUntil([&] { return test.Behaviour.Flooding.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the send fills the buffers and waits
  const auto start = std::chrono::steady_clock::now();
  test.Server.Close();
  EXPECT_LT(ElapsedMs(start), 2000);
  EXPECT_EQ(wrapper.ActiveThreads(), 0);
  EXPECT_EQ(wrapper.IdleThreads(), 0);
  EXPECT_EQ(test.Behaviour.Ended.load(), 2);
  // The holding client sees its connection closed.
  ASSERT_TRUE(holder->WaitForData(PatientWait));
  TNOXMemoryStream in;
  in.SetSize(1);
  EXPECT_EQ(holder->ReceiveStream(in, 1), 0);
}

TEST(TNOXServerSocket, ListensAgainAtOnceOnTheSamePort) {
  TTestServer test;
  const int32_t port = test.Listen();
  auto old = Connect(port);
  EXPECT_EQ(Ping(*old, 7), 8);
  // The server closes its side first, so that connection lingers on this port (TIME_WAIT).
  test.Server.Close();
  old->Close();
  EXPECT_EQ(test.Listen(port), port);
  auto client = Connect(port);
  EXPECT_EQ(Ping(*client, 9), 10);
}

TEST(TNOXServerSocket, FilterAndCapRefuseBeforeAThreadIsTaken) {
  TTestServer test;
  TNOXServerSocketWrapper& wrapper = test.Server.SocketWrapper();
  std::atomic<bool> admit{false};
  std::vector<String> seen;
  std::mutex seenLock;
  wrapper.OnAcceptFilter = [&](TNOXServerSocketWrapper&, const String& Peer) {
    std::lock_guard lock(seenLock);
    seen.push_back(Peer);
    return admit.load();
  };
  const int32_t port = test.Listen();
  auto refused = Connect(port);
  ASSERT_TRUE(refused->WaitForData(PatientWait));
  TNOXMemoryStream in;
  in.SetSize(1);
  EXPECT_LE(refused->ReceiveStream(in, 1), 0);  // closed by the server at once
  EXPECT_EQ(test.Behaviour.Started.load(), 0);
  {
    std::lock_guard lock(seenLock);
    EXPECT_EQ(seen, (std::vector<String>{Loopback}));
  }

  admit = true;
  wrapper.SetMaxConnections(1);
  auto first = Connect(port);
  EXPECT_EQ(Ping(*first, 3), 4);
  auto second = Connect(port);
  ASSERT_TRUE(second->WaitForData(PatientWait));
  in.SetPosition(0);
  EXPECT_LE(second->ReceiveStream(in, 1), 0);
  EXPECT_EQ(wrapper.ActiveConnections(), 1);
}

TEST(TNOXServerSocket, AFilterThatFailsClosesTheConnection) {
  TTestServer test;
  std::atomic<int32_t> calls{0};
  test.Server.SocketWrapper().OnAcceptFilter = [&](TNOXServerSocketWrapper&, const String&) {
    if (++calls == 1) throw Exception(u"filter failed");
    return true;
  };
  const int32_t port = test.Listen();
  auto failed = Connect(port);
  ASSERT_TRUE(failed->WaitForData(PatientWait)) << "the accepted handle was left open";
  TNOXMemoryStream in;
  in.SetSize(1);
  EXPECT_LE(failed->ReceiveStream(in, 1), 0);
  auto served = Connect(port);
  EXPECT_EQ(Ping(*served, 5), 6);
}

}  // namespace
}  // namespace nox
