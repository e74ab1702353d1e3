#!/usr/bin/env bash
# Session ticket keys rotating every few seconds (TLS 1.2 clients resuming
# by ticket with openssl s_client): a ticket resumes within its period and
# in the next one, where the client gets a new ticket under the key new
# tickets get then; two periods on it gets a full handshake while a ticket
# of the period before resumes; a section with a static ticketKeySecret
# keeps resuming its old ticket.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo

period=5
rot=$(free_port)
fixed=$(free_port)
quarvel_start "[rot]
accept = 127.0.0.1:$rot
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
ticketKeyRotation = $period
[fixed]
accept = 127.0.0.1:$fixed
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
ticketKeySecret = 00112233445566778899aabbccddeeff
ticketMacSecret = ffeeddccbbaa99887766554433221100
ticketKeyRotation = $period"

# resume PORT NAME IN [OUT]: a TLS 1.2 handshake offering the ticket saved
# in $TEST_DIR/IN (none: "-"), saving the session in OUT; prints "New" or
# "Reused".
resume() {
	local args=(-tls1_2 -connect "127.0.0.1:$1" -CAfile "$PKI/ca.crt")
	[ "$3" = - ] || args+=(-sess_in "$TEST_DIR/$3")
	[ -z "${4:-}" ] || args+=(-sess_out "$TEST_DIR/$4")
	openssl s_client "${args[@]}" </dev/null >"$TEST_DIR/$2.out" 2>&1 || true
	sed -n 's/^\(New\|Reused\), TLSv1.2.*/\1/p' "$TEST_DIR/$2.out"
}

# expect_resume WANT PORT NAME IN [OUT]
expect_resume() {
	local want=$1 got
	shift
	got=$(resume "$@")
	[ "$got" = "$want" ] || fail "$2 (ticket $3): '$got', wanted '$want'"
}

# key_name NAME: the name of the key (the ticket's first 16 bytes) of the
# ticket the client held at the end of handshake NAME.
key_name() {
	grep -A1 "TLS session ticket:" "$TEST_DIR/$1.out" | sed -n 's/^ *0000 - \([0-9a-f -]*\)  .*/\1/p'
}

# The keys change at multiples of the period on the clock; each step
# starts just after such a change, leaving a whole period for its
# handshakes.
next_period() {
	local now start
	start=$(( $(date +%s) / period ))
	while now=$(date +%s) && [ $((now / period)) -eq "$start" ]; do
		sleep 0.05
	done
}

next_period
expect_resume New "$rot" first - rot.0
expect_resume Reused "$rot" same-period rot.0
expect_resume New "$fixed" fixed-first - fixed.0
expect_no_text "$QUARVEL_LOG" "previous key"

next_period
expect_resume Reused "$rot" next-period rot.0
wait_log "Session ticket of the previous key: renewed"
expect_resume New "$rot" fresh - rot.1
[ -n "$(key_name first)" ] || fail "no ticket shown by the client"
[ "$(key_name next-period)" = "$(key_name fresh)" ] || fail "the ticket was not renewed with the current key"
[ "$(key_name next-period)" != "$(key_name first)" ] || fail "the key did not change"

next_period
expect_resume New "$rot" two-periods rot.0
wait_log "Session ticket key expired: full handshake"
expect_resume Reused "$rot" previous rot.1
expect_resume Reused "$fixed" fixed-later fixed.0

quarvel_terminate
expect_no_text "$QUARVEL_LOG" "INTERNAL ERROR"
pass
