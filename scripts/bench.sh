#!/usr/bin/env bash
# `make bench`: first the whole frame of the program against Mesa's llvmpipe
# (bench/peer), run in turn on this machine, then every benchmark program.
#
# The comparison, at 640 x 480 (window) and 1024 x 768 (full screen, 32 bits):
#  - ours:      the program itself, headless, with the stepping clock and
#               without frame statistics, as users run it: the wall time of
#               a run of BENCH_FRAMES more frames than a short run, less the
#               short run's, per frame (start-up and exit cancel out). Its
#               frame budget comes from a separate run with VELDRANE_STATS,
#               which finishes the queued drawing at the end of every phase
#               so as to time each one apart (and so runs slower);
#  - gl:        llvmpipe drawing the same frame with GL's own transform and
#               lighting (bench_peer --variant=gl);
#  - raster:    our fast rasteriser alone on the demo's transformed vertices
#               (bench_peer --variant=ours) against llvmpipe given the same
#               vertices (--variant=gl-tl).
# Each run measures all of them one after the other; the ratios are peer time
# over ours per run, and the last table gives their median over the runs.
# This machine is shared: quote the ratios, not the milliseconds.
#
# Both sides get the same processors: the program draws on two threads at
# most, and llvmpipe starts a thread per processor, so on a machine with
# more than two each side is held to the first BENCH_CORES processors
# (default 2; llvmpipe is told to use as many threads) and the comparison
# stays one of equals. BENCH_CORES=all lets each side take the whole
# machine, llvmpipe with a thread per processor.
#
# Settings: BENCH_RUNS (default 5), BENCH_FRAMES (default 400), BENCH_CORES
# (default 2, or all), BENCH_COMPARE_ONLY=1 skips the benchmark programs.
set -eu
build=${1:-build}
runs=${BENCH_RUNS:-5}
frames=${BENCH_FRAMES:-400}
cores=${BENCH_CORES:-2}
program=$build/veldrane
peer=$build/bench/peer/bench_peer
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

available=$(nproc)
pin=()
if [ "$cores" = all ]; then
  cores_said="all $available processors (llvmpipe: a thread each)"
else
  case $cores in
  '' | *[!0-9]* | 0)
    echo "bench: BENCH_CORES must be a positive number or all, not \"$cores\"" >&2
    exit 2
    ;;
  esac
  [ "$cores" -gt "$available" ] && cores=$available
  if command -v taskset >/dev/null; then
    pin=(taskset -c "0-$((cores - 1))")
    cores_said="processors 0-$((cores - 1)) for both (llvmpipe: $cores threads)"
  else
    cores_said="$cores llvmpipe threads (taskset is missing: the processors are not held)"
  fi
  export LP_NUM_THREADS=$cores
fi

# One run of the program for $1 frames (arguments after it), headless with
# the stepping clock; anything but the automatic stop ends the benchmark.
ours_run() {
  local n=$1; shift
  set +e
  VELDRANE_BACKEND=headless VELDRANE_CLOCK=step:16 ${pin[@]+"${pin[@]}"} "$program" -autokill -autokill_time="$n" "$@" >/dev/null 2>&1
  local status=$?
  set -e
  if [ $status -ne 43 ]; then
    echo "bench: $program $* stopped with exit status $status" >&2
    exit 1
  fi
}

