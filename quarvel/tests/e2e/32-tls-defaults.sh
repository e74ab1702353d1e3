#!/usr/bin/env bash
# The handshake policy a server section has without settings of its own,
# tried with openssl s_client: TLS 1.2 only with ECDHE and AEAD ciphers, the
# server's order winning over the client's, an explicit cipher list
# replacing the default, and the "protocol version" alert for TLS 1.0/1.1.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
start_echo

plain=$(free_port)
legacy=$(free_port)
quarvel_start "[plain]
accept = 127.0.0.1:$plain
connect = 127.0.0.1:$echo_port
cert = $PKI/server-rsa.pem
[legacy]
accept = 127.0.0.1:$legacy
connect = 127.0.0.1:$echo_port
cert = $PKI/server-rsa.pem
ciphers = AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384
options = -CIPHER_SERVER_PREFERENCE"

# handshake PORT S_CLIENT-ARGS...: prints the cipher agreed on, or "failed"
# and the alert the server sent.
handshake() {
	local port=$1 out
	shift
	out=$(echo | timeout 20 openssl s_client -connect "127.0.0.1:$port" "$@" 2>&1 || true)
	if grep -q '^New, [A-Za-z0-9.]*, Cipher is ' <<<"$out"; then
		sed -n 's/^New, [A-Za-z0-9.]*, Cipher is //p' <<<"$out"
	else
		echo "failed $(grep -o 'alert [a-z ]*' <<<"$out" | head -n 1)"
	fi
}

# Cases: section, client arguments, expected result.
while IFS='|' read -r section args want; do
	[ -n "$section" ] || continue
	port=$plain
	[ "$section" = legacy ] && port=$legacy
	# shellcheck disable=SC2086 # the client's arguments are words
	got=$(handshake "$port" $args)
	[ "$got" = "$want" ] ||
		fail "[$section] s_client $args: got '$got', expected '$want'"
done <<'CASES'
plain|-tls1_2 -cipher AES128-SHA|failed alert handshake failure
plain|-tls1_2 -cipher AES128-SHA:ECDHE-RSA-AES256-GCM-SHA384|ECDHE-RSA-AES256-GCM-SHA384
plain|-tls1_2 -cipher ECDHE-RSA-AES128-SHA|failed alert handshake failure
plain|-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305|ECDHE-RSA-CHACHA20-POLY1305
plain|-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384|ECDHE-RSA-AES256-GCM-SHA384
plain|-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256|ECDHE-RSA-AES128-GCM-SHA256
plain|-tls1 -cipher DEFAULT:@SECLEVEL=0|failed alert protocol version
plain|-tls1_1 -cipher DEFAULT:@SECLEVEL=0|failed alert protocol version
legacy|-tls1_2 -cipher AES128-SHA|AES128-SHA
legacy|-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384|ECDHE-RSA-AES128-GCM-SHA256
CASES

# TLS 1.3 is untouched by the TLS 1.2 list.
echo | openssl s_client -connect "127.0.0.1:$plain" -tls1_3 >"$TEST_DIR/out" 2>&1 ||
	fail "TLS 1.3 handshake failed"
expect_text "$TEST_DIR/out" "New, TLSv1.3, Cipher is TLS_"
pass
