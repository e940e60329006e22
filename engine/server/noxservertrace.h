// The client of a message the database server traces, as the connection's handshake told it; the
// server's trace event and the engine component share it.
#pragma once

#include <cstdint>

#include "noxstring.h"

namespace nox {

struct TNOXServerTraceClient {
  int64_t Version = 0;  // fixed point with four decimals
  int32_t Build = 0;
  String Type;  // the engine type the client named
  String Address;
  String ProcessName;
  String Name;
  String Description;
  int32_t ThreadID = 0;
  bool Encrypted = false;
};

}  // namespace nox
