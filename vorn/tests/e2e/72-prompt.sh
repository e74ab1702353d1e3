#!/usr/bin/env bash
# The command prompt (prefix then ":") in an attached client, read back
# through ptydrive: a command typed and run, an error shown as a message,
# history recall and the history file, completion of commands, options and
# targets with the menu of candidates, the emacs and vi key sets, a resize
# while the prompt is open, a long input scrolled, and a numeric prompt.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=30
CONF="$TEST_DIR/conf"
HIST="$TEST_DIR/history"
cat >"$CONF" <<EOF
set -g status-right R
set -g history-file $HIST
set -g escape-time 10
EOF

# Attaches to session work at SIZE, runs the ptydrive ACTIONS once the
# status line shows and the client has gone quiet (the terminal's answers
# to the client's queries have arrived), and keeps the final screen.
drive() { # name size actions...
	local name=$1 size=$2
	shift 2
	"$PTYDRIVE" -t 20 -a -s "$size" -w "[work]" -q 300 "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t work >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}
P='\x02:' # the prefix key, then ":"

run_cmd -f "$CONF" new-session -d -s work -n one 'exec cat'
run_cmd new-session -d -s wobble 'exec sleep 300'

# A command typed at the prompt runs; the prompt shows what is typed.
drive typed 80x24 -K "$P" -q 300 -K 'new-window -n two' -w ':new-window -n two' -K '\r' -w '1:two*'
expect_row typed 23 "[work] 0:one- 1:two*$(printf '%*s' 59 '')R"

# An unknown command is reported as a message.
drive error 80x24 -K "$P" -q 300 -K 'nosuch\r' -w 'nosuch'
expect_row error 23 "Unknown command: nosuch"

# History: Up goes to older entries, Down back to newer and then empty.
drive up1 80x24 -K "$P" -q 1000 -K '\e[A' -q 500
expect_row up1 23 ":nosuch"
drive up2 80x24 -K "$P" -q 1000 -K '\e[A\e[A' -q 500
expect_row up2 23 ":new-window -n two"
drive down 80x24 -K "$P" -q 300 -K '\e[A\e[A\e[B\e[B' -q 300
expect_row down 23 ":"

# Completion: one command (with a space), several commands (their common
# part), an option, a session and a window target. The prompt's cursor is
# the reverse cell after the input.
complete() { # name typed wanted
	drive "$1" 80x24 -K "$P" -q 300 -K "$2" -q 200 -K '\t' -q 300
	local want=":$3" col
	expect_row "$1" 23 "${want% }"
	col=${#want}
	grep -q "^attr 23,$col-$col reverse" "$TEST_DIR/$1" ||
		fail "$1: cursor not at column $col: $(grep '^attr 23' "$TEST_DIR/$1")"
}
complete unique 'new-w' 'new-window '
complete several 'select-w' 'select-window '
complete common 'sel' 'select' # select-layout, selectl, select-pane, ...
complete option 'set status-po' 'set status-position '
complete options 'set status-l' 'set status-left'
complete layout 'select-layout even-h' 'select-layout even-horizontal '
complete sessions 'switch -tw' 'switch -two'
complete session 'switch -twor' 'switch -twork'
complete session_window 'new-window -t wor' 'new-window -t work:'
complete window 'select-window -twork:1' 'select-window -twork:1'
# A target after a separate flag completes as the command's target type
# says: sessions only, windows of "session:", panes of "session:window.".
complete session_arg 'kill-session -t wor' 'kill-session -t work'
complete attach_arg 'attach -t wob' 'attach -t wobble'
complete all_sessions 'select-window -t ' 'select-window -t wo'
complete window_arg 'select-window -t work:' 'select-window -t work:'
complete window_one 'select-window -t wobble:' 'select-window -t wobble:0'
complete pane_window 'select-pane -t wobble:' 'select-pane -t wobble:0.'
complete pane_arg 'select-pane -t wobble:0.' 'select-pane -t wobble:0.0'
complete alias_arg 'killp -t wobble:0.' 'killp -t wobble:0.0'
complete not_target 'set-option -s status-po' 'set-option -s status-position '

# Several candidates open a menu above the prompt, keyed 0 to 9 (the last
# ten of the sorted list); a key picks one in place of the word.
drive menu 80x24 -K "$P" -q 300 -K 'sel' -q 200 -K '\t' -w 'selectw' -q 200
expect_row menu 15 " ┌───────────────────┐"
expect_row menu 18 " │ select-window (2) │"
expect_row menu 22 " └───────────────────┘"
drive picked 80x24 -K "$P" -q 300 -K 'sel' -q 200 -K '\t' -w 'selectw' -K '2' -W 'selectw' -q 200
expect_row picked 23 ":select-window"
expect_row picked 22 ""
drive menu_target 80x24 -K "$P" -q 300 -K 'select-window -tw' -q 200 -K '\t' -w 'wobble:' -K '1' -W 'wobble:' -q 200
expect_row menu_target 23 ":select-window -twork:"

# The emacs keys: C-a to the start, C-d deletes, C-e to the end.
drive emacs 80x24 -K "$P" -q 300 -K 'ynew-window -n em' -K '\x01\x04\x05' -K 'x\r' -w '2:emx*'
# The vi keys: Escape for command mode, 0 to the start, x deletes, A
# appends at the end.
run_cmd set-option -g status-keys vi
drive vi 80x24 -K "$P" -q 300 -K 'znew-window -n vi' -K '\e' -q 200 -K '0x' -q 200 -K 'Ai\r' -w '3:vii*'
run_cmd set-option -g status-keys emacs

# A resize while the prompt is open keeps it on the last line.
drive resized 80x24 -K "$P" -q 300 -K 'abc' -w ':abc' -r 100x30 -q 300
expect_row resized 29 ":abc"
# An input wider than the line scrolls so that the cursor is on the last
# column.
drive long 20x10 -K "$P" -q 300 -K 'abcdefghijklmnopqrstuvwxyz' -q 300
expect_row long 9 ":ijklmnopqrstuvwxyz"
grep -q "^attr 9,19-19 reverse" "$TEST_DIR/long" || fail "long input: cursor not on the last column"

# A numeric prompt ends on the first other key, which then goes on. The
# prompt is opened from the command line for the client ptydrive drives.
"$PTYDRIVE" -t 20 -s 80x24 -w "(rename-session) " -K '12x' -w "[s12]" -q 300 -- \
	"$VORN_BIN" attach -t work >"$TEST_DIR/numeric" 2>"$TEST_DIR/numeric.err" &
drv=$!
record_pid $drv
attached() { run_cmd list-clients -F '#{client_name}' && [ -s "$OUT" ]; }
wait_for "client attached" attached
"$VORN_BIN" command-prompt -N -t "$(cat "$OUT")" 'rename-session -t work s%1' &
record_pid $!
wait $drv || fail "numeric prompt: $(cat "$TEST_DIR/numeric.err")"
run_cmd kill-session -t wobble

# History is saved when the server exits, one "type:entry" line each.
run_cmd kill-server
wait_for "history file" test -s "$HIST"
grep -qx 'command:new-window -n two' "$HIST" || fail "history file: $(cat "$HIST")"
grep -qx 'command:nosuch' "$HIST" || fail "history file: $(cat "$HIST")"
# Loaded after the configuration: typed entries go to their type, other
# lines to the command history whole.
printf 'search:foo\nfoo:bar\ncommand:kept\n' >"$HIST"
run_cmd -f "$CONF" new-session -d -s again 'exec sleep 300'
run_cmd show-prompt-history
expect_out "History for command:

1: foo:bar
2: kept

History for search:

1: foo

History for target:


History for window-target:

"
