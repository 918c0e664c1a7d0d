#!/usr/bin/env bash
# Builds the MIPS sample firmware with Debian's gcc-mips-linux-gnu as freestanding code
# for QEMU's malta (M14Kc, little-endian MIPS32 Release 2).
#   build.sh            rebuild the committed sample.elf beside the sources
#   build.sh OUTDIR     build into OUTDIR instead
# Source paths inside the ELF file are relative to this folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
cd "$here"
mkdir -p "$out"
mips-linux-gnu-gcc -EL -march=mips32r2 -mno-abicalls -fno-pic -G0 -msoft-float \
  -g -gdwarf-4 -O0 -std=c11 -ffreestanding -fno-common -nostdlib -Wall -Wextra -Werror \
  "-fdebug-prefix-map=$here=." -static -no-pie -Wl,--build-id=none -Wl,-EL \
  -T sample.ld start.S sample.c -o "$out/sample.elf"
