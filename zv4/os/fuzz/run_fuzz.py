#!/usr/bin/env python3
"""Runs the crash-dump fuzzer for a fixed number of inputs from a fixed random seed, so that a
run is the same every time: first the seeds once (a whole dump with
CPU, SDI+ and memory sections, and damaged ones: truncated, size 0, wrong magic, huge
sizes, short register sections), then new inputs up to the number. Fails on any
crash, sanitizer report, leak or time-out; the offending input is kept and named."""
import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def section(kind, space, address, data):
    return struct.pack("<IIII", 16 + len(data), kind, space, address) + data


def seeds():
    regs = b"".join(struct.pack("<I", 0x1000 + i) for i in range(21))
    sdi = b"".join(struct.pack("<II", i, 0xA000 + i) for i in range(4))
    ram = bytes(range(256)) * 20
    whole = b"ZVDM" + struct.pack("<I", 0x100) + section(1, 0, 0, regs) + section(2, 0, 0, sdi)
    whole += section(3, 1, 0x20000000, ram[:4096]) + section(3, 1, 0x20001000, ram[4096:5000])
    whole += section(3, 1, 0xFFFFFF00, ram[:256]) + section(3, 1, 0xE000E000, b"")
    yield "whole", whole
    yield "truncated", whole[:len(whole) - 100]
    yield "size0", b"ZVDM" + struct.pack("<I", 0x100) + struct.pack("<IIII", 0, 3, 1, 0) + b"\0" * 32
    yield "magic", b"ZVDX" + whole[4:]
    yield "huge", b"ZVDM" + struct.pack("<I", 0x100) + struct.pack("<IIII", 0xFFFFFFF0, 3, 1, 0) + b"\0" * 64
    yield "shortregs", b"ZVDM" + struct.pack("<I", 0x100) + section(1, 0, 0, regs[:10])
    yield "wrap", b"ZVDM" + struct.pack("<I", 0x100) + section(3, 1, 0xFFFFFFF8, ram[:64])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fuzzer", required=True)
    ap.add_argument("--runs", type=int, required=True,
                    help="inputs to run (the seeds among them), from a fixed random seed")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="zvd-fuzz-")
    seed_dir = os.path.join(work, "seeds")
    corpus = os.path.join(work, "corpus")
    os.makedirs(seed_dir)
    os.makedirs(corpus)
    for name, data in seeds():
        with open(os.path.join(seed_dir, name + ".zvd"), "wb") as f:
            f.write(data)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    cmd = [args.fuzzer, "-runs=%d" % args.runs, "-seed=1", "-timeout=10", "-rss_limit_mb=2048",
           "-max_len=16384", "-artifact_prefix=" + work + "/", corpus, seed_dir]
    print(" ".join(cmd), flush=True)
    p = subprocess.run(cmd, env=env)
    artifacts = [f for pattern in ("crash-*", "timeout-*", "leak-*", "oom-*")
                 for f in glob.glob(os.path.join(work, pattern))]
    if p.returncode != 0 or artifacts:
        print("fuzzer failed (%d); inputs kept: %s" % (p.returncode, ", ".join(artifacts) or "none"))
        return 1
    shutil.rmtree(work)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
