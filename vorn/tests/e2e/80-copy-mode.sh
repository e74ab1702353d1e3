#!/usr/bin/env bash
# Copy mode in an attached client, read back through ptydrive: thousands
# of lines of history from seq, scrolling, plain and regular-expression
# search both ways, selection in each form with both key sets and the
# mouse, copying to a command (copy-command) and to a paste buffer pasted
# into a program, output kept while the mode is shown, a resize keeping
# the cursor on its text, bad searches, and the view mode that shows the
# errors of a configuration file.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=30
CONF="$TEST_DIR/conf"
CLIP="$TEST_DIR/clip"
cat >"$CONF" <<EOF
set -g status-right R
set -g history-limit 10000
set -g escape-time 10
set -g copy-command 'cat >$CLIP'
set -g mouse on
set -g assume-paste-time 0
EOF

# Attaches to session S at SIZE, runs the ptydrive ACTIONS after the status
# line shows and keeps the final screen.
drive() { # name session size actions...
	local name=$1 s=$2 size=$3
	shift 3
	"$PTYDRIVE" -t 20 -c -a -s "$size" -w "[$s]" "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t "$s" >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}
P='\x02' # the prefix key

expect_clip() { # name text
	wait_for "$1: the copied text" test -s "$CLIP"
	# Exact bytes: a final newline matters.
	[ "$(cat "$CLIP"; echo x)" = "$2x" ] ||
		fail "$1: copied '$(od -c "$CLIP" | head -3)', wanted '$2'"
	rm -f "$CLIP"
}

run_cmd -f "$CONF" new-session -d -s em -x 80 -y 24 'seq 1 5000; exec cat'
history_is() { # session lines
	[ "$("$VORN_BIN" display -p -t "$1" '#{history_size}')" = "$2" ]
}
wait_for "seq's output" history_is em 4977

# emacs keys: into the mode, a page up, back to the bottom; the indicator
# counts the lines scrolled of the history.
drive page em 80x24 -K "${P}[" -w '[0/' -q 200 -K '\e[5~' -w '[21/'
expect_row page 0 "$(printf '%-71s%s' 4958 '[21/4978]')"
drive back em 80x24 -K '\e[6~' -w '[0/'
expect_row back 21 "5000"

# A plain search backward from the bottom, a selection over three lines
# copied through copy-command with C-w: emacs ends before the cursor.
run_cmd send-keys -t em -X search-backward 4321
drive search em 80x24 -w '(1 results)'
grep -q '^4321 *(1 results) \[' "$TEST_DIR/search" || fail "search: $(head -1 "$TEST_DIR/search")"
drive copy em 80x24 -K '\x00\x0e\x0e\x05\x17' -W '(1 results)'
expect_clip copy "$(printf '4321\n4322\n4323')"

# A regular expression searched forward from the top: every match counted,
# the cursor after the match (emacs); a selection from there to the end of
# the next match takes the line break and that match.
drive regex em 80x24 -K "${P}[" -w '[0/'
run_cmd send-keys -t em -X history-top
run_cmd send-keys -t em -X search-forward '^12[0-9]$'
drive regex em 80x24 -w '(10 results)'
run_cmd send-keys -t em -X begin-selection
run_cmd send-keys -t em -X search-again
run_cmd send-keys -t em -X copy-pipe-and-cancel
expect_clip regex-copy "$(printf '\n121')"

# Bad searches: an invalid regular expression and a text found nowhere
# show no results, and moving past either end of history is harmless.
run_cmd copy-mode -t em
run_cmd send-keys -t em -X search-backward '(ab'
drive badregex em 80x24 -w '(0 results)'
run_cmd send-keys -t em -X search-backward 'nowhere'
drive nomatch em 80x24 -w '(0 results)'
run_cmd send-keys -t em -N 20 -X page-up
run_cmd send-keys -t em -X history-top
run_cmd send-keys -t em -N 3 -X cursor-up
drive top em 80x24 -w '[4978/4978]'
expect_row top 0 "$(printf '%-69s%s' 1 '[4978/4978]')"
run_cmd send-keys -t em -X history-bottom
run_cmd send-keys -t em -N 5 -X cursor-down
run_cmd send-keys -t em -N 3 -X page-down
drive bottom em 80x24 -w '[0/4978]'
run_cmd send-keys -t em -X cancel
