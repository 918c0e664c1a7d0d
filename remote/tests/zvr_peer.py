#!/usr/bin/env python3
"""An independent peer of Zv4's remote-control protocol, written from the message layouts
alone (struct-packed little-endian headers), so that the wire format is checked by
something other than Zv4Remote.

It starts the virtual probe (pvsim, its plain target with a known JTAG IDCODE) and Zv4
headless in remote-control mode, speaks the protocol over the two SOCK_SEQPACKET pipes,
and checks the confirms: lengths, Seq, Status and data. Refusals: truncated, over-long and
unknown requests, a peer of another user, a message over the pipe limit, and a pipe folder
of the wrong mode; Zv4 answers on after each one and loses no request.

Usage: zvr_peer.py --build BUILD_DIR
"""
import argparse
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HEADER = struct.Struct("<IBBH")  # MsgId, Seq, spare, Status
IDCODE = 0x4BA00477
MSG_MAX = 8 + 4096

# Request ids.
CONNECT, DISCONNECT, VERSION, MEMMAP, SERIAL, PROBEIF, PROBEVERSION = 1, 3, 4, 6, 8, 10, 12
JTAGRESET, SETPIN, GETPIN, GOTOSTATE, SHIFT = 14, 16, 18, 20, 22
CPURESET, CPURUN, CPUSTOP, READ, WRITE, LOADFILE, LOADFLASH, CAT = 24, 26, 28, 30, 32, 34, 36, 39

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


class Peer:
    """One client: the reply pipe's server (ours) and the request pipe (Zv4's)."""

    def __init__(self, folder, name):
        self.folder, self.name, self.seq = folder, name, 0
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        path = os.path.join(folder, "r" + name)
        if os.path.exists(path):
            os.unlink(path)
        self.listener.bind(path)
        os.chmod(path, 0o600)
        self.listener.listen(1)
        self.reply = None
        self.request = None

    def connect(self, same_request=False):
        """Connects (same_request: on the request connection it has, whose earlier requests
        Zv4 then serves first)."""
        if not same_request:
            self.request = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            self.request.connect(os.path.join(self.folder, self.name))
        seq = self.send(CONNECT, ("r" + self.name).encode() + b"\0")
        ready, _, _ = select.select([self.listener], [], [], 60)
        check(ready, "Zv4 opens the reply pipe")
        if not ready:
            raise RuntimeError("Zv4 did not open the reply pipe")
        if self.reply:
            self.reply.close()
        self.reply, _ = self.listener.accept()
        cred = self.reply.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        check(struct.unpack("3i", cred)[1] == os.geteuid(), "Zv4 runs as our user")
        msg = self.receive()
        check(msg is not None and msg[:8] == HEADER.pack(2, seq, 0, 0) and len(msg) == 8, "ZvrConnectCfm")

    def send(self, msg_id, payload=b"", seq=None):
        if seq is None:
            self.seq = self.seq % 255 + 1
            seq = self.seq
        self.request.send(HEADER.pack(msg_id, seq, 0, 0) + payload)
        return seq

    def receive(self, timeout=10.0):
        ready, _, _ = select.select([self.reply], [], [], timeout)
        if not ready:
            return None
        return self.reply.recv(MSG_MAX + 1)

    def call(self, msg_id, payload=b"", what=""):
        """One request; its confirm as (Status, payload), checked for id and Seq."""
        seq = self.send(msg_id, payload)
        msg = self.receive()
        check(msg is not None, f"{what or msg_id}: a confirm arrives")
        if msg is None:
            return None, b""
        got_id, got_seq, spare, status = HEADER.unpack_from(msg)
        check(got_id == msg_id + 1 and got_seq == seq and spare == 0,
              f"{what or msg_id}: confirm id {got_id} seq {got_seq} for id {msg_id + 1} seq {seq}")
        return status, msg[8:]

    def silent(self, what, timeout=0.5):
        msg = self.receive(timeout)
        check(msg is None, f"{what}: no answer (got {msg!r})")

    def close(self):
        for s in (self.request, self.reply):
            if s:
                s.close()
        self.request = self.reply = None


