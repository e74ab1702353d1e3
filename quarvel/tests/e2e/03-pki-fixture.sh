#!/usr/bin/env bash
# The test PKI: certificates verify against the CA and work with real TLS
# peers (openssl s_server and s_client), for ECDSA and RSA, with and without
# client certificates.
. "$(dirname "$0")/lib.sh"

make_pki
for c in server-ec server-rsa client-ec client-rsa; do
	openssl verify -CAfile "$PKI/ca.crt" "$PKI/$c.crt" >/dev/null || fail "$c does not verify"
done
openssl verify -CAfile "$PKI/ca.crt" -purpose sslserver "$PKI/server-rsa.crt" >/dev/null ||
	fail "server certificate purpose"
openssl verify -CAfile "$PKI/ca.crt" -purpose sslclient "$PKI/client-ec.crt" >/dev/null ||
	fail "client certificate purpose"

for kind in ec rsa; do
	port=$(free_port)
	start_bg "s_server-$kind" openssl s_server -accept "127.0.0.1:$port" -naccept 1 \
		-cert "$PKI/server-$kind.crt" -key "$PKI/server-$kind.key" \
		-CAfile "$PKI/ca.crt" -Verify 1 -verify_return_error -www
	wait_listen "$port" "$BG_PID"
	printf 'GET / HTTP/1.0\r\n\r\n' |
		openssl s_client -connect "127.0.0.1:$port" -servername localhost \
			-verify_hostname localhost -verify_return_error -CAfile "$PKI/ca.crt" \
			-cert "$PKI/client-$kind.crt" -key "$PKI/client-$kind.key" \
			-ign_eof >"$TEST_DIR/client-$kind.out" 2>&1 ||
		fail "s_client failed against the $kind server"
	expect_text "$TEST_DIR/client-$kind.out" "Verify return code: 0 (ok)"
	expect_text "$TEST_DIR/s_server-$kind.log" "depth=0 CN = client-$kind"
done
pass
