// The ZEPServer program under a burst of bare connects: a client that has sent its handshake
// before the burst is never dropped to make room, and logs in afterwards.
#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "noxremote.h"
#include "served_fixture.h"

namespace zep {
namespace {

using testing_support::TServedConfiguration;
using testing_support::TServerChild;
using testing_support::TSilentConnection;

// A remote session to the served configuration, open (its handshake answered) but not logged in.
std::unique_ptr<nox::TNOXRemoteSessionManager> OpenedSession(const TServedConfiguration& Served,
                                                             const nox::String& Name) {
  auto Session = std::make_unique<nox::TNOXRemoteSessionManager>(&Served.Engine(), false);
  Session->SetAddress(u"127.0.0.1");
  Session->SetPort(Served.Port());
  Session->SetPing(false);
  Session->SetTimeout(60);
  Session->Open(u"flood:" + nox::IntegerToStr(int32_t(getpid())), Name, u"bare-connect burst test");
  return Session;
}

// Returns once the server has closed a connection from Source that sent 32 bytes that are no
// message (refused at the accept or closed by its thread): the server accepts connections in their
// order, so every connection made before this one has been accepted or refused. False after 30 s.
bool ServerTookConnectionsBefore(const char* Source, int32_t Port) {
  const int Handle = testing_support::ConnectFrom(Source, Port);
  if (Handle < 0) return false;
  const char Garbage[32] = {};
  bool Closed = send(Handle, Garbage, sizeof Garbage, MSG_NOSIGNAL) < 0;
  pollfd Wait{Handle, POLLIN, 0};
  char Byte = 0;
  while (!Closed && poll(&Wait, 1, 30000) > 0) Closed = recv(Handle, &Byte, 1, 0) <= 0;
  close(Handle);
  return Closed;
}

TEST(ServerFlood, AClientMidLoginOutlastsABurstOfBareConnects) {
  TServedConfiguration Served;
  std::unique_ptr<TServerChild> Server = Served.StartServer();
  ASSERT_TRUE(Server->WaitReady()) << Server->Stderr();
  auto Early = OpenedSession(Served, u"Early");
  // 160 connects that never send a byte, from ten other addresses (16 each, as many as one
  // address may have waiting): far more than may wait for their login.
  std::vector<std::unique_ptr<TSilentConnection>> Burst;
  for (int32_t i = 0; i < 160; ++i)
    Burst.push_back(std::make_unique<TSilentConnection>(("127.0.4." + std::to_string(1 + i % 10)).c_str(), Served.Port()));
  ASSERT_TRUE(ServerTookConnectionsBefore("127.0.5.1", Served.Port()));
  EXPECT_NO_THROW(Early->Login(u"Administrator", Served.AdministratorPassword()));
  Burst.clear();
  Server->Signal(SIGTERM);
  EXPECT_EQ(Server->WaitExit(std::chrono::seconds(10)), 0) << Server->Stderr();
}

}  // namespace
}  // namespace zep
