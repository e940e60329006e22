// The socket wrapper: one IPv4 TCP socket handle with connect (time-out), listen, accept, and
// send/receive between the socket and an engine memory stream.
#include "noxsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "noxenv.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxsocket_internal.h"
#include "noxstring.h"

namespace nox {

namespace {

// getaddrinfo answers with its own EAI_ codes, which are not errno values, so gai_strerror has to
// word them. Only EAI_SYSTEM means that the real cause is in errno, and that case goes out as an
// ordinary socket error.
[[noreturn]] void RaiseLookupError(int Code, const char* Api) {
  if (Code == EAI_SYSTEM) RaiseSocketError(errno, Api);
  throw ENOXSocketException(FormatMsg(MsgSocketError, {FromUtf8(gai_strerror(Code)), IntegerToStr(Code), FromUtf8(Api)}));
}

String DottedAddress(const in_addr& Address) {
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &Address, text, sizeof text) == nullptr) return String();
  return FromUtf8(text);
}

sockaddr_in EmptyAddress() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  return address;
}

}  // namespace

// The end is fixed once, on a clock that never jumps, so several waits can draw on one budget.
// With a negative Timeout FEnd is never read.
TSocketDeadline::TSocketDeadline(int32_t Timeout)
    : FUnlimited(Timeout < 0), FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(FUnlimited ? 0 : Timeout)) {}

int32_t TSocketDeadline::Left() const {
  if (FUnlimited) return -1;
  // Rounded up, so that 0.4 ms left still waits 1 ms; rounding down would give poll 0 and report
  // the time-out early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(FEnd - std::chrono::steady_clock::now()).count();
  return left > 0 ? int32_t(left) : 0;
}

