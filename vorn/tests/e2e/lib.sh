# Shared set-up for vorn end-to-end tests. Source it first:
#
#   . "$(dirname "$0")/lib.sh"
#
# Each test gets its own temporary directory with a private HOME and
# VORN_TMPDIR (so its servers never meet another test's), runs in that
# directory (so -v logs land there), and on exit kills every process that
# carries its private VORN_TMPDIR (servers, clients, pane programs) plus
# anything recorded with record_pid.
#
# Environment: VORN_BIN (the vorn program, required), PTYDRIVE (the pty
# driver, needed by screen tests), E2E_KEEP=1 keeps the directory.
#
# Helpers:
#   run_cmd [-s STATUS] [-i INPUT-FILE] ARGS...  run "vorn ARGS", stdout in
#                                 $OUT, stderr in $ERR, fail unless the exit
#                                 status is STATUS (default 0)
#   expect_out TEXT / expect_err TEXT   exact content of $OUT / $ERR (a
#                                 trailing newline is added to a non-empty TEXT)
#   expect_out_contains TEXT / expect_err_contains TEXT
#   wait_for DESC CMD...          poll CMD until it succeeds (deadline
#                                 $E2E_DEADLINE seconds, default 10)
#   wait_until_gone PID           wait for a process to end
#   snapshot_file SOCKET          the session snapshot file of that server
#   wait_for_server [ARGS...]     wait until "vorn ARGS" reaches a server
#   start_server [ARGS...]        start "vorn ARGS -D" (stays up), pid in
#                                 $SERVER_PID, output in $TEST_DIR/server.out
#   server_pids / no_server       pids of this test's vorn servers / none runs
#   wire client|server ...        hand-made protocol messages (wire.py)
#   record_pid PID                kill PID at exit as well
#   fail MSG / skip MSG           end the test (skip uses status 77), dumping
#                                 logs on failure
#   screen ARGS...                run $PTYDRIVE ARGS (output in $OUT)
#   row FILE N                    row N (from 0) of a screen ptydrive printed
#   drive_screen NAME ARGS...     ptydrive -a -c ARGS, screen in $TEST_DIR/NAME
#   screen_crop FILE X Y W H      a rectangle of a screen with its attributes
#   screen_rows FILE N            the first N rows with attributes and cursor
#   compare_client NAME N         rows of NAME.client equal NAME.direct
#   expect_same_screen NAME       NAME.c (client) equals NAME.d (direct)
#   expect_row NAME N TEXT        row N of the screen in $TEST_DIR/NAME is TEXT
#   expect_rows NAME RE...        rows 0, 1 ... of that screen match the
#                                 regular expressions RE (whole rows)
#   attach SESSION N              ptydrive attached to SESSION, typing the
#                                 FIFOs keys1..keysN in turn (pid in $drv)
#   wait_attached_raw SESSION     the client's terminal is in raw mode
#   type_keys I KEYS              write KEYS (printf escapes) to FIFO keysI
#   wait_detached SESSION         ptydrive ended with the detach message
#   client_test_setup [LINE...]   start of a client test: needs PTYDRIVE,
#                                 a 30 s deadline, $CONF and the prefix $P
set -eu

if [ -z "${VORN_BIN:-}" ]; then
	echo "VORN_BIN is not set" >&2
	exit 1
