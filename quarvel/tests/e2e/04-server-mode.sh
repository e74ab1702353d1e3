#!/usr/bin/env bash
# Server mode in front of a plain HTTP service: openssl s_client and curl
# reach it through the tunnel; a client that sends garbage instead of a
# handshake is closed without disturbing the others; SIGUSR2 lists the
# connections, SIGUSR1 reopens a moved log, SIGTERM ends every thread and
# removes the pid file.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

start_web
echo_port=$(free_port)
start_bg echo python3 "$E2E_DIR/netpeer.py" hold "$echo_port"
wait_listen "$echo_port" "$BG_PID"

tls=$(free_port)
held=$(free_port)
quarvel_start "pid = $TEST_DIR/quarvel.pid
TIMEOUTdrain = 0
[web]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$web
cert = $PKI/server-ec.crt
key = $PKI/server-ec.key
[held]
accept = 127.0.0.1:$held
connect = 127.0.0.1:$echo_port
cert = $PKI/server-rsa.pem"
[ "$(cat "$TEST_DIR/quarvel.pid")" = "$QUARVEL_PID" ] || fail "pid file does not hold the daemon's pid"

# curl verifies the certificate against the test CA and the host name.
curl -sS --cacert "$PKI/ca.crt" "https://localhost:$tls/hello.txt" >"$TEST_DIR/out" ||
	fail "curl through the tunnel failed"
expect_line "$TEST_DIR/out" "through the tunnel"

printf 'GET /hello.txt HTTP/1.0\r\n\r\n' |
	openssl s_client -quiet -verify_return_error -CAfile "$PKI/ca.crt" \
		-connect "127.0.0.1:$tls" -servername localhost >"$TEST_DIR/out" 2>"$TEST_DIR/err" ||
	fail "s_client through the tunnel failed"
expect_line "$TEST_DIR/out" "through the tunnel"

# Garbage instead of a handshake: that connection is closed, others go on.
python3 "$E2E_DIR/netpeer.py" garbage "$tls" >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" "closed"
curl -sS --cacert "$PKI/ca.crt" "https://localhost:$tls/hello.txt" >"$TEST_DIR/out" ||
	fail "curl after a garbage client failed"
expect_line "$TEST_DIR/out" "through the tunnel"

wait_log "Connection reset: 0 byte(s) sent to TLS, 0 byte(s) sent to socket"

# Two held connections are listed by SIGUSR2.
exec 7> >(openssl s_client -quiet -connect "127.0.0.1:$held" >/dev/null 2>&1)
exec 8> >(openssl s_client -quiet -connect "127.0.0.1:$held" >/dev/null 2>&1)
printf 'abc' >&7
printf 'defg' >&8
deadline=$(( $(date +%s) + 15 ))
until [ "$(grep -c "Service \[held\] connected remote server" "$QUARVEL_LOG" 2>/dev/null)" -ge 2 ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "held connections not established"
	sleep 0.05
done
kill -USR2 "$QUARVEL_PID"
wait_log "Listed 2 active connection(s)"
expect_text "$QUARVEL_LOG" "Active connections:"
grep -q "LOG5\[[a-z]*\]: Active connection [12]: Service \[held\], client 127\.0\.0\.1:[0-9]*, backend 127\.0\.0\.1:$echo_port, [0-9]* byte(s) sent to TLS, [0-9]* byte(s) sent to socket, [0-9]* second(s) old\$" "$QUARVEL_LOG" ||
	fail "no listing line for a held connection"

# SIGUSR1: the moved log keeps what it had, new lines go to a new file.
mv "$QUARVEL_LOG" "$TEST_DIR/old.log"
kill -USR1 "$QUARVEL_PID"
wait_log "Log file reopened"
curl -sS --cacert "$PKI/ca.crt" "https://localhost:$tls/hello.txt" >/dev/null
wait_log "Service [web] accepted connection"
expect_no_text "$TEST_DIR/old.log" "Log file reopened"

# SIGTERM with connections still open: every thread ends, the pid file goes.
kill -TERM "$QUARVEL_PID"
status=0
wait "$QUARVEL_PID" || status=$?
[ "$status" -eq 0 ] || fail "quarvel exited with $status after SIGTERM"
[ ! -e "$TEST_DIR/quarvel.pid" ] || fail "pid file left behind"
wait_log "Service threads terminated" "$QUARVEL_LOG"
exec 7>&- 8>&-
pass
