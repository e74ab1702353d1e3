#!/usr/bin/env bash
# Copy mode in an attached client, read back through ptydrive: thousands
# of lines of history from seq, scrolling, plain and regular-expression
# search both ways, selection in each form with both key sets and the
# mouse, copying to a command (copy-command) and to a paste buffer pasted
# into a program, output kept while the mode is shown, a resize keeping
# the cursor on its text, bad searches, and the view mode that shows the
# errors of a configuration file.
. "$(dirname "$0")/lib.sh"
CLIP="$TEST_DIR/clip"
client_test_setup 'set -g history-limit 10000' "set -g copy-command 'cat >$CLIP'" 'set -g mouse on'

# Attaches to session S at SIZE, runs the ptydrive ACTIONS after the status
# line shows and keeps the final screen.
drive() { # name session size actions...
	local name=$1 s=$2 size=$3
	shift 3
	"$PTYDRIVE" -t 20 -c -a -s "$size" -w "[$s]" "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t "$s" >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}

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
drive search em 80x24 -w '(1 result)'
grep -q '^4321 *(1 result) \[' "$TEST_DIR/search" || fail "search: $(head -1 "$TEST_DIR/search")"
run_cmd display -p -t em '#{search_present} #{search_match} #{copy_cursor_x},#{copy_cursor_y} #{copy_cursor_line} #{selection_present} #{pane_search_string}'
expect_out "1 4321 0,0 4321 0 4321"
drive copy em 80x24 -K '\x00\x0e\x0e\x05\x17' -W '(1 result)'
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

# Word motions and select-word read the session's word-separators.
run_cmd copy-mode -t em
run_cmd send-keys -t em -X search-backward 4321
run_cmd send-keys -t em -X next-word
run_cmd display -p -t em '#{copy_cursor_x} #{copy_cursor_line}'
expect_out "0 4322"
run_cmd send-keys -t em -X previous-word
run_cmd display -p -t em '#{copy_cursor_x} #{copy_cursor_line}'
expect_out "4 4321" # emacs stops at the end of the line above
run_cmd send-keys -t em -X start-of-line
run_cmd send-keys -t em -X select-word
run_cmd send-keys -t em -X copy-pipe-and-cancel
expect_clip word "4321"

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

# The mouse wheel enters copy mode (leaving it again at the bottom) and
# scrolls five lines a step.
drive wheel em 80x24 -q 200 -K '\e[<64;5;5M' -w '[0/' -q 200 -K '\e[<64;5;5M' -w '[5/'
drive wheeldown em 80x24 -q 200 -K '\e[<65;5;5M' -W '[5/' -q 200
run_cmd display -p -t em '#{pane_in_mode}'
expect_out 0

# vi keys: "?" searches backward with a regular expression typed at the
# prompt, V selects lines, j extends, Enter copies through copy-command and
# into a paste buffer that is then pasted into a program.
run_cmd set -g mode-keys vi
run_cmd new-session -d -s vi -x 80 -y 24 'seq 1 5000; exec cat'
wait_for "seq's output" history_is vi 4977
drive visearch vi 80x24 -K "${P}[" -w '[0/' -q 200 -K '?' -w 'search up' -K '^43[0-9]7$\r' -w '4397'
expect_row visearch 0 "$(printf '%-57s%s' 4397 '(10 results) [582/4978]')"
drive viline vi 80x24 -K 'Vj' -q 200 -K '\r' -W '[582/'
expect_clip viline $'4397\n4398\n'
run_cmd new-window -d -t vi:1 "cat >$TEST_DIR/pasted"
run_cmd paste-buffer -t vi:1
wait_for "the pasted lines" sh -c "[ \"\$(cat '$TEST_DIR/pasted')\" = \"\$(printf '4397\n4398')\" ]"

# The mouse: a drag from one cell to another selects from the press to the
# release (vi: the last cell included) and copies when released.
drive mouse vi 80x24 -q 200 -K '\e[<0;2;3M' -q 100 -K '\e[<32;3;3M' -q 100 \
	-K '\e[<32;4;5M' -q 200 -K '\e[<0;4;5m' -W '[0/'
expect_clip mouse "$(printf '981\n4982\n4983')"

# A drag held on the top row scrolls the view on by itself.
drive dragscroll vi 80x24 -q 200 -K '\e[<0;2;4M' -q 100 -K '\e[<32;2;3M' -q 100 \
	-K '\e[<32;2;1M' -w '[3/' -K '\e[<0;2;1m' -W '[3/'
wait_for "the dragged text" test -s "$CLIP"
[ "$(tail -c 3 "$CLIP")" = "$(printf '\n49')" ] && [ "$(wc -l <"$CLIP")" -ge 6 ] ||
	fail "dragscroll: copied $(cat "$CLIP")"
rm -f "$CLIP"

# A resize while in copy mode keeps the cursor on its text.
run_cmd copy-mode -t vi
run_cmd send-keys -t vi -X search-backward 4321
drive resize vi 80x24 -w '4321' -q 200 -r 40x20 -q 300
cursor=$(sed -n 's/^cursor \([0-9]*\),\([0-9]*\)$/\1 \2/p' "$TEST_DIR/resize")
[ "$(row "$TEST_DIR/resize" "${cursor% *}" | cut -c1-4)" = 4321 ] && [ "${cursor#* }" = 0 ] ||
	fail "resize: cursor at $cursor: $(cat "$TEST_DIR/resize")"
run_cmd send-keys -t vi -X cancel

# Rectangles over wide characters and selections over a wrapped line.
run_cmd new-session -d -s wide -x 20 -y 6 \
	"printf 'ab漢字cd\nxy漢字zw\n0123456789012345678901234567\n'; exec cat"
wait_for "the wide text" sh -c "[ \"\$('$VORN_BIN' display -p -t wide '#{cursor_y}')\" = 4 ]"
x() { run_cmd send-keys -t wide "$@"; }
run_cmd copy-mode -t wide
x -X top-line; x -N 2 -X cursor-right; x -X begin-selection; x -X rectangle-toggle
x -X cursor-down; x -X cursor-right; x -X copy-pipe-and-cancel
expect_clip rectangle "$(printf '漢字\n漢字')"
run_cmd copy-mode -t wide
x -X top-line; x -N 2 -X cursor-down; x -N 18 -X cursor-right; x -X begin-selection
x -X cursor-down; x -N 6 -X cursor-left; x -X copy-pipe-and-cancel
expect_clip wrapped "8901"

# The program runs on in copy mode; leaving shows what it wrote meanwhile.
: >"$TEST_DIR/log"
run_cmd new-session -d -s live -x 80 -y 24 "tail -f $TEST_DIR/log"
echo first >>"$TEST_DIR/log"
drive before live 80x24 -w first
run_cmd copy-mode -t live
echo second >>"$TEST_DIR/log"
sleep 1.5 # tail reads the file once a second
drive frozen live 80x24 -w '[0/0]'
grep -q second "$TEST_DIR/frozen" && fail "frozen: the mode shows new output"
run_cmd send-keys -t live -X cancel
drive after live 80x24 -w second
expect_row after 1 second

# Errors in a configuration file are shown in view mode in the first pane.
printf 'set -g status-right R\nbogus-command x\n' >"$TEST_DIR/bad.conf"
"$PTYDRIVE" -t 20 -s 80x10 -w '[0/0]' -q 300 -- "$VORN_BIN" -L bad -f "$TEST_DIR/bad.conf" \
	new-session -s first >"$TEST_DIR/badconf" 2>&1 || fail "badconf: $(cat "$TEST_DIR/badconf")"
# (The line is longer than the pane: it wraps, under the indicator.)
row "$TEST_DIR/badconf" 0 | grep -qF "$TEST_DIR/bad.conf:2: unknown command: bogus" ||
	fail "badconf: $(cat "$TEST_DIR/badconf")"
"$VORN_BIN" -L bad kill-server 2>/dev/null || true

# C-b ? (list-keys -N in view mode) opens at the top of the list, which is
# longer than the pane, the cursor on its first line.
run_cmd -f "$CONF" new-session -d -s help -x 80 -y 23 'exec cat'
run_cmd list-keys -N
[ "$(wc -l <"$OUT")" -gt 23 ] || fail "list-keys -N: $(wc -l <"$OUT") lines"
first=$(head -1 "$OUT" | cut -c1-40 | sed 's/ *$//')
drive help help 80x24 -K '\x02?' -w "$first"
row "$TEST_DIR/help" 0 | grep -qF -- "$first" || fail "help: row 0 is '$(row "$TEST_DIR/help" 0)', not '$first'"
grep -qx 'cursor 0,0' "$TEST_DIR/help" || fail "help: $(grep cursor "$TEST_DIR/help")"
