#!/usr/bin/env python3
"""Peers of Zv4's remote control that do not take what Zv4 gives them, speaking the protocol
from its layouts (zvr_peer.py): Zv4 waits on none of them, answers the next client, and
SIGTERM ends it in order (exit code 0, Zv4.ini saved) while one of them still holds on.

- A client that sends read requests and never reads its reply pipe: once its answers have
  waited 5 s it is dropped with one line, and a new client is served.
- A ZvrConnect naming a reply socket whose queue of connections is full: the connect fails
  at once ("ZvrConnect: Failed 0xE7"), and the client connects again to a good one.
- A client whose reply pipe is full when SIGTERM comes (as one stopped in a debugger while
  Zv4 answers it): Zv4 ends in order within 10 s.

Usage: zvr_hostile_peers.py --build BUILD_DIR
"""
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zvr_peer import (HEADER, VERSION, CONNECT, READ, Peer, check, start_pvsim, start_zv4, session_folder,  # noqa: E402
                      stop, verdict, wait_for, words, work_folders)


def flood(peer, count):
    """Sends up to count requests to read 4096 bytes and reads no answer (far more than the
    reply pipe holds); returns how many went."""
    peer.request.setblocking(False)
    sent = 0
    try:
        for _ in range(count):
            peer.seq = peer.seq % 255 + 1
            peer.request.send(HEADER.pack(READ, peer.seq, 0, 0) + words(0x20000000, 4096))
            sent += 1
    except BlockingIOError:
        pass
    peer.request.setblocking(True)
    return sent


def answers(peer, what):
    status, text = peer.call(VERSION, what=what)
    check(status == 0 and text == b"Qel Zorvan 4 v6.08\0", f"{what}: Zv4 answers ({status}, {text!r})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = os.path.abspath(parser.parse_args().build)

    root, runtime, probes = work_folders("zvr-hostile-")
    folder = session_folder(root)
    ini = os.path.join(folder, "Zv4.ini")
    os.utime(ini, (0, 0))  # a save at the end gives it a time of now
    output = os.path.join(folder, "output.txt")
    log = open(os.path.join(root, "zv4.log"), "w")
    pvsim = start_pvsim(build, probes)
    zv4 = None
    pipes = os.path.join(runtime, "zv4")
    held = []
    try:
        check("serial" in pvsim.stdout.readline(), "pvsim starts")
        zv4 = start_zv4(build, folder, runtime, probes, "hostile", log)
        check(wait_for(os.path.join(pipes, "hostile"), zv4), "Zv4 creates its pipe")

        # A client that never reads: dropped once its answers waited 5 s; the next is served.
        reader_less = Peer(pipes, "hostile")
        reader_less.connect()
        sent = flood(reader_less, 20000)
        check(sent > 0, "the requests go")
        ready, _, _ = select.select([reader_less.request], [], [], 60)
        check(ready and reader_less.request.recv(16) == b"", "the client that reads nothing is dropped")
        reader_less.close()
        good = Peer(pipes, "hostile")
        good.connect()
        answers(good, "after the client that read nothing")

        # A reply socket whose queue of connections is full: refused at once, one line.
        full_path = os.path.join(pipes, "rfull")
        full = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        full.bind(full_path)
        full.listen(0)
        held.append(full)
        while True:
            c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            c.setblocking(False)
            try:
                c.connect(full_path)
            except BlockingIOError:
                c.close()
                break
            held.append(c)
        good.send(CONNECT, b"rfull\0")
        # Zv4 waited on none: the connection whose Connect could not be answered is ended at
        # once (the pipe is free for the next client), and the client connects again, to a
        # good reply socket.
        ready, _, _ = select.select([good.request], [], [], 60)
        check(ready and good.request.recv(16) == b"", "the connection whose Connect failed is ended")
        good.close()
        good.connect()
        answers(good, "after the connect to a full queue")

        # A client that stops reading, and SIGTERM while its pipe is full.
        before = os.stat(ini).st_mtime
        flood(good, 20000)
        ready, _, _ = select.select([good.reply], [], [], 60)
        check(ready, "Zv4 answers the flood")
        zv4.send_signal(signal.SIGTERM)
        try:
            code = zv4.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"SIGTERM ends Zv4 in order within 10 s: {code}")
        check(os.stat(ini).st_mtime > before, "Zv4.ini is saved")
        check(not os.path.exists(os.path.join(pipes, "hostile")), "its pipe is gone")
        good.close()
        shown = open(output, errors="replace").read()
        dropped = shown.find("Zvr: Client dropped: it read no answer for 5 s;")
        after = shown[dropped:].split("\n", 1)[1] if dropped >= 0 else ""
        check(dropped >= 0 and after.split("Zvr: Client connected.")[0].find("Zvr:") < 0,
              "the client that read nothing is dropped in one line")
        check("ZvrConnect: Failed 0xE7\nZvr: Client dropped: its reply pipe could not be opened; " in shown,
              "the connect to a full queue is refused, and its connection ended, in one line each")
    finally:
        for s in held:
            s.close()
        if zv4 and zv4.poll() is None:
            zv4.kill()
            zv4.wait()
        stop(pvsim)
        log.close()
    code = verdict("zvr_hostile_peers", os.path.join(root, "zv4.log"), output)
    if code == 0:
        shutil.rmtree(root, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
