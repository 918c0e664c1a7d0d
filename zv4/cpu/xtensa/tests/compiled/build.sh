#!/usr/bin/env bash
# Builds the compiled-code fixture of the Xtensa disassembler's tests with Debian's
# gcc-xtensa-lx106 and binutils-xtensa-lx106, and writes what the outside tools say of it:
#   functions.elf        -O2 -ffunction-sections, the literals apart (.literal)
#   functions-pools.elf  the same with -mtext-section-literals: each function's literal pool
#                        in .text in front of it
#   *.nm                 xtensa-lx106-elf-nm -n of each
#   *.objdump            xtensa-lx106-elf-objdump -d -j .text of each
# The files are committed, so that the tests need no cross tools.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$here"
build() {  # NAME EXTRA-FLAGS...
  local name="$1"
  shift
  xtensa-lx106-elf-gcc -O2 -ffunction-sections "$@" -ffreestanding -Wall -Wextra -Werror -c functions.c -o "$tmp/$name.o"
  xtensa-lx106-elf-ld --build-id=none -T functions.ld "$tmp/$name.o" -o "$name.elf"
  xtensa-lx106-elf-nm -n "$name.elf" > "$name.nm"
  # From the first instruction on: the heading names the file, which a test need not know.
  xtensa-lx106-elf-objdump -d -j .text "$name.elf" | sed -n '/^Disassembly of section/,$p' > "$name.objdump"
}
build functions
build functions-pools -mtext-section-literals
