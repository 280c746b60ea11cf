#!/bin/sh
# Builds the benchmark programs (Release), runs every bench_* program and
# prints one table with each figure and its ratio to its baseline.
# Usage: bench/run.sh [benchmark filter regex]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" deps
BUILD="$ROOT/build/bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" >/dev/null
OUT="$BUILD/results"
rm -rf "$OUT"; mkdir -p "$OUT"
for program in "$BUILD"/bench/bench_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  echo "running $name ..." >&2
  "$program" --benchmark_format=json --benchmark_out="$OUT/$name.json" \
    ${1:+--benchmark_filter="$1"} >/dev/null
done
python3 "$ROOT/bench/report.py" "$OUT"/*.json
