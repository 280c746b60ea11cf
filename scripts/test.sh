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
  mkdir -p "$work"
  echo "fuzzing $name"
  "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 -artifact_prefix="$B/fuzz/crash-$name-" \
    "$work" "$ROOT/fuzz/corpus/$name" 2>&1 | grep -E '^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY)' || true
  if ls "$B/fuzz/crash-$name-"* >/dev/null 2>&1; then
    echo "fuzz target $name found a crash: $(ls "$B/fuzz/crash-$name-"*)" >&2
    exit 1
  fi
done

step "all tests passed"
