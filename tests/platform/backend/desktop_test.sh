#!/usr/bin/env bash
# The desktop window in a real X server (Xvfb), driven with xdotool like a
# user: keys, menus from the keyboard, a message dialog, resizing, moving,
# focus, full screen, the close box; the picture checked in screenshots.
#   desktop_test.sh probe   <desktop_probe> <x_helper> <veldrane>
#   desktop_test.sh program <desktop_probe> <x_helper> <veldrane>
# Exits 77 (skipped) with a message only when Xvfb cannot start.
set -u
name=$1
probe=$(realpath "$2")
helper=$(realpath "$3")
program=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export VELDRANE_BACKEND=gtk
unset VELDRANE_MSGBOX VELDRANE_INPUT VELDRANE_CLOCK VELDRANE_MACHINE VELDRANE_LOG WAYLAND_DISPLAY
# What the font library keeps until the process ends is not ours (lsan.supp).
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -40 "$f"; }; done
  exit 1
}

# start_x WIDTHxHEIGHT: a new X server on a free display; DISPLAY names it. It
# never resets when its last client leaves, so the next one can always connect.
start_x() {
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "SKIP: Xvfb could not start: $(head -3 "$work/xvfb.log")"; exit 77; }
  export DISPLAY=":$(head -1 "$work/display")"
}

# wait_line FILE TEXT [SECONDS]: waits until FILE has a line equal to TEXT.
wait_line() {
  local limit=$(( ${3:-10} * 10 ))
  for _ in $(seq "$limit"); do
    grep -qxF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line \"$2\" in $1 within ${3:-10} s"
}
# line_after FILE MARK TEXT: TEXT appears after line number MARK.
line_after() { tail -n +"$(( $2 + 1 ))" "$1" | grep -qxF -- "$3"; }
# first_line FILE TEXT: the number of the first line equal to TEXT (0 when none).
first_line() { grep -nxF -- "$2" "$1" | head -1 | cut -d: -f1 | grep . || echo 0; }
lines() { wc -l <"$1"; }

# find_window TITLE: the id of the visible window with this title.
find_window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# geometry ID: sets X, Y, WIDTH, HEIGHT of the window.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }
# wait_geometry ID X Y W H: waits until the window has this geometry.
wait_geometry() {
  for _ in $(seq 50); do
    geometry "$1"
    [ "$X,$Y,$WIDTH,$HEIGHT" = "$2,$3,$4,$5" ] && return 0
    sleep 0.1
  done
  fail "window at $X,$Y size ${WIDTH}x$HEIGHT, expected $2,$3 size ${4}x$5"
}

# pixel FILE X Y: the colour of a pixel of a screenshot as RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr -d '#'; }

key() { xdotool key --clearmodifiers "$@"; sleep 0.3; }

