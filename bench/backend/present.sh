#!/usr/bin/env bash
# What presenting frames in the desktop window costs: the program's frames per
# second in its window (under Xvfb) against headless, same frame count, at
# 640 x 480 and 1024 x 768, with the real clock. The start-up is taken out by
# also timing a one-frame run of each. The runs of the two alternate, ROUNDS
# times, and the best of each counts: on a shared machine the slow runs are
# the ones other work got in the way of. Beside the frames per second of the
# wall clock, frames per second of processor time (the program's and the X
# server's), which other work on the machine disturbs far less, and the
# program's own account of the time its presentation takes (VELDRANE_STATS):
# the window's extra presentation time as a share of the headless frame time.
# Frames shown in the window also make the program wait for the X server now
# and then, outside the presentation, which on a busy machine can cost more.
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

ticks=$(getconf CLK_TCK)
# xcpu: seconds of processor time the X server has used so far.
xcpu() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$xpid/stat"; }

# run BACKEND WIDTH HEIGHT FRAMES: "WALL CPU" of one run, CPU being the
# processor time of the program and of the X server meanwhile.
run() {
  local x0 x1 times
  x0=$(xcpu)
  times=$( { TIMEFORMAT='%R %U %S'
    time (cd "$work" && DISPLAY=$display VELDRANE_BACKEND=$1 VELDRANE_STATS="$work/stats_$1.csv" "$exe" -autokill \
      -autokill_time="$4" -width="$2" -height="$3" >/dev/null 2>&1 || [ $? -eq 43 ]); } 2>&1)
  x1=$(xcpu)
  set -- $times
  echo "$1 $(echo "$2 + $3 + $x1 - $x0" | bc -l)"
}
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

printf "%-10s %10s %10s %8s   %10s %10s %8s\n" size headless window cost \
  "headless" "window" cost
printf "%-10s %32s   %32s\n" "" "frames per second" "frames per processor second"
for size in 640x480 1024x768; do
  w=${size%x*}
  h=${size#*x}
  for b in headless gtk; do
    eval "one_wall_$b=1000000 one_cpu_$b=1000000 many_wall_$b=1000000 many_cpu_$b=1000000"
  done
  for b in headless gtk; do eval "present_$b=0 frame_$b=0"; done
  for _ in $(seq "$rounds"); do
    for b in headless gtk; do
      for n in one many; do
        frames_of_run=0
        [ $n = many ] && frames_of_run=$frames
        set -- $(run $b "$w" "$h" $frames_of_run)
        eval "${n}_wall_$b=\$(min \$${n}_wall_$b $1)"
        eval "${n}_cpu_$b=\$(min \$${n}_cpu_$b $2)"
        if [ $n = many ]; then
          # The program's own account of its frames: mean presentation and frame time.
          set -- $(awk -F, 'NR > 1 && $1 !~ /^#/ { n++; p += $6; f += $7 } END { print p / n, f / n }' \
            "$work/stats_$b.csv")
          eval "present_$b=\$(echo \"\$present_$b + $1 / $rounds\" | bc -l)"
          eval "frame_$b=\$(echo \"\$frame_$b + $2 / $rounds\" | bc -l)"
        fi
      done
    done
  done
  for k in wall cpu; do
    for b in headless gtk; do
      eval "fps_${k}_$b=\$(echo \"$frames / (\$many_${k}_$b - \$one_${k}_$b)\" | bc -l)"
    done
    # The extra time per frame in the window, as a share of the headless frame time.
    eval "cost_$k=\$(echo \"(\$fps_${k}_headless / \$fps_${k}_gtk - 1) * 100\" | bc -l)"
  done
  printf "%-10s %8.1f/s %8.1f/s %7.1f%%   %8.1f/s %8.1f/s %7.1f%%\n" "$size" \
    "$fps_wall_headless" "$fps_wall_gtk" "$cost_wall" "$fps_cpu_headless" "$fps_cpu_gtk" "$cost_cpu"
  # The presentation's extra time in the window (VELDRANE_STATS, mean of the
  # rounds) as a share of the headless frame time.
  share=$(echo "($present_gtk - $present_headless) / $frame_headless * 100" | bc -l)
  printf "%-10s presenting: %.3f ms headless, %.3f ms in the window; %.1f%% of the headless frame (%.3f ms)\n" \
    "" "$present_headless" "$present_gtk" "$share" "$frame_headless"
done
