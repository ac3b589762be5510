#!/usr/bin/env bash
# Endurance: 10,000 device re-creations (ENDURANCE_RECREATIONS, a multiple of
# 10) in one headless run of the program, at the lowest priority: Alt+Enter to
# full screen and back (eight of every ten) and the window dragged to 800 x 600
# and back to 640 x 480 (two of every ten), each a release of every device
# object and a new initialisation. Reports the resident memory at the start
# (after ENDURANCE_WARMUP seconds), at the end and its peak, and the time.
# Fails when the run does not end cleanly, when it made fewer initialisations
# than asked, or when the resident memory grew by more than
# ENDURANCE_GROWTH_KIB (default 2048). Usage: endurance.sh <path to veldrane>
set -u
exe=$(realpath "$1")
recreations=${ENDURANCE_RECREATIONS:-10000}
warmup=${ENDURANCE_WARMUP:-3}
allowed=${ENDURANCE_GROWTH_KIB:-2048}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# The whole schedule is one environment string (at most 128 KiB): ten
# entries of at most 17 characters a cycle keep 10,000 within it.
cycle="1:Alt+Enter,1:Alt+Enter,1:Alt+Enter,1:Alt+Enter,1:Alt+Enter,1:Alt+Enter,1:Alt+Enter,1:Alt+Enter,1:Resize:800x600,1:Resize:640x480,"
schedule=""
for ((i = 0; i < recreations / 10; ++i)); do schedule+=$cycle; done
schedule+="2:Escape"

echo "Endurance: $recreations device re-creations in one headless run, at nice 19."
start=$(date +%s.%N)
(cd "$work" && VELDRANE_BACKEND=headless VELDRANE_CLOCK=step:16 VELDRANE_INPUT="$schedule" \
   exec nice -n 19 "$exe" 2>"$work/log" >/dev/null) &
pid=$!
first=""; last=""; peak=0; elapsed=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 1
  elapsed=$((elapsed + 1))
  now=$(rss "$pid")
  [ -n "$now" ] || continue
  [ "$now" -gt "$peak" ] && peak=$now
  if [ -z "$first" ] && [ "$elapsed" -ge "$warmup" ]; then
    first=$now
    echo "RSS after ${warmup} s ($(grep -c 'Corvane Initialising D3D' "$work/log") initialisations): $first KiB"
  fi
  last=$now
  [ $((elapsed % 300)) -eq 0 ] && \
    echo "  $elapsed s: RSS $now KiB, $(grep -c 'Corvane Initialising D3D' "$work/log") initialisations"
done
wait "$pid"
status=$?
end=$(date +%s.%N)
made=$(grep -c 'Corvane Initialising D3D' "$work/log")
printf 'Re-creations: %d in %.1f s (%.1f ms each)\n' "$((made - 1))" \
  "$(echo "$end - $start" | bc -l)" "$(echo "($end - $start) * 1000 / ($made - 1)" | bc -l)"
echo "RSS: start $first KiB, end $last KiB, peak $peak KiB"
echo "Exit status: $status"
[ "$status" -eq 0 ] || { echo "FAIL: the run did not end with Escape"; tail -5 "$work/log"; exit 1; }
[ "$made" -eq $((recreations + 1)) ] || { echo "FAIL: $made initialisations"; exit 1; }
[ -n "$first" ] || { echo "FAIL: the run was shorter than the warm-up"; exit 1; }
growth=$((last - first))
[ "$growth" -le "$allowed" ] || { echo "FAIL: RSS grew by $growth KiB"; exit 1; }
echo "PASS: RSS grew by $growth KiB (at most $allowed allowed)"
