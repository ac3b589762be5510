#!/usr/bin/env bash
# Starts the program: in its window on the desktop, until the user closes it;
# without a display, headless for 300 frames (an automatic stop), saying so.
# ARGS are passed on.
set -eu
exe=$1; shift
has_display=0
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  has_display=1
elif [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  has_display=1
fi
set +e
if [ $has_display -eq 1 ] && [ "${VELDRANE_BACKEND:-gtk}" = gtk ]; then
  VELDRANE_BACKEND=gtk "$exe" "$@"
else
  echo "No display to open a window on: running headless for 300 frames (-autokill -autokill_time=299)."
  VELDRANE_BACKEND=headless "$exe" -autokill -autokill_time=299 "$@"
fi
status=$?
set -e
# 43 is the automatic stop (555 seen through an 8-bit exit status).
if [ $status -eq 43 ] || [ $status -eq 0 ]; then
  echo "The program stopped normally (exit status $status)."
  exit 0
fi
exit $status
