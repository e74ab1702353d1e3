#!/usr/bin/env bash
# SIGHUP with a changed configuration while 20 long transfers run: the new
# service listens, the running transfers complete without a lost byte, the
# kept service still answers; a broken configuration leaves the running one
# untouched.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

start_echo

tls=$(free_port)
plain=$(free_port)
added=$(free_port)
services="[server]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
[client]
client = yes
accept = 127.0.0.1:$plain
connect = 127.0.0.1:$tls
CAfile = $PKI/ca.crt"
quarvel_start "debug = info
$services"
conf=$TEST_DIR/quarvel.conf

pids=()
for i in $(seq 20); do
	python3 "$E2E_DIR/netpeer.py" pump "$plain" 24 >"$TEST_DIR/pump$i.out" 2>&1 &
	pids+=($!)
done
deadline=$(( $(date +%s) + 90 ))
until [ "$(grep -c "Service \[server\] connected remote server" "$QUARVEL_LOG" 2>/dev/null)" -ge 20 ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "transfers did not start"
	sleep 0.05
done

# Reload with one more service.
printf '[added]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s\n' \
	"$added" "$echo_port" "$PKI/server-rsa.pem" >>"$conf"
kill -HUP "$QUARVEL_PID"
wait_listen "$added" "$QUARVEL_PID" 20
printf 'new service\n' | openssl s_client -quiet -connect "127.0.0.1:$added" >"$TEST_DIR/out" 2>/dev/null &
client=$!

for i in $(seq 20); do
	wait "${pids[$((i - 1))]}" || fail "pump $i failed: $(cat "$TEST_DIR/pump$i.out")"
	sent=$(sed -n 's/^sent=\([^ ]*\) .*/\1/p' "$TEST_DIR/pump$i.out")
	got=$(sed -n 's/.* got=\(.*\)$/\1/p' "$TEST_DIR/pump$i.out")
	[ -n "$sent" ] && [ "$sent" = "$got" ] || fail "pump $i lost bytes: $(cat "$TEST_DIR/pump$i.out")"
done
deadline=$(( $(date +%s) + 60 ))
until grep -q "new service" "$TEST_DIR/out"; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "no echo from the added service"
	sleep 0.05
done
kill "$client" 2>/dev/null || true

# The kept services were bound again and still work.
python3 "$E2E_DIR/netpeer.py" pump "$plain" 1 >"$TEST_DIR/after.out"
grep -q "^sent=\([^ ]*\) got=\1\$" "$TEST_DIR/after.out" || fail "after reload: $(cat "$TEST_DIR/after.out")"

# A configuration that fails its checks is not deployed.
printf '[broken]\naccept = 127.0.0.1:%s\nconnect = 25\n' "$(free_port)" >>"$conf"
kill -HUP "$QUARVEL_PID"
deadline=$(( $(date +%s) + 60 ))
until grep -q "Failed to reload the configuration file" "$QUARVEL_LOG"; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "broken reload not reported"
	sleep 0.05
done
expect_text "$QUARVEL_LOG" "Service [broken]: TLS server needs a certificate"
python3 "$E2E_DIR/netpeer.py" pump "$plain" 1 >"$TEST_DIR/after.out"
grep -q "^sent=\([^ ]*\) got=\1\$" "$TEST_DIR/after.out" || fail "after a failed reload"
pass
