// The password digest the login-flood driver and its preloaded hash log share: FNV-1a over the
// bytes of one of the flood's own made-up passwords (those that start with FloodPasswordPrefix);
// 0 for every other password, which is never digested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nox::bench {

inline constexpr char FloodPasswordPrefix[] = "flood-try-";

// The digest of Password (Length bytes) when it is a flood password, else 0.
inline uint64_t FloodPasswordDigest(const char* Password, size_t Length) {
  const size_t Prefix = sizeof FloodPasswordPrefix - 1;
  if (Length < Prefix || memcmp(Password, FloodPasswordPrefix, Prefix) != 0) return 0;
  uint64_t Digest = 14695981039346656037ull;
  for (size_t i = 0; i < Length; ++i) Digest = (Digest ^ uint8_t(Password[i])) * 1099511628211ull;
  return Digest | 1;
}

}  // namespace nox::bench
