#!/usr/bin/env bash
# Builds the load-shape fixtures with Debian's gcc-arm-none-eabi (C and C++).
#   build.sh            rebuild the committed ELF files beside the sources
#   build.sh OUTDIR     build into OUTDIR instead
# Source paths inside the ELF files are relative to this folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
cd "$here"
mkdir -p "$out"
common=(-mcpu=cortex-m0 -mthumb -g -gdwarf-4 -O0 -ffreestanding -nostdlib -Wall -Wextra -Werror
        "-fdebug-prefix-map=$here=.")
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
arm-none-eabi-gcc "${common[@]}" -std=c11 -c src/startup.c -o "$tmp/startup.o"
arm-none-eabi-g++ "${common[@]}" -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
  -fno-use-cxa-atexit -c src/shapes.cpp -o "$tmp/shapes.o"
arm-none-eabi-gcc "${common[@]}" -std=c11 -Wl,--build-id=none -T tls.ld src/tls.c -lgcc -o "$out/tls.elf"
for layout in flash ram; do
  arm-none-eabi-gcc "${common[@]}" -Wl,--build-id=none -T "$layout.ld" "$tmp/startup.o" "$tmp/shapes.o" \
    -lgcc -o "$out/ctor-$layout.elf"
done
