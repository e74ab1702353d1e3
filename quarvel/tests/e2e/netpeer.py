#!/usr/bin/env python3
"""Plain TCP peers for the end-to-end tests.

  netpeer.py echo PORT            echo server (one thread per connection);
                                  shuts its write side after the peer's EOF
  netpeer.py hold PORT            accepts and never reads or closes
  netpeer.py closer PORT          accepts and closes at once
  netpeer.py pump PORT MIB        connects, sends MIB MiB of random data while
                                  reading the echo; prints "sent=HASH got=HASH"
  netpeer.py send PORT TEXT       sends TEXT, shuts the write side, prints
                                  what comes back until EOF
  netpeer.py tlsclose PORT        TLS handshake, then closes the TCP
                                  connection without close_notify
  netpeer.py tlsstall PORT        TLS handshake, then never reads again
  netpeer.py tlsheld PORT TEXT    TLS to an echo behind PORT: sends TEXT,
                                  prints the echo, then holds the connection
                                  until its standard input ends and closes
                                  it with close_notify
  netpeer.py tlsquiet PORT ROUNDS PAUSE
                                  TLS to an echo behind PORT: ROUNDS times
                                  sends 256 KiB of random data, reads the echo
                                  and stays quiet for PAUSE seconds; prints
                                  "rounds=N intact" when every echo matched
  netpeer.py garbage PORT         sends bytes that are no TLS handshake and
                                  prints "closed" once the peer closes
  netpeer.py tlsloop PORT CLIENTS STOPFILE
                                  CLIENTS threads, each connecting over TLS
                                  to an echo behind PORT in a loop (a line,
                                  its echo, close_notify) until STOPFILE
                                  exists; prints "ok=N failed=M" and the
                                  first failures
  netpeer.py halfhello PORT COUNT SECONDS
                                  opens COUNT connections, each sending the
                                  first part of a ClientHello and no more;
                                  waits up to SECONDS for the peer to close
                                  them and prints "closed=N open=M"
"""
import hashlib
import os
import socket
import sys
import threading

CHUNK = 1 << 16


def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(128)
    return s


def echo_one(c):
    try:
        while True:
            data = c.recv(CHUNK)
            if not data:
                break
            c.sendall(data)
        c.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    finally:
        c.close()


def serve(port, handler):
    s = listener(port)
    while True:
        c, _ = s.accept()
        threading.Thread(target=handler, args=(c,), daemon=True).start()


def hold_one(c):
    threading.Event().wait()


def close_one(c):
    c.close()


def pump(port, mib):
    block = os.urandom(1 << 20)
    c = socket.create_connection(("127.0.0.1", port))
    sent, got = hashlib.sha256(), hashlib.sha256()
    total = mib << 20
    received = [0]

    def reader():
        while True:
            data = c.recv(1 << 18)
            if not data:
                break
            got.update(data)
            received[0] += len(data)

    t = threading.Thread(target=reader)
    t.start()
    for _ in range(mib):
        c.sendall(block)
        sent.update(block)
    c.shutdown(socket.SHUT_WR)
    t.join()
    c.close()
    print("sent=%s/%d got=%s/%d" % (sent.hexdigest(), total, got.hexdigest(), received[0]))


def send(port, text):
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(text.encode())
    c.shutdown(socket.SHUT_WR)
    out = b""
    try:
        while True:
            data = c.recv(CHUNK)
            if not data:
                break
            out += data
    except ConnectionResetError:
        out += b"[reset]"
    sys.stdout.write(out.decode(errors="replace"))


def garbage(port):
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(b"GET / HTTP/1.0\r\n\r\n" + bytes(range(256)) * 4)
    try:
        while c.recv(CHUNK):
            pass
    except ConnectionResetError:
        pass
    print("closed")


# A TLS record header announcing a 512-byte ClientHello, and the first part
# of the message: the peer has to wait for the rest.
HALF_HELLO = b"\x16\x03\x01\x02\x00" + b"\x01\x00\x01\xfc\x03\x03" + bytes(range(32)) + b"\x00\x00\x20"


