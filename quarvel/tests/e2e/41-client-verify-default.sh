#!/usr/bin/env bash
# Client sections verify the server by default. The daemon's trusted
# certificates are a private store (SSL_CERT_FILE, SSL_CERT_DIR) holding the
# test CA alone. Client sections without verify, verifyChain or verifyPeer
# reach an openssl s_server whose certificate the CA issued for localhost
# and 127.0.0.1 (by name and by address), and refuse one issued by another
# CA and one issued for another name; checkHost names the other name, and
# "verifyChain = no" opts out, which -check warns about.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki
other=$TEST_DIR/other
"$FIXTURES_DIR/mkpki.sh" "$other" >>"$TEST_DIR/mkpki.log" 2>&1 || fail "mkpki.sh failed"
# A certificate of the test CA for another host name.
(
	cd "$PKI"
	printf 'subjectAltName = DNS:other.example.test\n' >elsewhere.cnf
	openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout elsewhere.key \
		-out elsewhere.csr -subj /CN=other.example.test
	openssl x509 -req -in elsewhere.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
		-extfile elsewhere.cnf -out elsewhere.crt
) >>"$TEST_DIR/mkpki.log" 2>&1 || fail "no certificate for another name"

mkdir -p "$TEST_DIR/store/dir"
cp "$PKI/ca.crt" "$TEST_DIR/store/bundle.pem"
export SSL_CERT_FILE=$TEST_DIR/store/bundle.pem SSL_CERT_DIR=$TEST_DIR/store/dir

# server NAME CERT KEY: openssl s_server (reversing lines) on a free port,
# in ${srv[NAME]}.
declare -A srv
server() {
	srv[$1]=$(free_port)
	start_bg "s_server-$1" openssl s_server -rev -accept "${srv[$1]}" -cert "$2" -key "$3"
	wait_listen "${srv[$1]}" "$BG_PID"
}
server good "$PKI/server-ec.crt" "$PKI/server-ec.key"
server foreign "$other/server-ec.crt" "$other/server-ec.key"
server elsewhere "$PKI/elsewhere.crt" "$PKI/elsewhere.key"

# A row: section name, connect target, extra lines, whether data goes through.
rows=(
	good "localhost:${srv[good]}" "" yes
	by-address "127.0.0.1:${srv[good]}" "" yes
	sni-given "127.0.0.1:${srv[good]}" "sni = localhost" yes
	foreign "localhost:${srv[foreign]}" "" no
	elsewhere "localhost:${srv[elsewhere]}" "" no
	elsewhere-checked "localhost:${srv[elsewhere]}" "checkHost = other.example.test" yes
	foreign-opted-out "localhost:${srv[foreign]}" "verifyChain = no" yes
)
conf="" declare -A port
for ((i = 0; i < ${#rows[@]}; i += 4)); do
	name=${rows[i]}
	port[$name]=$(free_port)
	conf+="[$name]
client = yes
accept = 127.0.0.1:${port[$name]}
connect = ${rows[i + 1]}
${rows[i + 2]}
"
done

printf '%s' "$conf" >"$TEST_DIR/check.conf"
run_cmd "$QUARVEL_BIN" -check "$TEST_DIR/check.conf"
expect_line "$TEST_DIR/out" "configuration OK"
expect_line "$TEST_DIR/err" "[:] Service [foreign-opted-out] needs authentication to prevent MITM attacks"
[ "$(grep -c '^\[:\]' "$TEST_DIR/err")" = 1 ] || fail "-check warned about more: $(cat "$TEST_DIR/err")"

quarvel_start "$conf"
for ((i = 0; i < ${#rows[@]}; i += 4)); do
	name=${rows[i]}
	got=$(timeout 20 python3 "$E2E_DIR/netpeer.py" send "${port[$name]}" $'hello\n' 2>/dev/null || true)
	if [ "${rows[i + 3]}" = yes ]; then
		[ "$got" = olleh ] || fail "$name: nothing through a server it should accept"
	else
		[[ $got != *olleh* ]] || fail "$name: data through a server it should refuse"
	fi
done
wait_log "CERT: Pre-verification error: unable to get local issuer certificate"
wait_log "CERT: Subject checks failed: no match for checkHost \"localhost\""
wait_log "CERT: IP address \"127.0.0.1\" matched"
expect_no_text "$QUARVEL_LOG" "INTERNAL ERROR"
quarvel_terminate
pass
