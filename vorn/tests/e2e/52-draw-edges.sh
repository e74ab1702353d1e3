#!/bin/sh
# What an attached client shows at the edges of drawing, rendered by
# libvterm through ptydrive, against the same program run directly at the
# pane's size: wide characters that wrap while the screen scrolls, sequences
# joined by zero-width joiners, top-style reverse headers cleared at the
# pending wrap, vim (at 80x24 and 132x43), and vim beside a busy pane
# through a seeded series of random resizes.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
command -v vim >/dev/null || skip "vim is not installed"
command -v top >/dev/null || skip "top is not installed"
command -v python3 >/dev/null || skip "python3 is not installed"

E2E_DEADLINE=30
: >"$TEST_DIR/conf"
VIMRC="$TEST_DIR/vimrc"
printf 'set nocompatible ruler laststatus=2 noswapfile viminfo=\nsyntax off\n' >"$VIMRC"
TEXT="$TEST_DIR/text"
awk 'BEGIN {
	for (i = 1; i <= 120; i++) {
		printf "%d\tline of text", i
		if (i % 7 == 0)
			for (j = 0; j < 20; j++)
				printf " long enough to wrap"
		printf "\n"
	}
}' >"$TEXT"

# A top-style screen: the summary, the column header in reverse to the last
# column and its attributes ended before the line is cleared (so a terminal
# clears that column), then the processes.
TOPLIKE="$TEST_DIR/toplike.sh"
cat >"$TOPLIKE" <<'TOPLIKE'
cols=$1
printf '\033[H\033[2J'
awk -v w="$cols" 'NR <= 5 { printf "%s\033[K\n", substr($0, 1, w); next }
	NR == 7 { printf "\033[7m%-" w "s\033[m\033[K\n", substr($0, 1, w); next }
	NR > 7 && NR < 20 { printf "%s\033[K\n", substr($0, 1, w) }' "$2"
printf 'top done'
exec sleep 600
TOPLIKE

n=0
for size in 80x24 132x43; do
	cols=${size%x*}
	rows=${size#*x}
	prows=$((rows - 1)) # the status line takes the last row
	n=$((n + 1))

	# A wide character that does not fit at the bottom wraps as the screen
	# scrolls, and lines of wide characters follow.
	wide="printf '\\033[200B%$((cols - 1))s\\344\\270\\255\\n' x
		awk 'BEGIN { for (i = 0; i < 50; i++) printf \"\\344\\270\\255\\346\\226\\207\"; print \"\"; print \"wide done\" }'
		exec sleep 600"
	drive_screen "wide$n.client" -s "$size" -w 'wide done' -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "wide$n" "$wide"
	drive_screen "wide$n.direct" -s "${cols}x$prows" -w 'wide done' -q 300 -- sh -c "$wide"
	compare_client "wide$n" "$prows"

	top -b -n1 -w "$cols" >"$TEST_DIR/top$n.out" 2>/dev/null || top -b -n1 >"$TEST_DIR/top$n.out"
	drive_screen "top$n.client" -s "$size" -w 'top done' -q 300 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "top$n" \
		"sh '$TOPLIKE' $cols '$TEST_DIR/top$n.out'"
	drive_screen "top$n.direct" -s "${cols}x$prows" -w 'top done' -q 300 -- \
		sh "$TOPLIKE" "$cols" "$TEST_DIR/top$n.out"
	compare_client "top$n" "$prows"
	# The header's reverse run ends before the last column.
	grep -q "^attr 5,0-$((cols - 2)) reverse\$" "$TEST_DIR/top$n.client" ||
		fail "top$n: the header is not reverse up to the column before the last"

	# vim: a file with long wrapped lines, moved through and edited.
	keys='50Gzt\x0c3jwiinserted \e$jdd'
	drive_screen "vim$n.client" -s "$size" -w Top -K "$keys" -q 500 -- \
		"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s "vim$n" \
		"vim -u '$VIMRC' -i NONE '$TEXT'"
	drive_screen "vim$n.direct" -s "${cols}x$prows" -w Top -K "$keys" -q 500 -- \
		vim -u "$VIMRC" -i NONE "$TEXT"
	compare_client "vim$n" "$prows"
done

# Characters joined by zero-width joiners each take their own cells in the
# pane (libvterm does not say it joins clusters), as libvterm shows them:
# the whole sequence is drawn, once, and what follows it stays at the
# pane's columns.
family='\360\237\221\250\342\200\215\360\237\221\251\342\200\215\360\237\221\247'
zwj="printf 'first line\\n'
	printf 'ab$family''cd\\n'
	printf '$family x\\n\\033[31m$family\\033[m and more\\n'
	printf 'last line zwj done'
	exec sleep 600"
drive_screen zwj.client -s 80x24 -w 'zwj done' -q 300 -- \
	"$VORN_BIN" -f "$TEST_DIR/conf" new-session -s zwj "$zwj"
plain='\360\237\221\250\360\237\221\251\360\237\221\247'
for r in "1 ab${plain}cd" "2 ${plain} x" "3 ${plain} and more"; do
	want=$(printf "${r#* }")
	got=$(row "$TEST_DIR/zwj.client" "${r%% *}" | LC_ALL=C tr -d '\342\200\215')
	[ "$got" = "$want" ] || fail "zwj row ${r%% *}: '$got', not '$want'"
done
expect_row zwj.client 0 'first line'
expect_row zwj.client 4 'last line zwj done'

# vim beside a busy pane while the terminal is resized at random (seeded:
# the same sizes each run). Once all is quiet, vim's pane shows what vim
# shows run directly at that pane's size.
BUSY="$TEST_DIR/busy.sh"
cat >"$BUSY" <<'BUSY'
i=0
while [ $i -lt 400 ]; do
	printf '\033[3%dmbusy %d \033[1m%s\033[m\n' $((i % 8)) $i "$(date +%N)"
	i=$((i + 1))
	[ $((i % 20)) -eq 0 ] && sleep 0.05
done
printf 'busy done'
exec sleep 600
BUSY
steps=$(awk 'BEGIN {
	srand('"${STORM_SEED:-40}"')
	for (i = 0; i < 12; i++)
		printf "-r %dx%d -q 20 ", 50 + int(rand() * 90), 12 + int(rand() * 36)
}')
run_cmd -f "$TEST_DIR/conf" new-session -d -s storm -x 100 -y 29 \
	"vim -u '$VIMRC' -i NONE '$TEXT'"
run_cmd split-window -h -t storm "sh '$BUSY'"
run_cmd select-pane -t storm:0.0
# The same message in both (vim's first one goes with a resize).
echo=':echo "resized"\r'
# shellcheck disable=SC2086 # the steps are words
drive_screen storm.client -s 100x30 -w Top $steps -r 97x31 -w 'busy done' -K "$echo" -w resized \
	-q 500 -- \
	"$VORN_BIN" attach -t storm
run_cmd display-message -p -t storm:0.0 '#{pane_width} #{pane_height} #{pane_left} #{pane_top}'
set -- $(cat "$OUT")
[ "$3" = 0 ] && [ "$4" = 0 ] || fail "storm: vim's pane is at $3,$4"
drive_screen storm.direct -s "$1x$2" -w Top -K "$echo" -w resized -q 500 -- vim -u "$VIMRC" -i NONE "$TEXT"
screen_crop "$TEST_DIR/storm.client" 0 0 "$1" "$2" >"$TEST_DIR/storm.c"
screen_crop "$TEST_DIR/storm.direct" 0 0 "$1" "$2" >"$TEST_DIR/storm.d"
expect_same_screen storm

run_cmd kill-server
