#!/usr/bin/env bash
# Runs every benchmark program of a build directory.
set -eu
build=${1:-build}
found=0
for exe in "$build"/bench/*/bench_*; do
  [ -x "$exe" ] || continue
  [ "$(basename "$exe")" = bench_peer ] && continue # takes its own arguments
  found=1
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true
done
[ $found -eq 1 ] || echo "no benchmark programs were built"
