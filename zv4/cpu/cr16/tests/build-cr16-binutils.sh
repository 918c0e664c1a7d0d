#!/bin/sh
# Builds a cr16-elf assembler and objdump from Debian's binutils-source into a scratch
# folder outside the repository (default /tmp/cr16-binutils). Nothing built here is
# committed; make-corpus.sh uses the two programs to regenerate the golden corpus.
#   usage: build-cr16-binutils.sh [SCRATCH_DIR]
set -eu
scratch=${1:-/tmp/cr16-binutils}
tarball=$(ls /usr/src/binutils/binutils-*.tar.xz | head -n 1)
mkdir -p "$scratch"
cd "$scratch"
if [ ! -d src ]; then
    mkdir src
    tar -xJf "$tarball" -C src --strip-components=1
fi
mkdir -p obj
cd obj
if [ ! -f Makefile ]; then
    ../src/configure --target=cr16-elf --disable-nls --disable-werror \
        --disable-gdb --disable-gdbserver --disable-sim --disable-ld --disable-gold \
        --disable-gprof --disable-gprofng --without-zstd >configure.log 2>&1
fi
# Only the assembler and objdump: the other binutils programs need flex.
make -j"${JOBS:-2}" all-gas configure-binutils all-opcodes all-libctf all-libsframe >build.log 2>&1
make -j"${JOBS:-2}" -C binutils objdump >>build.log 2>&1
echo "$scratch/obj/gas/as-new"
echo "$scratch/obj/binutils/objdump"