fi
case "$VORN_BIN" in
/*) ;;
*) VORN_BIN="$PWD/$VORN_BIN" ;;
esac
if [ -n "${PTYDRIVE:-}" ]; then
	case "$PTYDRIVE" in
	/*) ;;
	*) PTYDRIVE="$PWD/$PTYDRIVE" ;;
	esac
fi

TEST_NAME=$(basename "$0" .sh)
# The directory of the test scripts (and of wire.py).
E2E_DIR=$(cd "$(dirname "$0")" && pwd)
TEST_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vorn-e2e-$TEST_NAME.XXXXXX")
E2E_DEADLINE=${E2E_DEADLINE:-10}
export HOME="$TEST_DIR/home"
export VORN_TMPDIR="$TEST_DIR/tmp"
mkdir -p "$HOME" "$VORN_TMPDIR"
unset VORN VISUAL EDITOR XDG_CONFIG_HOME
export TERM=xterm-256color
export SHELL=/bin/sh
export LC_ALL=C.UTF-8
# The default socket of this test.
SOCKET="$VORN_TMPDIR/vorn-$(id -u)/default"
OUT="$TEST_DIR/out"
ERR="$TEST_DIR/err"
: >"$OUT"
: >"$ERR"
E2E_PIDS=""
cd "$TEST_DIR"

# Processes whose environment holds this test's VORN_TMPDIR.
test_pids() {
	local p
	for p in /proc/[0-9]*; do
		p=${p#/proc/}
		[ "$p" = "$$" ] && continue
		if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null |
			grep -qxF "VORN_TMPDIR=$VORN_TMPDIR"; then
			echo "$p"
		fi
	done
}

server_pids() {
	local p
	for p in $(test_pids); do
		# The server names its thread "vorn: server".
		if grep -qx 'vorn: server' "/proc/$p/comm" 2>/dev/null; then
			echo "$p"
		fi
	done
}

# True when none of this test's servers is running.
no_server() {
	[ -z "$(server_pids)" ]
}

# Waits until a server answers on the socket the vorn arguments name
# (a socket file may be left over from an earlier server).
wait_for_server() {
	wait_for "a server ($*)" "$VORN_BIN" "$@" -N start-server
}

# Starts a foreground server (vorn ARGS -D) in the background, which stays
# up without clients; waits until it answers. Its pid is in $SERVER_PID.
start_server() {
	"$VORN_BIN" "$@" -D >>"$TEST_DIR/server.out" 2>&1 &
	SERVER_PID=$!
	record_pid "$SERVER_PID"
	wait_for_server "$@"
}

# Runs wire.py (hand-made messages); skips the test without python3.
wire() {
	command -v python3 >/dev/null || skip "python3 is not installed"
	python3 "$E2E_DIR/wire.py" "$@"
}

record_pid() {
	E2E_PIDS="$E2E_PIDS $1"
}

dump_logs() {
	local f
	echo "--- test directory $TEST_DIR" >&2
	for f in "$OUT" "$ERR" "$TEST_DIR/server.out" "$TEST_DIR"/*.log; do
		[ -s "$f" ] || continue
		echo "--- $(basename "$f") (last 40 lines)" >&2
		tail -n 40 "$f" >&2
	done
}

fail() {
	echo "FAIL: $TEST_NAME: $*" >&2
	dump_logs
	exit 1
}

skip() {
	echo "SKIP: $TEST_NAME: $*" >&2
	exit 77
}

e2e_cleanup() {
	local status=$? p pids deadline
	trap - EXIT
	pids="$E2E_PIDS $(test_pids)"
	for p in $pids; do
		kill -TERM "$p" 2>/dev/null || true
	done
	deadline=$(($(date +%s) + 5))
	for p in $pids; do
		while kill -0 "$p" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
			sleep 0.05
		done
		kill -KILL "$p" 2>/dev/null || true
	done
	if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
		echo "$TEST_NAME: failed with status $status" >&2
	fi
	cd /
	if [ "${E2E_KEEP:-0}" != 1 ]; then
		rm -rf "$TEST_DIR"
	fi
	exit "$status"
}
trap e2e_cleanup EXIT
trap 'exit 130' INT TERM

run_cmd() {
	local want=0 input=/dev/null status
	while [ $# -gt 0 ]; do
		case "$1" in
		-s) want=$2; shift 2 ;;
		-i) input=$2; shift 2 ;;
		--) shift; break ;;
		*) break ;;
		esac
	done
	status=0
	"$VORN_BIN" "$@" <"$input" >"$OUT" 2>"$ERR" || status=$?
	if [ "$status" -ne "$want" ]; then
		fail "vorn $*: exit status $status, wanted $want"
	fi
}

expect_file() { # file text
	local want=""
	if [ -n "$2" ]; then
		want=$(printf '%s\n' "$2"; echo x)
		want=${want%x}
	fi
	if [ "$(cat "$1"; echo x)" != "${want}x" ]; then
		echo "--- wanted:" >&2
		printf '%s' "$want" >&2
		fail "$(basename "$1") differs"
	fi
}

expect_out() { expect_file "$OUT" "$1"; }
expect_err() { expect_file "$ERR" "$1"; }
expect_out_contains() { grep -qF -- "$1" "$OUT" || fail "stdout lacks: $1"; }
expect_err_contains() { grep -qF -- "$1" "$ERR" || fail "stderr lacks: $1"; }

wait_for() {
	local desc=$1 deadline
	shift
	deadline=$(($(date +%s) + E2E_DEADLINE))
	until "$@" 2>/dev/null; do
		if [ "$(date +%s)" -ge "$deadline" ]; then
			fail "timed out waiting for $desc"
		fi
		sleep 0.05
	done
}

# client_test_setup [LINE...]: the start of a test that drives attached
# clients through ptydrive (skipped without it): a longer deadline, and
# CONF ($TEST_DIR/conf) with a short status-right, a short escape-time and
# no paste detection, then each LINE. P is the prefix key for drive_client.
client_test_setup() {
	[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
	E2E_DEADLINE=30
	CONF="$TEST_DIR/conf"
	printf '%s\n' "set -g status-right R" "set -g escape-time 10" \
		"set -g assume-paste-time 0" "$@" >"$CONF"
	P='\x02'
}

# The session snapshot file of the server on SOCKET (FNV-1a of the path,
# as the server names it).
snapshot_file() { # socket
	local h=-3750763034362895579 b
	for b in $(printf '%s' "$1" | od -An -tu1); do
		h=$(((h ^ b) * 1099511628211))
	done
	printf '%s/vorn/%s-%016x.snapshot\n' "${XDG_STATE_HOME:-$HOME/.local/state}" "${1##*/}" "$h"
}

