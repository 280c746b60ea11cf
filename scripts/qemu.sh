#!/bin/sh
# The board variant of the demo firmware on QEMU's emulated STM32F100
# (stm32vldiscovery), reachable through a pseudo-terminal, with QEMU's
# quirks taken care of:
# - the terminal's path is read from QEMU's output;
# - the terminal is held open from the start: QEMU reads it only while
#   someone holds it open and otherwise looks again once a second, so
#   requests would pile up and come back later as stale replies;
# - requests written before the firmware has enabled its UART are dropped,
#   so the script probes until the firmware answers, then lets any late
#   answer arrive before the program starts (opening the port discards it);
# - QEMU is stopped by its pid when the program ends or the script is
#   interrupted, and by the kernel if the script itself is killed.
#
#   scripts/qemu.sh BUILD_DIR [COMMAND [ARG...]]
# runs COMMAND with each ARG that is exactly {port} replaced by the
# terminal's path (also in $TAVRIN_PORT), and stops QEMU when it ends.
# Without a COMMAND it prints the path and waits for Ctrl-C.
# TAVRIN_QEMU names another qemu-system-arm; TAVRIN_BOARD_ELF another image.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${1:?usage: scripts/qemu.sh BUILD_DIR [COMMAND [ARG...]]}
shift
CLI="$B/cli/tavrin-cli"
ELF=${TAVRIN_BOARD_ELF:-$ROOT/firmware/board/demo_stm32vldiscovery.elf}
QEMU=${TAVRIN_QEMU:-qemu-system-arm}
[ -x "$CLI" ] || { echo "qemu: no $CLI (build first: scripts/run.sh)" >&2; exit 1; }
command -v "$QEMU" >/dev/null || { echo "qemu: no $QEMU (scripts/setup.sh deps installs it)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-qemu.XXXXXX")
QEMU_PID=""
APP_PID=""
stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$APP_PID"
  stop "$QEMU_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Made here: the background job opens it only once it runs, which on a busy
# machine can be after the first look for the terminal's name below.
: >"$WORK/qemu.out"
# setpriv asks the kernel to kill QEMU when this shell dies, however it dies.
DEATH=""
setpriv --help 2>/dev/null | grep -q pdeathsig && DEATH="setpriv --pdeathsig KILL"
$DEATH "$QEMU" -M stm32vldiscovery -display none -monitor none \
  -chardev pty,id=u0 -serial chardev:u0 -kernel "$ELF" >"$WORK/qemu.out" 2>&1 </dev/null &
QEMU_PID=$!

tries=0
PTY=""
while [ -z "$PTY" ]; do
  PTY=$(sed -n 's/^char device redirected to \(.*\) (label u0).*/\1/p' "$WORK/qemu.out")
  [ -n "$PTY" ] && break
  if ! kill -0 "$QEMU_PID" 2>/dev/null; then
    echo "qemu: QEMU did not start:" >&2
    cat "$WORK/qemu.out" >&2
    exit 1
  fi
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "qemu: QEMU named no terminal within 10 s" >&2; exit 1; }
  sleep 0.05
done
exec 3<>"$PTY"

tries=0
until "$CLI" read --port "$PTY" --timeout 500 0x08000000:4 >/dev/null 2>&1 3<&-; do
  tries=$((tries + 1))
  [ "$tries" -le 60 ] || { echo "qemu: the firmware does not answer on $PTY" >&2; exit 1; }
done
sleep 0.3
echo "qemu: emulated STM32F100 (QEMU pid $QEMU_PID) answering on $PTY" >&2

export TAVRIN_PORT="$PTY"
if [ "$#" -eq 0 ]; then
  echo "$PTY"
  echo "qemu: press Ctrl-C to stop" >&2
  while kill -0 "$QEMU_PID" 2>/dev/null; do sleep 1; done
  exit 1
fi
for arg in "$@"; do
  shift
  [ "$arg" = "{port}" ] && arg=$PTY
  set -- "$@" "$arg"
done
# In the background, so that a signal to this script is handled at once.
"$@" 3<&- &
APP_PID=$!
status=0
wait "$APP_PID" || status=$?
APP_PID=""
exit "$status"
