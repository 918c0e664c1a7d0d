#!/usr/bin/env bash
# Builds the OS fixture firmware with Debian's gcc-arm-none-eabi.
#   build.sh            rebuild the committed ELF file beside the sources
#   build.sh OUTDIR     build into OUTDIR/<machine>/ instead
# Source paths inside the ELF file are relative to this folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
cd "$here"
cc=arm-none-eabi-gcc
flags=(-mthumb -g -gdwarf-4 -O0 -std=gnu11 -ffreestanding -fno-common -nostdlib
       -Wall -Wextra -Werror "-fdebug-prefix-map=$here=." -Wl,--build-id=none)

build() {  # machine cpu
  local machine=$1 cpu=$2
  mkdir -p "$out/$machine"
  "$cc" -mcpu="$cpu" "${flags[@]}" -T "$machine/osfixture.ld" src/startup.c src/os.c src/heap.c src/threads.c src/process.c \
    src/kernel.c -lgcc \
    -o "$out/$machine/osfixture.elf"
  # The older mail-timer table on its own (its symbols would hide the newer list's).
  "$cc" -mcpu="$cpu" "${flags[@]}" -T "$machine/osfixture.ld" src/mailtimers.c -o "$out/$machine/mailtimers.elf"
}

# The flat-format program the fixture loads (bflt/), then the fixture.
bflt/build.sh
build lm3s6965evb cortex-m3