wait_until_gone() {
	wait_for "process $1 to end" sh -c "! kill -0 $1"
}

# The rectangle of a ptydrive screen at column X, row Y of W by H, with
# its attribute runs cut to it and moved to 0,0, and the cursor.
screen_crop() { # file x y w h
	python3 - "$@" <<'PY'
import sys, unicodedata
path, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:])
lines = open(path, encoding='utf-8').read().split('\n')
rows = [l for l in lines if not l.startswith(('attr ', 'cursor'))]
def columns(text, x, w):
    out, col = '', 0
    for ch in text:
        cw = 2 if unicodedata.east_asian_width(ch) in 'WF' else 1
        if col >= x and col + cw <= x + w:
            out += ch
        col += cw
    return out.rstrip()
for r in range(y, y + h):
    print(columns(rows[r] if r < len(rows) else '', x, w))
for l in lines:
    if l.startswith('attr '):
        where, rest = l[5:].split(' ', 1)
        r, cols = where.split(',')
        a, b = map(int, cols.split('-'))
        r = int(r)
        a, b = max(a, x), min(b, x + w - 1)
        if y <= r < y + h and a <= b:
            print('attr %d,%d-%d %s' % (r - y, a - x, b - x, rest))
    elif l.startswith('cursor') and ',' in l:
        r, c = map(int, l.split()[1].split(','))
        print('cursor %d,%d' % (r - y, c - x))
PY
}

# The first ROWS rows of a ptydrive screen with their attributes, and the
# cursor.
screen_rows() { # file rows
	awk -v n="$2" 'NR <= n { print; next }
		/^cursor/ { print; next }
		/^attr / { split($2, a, ","); if (a[1] < n) print }' "$1"
}

