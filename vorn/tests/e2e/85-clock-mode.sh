#!/usr/bin/env bash
# clock-mode as an attached client shows it through libvterm: the time in
# large glyphs in the clock colour (24 and 12 hours), as text in a narrow
# pane; any key ends the mode.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"

has_attr() { # file line
	grep -qx "$2" "$1" || fail "$1 lacks: $2 ($(grep -c '^attr' "$1") attribute runs)"
}

run_cmd new-session -d -s ck -x 80 -y 23 'exec cat'
run_cmd clock-mode -t ck
run_cmd display -p -t ck '#{pane_in_mode}'
expect_out "1"
# 80x23: "HH:MM" starts at column 40 - 15 = 25, glyph rows 8 to 12; the
# colon's two cells are column 39 of rows 9 and 11, in blue.
screen -A -s 80x24 -q 300 -- "$VORN_BIN" attach -t ck || fail "attach: $(cat "$ERR")"
cp "$OUT" big24
has_attr big24 "attr 9,39-39 bg=4"
has_attr big24 "attr 11,39-39 bg=4"
# Every glyph but the colon has cells on its first row, inside its 5 columns.
for x in 25 31 43 49; do
	awk -v x="$x" '/^attr 8,/ { split($2, a, /[,-]/); if (a[2] >= x && a[3] <= x + 4) f = 1 }
		END { exit !f }' big24 || fail "no glyph at row 8, columns $x-$((x + 4))"
done
grep -q '^attr 8,3[6-9]\|^attr 8,4[0-2]' big24 && fail "cells above the colon"
[ "$(grep -c '^attr' big24)" -ge 10 ] || fail "too few glyph cells"

# 12 hours in red: " H:MM AM" from column 16; the colon at column 30, the
# A or P (first row XXXXX) at 52-56, the M (X...X) at 58 and 62.
run_cmd set -g -w clock-mode-style 12
run_cmd set -g -w clock-mode-colour red
run_cmd copy-mode -q -t ck
run_cmd clock-mode -t ck
screen -A -s 80x24 -q 300 -- "$VORN_BIN" attach -t ck || fail "attach: $(cat "$ERR")"
cp "$OUT" big12
for want in "attr 9,30-30 bg=1" "attr 11,30-30 bg=1" "attr 8,52-56 bg=1" \
	"attr 8,58-58 bg=1" "attr 8,62-62 bg=1" "attr 10,60-60 bg=1"; do
	has_attr big12 "$want"
done

# A 20-column pane is too narrow for the glyphs: the time as text in the
# colour, centred on the middle row (column 60 + 10 - 2 = 68 of row 11).
run_cmd set -g -w clock-mode-style 24
run_cmd set -g -w clock-mode-colour blue
run_cmd split-window -h -l 20 -t ck 'exec cat'
run_cmd clock-mode -t ck.1
screen -A -s 80x24 -q 300 -- "$VORN_BIN" attach -t ck || fail "attach: $(cat "$ERR")"
cp "$OUT" narrow
has_attr narrow "attr 11,68-72 fg=4"
row narrow 11 | grep -qx ' \{59\}│ \{8\}[0-2][0-9]:[0-5][0-9]' ||
	fail "narrow clock: '$(row narrow 11)'"

# Any key ends the mode; the pane shows its program again.
screen -s 80x24 -q 300 -K 'x' -q 300 -- "$VORN_BIN" attach -t ck || fail "key: $(cat "$ERR")"
run_cmd display -p -t ck.1 '#{pane_in_mode}'
expect_out "0"
run_cmd display -p -t ck.0 '#{pane_in_mode}'
expect_out "1"
