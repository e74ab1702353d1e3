#!/usr/bin/env bash
# A socks client section behind a transparent redirect: in a private network
# namespace, the kernel redirects curl's connection (made as nobody) for
# 192.0.2.77 to the client section, which sends a SOCKS 5 request for the
# original destination over TLS to a socks server section; a request for a
# loopback destination is refused with the ruleset code.
if [ -z "${QUARVEL_NETNS:-}" ]; then
	if ! unshare -n true 2>/dev/null; then
		echo "SKIP [$(basename "$0" .sh)]: no private network namespace (unshare -n)" >&2
		exit 0
	fi
	exec unshare -n env QUARVEL_NETNS=1 bash "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
trap '' PIPE
command -v iptables >/dev/null || skip "no iptables (scripts/deps.sh installs it)"
ip link set lo up
ip addr add 192.0.2.77/32 dev lo
make_pki

www=$TEST_DIR/www
mkdir -p "$www"
printf 'redirected through socks\n' >"$www/hello.txt"
web=$(free_port)
start_bg web python3 -m http.server --bind 192.0.2.77 --directory "$www" "$web"
for _ in $(seq 600); do
	port_listening "$web" && break
	sleep 0.05
done

out=$(free_port)
in=$(free_port)
nobody=$(id -u nobody)
iptables -t nat -A OUTPUT -p tcp -m owner --uid-owner "$nobody" -d 192.0.2.77 --dport "$web" \
	-j REDIRECT --to-ports "$out" 2>"$TEST_DIR/err" || skip "no NAT redirect here: $(cat "$TEST_DIR/err")"
iptables -t nat -A OUTPUT -p tcp -m owner --uid-owner "$nobody" -d 127.0.0.5 --dport "$web" \
	-j REDIRECT --to-ports "$out"

quarvel_start "[socks-out]
client = yes
accept = 127.0.0.1:$out
connect = localhost:$in
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = socks
[socks-in]
accept = 127.0.0.1:$in
cert = $PKI/server-ec.pem
protocol = socks
protocolAllow = 192.0.2.77:$web
protocolAllow = 127.0.0.5:*"

runuser -u nobody -- curl -sS "http://192.0.2.77:$web/hello.txt" >"$TEST_DIR/out" 2>"$TEST_DIR/err" ||
	fail "curl through the redirect failed"
expect_line "$TEST_DIR/out" "redirected through socks"
wait_log "Sending SOCKS5 IPv4 address"
wait_log "SOCKS5 IPv4 address received"
wait_log "SOCKS5 request succeeded"

status=0
runuser -u nobody -- curl -sS "http://127.0.0.5:$web/hello.txt" >"$TEST_DIR/out" 2>"$TEST_DIR/err" ||
	status=$?
[ "$status" -ne 0 ] || fail "a loopback destination got through"
wait_log "SOCKS connection to the IPv4 loopback rejected"
wait_log "SOCKS5 request failed: Connection not allowed by ruleset"
pass
