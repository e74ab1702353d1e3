#!/usr/bin/env python3
"""Application-protocol peers for the protocol tests, written from the
protocols' published descriptions.

  protopeer.py smtp PORT              plain SMTP service: greeting, EHLO, QUIT,
                                      anything else "250 ok <line>"
  protopeer.py smtptls PORT CRT KEY USER PASS
                                      SMTP service with STARTTLS (RFC 3207) and
                                      AUTH PLAIN / LOGIN (RFC 4954) after TLS
  protopeer.py nntptls PORT CRT KEY   NNTP service with STARTTLS (RFC 4642)
  protopeer.py proxyv1 PORT OUT       PROXY protocol version 1 receiver: parses
                                      and checks the header, appends the fields
                                      to OUT, then echoes the stream
  protopeer.py proxyv2 PORT OUT TARGET
                                      PROXY protocol version 2 receiver: checks
                                      the binary header and the framing of its
                                      typed fields, appends them to OUT
                                      ("alpn=h2", "ssl.version=TLSv1.3"...),
                                      then relays the stream to TARGET
                                      ("host:port")
  protopeer.py httpproxy PORT USER PASS
                                      HTTP proxy with CONNECT (RFC 9110 9.3.6)
                                      and basic proxy authentication
  protopeer.py ntlmproxy PORT USER PASS DOMAIN
                                      HTTP proxy with CONNECT and NTLMv1 proxy
                                      authentication (negotiate, challenge,
                                      authenticate on one connection); MD4 and
                                      DES come from the openssl command
  protopeer.py ask PORT TEXT          plain client: sends TEXT, prints what
                                      comes back until the peer closes
  protopeer.py tlssend PORT TEXT      TLS client (no verification): sends TEXT,
                                      prints as many bytes as it sent
"""
import base64
import ipaddress
import os
import socket
import struct
import subprocess
import ssl
import sys
import threading


def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(64)
    return s


def serve(port, handler, *args):
    s = listener(port)
    while True:
        c, _ = s.accept()
        threading.Thread(target=guard, args=(handler, c) + args, daemon=True).start()


def guard(handler, c, *args):
    try:
        handler(c, *args)
    except (OSError, ValueError, ssl.SSLError):
        pass
    finally:
        try:
            c.close()
        except OSError:
            pass


