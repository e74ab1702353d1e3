#!/usr/bin/env bash
# The metrics endpoint: known connections through real peers (s_client,
# curl, our test peers) and the counters they must leave, read with curl and
# checked by a strict reader of the text format (promtext.py): successful
# relays with exact byte counts, a resumed session, a client certificate
# that fails verification, garbage instead of a handshake, the idle and the
# busy time-out, a refused backend, a sender refused by the PROXY header
# check, a connection running while scraped; then reloads that keep the
# counters of services keeping their name and move the endpoint to a Unix
# socket, and a failed reload. The HTTP side: 404, 405, 400 and HEAD, and a
# stalled scraper that holds up neither the endpoint nor a relay.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

python3 "$E2E_DIR/promtext.py" selftest >"$TEST_DIR/selftest.out" ||
	fail "the format reader is not strict: $(cat "$TEST_DIR/selftest.out")"

start_echo
start_peer hold hold
metrics=$(free_port)
tls=$(free_port)
client=$(free_port)
mtls=$(free_port)
idle=$(free_port)
slow=$(free_port)
nobackend=$(free_port)
dead=$(free_port) # nothing listens here
lb=$(free_port)

# A metrics address that cannot be bound, or is no address, stops the start.
printf 'syslog = no\nmetrics = 127.0.0.1:%s\n[a]\naccept = 127.0.0.1:%s\nconnect = 1\ncert = %s\n' \
	"$echo_port" "$(free_port)" "$PKI/server-ec.pem" >"$TEST_DIR/taken.conf"
run_cmd -s 1 "$QUARVEL_BIN" "$TEST_DIR/taken.conf"
grep -q "Binding the metrics endpoint to 127.0.0.1:$echo_port: Address already in use" "$TEST_DIR/err" ||
	fail "a taken metrics port is not reported"
sed -i 's/^metrics = .*/metrics = 127.0.0.1:99999/' "$TEST_DIR/taken.conf"
run_cmd -s 1 "$QUARVEL_BIN" -check "$TEST_DIR/taken.conf"
grep -q "Port number out of range" "$TEST_DIR/err" || fail "a bad metrics port passes -check"

