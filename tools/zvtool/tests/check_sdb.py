#!/usr/bin/env python3
"""Compares zvtool's answers on a fixture with the outside tools (sdb_oracle.py).

  check_sdb.py --zvtool PATH --fixtures DIR [--cache FOLDER] FILE CHECK

CHECK is one word of the fixture's line in fixtures.txt: symbols, lines, at, segments,
code, types=NAME,..., dwarf5, hex=BIN@ADDRESS, crc32. The exit code is 0 when zvtool
agrees, 1 with one line per difference ("FILE: CHECK: ..."), 77 (skipped) when this
zvtool has no such command yet. With --cache, the answers of the outside tools are kept in
FOLDER (keyed on the tool's file and the fixture's content), so that the other checks of a
fixture do not run the same tool on it again; zvtool's own answers are never kept.

Normalisation (the only liberties taken; everything else must match exactly):
- Paths: '\\' and '/' are the same separator. A debugger's path of a line-table file is
  the compilation folder, the include folder (below the compilation folder when
  relative) and the name.
- Several line rows at one address: any of their lines is a right answer for that
  address (the order of equal addresses is not defined).
- Several symbols at one address (aliases such as C1/C2 constructors, a label and a
  function): any of their names is a right answer for that address.
- Function symbols are compared without the Thumb or microMIPS bit; MIPS line addresses
  likewise.
- Rows of a line sequence whose first address is 0 (code the linker dropped) and units
  of DWARF versions other than 2-4 are not expected.
"""

import argparse
import bisect
import collections
import functools
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sdb_oracle as o  # noqa: E402

SKIP = 77


