#!/usr/bin/env bash
# Log rotation as logrotate does it ("create 0640 root root") under a
# daemon that gave up root's rights, with its log in a directory only root
# may write: after SIGUSR1 the next connection's lines are in the new file
# (opened by the file helper). When the new file cannot be opened, the
# failure is logged at error level, counted in the metrics and shown in the
# reload status, and the lines go on to the old file; the next SIGUSR1 that
# can reopen it clears the status. A reload may name a new log file there.
. "$(dirname "$0")/lib.sh"
needs_nobody
command -v curl >/dev/null || skip "no curl"
make_pki
start_echo
logs=$TEST_DIR/logs
mkdir -m 755 "$logs"
QUARVEL_LOG=$logs/quarvel.log
tls=$(free_port)
metrics=$(free_port)
quarvel_start "setuid = nobody
setgid = nogroup
reloadStatus = $logs/reload-status
metrics = 127.0.0.1:$metrics
[tls]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.crt
key = $PKI/server-ec.key"
wait_log "Accepting new connections"

# connect: one TLS connection through the service.
connect() {
	openssl s_client -connect "127.0.0.1:$tls" -CAfile "$PKI/ca.crt" </dev/null >/dev/null 2>&1 ||
		fail "no TLS connection"
}
# accepted FILE: how many connections FILE shows accepted.
accepted() { grep -c "Service \[tls\] accepted connection from" "$1" || true; }
# rotate NAME: moves the log aside as NAME and makes the new one as
# logrotate's "create 0640 root root" does.
rotate() {
	mv "$QUARVEL_LOG" "$logs/$1"
	install -m 640 -o root -g root /dev/null "$QUARVEL_LOG"
}
# reopened N: waits for the Nth "Log file reopened" line in any log.
reopened() {
	local deadline=$(( $(date +%s) + 20 ))
	until [ "$(cat "$logs"/quarvel.log* 2>/dev/null | grep -c "Log file reopened")" -ge "$1" ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "no reopening $1 logged"
		sleep 0.05
	done
}
counter() {
	curl -sS "http://127.0.0.1:$metrics/metrics" | awk -v n="$1" '$1 == n { print $2 }'
}

connect
wait_log "Service [tls] accepted connection from"
rotate quarvel.log.1
kill -USR1 "$QUARVEL_PID"
reopened 1
connect
wait_log "Service [tls] accepted connection from"
[ "$(accepted "$logs/quarvel.log.1")" = 1 ] || fail "a later connection went to the rotated file"
[ "$(stat -c %U "$QUARVEL_LOG")" = root ] || fail "the new file is not root's"
[ "$(counter quarvel_log_reopen_failures_total)" = 0 ] || fail "a failure was counted"

# The new name taken by a directory: the file cannot be opened.
mv "$QUARVEL_LOG" "$logs/quarvel.log.2"
mkdir "$QUARVEL_LOG"
kill -USR1 "$QUARVEL_PID"
wait_log "Cannot reopen log file $QUARVEL_LOG: Is a directory" "$logs/quarvel.log.2"
grep -F "Cannot reopen log file $QUARVEL_LOG" "$logs/quarvel.log.2" | grep -q "LOG3\[" ||
	fail "the failure is not logged at error level"
connect
deadline=$(( $(date +%s) + 20 ))
until [ "$(accepted "$logs/quarvel.log.2")" = 2 ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "the connection's lines are not in the old file"
	sleep 0.05
done
[ "$(counter quarvel_log_reopen_failures_total)" = 1 ] || fail "the failure was not counted"
grep -qx "log reopen failed: Is a directory" "$logs/reload-status" ||
	fail "the reload status does not tell: $(cat "$logs/reload-status")"
head -1 "$logs/reload-status" | grep -qx "0 ok" || fail "the reload status line changed"

rmdir "$QUARVEL_LOG"
kill -USR1 "$QUARVEL_PID"
reopened 2
[ "$(cat "$logs/reload-status")" = "0 ok" ] || fail "the status still tells of a failure"
connect
wait_log "Service [tls] accepted connection from"
[ "$(accepted "$logs/quarvel.log.2")" = 2 ] || fail "lines went on to the old file"

# A reload naming another log file in the same directory: opened through
# the helper too.
sed -i "s|^output = .*|output = $logs/renamed.log|" "$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
[ "$(reload_status_wait "$logs/reload-status" 1)" = "1 ok" ] ||
	fail "the reload naming a new log file failed: $(grep -a "log file" "$QUARVEL_LOG" | tail -2)"
connect
wait_log "Service [tls] accepted connection from" "$logs/renamed.log"
quarvel_terminate
pass
