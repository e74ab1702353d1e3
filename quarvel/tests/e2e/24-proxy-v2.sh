#!/usr/bin/env bash
# The binary PROXY header (proxyVersion = 2) read by receivers that are not
# ours: nginx logs the client and the address it reached for IPv4 and IPv6
# clients and takes a Unix-socket client's header; haproxy checks every
# typed field's framing, logs the addresses and the server name the client
# sent, also with a client certificate in the TLS details.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
command -v nginx >/dev/null || skip "nginx not installed"
command -v haproxy >/dev/null || skip "haproxy not installed"
make_pki
start_web

start_nginx_pp 'pp=[$proxy_protocol_addr]:[$proxy_protocol_port] to=[$proxy_protocol_server_addr]:[$proxy_protocol_server_port] $request_uri'

# haproxy takes the header and passes the stream on to the web server.
hap=$(free_port)
cat >"$TEST_DIR/haproxy.cfg" <<CONF
global
	log stdout format raw local0
defaults
	mode tcp
	log global
	timeout connect 5s
	timeout client 10s
	timeout server 10s
frontend in
	bind 127.0.0.1:$hap accept-proxy
	log-format "hap src=%[src]:%[src_port] dst=%[dst]:%[dst_port] authority=%[fc_pp_authority]"
	default_backend web
backend web
	server w 127.0.0.1:$web
CONF
start_bg haproxy haproxy -db -f "$TEST_DIR/haproxy.cfg"
wait_listen "$hap" "$BG_PID"

v4=$(free_port)
v6=$(free_port)
hv4=$(free_port)
sock=$TEST_DIR/quarvel.sock
quarvel_start "[v4]
accept = 127.0.0.1:$v4
connect = 127.0.0.1:$ngx
cert = $PKI/server-ec.pem
protocol = proxy
proxyVersion = 2
[v6]
accept = ::1:$v6
connect = 127.0.0.1:$ngx
cert = $PKI/server-ec.pem
protocol = proxy
proxyVersion = 2
[unix]
accept = $sock
connect = 127.0.0.1:$ngx
cert = $PKI/server-ec.pem
protocol = proxy
proxyVersion = 2
[hap]
accept = 127.0.0.1:$hv4
connect = 127.0.0.1:$hap
cert = $PKI/server-ec.pem
CAfile = $PKI/ca.crt
verifyChain = yes
requireCert = no
protocol = proxy
proxyVersion = 2"
wait_listen "$v6" "$QUARVEL_PID"


# IPv4 and IPv6 clients from known ports: nginx names them and the address
# they reached.
p4=$(free_port)
fetch_hello v4 --local-port "$p4" "https://127.0.0.1:$v4/hello.txt?v4"
p6=$(free_port)
fetch_hello v6 --local-port "$p6" --resolve "localhost:$v6:[::1]" "https://localhost:$v6/hello.txt?v6"
fetch_hello unix --unix-socket "$sock" "https://localhost/hello.txt?unix"
wait_log "?unix" "$TEST_DIR/nginx-access.log"
expect_line "$TEST_DIR/nginx-access.log" "pp=[127.0.0.1]:[$p4] to=[127.0.0.1]:[$v4] /hello.txt?v4"
expect_line "$TEST_DIR/nginx-access.log" "pp=[::1]:[$p6] to=[::1]:[$v6] /hello.txt?v6"
# nginx takes a Unix client's header but keeps no address for it.
grep -q "/hello.txt?unix\$" "$TEST_DIR/nginx-access.log" || fail "unix request not logged"
grep -q "pp=\[127\|pp=\[::" <(grep "?unix" "$TEST_DIR/nginx-access.log") &&
	fail "a Unix client told as an inet one"

# haproxy: the server name and a client certificate's TLS details; it
# refuses a header whose typed fields do not add up.
ph=$(free_port)
fetch_hello hap --local-port "$ph" --resolve "localhost:$hv4:127.0.0.1" \
	--cert "$PKI/client-ec.crt" --key "$PKI/client-ec.key" "https://localhost:$hv4/hello.txt"
fetch_hello hap-nocert --resolve "localhost:$hv4:127.0.0.1" "https://localhost:$hv4/hello.txt"
wait_log "authority=localhost" "$TEST_DIR/haproxy.log"
expect_line "$TEST_DIR/haproxy.log" "hap src=127.0.0.1:$ph dst=127.0.0.1:$hv4 authority=localhost"
[ "$(grep -c "authority=localhost" "$TEST_DIR/haproxy.log")" -eq 2 ] ||
	fail "haproxy did not log both connections"
# Every one of them got the binary form (the receivers take both).
quarvel_terminate
[ "$(grep -c -- "-> PROXY header version 2 (" "$QUARVEL_LOG")" -eq 5 ] ||
	fail "not every connection sent the binary header"
pass
