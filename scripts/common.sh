# Shared by ./test and ./run: installs the Debian packages the build needs and configures a build.

# Packages the build and the tests need on a fresh Debian 12 machine.
NOX_PACKAGES=(g++ cmake ninja-build pkg-config ccache zlib1g-dev libicu-dev libsodium-dev
              libgtest-dev libgmock-dev libbenchmark-dev
              qt6-base-dev fonts-liberation2)

# nox_install_packages: installs whichever of NOX_PACKAGES is missing (needs root).
nox_install_packages() {
  local missing=()
  for p in "${NOX_PACKAGES[@]}"; do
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
