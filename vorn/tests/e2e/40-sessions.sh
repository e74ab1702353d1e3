#!/usr/bin/env bash
# Sessions from the command line: create, find, list, rename and kill them
# with their messages; pane programs that outlive their clients; attaching
# from a terminal, detaching from another client and attaching again; and
# a server that ends every pane program when it is killed.
. "$(dirname "$0")/lib.sh"

# Creating, finding, listing, renaming and killing.
run_cmd new-session -d -s work
run_cmd has-session -t work
expect_out ""
run_cmd -s 1 has -t nosuch
expect_err "can't find session: nosuch"
run_cmd -s 1 new -d -s work
expect_err "duplicate session: work"
run_cmd -s 1 new -d -t work -n win
expect_err "command or window name given with target"
run_cmd new -d -s other -n editor 'sleep 300'
run_cmd ls
grep -qE '^other: 1 windows \(created .*\)$' "$OUT" || fail "ls: $(cat "$OUT")"
grep -qE '^work: 1 windows \(created .*\)$' "$OUT" || fail "ls: $(cat "$OUT")"
[ "$(wc -l <"$OUT")" -eq 2 ] || fail "ls lines: $(cat "$OUT")"
run_cmd ls -F '#{session_name}:#{line}' -f '#{==:#{session_name},work}'
expect_out "work:1"
run_cmd rename-session -t work play
run_cmd -s 1 has -t work
expect_err "can't find session: work"
run_cmd -s 1 rename-session -t play other
expect_err "duplicate session: other"
run_cmd ls -F '#{session_name}'
expect_out "other
play"
run_cmd new -d -s grouped -t play
run_cmd ls -F '#{session_name} #{session_group} #{session_windows}'
expect_out "grouped play 1
other  1
play play 1"
run_cmd kill-session -t grouped
run_cmd new -d -P -F '#{session_name}!' -s printed
expect_out "printed!"
run_cmd kill-session -a -t printed
run_cmd ls -F '#{session_name}'
expect_out "printed"
run_cmd -s 1 kill-session -t nosuch
expect_err "can't find session: nosuch"
# The last session goes: the server exits.
run_cmd kill-session -t printed
wait_for "the server to exit" no_server
run_cmd -s 1 ls
expect_err_contains "no server running on"

# Panes: the command runs through the shell, with the pane environment,
# in the directory asked for (relative to the client's own).
mkdir -p "$TEST_DIR/sub/dir"
cd "$TEST_DIR/sub"
run_cmd new -d -s env -c dir -e EXTRA=yes \
	"echo \"\$VORN_PANE|\${VORN%%,*}|\$TERM|\$EXTRA|\$PWD|\$0\" >'$TEST_DIR/env.out'; exec sleep 300"
cd "$TEST_DIR"
wait_for "the pane program" test -s "$TEST_DIR/env.out"
IFS='|' read -r pane sock term extra pwd zero <"$TEST_DIR/env.out"
case "$pane" in %[0-9]*) ;; *) fail "VORN_PANE=$pane" ;; esac
[ "$sock" = "$SOCKET" ] || fail "VORN socket $sock"
# vorn's own description when the terminfo database has it.
case "$term" in screen-256color | vorn-256color) ;; *) fail "TERM=$term" ;; esac
[ "$extra" = yes ] || fail "EXTRA=$extra"
[ "$pwd" = "$TEST_DIR/sub/dir" ] || fail "PWD=$pwd"
[ "$zero" = sh ] || fail "argument zero $zero"
# Two words run directly; a pane with no command runs a login shell.
run_cmd new -d -s direct sh -c 'echo "$0" >"$1"; exec sleep 300' named "$TEST_DIR/direct.out"
wait_for "the direct program" test -s "$TEST_DIR/direct.out"
[ "$(cat "$TEST_DIR/direct.out")" = named ] || fail "direct: $(cat "$TEST_DIR/direct.out")"
run_cmd new -d -s login
run_cmd ls -F '#{pane_pid}' -f '#{==:#{session_name},login}'
login_pid=$(cat "$OUT")
wait_for "the login shell" test -r "/proc/$login_pid/cmdline"
[ "$(tr '\0' ' ' <"/proc/$login_pid/cmdline")" = "-sh " ] || fail "login shell: $(tr '\0' ' ' <"/proc/$login_pid/cmdline")"
run_cmd kill-server
wait_for "the server to exit" no_server

# A pane program keeps running without clients; attaching from a terminal
# and detaching from another client; attaching again finds the same program.
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
tick="$TEST_DIR/ticks"
run_cmd new -d -s work "trap 'echo hup >\"$TEST_DIR/hup\"; exit 0' HUP; while :; do echo x >>\"$tick\"; sleep 0.05; done"
run_cmd ls -F '#{pane_pid}' -f '#{==:#{session_name},work}'
pid=$(cat "$OUT")
wait_for "the pane program to write" test -s "$tick"
size=$(wc -l <"$tick")
wait_for "the pane program to go on" sh -c "[ \$(wc -l <'$tick') -gt $size ]"

attach_once() {
	"$PTYDRIVE" -t 10 -x -e -- "$VORN_BIN" attach -t work >"$TEST_DIR/attach.out" 2>&1 &
	drv=$!
	record_pid $drv
	wait_for "the client to attach" sh -c "'$VORN_BIN' lsc -F '#{session_name}' | grep -qx work"
	run_cmd lsc -F '#{client_flags}'
	expect_out "attached,focused,UTF-8"
	run_cmd ls -F '#{session_attached}'
	expect_out "1"
	run_cmd detach-client -s work
	wait $drv || fail "ptydrive: $(cat "$TEST_DIR/attach.out")"
	grep -qx '\[detached (from session work)\]' "$TEST_DIR/attach.out" ||
		fail "no detach message: $(cat "$TEST_DIR/attach.out")"
	grep -qx 'exit 0' "$TEST_DIR/attach.out" || fail "client status: $(cat "$TEST_DIR/attach.out")"
	run_cmd ls -F '#{session_attached} #{pane_pid}'
	expect_out "0 $pid"
}
attach_once
attach_once
run_cmd -s 1 detach-client -s work -t nosuch
kill -0 "$pid" || fail "the pane program ended"

# new -A -d makes a session that is not there and does nothing, with
# success, for one that is (as scripts use it, without a terminal).
run_cmd new -A -d -s ensured
run_cmd new -A -d -s ensured </dev/null
expect_out ""
expect_err ""
run_cmd ls -F '#{session_name}' -f '#{==:#{session_name},ensured}'
expect_out ensured

# Killing the server hangs up every pane program, leaves no socket and no
# process behind.
server=$(server_pids)
run_cmd kill-server
wait_for "the pane program to hear the hang-up" test -s "$TEST_DIR/hup"
wait_until_gone "$pid"
wait_for "the server to exit" no_server
[ ! -e "$SOCKET" ] || fail "the socket is left behind"
for p in $server; do
	wait_for "server $p to be gone" test ! -e "/proc/$p"
done
exit 0
