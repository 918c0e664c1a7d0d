#!/usr/bin/env python3
"""Every machine of scripts/session, headless against a build: the session must end with
status 0, every process it started (pvsim, QEMU, Zv4) must be gone, and its printed session
must hold the lines of its family's windows, in order.

  session_machines.py BUILD MACHINE     one machine's headless demo
  session_machines.py BUILD --list      --list and an unknown name (exit status 2)
  session_machines.py BUILD --restart   the suite's plug-ins in reach, and a session that
                                        keeps its probe through Zv4's Restart
  session_machines.py BUILD --folders   the session's folder is the user's alone: one that is
                                        not (a link in any spelling, a folder above it that
                                        others may write or that is another user's), or that
                                        holds links where the session writes, is refused in
                                        one line and nothing is written; one made is 0700;
                                        files are written as new files, inside the folder
                                        that was judged, and the preferences start fresh
  session_machines.py BUILD --reload MACHINE
                                        the load again after line steps, then a breakpoint,
                                        a reset and the run to it: the windows there, the
                                        next line step and the run on (RELOAD's machines)
  session_machines.py BUILD --ids       what is left running is ended by process, never by
                                        an id another process has taken since
"""
import os
import re
import shutil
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


def shown(command, title, row):
    """A command, then ".shown" printing the window it opened: its title and a first row."""
    return r"\n>" + re.escape(command) + r"\n(?:[^>\n][^\n]*\n)*>\.shown\n\[" + title + r"\]\n  " + row


def registers(title, row):
    return r"\n>g-\nStopping CPU\.\n>\.windows\n\[" + title + r"\]\n  " + row


SDI = shown("!sdi", "SDI\\+ Registers", r"DGSR: [0-9A-F]{8}\n  DGCR: ")
CR16_SAMPLES = os.path.join(ROOT, "firmware", "sample", "cr16c")


def symbols(elf, prefix=""):
    """The functions and variables of a sample as readelf reads them (an outside reader),
    without the compiler's prefix of their names."""
    listing = subprocess.run(["readelf", "-sW", elf], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 8 and fields[3] in ("FUNC", "OBJECT") and fields[7].startswith(prefix):
            found[fields[7][len(prefix):]] = int(fields[1], 16)
    return found


def image_bytes(elf):
    """The bytes of an image's loadable segments as readelf reads them (an outside reader)."""
    listing = subprocess.run(["readelf", "-lW", elf], capture_output=True, text=True, check=True).stdout
    return sum(int(line.split()[4], 16) for line in listing.splitlines() if line.split()[:1] == ["LOAD"])


def elf_symbols(sample):
    return symbols(os.path.join(ROOT, "firmware", "sample", sample, "sample.elf"))


def line_rows(elf):
    """The line table as readelf decodes it (an outside reader): (address, line), by address."""
    listing = subprocess.run(["readelf", "--debug-dump=decodedline", elf], capture_output=True, text=True,
                             check=True).stdout
    rows = []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1].isdigit() and fields[2].startswith("0x"):
            rows.append((int(fields[2], 16), int(fields[1])))
    return sorted(rows)


def body_start(elf, function):
    """The first address of the line after a function's first line (its body, past the
    prologue), from the line table as readelf decodes it (an outside reader)."""
    rows = line_rows(elf)
    first = next(number for address, number in rows if address == function)
    return min(address for address, number in rows if number == first + 1 and address > function)


def accumulate_locals(total, value):
    """The Locals window at the stop in accumulate's body: its arguments as the caller gave them."""
    return r"\[Locals\]\n  total  [A-Z]+\(-?\d+\)  %08X\n  value  [A-Z]+\(-?\d+\)  %08X\n" % (total, value)


def stop_in_body(elf, function_name, function):
    """The demos' breakpoint on a function's body: the command, its echo and the address."""
    at = body_start(elf, function)
    return at, r"\n>b %s\+0x%X\nSet breakpoint at %X" % (function_name, at - function, at)


def at_breakpoint(sample, function, title, row, body=False):
    """A breakpoint on a function of the sample (on the first line of its body with body),
    the run to it, and the windows there."""
    at = elf_symbols(sample)[function]
    command = r"\n>b %s\nSet breakpoint at %X" % (function, at)
    if body:
        at, command = stop_in_body(os.path.join(ROOT, "firmware", "sample", sample, "sample.elf"), function, at)
    return [command, r"\n>g\nStarting CPU\.\nReached breakpoint at %X \(" % at,
            r"\n>\.windows\n\[%s\]\n  %s" % (title, row)]


