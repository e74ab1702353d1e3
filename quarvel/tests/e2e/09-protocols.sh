#!/usr/bin/env bash
# Protocol negotiation with peers that are not ours: openssl s_client
# -starttls smtp and postgres against server sections, curl through an HTTP
# CONNECT section and through SOCKS 4, 4a and 5 (curl speaks plain SOCKS to
# a client section chained to the SOCKS server section), the PROXY header
# checked by a receiver written from its published format, and client
# sections talking STARTTLS (SMTP with PLAIN and LOGIN authentication, NNTP)
# and CONNECT (with basic and NTLM authentication) to services written from their
# RFCs, and a CIFS client section negotiating with a CIFS server section.
# Also the configuration-time refusals.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
peer=$E2E_DIR/protopeer.py

# Configuration-time checks: the mode a protocol lacks, an unknown name.
conf=$TEST_DIR/bad.conf
check_refused() { # section-text message
	printf 'foreground = yes\nsyslog = no\n%s\n' "$1" >"$conf"
	run_cmd -s 1 "$QUARVEL_BIN" "$conf"
	expect_line "$TEST_DIR/err" "$2"
}
check_refused "[dir]
accept = 127.0.0.1:$(free_port)
connect = 389
cert = $PKI/server-ec.pem
protocol = ldap" "[!] Service [dir]: The configured protocol is not supported in the server mode"
check_refused "[hdr]
client = yes
accept = 127.0.0.1:$(free_port)
connect = 443
protocol = proxy" "[!] Service [hdr]: The configured protocol is not supported in the client mode"
check_refused "[odd]
accept = 127.0.0.1:$(free_port)
connect = 443
cert = $PKI/server-ec.pem
protocol = gopher" "[!] Service [odd]: Protocol not supported"
check_refused "[red]
accept = 127.0.0.1:$(free_port)
connect = 25
cert = $PKI/server-ec.pem
verifyChain = yes
CAfile = $PKI/ca.crt
redirect = 2525
protocol = smtp" "[!] Service [red]: \"redirect\" is incompatible with the specified protocol negotiation"
check_refused "[wide]
accept = 127.0.0.1:$(free_port)
connect = 443
cert = $PKI/server-ec.pem
protocol = connect
protocolAllow = *.example:" "[!] Service [wide]: $conf:8: \"protocolAllow = *.example:\": The argument needs to be host:port, with \"*\" for any host or port"
# A proxy section open to every destination passes -check with a warning.
printf 'foreground = yes\nsyslog = no\n[open]\naccept = 127.0.0.1:%s\ncert = %s\nprotocol = socks\nprotocolAllow = *:*\n' \
	"$(free_port)" "$PKI/server-ec.pem" >"$conf"
run_cmd -s 0 "$QUARVEL_BIN" -check "$conf"
expect_line "$TEST_DIR/err" "[:] Service [open] lets its clients connect to any destination"

# Services behind the tunnel.
start_web
smtp_backend=$(free_port)
start_bg smtp python3 "$peer" smtp "$smtp_backend"
wait_listen "$smtp_backend" "$BG_PID"
proxy_rx=$(free_port)
start_bg proxyv1 python3 "$peer" proxyv1 "$proxy_rx" "$TEST_DIR/proxy.out"
wait_listen "$proxy_rx" "$BG_PID"
mx=$(free_port)
start_bg smtptls python3 "$peer" smtptls "$mx" "$PKI/server-ec.crt" "$PKI/server-ec.key" \
	mailer 'pw for mail'
wait_listen "$mx" "$BG_PID"
news=$(free_port)
start_bg nntptls python3 "$peer" nntptls "$news" "$PKI/server-ec.crt" "$PKI/server-ec.key"
wait_listen "$news" "$BG_PID"
httpproxy=$(free_port)
start_bg httpproxy python3 "$peer" httpproxy "$httpproxy" walker 'proxy pw 7'
wait_listen "$httpproxy" "$BG_PID"
ntlmproxy=$(free_port)
start_bg ntlmproxy python3 "$peer" ntlmproxy "$ntlmproxy" walker 'ntlm pw 5' CORP
wait_listen "$ntlmproxy" "$BG_PID"
start_echo
rev=$(free_port)
start_bg s_server openssl s_server -rev -accept "$rev" -cert "$PKI/server-ec.crt" \
	-key "$PKI/server-ec.key"
