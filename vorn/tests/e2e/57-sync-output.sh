#!/usr/bin/env bash
# Synchronized output (DEC private mode 2026): a program's frame drawn in
# several writes reaches the client whole when the frame ends, wrapped in
# the mode itself for a terminal that announces it (DECRQM at attach); a
# frame never ended is drawn after a time-out. The client's raw bytes are
# read, as libvterm does not know the mode.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=20

# The pane's program: waits for $D/start, then draws a frame in three
# writes 200 ms apart, holding after the first until $D/go appears; then
# begins a frame it never ends.
D="$TEST_DIR"
cat >"$TEST_DIR/frame.sh" <<'SCRIPT'
D=$1
until [ -e "$D/start" ]; do sleep 0.05; done
printf '\033[?2026h\033[H\033[2Jframe-one\r\n'
touch "$D/part"
until [ -e "$D/go" ]; do sleep 0.05; done
sleep 0.2
printf 'frame-two\r\n'
sleep 0.2
printf 'frame-three\r\n\033[?2026l'
until [ -e "$D/stuck" ]; do sleep 0.05; done
printf '\033[?2026hnever-ended\r\n'
exec sleep 300
SCRIPT

# Runs the program in session $1 with a client whose terminal announces
# synchronized output when $2 is "-S"; the client's bytes go to $D/$1.raw.
run_frame() {
	local s=$1 announce=$2
	rm -f "$D/start" "$D/part" "$D/go" "$D/stuck" "$D/stop"
	run_cmd -f /dev/null new-session -d -s "$s" -x 80 -y 24 "bash '$D/frame.sh' '$D'"
	"$PTYDRIVE" -t 30 $announce -o "$D/$s.raw" -s 80x24 -f "$D/stop" -- \
		"$VORN_BIN" attach -t "$s" >"$D/$s.screen" 2>&1 &
	record_pid $!
	local drv=$!
	wait_for "the client's status line" grep -q "\[$s\]" "$D/$s.raw"
	touch "$D/start"
	wait_for "the first part" test -e "$D/part"
	wait_for "the first part parsed" sh -c "'$VORN_BIN' capture-pane -p -t '$s' | grep -q frame-one"
	# Something drawn after the first part was read: once it has arrived,
	# so would the first part have.
	run_cmd set-option -t "$s" status-left "mark-$s"
	wait_for "the status line after the first part" grep -q "mark-$s" "$D/$s.raw"
	if grep -q "frame-one" "$D/$s.raw"; then
		fail "$s: the client received part of a synchronized frame"
	fi
	touch "$D/go"
	wait_for "the whole frame" grep -q "frame-three" "$D/$s.raw"
	touch "$D/stuck"
	wait_for "the frame never ended, after the time-out" grep -q "never-ended" "$D/$s.raw"
	touch "$D/stop"
	wait "$drv" || fail "$s: ptydrive: $(cat "$D/$s.screen")"
}

# Prints "ok" when the frame's three parts lie in one synchronized update
# (a terminal that announced it), or "plain" when the client's bytes hold
# no synchronized update at all.
check_frame() {
	python3 - "$1" <<'PY'
import sys
raw = open(sys.argv[1], 'rb').read()
begin, end = b'\033[?2026h', b'\033[?2026l'
one, three = raw.find(b'frame-one'), raw.find(b'frame-three')
if begin not in raw and end not in raw:
    print('plain')
    sys.exit(0)
start = raw.rfind(begin, 0, one)
stop = raw.find(end, one)
ok = 0 <= start < one and raw.find(b'frame-two') < three < stop and raw.find(begin, start + 1, stop) == -1
print('ok' if ok else 'split: %r' % raw[start:stop + 8])
PY
}

run_frame sa -S
[ "$(check_frame "$D/sa.raw")" = ok ] ||
	fail "sa: $(check_frame "$D/sa.raw")"
grep -q "frame-one" "$D/sa.screen" || fail "sa: $(cat "$D/sa.screen")"
grep -q "never-ended" "$D/sa.screen" || fail "sa: $(cat "$D/sa.screen")"

run_frame sb ""
[ "$(check_frame "$D/sb.raw")" = plain ] || fail "sb: $(check_frame "$D/sb.raw")"
grep -q "frame-three" "$D/sb.screen" || fail "sb: $(cat "$D/sb.screen")"
