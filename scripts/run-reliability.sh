#!/usr/bin/env bash
# Reliability checks beyond the unit tests, for CI and for anyone before a merge:
#   1. the thread-safety stress tests (tests/stress) built with ThreadSanitizer (build-tsan/);
#   2. every fuzz target listed in fuzz/CMakeLists.txt, built with clang, libFuzzer and
#      ASan+UBSan (build-fuzz/), each run for a bounded time from its seed corpus, two at a
#      time.
# Fails on any ThreadSanitizer report, stress failure, fuzzer crash, hang, leak or failed check.
#
#   QUELMAR_FUZZ_SECONDS  seconds per fuzz target (default 60)
#   QUELMAR_STRESS_MS     milliseconds per stress run under ThreadSanitizer (default 5000)
#   QUELMAR_JOBS          parallel build jobs (default 2)
#   QUELMAR_FUZZ_JOBS     fuzz targets run side by side (default 2, one per core)
#   QUELMAR_FUZZ_FRESH=1  forget the corpus earlier runs grew (build-fuzz/corpus) and start from
#                         the seeds alone, so the figures describe one run of the given length
#
# Installs nothing itself: when clang or its fuzzer runtime is missing it runs
# scripts/install-deps.sh, which lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzzSeconds=${QUELMAR_FUZZ_SECONDS:-60}
stressMs=${QUELMAR_STRESS_MS:-5000}
jobs=${QUELMAR_JOBS:-2}
# Line tables are all the debug information the reports need (a third less compile time).
lineTables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

haveFuzzerToolchain() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null >/dev/null 2>&1
}
if ! haveFuzzerToolchain; then
  ./scripts/install-deps.sh test
  haveFuzzerToolchain || { echo "clang with libFuzzer is not usable" >&2; exit 1; }
fi

echo "== ThreadSanitizer: stress tests (${stressMs} ms per run)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_TSAN=ON "${lineTables[@]}" >/dev/null
cmake --build build-tsan -j"$jobs" --target stress_tests
runStress() {
  QUELMAR_STRESS_MS=$stressMs TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$@" build-tsan/tests/stress/stress_tests
}
stressLog=build-tsan/stress.log
if ! runStress >"$stressLog" 2>&1; then
  # Some kernels randomise the address space more than this ThreadSanitizer runtime allows.
  if grep -q "unexpected memory mapping" "$stressLog"; then
    runStress setarch "$(uname -m)" -R >"$stressLog" 2>&1 || { cat "$stressLog"; exit 1; }
  else
    cat "$stressLog"
    exit 1
  fi
fi
grep -E "steps;|^\[  (PASSED|FAILED|SKIPPED)" "$stressLog"

echo "== libFuzzer: ${fuzzSeconds} s per target, ${QUELMAR_FUZZ_JOBS:-2} at a time"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lineTables[@]}" \
  -DQUELMAR_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target quelmar_fuzzers
# One fuzz target: runs it, then writes its summary (and on failure the end of its log) to
# build-fuzz/logs/<name>.summary and ok or FAILED to <name>.status. Always returns 0; the
# caller reads the status.
runFuzzer() {
  local name=$1 binary=$2 seeds=$3 dict=$4 maxLen=$5
  local work=build-fuzz/corpus/$name
  local artifacts=build-fuzz/artifacts/$name
  local log=build-fuzz/logs/$name.log
  local summary=build-fuzz/logs/$name.summary
  [ "${QUELMAR_FUZZ_FRESH:-0}" = 1 ] && rm -rf "$work"
  rm -rf "$artifacts"  # only this run's crashers
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  local args=(-max_total_time="$fuzzSeconds" -max_len="$maxLen" -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ "$dict" != "-" ] && args+=(-dict="$dict")
  # New inputs go to the work folder; the seeds in the source tree stay as they are.
  local status
  if "$binary" "${args[@]}" "$work" "$seeds" >"$log" 2>&1; then status=ok; else status=FAILED; fi
  local done_line executions rate cov ft corpus edges
  done_line=$(grep -E "^#[0-9]+[[:space:]]+DONE" "$log" | tail -1 || true)
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corpus=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$done_line")
  # Every edge instrumented in the binary: the libraries linked in whole, not only the code
  # this target can reach.
  edges=$(sed -n 's/.*Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
  {
    printf '%-22s %-6s executions %s (%s/s), coverage: %s of %s edges, %s features, corpus %s\n' \
      "$name" "$status" "${executions:-?}" "${rate:-?}" "${cov:-?}" "${edges:-?}" "${ft:-?}" "${corpus:-?}"
    grep -E "^stat::" "$log" | sed 's/^/    /' || true
    if [ "$status" != ok ]; then
      tail -n 60 "$log"
      echo "crashing inputs in $artifacts/:"; ls -1 "$artifacts"
      echo "keep each as tests/badinput/regressions/$(basename "$seeds")/<what-it-found> once fixed"
    fi
  } >"$summary"
  echo "$status" >"build-fuzz/logs/$name.status"
}

# Two targets at a time (the machine has two cores); the summaries follow in the listed order.
fuzzJobs=${QUELMAR_FUZZ_JOBS:-2}
names=()
while IFS=$'\t' read -r name binary seeds dict maxLen; do
  names+=("$name")
  rm -f "build-fuzz/logs/$name.status"
  runFuzzer "$name" "$binary" "$seeds" "$dict" "$maxLen" &
  while [ "$(jobs -rp | wc -l)" -ge "$fuzzJobs" ]; do wait -n || true; done
done <build-fuzz/fuzz/fuzzers.tsv
wait
failed=0
for name in "${names[@]}"; do
  cat "build-fuzz/logs/$name.summary" 2>/dev/null || echo "$name: no summary"
  [ "$(cat "build-fuzz/logs/$name.status" 2>/dev/null)" = ok ] || failed=1
done
exit "$failed"
