// The socket components: connection settings as properties, opening and closing, and the
// wrappers' events passed on.
#include "noxerror.h"
#include "noxsocket.h"

namespace nox {

// ---- TNOXCustomSocket ----

void TNOXCustomSocket::SetOpened(bool Value) {
  // Nothing happens when the wanted state equals Opened(), so SetSocketOpen runs only for a
  // change.
  if (Value != Opened()) SetSocketOpen(Value);
}

void TNOXCustomSocket::CheckClosed() const {
  if (Opened()) throw ENOXSocketException(MsgSocketOpen);
}

void TNOXCustomSocket::SetText(String& Field, const String& Value) {
  // An equal value returns before CheckClosed, so assigning the current text is accepted while the
  // socket is open; only a real change raises ENOXSocketException.
  if (Value == Field) return;
  CheckClosed();
  Field = Value;
}

void TNOXCustomSocket::SetAddress(const String& Value) { SetText(FAddress, Value); }

void TNOXCustomSocket::SetHost(const String& Value) { SetText(FHost, Value); }

void TNOXCustomSocket::SetService(const String& Value) { SetText(FService, Value); }

void TNOXCustomSocket::SetPort(int32_t Value) {
  if (Value == FPort) return;
  CheckClosed();
  FPort = Value;
}

void TNOXCustomSocket::SetConnectTimeout(int32_t Value) {
  if (Value == FConnectTimeout) return;
  CheckClosed();
  FConnectTimeout = Value;
}

void TNOXCustomSocket::DoSocketEvent(TNOXSocketWrapper& Socket, TNOXSocketEvent SocketEvent) {
  switch (SocketEvent) {
    case seConnecting:
      if (OnConnecting) OnConnecting(this, Socket);
      break;
    case seConnect:
      // The flag changes before the handler runs, so an OnConnect handler that reads it sees the
      // new state. seDisconnect and seListen keep the same order.
      FOpened.store(true);
      if (OnConnect) OnConnect(this, Socket);
      break;
    case seDisconnect:
      FOpened.store(false);
      if (OnDisconnect) OnDisconnect(this, Socket);
      break;
    case seListen:
      FOpened.store(true);
      if (OnListen) OnListen(this, Socket);
      break;
    case seAccept:
      if (OnAccept) OnAccept(this, Socket);
      break;
  }
}

void TNOXCustomSocket::DoError(TNOXSocketWrapper& Socket, TNOXSocketError Error, int32_t& ErrorCode) {
  if (OnError) OnError(Socket, Socket, Error, ErrorCode);
}

void TNOXCustomSocket::HookWrapper(TNOXSocketWrapper& Wrapper) {
  // Both lambdas capture this, so the wrapper must not raise events into a component that is being
  // destroyed; both destructors clear them.
  Wrapper.OnSocketEvent = [this](TNOXSocketWrapper&, TNOXSocketWrapper& Socket, TNOXSocketEvent SocketEvent) {
    DoSocketEvent(Socket, SocketEvent);
  };
  Wrapper.OnErrorEvent = [this](TNOXSocketWrapper&, TNOXSocketWrapper& Socket, TNOXSocketError Error,
                                int32_t& ErrorCode) { DoError(Socket, Error, ErrorCode); };
}

// ---- TNOXClientSocket ----

TNOXClientSocket::TNOXClientSocket() : FSocketWrapper(std::make_unique<TNOXClientSocketWrapper>(-1)) {
  HookWrapper(*FSocketWrapper);
}

TNOXClientSocket::~TNOXClientSocket() {
  // The wrapper member is destroyed after this body. With its handlers cleared, an event raised
  // meanwhile cannot call into a half-destroyed component.
  FSocketWrapper->OnSocketEvent = nullptr;
  FSocketWrapper->OnErrorEvent = nullptr;
}

void TNOXClientSocket::SetSocketOpen(bool) {
  // The wrapper's own connection state, not the argument, picks between closing and opening.
  if (FSocketWrapper->Connected()) {
    FSocketWrapper->Disconnect();
  } else {
    FSocketWrapper->Open(Host(), Address(), Service(), Port(), ConnectTimeout(), true);
  }
}

// ---- TNOXServerSocket ----

TNOXServerSocket::TNOXServerSocket() : FSocketWrapper(std::make_unique<TNOXServerSocketWrapper>(-1)) {
  // Up to 10 idle client threads wait for reuse; one that finishes while 10 are idle ends instead,
  // unless the server is stopping.
  FSocketWrapper->SetThreadCacheSize(10);
  HookWrapper(*FSocketWrapper);
}

TNOXServerSocket::~TNOXServerSocket() {
  try {
    // The handlers are cleared only after Close, so events raised while closing still reach this
    // component.
    Close();
  } catch (...) {
    // A destructor must not raise; the socket is closed as far as it could be.
  }
  FSocketWrapper->OnSocketEvent = nullptr;
  FSocketWrapper->OnErrorEvent = nullptr;
}

void TNOXServerSocket::SetSocketOpen(bool Value) {
  if (Value) {
    FSocketWrapper->Listen(Host(), Address(), Service(), Port(), true);
  } else {
    FSocketWrapper->Disconnect();
  }
}

}  // namespace nox
