#!/usr/bin/env python3
"""Every machine of scripts/session, headless against a build: the session must end with
status 0, every process it started (pvsim, QEMU, Zv4) must be gone, and its printed session
must hold the lines of its family's windows, in order.

  session_machines.py BUILD MACHINE     one machine's headless demo
  session_machines.py BUILD --list      --list and an unknown name (exit status 2)
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SESSION = os.path.join(ROOT, "scripts", "session")
MACHINES = ["lm3s6965evb", "microbit", "sc14441", "sc14452", "sc14480", "lmx5100", "cr16c",
            "da1469x", "da14xxx", "cy4xxx", "mips", "xtensa", "arm7", "arm9"]

HEX = r"[0-9A-F]{8}"
CORTEX = [r"\n>\.target\nConnected over SWD to an? [^\n]*; the CPU (runs|is halted)\.\n",
          r"\n>\.windows\n\[Cortex-M\]\n  PC : " + HEX]
SDI_CHIP = [r"\n>\.windows\n\[[^\]\n]+\]\n",
            r"\n>8c\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]*[Cc]lock[^\]\n]*\]\n  \S",
            r"\n>8r\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]*[Pp]ort[^\]\n]*\]\n  \S",
            r"\n>!sdi\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]*SDI[^\]\n]*\]\n  \S"]
# What each machine's session must print, in this order (regular expressions).
EXPECTED = {
    "lm3s6965evb": [r"QEMU \(lm3s6965evb\) runs \S+/sample\.elf behind the virtual probe"] + CORTEX,
    "microbit": [r"QEMU \(microbit\) starts with blank flash behind the virtual probe in \S+; Zv4 loads",
                 r"\nErasing \([0-9.]+ sec\)\nWriting \([0-9.]+ sec, \d+ bytes, \d+ kbps\)\nVerifying"] + CORTEX,
    "sc14441": [r"sc14441: SC14441 \(CR16C\+ over SDI\+\)"] + SDI_CHIP,
    "sc14452": [r"sc14452: SC14452 \(CR16C\+ over SDI\+\)"] + SDI_CHIP,
    "sc14480": [r"sc14480: SC14480 \(CR16C\+ over SDI\+\)"] + SDI_CHIP,
    "lmx5100": [r"lmx5100: LMX5100", r"\n>\.windows\n\[[^\]\n]+\]\n", r"\n>xp\n[^>]*[Pp]rotect",
                r"\n>!sdi\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]*SDI[^\]\n]*\]\n  \S"],
    "cr16c": [r"cr16c: CR16C core over SDI\+", r"\n>\.windows\n\[[^\]\n]+\]\n",
              r"\n>!sdi\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]*SDI[^\]\n]*\]\n  \S",
              r"\n>!sdib\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]+\]\n  \S"],
    "mips": [r"mips: MIPS M14Kc over EJTAG", r"\n>\.windows\n\[[^\]\n]+\]\n",
             r"\n>mcp0\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]*CP0[^\]\n]*\]\n  \S",
             r"\n>mtlb\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]*TLB[^\]\n]*\]\n  \S"],
    "xtensa": [r"xtensa: Xtensa core", r"\n>\.windows\n\[[^\]\n]+\]\n",
               r"\n>xtsr\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]+\]\n  \S",
               r"\n>xtwr\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]+\]\n  \S"],
    "arm7": [r"arm7: ARM7TDMI over EmbeddedICE", r"\n>\.windows\n\[[^\]\n]+\]\n",
             r"\n>!eice\n(?:[^\n]*\n)*?>\.shown\n\[EmbeddedICE\]\n  \S"],
    "arm9": [r"arm9: ARM926 over EmbeddedICE", r"\n>\.windows\n\[[^\]\n]+\]\n",
             r"\n>!eice\n(?:[^\n]*\n)*?>\.shown\n\[EmbeddedICE\]\n  \S"],
}
DA = [r"\n>\.target\nConnected over SWD to ", r"\n>\.windows\n\[Cortex-M\]\n  PC : " + HEX,
      r"\n>8c\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]+\]\n  \S",
      r"\n>8r\n(?:[^\n]*\n)*?>\.shown\n\[[^\]\n]+\]\n  \S"]
EXPECTED["da1469x"] = [r"da1469x: DA1469x"] + DA
EXPECTED["da14xxx"] = [r"da14xxx: DA14xxx"] + DA
EXPECTED["cy4xxx"] = [r"cy4xxx: CY4xxx"] + DA


def missing_in_order(text, patterns):
    at = 0
    for p in patterns:
        m = re.compile(p).search(text, at)
        if not m:
            return p
        at = m.end()
    return None


def children(pid):
    """Every process below pid (by /proc), recursively."""
    found, todo = set(), [pid]
    while todo:
        parent = todo.pop()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent and int(entry) not in found:
                found.add(int(entry))
                todo.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def session_env(build, machine, folder):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(ZV_BUILD_DIR=build, ZV_DEMO_MACHINE=machine, ZV_DEMO_DIR=os.path.join(folder, "session"),
               TMPDIR=folder, QT_QPA_PLATFORM="offscreen")
    return env


def check_list(build):
    with tempfile.TemporaryDirectory() as folder:
        listed = subprocess.run([SESSION, "--list"], env=session_env(build, "", folder),
                                capture_output=True, text=True, timeout=60)
        names = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
        if listed.returncode != 0 or names != MACHINES:
            print(f"--list: status {listed.returncode}, names {names}\n{listed.stderr}")
            return 1
        unknown = subprocess.run([SESSION], env=session_env(build, "pdp11", folder),
                                 capture_output=True, text=True, timeout=60)
        if unknown.returncode != 2 or "unknown machine \"pdp11\"" not in unknown.stderr or \
                [l.split()[0] for l in unknown.stderr.splitlines()[1:] if l.strip()] != MACHINES:
            print(f"unknown machine: status {unknown.returncode}\n{unknown.stdout}{unknown.stderr}")
            return 1
    print("--list names every machine; an unknown one gets the list and status 2")
    return 0


def check_machine(build, machine):
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.Popen([SESSION], env=session_env(build, machine, folder),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        started = set()
        deadline = time.monotonic() + 150
        while run.poll() is None and time.monotonic() < deadline:
            started |= children(run.pid)
            time.sleep(0.05)
        timed_out = run.poll() is None
        if timed_out:
            run.send_signal(signal.SIGTERM)  # the session ends Zv4 and pvsim by their ids
        try:
            out, _ = run.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            run.kill()
            out, _ = run.communicate()
        failures = []
        if timed_out:
            failures.append("the session did not end within 150 s")
        if run.returncode != 0:
            failures.append(f"the session ended with status {run.returncode}")
        left = sorted(p for p in started if alive(p))
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if left:
            failures.append(f"processes left running (ended now): {left}")
        missing = missing_in_order(out, EXPECTED[machine])
        if missing:
            failures.append(f"not printed (in order): {missing}")
        print(out)
        for f in failures:
            print(f"FAILED: {machine}: {f}")
        return 1 if failures else 0


def main(argv):
    if len(argv) != 2 or (argv[1] not in MACHINES and argv[1] != "--list"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(argv[0])
    return check_list(build) if argv[1] == "--list" else check_machine(build, argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
