#!/bin/sh
# Rebuilds the committed demo firmware with arm-none-eabi-gcc, in two
# variants from the same demo variables and responder:
#   demo.elf                          for a real Cortex-M3 board (target/)
#   board/demo_stm32vldiscovery.elf   for QEMU's stm32vldiscovery (board/)
# Paths in the debugging information are relative to this folder, so the
# files do not depend on where the repository is checked out, and the same
# sources always give the same bytes.
#   firmware/build.sh [OUTPUT_DIR]     (default: firmware/, in place)
# The cross compiler is ARM_CC (default arm-none-eabi-gcc); CC is left
# alone, since it usually names the host's compiler. ARM_OPT (default -O1)
# is for measuring other optimisation levels: the committed files use the
# default.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(realpath -m "${1:-$HERE}")
cd "$HERE"
ARM_CC=${ARM_CC:-arm-none-eabi-gcc}
ARM_OPT=${ARM_OPT:--O1}
mkdir -p "$OUT/board"

build() {
  output=$1; script=$2; shift 2
  "$ARM_CC" -mcpu=cortex-m3 -mthumb "$ARM_OPT" -gdwarf-2 -gstrict-dwarf \
    -ffreestanding -fno-common -fno-tree-loop-distribute-patterns \
    -fdebug-prefix-map="$HERE"=. \
    -Wall -Wextra -Werror -std=c11 \
    -nostdlib -T "$script" -Wl,--build-id=none \
    -o "$output" \
    "$@" demo_vars.c responder.c demo_wave.c demo_recorder.c recorder.c -lgcc
  echo "built $output"
}

build "$OUT/demo.elf" target/demo.ld target/startup.c target/main.c target/uart.c
# The board's 8 KiB of SRAM leave room for a 4 KiB capture.
build "$OUT/board/demo_stm32vldiscovery.elf" board/stm32vldiscovery.ld -DDEMO_RECORDER_BUFFER_SIZE=4096 \
  board/startup.c board/main.c board/uart_irq.c
