#!/usr/bin/env bash
# server-upgrade with real programs in panes and two attached clients of
# different sizes: the server's process, every pane's program (same pid, no
# hangup, no size change), the screens and histories (capture-pane -e -p
# -S -), options, bindings and buffers are the same after the hand-over; a
# pane writing without pause has no line lost or repeated; a sequence cut
# at the hand-over is finished after it; both clients come back by
# themselves with their flags and show what they showed before (their
# output rendered through libvterm), and a client of an older build is
# detached. A binary that cannot be run, one that reads
# another state format version and one given a damaged state are refused:
# the old server goes on and the command fails with the reason.
. "$(dirname "$0")/lib.sh"
client_test_setup "set -g history-limit 5000" "set -gw automatic-rename off"
command -v python3 >/dev/null || skip "python3 is not installed"

V="$VORN_BIN"
traps="$TEST_DIR/traps"
# A shell waiting in read, telling of any hangup or size change.
cat >"$TEST_DIR/reader.sh" <<EOF
trap 'echo HUP >>$traps' HUP
trap 'echo WINCH >>$traps' WINCH
printf 'name? '
# A trapped signal ends read early: read again.
until read -r answer; do :; done
echo "got \$answer"
exec cat
EOF

run_cmd -f "$CONF" new-session -d -s one -x 100 -y 30 "sh $TEST_DIR/reader.sh"
run_cmd split-window -t one -h "printf '\\033[1;31mred\\033[m plain\\n'; exec cat"
run_cmd split-window -t one:0.1 -v "seq 1 300; exec cat"
run_cmd new-window -t one -n counter "yes | nl"
# A sequence cut in the middle when the server is replaced, finished after.
run_cmd new-window -t one -n partial \
	"stty -echo; printf 'before\\n\\033[1;3'; read -r x; printf '1mRED\\033[m after\\n'; exec cat"
# Twelve more panes, tiled: twenty in all.
run_cmd new-window -t one -n many "printf 'pane 0\\n'; exec cat"
for i in $(seq 1 11); do
	run_cmd split-window -t one:many "printf 'pane $i\\n'; exec cat"
	run_cmd select-layout -t one:many tiled
done
# A string (a title) half written at the hand-over and never finished is
# dropped after its time as it would have been: the text after it shows.
run_cmd new-window -t one -n string \
	"stty -echo; read -r x; printf '\\033]0;unfinished'; sleep 10; printf 'visible\\n'; exec cat"
run_cmd select-window -t one:0
run_cmd new-session -d -s two -x 80 -y 24 "printf 'second\\n'; exec cat"
captured="one:0.0 one:0.1 one:0.2 two:0 $(seq -f 'one:many.%g' 0 11)"
if command -v vim >/dev/null; then
	run_cmd new-window -t two "vim -u NONE -N -n $TEST_DIR/reader.sh"
	captured="$captured two:1"
fi
run_cmd set -g status-left '[#S] '
run_cmd set -gw pane-border-style fg=red
run_cmd bind-key -T prefix F2 display-message upgraded
run_cmd set-buffer -b kept 'buffer text'
run_cmd set-environment -g UPGRADE_VAR value
wait_for "the reader's prompt" sh -c "'$V' capture-pane -p -t one:0.0 | grep -q 'name?'"

