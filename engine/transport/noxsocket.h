// The socket layer of client/server access: blocking IPv4 TCP connections with time-outs.
//
// Three levels:
//   - TNOXSocketWrapper: one socket handle with its address, a lock, connect with a time-out,
//     listen, accept, and send/receive between the socket and an engine memory stream;
//   - TNOXServerSocketWrapper: a listening wrapper with an accept thread that hands each accepted
//     connection to a pooled TNOXServerClientThread (idle threads are cached up to ThreadCacheSize);
//   - TNOXClientSocket and TNOXServerSocket: components that keep the connection settings and
//     forward the wrappers' events.
//
// Every socket is IPv4 (getaddrinfo, inet_pton), close-on-exec, and sends with MSG_NOSIGNAL. A
// thread blocked in a call of a wrapper is woken by shutdown() before the handle is closed, so a
// disconnect from another thread never waits for a peer. Sends wait at most their time-out.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "noxcommon.h"
#include "noxdefs.h"
#include "noxhandles.h"
#include "noxthread.h"

namespace nox {

class TNOXMemoryStream;
class TNOXServerClientThread;
class TNOXServerSocketWrapper;
class TNOXSocketWrapper;

enum TNOXSocketEvent : int32_t { seConnecting = 0, seConnect = 1, seDisconnect = 2, seListen = 3, seAccept = 4 };
enum TNOXSocketError : int32_t { eeGeneral = 0, eeSend = 1, eeReceive = 2, eeConnect = 3, eeDisconnect = 4, eeAccept = 5 };

// A failing socket call or a misuse of a socket; carries only its message.
class ENOXSocketException : public Exception {
public:
  explicit ENOXSocketException(String Msg) : Exception(std::move(Msg)) {}
};

// Raises ENOXSocketException "Socket error: <text> (<code>), on API '<Api>'" for an errno value.
[[noreturn]] void RaiseSocketError(int32_t ErrorCode, const char* Api);

using TNOXSocketEventEvent =
    std::function<void(TNOXSocketWrapper& Sender, TNOXSocketWrapper& SocketWrapper, TNOXSocketEvent SocketEvent)>;
using TNOXSocketErrorEvent = std::function<void(TNOXSocketWrapper& Sender, TNOXSocketWrapper& SocketWrapper,
                                                TNOXSocketError Error, int32_t& ErrorCode)>;
using TNOXGetSocketWrapperEvent =
    std::function<void(TNOXServerSocketWrapper& Sender, int Socket, std::unique_ptr<TNOXSocketWrapper>& ClientSocket)>;
using TNOXGetThreadEvent =
    std::function<void(TNOXServerSocketWrapper& Sender, std::unique_ptr<TNOXServerClientThread>& SocketThread)>;
using TNOXSocketNotifyEvent = std::function<void(void* Sender, TNOXSocketWrapper& Socket)>;
using TNOXThreadNotifyEvent = std::function<void(TNOXServerSocketWrapper& Sender, TNOXServerClientThread& Thread)>;
// Decides from the peer's dotted address whether an accepted connection is served.
using TNOXAcceptFilterEvent = std::function<bool(TNOXServerSocketWrapper& Sender, const String& PeerAddress)>;

// How long a send waits for the peer to take bytes unless the caller says otherwise (ms).
inline constexpr int32_t DefaultSendTimeout = 60000;

// One socket handle. Send, receive, disconnect and the address readers are serialised by a
// re-entrant lock; connect and accept run without it.
class TNOXSocketWrapper : public TNOXHandleObject {
public:
  // Wraps an existing handle (Connected) or none (-1).
  explicit TNOXSocketWrapper(int ASocket = -1);
  // Closes the handle; errors are swallowed.
  ~TNOXSocketWrapper() override;
  TNOXSocketWrapper(const TNOXSocketWrapper&) = delete;
  TNOXSocketWrapper& operator=(const TNOXSocketWrapper&) = delete;

  // Connects to Name (a host name, which wins) or Address (dotted IPv4) at Service (a name, which
  // wins) or Port, waiting at most Timeout ms. Raises when connected, when no address is given or
  // it cannot be resolved, and when the connect fails; the handle is then closed again.
  void Open(const String& Name, const String& Address, const String& Service, int32_t Port, int32_t Timeout,
            bool NoDelay);
  // Starts a non-blocking connect to Addr and waits for it (WaitForConnect); Connected afterwards.
  virtual void Connect(int32_t Timeout, bool NoDelay);
  // Waits up to Timeout ms for a started connect; raises ETIMEDOUT or the socket's own error on
  // API "connect".
  void WaitForConnect(int32_t Timeout);
  // Binds to the resolved address (any interface without Name and Address) with SO_REUSEADDR and
  // listens with the system's largest backlog. Raises when connected or on failure (handle closed).
  virtual void Listen(const String& Name, const String& Address, const String& Service, int32_t Port,
                      bool NoDelay);
  // Waits for and accepts one connection; the new handle (close-on-exec), or -1 with LastErrorCode.
  virtual int Accept();
  // Wakes blocked calls (shutdown), then under the lock reports seDisconnect and closes the handle;
  // nothing without a handle.
  virtual void Disconnect();
  void Close() { Disconnect(); }

