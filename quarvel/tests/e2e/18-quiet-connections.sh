#!/usr/bin/env bash
# A connection that goes quiet gives back the memory its last data used (the
# transfer buffers, the stack below its wait, the blocks its thread kept)
# and then relays intact data again, round after round, several at once.
# The daemon tunes the C library for itself only: the programs it starts
# see the environment it was given, a tuning of the user's included.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo

printf '#!/bin/sh\necho "tunables=[$GLIBC_TUNABLES]"\n' >"$TEST_DIR/env.sh"

start() {
	RELAY_PORT=$(free_port)
	ENV_PORT=$(free_port)
	quarvel_start "[relay]
accept = 127.0.0.1:$RELAY_PORT
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
[env]
accept = 127.0.0.1:$ENV_PORT
cert = $PKI/server-ec.pem
exec = /bin/sh
execArgs = sh $TEST_DIR/env.sh"
}

env_seen() {
	openssl s_client -quiet -connect "127.0.0.1:$ENV_PORT" </dev/null \
		>"$TEST_DIR/out" 2>"$TEST_DIR/err" || true
	expect_line "$TEST_DIR/out" "tunables=[$1]"
}

start
# Quiet for longer than a busy connection ever is between two reads.
for i in 1 2 3; do
	python3 "$E2E_DIR/netpeer.py" tlsquiet "$RELAY_PORT" 4 0.4 >"$TEST_DIR/quiet$i.out" 2>&1 &
	pids[i]=$!
done
for i in 1 2 3; do
	wait "${pids[i]}" || fail "quiet client $i failed: $(cat "$TEST_DIR/quiet$i.out")"
	expect_line "$TEST_DIR/quiet$i.out" "rounds=4 intact"
done
env_seen ""
quarvel_terminate

QUARVEL_LOG=$TEST_DIR/tuned.log
GLIBC_TUNABLES=glibc.malloc.trim_threshold=1048576 start
env_seen "glibc.malloc.trim_threshold=1048576"
python3 "$E2E_DIR/netpeer.py" tlsquiet "$RELAY_PORT" 2 0.4 >"$TEST_DIR/tuned.out" 2>&1 ||
	fail "quiet client failed: $(cat "$TEST_DIR/tuned.out")"
expect_line "$TEST_DIR/tuned.out" "rounds=2 intact"
quarvel_terminate
pass
