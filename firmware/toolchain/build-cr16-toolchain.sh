#!/bin/sh
# Builds the cr16-elf cross toolchain the CR16C firmware and the executor's oracle tests use,
# from Debian's source packages, into a cache outside the repository:
#   binutils (as, ld, objcopy, objdump, ...)        from binutils-source
#   the C cross compiler (gcc + libgcc, no libc)    from gcc-11-source (the last GCC with cr16)
#   the CR16 instruction-set simulator, cr16-run    from gdb-source
#   cr16-sim-trace: our driver of that simulator's library (sim/cr16core/oracle), which
#     steps a program and reports registers and memory for the executor's oracle tests
# Everything lands in PREFIX/bin as cr16-elf-<tool>, cr16-run and cr16-sim-trace. Steps already done are
# skipped, so a second run only prints the paths. Nothing built here is committed; CI never
# runs this (the firmware images and golden outputs built with it are committed instead).
#
#   usage: build-cr16-toolchain.sh [PREFIX]
#   PREFIX defaults to $ZV4_CR16_PREFIX, else $HOME/.cache/zv4-cross/cr16
#   JOBS   parallel make jobs (default 2)
#   Needs: apt-get install gcc-11-source binutils-source gdb-source libgmp-dev libmpfr-dev
#          libmpc-dev flex bison texinfo
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:-${ZV4_CR16_PREFIX:-$HOME/.cache/zv4-cross/cr16}}
jobs=${JOBS:-2}
work="$prefix/.build"
mkdir -p "$prefix/bin" "$work"
prefix=$(cd "$prefix" && pwd)
work="$prefix/.build"
target=cr16-elf

need_file() {
    [ -e "$1" ] || { echo "build-cr16-toolchain: $1 missing; install the Debian package $2" >&2; exit 1; }
}
unpack() { # tarball dir
    if [ ! -f "$2/.unpacked" ]; then
        rm -rf "$2"
        mkdir -p "$2"
        echo "unpacking $1"
        tar -xJf "$1" -C "$2" --strip-components=1
        touch "$2/.unpacked"
    fi
}
log() { echo "[$(date +%H:%M:%S)] $*"; }

binutils_tar=$(ls /usr/src/binutils/binutils-*.tar.xz 2>/dev/null | head -n 1 || true)
gcc_tar=$(ls /usr/src/gcc-11/gcc-11*.tar.xz 2>/dev/null | head -n 1 || true)
need_file "${binutils_tar:-/usr/src/binutils/binutils-*.tar.xz}" binutils-source
need_file "${gcc_tar:-/usr/src/gcc-11/gcc-11*.tar.xz}" gcc-11-source
need_file /usr/src/gdb.tar.xz gdb-source
command -v flex >/dev/null || { echo "build-cr16-toolchain: flex missing" >&2; exit 1; }
command -v bison >/dev/null || { echo "build-cr16-toolchain: bison missing" >&2; exit 1; }
command -v makeinfo >/dev/null || { echo "build-cr16-toolchain: makeinfo missing (texinfo)" >&2; exit 1; }

PATH="$prefix/bin:$PATH"
export PATH

# --- binutils ---------------------------------------------------------------------------
if [ ! -x "$prefix/bin/$target-objcopy" ] || [ ! -x "$prefix/bin/$target-ld" ]; then
    log "binutils: building (log $work/binutils-obj/build.log)"
    unpack "$binutils_tar" "$work/binutils-src"
    mkdir -p "$work/binutils-obj"
    cd "$work/binutils-obj"
    if [ ! -f Makefile ]; then
        ../binutils-src/configure --target=$target --prefix="$prefix" --disable-nls \
            --disable-werror --disable-gdb --disable-gdbserver --disable-sim --disable-gold \
            --disable-gprof --disable-gprofng --without-zstd >configure.log 2>&1
    fi
    make -j"$jobs" all-binutils all-gas all-ld >build.log 2>&1
    make install-binutils install-gas install-ld >install.log 2>&1
fi
log "binutils: ok"

