#!/usr/bin/env python3
"""A table of corrupt and truncated files, made from the fixtures, run through zvtool.

  corrupt_files.py --zvtool PATH --fixtures DIR [--list] [--keep DIR] [--write DIR]

Every case must end without a crash, a sanitizer report, an assertion or a hang (10 s);
a case marked "bad" must also exit non-zero with exactly one line on stderr. Cases marked
"any" may load what is left (exit 0) or be refused (non-zero, one line). One line per
failing case: the case's name, what was done to the file, and what went wrong.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

SKIP = 77


class Elf32:
    """Just enough of a little- or big-endian ELF32 file to find and bend its parts."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.e = ">" if data[5] == 2 else "<"
        (self.shoff,) = struct.unpack_from(self.e + "I", data, 32)
        self.shentsize, self.shnum, self.shstrndx = struct.unpack_from(self.e + "HHH", data, 46)
        self.sections = []
        for i in range(self.shnum):
            off = self.shoff + i * self.shentsize
            fields = struct.unpack_from(self.e + "10I", data, off)
            self.sections.append(dict(index=i, hdr=off, name_off=fields[0], type=fields[1], addr=fields[3],
                                      offset=fields[4], size=fields[5], entsize=fields[9]))
        strtab = self.sections[self.shstrndx]
        for s in self.sections:
            start = strtab["offset"] + s["name_off"]
            s["name"] = bytes(data[start: data.index(b"\0", start)]).decode()

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        raise KeyError(name)

    def put(self, offset, fmt, *values):
        struct.pack_into(self.e + fmt, self.data, offset, *values)

    def set_shdr(self, name, field, value):
        index = ["name", "type", "flags", "addr", "offset", "size", "link", "info", "align", "entsize"].index(field)
        self.put(self.section(name)["hdr"] + 4 * index, "I", value)

    def at(self, name, rel):
        return self.section(name)["offset"] + rel


def uleb(data, pos):
    value = shift = 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def typedef_self_loop(elf):
    """The first DW_TAG_typedef of the first unit refers to itself."""
    info = elf.section(".debug_info")
    abbrev = elf.section(".debug_abbrev")
    d = elf.data
    unit_abbrev = struct.unpack_from(elf.e + "I", d, info["offset"] + 6)[0]
    pos = abbrev["offset"] + unit_abbrev
    decls = {}
    while True:
        code, pos = uleb(d, pos)
        if code == 0:
            break
        tag, pos = uleb(d, pos)
        pos += 1
        attrs = []
        while True:
            name, pos = uleb(d, pos)
            form, pos = uleb(d, pos)
            if name == 0 and form == 0:
                break
            attrs.append((name, form))
        decls[code] = (tag, attrs)
    sizes = {0x0b: 1, 0x05: 2, 0x06: 4, 0x0e: 4, 0x13: 4, 0x17: 4, 0x10: 4, 0x11: 1, 0x12: 2, 0x19: 0, 0x0c: 1,
             0x01: 4, 0x07: 8, 0x20: 8, 0x14: 8}
    pos = info["offset"] + 11
    end = info["offset"] + 4 + struct.unpack_from(elf.e + "I", d, info["offset"])[0]
    while pos < end:
        die = pos
        code, pos = uleb(d, pos)
        if code == 0:
            continue
        tag, attrs = decls[code]
        for name, form in attrs:
            if tag == 0x16 and name == 0x49 and form == 0x13:
                elf.put(pos, "I", die - info["offset"])
                return
            if form in sizes:
                pos += sizes[form]
            elif form == 0x08:
                pos = d.index(b"\0", pos) + 1
            elif form in (0x0f, 0x0d, 0x15, 0x17 + 1000):
                _, pos = uleb(d, pos)
            elif form in (0x18, 0x09):
                n, pos = uleb(d, pos)
                pos += n
            elif form == 0x0a:
                pos += 1 + d[pos]
            else:
                raise ValueError("form 0x%x not handled" % form)
    raise ValueError("no typedef with a ref4 type")


