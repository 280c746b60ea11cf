#!/bin/sh
# Starts the real program on a virtual X server and saves its main window as
# a PNG, for the README.
#   scripts/screenshot.sh [build tree] [output.png] [-- program arguments]
#   scripts/screenshot.sh --watch [build tree]
#   scripts/screenshot.sh --watch-window [build tree]
# Defaults: build/main, docs/screenshots/main-window.png. A window manager
# (openbox) draws the title bar when it is installed.
#
# --watch plays the demo target with tavrin-sim, starts the program with its
# ELF file and port, and saves two pictures: the symbol list just loaded
# (symbols-loaded.png), then the log after Open and a few double-clicks
# (watched-values.png).
#
# --watch-window plays the demo target the same way, starts the program with
# its Watch window on a session of a few demo variables (two of them
# plotted), opens the port on the main form, starts sampling and saves the
# Watch window (watch-window.png).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WATCH=""
WATCH_WINDOW=""
if [ "${1:-}" = "--watch" ]; then WATCH=1; shift; fi
if [ "${1:-}" = "--watch-window" ]; then WATCH=1; WATCH_WINDOW=1; shift; fi
TREE=${1:-$ROOT/build/main}
OUT=${2:-$ROOT/docs/screenshots/main-window.png}
[ $# -ge 2 ] && shift 2 || shift $#
[ "${1:-}" = "--" ] && shift
PROGRAM="$TREE/gui/tavrin"
[ -x "$PROGRAM" ] || { echo "screenshot: no program at $PROGRAM (build it first)" >&2; exit 1; }

# A free display number.
DISPLAY_NUMBER=99
while [ -e "/tmp/.X$DISPLAY_NUMBER-lock" ]; do DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1)); done
export DISPLAY=":$DISPLAY_NUMBER"

PIDS=""
cleanup() { for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS="$!"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >/dev/null 2>&1 &
  PIDS="$PIDS $!"
  sleep 0.5
fi

# Settings of this run stay out of the user's own.
CONFIG=$(mktemp -d)
if [ -n "$WATCH" ]; then
  ELF="$ROOT/firmware/demo.elf"
  PORT="$CONFIG/ttyDEMO"
  "$TREE/sim/tavrin-sim" --link "$PORT" "$ELF" >"$CONFIG/slave" &
  PIDS="$PIDS $!"
  for _ in $(seq 100); do [ -s "$CONFIG/slave" ] && break; sleep 0.05; done
  set -- --port "$PORT" "$ELF"
  if [ -n "$WATCH_WINDOW" ]; then
    # The session the Watch window finds from its last run.
    mkdir -p "$CONFIG/Tavrin/Tavrin"
    item() { printf '{"path": "%s", "format": "%s", "rate_hz": %s, "plot": %s}' "$1" "$2" "$3" "$4"; }
    cat >"$CONFIG/Tavrin/Tavrin/watch-session.json" <<EOF
{"version": 1, "elf": "$ELF", "port": "$PORT", "baud": 115200, "parity": "none", "stop_bits": "1",
 "plot": {"window_s": 10, "autoscale": true, "y_lo": 0, "y_hi": 1},
 "items": [$(item sine_value typed 100 true), $(item adc_raw typed 100 true), $(item loop_count typed 10 false),
           $(item uptime_seconds typed 10 false), $(item temperature_c typed 10 false), $(item motor.rpm typed 10 false),
           $(item motor.state typed 10 false), $(item operating_mode bin 10 false), $(item error_flags hex 10 false),
           $(item firmware_version typed 1 false)]}
EOF
    set -- --watch "$@"
  fi
fi
XDG_CONFIG_HOME="$CONFIG" QT_QPA_PLATFORM=xcb "$PROGRAM" "$@" &
PIDS="$PIDS $!"

# Wait until the frame is mapped, then give it a moment to paint.
WINDOW=""
for _ in $(seq 100); do
  WINDOW=$(xdotool search --onlyvisible --name '^Tavrin  v1\.0' 2>/dev/null | head -n 1 || true)
  [ -n "$WINDOW" ] && break
  sleep 0.1
done
[ -n "$WINDOW" ] || { echo "screenshot: the main window did not appear" >&2; exit 1; }
sleep "${SCREENSHOT_SETTLE:-1}"

# With a window manager, capture its frame so that the title bar shows.
FRAME=$(xwininfo -id "$WINDOW" -children 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
ROOTWIN=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
TARGET=$WINDOW
[ -n "$FRAME" ] && [ "$FRAME" != "$ROOTWIN" ] && TARGET=$FRAME
capture() {
  mkdir -p "$(dirname "$1")"
  import -window "$TARGET" "$1"
  echo "saved $1"
}

if [ -z "$WATCH" ]; then
  capture "$OUT"
  rm -rf "$CONFIG"
  exit 0
fi

# The frame of window $1 when a window manager draws one, else the window.
frame_of() {
  frame=$(xwininfo -id "$1" -children 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
  if [ -n "$frame" ] && [ "$frame" != "$ROOTWIN" ]; then echo "$frame"; else echo "$1"; fi
}

# Window coordinates of the form's controls: the form starts below the menu
# and toolbar; the Open button and the symbol list's rows are at fixed places
# on it (dialog units through 6 x 12 pixel base units).
SHOTS="$ROOT/docs/screenshots"
[ -n "$WATCH_WINDOW" ] || capture "$SHOTS/symbols-loaded.png"
FORM_X=1
FORM_Y=$(( $(xwininfo -id "$WINDOW" | sed -n 's/.*Height: //p') - 419 - 2 - 22 ))
click() { xdotool mousemove --window "$WINDOW" "$1" "$2" click "${3:-1}"; }
row() {  # row N of the visible part of the symbol list
  xdotool mousemove --window "$WINDOW" $((FORM_X + 60)) $((FORM_Y + 107 + 19 + 18 * $1 + 9)) click --repeat 2 --delay 80 1
  sleep 0.3
}
if [ -n "$WATCH_WINDOW" ]; then
  WATCH_WIN=""
  for _ in $(seq 100); do
    WATCH_WIN=$(xdotool search --onlyvisible --name '^Tavrin Watch$' 2>/dev/null | head -n 1 || true)
    [ -n "$WATCH_WIN" ] && break
    sleep 0.1
  done
  [ -n "$WATCH_WIN" ] || { echo "screenshot: the Watch window did not appear" >&2; exit 1; }
  # Open on the main form (raised above the Watch window first), then Start
  # (F5) in the Watch window, and let the plot fill for a few seconds.
  xdotool windowactivate --sync "$WINDOW" 2>/dev/null || true
  sleep 0.3
  click $((FORM_X + 213)) $((FORM_Y + 84))
  sleep 0.5
  xdotool windowactivate --sync "$WATCH_WIN" 2>/dev/null || true
  sleep 0.3
  xdotool key --clearmodifiers F5
  sleep "${SCREENSHOT_SAMPLE_SECONDS:-9}"
  TARGET=$(frame_of "$WATCH_WIN")
  capture "$SHOTS/watch-window.png"
  rm -rf "$CONFIG"
  exit 0
fi
click $((FORM_X + 213)) $((FORM_Y + 84))
sleep 0.5
for n in 0 1 2 3; do click $((FORM_X + 60)) $((FORM_Y + 300)) 5; done
sleep 0.3
for n in ${SCREENSHOT_ROWS:-5 6 10 12 13 14}; do row "$n"; done
sleep 0.5
capture "$SHOTS/watched-values.png"
rm -rf "$CONFIG"
