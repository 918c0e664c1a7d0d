#!/usr/bin/env python3
"""Writes and builds a large firmware-like program for the symbol-database benchmark:
UNITS compilation units of FUNCS functions each (default 300 x 100 = 30 000 functions),
with structs, globals, static tables and header inlines, built for Cortex-M4 by
arm-none-eabi-gcc with DWARF 4 at -O1. Not committed: made at bench time.

  gen_firmware.py OUTDIR [--units N] [--funcs N] [--jobs N]  ->  OUTDIR/firmware.elf
"""
import argparse
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

HEADER = """#ifndef FW_H
#define FW_H
#include <stdint.h>
typedef struct { uint32_t id; int16_t x, y; uint8_t flags; char name[12]; } fw_item_t;
typedef struct fw_node { struct fw_node *next; fw_item_t item; uint32_t stamp; } fw_node_t;
typedef enum { FW_OFF, FW_ON, FW_FAIL = 9 } fw_state_t;
static inline int fw_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
static inline uint32_t fw_mix(uint32_t a, uint32_t b) { return (a << 7) ^ (b >> 3) ^ 0x9E3779B9u; }
%s
#endif
"""

UNIT = """#include "fw.h"
static fw_node_t nodes_{u}[8];
static const uint16_t table_{u}[16] = {{ {table} }};
uint32_t counter_{u};
fw_state_t state_{u} = FW_ON;
{funcs}
"""

FUNC = """
__attribute__((noinline)) int unit{u}_func{f}(fw_node_t *n, int a, int b)
{{
  int acc = a;
  int i;
  for (i = 0; i < (b & 7); i++) {{
    acc += fw_clamp(n[i & 7].item.x * {k}, -1000, 1000);
    acc ^= (int)fw_mix((uint32_t)acc, table_{u}[(i + {f}) & 15]);
  }}
  if (acc & 1)
    n->item.flags |= {f} & 0xff;
  else
    n->stamp = counter_{u}++;
  return acc + {prev};
}}
"""


def write_unit(out, u, funcs):
    body = []
    for f in range(funcs):
        prev = "unit%d_func%d(n, a + 1, b - 1)" % (u, f - 1) if f % 5 else "0"
        body.append(FUNC.format(u=u, f=f, k=(u * 31 + f) % 97 + 1, prev=prev))
    body.append("int unit%d_entry(int a) { return unit%d_func%d(nodes_%d, a, state_%d); }\n"
                % (u, u, funcs - 1, u, u))
    table = ", ".join(str((u * 7 + i * 13) & 0xFFFF) for i in range(16))
    with open(os.path.join(out, "unit%03d.c" % u), "w") as f:
        f.write(UNIT.format(u=u, table=table, funcs="".join(body)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--units", type=int, default=300)
    ap.add_argument("--funcs", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    decls = "".join("int unit%d_entry(int a);\n" % u for u in range(args.units))
    with open(os.path.join(args.out, "fw.h"), "w") as f:
        f.write(HEADER % decls)
    for u in range(args.units):
        write_unit(args.out, u, args.funcs)
    with open(os.path.join(args.out, "main.c"), "w") as f:
        f.write('#include "fw.h"\nvoid Reset_Handler(void) {\n  int s = 0;\n')
        f.write("".join("  s += unit%d_entry(s);\n" % u for u in range(args.units)))
        f.write("  for (;;) { }\n}\n__attribute__((section(\".isr_vector\"), used)) void (*const vectors[2])(void) = "
                "{ (void (*)(void))0x20010000, Reset_Handler };\n")
    with open(os.path.join(args.out, "fw.ld"), "w") as f:
        f.write("ENTRY(Reset_Handler)\nMEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 16M\n"
                "RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4M }\nSECTIONS {\n"
                "  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH\n  .text : { *(.text .text.*) } > FLASH\n"
                "  .rodata : { *(.rodata .rodata.*) } > FLASH\n  .data : { *(.data .data.*) } > RAM AT> FLASH\n"
                "  .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > RAM\n}\n")
    flags = ["arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-ffreestanding", "-gdwarf-4", "-O1",
             "-fdebug-prefix-map=%s=/home/dev/bigfw" % os.path.abspath(args.out)]
    sources = ["main.c"] + ["unit%03d.c" % u for u in range(args.units)]

    def compile_one(src):
        subprocess.run(flags + ["-c", src, "-o", src[:-2] + ".o"], cwd=args.out, check=True)

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        list(pool.map(compile_one, sources))
    subprocess.run(flags + ["-nostdlib", "-T", "fw.ld", "-Wl,--no-warn-rwx-segments", "-o", "firmware.elf"]
                   + [s[:-2] + ".o" for s in sources], cwd=args.out, check=True)
    elf = os.path.join(args.out, "firmware.elf")
    print("%s: %.1f MB" % (elf, os.path.getsize(elf) / 1e6))


if __name__ == "__main__":
    main()