  // Sends Count bytes (cut to Stream's Available) of Stream from its Position, waiting at most
  // Timeout ms in all (negative: without limit); advances Position by the count sent and returns
  // it. 0 without a call when not connected. On failure (also a time-out) reports the error
  // event, disconnects and raises on API "send" unless the handler cleared the code (-1).
  int32_t SendStream(TNOXMemoryStream& Stream, int32_t Count, int32_t Timeout = DefaultSendTimeout);
  // Receives at most Count bytes (cut to Stream's Size - Position) into Stream at its Position in
  // one call; advances Position and returns the count, 0 when the peer closed or when not
  // connected. Failures as SendStream, on API "recv". With DontWait the call returns
  // NothingWaiting at once when no byte has arrived.
  int32_t ReceiveStream(TNOXMemoryStream& Stream, int32_t Count, bool DontWait = false);
  static constexpr int32_t NothingWaiting = -2;
  // True when data (or the peer's close) arrives within Timeout ms (negative: without limit);
  // False on time-out or without a connection.
  bool WaitForData(int32_t Timeout);
  // Whether the peer has closed the connection or it failed, without waiting or taking any data;
  // True without a handle.
  bool PeerClosed();

  // The first IPv4 address of a host name (network order); raises when it has none.
  static in_addr_t LookupName(const String& Name);
  // The port of a TCP service name in host order; 0 when it is unknown.
  static int32_t LookupService(const String& Service);

  // Address readers; empty text or -1/0 without a socket (RemoteHost raises when getpeername fails).
  String LocalHost();
  String LocalAddress();
  int32_t LocalPort();
  String RemoteHost();
  String RemoteAddress();
  int32_t RemotePort();

  bool Connected() const { return FConnected.load(); }
  // The handle; -1 when none.
  int Socket() const { return FSocket.load(); }
  sockaddr_in Addr();
  int32_t LastErrorCode() const { return FLastErrorCode.load(); }

  TNOXSocketEventEvent OnSocketEvent;
  TNOXSocketErrorEvent OnErrorEvent;

protected:
  // Fires OnSocketEvent with this wrapper as Sender.
  virtual void DoSocketEvent(TNOXSocketWrapper& SocketWrapper, TNOXSocketEvent SocketEvent);
  // Fires OnErrorEvent with this wrapper as Sender and SocketWrapper; the handler may change the code.
  virtual void DoErrorEvent(TNOXSocketError Error, int32_t& ErrorCode);
  // Creates the stream socket (close-on-exec) and keeps it; raises "Cannot create new socket".
  void CreateSocket();
  // Resolves Name or Address and Service or Port into Addr; raises "No socket address specified"
  // when AddressRequired and neither is given.
  void ResolveAddress(const String& Name, const String& Address, const String& Service, int32_t Port,
                      bool AddressRequired);
  // Sets TCP_NODELAY on Handle (API "setsockopt").
  static void SetNoDelay(int Handle);
  // shutdown() of the handle, so that a thread blocked in it returns; the handle stays open.
  void WakeBlockedCalls();
  void SetConnected(bool Value) { FConnected.store(Value); }

  TNOXCriticalSection FSocketLock;

private:
  // Records Error's code, asks the error event, disconnects and raises unless the code was cleared.
  int32_t FailTransfer(TNOXSocketError Error, int32_t ErrorCode, const char* Api);
  // Closes the handle (under FHandleLock) and forgets it; raises on API "close".
  void CloseHandle();

  std::atomic<int> FSocket;
  std::atomic<bool> FConnected;
  sockaddr_in FAddr{};
  std::atomic<int32_t> FLastErrorCode{0};
  // Guards changes of FSocket against a concurrent shutdown(), which never waits for FSocketLock.
  std::mutex FHandleLock;
};

// The client side of a connection.
class TNOXClientSocketWrapper : public TNOXSocketWrapper {
public:
  using TNOXSocketWrapper::TNOXSocketWrapper;
};

// A connection accepted by a server wrapper.
class TNOXServerClientSocketWrapper : public TNOXSocketWrapper {
public:
  TNOXServerClientSocketWrapper(int ASocket, TNOXServerSocketWrapper* ServerSocketWrapperToUse)
      : TNOXSocketWrapper(ASocket), FServerSocketWrapper(ServerSocketWrapperToUse) {}
  TNOXServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

private:
  TNOXServerSocketWrapper* FServerSocketWrapper;
};

// Calls the server wrapper's Accept until terminated.
class TNOXServerAcceptThread : public TNOXThread {
public:
  explicit TNOXServerAcceptThread(TNOXServerSocketWrapper* ServerSocketWrapperToUse);
  ~TNOXServerAcceptThread() override;

protected:
  void Execute() override;

private:
  TNOXServerSocketWrapper* FServerSocketWrapper;
};

// A pooled thread that serves one accepted connection at a time and sleeps on its event between
// connections. The database server derives its connection thread from it and fills RunConnection.
class TNOXServerClientThread : public TNOXThread {
public:
  explicit TNOXServerClientThread(TNOXServerSocketWrapper* ServerSocketWrapperToUse);
  // Terminates and waits for the thread, then frees its wrapper.
  ~TNOXServerClientThread() override;

