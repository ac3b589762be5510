#!/usr/bin/env bash
# Starts the program. Without a display it runs headless for a few hundred frames.
set -eu
exe=$1; shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${VELDRANE_BACKEND:-}" ]; then
  echo "No display found: running headless for 300 frames (-autokill -autokill_time=299)."
  set +e
  "$exe" -autokill -autokill_time=299 "$@"
  status=$?
  set -e
  # 43 is the automatic stop (555 seen through an 8-bit exit status).
  if [ $status -eq 43 ] || [ $status -eq 0 ]; then exit 0; fi
  exit $status
fi
exec "$exe" "$@"
