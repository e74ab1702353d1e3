#!/usr/bin/env bash
# Connection workers: 300 idle TLS connections held through two workers
# cost no thread each; a reload while they are held keeps every one of
# them relaying on the configuration it started with, and new clients are
# served meanwhile; a client that floods while its reader is slow gets its
# data through intact beside them.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo

tls=$(free_port)
quarvel_start "debug = debug
workers = 2
[server]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem"
wait_listen "$tls" "$QUARVEL_PID"

# Opens N TLS connections from 8 threads at once, says one line on each,
# reports "held", waits for the file GO, says another line on each and
# reports how many came back intact.
cat >"$TEST_DIR/hold.py" <<'EOF'
import os, socket, ssl, sys, threading, time
port, n, go = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
conns, lock = [], threading.Lock()
def opener(count):
    for _ in range(count):
        s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30))
        s.sendall(b"first\n")
        got = b""
        while not got.endswith(b"\n"):
            got += s.recv(100)
        with lock:
            conns.append(s)
threads = [threading.Thread(target=opener, args=(n // 8,)) for _ in range(8)]
for t in threads: t.start()
for t in threads: t.join()
print("held=%d" % len(conns), flush=True)
while not os.path.exists(go):
    time.sleep(0.05)
intact = 0
for i, s in enumerate(conns):
    line = b"again %d\n" % i
    s.sendall(line)
    got = b""
    while not got.endswith(b"\n"):
        chunk = s.recv(100)
        if not chunk:
            break
        got += chunk
    intact += got == line
print("intact=%d" % intact, flush=True)
EOF
python3 "$TEST_DIR/hold.py" "$tls" 300 "$TEST_DIR/go" >"$TEST_DIR/hold.out" 2>&1 &
holder=$!
deadline=$(( $(date +%s) + 120 ))
until grep -q '^held=' "$TEST_DIR/hold.out"; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "connections not held: $(cat "$TEST_DIR/hold.out")"
	kill -0 "$holder" 2>/dev/null || fail "holder ended: $(cat "$TEST_DIR/hold.out")"
	sleep 0.1
done
expect_line "$TEST_DIR/hold.out" "held=296"

# The threads: main, the two workers, the housekeeping pair and a few of
# the blocking-work pool at most; not one per connection.
threads=$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$QUARVEL_PID/status")
[ "$threads" -le 10 ] || fail "$threads threads for 296 connections"
for w in worker1 worker2; do
	grep -q "\[$w\]: Service \[server\] accepted (FD=" "$QUARVEL_LOG" || fail "$w accepted nothing"
done

# A reload while both workers hold connections: they stay, new ones come.
kill -HUP "$QUARVEL_PID"
wait_log "Configuration successful"
out=$(printf 'after reload\n' | timeout 20 openssl s_client -quiet -connect "127.0.0.1:$tls" 2>/dev/null | head -1)
[ "$out" = "after reload" ] || fail "a new client after the reload got '$out'"

# A client that floods 8 MiB while reading its echo slowly: the relay
# holds back (no data lost) while the held connections stay served.
cat >"$TEST_DIR/flood.py" <<'EOF'
import hashlib, os, select, socket, ssl, sys, time
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60))
s.setblocking(False)
data = os.urandom(8 << 20)
got = hashlib.sha256()
sent = n = 0
while n < len(data):
    r, w, _ = select.select([s], [s] if sent < len(data) else [], [], 30)
    if not r and not w and not s.pending():
        break
    if w:
        try:
            sent += s.send(data[sent:sent + 65536])
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            pass
    if r or s.pending():
        try:
            chunk = s.recv(16384)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            continue
        if not chunk:
            break
        got.update(chunk)
        n += len(chunk)
        if n < (2 << 20):
            time.sleep(0.002)  # the slow reader: the relay must hold back
print("intact" if got.digest() == hashlib.sha256(data).digest() else "damaged %d" % n)
EOF
python3 "$TEST_DIR/flood.py" "$tls" >"$TEST_DIR/pump.out" 2>&1 &
pump=$!
touch "$TEST_DIR/go"
wait "$holder" || fail "holder failed: $(cat "$TEST_DIR/hold.out")"
expect_line "$TEST_DIR/hold.out" "intact=296"
wait "$pump" || fail "flood failed: $(cat "$TEST_DIR/pump.out")"
expect_line "$TEST_DIR/pump.out" "intact"
quarvel_terminate
pass
