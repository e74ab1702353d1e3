#!/usr/bin/env bash
# Snapshot files the user's own programs can shape: a FIFO in the file's
# place, a device, an endless standard input, a file of 100,000 windows, one
# of empty runs, files and folders others may write or own. Each is refused
# with the reason (a limit named) while the server goes on answering; a
# snapshot of panes with the highest ids gives every pane an id of its own,
# and the server still upgrades; sessions are built while the server
# serves; two servers whose sockets share a name keep files of their own.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || skip "python3 is not installed"
E2E_DEADLINE=30

export XDG_STATE_HOME="$TEST_DIR/state"
V="$VORN_BIN"
craft() { python3 "$E2E_DIR/snapshot_craft.py" "$@"; }
SNAP=$(snapshot_file "$SOCKET")

run_cmd -f /dev/null new -d -s main cat
mkdir -p "${SNAP%/*}"
chmod 700 "${SNAP%/*}"

# The server answers while each refusal is made.
refused() { # message restore-sessions-arguments...
	local want=$1
	shift
	run_cmd -s 1 restore-sessions "$@"
	expect_err "$want"
	run_cmd display -p '#{session_name}'
	expect_out main
}

# Nothing in the file's place blocks the server.
mkfifo "$SNAP"
refused "$SNAP: not a regular file"
rm "$SNAP"
refused "/dev/zero: not a regular file" -f /dev/zero
# An endless stream stops at the limit as it comes.
run_cmd -s 1 -i /dev/zero restore-sessions -f -
expect_err "-: larger than 67108864 bytes"
run_cmd display -p '#{session_name}'
expect_out main

craft windows windows.snapshot 100000
refused "$TEST_DIR/windows.snapshot: more than 1000 windows" -f windows.snapshot
craft empty-runs runs.snapshot 2000000
refused "$TEST_DIR/runs.snapshot: empty cell run" -f runs.snapshot

# Files and folders others may write, or that others own.
craft many "$SNAP" 1
chmod 600 "$SNAP"
chmod 622 "$SNAP"
refused "$SNAP: writable by others"
chmod 600 "$SNAP"
chmod 777 "${SNAP%/*}"
refused "${SNAP%/*}: folder writable by others"
chmod 700 "${SNAP%/*}"
if [ "$(id -u)" = 0 ]; then
	chown 1:1 "$SNAP"
	refused "$SNAP: owned by another user"
	chown 0:0 "$SNAP"
	cp "$SNAP" theirs.snapshot
	chown 1:1 theirs.snapshot
	refused "$TEST_DIR/theirs.snapshot: owned by another user" -f theirs.snapshot
fi
run_cmd restore-sessions
run_cmd has-session -t many0

# The highest pane ids: no two panes share one, targets name them, and an
# upgrade carries them all.
craft high-ids high.snapshot
run_cmd restore-sessions -f high.snapshot
"$V" list-panes -a -F '#{pane_id}' | sort >ids
[ -z "$(uniq -d ids)" ] || fail "a pane id twice: $(tr '\n' ' ' <ids)"
grep -qx '%4294967294' ids || fail "saved id not kept: $(tr '\n' ' ' <ids)"
grep -qx '%4294967295' ids && fail "the id no pane may have: $(tr '\n' ' ' <ids)"
run_cmd capture-pane -p -t %4294967294
expect_out_contains first
run_cmd split-window -t main cat
"$V" list-panes -a -F '#{pane_id}' | sort >ids.split
[ -z "$(uniq -d ids.split)" ] || fail "a pane id twice after a split: $(tr '\n' ' ' <ids.split)"
run_cmd server-upgrade
wait_for "the server after the upgrade" "$V" has-session
"$V" list-panes -a -F '#{pane_id}' | sort >ids.after
cmp -s ids.split ids.after || fail "panes differ after the upgrade: $(diff ids.split ids.after)"
for id in $(cat ids.after); do
	"$V" send-keys -t "$id" "word${id#%}" Enter
	wait_for "pane $id to echo" sh -c "'$V' capture-pane -p -t '$id' | grep -q 'word${id#%}'"
done

# Sessions are built a window a pass: the server answers in between, so a
# client sees some of them before the command is done.
craft many many.snapshot 60
"$V" restore-sessions -f many.snapshot >restore.out 2>&1 &
restore=$!
record_pid "$restore"
seen=""
while kill -0 "$restore" 2>/dev/null; do
	n=$("$V" list-sessions -F '#{session_name}' | grep -c '^many[0-9]' || true)
	[ "$n" -gt 1 ] && [ "$n" -lt 60 ] && seen=yes
done
wait "$restore" || fail "restore-sessions failed: $(cat restore.out)"
[ -n "$seen" ] || fail "no client was answered while the sessions were built"
[ "$("$V" list-sessions -F '#{session_name}' | grep -c '^many[0-9]')" -eq 60 ] ||
	fail "sessions: $("$V" list-sessions -F '#{session_name}' | tr '\n' ' ')"
# The saved lines come first, the shell's prompt below them.
wait_for "the prompt below the saved lines" sh -c "[ \$('$V' capture-pane -p -t many59:1.1 | grep -c .) -ge 2 ]"
run_cmd capture-pane -p -t many59:1.1
[ "$(head -n 1 "$OUT")" = "saved 59.1.1" ] || fail "saved lines not first: $(cat "$OUT")"

# Servers on sockets of one name in two folders keep files of their own.
run_cmd kill-server
wait_for "the server to end" no_server
for d in one two; do
	mkdir -p "$TEST_DIR/$d"
	VORN_TMPDIR="$TEST_DIR/$d" "$V" -f /dev/null -L two new -d -s "$d" \; set -g session-snapshot on
done
for d in one two; do
	f=$(snapshot_file "$TEST_DIR/$d/vorn-$(id -u)/two")
	wait_for "the snapshot of server $d" test -s "$f"
	VORN_TMPDIR="$TEST_DIR/$d" "$V" -L two kill-server
done
