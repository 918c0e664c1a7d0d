"""What the outside tools say about a fixture: readelf, nm, addr2line, objcopy, gdb and
llvm-dwarfdump, each parsed into plain records.

Nothing here knows zvtool; check_sdb.py compares these records with zvtool's output.
Every function runs the tool and raises OracleError with the command line when the tool
fails or prints something this parser does not understand, so that a broken oracle is
never taken for a difference of zvtool.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile


class OracleError(Exception):
    pass


# A folder where the answers of the outside tools are kept (set_cache), so that the checks of
# one fixture, each a process of its own, run each tool on it once: None keeps nothing.
_cache_dir = None


def set_cache(folder):
    global _cache_dir
    _cache_dir = folder


def _cache_key(argv):
    """The key of a tool's answer: the tool itself (its resolved file, size and time, which
    change with its version) and its arguments, a file argument by its content."""
    tool = shutil.which(argv[0])
    if tool is None:
        return None
    st = os.stat(os.path.realpath(tool))
    parts = [os.path.realpath(tool), st.st_size, st.st_mtime_ns]
    for a in argv[1:]:
        if os.path.isfile(a):
            with open(a, "rb") as f:
                parts.append(["file", os.path.basename(a), hashlib.sha256(f.read()).hexdigest()])
        else:
            parts.append(a)
    return hashlib.sha256(json.dumps(parts).encode()).hexdigest()


def run(argv, check=True, cache=False):
    """The tool's standard output. CACHE: the answer depends on nothing but the tool and
    its arguments (no file written), so that a kept answer may stand in for a run; only
    answers of successful runs are kept."""
    key = _cache_key(argv) if cache and check and _cache_dir else None
    if key:
        try:
            with open(os.path.join(_cache_dir, key), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            pass
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    except FileNotFoundError:
        raise OracleError("tool not found: %s" % argv[0])
    out = p.stdout.decode("utf-8", "replace")
    if check and p.returncode != 0:
        raise OracleError("%s failed (%d): %s" % (" ".join(argv), p.returncode,
                                                  p.stderr.decode("utf-8", "replace").strip()))
    if key:
        # Written whole under a temporary name and renamed: checks run in parallel, and a
        # reader sees either no answer or a complete one.
        os.makedirs(_cache_dir, exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=_cache_dir, prefix=".tmp-")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(out)
        os.replace(tmp, os.path.join(_cache_dir, key))
    return out


def find_tool(*names):
    for n in names:
        if shutil.which(n):
            return n
    raise OracleError("none of these tools is installed: %s" % ", ".join(names))


# ---------------------------------------------------------------------------------------
# ELF facts: header, sections, program headers, symbol table (readelf), names (nm)

EM_ARM, EM_MIPS = 40, 8


_NM_LINE = re.compile(r"^([0-9a-f]{8,16})\s+(?:[0-9a-f]{8,16}\s+)?(\S)\s+(.*)$")


class Elf:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            ident = f.read(52)
        if ident[:4] != b"\x7fELF":
            raise OracleError("%s is not an ELF file" % path)
        self.big_endian = ident[5] == 2
        order = "big" if self.big_endian else "little"
        self.type = int.from_bytes(ident[16:18], order)
        self.machine = int.from_bytes(ident[18:20], order)
        self.entry = int.from_bytes(ident[24:28], order)
        self.relocatable = self.entry == 0
        prefix = {EM_ARM: "arm-none-eabi-", EM_MIPS: "mips-linux-gnu-"}.get(self.machine)
        if prefix is None:
            raise OracleError("%s: no cross binutils known for machine %d" % (path, self.machine))
        self.prefix = prefix
        self._sections = self._segments = self._symbols = None

    def tool(self, name):
        return find_tool(self.prefix + name)

    # readelf -SW
    def sections(self):
        if self._sections is None:
            out = run(["readelf", "-SW", self.path], cache=True)
            secs = []
            rx = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S*)\s+(\S+)\s+([0-9a-f]{8})\s+([0-9a-f]{6,})\s+"
                            r"([0-9a-f]{6,})\s+([0-9a-f]{2})\s+(\S*)\s+(\d+)\s+(\d+)\s+(\d+)\s*$")
            for line in out.splitlines():
                m = rx.match(line)
                if not m:
                    continue
                idx, name, typ, addr, off, size, es, flg, lk, inf, al = m.groups()
                if typ == "NULL":
                    name, flg = "", flg
                secs.append(dict(index=int(idx), name=name, type=typ, addr=int(addr, 16),
                                 offset=int(off, 16), size=int(size, 16), flags=flg))
            if not secs:
                raise OracleError("readelf -S printed no sections for %s" % self.path)
            self._sections = secs
        return self._sections

    def section(self, name):
        for s in self.sections():
            if s["name"] == name:
                return s
        return None

    # readelf -lW
    def segments(self):
        if self._segments is None:
            out = run(["readelf", "-lW", self.path], cache=True)
            segs = []
            rx = re.compile(r"^\s+(\w+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+"
                            r"0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.{3})\s+0x([0-9a-f]+)$")
            for line in out.splitlines():
                m = rx.match(line)
                if m:
                    typ, off, va, pa, fs, ms, flg, al = m.groups()
                    segs.append(dict(type=typ, offset=int(off, 16), vaddr=int(va, 16),
                                     paddr=int(pa, 16), filesz=int(fs, 16), memsz=int(ms, 16),
                                     flags=flg.strip()))
            self._segments = segs
        return self._segments

    # readelf -sW, checked against nm: every symbol with its type and binding.
    def symbols(self):
        if self._symbols is None:
            out = run(["readelf", "-sW", self.path], cache=True)
            syms = []
            rx = re.compile(r"^\s*\d+:\s+([0-9a-f]{8})\s+(\d+|0x[0-9a-f]+)\s+(\w+)\s+(\w+)\s+(\w+)"
                            r"\s+(\[[^\]]*\]\s+)?(\w+)\s*(.*)$")
            for line in out.splitlines():
                m = rx.match(line)
                if not m:
                    continue
                value, size, typ, bind, vis, other, ndx, name = m.groups()
                size = int(size, 0)
                syms.append(dict(value=int(value, 16), size=size, type=typ, bind=bind,
                                 ndx=ndx, name=name.strip(), other=(other or "").strip()))
            # nm must agree on every named FUNC and OBJECT symbol, else the parse is off.
            nm = run([self.tool("nm"), "-S", "--defined-only", self.path], cache=True)
            nm_names = set()
            for line in nm.splitlines():
                m = _NM_LINE.match(line)
                if m:
                    nm_names.add((int(m.group(1), 16) & 0xFFFFFFFF, m.group(3)))
            for s in syms:
                if s["type"] in ("FUNC", "OBJECT") and s["ndx"] != "UND":
                    v = s["value"]
                    if (v, s["name"]) not in nm_names and (v & ~1, s["name"]) not in nm_names \
                            and (v | 1, s["name"]) not in nm_names:
                        raise OracleError("nm and readelf disagree on %s at %08x in %s"
                                          % (s["name"], v, self.path))
            self._symbols = syms
        return self._symbols

    def code_address(self, sym):
        """A function's address without the Thumb or microMIPS bit."""
        v = sym["value"]
        if sym["type"] == "FUNC":
            v &= ~1
        return v

    def read(self, offset, size):
        with open(self.path, "rb") as f:
            f.seek(offset)
            return f.read(size)


