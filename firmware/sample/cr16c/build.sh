#!/usr/bin/env bash
# Builds the CR16C sample firmware (four images, see below) with the cr16-elf compiler of the toolchain cache
# (firmware/toolchain/build-cr16-toolchain.sh) as freestanding CR16C+ code.
#   build.sh            rebuild the committed images and the oracle's stops beside the sources
#   build.sh OUTDIR     build into OUTDIR instead
# The program is the shared sample source (../src/sample.c). Source paths inside the ELF
# files are relative to the parent folder (firmware/sample: "src/sample.c", "cr16c/start.S").
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(dirname "$here")"
out="$(mkdir -p "${1:-$here}" && cd "${1:-$here}" && pwd)"
prefix="${ZV4_CR16_PREFIX:-$HOME/.cache/zv4-cross/cr16}"
cd "$top"
# sample.elf: a CR16C+ program in RAM from 0x10000; sample-lmx510x.elf: the same program
# for the LMX510x's CR16C, in its flash from 0 with its data in the part's RAM;
# sample-sc14480.elf: for the SC14480, in its internal flash from 0xF0000;
# sample-spi.elf: the SPI-flash boot image of the parts that boot from SPI flash (a header,
# then the program that the boot copies to RAM at 0x20000).
build() {  # cpu linker-script output [first sources...]
  local cpu=$1 script=$2 elf=$3
  shift 3
  "$prefix/bin/cr16-elf-gcc" "-m$cpu" -g -gdwarf-4 -O0 -std=c11 -ffreestanding -fno-common -nostdlib \
    -Wall -Wextra -Werror "-fdebug-prefix-map=$top=." -Wl,--build-id=none -Lcr16c \
    -T "cr16c/$script" "${@/#/cr16c/}" cr16c/start.S src/sample.c -lgcc -o "$out/$elf"
}
build cr16cplus sample.ld sample.elf
build cr16c sample-lmx510x.ld sample-lmx510x.elf reset-lmx510x.S
build cr16cplus sample-sc14480.ld sample-sc14480.elf
build cr16cplus sample-spi.ld sample-spi.elf
# The oracle's registers before each of the first 1500 steps (GDB's CR16 simulator through
# cr16-sim-trace), for the debugging-session test.
if [ "$out" = "$here" ]; then
  "$prefix/bin/cr16-sim-trace" --step --limit 1500 "$out/sample.elf" >"$out/oracle-steps.txt"
fi