# Two clients, 100x30 on one and 90x26 on two, staying attached across the
# upgrade: each writes its screen (through libvterm) to NAME.screen.before
# and NAME.screen.after when the test says go1 and go2, and leaves at go3.
client() { # name session size [attach flags...]
	local t="$TEST_DIR/$1" s=$2 size=$3
	shift 3
	"$PTYDRIVE" -t 60 -a -c -s "$size" -w "[$s]" -f "$t.go1" -q 300 -p "$t.screen.before" \
		-f "$t.go2" -q 300 -p "$t.screen.after" -f "$t.go3" \
		-- "$V" -f "$CONF" attach "$@" -t "$s" >"$t.final" 2>&1 &
	record_pid $!
}
# Asks client NAME for its screen (step 1 or 2) and waits for it.
client_screen() { # name step file
	: >"$TEST_DIR/$1.go$2"
	wait_for "the screen of client $1" test -e "$TEST_DIR/$1.screen.$3"
}
client a one 100x30
client b two 90x26 -f read-only,active-pane
# A client of an older build, which does not know the request to
# reconnect, on a session of its own.
run_cmd new-session -d -s three 'exec cat'
wire client "$SOCKET" oldattach:three >"$TEST_DIR/old.out" &
record_pid $!
wait_for "three clients" sh -c "[ \$('$V' lsc | wc -l) -eq 3 ]"
# The state that must be the same after the hand-over.
snapshot() { # suffix
	local s=$1 p
	"$V" display -p '#{pid}' >"$TEST_DIR/server.$s"
	"$V" list-panes -a -F '#{pane_id} #{pane_pid} #{pane_width}x#{pane_height} #{pane_current_path}' \
		>"$TEST_DIR/panes.$s"
	"$V" list-windows -a -F '#{window_id} #{window_layout} #{window_name}' >"$TEST_DIR/windows.$s"
	"$V" show-options -g >"$TEST_DIR/options.$s"
	"$V" show-options -gw >"$TEST_DIR/woptions.$s"
	"$V" show-options -s >"$TEST_DIR/soptions.$s"
	"$V" list-keys >"$TEST_DIR/keys.$s"
	"$V" show-buffer -b kept >"$TEST_DIR/buffer.$s"
	"$V" show-environment -g UPGRADE_VAR >"$TEST_DIR/env.$s"
	"$V" show-messages >"$TEST_DIR/messages.$s"
	"$V" lsc -F '#{client_pid} #{client_width}x#{client_height} #{client_flags} #{client_session}' |
		grep -v ' three$' | sort >"$TEST_DIR/clients.$s"
	for p in $captured; do
		"$V" capture-pane -e -p -S - -t "$p" >"$TEST_DIR/capture.$p.$s"
	done
}
same() { # what
	diff -u "$TEST_DIR/$1.before" "$TEST_DIR/$1.after" >&2 || fail "$1 differs after the upgrade"
}
# The counter pane's lines are consecutive numbers (the last may be cut).
counter_checked() {
	"$V" capture-pane -p -J -S - -t one:counter | awk '
		NF == 0 { next }
		{ n[++lines] = $1; text[lines] = $0 }
		END {
			if (lines < 100) { print "only " lines " lines"; exit 1 }
			for (i = 2; i < lines; i++)
				if (n[i] != n[i - 1] + 1) { print "line " i ": " text[i - 1] " then " text[i]; exit 1 }
		}' >"$TEST_DIR/counter.check" || fail "counter: $(cat "$TEST_DIR/counter.check")"
}

