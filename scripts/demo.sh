#!/usr/bin/env bash
# The main job: installs what is needed, builds the plug-in and the host, and renders the demo
# song examples/demo.mid through Quelmar into a WAV file (QUELMAR_DEMO_WAV, default
# build/demo.wav), then says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${QUELMAR_JOBS:-2}" --target Quelmar quelmar-host
wav="${QUELMAR_DEMO_WAV:-build/demo.wav}"
./build/host/quelmar-host render build/Quelmar/Quelmar.so examples/demo.mid -o "$wav" --tail 4
echo "The demo is in $(cd "$(dirname "$wav")" && pwd)/$(basename "$wav")"