# Nanoseconds of wall time of ours_run.
ours_wall() {
  local t0 t1
  t0=$(date +%s%N)
  ours_run "$@"
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

# The program's time per frame at one size (milliseconds, statistics off),
# and its frame budget (mean of each phase, statistics on) kept in
# $tmp/budget-<size>.
ours_frame() {
  local size=$1; shift
  VELDRANE_STATS="$tmp/stats.csv" ours_run "$frames" "$@"
  # Frames after the first ten: start-up work (texture decoding) stays out.
  awk -F, -v out="$tmp/budget-$size" '
    /^#/ { next }
    NR > 1 && $1 >= 10 { n++; for (i = 2; i <= 7; ++i) s[i] += $i }
    END { printf "%.3f %.3f %.3f %.3f %.3f %.3f\n", s[2]/n, s[3]/n, s[4]/n, s[5]/n, s[6]/n, s[7]/n > out }
  ' "$tmp/stats.csv"
  local short long
  short=$(ours_wall 100 "$@")
  long=$(ours_wall $((frames + 100)) "$@")
  awk -v s="$short" -v l="$long" -v n="$frames" 'BEGIN { printf "%.3f\n", (l - s) / n / 1e6 }'
}

peer_frame() {
  ${pin[@]+"${pin[@]}"} "$peer" --variant="$1" --width="$2" --height="$3" --frames="$frames" | awk '/^median_ms/ { print $2 }'
}

compare() {
  if [ ! -x "$program" ] || [ ! -x "$peer" ]; then
    echo "bench: $program or $peer is missing (is OSMesa installed? see scripts/setup.sh)"
    return
  fi
  echo "== The whole frame against llvmpipe ($runs runs, $frames frames each; ms per frame:"
  echo "   ours the mean over a run's frames, llvmpipe's the median frame;"
  echo "   $cores_said)"
  printf "%-4s %-9s %9s %9s %7s   %10s %9s %7s\n" run size ours gl ratio ours-rast gl-tl ratio
  : >"$tmp/ratios"
  for run in $(seq 1 "$runs"); do
    for size in 640x480 1024x768; do
      local w=${size%x*} h=${size#*x}
      local o g r t
      if [ "$size" = 640x480 ]; then
        o=$(ours_frame "$size" -width=640 -height=480)
      else
        o=$(ours_frame "$size" -fullscreen -width=1024 -height=768 -bpp=32)
      fi
      g=$(peer_frame gl "$w" "$h")
      r=$(peer_frame ours "$w" "$h")
      t=$(peer_frame gl-tl "$w" "$h")
      awk -v run="$run" -v size="$size" -v o="$o" -v g="$g" -v r="$r" -v t="$t" 'BEGIN {
        printf "%-4s %-9s %9.3f %9.3f %7.2f   %10.3f %9.3f %7.2f\n", run, size, o, g, g / o, r, t, t / r
      }'
      echo "$size $(awk -v o="$o" -v g="$g" -v r="$r" -v t="$t" 'BEGIN { print g / o, t / r }')" >>"$tmp/ratios"
    done
  done
  echo
  echo "Median of the runs (peer time over ours; higher is better for us):"
  for size in 640x480 1024x768; do
    grep "^$size " "$tmp/ratios" | awk -v size="$size" '
      { a[NR] = $2; b[NR] = $3 }
      function median(v, n,   i, j, t) {
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      END { printf "  %-9s whole frame: llvmpipe / ours = %.2f   rasterisers alone: %.2f\n", size, median(a, NR), median(b, NR) }'
  done
  echo
  echo "Frame budget of the last run (ms, mean over the frames after the tenth, with"
  echo "VELDRANE_STATS, each phase finished before the next one starts):"
  printf "  %-9s %8s %8s %8s %8s %8s %8s\n" size T\&L clear raster overlay present frame
  for size in 640x480 1024x768; do
    read -r a b c d e f <"$tmp/budget-$size"
    printf "  %-9s %8s %8s %8s %8s %8s %8s\n" "$size" "$a" "$b" "$c" "$d" "$e" "$f"
  done
  echo
}

compare

[ "${BENCH_COMPARE_ONLY:-0}" = 1 ] && exit 0
found=0
for exe in "$build"/bench/*/bench_*; do
  [ -x "$exe" ] || continue
  [ "$(basename "$exe")" = bench_peer ] && continue # takes its own arguments
  found=1
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true
done
[ $found -eq 1 ] || echo "no benchmark programs were built"
