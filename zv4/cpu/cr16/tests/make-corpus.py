#!/usr/bin/env python3
"""Regenerates the CR16C disassembly corpus from a cr16-elf assembler and objdump.
  make-corpus.py TOOLDIR OUTDIR
TOOLDIR is the scratch folder of build-cr16-binutils.sh (default /tmp/cr16-binutils);
OUTDIR receives:
  systematic.txt  W1 values over every top byte with 16 low bytes (8 fixed, 8 random),
                  and every top nibble of W2 after the escape words 0x0010..0x0019, each
                  with random further words, disassembled with objdump -D -b binary
  assembled.txt   the cr16 test programs of the assembler's own sources, assembled and
                  disassembled with objdump -d
Each line: address, the 8 bytes from the instruction on (memory order, hex), the length
objdump gives, a tab and objdump's text. The seed is fixed, so the result is the same.
"""
import glob
import os
import random
import re
import subprocess
import sys
import tempfile

SLOT = 16      # one candidate per slot, padded with NOPs so that objdump resyncs
NOP = b"\x00\x2c"
BASE = 0x10000
LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")


def objdump_lines(objdump, args):
    out = subprocess.run([objdump] + args, check=True, capture_output=True, text=True).stdout
    insns = []  # [address, bytes, text]
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        addr = int(m.group(1), 16)
        data = bytes(int(b, 16) for b in m.group(2).split())
        text = m.group(3).strip()
        if not text and insns and insns[-1][0] + len(insns[-1][1]) == addr:
            insns[-1][1] += data  # the continuation line of a 6-byte instruction
            continue
        insns.append([addr, data, text])
    return insns


def candidates(rng):
    words = []
    fixed = [0x00, 0x01, 0x12, 0x5A, 0x8F, 0xB3, 0xE4, 0xFF]
    for hi in range(256):
        lows = fixed + [rng.randrange(256) for _ in range(8)]
        for lo in lows:
            words.append((hi << 8 | lo, rng.randrange(0x10000), rng.randrange(0x10000)))
    for escape in range(0x0010, 0x001A):
        for nib in range(16):
            for _ in range(6):
                words.append((escape, nib << 12 | rng.randrange(0x1000), rng.randrange(0x10000)))
    return words


def systematic(tools, out):
    rng = random.Random(0xC16)
    cands = candidates(rng)
    blob = bytearray()
    for w1, w2, w3 in cands:
        slot = bytearray(w1.to_bytes(2, "little") + w2.to_bytes(2, "little") + w3.to_bytes(2, "little"))
        slot += NOP * ((SLOT - len(slot)) // 2)
        blob += slot
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "systematic.bin")
        with open(path, "wb") as f:
            f.write(blob)
        insns = objdump_lines(tools["objdump"], ["-D", "-b", "binary", "-m", "cr16",
                                                 "--adjust-vma=0x%x" % BASE, path])
    with open(os.path.join(out, "systematic.txt"), "w") as f:
        f.write("# address bytes length\tobjdump -D -b binary -m cr16 (one candidate per %d bytes)\n" % SLOT)
        for addr, data, text in insns:
            off = addr - BASE
            if off % SLOT or not text or text.startswith("."):
                continue
            window = bytes(blob[off:off + 8])
            f.write("%08x %s %d\t%s\n" % (addr, window.hex(), len(data), text))


def assembled(tools, out, sources):
    with tempfile.TemporaryDirectory() as tmp, open(os.path.join(out, "assembled.txt"), "w") as f:
        f.write("# address bytes length\tobjdump -d of the assembler's cr16 test programs\n")
        for src in sorted(glob.glob(os.path.join(sources, "*_test.s"))):
            obj = os.path.join(tmp, "t.o")
            subprocess.run([tools["as"], "-o", obj, src], check=True, capture_output=True)
            insns = objdump_lines(tools["objdump"], ["-d", obj])
            image = bytearray()
            for addr, data, _ in insns:
                image[addr:addr + len(data)] = data
            image += b"\0" * 8
            f.write("# %s\n" % os.path.basename(src))
            for addr, data, text in insns:
                if not text or text.startswith("."):
                    continue
                f.write("%08x %s %d\t%s\n" % (addr, bytes(image[addr:addr + 8]).hex(), len(data), text))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    scratch, out = sys.argv[1], sys.argv[2]
    tools = {"as": os.path.join(scratch, "obj/gas/as-new"),
             "objdump": os.path.join(scratch, "obj/binutils/objdump")}
    os.makedirs(out, exist_ok=True)
    systematic(tools, out)
    assembled(tools, out, os.path.join(scratch, "src/gas/testsuite/gas/cr16"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
