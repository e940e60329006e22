// A library that scripts/login-flood.sh preloads into the server it starts: it passes each
// password check (the shared libsodium's crypto_pwhash_str_verify) through and appends one line
// per check to the file NOX_FLOOD_HASH_LOG names: the check's start and end on the monotonic clock
// (ns) and a 64-bit digest of the password when it is one of the flood's own made-up ones (it
// starts with "flood-try-"), else 0, so no other password leaves a trace. The driver matches the
// lines against the logins its clients gave up, to tell which of their checks the server still
// hashed and when. Never part of the engine or of ./test.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "login_flood_hashlog.h"

namespace {

using TVerify = int (*)(const char*, const char*, unsigned long long);

int64_t MonotonicNs() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return int64_t(Now.tv_sec) * 1000000000 + Now.tv_nsec;
}

// The log's descriptor, opened at the first check; -1 when NOX_FLOOD_HASH_LOG is not set.
int LogHandle() {
  static const int Handle = [] {
    const char* Path = getenv("NOX_FLOOD_HASH_LOG");
    return Path != nullptr ? open(Path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  return Handle;
}

}  // namespace

extern "C" int crypto_pwhash_str_verify(const char* Verifier, const char* Password, unsigned long long Length) {
  static const auto Next = reinterpret_cast<TVerify>(dlsym(RTLD_NEXT, "crypto_pwhash_str_verify"));
  const int64_t Start = MonotonicNs();
  const int Result = Next(Verifier, Password, Length);
  const int64_t End = MonotonicNs();
  const uint64_t Digest = nox::bench::FloodPasswordDigest(Password, size_t(Length));
  char Line[80];
  const int Size = snprintf(Line, sizeof Line, "%" PRId64 " %" PRId64 " %" PRIu64 "\n", Start, End, Digest);
  // One write per line: appends of a line this short are not interleaved with other threads'. A
  // line lost reads as a check not hashed; nothing here could report it.
  if (LogHandle() >= 0 && Size > 0) {
    [[maybe_unused]] const ssize_t Written = write(LogHandle(), Line, size_t(Size));
  }
  return Result;
}