wait_listen "$rev" "$BG_PID"

# SOCKS refuses the loopback, so its target listens on another local address.
pubip=$(ip -4 -o addr show scope global 2>/dev/null | awk '{ sub("/.*", "", $4); print $4; exit }')
if [ -n "$pubip" ]; then
	pubweb=$(free_port)
	start_bg pubweb python3 -m http.server --bind "$pubip" --directory "$www" "$pubweb"
	for i in $(seq 600); do
		port_listening "$pubweb" && break
		sleep 0.05
	done
fi

smtp_in=$(free_port)
pg_in=$(free_port)
connect_in=$(free_port)
connect_any=$(free_port)
socks_in=$(free_port)
socks_out=$(free_port)
hdr_in=$(free_port)
smtp_out=$(free_port)
nntp_out=$(free_port)
connect_out=$(free_port)
smtp_login=$(free_port)
cifs_out=$(free_port)
cifs_in=$(free_port)
connect_ntlm=$(free_port)
ntlm_bad=$(free_port)
quarvel_start "[smtp-in]
accept = 127.0.0.1:$smtp_in
connect = 127.0.0.1:$smtp_backend
cert = $PKI/server-ec.pem
protocol = smtp
[pg-in]
accept = 127.0.0.1:$pg_in
connect = 127.0.0.1:$smtp_backend
cert = $PKI/server-ec.pem
protocol = pgsql
[connect-in]
accept = 127.0.0.1:$connect_in
connect = localhost:$web
cert = $PKI/server-ec.pem
protocol = connect
[connect-any]
accept = 127.0.0.1:$connect_any
connect = 127.0.0.1:$(free_port)
cert = $PKI/server-ec.pem
protocol = connect
protocolAllow = *.example:443
protocolAllow = localhost:*
[socks-in]
accept = 127.0.0.1:$socks_in
cert = $PKI/server-ec.pem
protocol = socks
protocolAllow = ${pubip:-192.0.2.1}:*
protocolAllow = localhost:$web
[socks-out]
client = yes
accept = 127.0.0.1:$socks_out
connect = localhost:$socks_in
verifyChain = yes
CAfile = $PKI/ca.crt
[hdr]
accept = 127.0.0.1:$hdr_in
connect = 127.0.0.1:$proxy_rx
cert = $PKI/server-ec.pem
protocol = proxy
[smtp-out]
client = yes
accept = 127.0.0.1:$smtp_out
connect = localhost:$mx
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = smtp
protocolUsername = mailer
protocolPassword = pw for mail
[nntp-out]
client = yes
accept = 127.0.0.1:$nntp_out
connect = localhost:$news
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = nntp
[connect-out]
client = yes
accept = 127.0.0.1:$connect_out
connect = 127.0.0.1:$httpproxy
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = connect
protocolHost = localhost:$rev
protocolUsername = walker
protocolPassword = proxy pw 7
protocolHeader = X-Test: one
[connect-ntlm]
client = yes
accept = 127.0.0.1:$connect_ntlm
connect = 127.0.0.1:$ntlmproxy
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = connect
protocolHost = localhost:$rev
protocolAuthentication = NTLM
protocolDomain = CORP
protocolUsername = walker
protocolPassword = ntlm pw 5
[ntlm-bad]
client = yes
accept = 127.0.0.1:$ntlm_bad
connect = 127.0.0.1:$ntlmproxy
CAfile = $PKI/ca.crt
protocol = connect
protocolHost = localhost:$rev
protocolAuthentication = ntlm
protocolDomain = CORP
protocolUsername = walker
protocolPassword = not the password
[smtp-login]
client = yes
accept = 127.0.0.1:$smtp_login
connect = localhost:$mx
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = smtp
protocolAuthentication = login
protocolUsername = mailer
protocolPassword = pw for mail
[cifs-out]
client = yes
accept = 127.0.0.1:$cifs_out
connect = localhost:$cifs_in
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = cifs
[cifs-in]
accept = 127.0.0.1:$cifs_in
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
protocol = cifs"