def cr16_run(cpu, elf, boot=False):
    """The CR16C sample written into the target, verified, and run to its breakpoint on
    accumulate twice: the registers, the caller (from RA) and the watches at each stop.
    boot: the sample went into the flash the part boots from (erased, written whole,
    verified), and the first run is "r", the reset from which the part boots it."""
    sym = symbols(os.path.join(CR16_SAMPLES, elf), "_")
    written = r"%d bytes" % image_bytes(os.path.join(CR16_SAMPLES, elf)) if boot else r"\d+ bytes"
    at, set_breakpoint = stop_in_body(os.path.join(CR16_SAMPLES, elf), "accumulate", sym["accumulate"])
    watches = [r"\[Watch\]\n  g_counter  %08X  %%08X\n  g_state\.total  %08X  %%08X\n" %
               (sym["g_counter"], sym["g_state"]) % pair for pair in ((1, 0), (2, 3))]
    reached = r"Reached breakpoint at %X \(" % at
    there = [r"\n>\.windows\n\[%s\]\n  PC : %06X  " % (re.escape(cpu), at),
             r"\[Call Stack\]\n  %08X  accumulate\+0x%X\n  [0-9A-F]{8}  sample_step\+0x[0-9A-F]+\n" %
             (at, at - sym["accumulate"])]
    erased = r"\nErasing \([0-9.]+ sec\)" if boot else ""
    first = r">r\nCPU reset \(1 breakpoints loaded\)\.\n" + reached if boot else reached
    return ([r"\n  \d+/0x[0-9a-f]+ bytes code", erased + r"\nWriting \([0-9.]+ sec, " + written + r", (?:\d+|-) kbps\)\n"
             r"Verifying \([0-9.]+ sec\)\n", set_breakpoint + r"\n"] +
            [first, there[0], accumulate_locals(0, 1), there[1], watches[0], reached, there[0], accumulate_locals(3, 2),
             there[1], watches[1], r"\n>b-\nBreakpoints deleted"])


def ram_run(sample):
    """The Cortex-M RAM sample (m0ram, m33ram) loaded into the part's RAM (its one segment
    written whole and verified), started from its vector table and run to its breakpoint on
    accumulate twice: the registers, the call stack and the watches at each stop."""
    elf = os.path.join(ROOT, "firmware", "sample", sample, "sample.elf")
    sym = symbols(elf)
    function = sym["accumulate"] & ~1  # a Thumb function's symbol has its bit 0 set
    at, set_breakpoint = stop_in_body(elf, "accumulate", function)
    reached = r"Reached breakpoint at %X \(" % at
    watches = [r"\[Watch\]\n  g_counter  %08X  %%08X\n  g_state\.total  %08X  %%08X\n" %
               (sym["g_counter"], sym["g_state"]) % pair for pair in ((1, 0), (2, 3))]
    there = [r"\n>\.windows\n\[Cortex-M\]\n  PC : %08X  " % at,
             r"\[Call Stack\]\n  %08X  accumulate\+0x%X\n  [0-9A-F]{8}  sample_step\+0x[0-9A-F]+\n" %
             (at, at - function)]
    return ([r"\nWriting \([0-9.]+ sec, %d bytes, (?:\d+|-) kbps\)\nVerifying \([0-9.]+ sec\)\n" % image_bytes(elf),
             set_breakpoint + r"\n",
             r"\n>g Reset_Handler\nStarting CPU at %08X\.\n" % (sym["Reset_Handler"] & ~1) + reached,
             there[0], accumulate_locals(0, 1), there[1], watches[0], reached, there[0], accumulate_locals(3, 2),
             there[1], watches[1], r"\n>b-\nBreakpoints deleted"])


def arm_run():
    """The ARM sample run from its start to a breakpoint on the first line of accumulate's
    body: reported as that breakpoint, the register window there with R15 at it, and the
    Locals window with the first call's arguments (accumulate(0, 1)). Then a step into and
    a step over (ARM instructions of 4 bytes, no call among them): each ends on the next
    instruction, as the plug-in reads it from Zv4's register window, and the breakpoint list
    holds the demo's breakpoint alone (no temporary one of the steps is left)."""
    elf = os.path.join(ROOT, "firmware", "sample", "arm9", "sample.elf")
    function = elf_symbols("arm9")["accumulate"]
    at, set_breakpoint = stop_in_body(elf, "accumulate", function)
    return [set_breakpoint,
            r"\n>g 0x10000\nStarting CPU at 00010000\.\nReached breakpoint at %X \(" % at,
            r"\n>\.windows\n\[ARM\]\n(?:  [^\n]*\n){3}  R12 : %s  R13 : %s  R14 : %s  R15 : %08X\n" % (HEX, HEX, HEX, at),
            accumulate_locals(0, 1),
            r"\n>\.si\nStep into: PC %08X accumulate\+0x%X \(sample\.c:\d+\)" % (at + 4, at + 4 - function),
            r"\n>\.so\nStep over: PC %08X accumulate\+0x%X \(sample\.c:\d+\)" % (at + 8, at + 8 - function),
            r"\n>\.windows\n\[ARM\]\n(?:  [^\n]*\n){3}  R12 : %s  R13 : %s  R14 : %s  R15 : %08X\n" % (HEX, HEX, HEX, at + 8),
            r"\[Breakpoints\]\n  accumulate\+0x%X  code  sample\.c\n>b-\n" % (at - function)]


