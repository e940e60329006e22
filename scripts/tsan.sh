#!/usr/bin/env bash
# Builds the client/server tests with the thread sanitizer in build/tsan and runs them; a data
# race or lock-order report fails the run. Never part of ./test.
# Also runs the engine's session registry tests (lookups that meet a session another thread is still
# building) and the threaded tests of the execution layer: the script debugger's (its thread shares the
# session's evaluator with the caller's thread) and the statement read locks' (sessions of one
# process moving and reading on threads, a writer waiting behind a query).
# The background syncs and size changes of disk files run in threads of their own: the disk file
# tests, every storage test (rollback journal, table files, change regions) and the statements whose
# images go to the journal ahead of their flush run too. The change region's cut test skips itself
# here: the bus error guard cannot recover a fault raised inside the sanitizer's own atomics.
# Usage: scripts/tsan.sh [GTEST_FILTER [EXEC_GTEST_FILTER]]
# The build's parallelism follows CMAKE_BUILD_PARALLEL_LEVEL (e.g. CMAKE_BUILD_PARALLEL_LEVEL=4).
set -euo pipefail
NOX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$NOX_ROOT/scripts/common.sh"
nox_install_packages
BUILD=$NOX_ROOT/build/tsan
nox_configure "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNOX_TSAN=ON -DNOX_TESTS=ON
cmake --build "$BUILD" --target test_foundation test_storage test_remote test_exec
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$BUILD/tests/foundation/test_foundation" --gtest_filter='EngineManager.*:TNOXOSFile.*:TNOXFileStream.*'
"$BUILD/tests/storage/test_storage"
"$BUILD/tests/remote/test_remote" --gtest_filter="${1:-*}"
"$BUILD/tests/exec/test_exec" \
  --gtest_filter="${2:-TScriptDebuggerTest.*:TScriptManagerTest.*:TStatementReadLock*:TSessionLockTest.ASetUpdate*}"
# The script component's debug runs: notifications and completions arrive on the debugger thread;
# a remote session component's trace, reported by the ping timer's thread and the caller's.
cmake --build "$BUILD" --target test_components
"$BUILD/tests/components/test_components" --gtest_filter='TNOXScript*:RemoteSessionTrace.*'