class Check:
    def __init__(self, zvtool, fixture_dir, name):
        self.zvtool = zvtool
        self.name = name
        self.path = os.path.join(fixture_dir, name)
        self.dir = fixture_dir
        self.errors = []

    def fail(self, text):
        self.errors.append("%s: %s" % (self.name, text))

    def zv(self, *args, expect_ok=True):
        p = subprocess.run([self.zvtool] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        out = p.stdout.decode("utf-8", "replace")
        err = p.stderr.decode("utf-8", "replace")
        if p.returncode < 0 or p.returncode >= 128:
            raise SystemExit("%s: zvtool %s crashed (%d): %s" % (self.name, " ".join(args), p.returncode,
                                                                  err.strip()[-500:]))
        if expect_ok and p.returncode != 0:
            raise SystemExit("%s: zvtool %s failed (%d): %s" % (self.name, " ".join(args), p.returncode,
                                                                 err.strip()))
        return p.returncode, out, err


def has_command(zvtool, words):
    """Whether zvtool's help names each command ("sdb lines": a usage line of "sdb" that
    mentions "lines")."""
    p = subprocess.run([zvtool, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    usage = [ln.strip() for ln in (p.stdout.decode() + p.stderr.decode()).splitlines()]
    for w in words:
        first, _, sub = w.partition(" ")
        lines = [ln for ln in usage if ln.startswith("zvtool %s" % first)]
        if not lines or (sub and not any(re.search(r"\b%s\b" % re.escape(sub), ln) for ln in lines)):
            return False
    return True


# ---------------------------------------------------------------------------------------
# zvtool output parsers

SYM_LINE = re.compile(r"^([0-9a-f]{8}) +(\d+) (\S+) (.+)$")
ROW_LINE = re.compile(r"^([0-9a-f]{8}) (.+) (\d+)$")
AT_LINE = re.compile(r"^([0-9a-f]{8}) (\?\?|.+?\+0x[0-9a-fA-F]+) (.+)$")


def parse_lines(c, text, rx, what):
    result = []
    for n, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        m = rx.match(line)
        if not m:
            c.fail("%s line %d has an unexpected form: %r" % (what, n, line))
            continue
        result.append(m.groups())
    return result


def norm_path(p):
    return p.replace("\\", "/")


# ---------------------------------------------------------------------------------------
# What the oracles say a symbol database of the file holds

class Expected:
    """Read from the outside tools when a check first asks (the types check asks gdb alone)."""

    def __init__(self, path):
        self.elf = o.Elf(path)
        self._rows = None

    @functools.cached_property
    def units(self):
        return o.dwarf_units(self.elf.path)

    @functools.cached_property
    def dwarf(self):
        return o.dwarf_symbols(self.units, self.elf.path if self.elf.relocatable else None)

    @functools.cached_property
    def symtab(self):
        return [] if self.elf.relocatable else [
            s for s in self.elf.symbols() if s["ndx"] not in ("UND", "ABS") and s["type"] not in ("SECTION", "FILE")]

    def names_at(self):
        """{address: set of names an outside tool gives for it} (no mapping symbols)."""
        names = collections.defaultdict(set)
        for (addr, name) in self.dwarf:
            names[addr].add(name)
        for s in self.symtab:
            n = s["name"]
            if n.startswith("$"):
                continue
            if ".." in n:
                n = n[: n.index("..")]
            names[self.elf.code_address(s)].add(n)
        return names

    def required(self):
        """{address: size or None} of the symbols the database must hold: functions and
        variables of the DWARF units, functions and global objects of the symbol table
        (the local objects come from the units); a function's size is its code size."""
        req = {}
        for (addr, name), size in self.dwarf.items():
            if addr:
                req[addr] = size if size is not None else req.get(addr)
        for s in self.symtab:
            addr = self.elf.code_address(s)
            if addr == 0 or s["size"] == 0:
                continue
            if s["type"] == "FUNC":
                req[addr] = req.get(addr) or s["size"]
            elif s["type"] == "OBJECT" and s["bind"] in ("GLOBAL", "WEAK"):
                req.setdefault(addr, None)
        return req

    def rows(self):
        if self._rows is None:
            tables = o.line_tables(self.elf.path)
            self._rows = o.expected_rows(self.elf, self.units, tables)
            self._check_rows_with_readelf()
        return self._rows

    def _check_rows_with_readelf(self):
        mine = collections.Counter((a, os.path.basename(p), ln) for a, p, ln in self._rows)
        theirs = collections.Counter()
        for a, base, ln in o.readelf_rows(self.elf):
            if self.elf.machine == o.EM_MIPS:
                a &= ~1
            theirs[(a, base, ln)] += 1
        extra = mine - theirs
        if extra:
            raise o.OracleError("llvm-dwarfdump rows that readelf does not show: %s" % sorted(extra)[:5])


# ---------------------------------------------------------------------------------------
# The checks

def check_symbols(c, exp):
    _, out, _ = c.zv("sdb", "symbols", c.path)
    got = parse_lines(c, out, SYM_LINE, "symbols")
    by_addr = collections.defaultdict(list)
    last = -1
    for a, size, kind, name in got:
        a = int(a, 16)
        if a < last:
            c.fail("symbols not sorted by address: %08x after %08x (%s)" % (a, last, name))
        last = a
        by_addr[a].append((int(size), kind, name))
    names_at = exp.names_at()
    for addr, size in sorted(exp.required().items()):
        names = names_at.get(addr, set())
        have = by_addr.get(addr)
        if not have:
            c.fail("symbols: missing %08x %s (size %s)" % (addr, " or ".join(sorted(names)), size))
            continue
        if size is not None and not any(s == size for s, _, _ in have):
            c.fail("symbols: %08x %s has size %s, expected %d" % (addr, have[0][2], [s for s, _, _ in have], size))
    for addr, entries in sorted(by_addr.items()):
        for size, kind, name in entries:
            if name not in names_at.get(addr, ()):
                c.fail("symbols: unexpected %08x %u %s %s (no such symbol in nm or the DWARF units)"
                       % (addr, size, kind, name))
    # One kind word for functions, another for data.
    kinds = collections.defaultdict(set)
    funcs = {a for (a, _), s in exp.dwarf.items() if s is not None} | {
        exp.elf.code_address(s) for s in exp.symtab if s["type"] == "FUNC"}
    objs = {a for (a, _), s in exp.dwarf.items() if s is None} | {
        s["value"] for s in exp.symtab if s["type"] == "OBJECT"}
    for addr, entries in by_addr.items():
        for _, kind, _ in entries:
            if addr in funcs and addr not in objs:
                kinds["function"].add(kind)
            elif addr in objs and addr not in funcs:
                kinds["object"].add(kind)
    if len(kinds["function"]) > 1:
        c.fail("symbols: functions have several kinds: %s" % sorted(kinds["function"]))
    if kinds["function"] & kinds["object"]:
        c.fail("symbols: objects have the kind of functions: %s" % sorted(kinds["function"] & kinds["object"]))


def check_lines(c, exp):
    _, out, _ = c.zv("sdb", "lines", c.path)
    got = collections.Counter((int(a, 16), norm_path(p), int(ln))
                              for a, p, ln in parse_lines(c, out, ROW_LINE, "lines"))
    want = collections.Counter(exp.rows())
    for row in sorted(want - got)[:20]:
        c.fail("lines: missing row %08x %s %d" % row)
    for row in sorted(got - want)[:20]:
        c.fail("lines: unexpected row %08x %s %d" % row)
    if len(want - got) > 20 or len(got - want) > 20:
        c.fail("lines: %d rows missing, %d unexpected in all" % (sum((want - got).values()),
                                                               sum((got - want).values())))


def at_probes(exp):
    """Addresses inside functions and objects, with the symbols that hold them."""
    holders = []
    required = exp.required()
    for s in exp.symtab:
        if s["type"] in ("FUNC", "OBJECT") and s["size"] and s["value"]:
            start = exp.elf.code_address(s)
            if start in required:
                holders.append((start, s["size"]))
    holders = sorted(set(holders))
    probes = set()
    for start, size in holders:
        for off in (0, 2, size // 2 & ~1, size - 2 if size >= 2 else 0, size - 1):
            probes.add(start + off)
    return holders, sorted(probes)


def check_at(c, exp):
    holders, probes = at_probes(exp)
    names_at = exp.names_at()
    rows = exp.rows()
    row_addrs = sorted({a for a, _, _ in rows})
    lines_at = collections.defaultdict(set)
    for a, p, ln in rows:
        lines_at[a].add((p, ln))
    seq_ranges = _sequence_ranges(exp)
    far = max(s + n for s, n in holders) + 0x10000
    probes.append(far)
    _, out, _ = c.zv("sdb", "at", c.path, *["%x" % p for p in probes])
    got = {int(a, 16): (sym, loc) for a, sym, loc in parse_lines(c, out, AT_LINE, "at")}
    # A MIPS row at A (its ISA bit dropped) lies at or below P exactly when the row's
    # address in the table lies at or below P | 1: ask the outside tools about P | 1.
    mips = exp.elf.machine == o.EM_MIPS
    asked = {p: (p | 1 if mips else p) for p in probes}
    a2l = o.addr2line(exp.elf, sorted(set(asked.values())))
    gdb = o.gdb_info_line(exp.elf, sorted(set(asked.values())))
    for p in probes:
        if p not in got:
            c.fail("at: no answer for %08x" % p)
            continue
        sym, loc = got[p]
        # The symbol: the function or object that holds the address.
        hold = [(s, n) for s, n in holders if s <= p < s + n]
        if hold:
            start = max(s for s, _ in hold)
            want = {"%s+0x%x" % (n, p - start) for n in names_at[start]}
            if sym not in want:
                c.fail("at %08x: symbol %s, expected %s" % (p, sym, " or ".join(sorted(want))))
        elif p == far and sym != "??":
            c.fail("at %08x: symbol %s, expected ?? (nothing within 7168 bytes)" % (p, sym))
        # The line: the row at or below the address within its sequence.
        if any(lo <= p < hi for lo, hi in seq_ranges):
            i = bisect.bisect_right(row_addrs, p) - 1
            want_lines = lines_at[row_addrs[i]]
            numbers = {ln for _, ln in want_lines}
            # addr2line and gdb must read the table the same way (gdb skips line 0).
            f, a2l_path, a2l_line = a2l[asked[p]]
            if a2l_line not in numbers or (a2l_path, a2l_line) not in want_lines:
                raise o.OracleError("addr2line says %s:%d at %08x, the line table %s"
                                    % (a2l_path, a2l_line, p, sorted(want_lines)))
            g = gdb[asked[p]]
            if g is not None and 0 not in numbers and g[0] not in numbers:
                raise o.OracleError("gdb says line %d at %08x, the line table %s" % (g[0], p, sorted(want_lines)))
            m = re.match(r"^(.*):(\d+)$", loc)
            if not m or (norm_path(m.group(1)), int(m.group(2))) not in want_lines:
                c.fail("at %08x: line %s, expected %s" % (p, loc, " or ".join("%s:%d" % w for w in sorted(want_lines))))
        elif p == far and not loc.startswith("??"):
            c.fail("at %08x: line %s, expected ?? (no line within 7168 bytes)" % (p, loc))


def _sequence_ranges(exp):
    ranges = []
    tables = o.line_tables(exp.elf.path)
    for version, stmt, _, _ in o.unit_line_info(exp.units):
        if version not in o.SUPPORTED_VERSIONS or stmt is None or stmt not in tables:
            continue
        lo = None
        for addr, _, _, _, end, start in tables[stmt].rows:
            if exp.elf.machine == o.EM_MIPS:
                addr &= ~1
            if start == 0:
                continue
            if lo is None:
                lo = addr
            if end:
                ranges.append((lo, addr))
                lo = None
    return ranges


def check_dwarf5(c, exp):
    code, out, err = c.zv("sdb", "symbols", c.path, expect_ok=False)
    text = out + err
    v5 = [u for u in exp.units if u.version == 5]
    if not re.search(r"(?i)version[^\n]*\b5\b", text):
        c.fail("dwarf5: no message names the unsupported version 5 (%d such units); output: %r"
               % (len(v5), text.strip()[-300:]))
    if len([ln for ln in err.splitlines() if ln.strip()]) > len(v5) + 2:
        c.fail("dwarf5: more than one message per skipped unit:\n%s" % err)
    # Nothing of the skipped units may show up: every symbol is in the symbol table or in a
    # unit of a supported version.
    names_at = exp.names_at()
    for a, size, kind, name in parse_lines(c, out, SYM_LINE, "symbols"):
        if name not in names_at.get(int(a, 16), ()):
            c.fail("dwarf5: unexpected symbol %s %s %s %s" % (a, size, kind, name))
    _, out, _ = c.zv("sdb", "lines", c.path, expect_ok=False)
    got = collections.Counter((int(a, 16), norm_path(p), int(ln)) for a, p, ln in parse_lines(c, out, ROW_LINE, "lines"))
    extra = got - collections.Counter(exp.rows())
    for row in sorted(extra)[:10]:
        c.fail("dwarf5: row %08x %s %d from a skipped unit" % row)


RUN_LINE = re.compile(r"^([0-9a-f]{8}) +(\d+)$")


def zv_code(c):
    """{address: byte} of the code zvtool loaded: the runs of 'sdb code' filled from the
    flat image of 'sdb bin' (which starts at the lowest address)."""
    import tempfile
    _, out, _ = c.zv("sdb", "code", c.path)
    runs = [(int(a, 16), int(n)) for a, n in parse_lines(c, out, RUN_LINE, "code")]
    if not runs:
        return {}
    with tempfile.NamedTemporaryFile(suffix=".bin") as tmp:
        c.zv("sdb", "bin", c.path, tmp.name)
        flat = open(tmp.name, "rb").read()
    low = min(a for a, _ in runs)
    code = {}
    for a, n in runs:
        for i in range(n):
            if a + i in code:
                c.fail("code: byte %08x in two runs" % (a + i))
            if a + i - low >= len(flat):
                c.fail("code: 'sdb bin' image ends before %08x" % (a + i))
                return code
            code[a + i] = flat[a + i - low]
    return code


def compare_code(c, want, got, what):
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    wrong = sorted(a for a in set(want) & set(got) if want[a] != got[a])
    for label, addrs in (("missing", missing), ("unexpected", extra), ("different", wrong)):
        if addrs:
            ranges = []
            for a in addrs:
                if ranges and ranges[-1][1] == a:
                    ranges[-1][1] = a + 1
                else:
                    ranges.append([a, a + 1])
            text = ", ".join("%08x-%08x" % (lo, hi - 1) for lo, hi in ranges[:6])
            if label == "different":
                a = addrs[0]
                text += " (first: %08x is %02x, %s says %02x)" % (a, got[a], what, want[a])
            c.fail("code: %d bytes %s: %s" % (len(addrs), label, text))


def check_code(c, exp):
    """The image bytes: exactly what the loadable segments carry, as objcopy extracts them:
    every section whose segment is loaded where it runs at its address, and the contents of a
    segment loaded elsewhere (data or code copied at start-up) at its load address only."""
    want = {}
    elf = exp.elf
    in_place = [p for p in elf.segments() if p["type"] == "LOAD" and p["filesz"] and p["paddr"] == p["vaddr"]]
    for ch in o.load_image(elf):
        if not any(p["vaddr"] <= ch["vma"] < p["vaddr"] + p["memsz"] for p in in_place):
            continue
        for i, b in enumerate(ch["data"]):
            want[ch["vma"] + i] = b
    for p in elf.segments():
        if p["type"] == "LOAD" and p["paddr"] != p["vaddr"] and p["filesz"]:
            for i, b in enumerate(elf.read(p["offset"], p["filesz"])):
                want[p["paddr"] + i] = b
    compare_code(c, want, zv_code(c), "objcopy")


def check_hex(c, exp, param):
    """An Intel HEX file holds the bytes of its flat binary counterpart from the given base
    address (its lowest address) on; objcopy, filling gaps with two different bytes, tells
    which bytes it holds."""
    binname, _, base = param.partition("@")
    base = int(base, 16)
    flat = open(os.path.join(c.dir, binname), "rb").read()
    import tempfile
    filled = []
    for fill in ("0x00", "0xff"):
        with tempfile.NamedTemporaryFile(suffix=".bin") as tmp:
            o.run(["objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", fill, c.path, tmp.name])
            filled.append(open(tmp.name, "rb").read())
    want = {}
    a, b = filled
    if len(a) != len(b):
        raise o.OracleError("objcopy gives images of different lengths for one HEX file")
    for i in range(len(a)):
        if a[i] == b[i]:
            want[base + i] = a[i]
    for addr, byte in want.items():
        if addr - base >= len(flat) or flat[addr - base] != byte:
            raise o.OracleError("%s and %s disagree at %08x" % (c.name, binname, addr))
    compare_code(c, want, zv_code(c), binname)


SEG_LINE = re.compile(r"^([0-9a-f]{8}) +(\d+) (\S+) (.+)$")


def check_segments(c, exp):
    """Segments: every allocated or writable section with contents or room (readelf -S;
    allocated sections of processor-specific types such as .ARM.exidx count as contents),
    typed code (executable), data (writable) or const (the rest, and .rodata always), and
    one const segment at the load address of initialised data that a program header
    stores elsewhere than it runs (readelf -l)."""
    _, out, _ = c.zv("sdb", "segments", c.path)
    got = collections.Counter((int(a, 16), int(n), t, name) for a, n, t, name in parse_lines(c, out, SEG_LINE, "segments"))
    want = collections.Counter()
    for sec in exp.elf.sections():
        known_type = sec["type"] in ("PROGBITS", "NOBITS", "MIPS_DWARF")
        if not (set(sec["flags"]) & set("WA")) or (not known_type and "A" not in sec["flags"]):
            continue
        if sec["type"] == "NOBITS":
            kind = "data" if "W" in sec["flags"] else None
        elif "X" in sec["flags"] and sec["name"] != ".rodata":
            kind = "code"
        elif "W" in sec["flags"] and sec["name"] != ".rodata":
            kind = "data"
        else:
            kind = "const"
        want[(sec["addr"], sec["size"], kind, sec["name"][:39])] += 1
    for p in exp.elf.segments():
        if p["type"] == "LOAD" and p["paddr"] != p["vaddr"] and p["filesz"]:
            want[(p["paddr"], p["filesz"], "const", "?SdbAutoGenSegment_%08X" % p["paddr"])] += 1
    for seg in sorted(want - got, key=str):
        c.fail("segments: missing %08x %u %s %s" % seg)
    for seg in sorted(got - want, key=str):
        c.fail("segments: unexpected %08x %u %s %s" % seg)


TYPE_HEAD = re.compile(r"^(\w+) (\S+) (\d+)$")
TYPE_MEMBER = re.compile(r"^  (\d+) (\d+) (\S+)(?: bits (\d+)@(\d+))?$")


def check_types(c, exp, names):
    """Members of each named struct, union or class against gdb's ptype/o: offset, size
    and name of every direct member; bit fields by their bit position from the start of
    the aggregate and their width; a base class as the member "class" at offset 0 with
    the base's size. gdb leaves out static members and the vtable pointer; zvtool must list
    no static member, and its vtable pointer must lie at offset 0."""
    names = names.split(",")
    # Every way of naming each type, asked of gdb at once; the first one gdb knows counts.
    exprs = {name: [name] if "::" in name else ["struct " + name, "union " + name, name] for name in names}
    answers = o.gdb_ptype_offsets_many(exp.elf, [e for name in names for e in exprs[name]])
    layouts = {}
    for name in names:
        known = [answers[e] for e in exprs[name] if not isinstance(answers[e], o.OracleError)]
        if not known:
            raise o.OracleError("gdb knows no type %s" % name)
        layouts[name] = known[0]
    bases = sorted({b for _, _, type_bases in layouts.values() for b in type_bases})
    base_sizes = o.gdb_sizeof_many(exp.elf, bases) if bases else {}
    for name in names:
        plain = name.split("::")[-1]
        gdb_total, members, bases = layouts[name]
        code, out, err = c.zv("sdb", "types", c.path, plain, expect_ok=False)
        lines = out.splitlines()
        if code != 0 or not lines:
            c.fail("types %s: zvtool found no such type (%s)" % (plain, err.strip().splitlines()[-1:] or code))
            continue
        head = TYPE_HEAD.match(lines[0])
        if not head:
            c.fail("types %s: unexpected first line %r" % (plain, lines[0]))
            continue
        if int(head.group(3)) != gdb_total:
            c.fail("types %s: size %s, gdb says %d" % (plain, head.group(3), gdb_total))
        got = []
        for ln in lines[1:]:
            m = TYPE_MEMBER.match(ln)
            if not m:
                c.fail("types %s: unexpected member line %r" % (plain, ln))
                continue
            off, size, mname, bits, bitoff = m.groups()
            if mname.startswith("_vptr"):
                if int(off) != 0:
                    c.fail("types %s: vtable pointer at offset %s" % (plain, off))
                continue
            if bits is not None:
                got.append((mname, int(off) * 8 + int(bitoff), int(size), int(bits)))
            else:
                got.append((mname, int(off) * 8, int(size), None))
        want = []
        for b in bases:
            want.append(("class", 0, base_sizes[b], None))
        for mem in members:
            want.append((mem.name, mem.offset * 8 + (mem.bit_offset or 0), mem.size, mem.bits))
        if got != want:
            gs, ws = set(got), set(want)
            for w in want:
                if w not in gs:
                    c.fail("types %s: missing member %s at bit %d, size %d%s" % (plain, w[0], w[1], w[2], "" if w[3] is None else ", %d bits" % w[3]))
            for g in got:
                if g not in ws:
                    c.fail("types %s: unexpected member %s at bit %d, size %d%s (gdb has no such member there)" % (plain, g[0], g[1], g[2], "" if g[3] is None else ", %d bits" % g[3]))
            if gs == ws:
                c.fail("types %s: members in another order than gdb's: %s" % (plain, [g[0] for g in got]))


def check_crc32(c):
    data = open(c.path, "rb").read()
    want = o.crc32_no_final_xor(data)
    _, out, _ = c.zv("crc32", c.path)
    m = re.search(r"\b(?:0x)?([0-9a-fA-F]{8})\b", out)
    if not m or int(m.group(1), 16) != want:
        c.fail("crc32: got %r, expected %08x (zlib's CRC-32 without the final inversion)" % (out.strip(), want))


CHECKS = {
    "symbols": (["sdb symbols"], check_symbols),
    "lines": (["sdb lines"], check_lines),
    "at": (["sdb at"], check_at),
    "dwarf5": (["sdb symbols", "sdb lines"], check_dwarf5),
    "code": (["sdb code"], check_code),
    "segments": (["sdb segments"], check_segments),
    "types": (["sdb types"], check_types),
}


def apply_known(name, check, errors):
    """Splits the differences into new ones and those marked in known_differences.txt; a
    mark that matches no difference is itself an error."""
    marks = []
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "known_differences.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                fname, chk, pattern = line.split(None, 2)
                if fname == name and chk == check:
                    marks.append(re.compile(pattern.strip()))
    new, known, used = [], [], set()
    prefix = name + ": "
    for e in errors:
        text = e[len(prefix):] if e.startswith(prefix) else e
        hit = [m for m in marks if m.fullmatch(text)]
        if hit:
            known.append(e)
            used.update(hit)
        else:
            new.append(e)
    for m in marks:
        if m not in used:
            new.append("%s: %s: the known difference /%s/ no longer occurs: remove it from "
                       "known_differences.txt and FINDINGS.md" % (name, check, m.pattern))
    return new, known


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zvtool", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--cache", help="folder that keeps the outside tools' answers between checks")
    ap.add_argument("file")
    ap.add_argument("check")
    args = ap.parse_args()
    o.set_cache(args.cache)
    c = Check(args.zvtool, args.fixtures, args.file)
    word, _, param = args.check.partition("=")
    try:
        if word == "hex":
            if not has_command(args.zvtool, ["sdb code"]):
                print("zvtool has no sdb code command yet")
                return SKIP
            check_hex(c, None, param)
        elif word == "crc32":
            if not has_command(args.zvtool, ["crc32"]):
                print("zvtool has no crc32 command yet")
                return SKIP
            check_crc32(c)
        else:
            if word not in CHECKS:
                print("%s: unknown check %s" % (args.file, args.check))
                return 2
            need, fn = CHECKS[word]
            if not has_command(args.zvtool, need):
                print("zvtool has no %s command yet" % " / ".join(need))
                return SKIP
            if fn is None:
                print("%s: %s: this check is not written yet" % (args.file, word))
                return SKIP
            exp = Expected(c.path)
            fn(c, exp) if not param else fn(c, exp, param)
    except o.OracleError as e:
        print("%s: %s: the outside tool's answer could not be read: %s" % (args.file, args.check, e))
        return 2
    errors, known = apply_known(args.file, word, c.errors)
    for e in known:
        print("known difference (see FINDINGS.md): %s" % e)
    for e in errors:
        print(e)
    if errors:
        print("%s: %s: %d difference(s)" % (args.file, args.check, len(errors)))
        return 1
    print("%s: %s: agrees" % (args.file, args.check))
    return 0


if __name__ == "__main__":
    sys.exit(main())
