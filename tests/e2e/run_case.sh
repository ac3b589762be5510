#!/usr/bin/env bash
# One end-to-end case: runs the program headless and checks its exit status,
# its log lines and its captures. Usage: run_case.sh <case> <path to veldrane>
set -u
name=$1
exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELDRANE_BACKEND=headless
export VELDRANE_CLOCK=step:16
unset VELDRANE_MSGBOX VELDRANE_INPUT VELDRANE_MACHINE VELDRANE_LOG

fail() { echo "FAIL: $*"; echo "--- log:"; cat "$work/log" 2>/dev/null | tail -40; exit 1; }

# run <args...>: runs the program, keeps its status in $status and its
# standard error in $work/log.
run() {
  (cd "$work" && timeout 60 "$exe" "$@" 2>"$work/log" >/dev/null)
  status=$?
}

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_line() { grep -qxF -- "$1" "$work/log" || fail "missing line: $1"; }
expect_no_line() { ! grep -qF -- "$1" "$work/log" || fail "unexpected line: $1"; }
count_lines() { grep -cF -- "$1" "$work/log"; }

case_autokill() {
  run -autokill
  expect_status 43
  expect_line "Corvane AUTOKILL : 21 frames elapsed, quitting application"
  expect_line "Corvane : End of program"
  # The stop comes before the end of the program.
  a=$(grep -nF "Corvane AUTOKILL" "$work/log" | head -1 | cut -d: -f1)
  b=$(grep -nF "Corvane : End of program" "$work/log" | head -1 | cut -d: -f1)
  [ "$a" -lt "$b" ] || fail "lines out of order"
}

case_autokill_one_frame() {
  run -autokill -autokill_time=0
  expect_status 43
  expect_line "Corvane AUTOKILL : 1 frames elapsed, quitting application"
}

case_escape_key() {
  VELDRANE_INPUT=5:Escape run -autokill -autokill_time=100
  expect_status 0
  expect_no_line "Corvane AUTOKILL"
  expect_line "Corvane : End of program"
}

case_sigterm_is_a_clean_stop() {
  (cd "$work" && exec "$exe" 2>"$work/log" >/dev/null) &
  pid=$!
  # Once the program has written its first line (a signal before the process
  # reaches main ends it the system's way, whatever the program does).
  for _ in $(seq 600); do [ -s "$work/log" ] && break; sleep 0.05; done
  kill -TERM $pid
  wait $pid
  status=$?
  expect_status 0
  expect_line "Corvane : End of program"
}

case_log_file() {
  VELDRANE_LOG="$work/corvane.log" run -autokill -autokill_time=2
  expect_status 43
  grep -qxF "Corvane AUTOKILL : 3 frames elapsed, quitting application" "$work/corvane.log" \
    || fail "log file lacks the stop line"
}

case_unknown_options_are_ignored() {
  run -autokill -autokill_time=1 -bogus -width= -capture=-1
  expect_status 43
  expect_line "Corvane *WARNING* : Option WIDTH= has no value (a hyphen ends a value, so none can be negative), it is ignored."
}

# A double quote inside an argument paired with one in another argument and
# merged the options between them into one token: -fullscreen was neither
# applied nor removed, and -capture_dir=/tmp/a-b" wrote into /tmp/a/.
case_argument_with_a_double_quote_is_refused() {
  run -autokill 'x"y' -fullscreen 'z"w'
  expect_status 2
  expect_line 'veldrane: the argument x"y holds a double quote, which no argument may hold'
  [ "$(wc -l < "$work/log")" -eq 1 ] || fail "more than the one message"
  mkdir -p "$work/a"
  run -autokill -autokill_time=1 -capture=0 "-capture_dir=$work/a-b\""
  expect_status 2
  [ -z "$(ls "$work/a")" ] || fail "a capture was written"
}

