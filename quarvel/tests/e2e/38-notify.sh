#!/usr/bin/env bash
# Readiness notification as a service manager sees it: a datagram socket
# named by NOTIFY_SOCKET gets READY=1 once the services listen, RELOADING=1
# and READY=1 with the outcome around each reload (a failed one too), and
# STOPPING=1 on SIGTERM.
. "$(dirname "$0")/lib.sh"
make_pki
start_echo

# The manager's end: each datagram on a line of notify.log, newlines as
# spaces.
sock=$TEST_DIR/notify.sock
start_bg notify python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
while True:
    print(s.recv(4096).decode().replace("\n", " "), flush=True)
' "$sock"
deadline=$(( $(date +%s) + 10 ))
until [ -S "$sock" ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "no notification socket"
	sleep 0.05
done
notes=$TEST_DIR/notify.log

# expect_note N TEXT: the Nth notification is TEXT (waits for it).
expect_note() {
	local deadline=$(( $(date +%s) + 20 ))
	until [ "$(wc -l <"$notes")" -ge "$1" ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "no notification $1 (have: $(cat "$notes"))"
		sleep 0.05
	done
	local got
	got=$(sed -n "$1p" "$notes")
	[ "$got" = "$2" ] || fail "notification $1: '$got', expected '$2'"
}

tls=$(free_port)
export NOTIFY_SOCKET=$sock
quarvel_start "[tls]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem"
unset NOTIFY_SOCKET
expect_note 1 "READY=1 STATUS=Accepting connections"

kill -HUP "$QUARVEL_PID"
expect_note 3 "READY=1 STATUS=Configuration successful"
sed -n 2p "$notes" | grep -qx 'RELOADING=1 MONOTONIC_USEC=[0-9]*' ||
	fail "no reloading notification: $(sed -n 2p "$notes")"

# A reload that cannot bind still ends with READY=1, naming the failure.
busy=$(free_port)
start_bg holder python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(600)
' "$busy"
wait_listen "$busy" "$BG_PID"
printf '[more]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s\n' \
	"$busy" "$echo_port" "$PKI/server-ec.pem" >>"$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
expect_note 5 "READY=1 STATUS=Failed to reload the configuration file"
sed -n 4p "$notes" | grep -q '^RELOADING=1 ' || fail "no reloading notification: $(sed -n 4p "$notes")"

quarvel_terminate
expect_note 6 "STOPPING=1"
pass
