# Shared by ./test and ./run: installs the Debian packages the build needs and configures a build.

# Packages the build and the tests need on a fresh Debian 12 machine.
NOX_PACKAGES=(g++ cmake ninja-build pkg-config ccache zlib1g-dev libicu-dev libsodium-dev
              libgtest-dev libgmock-dev libbenchmark-dev
              qt6-base-dev fonts-liberation2)

# nox_install_packages [PACKAGE...]: installs whichever of the packages (default: NOX_PACKAGES) is
# missing (needs root).
nox_install_packages() {
  local missing=() p
  [ $# -gt 0 ] || set -- "${NOX_PACKAGES[@]}"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ccache shares results between work trees when paths are taken relative to the tree.
export CCACHE_BASEDIR="${NOX_ROOT:-$PWD}"
# Debug builds of two work trees differ only in the compile folder recorded in the debug info.
export CCACHE_NOHASHDIR=1

# nox_configure DIR ARGS...: configures a Ninja build in DIR with extra CMake arguments.
nox_configure() {
  local dir=$1; shift
  cmake -S "$NOX_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

# nox_tool_drive: the tool's drive as the tool finds it: ZEP_DRIVE; else the folder above the first
# "ZEP-HRW" of the current folder; else the home folder (without a trailing "/").
nox_tool_drive() {
  local drive here
  here=$(pwd -P)
  if [ -n "${ZEP_DRIVE:-}" ]; then
    drive=$ZEP_DRIVE
  elif [[ "$here/" == */ZEP-HRW/* ]]; then
    here="$here/"   # so that the current folder may be ZEP-HRW itself
    drive=${here%%/ZEP-HRW/*}
  else
    drive=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  fi
  while [[ "$drive" == */ ]]; do drive=${drive%/}; done
  printf '%s\n' "$drive"
}

# nox_link_server_host HOST: links HOST (the built database server) as drive +
# "/ZEP-HRW/Servers/ZEPServer.Exe" when no file is there, so that the Servers page can run it; a
# file already there, or a link to one, is left alone; a link to nothing (a build folder since
# removed) is replaced. A link that cannot be made, or a relative ZEP_DRIVE (which the tool refuses),
# is only reported: the tool runs without it.
nox_link_server_host() {
  local servers target
  if [[ "${ZEP_DRIVE:-/}" != /* ]]; then
    # The tool refuses a relative drive: a link under the current folder would serve no tool.
    echo "ZEP_DRIVE $ZEP_DRIVE is not an absolute path: the database server is not linked." >&2
    return 0
  fi
  servers="$(nox_tool_drive)/ZEP-HRW/Servers"
  target="$servers/ZEPServer.Exe"
  [ -e "$target" ] && return 0
  if mkdir -p -m 755 "$servers" && { [ ! -L "$target" ] || rm -f "$target"; } && ln -s "$1" "$target"; then
    echo "Linked $target to the built database server $1."
  else
    echo "Could not link $target to the built database server $1; the Servers page cannot run it." >&2
  fi
}