# A value without digits is said, so that a stop that was mistyped does not
# leave a headless run going for ever unnoticed.
case_value_without_digits_is_said() {
  VELDRANE_INPUT=3:Escape run -autokill_time=abc
  expect_status 0
  expect_line 'Corvane *WARNING* : Option AUTOKILL_TIME= has the value "abc", which is not a number, it is ignored.'
}

# The automatic capture at frame 2 writes a 24-bit BMP of the presented frame
# that an independent reader accepts with the window's size and 8 bits a channel.
case_capture_frame() {
  mkdir -p "$work/caps"
  run -autokill -autokill_time=3 -capture=2 "-capture_dir=$work/caps"
  expect_status 43
  expect_line "Corvane : Saving $work/caps/Screen00.bmp"
  expect_line "Corvane : Screen capture successful"
  [ "$(count_lines "Corvane : Saving")" -eq 1 ] || fail "more than one capture"
  bmp="$work/caps/Screen00.bmp"
  [ -f "$bmp" ] || fail "no capture file"
  [ ! -e "$work/caps/Screen01.bmp" ] || fail "a second capture file"
  size=$(/usr/bin/identify -format '%w %h %z' "$bmp") || fail "identify cannot read the capture"
  [ "$size" = "640 480 8" ] || fail "identify reads '$size', expected '640 480 8'"
  bits=$(od -An -tu2 -j28 -N2 "$bmp" | tr -d ' ')
  [ "$bits" = "24" ] || fail "$bits bits per pixel, expected 24"
  bytes=$(stat -c %s "$bmp")
  [ "$bytes" -eq 921654 ] || fail "file of $bytes bytes, expected 921654"
}

# --- Frame statistics (VELDRANE_STATS) ---------------------------------------
stats_header="frame,transform_lighting_ms,clear_ms,raster_ms,overlay_ms,present_ms,frame_ms"

# One CSV line per presented frame: its number and the time of each phase,
# which lie within the frame's; then the summary line.
check_stats() { # <file> <frames>
  [ "$(head -1 "$1")" = "$stats_header" ] || fail "header line: $(head -1 "$1")"
  [ "$(grep -vc '^#' "$1")" -eq $(($2 + 1)) ] || fail "not one line per frame"
  grep -v '^#' "$1" | tail -n +2 | awk -F, '
    NF != 7 || $1 != NR - 1 { bad = 1 }
    { for (i = 2; i <= 7; ++i) if ($i !~ /^[0-9]+[.][0-9]+$/) bad = 1 }
    $2 + $3 + $4 + $5 + $6 > $7 + 0.001 { bad = 1 }
    END { exit bad }' || fail "malformed frame lines: $(sed -n 2,4p "$1")"
  tail -1 "$1" | grep -qE "^# $2 frames, [0-9.]+ frames per second, median [0-9.]+ ms, 99th percentile [0-9.]+ ms\$" \
    || fail "summary line: $(tail -1 "$1")"
}

case_frame_statistics_file() {
  VELDRANE_STATS="$work/stats.csv" run -autokill -autokill_time=9
  expect_status 43
  check_stats "$work/stats.csv" 10
}

case_frame_statistics_on_standard_error() {
  VELDRANE_STATS=- run -autokill -autokill_time=4
  expect_status 43
  grep -xF "$stats_header" "$work/log" >/dev/null || fail "no header line"
  grep -E "^[0-9]+(,[0-9.]+){6}$|^# |^frame," "$work/log" >"$work/stats"
  check_stats "$work/stats" 5
}

case_frame_statistics_unwritable_is_a_bad_setting() {
  VELDRANE_STATS="$work/missing/stats.csv" run -autokill
  expect_status 2
  expect_line "veldrane: VELDRANE_STATS: cannot write the frame statistics to \"$work/missing/stats.csv\": No such file or directory"
  expect_no_line "Corvane Initialising D3D"
}

