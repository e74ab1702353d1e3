#!/usr/bin/env bash
# Half-open handshakes cannot use up the daemon: connections that send half
# a ClientHello are closed after TIMEOUThandshake (well before TIMEOUTbusy),
# a service's maxServiceConnections and the global maxConnections hold
# what the daemon keeps (counted in its open descriptors and threads), the
# connections beyond them are closed at once, and a normal client of
# another service is served throughout. The sizes are kept small here;
# bench/quarvel_handshake_flood.sh runs the same at full size through the
# FLOOD_* variables.
. "$(dirname "$0")/lib.sh"
count=${FLOOD_COUNT:-300}
service_limit=${FLOOD_SERVICE_LIMIT:-100}
global_limit=${FLOOD_GLOBAL_LIMIT:-150}
handshake=${FLOOD_TIMEOUT:-2}
trap '' PIPE
make_pki
start_web

tls=$(free_port)
flood=$(free_port)
flood2=$(free_port)
quarvel_start "maxConnections = $global_limit
[web]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$web
cert = $PKI/server-ec.pem
[flood]
accept = 127.0.0.1:$flood
connect = 127.0.0.1:$web
cert = $PKI/server-ec.pem
TIMEOUThandshake = $handshake
maxServiceConnections = $service_limit
[flood2]
accept = 127.0.0.1:$flood2
connect = 127.0.0.1:$web
cert = $PKI/server-ec.pem
TIMEOUThandshake = $handshake"

fds() { ls "/proc/$QUARVEL_PID/fd" | wc -l; }
threads() { sed -n 's/^Threads:[[:space:]]*//p' "/proc/$QUARVEL_PID/status"; }
base_fds=$(fds)
base_threads=$(threads)

# flood PORT COUNT LIMIT [web]: COUNT half handshakes at PORT while a
# sampler records the most descriptors and threads the daemon held (and,
# with "web", curl keeps fetching through [web]); every half handshake must
# be closed within 60 seconds (TIMEOUTbusy would take 300), and the daemon
# may hold no more than LIMIT of them (plus the web client's two
# descriptors and the one being refused).
flood() {
	local port=$1 count=$2 limit=$3 web_too=${4:-} fpid spid served=0
	rm -f "$TEST_DIR/stop"
	(
		most_fds=0 most_threads=0
		while [ ! -e "$TEST_DIR/stop" ]; do
			n=$(fds) t=$(threads)
			[ "$n" -le "$most_fds" ] || most_fds=$n
			[ "$t" -le "$most_threads" ] || most_threads=$t
			echo "$most_fds $most_threads" >"$TEST_DIR/most.tmp"
			mv "$TEST_DIR/most.tmp" "$TEST_DIR/most"
		done
	) &
	spid=$!
	python3 "$E2E_DIR/netpeer.py" halfhello "$port" "$count" 60 >"$TEST_DIR/flood.out" &
	fpid=$!
	while [ -n "$web_too" ] && kill -0 "$fpid" 2>/dev/null; do
		curl -sS --max-time 10 --cacert "$PKI/ca.crt" "https://localhost:$tls/hello.txt" \
			>"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "curl during the flood failed: $(cat "$TEST_DIR/err")"
		expect_line "$TEST_DIR/out" "through the tunnel"
		served=$((served + 1))
	done
	wait "$fpid" || fail "the flood client failed"
	touch "$TEST_DIR/stop"
	wait "$spid"
	expect_line "$TEST_DIR/flood.out" "closed=$count open=0"
	[ -z "$web_too" ] || [ "$served" -gt 0 ] || fail "no web client was served during the flood"
	read -r most_fds most_threads <"$TEST_DIR/most"
	[ $((most_fds - base_fds)) -le $((limit + 3)) ] ||
		fail "the daemon held $((most_fds - base_fds)) descriptors beyond its own (limit $limit)"
	[ $((most_threads - base_threads)) -le $((limit + 1)) ] ||
		fail "the daemon ran $((most_threads - base_threads)) threads beyond its own (limit $limit)"
}

flood "$flood" "$count" "$service_limit" web
wait_log "refused: maxServiceConnections ($service_limit) reached"
grep -qE "Service \[flood\]: connection from 127\.0\.0\.1:[0-9]+ refused: maxServiceConnections \($service_limit\) reached" "$QUARVEL_LOG" ||
	fail "the refusal line does not name the client"
wait_log "ssl_start: s_poll_wait: TIMEOUThandshake exceeded: sending reset"
expect_no_text "$QUARVEL_LOG" "TIMEOUTbusy exceeded"
grep -q "LOG5\[[^]]*\]: Service \[flood\]: connection from [^ ]* refused" "$QUARVEL_LOG" ||
	fail "refusals are not logged at notice level"

# The global limit holds every service, [web] included, until the flood
# times out.
flood "$flood2" "$count" "$global_limit"
wait_log "refused: maxConnections ($global_limit) reached"
grep -qE "Service \[flood2\]: connection from 127\.0\.0\.1:[0-9]+ refused: maxConnections \($global_limit\) reached" "$QUARVEL_LOG" ||
	fail "the refusal line does not name the client"
curl -sS --max-time 10 --cacert "$PKI/ca.crt" "https://localhost:$tls/hello.txt" \
	>"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "curl after the flood failed"
expect_line "$TEST_DIR/out" "through the tunnel"
pass
