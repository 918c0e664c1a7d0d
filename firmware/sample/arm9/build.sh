#!/usr/bin/env bash
# Builds the ARM9 sample firmware with Debian's gcc-arm-none-eabi for QEMU's versatilepb
# (ARM926EJ-S, ARM state).
#   build.sh            rebuild the committed sample.elf beside the sources
#   build.sh OUTDIR     build into OUTDIR instead
# Source paths inside the ELF file are relative to this folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
cd "$here"
mkdir -p "$out"
arm-none-eabi-gcc -marm -mcpu=arm926ej-s -g -gdwarf-4 -O0 -std=c11 -ffreestanding -fno-common \
  -nostdlib -Wall -Wextra -Werror "-fdebug-prefix-map=$here=." -Wl,--build-id=none \
  -T sample.ld start.S sample.c -lgcc -o "$out/sample.elf"
# The Thumb fixture: start-up in ARM state, a loop in Thumb state.
arm-none-eabi-gcc -marm -mcpu=arm926ej-s -nostdlib -Wl,--build-id=none -T sample.ld thumb.S \
  -o "$out/thumb.elf"
