#!/usr/bin/env bash
# Installs what is needed, builds the plug-in and the host, and runs the main job: for now,
# quelmar-host shows what a host sees of the built plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${QUELMAR_JOBS:-2}" --target Quelmar quelmar-host
./build/host/quelmar-host info build/Quelmar/Quelmar.so
