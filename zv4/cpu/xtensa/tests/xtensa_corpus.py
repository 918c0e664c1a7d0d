#!/usr/bin/env python3
"""Xtensa disassembly corpus: generation, outside-tool outputs, and the comparison.

  xtensa_corpus.py generate CORPUS_DIR
      Writes corpus/systematic.txt: instructions of every encoding group with the texts
      of xtensa-lx106-elf-objdump and of QEMU's monitor ("x/Ni" through the gdb stub of
      qemu-system-xtensa -M sim -cpu dc233c). The seed is fixed.
  xtensa_corpus.py check ZVTOOL CORPUS_DIR
      Runs `zvtool disasm xtensa` over the corpus and compares its lines, after the
      normalisation below, with the committed tool texts.
  xtensa_corpus.py listing ZVTOOL
      Disassembles one stream of narrow instructions each followed by a 24-bit one whose
      first byte is zero (isync, rfe, add, or), as a listing does, and compares every
      line (address, length, text) with the objdump installed here. Exit 77 without it.
  xtensa_corpus.py compiled ZVTOOL OUT_DIR SOURCE...
      Compiles each C source with xtensa-lx106-elf-gcc (-O2, -Os, and -O2
      -ffunction-sections linked into one .text), disassembles the object's whole .text
      as one listing and compares, function by function, where
      each instruction starts with `xtensa-lx106-elf-objdump -d` (which knows the fill in
      front of functions and branch targets from the object's property tables): the listing
      must stay in step across every fill. Exit 77 without the tools.
  xtensa_corpus.py functions ZVTOOL FIXTURE_DIR
      Lists the .text of the committed fixtures functions.elf (compiled/: -O2
      -ffunction-sections) and functions-pools.elf (the same with a literal pool in front
      of each function) as one stream each, without symbols, and checks them against the
      committed texts of the outside tools: a line starts at every T symbol of the .nm file
      and at every instruction and literal word of the .objdump file (a word a ".word"
      line), and nowhere else but at fill. Where the tools are installed, their texts are first made again from the ELF
      and must be what is committed.

Corpus file format, one instruction a line, tab-separated:
  address(hex)  bytes(hex, memory order)  objdump text  QEMU text
A tool text of "!" means the tool does not know the encoding (objdump's lx106 build
prints "excw" or ".byte" for encodings of options it lacks; QEMU prints "???").

An instruction is compared with objdump when objdump knows it, else with QEMU when QEMU
knows it; encodings neither knows only have to decode without a crash. Differences that
are the disassembler's own format are in KNOWN (by group) and counted, not failed.
"""
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

OBJDUMP = "xtensa-lx106-elf-objdump"
QEMU = "qemu-system-xtensa"
BASE = 0x00001000

# ---------------------------------------------------------------------------------------
# Generation


def w24(v):
    return bytes([v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF])


def w16(v):
    return bytes([v & 0xFF, (v >> 8) & 0xFF])


def rrr(op0, t, s, r, op1, op2):
    return w24(op0 | t << 4 | s << 8 | r << 12 | op1 << 16 | op2 << 20)


