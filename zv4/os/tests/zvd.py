#!/usr/bin/env python3
"""An independent reader of Zv4 crash dumps (*.zvd), for the tests: prints the file's
CPU registers, SDI+ registers, memory sections and the 32-bit words asked for as JSON.

  zvd.py DUMP [--words ADDRESS ...] [--bytes ADDRESS LENGTH]

File: "ZVDM", version (uint32); then sections {Size, Type, Space, Address} (uint32 each,
little-endian) with Size - 16 data bytes: type 1 CPU registers (word n = register n),
type 2 SDI+ {id, value} pairs, type 3 memory at Space:Address."""
import argparse
import json
import struct
import sys


def parse(data):
    if data[:4] != b"ZVDM":
        raise ValueError("not a crash dump")
    version = struct.unpack_from("<I", data, 4)[0]
    cpu, sdi, memory = None, None, []
    at = 8
    while len(data) - at > 16:
        size, kind, space, address = struct.unpack_from("<IIII", data, at)
        if size < 16 or at + size > len(data):
            raise ValueError("damaged section at offset 0x%x" % at)
        body = data[at + 16:at + size]
        if kind == 1:
            cpu = list(struct.unpack("<%dI" % (len(body) // 4), body[:len(body) // 4 * 4]))
        elif kind == 2:
            sdi = {i: v for i, v in struct.iter_unpack("<II", body[:len(body) // 8 * 8])}
        elif kind == 3:
            memory.append((space, address, body))
        at += size
    return version, cpu, sdi, memory


def read(memory, address, length):
    out = bytearray()
    for i in range(length):
        a = address + i
        found = None
        for space, start, body in memory:  # later sections for a place win
            if space == 1 and start <= a < start + len(body):
                found = body[a - start]
        if found is None:
            return None
        out.append(found)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dump")
    ap.add_argument("--words", nargs="*", default=[])
    ap.add_argument("--bytes", nargs=2)
    args = ap.parse_args()
    with open(args.dump, "rb") as f:
        version, cpu, sdi, memory = parse(f.read())
    result = {
        "version": version,
        "registers": cpu or [],
        "sdi": {str(k): v for k, v in (sdi or {}).items()},
        "sections": [{"space": s, "address": a, "size": len(b)} for s, a, b in memory],
        "words": {},
    }
    for text in args.words:
        address = int(text, 0)
        b = read(memory, address, 4)
        result["words"][text] = None if b is None else struct.unpack("<I", b)[0]
    if args.bytes:
        b = read(memory, int(args.bytes[0], 0), int(args.bytes[1], 0))
        result["bytes"] = None if b is None else b.hex()
    json.dump(result, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
