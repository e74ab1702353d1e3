#!/usr/bin/env bash
# A daemon in a chroot directory that gave up root's rights for a user and
# a group named in the configuration: a reload after the certificate was
# renewed serves the new serial (the names were looked up once, at the
# start, outside the jail). -check warns of what makes every reload fail as
# written: an included directory or host names the jail does not hold.
. "$(dirname "$0")/lib.sh"
needs_nobody
getent group nogroup >/dev/null || skip "no nogroup group"
make_pki
start_echo
keys=$TEST_DIR/keys
logs=$TEST_DIR/logs
jail=$TEST_DIR/jail
mkdir -m 700 "$keys"
mkdir -m 755 "$logs" "$jail"
issue_server "$keys" 0x1001
tls=$(free_port)
QUARVEL_LOG=$logs/quarvel.log
quarvel_start "setuid = nobody
setgid = nogroup
chroot = $jail
reloadStatus = $logs/reload-status
$(echo_section "$tls" "$keys")"
wait_log "Switched to chroot directory: $jail"
[ "$(readlink "/proc/$QUARVEL_PID/root")" = "$jail" ] || fail "the daemon is not in the jail"
[ "$(awk '/^Uid:/ {print $3}' "/proc/$QUARVEL_PID/status")" = "$(id -u nobody)" ] ||
	fail "the daemon did not become nobody"
[ "$(served_serial "$tls")" = "serial=1001" ] || fail "first certificate not served"

for round in 1 2; do
	issue_server "$keys" "0x${round}00$round"
	kill -HUP "$QUARVEL_PID"
	[ "$(reload_status_wait "$logs/reload-status" "$round")" = "$round ok" ] ||
		fail "reload $round failed: $(grep -a 'Illegal\|failed' "$QUARVEL_LOG" | tail -3)"
	[ "$(served_serial "$tls")" = "serial=${round}00$round" ] ||
		fail "the renewed certificate is not served after reload $round: $(served_serial "$tls")"
done
expect_no_text "$QUARVEL_LOG" "Illegal UID"
quarvel_terminate

# -check: what a reload inside the jail could never read.
mkdir -m 755 "$TEST_DIR/conf.d"
cat >"$TEST_DIR/check.conf" <<CONF
chroot = $jail
setuid = nobody
include = $TEST_DIR/conf.d
[tls]
accept = 127.0.0.1:$tls
connect = localhost:$echo_port
cert = $keys/server.crt
key = $keys/server.key
CONF
"$QUARVEL_BIN" -check "$TEST_DIR/check.conf" >"$TEST_DIR/check.out" 2>&1 || fail "-check failed: $(cat "$TEST_DIR/check.out")"
expect_text "$TEST_DIR/check.out" "Reloads will fail: included directory $TEST_DIR/conf.d is not found inside the chroot directory $jail"
expect_text "$TEST_DIR/check.out" "Reloads will fail: service [tls] names host localhost, which cannot be resolved inside the chroot directory $jail"
# With the jail holding both, nothing to say.
mkdir -p "$jail$TEST_DIR/conf.d" "$jail/etc"
cp /etc/hosts "$jail/etc/hosts"
"$QUARVEL_BIN" -check "$TEST_DIR/check.conf" >"$TEST_DIR/check.out" 2>&1 || fail "-check failed"
expect_no_text "$TEST_DIR/check.out" "Reloads will fail"
pass