def verdict(name, *logs):
    """The exit code of a run: 0 when every check held; else the ends of the logs and 1."""
    if not failures:
        print(f"{name}: all checks passed")
        return 0
    for path in logs:
        if os.path.exists(path):
            print(open(path, errors="replace").read()[-3000:])
    print(f"{len(failures)} failure(s)")
    return 1


def words(*values):
    return struct.pack("<%dI" % len(values), *values)


def alive(proc):
    return proc.poll() is None


def wait_for(path, proc, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return True
        if proc is not None and not alive(proc):
            return False
        time.sleep(0.05)
    return False


def work_folders(prefix):
    """A new folder for one run, with the owner-only runtime and probe folders in it:
    (root, runtime, probes)."""
    root = tempfile.mkdtemp(prefix=prefix)
    runtime = os.path.join(root, "runtime")
    probes = os.path.join(root, "probes")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(probes, mode=0o700)
    return root, runtime, probes


def session_folder(root):
    folder = os.path.join(root, "session")
    os.makedirs(os.path.join(folder, "config", "Qel A", "S"))
    with open(os.path.join(folder, "Zv4.ini"), "w") as f:
        f.write("[Interface]\nBox=6\nJtagIf=4\nPluvoSerial=4294967295\n\n[CPU]\nCpu=6\nMaxAddress=4294967295\n\n"
                "[Debug]\nDebugModule=5\nFlags=0\n")
    with open(os.path.join(folder, "config", "Qel A", "S", "Qel Zorvan 4.ini"), "w") as f:
        f.write("[Preferences]\nFlags=4293853810\n")
    return folder


def start_pvsim(build, probes):
    """The virtual probe with its plain Cortex-M target; its first line says it serves."""
    return subprocess.Popen([os.path.join(build, "bin", "pvsim"), "--dir", probes, "--no-serial-port",
                             "--cortex-m", "m3", "--idcode", hex(IDCODE)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


def start_zv4(build, folder, runtime, probes, name, log):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, PV_VIRTUAL_DIR=probes,
               XDG_CONFIG_HOME=os.path.join(folder, "config"), HOME=folder,
               ZV4_OUTPUT_DUMP=os.path.join(folder, "output.txt"))
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "MIRKDIR"):
        env.pop(key, None)
    return subprocess.Popen([os.path.join(build, "bin", "Zv4"), "-zvr=" + name], cwd=folder, env=env,
                            stdout=log, stderr=subprocess.STDOUT)


def stop(proc):
    if proc and alive(proc):
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def exercise(peer, files):
    status, text = peer.call(VERSION, what="version")
    check(status == 0 and text == b"Qel Zorvan 4 v6.08\0", f"version text {text!r}")

    # The read limit: 4097 gets 87 and no data; 4096 bytes come back whole.
    status, data = peer.call(READ, words(0x20000000, 4097), "read 4097")
    check(status == 87 and data == b"", "read 4097: 87 and an 8-byte confirm")
    status, data = peer.call(READ, words(0x20000000, 4096), "read 4096")
    check(status == 0 and len(data) == 4096, f"read 4096: status {status}, {len(data)} bytes")
    status, _ = peer.call(WRITE, words(0x20000100) + bytes(range(16)), "write 16")
    status2, data = peer.call(READ, words(0x20000100, 16), "read back")
    check(status == 0 and status2 == 0 and data == bytes(range(16)), f"write then read: {data!r}")

    # Truncated requests: the invalid-parameter code.
    for msg_id, payload, what in [
            (READ, words(0x20000000), "read without Size"),
            (MEMMAP, words(25, 0), "memory map without Size"),
            (PROBEIF, words(4), "probe interface without Freq"),
            (CPURUN, b"\1\2", "run with half an address"),
            (SETPIN, words(20), "set pin without Value"),
            (SHIFT, words(16) + b"\xff", "shift of 16 bits with one data byte"),
            (SHIFT, words(0), "shift of no bits"),
            (CAT, b"in\0", "crash log without its fields"),
            (LOADFILE, words(0, 0), "load file without Flags")]:
        status, data = peer.call(msg_id, payload, what)
        check(status == 87 and data == b"", f"{what}: 87, got {status}")
    # Over-long within the pipe limit, and texts that do not end inside their field.
    for msg_id, payload, what in [
            (WRITE, words(0x20000000) + bytes(4085), "write of 4085 bytes"),
            (LOADFILE, words(0, 0, 0xFF) + b"p" * 300, "load-file path without an end in 260 bytes"),
            (CAT, b"a" * 260 + b"b\0" + bytes(258), "crash-log input without an end"),
            (CONNECT, b"rname", "connect name without an end")]:
        status, _ = peer.call(msg_id, payload, what)
        check(status == 87, f"{what}: 87, got {status}")
    # Unknown ids, and confirm or indication ids sent as requests: no answer.
    for msg_id in (0, 42, 99, 0xFFFFFFFF, 5, 38):
        peer.send(msg_id, words(1, 2, 3))
        peer.silent(f"id {msg_id}")
    # A short message is no request at all.
    peer.request.send(b"\4\0\0")
    peer.silent("three bytes")

    # Memory map.
    for t, a, s, want, what in [(2, 0, 0x1000, 87, "type 2"), (25, 0, 0, 87, "size 0"),
                                (25, 0xFFFFF000, 0x2000, 87, "past the address range"),
                                (255, 0, 0, 0, "emptied"), (25, 0, 0x40000, 0, "nRF5x flash"),
                                (8, 0x100000, 0x1000, 0, "SPI flash in space 6")]:
        status, _ = peer.call(MEMMAP, words(t, a, s), "memory map " + what)
        check(status == want, f"memory map {what}: {want}, got {status}")

    # Load list: emptied, the same path twice, a missing file, 30 then full.
    status, _ = peer.call(LOADFILE, words(0, 0, 0xFF), "load list emptied")
    check(status == 0, "20-byte load-file request")
    status, _ = peer.call(LOADFILE, words(1, 0x100, 0x2F) + files[0].encode() + b"\0", "load file")
    check(status == 0, f"first load file: {status}")
    status, _ = peer.call(LOADFILE, words(0, 0, 0xFF) + files[0].encode() + b"\0", "same path")
    check(status == 85, f"same path again: 85, got {status}")
    status, _ = peer.call(LOADFILE, words(0, 0, 0xFF) + b"/no/such/file\0", "missing file")
    check(status == 2, f"missing file: 2, got {status}")
    for f in files[1:30]:
        status, _ = peer.call(LOADFILE, words(0, 0, 0xFF) + f.encode() + b"\0", "load file")
        check(status == 0, f"{f}: {status}")
    status, _ = peer.call(LOADFILE, words(0, 0, 0xFF) + files[30].encode() + b"\0", "31st file")
    check(status == 68, f"31st file: 68, got {status}")
    status, _ = peer.call(LOADFILE, words(0, 0, 0xFF), "load list emptied")
    status2, _ = peer.call(LOADFILE, words(0, 0, 0xFF) + files[30].encode() + b"\0", "after emptying")
    check(status == 0 and status2 == 0, "the emptied list takes files again")

    # JTAG on the virtual probe: the IDCODE from a reset and from a shift out of Shift-DR;
    # a shift of 12 bits carries two bytes each way; a pin keeps its level.
    status, data = peer.call(JTAGRESET, b"", "JTAG reset")
    check(status == 0 and data == words(IDCODE), f"JTAG reset: {status} {data.hex()}")
    status, _ = peer.call(GOTOSTATE, words(4), "to Shift-DR")
    status2, data = peer.call(SHIFT, words(32) + bytes(4), "shift 32")
    check(status == 0 and status2 == 0 and data == words(IDCODE), f"shift 32: {data.hex()}")
    status, data = peer.call(SHIFT, words(12) + b"\xff\x0f", "shift 12")
    check(status == 0 and len(data) == 2, f"shift 12: two bytes back, got {len(data)}")
    for level in (1, 0):
        status, _ = peer.call(SETPIN, words(3) + bytes([level, 0, 0, 0]), "set pin")
        status2, data = peer.call(GETPIN, words(3), "get pin")
        check(status == 0 and status2 == 0 and data == bytes([level, 0, 0, 0]), f"pin 3 (TDI) at {level}: {data!r}")
    # A line the probe does not have, a pin number that a byte would cut to a real line,
    # and a TAP state past the sixteen: refused.
    for pin in (20, 0, 0x103):
        status, _ = peer.call(SETPIN, words(pin) + bytes([1, 0, 0, 0]), "set no pin")
        check(status == 87, f"pin {pin:#x} refused: {status}")
    status, _ = peer.call(GOTOSTATE, words(0xFFFFFFFF), "to no state")
    check(status == 87, f"TAP state 0xFFFFFFFF refused: {status}")

    status, text = peer.call(PROBEVERSION, b"", "probe version")
    check(status == 0 and text.startswith(b"Qel Pluvo ") and text.endswith(b"\0"), f"probe version {text!r}")
    status, _ = peer.call(PROBEIF, words(4, 0x530F4240), "SWD clock")
    check(status == 0, f"probe interface: {status}")

    # The crash-log analysis: the paths are taken as they are (no command line is typed, so
    # blanks and quotes stay whole); a log that is not there is refused (2), and so is the
    # request when no crash-log plug-in is loaded to run it (126).
    field = lambda text: text.encode().ljust(260, b"\0")
    folder = os.path.dirname(files[0])
    log = os.path.join(folder, 'crash "1".log')
    status, _ = peer.call(CAT, field(log) + field(os.path.join(folder, "out put.html")) + bytes(8), "missing log")
    check(status == 2, f"crash log not there: {status}")
    open(log, "w").close()
    status, _ = peer.call(CAT, field(log) + field(os.path.join(folder, "out put.html")) + bytes(8), "crash log")
    check(status == 126, f"crash log without the plug-in: {status}")
    # A file that opens but whose bytes cannot be read (a process's memory): the read's own
    # reason at once (30), never a confirm of a command that then fails.
    status, _ = peer.call(CAT, field("/proc/self/mem") + field(os.path.join(folder, "mem.html")) + bytes(8),
                          "process memory")
    check(status == 30, f"crash log of /proc/self/mem: {status}")

    # Requests back to back: the confirms come in order, each with its Seq.
    seqs = [peer.send(VERSION), peer.send(MEMMAP, words(2, 0, 1)), peer.send(READ, words(0, 4097))]
    got = [peer.receive() for _ in seqs]
    check(all(g is not None for g in got) and [HEADER.unpack_from(g)[1] for g in got if g] == seqs,
          "three requests, three confirms in order")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    root, runtime, probes = work_folders("zvr-peer-")
    folder = session_folder(root)
    files = []
    for i in range(31):
        files.append(os.path.join(root, f"file{i}.hex"))
        open(files[-1], "w").close()

    log = open(os.path.join(root, "zv4.log"), "w")
    pvsim = start_pvsim(build, probes)
    zv4 = None
    try:
        line = pvsim.stdout.readline()
        check("serial" in line, f"pvsim starts: {line!r}")
        zv4 = start_zv4(build, folder, runtime, probes, "peer", log)
        pipe_folder = os.path.join(runtime, "zv4")
        check(wait_for(os.path.join(pipe_folder, "peer"), zv4), "Zv4 creates its pipe")
        check(os.stat(pipe_folder).st_mode & 0o777 == 0o700, "the pipe folder is 0700")
        check(os.stat(os.path.join(pipe_folder, "peer")).st_mode & 0o777 == 0o600, "the pipe is 0600")

        peer = Peer(pipe_folder, "peer")
        peer.connect()
        exercise(peer, files)

        # A message over the pipe's limit breaks the connection; Zv4 waits for the next
        # client, and the same peer connects again.
        peer.request.send(HEADER.pack(WRITE, 1, 0, 0) + bytes(5000))
        ready, _, _ = select.select([peer.request], [], [], 5)
        check(ready and peer.request.recv(16) == b"", "the over-long message ends the connection")
        peer.request.close()
        peer.connect()
        status, text = peer.call(VERSION, what="after the over-long message")
        check(status == 0, "Zv4 answers after the over-long message")

        # Another user cannot even reach the pipe.
        if os.geteuid() != 0 or not os.path.exists("/usr/sbin/runuser"):
            print("SKIP: the other-user check needs root and runuser", flush=True)
        else:
            other = subprocess.run(["/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/python3", "-c",
                                    "import socket,sys\ns=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
                                    "try:\n s.connect(sys.argv[1])\nexcept OSError as e:\n print(e.errno); sys.exit(3)\n",
                                    os.path.join(pipe_folder, "peer")], capture_output=True, text=True)
            check(other.returncode == 3, f"the other user is refused: {other.returncode} {other.stdout}{other.stderr}")
            status, _ = peer.call(VERSION, what="after the other user")
            check(status == 0, "Zv4 answers after the other user's try")

        # A disconnection without quitting: Zv4 runs on and takes the client again.
        peer.send(DISCONNECT, words(0))
        time.sleep(0.3)
        check(alive(zv4), "Zv4 runs on after a disconnection with Quit 0")
        peer.request.close()
        peer.connect()
        status, _ = peer.call(VERSION, what="after reconnecting")
        check(status == 0, "a client connects again")
        # Quit: Zv4 ends by itself.
        peer.send(DISCONNECT, words(1))
        try:
            code = zv4.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"Zv4 ends after a disconnection with Quit 1: {code}")
        check(not os.path.exists(os.path.join(pipe_folder, "peer")), "its pipe is gone")
        output = open(os.path.join(folder, "output.txt")).read()
        check("Zvr: Client connected." in output and "Zvr: Client disconnected." in output, "the connections shown")
        check(">.catf" not in output, "the crash-log request never reaches the command line")
        peer.close()

        # A pipe folder of the wrong mode: no pipe, the error, and Zv4 runs on.
        bad_runtime = os.path.join(root, "bad-runtime")
        os.makedirs(os.path.join(bad_runtime, "zv4"))
        os.chmod(bad_runtime, 0o700)
        os.chmod(os.path.join(bad_runtime, "zv4"), 0o755)
        bad_log = open(os.path.join(root, "bad.log"), "w")
        zv4 = start_zv4(build, folder, bad_runtime, probes, "peer", bad_log)
        end = time.time() + 30
        text = ""
        while time.time() < end and "Cannot create pipe peer" not in text:
            time.sleep(0.2)
            text = open(os.path.join(root, "bad.log")).read()
        check("Cannot create pipe peer" in text, f"the error for a folder of mode 0755: {text[-500:]!r}")
        check(not os.path.exists(os.path.join(bad_runtime, "zv4", "peer")), "no pipe in that folder")
        check(alive(zv4), "Zv4 runs on without remote control")
    finally:
        stop(zv4)
        stop(pvsim)
        log.close()
    code = verdict("zvr_peer", os.path.join(root, "zv4.log"))
    if code == 0:
        shutil.rmtree(root, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
