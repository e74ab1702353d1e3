#!/usr/bin/env python3
# Pane program for the pipe tests. Its terminal is put in raw mode so the
# bytes it writes reach the pane unchanged. When a file "goN" appears in
# the current directory it writes block N (see block()) once; everything
# it reads on its input is appended to "got". Each block ends by closing
# any sequence its bytes began (ST, CAN) and a line "end N".
import os, select, sys, time, tty

def block(n):
    return bytes(range(256)) * 4 + b"\x1b\\\x18\r\nend %d\r\n" % n

tty.setraw(0)
open("ready", "w").close()
done = set()
deadline = time.time() + 300
while time.time() < deadline:
    r, _, _ = select.select([0], [], [], 0.02)
    if r:
        data = os.read(0, 65536)
        if not data:
            break
        with open("got", "ab") as f:
            f.write(data)
    for n in range(1, 10):
        if n not in done and os.path.exists("go%d" % n):
            done.add(n)
            os.write(1, block(n))
