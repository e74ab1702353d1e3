#!/usr/bin/env bash
# The server's session cache under many handshakes at once: sessions made by
# clients connecting together all reach the cache (a TLS 1.2 client resumes
# each by its session id), a small cache pushes the oldest out so that at
# most its size can still be resumed, and the daemon ends cleanly afterwards.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

start_echo

big=$(free_port)
small=$(free_port)
quarvel_start "[big]
accept = 127.0.0.1:$big
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
options = NO_TICKET
[small]
accept = 127.0.0.1:$small
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
options = NO_TICKET
sessionCacheSize = 4"

# connect PORT N [sess_in]: one TLS 1.2 connection saving its session in
# $TEST_DIR/sess.N (resuming the saved one with sess_in); the client's
# output in $TEST_DIR/out.N.
connect() {
	local args=(-tls1_2 -connect "127.0.0.1:$1" -sess_out "$TEST_DIR/sess.$2")
	[ "${3:-}" = sess_in ] && args+=(-sess_in "$TEST_DIR/sess.$2")
	openssl s_client "${args[@]}" </dev/null >"$TEST_DIR/out.$2" 2>&1 || true
}

# burst PORT: twelve handshakes at once.
burst() {
	local pids=() n
	for n in $(seq 12); do
		connect "$1" "$n" &
		pids+=($!)
	done
	wait "${pids[@]}"
	for n in $(seq 12); do
		grep -q "^New, TLSv1.2" "$TEST_DIR/out.$n" || fail "client $n made no TLS 1.2 session"
	done
}

# Every session of a burst resumes from a cache with room for all.
burst "$big"
for n in $(seq 12); do
	connect "$big" "$n" sess_in
	grep -q "^Reused, TLSv1.2" "$TEST_DIR/out.$n" || fail "session $n of a burst was not resumed"
done

# A burst of three times the size of a small cache.
port=$small
burst "$port"

# The session of the latest handshake is in the cache.
connect "$port" last
grep -q "^New, TLSv1.2" "$TEST_DIR/out.last" || fail "the last client made no session"
connect "$port" last sess_in
grep -q "^Reused, TLSv1.2" "$TEST_DIR/out.last" || fail "the latest session was not resumed"
wait_log "TLS accepted: previous session reused"

# Of the twelve earlier sessions, only as many as the cache holds resume.
reused=0
for n in $(seq 12); do
	connect "$port" "$n" sess_in
	grep -q "^Reused, TLSv1.2" "$TEST_DIR/out.$n" && reused=$((reused + 1))
done
[ "$reused" -le 4 ] || fail "$reused sessions resumed from a cache of 4"

quarvel_terminate
expect_no_text "$QUARVEL_LOG" "INTERNAL ERROR"
pass
