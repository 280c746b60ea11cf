#!/bin/sh
# The README's main command: installs what is missing, builds, then starts
# the demo: tavrin-sim plays the demo firmware on a pseudo-terminal and
# Tavrin opens with its ELF loaded and that port selected. Closing Tavrin
# ends the simulator. Extra arguments go to tavrin; --qemu first runs the
# board variant of the demo firmware on QEMU's emulated STM32F100 instead.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B="$ROOT/build/main"
"$ROOT/scripts/setup.sh" deps
"$ROOT/scripts/setup.sh" build "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$ROOT/scripts/demo.sh" "$B" "$@"
