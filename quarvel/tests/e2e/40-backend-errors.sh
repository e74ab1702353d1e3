#!/usr/bin/env bash
# Back ends that cannot work are configuration errors, also on reload. A
# running daemon (its back end an echo peer) gets a configuration whose
# connect port is a typo, then one whose host does not resolve: each reload
# fails (status file, counter), names the file and the line, and the old
# back end keeps serving. The same host with "delay = yes" is left to each
# connection: -check and the reload pass, and the connection is refused.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo

port=$(free_port) metrics=$(free_port)
status=$TEST_DIR/reload.status
conf=$TEST_DIR/quarvel.conf
head="reloadStatus = $status
metrics = 127.0.0.1:$metrics
[svc]
accept = 127.0.0.1:$port
cert = $PKI/server-ec.pem"
quarvel_start "$head
connect = 127.0.0.1:$echo_port"

# through NAME: a line through the tunnel must come back.
through() {
	echo "$1" | timeout 20 openssl s_client -quiet -connect "127.0.0.1:$port" -CAfile "$PKI/ca.crt" \
		>"$TEST_DIR/$1.out" 2>"$TEST_DIR/$1.err" || true
	expect_line "$TEST_DIR/$1.out" "$1"
}
through before

# reload_with N TEXT: the configuration's service part becomes TEXT, then
# SIGHUP; waits for reload N to be told in the status file.
reload_with() {
	local n=$1 deadline=$(( $(date +%s) + 30 ))
	printf '%s\n' "foreground = yes" "output = $QUARVEL_LOG" "syslog = no" "debug = debug" "$head" \
		"$2" >"$conf"
	kill -HUP "$QUARVEL_PID"
	until grep -q "^$n " "$status" 2>/dev/null; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "reload $n not reported"
		sleep 0.05
	done
}

# Lines 1 to 4 are the test's own, then the head: the connect line is 10.
reload_with 1 "connect = 127.0.0.1:22799x"
expect_line "$status" "1 failed"
wait_log "\"connect = 127.0.0.1:22799x\": Unknown TCP service"
expect_text "$QUARVEL_LOG" "Service [svc]: $conf:10: \"connect = 127.0.0.1:22799x\""
through after-typo

reload_with 2 "connect = backend.invalid:80"
expect_line "$status" "2 failed"
wait_log "Service [svc]: $conf:10: Cannot resolve connect target \"backend.invalid:80\""
through after-unresolved

curl -sS --max-time 20 "http://127.0.0.1:$metrics/metrics" >"$TEST_DIR/metrics" || fail "no metrics"
expect_line "$TEST_DIR/metrics" 'quarvel_reloads_total{result="failure"} 2'
expect_line "$TEST_DIR/metrics" 'quarvel_reloads_total{result="success"} 0'

# With delayed lookup the name is a matter of each connection.
printf '%s\n' "$head" "connect = backend.invalid:80" "delay = yes" >"$TEST_DIR/delayed.conf"
run_cmd "$QUARVEL_BIN" -check "$TEST_DIR/delayed.conf"
expect_line "$TEST_DIR/out" "configuration OK"
reload_with 3 "connect = backend.invalid:80
delay = yes"
expect_line "$status" "3 ok"
echo delayed | timeout 20 openssl s_client -quiet -connect "127.0.0.1:$port" -CAfile "$PKI/ca.crt" \
	>"$TEST_DIR/delayed.out" 2>&1 || true
expect_no_text "$TEST_DIR/delayed.out" "delayed"
wait_log "Error resolving \"backend.invalid\""

quarvel_terminate
pass
