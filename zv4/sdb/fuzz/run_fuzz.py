#!/usr/bin/env python3
"""Runs the symbol-database fuzzer for a fixed number of inputs from a fixed random seed, so
that a run is the same every time: first every seed (the fixtures and the corrupt-file
table, the UBROF files of the seed writer) once, then new inputs up to the number. Fails on any crash,
sanitizer report, leak or time-out that libFuzzer reports; the offending input is kept in
the working folder (crash-*, timeout-*, leak-*) and named in the output."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fuzzer", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--corrupt", required=True)
    ap.add_argument("--runs", type=int, required=True,
                    help="inputs to run (the seeds among them), from a fixed random seed")
    ap.add_argument("--ubrof-seeds", help="program that writes the UBROF seed files into a folder")
    ap.add_argument("--only-ubrof", action="store_true", help="seeds: the UBROF files alone")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="sdb-fuzz-")
    seeds = os.path.join(work, "seeds")
    corpus = os.path.join(work, "corpus")
    os.makedirs(seeds)
    os.makedirs(corpus)
    if not args.only_ubrof:
        for f in glob.glob(os.path.join(args.fixtures, "*")):
            if f.endswith((".elf", ".o", ".hex", ".bin")):
                shutil.copy(f, seeds)
        subprocess.run([sys.executable, args.corrupt, "--zvtool", "unused", "--fixtures", args.fixtures,
                        "--write", seeds], check=True)
    if args.ubrof_seeds:
        subprocess.run([args.ubrof_seeds, seeds], check=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    # Inputs stay near the size of the largest seed (about 23 KB): each input is one load,
    # and larger ones only slow the runs down.
    cmd = [args.fuzzer, "-runs=%d" % args.runs, "-seed=1", "-timeout=10", "-rss_limit_mb=2048",
           "-max_len=24576", "-artifact_prefix=" + work + "/", corpus, seeds]
    print(" ".join(cmd), flush=True)
    p = subprocess.run(cmd, env=env)
    artifacts = glob.glob(os.path.join(work, "crash-*")) + glob.glob(os.path.join(work, "timeout-*")) + \
        glob.glob(os.path.join(work, "leak-*")) + glob.glob(os.path.join(work, "oom-*"))
    if p.returncode != 0 or artifacts:
        print("fuzzer failed (%d); inputs kept: %s" % (p.returncode, ", ".join(artifacts) or "none"))
        return 1
    shutil.rmtree(work)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
