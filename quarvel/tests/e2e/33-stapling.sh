#!/usr/bin/env bash
# OCSP stapling outside the handshake. A server section whose certificate
# names a responder that accepts and never answers: openssl s_client
# -status completes its handshakes (without a staple) while the background
# fetch gives up after TIMEOUTocsp and retries later. A section whose
# responder is `openssl ocsp`: the response is fetched at start, stapled,
# and verified by a client section that checks it. Without CAfile the
# section says once at start that it cannot staple.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
start_echo

# Two PKIs: one whose certificates name a silent responder, one whose
# certificates name a working one.
silent=$(free_port) inter_silent=$(free_port)
start_bg silent python3 "$E2E_DIR/netpeer.py" hold "$silent"
wait_listen "$silent" "$BG_PID"
"$FIXTURES_DIR/mkocsp.sh" "$TEST_DIR/silent" "$silent" "$inter_silent" >"$TEST_DIR/mkocsp.log" 2>&1 ||
	fail "mkocsp.sh failed"
leaf_ocsp=$(free_port) inter_ocsp=$(free_port)
PKI=$TEST_DIR/pki
"$FIXTURES_DIR/mkocsp.sh" "$PKI" "$leaf_ocsp" "$inter_ocsp" >>"$TEST_DIR/mkocsp.log" 2>&1 ||
	fail "mkocsp.sh failed"
start_bg ocsp-leaf openssl ocsp -index "$PKI/inter-index.txt" -port "$leaf_ocsp" \
	-rsigner "$PKI/inter.crt" -rkey "$PKI/inter.key" -CA "$PKI/inter.crt" -nmin 10
wait_listen "$leaf_ocsp" "$BG_PID"

stalled=$(free_port) stapled=$(free_port) checker=$(free_port) untrusted=$(free_port)
quarvel_start "[stalled]
accept = 127.0.0.1:$stalled
connect = 127.0.0.1:$echo_port
cert = $TEST_DIR/silent/good-chain.crt
key = $TEST_DIR/silent/good.key
CAfile = $TEST_DIR/silent/root.crt
TIMEOUTocsp = 2
[stapled]
accept = 127.0.0.1:$stapled
connect = 127.0.0.1:$echo_port
cert = $PKI/good-chain.crt
key = $PKI/good.key
CAfile = $PKI/root.crt
[checker]
client = yes
accept = 127.0.0.1:$checker
connect = 127.0.0.1:$stapled
verifyChain = yes
CAfile = $PKI/root.crt
checkHost = localhost
OCSP = http://127.0.0.1:$silent/
TIMEOUTocsp = 2
[untrusted]
accept = 127.0.0.1:$untrusted
connect = 127.0.0.1:$echo_port
cert = $PKI/good-chain.crt
key = $PKI/good.key"

# Handshakes asking for a staple complete while the fetch hangs; a bound far
# below TIMEOUTbusy (300 s), in which a handshake waiting for the responder
# could not finish.
for i in 1 2 3; do
	echo | timeout 20 openssl s_client -status -connect "127.0.0.1:$stalled" \
		-CAfile "$TEST_DIR/silent/root.crt" >"$TEST_DIR/out" 2>&1 ||
		fail "s_client -status against the silent responder's section failed"
	expect_text "$TEST_DIR/out" "OCSP response: no response sent"
	expect_text "$TEST_DIR/out" "Verify return code: 0 (ok)"
done
wait_log "OCSP: s_poll_wait: TIMEOUTocsp exceeded"
wait_log "OCSP stapling: no response for service [stalled], certificate $TEST_DIR/silent/good-chain.crt from its responders, retrying in 30 s"
grep -q "LOG5\[[^]]*\]: OCSP stapling: no response for service \[stalled\]" "$QUARVEL_LOG" ||
	fail "a failed fetch is not logged at notice level"
[ "$(grep -c "OCSP: Connecting the AIA responder \"http://127.0.0.1:$silent/\"" "$QUARVEL_LOG")" = 1 ] ||
	fail "the handshakes asked the responder themselves"

# The working responder's response is fetched, stapled and verified.
wait_log "OCSP stapling: response for service [stapled], certificate $PKI/good-chain.crt fetched"
echo | openssl s_client -status -connect "127.0.0.1:$stapled" -CAfile "$PKI/root.crt" \
	>"$TEST_DIR/out" 2>&1 || fail "s_client -status against the stapling section failed"
expect_text "$TEST_DIR/out" "OCSP Response Status: successful"
expect_text "$TEST_DIR/out" "Cert Status: good"
# The checker has only the silent responder besides the staple: the staple
# must verify for the connection to go through.
[ "$(python3 "$E2E_DIR/netpeer.py" send "$checker" 'stapled')" = "stapled" ] ||
	fail "no data through the section checking the staple"
wait_log "OCSP: OCSP stapling response received"
wait_log "OCSP: Accepted (good)"

# Without CAfile: said once, at start; handshakes go on without a staple.
[ "$(grep -c "Service \[untrusted\]: OCSP stapling needs CAfile or CApath" "$QUARVEL_LOG")" = 1 ] ||
	fail "the missing CAfile is not reported once"
for i in 1 2; do
	echo | openssl s_client -status -connect "127.0.0.1:$untrusted" >"$TEST_DIR/out" 2>&1 ||
		fail "s_client against the section without CAfile failed"
	expect_text "$TEST_DIR/out" "OCSP response: no response sent"
done
[ "$(grep -c "Service \[untrusted\]: OCSP stapling needs CAfile or CApath" "$QUARVEL_LOG")" = 1 ] ||
	fail "the missing CAfile is reported again"
expect_no_text "$QUARVEL_LOG" "OCSP_basic_verify"
pass
