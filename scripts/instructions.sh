#!/usr/bin/env bash
# Instructions per 640 x 480 frame of the program on the fast device, counted
# by callgrind: the totals of a long and a short headless run (stepping clock,
# help window shown, one drawing thread) differ by the frames between them, so
# start-up and exit cancel out. Callgrind counts instructions, not time, so the
# figure repeats whatever else the machine is doing. Valgrind's processor has
# no AVX-512: the count is that of the AVX2 pixel functions.
#
#   bash scripts/instructions.sh [build]     (INSTR_SHORT, INSTR_LONG: frame counts)
#
# With INSTR_KEEP=<dir>, the two callgrind files are kept there for
# callgrind_annotate.
set -eu
build=${1:-build}
program=$build/veldrane
short=${INSTR_SHORT:-20}
long=${INSTR_LONG:-60}
if ! command -v valgrind >/dev/null; then
  echo "instructions: valgrind is missing (see scripts/setup.sh)" >&2
  exit 1
fi
if [ ! -x "$program" ]; then
  echo "instructions: $program is missing (make build)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
keep=${INSTR_KEEP:-$tmp}
mkdir -p "$keep"
here=$(cd "$(dirname "$0")/.." && pwd)

# The built-in machine with the fast devices drawing on one thread: with two,
# the second thread's waiting would be counted too.
python3 - "$here/machines/builtin.json" "$tmp/one-thread.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
for d in m["drivers"]:
    for dev in d["devices"]:
        if dev.get("rasteriser", "fast") == "fast" and dev.get("kind") != "reference":
            dev["rasterThreads"] = 1
json.dump(m, open(sys.argv[2], "w"))
PY

count() {
  local n=$1 out=$keep/callgrind.$1.out status
  set +e
  VELDRANE_MACHINE="$tmp/one-thread.json" VELDRANE_BACKEND=headless VELDRANE_CLOCK=step:16 \
    valgrind --tool=callgrind --callgrind-out-file="$out" "$program" -autokill \
    -autokill_time="$n" -width=640 -height=480 >"$tmp/log.$n" 2>&1
  status=$?
  set -e
  if [ $status -ne 43 ]; then
    echo "instructions: the run of $n frames stopped with exit status $status" >&2
    tail -5 "$tmp/log.$n" >&2
    exit 1
  fi
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$tmp/log.$n"
}
a=$(count "$short")
b=$(count "$long")
awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN {
  printf "instructions per 640 x 480 frame: %.2f M (callgrind, %d frames)\n", (b - a) / n / 1e6, n }'