class Lines:
    """CRLF lines over a socket (plain or TLS)."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def get(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise ValueError("closed")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def put(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")


def tls_server(sock, crt, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    return ctx.wrap_socket(sock, server_side=True)


def smtp(c):
    io = Lines(c)
    io.put("220 backend.example ESMTP test")
    while True:
        line = io.get()
        if line.upper() == "QUIT":
            io.put("221 backend bye")
            return
        if line.upper().startswith("EHLO"):
            io.put("250 backend.example")
        else:
            io.put("250 ok " + line)


def smtptls(c, crt, key, user, password):
    io = Lines(c)
    io.put("220 mx.example ESMTP")
    while True:
        line = io.get()
        verb = line.split(" ")[0].upper()
        if verb == "EHLO":
            io.put("250-mx.example")
            io.put("250 STARTTLS")
        elif verb == "STARTTLS":
            io.put("220 2.0.0 Ready to start TLS")
            break
        else:
            io.put("530 5.7.0 Must issue a STARTTLS command first")
    io = Lines(tls_server(c, crt, key))
    authed = False
    while True:
        line = io.get()
        words = line.split(" ")
        verb = words[0].upper()
        if verb in ("HELO", "EHLO"):
            io.put("250 mx.example over TLS")
        elif verb == "AUTH" and len(words) == 3 and words[1].upper() == "PLAIN":
            fields = base64.b64decode(words[2]).split(b"\0")
            authed = fields[1:] == [user.encode(), password.encode()]
            io.put("235 2.7.0 Authentication successful" if authed else
                   "535 5.7.8 Authentication credentials invalid")
        elif verb == "AUTH" and len(words) == 2 and words[1].upper() == "LOGIN":
            io.put("334 VXNlcm5hbWU6")
            got_user = base64.b64decode(io.get()).decode()
            io.put("334 UGFzc3dvcmQ6")
            got_pass = base64.b64decode(io.get()).decode()
            authed = (got_user, got_pass) == (user, password)
            io.put("235 2.7.0 Authentication successful" if authed else
                   "535 5.7.8 Authentication credentials invalid")
        elif verb == "QUIT":
            io.put("221 2.0.0 Bye from TLS, authenticated=%s" % ("yes" if authed else "no"))
            return
        else:
            io.put("250 tls " + line)


def nntptls(c, crt, key):
    io = Lines(c)
    io.put("200 news.example ready")
    while True:
        line = io.get()
        if line.upper() == "STARTTLS":
            io.put("382 Continue with TLS negotiation")
            break
        io.put("483 Encryption required")
    io = Lines(tls_server(c, crt, key))
    while True:
        line = io.get()
        if line.upper() == "QUIT":
            io.put("205 bye from TLS")
            return
        io.put("500 tls " + line)


def proxy_port(text):
    if not text.isdigit() or (len(text) > 1 and text[0] == "0") or int(text) > 65535:
        raise ValueError("bad port " + text)
    return int(text)


def proxyv1(c, out):
    # The version 1 header: at most 107 bytes ending in CRLF.
    head = b""
    while not head.endswith(b"\r\n"):
        ch = c.recv(1)
        if not ch or len(head) >= 107:
            raise ValueError("no header")
        head += ch
    fields = head[:-2].decode("ascii").split(" ")
    if fields[0] != "PROXY":
        raise ValueError("no PROXY signature")
    if fields[1] == "UNKNOWN":
        result = "UNKNOWN"
    else:
        if len(fields) != 6 or fields[1] not in ("TCP4", "TCP6"):
            raise ValueError("malformed header")
        kind = ipaddress.IPv4Address if fields[1] == "TCP4" else ipaddress.IPv6Address
        src, dst = kind(fields[2]), kind(fields[3])
        result = "%s src=%s dst=%s sport=%d dport=%d" % (
            fields[1], src, dst, proxy_port(fields[4]), proxy_port(fields[5]))
    with open(out, "a") as f:
        f.write(result + "\n")
    while True:
        data = c.recv(65536)
        if not data:
            return
        c.sendall(data)


def recv_exact(c, n):
    data = b""
    while len(data) < n:
        more = c.recv(n - len(data))
        if not more:
            raise ValueError("header cut short")
        data += more
    return data


PP2_SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"
PP2_TYPES = {0x01: "alpn", 0x02: "authority", 0x03: "crc32c", 0x04: "noop",
             0x05: "unique_id", 0x20: "ssl", 0x30: "netns"}
PP2_SSL_TYPES = {0x21: "version", 0x22: "cn", 0x23: "cipher", 0x24: "sig_alg",
                 0x25: "key_alg"}


def tlvs(data, names):
    """The typed fields of DATA as (name, value) pairs; every field must
    fit exactly."""
    out = []
    while data:
        if len(data) < 3:
            raise ValueError("truncated field")
        kind, length = data[0], struct.unpack("!H", data[1:3])[0]
        if len(data) < 3 + length:
            raise ValueError("field longer than the header")
        out.append((names.get(kind, "0x%02x" % kind), data[3:3 + length]))
        data = data[3 + length:]
    return out


def proxyv2(c, out, target):
    head = recv_exact(c, 16)
    if head[:12] != PP2_SIGNATURE or head[12] >> 4 != 2:
        raise ValueError("no version 2 signature")
    family, length = head[13], struct.unpack("!H", head[14:16])[0]
    body = recv_exact(c, length)
    addr_len = {0x11: 12, 0x21: 36, 0x31: 216}.get(family, 0)
    if addr_len > length:
        raise ValueError("addresses longer than the header")
    result = ["command=0x%02x" % head[12], "family=0x%02x" % family]
    for name, value in tlvs(body[addr_len:], PP2_TYPES):
        if name != "ssl":
            result.append("%s=%s" % (name, value.decode("latin-1")))
            continue
        if len(value) < 5:
            raise ValueError("short ssl field")
        result.append("ssl.client=%d ssl.verify=%d" % (value[0], struct.unpack("!I", value[1:5])[0]))
        for sub, v in tlvs(value[5:], PP2_SSL_TYPES):
            result.append("ssl.%s=%s" % (sub, v.decode("latin-1")))
    with open(out, "a") as f:
        f.write(" ".join(result) + "\n")
    host, port = target.rsplit(":", 1)
    upstream = socket.create_connection((host, int(port)))
    t = threading.Thread(target=relay, args=(upstream, c), daemon=True)
    t.start()
    relay(c, upstream)
    t.join()
    upstream.close()


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
        b.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def httpproxy(c, user, password):
    io = Lines(c)
    request, headers = read_request(io)
    if len(request) != 3 or request[0] != "CONNECT" or not request[2].startswith("HTTP/"):
        io.put("HTTP/1.1 405 Method Not Allowed")
        io.put("")
        return
    token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    given = [h.split(":", 1)[1].strip().split(" ") for h in headers
             if h.lower().startswith("proxy-authorization:")]
    if len(given) != 1 or len(given[0]) != 2 or given[0][0].lower() != "basic" \
            or given[0][1] != token:
        io.put("HTTP/1.1 407 Proxy Authentication Required")
        io.put('Proxy-Authenticate: Basic realm="test"')
        io.put("")
        return
    tunnel(io, c, request[1], len(headers))


def tunnel(io, c, target, seen):
    """Answers 200 and relays between C and TARGET ("host:port")."""
    host, port = target.rsplit(":", 1)
    upstream = socket.create_connection((host, int(port)))
    io.put("HTTP/1.1 200 Connection established")
    io.put("X-Seen-Headers: " + str(seen))
    io.put("")
    if io.buf:
        upstream.sendall(io.buf)
    t = threading.Thread(target=relay, args=(upstream, c), daemon=True)
    t.start()
    relay(c, upstream)
    t.join()
    upstream.close()


def read_request(io):
    request = io.get().split(" ")
    headers = []
    while True:
        line = io.get()
        if not line:
            return request, headers
        headers.append(line)


def header(headers, name):
    for h in headers:
        key, _, value = h.partition(":")
        if key.strip().lower() == name:
            return value.strip()
    return None


def openssl(args, data):
    return subprocess.run(["openssl"] + args + ["-provider", "legacy", "-provider", "default"],
                          input=data, stdout=subprocess.PIPE, check=True).stdout


def des_key(seven):
    """7 key bytes spread over 8, odd parity in the low bit."""
    bits = int.from_bytes(seven, "big")
    out = bytearray()
    for i in range(8):
        b = ((bits >> (49 - 7 * i)) & 0x7f) << 1
        out.append(b | (bin(b).count("1") % 2 == 0))
    return bytes(out)


def nt_response(password, challenge):
    digest = openssl(["dgst", "-md4", "-binary"], password.encode("utf-16-le")) + bytes(5)
    return b"".join(openssl(["enc", "-des-ecb", "-nopad", "-K", des_key(digest[i:i + 7]).hex()],
                            challenge) for i in (0, 7, 14))


def secbuf(msg, at):
    length, _, offset = struct.unpack_from("<HHI", msg, at)
    return msg[offset:offset + length]


def ntlmproxy(c, user, password, domain):
    io = Lines(c)
    request, headers = read_request(io)
    auth = (header(headers, "proxy-authorization") or "").split(" ")
    if request[0] != "CONNECT" or len(auth) != 2 or auth[0] != "NTLM":
        io.put("HTTP/1.1 407 Proxy Authentication Required")
        io.put("Proxy-Authenticate: NTLM")
        io.put("")
        return
    negotiate = base64.b64decode(auth[1])
    if negotiate[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", negotiate, 8)[0] != 1:
        raise ValueError("no negotiate message")
    challenge = os.urandom(8)
    message = b"NTLMSSP\0" + struct.pack("<IHHII", 2, 0, 0, 40, 0x8201) + challenge + bytes(8)
    body = b"authentication required\n"
    io.put("HTTP/1.1 407 Proxy Authentication Required")
    io.put("Proxy-Authenticate: NTLM " + base64.b64encode(message).decode())
    io.put("Content-Length: %d" % len(body))
    io.put("")
    c.sendall(body)
    request, headers = read_request(io)
    auth = (header(headers, "proxy-authorization") or "").split(" ")
    if len(auth) != 2 or auth[0] != "NTLM":
        raise ValueError("no authenticate message")
    msg = base64.b64decode(auth[1])
    if msg[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", msg, 8)[0] != 3:
        raise ValueError("no authenticate message")
    ok = (secbuf(msg, 20) == nt_response(password, challenge) and
          secbuf(msg, 36) == user.encode() and secbuf(msg, 28) == domain.encode())
    if not ok:
        io.put("HTTP/1.1 407 Proxy Authentication Required")
        io.put("")
        return
    tunnel(io, c, request[1], len(headers))


def tlssend(port, text):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with ctx.wrap_socket(socket.create_connection(("127.0.0.1", port))) as c:
        data = text.encode()
        c.sendall(data)
        got = b""
        while len(got) < len(data):
            more = c.recv(65536)
            if not more:
                break
            got += more
        sys.stdout.write(got.decode("latin-1"))


def ask(port, text):
    with socket.create_connection(("127.0.0.1", port)) as c:
        c.sendall(text.encode())
        got = b""
        try:
            while True:
                more = c.recv(65536)
                if not more:
                    break
                got += more
        except ConnectionResetError:
            got += b"\n(reset)\n"
        sys.stdout.write(got.decode("latin-1"))


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "ask":
        ask(port, sys.argv[3])
        return
    if mode == "tlssend":
        tlssend(port, sys.argv[3])
        return
    handlers = {"smtp": smtp, "smtptls": smtptls, "nntptls": nntptls,
                "proxyv1": proxyv1, "proxyv2": proxyv2, "httpproxy": httpproxy, "ntlmproxy": ntlmproxy}
    serve(port, handlers[mode], *sys.argv[3:])


if __name__ == "__main__":
    main()