def systematic(rng):
    """24-bit groups first (the filler rule never applies after a 3-byte instruction),
    then the narrow ones (whose first byte is never zero)."""
    wide, narrow = [], []
    # QRST: every op1, op2, r with random and fixed s and t.
    for op1 in range(16):
        for op2 in range(16):
            for r in range(16):
                for t, s in ((rng.randrange(16), rng.randrange(16)), (0, 0) if (op1, op2) == (0, 0) else (rng.randrange(16), 0)):
                    wide.append(rrr(0, t, s, r, op1, op2))
    # ST0 with every t and s of the small groups (SNM0, SYNC, RFEI, BREAK, RSIL, WAITI).
    for r in range(8):
        for t in range(16):
            for s in (0, 1, 2, rng.randrange(16)):
                wide.append(rrr(0, t, s, r, 0, 0))
    # ST1 / RT0 / RST3 field edges.
    for r in range(16):
        for t in range(16):
            wide.append(rrr(0, t, rng.randrange(16), r, 0, 4))
    # L32R, LSAI, CALLN, SI, B with random fields.
    for _ in range(24):
        wide.append(w24(1 | rng.randrange(1 << 20) << 4))
    for r in range(16):
        for _ in range(6):
            wide.append(w24(2 | rng.randrange(256) << 4 | r << 12 | rng.randrange(256) << 16))
    for n in range(4):
        for _ in range(6):
            wide.append(w24(5 | n << 4 | rng.randrange(1 << 18) << 6))
    for n in range(4):
        for m in range(4):
            for r in range(16):
                wide.append(w24(6 | n << 4 | m << 6 | rng.randrange(16) << 8 | r << 12 | rng.randrange(256) << 16))
    for r in range(16):
        for _ in range(6):
            wide.append(w24(7 | rng.randrange(16) << 4 | rng.randrange(16) << 8 | r << 12 | rng.randrange(256) << 16))
    # LSCI (op0 3) and MAC16 (op0 4): every op1 (bits 16..19) and op2.
    for op0 in (3, 4):
        for op2 in range(16):
            for op1 in range(0, 16, 3):
                wide.append(rrr(op0, rng.randrange(16), rng.randrange(16), rng.randrange(16), op1, op2))
    # Narrow: op0 8..13 with every t and r.
    for op0 in range(8, 14):
        for t in range(16):
            for r in range(16):
                narrow.append(w16(op0 | t << 4 | rng.randrange(16) << 8 | r << 12))
    for t in range(16):
        narrow.append(w16(13 | t << 4 | 0 << 8 | 15 << 12))
    # MAC16 (op0 4), after the rest so that the earlier lines stay as they were: every op2
    # and op1, once with the fields a MAC16 form uses (mw/mx in r 0..7, my in t 0 or 4) and
    # once with random fields.
    mac16 = []
    for op2 in range(16):
        for op1 in range(16):
            mac16.append(rrr(4, rng.choice((0, 4)), rng.randrange(16) if op2 in (0, 1, 3, 4, 5, 7, 8, 9) else 0,
                             rng.randrange(8) if op2 in (0, 1, 4, 5) else rng.choice((0, 4)) if op2 in (2, 6) else
                             rng.randrange(4) if op2 in (8, 9) else 0, op1, op2))
            mac16.append(rrr(4, rng.randrange(16), rng.randrange(16), rng.randrange(16), op1, op2))
    return wide + narrow + mac16


def objdump_texts(data, base):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "code.bin")
        with open(path, "wb") as f:
            f.write(data)
        out = subprocess.run([OBJDUMP, "-D", "-EL", "-b", "binary", "-m", "xtensa",
                              "--adjust-vma=0x%x" % base, path],
                             capture_output=True, text=True, check=True).stdout
    texts = {}
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+([0-9a-f]+)\s+(.*)$", line)
        if m:
            texts[int(m.group(1), 16)] = (m.group(2), m.group(3).strip())
    return texts


