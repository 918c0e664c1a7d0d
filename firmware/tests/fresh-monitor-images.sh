#!/usr/bin/env bash
# Builds the monitor images from the sources once per build, into OUTDIR, for the tests
# that check the committed images against them (firmware/tests/CMakeLists.txt).
#   fresh-monitor-images.sh OUTDIR CR16BIN PYTHON
# OUTDIR/built is written when build.sh succeeded; otherwise OUTDIR/why says why there are
# no images (a missing cross compiler, or build.sh's failure and its output). Missing tools
# or a failure do not fail the build: the tests report them.
set -uo pipefail
out=$1
export ZV4_CR16_BIN=$2
python=$3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$out"
mkdir -p "$out"
why() { printf '%s\n' "$1" > "$out/why"; exit 0; }
command -v arm-none-eabi-gcc > /dev/null || why "arm-none-eabi-gcc is not installed"
command -v mips-linux-gnu-gcc > /dev/null || why "mips-linux-gnu-gcc is not installed"
[ -f "$ZV4_CR16_BIN/cr16-elf-gcc" ] || why "the cr16-elf toolchain cache has not been built"
# build.sh starts python3 by name: the interpreter itself, not a shim that picks one.
if [ -x "$python" ]; then
  bin=$(mktemp -d)
  trap 'rm -rf "$bin"' EXIT
  ln -s "$python" "$bin/python3"
  PATH="$bin:$PATH"
fi
if log=$(bash "$here/../monitor/build.sh" "$out/build" 2>&1); then
  touch "$out/built"
else
  why "build.sh failed: $log"
fi