# ---------------------------------------------------------------------------
case_probe() {
  start_x 1024x768
  local log=$work/probe.log
  "$probe" >"$log" 2>"$work/probe.err.log" &
  local app=$!
  pids+=($app)
  wait_line "$log" READY
  local wid
  wid=$(find_window "Veldrane desktop probe") || fail "no probe window"
  xdotool windowfocus --sync "$wid"
  sleep 0.5

  # The window: the 400 x 300 client area below the menu bar, where Win32
  # puts it; GDI's red fill and its white text show.
  geometry "$wid"
  [ "$WIDTH" -eq 400 ] || fail "window width $WIDTH, expected the client's 400"
  local menu=$((HEIGHT - 300))
  [ "$menu" -ge 15 ] && [ "$menu" -le 60 ] || fail "menu bar height $menu"
  [ "$X,$Y" = "100,80" ] || fail "window at $X,$Y, expected 100,80"
  import -window root "$work/shot.png"
  [ "$(pixel "$work/shot.png" $((X + 200)) $((Y + menu + 150)))" = "FF0000" ] ||
    fail "the client area is not the red GDI fill"
  [ "$(pixel "$work/shot.png" $((X + 200)) $((Y + menu / 2)))" != "FF0000" ] ||
    fail "no menu bar above the client area"
  local white
  white=$(convert "$work/shot.png" -crop "60x20+$((X + 5))+$((Y + menu + 5))" -depth 8 txt:- |
    grep -ci '#FFFFFF')
  [ "$white" -ge 10 ] || fail "the GDI text is not in the window ($white white pixels)"

  # Keys: virtual-key codes, Alt as a system key, repeats.
  key F3
  wait_line "$log" "KEYDOWN 114 0 0"
  wait_line "$log" "KEYUP 114 0"
  key Tab
  wait_line "$log" "KEYDOWN 9 0 0"
  key shift+1
  wait_line "$log" "KEYDOWN 16 0 0"
  wait_line "$log" "KEYDOWN 49 0 0"
  key Escape
  wait_line "$log" "KEYDOWN 27 0 0"

  # A menu chosen from the keyboard: the loop's messages, then the command.
  local mark
  mark=$(lines "$log")
  key alt+f
  wait_line "$log" "ENTERMENULOOP"
  wait_line "$log" "INITMENUPOPUP 0"
  key c
  wait_line "$log" "COMMAND 100"
  local enter exit command
  enter=$(first_line "$log" ENTERMENULOOP)
  exit=$(first_line "$log" EXITMENULOOP)
  command=$(first_line "$log" "COMMAND 100")
  [ "$mark" -lt "$enter" ] && [ "$enter" -lt "$exit" ] && [ "$exit" -lt "$command" ] ||
    fail "menu messages out of order (enter $enter, exit $exit, command $command)"
  # The keys that opened the menu are released: the next key is not a system key.
  key F3
  line_after "$log" "$command" "KEYDOWN 114 0 0" || fail "F3 after the menu came as a system key"

  # F10 opens the bar, Escape closes it without a command; a greyed item
  # cannot be chosen; a checked item can.
  mark=$(lines "$log")
  key F10
  wait_line "$log" "ENTERMENULOOP"
  key Escape Escape
  for _ in $(seq 30); do line_after "$log" "$mark" EXITMENULOOP && break; sleep 0.1; done
  line_after "$log" "$mark" EXITMENULOOP || fail "F10 then Escape did not end the menu loop"
  mark=$(lines "$log")
  key alt+o
  key g
  key Escape Escape
  key alt+o
  key c
  wait_line "$log" "COMMAND 300"
  ! line_after "$log" "$mark" "COMMAND 301" || fail "the greyed item was chosen"

  # A message box is a modal dialog with the box's title; Return takes the
  # default button (No, the second).
  key alt+f
  key q
  wait_line "$log" "COMMAND 200"
  local box
  box=$(find_window "Probe question") || fail "no message dialog"
  xdotool windowfocus --sync "$box"
  sleep 0.3
  key Return
  wait_line "$log" "ANSWER 7"
  xdotool windowfocus --sync "$wid"
  sleep 0.3

  # Resizing goes through the window procedure's limits (200 x 150 to 800 x 600).
  xdotool windowsize "$wid" 1000 900
  wait_line "$log" "SIZE 0 800 600"
  wait_geometry "$wid" 100 80 800 $((600 + menu))
  xdotool windowsize "$wid" 100 100
  wait_line "$log" "SIZE 0 200 150"
  wait_geometry "$wid" 100 80 200 $((150 + menu))
  # Moving: WM_MOVE gives the client area's new origin (frame 4, caption 19, menu 19).
  xdotool windowmove "$wid" 50 60
  wait_line "$log" "MOVE 54 102"

  # Focus leaving the application deactivates it, coming back activates it.
  mark=$(lines "$log")
  "$helper" steal-focus
  for _ in $(seq 30); do line_after "$log" "$mark" "ACTIVATEAPP 0" && break; sleep 0.1; done
  line_after "$log" "$mark" "ACTIVATEAPP 0" || fail "no deactivation when the focus went"
  xdotool windowfocus --sync "$wid"
  for _ in $(seq 30); do line_after "$log" "$mark" "ACTIVATEAPP 1" && break; sleep 0.1; done
  line_after "$log" "$mark" "ACTIVATEAPP 1" || fail "no activation when the focus came back"

  # The close box.
  "$helper" close "$wid"
  wait_line "$log" "SYSCOMMAND 61536"
  wait_line "$log" "END 0"
  wait "$app" || fail "the probe ended with status $?"

  # Presenting frames into the window allocates nothing.
  "$probe" allocs >"$log" 2>"$work/probe.err.log" &
  app=$!
  pids+=($app)
  wait_line "$log" READY 60
  grep -qxF "ALLOCS 0" "$log" || fail "presenting allocated: $(grep ALLOCS "$log")"
  wid=$(find_window "Veldrane desktop probe") || fail "no probe window"
  "$helper" close "$wid"
  wait_line "$log" "SYSCOMMAND 61536"
  wait_line "$log" "END 0"
  wait "$app" || fail "the probe ended with status $?"

  # With VELDRANE_MSGBOX set a box is answered from it and never shown.
  VELDRANE_MSGBOX=yes "$probe" >"$log" 2>"$work/probe.err.log" &
  app=$!
  pids+=($app)
  wait_line "$log" READY
  wid=$(find_window "Veldrane desktop probe") || fail "no probe window"
  xdotool windowfocus --sync "$wid"
  sleep 0.3
  key alt+f
  key q
  wait_line "$log" "ANSWER 6"
  [ -z "$(xdotool search --onlyvisible --name '^Probe question$' 2>/dev/null)" ] ||
    fail "a box answered by VELDRANE_MSGBOX was shown"
  # Alt+F4 closes it too.
  key alt+F4
  wait_line "$log" "KEYDOWN 115 1 0"
  wait_line "$log" "SYSCOMMAND 61536"
  wait_line "$log" "END 0"
  wait "$app" || fail "the probe ended with status $?"

  # Full screen on a wide screen: the 640 x 480 mode scaled to 960 x 720 in
  # the middle, black bars beside it; leaving it restores the window.
  start_x 1280x720
  "$probe" fullscreen >"$log" 2>"$work/probe.err.log" &
  app=$!
  pids+=($app)
  wait_line "$log" "FULLSCREEN 1"
  wid=$(find_window "Veldrane desktop probe") || fail "no probe window"
  wait_geometry "$wid" 0 0 1280 720
  sleep 0.5
  import -window root "$work/full.png"
  [ "$(pixel "$work/full.png" 640 360)" = "0000FF" ] || fail "the mode's picture is not shown"
  [ "$(pixel "$work/full.png" 165 700)" = "0000FF" ] || fail "the picture is not 960 wide"
  [ "$(pixel "$work/full.png" 150 360)" = "000000" ] || fail "no black bar on the left"
  [ "$(pixel "$work/full.png" 1130 360)" = "000000" ] || fail "no black bar on the right"
  xdotool windowfocus --sync "$wid"
  sleep 0.3
  # The menu bar comes back over the picture for a menu opened from the keyboard.
  key F10
  wait_line "$log" "ENTERMENULOOP"
  key Escape Escape
  wait_line "$log" "EXITMENULOOP"
  key F5
  wait_line "$log" "FULLSCREEN 0"
  wait_geometry "$wid" 100 80 400 $((300 + menu))
  "$helper" close "$wid"
  wait_line "$log" "END 0"
  wait "$app" || fail "the probe ended with status $?"
}

