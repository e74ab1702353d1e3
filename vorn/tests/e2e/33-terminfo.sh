#!/usr/bin/env bash
# vorn's own terminal description for panes: found through TERMINFO_DIRS
# (the build tree's compiled copy) it becomes the default TERM, with 256
# colours and italics for the programs; without it panes get
# screen-256color. A program's italic and direct-colour text reaches an
# outer terminal that has those features unchanged.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
[ -n "${VORN_TERMINFO:-}" ] && [ -f "$VORN_TERMINFO/compiled" ] ||
	skip "the terminal description was not compiled (tic missing?)"
command -v tput >/dev/null || skip "tput is not installed"

# Without the description (a copy of the program away from the build tree,
# no system directories either): screen-256color.
mkdir -p "$TEST_DIR/bin"
cp "$VORN_BIN" "$TEST_DIR/bin/vorn"
TERMINFO_DIRS="$TEST_DIR/none" "$TEST_DIR/bin/vorn" -L plain -f /dev/null new-session -d -s plain 'exec sleep 300' ||
	fail "the copied program"
run_cmd -L plain display-message -p -t plain '#{default-terminal}'
expect_out "screen-256color"
run_cmd -L plain kill-server

# Run from the build tree with nothing set up: the compiled description
# beside the program is found, and the pane's programs can read it.
REPORT="$TEST_DIR/report"
env -u TERMINFO_DIRS -u TERMINFO "$VORN_BIN" -L built -f /dev/null new-session -d -s built \
	"{ echo \"\$TERM\"; tput colors; } >'$REPORT.tmp'; mv '$REPORT.tmp' '$REPORT'; exec sleep 300" ||
	fail "the built program"
wait_for "the pane's report" test -f "$REPORT"
expect_file "$REPORT" "vorn-256color
256"
run_cmd -L built kill-server
rm -f "$REPORT"

export TERMINFO_DIRS="$VORN_TERMINFO:"
run_cmd -f /dev/null new-session -d -s work \
	"{ echo \"\$TERM\"; tput colors; tput sitm >/dev/null && echo sitm; } >'$REPORT.tmp'; mv '$REPORT.tmp' '$REPORT'; exec sleep 300"
wait_for "the pane's report" test -f "$REPORT"
expect_file "$REPORT" "vorn-256color
256
sitm"
run_cmd display-message -p -t work '#{default-terminal}'
expect_out "vorn-256color"

# Italics and direct colour through to an outer terminal with the RGB
# feature: the attributes arrive as the program wrote them.
run_cmd set-option -as terminal-features 'xterm*:RGB'
run_cmd new-window -t work \
	"printf 'plain \\033[3mitalic\\033[23m \\033[38;2;10;20;30mrgb\\033[m\\n'; exec sleep 300"
screen -t 20 -a -s 80x24 -w "rgb" -q 300 -- "$VORN_BIN" attach -t work ||
	fail "attach: $(cat "$ERR")"
grep -qx "attr 0,6-11 italic" "$OUT" || fail "italics: $(grep '^attr' "$OUT")"
grep -qx "attr 0,13-15 fg=#0a141e" "$OUT" || fail "direct colour: $(grep '^attr' "$OUT")"

# Coloured underlines (Setulc) and synchronized output (Sync) as the entry
# has them: the underline colour is the pane's, the mode is 2026.
run_cmd new-window -t work \
	"printf '\\033[4m'; tput Setulc 660510; printf 'under\\033[m\\n'; tput Sync 1 | od -An -c; tput Sync 2 | od -An -c; exec sleep 300"
wait_for "the pane's output" sh -c "'$VORN_BIN' capture-pane -p -t work | grep -q 'l\$'"
run_cmd capture-pane -e -p -t work
expect_out_contains $'\e[58;2;10;20;30munder'
run_cmd capture-pane -p -t work
expect_out_contains " 033   [   ?   2   0   2   6   h"
expect_out_contains " 033   [   ?   2   0   2   6   l"
