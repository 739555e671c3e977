#!/usr/bin/env bash
# Installs the Debian 12 packages Quelmar needs (run as root), in two sets:
#
#   install-deps.sh build   what building the plug-ins and quelmar-host and rendering with them
#                           need (scripts/demo.sh)
#   install-deps.sh test    the build set and everything the tests add: the Windows cross
#                           compiler and wine, clang with its sanitizer and fuzzer runtimes, a
#                           third-party plug-in to test the host on, a headless X server, the
#                           analysis tools (Python, SciPy, sox) and a decimal-comma locale
#                           (scripts/run-tests.sh, and so CI)
#
# Without an argument it installs the test set. One package per line: adding a package is
# adding a line to its set. QUELMAR_SKIP_APT=1 skips everything (a machine set up by hand).
set -euo pipefail

build_packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  googletest          # the build configures the tests too, so CMake wants GoogleTest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libsndfile1-dev
  libcli11-dev
  libpng-dev
  libfreetype-dev
  libx11-dev
  fonts-liberation
  fonts-liberation2
  # LV2: headers, the lilv host library and tools, and jalv to try the plug-in by hand
  lv2-dev
  liblilv-dev
  lilv-utils
  jalv
)

test_packages=(
  git
  ca-certificates
  locales
  clang
  libclang-rt-14-dev
  amsynth
  xvfb
  xdotool
  x11-apps
  python3
  python3-numpy
  python3-scipy
  python3-pil
  sox
  g++-mingw-w64-x86-64-posix
  libstb-dev
  wine
  wine64
)

set_name=${1:-test}
case "$set_name" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [build|test]" >&2
    exit 1
    ;;
esac

if [ "${QUELMAR_SKIP_APT:-0}" = 1 ]; then exit 0; fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null

if [ "$set_name" = test ]; then
  # A decimal-comma locale, so the tests can prove files never depend on it.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
