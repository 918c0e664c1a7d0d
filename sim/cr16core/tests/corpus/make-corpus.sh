#!/bin/sh
# Rebuilds the corpus of the CR16C executor's oracle tests: the assembly programs (asm/,
# instruction forms with the PSR after each) and the C programs compiled with the cr16-elf
# compiler (elf/), run on GDB's CR16 simulator through cr16-sim-trace, which
# records the exit code, the registers and the data and stack memory after the program
# (golden/NAME.txt), and asm/mem.S stepped one instruction at a time (golden/trace-steps.txt).
# The results are committed; the suite's build never runs this. The toolchain comes from
# firmware/toolchain/build-cr16-toolchain.sh.
#   usage: make-corpus.sh [PREFIX]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:-${ZV4_CR16_PREFIX:-$HOME/.cache/zv4-cross/cr16}}
cc="$prefix/bin/cr16-elf-gcc"
as="$prefix/bin/cr16-elf-as"
ld="$prefix/bin/cr16-elf-ld"
nm="$prefix/bin/cr16-elf-nm"
trace="$prefix/bin/cr16-sim-trace"
for t in "$as" "$ld" "$nm" "$trace"; do
    [ -x "$t" ] || { echo "make-corpus: $t missing; run firmware/toolchain/build-cr16-toolchain.sh" >&2; exit 1; }
done
cd "$here"
mkdir -p elf golden
# Variants: NAME (CR16C+, -O1), NAME-o2 (CR16C+, -O2), NAME-os (CR16C+, -Os, far data model).
build() { # name source flags...
    name=$1
    src=$2
    shift 2
    "$cc" "$@" -ffreestanding -nostdlib -fno-builtin -Wall -Werror -T corpus.ld crt0.S "$src" -lgcc -o "elf/$name.elf"
}
symbol() { "$nm" "$1" | awk -v s="$2" '$3 == s { print "0x" $1 }'; }
record() { # name [--step]
    elf="elf/$1.elf"
    ds=$(symbol "$elf" __data_start)
    de=$(symbol "$elf" __data_end)
    sb=$(symbol "$elf" __stack_bottom)
    st=$(symbol "$elf" __stack_top)
    "$trace" ${2:-} "$elf" "$ds:$((de - ds))" "$sb:$((st - sb))"
}
for p in alu mem dbl loop calls; do
    "$as" -I asm "asm/$p.S" -o "elf/$p.o"
    "$ld" -T corpus.ld "elf/$p.o" -o "elf/asm-$p.elf"
    rm "elf/$p.o"
    record "asm-$p" >"golden/asm-$p.txt"
done
record asm-mem --step >golden/trace-steps.txt
if [ ! -x "$cc" ]; then
    echo "make-corpus: $cc missing: the C programs are left as they are" >&2
    ls -l elf golden
    exit 0
fi
for p in arith sort crc calls bytes; do
    build "$p" "$p.c" -mcr16cplus -O1
    build "$p-o2" "$p.c" -mcr16cplus -O2
    build "$p-os" "$p.c" -mcr16cplus -Os -mdata-model=far
    for v in "$p" "$p-o2" "$p-os"; do record "$v" >"golden/$v.txt"; done
done
build bench-loop bench-loop.c -mcr16cplus -O2
record bench-loop >golden/bench-loop.txt
build trace trace.c -mcr16cplus -O1
record trace >golden/trace.txt
ls -l elf golden
