#!/usr/bin/env bash
# Symbol-database benchmark beside the outside tools, on one large generated firmware.
#   bench/sdb/run_bench.sh [BUILD_DIR] [WORK_DIR]
# Without WORK_DIR the bench works in a fresh folder of its own (mktemp -d), removed at the
# end. A given WORK_DIR keeps the generated firmware between runs; it must be the user's own
# folder, mode 0700, reached without a symbolic link, or the bench refuses it (another user
# could otherwise have it write through links of theirs).
# Needs gcc-arm-none-eabi (the firmware is built here, not committed), binutils,
# binutils-arm-none-eabi, gdb-multiarch, llvm-14 and time (scripts/packages.txt). A missing
# tool stops the bench: it never prints a table without the figures it compares against.
# Each command runs three times (SDB_BENCH_RUNS); its row holds the best wall time, the least
# processor time (user + system) and the largest peak memory.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}

fail() { echo "run_bench.sh: $*" >&2; exit 1; }

# The work folder first: nothing is written before it is known to be the user's own.
if [ -n "${2:-}" ]; then
  work=$2
  case $work in /*) ;; *) work=$(pwd -P)/$work ;; esac
  work=${work%/}
  # a canonical path is the path given: no link on the way, no "." or ".." in it
  canonical() { [ "$(cd -P -- "$1" 2> /dev/null && pwd -P)" = "$1" ]; }
  parent=$(dirname -- "$work")
  canonical "$parent" || fail "the work folder $work lies under a link or a relative part (refused)"
  if [ ! -e "$work" ] && [ ! -L "$work" ]; then
    mkdir -m 0700 -- "$work" || fail "cannot make the work folder $work"
  fi
  [ -L "$work" ] && fail "the work folder $work is a symbolic link (refused)"
  [ -d "$work" ] || fail "the work folder $work is not a folder (refused)"
  canonical "$work" || fail "the work folder $work is reached through a link or a relative part (refused)"
  [ "$(stat -c %u -- "$work")" = "$(id -u)" ] || fail "the work folder $work is not yours (refused)"
  [ "$(stat -c %a -- "$work")" = 700 ] ||
    fail "the work folder $work has mode $(stat -c %a -- "$work"), not 0700 (refused)"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/sdb-bench.XXXXXXXX") || fail "cannot make a work folder"
  trap 'rm -rf -- "$work"' EXIT
fi
need() {  # command, Debian package
  command -v "$1" > /dev/null 2>&1 || fail "$1 is missing (install the Debian package $2)"
}
need arm-none-eabi-gcc gcc-arm-none-eabi
need arm-none-eabi-addr2line binutils-arm-none-eabi
need readelf binutils
need gdb-multiarch gdb-multiarch
need /usr/bin/time time
dwarfdump=$(command -v llvm-dwarfdump || command -v llvm-dwarfdump-14 || true)
[ -n "$dwarfdump" ] || fail "llvm-dwarfdump is missing (install the Debian package llvm-14)"
[ -x "$build/bin/zvtool" ] || fail "$build/bin/zvtool is missing (build it first)"
[ -x "$build/tests/bench_sdb" ] || fail "$build/tests/bench_sdb is missing (build it first: ninja -C $build bench_sdb)"

[ -f "$work/firmware.elf" ] || python3 "$here/gen_firmware.py" "$work" --jobs "$(nproc)"
elf=$work/firmware.elf
echo "file: $elf ($(du -m "$elf" | cut -f1) MB)"
"$build/tests/bench_sdb" "$elf"
# addr2line and zvtool at get the same 100 000 random addresses.
python3 -c "import random; random.seed(42); print('\n'.join(hex(random.randrange(0x08000000, 0x08400000) & ~1) for _ in range(100000)))" > "$work/addrs.txt"

# Every command runs $runs times (SDB_BENCH_RUNS, 3 by default: more on a busy machine).
runs=${SDB_BENCH_RUNS:-3}
case $runs in '' | *[!0-9]* | 0) fail "SDB_BENCH_RUNS must be a number above 0" ;; esac
declare -A wall peak cpu
measure() {  # key, command... (output to /dev/null; a failing command stops the bench)
  local key=$1 best="" least="" most=0 w m u s c; shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" ||
      fail "$key failed: $* ($(tail -n 3 "$work/err.txt" "$work/time.txt" | tr '\n' ' '))"
    read -r w m u s < <(tail -1 "$work/time.txt")
    c=$(awk "BEGIN{print $u + $s}")
    if [ -z "$best" ] || awk "BEGIN{exit !($w < $best)}"; then best=$w; fi
    if [ -z "$least" ] || awk "BEGIN{exit !($c < $least)}"; then least=$c; fi
    [ "$m" -gt "$most" ] && most=$m
  done
  wall[$key]=$best
  cpu[$key]=$least
  peak[$key]=$most
  printf '%-52s %7.2f s %7.2f s %8.1f MB\n' "$key" "$best" "$least" "$(awk "BEGIN{print $most/1024}")"
}
echo
echo "whole runs ($runs each: best wall time, least processor time (user + system), largest peak memory):"
zv=$build/bin/zvtool
measure "zvtool sdb segments (load)" "$zv" sdb segments "$elf"
measure "zvtool sdb symbols" "$zv" sdb symbols "$elf"
measure "zvtool sdb lines" "$zv" sdb lines "$elf"
measure "zvtool sdb code" "$zv" sdb code "$elf"
measure "zvtool sdb at, 1 000 addresses" "$zv" sdb at "$elf" $(head -1000 "$work/addrs.txt")
measure "readelf --debug-dump=info,decodedline" readelf --debug-dump=info,decodedline -W "$elf"
measure "gdb -batch -readnow" gdb-multiarch -batch -nx -readnow -ex "print 0" "$elf"
measure "llvm-dwarfdump --debug-info --debug-line" "$dwarfdump" --debug-info --debug-line "$elf"
measure "addr2line -f, 100 000 addresses" arm-none-eabi-addr2line -f -e "$elf" @"$work/addrs.txt"

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
echo
echo "zvtool beside the outside tools (ratios of wall time, processor time and memory; below 1: zvtool takes less):"
load="zvtool sdb segments (load)"
for tool in "gdb -batch -readnow" "readelf --debug-dump=info,decodedline" "llvm-dwarfdump --debug-info --debug-line"; do
  printf '%-52s %6s x time %6s x cpu %6s x memory\n' "load / ${tool%% *}" "$(ratio "${wall[$load]}" "${wall[$tool]}")" \
    "$(ratio "${cpu[$load]}" "${cpu[$tool]}")" "$(ratio "${peak[$load]}" "${peak[$tool]}")"
done
rd="readelf --debug-dump=info,decodedline"
for key in "zvtool sdb symbols" "zvtool sdb lines" "zvtool sdb code" "zvtool sdb at, 1 000 addresses"; do
  printf '%-52s %6s x time %6s x cpu %6s x memory\n' "${key#zvtool } / readelf" "$(ratio "${wall[$key]}" "${wall[$rd]}")" \
    "$(ratio "${cpu[$key]}" "${cpu[$rd]}")" "$(ratio "${peak[$key]}" "${peak[$rd]}")"
done
printf '%-52s %6s x ELF size\n' "load peak memory" "$(ratio "${peak[$load]}" "$(($(stat -c %s "$elf") / 1024))")"