# ---------------------------------------------------------------------------------------
# DWARF: units and entries (llvm-dwarfdump --debug-info)

class Die:
    __slots__ = ("offset", "tag", "depth", "attrs", "unit", "children", "parent")

    def __init__(self, offset, tag, depth, unit):
        self.offset, self.tag, self.depth, self.unit = offset, tag, depth, unit
        self.attrs = {}
        self.children = []
        self.parent = None


class Unit:
    def __init__(self, offset, version, kind):
        self.offset, self.version, self.kind = offset, version, kind
        self.dies = []

    @property
    def root(self):
        return self.dies[0] if self.dies else None


def _parse_units(text, kind):
    units = []
    unit = None
    die = None
    stack = []
    rx_unit = re.compile(r"^0x([0-9a-f]+): (Compile|Type) Unit: .*version = 0x([0-9a-f]+)")
    rx_die = re.compile(r"^0x([0-9a-f]+):(\s+)(DW_TAG_\w+|NULL)")
    rx_attr = re.compile(r"^\s+(DW_AT_\w+)\s+\((.*)$")
    pending = None
    for line in text.splitlines():
        m = rx_unit.match(line)
        if m:
            unit = Unit(int(m.group(1), 16), int(m.group(3), 16), kind)
            units.append(unit)
            stack = []
            die = None
            continue
        m = rx_die.match(line)
        if m and unit is not None:
            indent = len(m.group(2))
            depth = (indent - 1) // 2
            if m.group(3) == "NULL":
                die = None
                continue
            die = Die(int(m.group(1), 16), m.group(3), depth, unit)
            while stack and stack[-1].depth >= depth:
                stack.pop()
            if stack:
                die.parent = stack[-1]
                stack[-1].children.append(die)
            stack.append(die)
            unit.dies.append(die)
            pending = None
            continue
        m = rx_attr.match(line)
        if m and die is not None:
            val = m.group(2)
            if val.endswith(")"):
                val = val[:-1]
            die.attrs[m.group(1)] = val
            pending = m.group(1)
            continue
        if pending and die is not None and line.strip():
            # continuation of a multi-line value (location lists)
            die.attrs[pending] += "\n" + line.strip()
    return units