# Refusals first: the server goes on as it was.
cat >"$TEST_DIR/other-version" <<EOF
#!/bin/sh
VORN_STATE_VERSION=99 exec "$V" "\$@"
EOF
# Damages the state before the new program reads it.
cat >"$TEST_DIR/damaging" <<EOF
#!/bin/sh
fd=\${VORN_UPGRADE#*:}
fd=\${fd%%:*}
truncate -s \$((\$(stat -L -c %s /proc/self/fd/\$fd) / 2)) /proc/self/fd/\$fd
exec "$V" "\$@"
EOF
chmod +x "$TEST_DIR/other-version" "$TEST_DIR/damaging"
client_screen a 1 before
client_screen b 1 before
# Size changes while the clients attached are not the upgrade's.
rm -f "$traps"
snapshot before
# (A relative path is the client's: the test runs in $TEST_DIR.)
for case in "$TEST_DIR/missing|cannot run $TEST_DIR/missing (No such file or directory)" \
	"./missing|cannot run $TEST_DIR/./missing (No such file or directory)" \
	"$TEST_DIR/other-version|server upgrade refused: state format version 1, this server reads 99" \
	"$TEST_DIR/damaging|server upgrade refused: "; do
	run_cmd -s 1 server-upgrade -b "${case%%|*}"
	expect_err_contains "${case#*|}"
	run_cmd display -p '#{pid}'
	expect_out "$(cat "$TEST_DIR/server.before")"
	[ "$("$V" lsc | wc -l)" -eq 3 ] || fail "clients left after a refusal"
done
snapshot refused
for f in panes windows options keys buffer; do
	diff -u "$TEST_DIR/$f.before" "$TEST_DIR/$f.refused" >&2 || fail "$f changed by a refusal"
done
counter_checked

# The hand-over.
run_cmd send-keys -t one:string Enter
run_cmd server-upgrade
wait_for "both clients back" sh -c "[ \"\$('$V' lsc -F '#{client_session}' | sort | tr '\n' ' ')\" = 'one two ' ]"
# The old client was detached as usual.
wait_for "the old client's detach" grep -qx 'detach three' "$TEST_DIR/old.out"
sleep 1
snapshot after
for f in server panes windows options woptions soptions keys buffer env clients; do
	same "$f"
done
# The message log goes on from where it was.
head -n "$(wc -l <"$TEST_DIR/messages.before")" "$TEST_DIR/messages.after" |
	diff -u "$TEST_DIR/messages.before" - >&2 || fail "the message log differs after the upgrade"
for p in $captured; do
	same "capture.$p"
done
counter_checked
[ -e "$traps" ] && fail "a pane's program was signalled: $(cat "$traps")"

# The clients show what they showed: the new server drew everything again.
client_screen a 2 after
client_screen b 2 after
same a.screen
same b.screen

# The programs still run and take input.
run_cmd send-keys -t one:0.0 'hello' Enter
wait_for "the reader's answer" sh -c "'$V' capture-pane -p -t one:0.0 | grep -q 'got hello'"
[ -e "$traps" ] && fail "a pane's program was signalled: $(cat "$traps")"
wait_for "the text after the dropped string" sh -c "'$V' capture-pane -p -t one:string | grep -q visible"
run_cmd send-keys -t one:partial Enter
wait_for "the rest of the sequence" sh -c "'$V' capture-pane -p -t one:partial | grep -q 'after'"
run_cmd capture-pane -p -t one:partial
expect_out_contains "RED after"
grep -q '1mRED' "$OUT" && fail "the parser lost its place: $(cat "$OUT")"
run_cmd capture-pane -e -p -t one:partial
grep -q "$(printf '\033')\\[1;31mRED" "$OUT" || grep -q "$(printf '\033')\\[1m.*31mRED" "$OUT" ||
	fail "RED is not bold red: $(cat -v "$OUT")"

# A program that passes the trial but then cannot take the state gives it
# back to the previous program: the server goes on as it was, and the
# command fails with the reason.
cat >"$TEST_DIR/fails-take" <<EOF
#!/bin/sh
case "\$VORN_UPGRADE" in take:*) export VORN_STATE_VERSION=99 ;; esac
exec "$V" "\$@"
EOF
chmod +x "$TEST_DIR/fails-take"
run_cmd -s 1 server-upgrade -b "$TEST_DIR/fails-take"
expect_err "server upgrade refused: state format version 1, this server reads 99"
wait_for "both clients back again" sh -c "[ \"\$('$V' lsc -F '#{client_session}' | sort | tr '\n' ' ')\" = 'one two ' ]"
snapshot given-back
# The previous program runs again: the new one's setting is not in its
# environment.
tr '\0' '\n' </proc/"$(cat "$TEST_DIR/server.after")"/environ | grep -q '^VORN_STATE_VERSION=' &&
	fail "the program that could not take the state runs the server"
for f in server panes options keys buffer clients capture.one:0.1 capture.one:many.3; do
	diff -u "$TEST_DIR/$f.after" "$TEST_DIR/$f.given-back" >&2 || fail "$f differs after a give-back"
done
counter_checked
[ -e "$traps" ] && fail "a pane's program was signalled: $(cat "$traps")"

: >"$TEST_DIR/a.go3"
: >"$TEST_DIR/b.go3"
