#!/usr/bin/env bash
# Popups in an attached client, read back through ptydrive: a shell and a
# curses program in a popup against the same programs run directly at the
# popup's inner size (text, attributes, cursor), keys typed at them, the
# close flags, the border lines, dragging the border, the outer terminal
# resized, and the panes below redrawn exactly after a popup closes.
. "$(dirname "$0")/lib.sh"
client_test_setup 'set -g mouse on'
command -v python3 >/dev/null || skip "python3 is not installed"
python3 -c 'import curses' 2>/dev/null || skip "python3 has no curses module"
CURSES="$E2E_DIR/draw_curses.py"
cat >"$HOME/.profile" <<'PROFILE'
PS1='prompt$ '
printf '\033[1;32mwelcome\033[0m to the \033[4mshell\033[0m\n'
PROFILE
cat >>"$CONF" <<EOF
bind -n F1 display-popup -B -w 60 -h 16 -x 0 -y 16 "python3 '$CURSES'"
bind -n F2 display-popup -w 50 -h 12 -x 10 -y 14 -T '#[align=centre]shell' "/bin/sh -l"
bind -n F3 display-popup -E -w 30 -h 5 "/bin/sh -l"
bind -n F4 display-popup -EE -w 30 -h 5 "/bin/sh -l"
bind -n F6 display-popup -w 50 -h 12 -x 10 -y 14 "python3 '$CURSES'"
bind -n F7 display-popup -d /tmp -e POPUP_VAR=set -s bg=blue -S fg=red -w 30 -h 4 -x 0 -y 4 'echo \$POPUP_VAR \$PWD; exec cat'
bind -n F5 display-popup -b double -w 20 -h 4 -x 2 -y 4 "printf 'inside'; exec cat"
bind -n F8 display-popup -w 30 -h 4 -x 0 -y 4 "echo in '#{session_name}:#{window_index}'; exec cat"
bind -n F9 display-popup -w 30 -h 4 -x 0 -y 4 echo words '#{session_name}' '#{pane_index}'
EOF
F1='\eOP' F2='\eOQ' F3='\eOR' F4='\eOS' F5='\e[15~' F6='\e[17~' F7='\e[18~'
F8='\e[19~' F9='\e[20~'

# Compares the popup's inner rectangle with the program run directly.
compare() { # name x y w h
	screen_crop "$TEST_DIR/$1.client" "$2" "$3" "$4" "$5" >"$TEST_DIR/$1.c"
	screen_crop "$TEST_DIR/$1.direct" 0 0 "$4" "$5" >"$TEST_DIR/$1.d"
	diff -u "$TEST_DIR/$1.d" "$TEST_DIR/$1.c" >"$TEST_DIR/$1.diff" ||
		fail "$1: the popup does not show what the program shows: $(cat "$TEST_DIR/$1.diff")"
}
direct() { # name size actions... -- program
	local name=$1 size=$2
	shift 2
	"$PTYDRIVE" -t 20 "${ATTRS:--a}" -c -s "$size" "$@" >"$TEST_DIR/$name.direct" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}