# The device drawing on two threads presents the very frame one thread does.
case_two_raster_threads_draw_the_same_frame() {
  for threads in 1 2; do
    sed -E "s/(\"kind\": \"(rgb|hal)\")/\1, \"rasterThreads\": $threads/" \
      "$(machine_file little-video-memory.json)" >"$work/threads$threads.json"
    grep -q "\"rasterThreads\": $threads" "$work/threads$threads.json" || fail "no device to set"
    mkdir -p "$work/caps$threads"
    VELDRANE_MACHINE="$work/threads$threads.json" run -autokill -autokill_time=12 -capture=11 \
      "-capture_dir=$work/caps$threads"
    expect_status 43
    expect_line "Corvane : Screen capture successful"
  done
  cmp -s "$work/caps1/Screen00.bmp" "$work/caps2/Screen00.bmp" || fail "the frames differ"
}

# --- Described machines (machines/*.json) ----------------------------------
machine_file() { echo "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/machines/$1"; }

case_machine_desktop_8bit() {
  VELDRANE_MACHINE=$(machine_file desktop-8bit.json) run -autokill
  expect_status 1
  expect_line "Corvane *ERROR* : Color depth is lower than 16 bpp."
  expect_line "| Can not run program with a color depth of 8"
  expect_line "| Color depth must be at least 16 bpp"
  expect_line "Corvane : End of program"
  expect_no_line "Corvane Initialising D3D"
}

case_machine_secondary_missing() {
  VELDRANE_MACHINE=$(machine_file little-video-memory.json) run -secondary -autokill
  expect_status 1
  expect_line "Corvane *ERROR* : No secondary device exists so it can't be forced On!"
  expect_line "| Secondary device has been selected in the User Preferences"
  expect_line "| but no secondary device is available. Exiting program"
  expect_line "Corvane : End of program"
}

case_machine_two_drivers_secondary_full_screen() {
  VELDRANE_MACHINE=$(machine_file two-drivers.json) run -secondary -fullscreen -autokill -autokill_time=1
  expect_line "** Corvane Initialising D3D **"
  expect_line "Corvane : 3D Device has T&L capabilities"
  expect_no_line "This display driver requires a FullScreen mode."
  expect_no_line "failed in Winmain()"
}

case_machine_fullscreen_only_asks() {
  VELDRANE_MACHINE=$(machine_file fullscreen-only.json) run -autokill -autokill_time=1
  expect_line "| This display driver requires a FullScreen mode."
  expect_line "** Corvane Initialising D3D **"
  expect_no_line "failed in Winmain()"
  VELDRANE_MSGBOX=cancel VELDRANE_MACHINE=$(machine_file fullscreen-only.json) run -autokill
  expect_status 1
  expect_line "Corvane *ERROR* : D3DFECheckRenderingVariables failed in Winmain()."
  expect_line "| Default variables are not supported"
  expect_no_line "Corvane Initialising D3D"
}

case_machine_little_video_memory_offers_safe_mode() {
  VELDRANE_MACHINE=$(machine_file little-video-memory.json) run -fullscreen -width=1024 -height=768 -autokill -autokill_time=1
  expect_line "Corvane *WARNING* : Not enough memory for Z-Buffer."
  expect_line "| Not enough memory to set this display mode with this 3D device."
  expect_line "| Press OK to use safe mode (640*480*16)"
  expect_line "** Corvane Initialising D3D **"
  expect_no_line "failed in Winmain()"
}

case_machine_53_modes() {
  VELDRANE_MACHINE=$(machine_file modes-53.json) run -autokill -autokill_time=1
  [ "$(count_lines "Corvane *WARNING* : Reached maximum number of display modes.")" -eq 1 ] \
    || fail "expected one display-mode warning"
  expect_line "** Corvane Initialising D3D **"
}

case_machine_no_translucent_texture() {
  VELDRANE_MACHINE=$(machine_file no-translucent-texture.json) run -autokill -autokill_time=1
  expect_line "Corvane *WARNING* : No translucent texture format was found."
}

case_machine_zbuffer_out_of_memory() {
  VELDRANE_MACHINE=$(machine_file zbuffer-out-of-memory.json) run -autokill
  expect_status 1
  expect_line "Corvane *ERROR* : Not enough memory to create Z-Buffer."
  expect_line "| Not enough memory to create Z-Buffer surface"
  expect_line "Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain()."
  expect_line "Corvane : End of program"
}