# NAME.c (the client's) and NAME.d (the program's run directly) are the same.
expect_same_screen() { # name
	if ! diff -u "$TEST_DIR/$1.d" "$TEST_DIR/$1.c" >"$TEST_DIR/$1.diff"; then
		cat "$TEST_DIR/$1.diff" >&2
		fail "$1: the attached client does not show what the program shows"
	fi
}

# Compares the rows of NAME.client with NAME.direct.
compare_client() { # name rows
	screen_rows "$TEST_DIR/$1.client" "$2" >"$TEST_DIR/$1.c"
	screen_rows "$TEST_DIR/$1.direct" "$2" >"$TEST_DIR/$1.d"
	expect_same_screen "$1"
}

# Runs a ptydrive and keeps its screen; fails when an action timed out.
drive_screen() { # name ARGS...
	local name=$1
	shift
	"$PTYDRIVE" -t 30 -a -c "$@" >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}

screen() {
	[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
	local status=0
	"$PTYDRIVE" "$@" >"$OUT" 2>"$ERR" || status=$?
	return "$status"
}

row() { # file n
	awk -v n="$(($2 + 1))" 'NR == n { print; exit }' "$1"
}

expect_row() { # name n text
	local got
	got=$(row "$TEST_DIR/$1" "$2")
	[ "$got" = "$3" ] || fail "$1 row $2: got '$got', wanted '$3'"
}

expect_rows() { # name regex-of-row-0 regex-of-row-1 ...
	local name=$1 n=0 want
	shift
	for want in "$@"; do
		row "$TEST_DIR/$name" "$n" | grep -qx -- "$want" ||
			fail "$name row $n: got '$(row "$TEST_DIR/$name" "$n")', wanted /$want/"
		n=$((n + 1))
	done
}

# Waits until the client attached to session $1 has its terminal in raw
# mode (keys typed now go to the server one by one).
wait_attached_raw() {
	wait_for "a client on $1" sh -c "'$VORN_BIN' lsc -F '#{session_name}' | grep -qx '$1'"
	run_cmd lsc -F '#{client_tty}'
	client_tty=$(cat "$OUT")
	wait_for "raw mode on $client_tty" sh -c "stty -F '$client_tty' -a | grep -q -- -icanon"
}

# Starts ptydrive attached to session $1; it types the contents of the
# FIFOs $TEST_DIR/keys1, keys2 ... in turn as the test writes them.
attach() {
	local s=$1 n=$2 i args=()
	for i in $(seq 1 "$n"); do
		rm -f "$TEST_DIR/keys$i"
		mkfifo "$TEST_DIR/keys$i"
		args+=(-k "$TEST_DIR/keys$i")
	done
	"$PTYDRIVE" -t 30 -x "${args[@]}" -e -- "$VORN_BIN" attach -t "$s" \
		>"$TEST_DIR/attach.out" 2>&1 &
	drv=$!
	record_pid $drv
}
type_keys() { # fifo-number keys (printf escapes)
	# Keys within assume-paste-time (1 ms) of each other after one that
	# went to the pane count as pasted: from the third of such a burst on
	# they go straight to the pane, prefix or not (68-paste-keys.sh). The
	# previous batch has been handled when this runs, but the test can be
	# that quick: keep the batches apart.
	sleep 0.01
	printf "$2" >"$TEST_DIR/keys$1"
}
wait_detached() {
	wait $drv || fail "ptydrive: $(cat "$TEST_DIR/attach.out")"
	grep -q "\[detached (from session $1)\]" "$TEST_DIR/attach.out" ||
		fail "no detach message: $(cat "$TEST_DIR/attach.out")"
}

# Attaches a client (80x24, configuration $CONF) to session $2, runs the
# ptydrive actions given after it once the status line shows "[$2]", and
# keeps the final screen with its attributes in $TEST_DIR/$1.
drive_client() { # name session actions...
	local name=$1 s=$2
	shift 2
	"$PTYDRIVE" -t 20 -a -s 80x24 -w "[$s]" "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t "$s" >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}