# s_client -starttls smtp: the server section plays the SMTP server until
# STARTTLS, then the backend answers over the tunnel.
printf 'QUIT\r\n' | openssl s_client -quiet -starttls smtp -verify_return_error \
	-CAfile "$PKI/ca.crt" -connect "127.0.0.1:$smtp_in" -servername localhost \
	>"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "s_client -starttls smtp failed"
expect_text "$TEST_DIR/out" "221 backend bye"
wait_log "RFC 2487 detected"
# A client that speaks first (a TLS ClientHello) gets TLS at once.
printf 'QUIT\r\n' | openssl s_client -quiet -verify_return_error -CAfile "$PKI/ca.crt" \
	-connect "127.0.0.1:$smtp_in" -servername localhost >"$TEST_DIR/out" 2>"$TEST_DIR/err" ||
	fail "s_client with TLS at once failed"
expect_line "$TEST_DIR/out" $'220 backend.example ESMTP test\r'
expect_text "$TEST_DIR/out" "221 backend bye"
wait_log "RFC 2487 not detected"

# s_client -starttls postgres: SSLRequest answered with "S".
printf 'QUIT\r\n' | openssl s_client -quiet -starttls postgres -verify_return_error \
	-CAfile "$PKI/ca.crt" -connect "127.0.0.1:$pg_in" -servername localhost \
	>"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "s_client -starttls postgres failed"
expect_text "$TEST_DIR/out" "221 backend bye"
wait_log "SSLRequest received"

# curl through the CONNECT sections: its own target, or (with
# protocolAllow) a listed destination; the CONNECT target is where the data
# goes. Anything else gets 403 and is never resolved or connected.
for section in "$connect_in" "$connect_any"; do
	curl -sS --cacert "$PKI/ca.crt" -p -x "http://127.0.0.1:$section" \
		"https://localhost:$web/hello.txt" >"$TEST_DIR/out" 2>"$TEST_DIR/err" ||
		fail "curl through the CONNECT section at $section failed"
	expect_line "$TEST_DIR/out" "through the tunnel"
done
smtp_target="CONNECT 127.0.0.1:$smtp_backend HTTP/1.1"$'\r\n\r\n'
for ask in "$connect_in|$smtp_target" "$connect_in|"$'CONNECT localhost:25 HTTP/1.1\r\n\r\n' \
	"$connect_any|$smtp_target" "$connect_any|"$'CONNECT db.internal:5432 HTTP/1.1\r\n\r\n' \
	"$connect_any|"$'CONNECT www.example:80 HTTP/1.1\r\n\r\n'; do
	python3 "$peer" ask "${ask%%|*}" "${ask#*|}" >"$TEST_DIR/out"
	expect_line "$TEST_DIR/out" $'HTTP/1.0 403 Forbidden\r'
done
wait_log "CONNECT destination 127.0.0.1:$smtp_backend not allowed"
wait_log "CONNECT destination db.internal:5432 not allowed"
python3 "$peer" ask "$connect_in" $'GET / HTTP/1.1\r\n' >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" $'HTTP/1.0 400 Bad Request Method\r'
expect_line "$TEST_DIR/out" $'Server: quarvel/1.0\r'
expect_no_text "$TEST_DIR/out" "(reset)"

# curl through SOCKS.
if [ -n "$pubip" ]; then
	for mode in --socks5-hostname --socks5 --socks4 --socks4a; do
		curl -sS "$mode" "127.0.0.1:$socks_out" "http://$pubip:$pubweb/hello.txt" \
			>"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "curl $mode failed"
		expect_line "$TEST_DIR/out" "through the tunnel"
	done
	wait_log "SOCKS5 IPv4 address received"
	wait_log "SOCKS4 address received"
	wait_log "SOCKS4a resolved \"$pubip\" to 1 host(s)"
