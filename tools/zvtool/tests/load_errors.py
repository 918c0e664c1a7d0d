#!/usr/bin/env python3
"""A table of files that cannot be loaded, run through zvtool: the exit code and the one
line on stderr, word for word (with the line numbers of an Intel HEX file); files whose
image "zvtool sdb bin" refuses to write, as the load refuses them. What is no file to read (a
folder, a pipe, a socket, a device, an empty file) is refused in the same words by every
command that reads one ("zvtool sdb" and "zvtool crc32"), and never waited on.

  load_errors.py --zvtool PATH --fixtures DIR
"""

import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile

SKIP = 77


def hex_record(address, rtype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
    return ":%s%02X\n" % (body.hex().upper(), -sum(body) & 0xFF)


def patched_section(elf, name, field, value):
    """The ELF file with one word (at byte Field of its header) of one section replaced
    (little-endian ELF32)."""
    out = bytearray(elf)
    shoff, = struct.unpack_from("<I", elf, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 46)
    names = struct.unpack_from("<I", elf, shoff + shstrndx * shentsize + 16)[0]
    for i in range(shnum):
        header = shoff + i * shentsize
        at = names + struct.unpack_from("<I", elf, header)[0]
        if elf[at:elf.index(b"\0", at)] == name:
            struct.pack_into("<I", out, header + field, value)
            return bytes(out)
    raise KeyError(name)


def moved_section(elf, name, address):
    """The ELF file with the address of one section replaced."""
    return patched_section(elf, name, 12, address)


def section_type(elf, name, sh_type):
    """The ELF file with the type of one section replaced."""
    return patched_section(elf, name, 4, sh_type)


def moved_load_address(elf, index, address):
    """The ELF file with the load (physical) address of program header Index replaced."""
    out = bytearray(elf)
    phoff, = struct.unpack_from("<I", elf, 28)
    phentsize, = struct.unpack_from("<H", elf, 42)
    struct.pack_into("<I", out, phoff + index * phentsize + 12, address)
    return bytes(out)


def cases(fixtures):
    elf = open(os.path.join(fixtures, "arm-gcc-c-dw4-O1.elf"), "rb").read()
    good = hex_record(0x0010, 0, b"\xde\xad\xbe\xef")
    end = hex_record(0, 1, b"")
    upper = hex_record(0, 4, b"\xff\xff")  # addresses from 0xFFFF0000
    # (name, contents, None for a folder or "fifo" for a FIFO, exit code, the line on stderr after "cannot read NAME: ")
    return [
        ("truncated.elf", elf[:len(elf) // 2], 1, "Section headers lie outside the file"),
        ("header-only.elf", elf[:52], 1, "Program headers lie outside the file; Section headers lie outside the file"),
        ("short.elf", elf[:40], 1, "File too short for an ELF header"),
        ("four-bytes.elf", elf[:4], 1, "Unknown file format."),
        ("empty.elf", b"", 1, "File is empty"),
        ("folder.elf", None, 1, "Path is a folder"),
        ("crosses-4gib.elf", moved_section(elf, b".text", 0xFFFFFF00), 1,
         "Section .text crosses the 4 GiB address limit"),
        ("fifo.elf", "fifo", 1, "Not a regular file"),
        ("crosses-4gib.hex", (upper + hex_record(0xFFFE, 0, b"\x01\x02\x03\x04") + end).encode(), 1,
         "Record crosses the 4 GiB address limit in line 2; 1 error(s) in Intel HEX file"),
        ("junk-line.hex", (good + "this is not a record\n" + good + end).encode(), 1,
         "Invalid character 0x74 in line 2; 1 error(s) in Intel HEX file"),
        ("bad-digit.hex", (good + good.replace("DEAD", "DXAD") + good + ":0400\n" + end).encode(), 1,
         "Invalid character 0x58 in line 2; Incomplete record in line 4; 2 error(s) in Intel HEX file"),
        ("long-count.hex", (good + ":FF" + good[3:] + good + hex_record(0, 7, b"") + end).encode(), 1,
         "Incomplete record in line 2; Invalid type 0x7 in line 4; 2 error(s) in Intel HEX file"),
        # Cut at a line boundary: whole records, but not the whole file.
        ("no-end.hex", (good + hex_record(0x0014, 0, b"\x01\x02")).encode(), 1,
         "No end record (:00000001FF) after line 2: the file is not whole; 1 error(s) in Intel HEX file"),
        # Code the section table says the file does not hold, where its segment carries bytes.
        ("nobits-text.elf", section_type(elf, b".text", 8), 1,
         "Section .text (0x318 bytes at 0x8000020) is code the file does not hold (SHT_NOBITS), in segment 0"),
    ]


def bin_cases(fixtures):
    """Files whose image "zvtool sdb bin" refuses: (name, contents, the line after "cannot write OUT: ")."""
    elf = open(os.path.join(fixtures, "arm-gcc-c-dw4-O1.elf"), "rb").read()
    # The load image of .data (segment 1) moved onto the code, as a linker script's slip has it.
    return [
        ("overlap.elf", moved_load_address(elf, 1, 0x08000100), "the bytes at 08000100..08000127 are given twice"),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zvtool", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    help_text = subprocess.run([args.zvtool, "--help"], stdout=subprocess.PIPE).stdout.decode()
    if "zvtool sdb" not in help_text:
        print("zvtool has no sdb command yet")
        return SKIP
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zv-load-errors-") as folder:
        for name, data, want_rc, want in cases(args.fixtures):
            path = os.path.join(folder, name)
            if data is None:
                os.mkdir(path)
            elif data == "fifo":
                os.mkfifo(path)  # zvtool must not wait for a writer
            else:
                with open(path, "wb") as f:
                    f.write(data)
            try:
                p = subprocess.run([args.zvtool, "sdb", "code", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=10)  # the child is killed by its id on a time-out
            except subprocess.TimeoutExpired:
                failures += 1
                print("%s: zvtool did not end" % name)
                continue
            err = p.stderr.decode("utf-8", "replace")
            want_err = "zvtool: cannot read %s: %s\n" % (path, want)
            if p.returncode != want_rc or err != want_err:
                failures += 1
                print("%s: exit %d, stderr %r\n  wanted exit %d, stderr %r" % (name, p.returncode, err, want_rc, want_err))
        # The kinds of name that are no file to read, through each command that reads one.
        sock = os.path.join(folder, "socket.elf")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(sock)
        kinds = [(os.path.join(folder, "folder.elf"), "Path is a folder"),
                 (os.path.join(folder, "fifo.elf"), "Not a regular file"),
                 (sock, "Not a regular file"),
                 ("/dev/null", "Not a regular file"),
                 (os.path.join(folder, "empty.elf"), "File is empty")]
        for path, want in kinds:
            for command in (["sdb", "code"], ["crc32"]):
                try:
                    p = subprocess.run([args.zvtool] + command + [path], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=10)
                except subprocess.TimeoutExpired:
                    failures += 1
                    print("%s %s: zvtool did not end" % (" ".join(command), path))
                    continue
                err = p.stderr.decode("utf-8", "replace")
                want_err = "zvtool: cannot read %s: %s\n" % (path, want)
                if p.returncode != 1 or err != want_err or p.stdout:
                    failures += 1
                    print("%s %s: exit %d, stderr %r\n  wanted exit 1, stderr %r" %
                          (" ".join(command), path, p.returncode, err, want_err))
        listener.close()
        for name, data, want in bin_cases(args.fixtures):
            path = os.path.join(folder, name)
            out = os.path.join(folder, name + ".bin")
            with open(path, "wb") as f:
                f.write(data)
            p = subprocess.run([args.zvtool, "sdb", "bin", path, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=10)
            err = p.stderr.decode("utf-8", "replace")
            want_err = "zvtool: cannot write %s: %s: %s\n" % (out, path, want)
            if p.returncode != 1 or err != want_err or os.path.exists(out):
                failures += 1
                print("%s: exit %d, stderr %r, image written: %s\n  wanted exit 1, stderr %r, no image" %
                      (name, p.returncode, err, os.path.exists(out), want_err))
    print("%d cases, %d failed" % (len(cases(args.fixtures)) + 10 + len(bin_cases(args.fixtures)), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
