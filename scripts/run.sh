#!/usr/bin/env bash
# Starts the program. The platform has no window backend yet, so the program
# runs headless for 300 frames (automatic stop) and says so; ARGS are passed on.
set -eu
exe=$1; shift
echo "Running headless for 300 frames (-autokill -autokill_time=299); no window backend yet."
set +e
"$exe" -autokill -autokill_time=299 "$@"
status=$?
set -e
# 43 is the automatic stop (555 seen through an 8-bit exit status).
if [ $status -eq 43 ] || [ $status -eq 0 ]; then
  echo "The program stopped normally (exit status $status)."
  exit 0
fi
exit $status