# ---------------------------------------------------------------------------
# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds; false when it
# never does within SECONDS.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  while true; do
    "$@" && return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# The program's picture, the client area of its window: CLIENT_* is its
# place on the screen (set by client_place).
client_place() {
  geometry "$wid"
  CLIENT_X=$X
  CLIENT_Y=$((Y + HEIGHT - client_h))
}
# shot FILE: the client area as the screen shows it.
shot() {
  client_place
  import -window root -crop "${client_w}x${client_h}+$CLIENT_X+$CLIENT_Y" +repage "$1"
}
# lit FILE: the share of the picture that is not black (the model, the help window).
lit() { convert "$1" -colorspace gray -threshold 4% -format '%[fx:mean]' info:; }
# help_blue FILE: pixels of the help window's blue (#181886) in its corner of
# the picture.
help_blue() {
  convert "$1" -crop 400x90+0+0 +repage \
    -fx 'abs(r - 0.094) < 0.02 && abs(g - 0.094) < 0.02 && abs(b - 0.525) < 0.03' \
    -format '%[fx:round(mean*w*h)]' info:
}
# model_lit FILE: the share of the picture below the help window that is lit.
model_lit() {
  convert "$1" -crop "${client_w}x$((client_h - 100))+0+100" +repage -colorspace gray \
    -threshold 4% -format '%[fx:mean]' info:
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

model_moves() {
  shot "$work/a.png"
  sleep 0.3
  shot "$work/b.png"
  local m diff
  m=$(model_lit "$work/b.png")
  diff=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 | cut -d' ' -f1)
  above "$m" 0.01 && [ "${diff%.*}" -gt 100 ]
}
# help_text FILE: pixels of the blue of the help window's second line (the
# page with a line of text), below its title.
help_text() {
  convert "$1" -crop 390x30+0+36 +repage -fx 'b > 0.45 && r < 0.3 && g < 0.3' \
    -format '%[fx:round(mean*w*h)]' info:
}
help_is() { # help_is shown|hidden|text|title
  shot "$work/h.png"
  case $1 in
  shown) [ "$(help_blue "$work/h.png")" -gt 1500 ] ;;
  hidden) [ "$(help_blue "$work/h.png")" -lt 100 ] ;;
  text) [ "$(help_text "$work/h.png")" -gt 3000 ] ;;
  title) [ "$(help_text "$work/h.png")" -lt 300 ] ;;
  esac
}
popups() { "$helper" popups; }
popup_open() { [ "$(popups | wc -l)" -eq 1 ]; }
no_popup() { [ -z "$(popups)" ]; }
# One frame of the turning model never lights more than about a quarter of
# the picture below the help window; without clearing, its earlier pictures
# stay behind and light far more.
trails() { shot "$work/t.png" && above "$(model_lit "$work/t.png")" 0.35; }
cleared() { shot "$work/t.png" && above 0.3 "$(model_lit "$work/t.png")"; }
ended() { ! kill -0 "$app" 2>/dev/null; }

