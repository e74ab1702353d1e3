#!/usr/bin/env bash
# server-upgrade after ordinary histories of panes and windows (the first
# pane or window killed, a pane split before another, swapped, broken out,
# windows moved, renumbered or linked into two sessions, a window made by a
# command client that has gone): each history in a server of its own, then
# three upgrades in a row. After each one every pane is there under the
# same id with the same program, its output still reaches capture-pane and
# the keys sent to it still echo. Under the address sanitizer a report
# fails the test.
. "$(dirname "$0")/lib.sh"

V="$VORN_BIN"
# Where a sanitizer build writes its reports (no effect on other builds).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$TEST_DIR/asan"

histories=(
	"new-window by a command client|new-session -d -s m cat ; new-window -t m: cat"
	"first pane killed|new-session -d -s m cat ; split-window -t m cat ; kill-pane -t %0 ; new-window -t m: cat"
	"split before|new-session -d -s m cat ; split-window -b -t m cat"
	"two splits and a swap|new-session -d -s m cat ; split-window -t m cat ; split-window -t m cat ; swap-pane -s %0 -t %2"
	"pane broken out|new-session -d -s m cat ; split-window -t m cat ; break-pane -d -s %1"
	"first window killed|new-session -d -s m cat ; new-window -t m: cat ; new-window -t m: cat ; kill-window -t m:0"
	"windows moved|new-session -d -s m cat ; new-window -t m: cat ; new-session -d -s n cat ; move-window -s m:0 -t m:5 ; move-window -s m:1 -t n:3"
	"renumbered|new-session -d -s m cat ; new-window -t m: cat ; new-window -t m: cat ; kill-window -t m:1 ; move-window -r -t m"
	"linked into two sessions|new-session -d -s m cat ; new-session -d -s n cat ; split-window -t n cat ; link-window -s n:0 -t m:4 ; kill-pane -t %0"
)

# pane id, program's pid and tty of every pane, in id order.
panes() {
	"$V" list-panes -a -F '#{pane_id} #{pane_pid} #{pane_tty}' | sort -u -k1,1
}

# Every pane echoes a new word typed into it, and prints it back (cat).
panes_answer() { # round
	local id
	for id in $("$V" list-panes -a -F '#{pane_id}' | sort -u); do
		"$V" send-keys -t "$id" "word$1${id#%}" Enter
		wait_for "pane $id to echo word$1${id#%} and print it back" \
			sh -c "[ \$('$V' capture-pane -p -t '$id' | grep -cx 'word$1${id#%}') -eq 2 ]"
	done
}

for h in "${histories[@]}"; do
	name=${h%%|*}
	"$V" kill-server 2>/dev/null || true
	wait_for "no server before: $name" no_server
	run_cmd ${h#*|}
	panes >"$TEST_DIR/panes.before"
	[ -z "$(cut -d' ' -f1 "$TEST_DIR/panes.before" | uniq -d)" ] || fail "$name: a pane id twice"
	panes_answer 0
	for round in 1 2 3; do
		run_cmd server-upgrade
		wait_for "the server after upgrade $round ($name)" "$V" has-session
		panes >"$TEST_DIR/panes.after"
		diff -u "$TEST_DIR/panes.before" "$TEST_DIR/panes.after" >&2 ||
			fail "$name: panes differ after upgrade $round"
		panes_answer "$round"
	done
	if ls "$TEST_DIR"/asan.* >/dev/null 2>&1; then
		cat "$TEST_DIR"/asan.* >&2
		fail "$name: sanitizer report"
	fi
done
"$V" kill-server
