#!/usr/bin/env bash
# A PROXY header from a trusted load balancer (haproxy sending version 1 or
# 2, or a local socket) in front of a server section: the log names the real
# client and the header sent on to nginx carries it. A sender not listed,
# garbage, a truncated header and a client without a header each lose only
# their own connection, with one log line.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
command -v nginx >/dev/null || skip "nginx not installed"
command -v haproxy >/dev/null || skip "haproxy not installed"
make_pki

start_nginx_pp 'pp=[$proxy_protocol_addr]:[$proxy_protocol_port] $request_uri'

front=$(free_port)
lb1=$(free_port)
lb2=$(free_port)
sock=$TEST_DIR/front.sock
quarvel_start "[front]
accept = 127.0.0.1:$front
accept = $sock
connect = 127.0.0.1:$ngx
cert = $PKI/server-ec.pem
proxyTrusted = 127.0.0.1
proxyTrusted = unix
protocol = proxy
proxyVersion = 2"

# haproxy as the load balancer: TCP through, with each header version.
cat >"$TEST_DIR/haproxy.cfg" <<CONF
global
	log stdout format raw local0
defaults
	mode tcp
	timeout connect 5s
	timeout client 10s
	timeout server 10s
listen v1
	bind 127.0.0.1:$lb1
	server q 127.0.0.1:$front send-proxy
listen v2
	bind ::1:$lb2
	server q 127.0.0.1:$front send-proxy-v2
CONF
start_bg haproxy haproxy -db -f "$TEST_DIR/haproxy.cfg"
wait_listen "$lb2" "$BG_PID"


p1=$(free_port)
fetch_hello v1 --local-port "$p1" --resolve "localhost:$lb1:127.0.0.1" "https://localhost:$lb1/hello.txt?v1"
p2=$(free_port)
fetch_hello v2 --local-port "$p2" --resolve "localhost:$lb2:[::1]" "https://localhost:$lb2/hello.txt?v2"
wait_log "?v2" "$TEST_DIR/nginx-access.log"
expect_line "$TEST_DIR/nginx-access.log" "pp=[127.0.0.1]:[$p1] /hello.txt?v1"
expect_line "$TEST_DIR/nginx-access.log" "pp=[::1]:[$p2] /hello.txt?v2"
wait_log "Service [front] accepted connection from ::1:$p2"
expect_text "$QUARVEL_LOG" "PROXY header version 1 from 127.0.0.1:"
expect_text "$QUARVEL_LOG" "Service [front] accepted connection from 127.0.0.1:$p1"

# The connection listing names the client behind the load balancer.
p4=$(free_port)
cat >"$TEST_DIR/held.py" <<'PY'
import socket, ssl, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), source_address=("127.0.0.1", int(sys.argv[2])))
t = ssl.create_default_context(cafile=sys.argv[3]).wrap_socket(s, server_hostname="localhost")
time.sleep(30)
PY
start_bg held python3 "$TEST_DIR/held.py" "$lb1" "$p4" "$PKI/ca.crt"
wait_log "Service [front] accepted connection from 127.0.0.1:$p4"
# The log reaches its file once a second: ask again until the line is there.
for i in $(seq 50); do
	grep -qF "Service [front], client 127.0.0.1:$p4, " "$QUARVEL_LOG" && break
	kill -USR2 "$QUARVEL_PID"
	sleep 0.4
done
wait_log "Service [front], client 127.0.0.1:$p4, "
stop_pid "$BG_PID"

# A header over the local socket, written by hand: version 1 naming a
# client of the documentation network, then the TLS client.
hello="PROXY TCP4 192.0.2.55 127.0.0.1 4711 $front"
python3 - "$sock" "$hello" "$PKI/ca.crt" >"$TEST_DIR/unix.out" <<'PY'
import socket, ssl, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\r\n")
ctx = ssl.create_default_context(cafile=sys.argv[3])
t = ctx.wrap_socket(s, server_hostname="localhost")
t.sendall(b"GET /hello.txt?unix HTTP/1.0\r\nHost: localhost\r\n\r\n")
data = b""
while chunk := t.recv(4096):
    data += chunk
print(data.decode().split("\r\n\r\n", 1)[1], end="")
PY
expect_line "$TEST_DIR/unix.out" "through the tunnel"
wait_log "?unix" "$TEST_DIR/nginx-access.log"
expect_line "$TEST_DIR/nginx-access.log" "pp=[192.0.2.55]:[4711] /hello.txt?unix"

# What must end only its own connection, each with its log line.
# wait_count TEXT N: the daemon's log has TEXT on N lines.
wait_count() {
	local deadline=$(( $(date +%s) + 20 ))
	until [ "$(grep -cF -- "$1" "$QUARVEL_LOG")" -eq "$2" ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "'$1' not on $2 lines of the log"
		sleep 0.05
	done
}
bad() { # expected-log-text python-bytes-literal [source-address]
	python3 - "$front" "$2" "${3:-127.0.0.1}" <<'PY' || true
import ast, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10,
                             source_address=(sys.argv[3], 0))
s.sendall(ast.literal_eval(sys.argv[2]))
s.shutdown(socket.SHUT_WR)
try:
    s.recv(100)
except OSError:
    pass
PY
	wait_log "$1"
}
bad "Service [front] closed connection from 127.0.0.1:" "b'GET / HTTP/1.0\\r\\n\\r\\n'"
wait_count ": no PROXY header" 1
bad ": no PROXY header" "b'\\x16\\x03\\x01\\x00\\x05hello, and some more bytes'"
wait_count ": no PROXY header" 2
bad ": malformed PROXY header" "b'PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\\r\\n'"
bad ": bad port in PROXY header" "b'PROXY TCP4 1.2.3.4 5.6.7.8 1 99999\\r\\n'"
bad "s_read: Received 4 out of requested 12" "b'\\r\\n\\r\\n\\x00\\r\\nQUIT\\n\\x21\\x11\\x00\\x0c\\x0a\\x00\\x00\\x01'"
bad "Service [front] REFUSED connection from 127.0.0.2:" "b'PROXY UNKNOWN\\r\\n'" 127.0.0.2
# A direct TLS client without a header.
curl -sS --max-time 10 --cacert "$PKI/ca.crt" "https://localhost:$front/hello.txt" \
	>"$TEST_DIR/direct.out" 2>&1 && fail "a client without a header got through"
wait_count ": no PROXY header" 3

# The daemon and the load balancer's connections go on.
p3=$(free_port)
fetch_hello after --local-port "$p3" --resolve "localhost:$lb1:127.0.0.1" "https://localhost:$lb1/hello.txt?after"
wait_log "?after" "$TEST_DIR/nginx-access.log"
expect_line "$TEST_DIR/nginx-access.log" "pp=[127.0.0.1]:[$p3] /hello.txt?after"
pass
