#!/usr/bin/env bash
# server-upgrade whose new server passes the trial and then fails while it
# takes over: one that dies of SIGSEGV as soon as it is loaded, one that
# exits at once, one killed by SIGKILL once it has read the whole state.
# Each time the command fails with the reason, the old server serves again
# (from the holder's process), every pane's program runs on with the same
# pid and terminal and was sent no signal, a pane writing without pause
# lost and repeated no line, and the attached client comes back. A trial
# that does not answer does not stop the server: commands are answered
# and a second upgrade is refused meanwhile. The revived server upgrades
# normally afterwards, also to a binary that does not know the holder.
. "$(dirname "$0")/lib.sh"
client_test_setup "set -g history-limit 100000" "set -gw automatic-rename off"
command -v python3 >/dev/null || skip "python3 is not installed"
[ -n "${UPGRADE_FAULT:-}" ] || skip "UPGRADE_FAULT is not set"

V="$VORN_BIN"
traps="$TEST_DIR/traps"
# A shell waiting in read, telling of any hangup or size change.
cat >"$TEST_DIR/reader.sh" <<EOF
trap 'echo HUP >>$traps' HUP
trap 'echo WINCH >>$traps' WINCH
trap 'echo TERM >>$traps' TERM
printf 'name? '
until read -r answer; do :; done
echo "got \$answer"
exec cat
EOF
# Consecutive numbers, a few thousand a second, until the pane goes.
cat >"$TEST_DIR/counter.py" <<'EOF'
import itertools, sys, time
for i in itertools.count(1):
    sys.stdout.write("%d\n" % i)
    if i % 50 == 0:
        sys.stdout.flush()
        time.sleep(0.01)
EOF
for fault in segv exit kill; do
	cat >"$TEST_DIR/$fault" <<EOF
#!/bin/sh
VORN_FAULT=$fault LD_PRELOAD="$UPGRADE_FAULT" exec "$V" "\$@"
EOF
	chmod +x "$TEST_DIR/$fault"
done
# A binary whose trial never answers.
cat >"$TEST_DIR/silent" <<'EOF'
#!/bin/sh
case "$VORN_UPGRADE" in try:*) : >"${0%/*}/trial.started"; exec sleep 60 ;; esac
exit 1
EOF
chmod +x "$TEST_DIR/silent"

run_cmd -f "$CONF" new-session -d -s one -x 100 -y 30 "sh $TEST_DIR/reader.sh"
run_cmd split-window -t one -h -P -F '#{pane_id}' "python3 $TEST_DIR/counter.py"
counter=$(cat "$OUT")
run_cmd split-window -t "$counter" -v -P -F '#{pane_id}' "printf 'third\\n'; exec cat"
third=$(cat "$OUT")
run_cmd new-window -t one "seq 1 50; exec cat"
run_cmd select-window -t one:0
wait_for "the reader's prompt" sh -c "'$V' capture-pane -p -t one:0.0 | grep -q 'name?'"

"$PTYDRIVE" -t 120 -s 100x30 -w "[one]" -f "$TEST_DIR/go" -- "$V" -f "$CONF" attach -t one \
	>"$TEST_DIR/client.out" 2>&1 &
record_pid $!
wait_for "the attached client" sh -c "[ \"\$('$V' lsc -F '#{client_session}')\" = one ]"

panes() {
	"$V" list-panes -a -F '#{pane_id} #{pane_pid} #{pane_tty} #{pane_width}x#{pane_height}'
}
# The counter pane's lines are consecutive numbers (the last may be cut).
counter_checked() {
	"$V" capture-pane -p -J -S - -t "$counter" | awk '
		NF == 0 { next }
		{ n[++lines] = $1 }
		END {
			if (lines < 2) { print "only " lines " lines"; exit 1 }
			for (i = 2; i < lines; i++)
				if (n[i] != n[i - 1] + 1) { print "line " i ": " n[i - 1] " then " n[i]; exit 1 }
		}' >"$TEST_DIR/counter.check" || fail "counter: $(cat "$TEST_DIR/counter.check")"
}
panes >"$TEST_DIR/panes.before"
program_pids=$(awk '{ print $2 }' "$TEST_DIR/panes.before")

# The trial runs while the server goes on serving.
( status=0
	"$V" server-upgrade -b "$TEST_DIR/silent" >"$TEST_DIR/silent.out" 2>&1 || status=$?
	echo $status >"$TEST_DIR/silent.status" ) &
