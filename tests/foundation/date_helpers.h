// Test shorthands for day numbers and times of day.
#pragma once

#include "noxdatetime.h"

namespace nox::test {

// Day number of a date that must exist.
inline int32_t Day(int32_t y, int32_t m, int32_t d) {
  int32_t n = 0;
  DateToDayNumber({y, m, d}, false, n);
  return n;
}

// Milliseconds since midnight.
inline int32_t Ms(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) {
  int32_t n = 0;
  TimeToMSecs({h, m, s, ms}, n);
  return n;
}

}  // namespace nox::test
