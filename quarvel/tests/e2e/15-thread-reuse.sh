#!/usr/bin/env bash
# Connection threads run one connection after another: nothing of an earlier
# connection (its client certificate, its server name and section, a failed
# verification, its connection id) reaches a later one, and SIGTERM still
# ends every thread, running or waiting for work.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

# A client certificate from a CA the server does not trust.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
	-keyout "$TEST_DIR/stranger.key" -out "$TEST_DIR/stranger.crt" -subj "/CN=stranger" \
	>/dev/null 2>&1 || fail "could not make a self-signed certificate"

printf '#!/bin/sh\necho "DN=[$SSL_CLIENT_DN]"\n' >"$TEST_DIR/first.sh"
printf '#!/bin/sh\necho "second DN=[$SSL_CLIENT_DN]"\n' >"$TEST_DIR/second.sh"

port=$(free_port)
quarvel_start "[first]
accept = 127.0.0.1:$port
cert = $PKI/server-ec.pem
verifyChain = yes
requireCert = no
CAfile = $PKI/ca.crt
exec = /bin/sh
execArgs = sh $TEST_DIR/first.sh
[second]
sni = first:other.example
cert = $PKI/server-ec.pem
exec = /bin/sh
execArgs = sh $TEST_DIR/second.sh"

# connect KIND: one connection as KIND (cert, none, sni, stranger); its
# output in $TEST_DIR/out.
connect() {
	local args=(-connect "127.0.0.1:$port" -quiet -verify_quiet)
	case $1 in
	cert) args+=(-cert "$PKI/client-ec.crt" -key "$PKI/client-ec.key") ;;
	sni) args+=(-servername other.example -cert "$PKI/client-ec.crt" -key "$PKI/client-ec.key") ;;
	stranger) args+=(-cert "$TEST_DIR/stranger.crt" -key "$TEST_DIR/stranger.key") ;;
	esac
	openssl s_client "${args[@]}" </dev/null >"$TEST_DIR/out" 2>"$TEST_DIR/err" || true
}

count=0
for round in 1 2 3; do
	for kind in cert none sni stranger none cert sni none; do
		connect "$kind"
		count=$((count + 1))
		case $kind in
		cert) expect_text "$TEST_DIR/out" "DN=[/CN=client-ec]" ;;
		none) expect_line "$TEST_DIR/out" "DN=[]" ;;
		sni) expect_line "$TEST_DIR/out" "second DN=[]" ;;
		stranger) expect_no_text "$TEST_DIR/out" "DN=" ;;
		esac
		[ "$kind" = sni ] || expect_no_text "$TEST_DIR/out" "second"
	done
done

# Every connection logs under its own id, from its acceptance to its end.
wait_log "Service [first] finished (0 left)"
for id in $(seq 0 $((count - 1))); do
	wait_log "LOG5[$id]: Service [first] accepted connection from"
	wait_log "LOG5[$id]: Connection "
done
# The refused certificates were refused where they were offered, and the
# errors of those handshakes were not reported again by later connections.
rejected=$(grep -c "Rejected by CERT at depth=0" "$QUARVEL_LOG" || true)
[ "$rejected" -eq 3 ] || fail "$rejected rejections logged, expected 3"
failed=$(grep -c "SSL_accept" "$QUARVEL_LOG" || true)
[ "$failed" -eq 3 ] || fail "$failed SSL_accept errors logged for 3 refused handshakes"

quarvel_terminate
pass
