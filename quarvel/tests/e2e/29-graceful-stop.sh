#!/usr/bin/env bash
# SIGTERM stops accepting and lets a running download finish within the
# drain time-out (curl through a TLS service to a web server); a second
# SIGTERM or the drain time-out end the rest at once.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_web
# The download's size; the full-size run sets 200.
mib=${QUARVEL_STOP_MIB:-40}
head -c $((mib << 20)) /dev/urandom >"$www/big.bin"
want=$(sha256sum <"$www/big.bin" | cut -d' ' -f1)

# start_download NAME: curl fetches big.bin through the tunnel at a pace
# that lasts a few seconds, into $TEST_DIR/NAME.bin; waits until it runs.
start_download() {
	curl -sS --max-time 120 --limit-rate $((mib * 1024 / 4))K --cacert "$PKI/ca.crt" \
		"https://localhost:$tls/big.bin" -o "$TEST_DIR/$1.bin" 2>"$TEST_DIR/$1.err" &
	download=$!
	local deadline=$(( $(date +%s) + 30 ))
	until [ "$(stat -c %s "$TEST_DIR/$1.bin" 2>/dev/null || echo 0)" -gt 1048576 ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "$1: the download did not start"
		sleep 0.05
	done
}
# daemon_end WHAT: waits for the daemon to exit, which must be with 0.
daemon_end() {
	local status=0
	wait "$QUARVEL_PID" || status=$?
	[ "$status" -eq 0 ] || fail "$1: the daemon exited with $status"
}
start() {
	: >"$QUARVEL_LOG"
	tls=$(free_port)
	quarvel_start "debug = info
$1
[web]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$web
cert = $PKI/server-ec.pem"
}

# The default drain time-out: the download completes, nothing new is
# accepted meanwhile, and the daemon then ends by itself.
start ""
start_download drained
kill -TERM "$QUARVEL_PID"
wait_log "Terminating: accepting no new connections, waiting up to 30 second(s) for 1 connection(s) to finish"
! curl -sS --max-time 5 --cacert "$PKI/ca.crt" "https://localhost:$tls/hello.txt" >/dev/null 2>&1 ||
	fail "a new connection was served while draining"
wait "$download" || fail "download cut by SIGTERM: $(cat "$TEST_DIR/drained.err")"
[ "$(sha256sum <"$TEST_DIR/drained.bin" | cut -d' ' -f1)" = "$want" ] || fail "download damaged"
daemon_end "drained"
expect_text "$QUARVEL_LOG" "Every connection finished"

# A second SIGTERM ends a drain at once: the download is cut. (SIGINT takes
# the same way out, but a shell's background jobs start with it ignored, and
# an ignored SIGINT stays ignored.)
for second in TERM; do
	start ""
	start_download "second-$second"
	kill -TERM "$QUARVEL_PID"
	wait_log "Terminating: accepting no new connections"
	kill -"$second" "$QUARVEL_PID"
	daemon_end "SIG$second while draining"
	! wait "$download" || fail "the download survived a second signal ($second)"
	[ "$(stat -c %s "$TEST_DIR/second-$second.bin")" -lt $((mib << 20)) ] || fail "download complete after SIG$second"
	expect_text "$QUARVEL_LOG" "Connection reset"
done

# The drain time-out ends what still runs.
start "TIMEOUTdrain = 1"
start_download timeout
kill -TERM "$QUARVEL_PID"
wait_log "Drain time-out: ending 1 connection(s)"
daemon_end "drain time-out"
! wait "$download" || fail "the download outlived the drain time-out"

# TIMEOUTdrain = 0 ends at once, as before.
start "TIMEOUTdrain = 0"
start_download at-once
kill -TERM "$QUARVEL_PID"
daemon_end "TIMEOUTdrain = 0"
! wait "$download" || fail "TIMEOUTdrain = 0: the download went on"
expect_no_text "$QUARVEL_LOG" "Terminating: accepting no new connections"
pass
