#!/usr/bin/env bash
# Installs everything Quelmar needs to build, test and render on Debian 12 (run as root).
set -euo pipefail
if [ "${QUELMAR_SKIP_APT:-0}" = 1 ]; then exit 0; fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  libsndfile1-dev libcli11-dev libpng-dev libfreetype-dev libx11-dev fonts-liberation fonts-liberation2 \
  clang libclang-rt-14-dev locales \
  amsynth xvfb xdotool x11-apps \
  python3 python3-numpy python3-scipy python3-pil sox \
  g++-mingw-w64-x86-64-posix libstb-dev wine wine64 >/dev/null
# The LV2 plug-in: headers, the lilv host library and tools, and jalv to try it by hand.
apt-get install -y -qq --no-install-recommends lv2-dev liblilv-dev lilv-utils jalv >/dev/null
# A decimal-comma locale, so the tests can prove files never depend on it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  locale-gen >/dev/null
fi
