// The database server's engine as the engine component drives it: TNOXServerEngine wraps the
// server engine manager of engine/server behind TNOXServerEngineControl and hands the manager's
// session, login and procedure events to the component's hooks.
#pragma once

#include <memory>

#include "noxserverlink.h"

namespace nox {

// A new server engine whose events go to Hooks (the built-in server engine factory).
std::unique_ptr<TNOXServerEngineControl> CreateServerEngine(TNOXServerEngineHooks Hooks);

}  // namespace nox
