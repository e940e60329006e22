// The server side of the socket layer: the listening wrapper, its accept thread and its pool of
// client threads.
//
// Ownership of a client thread: the idle stack while it waits for a connection, the FThreads
// registry while it serves one, FEndedThreads once it was terminated for good (until joined). A
// thread moves between them under FThreadsSection, so a disconnect always finds every thread and
// joins it; no thread frees itself.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "noxenv.h"
#include "noxsocket.h"
#include "noxsocket_internal.h"

namespace nox {

namespace {

// Spin back-off of the thread registry's reader/writer lock (ms).
constexpr int32_t kThreadsWaitTime = 1;
// The pause after an accept failure that would repeat at once (out of descriptors or memory).
constexpr uint32_t kAcceptBackoff = 100;

void CloseRefused(int Handle) {
  shutdown(Handle, SHUT_RDWR);
  close(Handle);
}

}  // namespace

// ---- TNOXServerAcceptThread ----

TNOXServerAcceptThread::TNOXServerAcceptThread(TNOXServerSocketWrapper* ServerSocketWrapperToUse)
    : TNOXThread(tpLower), FServerSocketWrapper(ServerSocketWrapperToUse) {}

TNOXServerAcceptThread::~TNOXServerAcceptThread() {
  try {
    TerminateAndWait();
  } catch (...) {
    // A destructor must not raise; the thread has ended or cannot be waited for.
  }
}

void TNOXServerAcceptThread::Execute() {
  while (!Terminated()) {
    try {
      FServerSocketWrapper->Accept();
    } catch (...) {
      // A connection that could not be handed over is closed; the listener goes on.
      if (!Terminated()) SleepMilliseconds(kAcceptBackoff);
    }
  }
}

// ---- TNOXServerClientThread ----

TNOXServerClientThread::TNOXServerClientThread(TNOXServerSocketWrapper* ServerSocketWrapperToUse)
    : TNOXThread(tpLower), FServerSocketWrapper(ServerSocketWrapperToUse) {}

TNOXServerClientThread::~TNOXServerClientThread() {
  try {
    TerminateAndWait();
  } catch (...) {
    // A destructor must not raise; the thread has ended or cannot be waited for.
  }
  if (FClientSocketWrapper) {
    FClientSocketWrapper->OnSocketEvent = nullptr;
    FClientSocketWrapper->OnErrorEvent = nullptr;
  }
}

void TNOXServerClientThread::Terminate() {
  TNOXThread::Terminate();
  if (FClientSocketWrapper && FClientSocketWrapper->Connected()) {
    try {
      FClientSocketWrapper->Disconnect();
    } catch (...) {
      // The thread ends whether or not the close reported an error.
    }
  }
  FEvent.Signal();
}

void TNOXServerClientThread::AssignConnection(std::unique_ptr<TNOXSocketWrapper> Wrapper) {
  FClientSocketWrapper = std::move(Wrapper);
  FClientSocketWrapper->OnSocketEvent = [this](TNOXSocketWrapper&, TNOXSocketWrapper&, TNOXSocketEvent SocketEvent) {
    DoSocketEvent(SocketEvent);
  };
  FClientSocketWrapper->OnErrorEvent = [this](TNOXSocketWrapper&, TNOXSocketWrapper&, TNOXSocketError Error,
                                              int32_t& ErrorCode) { DoSocketError(Error, ErrorCode); };
}

void TNOXServerClientThread::Execute() {
  FServerSocketWrapper->DoThreadStart(*this);
  struct TEndReport {
    TNOXServerClientThread* Thread;
    ~TEndReport() {
      try {
        Thread->FServerSocketWrapper->DoThreadEnd(*Thread);
      } catch (...) {
        // The end report runs from a destructor: the thread ends whatever its handler raised.
      }
    }
  } endReport{this};
  while (!Terminated()) {
    FEvent.WaitFor(TNOXEvent::Infinite);
    if (Terminated()) break;
    try {
      RunConnection();
    } catch (...) {
      // The connection is over; the thread stays sound for the next one.
    }
    try {
      FClientSocketWrapper->Close();
    } catch (...) {
      // The connection is over either way; the thread goes back to the idle stack.
    }
    FServerSocketWrapper->UnregisterThread(this);
  }
}

void TNOXServerClientThread::DoSocketEvent(TNOXSocketEvent SocketEvent) {
  TNOXServerSocketWrapper& server = *FServerSocketWrapper;
  if (SocketEvent == seConnect) {
    server.FNumConnections.fetch_add(1);
    server.DoClientConnect(*FClientSocketWrapper);
  } else if (SocketEvent == seDisconnect) {
    server.FNumConnections.fetch_sub(1);
    server.DoClientDisconnect(*FClientSocketWrapper);
  }
}

void TNOXServerClientThread::DoSocketError(TNOXSocketError Error, int32_t& ErrorCode) {
  FServerSocketWrapper->DoClientError(*FClientSocketWrapper, Error, ErrorCode);
}

// ---- TNOXServerSocketWrapper ----

TNOXServerSocketWrapper::TNOXServerSocketWrapper(int ASocket) : TNOXSocketWrapper(ASocket) {}

TNOXServerSocketWrapper::~TNOXServerSocketWrapper() {
  try {
    TNOXServerSocketWrapper::Disconnect();
  } catch (...) {
    // A destructor must not raise; the listener is shut down as far as it could be.
  }
}

void TNOXServerSocketWrapper::Listen(const String& Name, const String& Address, const String& Service, int32_t Port,
                                     bool NoDelay) {
  FNoDelay = NoDelay;
  TNOXSocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  if (!Connected()) return;
  try {
    FDataServerAcceptThread = std::make_unique<TNOXServerAcceptThread>(this);
    FDataServerAcceptThread->Start();
  } catch (...) {
    FDataServerAcceptThread.reset();
    TNOXSocketWrapper::Disconnect();
    throw;
  }
}

bool TNOXServerSocketWrapper::AcceptPeer(int Socket) {
  const int32_t cap = MaxConnections();
  if (cap > 0 && ActiveConnections() >= cap) return false;
  return !OnAcceptFilter || OnAcceptFilter(*this, PeerAddressText(Socket));
}

int TNOXServerSocketWrapper::Accept() {
  if (FDisconnecting.load()) return -1;
  const int handle = TNOXSocketWrapper::Accept();
  ReapEndedThreads();
  if (handle == -1) {
    const int32_t error = LastErrorCode();
    // Out of descriptors or memory, accept fails again at once: pause instead of spinning.
    if (error != EINTR && error != ECONNABORTED && !FDisconnecting.load()) SleepMilliseconds(kAcceptBackoff);
    return -1;
  }
  bool admitted;
  try {
    admitted = AcceptPeer(handle);
  } catch (...) {
    // No wrapper owns the handle yet: a failing filter must not leave the peer connected.
    CloseRefused(handle);
    throw;
  }
  if (!admitted) {
    CloseRefused(handle);
    return -1;
  }
  if (FNoDelay) {
    try {
      SetNoDelay(handle);
    } catch (...) {
      // A peer that already reset the connection is noticed by its thread.
    }
  }
  std::unique_ptr<TNOXSocketWrapper> wrapper = GetClientSocketWrapper(handle);
  DoSocketEvent(*wrapper, seAccept);
  FNumConnections.fetch_add(1);
  try {
    DoClientConnect(*wrapper);
    GetClientThread(std::move(wrapper));
  } catch (...) {
    FNumConnections.fetch_sub(1);
    throw;
  }
  return handle;
}

std::unique_ptr<TNOXSocketWrapper> TNOXServerSocketWrapper::GetClientSocketWrapper(int Socket) {
  std::unique_ptr<TNOXSocketWrapper> wrapper;
  if (OnGetSocketWrapper) OnGetSocketWrapper(*this, Socket, wrapper);
  if (!wrapper) wrapper = std::make_unique<TNOXServerClientSocketWrapper>(Socket, this);
  return wrapper;
}

std::unique_ptr<TNOXServerClientThread> TNOXServerSocketWrapper::CreateClientThread() {
  return std::make_unique<TNOXServerClientThread>(this);
}

std::unique_ptr<TNOXServerClientThread> TNOXServerSocketWrapper::TakeThread() {
  while (std::unique_ptr<TNOXThread> idle = FThreadStack.Pop()) {
    std::unique_ptr<TNOXServerClientThread> thread(static_cast<TNOXServerClientThread*>(idle.release()));
    if (!thread->Terminated()) return thread;
    std::lock_guard lock(FEndedLock);
    FEndedThreads.push_back(std::move(thread));
  }
  std::unique_ptr<TNOXServerClientThread> thread;
  if (OnGetThread) OnGetThread(*this, thread);
  if (!thread) thread = CreateClientThread();
  if (!thread->Started()) thread->Start();
  return thread;
}

void TNOXServerSocketWrapper::GetClientThread(std::unique_ptr<TNOXSocketWrapper> Wrapper) {
  std::unique_ptr<TNOXServerClientThread> thread = TakeThread();
  FThreadsSection.BeginWrite(kThreadsWaitTime);
  try {
    FThreads.AddObject(thread.get(), false);
  } catch (...) {
    FThreadsSection.EndWrite();
    throw;
  }
  ++FNumThreads;
  FThreadsSection.EndWrite();
  TNOXServerClientThread* serving = thread.release();
  serving->AssignConnection(std::move(Wrapper));
  serving->Wake();
}

void TNOXServerSocketWrapper::UnregisterThread(TNOXServerClientThread* Thread) {
  FThreadsSection.BeginWrite(kThreadsWaitTime);
  FThreads.RemoveObject(Thread, false);
  --FNumThreads;
  const bool keep = FDisconnecting.load() || FThreadStack.Count() < ThreadCacheSize();
  if (keep) FThreadStack.Push(std::unique_ptr<TNOXThread>(Thread));
  FThreadsSection.EndWrite();
  if (keep) return;
  // Beyond the cache: the thread ends after this return and is joined by the next accept or stop.
  Thread->TNOXThread::Terminate();
  std::lock_guard lock(FEndedLock);
  FEndedThreads.emplace_back(Thread);
}

void TNOXServerSocketWrapper::ReapEndedThreads() {
  std::vector<std::unique_ptr<TNOXServerClientThread>> ended;
  {
    std::lock_guard lock(FEndedLock);
    ended.swap(FEndedThreads);
  }
  ended.clear();  // each destructor waits for its thread
}

std::vector<TNOXServerClientThread*> TNOXServerSocketWrapper::ServingThreads() {
  std::vector<TNOXServerClientThread*> threads;
  FThreadsSection.BeginRead(kThreadsWaitTime);
  int32_t handle = 0;
  TNOXHandleObject* object = nullptr;
  while (FThreads.NextObject(handle, object)) threads.push_back(static_cast<TNOXServerClientThread*>(object));
  FThreadsSection.EndRead();
  return threads;
}

int32_t TNOXServerSocketWrapper::ActiveThreads() {
  FThreadsSection.BeginRead(kThreadsWaitTime);
  const int32_t count = FNumThreads;
  FThreadsSection.EndRead();
  return count;
}

void TNOXServerSocketWrapper::Disconnect() {
  std::lock_guard stop(FStopLock);
  FDisconnecting.store(true);
  std::exception_ptr failure;
  if (FDataServerAcceptThread) {
    FDataServerAcceptThread->Terminate();
    WakeBlockedCalls();  // a blocked accept returns
    try {
      FDataServerAcceptThread->WaitFor();
    } catch (...) {
      failure = std::current_exception();
    }
    FDataServerAcceptThread.reset();
  }
  try {
    TNOXSocketWrapper::Disconnect();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Join outside the registry's lock: a thread's unregistering needs it.
  const std::vector<TNOXServerClientThread*> serving = ServingThreads();
  for (TNOXServerClientThread* thread : serving) thread->Terminate();
  for (TNOXServerClientThread* thread : serving) {
    try {
      thread->WaitFor();
    } catch (...) {
      // A thread that cannot be waited for has ended; the stop goes on with the others.
    }
  }
  // Threads stopped before they ran their connection are still registered.
  FThreadsSection.BeginWrite(kThreadsWaitTime);
  FThreads.FreeObjects();
  FNumThreads = 0;
  FThreadsSection.EndWrite();
  // Every cached thread ends too, so a restart never hands a connection to a dead one. They are
  // joined outside the stack's lock, which their end reports may need.
  std::vector<std::unique_ptr<TNOXThread>> idle;
  while (std::unique_ptr<TNOXThread> thread = FThreadStack.Pop()) idle.push_back(std::move(thread));
  for (const std::unique_ptr<TNOXThread>& thread : idle) thread->Terminate();
  idle.clear();  // each destructor waits for its thread
  ReapEndedThreads();
  FDisconnecting.store(false);
  if (failure) std::rethrow_exception(failure);
}

void TNOXServerSocketWrapper::DoThreadEnd(TNOXServerClientThread& Thread) {
  if (OnThreadEnd) OnThreadEnd(*this, Thread);
}

void TNOXServerSocketWrapper::DoThreadStart(TNOXServerClientThread& Thread) {
  if (OnThreadStart) OnThreadStart(*this, Thread);
}

void TNOXServerSocketWrapper::DoClientConnect(TNOXSocketWrapper& Socket) {
  if (OnClientConnect) OnClientConnect(this, Socket);
}

void TNOXServerSocketWrapper::DoClientDisconnect(TNOXSocketWrapper& Socket) {
  if (OnClientDisconnect) OnClientDisconnect(this, Socket);
}

void TNOXServerSocketWrapper::DoClientError(TNOXSocketWrapper& Socket, TNOXSocketError Error, int32_t& ErrorCode) {
  if (OnClientError) OnClientError(*this, Socket, Error, ErrorCode);
}

}  // namespace nox
