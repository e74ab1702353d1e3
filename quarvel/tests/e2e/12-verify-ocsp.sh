#!/usr/bin/env bash
# Peer verification against openssl s_server peers with a root, an
# intermediate and leaf certificates made here, and two `openssl ocsp`
# responders named in the certificates: a good certificate is accepted, a
# revoked one is rejected by CRL (file and directory) and by OCSP, unknown
# status follows OCSPrequire, a host name mismatch and an https responder are
# refused, verifyPeer trusts only locally installed certificates; a server
# section staples its OCSP response (seen by s_client -status) and a client
# section checks the stapled response; a server section with redirect
# targets sends clients without a trusted certificate elsewhere. The metrics
# endpoint counts each refusal under its reason, OCSP or verification.
. "$(dirname "$0")/lib.sh"
trap '' PIPE

leaf_ocsp=$(free_port)
inter_ocsp=$(free_port)
PKI=$TEST_DIR/pki
"$FIXTURES_DIR/mkocsp.sh" "$PKI" "$leaf_ocsp" "$inter_ocsp" >"$TEST_DIR/mkocsp.log" 2>&1 ||
	fail "mkocsp.sh failed"

start_bg ocsp-leaf openssl ocsp -index "$PKI/inter-index.txt" -port "$leaf_ocsp" \
	-rsigner "$PKI/inter.crt" -rkey "$PKI/inter.key" -CA "$PKI/inter.crt" -nmin 10
wait_listen "$leaf_ocsp" "$BG_PID"
start_bg ocsp-inter openssl ocsp -index "$PKI/root-index.txt" -port "$inter_ocsp" \
	-rsigner "$PKI/root.crt" -rkey "$PKI/root.key" -CA "$PKI/root.crt" -nmin 10
wait_listen "$inter_ocsp" "$BG_PID"

# s_server NAME: a reversing TLS server with NAME's certificate and the
# intermediate; its port is in $S_PORT.
s_server() {
	S_PORT=$(free_port)
	local chain=()
	[ "$1" = self ] || chain=(-cert_chain "$PKI/inter.crt")
	start_bg "s_$1" openssl s_server -rev -accept "$S_PORT" -cert "$PKI/$1.crt" \
		-key "$PKI/$1.key" "${chain[@]}"
	wait_listen "$S_PORT" "$BG_PID"
}
s_server good; s_good=$S_PORT
s_server revoked; s_revoked=$S_PORT
s_server unknown; s_unknown=$S_PORT
s_server https; s_https=$S_PORT
s_server self; s_self=$S_PORT
start_echo
# web NAME: an HTTP server whose index.txt says NAME; its port in $WEB_PORT.
web() {
	mkdir -p "$TEST_DIR/$1"
	echo "$1" >"$TEST_DIR/$1/index.txt"
	WEB_PORT=$(free_port)
	start_bg "$1" python3 -m http.server --bind 127.0.0.1 --directory "$TEST_DIR/$1" "$WEB_PORT"
	wait_listen "$WEB_PORT" "$BG_PID"
}
web direct; direct=$WEB_PORT
web redirected; redirected=$WEB_PORT

declare -A port
conf=""
# section NAME CONNECT-PORT LINES...: a client section on a fresh port.
section() {
	local name=$1 target=$2
	shift 2
	port[$name]=$(free_port)
	conf+="[$name]
client = yes
accept = 127.0.0.1:${port[$name]}
connect = 127.0.0.1:$target
$(printf '%s\n' "$@")
"
}
chain=(verifyChain=yes "CAfile = $PKI/root.crt" "checkHost = localhost")
section good-aia "$s_good" "${chain[@]}" "OCSPaia = yes"
section revoked-aia "$s_revoked" "${chain[@]}" "OCSPaia = yes"
section configured "$s_good" "${chain[@]}" "OCSP = http://127.0.0.1:$leaf_ocsp/" "OCSPnonce = yes"
section revoked-configured "$s_revoked" "${chain[@]}" "OCSP = http://127.0.0.1:$leaf_ocsp/"
section unknown-require "$s_unknown" "${chain[@]}" "OCSPaia = yes"
section unknown-lenient "$s_unknown" "${chain[@]}" "OCSPaia = yes" "OCSPrequire = no"
section https-aia "$s_https" "${chain[@]}" "OCSPaia = yes"
section crl-file "$s_revoked" "${chain[@]}" "CRLfile = $PKI/inter.crl"
section crl-dir-good "$s_good" "${chain[@]}" "CRLpath = $PKI/crl"
section crl-dir-revoked "$s_revoked" "${chain[@]}" "CRLpath = $PKI/crl"
section bad-host "$s_good" verifyChain=yes "CAfile = $PKI/root.crt" "checkHost = other.example"
section peer-local "$s_self" verifyPeer=yes "CAfile = $PKI/self.crt"
section peer-missing "$s_good" verifyPeer=yes "CAfile = $PKI/inter.crt"
staple=$(free_port)
section via-staple "$staple" "${chain[@]}"
conf+="[staple]
accept = 127.0.0.1:$staple
connect = 127.0.0.1:$echo_port
cert = $PKI/good-chain.crt
key = $PKI/good.key
CAfile = $PKI/root.crt
"
redir=$(free_port)
conf+="[redirect]
accept = 127.0.0.1:$redir
connect = 127.0.0.1:$direct
redirect = 127.0.0.1:$redirected
cert = $PKI/good-chain.crt
key = $PKI/good.key
verifyChain = yes
CAfile = $PKI/root.crt
"
metrics=$(free_port)
quarvel_start "metrics = 127.0.0.1:$metrics
$conf"

