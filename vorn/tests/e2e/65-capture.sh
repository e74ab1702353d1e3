#!/usr/bin/env bash
# capture-pane: a real program's output captured from a pane equals what
# libvterm shows when the program runs directly; escapes replayed through
# libvterm give the same cells; wrapped lines joined with -J; history
# ranges; the alternate screen; pending input; errors. clear-history.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"

sample="$E2E_DIR/capture_sample.py"
# The program run directly: its screen as libvterm draws it.
screen -A -s 80x24 -w "last line" -- "$sample" || fail "direct run"
cp "$OUT" direct

run_cmd new-session -d -s cap -x 80 -y 24 "$sample"
wait_for "the sample output" sh -c '"$VORN_BIN" capture-pane -p -t cap | grep -q "last line"'

# Plain text: the same rows as libvterm (ptydrive trims trailing blanks
# too; its attribute lines come after the rows).
run_cmd capture-pane -p -t cap
head -n 24 direct >direct.rows
cp "$OUT" captured
diff direct.rows captured >&2 || fail "captured text differs from the direct run"

# -e: the escapes replayed through libvterm give the same cells.
run_cmd capture-pane -p -e -t cap
python3 -c 'import sys; d=open(sys.argv[1],"rb").read().rstrip(b"\n"); open(sys.argv[2],"wb").write(b"\x1b[H\x1b[2J"+d.replace(b"\n",b"\r\n"))' "$OUT" replay.bytes
screen -A -s 80x24 -q 100 -- sh -c 'cat replay.bytes; sleep 1' || true
diff direct "$OUT" >&2 || fail "escapes replayed differ from the direct run"

# -C writes the escapes (and backslashes) as visible text.
run_cmd capture-pane -p -e -C -S 17 -E 17 -t cap
grep -qF '\033[1mbold\033[0m' "$OUT" || fail "-C: $(cat "$OUT")"
run_cmd capture-pane -p -C -S 22 -E 22 -t cap
expect_out 'tab     here and back\\slash'
# -P: what the parser has not read yet (nothing, once the program is idle).
run_cmd capture-pane -p -P -C -t cap
[ "$(cat "$OUT")" = "" ] || fail "-P: $(cat "$OUT")"

# -J joins the wrapped line and keeps the trailing spaces the program wrote;
# -N keeps them without joining.
run_cmd capture-pane -p -J -t cap
grep -q "^wrap:abcdefghijklmnopqrstuvwxyz.*stuvwxyzabcdefghijklmnopqrst$" "$OUT" ||
	fail "wrapped line not joined"
[ "$(grep -c '' "$OUT")" = 23 ] || fail "-J should give 23 lines"
grep -q "^reverse plain italic trail   $" "$OUT" || fail "-J trimmed a line"
run_cmd capture-pane -p -N -t cap
grep -q "^reverse plain italic trail   $" "$OUT" || fail "-N trimmed a line"

# History: the pane holds 23 lines above the screen (history 1 to 23).
run_cmd capture-pane -p -S -3 -E -1 -t cap
expect_out "history 21
history 22
history 23"
run_cmd capture-pane -p -S - -E 0 -t cap
[ "$(head -n 1 "$OUT")" = "history 1" ] || fail "-S - does not start at the oldest line"
[ "$(grep -c '' "$OUT")" = 24 ] || fail "-S - -E 0 should give 24 lines"
run_cmd capture-pane -p -S -1000 -E -23 -t cap
expect_out "history 1"
# Reversed bounds are swapped; an invalid bound takes the default.
run_cmd capture-pane -p -S 1 -E 0 -t cap
expect_out "history 24
history 25"
run_cmd capture-pane -p -S x -E 0 -t cap
expect_out "history 24"

# The alternate screen: none yet.
run_cmd -s 1 capture-pane -p -a -t cap
expect_err "no alternate screen"
run_cmd capture-pane -p -a -q -t cap
[ "$(cat "$OUT")" = "" ] || fail "-a -q printed text"
# Into a named buffer instead of standard output.
run_cmd capture-pane -b captured -t cap
run_cmd -s 1 capture-pane -p -t cap:9
expect_err "can't find window: 9"

# The alternate screen of a full-screen program holds the normal screen.
run_cmd new-window -d -t cap:1 'printf "normal text\n"; printf "\033[?1049h\033[Hfull screen"; sleep 300'
wait_for "the full-screen text" sh -c '"$VORN_BIN" capture-pane -p -t cap:1 | grep -q "full screen"'
run_cmd capture-pane -p -a -t cap:1
grep -q "^normal text$" "$OUT" || fail "-a lacks the normal screen"

# clear-history drops the history, keeps the screen.
run_cmd display -p -t cap:0 '#{history_size}'
expect_out "23"
run_cmd clear-history -t cap:0
run_cmd display -p -t cap:0 '#{history_size}'
expect_out "0"
run_cmd capture-pane -p -S - -E 0 -t cap:0
expect_out "history 24"
