// The default engine component and session, made on start-up and freed on the balancing shut-down.
#include "noxstartup.h"

#include <memory>

#include "noxcomps.h"
#include "noxsession.h"

namespace nox {

namespace {

TNOXEngine* GDefaultEngine = nullptr;
TNOXSession* GDefaultSession = nullptr;
int32_t GStartupCount = 0;

}  // namespace

void NOXStartup() {
  if (GStartupCount > 0) {
    ++GStartupCount;
    return;
  }
  // A start-up that fails (the name "Default" taken) frees what it made and counts nothing.
  auto Engine = std::make_unique<TNOXEngine>(nullptr);
  // The first session registered with the engine instance becomes its default session.
  auto Session = std::make_unique<TNOXSession>(nullptr);
  Session->SetSessionName(DefaultSessionName);
  Session->SetSessionDescription(DefaultSessionDescription);
  GDefaultEngine = Engine.release();
  GDefaultSession = Session.release();
  GStartupCount = 1;
}

void NOXShutdown() {
  if (GStartupCount == 0 || --GStartupCount > 0) return;
  // The engine instance frees the default session with the last engine component; while other
  // engine components live, the session stays registered with it.
  delete GDefaultEngine;
  GDefaultEngine = nullptr;
  GDefaultSession = nullptr;
}

int32_t NOXStartupCount() { return GStartupCount; }

TNOXEngine& DefaultEngine() {
  if (GStartupCount == 0) NOXStartup();
  return *GDefaultEngine;
}

TNOXSession& DefaultSession() {
  if (GStartupCount == 0) NOXStartup();
  return *GDefaultSession;
}

}  // namespace nox
