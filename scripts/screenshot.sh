#!/bin/sh
# Starts the real program on a virtual X server and saves its main window as
# a PNG, for the README.
#   scripts/screenshot.sh [build tree] [output.png] [-- program arguments]
# Defaults: build/main, docs/screenshots/main-window.png. A window manager
# (openbox) draws the title bar when it is installed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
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
mkdir -p "$(dirname "$OUT")"
import -window "$TARGET" "$OUT"
rm -rf "$CONFIG"
echo "saved $OUT"
