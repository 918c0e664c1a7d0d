#!/usr/bin/env bash
# run_bench.sh refuses a work folder that another user could have prepared, and writes
# nothing through the links such a folder holds; without a work folder it works in a
# fresh one of its own and removes it.
#   work_folder_test.sh RUN_BENCH
set -u
bench=$1
t=$(mktemp -d)
trap 'chmod -R u+rwx "$t" 2> /dev/null; rm -rf -- "$t"' EXIT
failures=0
check() {  # condition text, then the test command
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# What an attacker's links point at: files that exist, and names that do not yet.
mkdir -m 0700 "$t/victim"
echo "precious" > "$t/victim/file"
echo "not an ELF" > "$t/victim/firmware.elf"
plant() {  # folder: links named like every file the bench writes
  for name in addrs.txt time.txt err.txt fw.h fw.ld main.c unit000.c; do
    ln -s "$t/victim/$name" "$1/$name"
  done
  ln -s "$t/victim/firmware.elf" "$1/firmware.elf"  # so that no firmware is generated
  ln -sf "$t/victim/file" "$1/time.txt"
}
untouched() {
  [ "$(cat "$t/victim/file")" = precious ] && [ "$(cat "$t/victim/firmware.elf")" = "not an ELF" ] &&
    [ "$(ls "$t/victim" | tr '\n' ' ')" = "file firmware.elf " ]
}
# Build folders: one without the programs (a bench that gets past the work folder stops
# there) and one whose programs do nothing (a bench that takes the folder writes into it
# and stops at the first outside tool, which cannot read the file).
mkdir -p "$t/build" "$t/stubs/bin" "$t/stubs/tests"
printf '#!/bin/sh\nexit 0\n' > "$t/stubs/bin/zvtool"; printf '#!/bin/sh\nexit 0\n' > "$t/stubs/tests/bench_sdb"; chmod +x "$t/stubs/bin/zvtool" "$t/stubs/tests/bench_sdb"
run() {  # expected text of the message, arguments...
  local want=$1; shift
  out=$(bash "$bench" "$t/stubs" "$@" 2>&1)
  rc=$?
  [ $rc -ne 0 ] && grep -q -- "$want" <<< "$out" || { echo "  rc $rc: $out"; return 1; }
}

# a folder of the attacker's making: group and others may write (not 0700), full of links
mkdir -m 0777 "$t/open"
plant "$t/open"
check "a folder not of mode 0700 is refused" run "not 0700 (refused)" "$t/open"
check "nothing was written through its links" untouched

# a link to a folder that looks right
mkdir -m 0700 "$t/real"
ln -s "$t/real" "$t/link"
check "a linked work folder is refused" run "symbolic link (refused)" "$t/link"
check "a linked work folder given with a trailing /. is refused" run "refused" "$t/link/."
check "a folder under a linked folder is refused" run "refused" "$t/link/sub"
check "nothing was made in the linked folder" test -z "$(ls -A "$t/real")"

# a folder that another user owns (needs the right to give a folder away)
if [ "$(id -u)" = 0 ]; then
  mkdir -m 0700 "$t/theirs"
  chown 65534 "$t/theirs"
  check "another user's folder is refused" run "not yours (refused)" "$t/theirs"
fi

# the user's own 0700 folder is taken: the bench works in it
mkdir -m 0700 "$t/own"
echo "not an ELF" > "$t/own/firmware.elf"
out=$(bash "$bench" "$t/stubs" "$t/own" 2>&1)
check "the user's own 0700 folder is accepted" test -z "$(grep refused <<< "$out")"
check "  and the bench works in it" test -s "$t/own/addrs.txt"

# no work folder: the fixed folder of older runs is not used, and the fresh one is removed
mkdir -m 0755 "$t/tmp" "$t/tmp/sdb-bench"
plant "$t/tmp/sdb-bench"
out=$(TMPDIR=$t/tmp bash "$bench" "$t/build" 2>&1)
check "without a work folder the bench stops at the missing build" grep -q "is missing" <<< "$out"
check "nothing was written through the old folder's links" untouched
check "the fresh work folder was removed" test "$(ls "$t/tmp")" = sdb-bench

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures != 0))
