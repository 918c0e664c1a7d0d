#!/bin/sh
# Rebuilds the programs of the ARMv8-M core's oracle test (elf/NAME-LEVEL.elf) with Debian's
# gcc-arm-none-eabi, for QEMU's mps2-an505 (corpus.ld). The ARMv6-M core's corpus
# (../../../armv6m/tests/corpus) lends its start-up code (crt0.S: the vector table, "done"
# and "fault") and C programs, compiled here for the Cortex-M33.
# The images are committed; the suite's build never runs this.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
v6=$here/../../../armv6m/tests/corpus
cd "$here"
mkdir -p elf
cc() {
    arm-none-eabi-gcc -mcpu=cortex-m33 -mthumb -mfloat-abi=soft -masm-syntax-unified -ffreestanding -nostdlib \
        -fno-builtin -g0 -Wall -Werror -T corpus.ld "$v6/crt0.S" "$@" -lgcc
}
for v in O0 O1 O2 Os; do
    cc -$v thumb2.c -o "elf/thumb2-$v.elf"
done
for p in memory divide system escalate invstate; do
    cc -O2 "$v6/$p.c" -o "elf/$p-O2.elf"
done
cc -Os unaligned.c -o elf/unaligned-Os.elf
# The assembly program of the forms compiled C seldom uses.
cc forms.S -o elf/forms.elf
cc stacklimit.S -o elf/stacklimit.elf
cc itsvc.S -o elf/itsvc.elf