else
	echo "note [$TEST_DIR]: no non-loopback IPv4 address: SOCKS transfers not tried" >&2
fi
# The loopback is refused, named or not.
status=0
curl -sS --socks5-hostname "127.0.0.1:$socks_out" "http://localhost:$web/hello.txt" \
	>"$TEST_DIR/out" 2>"$TEST_DIR/err" || status=$?
[ "$status" -ne 0 ] || fail "SOCKS request for the loopback succeeded"
expect_no_text "$TEST_DIR/out" "through the tunnel"
wait_log "SOCKS connection to the IPv4 loopback rejected"
# A destination the section does not list is refused before it is resolved.
for mode in --socks5-hostname --socks4a --socks5; do
	status=0
	curl -sS "$mode" "127.0.0.1:$socks_out" "http://127.0.0.1:$smtp_backend/" \
		>"$TEST_DIR/out" 2>"$TEST_DIR/err" || status=$?
	[ "$status" -ne 0 ] || fail "SOCKS request ($mode) for an unlisted destination succeeded"
done
wait_log "SOCKS destination 127.0.0.1:$smtp_backend not allowed"

# PROXY header: the receiver parses it and echoes the stream.
python3 "$peer" tlssend "$hdr_in" "after the header" >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" "after the header"
grep -qx "TCP4 src=127\.0\.0\.1 dst=127\.0\.0\.1 sport=[0-9]* dport=$hdr_in" "$TEST_DIR/proxy.out" ||
	fail "PROXY header not as expected: $(cat "$TEST_DIR/proxy.out")"

# SMTP client section: greeting passed on, STARTTLS, AUTH PLAIN over TLS.
python3 "$peer" ask "$smtp_out" $'QUIT\r\n' >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" $'220 mx.example ESMTP\r'
expect_line "$TEST_DIR/out" $'221 2.0.0 Bye from TLS, authenticated=yes\r'

# The same with LOGIN authentication.
python3 "$peer" ask "$smtp_login" $'QUIT\r\n' >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" $'221 2.0.0 Bye from TLS, authenticated=yes\r'

# NNTP client section.
python3 "$peer" ask "$nntp_out" $'QUIT\r\n' >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" $'200 news.example ready\r'
expect_line "$TEST_DIR/out" $'205 bye from TLS\r'

# CONNECT client section with basic authentication, then TLS to s_server.
python3 "$E2E_DIR/netpeer.py" send "$connect_out" $'hello proxy\n' >"$TEST_DIR/out"
expect_text "$TEST_DIR/out" "yxorp olleh"
wait_log "CONNECT request accepted"

# The same through a proxy that wants NTLM: its check of the NT response
# uses the openssl command's MD4 and DES.
python3 "$E2E_DIR/netpeer.py" send "$connect_ntlm" $'hello ntlm\n' >"$TEST_DIR/out"
expect_text "$TEST_DIR/out" "mltn olleh"
python3 "$E2E_DIR/netpeer.py" send "$ntlm_bad" $'hello ntlm\n' >"$TEST_DIR/out" || true
expect_no_text "$TEST_DIR/out" "mltn olleh"
wait_log "CONNECT request rejected"

# CIFS: no CIFS server here speaks this negotiation, so a client section
# negotiates with a server section (NetBIOS session request, negative
# answer 0x8E, then TLS) in front of an echo service.
python3 "$E2E_DIR/netpeer.py" send "$cifs_out" $'over cifs\n' >"$TEST_DIR/out"
expect_text "$TEST_DIR/out" "over cifs"

# No password, and no encoding of one, in the debug log.
for secret in 'pw for mail' 'proxy pw 7' 'ntlm pw 5' "$(printf '\0mailer\0pw for mail' | base64)" \
	"$(printf 'walker:proxy pw 7' | base64)"; do
	expect_no_text "$QUARVEL_LOG" "$secret"
done
pass
