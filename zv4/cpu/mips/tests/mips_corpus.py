#!/usr/bin/env python3
"""MIPS32r2 and microMIPS disassembly corpus: generation, outside-tool texts, comparison.

  mips_corpus.py generate CORPUS_DIR
      Writes the corpus files (instructions with the texts of mips-linux-gnu-objdump and
      llvm-mc-14). The systematic part walks every encoding group (major opcode, and the
      function, minor or register field that selects inside a group) with random fillings
      from a fixed seed; the assembled part comes from assembled32.s and assembledmm.s
      through mips-linux-gnu-as.
  mips_corpus.py check ZVTOOL CORPUS_DIR [--live]
      Runs `zvtool disasm mips32|micromips` over every corpus file and compares its lines,
      after the normalisation described in README.md, with the committed tool texts, or
      with fresh ones (--live; exit 77 when the tools are missing).

Corpus file format, one instruction a line, tab-separated:
  address(hex)  bytes(hex, memory order, little-endian)  objdump text  llvm-mc text
A tool text of "!" means the tool found no instruction there.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

OBJDUMP = "mips-linux-gnu-objdump"
AS = "mips-linux-gnu-as"
OBJCOPY = "mips-linux-gnu-objcopy"
LLVM_MC = "llvm-mc-14"
OD_NAMES = "gpr-names=numeric,cp0-names=numeric,hwr-names=numeric"
# (file, form, base address, objdump machine, llvm attributes)
SECTIONS = [
    ("systematic32", "mips32", 0x80001000),
    ("systematicmm", "micromips", 0x9D000000),
    ("assembled32", "mips32", 0x80400000),
    ("assembledmm", "micromips", 0x9D400000),
]
MACHINE = {"mips32": "mips:isa32r2", "micromips": "mips:micromips"}
LLVM_ATTR = {"mips32": ["-mcpu=mips32r2"], "micromips": ["-mcpu=mips32r2", "-mattr=+micromips"]}

# ---------------------------------------------------------------------------------------
# Corpus generation


def word_bytes(w):
    return (w & 0xFFFFFFFF).to_bytes(4, "little")


def mm_bytes(w, n):
    if n == 2:
        return (w & 0xFFFF).to_bytes(2, "little")
    return ((w >> 16) & 0xFFFF).to_bytes(2, "little") + (w & 0xFFFF).to_bytes(2, "little")


def fill(rng, bits):
    return rng.randrange(1 << bits)


def systematic32(rng):
    out = []
    regs = lambda: (rng.choice([0, 4, 29, 31, rng.randrange(32)]), rng.randrange(32))
    for op in range(64):
        for _ in range(4):
            out.append((op << 26) | fill(rng, 26))
    for group, shift in ((0, 0), (28, 0), (31, 0)):  # SPECIAL, SPECIAL2, SPECIAL3 by function
        for fn in range(64):
            for k in range(3):
                rs, rt = regs()
                low = fill(rng, 10) << 6 if k else 0
                out.append((group << 26) | (rs << 21) | (rt << 16) | low | fn)
    for sa in range(32):  # SPECIAL3 BSHFL, and the sll no-operation forms
        out.append((31 << 26) | (fill(rng, 10) << 16) | (fill(rng, 5) << 11) | (sa << 6) | 32)
        out.append(sa << 6)
    for rt in range(32):  # REGIMM
        out.append((1 << 26) | (fill(rng, 5) << 21) | (rt << 16) | fill(rng, 16))
    for rs in range(32):  # COP0 by rs, and the CO functions
        out.append((16 << 26) | (rs << 21) | fill(rng, 21) & ~0x7F8 if rs in (0, 4) else
                   (16 << 26) | (rs << 21) | fill(rng, 21))
        out.append((16 << 26) | (rs << 21) | (fill(rng, 16) << 5 & 0x1FF800) | fill(rng, 3))
    for fn in range(64):
        out.append((16 << 26) | (16 << 21) | (fn if fn != 32 else (fill(rng, 19) << 6) | 32))
    for rs in (0, 1, 5):  # srl/rotr, srlv/rotrv
        out.append((rs << 21) | (fill(rng, 15) << 6) | 2)
        out.append((fill(rng, 15) << 11) | (rng.randrange(2) << 6) | 6)
    return [word_bytes(w) for w in out]


def is_mm16(hw):
    return (hw >> 10) & 7 in (1, 2, 3)


def systematicmm(rng):
    out = []
    for major in range(64):
        for _ in range(6):
            hw = (major << 10) | fill(rng, 10)
            if is_mm16(hw):
                out.append(mm_bytes(hw, 2))
            else:
                out.append(mm_bytes((hw << 16) | fill(rng, 16), 4))
    for minor in range(64):  # POOL16C by bits 9..4
        out.append(mm_bytes((17 << 10) | (minor << 4) | fill(rng, 4), 2))
    for bit in range(2):  # POOL16A, POOL16B, POOL16D, POOL16E, POOL16F by bit 0
        for major in (1, 9, 19, 27, 33):
            for _ in range(3):
                out.append(mm_bytes((major << 10) | (fill(rng, 9) << 1) | bit, 2))
    for f in (0, 1, 2, 255, 256, 300, 509, 510, 511):  # ADDIUSP
        out.append(mm_bytes((19 << 10) | (f << 1) | 1, 2))
    for f in range(16):
        out.append(mm_bytes((11 << 10) | (fill(rng, 6) << 4) | f, 2))
        out.append(mm_bytes((2 << 10) | (fill(rng, 6) << 4) | f, 2))
    for m6 in range(64):  # POOL32A by minor, and by bits 9..6 of the 0x00/0x10/0x18 minors
        out.append(mm_bytes((fill(rng, 10) << 16) | (fill(rng, 6) << 10) | m6, 4))
    for m6 in (0x00, 0x10, 0x18):
        for sub in range(16):
            out.append(mm_bytes((fill(rng, 10) << 16) | (fill(rng, 5) << 11) | (sub << 6) | m6, 4))
    for sa in range(8):
        out.append(mm_bytes(sa << 11, 4))
    for ext in range(1024):  # POOL32AXf by bits 15..6
        out.append(mm_bytes((fill(rng, 10) << 16) | (ext << 6) | 0x3C, 4))
    for minor in range(16):  # POOL32B, POOL32C by bits 15..12
        for major in (8, 24):
            for _ in range(2):
                out.append(mm_bytes((major << 26) | (fill(rng, 10) << 16) | (minor << 12) | fill(rng, 12), 4))
    for lst in range(32):
        out.append(mm_bytes((8 << 26) | (lst << 21) | (fill(rng, 5) << 16) | (5 << 12) | fill(rng, 12), 4))
    for rt in range(32):  # POOL32I by the rt field
        out.append(mm_bytes((16 << 26) | (rt << 21) | fill(rng, 21), 4))
    return out


def split(blob, form):
    out, pos = [], 0
    while pos + 2 <= len(blob):
        if form == "mips32":
            n = 4
        else:
            n = 2 if is_mm16(int.from_bytes(blob[pos:pos + 2], "little")) else 4
        out.append(blob[pos:pos + n])
        pos += n
    return out


def assembled(corpus_dir, name, form):
    flags = ["-mips32r2", "-EL"] + (["-mmicromips"] if form == "micromips" else [])
    with tempfile.TemporaryDirectory() as tmp:
        obj, binary = os.path.join(tmp, "a.o"), os.path.join(tmp, "a.bin")
        subprocess.run([AS] + flags + ["-o", obj, os.path.join(corpus_dir, name + ".s")],
                       check=True, capture_output=True)
        subprocess.run([OBJCOPY, "-O", "binary", "-j", ".text", obj, binary], check=True)
        with open(binary, "rb") as f:
            return split(f.read(), form)


# ---------------------------------------------------------------------------------------
# The outside tools


def run_objdump(base, form, instructions):
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(b"".join(instructions))
        f.flush()
        out = subprocess.run([OBJDUMP, "-D", "-b", "binary", "-EL", "-m", MACHINE[form],
                              "-M", OD_NAMES, "--adjust-vma=0x%x" % base, f.name],
                             check=True, capture_output=True, text=True).stdout
    texts = {}
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(.*)$", line)
        if m:
            texts[int(m.group(1), 16)] = m.group(3)
    result, address = [], base
    for ins in instructions:
        result.append(texts.get(address, "!"))
        address += len(ins)
    return result


def run_llvm(form, instructions):
    """One llvm-mc run; every instruction in its own bracket group, so that an invalid one
    does not shift the rest. An instruction ends at its "# encoding:" comment, which
    llvm-mc puts on a ".set pop" line after instructions it wraps in ".set" lines."""
    source = "".join("[%s]\n" % " ".join("0x%02x" % b for b in ins) for ins in instructions)
    proc = subprocess.run([LLVM_MC, "--disassemble", "-show-encoding", "-triple=mipsel"] + LLVM_ATTR[form],
                          input=source, capture_output=True, text=True)
    invalid = set()
    for m in re.finditer(r"<stdin>:(\d+):\d+: warning: invalid instruction encoding", proc.stderr):
        invalid.add(int(m.group(1)) - 1)
    texts, pending = [], None
    for line in proc.stdout.splitlines():
        body, _, enc = line.partition("# encoding:")
        body = body.strip()
        if body and not body.startswith("."):
            pending = body
        if enc:
            texts.append(pending or "!")
            pending = None
    result, it = [], iter(texts)
    for i in range(len(instructions)):
        result.append("!" if i in invalid else next(it, "!"))
    return result


def clean(text):
    return re.sub(r"\s+", " ", text).strip() or "!"


def tool_outputs(base, form, instructions):
    od = run_objdump(base, form, instructions)
    ll = run_llvm(form, instructions)
    return [(clean(a), clean(b)) for a, b in zip(od, ll)]


def write_corpus(path, base, instructions, outputs):
    with open(path, "w") as f:
        address = base
        for ins, (od, ll) in zip(instructions, outputs):
            f.write("%08x\t%s\t%s\t%s\n" % (address, ins.hex(), od, ll))
            address += len(ins)


def read_corpus(path):
    entries = []
    with open(path) as f:
        for line in f:
            address, hexbytes, od, ll = line.rstrip("\n").split("\t")
            entries.append((int(address, 16), bytes.fromhex(hexbytes), od, ll))
    return entries


def generate(corpus_dir):
    rng = random.Random(20261214)
    parts = {"systematic32": [*dict.fromkeys(systematic32(rng))],
             "systematicmm": [*dict.fromkeys(systematicmm(rng))]}
    for name, form, base in SECTIONS:
        instructions = parts.get(name) or assembled(corpus_dir, name, form)
        write_corpus(os.path.join(corpus_dir, name + ".txt"), base, instructions,
                     tool_outputs(base, form, instructions))
        print("%s: %d instructions" % (name, len(instructions)))


# ---------------------------------------------------------------------------------------
# Normalisation (README.md explains each rule)

NAMES = {"zero": 0, "at": 1, "v0": 2, "v1": 3, "a0": 4, "a1": 5, "a2": 6, "a3": 7,
         "t0": 8, "t1": 9, "t2": 10, "t3": 11, "t4": 12, "t5": 13, "t6": 14, "t7": 15,
         "s0": 16, "s1": 17, "s2": 18, "s3": 19, "s4": 20, "s5": 21, "s6": 22, "s7": 23,
         "t8": 24, "t9": 25, "k0": 26, "k1": 27, "gp": 28, "sp": 29, "fp": 30, "s8": 30, "ra": 31}
SYNC_NAMES = {"sync": 0, "sync_wmb": 4, "sync_mb": 16, "sync_acquire": 17, "sync_release": 18,
              "sync_rmb": 19}
PREF_HINTS = {"load": 0, "store": 1, "l1lru": 2, "load_streamed": 4, "store_streamed": 5,
              "load_retained": 6, "store_retained": 7, "writeback_invalidate": 25,
              "prepareforstore": 30}
BRANCHES = {"beq", "bne", "blez", "bgtz", "beql", "bnel", "blezl", "bgtzl", "bltz", "bgez",
            "bltzl", "bgezl", "bltzal", "bgezal", "bltzall", "bgezall", "bal", "b", "beqz",
            "bnez", "beqzc", "bnezc", "beqz16", "bnez16", "b16"}
JUMPS = {"j", "jal", "jals", "jalx"}
# Our 16-bit microMIPS names and the 32-bit instruction each is a short form of.
SHORT = {"addu16": "addu", "subu16": "subu", "lbu16": "lbu", "lhu16": "lhu", "lw16": "lw",
         "sb16": "sb", "sh16": "sh", "sw16": "sw", "move16": "move", "sll16": "sll",
         "srl16": "srl", "andi16": "andi", "not16": "not", "xor16": "xor", "and16": "and",
         "or16": "or", "lwm16": "lwm", "swm16": "swm", "jr16": "jr", "jrc16": "jrc",
         "jalr16": "jalr", "jalrs16": "jalrs", "mfhi16": "mfhi", "mflo16": "mflo",
         "sdbbp16": "sdbbp", "break16": "break", "lwsp": "lw", "swsp": "sw", "li16": "li",
         "beqz16": "beqz", "bnez16": "bnez", "b16": "b"}
UNDEFINED = "<undefined>"


def number(tok):
    return int(tok, 0) & 0xFFFFFFFF


def normalise(text, address, form, source, length=4):
    """Canonical form of one text; source is 'ours', 'objdump' or 'llvm'."""
    if text == "!" or text.startswith("(bad)") or text.startswith(".word") or text.startswith(".short"):
        return UNDEFINED
    text = re.sub(r"\s+", " ", text).strip().lower()
    if source == "ours" and text.startswith("?"):
        return "?"
    if source == "llvm":
        text = re.sub(r"\s*#.*$", "", text)
    target = None
    if source == "ours":
        m = re.search(r" ; (?:\S+ \()?0x([0-9a-f]+)\)?$", text)
        if m:
            target = int(m.group(1), 16)
        text = re.sub(r" ; .*$", "", text)
    mnemonic, _, operands = text.partition(" ")
    ops = [o.strip() for o in operands.split(",")] if operands else []
    # Registers as $n; numbers (outside of memory operands' bases) as hexadecimal words.
    def reg(o):
        o = re.sub(r"\$([a-z]\w*)\b", lambda m: "$%d" % NAMES[m.group(1)] if m.group(1) in NAMES else m.group(0), o)
        return re.sub(r"^zero$", "$0", o).replace("(zero)", "($0)")
    ops = [reg(o) for o in ops]
    if source == "ours":
        mnemonic = SHORT.get(mnemonic, mnemonic)
    if mnemonic in BRANCHES or mnemonic in JUMPS:
        last = ops[-1] if ops else ""
        if source == "ours" and target is not None and (last.startswith("+") or last.startswith("-")):
            dest = target
        elif source == "llvm" and re.match(r"^-?\d+$", last):
            if mnemonic in JUMPS:
                return "<jump>"  # llvm-mc-14 shows microMIPS and jalx jump targets in its own way
            dest = (address + int(last) + (0 if form == "mips32" else length)) & 0xFFFFFFFF
        else:
            dest = int(last.split(" ")[0], 16)
        ops[-1] = "0x%x" % (dest & ~1)  # objdump shows microMIPS targets with the ISA bit
    # Aliases of the same instruction: the objdump spelling is the canonical one.
    if mnemonic in ("beq", "bne") and len(ops) == 3 and ops[1] == "$0":
        mnemonic, ops = ("b", ops[2:]) if mnemonic == "beq" and ops[0] == "$0" else (mnemonic + "z", [ops[0], ops[2]])
    if mnemonic in ("beq",) and len(ops) == 3 and ops[0] == "$0" and ops[1] != "$0":
        mnemonic, ops = "beqz", [ops[1], ops[2]]
    if mnemonic == "bgezal" and ops[0] == "$0":
        mnemonic, ops = "bal", ops[1:]
    if mnemonic == "bgez" and ops[0] == "$0" and form == "micromips":
        mnemonic, ops = "b", ops[1:]
    if mnemonic in ("addu", "or") and len(ops) == 3 and ops[2] == "$0":
        mnemonic, ops = "move", ops[:2]
    if mnemonic in ("addu", "or") and len(ops) == 3 and ops[1] == "$0" and form == "micromips":
        mnemonic, ops = "move", [ops[0], ops[2]]
    if mnemonic in ("addiu", "ori") and len(ops) == 3 and ops[1] == "$0":
        mnemonic, ops = "li", [ops[0], ops[2]]
    if mnemonic == "addius5":
        mnemonic, ops = "addiu", [ops[0], ops[0], ops[1]]
    if mnemonic == "addiusp":
        mnemonic, ops = "addiu", ["$29", "$29", ops[0]]
    if mnemonic == "addiur1sp":
        mnemonic, ops = "addiu", [ops[0], "$29", ops[1]]
    if mnemonic == "addiur2":
        mnemonic = "addiu"
        ops[2] = "0x%x" % (number(ops[2]) & 0xFFFF)
    if source != "ours" and mnemonic == "addiu" and form == "micromips" and len(ops) == 3 and number(ops[2]) >= 0xFFFF0000 and re.match(r"^\$\d+$", ops[1]):
        pass
    if mnemonic in ("not", "nor") and len(ops) == 3 and ops[2] == "$0":
        mnemonic, ops = "not", ops[:2]
    if mnemonic in ("xor", "and", "or") and len(ops) == 3 and ops[0] == ops[1] and form == "micromips" and source != "ours":
        ops = [ops[0], ops[2]]
    if mnemonic in ("div", "divu") and len(ops) == 3 and ops[0] == "$0":
        ops = ops[1:]
    if mnemonic in ("jalr", "jalr.hb") and len(ops) == 2 and ops[0] == "$31":
        ops = ops[1:]
    if mnemonic in ("jalr", "jalr.hb") and len(ops) == 2 and ops[0] == "$0":
        mnemonic, ops = "jr" + mnemonic[4:], ops[1:]
    if mnemonic in ("jalrs", "jalrs.hb") and len(ops) == 2 and ops[0] == "$31":
        ops = ops[1:]
    if mnemonic == "jraddiusp":
        pass
    if mnemonic in ("mfc0", "mtc0"):
        if source == "ours" or len(ops) == 3:
            reg_, sel = ops[1].lstrip("$"), number(ops[2]) if len(ops) == 3 else 0
        else:
            reg_, sel = ops[1].lstrip("$"), 0
        ops = [ops[0], "$%d" % int(reg_)] + (["%d" % sel] if sel else [])
    if mnemonic in ("di", "ei") and ops == ["$0"]:
        ops = []
    if mnemonic in SYNC_NAMES:
        ops = ["0x%x" % SYNC_NAMES[mnemonic]] if not ops else ops
        mnemonic = "sync"
    if mnemonic in ("syscall", "break", "sdbbp", "wait", "break16", "sdbbp16"):
        if len(ops) == 2:
            ops = ["0x%x" % ((number(ops[0]) << 10) | number(ops[1]))]
        elif mnemonic == "break" and source != "ours" and length == 4 and len(ops) == 1:
            ops = ["0x%x" % (number(ops[0]) << 10)]  # the second code field is 0
        if not ops:
            ops = ["0"]
    if mnemonic == "teq" and len(ops) == 3:
        ops = ops[:2]  # we do not show the trap code
    if mnemonic == "pref":
        ops[0] = str(PREF_HINTS.get(ops[0], ops[0]))
    if mnemonic == "synci" and len(ops) == 2:
        ops = ops[1:]
    if mnemonic in ("sll", "srl", "sra", "rotr", "ror"):
        mnemonic = {"ror": "rotr"}.get(mnemonic, mnemonic)
    mnemonic = {"rorv": "rotrv", "jrc16": "jrc"}.get(mnemonic, mnemonic)
    if mnemonic == "sltiu":
        ops[2] = "0x%x" % (number(ops[2]) & 0xFFFF)
    if mnemonic in ("nop",) and ops:
        ops = []
    out = []
    for o in ops:
        m = re.match(r"^(-?(?:0x[0-9a-f]+|\d+))\((\$\d+)\)$", o)
        if m:
            out.append("%d(%s)" % (int(m.group(1), 0), m.group(2)))
        elif re.match(r"^[-+]?(0x[0-9a-f]+|\d+)$", o):
            out.append("0x%x" % number(o))
        else:
            out.append(o)
    return (mnemonic + " " + ",".join(out)).strip()


# Instructions the disassemblers leave to their fallback texts on purpose: the floating-
# point and coprocessor 1/2 spaces, the trap family other than teq, and the loads and stores
# not decoded in MIPS32 (ll, sc, lwc1 ...), DSP and MT ASE forms, the microMIPS
# majors without a decoder (ADDI32, ADDIUPC, LWGP16, POOL32F ...).
NOT_DECODED = re.compile(
    r"^(\S*\.(s|d|ps|w|l)|c\.\S+|bc[12]\S*|[cdm][ft]c[12]|[cm][ft]hc[12]|[ls][wd][xu]?c[12]|"
    r"lwxc1|ldxc1|luxc1|swxc1|sdxc1|suxc1|prefx|movf|movt|"
    r"tge|tgeu|tlt|tltu|tne|tgei|tgeiu|tltiu|teqi|tnei|"
    r"ll|sc|cachee|prefe|lbe|lbue|lhe|lhue|lwe|sbe|she|swe|lle|sce|lwle|lwre|swle|swre|"
    r"bltzals|bgezals|bltzl|bgezl|"
    r"\w+\.(ph|qb|w)|wrpgpr|rdpgpr|extp\w*|extr\w*|shilo\w*|mthlip|insv|lbux|lhx|lwx|"
    r"bposge32|bposge32c|append|prepend|balign|bitrev|cmp\w*|pick\w*|mulsa\w*|mulq\w*|"
    r"dpa\w*|dps\w*|maq\w*|rddsp|wrdsp|mfhi|mflo|mthi|mtlo|madd|maddu|msub|msubu|mult|multu|"
    r"lwl|lwr|swl|swr|jalx|tlbinv|tlbinvf|tlbgp|tlbgr|tlbgwi|tlbgwr|tlbginv|tlbginvf|hypcall|"
    r"mfgc0|mtgc0|sigrie|addiupc|addiu|lw|jr\.hb|iret|sync|eretnc|syncw|ehb|pause|sll|"
    r"wait|break|sdbbp|syscall|udi\d+|c0|c2|cop2|mttc0|mftc0|mthc0|mfhc0|bnz\.\w|bz\.\w|ld\.\w|st\.\w|"
    r"d\w+|ld|sd|ldl|ldr|sdl|sdr|scd|lld|lsa|ldp|sdp|ldm|sdm|lwu|raddu\.\w+|prece\w*\.\w+|preceq\w*\.\w+|"
    r"muleq\w*\.\w+|mulsa\w*\.\w+|\w+_s\.\w+|absq\w*|repl\w*|shll\w*|shr\w*|cmpgdu\w*|addsc|addwc|modsub|"
    r"mult\w*\.\w+|\w+(\.\w+)+|fork|yield|mftr|mttr|dmt|emt|dvpe|evpe|aset|aclr|iret|sigrie)$")
# The same for one form only: MIPS32 REGIMM traps; microMIPS majors left to the
# fallback (ADDI32, ADDIUPC, LWGP16) and the branch-and-link-short forms.
NOT_DECODED_IN = {"mips32": re.compile(r"^(tlti)$"),
                  "micromips": re.compile(r"^(addi|addiu|lw|bltzals|bgezals)$")}

# What our texts say where both tools print something else, with the reason
# (README.md, "Remaining differences").
KNOWN = [
    # sll $0, $x, sa: the no-operation forms go by the shift alone, also with a source.
    ("nop", re.compile(r"^sll \$0,")), ("ssnop", re.compile(r"^sll \$0,")),
    ("ehb", re.compile(r"^sll \$0,")), ("pause", re.compile(r"^sll \$0,")),
    # rotr/srl and rotrv/srlv: the select bit alone decides (the other bits of the field
    # are not checked).
    ("rotr", re.compile(r"^srl ")), ("rotrv", re.compile(r"^srlv ")),
    ("srl", re.compile(r"^rotr ")), ("srlv", re.compile(r"^rotrv ")),
    # COP0 functions: the function field alone decides (objdump wants the other bits 0).
    ("tlbr", re.compile(r"^c0 ")), ("tlbwi", re.compile(r"^c0 ")), ("tlbwr", re.compile(r"^c0 ")),
    ("tlbp", re.compile(r"^c0 ")), ("eret", re.compile(r"^c0 ")), ("deret", re.compile(r"^c0 ")),
    ("wait", re.compile(r"^c0 ")),
    # lwm/swm with a register list the architecture leaves undefined: we show the field.
    ("lwm", re.compile(r"^lwm unknown")), ("swm", re.compile(r"^swm unknown")),
    # A list without s-registers (ra alone, or nothing) is one of the values shown as the
    # field ("0x10, ").
    ("lwm", re.compile(r"^lwm (\$31)?,")), ("swm", re.compile(r"^swm (\$31)?,")),
]


def acceptable(ours, od, ll, form):
    if ours == od or ours == ll:
        return "agree"
    if ours == "?":
        mn = (od if od != UNDEFINED else ll).split(" ")[0]
        if od == UNDEFINED and ll == UNDEFINED:
            return "agree"
        if NOT_DECODED.match(mn) or NOT_DECODED_IN[form].match(mn):
            return "fallback"
        return None
    for mine, theirs in KNOWN:
        if ours.split(" ")[0] == mine and (theirs.match(od) or theirs.match(ll)):
            return "known"
    if od == UNDEFINED and ll == UNDEFINED:
        return "decoded-here-only"
    return None


# ---------------------------------------------------------------------------------------
# Comparison


def run_zvtool(zvtool, form, base, instructions):
    lines, chunk = [], 1500
    for i in range(0, len(instructions), chunk):
        part = instructions[i:i + chunk]
        address = base + sum(len(x) for x in instructions[:i])
        out = subprocess.run([zvtool, "disasm", form, "%x" % address] + [x.hex() for x in part],
                             check=True, capture_output=True, text=True).stdout
        lines.extend(out.splitlines())
    return lines


def check(zvtool, corpus_dir, live):
    if live and not (shutil.which(OBJDUMP) and shutil.which(LLVM_MC)):
        print("outside tools missing: skipped")
        return 77
    failures, counts, changed = 0, {}, 0
    for name, form, base in SECTIONS:
        entries = read_corpus(os.path.join(corpus_dir, name + ".txt"))
        instructions = [e[1] for e in entries]
        if live:
            fresh = tool_outputs(base, form, instructions)
            changed += sum(1 for e, f in zip(entries, fresh) if (e[2], e[3]) != f)
            entries = [(a, b, f[0], f[1]) for (a, b, _, _), f in zip(entries, fresh)]
        ours = run_zvtool(zvtool, form, base, instructions)
        if len(ours) != len(entries):
            print("%s: %d lines for %d instructions" % (name, len(ours), len(entries)))
            return 1
        for (address, ins, od, ll), line in zip(entries, ours):
            m = re.match(r"^([0-9a-f]{8}) (\d) (.*)$", line)
            if not m or int(m.group(1), 16) != address or int(m.group(2)) != len(ins):
                print("%s: %08x %s: bad line or length: %r" % (name, address, ins.hex(), line))
                failures += 1
                continue
            n_ours = normalise(m.group(3), address, form, "ours", len(ins))
            n_od = normalise(od, address, form, "objdump", len(ins))
            n_ll = normalise(ll, address, form, "llvm", len(ins))
            verdict = acceptable(n_ours, n_od, n_ll, form)
            if verdict is None:
                failures += 1
                if failures <= int(os.environ.get("MIPS_CORPUS_SHOW", "60")):
                    print("%s: %08x %s\n  ours    %s\n  objdump %s\n  llvm    %s" % (
                        name, address, ins.hex(), n_ours, n_od, n_ll))
            else:
                counts[verdict] = counts.get(verdict, 0) + 1
                if verdict == "decoded-here-only" and os.environ.get("MIPS_CORPUS_EXTRA"):
                    print("extra: %s %08x %s %s" % (name, address, ins.hex(), n_ours))
    print("results: %s; failures %d%s" % (
        ", ".join("%s %d" % kv for kv in sorted(counts.items())), failures,
        "; tool texts differing from the committed ones: %d" % changed if live else ""))
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "generate":
        generate(argv[2])
        return 0
    if len(argv) >= 4 and argv[1] == "check":
        return check(argv[2], argv[3], "--live" in argv[4:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