# through NAME TEXT: sends TEXT through section NAME; prints the answer.
through() {
	python3 "$E2E_DIR/netpeer.py" send "${port[$1]}" "$2" 2>/dev/null || true
}
# accepted NAME: a line goes through NAME and comes back reversed.
accepted() {
	[ "$(through "$1" $'abc\n')" = "cba" ] || fail "section $1 did not pass data"
}
# refused NAME: nothing comes back through NAME.
refused() {
	local got
	got=$(through "$1" $'abc\n')
	case $got in *cba*) fail "section $1 passed data" ;; esac
}

# wait_count TEXT N: polls until the log holds TEXT on N lines.
wait_count() {
	local deadline=$(( $(date +%s) + 20 ))
	until [ "$(grep -cF -- "$1" "$QUARVEL_LOG" 2>/dev/null)" -ge "$2" ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "fewer than $2 lines '$1' in the log"
		sleep 0.05
	done
}

accepted good-aia
wait_log "OCSP: Connecting the AIA responder \"http://127.0.0.1:$inter_ocsp/\""
wait_log "OCSP: Connecting the AIA responder \"http://127.0.0.1:$leaf_ocsp/\""
wait_log "OCSP: Accepted (good)"
wait_log "CERT: Host name \"localhost\" matched with \"localhost\""
wait_log "Certificate accepted at depth=0: CN=good"

refused revoked-aia
wait_log "OCSP: Certificate revoked: 1: keyCompromise"
wait_log "OCSP: Rejected (revoked)"
wait_log "Rejected by OCSP at depth=0: CN=revoked"

accepted configured
wait_log "OCSP: Connecting the configured responder \"http://127.0.0.1:$leaf_ocsp/\""
refused revoked-configured
wait_count "OCSP: Rejected (revoked)" 2

refused unknown-require
wait_log "OCSP: Unknown verification status"
wait_log "OCSP: Rejected (OCSPrequire = yes)"
accepted unknown-lenient
wait_log "OCSP: Accepted (OCSPrequire = no)"

refused https-aia
wait_log "OCSP: TLS not supported for OCSP - an additional quarvel service needs to be defined"
wait_log "Rejected by OCSP at depth=0: CN=https"

refused crl-file
wait_log "CERT: Pre-verification error: certificate revoked"
wait_log "Rejected by CERT at depth=0: CN=revoked"
accepted crl-dir-good
refused crl-dir-revoked
wait_count "CERT: Pre-verification error: certificate revoked" 2

refused bad-host
wait_log "CERT: Subject checks failed"
wait_log "Rejected by CERT at depth=0: CN=good"

accepted peer-local
wait_log "CERT: Locally installed certificate matched"
refused peer-missing
wait_log "CERT: Certificate not found in local repository"

# Each refusal above is one failed handshake of its section, by reason; the
# sections that passed have none.
curl -sS --max-time 10 "http://127.0.0.1:$metrics/metrics" >"$TEST_DIR/metrics.txt" || fail "no metrics"
python3 "$E2E_DIR/promtext.py" check "$TEST_DIR/metrics.txt" >"$TEST_DIR/metrics.series" ||
	fail "the metrics do not parse: $(cat "$TEST_DIR/metrics.series")"
for row in revoked-aia:ocsp revoked-configured:ocsp unknown-require:ocsp https-aia:ocsp \
	crl-file:verification crl-dir-revoked:verification bad-host:verification peer-missing:verification; do
	grep -qxF "quarvel_tls_handshake_failures_total{reason=\"${row#*:}\",service=\"${row%:*}\"} 1" \
		"$TEST_DIR/metrics.series" || fail "section ${row%:*} has no ${row#*:} failure counted"
done
total=$(awk '/^quarvel_tls_handshake_failures_total/ { n += $NF } END { print n + 0 }' "$TEST_DIR/metrics.series")
[ "$total" = 8 ] || fail "$total failed handshakes counted, not 8"
for s in good-aia configured unknown-lenient crl-dir-good peer-local; do
	grep -qxF "quarvel_tls_handshakes_total{service=\"$s\"} 1" "$TEST_DIR/metrics.series" ||
		fail "section $s has not one handshake counted"
done

# The server section staples the status of its own certificate, fetched in
# the background since the start.
wait_log "OCSP: Response cached"
openssl s_client -status -connect "127.0.0.1:$staple" -CAfile "$PKI/root.crt" \
	</dev/null >"$TEST_DIR/out" 2>&1 || true
expect_text "$TEST_DIR/out" "OCSP Response Status: successful"
expect_text "$TEST_DIR/out" "Cert Status: good"
# A client section checks the stapled (now cached) response.
[ "$(python3 "$E2E_DIR/netpeer.py" send "${port[via-staple]}" 'stapled')" = "stapled" ] ||
	fail "no data through the stapling chain"
wait_log "OCSP: Use the cached OCSP response"
wait_log "OCSP: OCSP stapling response received"

# A server section with redirect targets sends a client without a trusted
# certificate there, and a trusted client to its usual target.
printf 'GET /index.txt HTTP/1.0\r\n\r\n' | openssl s_client -quiet -connect "127.0.0.1:$redir" \
	-cert "$PKI/self.crt" -key "$PKI/self.key" >"$TEST_DIR/out" 2>/dev/null || true
expect_line "$TEST_DIR/out" "redirected"
wait_log "Redirecting connection"
printf 'GET /index.txt HTTP/1.0\r\n\r\n' | openssl s_client -quiet -connect "127.0.0.1:$redir" \
	-cert "$PKI/good.crt" -key "$PKI/good.key" -cert_chain "$PKI/inter.crt" \
	>"$TEST_DIR/out" 2>/dev/null || true
expect_line "$TEST_DIR/out" "direct"
pass
