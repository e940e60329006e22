// Connections to a test's server made from other loopback addresses (127.x.y.z, bound before the
// connect), so that the server sees clients of several addresses; and one such connection that
// never sends a byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zep::testing_support {

// A TCP connection to 127.0.0.1:Port made from the loopback address Source (dotted, e.g.
// "127.0.0.2"); -1 when it cannot be made.
inline int ConnectFrom(const char* Source, int32_t Port) {
  const int Handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Handle < 0) return -1;
  sockaddr_in Local{}, Remote{};
  Local.sin_family = Remote.sin_family = AF_INET;
  Remote.sin_port = htons(uint16_t(Port));
  const int One = 1;
  if (inet_pton(AF_INET, Source, &Local.sin_addr) == 1 && inet_pton(AF_INET, "127.0.0.1", &Remote.sin_addr) == 1 &&
      bind(Handle, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)) == 0 &&
      connect(Handle, reinterpret_cast<sockaddr*>(&Remote), sizeof(Remote)) == 0 &&
      setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One)) == 0)
    return Handle;
  close(Handle);
  return -1;
}

// A connection from a loopback address that never sends a byte; closed with the object.
class TSilentConnection {
public:
  TSilentConnection(const char* Source, int32_t Port) : FHandle(ConnectFrom(Source, Port)) {}
  ~TSilentConnection() {
    if (FHandle >= 0) close(FHandle);
  }
  TSilentConnection(const TSilentConnection&) = delete;
  TSilentConnection& operator=(const TSilentConnection&) = delete;
  bool Connected() const { return FHandle >= 0; }
  // Whether the server has closed it (or it never connected), without waiting.
  bool Closed() const {
    char Byte = 0;
    const ssize_t Got = FHandle < 0 ? 0 : recv(FHandle, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return Got == 0 || (Got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

private:
  int FHandle;
};

}  // namespace zep::testing_support
