// Helpers of the client/server tests: a connected pair of socket wrappers on 127.0.0.1, bounded
// waiting for a condition, and a communications manager that records what it reports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "noxcommsmgr.h"
#include "noxcompressmgr.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxsocket.h"

namespace nox::test {

inline constexpr char16_t Loopback[] = u"127.0.0.1";
// How long a test waits for something that should come at once (ms). Generous, so that a loaded
// machine does not fail a test; a passing test never waits it out.
inline constexpr int32_t PatientWait = 30000;

// Polls Condition every 5 ms for at most Limit; True when it came true.
inline bool WaitUntil(const std::function<bool()>& Condition,
                      std::chrono::milliseconds Limit = std::chrono::milliseconds(PatientWait)) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Milliseconds since Start.
inline int64_t ElapsedMs(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}

// The message of what Action raises as a socket exception; empty when it raises nothing.
inline String SocketFailure(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ENOXSocketException& e) {
    return e.Message();
  }
  return String();
}

// The engine error code Action raises (0 when it raises none), with its message.
inline int32_t ErrorCodeOf(const std::function<void()>& Action, String* Message = nullptr) {
  try {
    Action();
  } catch (const ENOXException& E) {
    if (Message != nullptr) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// A listening wrapper on an ephemeral loopback port, a client connected to it and the accepted side.
struct TLoopbackPair {
  TNOXSocketWrapper Listener;
  TNOXClientSocketWrapper Client;
  std::unique_ptr<TNOXSocketWrapper> Server;

  TLoopbackPair() {
    Listener.Listen(u"", Loopback, u"", 0, true);
    Client.Open(u"", Loopback, u"", Listener.LocalPort(), PatientWait, true);
    const int handle = Listener.Accept();
    EXPECT_NE(handle, -1);
    Server = std::make_unique<TNOXSocketWrapper>(handle);
  }
};

// Runs Work on its own thread and joins it when destroyed.
class TPeer {
public:
  explicit TPeer(std::function<void()> Work) : FThread(std::move(Work)) {}
  ~TPeer() { FThread.join(); }

private:
  std::thread FThread;
};

// A communications manager whose reports are recorded; DoError raises like the real ones.
class TTestCommsManager : public TNOXCommsManager {
public:
  explicit TTestCommsManager(TNOXEngineManagerSettings& Settings)
      : TNOXCommsManager(&Environment(), &Settings, &FCompressor) {}

  static TNOXEnvironment& Environment() {
    static TNOXEnvironment environment;
    return environment;
  }

  std::vector<String> Errors;
  std::vector<int64_t> SendReports;
  std::vector<int64_t> ReceiveReports;
  std::vector<TNOXCommsTrace> Traces;
  int32_t Timeouts = 0;
  // Answers a time-out; without one the receive gives up.
  std::function<bool(int32_t Count)> KeepWaiting;

protected:
  void DoTimeout(bool& StayConnected) override {
    ++Timeouts;
    StayConnected = KeepWaiting && KeepWaiting(Timeouts);
  }
  void DoSendProgress(int64_t NumBytes, int32_t) override { SendReports.push_back(NumBytes); }
  void DoReceiveProgress(int64_t NumBytes, int32_t) override { ReceiveReports.push_back(NumBytes); }
  void DoError(StringView Msg) override {
    Errors.emplace_back(Msg);
    throw Exception(String(Msg));
  }
  void DoTrace(TNOXCommsTrace& Trace) override { Traces.push_back(Trace); }

private:
  TNOXCompressionManager FCompressor;
};

}  // namespace nox::test