# What each machine's session must print, in this order (regular expressions).
EXPECTED = {
    "lm3s6965evb": [r"QEMU \(lm3s6965evb\) runs \S+/sample\.elf behind the virtual probe"] + CORTEX,
    "microbit": [r"QEMU \(microbit\) starts with blank flash behind the virtual probe in \S+; Zv4 loads",
                 r"\nErasing \([0-9.]+ sec\)\nWriting \([0-9.]+ sec, \d+ bytes, (?:\d+|-) kbps\)\nVerifying"] + CORTEX,
    "sc14441": [r"sc14441: SC14441 \(CR16C\+ over SDI\+, boots from SPI flash\)"] +
               cr16_run("CR16C+", "sample-spi.elf", boot=True) +
               [shown("8c", "SC14441 Clocks", r"FREEZE=[^\n]*\n  XTAL=10\.368 MHz\n"),
                shown("8r", "SC14441 Ports", r"PORT "), SDI],
    "sc14452": [r"sc14452: SC14452 \(CR16C\+ over SDI\+, boots from SPI flash\)"] +
               cr16_run("CR16C+", "sample-spi.elf", boot=True) +
               [shown("8c", "SC14452 Clocks", r"XTAL=10\.368 MHz\n"),
                shown("8r", "SC14452 Registers", r"PORT "), shown("!sdi", "SDI\\+ Registers", "")],
    "sc14480": [r"sc14480: SC14480 \(CR16C\+ over SDI\+, internal flash\)"] +
               cr16_run("CR16C+", "sample-sc14480.elf", boot=True) +
               [shown("8c", "SC14480 Clocks", r"FREEZE="), shown("8r", "SC14480 Ports", r"PORT "), SDI],
    "lmx5100": [r"lmx5100: LMX5100"] + cr16_run("CR16C", "sample-lmx510x.elf") +
               [r"\n>xp\nDetected chip:\n  LMX5100\nFlash protection word: [0-9A-F]{4}\n", SDI],
    "cr16c": [r"cr16c: CR16C\+ core over SDI\+"] + cr16_run("CR16C+", "sample.elf") + [SDI],
    "da1469x": [r"da1469x: DA1469x[^\n]*its Cortex-M33 core executing the sample in its RAM"] + ram_run("m33ram") + CORTEX + [shown("8c", "DA1469x Clocks", r"Primary clocks\n"),
                                                  shown("8r", "DA1469x Ports", r"P0\[0\] ")],
    "da14xxx": [r"da14xxx: DA14xxx[^\n]*its Cortex-M0 core executing the sample in its RAM"] + ram_run("m0ram") + CORTEX + [shown("8c", "DA14195 Clocks", r"Primary clocks\n"),
                                                  shown("8r", "DA14195 Ports", r"P0\[0\] ")],
    "cy4xxx": [r"cy4xxx: CY4xxx[^\n]*its Cortex-M0\+ core executing the sample in its 4 KB of SRAM"] + ram_run("m0ram") + [
               r"\n>\.target\nConnected over SWD to an ARM Cortex-M0\+ r\d+p\d+ \(CPUID [0-9A-F]{8}\)",
               r"\n>\.windows\n\[Cortex-M\]\n  PC : " + HEX],
    "mips": [r"mips: MIPS M14Kc over EJTAG"] + at_breakpoint("mips", "accumulate", "MIPS", r"SRS: " + HEX, body=True) +
            [shown("mcp0", "MIPS CP0", r"0:0  Index  " + HEX), shown("mtlb", "MIPS TLB", r"#  HI ")],
    "xtensa": [r"xtensa: Xtensa core"] + at_breakpoint("xtensa", "sample_step", "Xtensa", r"AR0 : " + HEX) +
              [shown("xtsr", "Xtensa Special Registers", r"0  LBEG  " + HEX),
               shown("xtwr", "Xtensa Windowed Registers", r"\d+\.\.\d+  " + HEX)],
    "arm7": [r"arm7: ARM7TDMI over EmbeddedICE", registers("ARM", r"R0  : " + HEX)] + arm_run() +
            [shown("!eice", "EmbeddedICE", r"00 Debug control\.: " + HEX)],
    # QEMU starts the core halted at the ELF entry with R0-R14 clear, as gdb shows them there.
    "arm9": [r"arm9: ARM926 over EmbeddedICE",
             registers("ARM", r"R0  : 00000000  R1  : 00000000  R2  : 00000000  R3  : 00000000\n"
                              r"(?:  [^\n]*\n){2}  R12 : 00000000  R13 : 00000000  R14 : 00000000  R15 : 00010000\n")] +
            arm_run() +
            [shown("!eice", "EmbeddedICE", r"00 Debug control\.: " + HEX)],
}


# The load again after line steps, as users met it on the SC14441: the program stopped in
# its middle after a few F8 line steps (here in accumulate, whose rows the windows show
# then), Ctrl+D and Alt+L load it again, a breakpoint on the first line of accumulate's
# body (b accumulate+0xC there), the run from a reset. At
# that stop the Locals and Call Stack windows show its rows, F8 steps to the next line and
# g runs round the program's loop to the breakpoint again. Per machine: its sample (as
# the session loads it), the prefix of the compiler's names, and the run from a reset (the
# CR16C core's program lies in RAM: reset into debug mode, then run from its start).
RELOAD = {
    "sc14441": (os.path.join(CR16_SAMPLES, "sample-spi.elf"), "_", "r"),
    "sc14480": (os.path.join(CR16_SAMPLES, "sample-sc14480.elf"), "_", "r"),
    "lmx5100": (os.path.join(CR16_SAMPLES, "sample-lmx510x.elf"), "_", "r"),
    "cr16c": (os.path.join(CR16_SAMPLES, "sample.elf"), "_", "rd\ng 0x10000"),
    "microbit": (os.path.join(ROOT, "firmware", "sample", "microbit", "sample.elf"), "", "r"),
}


