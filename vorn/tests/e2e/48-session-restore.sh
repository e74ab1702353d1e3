#!/usr/bin/env bash
# Sessions after the server is gone: with session-snapshot on, the server
# keeps a private snapshot file; restore-sessions in a new server builds the
# sessions again with their names, window indexes and names, layouts, pane
# directories and saved history. Only a command session-restore-commands
# lists starts again; the other panes start the shell. Existing sessions are
# left alone; a damaged snapshot is refused.
. "$(dirname "$0")/lib.sh"
E2E_DEADLINE=20

export XDG_STATE_HOME="$TEST_DIR/state"
SNAP=$(snapshot_file "$SOCKET")
CONF="$TEST_DIR/vorn.conf"
cat >"$CONF" <<'EOF'
set -g session-snapshot on
set -g session-snapshot-history 100
set -g session-restore-commands 'sleep 1*'
EOF
A="$TEST_DIR/dir a b"
B="$TEST_DIR/dir-b"
mkdir -p "$A" "$B"

# Off by default: a server that ran without the option leaves no file.
run_cmd -L plain -f /dev/null new -d -s plain
run_cmd -L plain kill-server
wait_for "the plain server to end" no_server
[ ! -e "$(snapshot_file "${SOCKET%/*}/plain")" ] || fail "a snapshot without the option"

# Session work: window 0 of three panes in a custom layout, two of them cd'd
# with output in colour; window 2 runs two programs, one of them listed as
# safe, zoomed. Session logs: more lines than the screen.
run_cmd -f /dev/null new -d -s work -x 100 -y 30 -c "$B"
# Off by default; turned on by the configuration while sessions run.
run_cmd show -gv session-snapshot
expect_out "off"
run_cmd source-file "$CONF"
run_cmd rename-window -t work:0 edit
run_cmd split-window -d -h -t work:0.0
run_cmd split-window -d -v -t work:0.1
run_cmd resize-pane -t work:0.0 -L 7
run_cmd select-pane -t work:0.2
run_cmd new-window -d -t work:2 'sleep 1000'
run_cmd split-window -d -h -t work:2.0 'sleep 2000'
run_cmd resize-pane -Z -t work:2.0
run_cmd new -d -s logs -x 80 -y 20
run_cmd send-keys -t work:0.1 "cd '$A' && printf '\\033[1;32mgreen\\033[m plain \\342\\202\\254\\n'" Enter
run_cmd send-keys -t work:0.2 "cd '$B' && echo second" Enter
run_cmd send-keys -t logs "seq -f 'log line %g' 1 60" Enter
wait_for "the output" sh -c '"$VORN_BIN" capture-pane -p -t work:0.1 | grep -q "^green plain" &&
	"$VORN_BIN" capture-pane -p -t work:0.2 | grep -qx second &&
	"$VORN_BIN" capture-pane -p -t logs | grep -qx "log line 60"'

# What the new server must show again (trailing empty lines aside).
trim() { awk '{ line[NR] = $0 } NF { last = NR } END { for (i = 1; i <= last; i++) print line[i] }'; }
state() {
	"$VORN_BIN" list-sessions -F '#{session_name}' >"$1.sessions"
	"$VORN_BIN" list-windows -a -F '#{session_name}:#{window_index} #{window_name} #{window_layout} #{window_active} #{window_zoomed_flag}' >"$1.windows"
	"$VORN_BIN" list-panes -a -F '#{session_name}:#{window_index}.#{pane_index} #{pane_active} #{pane_current_path}' >"$1.panes"
}
names() { [ "$("$VORN_BIN" list-windows -a -F '#{window_name}' | tr '\n' ' ')" = "sh edit sleep " ]; }
wait_for "the window names" names
wait_for "the directories" sh -c '"$VORN_BIN" list-panes -a -F "#{pane_current_path}" | grep -qxF "$1"' - "$A"
state before
grep -qxF "work:0.1 0 $A" before.panes || fail "panes: $(cat before.panes)"
# Each shell is back at its prompt before the panes are read.
prompts() {
	local p
	for p in work:0.1 work:0.2 logs:0.0; do
		"$VORN_BIN" capture-pane -p -t "$p" | trim | tail -n 1 | grep -qx '[$#] *' || return 1
	done
}
wait_for "the prompts" prompts
for p in work:0.1 work:0.2 logs:0.0; do
	"$VORN_BIN" capture-pane -e -p -S - -t "$p" | trim >"before.$p"
done
grep -q 'log line 1$' before.logs:0.0 || fail "history: $(cat before.logs:0.0)"

# The snapshot is written a few seconds after the changes, privately.
wait_for "the snapshot file" test -s "$SNAP"
[ "$(stat -c %a "$SNAP")" = 600 ] || fail "snapshot mode $(stat -c %a "$SNAP")"
[ "$(stat -c %a "$XDG_STATE_HOME/vorn")" = 700 ] || fail "directory mode"
ls -A "$XDG_STATE_HOME/vorn" >listing
[ "$(cat listing)" = "${SNAP##*/}" ] || fail "state directory: $(cat listing)"

# The server goes; the file has its last look.
run_cmd kill-server
wait_for "the server to end" no_server
[ "$(stat -c %a "$SNAP")" = 600 ] || fail "snapshot mode after exit"
cp "$SNAP" saved.snapshot

# A new server brings them back.
run_cmd -f "$CONF" restore-sessions
expect_out ""
same_panes() { state after && cmp -s before.panes after.panes; }
wait_for "the pane directories" same_panes
wait_for "the window names" names
state after
for f in sessions windows panes; do
	cmp -s "before.$f" "after.$f" || fail "$f differ: $(diff "before.$f" "after.$f")"
done
# The saved lines above the new prompt, with their attributes.
below() { [ "$("$VORN_BIN" capture-pane -p -S - -t "$1" | trim | wc -l)" -gt "$2" ]; }
for p in work:0.1 work:0.2 logs:0.0; do
	n=$(wc -l <"before.$p")
	wait_for "the prompt of $p" below "$p" "$n"
	"$VORN_BIN" capture-pane -e -p -S - -t "$p" | trim >"after.$p"
	head -n "$n" "after.$p" >"after.$p.head"
	cmp -s "before.$p" "after.$p.head" || fail "history of $p: $(diff "before.$p" "after.$p.head")"
	# The new shell's prompt is the old one's.
	[ "$(sed -n "$((n + 1))p" "after.$p")" = "$(tail -n 1 "before.$p")" ] ||
		fail "no prompt below the history of $p: $(cat "after.$p")"
done
grep -q $'\033\\[.*green' before.work:0.1 || fail "no attributes: $(cat -v before.work:0.1)"

# The listed program runs again (the pane's process or its child), the
# other pane has a shell.
run_cmd list-panes -t work:2 -F '#{pane_start_command}|#{pane_pid}'
{ read -r first; read -r second; } <"$OUT"
[ "${first%|*}" = '"sleep 1000"' ] || [ "${first%|*}" = 'sleep 1000' ] || fail "started: $first"
[ "${second%|*}" = '' ] || fail "started: $second"
runs() { # PID ARGS: the process or one of its children runs ARGS
	local p
	for p in "$1" $(pgrep -P "$1"); do
		[ "$(tr '\0' ' ' <"/proc/$p/cmdline")" = "$2 " ] && return 0
	done
	return 1
}
wait_for "sleep 1000 again" runs "${first#*|}" "sleep 1000"
runs "${second#*|}" "sleep 2000" && fail "the unlisted program was started"

# Sessions that exist are left alone, with a message.
run_cmd restore-sessions
expect_out "session logs exists, not restored
session work exists, not restored"
run_cmd list-sessions -F '#{session_name}'
expect_out "logs
work"

# Damaged, missing and foreign files are refused with a message; -f names
# a file relative to the client's directory.
run_cmd kill-session -t logs
head -c 200 saved.snapshot >cut.snapshot
run_cmd -s 1 restore-sessions -f cut.snapshot
expect_err_contains "$TEST_DIR/cut.snapshot: "
printf 'not a snapshot' >foreign.snapshot
run_cmd -s 1 restore-sessions -f foreign.snapshot
expect_err "$TEST_DIR/foreign.snapshot: not a session snapshot"
run_cmd -s 1 restore-sessions -f missing.snapshot
expect_err_contains "missing.snapshot: No such file or directory"
"$VORN_BIN" has-session -t logs 2>/dev/null && fail "logs came back from a damaged file"
run_cmd restore-sessions -f saved.snapshot
expect_out "session work exists, not restored"
run_cmd capture-pane -p -S - -t logs
expect_out_contains "log line 60"

# After a reboot a server may start before restore-sessions runs: its first
# write sets the earlier file aside, and restore-sessions still reads it.
run_cmd kill-server
wait_for "the server to end" no_server
cp "$SNAP" last.snapshot
run_cmd -f "$CONF" new -d -s fresh
wait_for "the earlier file set aside" cmp -s "$SNAP.previous" last.snapshot
[ "$(stat -c %a "$SNAP.previous")" = 600 ] || fail "earlier snapshot mode"
cmp -s "$SNAP" last.snapshot && fail "the new server's file is the earlier one"
run_cmd restore-sessions
expect_out ""
run_cmd list-sessions -F '#{session_name}'
expect_out "fresh
logs
work"
exit 0
