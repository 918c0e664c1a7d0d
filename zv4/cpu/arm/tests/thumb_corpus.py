#!/usr/bin/env python3
"""Thumb disassembly corpus: generation, outside-tool outputs, and the comparison.

  thumb_corpus.py generate CORPUS_DIR
      Writes the corpus files (instructions with the outputs of arm-none-eabi-objdump and
      llvm-mc-14). The systematic part walks the encoding space with a fixed seed; the
      assembled part comes from assembled.s through arm-none-eabi-as.
  thumb_corpus.py check ZVTOOL CORPUS_DIR [--live]
      Runs `zvtool disasm thumb` over every corpus file and compares its lines, after the
      normalisation described in README.md, with the committed tool outputs, or with
      fresh ones (--live; exit 77 when the tools are missing).

Corpus file format, one instruction a line, tab-separated:
  address(hex)  bytes(hex, memory order)  objdump text  llvm-mc text
A tool text of "!" means the tool found no instruction there.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

OBJDUMP = "arm-none-eabi-objdump"
AS = "arm-none-eabi-as"
OBJCOPY = "arm-none-eabi-objcopy"
LLVM_MC = "llvm-mc-14"
LLVM_ARGS = ["--disassemble", "-triple=thumbv7m-none-eabi", "-mattr=+dsp", "-show-encoding"]

SECTIONS = [("systematic16", 0x00001000), ("systematic32", 0x08000000), ("assembled", 0x20000000)]

# ---------------------------------------------------------------------------------------
# Corpus generation


def is_32bit(hw):
    return (hw >> 11) >= 0x1D


def it_size(hw):
    """Instructions an IT instruction governs (0 for any other halfword)."""
    if (hw & 0xFF00) != 0xBF00 or (hw & 0xF) == 0:
        return 0
    mask = hw & 0xF
    return 4 - ((mask & -mask).bit_length() - 1)


def with_it_padding(halfwords):
    """Follows every IT instruction with NOPs for its block, so that no other corpus
    entry lands inside an IT block."""
    out = []
    for hw in halfwords:
        out.append(hw.to_bytes(2, "little"))
        out.extend([(0xBF00).to_bytes(2, "little")] * it_size(hw))
    return out


def systematic16(rng):
    """Every value of the top byte (with fixed and random low bytes); the miscellaneous
    group (0xBxxx) with every high nibble of the low byte."""
    entries = []
    for top in range(0x00, 0xE8):
        if (top & 0xF0) == 0xB0:
            lows = [(n << 4) | l for n in range(16) for l in (0x0, 0x5, 0xA, 0xF)]
        else:
            lows = [0x00, 0xFF, 0x01, 0x80, 0x5A, 0xA5, 0x24, 0xC3] + [rng.randrange(256) for _ in range(4)]
        for low in lows:
            entries.append((top << 8) | low)
    return with_it_padding(entries)


def systematic32(rng):
    """Every value of the group-selecting bits of the first halfword (bits 12..4), each
    with base registers 0, 13, 15 and random ones, and second halfwords that walk the
    selecting fields (bits 15..12, 11..8, 7..4) with random fillings."""
    entries = []
    for op in range(0x1D << 7, 0x20 << 7):  # bits 15..4 of the first halfword
        if (op >> 7) < 0x1D:
            continue
        rns = [0, 13, 15, rng.randrange(16)]
        hw2s = []
        for k in range(16):  # bits 15..12
            hw2s.append((k << 12) | rng.randrange(1 << 12))
        for k in range(8):  # bits 7..4 with Ra/Rt = 15
            hw2s.append(0xF000 | (rng.randrange(16) << 8) | (rng.choice(range(16)) << 4) | rng.randrange(16))
        for k, hw2 in enumerate(hw2s):
            hw1 = (op << 4) | rns[k % len(rns)]
            entries.append(((hw1 << 16) | hw2))
    return [((w >> 16).to_bytes(2, "little") + (w & 0xFFFF).to_bytes(2, "little")) for w in entries]


def split_instructions(blob):
    out, pos = [], 0
    while pos + 2 <= len(blob):
        hw = int.from_bytes(blob[pos:pos + 2], "little")
        n = 4 if is_32bit(hw) else 2
        out.append(blob[pos:pos + n])
        pos += n
    return out


def assembled(corpus_dir):
    with tempfile.TemporaryDirectory() as tmp:
        obj, binary = os.path.join(tmp, "a.o"), os.path.join(tmp, "a.bin")
        subprocess.run([AS, "-mcpu=cortex-m4", "-mthumb", "-o", obj,
                        os.path.join(corpus_dir, "assembled.s")], check=True)
        subprocess.run([OBJCOPY, "-O", "binary", obj, binary], check=True)
        with open(binary, "rb") as f:
            return split_instructions(f.read())


# ---------------------------------------------------------------------------------------
# The outside tools


def run_objdump(base, instructions):
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(b"".join(instructions))
        f.flush()
        out = subprocess.run([OBJDUMP, "-D", "-b", "binary", "-marm", "-Mforce-thumb",
                              "--adjust-vma=0x%x" % base, f.name],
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


def run_llvm(instructions):
    source = "".join("[%s]\n" % " ".join("0x%02x" % b for b in ins) for ins in instructions)
    proc = subprocess.run([LLVM_MC] + LLVM_ARGS, input=source, capture_output=True, text=True)
    invalid = set()
    for m in re.finditer(r"<stdin>:(\d+):\d+: warning: invalid instruction encoding", proc.stderr):
        invalid.add(int(m.group(1)) - 1)
    lines = [l for l in proc.stdout.splitlines() if l.strip() and l.strip() != ".text"]
    result, it = [], iter(lines)
    for i, ins in enumerate(instructions):
        if i in invalid:
            result.append("!")
            continue
        line = next(it)
        m = re.match(r"^\s*(.*?)\s*@ encoding: \[(.*)\]", line)
        if not m:
            raise SystemExit("llvm-mc: unexpected line %r" % line)
        # The encoding shown is re-encoded from the instruction, so only its length is
        # sure to match the input.
        if len(m.group(2).split(",")) != len(ins):
            raise SystemExit("llvm-mc out of step at %s: %s" % (ins.hex(), line))
        result.append(m.group(1))
    return result


def clean(text):
    return re.sub(r"\s+", " ", text).strip() or "!"


def tool_outputs(base, instructions):
    od = run_objdump(base, instructions)
    ll = run_llvm(instructions)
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
    rng = random.Random(20240605)
    parts = {"systematic16": systematic16(rng), "systematic32": systematic32(rng),
             "assembled": assembled(corpus_dir)}
    for name, base in SECTIONS:
        instructions = parts[name]
        write_corpus(os.path.join(corpus_dir, name + ".txt"), base, instructions,
                     tool_outputs(base, instructions))
        print("%s: %d instructions" % (name, len(instructions)))


# ---------------------------------------------------------------------------------------
# Normalisation (README.md explains each rule)

REGS = {"sl": "r10", "fp": "r11", "ip": "r12", "r13": "sp", "r14": "lr", "r15": "pc"}
CONDS = ["eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"]
COND_ALIASES = {"hs": "cs", "lo": "cc"}
COND_RE = "(?:eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)"
BRANCHES = re.compile(r"^(b|bl|b%s)$" % COND_RE)
FLAG_SETTING_16 = {"ands", "eors", "lsls", "lsrs", "asrs", "adcs", "sbcs", "rors", "negs",
                   "orrs", "muls", "bics", "mvns", "movs", "adds", "subs"}
BARRIER_OPTIONS = {"sy": 15, "st": 14, "ld": 13, "ish": 11, "ishst": 10, "ishld": 9,
                   "nsh": 7, "un": 7, "nshst": 6, "unst": 6, "nshld": 5, "osh": 3,
                   "oshst": 2, "oshld": 1}
# Encodings this disassembler leaves undecoded on purpose (its fallback texts): SVC, the
# 32-bit hints, BLX (immediate), SMC, BXJ, SUBS PC, LR, the 32-bit UDF, the coprocessor and
# floating-point space, the parallel add/subtract group, and the unallocated halfword
# memory hints.
NOT_DECODED = re.compile(
    r"^(svc|blx|bxj|smc|subs|dbg|hint|nop|yield|wfe|wfi|sev|udf|"
    r"(cdp|mcr|mrc|ldc|stc|mcrr|mrrc)2?l?|v\w+|"
    r"[su](h|q)?(add|sub)(8|16)|[su](h|q)?(asx|sax)|u?q?(add|sub)8|"
    r"ldrh|ldrsh|pldw)$")
# Every mnemonic this disassembler decodes. A fallback where a tool shows a mnemonic
# outside this list is a decision not to decode that instruction (objdump's "-marm"
# decodes every architecture, so it also shows ARMv7-A, ARMv8-M and coprocessor
# instructions in the ARMv7-M space).
DECODED = set("""
adc adcs add adds addw adr and ands asr asrs b bl bx blx bfc bfi bic bics bkpt cbnz cbz
clrex clz cmn cmp cpsid cpsie dmb dsb eor eors isb it ldmia ldmdb ldr ldrb ldrbt ldrd
ldrex ldrexb ldrexd ldrexh ldrh ldrht ldrsb ldrsbt ldrsh ldrsht ldrt lsl lsls lsr lsrs
mla mls mov movs movt movw mrs msr mul muls mvn mvns nop orn orns orr orrs pkhbt pkhtb
pld pli qadd qdadd qdsub qsub rbit rev rev16 revsh rfe ror rors rrx rrxs rsb rsbs sbc sbcs
sbfx sdiv sel sev smlabb smlabt smlatb smlatt smlad smladx smlal smlalbb smlalbt smlaltb
smlaltt smlald smlaldx smlawb smlawt smlsd smlsdx smlsld smlsldx smmla smmlar smmls
smmlsr smmul smmulr smuad smuadx smulbb smulbt smultb smultt smull smulwb smulwt smusd
smusdx srs ssat ssat16 stmia stmdb str strb strbt strd strex strexb strexd strexh strh
strht strt sub subs subw sxtab sxtab16 sxtah sxtb sxtb16 sxth tbb tbh teq tst ubfx udf
udiv umaal umlal umull usad8 usada8 usat usat16 uxtab uxtab16 uxtah uxtb uxtb16 uxth wfe
wfi yield""".split())
UNDEFINED = "<undefined>"


def split_mnemonic(text):
    parts = text.split(" ", 1)
    return parts[0], (parts[1] if len(parts) > 1 else "")


def to_decimal(match):
    sign, value = match.group(1), int(match.group(2), 16)
    return "#%s%d" % (sign, value)


def branch_target(operand, address, source):
    """The absolute target of a branch operand, as '0x%x'."""
    operand = operand.strip()
    if source == "llvm":
        m = re.match(r"^#(-?)(\d+)$", operand)
        if m:
            value = int(m.group(2)) * (-1 if m.group(1) else 1)
            return "0x%x" % ((address + 4 + value) & 0xFFFFFFFF)
    operand = re.sub(r"\s*<[^>]*>$", "", operand)
    if not operand.startswith("0x"):
        operand = "0x" + operand
    return "0x%x" % int(operand, 16)


def normalise(text, address, source, in_it_block):
    """Canonical form of one instruction text; source is 'ours', 'objdump' or 'llvm'."""
    if text == "!":
        return UNDEFINED
    text = re.sub(r"\s+", " ", text).strip()
    if source == "ours" and (text == "?" or text.startswith("? (")):
        return "?"
    m = re.match(r"^nop\s*[;@] \((mov \w+, \w+)\)$", text)
    if m:
        text = m.group(1)
    if "<und" in text.lower() or "undefined" in text.lower():
        return UNDEFINED
    text = re.sub(r"\s*[;@].*$", "", text)  # comments
    text = text.replace("<unpredictable>", "").strip()
    text = text.lower()
    mnemonic, operands = split_mnemonic(text)
    mnemonic = re.sub(r"\.[nw]$", "", mnemonic)

    # Registers and immediates.
    operands = re.sub(r"\b(sl|fp|ip|r13|r14|r15)\b", lambda m: REGS[m.group(1)], operands)
    operands = re.sub(r"#(-?)0x([0-9a-f]+)", to_decimal, operands)

    # Condition names: one spelling each; none inside IT blocks (in_it_block is the
    # condition the IT instruction gives this slot).
    m = re.match(r"^b(hs|lo)$", mnemonic)
    if m:
        mnemonic = "b" + COND_ALIASES[m.group(1)]
    if re.match(r"^it[te]*$", mnemonic):
        operands = COND_ALIASES.get(operands, operands) or "al"
    if in_it_block is not None and source != "ours":
        names = [CONDS[in_it_block]] if in_it_block < 15 else []
        names += [a for a, n in COND_ALIASES.items() if names and n == names[0]]
        for cond in names:
            if mnemonic.endswith(cond) and len(mnemonic) > len(cond):
                mnemonic = mnemonic[: -len(cond)]
                break
    if in_it_block is not None and source == "ours" and mnemonic in FLAG_SETTING_16:
        mnemonic = mnemonic[:-1]

    # Branch targets: absolute hexadecimal.
    if BRANCHES.match(mnemonic) or mnemonic in ("cbz", "cbnz"):
        head, _, last = operands.rpartition(", ")
        operands = (head + ", " if head else "") + branch_target(last, address, source)

    # Aliases of the same instruction.
    operands = re.sub(r", #0\]", "]", operands)
    mnemonic = {"bxns": "bx", "blxns": "blx", "trap": "udf"}.get(mnemonic, mnemonic)
    if mnemonic == "udf" and operands == "":
        operands = "#254"
    if mnemonic == "add" and re.match(r"^(\w+), sp, \1$", operands):
        operands = operands.rsplit(", ", 1)[0]
    if mnemonic == "bkpt" and not operands.startswith("#"):
        operands = "#%d" % int(operands, 0)
    if mnemonic in ("negs", "neg"):
        operands += ", #0"
        mnemonic = "rsbs" if mnemonic == "negs" else "rsb"
    if mnemonic == "rsbs" and re.match(r"^\w+, \w+$", operands):  # 16-bit RSBS Rd, Rn
        operands += ", #0"
    if mnemonic == "muls" and re.match(r"^(\w+), (\w+), \1$", operands):
        operands = re.sub(r", \w+$", "", operands)
    if mnemonic == "adr" or (mnemonic in ("add", "addw", "subw") and re.match(r"^\w+, pc, #", operands)):
        rd, _, imm = operands.partition(", ")
        imm = imm.replace("pc, ", "")
        if mnemonic == "subw":
            imm = "#-" + imm[1:]
        mnemonic, operands = "adr", rd + ", " + imm
    if mnemonic in ("push", "pop"):
        mnemonic, operands = ("stmdb", "sp!, " + operands) if mnemonic == "push" else ("ldmia", "sp!, " + operands)
    mnemonic = {"ldm": "ldmia", "stm": "stmia", "ldmfd": "ldmia", "stmfd": "stmdb", "ldmea": "ldmdb",
                "stmea": "stmia"}.get(mnemonic, mnemonic)
    m = re.match(r"^movs?$", mnemonic)
    sm = re.match(r"^(\w+), (\w+), (lsl|lsr|asr|ror) #(\d+)$", operands)
    if m and sm:  # MOV with a shifted register is the shift instruction
        mnemonic = sm.group(3) + ("s" if mnemonic.endswith("s") else "")
        operands = "%s, %s, #%s" % (sm.group(1), sm.group(2), sm.group(4))
    if m and re.match(r"^\w+, \w+, rrx$", operands):
        mnemonic = "rrx" + ("s" if mnemonic.endswith("s") else "")
        operands = operands[: -len(", rrx")]
    if mnemonic in ("msr", "mrs"):
        if "<unknown>" in operands or re.search(r"_(mon|irq|fiq|svc|abt|und|usr|hyp)\b|\bspsr\b", operands):
            return UNDEFINED  # objdump's banked registers of the A and R profiles
        operands = re.sub(r"\b(apsr|cpsr)(_\w+)?\b", "apsr", operands)
        operands = re.sub(r"\bpsr\b", "xpsr", operands)
        if source == "llvm":  # a SYSm without a name, in decimal
            operands = re.sub(r"(^|, )(\d+)\b", lambda m: m.group(1) + "0x%x" % int(m.group(2)), operands)
    if mnemonic in ("dsb", "dmb", "isb"):
        operands = "#%d" % BARRIER_OPTIONS[operands] if operands in BARRIER_OPTIONS else operands
        if operands == "#15":
            operands = "sy"
    if mnemonic == "clrex":
        operands = ""
    if re.match(r"^(ld|st)rex[bhd]$", mnemonic):
        operands = operands.replace("[", "").replace("]", "")
    if mnemonic in ("cpsie", "cpsid"):  # the A bit belongs to other profiles
        operands = operands.replace(" ", "").replace("none", "").replace("a", "")
    return (mnemonic + " " + operands).strip()


# ---------------------------------------------------------------------------------------
# Comparison


def run_zvtool(zvtool, base, instructions):
    hexes = [ins.hex() for ins in instructions]
    lines = []
    chunk = 2000
    for i in range(0, len(hexes), chunk):
        part = hexes[i:i + chunk]
        address = base + sum(len(x) for x in instructions[:i])
        out = subprocess.run([zvtool, "disasm", "thumb", "%x" % address] + part,
                             check=True, capture_output=True, text=True).stdout
        lines.extend(out.splitlines())
    return lines


def it_conditions(instructions):
    """For each instruction, the condition an earlier IT instruction gives it, or None."""
    result, slots = [], []
    for ins in instructions:
        result.append(slots.pop(0) if slots else None)
        hw = int.from_bytes(ins[:2], "little")
        if len(ins) == 2 and it_size(hw):
            first, mask = (hw >> 4) & 15, hw & 15
            slots = [first]
            for k in range(1, it_size(hw)):
                bit = (mask >> (4 - k)) & 1
                slots.append(first if bit == (first & 1) else first ^ 1)
    return result


def compare(name, entries, our_lines, report):
    instructions = [e[1] for e in entries]
    in_it = it_conditions(instructions)
    failures = 0
    counts = {"agree": 0, "fallback": 0, "oracle-undefined": 0}
    for (address, ins, od, ll), line, it in zip(entries, our_lines, in_it):
        m = re.match(r"^([0-9a-f]{8}) (\d) (.*)$", line)
        if not m or int(m.group(1), 16) != address or int(m.group(2)) != len(ins):
            report.append("%s %08x %s: bad zvtool line %r" % (name, address, ins.hex(), line))
            failures += 1
            continue
        ours = normalise(m.group(3), address, "ours", it)
        problems = []
        oracle_texts = {"objdump": normalise(od, address, "objdump", it),
                        "llvm": normalise(ll, address, "llvm", it)}
        if all(t == UNDEFINED for t in oracle_texts.values()):
            counts["oracle-undefined"] += 1
            continue
        for tool, theirs in oracle_texts.items():
            if theirs == UNDEFINED or theirs == ours:
                continue
            their_mnemonic = split_mnemonic(theirs)[0]
            if "?" in split_mnemonic(ours)[0] and (
                    UNDEFINED in oracle_texts.values()
                    or oracle_texts["objdump"] != oracle_texts["llvm"] or "?" in their_mnemonic
                    or NOT_DECODED.match(their_mnemonic)
                    or re.sub(r"^it[te]*$", "it", their_mnemonic) not in DECODED):
                continue
            if ours.startswith("it") and ours.endswith(" --") and their_mnemonic.startswith("it"):
                continue  # IT with first condition 1111 is unpredictable
            problems.append("%s=%r" % (tool, theirs))
        if problems:
            failures += 1
            report.append("%s %08x %s: ours=%r %s" % (name, address, ins.hex(), ours, " ".join(problems)))
        elif "?" in split_mnemonic(ours)[0]:
            counts["fallback"] += 1
        else:
            counts["agree"] += 1
    if len(our_lines) != len(entries):
        report.append("%s: %d zvtool lines for %d instructions" % (name, len(our_lines), len(entries)))
        failures += 1
    return failures, counts


def check(zvtool, corpus_dir, live):
    if live:
        missing = [t for t in (OBJDUMP, LLVM_MC) if not shutil.which(t)]
        if missing:
            print("skipped: %s not installed" % ", ".join(missing))
            return 77
    report, total = [], 0
    for name, base in SECTIONS:
        entries = read_corpus(os.path.join(corpus_dir, name + ".txt"))
        instructions = [e[1] for e in entries]
        if live:
            outputs = tool_outputs(base, instructions)
            stale = sum(1 for e, o in zip(entries, outputs) if (e[2], e[3]) != o)
            if stale:
                print("%s: %d committed tool outputs differ from the installed tools" % (name, stale))
            entries = [(e[0], e[1], o[0], o[1]) for e, o in zip(entries, outputs)]
        failures, counts = compare(name, entries, run_zvtool(zvtool, base, instructions), report)
        total += failures
        print("%s: %d instructions, %d agree, %d not decoded on purpose, %d undefined for both tools, %d differ"
              % (name, len(entries), counts["agree"], counts["fallback"], counts["oracle-undefined"], failures))
    for line in report[:2000]:
        print(line)
    if len(report) > 2000:
        print("... %d more" % (len(report) - 2000))
    return 1 if total else 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "generate":
        generate(argv[1])
        return 0
    if len(argv) >= 3 and argv[0] == "check":
        return check(argv[1], argv[2], "--live" in argv[3:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