def halfhello(port, count, seconds):
    import resource
    import selectors
    import time
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    sel = selectors.DefaultSelector()
    for _ in range(count):
        c = socket.create_connection(("127.0.0.1", port))
        try:
            c.sendall(HALF_HELLO)
        except OSError:
            pass  # closed at once: counted when its end is read
        c.setblocking(False)
        sel.register(c, selectors.EVENT_READ)
    closed = 0
    deadline = time.monotonic() + seconds
    while closed < count and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.5):
            try:
                data = key.fileobj.recv(CHUNK)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                closed += 1
    print("closed=%d open=%d" % (closed, count - closed))


def tls_context():
    """A client context that checks nothing about the server."""
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def tls_connect(port):
    raw = socket.create_connection(("127.0.0.1", port))
    return raw, tls_context().wrap_socket(raw)


def tlsclose(port):
    raw, s = tls_connect(port)
    # SSLSocket.shutdown shuts the TCP connection down without close_notify.
    s.shutdown(socket.SHUT_RDWR)
    s.close()
    print("handshake done")


def tlsstall(port):
    raw, s = tls_connect(port)
    print("handshake done", flush=True)
    threading.Event().wait()


def tlsheld(port, text):
    raw, s = tls_connect(port)
    s.sendall(text.encode())
    got = b""
    while len(got) < len(text):
        data = s.recv(CHUNK)
        if not data:
            break
        got += data
    print(got.decode(errors="replace"), flush=True)
    sys.stdin.read()
    s.unwrap()
    raw.close()


def tlsquiet(port, rounds, pause):
    import time
    raw, s = tls_connect(port)
    intact = 0
    for _ in range(rounds):
        block = os.urandom(1 << 18)
        got = b""
        # A piece at a time, its echo read before the next one is sent.
        for at in range(0, len(block), 1 << 14):
            s.sendall(block[at:at + (1 << 14)])
            while len(got) < at + (1 << 14):
                data = s.recv(CHUNK)
                if not data:
                    break
                got += data
        if got == block:
            intact += 1
        time.sleep(pause)
    s.close()
    if intact == rounds:
        print("rounds=%d intact" % intact)
    else:
        print("rounds=%d of %d intact" % (intact, rounds))


def tlsloop(port, clients, stopfile):
    import ssl
    ctx = tls_context()
    lock = threading.Lock()
    counts = {"ok": 0, "failed": 0}
    errors = []

    def one():
        line = os.urandom(16).hex().encode() + b"\n"
        with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
            s = ctx.wrap_socket(raw)
            s.sendall(line)
            got = b""
            while len(got) < len(line):
                data = s.recv(CHUNK)
                if not data:
                    break
                got += data
            if got != line:
                raise OSError("echo %r of %r" % (got, line))
            s.unwrap()

    def client():
        while not os.path.exists(stopfile):
            try:
                one()
                key = "ok"
            except (OSError, ssl.SSLError) as e:
                key = "failed"
                with lock:
                    if len(errors) < 5:
                        errors.append(repr(e))
            with lock:
                counts[key] += 1

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("ok=%d failed=%d" % (counts["ok"], counts["failed"]))
    for e in errors:
        print(e)


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "echo":
        serve(port, echo_one)
    elif mode == "hold":
        serve(port, hold_one)
    elif mode == "closer":
        serve(port, close_one)
    elif mode == "pump":
        pump(port, int(sys.argv[3]))
    elif mode == "send":
        send(port, sys.argv[3])
    elif mode == "tlsclose":
        tlsclose(port)
    elif mode == "tlsstall":
        tlsstall(port)
    elif mode == "tlsheld":
        tlsheld(port, sys.argv[3])
    elif mode == "garbage":
        garbage(port)
    elif mode == "halfhello":
        halfhello(port, int(sys.argv[3]), float(sys.argv[4]))
    elif mode == "tlsquiet":
        tlsquiet(port, int(sys.argv[3]), float(sys.argv[4]))
    elif mode == "tlsloop":
        tlsloop(port, int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