int PollHandle(int Handle, short Events, const TSocketDeadline& Deadline) {
  pollfd entry{Handle, Events, 0};
  for (;;) {
    // Left is asked again after each interrupting signal: a 500 ms wait interrupted after 200 ms
    // goes on with 300. A result above 0 may also mean an error or hang-up on the handle, so the
    // caller's next call has to tell which.
    const int rc = poll(&entry, 1, Deadline.Left());
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

String PeerAddressText(int Handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(Handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return String();
  return DottedAddress(address.sin_addr);
}

void RaiseSocketError(int32_t ErrorCode, const char* Api) {
  throw ENOXSocketException(
      FormatMsg(MsgSocketError, {GetOSErrorText(ErrorCode), IntegerToStr(ErrorCode), FromUtf8(Api)}));
}

TNOXSocketWrapper::TNOXSocketWrapper(int ASocket) : FSocket(ASocket), FConnected(ASocket != -1), FAddr(EmptyAddress()) {}

TNOXSocketWrapper::~TNOXSocketWrapper() {
  try {
    // Virtual calls no longer reach a derived class from here, so a class that overrides
    // Disconnect and needs its own clean-up must do it in its own destructor.
    TNOXSocketWrapper::Disconnect();
  } catch (...) {
    // Destructors never raise; the handle is gone either way.
  }
}

void TNOXSocketWrapper::DoSocketEvent(TNOXSocketWrapper& SocketWrapper, TNOXSocketEvent SocketEvent) {
  if (OnSocketEvent) OnSocketEvent(*this, SocketWrapper, SocketEvent);
}

void TNOXSocketWrapper::DoErrorEvent(TNOXSocketError Error, int32_t& ErrorCode) {
  if (OnErrorEvent) OnErrorEvent(*this, *this, Error, ErrorCode);
}

void TNOXSocketWrapper::CreateSocket() {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) throw ENOXSocketException(MsgSocketCreate);
  std::lock_guard lock(FHandleLock);
  // Swapped under FHandleLock, so that WakeBlockedCalls cannot shut down a number that has just
  // been closed. With 7 stored and 9 created, 9 is kept and 7 is closed.
  const int stale = FSocket.exchange(handle);
  if (stale != -1) close(stale);
}

void TNOXSocketWrapper::ResolveAddress(const String& Name, const String& Address, const String& Service, int32_t Port,
                                       bool AddressRequired) {
  // Built in a local and stored only at the end: a lookup that fails leaves FAddr as it was, and a
  // slow one does not hold FSocketLock.
  sockaddr_in address = EmptyAddress();
  if (!Name.empty()) {
    address.sin_addr.s_addr = LookupName(Name);
  } else if (!Address.empty()) {
    // Only a full dotted address counts: a malformed one must not turn into "this machine".
    if (inet_pton(AF_INET, ToUtf8(Address).c_str(), &address.sin_addr) != 1) RaiseSocketError(EINVAL, "inet_pton");
  } else if (AddressRequired) {
    throw ENOXSocketException(MsgSocketNoAddress);
  } else {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  const int32_t port = Service.empty() ? Port : LookupService(Service);
  // Checked before the cast to 16 bits, which would quietly turn 70000 into port 4464.
  if (port < 0 || port > 65535) RaiseSocketError(EINVAL, "htons");
  address.sin_port = htons(uint16_t(port));
  TSectionGuard guard(FSocketLock);
  FAddr = address;
}

void TNOXSocketWrapper::SetNoDelay(int Handle) {
  const int one = 1;
  if (setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) RaiseSocketError(errno, "setsockopt");
}

void TNOXSocketWrapper::Open(const String& Name, const String& Address, const String& Service, int32_t Port,
                             int32_t Timeout, bool NoDelay) {
  if (Connected()) throw ENOXSocketException(MsgSocketAlreadyOpen);
  // Outside the try block, because a failure here leaves no new handle to close.
  CreateSocket();
  try {
    ResolveAddress(Name, Address, Service, Port, true);
    Connect(Timeout, NoDelay);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The first failure is the one to report.
    }
    // Passes on the exception caught by the outer handler, since the one from Disconnect has
    // already been dealt with. OnSocketEvent has seen seDisconnect by now, even if seConnecting
    // was never reported.
    throw;
  }
}

void TNOXSocketWrapper::Connect(int32_t Timeout, bool NoDelay) {
  DoSocketEvent(*this, seConnecting);
  const int handle = Socket();
  if (NoDelay) SetNoDelay(handle);
  const sockaddr_in address = Addr();
  const int flags = fcntl(handle, F_GETFL);
  // Non-blocking only for the connect itself, as a blocking one would ignore Timeout.
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) RaiseSocketError(errno, "fcntl");
  const int rc = connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept at once, because the fcntl below may overwrite errno.
  const int error = errno;
  // Back to the old mode before any waiting: ReceiveStream without DontWait relies on a blocking
  // handle.
  if (fcntl(handle, F_SETFL, flags) < 0) RaiseSocketError(errno, "fcntl");
  if (rc != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect. If rc is 0 the connection
    // already stands and no wait is needed.
    if (error != EINPROGRESS) RaiseSocketError(error, "connect");
    WaitForConnect(Timeout);
  }
  SetConnected(true);
  DoSocketEvent(*this, seConnect);
}

void TNOXSocketWrapper::WaitForConnect(int32_t Timeout) {
  const int handle = Socket();
  const int rc = PollHandle(handle, POLLOUT, TSocketDeadline(Timeout));
  if (rc < 0) RaiseSocketError(errno, "connect");
  if (rc == 0) RaiseSocketError(ETIMEDOUT, "connect");
  // Writable only means that the attempt has ended, not that it succeeded. For a refused
  // connection poll returns 1 and SO_ERROR holds ECONNREFUSED.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) RaiseSocketError(errno, "getsockopt");
  if (error != 0) RaiseSocketError(error, "connect");
}

void TNOXSocketWrapper::Listen(const String& Name, const String& Address, const String& Service, int32_t Port,
                               bool NoDelay) {
  if (Connected()) throw ENOXSocketException(MsgSocketListenOpen);
  CreateSocket();
  try {
    ResolveAddress(Name, Address, Service, Port, false);
    const int handle = Socket();
    const int one = 1;
    // A restart on the same port must not wait for the old connections' TIME_WAIT.
    if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) RaiseSocketError(errno, "setsockopt");
    const sockaddr_in address = Addr();
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) RaiseSocketError(errno, "bind");
    if (NoDelay) SetNoDelay(handle);
    // A burst of connects must not overflow the queue into SYN retries of a second or more.
    if (listen(handle, SOMAXCONN) != 0) RaiseSocketError(errno, "listen");
    // For a listening wrapper Connected means "listening"; it is what makes a second Listen raise.
    SetConnected(true);
    DoSocketEvent(*this, seListen);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The failure of the listen itself is the one passed on.
    }
    throw;
  }
}

