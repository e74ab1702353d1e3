#!/usr/bin/env bash
# Files and standard streams go through the client that ran the command:
# save-buffer writes with the client's own descriptors and directory, large
# data in several pieces, the errors; standard input is read once and given
# up; an empty pane shows a client's standard input (split-window -I,
# display-message -I); a client that goes away while its input is read ends
# the command without running or reading anything more.
. "$(dirname "$0")/lib.sh"
E2E_DEADLINE=20
run_cmd new-session -d -s s -x 80 -y 24 'exec sleep 300'
head -c 100000 /dev/urandom >"$TEST_DIR/data"
run_cmd load-buffer -b data "$TEST_DIR/data"

# Written by the client process: its standard output as a path, its
# working directory for a relative path.
"$VORN_BIN" save-buffer -b data /dev/stdout >"$TEST_DIR/out1" || fail "save-buffer /dev/stdout"
cmp "$TEST_DIR/data" "$TEST_DIR/out1" || fail "save-buffer /dev/stdout changed the data"
mkdir "$TEST_DIR/here"
(cd "$TEST_DIR/here" && "$VORN_BIN" save-buffer -b data rel && "$VORN_BIN" save-buffer -a -b data rel) ||
	fail "save-buffer relative"
cat "$TEST_DIR/data" "$TEST_DIR/data" | cmp - "$TEST_DIR/here/rel" || fail "save-buffer -a changed the data"
"$VORN_BIN" display -p first \; save-buffer -b data - \; display -p last >"$TEST_DIR/out2"
{ echo first; cat "$TEST_DIR/data"; echo last; } | cmp - "$TEST_DIR/out2" || fail "output out of order"
run_cmd -s 1 save-buffer -b data "$TEST_DIR/nodir/x"
expect_err "$TEST_DIR/nodir/x: No such file or directory"
run_cmd -s 1 save-buffer -b data "$TEST_DIR"
expect_err "$TEST_DIR: Is a directory"

# Standard input is read once: the second read gets nothing to read from,
# and the client holds the pipe no longer.
printf 'once\n' | "$VORN_BIN" load-buffer -b a - \; load-buffer -b b - 2>"$ERR" && fail "second read of standard input"
expect_err "-: Bad file descriptor"
run_cmd show-buffer -b a
expect_out "once"
mkfifo "$TEST_DIR/fifo"
"$VORN_BIN" load-buffer -b c - \; wait-for held <"$TEST_DIR/fifo" & waiter=$!
record_pid $waiter
exec 3>"$TEST_DIR/fifo"
printf 'piped' >&3
exec 3>&-
wait_for "the buffer from the pipe" sh -c "'$VORN_BIN' show-buffer -b c >/dev/null"
[ "$(readlink "/proc/$waiter/fd/0")" = /dev/null ] || fail "standard input kept: $(readlink "/proc/$waiter/fd/0")"
run_cmd wait-for -S held
wait $waiter || fail "load-buffer and wait-for"

# An empty pane shows standard input as if a program had written it.
printf 'fed\r\n\033[1mbold\033[m\r\n' | "$VORN_BIN" split-window -I -d -t s -P -F '#{pane_id}' >"$OUT" ||
	fail "split-window -I"
pane=$(cat "$OUT")
printf 'more\r\n' | "$VORN_BIN" display-message -I -t "$pane" || fail "display-message -I"
run_cmd capture-pane -p -t "$pane" -E 2
expect_out "fed
bold
more"
run_cmd -s 1 display-message -I -t s:0.0
expect_err "pane is not empty"

# A client lost while its standard input is read: source-file reads no more
# files and runs nothing, load-buffer keeps nothing, the server goes on.
echo 'set -g @second yes' >"$TEST_DIR/second.conf"
for c in "source-file - $TEST_DIR/second.conf" "load-buffer -b lost -"; do
	mkfifo "$TEST_DIR/lost"
	eval "exec \"\$VORN_BIN\" $c" <"$TEST_DIR/lost" & lost=$!
	exec 3>"$TEST_DIR/lost"
	printf 'set -g @first yes\n' >&3
	wait_for "the read to start" sh -c "[ \"\$(readlink /proc/$lost/fd/0)\" = /dev/null ]"
	kill $lost
	wait $lost || true
	exec 3>&-
	rm "$TEST_DIR/lost"
done
run_cmd show -gqv @first
expect_out ""
run_cmd show -gqv @second
expect_out ""
run_cmd -s 1 show-buffer -b lost
expect_err "no buffer lost"
run_cmd list-sessions -F '#{session_name}'
expect_out "s"
