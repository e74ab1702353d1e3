#!/usr/bin/env bash
# The client chooser in an attached client (prefix D and choose-client),
# read back through ptydrive, with other real clients attached: their lines
# and sort orders, the preview of a client's pane and status line, the
# flags and the template, detaching a client, detaching it with a hangup of
# its parent, suspending it (its process stops on SIGTSTP and is not listed
# until it continues), tagged clients, and the end of the mode.
. "$(dirname "$0")/lib.sh"
client_test_setup
command -v python3 >/dev/null || skip "python3 is not installed"

T='[0-9][0-9]:[0-9][0-9]' # the client's activity time, as the line shows it
N='/dev/pts/[0-9]*'       # a client's name

clients() { "$VORN_BIN" lsc 2>/dev/null | wc -l; }
# The name of the attached client whose terminal is $1 columns wide.
name_of() { "$VORN_BIN" lsc -F '#{client_width} #{client_name}' | awk -v w="$1" '$1 == w { print $2 }'; }

# A client of session $2 in a terminal of size $3, in the background, run
# as a job by jobctl.py (which records its stops, and its own hangup, in
# $TEST_DIR/$1.jobs); what it printed goes to $TEST_DIR/$1.out.
bg_client() { # name session size
	local want=$(($(clients) + 1))
	"$PTYDRIVE" -t 60 -s "$3" -w "[$2]" -e -- python3 "$E2E_DIR/jobctl.py" \
		"$TEST_DIR/$1.jobs" "$VORN_BIN" -f "$CONF" attach -t "$2" >"$TEST_DIR/$1.out" 2>&1 &
	record_pid $!
	wait_for "client $1" sh -c "[ \$('$VORN_BIN' lsc | wc -l) -ge $want ]"
}

run_cmd -f "$CONF" new-session -d -s cm -x 80 -y 24 'exec cat'
run_cmd new-session -d -s other -x 100 -y 30 'printf "other pane\n"; exec cat'
bg_client big other 100x30
bg_client small other 90x20
big=$(name_of 100)
small=$(name_of 90)

# prefix D: every attached client by name with the default line format.
drive_client open cm -K "${P}D" -w '(2)'
expect_rows open "(0) $N: $T: session [a-z]*" "(1) $N: $T: session [a-z]*" \
	"(2) $N: $T: session [a-z]*" ""
sed -n '1,3s/^([0-2]) \([^:]*\):.*/\1/p' "$TEST_DIR/open" | sort -c ||
	fail "open: not sorted by name: $(head -3 "$TEST_DIR/open")"
grep -qx "([0-2]) $big: $T: session other" "$TEST_DIR/open" || fail "open: $big not listed"
grep -qx "([0-2]) $N: $T: session cm" "$TEST_DIR/open" || fail "open: the chooser is not listed"

# The preview of a client (found by its name with /): a miniature of its
# pane, a line, and its status line.
drive_client preview cm -K '/' -w '(search)' -K "$big\\r" -w "┌ $big (sort: name)"
expect_row preview 12 "│ other pane                                                                   │"
expect_row preview 20 "│ $(printf '─%.0s' $(seq 1 76)) │"
row "$TEST_DIR/preview" 21 | grep -q '^│ \[other\] 0:' || fail "preview: $(row "$TEST_DIR/preview" 21)"

# Sort orders: by size (width, then height, smaller first), reversed; by
# creation and by activity, newest first.
drive_client quit cm -K 'q' -W '(sort:'
run_cmd choose-client -t cm -F '#{client_width}x#{client_height}' -O size
drive_client bysize cm -w '(2)'
expect_rows bysize "(0) $N: 80x24" "(1) $N: 90x20" "(2) $N: 100x30"
drive_client reversed cm -K 'r' -w 'reversed'
expect_rows reversed "(0) $N: 100x30" "(1) $N: 90x20" "(2) $N: 80x24"
drive_client created cm -K 'r' -W 'reversed' -q 200 -K 'O' -w 'sort: creation'
expect_rows created "(0) $N: 80x24" "(1) $N: 90x20" "(2) $N: 100x30"
drive_client activity cm -K 'O' -w 'sort: activity'
expect_rows activity "(0) $N: 80x24" "(1) $N: 90x20" "(2) $N: 100x30"

