#!/usr/bin/env bash
# One access-log line per connection (accessLog = line): connections that
# end each way (the client closes, the back end closes, TIMEOUTidle,
# TIMEOUThandshake, refused by maxServiceConnections, a back end that
# refuses) each write one notice line naming the right
# reason, read whole by the regular expression the manual gives and field
# by field (time stamp, addresses with IPv6 in brackets, TLS fields, the
# client certificate's subject, times, bytes); no other notice line of a
# connection is left; accessLogFormat chooses fields and their order.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo
start_peer hold hold
dead=$(free_port) # nothing listens here

ipv6=no
python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null && ipv6=yes
p_close=$(free_port) p_backend=$(free_port) p_idle=$(free_port) p_hs=$(free_port)
p_limit=$(free_port) p_error=$(free_port) p_v6=$(free_port)
conf="accessLog = line
reloadStatus = $TEST_DIR/reload.status
[close]
accept = 127.0.0.1:$p_close
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
CAfile = $PKI/ca.crt
verifyChain = yes
ALPN = h2,http/1.1
[backend]
accept = 127.0.0.1:$p_backend
exec = /bin/echo
execArgs = echo bye
cert = $PKI/server-ec.pem
[idle]
accept = 127.0.0.1:$p_idle
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
TIMEOUTidle = 1
[hs]
accept = 127.0.0.1:$p_hs
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
TIMEOUThandshake = 1
[limit]
accept = 127.0.0.1:$p_limit
connect = 127.0.0.1:$hold
cert = $PKI/server-ec.pem
maxServiceConnections = 1
[error]
accept = 127.0.0.1:$p_error
connect = 127.0.0.1:$dead
cert = $PKI/server-ec.pem"
if [ "$ipv6" = yes ]; then
	conf+="
[v6]
accept = [::1]:$p_v6
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem"
fi
quarvel_start "$conf"

# The back end says its word and ends.
timeout 20 openssl s_client -connect "127.0.0.1:$p_backend" -ign_eof </dev/null >"$TEST_DIR/backend.out" 2>&1 || true
grep -q '^bye' "$TEST_DIR/backend.out" || fail "no word from the back end"
# A back end that refuses.
timeout 20 openssl s_client -connect "127.0.0.1:$p_error" -ign_eof </dev/null >"$TEST_DIR/error.out" 2>&1 || true
python3 - "$p_idle" "$p_hs" "$p_limit" "$ipv6" "$p_v6" "$p_close" "$PKI" <<'PY' || fail "a client did not see its end"
import socket, ssl, sys, time
idle, hs, limit, ipv6, v6, close, pki = sys.argv[1:]
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
def tls(port, host="127.0.0.1"):
    raw = socket.create_connection((host, int(port)))
    s = ctx.wrap_socket(raw)
    s.settimeout(15)
    return s
# The client closes after its line comes back (with a client certificate,
# SNI and ALPN).
cctx = ssl.create_default_context(cafile=pki + "/ca.crt")
cctx.check_hostname = False
cctx.load_cert_chain(pki + "/client-ec.crt", pki + "/client-ec.key")
cctx.set_alpn_protocols(["h2"])
with socket.create_connection(("127.0.0.1", int(close))) as raw:
    s = cctx.wrap_socket(raw, server_hostname="www.example.test")
    s.settimeout(15)
    s.sendall(b"hello\n")
    got = b""
    while len(got) < 6:
        got += s.recv(6 - len(got))
    assert got == b"hello\n", got
    s.unwrap()
# TIMEOUTidle: nothing either way.
s = tls(idle)
try:
    assert s.recv(1) == b""
except (ConnectionResetError, ssl.SSLError):
    pass
s.close()
# TIMEOUThandshake: a record begun, never finished.
with socket.create_connection(("127.0.0.1", int(hs))) as s:
    s.settimeout(15)
    s.send(b"\x16")
    try:
        assert s.recv(1) == b""
    except ConnectionResetError:
        pass
# maxServiceConnections = 1: a second client while the first is held.
first = tls(limit)
first.send(b"x")
time.sleep(0.5)
with socket.create_connection(("127.0.0.1", int(limit))) as s:
    s.settimeout(15)
    try:
        assert s.recv(1) == b""
    except ConnectionResetError:
        pass
first.close()
if ipv6 == "yes":
    s = tls(v6, "::1")
    s.send(b"six\n")
    assert s.recv(4) == b"six\n"
    s.close()
