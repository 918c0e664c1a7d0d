#!/usr/bin/env bash
# Builds the flat-format program: blinky.elf linked at 0 (its debug information, which
# Zv4 loads), blinky.bflt, and ../src/blinky_flat.inc (its bytes, for the fixture).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
arm-none-eabi-gcc -mthumb -mcpu=cortex-m3 -g -gdwarf-4 -O0 -std=gnu11 -ffreestanding -nostdlib \
  -Wall -Wextra -Werror "-fdebug-prefix-map=$here=." -Wl,--build-id=none -Wl,--entry=0 -T blinky.ld \
  blinky.c -o blinky.elf
python3 mkflat.py blinky.elf blinky.bflt ../src/blinky_flat.inc
