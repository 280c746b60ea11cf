#!/bin/sh
# The demo: tavrin-sim plays the demo firmware on a pseudo-terminal, and
# Tavrin starts with the firmware's ELF loaded and that port selected. Click
# Open, double-click a symbol, and its value appears in the log. Closing
# Tavrin ends the simulator.
#
# Builds nothing (scripts/run.sh builds first, then calls this):
#   scripts/demo.sh BUILD_DIR [--qemu] [more tavrin options]
# With --qemu the target is the board variant of the demo firmware running
# on QEMU's emulated STM32F100 instead (scripts/qemu.sh).
# Without a GUI in BUILD_DIR it reads a few variables with tavrin-cli instead.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${1:?usage: scripts/demo.sh BUILD_DIR [--qemu] [tavrin options]}
shift
SIM="$B/sim/tavrin-sim"
GUI="$B/gui/tavrin"
CLI="$B/cli/tavrin-cli"
ELF="$ROOT/firmware/demo.elf"

if [ "${1:-}" = "--qemu" ]; then
  shift
  BOARD_ELF="$ROOT/firmware/board/demo_stm32vldiscovery.elf"
  if [ -x "$GUI" ]; then
    exec "$ROOT/scripts/qemu.sh" "$B" "$GUI" --port {port} "$@" "$BOARD_ELF"
  fi
  echo "demo: no GUI in $B; reading a few variables with tavrin-cli instead" >&2
  exec "$ROOT/scripts/qemu.sh" "$B" "$CLI" read --port {port} --elf "$BOARD_ELF" tick_count temperature_c motor
fi
[ -x "$SIM" ] || { echo "demo: no $SIM (build first: scripts/run.sh)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-demo.XXXXXX")
PORT="$WORK/ttyDEMO"
SIM_PID=""
APP_PID=""
stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$APP_PID"
  stop "$SIM_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$SIM" --link "$PORT" "$ELF" >"$WORK/slave" &
SIM_PID=$!

# The simulator prints its slave's path once the port (and the link) exist.
tries=0
until [ -s "$WORK/slave" ]; do
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    echo "demo: tavrin-sim did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || { echo "demo: tavrin-sim did not answer" >&2; exit 1; }
  sleep 0.05
done
echo "demo: simulated target on $PORT -> $(head -n 1 "$WORK/slave")" >&2

# The program runs in the background so that a signal to this script is
# handled at once (the traps above end both programs), not after it exits.
if [ -x "$GUI" ]; then
  "$GUI" --port "$PORT" "$@" "$ELF" &
else
  echo "demo: no GUI in $B; reading a few variables with tavrin-cli instead" >&2
  "$CLI" read --port "$PORT" --elf "$ELF" tick_count temperature_c motor &
fi
APP_PID=$!
status=0
wait "$APP_PID" || status=$?
APP_PID=""
exit "$status"
