#!/usr/bin/env bash
# Messages on an attached client's status line, read back through ptydrive:
# shown in the message style until a key with -d 0, gone after the display
# time, on the last of two status lines only, over the last row without a
# status line; display-message printing and its errors; the message log.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=30
CONF="$TEST_DIR/conf"
echo 'set -g status-right R' >"$CONF"

# Printing, and the errors.
run_cmd -f "$CONF" new-session -d -s work -n one 'echo ready; exec cat'
run_cmd display-message -p -t work '#{session_name}:#{window_name}'
expect_out "work:one"
run_cmd -s 1 display-message -F x y
expect_err "only one of -F or argument must be given"
run_cmd -s 1 display-message -d -1 x
expect_err "delay too small"

# Starts ptydrive attached to the session with ACTIONS, in the background;
# shows the message once the client is attached.
attached() { run_cmd list-clients -F '#{client_name}' && [ -s "$OUT" ]; }
with_client() { # name size message-args -- actions
	local name=$1 size=$2
	shift 2
	local margs=()
	while [ "$1" != -- ]; do
		margs+=("$1")
		shift
	done
	shift
	"$PTYDRIVE" -t 20 -a -s "$size" "$@" -q 300 -- "$VORN_BIN" attach -t work \
		>"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" &
	local drv=$!
	record_pid $drv
	wait_for "client attached" attached
	run_cmd display-message -c "$(cat "$OUT")" "${margs[@]}"
	wait $drv || fail "$name: $(cat "$TEST_DIR/$name.err")"
}

# -d 0: the message stays until a key is pressed; the key then reaches the
# pane.
with_client held 80x24 -d 0 'hello #{session_name}' -- -w "hello work" -q 500 -K "k" -W "hello" -w "k"
expect_row held 23 "[work] 0:one*$(printf '%*s' 66 '')R"
expect_row held 1 "k"
with_client shown 80x24 -d 0 'hello #{session_name}' -- -w "hello work"
expect_row shown 23 "hello work"
grep -qx "attr 23,0-79 fg=0 bg=3" "$TEST_DIR/shown" || fail "message style: $(grep '^attr' "$TEST_DIR/shown")"

# A display time: gone without a key.
with_client timed 80x24 -d 300 'brief' -- -w "brief" -W "brief"
expect_row timed 23 "[work] 0:one*$(printf '%*s' 66 '')R"

# Two status lines: only the second is replaced.
run_cmd set-option -t work status 2
with_client two 80x24 -d 0 'on two' -- -w "on two"
expect_row two 22 "[work] 0:one*$(printf '%*s' 66 '')R"
expect_row two 23 "on two"

# Without a status line the message takes the last row.
run_cmd set-option -t work status off
with_client off 80x24 -d 0 'no status' -- -w "no status"
expect_row off 23 "no status"

# Every message is in the log, with the client's name (show-messages needs
# a client to run for).
"$PTYDRIVE" -t 5 -s 80x24 -w NEVER-SHOWN -- "$VORN_BIN" attach -t work >/dev/null 2>&1 &
record_pid $!
wait_for "client attached" attached
client=$(cat "$OUT")
run_cmd show-messages -t "$client"
grep -q ' message: hello work$' "$OUT" || fail "message log: $(cat "$OUT")"
grep -q ' message: no status$' "$OUT" || fail "message log: $(cat "$OUT")"

# -T lists the client's terminal description, capability by capability;
# -J the background jobs, newest first, after an empty line.
run_cmd show-messages -T -t "$client"
head -1 "$OUT" | grep -qE "^Terminal 0: xterm-256color for $client, flags=0x[0-9a-f]+:$" ||
	fail "show-messages -T: $(head -1 "$OUT")"
