// Fakes for the engine component's tests: a server engine that records what it is given, a
// session component, a server session and a server procedure call.
#pragma once

#include <memory>
#include <vector>

#include "noxcomps.h"
#include "noxenginemgr.h"

namespace nox::testing_support {

// Records the settings and tracing it receives; the hooks stay callable by the test.
class TFakeServerEngine : public TNOXServerEngineControl {
public:
  explicit TFakeServerEngine(TNOXServerEngineHooks AHooks) : Hooks(std::move(AHooks)) {}
  TNOXEngineManager& EngineManager() override { return Manager; }
  void ApplySettings(const TNOXServerEngineSettings& Value) override {
    Settings = Value;
    ++ApplyCount;
  }
  void SetTracing(bool Value) override { Tracing = Value; }
  double UTCDateTime() override { return 45000.5; }
  int64_t UpTime() override { return 77; }
  int32_t SessionCount() override { return 3; }
  int32_t ConnectedSessionCount() override { return 2; }
  bool DisconnectSession(int32_t SessionID) override { return SessionID == 1; }
  bool RemoveSession(int32_t SessionID) override { return SessionID == 1; }

  TNOXServerEngineHooks Hooks;
  TNOXEngineManager Manager;
  TNOXServerEngineSettings Settings;
  int32_t ApplyCount = 0;
  bool Tracing = false;
};

// Registers a factory of fake server engines for its lifetime; Last is the latest one made.
class TFakeServerFactory {
public:
  TFakeServerFactory() {
    SetServerEngineFactory([this](TNOXServerEngineHooks Hooks) {
      auto Server = std::make_unique<TFakeServerEngine>(std::move(Hooks));
      Last = Server.get();
      return Server;
    });
  }
  ~TFakeServerFactory() { SetServerEngineFactory({}); }
  TFakeServerEngine* Last = nullptr;
};

// A session component that registers with the engine and records its connection.
class TFakeSession : public TNOXSessionBase {
public:
  explicit TFakeSession(const String& Name, std::vector<String>* ALog = nullptr)
      : TNOXSessionBase(nullptr), FName(Name), FLog(ALog) {}
  ~TFakeSession() override {
    if (FLog) FLog->push_back(u"free " + FName);
  }
  String SessionName() const override { return FName; }
  void SetSessionName(const String& Value) override { FName = Value; }
  void SetConnected(bool Value) override {
    Connected = Value;
    if (FLog) FLog->push_back((Value ? u"connect " : u"disconnect ") + FName);
  }
  bool Connected = false;

private:
  String FName;
  std::vector<String>* FLog;
};

}  // namespace nox::testing_support
