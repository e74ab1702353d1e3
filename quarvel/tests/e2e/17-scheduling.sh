#!/usr/bin/env bash
# Connection threads run as batch work, from the handshake through the
# transfer loop to waiting for the next connection; the programs they start
# run with the daemon's own policy, and a daemon started with a policy of the
# user's choice keeps it everywhere.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

# policy_of FILE: the scheduling policy in a /proc stat file (0 normal,
# 3 batch), its fields counted after the command name.
policy_of() { sed 's/.*) //' "$1" 2>/dev/null | awk '{print $39}'; }
# threads_with POLICY: how many threads of the daemon run with it.
threads_with() {
	local t n=0
	for t in /proc/"$QUARVEL_PID"/task/*/stat; do
		[ "$(policy_of "$t")" = "$1" ] && n=$((n + 1))
	done
	echo "$n"
}

printf '#!/bin/sh\nsed "s/.*) //" /proc/$$/stat | awk "{print \\"policy=\\" \\$39}"\n' \
	>"$TEST_DIR/policy.sh"

start() {
	POLICY_PORT=$(free_port)
	CAT_PORT=$(free_port)
	quarvel_start "[policy]
accept = 127.0.0.1:$POLICY_PORT
cert = $PKI/server-ec.pem
exec = /bin/sh
execArgs = sh $TEST_DIR/policy.sh
[cat]
accept = 127.0.0.1:$CAT_PORT
cert = $PKI/server-ec.pem
exec = /bin/cat"
}

# hold TEXT: a connection to the cat section on descriptor 7, in its
# transfer loop once TEXT has come back.
hold() {
	exec 7> >(openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$CAT_PORT" >"$TEST_DIR/held" 2>/dev/null)
	printf '%s\n' "$1" >&7
	local deadline=$(( $(date +%s) + 20 ))
	until grep -q "$1" "$TEST_DIR/held" 2>/dev/null; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "no echo of $1 through the held connection"
		sleep 0.05
	done
}

policy_seen() {
	openssl s_client -quiet -connect "127.0.0.1:$POLICY_PORT" </dev/null \
		>"$TEST_DIR/out" 2>"$TEST_DIR/err" || true
	expect_line "$TEST_DIR/out" "policy=$1"
}

start
policy_seen 0
wait_log "Service [policy] finished (0 left)"
normal=$(threads_with 0)

# A connection in its transfer loop runs as batch work beside the per-day
# thread; the main and per-second threads keep the normal policy.
hold ping
[ "$(threads_with 3)" -ge 2 ] || fail "the relaying thread does not run as batch work"
[ "$(threads_with 0)" -eq "$normal" ] || fail "a thread switched to the normal policy"
exec 7>&-
wait_log "Service [cat] finished (0 left)"
# The thread that ran it waits for work as batch work.
[ "$(threads_with 3)" -ge 2 ] || fail "no connection thread waits as batch work"
[ "$(threads_with 0)" -eq "$normal" ] || fail "a thread switched to the normal policy"
policy_seen 0
quarvel_terminate

# A daemon started as batch work: its programs inherit that, and no thread
# switches to the normal policy.
if command -v chrt >/dev/null; then
	printf '#!/bin/sh\nexec chrt --batch 0 "%s" "$@"\n' "$QUARVEL_BIN" >"$TEST_DIR/batch-quarvel"
	chmod +x "$TEST_DIR/batch-quarvel"
	QUARVEL_BIN=$TEST_DIR/batch-quarvel
	QUARVEL_LOG=$TEST_DIR/batch.log
	start
	policy_seen 3
	hold pong
	[ "$(threads_with 0)" -eq 0 ] || fail "a thread of a batch daemon runs with the normal policy"
	exec 7>&-
	quarvel_terminate
fi
pass
