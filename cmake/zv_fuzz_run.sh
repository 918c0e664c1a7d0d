#!/bin/sh
# zv_fuzz_run.sh WORK FUZZER ARGS...
# Runs a libFuzzer program with WORK/corpus, emptied first, as the folder it writes the inputs
# it finds into (libFuzzer's first corpus folder), followed by ARGS (options and seed
# folders). An empty start makes a run with a fixed -seed and -runs the same every time.
set -eu
work=$1
fuzzer=$2
shift 2
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
exec "$fuzzer" "$work/corpus" "$@"
