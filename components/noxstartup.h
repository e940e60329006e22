// Start-up and shut-down of the data-access components: the default engine component and the
// default session "Default", through which every database component and dataset without a
// session of its own works. They are made by an explicit NOXStartup or on first use, never by a
// static constructor; the start-up that NOXShutdown balances frees them.
#pragma once

#include <cstdint>

namespace nox {

class TNOXEngine;
class TNOXSession;

inline constexpr char16_t DefaultSessionName[] = u"Default";
inline constexpr char16_t DefaultSessionDescription[] = u"Auto-Created Default Session";

// The first call makes the default engine component and the default session; later calls only
// count. A failure leaves nothing made and nothing counted. Not thread-safe: call it on the
// application's thread.
void NOXStartup();
// Balances one NOXStartup; the last frees the default engine component (and, when it is the last
// engine component, the engine instance with every session still registered). Without a start-up
// it does nothing.
void NOXShutdown();
// How many start-ups are not yet balanced.
int32_t NOXStartupCount();
// The default engine component and session; the first use starts up.
TNOXEngine& DefaultEngine();
TNOXSession& DefaultSession();

}  // namespace nox
