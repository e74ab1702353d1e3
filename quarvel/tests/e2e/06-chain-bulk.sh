#!/usr/bin/env bash
# A client-mode tunnel chained to a server-mode tunnel in front of an echo
# service carries 1 GiB each way (SHA-256 of what comes back equals what was
# sent) while 50 other connections run at the same time. Every pump
# half-closes its side first and still receives the whole echo.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
BULK_MIB=${QUARVEL_BULK_MIB:-1024}

start_echo

tls=$(free_port)
plain=$(free_port)
quarvel_start "debug = notice
[server]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
[client]
client = yes
accept = 127.0.0.1:$plain
connect = 127.0.0.1:$tls
verifyChain = yes
CAfile = $PKI/ca.crt
checkHost = localhost"

check_pump() {
	local f=$1 sent got
	sent=$(sed -n 's/^sent=\([^ ]*\) .*/\1/p' "$f")
	got=$(sed -n 's/.* got=\(.*\)$/\1/p' "$f")
	[ -n "$sent" ] && [ "$sent" = "$got" ] || fail "$(basename "$f"): $(cat "$f")"
}

pids=()
for i in $(seq 50); do
	python3 "$E2E_DIR/netpeer.py" pump "$plain" 2 >"$TEST_DIR/small$i.out" 2>&1 &
	pids+=($!)
done
python3 "$E2E_DIR/netpeer.py" pump "$plain" "$BULK_MIB" >"$TEST_DIR/bulk.out" 2>&1 &
bulk=$!
for pid in "${pids[@]}"; do
	wait "$pid" || fail "a small pump failed"
done
wait "$bulk" || fail "the bulk pump failed: $(cat "$TEST_DIR/bulk.out")"
for i in $(seq 50); do
	check_pump "$TEST_DIR/small$i.out"
done
check_pump "$TEST_DIR/bulk.out"
grep -q "/$((BULK_MIB << 20)) got=.*/$((BULK_MIB << 20))\$" "$TEST_DIR/bulk.out" ||
	fail "bulk byte counts: $(cat "$TEST_DIR/bulk.out")"
kill -0 "$QUARVEL_PID" || fail "quarvel died"
pass