def dwarf_units(path):
    tool = find_tool("llvm-dwarfdump-14", "llvm-dwarfdump")
    units = _parse_units(run([tool, "--debug-info", path], cache=True), "info")
    units += _parse_units(run([tool, "--debug-types", path], cache=True), "types")
    return units


def quoted(val):
    """The first double-quoted text of an attribute value (names, references)."""
    m = re.search(r'"((?:[^"\\]|\\.)*)"', val or "")
    return _unescape(m.group(1)) if m else None


def _unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def int_value(val):
    m = re.match(r"^\s*(0x[0-9a-f]+|\d+)", val or "")
    return int(m.group(1), 0) if m else None


SUPPORTED_VERSIONS = (2, 3, 4)


def _ref_offset(val):
    m = re.match(r"^\s*0x([0-9a-f]+)", val or "")
    return int(m.group(1), 16) if m else None


def die_name(die, by_offset, depth=0):
    """A DIE's name, following DW_AT_abstract_origin and DW_AT_specification."""
    name = quoted(die.attrs.get("DW_AT_name"))
    if name is not None or depth > 8:
        return name
    for ref in ("DW_AT_abstract_origin", "DW_AT_specification"):
        target = by_offset.get(_ref_offset(die.attrs.get(ref)))
        if target is not None:
            return die_name(target, by_offset, depth + 1)
    return None


def readelf_addresses(path):
    """{DIE offset: address} of DW_AT_low_pc and DW_OP_addr locations as readelf prints
    them; readelf applies the relocations of an object file, llvm-dwarfdump does not."""
    out = run(["readelf", "--debug-dump=info", "-W", path], cache=True)
    result = {}
    die = None
    for line in out.splitlines():
        m = re.match(r"^\s*<\d+><([0-9a-f]+)>:", line)
        if m:
            die = int(m.group(1), 16)
            continue
        m = re.search(r"DW_AT_low_pc\s*:\s*0x([0-9a-f]+)", line) or re.search(r"\(DW_OP_addr: ([0-9a-f]+)\)$", line)
        if m and die is not None:
            result[die] = int(m.group(1), 16)
    return result


def dwarf_symbols(units, relocatable_path=None):
    """Functions with code and variables at a fixed address, from units of versions 2-4:
    {(address, name): size or None}. For an object file, pass its path: the addresses
    then come from readelf, which relocates them."""
    by_offset = {d.offset: d for u in units if u.kind == "info" for d in u.dies}
    fixed = readelf_addresses(relocatable_path) if relocatable_path else {}
    result = {}
    for u in units:
        if u.version not in SUPPORTED_VERSIONS or u.kind != "info":
            continue
        for d in u.dies:
            name = die_name(d, by_offset)
            if name is None:
                continue
            if d.tag == "DW_TAG_subprogram" and "DW_AT_low_pc" in d.attrs:
                lo = int_value(d.attrs["DW_AT_low_pc"])
                hi = int_value(d.attrs.get("DW_AT_high_pc"))
                size = (hi - lo) if hi else None
                result[(fixed.get(d.offset, lo), name)] = size
            elif d.tag == "DW_TAG_variable" and "DW_AT_location" in d.attrs:
                m = re.match(r"^DW_OP_addr 0x([0-9a-f]+)$", d.attrs["DW_AT_location"])
                if m:
                    result[(fixed.get(d.offset, int(m.group(1), 16)), name)] = None
    return result