# -f, -K, -N and a template: the one key chooses its line at once, and the
# template runs with that client's name.
drive_client quit2 cm -K 'q' -W '(sort:'
run_cmd choose-client -t cm -N -f '#{==:#{client_width},90}' -K '#{?#{==:#{line},0},s,}' \
	"switch-client -c '%%' -t cm"
drive_client flags cm -w '(s)'
expect_rows flags "(s) $small: $T: session other" ""
grep -q '┌' "$TEST_DIR/flags" && fail "flags: a preview is shown"
drive_client choose cm -K 's' -W '(s)'
run_cmd lsc -F '#{client_width} #{session_name}' -t cm
grep -qx '90 cm' "$OUT" || fail "choose: $(cat "$OUT")"
run_cmd display -p -t cm '#{pane_in_mode}'
expect_out "0"

# d detaches the current client: it leaves with the detach message.
drive_client detach cm -K "${P}D" -w '(2)' -K '/' -w '(search)' -K "$small\\r" -q 300 \
	-K 'd' -W "$small"
wait_for "the detached client" grep -q '\[detached (from session cm)\]' "$TEST_DIR/small.out"
expect_rows detach "([01]) $N: $T: session [a-z]*" "([01]) $N: $T: session [a-z]*" ""

# z suspends a client: its process stops on SIGTSTP and is not listed
# while stopped; once continued it is listed again.
bg_client susp other 70x20
susp=$(name_of 70)
drive_client suspend cm -K "${P}D" -w '(2)' -K '/' -w '(search)' -K "$susp\\r" -q 300 \
	-K 'z' -W "$susp"
wait_for "the stopped client" grep -qx 'stopped by signal 20' "$TEST_DIR/susp.jobs"
grep -q "$susp" "$TEST_DIR/suspend" && fail "suspend: $susp is listed"
run_cmd lsc -F '#{client_name} #{client_flags}'
grep -q "^$susp .*suspended" "$OUT" || fail "suspend: $(cat "$OUT")"
touch "$TEST_DIR/susp.jobs.cont"
wait_for "the client to continue" sh -c "! '$VORN_BIN' lsc -F '#{client_flags}' | grep -q suspended"
drive_client resumed cm -w "$susp"

# With its status line at the top, a client's preview shows the status line
# first, then the line and the miniature of its pane.
run_cmd set -t other status-position top
drive_client top cm -K '/' -w '(search)' -K "$susp\\r" -w "┌ $susp (sort: name)" -w '│ [other]'
row "$TEST_DIR/top" 12 | grep -q '^│ \[other\] 0:' || fail "top: $(row "$TEST_DIR/top" 12)"
expect_row top 13 "│ $(printf '─%.0s' $(seq 1 76)) │"
expect_row top 14 "│ other pane                                                                   │"
run_cmd set -t other status-position bottom

# Enter runs the default template, detach-client, for the current client.
drive_client enter cm -K '/' -w '(search)' -K "$susp\\r" -q 300 -K '\r' -W '(sort:'
wait_for "the chosen client to leave" grep -q '\[detached (from session other)\]' "$TEST_DIR/susp.out"

# x detaches a client and hangs up its parent process.
drive_client hangup cm -K "${P}D" -w '(1)' -K '/' -w '(search)' -K "$big\\r" -q 300 -K 'x' -W "$big"
wait_for "the hung up parent" grep -qx 'parent got SIGHUP' "$TEST_DIR/big.jobs"
grep -q 'detached and SIGHUP (from session other)' "$TEST_DIR/big.out" ||
	fail "hangup: $(cat "$TEST_DIR/big.out")"

# D detaches the tagged clients (t tags and moves down); with every client
# gone the mode ends.
bg_client last other 60x20
drive_client tagged cm -K "${P}D" -w '(1)' -K 'g' -q 200 -K 't' -q 200 -K 't' -q 200 -K 'D' -e
grep -q '\[detached (from session cm)\]' "$TEST_DIR/tagged" || fail "tagged: $(tail -3 "$TEST_DIR/tagged")"
wait_for "the tagged clients to leave" sh -c "[ \$('$VORN_BIN' lsc | wc -l) = 0 ]"
run_cmd display -p -t cm '#{pane_in_mode}'
expect_out "0"

# With no attached client choose-client does nothing.
run_cmd choose-client -t cm
run_cmd display -p -t cm '#{pane_in_mode}'
expect_out "0"
