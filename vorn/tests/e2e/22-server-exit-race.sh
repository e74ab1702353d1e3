#!/usr/bin/env bash
# A server leaving after its last session was killed never takes a new
# client down with it: kill-session of the only session followed at once by
# new-session -d always ends with the new session on a (new) server.
. "$(dirname "$0")/lib.sh"

run_cmd new-session -d -s s0 'exec cat'
for i in $(seq 1 200); do
	"$VORN_BIN" kill-session -t "s$((i - 1))" 2>"$ERR" || fail "kill-session $i: $(cat "$ERR")"
	"$VORN_BIN" new-session -d -s "s$i" 'exec cat' 2>"$ERR" ||
		fail "new-session $i: $(cat "$ERR")"
done
run_cmd list-sessions -F '#{session_name}'
expect_out "s200"
run_cmd kill-server
wait_for "the server to exit" no_server
exit 0