grep -qE '^ *[0-9]+: colors: \(number\) 256$' "$OUT" || fail "no colour count: $(grep colors "$OUT")"
grep -qE '^ *[0-9]+: cup: \(string\) \\033\[%i%p1%d;%p2%dH$' "$OUT" || fail "no cup: $(grep cup "$OUT")"
run_cmd run-shell -b 'sleep 300 # first'
run_cmd run-shell -b 'sleep 300 # second'
run_cmd show-messages -J -t "$client"
sed -E 's/pid=[0-9]+/pid=N/; s/fd=[0-9]+/fd=N/' "$OUT" >"$TEST_DIR/jobs"
expect_file "$TEST_DIR/jobs" "Job 0: sleep 300 # second [fd=N, pid=N, status=0]
Job 1: sleep 300 # first [fd=N, pid=N, status=0]"
run_cmd show-messages -T -J -t "$client"
grep -n '^$' "$OUT" | grep -q . || fail "no empty line before the jobs"
tail -2 "$OUT" | sed -E 's/pid=[0-9]+/pid=N/; s/fd=[0-9]+/fd=N/' >"$TEST_DIR/jobs"
expect_file "$TEST_DIR/jobs" "Job 0: sleep 300 # second [fd=N, pid=N, status=0]
Job 1: sleep 300 # first [fd=N, pid=N, status=0]"

# A configuration reloaded by a key: every error says where it is and what
# was wrong; the status line shows the first with a count, the log has all.
printf 'set -g mouse maybe\nset -g @fine 1\nset -g status-left-length abc\nset -g nosuch x\n' \
	>"$TEST_DIR/errs.conf"
run_cmd bind-key r source-file "$TEST_DIR/errs.conf"
"$PTYDRIVE" -t 20 -s 200x24 -w ready -K '\x02r' -w 'more)' -- "$VORN_BIN" attach -t work \
	>"$TEST_DIR/reload" 2>"$TEST_DIR/reload.err" || fail "reload: $(cat "$TEST_DIR/reload.err")"
expect_row reload 23 "$TEST_DIR/errs.conf:1: mouse: bad value: maybe (and 2 more)"
run_cmd show -gv @fine
expect_out 1
run_cmd show-messages -t "$client"
for want in "errs.conf:3: status-left-length: value is invalid: abc" \
	"errs.conf:4: invalid option: nosuch"; do
	grep -q " message: $TEST_DIR/$want\$" "$OUT" || fail "message log lacks $want: $(cat "$OUT")"
done

# A server started detached keeps its start-up errors in the log, which
# show-messages prints without any client; a named client must exist.
printf 'set -g mouse maybe\n' >"$TEST_DIR/boot.conf"
run_cmd -L boot -f "$TEST_DIR/boot.conf" new-session -d
run_cmd -L boot show-messages
grep -q "^[0-9:]*: $TEST_DIR/boot.conf:1: mouse: bad value: maybe\$" "$OUT" || fail "log: $(cat "$OUT")"
run_cmd -s 1 -L boot show-messages -t nosuch
expect_err "can't find client: nosuch"

# A lock command that cannot run is reported instead of doing nothing.
run_cmd set -g lock-command 'vorn-no-such-locker -np'
run_cmd bind-key L lock-client
"$PTYDRIVE" -t 20 -s 80x24 -w ready -K '\x02L' -w 'lock-command not found' -- \
	"$VORN_BIN" attach -t work >"$TEST_DIR/lock" 2>"$TEST_DIR/lock.err" ||
	fail "lock: $(cat "$TEST_DIR/lock.err")"
expect_row lock 23 "lock-command not found: vorn-no-such-locker"

# The default lock command, vlock, found in PATH: it has the terminal
# while it runs, and the client draws again once it ends.
mkdir -p "$TEST_DIR/bin"
printf '#!/bin/sh\necho vlock has the terminal\nread x\n' >"$TEST_DIR/bin/vlock"
chmod +x "$TEST_DIR/bin/vlock"
PATH="$TEST_DIR/bin:$PATH" run_cmd -L locking -f "$CONF" new-session -d -s locked 'echo ready; exec cat'
run_cmd -L locking show-options -gv lock-command
expect_out vlock
run_cmd -L locking bind-key L lock-client
PATH="$TEST_DIR/bin:$PATH" "$PTYDRIVE" -t 20 -s 80x24 -w ready -K '\x02L' -w 'vlock has the terminal' \
	-K '\r' -w '[locked]' -W 'vlock has' -- \
	"$VORN_BIN" -L locking attach -t locked >"$TEST_DIR/vlock" 2>"$TEST_DIR/vlock.err" ||
	fail "vlock: $(cat "$TEST_DIR/vlock.err")"
expect_row vlock 0 ready
run_cmd -L locking kill-server
