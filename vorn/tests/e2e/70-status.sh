#!/usr/bin/env bash
# The status line an attached client shows, read back through ptydrive: the
# default line at 80x24 and 132x43 (session, window list with flags, pane
# title and time on the right); a live client following new windows,
# automatic renames, window switches and a resize; the position, two lines, off; a
# window list wider than the line (scrolled, with markers); wide
# characters in names; no output from an idle client between ticks; the
# offset of a client smaller than its window, the key table variables; a
# click on a window in the list, and the commands that change windows.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=30
CONF="$TEST_DIR/conf"
: >"$CONF"
TITLED="printf '\\033]2;ptitle\\033\\\\'; exec sleep 300"

# Attaches a client of the given size to session $1 and prints its screen
# once TEXT shows (at once for an empty TEXT).
snapshot() { # name size session text [more ptydrive actions]
	local name=$1 size=$2 s=$3 text=$4
	shift 4
	[ -z "$text" ] || set -- -w "$text" "$@"
	"$PTYDRIVE" -t 20 -a -s "$size" "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t "$s" >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}

# The default line: the left side, the window list, and the right side
# ending at the last column.
run_cmd -f "$CONF" new-session -d -s work -n one "$TITLED"
wait_for "pane title" sh -c "'$VORN_BIN' list-panes -t work -F '#{pane_title}' | grep -qx ptitle"
for size in 80x24 132x43; do
	cols=${size%x*}
	rows=${size#*x}
	snapshot "default$cols" "$size" work "[work] 0:one*"
	line=$(row "$TEST_DIR/default$cols" $((rows - 1)))
	printf '%s\n' "$line" | grep -Eq '^\[work\] 0:one\* +"ptitle" [0-9]{2}:[0-9]{2} [0-9]{2}-[A-Z][a-z]{2}-[0-9]{2}$' ||
		fail "default line at $size: '$line'"
	[ "${#line}" -eq "$cols" ] || fail "default line at $size is ${#line} columns: '$line'"
	grep -qx "attr $((rows - 1)),0-$((cols - 1)) fg=0 bg=2" "$TEST_DIR/default$cols" ||
		fail "status colours at $size: $(grep '^attr' "$TEST_DIR/default$cols")"
	[ -z "$(row "$TEST_DIR/default$cols" $((rows - 2)))" ] || fail "pane area at $size"
done

# A live client follows the windows; ptydrive's raw output tells the test
# what the client has drawn so far.
run_cmd set-option -g status-right R
RAW="$TEST_DIR/live.raw"
: >"$RAW"
"$PTYDRIVE" -t 30 -a -o "$RAW" -s 80x24 -w "0:one* 1:awk-" -r 132x43 -w "[work]" -q 300 -- \
	"$VORN_BIN" -f "$CONF" attach -t work >"$TEST_DIR/live" 2>"$TEST_DIR/live.err" &
LIVE=$!
record_pid $LIVE
drawn() { grep -qF -- "$1" "$RAW"; }
wait_for "first status line" drawn "[work] 0:one*"
# The new window follows its program's name.
run_cmd new-window -t work 'sleep 1; exec awk "BEGIN { print 1; system(\"sleep 300\") }"'
wait_for "new window in the list" drawn "0:one- 1:sleep*"
wait_for "renamed window in the list" drawn "1:awk*"
run_cmd new-window -S -t work -n one
wait $LIVE || fail "live client: $(cat "$TEST_DIR/live.err")"
expect_row live 42 "[work] 0:one* 1:awk-$(printf '%*s' 111 '')R"

# Top, two lines, off.
run_cmd set-option -t work status-position top
snapshot top 80x24 work "[work]"
expect_row top 0 "[work] 0:one* 1:awk-$(printf '%*s' 59 '')R"
expect_row top 23 ""
run_cmd set-option -t work status-position bottom
run_cmd set-option -t work status 2
snapshot two 80x24 work "0[80x22]"
expect_row two 22 "[work] 0:one* 1:awk-$(printf '%*s' 59 '')R"
expect_row two 23 "$(printf '%*s' 36 '')0[80x22]"
run_cmd set-option -t work status on
run_cmd -f "$CONF" new-session -d -s quiet 'echo hello; exec sleep 300'
run_cmd set-option -t quiet status off
snapshot off 80x24 quiet "hello"
expect_row off 23 ""
if grep -q '^attr 23,' "$TEST_DIR/off"; then
	fail "status off still draws the last row"
fi

# A bad directive in a format is skipped; an unterminated one leaves the
# line blank in the status style. Bad style text in an option is refused.
run_cmd set-option -t work status-right '#[bogus]R'
snapshot bad 80x24 work "[work]"
expect_row bad 23 "[work] 0:one* 1:awk-$(printf '%*s' 59 '')R"
run_cmd set-option -t work -u status-right
run_cmd set-option -t work 'status-format[0]' 'L#[fg=red'
snapshot open 80x24 work "" -q 500
expect_row open 23 ""
grep -qx "attr 23,0-79 fg=0 bg=2" "$TEST_DIR/open" || fail "unterminated directive: no status colours"
run_cmd set-option -t work -u status-format
run_cmd -s 1 set-option -g status-style bg=nosuch
expect_err "status-style: invalid style: bg=nosuch"
run_cmd ls -F '#{status-style}' -f '#{==:#{session_name},work}'
expect_out "bg=green,fg=black"

# A list wider than the line scrolls to keep the current window in view,
# with a marker on the side that is cut.
run_cmd -f "$CONF" new-session -d -s long -n window-0 'exec sleep 300'
for i in 1 2 3 4 5 6 7 8 9; do
	run_cmd new-window -t long -n "window-$i" 'exec sleep 300'
done
snapshot long9 40x10 long "9:window-9*"
expect_row long9 9 "[long] <ndow-7  8:window-8- 9:window-9*R"
run_cmd new-window -S -t long -n window-0
snapshot long0 40x10 long "0:window-0*"
expect_row long0 9 "[long] 0:window-0* 1:window-1  2:windo>R"

# Wide characters take two columns each.
run_cmd -f "$CONF" new-session -d -s wide -n "日本" 'exec sleep 300'
snapshot wide 40x10 wide "0:日本*"
expect_row wide 9 "[wide] 0:日本*$(printf '%*s' 25 '')R"

# An idle client: the status line is checked every second and draws
# nothing when its text is the same.
run_cmd set-option -t work status-interval 1
IDLE="$TEST_DIR/idle.raw"
: >"$IDLE"
"$PTYDRIVE" -t 30 -o "$IDLE" -s 80x24 -w NEVER-SHOWN -- \
	"$VORN_BIN" -f "$CONF" attach -t work >/dev/null 2>&1 &
record_pid $!
drawn_idle() { grep -qF -- "[work] 0:one*" "$IDLE"; }
wait_for "idle client drawn" drawn_idle
sleep 1
before=$(wc -c <"$IDLE")
sleep 3
after=$(wc -c <"$IDLE")
[ "$before" -eq "$after" ] || fail "an idle client got $((after - before)) bytes in 3 seconds"

# A client smaller than the window (another, larger client sets its size)
# shows its view's offset on the right; the key table variables.
run_cmd -f "$CONF" new-session -d -s big 'exec sleep 300'
run_cmd set-option -t big window-size largest
run_cmd set-option -t big status-right '#{?window_bigger,[#{window_offset_x}#,#{window_offset_y}] ,}#{client_key_table}/#{client_prefix}'
"$PTYDRIVE" -t 30 -s 120x40 -w NEVER-SHOWN -- "$VORN_BIN" attach -t big >/dev/null 2>&1 &
record_pid $!
wait_for "large client" sh -c "'$VORN_BIN' list-clients -t big | grep -q 120x40"
# The pane prints nothing, so its name is looked at again only when asked:
# setting automatic-rename asks, in case the first look saw the shell
# before it became sleep.
wait_for "automatic name" sh -c "'$VORN_BIN' set-option -w -t big automatic-rename on &&
	'$VORN_BIN' list-windows -t big -F '#{window_name}' | grep -qx sleep"
snapshot bigger 80x24 big "[big]"
expect_row bigger 23 "[big] 0:sleep*$(printf '%*s' 54 '')[0,0] root/0"

# A click on a window in the list selects it (through the window's range).
run_cmd -f "$CONF" new-session -d -s click -n one 'exec sleep 300'
run_cmd new-window -t click -n two 'exec sleep 300'
run_cmd set-option -t click mouse on
# "[click] 0:one- 1:two*": "0:one" is at columns 8 to 12; the report counts from 1.
snapshot clicked 80x24 click "1:two*" -q 300 -K '\e[<0;10;24M\e[<0;10;24m' -w "0:one*"
expect_row clicked 23 "[click] 0:one* 1:two-$(printf '%*s' 58 '')R"
# The other ways to change windows, and their errors.
run_cmd next-window -t click
run_cmd list-windows -t click -F '#{window_index}#{window_active}'
expect_out "00
11"
run_cmd last-window -t click
run_cmd select-window -T -t click:0
run_cmd list-windows -t click -F '#{window_index}#{window_active}'
expect_out "00
11"
run_cmd -s 1 last-window -t quiet
expect_err "no last window"

# A new window's automatic name is its program's: not the shell that runs the
# command while that shell is still waiting (the program starts only after
# the key that ends its read, and nothing is drawn after, not even an echo).
run_cmd new-session -d -s auto -x 80 -y 24 'exec sleep 300'
run_cmd new-window -t auto "stty -echo; printf 'waiting\\n'; read x; exec sleep 300"
wait_for "the shell's output" sh -c "'$VORN_BIN' capture-pane -p -t auto:1 | grep -qx waiting"
run_cmd display -p -t auto:1 '#{window_name}'
[ "$(cat "$OUT")" != sh ] || fail "the shell's name while it runs the command"
run_cmd send-keys -t auto:1 Enter
wait_for "the program's name" sh -c "'$VORN_BIN' display -p -t auto:1 '#{window_name}' | grep -qx sleep"
snapshot named 80x24 auto '1:sleep*'
