#!/usr/bin/env bash
# Copy mode from an attached client, read back through ptydrive: the emacs
# incremental search prompts (C-r, C-s), copying to the outer terminal's
# clipboard (the OSC 52 sequence its terminal receives), copy mode over
# another pane's content (copy-mode -s) and refresh-from-pane taking the
# pane's newer output without leaving the mode.
. "$(dirname "$0")/lib.sh"
client_test_setup 'set -g history-limit 10000'

# Attaches to session S at SIZE, runs the ptydrive ACTIONS after the status
# line shows and keeps the final screen (and the OSC sequences).
drive() { # name session size actions...
	local name=$1 s=$2 size=$3
	shift 3
	"$PTYDRIVE" -t 20 -c -O -s "$size" -w "[$s]" -q 200 "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t "$s" >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}
buffer_is() { # text (exact bytes)
	"$VORN_BIN" show-buffer >"$OUT"
	[ "$(cat "$OUT"; echo x)" = "$1x" ] || fail "buffer: '$(od -c "$OUT" | head -3)', wanted '$1'"
}
cursor_is() { # session text
	run_cmd display -p -t "$1" '#{copy_cursor_line} #{copy_cursor_x}'
	[ "$(cat "$OUT")" = "$2" ] || fail "cursor on '$(cat "$OUT")', wanted '$2'"
}
# A top row of 80 columns: text on the left, the indicator on the right.
top_row() { # text indicator
	printf '%-*s%s' $((80 - ${#2})) "$1" "$2"
}

run_cmd -f "$CONF" new-session -d -s em -x 80 -y 24 'seq 1 3000; exec cat'
wait_for "seq's output" sh -c "[ \"\$('$VORN_BIN' display -p -t em '#{history_size}')\" = 2977 ]"

# C-r: each key typed searches again from where the search began, so the
# last "299" above the cursor is found, not one above the "29" found on
# the way; every match counted.
drive incr em 80x24 -K "${P}[" -w '[0/' -K '\x12' -w '(search up)' -K '2' -q 100 \
	-K '9' -q 100 -K '9' -w '(13 results)' -q 200 -K '\r'
expect_row incr 0 "$(top_row 2979 '(13 results) [0/2978]')"
cursor_is em "2999 0"
run_cmd display -p -t em '#{pane_search_string}'
expect_out 299

# A new C-r prompt starts from the cursor: C-r on the empty prompt brings
# back the last text and searches with it, C-r again searches on.
drive again em 80x24 -K '\x12' -w '(search up)' -K '\x12' -w '(search up) 299' -q 200 \
	-K '\x12' -q 200 -K '\r'
cursor_is em "2997 0"

# C-s from the top of the history: forward, the cursor after the match.
drive forward em 80x24 -K '\e<' -w '[2978/2978]' -K '\x13' -w '(search down)' -K '1299' \
	-w '(1 result)' -q 200 -K '\r'
cursor_is em "1299 4"
expect_row forward 0 "$(top_row 1277 '(1 result) [1702/2978]')"

# Copying sends the text to the outer terminal's clipboard (set-clipboard
# on): an OSC 52 for the clipboard (c) with the text in Base64, and a paste
# buffer.
run_cmd set -g set-clipboard on
run_cmd send-keys -t em -X begin-selection
run_cmd send-keys -t em -X -N 2 cursor-down
drive clip em 80x24 -K '\x17' -W '[1702/'
grep '^osc 52;' "$TEST_DIR/clip" >"$TEST_DIR/osc" || fail "clip: no OSC 52: $(cat "$TEST_DIR/clip")"
[ "$(wc -l <"$TEST_DIR/osc")" = 1 ] || fail "clip: $(cat "$TEST_DIR/osc")"
data=$(sed 's/^osc 52;c;//' "$TEST_DIR/osc")
[ "$(printf '%s' "$data" | base64 -d)" = "$(printf '\n1300\n1301')" ] ||
	fail "clip: $(cat "$TEST_DIR/osc")"
buffer_is "$(printf '\n1300\n1301')"
# With set-clipboard off only the paste buffer gets it.
run_cmd set -g set-clipboard off
run_cmd copy-mode -t em
run_cmd send-keys -t em -X search-backward 2345
run_cmd send-keys -t em -X select-line
drive noclip em 80x24 -K '\x17' -W '(1 result)'
grep -q '^osc 52' "$TEST_DIR/noclip" && fail "noclip: $(grep osc "$TEST_DIR/noclip")"
buffer_is 2345
# With copy-command empty, copy-pipe without a command copies all the same.
run_cmd set -g copy-command ''
run_cmd copy-mode -t em
run_cmd send-keys -t em -X search-backward 1357
run_cmd send-keys -t em -X select-line
run_cmd send-keys -t em -X copy-pipe-and-cancel
buffer_is 1357

# copy-mode -s: another pane's content, its empty lines at the bottom left
# out, searched and copied in this pane; the source pane is not in a mode.
run_cmd new-window -d -t em:1 -n other 'exec cat'
run_cmd copy-mode -s em:0 -t em:1
run_cmd display -p -t em:0 '#{pane_in_mode}'
expect_out 0
run_cmd select-window -t em:1
drive source em 80x24 -w '[0/2977]'
expect_row source 0 "$(top_row 2978 '[0/2977]')"
expect_row source 22 3000
run_cmd send-keys -t em:1 -X search-backward 2468
run_cmd send-keys -t em:1 -X select-line
run_cmd send-keys -t em:1 -X copy-selection-and-cancel
buffer_is 2468
drive left em 80x24 -W '[0/'
expect_row left 0 ""

# copy-mode -t on a pane that is not the active one shows, searches and
# copies that pane's own text.
run_cmd new-session -d -s two -x 80 -y 24 "printf 'left-text\\n'; exec cat"
run_cmd split-window -h -t two "printf 'right-text\\n'; exec cat"
wait_for "both panes" sh -c "'$VORN_BIN' capture-pane -p -t two:0.0 | grep -qx left-text &&
	'$VORN_BIN' capture-pane -p -t two:0.1 | grep -qx right-text"
run_cmd copy-mode -t two:0.0
drive inactive two 80x24 -w ']│right-text'
expect_rows inactive 'left-text  *\[[0-9]*/[0-9]*\]│right-text'
run_cmd send-keys -t two:0.0 -X search-backward text
run_cmd send-keys -t two:0.0 -X select-line
run_cmd send-keys -t two:0.0 -X copy-selection-and-cancel
buffer_is left-text

# refresh-from-pane: output the program wrote after the mode began is
# taken in, the cursor stays on its text and the mode stays.
: >"$TEST_DIR/log"
run_cmd new-session -d -s live -x 80 -y 24 "tail -f $TEST_DIR/log"
echo first >>"$TEST_DIR/log"
drive before live 80x24 -w first
run_cmd copy-mode -t live
run_cmd send-keys -t live -X top-line
run_cmd send-keys -t live -X cursor-right
echo second >>"$TEST_DIR/log"
sleep 1.5 # tail reads the file once a second
drive frozen live 80x24 -w '[0/0]'
grep -q second "$TEST_DIR/frozen" && fail "frozen: the mode shows new output"
run_cmd send-keys -t live -X refresh-from-pane
drive refreshed live 80x24 -w second
expect_row refreshed 0 "$(top_row first '[0/0]')"
run_cmd display -p -t live '#{pane_in_mode} #{copy_cursor_x},#{copy_cursor_y}'
expect_out "1 1,0"