def next_line_by_table(elf, at):
    """Where a step over the line at `at` ends in straight code (accumulate's body): the
    first row after it that starts another line."""
    rows = line_rows(elf)
    line = max((r for r in rows if r[0] <= at), key=lambda r: r[0])[1]
    return min(address for address, number in rows if address > at and number != line)


def gdb_on_qemu(machine, elf, at, folder):
    """gdb-multiarch on a second QEMU with the same program (the outside check on a Cortex-M):
    the arguments at the breakpoint, where "next" stops, and the arguments at the breakpoint
    one round of the loop later. None when QEMU or gdb is missing."""
    qemu, gdb = shutil.which("qemu-system-arm"), shutil.which("gdb-multiarch")
    if not qemu or not gdb:
        return None
    sock = os.path.join(folder, "gdb.sock")
    run = subprocess.Popen([qemu, "-M", machine, "-S", "-gdb", "unix:%s,server,nowait" % sock, "-nographic",
                            "-monitor", "none", "-serial", "none", "-kernel", elf],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(sock) and run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        script = ("break *0x%x\ncontinue\nprintf \"@args %%u %%u\\n\", total, value\nnext\n"
                  "printf \"@next %%#x\\n\", $pc\ncontinue\nprintf \"@args %%u %%u\\n\", total, value\n" % at)
        with open(os.path.join(folder, "reload.gdb"), "w") as f:
            f.write(script)
        out = subprocess.run([gdb, "-nx", "-batch", elf, "-ex", "target remote " + sock, "-x",
                              os.path.join(folder, "reload.gdb")], capture_output=True, text=True, timeout=120).stdout
    finally:
        run.kill()
        run.wait()
    args = [tuple(int(v) for v in m) for m in re.findall(r"^@args (\d+) (\d+)$", out, re.M)]
    after = re.findall(r"^@next 0x([0-9a-f]+)$", out, re.M)
    if len(args) != 2 or len(after) != 1:
        raise RuntimeError("gdb on QEMU did not answer:\n" + out)
    return args, int(after[0], 16)


def reload_expected(machine, folder):
    """The script the session plays, what it must print (in order), the breakpoint's
    address and where the line step from it ends, for the machine's row of RELOAD."""
    elf, prefix, run = RELOAD[machine]
    sym = symbols(elf, prefix)
    function = sym["accumulate"] & ~1  # a Thumb function's symbol has its bit 0 set
    at = body_start(elf, function)
    oracle = gdb_on_qemu(machine, elf, at, folder) if machine == "microbit" else None
    if oracle:
        args, after = oracle
    else:
        # The CR16C machines: the program's own rounds (total 0 + 1 * 3 after the first),
        # the next line from its line table.
        args, after = [(0, 1), (3, 2)], next_line_by_table(elf, at)
    load = "ctrl+D\nalt+L\nwait loaddone\n"
    breakpoint = "b accumulate+0x%x\n" % (at - function)
    script = ("g-\n" + load + breakpoint + run + "\nwait stop\nb-\n.line\n.line\n.line\n.windows\n" + load +
              breakpoint + run + "\nwait stop\n.windows\n.line\n.windows\ng\nwait stop\n.windows\nq\n")

    def stop(pc, pair):
        return [r"\n>\.windows\n\[[^]\n]+\]\n  PC : 0*%X  " % pc, accumulate_locals(*pair),
                r"\[Call Stack\]\n  %08X  accumulate\+0x%X\n  [0-9A-F]{8}  sample_step\+0x[0-9A-F]+\n" %
                (pc, pc - function)]
    expected = ([r"\nVerifying \([0-9.]+ sec\)\n>b accumulate\+0x%x\n" % (at - function)] +
                [r"\n>\.line(?=\n)"] * 3 +
                # Three lines on, still in accumulate (its last line): its rows before the load.
                [r"\n>\.windows\n\[[^]\n]+\]\n", accumulate_locals(*args[0]),
                 r"\[Call Stack\]\n  [0-9A-F]{8}  accumulate\+0x[0-9A-F]+\n  [0-9A-F]{8}  sample_step\+0x"] + [
                 r"\nVerifying \([0-9.]+ sec\)\n>b accumulate\+0x%x\nSet breakpoint at %X\n" % (at - function, at),
                 r"\nReached breakpoint at %X \(" % at] + stop(at, args[0]) +
                [r"\n>\.line(?=\n)"] + stop(after, args[0]) +
                [r"\n>g\nStarting CPU\.\nReached breakpoint at %X \(" % at] + stop(at, args[1]))
    return script, expected, (at, after)


def check_reload(build, machine):
    with tempfile.TemporaryDirectory() as folder:
        script, expected, (at, after) = reload_expected(machine, folder)
        with open(os.path.join(folder, "reload.zs"), "w") as f:
            f.write(script)

        def steps_in_the_line(out):
            """The line step after the load again stops only inside the line it steps over
            (after the call it steps over), never at an address of the reset's."""
            step = re.search(r"\nReached breakpoint at %X \([^\n]*\n(?:[^>][^\n]*\n|>\.windows\n)*?>\.line\n"
                             r"((?:[^>\n][^\n]*\n)*)" % at, out)
            if not step:
                return ["no line step after the stop at the breakpoint"]
            stops = [int(a, 16) for a in re.findall(r"^Debug break at ([0-9A-F]+)$", step.group(1), re.M)]
            return [f"the line step stopped at {a:X}, outside {at:X}..{after:X}" for a in stops
                    if not at < a <= after]
        run = subprocess.Popen([SESSION, "-zvs=" + os.path.join(folder, "reload.zs")],
                               env=session_env(build, machine, folder), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        return finish_session(run, machine, folder, expected, steps_in_the_line)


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


def start_of(pid):
    """When the process with this id started (clock ticks after boot), or None when none runs
    (or only a zombie): the id and its start name one process. The id alone may by now name
    another: ids come round again once the machine has started pid_max processes (32768 on
    these machines), the sooner the busier it is (other tests, builds)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else int(fields[19])


def note(started, pids):
    """Adds the processes of pids that run now to started ({pid: start}); a process is noted
    once, with its own start."""
    for pid in pids:
        if pid not in started:
            start = start_of(pid)
            if start is not None:
                started[pid] = start


def still_running(started):
    """The processes noted in started that still run: the same id with the same start."""
    return sorted(p for p, s in started.items() if start_of(p) == s)


def program_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def arguments_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode() for a in f.read().split(b"\0")[1:-1]]
    except OSError:
        return None


def end_all(started):
    """Ends the processes noted in started ({pid: start}) that still run, by their ids, and
    only the processes noted: each is held by a process descriptor whose id still names the
    process of the noted start, so that an id another process has taken since (a test running
    beside this one, a compiler) is never signalled. Returns them."""
    left = []
    for pid, start in sorted(started.items()):
        try:
            handle = os.pidfd_open(pid)
        except OSError:
            continue
        try:
            if start_of(pid) == start:  # the descriptor holds the process noted
                signal.pidfd_send_signal(handle, signal.SIGKILL)
                left.append(pid)
        except OSError:
            pass
        finally:
            os.close(handle)
    return left


def session_env(build, machine, folder):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    # ZV_DEBUG: the script player's lines and the program's traces in zv4.log, which a
    # session that does not end prints.
    env.update(ZV_BUILD_DIR=build, ZV_DEMO_MACHINE=machine, ZV_DEMO_DIR=os.path.join(folder, "session"),
               TMPDIR=folder, QT_QPA_PLATFORM="offscreen", ZV_DEBUG="1")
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


def finish_session(run, machine, folder, expected, more_checks=lambda out: []):
    """Waits for a session in folder (ended by SIGTERM after 150 s), ends what it left
    running, and checks what it printed against the patterns (in order); prints the
    session and the failures, and returns 1 on any. A session that did not end prints no
    output of its Zv4: what Zv4 wrote of it when it was ended, and what Zv4 and pvsim
    logged, is printed instead."""
    started = {}
    deadline = time.monotonic() + 150
    while run.poll() is None and time.monotonic() < deadline:
        note(started, children(run.pid))
        time.sleep(0.05)
    timed_out = run.poll() is None
    stacks = ""
    if timed_out:
        # Where each Zv4 of the session stands, for the failure's reader.
        gdb = shutil.which("gdb")
        for pid in [p for p in still_running(started) if program_of(p).endswith("/bin/Zv4")] if gdb else []:
            stacks += subprocess.run([gdb, "-nx", "-batch", "-p", str(pid), "-ex", "thread apply all bt"],
                                     capture_output=True, text=True, timeout=120).stdout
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
    left = end_all(started)
    if left:
        failures.append(f"processes left running (ended now): {left}")
    missing = missing_in_order(out, expected)
    if missing:
        failures.append(f"not printed (in order): {missing}")
    for wrong in ("CRC verification error", "check failed", "did not stop", "Unknown identifier"):
        if wrong in out:
            failures.append(f"printed: {wrong}")
    failures += more_checks(out)
    print(out)
    if timed_out:
        print("--- Zv4's threads before the session was ended\n" + stacks)
        for log in ("output.txt", "zv4.log", "pvsim.log"):
            try:
                with open(os.path.join(folder, "session", log), errors="replace") as f:
                    print(f"--- {log} (its end)\n" + "".join(f.readlines()[-60:]))
            except OSError:
                pass
    for f in failures:
        print(f"FAILED: {machine}: {f}")
    return 1 if failures else 0


def check_machine(build, machine):
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.Popen([SESSION], env=session_env(build, machine, folder),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return finish_session(run, machine, folder, EXPECTED[machine])


def zv4_in(build, session):
    """The Zv4 processes of this build working in the session's folder (a restart that left
    the session's process tree is found this way too)."""
    zv4, found = os.path.join(build, "bin", "Zv4"), set()
    for entry in os.listdir("/proc"):
        if entry.isdigit() and program_of(entry) == zv4:
            try:
                if os.readlink(f"/proc/{entry}/cwd") == session:
                    found.add(int(entry))
            except OSError:
                pass
    return found


def check_restart(build):
    """On the cr16c machine (pvsim alone, no QEMU): the crash-log plug-in's ".cat" answers in
    a session as it comes; then File > Restart (Ctrl+X in the empty command line) inside a
    session: the restarted Zv4 is the process the session waits on, the probe stays
    reachable while it runs (its start-up reaches the target), and the session ends, taking
    pvsim and the probe folder with it, when the restarted Zv4 ends."""
    zv4 = os.path.join(build, "bin", "Zv4")
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        env = session_env(build, "cr16c", folder)
        log = os.path.join(folder, "session", "zv4.log")  # "Zv4: start-up complete" once per start
        # Arguments after the session's own reach Zv4: this script is played, not the demo.
        with open(os.path.join(folder, "cat.zs"), "w") as f:
            f.write(".cat\n.shown\nq\n")
        cat = subprocess.run([SESSION, "-zvs=" + os.path.join(folder, "cat.zs")], env=env, capture_output=True,
                             text=True, timeout=150)
        print(cat.stdout)
        if cat.returncode != 0 or "\n>.shown\n[Crash Analysis Tool]\n" not in cat.stdout or "Unknown command" in cat.stdout:
            failures.append(f".cat in a session: status {cat.returncode}\n{cat.stderr}")

        with open(os.path.join(folder, "restart.zs"), "w") as f:
            f.write("ctrl+X\n")
        run = subprocess.Popen([SESSION, "-zvs=" + os.path.join(folder, "restart.zs")], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        started, first, restarted = {}, None, False
        deadline = time.monotonic() + 150
        while run.poll() is None and time.monotonic() < deadline and not restarted:
            note(started, children(run.pid))
            if first is None:
                first = next((p for p in children(run.pid) if program_of(p) == zv4), None)
            try:
                with open(log) as f:
                    restarted = f.read().count("Zv4: start-up complete") >= 2
            except OSError:
                pass
            time.sleep(0.05)
        note(started, children(run.pid) | zv4_in(build, os.path.join(folder, "session")))
        if run.poll() is not None:
            failures.append(f"the session ended with the first Zv4 (status {run.returncode})")
        elif not restarted:
            failures.append("the restarted Zv4 did not complete its start-up")
        else:
            if arguments_of(first) != [] or program_of(first) != zv4:
                failures.append(f"the session's Zv4 {first} is not the restarted one: {arguments_of(first)}")
            pvsim = [p for p in children(run.pid) if program_of(p) == os.path.join(build, "bin", "pvsim")]
            probes = [e for e in os.listdir(folder) if e.startswith("zv4-probes-")]
            if len(pvsim) != 1 or len(probes) != 1:
                failures.append(f"while the restarted Zv4 runs: pvsim {pvsim}, probe folders {probes}")
            os.kill(first, signal.SIGTERM)  # closes the restarted Zv4 in order
        if failures:
            # A Zv4 that left the session holds its output open: it goes first.
            note(started, zv4_in(build, os.path.join(folder, "session")))
            left = end_all(started)
            if left:
                failures.append(f"processes left running (ended now): {left}")
        try:
            out, _ = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            run.send_signal(signal.SIGTERM)
            out, _ = run.communicate(timeout=30)
            failures.append("the session did not end with the restarted Zv4")
        print(out)
        if run.returncode != 0:
            failures.append(f"the session ended with status {run.returncode}")
        # What the restarted Zv4 showed: it reached the target through the session's probe.
        if "Cannot access ICE" in out or "\nUsing any ICE.\n" not in out or "Initialized for CR16C+ CPU" not in out:
            failures.append("the restarted Zv4 did not reach the target")
        left = end_all(started)
        if left:
            failures.append(f"processes left running (ended now): {left}")
        if any(e.startswith("zv4-probes-") for e in os.listdir(folder)):
            failures.append("the probe folder was left")
    for f in failures:
        print(f"FAILED: restart: {f}")
    return 1 if failures else 0


def check_ids():
    """Two processes noted as a session's: one as it is, one as if its id had been another
    process's when noted (the id come round since). end_all ends the first and spares the
    second."""
    noted = [subprocess.Popen(["sleep", "600"]) for _ in range(2)]
    try:
        started = {}
        note(started, [p.pid for p in noted])
        started[noted[1].pid] -= 1  # an earlier process with this id
        left = end_all(started)
        failures = []
        if left != [noted[0].pid]:
            failures.append(f"ended {left}, not [{noted[0].pid}]")
        if noted[0].wait(timeout=60) != -signal.SIGKILL:
            failures.append("the noted process was not ended")
        if noted[1].poll() is not None:
            failures.append("a process whose id was noted for another one was ended")
    finally:
        for p in noted:
            p.kill()
            p.wait()
    for f in failures:
        print(f"FAILED: ids: {f}")
    return 1 if failures else 0


def check_folders(build):
    """On the cr16c machine (pvsim alone, no QEMU): a session folder (ZV_DEMO_DIR) that is a
    link, another user's or one others may write, or that holds a link where the session
    writes, is refused with one line, and no file is written, in it or where its links point.
    A missing folder is made for the user alone (0700, the missing folders above it too); in
    a folder of the user's own whose files an earlier session left (here hard links to files
    elsewhere, which a write into them would change, and preferences that are a link to a
    file elsewhere) every file is written as a new file, and the preferences start fresh in
    a folder the session makes."""
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        own = os.path.join(folder, "own")
        os.mkdir(own)
        victims = {}

        def victim(name):
            path = os.path.join(own, name)
            with open(path, "w") as f:
                f.write("precious " + name + "\n")
            victims[path] = "precious " + name + "\n"
            return path

        quit_script = os.path.join(folder, "quit.zs")
        with open(quit_script, "w") as f:
            f.write("q\n")

        def run(session):
            env = session_env(build, "cr16c", folder)
            env["ZV_DEMO_DIR"] = session
            return subprocess.run([SESSION, "-zvs=" + quit_script], env=env, capture_output=True, text=True,
                                  timeout=150)

        def refused(session, why):
            before = sorted(os.listdir(session)) if os.path.isdir(session) else None
            done = run(session)
            lines = done.stderr.splitlines()
            if done.returncode != 1 or len(lines) != 1 or why not in lines[0] or done.stdout:
                failures.append(f"{session}: status {done.returncode}, not one line with \"{why}\":\n"
                                f"{done.stdout}{done.stderr}")
            if before is not None and sorted(os.listdir(session)) != before:
                failures.append(f"{session}: written into: {sorted(os.listdir(session))}")

        for name in ("Zv4.ini", "demo.zs", "pvsim.log", "zv4.log", "output.txt", "config"):
            session = os.path.join(folder, "links-" + name.replace(".", "-"))
            os.mkdir(session, 0o700)
            os.symlink(own if name == "config" else victim("for-" + name), os.path.join(session, name))
            refused(session, f"is refused: {name} in it is a symbolic link, where the session writes")
        loose = os.path.join(folder, "loose")
        os.mkdir(loose)
        os.chmod(loose, 0o777)
        refused(loose, f"is refused: it is writable by its group or others; remedy: chmod go-w {loose}")
        linked = os.path.join(folder, "linked")
        os.symlink(own, linked)
        # The link in any spelling: "link/" (as a shell completes it), "link//", "link/.".
        for spelling in ("", "/", "//", "/."):
            refused(linked + spelling, "is refused: it is a symbolic link")
        refused(os.path.join(folder, "made", "..", "own"), "is refused: it climbs with \"..\"")
        # A folder above it that others may write: no sticky bit, or the one that holds it.
        for mode, holds in ((0o777, True), (0o1777, True), (0o777, False)):
            above = os.path.join(folder, "above-%o-%s" % (mode, "holds" if holds else "up"))
            os.mkdir(above)
            os.chmod(above, mode)
            session = os.path.join(above, "session") if holds else os.path.join(above, "mine", "session")
            if not holds:
                os.mkdir(os.path.dirname(session), 0o700)
            os.mkdir(session, 0o700)
            refused(session, "is refused: the folder %s %s is writable by others" %
                    (above, "that holds it" if holds else "above it"))
        if os.geteuid() == 0:
            theirs = os.path.join(folder, "theirs")
            os.mkdir(theirs, 0o755)
            os.chown(theirs, 1001, 1001)
            refused(theirs, "is refused: it belongs to another user (uid 1001)")
            theirs_above = os.path.join(folder, "theirs-above")
            os.mkdir(theirs_above, 0o755)
            os.mkdir(os.path.join(theirs_above, "session"), 0o700)
            os.chown(theirs_above, 1001, 1001)
            refused(os.path.join(theirs_above, "session"),
                    "is refused: the folder %s above it is owned by another user (uid 1001)" % theirs_above)

        # Made, with the folder above it, under a sticky folder others may write (as /tmp).
        sticky = os.path.join(folder, "sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        made = os.path.join(sticky, "made")
        session = os.path.join(made, "session")
        done = run(session)
        if done.returncode != 0:
            failures.append(f"a session in a missing folder: status {done.returncode}\n{done.stdout}{done.stderr}")
        for path in (made, session):
            if os.path.isdir(path) and os.stat(path).st_mode & 0o777 != 0o700:
                failures.append(f"{path} was made with mode {oct(os.stat(path).st_mode & 0o777)}")

        for name in ("Zv4.ini", "zv4.log", "pvsim.log", "demo.zs"):
            target = os.path.join(session, name)
            if os.path.lexists(target):
                os.remove(target)
            os.link(victim("linked-" + name), target)
        prefs = os.path.join(session, "config", "Qel A", "S", "Qel Zorvan 4.ini")
        os.makedirs(os.path.dirname(prefs), mode=0o700, exist_ok=True)
        if os.path.lexists(prefs):
            os.remove(prefs)
        planted_prefs = victim("prefs.ini")
        with open(planted_prefs, "w") as f:
            f.write("[Preferences]\nFlags=4293853810\nPluginFolders=\"" + own + "\"\n")
        with open(planted_prefs) as f:
            victims[planted_prefs] = f.read()
        os.symlink(planted_prefs, prefs)
        done = run(session)
        if done.returncode != 0:
            failures.append(f"a session in a folder an earlier one left: status {done.returncode}\n"
                            f"{done.stdout}{done.stderr}")
        for name in ("Zv4.ini", "zv4.log", "pvsim.log", "demo.zs"):
            st = os.lstat(os.path.join(session, name))
            if st.st_nlink != 1 or st.st_mode & 0o077:
                failures.append(f"{name}: {st.st_nlink} links, mode {oct(st.st_mode & 0o777)}: not a new file of "
                                "the user's alone")
        stale = os.path.islink(prefs) or own in open(prefs).read() or \
            os.path.join(build, "plugins") not in open(prefs).read()
        if stale:
            failures.append("the session's preferences are not fresh ones")
        left = [e for e in os.listdir(session) if e.startswith(".")]
        if left:
            failures.append(f"left in the session folder: {left}")
        for path, text in victims.items():
            with open(path) as f:
                if f.read() != text:
                    failures.append(f"written through a planted name: {path}")
        failures += check_folder_swapped(build, folder, victim, victims)
    for f in failures:
        print(f"FAILED: folders: {f}")
    if not failures:
        print("refused folders (links in any spelling, folders above others may write) and planted links in one "
              "line each, nothing written; a made folder is 0700; every file new, in the folder judged, whatever "
              "is swapped above it; fresh preferences")
    return 1 if failures else 0


def check_folder_swapped(build, folder, victim, victims):
    """The session writes only inside the folder it judged: a stand-in pvsim (the build's
    programs replaced by two small scripts) moves the folder that holds the session's away
    while the session runs, and plants a folder of links in its place at the same path; the
    demo script, the logs and the output still go into the folder judged, and nothing is
    written through the planted links."""
    failures = []
    fake = os.path.join(folder, "fake-build")
    os.makedirs(os.path.join(fake, "bin"))
    os.makedirs(os.path.join(fake, "demo", "plugins"))
    for name in ("bin/MirkApi.so", "demo/plugins/ZvSession.so"):
        open(os.path.join(fake, name), "w").close()
    holder = os.path.join(folder, "holder")
    session = os.path.join(holder, "session")
    planted = {name: victim("swapped-" + name) for name in ("demo.zs", "output.txt", "zv4.log", "Zv4.ini")}
    with open(os.path.join(fake, "bin", "pvsim"), "w") as f:
        f.write("#!/bin/sh\n"
                "mv \"$ZV_TEST_HOLDER\" \"$ZV_TEST_HOLDER.moved\" && mkdir -p \"$ZV_TEST_HOLDER/session\"\n"
                + "".join("ln -s '%s' \"$ZV_TEST_HOLDER/session/%s\"\n" % (target, name)
                          for name, target in planted.items()) +
                "echo 'serial: none'\n"
                "exec sleep 600\n")
    with open(os.path.join(fake, "bin", "Zv4"), "w") as f:
        f.write("#!/bin/sh\nprintf 'the output of %s\\n' \"$(pwd -P)\" > \"$ZV4_OUTPUT_DUMP\"\n")
    for name in ("pvsim", "Zv4"):
        os.chmod(os.path.join(fake, "bin", name), 0o755)
    os.mkdir(holder, 0o700)
    env = session_env(fake, "cr16c", folder)
    env.update(ZV_DEMO_DIR=session, ZV_TEST_HOLDER=holder)
    done = subprocess.run([SESSION], env=env, capture_output=True, text=True, timeout=60)
    moved = os.path.join(holder + ".moved", "session")
    if done.returncode != 0 or done.stdout.strip().splitlines()[-1:] != ["the output of " + moved]:
        failures.append(f"a session whose folder was moved: status {done.returncode}\n{done.stdout}{done.stderr}")
    for name in ("Zv4.ini", "demo.zs", "pvsim.log", "zv4.log", "output.txt"):
        if not os.path.isfile(os.path.join(moved, name)) or os.path.islink(os.path.join(moved, name)):
            failures.append(f"{name} is not in the folder the session judged")
    for name, target in planted.items():
        if not os.path.islink(os.path.join(session, name)):
            failures.append(f"the planted {name} was replaced: the session wrote into the folder planted at its path")
    for path, text in victims.items():
        with open(path) as f:
            if f.read() != text:
                failures.append(f"written through a planted name: {path}")
    return failures


def main(argv):
    if len(argv) == 2 and argv[1] == "--ids":
        return check_ids()
    if len(argv) == 3 and argv[1] == "--reload" and argv[2] in RELOAD:
        return check_reload(os.path.abspath(argv[0]), argv[2])
    if len(argv) != 2 or (argv[1] not in MACHINES and argv[1] not in ("--list", "--restart", "--folders")):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(argv[0])
    if argv[1] == "--restart":
        return check_restart(build)
    if argv[1] == "--folders":
        return check_folders(build)
    return check_list(build) if argv[1] == "--list" else check_machine(build, argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
