// The default engine component and session, made on start-up and freed on the balancing shut-down.
#include "noxstartup.h"

#include "noxcomps.h"
#include "noxsession.h"

namespace nox {

namespace {

TNOXEngine* GDefaultEngine = nullptr;
TNOXSession* GDefaultSession = nullptr;
int32_t GStartupCount = 0;

}  // namespace

void NOXStartup() {
  if (GStartupCount++ > 0) return;
  GDefaultEngine = new TNOXEngine(nullptr);
  // The first session registered with the engine instance becomes its default session.
  GDefaultSession = new TNOXSession(nullptr);
  GDefaultSession->SetSessionName(DefaultSessionName);
  GDefaultSession->SetSessionDescription(DefaultSessionDescription);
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
