#!/usr/bin/env bash
# Builds the CR16C sample firmware with the cr16-elf compiler of the toolchain cache
# (firmware/toolchain/build-cr16-toolchain.sh) as freestanding CR16C+ code.
#   build.sh            rebuild the committed sample.elf and the oracle's stops beside the sources
#   build.sh OUTDIR     build into OUTDIR instead
# Source paths inside the ELF file are relative to this folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
prefix="${ZV4_CR16_PREFIX:-$HOME/.cache/zv4-cross/cr16}"
cd "$here"
mkdir -p "$out"
"$prefix/bin/cr16-elf-gcc" -mcr16cplus -g -gdwarf-4 -O0 -std=c11 -ffreestanding -fno-common -nostdlib \
  -Wall -Wextra -Werror "-fdebug-prefix-map=$here=." -Wl,--build-id=none \
  -T sample.ld start.S sample.c -lgcc -o "$out/sample.elf"
# The oracle's registers before each of the first 1500 steps (GDB's CR16 simulator through
# cr16-sim-trace), for the debugging-session test.
if [ "$out" = "$here" ]; then
  "$prefix/bin/cr16-sim-trace" --step --limit 1500 "$out/sample.elf" >"$out/oracle-steps.txt"
fi