class Stub:
    """A minimal gdb-remote client for QEMU's stub (no acknowledgements sent)."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.buf = b""

    def send(self, payload):
        data = payload.encode()
        self.s.sendall(b"$" + data + b"#%02x" % (sum(data) & 0xFF))

    def recv(self):
        while True:
            i = self.buf.find(b"$")
            j = self.buf.find(b"#", i) if i >= 0 else -1
            if i >= 0 and j >= 0 and len(self.buf) >= j + 3:
                p, self.buf = self.buf[i + 1:j].decode(), self.buf[j + 3:]
                return p
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError("stub closed")
            self.buf += chunk

    def transact(self, payload):
        self.send(payload)
        return self.recv()

    def monitor(self, command):
        self.send("qRcmd," + command.encode().hex())
        out = ""
        while True:
            r = self.recv()
            if r.startswith("O") and r != "OK":
                out += bytes.fromhex(r[1:]).decode()
            else:
                return out


def qemu_texts(data, base, addresses):
    """QEMU's monitor text of each instruction: the code is written at its own address and
    each instruction shown with x/1i."""
    texts = {}
    with tempfile.TemporaryDirectory() as d:
        sock = os.path.join(d, "gdb.sock")
        proc = subprocess.Popen([QEMU, "-M", "sim", "-cpu", "dc233c", "-S", "-gdb",
                                 "unix:%s,server,nowait" % sock, "-nographic", "-monitor", "none",
                                 "-serial", "none", "-net", "none"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                if os.path.exists(sock):
                    break
                time.sleep(0.05)
            stub = Stub(sock)
            stub.transact("?")
            # Chunks of 1 KiB (the stub's packet size is 4 KiB of hex).
            image = data + bytes(8)
            for off in range(0, len(image), 1024):
                chunk = image[off:off + 1024]
                assert stub.transact("M%x,%x:%s" % (base + off, len(chunk), chunk.hex())) == "OK"
            for address in addresses:
                out = stub.monitor("x/1i 0x%x" % address)
                m = re.match(r"^0x[0-9a-f]+:\s+(.*?)\s*$", out.strip())
                texts[address] = m.group(1) if m else "!"
        finally:
            proc.terminate()
            proc.wait()
    return texts


def generate(corpus_dir):
    rng = random.Random(20)
    codes = systematic(rng)
    data = b"".join(codes)
    od = objdump_texts(data, BASE)
    entries, address = [], BASE
    for code in codes:
        entries.append((address, code))
        address += len(code)
    qm = qemu_texts(data, BASE, [a for a, _ in entries])
    os.makedirs(corpus_dir, exist_ok=True)
    with open(os.path.join(corpus_dir, "systematic.txt"), "w") as f:
        for address, code in entries:
            o = od.get(address)
            otext = "!"
            if o:
                text = o[1]
                if text.startswith(".byte") or (text == "excw" and code != w24(0x002080)):
                    text = "!"
                otext = text
            qtext = qm.get(address, "!")
            if qtext.startswith("???"):
                qtext = "!"
            f.write("%08x\t%s\t%s\t%s\n" % (address, code.hex(), otext.replace("\t", " "), qtext.replace("\t", " ")))


# ---------------------------------------------------------------------------------------
# Normalisation and comparison
#
# - Whitespace: the mnemonic and its operands are split at the first blank; operands at
#   commas; blanks around them go.
# - Symbols: "<...>" annotations go (the corpus has no symbols).
# - Numbers: every operand that reads as a number (decimal, "0x" hexadecimal, negative)
#   becomes its value modulo 2^32 in hexadecimal; the disassembler's L32R "@0xADDR" is the
#   literal's address, as the tools print it.
# - Special registers: the tools write "rsr.NAME aT" (objdump, QEMU) where the
#   disassembler writes "rsr aT, NAME"; names compare without "_" and with the tools'
#   shorter names mapped (ALIASES).

ALIASES = {"m0": "mr0", "m1": "mr1", "m2": "mr2", "m3": "mr3", "misc0": "miscreg0",
           "misc1": "miscreg1", "misc2": "miscreg2", "misc3": "miscreg3"}

# Groups where the disassembler's text differs from a tool's by design: (regex over the
# tool text, reason). Counted and reported, never failed.
KNOWN = [
    (r"^(lsi|lsiu|ssi|ssiu|lsx|lsxu|ssx|ssxu)\b", "FP loads and stores are not decoded"),
    (r"^(syscall|simcall|clamps|lict|sict|licw|sicw|ldct|sdct|ldpte|hwwitlba|hwwdtlba|"
     r"l32ai|s32ri|s32c1i|dpfr|dpfw|dpfro|dpfwo|dhwb|dhwbi|dhi|dhu|dii|diu|diwb|diwbi|ipf|"
     r"ihi|ihu|iii|iiu|ipfl|dpfl|rfme|rfdo|rfdd|wrmsk_expstate|setb_expstate|read_impwire|"
     r"any4|all4|any8|all8|rfdo|rfdd|ill\.n)\b",
     "instructions outside the decoded set (fallback text, or \"(setb_24)\" for op1 14)"),
    (r"^(rer|wer)$", "objdump's lx106 build prints RER and WER without operands"),
    (r"^(rsr|wsr|xsr)\.\d+ ", "objdump writes the number of a register its core lacks"),
]


def number(text):
    try:
        if re.match(r"^-?0x[0-9a-fA-F]+$", text):
            return int(text, 16) & 0xFFFFFFFF
        if re.match(r"^-?[0-9]+$", text):
            return int(text, 10) & 0xFFFFFFFF
    except ValueError:
        pass
    return None


def normalise(text):
    text = re.sub(r"<[^>]*>", "", text)
    text = re.sub(r"\s\(0x[0-9a-f]+\)$", "", text).strip()  # objdump's L32R literal value
    parts = text.split(None, 1)
    if not parts:
        return ""
    mnemonic, operands = parts[0], (parts[1] if len(parts) > 1 else "")
    ops = [o.strip() for o in operands.split(",") if o.strip()]
    m = re.match(r"^(rsr|wsr|xsr)\.(\w+)$", mnemonic)
    if m:
        mnemonic = m.group(1)
        ops.append(m.group(2))
    out = []
    for o in ops:
        if o.startswith("@"):
            o = o[1:].split("=")[0]
        n = number(o)
        if n is not None:
            out.append("%x" % n)
            continue
        o = o.lower().replace("_", "")
        out.append(ALIASES.get(o, o))
    return mnemonic + " " + ",".join(out)


def run_zvtool(zvtool, entries):
    # In chunks, for the command-line length.
    result = {}
    for start in range(0, len(entries), 400):
        chunk = entries[start:start + 400]
        args = [zvtool, "disasm", "xtensa", "0x%x" % chunk[0][0]] + [c for _, c in chunk]
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            address, length, text = line.split(" ", 2)
            result[int(address, 16)] = (int(length), text)
    return result


def check(zvtool, corpus_dir):
    entries = []
    with open(os.path.join(corpus_dir, "systematic.txt")) as f:
        for line in f:
            address, code, otext, qtext = line.rstrip("\n").split("\t")
            entries.append((int(address, 16), code, otext, qtext))
    ours = run_zvtool(zvtool, [(a, c) for a, c, _, _ in entries])
    failures, known, compared = [], {}, {"objdump": 0, "QEMU": 0, "neither": 0}
    for address, code, otext, qtext in entries:
        mine = ours.get(address)
        if mine is None or mine[0] != len(code) // 2:
            failures.append("%08x %s: length %s, expected %d" % (address, code, mine and mine[0], len(code) // 2))
            continue
        tool, want = ("objdump", otext) if otext != "!" else ("QEMU", qtext)
        if want == "!":
            compared["neither"] += 1
            # An op0 4 encoding no tool knows is no MAC16 instruction: only marked.
            if int(code[:2], 16) & 0xF == 4 and len(code) == 6 and mine[1].strip() != "(ae_24)":
                failures.append("%08x %s: '%s' but no tool knows it: (ae_24)" % (address, code, mine[1]))
            continue
        compared[tool] += 1
        if normalise(mine[1]) == normalise(want):
            continue
        reason = next((r for pattern, r in KNOWN if re.match(pattern, want)), None)
        if reason:
            known[reason] = known.get(reason, 0) + 1
            continue
        failures.append("%08x %s: '%s' but %s '%s'" % (address, code, mine[1], tool, want))
    print("compared with objdump: %(objdump)d, with QEMU: %(QEMU)d, known to neither: %(neither)d" % compared)
    for reason, count in known.items():
        print("known difference (%d): %s" % (count, reason))
    for f in failures[:60]:
        print(f)
    print("%d differences" % len(failures))
    return 1 if failures else 0


# Narrow instructions, each followed by a 24-bit one whose first byte is zero: the zeros
# are no filler, the listing stays in step with objdump's.
LISTING = [w16(0x032d), rrr(0, 0, 0, 2, 0, 0),          # mov.n a2, a3; isync
           w16(0x043d), rrr(0, 0, 0, 3, 0, 0),          # mov.n a3, a4; rfe
           w16(0xf00d), rrr(0, 0, 3, 4, 0, 8),          # ret.n; add a4, a3, a0
           w16(0x043d), rrr(0, 0, 4, 3, 0, 2),          # mov.n a3, a4; or a3, a4, a0
           w16(0xf03d), rrr(0, 0, 0, 2, 0, 0),          # nop.n; isync
           rrr(0, 2, 3, 4, 0, 8)]                       # add a4, a3, a2


def listing(zvtool):
    if not shutil.which(OBJDUMP):
        print("%s not installed" % OBJDUMP)
        return 77
    data = b"".join(LISTING)
    want = objdump_texts(data, BASE)
    out = subprocess.run([zvtool, "disasm", "xtensa", "0x%x" % BASE, data.hex()],
                         capture_output=True, text=True, check=True).stdout
    ours = {}
    for line in out.splitlines():
        address, length, text = line.split(" ", 2)
        ours[int(address, 16)] = (int(length), text)
    failures = []
    if sorted(ours) != sorted(want):
        failures.append("addresses %s, objdump %s" % (["%x" % a for a in sorted(ours)], ["%x" % a for a in sorted(want)]))
    for address, (code, text) in sorted(want.items()):
        mine = ours.get(address)
        if mine is None or mine[0] != len(code) // 2 or normalise(mine[1]) != normalise(text):
            failures.append("%08x: %s, objdump %s '%s'" % (address, mine, code, text))
    for f in failures:
        print(f)
    print("%d lines, %d differences" % (len(want), len(failures)))
    return 1 if failures else 0


GCC = "xtensa-lx106-elf-gcc"
OBJCOPY = "xtensa-lx106-elf-objcopy"
LD = "xtensa-lx106-elf-ld"
NM = "xtensa-lx106-elf-nm"


def objdump_functions(path):
    """[(start, name, {address: (length, text)})] of `objdump -d` over .text."""
    out = subprocess.run([OBJDUMP, "-d", "-j", ".text", path], capture_output=True, text=True, check=True).stdout
    functions = []
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            functions.append((int(m.group(1), 16), m.group(2), {}))
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+([0-9a-f]+)\s+(.*)$", line)
        if m and functions:
            functions[-1][2][int(m.group(1), 16)] = (len(m.group(2)) // 2, m.group(3).strip())
    return functions


def compiled(zvtool, out_dir, sources):
    if not all(shutil.which(t) for t in (GCC, OBJCOPY, OBJDUMP, LD)):
        print("the xtensa-lx106-elf tools are not installed")
        return 77
    os.makedirs(out_dir, exist_ok=True)
    # With -ffunction-sections every function is a section of its own: linked (relocatable)
    # into one .text, its literals apart, the functions lie one behind the other, each at a
    # word boundary behind the fill.
    script = os.path.join(out_dir, "functions.ld")
    with open(script, "w") as f:
        f.write("SECTIONS {\n  .literal 0 : { *(.literal .literal.*) }\n  .text 0 : { *(.text .text.*) }\n}\n")
    failures, compared = [], 0
    for opts in (["-O2"], ["-Os"], ["-O2", "-ffunction-sections"]):
        opt = "".join(opts)
        for src in sources:
            obj = os.path.join(out_dir, os.path.basename(src) + opt + ".o")
            subprocess.run([GCC] + opts + ["-ffreestanding", "-c", src, "-o", obj] +
                           ["-I" + d for d in sorted({os.path.dirname(s) for s in sources})], check=True)
            if "-ffunction-sections" in opts:
                linked = obj + ".r.o"
                subprocess.run([LD, "-r", "-T", script, obj, "-o", linked], check=True)
                obj = linked
            code_file = obj + ".text"
            subprocess.run([OBJCOPY, "-O", "binary", "-j", ".text", obj, code_file], check=True)
            with open(code_file, "rb") as f:
                code = f.read()
            out = subprocess.run([zvtool, "disasm", "xtensa", "0", code.hex()], capture_output=True, text=True,
                                 check=True).stdout
            ours = {}
            for line in out.splitlines():
                address, length, text = line.split(" ", 2)
                ours[int(address, 16)] = (int(length), text)
            functions = objdump_functions(obj)
            for i, (start, name, lines) in enumerate(functions):
                end = functions[i + 1][0] if i + 1 < len(functions) else len(code)
                # objdump shows fill as ".byte 00", as "ill" (three zero bytes) or skips it
                # ("..."); the listing shows it as "filler". Everything else starts where
                # objdump's instructions do.
                want = sorted(a for a, (n, t) in lines.items()
                              if not t.startswith(".byte") and not (t == "ill" and code[a:a + 3] == bytes(3)))
                got = sorted(a for a, (n, t) in ours.items() if start <= a < end and t != "filler")
                compared += 1
                if want != got:
                    failures.append("%s %s %s (%x): objdump starts %s, the listing %s" % (
                        os.path.basename(src), opt, name, start,
                        ["%x" % a for a in sorted(set(want) - set(got))][:4],
                        ["%x" % a for a in sorted(set(got) - set(want))][:4]))
    for f in failures:
        print(f)
    print("%d functions, %d out of step" % (compared, len(failures)))
    return 1 if failures else 0


def elf_section(path, wanted):
    """(address, bytes) of a section of a little-endian ELF32 file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ValueError("%s is no little-endian ELF32 file" % path)
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    headers = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    names = headers[shstrndx]
    for h in headers:
        start = names[4] + h[0]
        name = data[start:data.index(b"\0", start)].decode()
        if name == wanted:
            return h[3], data[h[4]:h[4] + h[5]]
    raise ValueError("%s has no section %s" % (path, wanted))