# ---------------------------------------------------------------------------------------
# Line tables (llvm-dwarfdump --debug-line --verbose, cross-checked with readelf)

class LineTable:
    def __init__(self, offset):
        self.offset = offset
        self.version = None
        self.dirs = []          # include_directories[1..]
        self.files = []         # (name, dir_index), file_names[1..]
        self.rows = []          # (address, file index 1-based, line, column, end_sequence, seq_start)


def line_tables(path):
    tool = find_tool("llvm-dwarfdump-14", "llvm-dwarfdump")
    text = run([tool, "--debug-line", "--verbose", path], cache=True)
    tables = {}
    t = None
    fname = None
    seq_start = None
    rx_row = re.compile(r"^\s+0x([0-9a-f]{16})\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s*(.*)$")
    for line in text.splitlines():
        m = re.match(r"^debug_line\[0x([0-9a-f]+)\]", line)
        if m:
            t = LineTable(int(m.group(1), 16))
            tables[t.offset] = t
            seq_start = None
            continue
        if t is None:
            continue
        m = re.match(r"^\s+version: (\d+)", line)
        if m:
            t.version = int(m.group(1))
            continue
        m = re.match(r'^include_directories\[\s*(\d+)\] = "(.*)"$', line)
        if m:
            t.dirs.append(_unescape(m.group(2)))
            continue
        m = re.match(r'^file_names\[\s*(\d+)\]:', line)
        if m:
            fname = None
            continue
        m = re.match(r'^\s+name: "(.*)"$', line)
        if m:
            fname = _unescape(m.group(1))
            continue
        m = re.match(r"^\s+dir_index: (\d+)$", line)
        if m and fname is not None:
            t.files.append((fname, int(m.group(1))))
            fname = None
            continue
        m = re.search(r"DW_LNE_set_address \(0x([0-9a-f]+)\)", line)
        if m:
            if seq_start is None:
                seq_start = int(m.group(1), 16)
            continue
        m = rx_row.match(line)
        if m:
            addr, ln, col, fidx, flags = m.groups()
            end = "end_sequence" in flags
            t.rows.append((int(addr, 16), int(fidx), int(ln), int(col), end,
                           seq_start if seq_start is not None else 0))
            if end:
                seq_start = None
    return tables


def unit_line_info(units):
    """For every unit of .debug_info: (version, stmt_list offset or None, name, comp_dir)."""
    info = []
    for u in units:
        if u.kind != "info" or u.root is None:
            continue
        r = u.root
        stmt = int_value(r.attrs.get("DW_AT_stmt_list")) if "DW_AT_stmt_list" in r.attrs else None
        info.append((u.version, stmt, quoted(r.attrs.get("DW_AT_name")),
                     quoted(r.attrs.get("DW_AT_comp_dir"))))
    return info


def source_path(table, file_index, comp_dir):
    """The path of a file of a line table as a debugger composes it: an entry with folder
    0 lies in the compilation folder; a relative folder lies below the compilation
    folder. Separators are normalised to '/'."""
    name, dir_index = table.files[file_index - 1]
    comp = (comp_dir or "").replace("\\", "/")
    name = name.replace("\\", "/")
    if _absolute(name):
        return name
    if dir_index == 0 or dir_index > len(table.dirs):
        folder = comp
    else:
        folder = table.dirs[dir_index - 1].replace("\\", "/")
        if not _absolute(folder) and comp:
            folder = comp.rstrip("/") + "/" + folder
    if not folder:
        return name
    return folder.rstrip("/") + "/" + name


def _absolute(p):
    return p.startswith("/") or (len(p) > 1 and p[1] == ":")


def expected_rows(elf, units, tables):
    """The rows a reader of DWARF 2-4 takes: those of the line programs of units of
    versions 2-4, without end-of-sequence rows and, in a linked file, without sequences
    that begin at address 0 (code the linker discarded; in an object file every section
    begins at 0). MIPS addresses lose their ISA bit.
    Returns [(address, path, line)] in table order."""
    rows = []
    for version, stmt, name, comp in unit_line_info(units):
        if version not in SUPPORTED_VERSIONS or stmt is None:
            continue
        t = tables.get(stmt)
        if t is None:
            raise OracleError("%s: unit %s names line table 0x%x that llvm-dwarfdump did not list"
                              % (elf.path, name, stmt))
        for addr, fidx, ln, col, end, start in t.rows:
            if end or (start == 0 and not elf.relocatable):
                continue
            if elf.machine == EM_MIPS:
                addr &= ~1
            rows.append((addr, source_path(t, fidx, comp), ln))
    return rows


