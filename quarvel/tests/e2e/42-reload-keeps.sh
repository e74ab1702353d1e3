#!/usr/bin/env bash
# A reload keeps what did not change. Two names on one port, each with a
# certificate whose status openssl ocsp answers and the daemon staples; the
# certificate of the second name is renewed before each of 10 reloads. A
# TLS 1.3 and a TLS 1.2 client of the first name resume their sessions of
# before the first reload after every one (ticket keys kept), the first
# name's response is fetched once and stapled throughout, and the renewed
# certificate's status is fetched again.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
leaf_ocsp=$(free_port) inter_ocsp=$(free_port)
PKI=$TEST_DIR/pki
"$FIXTURES_DIR/mkocsp.sh" "$PKI" "$leaf_ocsp" "$inter_ocsp" >"$TEST_DIR/mkocsp.log" 2>&1 ||
	fail "mkocsp.sh failed"
# Two certificates the intermediate issues for the second name, known to
# the responder as good.
cat >"$PKI/second.cnf" <<CNF
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:second.example.test
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$leaf_ocsp/
CNF
expiry=$(date -u -d '+2 days' +%y%m%d%H%M%SZ)
for serial in 3001 3002; do
	(
		cd "$PKI"
		openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "b$serial.key" \
			-out "b$serial.csr" -subj /CN=second.example.test
		openssl x509 -req -in "b$serial.csr" -CA inter.crt -CAkey inter.key -set_serial "0x$serial" \
			-days 2 -extfile second.cnf -out "b$serial.crt"
		cat "b$serial.crt" inter.crt "b$serial.key" >"b$serial.pem"
		chmod 600 "b$serial.pem"
	) >>"$TEST_DIR/mkocsp.log" 2>&1 || fail "no certificate $serial"
	printf 'V\t%s\t\t%s\tunknown\t/CN=second-%s\n' "$expiry" "$serial" "$serial" >>"$PKI/inter-index.txt"
done
cp "$PKI/b3001.pem" "$PKI/second.pem"
start_bg ocsp-leaf openssl ocsp -index "$PKI/inter-index.txt" -port "$leaf_ocsp" \
	-rsigner "$PKI/inter.crt" -rkey "$PKI/inter.key" -CA "$PKI/inter.crt" -nmin 10
wait_listen "$leaf_ocsp" "$BG_PID"

port=$(free_port)
status=$TEST_DIR/reload.status
quarvel_start "reloadStatus = $status
[first]
accept = 127.0.0.1:$port
cert = $PKI/good-chain.crt
key = $PKI/good.key
CAfile = $PKI/root.crt
exec = /bin/echo
execArgs = echo FIRST
[second]
sni = first:second.example.test
cert = $PKI/second.pem
CAfile = $PKI/root.crt
exec = /bin/echo
execArgs = echo SECOND"
first="service [first], certificate $PKI/good-chain.crt"
second="service [second], certificate $PKI/second.pem"
wait_log "OCSP stapling: response for $first fetched"
wait_log "OCSP stapling: response for $second fetched"

# hello NAME VERSION [IN]: a connection to the first name (offering the
# session saved in IN, else saving it in NAME.sess) asking for a staple;
# prints "Reused" for a resumed session, then the back end's word.
hello() {
	local args=(-"$2" -connect "127.0.0.1:$port" -servername first.example.test -status -ign_eof)
	if [ -n "${3:-}" ]; then args+=(-sess_in "$TEST_DIR/$3.sess"); else args+=(-sess_out "$TEST_DIR/$1.sess"); fi
	timeout 20 openssl s_client "${args[@]}" </dev/null >"$TEST_DIR/$1.out" 2>"$TEST_DIR/$1.err" || true
	grep -oE 'FIRST|SECOND|Reused,' "$TEST_DIR/$1.out" | tr -d , | sort | tr '\n' ' '
}
for version in tls1_3 tls1_2; do
	[ "$(hello "$version" "$version")" = "FIRST " ] || fail "no first connection with $version"
	expect_text "$TEST_DIR/$version.out" "Cert Status: good"
done

for i in $(seq 10); do
	cp "$PKI/b$((3001 + i % 2)).pem" "$PKI/second.pem"
	kill -HUP "$QUARVEL_PID"
	deadline=$(( $(date +%s) + 30 ))
	until grep -q "^$i " "$status" 2>/dev/null; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "reload $i not reported"
		sleep 0.05
	done
	expect_line "$status" "$i ok"
	for version in tls1_3 tls1_2; do
		got=$(hello "$version-$i" "$version" "$version")
		[ "$got" = "FIRST Reused " ] || fail "reload $i, $version: '$got' instead of a resumed session"
	done
	# The renewed certificate is served (and its status fetched for it).
	echo | timeout 20 openssl s_client -connect "127.0.0.1:$port" -servername second.example.test \
		2>/dev/null | openssl x509 -noout -serial >"$TEST_DIR/serial" || true
	expect_line "$TEST_DIR/serial" "serial=$((3001 + i % 2))"
done
hello last tls1_3 >/dev/null
expect_text "$TEST_DIR/last.out" "Cert Status: good"
wait_log "OCSP stapling: response for $second fetched, next in"
[ "$(grep -cF "OCSP stapling: response for $first fetched" "$QUARVEL_LOG")" = 1 ] ||
	fail "the unchanged certificate's status was fetched again"
[ "$(grep -cF "OCSP stapling: $first unchanged: its response kept" "$QUARVEL_LOG")" = 10 ] ||
	fail "the unchanged certificate's response was not kept at each reload"
[ "$(grep -cF "OCSP stapling: response for $second fetched" "$QUARVEL_LOG")" -ge 2 ] ||
	fail "the renewed certificate's status was not fetched again"
expect_no_text "$QUARVEL_LOG" "INTERNAL ERROR"
quarvel_terminate
pass