  // Sets the terminated flag, closes a connected client wrapper (waking a blocked call) and
  // signals the event.
  void Terminate() override;
  TNOXSocketWrapper* ClientSocketWrapper() const { return FClientSocketWrapper.get(); }
  TNOXServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

protected:
  void Execute() override;
  // Serves the connection of ClientSocketWrapper; empty here.
  virtual void RunConnection() {}
  // The client wrapper's events: seConnect and seDisconnect count the server's connections.
  virtual void DoSocketEvent(TNOXSocketEvent SocketEvent);
  virtual void DoSocketError(TNOXSocketError Error, int32_t& ErrorCode);

private:
  friend class TNOXServerSocketWrapper;
  // Takes over Wrapper for the next connection (the previous one is freed) and hooks its events.
  void AssignConnection(std::unique_ptr<TNOXSocketWrapper> Wrapper);
  void Wake() { FEvent.Signal(); }

  std::unique_ptr<TNOXSocketWrapper> FClientSocketWrapper;
  TNOXServerSocketWrapper* FServerSocketWrapper;
  TNOXEvent FEvent;
};

// A listening wrapper with its accept thread and its pool of client threads.
class TNOXServerSocketWrapper : public TNOXSocketWrapper {
public:
  explicit TNOXServerSocketWrapper(int ASocket = -1);
  // Disconnects (stopping every thread); errors are swallowed.
  ~TNOXServerSocketWrapper() override;

  // The base Listen, then starts the accept thread.
  void Listen(const String& Name, const String& Address, const String& Service, int32_t Port,
              bool NoDelay) override;
  // -1 at once while disconnecting. Otherwise accepts one connection and, unless the accept
  // filter or the connection cap refuses it (closed at once, also when the filter raises), gives
  // it a client wrapper, reports seAccept and DoClientConnect, and hands it to a pooled client
  // thread. Backs off 100 ms when the process is out of descriptors or memory.
  int Accept() override;
  // Stops the accept thread, closes the listening socket, terminates every serving thread and
  // waits for it, then ends and frees every cached thread. Blocks until all have ended, so it must
  // not run on one of this server's own threads.
  void Disconnect() override;

  int32_t ActiveConnections() const { return FNumConnections.load(); }
  int32_t ActiveThreads();
  int32_t IdleThreads() const { return FThreadStack.Count(); }
  int32_t ThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize.store(Value); }
  // The most connections served at once; 0 = no limit. A connection beyond it is closed at once.
  int32_t MaxConnections() const { return FMaxConnections.load(); }
  void SetMaxConnections(int32_t Value) { FMaxConnections.store(Value); }

  // Set these before Listen: the accept thread reads them.
  TNOXGetSocketWrapperEvent OnGetSocketWrapper;
  TNOXGetThreadEvent OnGetThread;
  TNOXThreadNotifyEvent OnThreadStart;
  TNOXThreadNotifyEvent OnThreadEnd;
  TNOXSocketNotifyEvent OnClientConnect;
  TNOXSocketNotifyEvent OnClientDisconnect;
  TNOXSocketErrorEvent OnClientError;
  TNOXAcceptFilterEvent OnAcceptFilter;

protected:
  // A new client thread of the server's kind (not started).
  virtual std::unique_ptr<TNOXServerClientThread> CreateClientThread();
  virtual void DoThreadEnd(TNOXServerClientThread& Thread);
  virtual void DoThreadStart(TNOXServerClientThread& Thread);
  // The wrapper of an accepted handle: OnGetSocketWrapper's, else a TNOXServerClientSocketWrapper.
  virtual std::unique_ptr<TNOXSocketWrapper> GetClientSocketWrapper(int Socket);
  // Hands Wrapper to an idle thread, OnGetThread's or a new one, registers it as serving and wakes it.
  virtual void GetClientThread(std::unique_ptr<TNOXSocketWrapper> Wrapper);
  virtual void DoClientConnect(TNOXSocketWrapper& Socket);
  virtual void DoClientDisconnect(TNOXSocketWrapper& Socket);
  virtual void DoClientError(TNOXSocketWrapper& Socket, TNOXSocketError Error, int32_t& ErrorCode);

private:
  friend class TNOXServerClientThread;
  // A thread whose connection ended: back to the idle stack while disconnecting or while the stack
  // holds fewer than ThreadCacheSize threads, otherwise terminated and kept for joining.
  void UnregisterThread(TNOXServerClientThread* Thread);
  // True when the accept filter and the connection cap let Socket be served.
  bool AcceptPeer(int Socket);
  // A thread for the next connection: an idle live one, OnGetThread's or a new started one.
  std::unique_ptr<TNOXServerClientThread> TakeThread();
  // Joins and frees the threads that ended for good.
  void ReapEndedThreads();
  // A copy of the list of serving threads, taken under the read lock.
  std::vector<TNOXServerClientThread*> ServingThreads();

