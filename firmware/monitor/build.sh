#!/usr/bin/env bash
# Builds the flash monitor images and regenerates images/ZvMonitorImages.c, the
# C source the host compiles in: the Cortex-M images with Debian's
# gcc-arm-none-eabi, the MIPS images with Debian's gcc-mips-linux-gnu, the
# CR16C/CR16C+ images with the cr16-elf compiler that
# firmware/toolchain/build-cr16-toolchain.sh builds into the cache
# ($ZV4_CR16_BIN, default $HOME/.cache/zv4-cross/cr16/bin).
#   build.sh            rebuild the committed images beside the sources
#   build.sh OUTDIR     build into OUTDIR instead (OUTDIR/images/...; used by the
#                       test that checks the committed files are up to date)
set -euo pipefail
cr16bin="${ZV4_CR16_BIN:-$HOME/.cache/zv4-cross/cr16/bin}"
if [ ! -x "$cr16bin/cr16-elf-gcc" ]; then
  echo "build.sh: no cr16-elf-gcc in $cr16bin (run firmware/toolchain/build-cr16-toolchain.sh)" >&2
  exit 1
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
cd "$here"
mkdir -p "$out/images" "$out/elf"
cc=arm-none-eabi-gcc
flags=(-mthumb -Os -g -std=c11 -ffreestanding -nostdlib -fno-common -ffunction-sections
       -fdata-sections -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror
       "-fdebug-prefix-map=$here=." -Icore -Itarget -Wl,--gc-sections -Wl,--build-id=none
       -DZVMON_PARK)  # every Cortex-M image parks at the stop

# name chip cpu load info work stack data-size back-end [defines...]
rows=(
  "efm32-g   17741 cortex-m3 0x20000000 0x20000FE0 0x20001000 0x20002000 1024 efm32.c"
  "efm32-tg  17742 cortex-m3 0x20000000 0x20000FE0 0x20001000 0x20002000 1024 efm32.c -DEFM32_DEFAULT_PAGE=512u"
  "k2x-ftfe  19220 cortex-m4 0x20000000 0x20000FE0 0x1FFFF000 0x20000000 1024 kinetis.c -DKINETIS_FTFE"
  "k2x-ftfa  19221 cortex-m4 0x20000000 0x20000FE0 0x1FFFF000 0x20000000 1024 kinetis.c -DKINETIS_FTFA"
  "nrf5x     20051 cortex-m0 0x20000000 0x20000040 after      0x20004000 4096 nrf5x.c"
  "da14195-spi  195 cortex-m0  0x20008000 0x20009FE0 0x2000A000 0x20010000 4096 spinor.c -DMONITOR_KIND=20u -DSPINOR_PAGE_UNIT -DZVMON_MAX_UNIT=256u -DCHIP_CLOCKS -DZVMON_CHECK_RUN=0x10000u -DZVMON_STAGE_WHILE_WRITING -DMONITOR_SCRATCH_SIZE=8192"
  "da14495-spi  495 cortex-m0  0x20008000 0x20009FE0 0x2000A000 0x20010000 4096 spinor.c -DMONITOR_KIND=20u -DSPINOR_PAGE_UNIT -DZVMON_MAX_UNIT=256u -DCHIP_CLOCKS -DSPINOR_DA14495 -DZVMON_CHECK_RUN=0x10000u -DZVMON_STAGE_WHILE_WRITING -DMONITOR_SCRATCH_SIZE=8192"
  "da1469x-qspi 2522 cortex-m33 0x20008000 0x20009FE0 0x2000A000 0x20080000 4096 spinor.c -DMONITOR_KIND=20u -DSPINOR_QSPIC -DSPINOR_PAGE_UNIT -DZVMON_MAX_UNIT=256u -DCHIP_CLOCKS -DZVMON_CHECK_RUN=0x10000u -DZVMON_STAGE_WHILE_WRITING -DMONITOR_SCRATCH_SIZE=8192"
)