def elf_cases(path):
    base = open(path, "rb").read()
    cases = []

    def case(name, kind, fn):
        elf = Elf32(base)
        fn(elf)
        cases.append((name, kind, bytes(elf.data)))

    for n in (0, 1, 4, 5, 16, 40, 51):
        cases.append(("elf-truncated-%d" % n, "bad", base[:n]))
    info = Elf32(base).section(".debug_info")
    line = Elf32(base).section(".debug_line")
    shoff = Elf32(base).shoff
    for n in (52, info["offset"] + 7, info["offset"] + info["size"] // 2, line["offset"] + 20,
              line["offset"] + line["size"] // 2, shoff + 100, len(base) - 1):
        cases.append(("elf-truncated-%d" % n, "any", base[:n]))
    case("elf-class-64", "bad", lambda e: e.data.__setitem__(4, 2))
    case("elf-endian-3", "bad", lambda e: e.data.__setitem__(5, 3))
    case("elf-version-0", "bad", lambda e: e.data.__setitem__(6, 0))
    case("elf-type-dyn", "bad", lambda e: e.put(16, "H", 3))
    case("elf-machine-x86-64", "bad", lambda e: e.put(18, "H", 0x3E))
    case("elf-shoff-beyond-file", "any", lambda e: e.put(32, "I", len(base) + 0x1000))
    case("elf-shoff-wraps", "any", lambda e: e.put(32, "I", 0xFFFFFFF0))
    case("elf-shnum-65535", "any", lambda e: e.put(48, "H", 0xFFFF))
    case("elf-shentsize-0", "any", lambda e: e.put(46, "H", 0))
    case("elf-shstrndx-out-of-range", "any", lambda e: e.put(50, "H", 0x7FFF))
    case("elf-phoff-beyond-file", "any", lambda e: e.put(28, "I", len(base) + 0x1000))
    case("elf-phnum-65535", "any", lambda e: e.put(44, "H", 0xFFFF))
    case("elf-phdr-filesz-huge", "any",
         lambda e: e.put(struct.unpack_from(e.e + "I", e.data, 28)[0] + 32 + 16, "I", 0xFFFFFF00))
    case("elf-phdr-offset-beyond-file", "any",
         lambda e: e.put(struct.unpack_from(e.e + "I", e.data, 28)[0] + 32 + 4, "I", 0xFFFFFF00))
    for sec in (".debug_info", ".debug_abbrev", ".debug_line", ".debug_str", ".debug_loc", ".symtab", ".strtab", ".text"):
        case("elf-%s-offset-beyond-file" % sec[1:], "any", lambda e, s=sec: e.set_shdr(s, "offset", len(base) + 0x100))
        case("elf-%s-size-huge" % sec[1:], "any", lambda e, s=sec: e.set_shdr(s, "size", 0x7FFFFFF0))
        case("elf-%s-offset-plus-size-wraps" % sec[1:], "any",
             lambda e, s=sec: (e.set_shdr(s, "offset", 0xFFFFFF00), e.set_shdr(s, "size", 0x200)))
    case("elf-symtab-entsize-0", "any", lambda e: e.set_shdr(".symtab", "entsize", 0))
    case("elf-symtab-entsize-3", "any", lambda e: e.set_shdr(".symtab", "entsize", 3))
    case("elf-symbol-names-beyond-strtab", "any",
         lambda e: [e.put(e.at(".symtab", 16 * i), "I", 0x7FFFFFFF) for i in range(1, 8)])
    case("elf-section-names-beyond-table", "any",
         lambda e: [e.put(s["hdr"], "I", 0xFFFFFF00) for s in e.sections[1:5]])
    case("dwarf-unit-length-huge", "any", lambda e: e.put(e.at(".debug_info", 0), "I", 0x7FFFFFF0))
    case("dwarf-unit-length-0", "any", lambda e: e.put(e.at(".debug_info", 0), "I", 0))
    case("dwarf-unit-length-64bit-marker", "any", lambda e: e.put(e.at(".debug_info", 0), "I", 0xFFFFFFFF))
    for v in (0, 1, 5, 0xFFFF):
        case("dwarf-unit-version-%d" % v, "any", lambda e, v=v: e.put(e.at(".debug_info", 4), "H", v))
    case("dwarf-abbrev-offset-beyond-section", "any", lambda e: e.put(e.at(".debug_info", 6), "I", 0x7FFFFF00))
    case("dwarf-address-size-0", "any", lambda e: e.data.__setitem__(e.at(".debug_info", 10), 0))
    case("dwarf-address-size-8", "any", lambda e: e.data.__setitem__(e.at(".debug_info", 10), 8))
    case("dwarf-abbrev-all-ff", "any",
         lambda e: e.data.__setitem__(slice(e.at(".debug_abbrev", 0), e.at(".debug_abbrev", e.section(".debug_abbrev")["size"])),
                                      b"\xff" * e.section(".debug_abbrev")["size"]))
    case("dwarf-info-all-ff", "any",
         lambda e: e.data.__setitem__(slice(e.at(".debug_info", 11), e.at(".debug_info", e.section(".debug_info")["size"])),
                                      b"\xff" * (e.section(".debug_info")["size"] - 11)))
    case("dwarf-abbrev-code-huge", "any", lambda e: e.data.__setitem__(slice(e.at(".debug_info", 11), e.at(".debug_info", 16)), b"\xff\xff\xff\xff\x0f"))
    case("dwarf-typedef-refers-to-itself", "any", typedef_self_loop)
    case("dwarf-line-length-huge", "any", lambda e: e.put(e.at(".debug_line", 0), "I", 0x7FFFFFF0))
    case("dwarf-line-length-0", "any", lambda e: e.put(e.at(".debug_line", 0), "I", 0))
    for v in (0, 1, 5):
        case("dwarf-line-version-%d" % v, "any", lambda e, v=v: e.put(e.at(".debug_line", 4), "H", v))
    case("dwarf-line-header-length-huge", "any", lambda e: e.put(e.at(".debug_line", 6), "I", 0x7FFFFFF0))
    case("dwarf-line-range-0", "any", lambda e: e.data.__setitem__(e.at(".debug_line", 14), 0))
    case("dwarf-line-opcode-base-0", "any", lambda e: e.data.__setitem__(e.at(".debug_line", 15), 0))
    case("dwarf-line-min-inst-0", "any", lambda e: e.data.__setitem__(e.at(".debug_line", 10), 0))
    case("dwarf-line-program-all-ff", "any",
         lambda e: e.data.__setitem__(slice(e.at(".debug_line", 40), e.at(".debug_line", e.section(".debug_line")["size"])),
                                      b"\xff" * (e.section(".debug_line")["size"] - 40)))
    case("dwarf-line-program-all-00", "any",
         lambda e: e.data.__setitem__(slice(e.at(".debug_line", 40), e.at(".debug_line", e.section(".debug_line")["size"])),
                                      b"\x00" * (e.section(".debug_line")["size"] - 40)))
    case("dwarf-loc-all-ff", "any",
         lambda e: e.data.__setitem__(slice(e.at(".debug_loc", 0), e.at(".debug_loc", e.section(".debug_loc")["size"])),
                                      b"\xff" * e.section(".debug_loc")["size"]))
    case("dwarf-loc-expression-length-huge", "any",
         lambda e: e.put(e.at(".debug_loc", 8), "H", 0xFFFF))
    case("dwarf-strings-unterminated", "any",
         lambda e: e.data.__setitem__(slice(e.at(".debug_str", 0), e.at(".debug_str", e.section(".debug_str")["size"])),
                                      b"A" * e.section(".debug_str")["size"]))
    return cases


def object_cases(path):
    base = open(path, "rb").read()
    cases = []
    for name in (".rel.debug_info", ".rel.debug_line"):
        elf = Elf32(base)
        sec = elf.section(name)
        for i in range(sec["size"] // 8):
            elf.put(sec["offset"] + 8 * i, "I", 0x7FFFFFF0)
        cases.append(("obj-%s-offsets-beyond-section" % name[1:], "any", bytes(elf.data)))
        elf = Elf32(base)
        for i in range(sec["size"] // 8):
            info = struct.unpack_from(elf.e + "I", elf.data, sec["offset"] + 8 * i + 4)[0]
            elf.put(sec["offset"] + 8 * i + 4, "I", (0xFFFFFF << 8) | (info & 0xFF))
        cases.append(("obj-%s-symbols-out-of-range" % name[1:], "any", bytes(elf.data)))
    elf = Elf32(base)
    elf.set_shdr(".rel.debug_info", "entsize", 0)
    cases.append(("obj-rel-debug_info-entsize-0", "any", bytes(elf.data)))
    return cases


def hex_cases(path):
    text = open(path, "rb").read()
    lines = text.splitlines(keepends=True)
    first_data = next(i for i, ln in enumerate(lines) if ln[7:9] == b"00")
    cases = []

    def with_line(i, new):
        return b"".join(lines[:i] + [new] + lines[i + 1:])

    bad_sum = bytearray(lines[first_data])
    bad_sum[-4:-2] = b"00" if bad_sum[-4:-2] != b"00" else b"11"
    cases.append(("hex-checksum-error", "bad", with_line(first_data, bytes(bad_sum))))
    cases.append(("hex-bad-character", "bad", with_line(first_data, lines[first_data][:11] + b"G" + lines[first_data][12:])))
    cases.append(("hex-record-type-7", "bad", with_line(first_data, lines[first_data][:7] + b"07" + lines[first_data][9:])))
    cases.append(("hex-record-length-beyond-line", "bad", with_line(first_data, b":FF" + lines[first_data][3:])))
    cases.append(("hex-truncated-record", "any", text[: len(lines[0]) + 20]))
    cases.append(("hex-truncated-mid-file", "any", text[: len(text) // 2]))
    cases.append(("hex-300-bad-records", "bad", b":0000000FF\n" * 300 + b":00000001FF\n"))
    cases.append(("hex-garbage-after-colon", "bad", b":" + b"\xff" * 64))
    cases.append(("hex-no-end-record", "any", b"".join(ln for ln in lines if ln[7:9] != b"01")))
    return cases


def other_cases():
    hdr = bytearray(64)
    hdr[0:4] = b"bFLT"
    struct.pack_into(">I", hdr, 4, 4)
    cases = [
        ("bflt-valid-header", "any", bytes(hdr)),
        ("bflt-version-5", "bad", bytes(hdr[:4]) + struct.pack(">I", 5) + bytes(hdr[8:])),
        ("bflt-flags-gzip", "bad", bytes(hdr[:36]) + struct.pack(">I", 4) + bytes(hdr[40:])),
        ("bflt-bad-magic", "bad", b"bXLT" + bytes(hdr[4:])),
        ("bflt-truncated-header", "bad", bytes(hdr[:20])),
        ("empty-file", "bad", b""),
        ("four-bytes-elf-magic", "bad", b"\x7fELF"),
        ("unknown-format-p", "bad", b"p" * 64),
        ("elf-magic-then-zeros", "bad", b"\x7fELF" + bytes(100)),
        ("elf-magic-then-ff", "bad", b"\x7fELF" + b"\xff" * 100),
    ]
    return cases


def make_cases(fixtures):
    return (elf_cases(os.path.join(fixtures, "arm-gcc-c-dw4-O1.elf"))
            + [("be-" + n, k, d) for n, k, d in elf_cases(os.path.join(fixtures, "mips-gcc-c-dw4-O1-micromips.elf"))
               if n.startswith("dwarf-line") or n.startswith("elf-sh")]
            + object_cases(os.path.join(fixtures, "arm-gcc-c-dw4-O0-main.o"))
            + hex_cases(os.path.join(fixtures, "arm-gcc-c-dw4-O0.hex"))
            + other_cases())


def run_case(zvtool, path, args):
    try:
        p = subprocess.run([zvtool, "sdb"] + args[:1] + [path] + args[1:], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=10)
    except subprocess.TimeoutExpired:
        return None, "", "hang (no end within 10 s)"
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zvtool", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--keep")
    ap.add_argument("--write", help="only write the cases into this folder (fuzzer seeds)")
    args = ap.parse_args()
    cases = make_cases(args.fixtures)
    if args.write:
        for name, _, data in cases:
            with open(os.path.join(args.write, name), "wb") as f:
                f.write(data)
        return 0
    if args.list:
        for name, kind, data in cases:
            print("%-50s %-4s %7d bytes" % (name, kind, len(data)))
        return 0
    help_text = subprocess.run([args.zvtool, "--help"], stdout=subprocess.PIPE).stdout.decode()
    if "zvtool sdb" not in help_text:
        print("zvtool has no sdb command yet")
        return SKIP
    folder = args.keep or tempfile.mkdtemp(prefix="zv-corrupt-")
    os.makedirs(folder, exist_ok=True)
    jobs = []
    for name, kind, data in cases:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        # Every command loads the whole file the same way; two cover loading and lookups.
        for cmd in (["lines"], ["at", "8000100", "0"]):
            jobs.append((name, kind, path, cmd))

    def judge(job):
        name, kind, path, cmd = job
        rc, out, err = run_case(args.zvtool, path, cmd)
        what = "%s (%s): zvtool sdb %s" % (name, kind, " ".join(cmd))
        if rc is None:
            return "%s: %s" % (what, err)
        if rc < 0 or rc >= 128:
            return "%s: killed by signal %d; stderr: %s" % (what, -rc if rc < 0 else rc - 128, err.strip()[-300:])
        if any(w in err for w in ("runtime error", "AddressSanitizer", "Assertion", "assert")):
            return "%s: sanitizer or assertion report: %s" % (what, err.strip()[-300:])
        if kind == "bad" and rc == 0:
            return "%s: exit 0 on an unusable file" % what
        lines = [ln for ln in err.splitlines() if ln.strip()]
        if rc != 0 and len(lines) != 1:
            return "%s: exit %d with %d lines on stderr (one expected): %r" % (what, rc, len(lines), err[-300:])
        return None

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=4) as pool:
        failures = [f for f in pool.map(judge, jobs) if f]
    if not args.keep:
        for name, _, _ in cases:
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)
    for f in failures:
        print(f)
    print("%d passed, %d failed" % (len(cases) - len({f.split(" ")[0] for f in failures}),
                                     len({f.split(" ")[0] for f in failures})))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