case_machine_file_refused() {
  printf '{\n  "drivers": [{"name": "d", "description": "D",\n    "modes": [[640, 0, 16]], "devices": []}]\n}\n' > "$work/zero.json"
  VELDRANE_MACHINE="$work/zero.json" run -autokill
  expect_status 2
  expect_line "veldrane: machine description \"$work/zero.json\": at /drivers/0/modes/0: a display mode of 0 pixels (640 x 0)"
  [ "$(wc -l < "$work/log")" -eq 1 ] || fail "more than the one message"
  printf '{"drivers": [\n' > "$work/cut.json"
  VELDRANE_MACHINE="$work/cut.json" run -autokill
  expect_status 2
  grep -q "cut.json\": parse error at line 2" "$work/log" || fail "no line in the syntax error"
  VELDRANE_MACHINE="$work/missing.json" run -autokill
  expect_status 2
  grep -q "missing.json\": cannot be read: No such file or directory" "$work/log" || fail "no read error"
}

# What is not a regular file is refused before it is read: /dev/zero was read
# until memory ran out.
case_machine_file_not_a_file() {
  for what in /dev/zero "$work"; do
    VELDRANE_MACHINE="$what" run -autokill
    expect_status 2
    grep -qE "machine description \"$what\": is (not a regular file|a directory)" "$work/log" \
      || fail "$what: no refusal"
    [ "$(wc -l < "$work/log")" -eq 1 ] || fail "more than the one message"
  done
}

# A reader of standard error that has gone away (veldrane ... 2>&1 | head -1)
# ended the program with SIGPIPE before its capture was written.
case_closed_standard_error() {
  mkdir -p "$work/caps"
  status=$(cd "$work" && python3 - "$exe" <<'PY'
import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)  # nobody will ever read what the program writes
result = subprocess.run([sys.argv[1], "-autokill", "-autokill_time=3", "-capture=2",
                         "-capture_dir=caps"], stdout=write_end, stderr=write_end, timeout=60)
print(result.returncode)
PY
)
  expect_status 43
  [ -f "$work/caps/Screen00.bmp" ] || fail "no capture"
}

# A SIGTERM that came before the handlers were installed (they were installed
# with the message loop) ended the process with status 143. Here the program
# is held at its first log line, before its loop, by a log that is a named
# pipe nobody has opened yet; the signal comes while it waits.
case_early_sigterm_is_a_clean_stop() {
  mkfifo "$work/log.fifo"
  (cd "$work" && VELDRANE_LOG="$work/log.fifo" exec "$exe" -autokill -autokill_time=200 \
     2>"$work/log" >/dev/null) &
  pid=$!
  for _ in $(seq 200); do
    [ "$(cat /proc/$pid/wchan 2>/dev/null)" = wait_for_partner ] && break
    sleep 0.05
  done
  [ "$(cat /proc/$pid/wchan 2>/dev/null)" = wait_for_partner ] || fail "the program never waited"
  kill -TERM $pid
  cat "$work/log.fifo" >/dev/null &
  wait $pid
  status=$?
  expect_status 0
  expect_no_line "Corvane AUTOKILL"
  expect_line "Corvane : End of program"
}

# A signal sent before the program started, held pending because whatever
# started it blocked the signal, is taken as a close request too.
case_blocked_pending_sigterm_is_a_clean_stop() {
  status=$(cd "$work" && python3 - "$exe" 2>"$work/log" <<'PY'
import os, signal, subprocess, sys
def pending_sigterm():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    os.kill(os.getpid(), signal.SIGTERM)
result = subprocess.run([sys.argv[1], "-autokill", "-autokill_time=200"],
                        preexec_fn=pending_sigterm, timeout=60)
print(result.returncode)
PY
)
  expect_status 0
  expect_no_line "Corvane AUTOKILL"
  expect_line "Corvane : End of program"
}

