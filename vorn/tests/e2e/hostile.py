#!/usr/bin/env python3
"""Clients that misbehave on purpose, for the server's robustness tests.

  hostile.py replay SOCKET FILE COUNT [GAP]
      COUNT connections, one after another (GAP seconds apart, default 0),
      each sending FILE's bytes and shutting down its writing; prints
      "closed N", the number of connections the server then closed (within
      10 s each)
  hostile.py hold SOCKET COUNT HOLD [WAIT [identified]]
      opens COUNT connections that never send anything (or, with
      "identified", only an empty identification) and prints "held N" (those
      that connected); waits up to HOLD seconds for the server to close
      them, prints "closed-by-server M"; with WAIT, waits until that file
      exists (the test makes it); then closes the rest itself
  hostile.py lag VORN SESSION COUNT PID DEADLINE
      attaches COUNT control clients to SESSION that never read their
      output and one that reads everything; waits until the COUNT laggards
      have been disconnected or DEADLINE seconds pass; prints "gone N",
      "read BYTES" (what the reader got after they were gone, over one more
      second) and "rss KB", the largest resident size of server PID seen
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import time


def replay(path, data, count, gap):
    closed = 0
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(path)
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        s.settimeout(10)
        try:
            while s.recv(65536):
                pass
            closed += 1
        except socket.timeout:
            pass
        except OSError:
            closed += 1
        s.close()
        if gap:
            time.sleep(gap)
    print("closed", closed, flush=True)


def message(mtype, payload=b""):
    return struct.pack("=IHHII", mtype, 16 + len(payload), 0, 8, 0xFFFFFFFF) + payload


def hold(path, count, seconds, wait, identified):
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            if identified:
                s.sendall(message(100, struct.pack("i", 0)) + message(106))
        except OSError:
            s.close()
            continue
        s.setblocking(False)
        held.append(s)
    print("held", len(held), flush=True)
    open_ones = list(held)
    deadline = time.time() + seconds
    while open_ones and time.time() < deadline:
        still = []
        for s in open_ones:
            try:
                while s.recv(65536):
                    pass
            except BlockingIOError:
                still.append(s)
            except OSError:
                pass
        open_ones = still
        time.sleep(0.1)
    print("closed-by-server", len(held) - len(open_ones), flush=True)
    if wait:
        while not os.path.exists(wait):
            time.sleep(0.05)
    for s in held:
        s.close()


def rss_kb(pid):
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


def lag(vorn, session, count, pid, deadline):
    keep, laggards = [], []
    for _ in range(count):
        a, b = socket.socketpair()
        keep.append(a)
        laggards.append(subprocess.Popen([vorn, "-C", "attach", "-t", session],
                                         stdin=subprocess.PIPE, stdout=b,
                                         stderr=subprocess.DEVNULL))
        b.close()
    a, b = socket.socketpair()
    reader = subprocess.Popen([vorn, "-C", "attach", "-t", session],
                              stdin=subprocess.PIPE, stdout=b)
    b.close()
    got = [0]

    def read_all():
        while True:
            d = a.recv(65536)
            if not d:
                return
            got[0] += len(d)
    threading.Thread(target=read_all, daemon=True).start()
    most = 0
    end = time.time() + deadline
    while time.time() < end:
        most = max(most, rss_kb(pid))
        if all(p.poll() is not None for p in laggards):
            break
        time.sleep(0.1)
    gone = sum(p.poll() is not None for p in laggards)
    before = got[0]
    end = time.time() + 1
    while time.time() < end:
        most = max(most, rss_kb(pid))
        time.sleep(0.1)
    print("gone", gone, flush=True)
    print("read", got[0] - before, flush=True)
    print("rss", most, flush=True)
    for p in laggards + [reader]:
        if p.poll() is None:
            p.kill()
        p.wait()


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    a = sys.argv[2:]
    if cmd == "replay" and len(a) in (3, 4):
        with open(a[1], "rb") as f:
            data = f.read()
        replay(a[0], data, int(a[2]), float(a[3]) if len(a) == 4 else 0)
    elif cmd == "hold" and len(a) in (3, 4, 5):
        hold(a[0], int(a[1]), float(a[2]), a[3] if len(a) >= 4 else None,
             len(a) == 5 and a[4] == "identified")
    elif cmd == "lag" and len(a) == 5:
        lag(a[0], a[1], int(a[2]), a[3], float(a[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
