#!/usr/bin/env python3
"""Writes session snapshot files as a server would not: the state stream
(magic, version, fields of tag, kind and length as LEB128 varints, the end
field counting the bytes before it) with the snapshot's fields, built here
from its description so that a test can shape any of them.

  snapshot_craft.py KIND FILE [N]

KIND:
  windows N     one session of N windows of one pane each
  empty-runs N  one pane whose lines hold N empty runs in all
  high-ids      panes whose ids are the highest a pane can have
  many N        N sessions of two windows of two panes, with saved lines
"""
import sys

VERSION = 0x534E0001
MAGIC = b"VORNSTAT"
INTEGER, BYTES, RECORD = 0, 1, 2


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def key(tag, kind):
    return varint(tag << 2 | kind)


def f_int(tag, v):
    payload = varint(((v << 1) ^ (v >> 63)) & (2**64 - 1))
    return key(tag, INTEGER) + varint(len(payload)) + payload


def f_bytes(tag, b):
    if isinstance(b, str):
        b = b.encode()
    return key(tag, BYTES) + varint(len(b)) + b


def f_rec(tag, body):
    return key(tag, RECORD) + varint(len(body)) + body


def stream(body):
    out = MAGIC + VERSION.to_bytes(4, "little") + body
    return out + f_int(0, len(out))


# Field tags of the snapshot.
SESSION = 1
S_NAME, S_CWD, S_CURRENT, S_WINDOW = 1, 2, 3, 4
W_INDEX, W_NAME, W_AUTOMATIC, W_LAYOUT, W_ACTIVE, W_ZOOMED, W_PANE = 1, 2, 3, 4, 5, 6, 7
P_CWD, P_ARGV, P_LINE, P_ID = 1, 2, 3, 4
L_WRAPPED, L_RUN = 1, 2
R_TEXT = 6


def pane(pid=None, lines=()):
    body = f_bytes(P_CWD, "/")
    if pid is not None:
        body = f_int(P_ID, pid) + body
    for text in lines:
        body += f_rec(P_LINE, f_rec(L_RUN, f_bytes(R_TEXT, text)))
    return f_rec(W_PANE, body)


def window(index, panes, active=0):
    body = f_int(W_INDEX, index) + f_bytes(W_NAME, "w%d" % index) + f_int(W_AUTOMATIC, 0)
    body += f_int(W_ACTIVE, active)
    return f_rec(S_WINDOW, body + b"".join(panes))


def session(name, windows, current=0):
    body = f_bytes(S_NAME, name) + f_bytes(S_CWD, "/") + f_int(S_CURRENT, current)
    return f_rec(SESSION, body + b"".join(windows))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    if kind == "windows":
        data = stream(session("many", [window(i, [pane()]) for i in range(n)]))
    elif kind == "empty-runs":
        line = f_rec(P_LINE, f_rec(L_RUN, b"") * 1000)
        body = f_bytes(P_CWD, "/") + line * (n // 1000)
        data = stream(session("empty", [window(0, [f_rec(W_PANE, body)])]))
    elif kind == "high-ids":
        data = stream(
            session(
                "high",
                [
                    window(0, [pane(2**32 - 2, ["first"]), pane(2**32 - 3, ["second"])]),
                    window(1, [pane(lines=["third"]), pane(2**32 - 2, ["fourth"])]),
                ],
            )
        )
    elif kind == "many":
        sessions = []
        for s in range(n):
            windows = [
                window(w, [pane(lines=["saved %d.%d.%d" % (s, w, p)]) for p in range(2)])
                for w in range(2)
            ]
            sessions.append(session("many%d" % s, windows))
        data = stream(b"".join(sessions))
    else:
        sys.exit("unknown kind " + kind)
    with open(path, "wb") as f:
        f.write(data)


main()