# --- The exit status ----------------------------------------------------------
# A run that ended through a failure, or whose capture was asked for and not
# written, exited like a good run (0 or 43); it exits with 1.
case_failed_capture_exits_1() {
  printf 'x' > "$work/file"
  for directory in "$work/missing" "$work/file"; do
    run -autokill -autokill_time=2 -capture=1 "-capture_dir=$directory"
    expect_status 1
    grep -qF "Corvane *WARNING* : Unable to write $directory/Screen00.bmp." "$work/log" \
      || fail "$directory: no warning"
  done
  run -autokill -autokill_time=2 -capture=5
  expect_status 1
  run -autokill -autokill_time=2 -capture=1
  expect_status 43
}

case_failed_frame_exits_1() {
  cat > "$work/flip.json" <<'JSON'
{"drivers": [{"name": "display", "description": "Primary Display Driver",
  "modes": [[640, 480, 32]],
  "devices": [{"name": "HAL", "description": "hardware", "kind": "hal"}]}],
 "faults": [{"operation": "Blt", "call": 3, "result": "DDERR_GENERIC"}]}
JSON
  VELDRANE_MACHINE="$work/flip.json" run -autokill
  expect_status 1
  expect_line "Corvane : D3DFERender() has failed! Aborting program"
  expect_line "Corvane : End of program"
}

