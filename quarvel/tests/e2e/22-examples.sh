#!/usr/bin/env bash
# The example configurations installed with the program: each one, with its
# certificate paths pointed at a test PKI, passes -check with
# "configuration OK" and no warning; the mutual-TLS example started on free
# ports lets a client with a certificate of its CA through and refuses one
# without.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
EXAMPLES=$E2E_DIR/../../examples

# example_copy NAME: the example with its paths made the test PKI's, in
# $TEST_DIR/NAME.
example_copy() {
	sed -e "s|/etc/quarvel/server.crt|$PKI/server-ec.crt|" \
		-e "s|/etc/quarvel/server.key|$PKI/server-ec.key|" \
		-e "s|/etc/quarvel/mail.crt|$PKI/server-rsa.crt|" \
		-e "s|/etc/quarvel/mail.key|$PKI/server-rsa.key|" \
		-e "s|/etc/quarvel/clients-ca.crt|$PKI/ca.crt|" \
		-e "s|/etc/ssl/certs/ca-certificates.crt|$PKI/ca.crt|" \
		"$EXAMPLES/$1" >"$TEST_DIR/$1"
	if grep -v '^;' "$TEST_DIR/$1" | grep -q '/etc/'; then
		fail "$1 names a path the test does not provide"
	fi
}

count=0
for example in "$EXAMPLES"/*.conf; do
	name=$(basename "$example")
	example_copy "$name"
	status=0
	"$QUARVEL_BIN" -check "$TEST_DIR/$name" >"$TEST_DIR/check.out" 2>&1 || status=$?
	[ "$status" -eq 0 ] || fail "$name: -check exited $status: $(cat "$TEST_DIR/check.out")"
	grep -qx 'configuration OK' "$TEST_DIR/check.out" ||
		fail "$name: no 'configuration OK': $(cat "$TEST_DIR/check.out")"
	# Errors and warnings carry the marks [*], [!] and [:].
	if grep -E '^\[[*!:]\]' "$TEST_DIR/check.out"; then
		fail "$name: warnings or errors in -check"
	fi
	count=$((count + 1))
done
[ "$count" -ge 4 ] || fail "only $count example configurations"

# The mutual-TLS example on free ports, in front of a web server.
start_web
port=$(free_port)
sed -i -e "s/^accept = 8443$/accept = 127.0.0.1:$port/" \
	-e "s/^connect = 127.0.0.1:9000$/connect = 127.0.0.1:$web/" "$TEST_DIR/mutual-tls.conf"
grep -q "accept = 127.0.0.1:$port" "$TEST_DIR/mutual-tls.conf" || fail "the example's accept line changed"
"$QUARVEL_BIN" "$TEST_DIR/mutual-tls.conf" >"$QUARVEL_STDERR" 2>&1 &
QUARVEL_PID=$!
BG_PIDS+=("$QUARVEL_PID")
wait_listen "$port" "$QUARVEL_PID"

request='GET /hello.txt HTTP/1.0\r\n\r\n'
printf "$request" |
	timeout 60 openssl s_client -connect "127.0.0.1:$port" -quiet -verify_return_error \
		-CAfile "$PKI/ca.crt" -cert "$PKI/client-ec.crt" -key "$PKI/client-ec.key" \
		>"$TEST_DIR/with.out" 2>"$TEST_DIR/with.err" || true
expect_line "$TEST_DIR/with.out" "through the tunnel"

printf "$request" |
	timeout 60 openssl s_client -connect "127.0.0.1:$port" -quiet -CAfile "$PKI/ca.crt" \
		>"$TEST_DIR/without.out" 2>"$TEST_DIR/without.err" || true
[ ! -s "$TEST_DIR/without.out" ] || fail "a client without a certificate got: $(cat "$TEST_DIR/without.out")"
quarvel_terminate
pass
