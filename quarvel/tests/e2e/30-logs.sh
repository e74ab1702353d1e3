#!/usr/bin/env bash
# Log lines as the administrator reads them: written when logged (a kill -9
# right after two connections leaves their lines); haproxy's TCP health
# checks and other TCP probes (connect, close) are info lines and counted as empty connections,
# not failed handshakes; a client asking for a name no SNI pattern matches
# gets the default certificate without an error line.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_web
tls=$(free_port)
metrics=$(free_port)
quarvel_start "debug = info
metrics = 127.0.0.1:$metrics
[web]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$web
cert = $PKI/server-ec.pem
[other]
sni = web:other.example
connect = 127.0.0.1:$web
cert = $PKI/server-rsa.pem"
wait_listen "$metrics" "$QUARVEL_PID"

# An SNI name no pattern matches: the default certificate, no error.
fetch_hello sni --resolve "localhost:$tls:127.0.0.1" "https://localhost:$tls/hello.txt"
wait_log "SNI: no pattern matched servername: localhost"
expect_text "$QUARVEL_LOG" "LOG6[0]: SNI: no pattern matched servername: localhost"

# haproxy checks the service with TCP connects every 100 ms (this haproxy
# ends its checks with a reset, which the kernel takes before quarvel sees
# the connection); a probe that connects and closes with a FIN reaches the
# daemon, as other load balancers' checks do.
hp=$(free_port)
cat >"$TEST_DIR/haproxy.cfg" <<CFG
global
	maxconn 64
defaults
	mode tcp
	timeout connect 2s
	timeout client 5s
	timeout server 5s
backend quarvel
	server q 127.0.0.1:$tls check inter 100ms
frontend probe
	bind 127.0.0.1:$hp
	default_backend quarvel
CFG
start_bg haproxy haproxy -db -f "$TEST_DIR/haproxy.cfg"
for i in $(seq 5); do
	python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1]))).close()' "$tls"
done
deadline=$(( $(date +%s) + 30 ))
until [ "$(grep -c "the peer closed the connection before its first byte" "$QUARVEL_LOG")" -ge 5 ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "no probes seen"
	sleep 0.05
done
sleep 1 # haproxy's checks go on meanwhile
stop_pid "$BG_PID"
if grep -E 'LOG[0-4]\[' "$QUARVEL_LOG"; then
	fail "health checks logged warnings or errors"
fi
curl -sS --max-time 20 "http://127.0.0.1:$metrics/metrics" >"$TEST_DIR/metrics.txt"
grep -q "^quarvel_tls_handshake_failures_total{service=\"web\",reason=\"protocol\"} 0$" "$TEST_DIR/metrics.txt" ||
	fail "no handshake failure counter: $(grep handshake "$TEST_DIR/metrics.txt")"
if grep '^quarvel_tls_handshake_failures_total{service="web",.*} [1-9]' "$TEST_DIR/metrics.txt"; then
	fail "probes counted as failed handshakes"
fi
empty=$(sed -n 's/^quarvel_connections_finished_total{service="web",outcome="empty"} \([0-9]*\)$/\1/p' "$TEST_DIR/metrics.txt")
[ "${empty:-0}" -ge 5 ] || fail "health checks not counted as empty: $(grep finished "$TEST_DIR/metrics.txt")"

# kill -9 right after two connections: their lines are in the log.
before=$(grep -c "Service \[web\] accepted connection" "$QUARVEL_LOG")
fetch_hello one "https://localhost:$tls/hello.txt"
fetch_hello two "https://localhost:$tls/hello.txt"
kill -9 "$QUARVEL_PID"
wait "$QUARVEL_PID" 2>/dev/null || true
[ "$(grep -c "Service \[web\] accepted connection" "$QUARVEL_LOG")" -eq $((before + 2)) ] ||
	fail "lines of the last connections lost: $(tail -n 20 "$QUARVEL_LOG")"
pass