# --- The frame a capture saves ----------------------------------------------
# The capture saves the frame just presented, in every mode: in double- and
# triple-buffered full screen the back buffer read after the flip gave a black
# frame for -capture=0 and the frame before the one asked for after that.
case_capture_is_the_presented_frame() {
  mkdir -p "$work/window" "$work/full"
  for frame in 0 2; do
    rm -f "$work"/window/* "$work"/full/*
    run -autokill -autokill_time=3 "-capture=$frame" "-capture_dir=$work/window"
    expect_status 43
    for buffers in 1 2 3; do
      run -fullscreen -width=640 -height=480 -bpp=32 "-buffer=$buffers" -autokill \
        -autokill_time=3 "-capture=$frame" "-capture_dir=$work/full"
      expect_status 43
      cmp -s "$work/window/Screen00.bmp" "$work/full/Screen00.bmp" \
        || fail "frame $frame, $buffers buffers: not the frame presented"
      rm -f "$work"/full/*
    done
  done
  # F12 after three presented frames saves frame 2, the one on screen.
  rm -f "$work"/window/*
  run -autokill -autokill_time=5 -capture=2 "-capture_dir=$work/window"
  VELDRANE_INPUT=3:F12 run -fullscreen -width=640 -height=480 -bpp=32 -autokill -autokill_time=5
  expect_status 43
  cmp -s "$work/window/Screen00.bmp" "$work/Screen00.bmp" || fail "F12: not the frame on screen"
}

# F12 captures the frame on screen; without a capture directory the file goes
# to the current directory.
case_capture_key() {
  VELDRANE_INPUT=3:F12 run -autokill -autokill_time=5
  expect_status 43
  expect_line "Corvane : Screen capture occuring"
  expect_line "Corvane : Saving Screen00.bmp"
  expect_line "Corvane : Screen capture successful"
  size=$(/usr/bin/identify -format '%w %h %z' "$work/Screen00.bmp") || fail "identify cannot read the capture"
  [ "$size" = "640 480 8" ] || fail "identify reads '$size', expected '640 480 8'"
}

# --- The help window --------------------------------------------------------
# At 640 x 480 the help window's title bar covers about y 6 to 36 and page 1's
# body panel y 37 to 67, from x 6; the model stays well below. A region shows
# the window when its mean blue is high and its red low (panels are blue over
# the black clear).

# mean_blue <x> <y> <w> <h>: percent of full blue, averaged over the region of
# the capture.
mean_blue() {
  /usr/bin/convert "$bmp" -crop "$3x$4+$1+$2" +repage -format '%[fx:int(100*mean.b)]' info:
}

# help_shows <title yes|no> <body yes|no>: the capture shows (or not) the
# title bar and the body panel.
help_shows() {
  [ -f "$bmp" ] || fail "no capture"
  title=$(mean_blue 20 12 250 16)
  body=$(mean_blue 20 42 250 20)
  if [ "$1" = yes ]; then [ "$title" -ge 25 ] || fail "no title bar (blue $title%)"
  else [ "$title" -le 5 ] || fail "a title bar (blue $title%)"; fi
  if [ "$2" = yes ]; then [ "$body" -ge 40 ] || fail "no body panel (blue $body%)"
  else [ "$body" -le 5 ] || fail "a body panel (blue $body%)"; fi
}

# capture_with <input> <frame>: runs to the capture of that frame with the
# given key presses.
capture_with() {
  rm -f "$work"/Screen*.bmp
  VELDRANE_INPUT="$1" run -autokill "-autokill_time=$(($2 + 1))" "-capture=$2"
  expect_status 43
  bmp="$work/Screen00.bmp"
}

case_help_window_at_start() {
  capture_with "" 4
  help_shows yes no
}

case_help_next_page_twice_returns() {
  capture_with "1:F2" 3
  help_shows yes yes
  capture_with "1:F2,2:F2" 4
  help_shows yes no
}

case_help_previous_page_from_the_first() {
  capture_with "1:F1" 3
  help_shows yes yes
}

# F3 hides the window; the page turned meanwhile shows when F3 brings it back.
case_help_toggle_keeps_the_page_chosen() {
  capture_with "1:F3" 3
  help_shows no no
  capture_with "1:F3,2:F2,3:F3" 5
  help_shows yes yes
}

# --- The window procedure and the menus, driven through VELDRANE_INPUT -----

# input_run <entries> <args...>: runs with the scripted input.
input_run() {
  local entries=$1
  shift
  VELDRANE_INPUT=$entries run "$@"
}

expect_match() { grep -qE -- "$1" "$work/log" || fail "no line matching: $1"; }
# The line after "VELDRANE_INPUT: frame <n>: <entry>" tells when an entry came.
expect_delivered() { expect_line "VELDRANE_INPUT: frame $1: $2"; }

case_tab_writes_the_information_line() {
  input_run "10:Tab" -autokill -autokill_time=12
  expect_status 43
  expect_match '^640x480x32  Z     [0-9]+ fps$'
}

case_tab_in_full_screen_names_mode_and_buffering() {
  input_run "3:Tab" -fullscreen -autokill -autokill_time=5
  expect_status 43
  expect_match '^640x480x16  Z  TB   [0-9]+ fps$'
  input_run "3:Tab" -fullscreen -buffer=1 -autokill -autokill_time=5
  expect_match '^640x480x16  Z  SB   [0-9]+ fps$'
}

# Alt+Enter from an 800 x 600 window goes to 800x600x32 and back to the window.
case_alt_enter_round_trip() {
  input_run "3:Alt+Enter,5:Tab,7:Alt+Enter,9:Tab" -width=800 -height=600 -autokill -autokill_time=12
  expect_status 43
  expect_match '^800x600x32  Z  TB   [0-9]+ fps$'
  expect_match '^800x600x32  Z     [0-9]+ fps$'
  [ "$(count_lines "** Corvane Initialising D3D **")" -eq 3 ] || fail "not three initialisations"
}

case_f4_f5_f6_toggle_their_marks() {
  input_run "2:PrintMenu,3:F4,4:F5,5:F6,6:PrintMenu" -autokill -autokill_time=8
  expect_status 43
  expect_line "menu: Buffering | 39805 | VSync  F4 | checked | -"
  expect_line "menu: Buffering | 39805 | VSync  F4 | - | -"
  expect_line "menu: Buffering | 39810 | Z Buffer  F5 | checked | -"
  expect_line "menu: Buffering | 39810 | Z Buffer  F5 | - | -"
  expect_line "menu: Buffering | 39823 | Clear  F6 | checked | -"
  expect_line "menu: Buffering | 39823 | Clear  F6 | - | -"
  # F5 re-creates the device, F4 and F6 do not.
  [ "$(count_lines "** Corvane Initialising D3D **")" -eq 2 ] || fail "not two initialisations"
}

case_menu_bar_as_a_user_sees_it() {
  input_run "1:PrintMenu" -autokill -autokill_time=2
  expect_line "menu: (bar) | popup | File | - | -"
  expect_line "menu: File | 19803 | Screen capture  F12 | - | -"
  expect_line "menu: File | 19802 | Exit  Alt+F4 | - | -"
  expect_line "menu: (bar) | popup | Devices | - | -"
  expect_line "menu: Devices | 29810 | Veldrane Primary Display Driver | checked | -"
  expect_line "menu: (bar) | popup | Modes | - | -"
  expect_line "menu: Modes | 49809 | Full Screen  Alt+Enter | - | -"
  expect_line "menu: (bar) | popup | Options | - | -"
  expect_line "menu: Options | 40003 | Toggle Help Window  F3 | - | -"
  # In a window the buffering modes are greyed.
  expect_line "menu: Buffering | 39822 | Triple Buffer | - | greyed"
}

# Every device of the Devices menu switches, the menu marks the one in use.
case_devices_menu_switches_device() {
  input_run "2:Menu:29820,4:PrintMenu,5:Menu:29822,7:PrintMenu" -autokill -autokill_time=9
  expect_status 43
  expect_match '^menu: Devices \| 29820 \| .* \| checked \| -$'
  expect_match '^menu: Devices \| 29822 \| .* \| checked \| -$'
  [ "$(count_lines "** Corvane Initialising D3D **")" -eq 3 ] || fail "not three initialisations"
}

case_modes_menu_in_a_window_and_full_screen() {
  # On the 32-bit desktop the 32-bit 800 x 600 mode resizes the window; the
  # 16-bit one asks to go full screen.
  # Modes are listed deepest first, then largest: 49812 is 800x600x32, 49816
  # 800x600x16.
  input_run "1:PrintMenu,2:Menu:49812,4:Tab,5:Menu:49816,7:Tab" -autokill -autokill_time=9
  expect_status 43
  expect_line "menu: Modes | 49812 | 800x600x32 | - | -"
  expect_line "menu: Modes | 49816 | 800x600x16 | - | -"
  expect_match '^800x600x32  Z     [0-9]+ fps$'
  expect_line "| Your current GDI colour depth is 32 bpp"
  expect_match '^800x600x16  Z  TB   [0-9]+ fps$'
}

case_buffering_and_zbuffer_format_items() {
  input_run "2:Alt+Enter,3:Menu:39820,4:Tab,5:Menu:39812,6:PrintMenu,7:Menu:39822,8:Tab" \
    -autokill -autokill_time=10
  expect_status 43
  expect_match '^640x480x32  Z  SB   [0-9]+ fps$'
  expect_match '^menu: Buffering \| 39812 \| ZBuffer 24 bits \| checked \| -$'
  expect_match '^640x480x32  Z  TB   [0-9]+ fps$'
}

case_greyed_item_does_nothing() {
  input_run "2:Menu:39820,3:Menu:12345" -autokill -autokill_time=4
  expect_status 43
  expect_line "VELDRANE_INPUT: Menu:39820 does nothing: the item is greyed"
  expect_line "VELDRANE_INPUT: Menu:12345 does nothing: item 12345 is not on the menu bar"
  [ "$(count_lines "** Corvane Initialising D3D **")" -eq 1 ] || fail "re-created"
}

case_menu_capture_and_exit() {
  mkdir -p "$work/caps"
  input_run "2:Menu:19803,4:Menu:19802" "-capture_dir=$work/caps" -autokill -autokill_time=20
  expect_status 0
  expect_line "Corvane : Screen capture occuring"
  [ -f "$work/caps/Screen00.bmp" ] || fail "no capture"
  expect_no_line "Corvane AUTOKILL"
}

case_close_box_ends_the_program() {
  input_run "3:Close" -autokill -autokill_time=20
  expect_status 0
  expect_no_line "Corvane AUTOKILL"
  expect_line "Corvane : End of program"
}

# On a desktop larger than the window's limits (1024 x 768, taken from the
# desktop at start), the drag stops at the limits.
case_resize_stops_at_the_limits() {
  input_run "1:Desktop:1600x1200x32,2:Resize:50x60,3:Tab,4:Resize:3000x3000,5:Tab,6:Resize:700x500,7:Tab" \
    -autokill -autokill_time=9
  expect_status 43
  expect_match '^128x128x32  Z     [0-9]+ fps$'
  expect_match '^1024x768x32  Z     [0-9]+ fps$'
  expect_match '^700x500x32  Z     [0-9]+ fps$'
}

# Minimised, the program presents nothing: Restore comes at once, at the
# same frame, and the frames then go on to the automatic stop.
case_minimize_restore() {
  input_run "3:Minimize,9:Restore" -autokill -autokill_time=12
  expect_status 43
  expect_delivered 3 Minimize
  expect_delivered 3 Restore
  expect_line "Corvane AUTOKILL : 13 frames elapsed, quitting application"
}

case_deactivate_activate() {
  input_run "4:Deactivate,9:Activate" -autokill -autokill_time=12
  expect_status 43
  expect_delivered 4 Deactivate
  expect_delivered 4 Activate
}

case_move_window() {
  input_run "2:Move:10,40,3:Tab" -autokill -autokill_time=5
  expect_status 43
  expect_delivered 2 Move:10,40
  expect_match '^640x480x32  Z     [0-9]+ fps$'
}

case_desktop_change_recreates() {
  input_run "3:Desktop:1280x1024x32" -autokill -autokill_time=6
  expect_status 43
  expect_line "Corvane : GDI Resolution has changed, recreating D3D"
  [ "$(count_lines "** Corvane Initialising D3D **")" -eq 2 ] || fail "not re-created"
}

# The program cannot go on at 8 bits: the run ends as a failure.
case_desktop_8bit_ok_ends() {
  input_run "3:Desktop:1024x768x8" -autokill -autokill_time=20
  expect_status 1
  expect_line "| This color depth (8 bpp) is not supported by any 3D device. Exiting program."
  expect_no_line "Corvane AUTOKILL"
}

# Cancel keeps the program waiting; a later change back re-creates it.
case_desktop_8bit_cancel_waits() {
  VELDRANE_MSGBOX=cancel input_run "3:Desktop:1024x768x8,10:Desktop:1024x768x32" -autokill -autokill_time=6
  expect_status 43
  expect_line "| Answer: Cancel"
  expect_delivered 3 Desktop:1024x768x32
  expect_line "Corvane : GDI Resolution has changed, recreating D3D"
}

case_malformed_input_stops_at_start() {
  input_run "2:Tab,3:Resize:800" -autokill
  expect_status 2
  expect_line "veldrane: VELDRANE_INPUT: bad item \"3:Resize:800\": the size is not <width>x<height> of 0..100000 each (Resize:<w>x<h>) (expected <frame>:<entry>, e.g. 10:F2, 20:Alt+Enter, 30:Menu:49809 or 40:Resize:800x600)"
  expect_no_line "Corvane Initialising D3D"
}

# Alt+Enter goes full screen and back: each time the device is made again
# (DestroyView, InitView), and the page and the visibility stay as chosen.
case_help_state_kept_across_alt_enter() {
  capture_with "1:F2,2:Alt+Enter" 7
  [ "$(count_lines "** Corvane Initialising D3D **")" -eq 2 ] || fail "the device was not made again"
  help_shows yes yes
  capture_with "1:F3,2:Alt+Enter,4:Alt+Enter" 8
  [ "$(count_lines "** Corvane Initialising D3D **")" -eq 3 ] || fail "the device was not made twice more"
  help_shows no no
}

"case_$name"
echo "PASS: $name"
