#!/usr/bin/env bash
# Installs what is needed, builds the plug-in and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
./build/host/quelmar-host info build/Quelmar/Quelmar.so