def readelf_rows(elf):
    """(address, basename, line) of every row that readelf decodes, for a cross-check of
    the llvm-dwarfdump parse."""
    out = run(["readelf", "--debug-dump=decodedline", "-W", elf.path], cache=True)
    rows = []
    rx = re.compile(r"^(\S+)\s+(\d+|-)\s+(0x[0-9a-f]+|0)(\s+\d+)?(\s+x)?\s*$")
    for line in out.splitlines():
        m = rx.match(line)
        if m and m.group(2) != "-":
            rows.append((int(m.group(3), 16), os.path.basename(m.group(1)), int(m.group(2))))
    return rows


# ---------------------------------------------------------------------------------------
# addr2line and gdb

def addr2line(elf, addresses):
    """{address: (function, path, line)} as addr2line -f reports it."""
    if not addresses:
        return {}
    out = run([elf.tool("addr2line"), "-f", "-e", elf.path] + ["0x%x" % a for a in addresses], cache=True)
    lines = out.splitlines()
    if len(lines) != 2 * len(addresses):
        raise OracleError("addr2line printed %d lines for %d addresses" % (len(lines), len(addresses)))
    result = {}
    for i, a in enumerate(addresses):
        func = lines[2 * i]
        loc = re.sub(r" \(discriminator \d+\)$", "", lines[2 * i + 1])
        path, _, ln = loc.rpartition(":")
        result[a] = (func, path.replace("\\", "/"), int(ln) if ln.isdigit() else 0)
    return result


def gdb_batch(elf, commands):
    tool = find_tool("gdb-multiarch", "gdb")
    argv = [tool, "-batch", "-nx", "-q"]
    for c in commands:
        argv += ["-ex", c]
    argv.append(elf.path)
    return run(argv, cache=True)


_MARK = "@@zv-oracle-next-answer@@"


def gdb_answers(elf, commands):
    """gdb's standard output for each command, all run in one gdb process (a mark echoed
    between them splits the output). A command that fails (an unknown type) prints nothing
    there, its message goes to the standard error, and the commands after it still run."""
    argv = []
    for c in commands:
        argv += ["echo %s\\n" % _MARK, c]
    argv.append("echo %s\\n" % _MARK)
    chunks = gdb_batch(elf, argv).split(_MARK + "\n")
    if len(chunks) != len(commands) + 2 or chunks[0].strip():
        raise OracleError("gdb's answers to %d commands cannot be told apart" % len(commands))
    return chunks[1:-1]


def gdb_info_line(elf, addresses):
    """{address: line} as gdb's 'info line *ADDR' reports it (None: no line)."""
    if not addresses:
        return {}
    out = gdb_batch(elf, ["info line *0x%x" % a for a in addresses])
    result = {}
    chunks = [c for c in out.splitlines() if c.startswith("Line ") or c.startswith("No line")]
    if len(chunks) != len(addresses):
        raise OracleError("gdb printed %d answers for %d addresses" % (len(chunks), len(addresses)))
    for a, c in zip(addresses, chunks):
        m = re.match(r'^Line (\d+) of "([^"]*)"', c)
        result[a] = (int(m.group(1)), m.group(2)) if m else None
    return result


class Member:
    def __init__(self, offset, size, name, bit_offset=None, bits=None):
        self.offset, self.size, self.name = offset, size, name
        self.bit_offset, self.bits = bit_offset, bits

    def __repr__(self):
        b = "" if self.bits is None else ":%d@%d" % (self.bits, self.bit_offset)
        return "%s@%d/%d%s" % (self.name, self.offset, self.size, b)


def gdb_ptype_offsets_many(elf, type_names):
    """The direct members of each struct, union or class with their offsets and sizes, from
    gdb's 'ptype/o', asked of one gdb process: {name: (total size, [Member], base class
    names), or the OracleError of a type gdb does not know}. Static members (no offset) and
    nested members are left out; gdb hides the vtable pointer."""
    answers = gdb_answers(elf, ["ptype/o %s" % t for t in type_names])
    result = {}
    for t, out in zip(type_names, answers):
        try:
            result[t] = parse_ptype_offsets(out, t)
        except OracleError as e:
            result[t] = e
    return result


