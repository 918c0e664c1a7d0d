#!/usr/bin/env bash
# Builds the Xtensa sample firmware with Debian's binutils-xtensa-lx106:
#   build.sh            rebuild the committed files beside the sources
#   build.sh OUTDIR     build into OUTDIR instead
# sample.elf: the program; sample.bin: its code (.text) alone, a flash image.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$here"
xtensa-lx106-elf-as --no-transform -g "--debug-prefix-map=$here=." sample.S -o "$tmp/sample.o"
# The C part: -O0 keeps its locals in frame slots; literals stay inside .text.
xtensa-lx106-elf-gcc -O0 -g -gdwarf-4 -mtext-section-literals -ffreestanding -fno-common -Wall -Wextra -Werror "-fdebug-prefix-map=$here=." \
  -c locals.c -o "$tmp/locals.o"
xtensa-lx106-elf-ld --build-id=none -T sample.ld "$tmp/sample.o" "$tmp/locals.o" -o "$out/sample.elf"
xtensa-lx106-elf-objcopy -O binary -j .text "$out/sample.elf" "$out/sample.bin"
