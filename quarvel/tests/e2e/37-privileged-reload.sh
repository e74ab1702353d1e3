#!/usr/bin/env bash
# A daemon that gives up root's rights (setuid = nobody) with a key only
# root may read and a log directory only root may write: it starts, and a
# reload after the certificate and key were renewed serves the new
# certificate (its serial seen by s_client); the files are read by the
# helper that kept root's rights, a separate process that ends with the
# daemon. A renewal that lost the key fails the reload loudly.
. "$(dirname "$0")/lib.sh"
needs_nobody
make_pki
start_echo
keys=$TEST_DIR/keys
logs=$TEST_DIR/logs
mkdir -m 700 "$keys" "$logs"
chmod 700 "$TEST_DIR"

issue_server "$keys" 0x1001
tls=$(free_port)
QUARVEL_LOG=$logs/quarvel.log
quarvel_start "setuid = nobody
setgid = nogroup
pid = $logs/quarvel.pid
reloadStatus = $logs/reload-status
$(echo_section "$tls" "$keys")"

uid=$(awk '/^Uid:/ {print $3}' "/proc/$QUARVEL_PID/status")
[ "$uid" = 65534 ] || fail "the daemon runs as uid $uid"
[ "$(stat -c %U "$logs/quarvel.pid")" = root ] || fail "the pid file is not root's"
helper=$(pgrep -P "$QUARVEL_PID" -x quarvel-files) || fail "no file helper process"
[ "$(awk '/^Uid:/ {print $3}' "/proc/$helper/status")" = 0 ] || fail "the helper gave up root"
# The helper holds nothing of the daemon's but its log (where it writes
# what it refuses): its one socket is the daemon's request socket.
held=$(for fd in /proc/$helper/fd/*; do readlink "$fd"; done | sort)
expected=$(printf '%s\n' /dev/null /dev/null "$QUARVEL_STDERR" "$logs/quarvel.log" | sort)
[ "$(echo "$held" | grep -v '^socket:' | sort)" = "$expected" ] &&
	[ "$(echo "$held" | grep -c '^socket:')" = 1 ] ||
	fail "the helper holds descriptors: $(ls -l "/proc/$helper/fd")"
[ "$(served_serial "$tls")" = "serial=1001" ] || fail "first certificate not served: $(served_serial "$tls")"

issue_server "$keys" 0x2002
kill -HUP "$QUARVEL_PID"
[ "$(reload_status_wait "$logs/reload-status" 1)" = "1 ok" ] || fail "reload after the renewal failed: $(cat "$logs/reload-status")"
[ "$(served_serial "$tls")" = "serial=2002" ] || fail "the renewed certificate is not served: $(served_serial "$tls")"

# A renewal that left the key missing fails the reload loudly, naming the
# file and line; the running set keeps serving.
sed -i "s|^key = .*|key = $keys/missing.key|" "$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
[ "$(reload_status_wait "$logs/reload-status" 2)" = "2 failed" ] || fail "reload with a missing key did not fail"
wait_log "Failed to reload the configuration file"
expect_text "$QUARVEL_LOG" "Service [tls]: $TEST_DIR/quarvel.conf:13: Cannot load private key file $keys/missing.key: No such file or directory (2)"
[ "$(served_serial "$tls")" = "serial=2002" ] || fail "the running set stopped serving"

quarvel_terminate
# The helper ends when the daemon's end of its socket closes.
deadline=$(( $(date +%s) + 10 ))
while [ -d "/proc/$helper" ] && ! grep -q '^State:.*Z' "/proc/$helper/status" 2>/dev/null; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "the file helper outlived the daemon"
	sleep 0.05
done
pass
