#!/usr/bin/env bash
# Replays power cuts at every file operation of the writers in tests/exec/powercut_test.cpp under
# every model ("drop", "pages", "prefix", "kill") with many random draws of the pages and prefix
# models per cut (./test replays each cut under "drop" and one other model, one draw). Builds the
# sanitizer test build in build/test. Never part of ./test.
# Usage: scripts/powercut.sh [ROUNDS [GTEST_FILTER]]   (ROUNDS defaults to 20)
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$NOX_ROOT/scripts/common.sh"
nox_install_packages
BUILD=$NOX_ROOT/build/test
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNOX_SANITIZE=ON -DNOX_TESTS=ON
cmake --build "$BUILD" --target test_exec
NOX_POWERCUT_ROUNDS="${1:-20}" "$BUILD/tests/exec/test_exec" --gtest_filter="${2:-TPowerCutTest.*}"
