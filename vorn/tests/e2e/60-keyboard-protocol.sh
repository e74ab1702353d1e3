#!/usr/bin/env bash
# The progressive keyboard protocol on both sides: a client whose terminal
# speaks it (the driver answers CSI ? u and keeps the flags pushed) has the
# protocol pushed at attach and popped at detach, and the keys it reports
# reach a pane program that pushed flags 1 as distinct reports, one that
# never asked as they always did; C-i is a key of its own for bindings
# (doing what Tab does where it has none). A
# terminal that does not answer gets modifyOtherKeys as before, and a
# program asking for those (level 2) gets C-i in the CSI u form.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
command -v python3 >/dev/null || skip "python3 is not installed"
E2E_DEADLINE=60
D="$TEST_DIR"

# A pane program that pushes flags 1, one that asks for nothing and one
# that asks for modifyOtherKeys level 2; each records the bytes it reads.
run_cmd new -d -s pushed "printf '\\033[>1u'; exec python3 '$E2E_DIR/keyecho.py' '$D/pushed'"
run_cmd new -d -s plain "python3 '$E2E_DIR/keyecho.py' '$D/plain'"
run_cmd new -d -s mok "printf '\\033[>4;2m'; exec python3 '$E2E_DIR/keyecho.py' '$D/mok'"
for s in pushed plain mok; do
	wait_for "the $s program" test -s "$D/$s.ready"
done
run_cmd set -g extended-keys on

# Attaches ptydrive (with the options given) to session $1; once the status
# line is drawn (the terminal's answers are in by then) it types the FIFOs
# $D/keys1 ... $D/keys$2 in turn; what it receives goes to $D/$1.raw.
attach_with() { # session fifos ptydrive-options...
	local s=$1 n=$2 i args=()
	shift 2
	for i in $(seq 1 "$n"); do
		rm -f "$D/keys$i"
		mkfifo "$D/keys$i"
		args+=(-k "$D/keys$i")
	done
	"$PTYDRIVE" -t 30 "$@" -o "$D/$s.raw" -w "[$s]" "${args[@]}" -e -- \
		"$VORN_BIN" attach -t "$s" >"$D/$s.out" 2>&1 &
	drv=$!
	record_pid $drv
	wait_attached_raw "$s"
	wait_for "the client's status line" grep -q "\[$s\]" "$D/$s.raw"
}
# Waits for the client of session $1 to detach.
detached() {
	wait $drv || fail "ptydrive: $(cat "$D/$1.out")"
	grep -q "\[detached (from session $1)\]" "$D/$1.out" ||
		fail "no detach message: $(cat "$D/$1.out")"
}
# Waits until the program of session $1 has read exactly the bytes $2 (hex).
expect_bytes() {
	wait_for "$1 to read $2" sh -c "[ \"\$(cat '$D/$1' 2>/dev/null)\" = '$2' ]"
}

# C-i, Tab, C-S-x (with its shifted key) and Escape as the terminal reports
# them, typed apart so that they are not taken for a paste.
protocol_keys=('\033[105;5u' '\t' '\033[120:88;6u' '\033[27u')

attach_with pushed 5 -P
for i in 0 1 2 3; do
	type_keys $((i + 1)) "${protocol_keys[$i]}"
done
# C-i 1b5b3130353b3575, Tab 09, C-S-x 1b5b3132303b3675, Escape 1b5b323775.
expect_bytes pushed 1b5b3130353b3575091b5b3132303b36751b5b323775
type_keys 5 '\002d'
detached pushed
grep -qx "keyboard pushed=1 depth=0 flags=0" "$D/pushed.out" ||
	fail "the flags were not popped at detach: $(cat "$D/pushed.out")"

# The program that never asked gets Tab for C-i, nothing for C-S-x (as
# without the protocol) and ESC for Escape.
attach_with plain 5 -P
for i in 0 1 2 3; do
	type_keys $((i + 1)) "${protocol_keys[$i]}"
done
expect_bytes plain 09091b
type_keys 5 '\002d'
detached plain

# A binding on C-i fires; Tab still reaches the pane.
: >"$D/plain"
run_cmd bind -n C-i run-shell "echo fired >>'$D/fired'"
attach_with plain 3 -P
type_keys 1 '\033[105;5u'
wait_for "the C-i binding" test -s "$D/fired"
type_keys 2 '\t'
expect_bytes plain 09
[ "$(cat "$D/fired")" = fired ] || fail "the binding fired again: $(cat "$D/fired")"
type_keys 3 '\002d'
detached plain

# Without a binding of its own, C-i does what Tab is bound to.
run_cmd unbind -n C-i
run_cmd bind -n Tab run-shell "echo tab >>'$D/tab'"
attach_with plain 2 -P
type_keys 1 '\033[105;5u'
wait_for "the Tab binding by C-i" test -s "$D/tab"
type_keys 2 '\002d'
detached plain
run_cmd unbind -n Tab

# A terminal that does not answer gets modifyOtherKeys (where its features
# have them); xterm's report of
# C-i is C-i too, which reaches a program asking for level 2 as CSI u.
run_cmd set -as terminal-features ',xterm*:extkeys'
attach_with mok 3
type_keys 1 '\033[27;5;105~'
type_keys 2 '\t'
expect_bytes mok 1b5b3130353b357509
type_keys 3 '\002d'
detached mok
grep -q $'\033\\[>4;1m' "$D/mok.raw" || fail "modifyOtherKeys not asked for"
grep -q $'\033\\[>5u' "$D/mok.raw" && fail "the protocol pushed to a terminal without it"
exit 0
