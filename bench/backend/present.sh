#!/usr/bin/env bash
# What presenting frames in the desktop window costs: the program's frames per
# second in its window (under Xvfb) against headless, same frame count, at
# 640 x 480 and 1024 x 768, with the real clock. The start-up is taken out by
# also timing a one-frame run of each. The runs of the two alternate, ROUNDS
# times, and the best of each counts: on a shared machine the slow runs are
# the ones other work got in the way of.
#   bench/backend/present.sh [build directory]   (FRAMES=600, ROUNDS=3 by default)
set -eu
build=${1:-build}
exe=$(realpath "$build/veldrane")
frames=${FRAMES:-600}
rounds=${ROUNDS:-3}
work=$(mktemp -d)
xpid=
cleanup() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
unset VELDRANE_CLOCK VELDRANE_INPUT VELDRANE_MSGBOX VELDRANE_MACHINE

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb could not start"; exit 1; }
display=":$(head -1 "$work/display")"

# seconds BACKEND WIDTH HEIGHT FRAMES: wall time of one run.
seconds() {
  local start end
  start=$(date +%s.%N)
  (cd "$work" && DISPLAY=$display VELDRANE_BACKEND=$1 "$exe" -autokill -autokill_time="$4" \
    -width="$2" -height="$3" >/dev/null 2>&1) || [ $? -eq 43 ]
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

printf "%-10s %10s %10s %10s\n" size headless window cost
for size in 640x480 1024x768; do
  w=${size%x*}
  h=${size#*x}
  for backend in headless gtk; do
    eval "one_$backend=1000000 many_$backend=1000000"
  done
  for _ in $(seq "$rounds"); do
    for backend in headless gtk; do
      eval "one_$backend=\$(min \$one_$backend \$(seconds $backend $w $h 0))"
      eval "many_$backend=\$(min \$many_$backend \$(seconds $backend $w $h $frames))"
    done
  done
  fps_headless=$(echo "$frames / ($many_headless - $one_headless)" | bc -l)
  fps_gtk=$(echo "$frames / ($many_gtk - $one_gtk)" | bc -l)
  # The extra time per frame in the window, as a share of the headless frame time.
  cost=$(echo "($fps_headless / $fps_gtk - 1) * 100" | bc -l)
  printf "%-10s %8.1f/s %8.1f/s %9.1f%%\n" "$size" "$fps_headless" "$fps_gtk" "$cost"
done