PY
expect_count=7
[ "$ipv6" = yes ] && expect_count=8 # the limit section has two
deadline=$(( $(date +%s) + 20 ))
until [ "$(grep -c 'LOG5\[[^]]*\]: time=' "$QUARVEL_LOG")" -ge "$expect_count" ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "$(grep -c 'LOG5\[[^]]*\]: time=' "$QUARVEL_LOG") access lines, wanted $expect_count"
	sleep 0.1
done

# Each line read with the manual's expression, each field checked.
python3 - "$QUARVEL_LOG" "$ipv6" "$PKI" <<'PY' || fail "access lines: $(tail -3 "$TEST_DIR/check.err" 2>/dev/null)"
import re, sys
log, ipv6 = sys.argv[1], sys.argv[2] == "yes"
FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')
ORDER = ["time", "client", "service", "section", "sni", "tls", "cipher", "alpn", "cert", "backend",
         "handshake_ms", "connect_ms", "total_ms", "to_tls", "to_socket", "end"]
got = {}
for l in open(log):
    m = re.search(r"LOG5\[[^\]]+\]: (time=.*)$", l)
    if not m:
        continue
    text = m.group(1)
    fields, pos = {}, 0
    for f in FIELD.finditer(text):
        assert f.start() == pos, (text, pos)
        v = f.group(2)
        if v.startswith('"'):
            v = re.sub(r'\\(.)', r'\1', v[1:-1])
        fields[f.group(1)] = v
        pos = f.end() + 1
    assert pos == len(text) + 1, text
    assert list(fields) == ORDER, list(fields)
    got.setdefault(fields["service"], []).append(fields)
want = {"close": "client-closed", "backend": "backend-closed", "idle": "timeout-idle",
        "hs": "timeout-handshake", "limit": "refused", "error": "error"}
if ipv6:
    want["v6"] = "client-closed"
# The limit section has two lines: the held client and the refused one.
for service, end in want.items():
    ends = [f["end"] for f in got.get(service, [])]
    assert end in ends, (service, ends)
assert sorted(f["end"] for f in got["limit"]) == ["client-closed", "refused"], got["limit"]
for service, fs in got.items():
    for f in fs:
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d", f["time"]), f["time"]
        if service == "v6":
            assert re.fullmatch(r"\[::1\]:\d+", f["client"]), f["client"]
        else:
            assert re.fullmatch(r"127\.0\.0\.1:\d+", f["client"]), f["client"]
        assert re.fullmatch(r"\d+", f["total_ms"]) and re.fullmatch(r"\d+", f["to_tls"]), f
        assert f["section"] == service
c = got["close"][0]
assert c["sni"] == "www.example.test" and c["tls"] == "TLSv1.3" and c["alpn"] == "h2", c
assert c["cipher"].startswith("TLS_"), c
assert c["cert"] == "CN=client-ec", c["cert"]
assert re.fullmatch(r"127\.0\.0\.1:\d+", c["backend"]) and c["to_socket"] == "6" and c["to_tls"] == "6", c
assert re.fullmatch(r"\d+", c["handshake_ms"]) and re.fullmatch(r"\d+", c["connect_ms"]), c
for service in ("hs", "error"):
    f = got[service][0]
    assert f["tls"] == "-" or service == "error", f
e = got["error"][0]
assert e["backend"] == "-" and e["connect_ms"] == "-" and e["handshake_ms"] != "-", e
r = got["limit"]
refused = [f for f in r if f["end"] == "refused"][0]
assert refused["tls"] == "-" and refused["handshake_ms"] == "-", refused
PY

# No other notice line of a connection thread.
if grep 'LOG5\[[0-9][0-9]*\]: ' "$QUARVEL_LOG" | grep -v 'LOG5\[[^]]*\]: time=' >"$TEST_DIR/other.notice"; then
	fail "notice lines besides the access lines: $(head -3 "$TEST_DIR/other.notice")"
fi

# The fields chosen, in the order given.
sed -i 's/^accessLog = line$/accessLog = both\naccessLogFormat = end, client total_ms/' "$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
[ "$(reload_status_wait "$TEST_DIR/reload.status" 1)" = "1 ok" ] || fail "the reload failed"
timeout 20 openssl s_client -connect "127.0.0.1:$p_backend" -ign_eof </dev/null >/dev/null 2>&1 || true
wait_log "]: end=backend-closed client=127.0.0.1:"
grep -E 'LOG5\[[0-9]+\]: end=backend-closed client=127\.0\.0\.1:[0-9]+ total_ms=[0-9]+$' "$QUARVEL_LOG" >/dev/null ||
	fail "the chosen fields are not the line: $(grep 'end=backend' "$QUARVEL_LOG" | tail -1)"
grep -q 'LOG5\[[0-9]*\]: Connection closed' "$QUARVEL_LOG" || fail "accessLog = both left out the closing line"
pass
