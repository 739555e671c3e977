#!/usr/bin/env bash
# Builds Quelmar and runs every test: the normal build, the Windows build under wine
# (scripts/run-windows.sh, which takes its data generators from the normal build), then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer (halting at the first error). Prints ctest's
# summary for each. QUELMAR_JOBS sets the build parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${QUELMAR_JOBS:-2}

echo "== build (release with debug info)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== Windows (cross build with mingw-w64, tests and quelmar-host.exe under wine)"
./scripts/run-windows.sh

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELMAR_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

echo "== reliability (ThreadSanitizer stress tests, bounded fuzz runs)"
./scripts/run-reliability.sh
