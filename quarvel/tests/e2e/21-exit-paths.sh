#!/usr/bin/env bash
# Every way a connection ends takes the same way out: a normal close, an
# error (nothing to connect to), the idle, busy and close time-outs, a client
# that stalls in its handshake, an OCSP responder that never answers, a
# connection that lives through a reload. After rounds of all of them the
# daemon holds as many descriptors and tracked blocks as after the second
# round, and every connection logged its closing line. Then connections
# waiting in each of those places are ended by termination, and each still
# logs its closing line.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

start_peer hold hold
start_echo
start_peer closer closer
# An OCSP responder that accepts and never answers.
start_peer mute hold mute
# The TLS server the OCSP-checking client section talks to.
tls_peer=$(free_port)
start_bg s_server openssl s_server -quiet -rev -accept "$tls_peer" -cert "$PKI/server-ec.crt" \
	-key "$PKI/server-ec.key"
wait_listen "$tls_peer" "$BG_PID"
refused=$(free_port) # nothing listens there

# busy and ocsp wait BUSY seconds; the first rounds end them by time-out,
# the last by termination.
sections() { # BUSY
	# One cached session: a new one takes the place of the last.
	cat <<CONF
TIMEOUTdrain = 0
sessionCacheSize = 1
[plain]
accept = 127.0.0.1:$plain
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
[refused]
accept = 127.0.0.1:$refused_front
connect = 127.0.0.1:$refused
cert = $PKI/server-ec.pem
[idle]
accept = 127.0.0.1:$idle
connect = 127.0.0.1:$hold
cert = $PKI/server-ec.pem
TIMEOUTidle = $1
[closing]
accept = 127.0.0.1:$closing
connect = 127.0.0.1:$closer
cert = $PKI/server-ec.pem
TIMEOUTclose = $1
[busy]
accept = 127.0.0.1:$busy
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
TIMEOUTbusy = $1
[ocsp]
client = yes
accept = 127.0.0.1:$ocsp
connect = 127.0.0.1:$tls_peer
verifyChain = yes
CAfile = $PKI/ca.crt
OCSP = http://127.0.0.1:$mute/
TIMEOUTocsp = $1
CONF
}
plain=$(free_port) refused_front=$(free_port) idle=$(free_port) closing=$(free_port)
busy=$(free_port) ocsp=$(free_port)
quarvel_start "$(sections 1)"