# --- gcc + libgcc -----------------------------------------------------------------------
if [ ! -x "$prefix/bin/$target-gcc" ] || [ ! -f "$work/gcc.installed" ]; then
    log "gcc: building (log $work/gcc-obj/build.log)"
    unpack "$gcc_tar" "$work/gcc-src"
    mkdir -p "$work/gcc-obj"
    cd "$work/gcc-obj"
    if [ ! -f Makefile ]; then
        ../gcc-src/configure --target=$target --prefix="$prefix" --enable-obsolete \
            --enable-languages=c --without-headers --with-newlib --disable-shared \
            --disable-threads --disable-nls --disable-libssp --disable-libquadmath \
            --disable-libgomp --disable-libatomic --disable-libstdcxx --disable-libvtv \
            --disable-libsanitizer --disable-multilib --disable-werror \
            --disable-bootstrap >configure.log 2>&1
    fi
    # Debian's source drops the documentation that the s-tm-texi step checks against: once
    # its generator is built, the step is marked done (newer than what it depends on).
    if ! make -j"$jobs" all-gcc >build.log 2>&1; then
        grep -q "s-tm-texi" build.log || { echo "gcc: build failed, see $work/gcc-obj/build.log" >&2; exit 1; }
        touch gcc/s-tm-texi
        make -j"$jobs" all-gcc >>build.log 2>&1
    fi
    touch gcc/s-tm-texi
    make -j"$jobs" all-target-libgcc >>build.log 2>&1
    make install-gcc install-target-libgcc >install.log 2>&1
    touch "$work/gcc.installed"
fi
log "gcc: ok"

# --- the CR16 simulator -----------------------------------------------------------------
src="$work/gdb-src"
if [ ! -x "$prefix/bin/cr16-run" ]; then
    log "simulator: building (log $work/gdb-obj/build.log)"
    unpack /usr/src/gdb.tar.xz "$work/gdb-src"
    mkdir -p "$work/gdb-obj"
    cd "$work/gdb-obj"
    if [ ! -f Makefile ]; then
        "$src/configure" --target=$target --disable-gdb --disable-gdbserver --enable-sim \
            --disable-nls --disable-werror --disable-ld --disable-gas --disable-binutils \
            --disable-gold --disable-gprof --disable-gprofng --without-zstd >configure.log 2>&1
    fi
    make -j"$jobs" all-sim >build.log 2>&1
    cp sim/cr16/run "$prefix/bin/cr16-run.tmp"
    mv "$prefix/bin/cr16-run.tmp" "$prefix/bin/cr16-run"
fi
log "simulator: ok"

# --- the simulator's driver for the oracle tests ------------------------------------------
driver="$repo/sim/cr16core/oracle/cr16-sim-trace.c"
if [ ! -x "$prefix/bin/cr16-sim-trace" ] || [ "$driver" -nt "$prefix/bin/cr16-sim-trace" ]; then
    log "cr16-sim-trace: building"
    o="$work/gdb-obj"
    gcc -O1 -I"$src/include" -I"$o/bfd" -I"$src/bfd" -c "$driver" -o "$o/cr16-sim-trace.o"
    extra=$(ls "$o/libsframe/.libs/libsframe.a" "$o/zlib/libz.a" "$o/gnulib/import/libgnu.a" 2>/dev/null || true)
    gcc -o "$prefix/bin/cr16-sim-trace.tmp" "$o/cr16-sim-trace.o" "$o/sim/cr16/libsim.a" \
        "$o/sim/common/libcommon.a" "$o/bfd/.libs/libbfd.a" "$o/opcodes/.libs/libopcodes.a" \
        "$o/libiberty/libiberty.a" $extra -ldl -lm
    mv "$prefix/bin/cr16-sim-trace.tmp" "$prefix/bin/cr16-sim-trace"
fi
log "cr16-sim-trace: ok"

for t in gcc as ld objcopy objdump; do
    echo "$prefix/bin/$target-$t"
done
echo "$prefix/bin/cr16-run"
echo "$prefix/bin/cr16-sim-trace"