build_row() {  # name chip cpu load info work stack data-size back-end [defines...]
  local name=$1 cpu=$3 load=$4 info=$5 work=$6 stack=$7 data=$8 backend=$9
  shift 9
  local layout=(-DLOAD_ADDR="$load" -DINFO_ADDR="$info" -DSTACK_TOP="$stack")
  if [ "$work" = after ]; then layout+=(-DWORK_AFTER_IMAGE); else layout+=(-DWORK_ADDR="$work"); fi
  if [ $((info - load)) -eq 64 ]; then layout+=(-DINFO_AFTER_VECTORS); fi
  arm-none-eabi-cpp -P "${layout[@]}" target/monitor.ld.in -o "$out/elf/$name.ld"
  "$cc" -mcpu="$cpu" "${flags[@]}" -DMONITOR_DATA_SIZE="$data" "$@" \
    -T "$out/elf/$name.ld" target/start.c target/common.c "target/$backend" core/zvmon.c core/zvmon_lzf.c \
    core/zvmon_crc.c -lgcc -o "$out/elf/$name.elf"
  arm-none-eabi-objcopy -O binary -j .image "$out/elf/$name.elf" "$out/images/$name.bin"
}

# The CR16C/CR16C+ images: one image serves every chip of its list. The
# information block lies 0x100 bytes into the image, where the monitor table
# has it; the work area follows the image.
# name chips kind cpu load info stack data-size back-end [defines...]
cr16_rows=(
  "sc144xx-int  428,429,430,431,432,433,434,435,436,437,438,470,471 11 cr16c 0x8000 0x8100 0xA000 1024 sc144xxflash.c -DWATCHDOG_ADDR=0xFFE0E0u -DCHIP_ID_ADDR=0xFFFFFAu -DZVMON_NO_LZF -DZVMON_STAGE_WHILE_WRITING -DZVMON_NO_BOOT -DZVMON_NO_CONFIGURE"
  "sc14451-int  451 11 cr16cplus 0x8000 0x8100 0xA000 1024 sc144xxflash.c -DWATCHDOG_ADDR=0xFF4C00u -DZVMON_NO_LZF -DZVMON_STAGE_WHILE_WRITING -DZVMON_NO_BOOT -DZVMON_NO_CONFIGURE"
  "sc14480-int  480,481,482 11 cr16cplus 0x10000 0x10100 0x13000 2048 sc144xxflash.c -DSC14480_FLASH -DZVMON_CHECK_RUN=0x10000u -DWATCHDOG_ADDR=0xFF4C00u -DZVMON_NO_LZF -DZVMON_STAGE_WHILE_WRITING -DZVMON_FAST_PATHS -DZVMON_NO_BOOT -DZVMON_NO_CONFIGURE"
  "sc144xx-spi  241,242,441,442,443,444,446,447,448,491 20 cr16cplus 0x0 0x100 0x3000 2048 spinor.c -DSPINOR_SC144XX -DSPINOR_PAGE_UNIT -DZVMON_MAX_UNIT=256u -DZVMON_RUNS=32u -DZVMON_CHUNK=128u -DWATCHDOG_ADDR=0xFF4C00u -DZVMON_CHECK_RUN=0x10000u"
  "sc14450-spi  111,450 20 cr16cplus 0x18000 0x18100 0x1B000 2048 spinor.c -DSPINOR_SC144XX -DSPINOR_PAGE_UNIT -DZVMON_MAX_UNIT=256u -DZVMON_RUNS=32u -DZVMON_CHUNK=128u -DWATCHDOG_ADDR=0xFF4C00u -DZVMON_CHECK_RUN=0x10000u"
  "sc14452-spi  452 20 cr16cplus 0x10000 0x10100 0x15000 2048 spinor.c -DZVMON_CRC_BYTE_TABLE -DZVMON_FAST_PATHS -DZVMON_STAGE_WHILE_WRITING -DZVMON_EXPAND_AHEAD -DMONITOR_SCRATCH_SIZE=2304 -DSPINOR_SC14452_CLOCK -DSPINOR_SC144XX -DSPINOR_PAGE_UNIT -DZVMON_MAX_UNIT=256u -DZVMON_RUNS=32u -DZVMON_CHUNK=128u -DWATCHDOG_ADDR=0xFF4C00u -DZVMON_CHECK_RUN=0x10000u"
  "lmx510x      5100 29 cr16c 0xEC000 0xEC100 0xEE800 1024 lmx510x.c"
)
cr16_flags=(-Os -g -std=c11 -ffreestanding -nostdlib -fno-common -ffunction-sections
            -fdata-sections -fno-tree-loop-distribute-patterns -mint32 -Wall -Wextra -Werror
            "-fdebug-prefix-map=$here=." -Icore -Itarget -Wl,--gc-sections -Wl,--no-warn-rwx-segments)

