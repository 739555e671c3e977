#!/usr/bin/env bash
# Builds Quelmar and runs every test: the normal build, the Windows build under wine
# (scripts/run-windows.sh, which takes its data generators from the normal build), then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer (halting at the first error). Prints ctest's
# summary for each. QUELMAR_JOBS sets the build parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
jobs=${QUELMAR_JOBS:-2}
# Line tables are all the debug information that sanitizer reports and stack traces need; full
# debug information costs about a third more compile time.
lineTables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

echo "== build (release with debug info) at ${SECONDS} s"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lineTables[@]}" >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== Windows (cross build with mingw-w64, tests and quelmar-host.exe under wine) at ${SECONDS} s"
./scripts/run-windows.sh

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer) at ${SECONDS} s"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELMAR_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

echo "== reliability (ThreadSanitizer stress tests, bounded fuzz runs) at ${SECONDS} s"
./scripts/run-reliability.sh
echo "== all stages passed in ${SECONDS} s"
