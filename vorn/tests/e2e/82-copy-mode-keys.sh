#!/usr/bin/env bash
# Selections made with the default keys of both key sets in an attached
# client, read back through ptydrive and the text copy-command receives:
# rectangles over wide characters, words with motions and other-end, lines
# extended upwards, and words and wrapped lines chosen with double and
# triple clicks.
. "$(dirname "$0")/lib.sh"
CLIP="$TEST_DIR/clip"
client_test_setup "set -g copy-command 'cat >$CLIP'" 'set -g mouse on'

drive() { # name actions...
	local name=$1
	shift
	"$PTYDRIVE" -t 20 -c -s 40x10 -w "[keys]" -q 200 "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t keys >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}
expect_clip() { # name text
	wait_for "$1: the copied text" test -s "$CLIP"
	[ "$(cat "$CLIP"; echo x)" = "$2x" ] ||
		fail "$1: copied '$(od -c "$CLIP" | head -5)', wanted '$2'"
	rm -f "$CLIP"
	run_cmd display -p -t keys '#{pane_in_mode}'
	expect_out 0
}
# The click bindings copy 0.3 seconds after selecting: the client stays
# until its screen has been quiet for longer than that.
CLICK_WAIT=800

# Five lines; the fourth (45 characters) wraps in the 40 columns.
printf 'alpha beta gamma\nab漢字cd\nxy漢字zw\n%s\nlast line\n' \
	"0123456789012345678901234567890123456789ABCDE" >"$TEST_DIR/text"
run_cmd -f "$CONF" new-session -d -s keys -x 40 -y 10 "cat '$TEST_DIR/text'; exec cat"
wait_for "the text" sh -c "[ \"\$('$VORN_BIN' display -p -t keys '#{cursor_y}')\" = 6 ]"

# emacs: a rectangle from the first wide character, R, down a line and one
# character right; M-w copies the columns before the cursor.
drive emacs-rect -K "${P}[" -w '[0/0]' -K '\eR\x0e\x06\x06\x00R\x0e\x06' -q 200 -K '\ew'
expect_clip emacs-rect "$(printf '漢\n漢')"

# emacs: a word chosen with a double click (which enters copy mode).
drive emacs-word -K '\e[<0;8;1M\e[<0;8;1m\e[<0;8;1M\e[<0;8;1m' -q $CLICK_WAIT
expect_clip emacs-word beta

# emacs: a triple click on the wrapped line selects the whole of it.
drive emacs-line -K '\e[<0;3;5M\e[<0;3;5m\e[<0;3;5M\e[<0;3;5m\e[<0;3;5M\e[<0;3;5m' \
	-q $CLICK_WAIT
expect_clip emacs-line "0123456789012345678901234567890123456789ABCDE"

# vi: the same rectangle with v takes the cell under the cursor.
run_cmd set -g mode-keys vi
drive vi-rect -K "${P}[" -w '[0/0]' -K 'Hjll vjl' -q 200 -K '\r'
expect_clip vi-rect "$(printf '漢字\n漢字')"

# vi: w, Space, e select "beta"; o goes to its start and b extends the
# selection back over "alpha".
drive vi-word -K "${P}[" -w '[0/0]' -K 'Hw e' -q 200 -K '\r'
expect_clip vi-word beta
drive vi-other -K "${P}[" -w '[0/0]' -K 'Hw eob' -q 200 -K '\r'
expect_clip vi-other "alpha beta"

# vi: V on the second line and k extends the line selection upwards, the
# cursor at the start of the first line.
drive vi-line -K "${P}[" -w '[0/0]' -K 'HjVk' -q 200
run_cmd display -p -t keys '#{copy_cursor_x},#{copy_cursor_y} #{selection_start_y} #{selection_end_y}'
expect_out "0,0 0 1"
drive vi-line-copy -K '\r'
expect_clip vi-line $'alpha beta gamma\nab漢字cd\n'

# vi: a double click selects the word under the pointer in the wrapped
# line's second half.
drive vi-word-click -K '\e[<0;3;5M\e[<0;3;5m\e[<0;3;5M\e[<0;3;5m' -q $CLICK_WAIT
expect_clip vi-word-click "0123456789012345678901234567890123456789ABCDE"

# The selection is drawn in copy-mode-selection-style, the position
# indicator still in mode-style: "alpha" selected on the first line.
run_cmd set -w -t keys copy-mode-selection-style 'fg=white,bg=blue'
drive sel-style -a -K "${P}[" -w '[0/0]' -K 'H vllll' -q 200
grep -qx 'attr 0,0-4 fg=7 bg=4' "$TEST_DIR/sel-style" ||
	fail "sel-style: $(grep '^attr 0,' "$TEST_DIR/sel-style")"
grep -q '^attr 0,.* fg=0 bg=3' "$TEST_DIR/sel-style" || fail "sel-style: no indicator in mode-style"
drive sel-style-end -K 'q' -q 200
