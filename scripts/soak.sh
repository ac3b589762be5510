#!/usr/bin/env bash
# Soak: runs the program headless for a million frames (SOAK_FRAMES) at the
# lowest priority and reports its resident memory at the start and at the end,
# its peak, and the frames per second. SOAK_NICE sets the priority (default
# 19, the lowest). Fails when the run does not end with the
# automatic stop or when the resident memory grew by more than SOAK_GROWTH_KIB
# (default 2048) between the first sample (after SOAK_WARMUP seconds) and the
# last. Usage: soak.sh <path to veldrane>
set -u
exe=$(realpath "$1")
frames=${SOAK_FRAMES:-1000000}
warmup=${SOAK_WARMUP:-10}
allowed=${SOAK_GROWTH_KIB:-2048}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

niceness=${SOAK_NICE:-19}
echo "Soak: $frames frames headless (-autokill -autokill_time=$((frames - 1))), at nice $niceness."
start=$(date +%s.%N)
(cd "$work" && VELDRANE_BACKEND=headless VELDRANE_CLOCK=step:16 \
   exec nice -n "$niceness" "$exe" -autokill "-autokill_time=$((frames - 1))" 2>"$work/log" >/dev/null) &
pid=$!
first=""; last=""; peak=0; elapsed=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 1
  elapsed=$((elapsed + 1))
  now=$(rss "$pid")
  [ -n "$now" ] || continue
  [ "$now" -gt "$peak" ] && peak=$now
  [ -z "$first" ] && [ "$elapsed" -ge "$warmup" ] && first=$now && echo "RSS after ${warmup} s: $first KiB"
  last=$now
  [ $((elapsed % 600)) -eq 0 ] && echo "  $elapsed s: RSS $now KiB"
done
wait "$pid"
status=$?
end=$(date +%s.%N)
seconds=$(echo "$end - $start" | bc -l)
# Only a run that reached its automatic stop drew all its frames.
if [ "$status" -eq 43 ]; then
  printf 'Frames: %d in %.1f s: %.1f frames per second\n' "$frames" "$seconds" \
    "$(echo "$frames / $seconds" | bc -l)"
else
  printf 'Stopped after %.1f s, before its %d frames\n' "$seconds" "$frames"
fi
echo "RSS: start $first KiB, end $last KiB, peak $peak KiB"
echo "Exit status: $status"
tail -n 3 "$work/log"
[ "$status" -eq 43 ] || { echo "FAIL: the run did not end with the automatic stop"; exit 1; }
[ -n "$first" ] || { echo "FAIL: the run was shorter than the warm-up"; exit 1; }
growth=$((last - first))
[ "$growth" -le "$allowed" ] || { echo "FAIL: RSS grew by $growth KiB"; exit 1; }
echo "PASS: RSS grew by $growth KiB (at most $allowed allowed)"
