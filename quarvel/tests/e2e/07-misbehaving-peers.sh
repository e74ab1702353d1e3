#!/usr/bin/env bash
# Peers that misbehave on purpose: an idle connection is reset after the
# idle time-out (logged at the default level, as every time-out that ends
# a connection); a TLS peer that never answers close_notify is dropped after
# the close time-out without a reset; a client that connects and never
# starts its handshake is reset after the busy time-out; a TLS peer that
# drops TCP without close_notify ends as "closed"; a plain side that resets
# is reported and the daemon keeps serving.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

start_peer hold hold
start_echo
# A plain service that closes at once (nothing listens behind it after the
# first accept is answered with an immediate close).
start_peer closer closer

idle=$(free_port)
close_port=$(free_port)
plain=$(free_port)
silent=$(free_port)
quarvel_start "[silent]
accept = 127.0.0.1:$silent
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
TIMEOUTbusy = 1
[idle]
accept = 127.0.0.1:$idle
connect = 127.0.0.1:$hold
cert = $PKI/server-ec.pem
TIMEOUTidle = 1
[closing]
accept = 127.0.0.1:$close_port
connect = 127.0.0.1:$closer
cert = $PKI/server-ec.pem
TIMEOUTclose = 1
[plain]
accept = 127.0.0.1:$plain
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem"


# Idle: nobody sends anything after the handshake.
python3 "$E2E_DIR/netpeer.py" tlsstall "$idle" >"$TEST_DIR/idle.out" &
stall1=$!
# Time-outs that end a connection are logged at the default level (notice).
wait_log "transfer: s_poll_wait: TIMEOUTidle exceeded: sending reset"
grep -q "LOG5\[[0-9]*\]: transfer: s_poll_wait: TIMEOUTidle exceeded" "$QUARVEL_LOG" ||
	fail "the idle time-out is not logged at notice level"
wait_log "Connection reset: 0 byte(s) sent to TLS, 0 byte(s) sent to socket"
kill "$stall1" 2>/dev/null || true

# Close time-out: the service closes at once, close_notify goes out and the
# stalled TLS peer never answers.
python3 "$E2E_DIR/netpeer.py" tlsstall "$close_port" >"$TEST_DIR/close.out" &
stall2=$!
wait_log "transfer: s_poll_wait: TIMEOUTclose exceeded: closing"
kill "$stall2" 2>/dev/null || true

# A client that connects and says nothing: the handshake waits no longer
# than the busy time-out.
python3 -c '
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
time.sleep(30)
' "$silent" &
silent_client=$!
wait_log "ssl_start: s_poll_wait: TIMEOUTbusy exceeded: sending reset"
grep -q "LOG5\[[0-9]*\]: ssl_start: s_poll_wait: TIMEOUTbusy exceeded" "$QUARVEL_LOG" ||
	fail "the busy time-out is not logged at notice level"
kill "$silent_client" 2>/dev/null || true

# TCP dropped without close_notify and nothing buffered: a normal close.
python3 "$E2E_DIR/netpeer.py" tlsclose "$plain" >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" "handshake done"
wait_log "TLS socket closed (SSL_read)"
wait_log "Connection closed: 0 byte(s) sent to TLS, 0 byte(s) sent to socket"

# The daemon still serves.
printf 'still here\n' | openssl s_client -quiet -connect "127.0.0.1:$plain" >"$TEST_DIR/out" 2>/dev/null &
client=$!
deadline=$(( $(date +%s) + 15 ))
until grep -q "still here" "$TEST_DIR/out"; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "no echo after the misbehaving peers"
	sleep 0.05
done
kill "$client" 2>/dev/null || true
kill -0 "$QUARVEL_PID" || fail "quarvel died"
pass
