#!/usr/bin/env bash
# Application protocols (ALPN): curl --http2 through a server section that
# offers h2 and http/1.1 speaks HTTP/2 with nginx behind it, and the binary
# PROXY header on the way carries the protocol; a client section asking for
# h2 gets HTTP/2 from nginx over TLS; a client offering nothing in common
# is served without a protocol; the metrics count by protocol.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
command -v nginx >/dev/null || skip "nginx not installed"
curl --version | grep -q HTTP2 || skip "curl without HTTP/2"
make_pki

# nginx speaking HTTP/2 only: in the clear (prior knowledge) and over TLS
# (where h2 needs ALPN; without it nginx falls back to HTTP/1.1).
h2=$(free_port)
h2tls=$(free_port)
www=$TEST_DIR/www
start_nginx "	log_format proto '\$server_port \$server_protocol \$request_uri';
	access_log $TEST_DIR/nginx-access.log proto;
	server {
		listen 127.0.0.1:$h2 http2;
		root $www;
	}
	server {
		listen 127.0.0.1:$h2tls ssl http2;
		ssl_certificate $PKI/server-ec.pem;
		ssl_certificate_key $PKI/server-ec.pem;
		root $www;
	}" "$h2tls"

# The PROXY header reader between quarvel and nginx.
pp=$(free_port)
start_bg ppv2 python3 "$E2E_DIR/protopeer.py" proxyv2 "$pp" "$TEST_DIR/pp.out" "127.0.0.1:$h2"
wait_listen "$pp" "$BG_PID"

front=$(free_port)
client=$(free_port)
metrics=$(free_port)
quarvel_start "metrics = 127.0.0.1:$metrics
[front]
accept = 127.0.0.1:$front
connect = 127.0.0.1:$pp
cert = $PKI/server-ec.pem
ALPN = h2, http/1.1
protocol = proxy
proxyVersion = 2
[client]
client = yes
accept = 127.0.0.1:$client
connect = 127.0.0.1:$h2tls
CAfile = $PKI/ca.crt
verifyChain = yes
checkHost = localhost
sni = localhost
ALPN = h2"
wait_listen "$metrics" "$QUARVEL_PID"

# curl picks h2 from what the front offers and speaks HTTP/2 to nginx.
curl -sS --max-time 20 --http2 --cacert "$PKI/ca.crt" --resolve "localhost:$front:127.0.0.1" \
	-w '%{http_version}\n' -o "$TEST_DIR/front.out" "https://localhost:$front/hello.txt?front" \
	>"$TEST_DIR/front.version" 2>"$TEST_DIR/front.err" || fail "curl front: $(cat "$TEST_DIR/front.err")"
expect_line "$TEST_DIR/front.out" "through the tunnel"
expect_line "$TEST_DIR/front.version" "2"
wait_log "/hello.txt?front" "$TEST_DIR/nginx-access.log"
expect_line "$TEST_DIR/nginx-access.log" "$h2 HTTP/2.0 /hello.txt?front"
# The header told the backend the protocol and the rest of the TLS details.
wait_log "alpn=" "$TEST_DIR/pp.out"
grep -q "^command=0x21 family=0x11 alpn=h2 authority=localhost ssl.client=1 ssl.verify=[0-9]* ssl.version=TLSv1.3 ssl.cipher=TLS_" \
	"$TEST_DIR/pp.out" || fail "PROXY header: $(cat "$TEST_DIR/pp.out")"
wait_log "ALPN protocol: h2"

# A client that offers only a protocol the front does not know is served
# without one (no alert), and the header has no ALPN field.
openssl s_client -connect "127.0.0.1:$front" -alpn imap -CAfile "$PKI/ca.crt" </dev/null \
	>"$TEST_DIR/noalpn.out" 2>&1 || fail "s_client without a common protocol: $(tail -3 "$TEST_DIR/noalpn.out")"
expect_line "$TEST_DIR/noalpn.out" "No ALPN negotiated"
wait_log "ALPN protocol: none agreed"
wait_log "family=0x11 ssl.client" "$TEST_DIR/pp.out"
[ "$(grep -c "alpn=" "$TEST_DIR/pp.out")" -eq 1 ] || fail "a header without a protocol carried one"

# An HTTP/1.1 client gets http/1.1 from the front.
curl -sS --max-time 20 --http1.1 -k -o /dev/null "https://127.0.0.1:$front/hello.txt?h1" 2>/dev/null || true
wait_log "alpn=http/1.1" "$TEST_DIR/pp.out"

# The client section asks nginx for h2 over TLS: a plain HTTP/2 client
# reaches it.
curl -sS --max-time 20 --http2-prior-knowledge -w '%{http_version}\n' -o "$TEST_DIR/client.out" \
	"http://127.0.0.1:$client/hello.txt?client" >"$TEST_DIR/client.version" 2>"$TEST_DIR/client.err" ||
	fail "curl through the client section: $(cat "$TEST_DIR/client.err")"
expect_line "$TEST_DIR/client.out" "through the tunnel"
wait_log "/hello.txt?client" "$TEST_DIR/nginx-access.log"
expect_line "$TEST_DIR/nginx-access.log" "$h2tls HTTP/2.0 /hello.txt?client"

# The metrics by protocol (the handshakes above: one h2 and one http/1.1
# on the front, one h2 on the client section).
curl -sS --max-time 10 -o "$TEST_DIR/metrics.txt" "http://127.0.0.1:$metrics/metrics" || fail "scrape failed"
expect_line "$TEST_DIR/metrics.txt" 'quarvel_tls_alpn_total{service="front",protocol="h2"} 1'
expect_line "$TEST_DIR/metrics.txt" 'quarvel_tls_alpn_total{service="front",protocol="http/1.1"} 1'
expect_line "$TEST_DIR/metrics.txt" 'quarvel_tls_alpn_total{service="client",protocol="h2"} 1'
quarvel_terminate
pass