case_program() {
  start_x 1024x768
  unset VELDRANE_BACKEND # a display is there: the window is the default
  local log=$work/program.log
  (cd "$work" && exec "$program") 2>"$log" >/dev/null &
  app=$!
  pids+=($app)
  wid=$(find_window "VELDRANE Environment Mapping") || fail "no program window"
  ! grep -q "headless" "$log" || fail "the program ran headless with a display"
  xdotool windowfocus --sync "$wid"
  geometry "$wid"
  local wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
  client_w=640
  client_h=480
  [ "$WIDTH" -eq "$client_w" ] || fail "window width $WIDTH, expected the client's $client_w"
  local menu=$((HEIGHT - client_h))
  [ "$menu" -ge 15 ] && [ "$menu" -le 60 ] || fail "menu bar height $menu"
  # The program's icon, at the three sizes of its icon resource.
  local icons
  icons=$("$helper" icons "$wid" | tr '\n' ';')
  [[ "$icons" =~ ^16x16\ [1-9][0-9]*\;32x32\ [1-9][0-9]*\;48x48\ [1-9][0-9]*\;$ ]] ||
    fail "the window's icon images are \"$icons\", expected 16x16, 32x32 and 48x48"

  # The model turns in the picture, the help window is in its corner.
  wait_until 60 model_moves || fail "no turning model in the window"
  wait_until 10 help_is shown || fail "no help window in the picture"
  help_is title || fail "the help window does not start on its title page"

  # The menu bar's popups, each opened from the keyboard (Alt and its letter),
  # one beside the other, closed with Escape.
  local lefts=() letter box
  for letter in f d b m o; do
    key "alt+$letter"
    wait_until 10 popup_open || fail "Alt+$letter opened no menu (popups: $(popups | tr '\n' ';'))"
    box=$(popups)
    set -- $box
    [ "$4" -ge 40 ] || fail "the menu of Alt+$letter is $3 x $4"
    lefts+=("$1")
    key Escape
    wait_until 10 no_popup || fail "Escape did not close the menu of Alt+$letter"
  done
  for i in 1 2 3 4; do
    [ "${lefts[$i]}" -gt "${lefts[$((i - 1))]}" ] ||
      fail "the menus do not open side by side: ${lefts[*]}"
  done
  ! ended || fail "the program ended while the menus were opened"

  # Keys: F3 hides the help window and shows it again, F2 turns its page,
  # Tab writes the information line, F12 captures.
  key F3
  wait_until 10 help_is hidden || fail "F3 did not hide the help window"
  key F3
  wait_until 10 help_is shown || fail "F3 did not show the help window again"
  key F2
  wait_until 10 help_is text || fail "F2 did not turn the help window's page"
  key F2
  wait_until 10 help_is title || fail "F2 did not turn the help window's page back"
  key Tab
  wait_until 10 grep -qE '^[0-9]+x[0-9]+x[0-9]+ .* [0-9]+ fps$' "$log" ||
    fail "Tab wrote no information line"
  key F12
  wait_line "$log" "Corvane : Screen capture occuring"
  wait_until 10 test -f "$work/Screen00.bmp" || fail "F12 wrote no capture"

  # Buffering > Clear from the keyboard: the picture is no longer cleared, so
  # the turning model leaves trails; F6 clears again.
  for _ in 1 2 3 4 5; do
    cleared || fail "the picture is lit $(model_lit "$work/t.png") before Clear was chosen"
  done
  key alt+b
  wait_until 10 popup_open || fail "Alt+B opened no menu"
  key c
  wait_until 10 no_popup || fail "C did not choose Clear"
  wait_until 30 trails || fail "no trails with Clear off (lit $(model_lit "$work/t.png"))"
  key F6
  wait_until 30 cleared || fail "F6 did not clear again (lit $(model_lit "$work/t.png"))"

  # Alt+Enter: full screen covers the screen; again: the window comes back.
  key alt+Return
  wait_geometry "$wid" 0 0 1024 768
  import -window root "$work/full.png"
  above "$(lit "$work/full.png")" 0.01 || fail "nothing shown in full screen"
  key alt+Return
  wait_geometry "$wid" "$wx" "$wy" "$ww" "$wh"
  wait_until 30 model_moves || fail "no turning model after full screen"

  # Escape ends the program.
  key Escape
  wait_line "$log" "Corvane : End of program"
  wait "$app"
  local status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after Escape"

  # Started in full screen it covers the screen; the close box ends it.
  (cd "$work" && exec "$program" -fullscreen -width=640 -height=480) 2>"$log" >/dev/null &
  app=$!
  pids+=($app)
  wid=$(find_window "VELDRANE Environment Mapping") || fail "no program window"
  wait_geometry "$wid" 0 0 1024 768
  "$helper" close "$wid"
  wait_line "$log" "Corvane : End of program"
  wait "$app"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after the close box"

  # SIGTERM stops it as the close box does.
  (cd "$work" && exec "$program") 2>"$log" >/dev/null &
  app=$!
  pids+=($app)
  wid=$(find_window "VELDRANE Environment Mapping") || fail "no program window"
  kill -TERM "$app"
  wait_line "$log" "Corvane : End of program"
  wait "$app"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"

  # In a window, the close box ends it too.
  (cd "$work" && exec "$program") 2>"$log" >/dev/null &
  app=$!
  pids+=($app)
  wid=$(find_window "VELDRANE Environment Mapping") || fail "no program window"
  wait_until 60 model_moves || fail "no turning model in the window"
  "$helper" close "$wid"
  wait_line "$log" "Corvane : End of program"
  wait "$app"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after the close box"
}

"case_$name"
echo "PASS: desktop $name"
