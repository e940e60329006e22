// The start-up call of the database server layer, made by a program that runs the engine as a
// server (ZEPServer) before its engine component becomes a server engine.
#pragma once

namespace nox {

// Registers the built-in server engine (noxserverengine.h) as the server engine factory, so that
// the engine component's server type runs the database server. Call it once, before any engine
// component is made a server engine.
void StartServerLayer();

}  // namespace nox
