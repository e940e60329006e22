// Helpers the socket units share: a time-out deadline, polling of one handle, and dotted address
// text.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "noxcommon.h"
#include "noxdefs.h"
#include "noxthread.h"

namespace nox {

// The end of a wait of Timeout ms from now; a negative Timeout never ends.
class TSocketDeadline {
public:
  explicit TSocketDeadline(int32_t Timeout);
  // Milliseconds left (0 once passed); -1 for a wait without limit.
  int32_t Left() const;

private:
  bool FUnlimited;
  std::chrono::steady_clock::time_point FEnd;
};

// Polls Handle for Events until Deadline, restarting after a signal. > 0 ready, 0 timed out,
// -1 failed (errno).
int PollHandle(int Handle, short Events, const TSocketDeadline& Deadline);

// The peer address of a connected handle as dotted text; empty when it has none.
String PeerAddressText(int Handle);

}  // namespace nox
