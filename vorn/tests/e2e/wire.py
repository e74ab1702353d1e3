#!/usr/bin/env python3
"""Speaks vorn's client/server messages by hand, for tests that need a peer
that misbehaves or answers in a chosen way.

  wire.py client SOCKET SCRIPT   connect, send SCRIPT's messages, then print
                                 every message received until the server
                                 closes, one "TYPE PEERID LEN" line each,
                                 and "closed" at the end
  wire.py server SOCKET REPLY    listen, take one client, read its messages
                                 until its command (or shell request), send
                                 REPLY, then wait for the client to close

Client scripts: "version7" (a command with protocol version 7), "badflags"
(an identify message of the wrong size), "outoforder" (identify after the
end of identification), "bigcommand" (identify, then start-server),
"oldattach:SESSION" (a client of a build that cannot reconnect, attached to
SESSION on a pseudo-terminal of its own; a detach message is printed as
"detach SESSION").
Server replies, separated by ",": "ready", "exit:VALUE[:TEXT]", "exitbad"
(a 2-byte exit payload), "version" (a MSG_VERSION from version 7), "old"
(message 212), "close", "detach:SESSION", "detachhup:SESSION", "shutdown",
"exec:COMMAND:SHELL", "flags:VALUE", "write:STREAM" (data for a stream
never opened), "writefile:STREAM:PATH:COUNT" (opens PATH for writing, waits
for the answer, sends COUNT full pieces of data and closes it; the answer's
error is printed as "write ready ERROR", and after an error nothing is sent). The server answers MSG_EXITING with
MSG_EXITED and writes "exiting" to standard output when it does.
"""
import fcntl
import os
import socket
import struct
import sys
import termios
import threading

HDR = struct.Struct("=IHHII")
MSG_VERSION, IDENT_FLAGS, IDENT_TERM, IDENT_END = 12, 100, 101, 106
IDENT_STDIN, IDENT_STDOUT, IDENT_TERMINFO = 104, 110, 112
MSG_COMMAND, MSG_EXIT, MSG_EXITING, MSG_EXITED, MSG_SHELL = 200, 203, 205, 204, 209
MSG_DETACH, MSG_DETACH_HANGUP, MSG_READY, MSG_SHUTDOWN = 201, 202, 207, 210
MSG_EXEC, MSG_FLAGS = 217, 218
MSG_WRITE_OPEN, MSG_WRITE, MSG_WRITE_READY, MSG_WRITE_CLOSE = 303, 304, 305, 306
WRITE_PIECE = 16364


def send(sock, mtype, payload=b"", version=8, fd=None):
    data = HDR.pack(mtype, HDR.size + len(payload), 1 if fd is not None else 0,
                    version, 0xFFFFFFFF) + payload
    anc = []
    if fd is not None:
        anc = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("i", fd))]
    sock.sendmsg([data], anc)


def messages(sock):
    buf = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return
        buf += chunk
        while len(buf) >= HDR.size:
            mtype, mlen, _flags, peerid, _pid = HDR.unpack_from(buf)
            if len(buf) < mlen:
                break
            yield mtype, peerid, buf[HDR.size:mlen]
            buf = buf[mlen:]


def identify(sock):
    send(sock, IDENT_FLAGS, struct.pack("i", 0))
    send(sock, IDENT_END)


def command(words):
    packed = b"".join(w.encode() + b"\0" for w in words)
    return struct.pack("i", len(words)) + packed


def old_attach(sock, session):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    # What the server draws is read and dropped.
    threading.Thread(target=lambda: drain(master), daemon=True).start()
    send(sock, IDENT_FLAGS, struct.pack("i", 0x10000))
    send(sock, IDENT_TERM, b"xterm-256color\0")
    for cap in (b"clear=\033[H\033[2J", b"cup=\033[%i%p1%d;%p2%dH"):
        send(sock, IDENT_TERMINFO, cap + b"\0")
    send(sock, IDENT_STDIN, fd=slave)
    send(sock, IDENT_STDOUT, fd=slave)
    send(sock, IDENT_END)
    send(sock, MSG_COMMAND, command(["attach-session", "-t", session]))


def drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


def client(path, script):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    if script.startswith("oldattach:"):
        old_attach(sock, script.split(":", 1)[1])
    elif script == "version7":
        send(sock, MSG_COMMAND, command(["start-server"]), version=7)
    elif script == "badflags":
        send(sock, IDENT_FLAGS, b"abc")
    elif script == "outoforder":
        identify(sock)
        send(sock, IDENT_FLAGS, struct.pack("i", 0))
    elif script == "bigcommand":
        identify(sock)
        send(sock, MSG_COMMAND, command(["start-server"]))
    else:
        sys.exit("unknown script " + script)
    for mtype, peerid, payload in messages(sock):
        print(mtype, peerid, len(payload), flush=True)
        if mtype == MSG_DETACH:
            print("detach", payload.rstrip(b"\0").decode(), flush=True)
            try:
                send(sock, MSG_EXITING)
            except OSError:
                pass  # a server that is being replaced is gone already
        if mtype == MSG_EXIT:
            send(sock, MSG_EXITING)
        if mtype == MSG_EXITED:
            break
    print("closed", flush=True)


def server(path, replies):
    lsock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    lsock.bind(path)
    lsock.listen(1)
    print("listening", flush=True)
    conn, _ = lsock.accept()
    incoming = messages(conn)
    for mtype, _peerid, _payload in incoming:
        if mtype in (MSG_COMMAND, MSG_SHELL):
            break
    for reply in replies.split(","):
        if reply.startswith("exit:"):
            parts = reply.split(":", 2)
            payload = struct.pack("i", int(parts[1]))
            if len(parts) == 3:
                payload += parts[2].encode() + b"\0"
            send(conn, MSG_EXIT, payload)
        elif reply == "exitbad":
            send(conn, MSG_EXIT, b"\1\2")
        elif reply == "version":
            send(conn, MSG_VERSION, version=7)
        elif reply == "old":
            send(conn, 212)
        elif reply == "close":
            conn.close()
            return
        elif reply == "ready":
            send(conn, MSG_READY)
        elif reply == "shutdown":
            send(conn, MSG_SHUTDOWN)
        elif reply.startswith("detach:"):
            send(conn, MSG_DETACH, reply[7:].encode() + b"\0")
        elif reply.startswith("detachhup:"):
            send(conn, MSG_DETACH_HANGUP, reply[10:].encode() + b"\0")
        elif reply.startswith("exec:"):
            _, command, shell = reply.split(":", 2)
            send(conn, MSG_EXEC, command.encode() + b"\0" + shell.encode() + b"\0")
        elif reply.startswith("write:"):
            send(conn, MSG_WRITE, struct.pack("i", int(reply[6:])) + b"x")
        elif reply.startswith("writefile:"):
            _, stream, path, count = reply.split(":", 3)
            stream = int(stream)
            send(conn, MSG_WRITE_OPEN, struct.pack("iii", stream, -1, 0) + path.encode() + b"\0")
            error = None
            for mtype, _peerid, payload in incoming:
                if mtype == MSG_WRITE_READY:
                    error = struct.unpack("ii", payload)[1]
                    print("write ready", error, flush=True)
                    break
            if error != 0:
                continue
            for i in range(int(count)):
                piece = bytes([ord("a") + i % 26]) * WRITE_PIECE
                send(conn, MSG_WRITE, struct.pack("i", stream) + piece)
            send(conn, MSG_WRITE_CLOSE, struct.pack("i", stream))
        elif reply.startswith("flags:"):
            send(conn, MSG_FLAGS, struct.pack("Q", int(reply[6:], 0)))
        else:
            sys.exit("unknown reply " + reply)
    for mtype, _peerid, _payload in incoming:
        if mtype == MSG_EXITING:
            print("exiting", flush=True)
            send(conn, MSG_EXITED)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    if sys.argv[1] == "client":
        client(sys.argv[2], sys.argv[3])
    else:
        server(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
