#!/usr/bin/env bash
# Waits a trusted balancer or an idle client could stretch: 40 senders from
# a trusted address that send their PROXY header a byte at a time are all
# closed at TIMEOUThandshake (each byte comes well within TIMEOUTbusy), a
# version 2 header announcing 65535 bytes is refused at once, and a LOCAL
# one with family TCP4 and no address block is let through. On the metrics
# endpoint, 30 idle connections do not stop a scrape: the oldest idle ones
# make room and are counted.
. "$(dirname "$0")/lib.sh"
command -v curl >/dev/null || skip "no curl"
make_pki
start_echo
front=$(free_port)
metrics=$(free_port)
quarvel_start "metrics = 127.0.0.1:$metrics
[front]
accept = 127.0.0.1:$front
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.crt
key = $PKI/server-ec.key
proxyTrusted = 127.0.0.1
TIMEOUThandshake = 3
TIMEOUTbusy = 300"

# 40 slow senders, one byte of a version 1 header every 2 s each: the
# number closed by the daemon within 60 seconds (a sender would need 80 s
# to finish its header; the daemon must not wait for it).
closed=$(python3 - "$front" <<'PY'
import selectors, socket, sys, time
port = int(sys.argv[1])
header = b"PROXY TCP4 192.0.2.1 192.0.2.2 1000 443\r\n"
sel = selectors.DefaultSelector()
conns = []
for _ in range(40):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    conns.append([s, 0, 0.0])
    sel.register(s, selectors.EVENT_READ)
closed = set()
end = time.monotonic() + 60
while len(closed) < 40 and time.monotonic() < end:
    for key, _ in sel.select(0.5):
        try:
            if key.fileobj.recv(4096):
                continue
        except OSError:
            pass
        closed.add(key.fileobj)
        sel.unregister(key.fileobj)
    now = time.monotonic()
    for c in conns:
        if c[0] not in closed and c[1] < len(header) and now - c[2] >= 2:
            try:
                c[0].send(header[c[1]:c[1] + 1])
                c[1] += 1
                c[2] = now
            except OSError:
                pass
print(len(closed))
PY
)
[ "$closed" = 40 ] || fail "only $closed of 40 slow PROXY senders were closed"
deadline=$(( $(date +%s) + 20 ))
until [ "$(grep -c "TIMEOUThandshake exceeded" "$QUARVEL_LOG")" -ge 40 ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "not every sender ended at TIMEOUThandshake: $(grep -c "TIMEOUThandshake exceeded" "$QUARVEL_LOG")"
	sleep 0.1
done

# A version 2 header announcing 65535 bytes: refused as soon as its first
# 16 bytes are read (not ended by the time-out).
python3 - "$front" <<'PY' || fail "the long version 2 header was not refused"
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(20)
s.sendall(b"\r\n\r\n\x00\r\nQUIT\n" + b"\x21\x11\xff\xff")
try:
    sys.exit(0 if s.recv(1) == b"" else 1)
except ConnectionResetError:
    sys.exit(0)
except socket.timeout:
    sys.exit(1)
PY
wait_log "PROXY header longer than its addresses and fields need"

# A LOCAL header (a balancer's health check) with family TCP4 and no address
# block, then a TLS client on the same connection.
python3 - "$front" "$PKI/ca.crt" <<'PY' || fail "a LOCAL header without addresses was refused"
import socket, ssl, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"\r\n\r\n\x00\r\nQUIT\n" + b"\x20\x11\x00\x00")
ctx = ssl.create_default_context(cafile=sys.argv[2])
with ctx.wrap_socket(s, server_hostname="localhost") as t:
    t.sendall(b"ping\n")
    sys.exit(0 if t.recv(5) == b"ping\n" else 1)
PY
wait_log "PROXY header version 2 from 127.0.0.1"

# 30 idle connections on the metrics endpoint, then a scrape.
exec 9< <(python3 - "$metrics" <<'PY'
import socket, sys, time
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(30)]
print("ready", flush=True)
try:
    while True:  # until the test closes its end
        time.sleep(0.2)
        print(".", flush=True)
except BrokenPipeError:
    pass
PY
)
read -r ready <&9
[ "$ready" = ready ] || fail "the idle connections were not made"
curl -sS -m 10 "http://127.0.0.1:$metrics/metrics" >"$TEST_DIR/scrape" || fail "the scrape failed beside idle connections"
grep -q '^quarvel_connections_accepted_total{service="front"}' "$TEST_DIR/scrape" ||
	fail "the scrape is not the metrics text"
# Dropped for the newer ones or timed out waiting: the idle ones left.
gone=$(awk '$1 ~ /^quarvel_metrics_clients_refused_total\{reason="(dropped_idle|timeout)"\}$/ { n += $2 } END { print n + 0 }' "$TEST_DIR/scrape")
[ "$gone" -ge 14 ] || fail "idle clients dropped: $gone"
exec 9<&-
quarvel_terminate
pass
