#!/usr/bin/env bash
# The client: what it prints and returns for each way the server lets it
# go, the -c shell, command sizes, and identification carried over the
# socket (big environments, terminal descriptors).
. "$(dirname "$0")/lib.sh"

# Exit reasons, against a hand-made server on a private socket.
fake="$TEST_DIR/fake"
# fake_server REPLIES: starts it and waits for its socket; $srv is its pid.
fake_server() {
	rm -f "$fake"
	: >"$TEST_DIR/fake.out"
	wire server "$fake" "$1" >>"$TEST_DIR/fake.out" &
	srv=$!
	record_pid $srv
	wait_for "the fake server" grep -qx listening "$TEST_DIR/fake.out"
}
while IFS='|' read -r replies status out err; do
	fake_server "$replies"
	run_cmd -s "$status" -N -S "$fake" start-server
	expect_out "$out"
	expect_err "$err"
	wait $srv || true
done <<'CASES'
exit:0|0||
exit:3:bye now|3||bye now
close|1||server exited unexpectedly
version|1||protocol version mismatch (client 8, server 7)
old|1||server version is too old for client
exitbad|1||
ready,detach:work|0|[detached (from session work)]|
ready,flags:0x10000,detach:x|0|[detached (from session x)]|
ready,exit:0|0|[exited]|
ready,exit:2:gone|2|[gone]|
ready,shutdown|1|[server exited]|
ready,exec:echo hi from exec:/bin/sh|0|hi from exec|
write:9|1||
writefile:5:nodir/x:1,exit:0|0||
CASES
grep -qx "write ready 2" "$TEST_DIR/fake.out" || fail "open error not answered: $(cat "$TEST_DIR/fake.out")"

# A file written for the server: several pieces, then the close, then the
# exit, all arriving while the file (a pipe read slowly) still takes the
# first pieces; everything is written before the client exits.
mkfifo "$TEST_DIR/slow"
sh -c "exec 3<'$TEST_DIR/slow'; sleep 1; cat <&3 >'$TEST_DIR/slow.out'" &
reader=$!
record_pid $reader
fake_server "writefile:5:slow:6,exit:0"
run_cmd -N -S "$fake" start-server
wait $reader
[ "$(wc -c <"$TEST_DIR/slow.out")" -eq $((6 * 16364)) ] || fail "written: $(wc -c <"$TEST_DIR/slow.out")"
[ "$(head -c 1 "$TEST_DIR/slow.out")$(tail -c 1 "$TEST_DIR/slow.out")" = af ] || fail "pieces out of order"
fake_server "writefile:5:plain:2,exit:0"
run_cmd -N -S "$fake" start-server
[ "$(wc -c <"$TEST_DIR/plain")" -eq $((2 * 16364)) ] || fail "plain file: $(wc -c <"$TEST_DIR/plain")"

# Control clients report with "%exit".
fake_server "exit:0:bye"
run_cmd -C -N -S "$fake" start-server
expect_out "%exit bye"
fake_server "exit:0"
run_cmd -C -N -S "$fake" start-server
expect_out "%exit"

# A detach with hang-up also hangs up the client's parent.
fake_server "ready,detachhup:w"
sh -c 'trap "echo got-hup" HUP; "$@"; echo after' sh "$VORN_BIN" -N -S "$fake" start-server \
	>"$OUT" 2>"$ERR" </dev/null || fail "hang-up parent failed"
expect_out "[detached and SIGHUP (from session w)]
got-hup
after"

# An attached client that is told to terminate says so.
mkdir term
fake_server "ready"
(cd term && exec "$VORN_BIN" -v -N -S "$fake" start-server >"$OUT" 2>"$ERR" </dev/null) &
cl=$!
wait_for "the client to attach" sh -c "grep -q 'message 207' term/vorn-client-*.log"
kill -TERM $cl
status=0
wait $cl || status=$?
[ "$status" = 1 ] || fail "terminated client exit status $status"
expect_out "[terminated]"
grep -qx exiting "$TEST_DIR/fake.out" || fail "the client did not say it was exiting"

# -c runs the command with the server's default shell.
run_cmd -c 'echo "$0 ran"'
expect_out "sh ran"
# The server started for it exits once it has no clients and no sessions; a
# client arriving while it is on its way out would see it go.
wait_for "the server to exit" no_server
run_cmd -l -c 'echo "$0 ran"'
expect_out "-sh ran"
wait_for "the server to exit" no_server

# Command sizes: the packed words (each with its NUL) may take up to 16380
# bytes, but only 16364 fit in one message. start-server with an argument
# does not parse, so it starts no server: keep one running.
word() { head -c "$1" /dev/zero | tr '\0' x; }
start_server
# "show-options" packs to 13 bytes (a line that parses: it is checked first).
run_cmd -s 1 show-options "$(word 16367)" # 13 + 16368 = 16381
expect_err "command too long"
run_cmd -s 1 show-options "$(word 16351)" # 16365
expect_err "failed to send command"
run_cmd -s 1 show-options "$(word 16350)" # 16364: sent, refused by the server
grep -qv -e "failed to send command" -e "command too long" "$ERR" || fail "16364 bytes not sent"
run_cmd kill-server
wait_for "the server to exit" no_server

# A large environment is sent whole (many partial writes), skipping the one
# variable that cannot fit in a message.
mkdir big
(
	cd big
	for i in $(seq 1 30); do
		export "BIG$i=$(word 16000)"
	done
	export "BIGFIT=$(word 16360)" # 7 + 16360 + NUL = 16368: fits
	export "TOOBIG=$(word 16361)" # 16369: skipped
	"$VORN_BIN" -v start-server
) || fail "start-server with a large environment failed"
log=$(ls big/vorn-server-*.log)
n=$(grep -c 'IDENTIFY_ENVIRON BIG' "$log" || true)
[ "$n" = 31 ] || fail "$n big variables arrived, wanted 31"
! grep -q 'IDENTIFY_ENVIRON TOOBIG' "$log" || fail "an oversized variable was sent"
wait_for "the server to exit" no_server

# A client in a terminal hands its descriptors over and is named after it.
if [ -n "${PTYDRIVE:-}" ]; then
	mkdir tty
	(cd tty && "$PTYDRIVE" -s 80x24 -e -x -- "$VORN_BIN" -v start-server >"$OUT") ||
		fail "ptydrive failed"
	grep -qx "exit 0" "$OUT" || fail "start-server in a terminal failed"
	log=$(ls tty/vorn-server-*.log)
	grep -Eq 'IDENTIFY_STDIN [0-9]+$' "$log" || fail "no terminal descriptor"
	grep -Eq 'IDENTIFY_STDOUT [0-9]+$' "$log" || fail "no output descriptor"
	grep -Eq 'name is /dev/pts/[0-9]+$' "$log" || fail "client not named after its terminal"
fi
exit 0
