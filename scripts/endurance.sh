#!/usr/bin/env bash
# Endurance: 10,000 device re-creations (ENDURANCE_RECREATIONS, a multiple of
# 10) in one headless run of the program, at the lowest priority: Alt+Enter to
# full screen and back (eight of every ten) and the window dragged to 800 x 600
# and back to 640 x 480 (two of every ten), each a release of every device
# object and a new initialisation. Reports the resident memory before the
# first re-creation, its peak over the first 10% of them (the heap has then
# grown to what the largest configuration needs), at the end and its peak, and
# the time the re-creations took.
# Fails when the run does not end cleanly, when it made fewer initialisations
# than asked, or when the resident memory grew by more than
# ENDURANCE_GROWTH_KIB (default 2048) from that peak to the end. The allocator
# keeps freed pages of the full-screen surfaces for a while, so a single sample
# early in the run can fall below the working size; the peak of the first 10%
# does not.
# Usage: endurance.sh <path to veldrane>
set -u
exe=$(realpath "$1")
recreations=${ENDURANCE_RECREATIONS:-10000}
allowed=${ENDURANCE_GROWTH_KIB:-2048}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

# The whole schedule is one environment string (at most 128 KiB): ten
# entries of 12 or 17 characters a cycle keep 10,000 within it. The
# re-creations come one after another once 9 frames have been presented (no
# frame is presented between them); frames then run until frame 200 before
# Escape. The resident memory at the start is the last sample before the
# first re-creation, at the end the last sample of those final frames: both in
# the same 640 x 480 window.
cycle="9:Alt+Enter,9:Alt+Enter,9:Alt+Enter,9:Alt+Enter,9:Alt+Enter,9:Alt+Enter,9:Alt+Enter,9:Alt+Enter,9:Resize:800x600,9:Resize:640x480,"
schedule=""
for ((i = 0; i < recreations / 10; ++i)); do schedule+=$cycle; done
schedule+="200:Escape"

echo "Endurance: $recreations device re-creations in one headless run, at nice 19."
(cd "$work" && VELDRANE_BACKEND=headless VELDRANE_CLOCK=step:16 VELDRANE_INPUT="$schedule" \
   exec nice -n 19 "$exe" 2>"$work/log" >/dev/null) &
pid=$!
first=""; warm=""; last=""; peak=0; ticks=0; made=0
started_at=""; warm_at=""; done_at=""
while kill -0 "$pid" 2>/dev/null; do
  now=$(rss "$pid")
  if [ -n "$now" ]; then
    [ "$now" -gt "$peak" ] && peak=$now
    # Until the first entry is delivered, every sample is the start.
    if [ -z "$started_at" ] && grep -q '^VELDRANE_INPUT: frame' "$work/log"; then
      started_at=$(date +%s.%N)
    fi
    [ -z "$started_at" ] && first=$now
    last=$now
  fi
  sleep 0.01
  ticks=$((ticks + 1))
  if [ $((ticks % 50)) -eq 0 ] && [ -z "$done_at" ]; then
    made=$(grep -c 'Corvane Initialising D3D' "$work/log")
    if [ -z "$warm_at" ] && [ "$made" -gt $((recreations / 10)) ]; then
      warm=$peak; warm_at=$(date +%s.%N)
    fi
    [ "$made" -gt "$recreations" ] && done_at=$(date +%s.%N)
  fi
done
wait "$pid"
status=$?
made=$(grep -c 'Corvane Initialising D3D' "$work/log")
[ -n "$done_at" ] || done_at=$(date +%s.%N)
[ -n "$started_at" ] || started_at=$done_at
[ -n "$warm" ] || warm=$first
printf 'Re-creations: %d in %.1f s (%.2f ms each)\n' "$((made - 1))" \
  "$(echo "$done_at - $started_at" | bc -l)" \
  "$(echo "($done_at - $started_at) * 1000 / ($made - 1)" | bc -l)"
echo "RSS: before the first re-creation $first KiB, peak over the first 10% $warm KiB," \
  "at the end $last KiB; peak $peak KiB"
echo "Exit status: $status"
[ "$status" -eq 0 ] || { echo "FAIL: the run did not end with Escape"; tail -5 "$work/log"; exit 1; }
[ "$made" -eq $((recreations + 1)) ] || { echo "FAIL: $made initialisations"; exit 1; }
growth=$((last - warm))
[ "$growth" -le "$allowed" ] || { echo "FAIL: RSS grew by $growth KiB"; exit 1; }
echo "PASS: RSS grew by $growth KiB after the first 10% (at most $allowed allowed)"