def parse_ptype_offsets(out, type_name):
    members = []
    bases = []
    total = None
    depth = 0
    nested = None
    rx_member = re.compile(r"^/\*\s+(\d+)(?::\s*(\d+))?\s+\|\s+(\d+) \*/\s+(.*)$")
    rx_union_member = re.compile(r"^/\*\s+(\d+) \*/\s+(.*)$")
    for line in out.splitlines():
        m = re.match(r"^(?:/\* offset\s+\|\s+size \*/)?\s*type = (.*)\{\s*$", line)
        if m:
            depth = 1
            mb = re.search(r" : (.*)$", m.group(1).strip())
            if mb:
                bases = [b.split()[-1] for b in mb.group(1).split(",")]
            continue
        if depth == 0:
            continue
        m = re.match(r"^\s*/\* total size \(bytes\):\s+(\d+) \*/", line)
        if m:
            if depth == 1:
                total = int(m.group(1))
            continue
        body = re.sub(r"^/\*.*?\*/", "", line).strip()
        opens, closes = body.count("{"), body.count("}")
        if depth == 1:
            m = rx_member.match(line)
            mu = rx_union_member.match(line)
            if m:
                off, bit, size, decl = m.groups()
            elif mu:
                off, bit, size, decl = "0", None, mu.group(1), mu.group(2)
            if (m or mu) and opens:
                nested = (int(off), int(size))
            elif (m or mu) and "(" not in decl:
                decl = decl.rstrip(";").strip()
                bits = None
                mb = re.search(r":\s*(\d+)$", decl)
                if mb:
                    bits = int(mb.group(1))
                    decl = decl[: mb.start()].strip()
                name = re.sub(r"\[.*$", "", decl).split()[-1].lstrip("*&")
                members.append(Member(int(off), int(size), name, int(bit) if bit else 0, bits))
        depth += opens - closes
        if depth == 1 and closes and nested is not None:
            name = re.sub(r"\[.*$", "", body.split("}")[-1].strip().rstrip(";")).strip()
            members.append(Member(nested[0], nested[1], name.lstrip("*&"), 0, None))
            nested = None
        if depth <= 0:
            break
    if total is None:
        raise OracleError("gdb ptype/o %s printed nothing usable:\n%s" % (type_name, out))
    return total, members, bases


def gdb_sizeof_many(elf, type_names):
    """{name: sizeof(name)} as gdb prints it, asked of one gdb process."""
    result = {}
    for t, out in zip(type_names, gdb_answers(elf, ["print sizeof(%s)" % t for t in type_names])):
        m = re.search(r"= (\d+)", out)
        if not m:
            raise OracleError("gdb cannot tell sizeof(%s): %s" % (t, out.strip()))
        result[t] = int(m.group(1))
    return result


# ---------------------------------------------------------------------------------------
# Code bytes (objcopy) and Intel HEX

def load_image(elf):
    """The bytes a loader puts into the target: [(load address, bytes)] per loadable
    section with contents, at the section's load (physical) address, from objcopy -O
    binary of each section alone."""
    import tempfile
    chunks = []
    segs = elf.segments()
    for s in elf.sections():
        if "A" not in s["flags"] or s["type"] in ("NOBITS", "NULL") or s["size"] == 0:
            continue
        lma = s["addr"]
        for p in segs:
            if p["type"] == "LOAD" and p["filesz"] and p["vaddr"] <= s["addr"] < p["vaddr"] + p["memsz"]:
                lma = p["paddr"] + (s["addr"] - p["vaddr"])
                break
        with tempfile.NamedTemporaryFile(suffix=".bin") as tmp:
            run([elf.tool("objcopy"), "-O", "binary", "-j", s["name"], elf.path, tmp.name])
            data = open(tmp.name, "rb").read()
        if data != elf.read(s["offset"], s["size"]):
            raise OracleError("objcopy -j %s gives other bytes than the file holds" % s["name"])
        chunks.append(dict(name=s["name"], vma=s["addr"], lma=lma, data=data, flags=s["flags"]))
    return chunks


def crc32_no_final_xor(data):
    """CRC-32 with the reflected polynomial and initial value 0xFFFFFFFF, without the final
    inversion: zlib's CRC-32 with the inversion taken off."""
    import zlib
    return zlib.crc32(data) ^ 0xFFFFFFFF
