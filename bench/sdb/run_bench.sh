#!/usr/bin/env bash
# Symbol-database benchmark beside the outside tools, on one large generated firmware.
#   bench/sdb/run_bench.sh [BUILD_DIR] [WORK_DIR]
# Needs gcc-arm-none-eabi (the firmware is built here, not committed), binutils,
# binutils-arm-none-eabi and gdb-multiarch. Prints wall time and peak memory of each.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
work=${2:-${TMPDIR:-/tmp}/sdb-bench}
[ -f "$work/firmware.elf" ] || python3 "$here/gen_firmware.py" "$work" --jobs "$(nproc)"
elf=$work/firmware.elf
echo "file: $elf ($(du -m "$elf" | cut -f1) MB)"
measure() {  # label, command...
  local label=$1; shift
  /usr/bin/time -f "%e s, peak %M KB" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1 || true
  printf '%-46s %s\n' "$label" "$(cat "$work/time.txt" | tail -1)"
}
"$build/bin/bench_sdb" "$elf"
measure "zvtool sdb symbols (load + print)" "$build/bin/zvtool" sdb symbols "$elf"
measure "readelf --debug-dump=info,decodedline" readelf --debug-dump=info,decodedline -W "$elf"
measure "gdb -batch -readnow" gdb-multiarch -batch -nx -readnow -ex "info line main" "$elf"
# addr2line on the same 100 000 random addresses.
python3 -c "import random; random.seed(42); print('\n'.join(hex(random.randrange(0x08000000, 0x08400000) & ~1) for _ in range(100000)))" > "$work/addrs.txt"
measure "addr2line -f, 100 000 addresses" arm-none-eabi-addr2line -f -e "$elf" @"$work/addrs.txt"
