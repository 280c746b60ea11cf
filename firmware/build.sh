#!/bin/sh
# Rebuilds demo.elf, the committed demo firmware, with arm-none-eabi-gcc.
# Paths in the debugging information are relative to this folder, so the
# file does not depend on where the repository is checked out, and the same
# sources always give the same bytes.
#   firmware/build.sh [OUTPUT]     (default: firmware/demo.elf)
set -eu
OUT=$(realpath -m "${1:-$(dirname "$0")/demo.elf}")
cd "$(dirname "$0")"
CC=${CC:-arm-none-eabi-gcc}
$CC -mcpu=cortex-m3 -mthumb -O1 -gdwarf-2 -gstrict-dwarf \
  -ffreestanding -fno-common -fno-tree-loop-distribute-patterns \
  -fdebug-prefix-map="$(pwd)"=. \
  -Wall -Wextra -Werror -std=c11 \
  -nostdlib -T target/demo.ld -Wl,--build-id=none \
  -o "$OUT" \
  target/startup.c target/main.c target/uart.c demo_vars.c responder.c -lgcc
echo "built $OUT"
