#!/bin/sh
# Rebuilds the programs of the ARMv6-M core's oracle test (elf/NAME.elf, NAME-os.elf) with
# Debian's gcc-arm-none-eabi. The images are committed; the suite's build never runs this.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
mkdir -p elf
for p in arith memory divide system fault escalate invstate busfault; do
    for v in O2 Os; do
        name=$p
        [ "$v" = Os ] && name=$p-os
        arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -masm-syntax-unified -$v -ffreestanding -nostdlib -fno-builtin -g0 \
            -Wall -Werror -T corpus.ld crt0.S "$p.c" -lgcc -o "elf/$name.elf"
    done
done
# The assembly program of the forms compiled C seldom uses.
arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -ffreestanding -nostdlib -g0 -Wall -Werror \
    -T corpus.ld crt0.S forms.S -o elf/forms.elf