  std::atomic<int32_t> FThreadCacheSize{64};
  std::atomic<int32_t> FMaxConnections{0};
  std::atomic<int32_t> FNumConnections{0};
  TNOXThreadStack FThreadStack;
  TNOXReadWriteSection FThreadsSection;  // guards FThreads and FNumThreads
  // The threads serving a connection; the registry owns them while they are registered.
  TNOXHandleObjects FThreads{4096, false};
  int32_t FNumThreads = 0;
  std::atomic<bool> FDisconnecting{false};
  bool FNoDelay = false;
  std::unique_ptr<TNOXServerAcceptThread> FDataServerAcceptThread;
  std::mutex FEndedLock;  // guards FEndedThreads
  std::vector<std::unique_ptr<TNOXServerClientThread>> FEndedThreads;
  std::mutex FStopLock;  // one Disconnect at a time
};

// The settings and events a socket component shares.
class TNOXCustomSocket {
public:
  virtual ~TNOXCustomSocket() = default;

  bool Opened() const { return FOpened.load(); }
  // A different value calls SetSocketOpen.
  void SetOpened(bool Value);
  void Open() { SetOpened(true); }
  void Close() { SetOpened(false); }
  // The setters do nothing for the same value and raise "Cannot perform this operation when the
  // socket is open" while open.
  const String& Address() const { return FAddress; }
  void SetAddress(const String& Value);
  const String& Host() const { return FHost; }
  void SetHost(const String& Value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  const String& Service() const { return FService; }
  void SetService(const String& Value);
  // Milliseconds a connect may take (default 15,000).
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t Value);

  TNOXSocketNotifyEvent OnConnect;
  TNOXSocketNotifyEvent OnConnecting;
  TNOXSocketNotifyEvent OnDisconnect;
  TNOXSocketNotifyEvent OnListen;
  TNOXSocketNotifyEvent OnAccept;
  TNOXSocketErrorEvent OnError;

protected:
  virtual void SetSocketOpen(bool Value) = 0;
  // seConnecting fires OnConnecting, seConnect opens and fires OnConnect, seDisconnect closes and
  // fires OnDisconnect, seListen opens and fires OnListen, seAccept fires OnAccept.
  virtual void DoSocketEvent(TNOXSocketWrapper& Socket, TNOXSocketEvent SocketEvent);
  virtual void DoError(TNOXSocketWrapper& Socket, TNOXSocketError Error, int32_t& ErrorCode);
  // Hooks Wrapper's events to this component.
  void HookWrapper(TNOXSocketWrapper& Wrapper);

private:
  void CheckClosed() const;
  void SetText(String& Field, const String& Value);

  std::atomic<bool> FOpened{false};
  int32_t FPort = 0;
  String FAddress;
  String FHost;
  String FService;
  int32_t FConnectTimeout = 15000;
};

// A client connection component; connects with TCP_NODELAY.
class TNOXClientSocket : public TNOXCustomSocket {
public:
  TNOXClientSocket();
  ~TNOXClientSocket() override;
  TNOXClientSocketWrapper& SocketWrapper() { return *FSocketWrapper; }

protected:
  void SetSocketOpen(bool Value) override;

private:
  std::unique_ptr<TNOXClientSocketWrapper> FSocketWrapper;
};

// A listening component with pooled client threads (ThreadCacheSize 10); listens with TCP_NODELAY,
// which its accepted connections share.
class TNOXServerSocket : public TNOXCustomSocket {
public:
  TNOXServerSocket();
  // Closes the component first (stopping every thread).
  ~TNOXServerSocket() override;
  TNOXServerSocketWrapper& SocketWrapper() { return *FSocketWrapper; }
  int32_t ThreadCacheSize() const { return FSocketWrapper->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t Value) { FSocketWrapper->SetThreadCacheSize(Value); }

protected:
  void SetSocketOpen(bool Value) override;

private:
  std::unique_ptr<TNOXServerSocketWrapper> FSocketWrapper;
};

}  // namespace nox
