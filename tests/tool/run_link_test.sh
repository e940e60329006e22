#!/usr/bin/env bash
# ./run's link of the built database server into the tool's Servers folder: made where no file is
# there (ZEP_DRIVE, or the folder above ZEP-HRW), a link to nothing replaced, a file left alone, a
# link that cannot be made only reported.
#   run_link_test.sh COMMON_SH
set -euo pipefail
common=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
host="$work/build/server/ZEPServer"
mkdir -p "$work/build/server"
printf 'built' > "$host"
link_in() {  # link_in FOLDER [ZEP_DRIVE]: runs the link from FOLDER, under the options of ./run
  (cd "$1" && env -u ZEP_DRIVE ${2:+ZEP_DRIVE="$2"} bash -c 'set -euo pipefail; source "$0"; nox_link_server_host "$1"' "$common" "$host") >/dev/null
}
fail() { echo "FAILED: $*"; exit 1; }

# ZEP_DRIVE (with a trailing "/"), no Servers folder yet.
link_in "$work" "$work/drive/"
target="$work/drive/ZEP-HRW/Servers/ZEPServer.Exe"
[ "$(readlink "$target")" = "$host" ] || fail "no link under ZEP_DRIVE"
[ "$(stat -c %a "$work/drive/ZEP-HRW/Servers")" = 755 ] || fail "the Servers folder is not 755"

# Inside a ZEP-HRW tree without ZEP_DRIVE: the folder above ZEP-HRW.
mkdir -p "$work/tree/ZEP-HRW/ZEP2019"
link_in "$work/tree/ZEP-HRW/ZEP2019"
[ "$(readlink "$work/tree/ZEP-HRW/Servers/ZEPServer.Exe")" = "$host" ] || fail "no link above ZEP-HRW"

# The current folder is ZEP-HRW itself: the folder above it.
mkdir -p "$work/top/ZEP-HRW"
link_in "$work/top/ZEP-HRW"
[ "$(readlink "$work/top/ZEP-HRW/Servers/ZEPServer.Exe")" = "$host" ] || fail "no link when in ZEP-HRW"

# A link that cannot be made (a file where the Servers folder belongs) is reported, and ./run goes on.
mkdir -p "$work/blocked/ZEP-HRW"
printf 'x' > "$work/blocked/ZEP-HRW/Servers"
said=$(link_in "$work" "$work/blocked" 2>&1) || fail "a link that cannot be made stops ./run"
[[ "$said" == *"Could not link $work/blocked/ZEP-HRW/Servers/ZEPServer.Exe"* ]] || fail "not reported: $said"

# A link to a build folder since removed is replaced; a file there is left alone.
ln -sfn "$work/gone/ZEPServer" "$target"
link_in "$work" "$work/drive"
[ "$(readlink "$target")" = "$host" ] || fail "a link to nothing was kept"
rm "$target"
printf 'own' > "$target"
link_in "$work" "$work/drive"
[ ! -L "$target" ] && [ "$(cat "$target")" = own ] || fail "an existing file was replaced"
echo "passed"