build_cr16_row() {  # name chips kind cpu load info stack data-size back-end [defines...]
  local name=$1 kind=$3 cpu=$4 load=$5 info=$6 stack=$7 data=$8 backend=$9
  shift 9
  "$cr16bin/cr16-elf-cpp" -P -DLOAD_ADDR="$load" -DINFO_ADDR="$info" -DSTACK_TOP="$stack" \
    target/monitor-cr16.ld.in -o "$out/elf/$name.ld"
  "$cr16bin/cr16-elf-gcc" -m"$cpu" "${cr16_flags[@]}" -DMONITOR_DATA_SIZE="$data" \
    -DMONITOR_KIND="${kind}u" "$@" -T "$out/elf/$name.ld" target/cr16start.c target/common.c "target/$backend" \
    core/zvmon.c core/zvmon_lzf.c core/zvmon_crc.c -lgcc -o "$out/elf/$name.elf"
  "$cr16bin/cr16-elf-objcopy" -O binary -j .image "$out/elf/$name.elf" "$out/images/$name.bin"
}

# The MIPS images (the SC14xxx MIPS parts' SPI flash), with Debian's
# gcc-mips-linux-gnu as little-endian M14K code. Built without branch delay
# slots in use: the virtual probe performs the core's accesses to the chip's
# registers one instruction at a time, so the script refuses an image that has
# a load or store in a delay slot (libgcc's code included). Every access of
# the chip's registers and every store into the on-chip RAM costs the probe's
# model a stop of the core: the monitor sets the DDR2 RAM up and keeps its
# mailbox, data and stack there, and reads the flash 1 KB at a time.
# name chips kind load info setup-stack work stack data-size back-end [defines...]
mips_rows=(
  "sc14xxx-mips-spi 453,463 20 0xBFC90000 0xBFC91600 0xBFC95000 0xA1F00000 0xA1F10000 1024 spinor.c -DZVMON_CHUNK=1024u -DSPINOR_SC14XXX_MIPS -DSPINOR_PAGE_UNIT -DZVMON_MAX_UNIT=256u -DZVMON_CHECK_RUN=0x10000u"
)
mips_flags=(-EL -march=m14kc -mno-abicalls -fno-pic -G0 -msoft-float -fno-delayed-branch -Os -g -std=c11
            -ffreestanding -nostdlib -fno-common -ffunction-sections -fdata-sections
            -fno-tree-loop-distribute-patterns -Wall -Wextra -Werror "-fdebug-prefix-map=$here=." -Icore -Itarget
            -static -no-pie -Wl,-EL -Wl,--gc-sections -Wl,--build-id=none)