closings() { grep -c "Connection \(closed\|reset\)" "$QUARVEL_LOG" || true; }
# One connection through each exit path; waits until each has ended.
round() {
	local before
	before=$(closings)
	# the client's input ends (and it sends close_notify) once the echo is back
	rm -f "$TEST_DIR/plain.out"
	(echo hello; for _ in $(seq 100); do grep -qx hello "$TEST_DIR/plain.out" 2>/dev/null && break; sleep 0.1; done) |
		timeout 10 openssl s_client -connect "127.0.0.1:$plain" -quiet -no_ign_eof \
		>"$TEST_DIR/plain.out" 2>/dev/null || true
	expect_line "$TEST_DIR/plain.out" hello
	timeout 10 openssl s_client -connect "127.0.0.1:$refused_front" -quiet -no_ign_eof \
		</dev/null >/dev/null 2>&1 || true
	# The clients outlive the daemon's time-outs by far, also when a busy
	# machine is slow to start them.
	timeout 20 python3 "$E2E_DIR/netpeer.py" tlsstall "$idle" >/dev/null 2>&1 &
	# the backend closes at once; the client never answers close_notify
	timeout 20 python3 "$E2E_DIR/netpeer.py" tlsstall "$closing" >/dev/null 2>&1 &
	# a client that connects and never starts its handshake
	timeout 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$busy; sleep 20" >/dev/null 2>&1 &
	timeout 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$ocsp; sleep 20" >/dev/null 2>&1 &
	local deadline=$(( $(date +%s) + 30 ))
	until [ "$(closings)" -ge $((before + 6)) ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "only $(( $(closings) - before )) of 6 connections ended"
		sleep 0.1
	done
	wait_quiet
}
# Waits until no connection is left, then a little for parked threads.
wait_quiet() {
	local deadline=$(( $(date +%s) + 30 ))
	until tail -n 50 "$QUARVEL_LOG" | grep -q "finished (0 left)" &&
		[ "$(active)" = 0 ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "connections never ended"
		sleep 0.2
	done
}
# listing: asks the daemon for its connection listing (SIGUSR2) and prints
# the log lines it wrote for it.
listing() {
	local mark
	mark=$(wc -l <"$QUARVEL_LOG")
	kill -USR2 "$QUARVEL_PID"
	local deadline=$(( $(date +%s) + 10 ))
	until tail -n +"$mark" "$QUARVEL_LOG" | grep -q "Tracked memory:"; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "no connection listing"
		sleep 0.05
	done
	tail -n +"$mark" "$QUARVEL_LOG"
}
# Active connections as the daemon lists them.
active() {
	listing | sed -n 's/.*Listed \([0-9]*\) active connection.*/\1/p' | tail -n 1
}
# The daemon's descriptors and tracked blocks, once settled.
footprint() {
	sleep 1.5
	local blocks
	blocks=$(listing | sed -n 's/.*Tracked memory: \([0-9]*\) block.*/\1/p' | tail -n 1)
	echo "fds=$(ls /proc/"$QUARVEL_PID"/fd | wc -l) blocks=$blocks"
}
# reload: SIGHUP, then a moment for the new set to be deployed.
reload() {
	local n
	n=$(grep -c "Processing SIGNAL_RELOAD_CONFIG" "$QUARVEL_LOG" || true)
	kill -HUP "$QUARVEL_PID"
	until [ "$(grep -c "Processing SIGNAL_RELOAD_CONFIG" "$QUARVEL_LOG")" -gt "$n" ]; do
		sleep 0.05
	done
	sleep 0.5
}

# The first and the third round go through a reload too.
round_with_reload() {
	round
	if [ "$1" = 1 ] || [ "$1" = 3 ]; then
		timeout 5 python3 "$E2E_DIR/netpeer.py" tlsstall "$idle" >/dev/null 2>&1 &
		stall=$!
		reload
		wait "$stall" 2>/dev/null || true
		wait_quiet
	fi
}
# Threads of ended connections stay parked for the next ones, with the
# blocks they own. A burst first makes more of them than a round ever runs
# at once, so that the footprints compared do not depend on how a round's
# connections happen to overlap on a busy machine.
burst=$(closings)
for i in $(seq 12); do
	timeout 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$busy; sleep 20" >/dev/null 2>&1 &
done
deadline=$(( $(date +%s) + 30 ))
until [ "$(closings)" -ge $((burst + 12)) ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "the burst of 12 connections never ended"
	sleep 0.1
done
wait_quiet
# A reload empties the session caches; each round after one fills them
# again, so the footprints compared are taken after rounds without one.
round_with_reload 1
round_with_reload 2
first=$(footprint)
round_with_reload 3
round_with_reload 4
after=$(footprint)
[ "$first" = "$after" ] || fail "after the second round $first, after the fourth $after"

# Each exit path logged its own line.
for text in "No more addresses to connect" "TIMEOUTidle exceeded" "TIMEOUTclose exceeded" \
	"ssl_start: s_poll_wait: TIMEOUTbusy exceeded" "OCSP: s_poll_wait: TIMEOUTocsp exceeded"; do
	grep -qF -- "$text" "$QUARVEL_LOG" || fail "no '$text' in the log"
done
# Every accepted connection logged its closing line.
accepted=$(grep -c "accepted connection" "$QUARVEL_LOG" || true)
[ "$accepted" = "$(closings)" ] || fail "$accepted accepted, $(closings) closing lines"

# Termination while connections wait in a handshake, an OCSP check, the
# transfer loop and the close time-out.
sed -i 's/^\(TIMEOUT[a-z]* = \)1$/\160/' "$TEST_DIR/quarvel.conf"
reload
before=$(closings)
ocsp_before=$(grep -c "OCSP: Connecting" "$QUARVEL_LOG" || true)
timeout 30 python3 "$E2E_DIR/netpeer.py" tlsstall "$idle" >/dev/null 2>&1 &
timeout 30 python3 "$E2E_DIR/netpeer.py" tlsstall "$closing" >/dev/null 2>&1 &
timeout 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$busy; sleep 30" 2>/dev/null &
timeout 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$ocsp; sleep 30" 2>/dev/null &
deadline=$(( $(date +%s) + 20 ))
until [ "$(grep -c "accepted connection" "$QUARVEL_LOG")" -ge $((accepted + 4)) ] &&
	[ "$(grep -c "OCSP: Connecting" "$QUARVEL_LOG")" -gt "$ocsp_before" ] ||
	[ "$(date +%s)" -ge "$deadline" ]; do
	sleep 0.1
done
sleep 1
kill -TERM "$QUARVEL_PID"
wait "$QUARVEL_PID" 2>/dev/null || true
ended=$(( $(closings) - before ))
[ "$ended" = 4 ] || fail "termination logged $ended closing lines for 4 waiting connections"
pass
