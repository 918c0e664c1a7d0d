#!/usr/bin/env bash
# Builds the MIPS sample firmware with Debian's gcc-mips-linux-gnu as freestanding code
# for QEMU's malta (M14Kc, little-endian MIPS32 Release 2).
#   build.sh            rebuild the committed sample.elf beside the sources
#   build.sh OUTDIR     build into OUTDIR instead
# The program is the shared sample source (../src/sample.c). Source paths inside the ELF
# file are relative to the parent folder (firmware/sample: "src/sample.c", "mips/start.S").
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(dirname "$here")"
out="$(mkdir -p "${1:-$here}" && cd "${1:-$here}" && pwd)"
cd "$top"
mips-linux-gnu-gcc -EL -march=mips32r2 -mno-abicalls -fno-pic -G0 -msoft-float \
  -g -gdwarf-4 -O0 -std=c11 -ffreestanding -fno-common -nostdlib -Wall -Wextra -Werror \
  "-fdebug-prefix-map=$top=." -static -no-pie -Wl,--build-id=none -Wl,-EL \
  -T mips/sample.ld mips/start.S src/sample.c -o "$out/sample.elf"