build_mips_row() {  # name chips kind load info setup-stack work stack data-size back-end [defines...]
  local name=$1 kind=$3 load=$4 info=$5 setup=$6 work=$7 stack=$8 data=$9 backend=${10}
  shift 10
  mips-linux-gnu-cpp -P -undef -DLOAD_ADDR="$load" -DINFO_ADDR="$info" -DSTACK_TOP="$stack" \
    -DSETUP_STACK="$setup" -DWORK_ADDR="$work" \
    target/monitor-mips.ld.in -o "$out/elf/$name.ld"
  mips-linux-gnu-gcc "${mips_flags[@]}" -DMONITOR_DATA_SIZE="$data" -DMONITOR_KIND="${kind}u" "$@" \
    -T "$out/elf/$name.ld" target/mipsstart.c target/common.c "target/$backend" core/zvmon.c \
    core/zvmon_lzf.c core/zvmon_crc.c -lgcc -o "$out/elf/$name.elf"
  local slots
  slots=$(mips-linux-gnu-objdump -d -EL "$out/elf/$name.elf" | awk '
    /^ *[0-9a-f]+:\t/ { op = $3
      if (prev ~ /^(b|j)/ && prev != "break" && op ~ /^(l[bhw]u?|s[bhw]|lwl|lwr|swl|swr|ll|sc)$/) print
      prev = op }')
  if [ -n "$slots" ]; then
    echo "build.sh: $name has loads or stores in branch delay slots:" >&2
    echo "$slots" >&2
    exit 1
  fi
  mips-linux-gnu-objcopy -O binary -j .image "$out/elf/$name.elf" "$out/images/$name.bin"
}

# The rows build side by side; any failure fails the script.
pids=()
table=()
for row in "${rows[@]}"; do
  # shellcheck disable=SC2086
  build_row $row &
  pids+=($!)
  read -r name chip _ load info _ <<<"$row"
  kind=11  # internal flash; the serial NOR rows serve the SPI kind
  if [[ "$row" == *MONITOR_KIND=20u* ]]; then kind=20; fi
  table+=("$name $chip $load $info $kind 1")
done
for row in "${cr16_rows[@]}"; do
  # shellcheck disable=SC2086
  build_cr16_row $row &
  pids+=($!)
  read -r name chips kind _ load info _ <<<"$row"
  caps=1  # LZF-compressed writes, but where the image is built without them
  if [[ "$row" == *-DZVMON_NO_LZF* ]]; then caps=0; fi
  for chip in ${chips//,/ }; do table+=("$name $chip $load $info $kind $caps"); done
done
for row in "${mips_rows[@]}"; do
  # shellcheck disable=SC2086
  build_mips_row $row &
  pids+=($!)
  read -r name chips kind load info _ <<<"$row"
  for chip in ${chips//,/ }; do table+=("$name $chip $load $info $kind 1"); done
done
for pid in "${pids[@]}"; do wait "$pid"; done

python3 - "$out/images" "${table[@]}" <<'PY'
import sys, struct
folder, rows = sys.argv[1], [r.split() for r in sys.argv[2:]]
lines = [
    "/* Generated by firmware/monitor/build.sh from the images in this folder: do not edit. */",
    '#include "ZvMonitorImages.h"',
    "",
]
arrays = {}  # rows whose images are the same bytes share one array
for name, chip, load, info, kind, caps in rows:
    data = open(f"{folder}/{name}.bin", "rb").read()
    ident = name.replace("-", "_")
    if data in arrays:
        continue
    arrays[data] = ident
    lines.append(f"static const uint8_t image_{ident}[{len(data)}] = {{")
    for i in range(0, len(data), 16):
        lines.append("  " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    lines.append("")
lines.append("const ZvMonitorImage ZvMonitorImages[] = {")
for name, chip, load, info, kind, caps in rows:
    data = open(f"{folder}/{name}.bin", "rb").read()
    load_i, info_i = int(load, 16), int(info, 16)
    mailbox_size = struct.unpack_from("<I", data, info_i - load_i + 8)[0]
    ident = arrays[data]
    lines.append(f'  {{{chip}u, {kind}u, 0x{load_i:08X}u, 0x{info_i:08X}u, 0x{caps}u, {mailbox_size}u, '
                 f'image_{ident}, sizeof image_{ident}, "{name}"}},')
lines.append("};")
lines.append("")
lines.append("const unsigned ZvMonitorImageCount = sizeof ZvMonitorImages / sizeof ZvMonitorImages[0];")
open(f"{folder}/ZvMonitorImages.c", "w").write("\n".join(lines) + "\n")
PY