int TNOXSocketWrapper::Accept() {
  const int handle = accept4(Socket(), nullptr, nullptr, SOCK_CLOEXEC);
  // Not raised but recorded, so the caller has to check for -1 and read LastErrorCode.
  if (handle < 0) FLastErrorCode.store(errno);
  return handle;
}

void TNOXSocketWrapper::WakeBlockedCalls() {
  // FSocketLock would be the wrong lock here, as the blocked thread may be holding it. Keeping
  // FHandleLock across the load and the shutdown stops the number from being closed and reused in
  // between.
  std::lock_guard lock(FHandleLock);
  const int handle = FSocket.load();
  if (handle != -1) shutdown(handle, SHUT_RDWR);
}

void TNOXSocketWrapper::CloseHandle() {
  int handle;
  {
    std::lock_guard lock(FHandleLock);
    // Taken out before it is closed, so no other thread can pick up a number that is already free.
    // The state is reset before close too, so a failing close still leaves the wrapper
    // disconnected.
    handle = FSocket.exchange(-1);
  }
  FAddr = EmptyAddress();
  SetConnected(false);
  if (handle != -1 && close(handle) != 0 && errno != EINTR) RaiseSocketError(errno, "close");
}

void TNOXSocketWrapper::Disconnect() {
  // Must come before the guard: a receive in another thread holds FSocketLock while it blocks, and
  // the guard would wait for the peer to send something.
  WakeBlockedCalls();
  TSectionGuard guard(FSocketLock);
  // Tested under the lock, so of two threads disconnecting together the second finds -1 and
  // reports no second event.
  if (Socket() == -1) return;
  try {
    DoSocketEvent(*this, seDisconnect);
  } catch (...) {
    // A handler that raises must not keep the handle open.
    CloseHandle();
    throw;
  }
  CloseHandle();
}

int32_t TNOXSocketWrapper::FailTransfer(TNOXSocketError Error, int32_t ErrorCode, const char* Api) {
  FLastErrorCode.store(ErrorCode);
  // The handler changes a copy, so LastErrorCode keeps the real code even when the handler sets 0
  // to suppress the exception. The connection is closed in both cases.
  int32_t code = ErrorCode;
  DoErrorEvent(Error, code);
  Disconnect();
  if (code != 0) RaiseSocketError(code, Api);
  return -1;
}