record_pid $!
wait_for "the trial" test -e "$TEST_DIR/trial.started"
run_cmd display -p 'serving #{session_name}'
expect_out "serving one"
run_cmd -s 1 server-upgrade
expect_err "a server upgrade is already running"
run_cmd capture-pane -p -t "$third"
expect_out_contains third
[ -e "$TEST_DIR/silent.status" ] && fail "the upgrade ended before the commands were answered"
wait_for "the silent trial's end" test -s "$TEST_DIR/silent.status"
[ "$(cat "$TEST_DIR/silent.status")" = 1 ] || fail "a silent binary was accepted"
grep -qx "server upgrade refused: $TEST_DIR/silent did not answer" "$TEST_DIR/silent.out" ||
	fail "silent trial: $(cat "$TEST_DIR/silent.out")"
# The size changes of the client's attaching are long told: any signal
# from here on is the upgrades'.
rm -f "$traps"

for fault in segv exit kill; do
	old=$("$V" display -p '#{pid}')
	run_cmd -s 1 server-upgrade -b "$TEST_DIR/$fault"
	expect_err "server upgrade failed: the new server ended before it took over"
	run_cmd display -p '#{pid}'
	[ "$(cat "$OUT")" != "$old" ] || fail "$fault: the server process did not change"
	grep -qx 'vorn: server' "/proc/$(cat "$OUT")/comm" || fail "$fault: no server answers"
	panes >"$TEST_DIR/panes.$fault"
	diff -u "$TEST_DIR/panes.before" "$TEST_DIR/panes.$fault" >&2 || fail "$fault: the panes differ"
	for p in $program_pids; do
		kill -0 "$p" 2>/dev/null || fail "$fault: program $p has gone"
	done
	[ -e "$traps" ] && fail "$fault: a pane's program was signalled: $(cat "$traps")"
	wait_for "the client back after $fault" \
		sh -c "[ \"\$('$V' lsc -F '#{client_session}')\" = one ]"
	run_cmd show-messages
	expect_out_contains "server upgrade failed: the new server ended before it took over"
	counter_checked
done

# The programs still take input and their output still arrives.
run_cmd send-keys -t one:0.0 'hello' Enter
wait_for "the reader's answer" sh -c "'$V' capture-pane -p -t one:0.0 | grep -q 'got hello'"
run_cmd send-keys -t "$third" 'typed' Enter
wait_for "the echo" sh -c "'$V' capture-pane -p -t '$third' | grep -q '^typed'"

# The revived server hands over as usual.
revived=$("$V" display -p '#{pid}')
run_cmd server-upgrade
expect_err ""
run_cmd display -p '#{pid}'
expect_out "$revived"
wait_for "the client back after the upgrade" \
	sh -c "[ \"\$('$V' lsc -F '#{client_session}')\" = one ]"
panes >"$TEST_DIR/panes.after"
diff -u "$TEST_DIR/panes.before" "$TEST_DIR/panes.after" >&2 || fail "the panes differ after the upgrade"
counter_checked
[ -e "$traps" ] && fail "a pane's program was signalled: $(cat "$traps")"
# A binary that does not know the holder (as an older build, it answers
# the trial with a plain "ready") is handed over without one, and the
# command succeeds.
cat >"$TEST_DIR/older" <<EOF
#!/bin/sh
VORN_UPGRADE=\${VORN_UPGRADE%:hold} exec "$V" "\$@"
EOF
chmod +x "$TEST_DIR/older"
run_cmd server-upgrade -b "$TEST_DIR/older"
expect_err ""
run_cmd display -p '#{pid}'
expect_out "$revived"
wait_for "the client back after the older binary" \
	sh -c "[ \"\$('$V' lsc -F '#{client_session}')\" = one ]"
panes >"$TEST_DIR/panes.older"
diff -u "$TEST_DIR/panes.before" "$TEST_DIR/panes.older" >&2 || fail "the panes differ after the older binary"
counter_checked
# No holder is left behind (the revived server started as one).
for p in $(test_pids); do
	grep -qx 'vorn: server' "/proc/$p/comm" 2>/dev/null && continue
	tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -q '^VORN_UPGRADE=hold:' &&
		fail "holder $p is still there"
done
: >"$TEST_DIR/go"
