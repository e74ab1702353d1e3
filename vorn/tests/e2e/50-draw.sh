#!/bin/sh
# What an attached client shows of its pane, rendered by libvterm through
# ptydrive, against the same program run directly in a terminal of the
# pane's size: text, colours, attributes and cursor. Programs: a shell
# prompt and a command typed at it, less, a curses program, 10,000 lines of output; while they draw,
# after a resize of the outer terminal (also shrunk and grown back), and when the client attaches after
# the drawing (a full redraw); at 80x24 and 132x43.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
command -v less >/dev/null || skip "less is not installed"
command -v python3 >/dev/null || skip "python3 is not installed"
python3 -c 'import curses' 2>/dev/null || skip "python3 has no curses module"

E2E_DEADLINE=30
CURSES="$E2E_DIR/draw_curses.py"
FILE="$TEST_DIR/text"
seq -f 'line %g of the file' 1 300 >"$FILE"
printf '\033[1;31mbold red\033[0m then \033[4;44munderlined on blue\033[0m \033[7mreverse\033[0m\n' >>"$FILE"
cat >"$HOME/.profile" <<'PROFILE'
PS1='prompt$ '
printf '\033[1;32mwelcome\033[0m to the \033[4mshell\033[0m\n'
PROFILE
# A flood of coloured lines, some wide characters and some lines that
# wrap: faster than it is drawn change by change, so the client shows it
# a frame at a time.
FLOOD="$TEST_DIR/flood.sh"
cat >"$FLOOD" <<'FLOOD'
awk 'BEGIN {
	for (i = 1; i <= 6000; i++) {
		printf "\033[3%dm line %d \033[1;4%dm wide \344\270\255\346\226\207 \033[0m", i % 8, i, i % 7
		if (i % 9 == 0)
			for (j = 0; j < 12; j++)
				printf "\033[38;5;%dmwrapping text ", (i + j) % 256
		printf "\033[0m\n"
	}
	printf "flood done"
}'
FLOOD
# The defaults: one status line at the bottom. Panes get TERM=screen-256color
# (vorn's own description is not on the search path here) while the
# programs run directly get xterm-256color: the same look either way, as
# standout ("smso" is italics for screen) is drawn as standout.
: >"$TEST_DIR/conf"

n=0
for size in 80x24 132x43; do
	cols=${size%x*}
	rows=${size#*x}
	prows=$((rows - 1)) # the status line takes the last row
	n=$((n + 1))

	# A shell prompt, and a command typed at it.
	drive_screen "prompt$n.client" -s "$size" -w 'prompt$' -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "prompt$n"
	drive_screen "prompt$n.direct" -s "${cols}x$prows" -w 'prompt$' -q 300 -- /bin/sh -l
	compare_client "prompt$n" "$prows"
	# (The next prompt differs, so the wait ends once it is there.)
	typed='printf "\\033[1;33mbold\\033[0m typed %s\\n" 1 2; PS1="done$ "\r'
	drive_screen "typed$n.client" -s "$size" -w 'prompt$' -K "$typed" -w 'done$' -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "typed$n"
	drive_screen "typed$n.direct" -s "${cols}x$prows" -w 'prompt$' -K "$typed" -w 'done$' -q 300 -- \
		/bin/sh -l
	compare_client "typed$n" "$prows"

	# less on a file with colours.
	drive_screen "less$n.client" -s "$size" -w 'line 1 ' -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "less$n" "less -R '$FILE'"
	drive_screen "less$n.direct" -s "${cols}x$prows" -w 'line 1 ' -q 300 -- less -R "$FILE"
	compare_client "less$n" "$prows"

	# A curses program: line drawing, colours, insert and delete lines.
	drive_screen "curses$n.client" -s "$size" -w READY -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "curses$n" "python3 '$CURSES'"
	drive_screen "curses$n.direct" -s "${cols}x$prows" -w READY -q 300 -- python3 "$CURSES"
	compare_client "curses$n" "$prows"

	# 10,000 lines scrolled through the pane.
	drive_screen "seq$n.client" -s "$size" -w 10000 -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "seq$n" "seq 10000; exec sleep 600"
	drive_screen "seq$n.direct" -s "${cols}x$prows" -w 10000 -q 300 -- sh -c "seq 10000; exec sleep 600"
	compare_client "seq$n" "$prows"

	# Coloured output faster than it can be drawn. A frame is drawn over
	# the last, not on lines the terminal scrolled in, so what cannot be
	# seen may differ (the colour of blanks, the second half of a wide
	# character): -A compares what can be seen.
	drive_screen "flood$n.client" -A -s "$size" -w 'flood done' -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "flood$n" "sh '$FLOOD'; exec sleep 600"
	drive_screen "flood$n.direct" -A -s "${cols}x$prows" -w 'flood done' -q 300 -- \
		sh -c "sh '$FLOOD'; exec sleep 600"
	compare_client "flood$n" "$prows"

	# A client that attaches after the program drew: a full redraw.
	rm -f "$TEST_DIR/drawn"
	run_cmd new-session -d -s "late$n" -x "$cols" -y "$prows" \
		"python3 '$CURSES' '$TEST_DIR/drawn'"
	wait_for "the curses program to draw" test -e "$TEST_DIR/drawn"
	drive_screen "late$n.client" -s "$size" -w READY -q 300 -- "$VORN_BIN" attach -t "late$n"
	drive_screen "late$n.direct" -s "${cols}x$prows" -w READY -q 300 -- python3 "$CURSES"
	compare_client "late$n" "$prows"
done

# The outer terminal resized: the pane follows and the program redraws.
drive_screen resize.client -s 80x24 -w READY -r 100x30 -w 'curses 100x29' -q 300 -- \
	"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s resize "python3 '$CURSES'"
drive_screen resize.direct -s 80x23 -w READY -r 100x29 -w 'curses 100x29' -q 300 -- python3 "$CURSES"
compare_client resize 29

# The outer terminal shrunk and grown back: the program's last frame lands
# where it would in a terminal resized the same way, row by row and column
# by column (the narrow size still holds the program's widest row, so no
# frame is drawn wrapped).
drive_screen regrown.client -s 80x24 -w READY -r 60x16 -w 'curses 60x15' -r 80x24 -w 'curses 80x23' \
	-q 300 -- "$VORN_BIN" -f "$TEST_DIR/conf" new-session -s regrown "python3 '$CURSES'"
drive_screen regrown.direct -s 80x23 -w READY -r 60x15 -w 'curses 60x15' -r 80x23 -w 'curses 80x23' \
	-q 300 -- python3 "$CURSES"
compare_client regrown 23

# Attached at 132x43 and shrunk at once, before the first redraw is read.
rm -f "$TEST_DIR/drawn"
run_cmd new-session -d -s shrink -x 80 -y 23 "python3 '$CURSES' '$TEST_DIR/drawn'"
wait_for "the curses program to draw" test -e "$TEST_DIR/drawn"
drive_screen shrink.client -s 132x43 -r 80x24 -w 'curses 80x23' -q 300 -- "$VORN_BIN" attach -t shrink
drive_screen shrink.direct -s 80x23 -w READY -q 300 -- python3 "$CURSES"
compare_client shrink 23

run_cmd kill-server
