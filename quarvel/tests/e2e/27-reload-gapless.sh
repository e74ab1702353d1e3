#!/usr/bin/env bash
# Reloads that keep every listening socket: 20 reloads 0.3 s apart while 8
# TLS clients connect in a loop and a large transfer runs (none refused or
# reset, the transfer intact); reloads that cannot bind (a port another
# process holds, an address two sections want) keep the running services,
# name the file and line, and count as failed.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo

# The transfer's size each way; the full-size run sets 200.
big=${QUARVEL_RELOAD_MIB:-40}
tls=$(free_port)
plain=$(free_port)
metrics=$(free_port)
quarvel_start "debug = info
metrics = 127.0.0.1:$metrics
[server]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
[client]
client = yes
accept = 127.0.0.1:$plain
connect = 127.0.0.1:$tls
CAfile = $PKI/ca.crt"
conf=$TEST_DIR/quarvel.conf
wait_listen "$metrics" "$QUARVEL_PID"

python3 "$E2E_DIR/netpeer.py" pump "$plain" "$big" >"$TEST_DIR/pump.out" 2>&1 &
pump=$!
python3 "$E2E_DIR/netpeer.py" tlsloop "$tls" 8 "$TEST_DIR/stop" >"$TEST_DIR/loop.out" 2>&1 &
loop=$!
wait_log "Service [server] connected remote server"

for i in $(seq 20); do
	kill -HUP "$QUARVEL_PID"
	sleep 0.3 # the pace of the reloads, not a wait for something
done
deadline=$(( $(date +%s) + 120 ))
until [ "$(grep -c "Configuration successful" "$QUARVEL_LOG")" -ge 20 ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "reloads did not all complete"
	sleep 0.05
done
touch "$TEST_DIR/stop"
wait "$loop" || fail "looping clients: $(cat "$TEST_DIR/loop.out")"
read -r ok failed < <(sed -n 's/^ok=\([0-9]*\) failed=\([0-9]*\)$/\1 \2/p' "$TEST_DIR/loop.out")
[ -n "${ok:-}" ] && [ "$ok" -gt 0 ] || fail "no client connected: $(cat "$TEST_DIR/loop.out")"
[ "$failed" -eq 0 ] || fail "$failed of $((ok + failed)) connections failed: $(cat "$TEST_DIR/loop.out")"
wait "$pump" || fail "transfer failed: $(cat "$TEST_DIR/pump.out")"
grep -q "^sent=\([^ ]*\) got=\1\$" "$TEST_DIR/pump.out" || fail "transfer damaged: $(cat "$TEST_DIR/pump.out")"
expect_no_text "$QUARVEL_LOG" "Failed to reload"

# served NAME: one more transfer through both sections.
served() {
	python3 "$E2E_DIR/netpeer.py" pump "$plain" 1 >"$TEST_DIR/$1.out"
	grep -q "^sent=\([^ ]*\) got=\1\$" "$TEST_DIR/$1.out" || fail "$1: $(cat "$TEST_DIR/$1.out")"
}
# failed_reloads N: the daemon counted N failed reloads and logged as many.
failed_reloads() {
	local deadline=$(( $(date +%s) + 30 ))
	until [ "$(grep -c "Failed to reload the configuration file" "$QUARVEL_LOG")" -ge "$1" ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "failed reload $1 not reported"
		sleep 0.05
	done
	curl -sS --max-time 20 "http://127.0.0.1:$metrics/metrics" >"$TEST_DIR/metrics.txt"
	expect_line "$TEST_DIR/metrics.txt" "quarvel_reloads_total{result=\"failure\"} $1"
	expect_line "$TEST_DIR/metrics.txt" 'quarvel_reloads_total{result="success"} 20'
}

# A section on a port another process holds: the reload fails as a whole.
start_peer held hold
cp "$conf" "$TEST_DIR/good.conf"
printf '[added]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s\n' \
	"$held" "$echo_port" "$PKI/server-rsa.pem" >>"$conf"
line=$(( $(grep -n '^\[added\]$' "$conf" | cut -d: -f1) + 1 ))
python3 "$E2E_DIR/netpeer.py" tlsloop "$tls" 2 "$TEST_DIR/stop2" >"$TEST_DIR/loop2.out" 2>&1 &
loop=$!
kill -HUP "$QUARVEL_PID"
failed_reloads 1
touch "$TEST_DIR/stop2"
wait "$loop" || fail "clients during the failed reload: $(cat "$TEST_DIR/loop2.out")"
expect_text "$TEST_DIR/loop2.out" " failed=0"
expect_text "$QUARVEL_LOG" "$conf:$line: Binding service [added] failed"
served after-held
port_listening "$tls" && port_listening "$plain" || fail "a running service stopped listening"

# Two sections on one address: -check refuses the file, a reload fails.
cp "$TEST_DIR/good.conf" "$conf"
printf '[twice]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s\n' \
	"$tls" "$echo_port" "$PKI/server-rsa.pem" >>"$conf"
line=$(( $(grep -n '^\[twice\]$' "$conf" | cut -d: -f1) + 1 ))
run_cmd -s 1 "$QUARVEL_BIN" -check "$conf"
expect_line "$TEST_DIR/err" "[!] Service [twice]: $conf:$line: Accept address 127.0.0.1:$tls is already used by service [server]"
kill -HUP "$QUARVEL_PID"
failed_reloads 2
served after-twice

# Back to the good file: the reload succeeds and the services stay.
cp "$TEST_DIR/good.conf" "$conf"
kill -HUP "$QUARVEL_PID"
deadline=$(( $(date +%s) + 30 ))
until [ "$(grep -c "Configuration successful" "$QUARVEL_LOG")" -ge 21 ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "the good reload did not complete"
	sleep 0.05
done
served after-good
quarvel_terminate
pass