client() { # name actions...
	local name=$1
	shift
	"$PTYDRIVE" -t 20 "${ATTRS:--a}" -c -s 80x24 -w '[pp]' "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t pp >"$TEST_DIR/$name.client" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}

run_cmd -f "$CONF" new-session -d -s pp -x 80 -y 24 \
	'printf "%s\n" one two three four five six seven eight nine ten; exec cat'

# A curses program in a borderless popup at the top left.
client curses -K "$F1" -w READY
direct curses 60x16 -w READY -q 300 -- python3 "$CURSES"
compare curses 0 0 60 16

# A shell in a bordered popup with a title: its prompt, a command typed at
# it; the border and the title around it.
typed='printf "\\033[1;33mbold\\033[0m typed %s\\n" 1 2; PS1="done$ "\r'
client shell -K "$F2" -w 'prompt$' -q 300 -K "$typed" -w 'done$'
direct shell 48x10 -w 'prompt$' -q 300 -K "$typed" -w 'done$' -q 300 -- /bin/sh -l
compare shell 11 3 48 10
expect_row shell.client 2 "three     ┌──────────────────────shell─────────────────────┐"
expect_row shell.client 13 "$(printf '%-10s└%s┘' '' "$(printf '─%.0s' $(seq 1 48))")"

# Closing: Escape closes a popup without -E; with -E it goes to the
# program and the popup closes when the program exits; -EE closes only
# on success. The panes below are drawn again exactly.
client before -q 200
client escape -K "$F2" -w 'prompt$' -K '\e' -W 'prompt$'
client exits -K "$F3" -w 'prompt$' -q 200 -K '\e' -q 200 -K '\x15exit 0\r' -W 'prompt$'
"$PTYDRIVE" -t 20 -s 80x24 -w '[pp]' -K "$F4" -w 'prompt$' -q 200 -K 'exit 3\r' -q 500 -- \
	"$VORN_BIN" -f "$CONF" attach -t pp >"$TEST_DIR/failed" 2>&1
grep -q 'prompt\$ exit 3' "$TEST_DIR/failed" || fail "failed: the popup closed"
client success -K "$F4" -w 'prompt$' -q 200 -K 'exit 0\r' -W 'prompt$'
for name in escape exits success; do
	cmp -s "$TEST_DIR/before.client" "$TEST_DIR/$name.client" ||
		fail "$name: $(diff "$TEST_DIR/before.client" "$TEST_DIR/$name.client")"
done

# Border lines "double"; dragging the left border with button 1 moves
# the popup, never past the terminal's edge; button 3 on the right border
# resizes it.
client double -K "$F5" -w inside
expect_row double.client 0 "on╔══════════════════╗"
expect_row double.client 1 "tw║inside            ║"
client moved -K "$F5" -w inside -K '\e[<0;3;2M' -q 100 -K '\e[<32;3;3M' -q 100 \
	-K '\e[<32;1;6M' -w '═╗' -q 100 -K '\e[<0;1;6m'
expect_row moved.client 4 "╔══════════════════╗"
expect_row moved.client 5 "║inside            ║"

# The environment and the directory of the program; the content and the
# border styles.
client env -K "$F7" -w 'set /tmp'
expect_row env.client 1 "│set /tmp                    │"
grep -q '^attr 0,0-29 fg=1 bg=4$' "$TEST_DIR/env.client" || fail "env: the border is not red"
grep -q '^attr 1,1-28 bg=4$' "$TEST_DIR/env.client" || fail "env: the content is not on blue"

# The command is a format, given as one text for the shell or as words.
client formats -K "$F8" -w 'in pp'
expect_row formats.client 1 "│in pp:0                     │"
client words -K "$F9" -w 'words pp'
expect_row words.client 1 "│words pp 0                  │"

# The outer terminal shrinks: the popup keeps inside it and its program
# gets the new inner size (and draws as in a terminal resized the same
# way); grown again, the popup is back where it was at its size.
# (What a resize leaves in blank cells may differ: only what can be seen
# is compared.)
ATTRS=-A client shrunk -K "$F6" -w 'curses 48x10' -r 40x20 -w 'curses 38x10'
ATTRS=-A direct shrunk 48x10 -w 'curses 48x10' -r 38x10 -w 'curses 38x10' -q 300 -- python3 "$CURSES"
compare shrunk 1 3 38 10
client grown -K "$F6" -w 'curses 48x10' -r 40x20 -w 'curses 38x10' -r 80x24 -w 'curses 48x10'
expect_row grown.client 2 "three     ┌$(printf '─%.0s' $(seq 1 48))┐"
expect_row grown.client 3 "four      │┌─ curses 48x10 $(printf '─%.0s' $(seq 1 31))┐│"

# The right button on the left border opens the popup's menu; "To
# Horizontal Pane" moves the program into a new pane with what it wrote.
client topane -K "$F5" -w inside -K '\e[<2;3;2M' -w 'To Horizontal Pane' -K 'h' -W 'Fill Space'
run_cmd display -p -t pp '#{window_panes} #{pane_index}'
expect_out "2 1"
run_cmd capture-pane -p -t pp:0.1
grep -q '^inside' "$OUT" || fail "topane: the pane shows $(cat "$OUT")"
run_cmd send-keys -t pp:0.1 'typed on' Enter
wait_for "the moved program's echo" sh -c "'$VORN_BIN' capture-pane -p -t pp:0.1 | grep -q '^typed on'"

# display-popup -C from the command line closes the client's popup.
(
	wait_for "the popup" sh -c "'$VORN_BIN' capture-pane -p -t pp >/dev/null && [ -s '$TEST_DIR/closing.out' ] && grep -q 'prompt' '$TEST_DIR/closing.out'"
	"$VORN_BIN" display-popup -C -c "$("$VORN_BIN" lsc -F '#{client_name}')"
) &
"$PTYDRIVE" -t 20 -o "$TEST_DIR/closing.out" -s 80x24 -w '[pp]' -K "$F2" -w 'prompt$' -W 'prompt$' -q 300 -- \
	"$VORN_BIN" -f "$CONF" attach -t pp >"$TEST_DIR/closing" 2>&1 || fail "closing: $(cat "$TEST_DIR/closing")"
wait
