#!/usr/bin/env bash
# Builds the sample firmware ELF files with Debian's gcc-arm-none-eabi.
#   build.sh            rebuild the committed ELF files beside the sources
#   build.sh OUTDIR     build into OUTDIR/<machine>/ instead (used by the test that
#                       checks the committed files are up to date)
# Source paths inside the ELF files are relative to this folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
cd "$here"
cc=arm-none-eabi-gcc
flags=(-mthumb -g -gdwarf-4 -O0 -std=c11 -ffreestanding -fno-common -nostdlib
       -Wall -Wextra -Werror "-fdebug-prefix-map=$here=." -Wl,--build-id=none)

build() {  # machine cpu irq-count output [extra flags...]; SAMPLE_LD: another layout
  local machine=$1 cpu=$2 irqs=$3 output=$4
  shift 4
  mkdir -p "$out/$machine"
  "$cc" -mcpu="$cpu" "${flags[@]}" -DSAMPLE_IRQ_COUNT="$irqs" "$@" \
    -T "${SAMPLE_LD:-$machine/sample.ld}" src/startup.c src/sample.c -lgcc -o "$out/$machine/$output"
}

build microbit cortex-m0 32 sample.elf
build microbit cortex-m0 32 sample-variant.elf -DSAMPLE_FACTOR=5
# The board of the watch-channel demo keeps the scope's signal too (g_wave, sample_wave).
build lm3s6965evb cortex-m3 48 sample.elf -DSAMPLE_WAVE
build m0ram cortex-m0 0 sample.elf -DSAMPLE_IN_RAM
# The Cortex-M33 RAM sample (the DA1469x model): the same layout, integer code only (the
# model's core has no floating-point unit).
SAMPLE_LD=m0ram/sample.ld build m33ram cortex-m33 0 sample.elf -DSAMPLE_IN_RAM -mfloat-abi=soft
