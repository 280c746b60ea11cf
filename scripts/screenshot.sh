#!/bin/sh
# Starts the real program on a virtual X server and saves its main window as
# a PNG, for the README.
#   scripts/screenshot.sh [build tree] [output.png] [-- program arguments]
#   scripts/screenshot.sh --watch [build tree]
# Defaults: build/main, docs/screenshots/main-window.png. A window manager
# (openbox) draws the title bar when it is installed.
#
# --watch plays the demo target with tavrin-sim, starts the program with its
# ELF file and port, and saves two pictures: the symbol list just loaded
# (symbols-loaded.png), then the log after Open and a few double-clicks
# (watched-values.png).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WATCH=""
if [ "${1:-}" = "--watch" ]; then WATCH=1; shift; fi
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

# Window coordinates of the form's controls: the form starts below the menu
# and toolbar; the Open button and the symbol list's rows are at fixed places
# on it (dialog units through 6 x 12 pixel base units).
SHOTS="$ROOT/docs/screenshots"
capture "$SHOTS/symbols-loaded.png"
FORM_X=1
FORM_Y=$(( $(xwininfo -id "$WINDOW" | sed -n 's/.*Height: //p') - 419 - 2 - 22 ))
click() { xdotool mousemove --window "$WINDOW" "$1" "$2" click "${3:-1}"; }
row() {  # row N of the visible part of the symbol list
  xdotool mousemove --window "$WINDOW" $((FORM_X + 60)) $((FORM_Y + 107 + 19 + 18 * $1 + 9)) click --repeat 2 --delay 80 1
  sleep 0.3
}
click $((FORM_X + 213)) $((FORM_Y + 84))
sleep 0.5
for n in 0 1 2 3; do click $((FORM_X + 60)) $((FORM_Y + 300)) 5; done
sleep 0.3
for n in ${SCREENSHOT_ROWS:-5 6 10 12 13 14}; do row "$n"; done
sleep 0.5
capture "$SHOTS/watched-values.png"
rm -rf "$CONFIG"
