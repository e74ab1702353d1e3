#!/usr/bin/env python3
"""Speaks the file helper's socket as a compromised daemon would.

Usage: helper_socket.py PID OP [PATH]

Takes a copy of the daemon PID's end of the helper's socket (the one
AF_UNIX SOCK_SEQPACKET descriptor it holds) with pidfd_getfd, sends one
request (OP: r read, a append to the log, c read the configuration again)
and prints "ok" and the first line of the file it got, or "refused ERRNO
REASON". Needs the right to trace PID (root).
"""
import array
import ctypes
import os
import socket
import struct
import sys

SYS_PIDFD_OPEN = 434
SYS_PIDFD_GETFD = 438
REPLY = struct.Struct("i200s")


def helper_socket(pid):
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = libc.syscall(SYS_PIDFD_OPEN, pid, 0)
    if pidfd < 0:
        sys.exit("pidfd_open: %s" % os.strerror(ctypes.get_errno()))
    try:
        for name in os.listdir("/proc/%d/fd" % pid):
            try:
                if not os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                    continue
            except OSError:
                continue
            fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(name), 0)
            if fd < 0:
                continue
            s = socket.socket(fileno=fd)
            if s.family == socket.AF_UNIX and s.type == socket.SOCK_SEQPACKET:
                return s
            s.close()
    finally:
        os.close(pidfd)
    sys.exit("no helper socket in process %d" % pid)


def main():
    pid, op = int(sys.argv[1]), sys.argv[2]
    path = sys.argv[3] if len(sys.argv) > 3 else ""
    s = helper_socket(pid)
    s.send(op.encode() + path.encode())
    data, anc, _, _ = s.recvmsg(REPLY.size, socket.CMSG_SPACE(4))
    err, reason = REPLY.unpack(data)
    fds = array.array("i")
    for level, kind, payload in anc:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[: len(payload) - len(payload) % 4])
    if not fds and err == 0:
        print("ok")
        return
    if not fds:
        print("refused %d %s" % (err, reason.split(b"\0")[0].decode()))
        return
    with os.fdopen(fds[0], "rb") as f:
        first = f.readline().decode(errors="replace").rstrip("\n") if op == "r" else ""
    print("ok %s" % first)


main()