services="[echo-tls]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
sslVersionMax = TLSv1.2
[echo-client]
client = yes
accept = 127.0.0.1:$client
connect = 127.0.0.1:$tls
CAfile = $PKI/ca.crt
verifyChain = yes
[mtls]
accept = 127.0.0.1:$mtls
connect = 127.0.0.1:$echo_port
cert = $PKI/server-rsa.pem
CAfile = $PKI/ca.crt
verifyChain = yes
requireCert = yes
[idle]
accept = 127.0.0.1:$idle
connect = 127.0.0.1:$hold
cert = $PKI/server-ec.pem
TIMEOUTidle = 1
[slow]
accept = 127.0.0.1:$slow
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
TIMEOUTbusy = 1
[nobackend]
accept = 127.0.0.1:$nobackend
connect = 127.0.0.1:$dead
cert = $PKI/server-ec.pem"
quarvel_start "metrics = 127.0.0.1:$metrics
$services
[behind \"lb\"]
accept = 127.0.0.1:$lb
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
proxyTrusted = 192.0.2.1"
wait_listen "$metrics" "$QUARVEL_PID"

# scrape NAME [CURL_ARGS...]: GET /metrics into $TEST_DIR/NAME.txt, checked
# by the reader into $TEST_DIR/NAME.series.
scrape_url=http://127.0.0.1:$metrics/metrics
scrape() {
	local name=$1
	shift
	curl -sS --max-time 10 -D "$TEST_DIR/$name.head" -o "$TEST_DIR/$name.txt" "$@" "$scrape_url" ||
		fail "scrape $name failed"
	grep -q "^HTTP/1.1 200 OK" "$TEST_DIR/$name.head" || fail "scrape $name: $(head -1 "$TEST_DIR/$name.head")"
	grep -qi "^Content-Type: text/plain; version=0.0.4; charset=utf-8"$'\r'"$" "$TEST_DIR/$name.head" ||
		fail "scrape $name: wrong content type"
	python3 "$E2E_DIR/promtext.py" check "$TEST_DIR/$name.txt" >"$TEST_DIR/$name.series" ||
		fail "scrape $name does not parse: $(cat "$TEST_DIR/$name.series")"
	# Every family is quarvel's (or a standard process_ one), and counters
	# end in _total.
	awk '$1 == "TYPE" && ($2 !~ /^(quarvel|process)_/ || ($3 == "counter") != ($2 ~ /_total$/)) { print; bad = 1 }
	     END { exit bad }' "$TEST_DIR/$name.series" >&2 || fail "scrape $name: badly named families"
}

# expect NAME SERIES VALUE: the scrape NAME shows SERIES (labels in name
# order) with VALUE.
expect() {
	local got
	got=$(SERIES=$2 awk '{ v = $NF; $NF = ""; sub(/ $/, ""); if ($0 == ENVIRON["SERIES"]) print v }' \
		"$TEST_DIR/$1.series")
	[ "$got" = "$3" ] || fail "scrape $1: $2 is '${got:-absent}', not $3"
}
expect_absent() {
	! grep -qF -- "service=\"$2\"" "$TEST_DIR/$1.series" || fail "scrape $1 still shows service $2"
}

# counters NAME SERVICE ACCEPTED ACTIVE CLOSED RESET TIMEOUT REFUSED
#   HANDSHAKES RESUMED F_PROTOCOL F_VERIFY F_OCSP F_TIMEOUT CONNECT_FAILURES:
# every counter of one service.
counters() {
	local n=$1 s="service=\"$2\""
	expect "$n" "quarvel_connections_accepted_total{$s}" "$3"
	expect "$n" "quarvel_connections_active{$s}" "$4"
	expect "$n" "quarvel_connections_finished_total{outcome=\"closed\",$s}" "$5"
	expect "$n" "quarvel_connections_finished_total{outcome=\"reset\",$s}" "$6"
	expect "$n" "quarvel_connections_finished_total{outcome=\"timeout\",$s}" "$7"
	expect "$n" "quarvel_connections_finished_total{outcome=\"refused\",$s}" "$8"
	expect "$n" "quarvel_tls_handshakes_total{$s}" "$9"
	expect "$n" "quarvel_tls_handshakes_resumed_total{$s}" "${10}"
	expect "$n" "quarvel_tls_handshake_failures_total{reason=\"protocol\",$s}" "${11}"
	expect "$n" "quarvel_tls_handshake_failures_total{reason=\"verification\",$s}" "${12}"
	expect "$n" "quarvel_tls_handshake_failures_total{reason=\"ocsp\",$s}" "${13}"
	expect "$n" "quarvel_tls_handshake_failures_total{reason=\"timeout\",$s}" "${14}"
	expect "$n" "quarvel_backend_connect_failures_total{$s}" "${15}"
}
bytes() {
	expect "$1" "quarvel_relayed_bytes_total{direction=\"to_tls\",service=\"$2\"}" "$3"
	expect "$1" "quarvel_relayed_bytes_total{direction=\"to_socket\",service=\"$2\"}" "$4"
}

# Nothing happened yet: every service shows zeros, the reloads too.
scrape start
for s in echo-tls echo-client mtls idle slow nobackend 'behind \"lb\"'; do
	counters start "$s" 0 0 0 0 0 0 0 0 0 0 0 0 0
done
expect start 'quarvel_reloads_total{result="success"}' 0
expect start 'quarvel_reloads_total{result="failure"}' 0

# ends N: waits until the log shows N closing lines in all.
ends() {
	local deadline=$(( $(date +%s) + 30 ))
	until [ "$(grep -c 'LOG5\[[^]]*\]: Connection \(closed\|reset\)' "$QUARVEL_LOG" 2>/dev/null)" -ge "$1" ]; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "fewer than $1 connections ended"
		sleep 0.05
	done
}

# Two relays through the client section into the server section (13 bytes
# each way each time; the second resumes the first's TLS 1.2 session).
for i in 1 2; do
	python3 "$E2E_DIR/netpeer.py" send "$client" "hello metrics" >"$TEST_DIR/send$i.out"
	expect_line "$TEST_DIR/send$i.out" "hello metrics"
	ends $((2 * i))
done
grep -q "TLS connected: previous session reused" "$QUARVEL_LOG" || fail "the client section did not resume"

# Garbage instead of a handshake: a protocol failure.
python3 "$E2E_DIR/netpeer.py" garbage "$tls" >"$TEST_DIR/garbage.out"
ends 5
# A client certificate of another CA fails verification; the test CA's passes.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=stranger" \
	-keyout "$TEST_DIR/stranger.key" -out "$TEST_DIR/stranger.crt" 2>/dev/null
openssl s_client -connect "127.0.0.1:$mtls" -cert "$TEST_DIR/stranger.crt" -key "$TEST_DIR/stranger.key" \
	</dev/null >"$TEST_DIR/stranger.out" 2>&1 || true
ends 6
grep -q "Rejected by CERT" "$QUARVEL_LOG" || fail "the stranger's certificate was not rejected"
openssl s_client -connect "127.0.0.1:$mtls" -cert "$PKI/client-ec.crt" -key "$PKI/client-ec.key" \
	-CAfile "$PKI/ca.crt" -verify_return_error </dev/null >"$TEST_DIR/member.out" 2>&1 ||
	fail "the client certificate of the test CA was refused"
ends 7
# No certificate at all where one is required: a verification failure too.
openssl s_client -connect "127.0.0.1:$mtls" </dev/null >"$TEST_DIR/nocert.out" 2>&1 || true
ends 8
# The idle time-out after a handshake; the busy time-out before one.
python3 "$E2E_DIR/netpeer.py" tlsstall "$idle" >"$TEST_DIR/stall.out" 2>&1 &
stall=$!
wait_log "TIMEOUTidle exceeded"
ends 9
kill "$stall" 2>/dev/null || true
exec 5<>"/dev/tcp/127.0.0.1/$slow"
wait_log "ssl_start: s_poll_wait: TIMEOUTbusy exceeded"
ends 10
exec 5>&-
# A backend that refuses: the handshake completed, the connect failed.
openssl s_client -connect "127.0.0.1:$nobackend" </dev/null >"$TEST_DIR/nobackend.out" 2>&1 || true
wait_log "No more addresses to connect"
ends 11
# A sender the PROXY header check does not trust.
exec 5<>"/dev/tcp/127.0.0.1/$lb"
wait_log "not a trusted"
ends 12
exec 5>&-

# A relay that runs while scraped, and a scraper that sent half a request
# and stalls: neither holds the endpoint or the relay up.
exec 6<>"/dev/tcp/127.0.0.1/$metrics"
printf 'GET /metrics HTTP/1.1\r\nHost: x\r\n' >&6
exec {held}> >(exec python3 "$E2E_DIR/netpeer.py" tlsheld "$tls" "still here" >"$TEST_DIR/held.out" 2>&1)
deadline=$(( $(date +%s) + 20 ))
until grep -q "still here" "$TEST_DIR/held.out"; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "no echo through the held connection"
	sleep 0.05
done
scrape running
counters running echo-tls 4 1 2 1 0 0 3 1 1 0 0 0 0
# It ends when its client closes it.
exec {held}>&-
ends 13

scrape known
# SERVICE             ACC ACT CLO RES TMO REF HS RES FPR FVE FOC FTM CON
counters known echo-client 2 0 2   0   0   0   2  1   0   0   0   0   0
counters known echo-tls    4 0 3   1   0   0   3  1   1   0   0   0   0
counters known mtls        3 0 1   2   0   0   1  0   0   2   0   0   0
counters known idle        1 0 0   0   1   0   1  0   0   0   0   0   0
counters known slow        1 0 0   0   1   0   0  0   0   0   0   1   0
counters known nobackend   1 0 0   1   0   0   1  0   0   0   0   0   1
counters known 'behind \"lb\"' 1 0 0 0 0   1   0  0   0   0   0   0   0
bytes known echo-client 26 26
bytes known echo-tls 36 36 # and "still here" of the held connection
bytes known mtls 0 0
# The byte counters agree with the daemon's own closing lines.
for s in echo-tls echo-client mtls idle slow nobackend; do
	sum=$(awk -v s="$s" '
		match($0, /LOG[0-9]\[[^]]*\]/) { id = substr($0, RSTART, RLENGTH) }
		/accepted connection/ && index($0, "Service [" s "] ") { mine[id] = 1 }
		/: Connection (closed|reset)/ && (id in mine) { tls += $(NF - 9); sock += $(NF - 4) }
		END { print tls + 0, sock + 0 }' "$QUARVEL_LOG")
	bytes known "$s" ${sum% *} ${sum#* }
done

# The certificates' expiry times, subjects and serial numbers as openssl
# reads them; a server section's chain file shows its certificate.
for s in echo-tls mtls; do
	crt=$PKI/server-ec.crt
	[ "$s" = mtls ] && crt=$PKI/server-rsa.crt
	end=$(date -u -d "$(openssl x509 -noout -enddate -in "$crt" | sed 's/^notAfter=//')" +%s)
	serial=$(openssl x509 -noout -serial -in "$crt" | sed 's/^serial=//')
	subject=$(openssl x509 -noout -subject -nameopt RFC2253 -in "$crt" | sed 's/^subject=//')
	expect known "quarvel_certificate_expiry_timestamp_seconds{serial=\"$serial\",service=\"$s\",subject=\"$subject\"}" "$end"
done
! grep -q 'expiry_timestamp_seconds{[^}]*service="echo-client"' "$TEST_DIR/known.series" ||
	fail "a client section without a certificate shows one"

# The HTTP side: other paths, other methods, a malformed request, HEAD.
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$metrics/other")
[ "$code" = 404 ] || fail "/other answered $code"
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$scrape_url")
[ "$code" = 405 ] || fail "POST answered $code"
code=$(curl -s -o /dev/null -w '%{http_code}' --http1.0 "$scrape_url?x=1")
[ "$code" = 200 ] || fail "an HTTP/1.0 request with a query answered $code"
curl -s -I "$scrape_url" >"$TEST_DIR/head.out"
grep -q "^HTTP/1.1 200 OK" "$TEST_DIR/head.out" || fail "HEAD failed"
exec 7<>"/dev/tcp/127.0.0.1/$metrics"
printf 'NONSENSE\r\n\r\n' >&7
read -r -t 10 status <&7 || true
[ "${status%$'\r'}" = "HTTP/1.1 400 Bad Request" ] || fail "garbage got '$status'"
cat <&7 >/dev/null # and the endpoint closes
exec 7>&- 6>&-

# Reload: "behind lb" goes, "extra" comes, the endpoint moves to a Unix
# socket; the others keep their counters.
sock=$TEST_DIR/metrics.sock
{
	sed -n '1,/^debug/p' "$TEST_DIR/quarvel.conf"
	echo "metrics = $sock"
	echo "$services"
	echo "[extra]"
	echo "accept = 127.0.0.1:$(free_port)"
	echo "connect = 127.0.0.1:$echo_port"
	echo "cert = $PKI/server-ec.pem"
} >"$TEST_DIR/reload.conf"
cp "$TEST_DIR/reload.conf" "$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
deadline=$(( $(date +%s) + 20 ))
until [ -S "$sock" ]; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "the endpoint did not move to $sock"
	sleep 0.05
done
! port_listening "$metrics" || fail "the old metrics port still listens"
[ "$(stat -c %a "$sock")" = 660 ] || fail "the metrics socket has mode $(stat -c %a "$sock")"
scrape_url=http://localhost/metrics
scrape reloaded --unix-socket "$sock"
counters reloaded echo-tls 4 0 3 1 0 0 3 1 1 0 0 0 0
counters reloaded idle     1 0 0 0 1 0 1 0 0 0 0 0 0
counters reloaded extra    0 0 0 0 0 0 0 0 0 0 0 0 0
expect_absent reloaded 'behind \"lb\"'
expect reloaded 'quarvel_reloads_total{result="success"}' 1
# The sections of the new set count into the kept counters.
python3 "$E2E_DIR/netpeer.py" send "$client" "again" >"$TEST_DIR/send3.out"
expect_line "$TEST_DIR/send3.out" "again"
ends 15
scrape after --unix-socket "$sock"
counters after echo-client 3 0 3 0 0 0 3 1 0 0 0 0 0
bytes after echo-client 31 31

# A reload that fails changes nothing but its counter.
echo "[broken" >>"$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
wait_log "Failed to reload the configuration file"
scrape failed --unix-socket "$sock"
expect failed 'quarvel_reloads_total{result="success"}' 1
expect failed 'quarvel_reloads_total{result="failure"}' 1
counters failed echo-client 3 0 3 0 0 0 3 1 0 0 0 0 0

cp "$TEST_DIR/reload.conf" "$TEST_DIR/quarvel.conf"
quarvel_terminate
[ ! -e "$sock" ] || fail "the metrics socket was left behind"
pass
