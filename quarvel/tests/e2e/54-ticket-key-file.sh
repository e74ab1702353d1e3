#!/usr/bin/env bash
# Two daemons sharing a ticket key file, as a fleet behind one load
# balancer: a session made on one resumes on the other (TLS 1.3 and 1.2
# tickets, openssl s_client -sess_out/-sess_in). A new key put first and
# both daemons reloaded: a ticket of the old key still resumes, on either,
# and is replaced by one named as the new key; once the old key is gone
# from the file the old ticket gets a full handshake and the renewed one
# resumes. A reload with a broken file keeps the running keys; -check names
# the line; ticketKeySecret beside the file is refused.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

key1=$(openssl rand 80 | base64 -w 0)
key2=$(openssl rand 80 | base64 -w 0)
keys=$TEST_DIR/ticket.keys
printf '# fleet ticket keys\n\n%s\n' "$key1" >"$keys"
chmod 600 "$keys"

# name_of KEY: the key's name (its first 16 bytes) as s_client prints it.
name_of() {
	printf '%s' "$1" | base64 -d | head -c 16 | od -An -tx1 | tr -s ' \n' ' ' |
		sed 's/^ //; s/ $//; s/ /-/8'
}

# daemon NAME PORT: a daemon serving PORT with its own configuration, log
# and reload status, the key file shared; its pid in pid_NAME.
daemon() {
	QUARVEL_CONF=$TEST_DIR/$1.conf QUARVEL_LOG=$TEST_DIR/$1.log quarvel_start "reloadStatus = $TEST_DIR/$1.status
[fleet]
accept = 127.0.0.1:$2
cert = $PKI/server-ec.pem
exec = /bin/echo
execArgs = echo FLEET
ticketKeyFile = $keys"
	printf -v "pid_$1" '%s' "$QUARVEL_PID"
}
port_a=$(free_port)
daemon a "$port_a"
port_b=$(free_port)
daemon b "$port_b"

# hello NAME PORT VERSION IN OUT: one connection offering the session
# saved in IN ("-": none), saving it in OUT; prints the back end's word and
# "Reused" when the session was resumed.
hello() {
	local args=(-"$3" -connect "127.0.0.1:$2" -CAfile "$PKI/ca.crt" -ign_eof -sess_out "$TEST_DIR/$5")
	[ "$4" = - ] || args+=(-sess_in "$TEST_DIR/$4")
	timeout 20 openssl s_client "${args[@]}" </dev/null >"$TEST_DIR/$1.out" 2>"$TEST_DIR/$1.err" || true
	grep -oE '^FLEET$|Reused,' "$TEST_DIR/$1.out" | tr -d , | sort | tr '\n' ' '
}

# saved FILE OTHER: FILE when the client saved a session there, else OTHER.
saved() {
	if [ -s "$TEST_DIR/$1" ]; then echo "$1"; else echo "$2"; fi
}

# ticket_name NAME: the name of the key of the ticket the client held at
# the end of handshake NAME (the ticket's first 16 bytes).
ticket_name() {
	grep -A1 "TLS session ticket:" "$TEST_DIR/$1.out" | tail -1 |
		sed -n 's/^ *0000 - \(.\{47\}\).*/\1/p'
}

# reload NAME N: SIGHUP to daemon NAME, waiting for its Nth reload's outcome.
reload() {
	local pid_var=pid_$1
	kill -HUP "${!pid_var}"
	reload_status_wait "$TEST_DIR/$1.status" "$2"
}

name1=$(name_of "$key1")
name2=$(name_of "$key2")
for v in tls1_3 tls1_2; do
	expect_hello "$v-a0" "FLEET " "$port_a" "$v" - "$v.a0"
	[ "$(ticket_name "$v-a0")" = "$name1" ] || fail "$v: ticket not named as the file's key: $(ticket_name "$v-a0")"
	expect_hello "$v-b0" "FLEET Reused " "$port_b" "$v" "$v.a0" "$v.b0"
	# A TLS 1.2 ticket of the first key is not replaced: b had nothing new
	# for the client to save.
	expect_hello "$v-a1" "FLEET Reused " "$port_a" "$v" "$(saved "$v.b0" "$v.a0")" "$v.a1"
done

printf '%s\n%s\n' "$key2" "$key1" >"$keys"
[ "$(reload a 1)" = "1 ok" ] || fail "reload of a failed"
[ "$(reload b 1)" = "1 ok" ] || fail "reload of b failed"
for v in tls1_3 tls1_2; do
	expect_hello "$v-b1" "FLEET Reused " "$port_b" "$v" "$v.a0" "$v.b1"
	[ "$(ticket_name "$v-b1")" = "$name2" ] || fail "$v: old ticket not renewed under the new first key"
	expect_hello "$v-a2" "FLEET Reused " "$port_a" "$v" "$v.a0" "$v.a2"
	[ "$(ticket_name "$v-a2")" = "$name2" ] || fail "$v: old ticket not renewed on a"
done
wait_log "Session ticket of a key other than the key file's first: renewed" "$TEST_DIR/b.log"

printf '%s\n' "$key2" >"$keys"
[ "$(reload a 2)" = "2 ok" ] || fail "second reload of a failed"
for v in tls1_3 tls1_2; do
	expect_hello "$v-a3" "FLEET " "$port_a" "$v" "$v.a0" "$v.a3"
	# s_client saves no renewed TLS 1.2 ticket (its session was reused):
	# there a new ticket of the new key stands in for it.
	expect_hello "$v-a4" "FLEET Reused " "$port_a" "$v" "$(saved "$v.b1" "$v.a3")" "$v.a4"
done

# A broken file fails the reload; the running keys stay.
printf '%s\n%s\n' "$key2" "${key1%?}" >"$keys"
[ "$(reload a 3)" = "3 failed" ] || fail "a reload with a broken key file succeeded"
expect_text "$TEST_DIR/a.log" "line 2: not an 80-byte key in base64"
expect_hello "tls1_3-a5" "FLEET Reused " "$port_a" tls1_3 tls1_3.b1 tls1_3.a5

# -check: the broken line, a name given twice, ticketKeySecret beside it.
check() {
	printf '[c]\naccept = 127.0.0.1:%s\ncert = %s\nconnect = 127.0.0.1:1\n%s\n' "$(free_port)" \
		"$PKI/server-ec.pem" "$1" >"$TEST_DIR/check.conf"
	"$QUARVEL_BIN" -check "$TEST_DIR/check.conf" >"$TEST_DIR/check.out" 2>&1 && fail "-check passed: $1"
	expect_text "$TEST_DIR/check.out" "$2"
}
check "ticketKeyFile = $keys" "ticketKeyFile $keys: line 2: not an 80-byte key in base64"
printf '%s\n%s\n' "$key2" "$key2" >"$keys"
check "ticketKeyFile = $keys" "line 2: the key name (its first 16 bytes) is used by an earlier key"
printf '%s\n' "$key2" >"$keys"
check "ticketKeyFile = $keys
ticketKeySecret = 00112233445566778899aabbccddeeff
ticketMacSecret = ffeeddccbbaa99887766554433221100" '"ticketKeyFile" and "ticketKeySecret" cannot be used together'
pass
