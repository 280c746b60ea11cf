#!/bin/sh
# The README's test command: installs what is missing, builds every tree and
# runs every test:
#   1. the normal build (gcc, warnings as errors): all tests, GUI included
#   2. the core and its tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   3. the serial tests under ThreadSanitizer
#   4. each libFuzzer target for FUZZ_SECONDS (default 30) from its seed corpus
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B="$ROOT/build"
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

step() { printf '\n==== %s\n' "$*"; }

step "dependencies"
"$ROOT/scripts/setup.sh" deps

step "normal build and all tests"
"$ROOT/scripts/setup.sh" build "$B/main" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_WERROR=ON
ctest --test-dir "$B/main" --output-on-failure -j "$JOBS"

step "core tests under ASan + UBSan"
"$ROOT/scripts/setup.sh" build "$B/asan" -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_BUILD_GUI=OFF \
  -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_SANITIZE=address,undefined \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$B/asan" --output-on-failure -j "$JOBS" -L core

step "serial tests under TSan"
"$ROOT/scripts/setup.sh" build "$B/tsan" -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_BUILD_GUI=OFF \
  -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_SANITIZE=thread \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
if ctest --test-dir "$B/tsan" -N -L tsan | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$B/tsan" --output-on-failure -j "$JOBS" -L tsan
fi

step "fuzz targets, ${FUZZ_SECONDS}s each"
"$ROOT/scripts/setup.sh" build "$B/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_BUILD_GUI=OFF \
  -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_FUZZ=ON -DTAVRIN_SANITIZE=address,undefined \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
for fuzzer in "$B"/fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" | sed 's/^fuzz_//')
  work="$B/fuzz/corpus-$name"
  # Each run starts with an empty findings folder: anything in it afterwards
  # (crash-, leak-, timeout-, oom- files) was found by this run.
  findings="$B/fuzz/findings-$name"
  log="$B/fuzz/fuzz-$name.log"
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  status=0
  "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$ROOT/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  echo "fuzzed $name: ${runs:-?} runs, ${added:-?} new inputs"
  reproducers=$(find "$findings" -type f | sort)
  if [ "$status" -ne 0 ] || [ -n "$reproducers" ]; then
    grep -E '^(==[0-9]+==|SUMMARY|    #[0-9])' "$log" | head -n 20 >&2 || true
    echo "fuzz target $name failed (exit status $status); full log: $log" >&2
    for r in $reproducers; do
      echo "reproducer: $r (replay: $fuzzer $r)" >&2
    done
    exit 1
  fi
done

step "all tests passed"