int32_t TNOXSocketWrapper::SendStream(TNOXMemoryStream& Stream, int32_t Count, int32_t Timeout) {
  TSectionGuard guard(FSocketLock);
  if (!Connected()) return 0;
  if (Count > Stream.Available()) Count = Stream.Available();
  if (Count <= 0) return 0;
  const int handle = Socket();
  // One deadline for the whole message: with 1000 ms, a first wait of 700 leaves 300 for all later
  // ones.
  const TSocketDeadline deadline(Timeout);
  int32_t sent = 0;
  // Never blocks in send itself: a peer that stops reading must not hold this lock for ever. The
  // send is tried first and the wait for room comes only when the socket's buffer is full, so a
  // message that fits costs one call.
  while (sent < Count) {
    const ssize_t done =
        send(handle, Stream.Memory() + Stream.Position(), size_t(Count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (done >= 0) {
      // A send may take only part. If 4 of 10 bytes go, Position moves by 4 and the next round
      // offers the other 6.
      Stream.SetPosition(Stream.Position() + done);
      sent += int32_t(done);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailTransfer(eeSend, errno, "send");
    const int ready = PollHandle(handle, POLLOUT, deadline);
    if (ready < 0) return FailTransfer(eeSend, errno, "send");
    // A time-out ends the connection as well, since part of the message may already have been
    // sent.
    if (ready == 0) return FailTransfer(eeSend, ETIMEDOUT, "send");
  }
  return sent;
}

int32_t TNOXSocketWrapper::ReceiveStream(TNOXMemoryStream& Stream, int32_t Count, bool DontWait) {
  TSectionGuard guard(FSocketLock);
  if (!Connected()) return 0;
  const int32_t room = Stream.Size() - Stream.Position();
  if (Count > room) Count = room;
  // A full stream gives 0 too, which looks the same as a close by the peer, so callers should make
  // room first.
  if (Count <= 0) return 0;
  const int handle = Socket();
  for (;;) {
    const ssize_t received = recv(handle, Stream.Memory() + Stream.Position(), size_t(Count), DontWait ? MSG_DONTWAIT : 0);
    if (received >= 0) {
      Stream.SetPosition(Stream.Position() + received);
      // May be fewer than Count; a caller that needs an exact number has to call again.
      return int32_t(received);
    }
    // NothingWaiting (-2) stays distinct from 0 for a closed peer and -1 for a failure whose code
    // was cleared.
    if (DontWait && (errno == EAGAIN || errno == EWOULDBLOCK)) return NothingWaiting;
    if (errno != EINTR) return FailTransfer(eeReceive, errno, "recv");
  }
}

bool TNOXSocketWrapper::WaitForData(int32_t Timeout) {
  TSectionGuard guard(FSocketLock);
  if (!Connected()) return false;
  // Waits with FSocketLock held, so sends from other threads queue behind it; Disconnect still
  // gets through because its shutdown ends the poll.
  const int rc = PollHandle(Socket(), POLLIN, TSocketDeadline(Timeout));
  // Unlike a failed transfer, this neither fires the error event nor disconnects.
  if (rc < 0) RaiseSocketError(errno, "poll");
  return rc > 0;
}

bool TNOXSocketWrapper::PeerClosed() {
  // Under the handle lock only (never held while a call blocks), so that a thread blocked in a
  // receive does not hold this check up, and the handle cannot be closed and reused meanwhile.
  std::lock_guard<std::mutex> guard(FHandleLock);
  const int handle = Socket();
  if (handle < 0) return true;
  char byte = 0;
  const ssize_t got = ::recv(handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // A peeked byte means False even if the peer has closed behind it: unread data comes first.
  if (got >= 0) return got == 0;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

in_addr_t TNOXSocketWrapper::LookupName(const String& Name) {
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(ToUtf8(Name).c_str(), nullptr, &hints, &found);
  if (rc != 0) RaiseLookupError(rc, "getaddrinfo");
  // Copied out before freeaddrinfo releases the list. It is already in network order, so
  // ResolveAddress stores it unconverted.
  const in_addr_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

int32_t TNOXSocketWrapper::LookupService(const String& Service) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  // An unknown name can come back as a zero result with found left null, so both are tested.
  if (getservbyname_r(ToUtf8(Service).c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return 0;
  }
  return ntohs(uint16_t(found->s_port));
}

sockaddr_in TNOXSocketWrapper::Addr() {
  TSectionGuard guard(FSocketLock);
  return FAddr;
}

String TNOXSocketWrapper::LocalHost() {
  TSectionGuard guard(FSocketLock);
  if (Socket() == -1) return String();
  char name[256];
  if (gethostname(name, sizeof name) != 0) return String();
  // gethostname need not end a truncated name with a zero.
  name[sizeof name - 1] = 0;
  return FromUtf8(name);
}

String TNOXSocketWrapper::LocalAddress() {
  TSectionGuard guard(FSocketLock);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (Socket() == -1 || getsockname(Socket(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return String();
  return DottedAddress(address.sin_addr);
}

int32_t TNOXSocketWrapper::LocalPort() {
  TSectionGuard guard(FSocketLock);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Asks the system rather than FAddr, so after a Listen on port 0 this gives the port actually
  // assigned.
  if (Socket() == -1 || getsockname(Socket(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

String TNOXSocketWrapper::RemoteHost() {
  TSectionGuard guard(FSocketLock);
  if (!Connected()) return String();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getpeername(Socket(), reinterpret_cast<sockaddr*>(&address), &length) != 0) RaiseSocketError(errno, "getpeername");
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail, giving empty text instead of the dotted
  // address. The lookup runs under FSocketLock and can hold up other calls.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    return String();
  }
  return FromUtf8(host);
}

String TNOXSocketWrapper::RemoteAddress() {
  TSectionGuard guard(FSocketLock);
  return Connected() ? PeerAddressText(Socket()) : String();
}

int32_t TNOXSocketWrapper::RemotePort() {
  TSectionGuard guard(FSocketLock);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // No connection gives 0 here, whereas LocalPort gives -1.
  if (!Connected() || getpeername(Socket(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace nox
