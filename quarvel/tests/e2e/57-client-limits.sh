#!/usr/bin/env bash
# Per-client limits: with maxClientConnections = 2, a third connection from
# 127.0.0.1 is closed before its handshake while 127.0.0.2 is served, and a
# place given back lets 127.0.0.1 in again; with maxClientRate = 2, a burst
# from one address meets a refusal while the other address is served. The
# refusals are counted by limit in the metrics, written to the access log
# and logged with the client's address once, not once per refusal.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo
lim=$(free_port) rate=$(free_port) metrics=$(free_port)
quarvel_start "metrics = 127.0.0.1:$metrics
accessLog = both
[lim]
accept = 127.0.0.1:$lim
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
maxClientConnections = 2
[rate]
accept = 127.0.0.1:$rate
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
maxClientRate = 2"

python3 - "$lim" "$rate" "$TEST_DIR/retries" <<'PY' || fail "the limits did not hold"
import socket, ssl, sys
lim, rate = int(sys.argv[1]), int(sys.argv[2])
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE

def connect(port, source):
    """A TLS connection from SOURCE echoing a line, or None when refused."""
    raw = socket.socket()
    raw.settimeout(15)
    raw.bind((source, 0))
    raw.connect(("127.0.0.1", port))
    try:
        s = ctx.wrap_socket(raw)
        s.sendall(b"ping\n")
        got = b""
        while not got.endswith(b"\n"):
            part = s.recv(64)
            if not part:
                raise ConnectionResetError
            got += part
        assert got == b"ping\n", got
        return s
    except (ssl.SSLError, ConnectionResetError, BrokenPipeError, OSError):
        raw.close()
        return None

held = [connect(lim, "127.0.0.1"), connect(lim, "127.0.0.1")]
assert all(held), "the first two were refused"
assert connect(lim, "127.0.0.1") is None, "a third from 127.0.0.1 was served"
assert connect(lim, "127.0.0.1") is None, "a fourth from 127.0.0.1 was served"
other = connect(lim, "127.0.0.2")
assert other, "127.0.0.2 was refused"
held[0].close()
again = None
retries = 0  # refused while the closed connection was still giving its place back
for _ in range(50):  # the daemon gives the place back when the connection ends
    again = connect(lim, "127.0.0.1")
    if again:
        break
    retries += 1
assert again, "127.0.0.1 got no place back"
with open(sys.argv[3], "w") as f:
    f.write("%d\n" % retries)

# A burst from one address: refused within a second while the other is served.
refused = False
for _ in range(30):
    s = connect(rate, "127.0.0.1")
    if s is None:
        refused = True
        break
    s.close()
assert refused, "no burst connection was refused"
s = connect(rate, "127.0.0.2")
assert s, "127.0.0.2 was refused by another client's rate"
PY

wait_log "Service [lim]: connection from client 127.0.0.1 refused: maxClientConnections (2) reached (0 more refused since the last line)"
wait_log "Service [rate]: connection from client 127.0.0.1 refused: maxClientRate (2) reached"
[ "$(grep -c 'Service \[lim\]: connection from client 127.0.0.1 refused' "$QUARVEL_LOG")" -eq 1 ] ||
	fail "each refusal was logged"
grep -q 'service=lim section=lim .* end=refused' "$QUARVEL_LOG" || fail "no access line of a refusal"
grep -q 'client=127.0.0.1:[0-9]* service=lim .* end=refused' "$QUARVEL_LOG" || fail "the refusal's line names no client"
curl -sS --max-time 10 -o "$TEST_DIR/scrape.txt" "http://127.0.0.1:$metrics/metrics" || fail "no scrape"
grep -q "^quarvel_client_limit_refusals_total{service=\"lim\",limit=\"connections\"} $((2 + $(cat "$TEST_DIR/retries")))\$" "$TEST_DIR/scrape.txt" ||
	fail "refusals: $(grep client_limit "$TEST_DIR/scrape.txt")"
grep -q '^quarvel_client_limit_refusals_total{service="lim",limit="rate"} 0$' "$TEST_DIR/scrape.txt" ||
	fail "rate refusals of lim: $(grep client_limit "$TEST_DIR/scrape.txt")"
grep -Eq '^quarvel_client_limit_refusals_total\{service="rate",limit="rate"\} [1-9]' "$TEST_DIR/scrape.txt" ||
	fail "rate refusals: $(grep client_limit "$TEST_DIR/scrape.txt")"
pass