def tool_text(argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def functions(zvtool, fixture_dir):
    failures, symbol_count, instruction_count = [], 0, 0
    # functions.elf without literal pools in .text, functions-pools.elf with one in front of
    # each function (the first at the start of .text, where no jump or return is in front).
    for fixture in ("functions", "functions-pools"):
        elf = os.path.join(fixture_dir, fixture + ".elf")
        committed_nm = open(os.path.join(fixture_dir, fixture + ".nm")).read()
        committed_objdump = open(os.path.join(fixture_dir, fixture + ".objdump")).read()
        if shutil.which(NM) and shutil.which(OBJDUMP):
            if tool_text([NM, "-n", elf]) != committed_nm:
                failures.append("%s.nm is not what %s says of %s.elf" % (fixture, NM, fixture))
            made = tool_text([OBJDUMP, "-d", "-j", ".text", elf])
            if made[made.index("Disassembly of section"):] != committed_objdump:
                failures.append("%s.objdump is not what %s says of %s.elf" % (fixture, OBJDUMP, fixture))
        base, code = elf_section(elf, ".text")
        out = subprocess.run([zvtool, "disasm", "xtensa", "0x%x" % base, code.hex()], capture_output=True, text=True,
                             check=True).stdout
        ours = {}
        for line in out.splitlines():
            address, length, text = line.split(" ", 2)
            ours[int(address, 16)] = (int(length), text)
        symbols = [(int(a, 16), n) for a, k, n in (l.split() for l in committed_nm.splitlines()) if k == "T"]
        for address, name in symbols:
            if address not in ours or ours[address][1] == "filler" or ours[address][1].startswith(".word"):
                failures.append("%s: %s (%x) starts no instruction line" % (fixture, name, address))
        # objdump shows fill as ".byte 00", as "ill" (three zero bytes) or skips it ("..."),
        # and a literal word as its value alone: the listing's ".word".
        want = {}
        for line in committed_objdump.splitlines():
            m = re.match(r"^\s*([0-9a-f]+):\s+([0-9a-f]+)\s*(.*)$", line)
            if m and not m.group(3).startswith(".byte") and not (m.group(3).strip() == "ill" and m.group(2) == "000000"):
                want[int(m.group(1), 16)] = (len(m.group(2)) // 2, m.group(3).strip() == "")
        for address, (length, text) in sorted(ours.items()):
            if text == "filler":
                continue
            if address not in want or want[address][0] != length:
                failures.append("%s: %08x: the listing has %d '%s', objdump %s" % (
                    fixture, address, length, text, want.get(address)))
            elif want[address][1] != text.startswith(".word"):
                failures.append("%s: %08x: the listing has '%s', objdump %s" % (
                    fixture, address, text, "a literal word" if want[address][1] else "an instruction"))
        for address in sorted(set(want) - set(ours)):
            failures.append("%s: %08x: objdump starts a line, the listing does not" % (fixture, address))
        symbol_count += len(symbols)
        instruction_count += len(want)
    for f in failures:
        print(f)
    print("%d functions, %d lines, %d differences" % (symbol_count, instruction_count, len(failures)))
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "functions":
        return functions(sys.argv[2], sys.argv[3])
    if len(sys.argv) >= 5 and sys.argv[1] == "compiled":
        return compiled(sys.argv[2], sys.argv[3], sys.argv[4:])
    if len(sys.argv) >= 3 and sys.argv[1] == "generate":
        generate(sys.argv[2])
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "listing":
        return listing(sys.argv[2])
    if len(sys.argv) >= 4 and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
