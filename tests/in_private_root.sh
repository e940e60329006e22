#!/usr/bin/env bash
# Runs a command in a private root, as every GoogleTest binary runs (tests/private_root.cpp): HOME,
# ZEP_DRIVE, the XDG folders and TMPDIR name folders inside a fresh temporary folder, removed after.
#   in_private_root.sh COMMAND [ARG...]
set -euo pipefail
root=$(mktemp -d /tmp/noxtestrootXXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -m 700 -p "$root/home/.config" "$root/home/.local/share" "$root/home/.local/state" "$root/home/.cache" \
  "$root/runtime" "$root/tmp"
export NOX_TEST_ROOT=$root HOME=$root/home ZEP_DRIVE=$root/home XDG_CONFIG_HOME=$root/home/.config \
  XDG_DATA_HOME=$root/home/.local/share XDG_STATE_HOME=$root/home/.local/state XDG_CACHE_HOME=$root/home/.cache \
  XDG_RUNTIME_DIR=$root/runtime TMPDIR=$root/tmp
"$@"
