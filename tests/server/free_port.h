// Loopback TCP ports of a test's own: one for a test's server to listen on, and one held where a
// connection is refused. The first is taken below the system's range of ephemeral ports, so that
// no outgoing connection of a test running beside it (the load test's clients, say) can be handed
// the port between the probe and the server's bind.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace zep::testing_support {

// True when a listener could bind Port on 127.0.0.1 now (Port 0: any); Port gets the bound port.
inline bool ProbeLoopbackPort(int& Port) {
  const int Probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Probe < 0) return false;
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(uint16_t(Port));
  socklen_t Size = sizeof(Address);
  const bool Bound = bind(Probe, reinterpret_cast<sockaddr*>(&Address), Size) == 0 &&
                     getsockname(Probe, reinterpret_cast<sockaddr*>(&Address), &Size) == 0;
  close(Probe);
  if (Bound) Port = ntohs(Address.sin_port);
  return Bound;
}

// A port on 127.0.0.1 that was free a moment ago and that the system does not hand to outgoing
// connections (0 when none is found). Where the ephemeral range leaves no room below it, the
// system's own choice for a listener on port 0 is taken.
inline int FreeLoopbackPort() {
  int EphemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> EphemeralLow;
  constexpr int Lowest = 10000;
  if (EphemeralLow - Lowest >= 1000) {
    std::mt19937 Random{std::random_device{}()};
    std::uniform_int_distribution<int> Pick(Lowest, EphemeralLow - 1);
    for (int Try = 0; Try < 200; ++Try) {
      int Port = Pick(Random);
      if (ProbeLoopbackPort(Port)) return Port;
    }
  }
  int Port = 0;
  return ProbeLoopbackPort(Port) ? Port : 0;
}

// A port on 127.0.0.1 held bound, but not listening, while the object lives: a connection to it is
// refused at once, and no other socket can take the port meanwhile (Port() is 0 when none was bound).
class TRefusingPort {
public:
  TRefusingPort() : FSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof(Address);
    if (FSocket >= 0 && bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Size) == 0 &&
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Size) == 0)
      FPort = ntohs(Address.sin_port);
  }
  ~TRefusingPort() {
    if (FSocket >= 0) close(FSocket);
  }
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;
  int Port() const { return FPort; }

private:
  int FSocket;
  int FPort = 0;
};

}  // namespace zep::testing_support
