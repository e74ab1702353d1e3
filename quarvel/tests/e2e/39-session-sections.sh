#!/usr/bin/env bash
# A session resumes only in the section that made it. One port serves a
# public section and a section that requires a client certificate, each
# with a back end that names itself. A session of the public name offered
# (openssl s_client -sess_in) for the private name, or without a name when
# the private section is the primary, gets a full handshake under the
# private section's rules: refused without a certificate, never its back
# end. Both layouts (private as the SNI secondary, private as the primary),
# TLS 1.3 tickets, TLS 1.2 tickets and TLS 1.2 session ids. A session
# offered again for its own name still resumes, on either section.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

# section NAME: the settings of the public or the private section, whose
# back end prints the section's name in capitals.
section() {
	case $1 in
	public) printf '%s\n' "cert = $PKI/server-ec.pem" ;;
	private) printf '%s\n' "cert = $PKI/server-rsa.pem" "requireCert = yes" "verifyChain = yes" \
		"CAfile = $PKI/ca.crt" ;;
	esac
	printf '%s\n' "exec = /bin/echo" "execArgs = echo ${1^^}"
}

port_a=$(free_port) port_b=$(free_port) port_c=$(free_port) port_d=$(free_port)
# Layout a: the public section listens, the private one is its secondary.
# Layout b: the private section listens, the public one is its secondary.
# c and d: the same with NO_TICKET, so that TLS 1.2 resumes by session id.
conf=""
for layout in a b c d; do
	port_var=port_$layout
	port=${!port_var}
	tickets=""
	case $layout in c | d) tickets="options = NO_TICKET" ;; esac
	case $layout in
	a | c) first=public second=private name=api.example.test ;;
	b | d) first=private second=public name=www.example.test ;;
	esac
	conf+="[$layout-$first]
accept = 127.0.0.1:$port
$(section "$first")
$tickets
[$layout-$second]
sni = $layout-$first:$name
$(section "$second")
$tickets
"
done
quarvel_start "$conf"

# hello NAME PORT VERSION SERVERNAME IN OUT [CLIENT-CERT]: one connection
# (SERVERNAME "-": none) offering the session saved in IN ("-": none),
# saving it in OUT; prints the back end's word and "Reused" when the
# session was resumed.
hello() {
	local args=(-"$3" -connect "127.0.0.1:$2" -ign_eof)
	if [ "$4" = - ]; then args+=(-noservername); else args+=(-servername "$4"); fi
	[ "$5" = - ] || args+=(-sess_in "$TEST_DIR/$5")
	args+=(-sess_out "$TEST_DIR/$6")
	[ -z "${7:-}" ] || args+=(-cert "$PKI/$7.crt" -key "$PKI/$7.key")
	timeout 20 openssl s_client "${args[@]}" </dev/null >"$TEST_DIR/$1.out" 2>"$TEST_DIR/$1.err" || true
	# The back end's word may land inside a line of the client's own report.
	grep -oE 'PUBLIC|PRIVATE|Reused,' "$TEST_DIR/$1.out" | tr -d , | sort | tr '\n' ' '
}


for version in tls1_3 tls1_2; do
	for layout in a b c d; do
		case $layout$version in [cd]tls1_3) continue ;; esac
		port_var=port_$layout
		port=${!port_var}
		case $layout in
		a | c) public_name=www.example.test private_names="api.example.test" ;;
		b | d) public_name=www.example.test private_names="api.example.test -" ;;
		esac
		n=$layout-$version
		# A public session offered for the private name (and, with the
		# private section as the primary, without a name): no resumption,
		# no private back end without a certificate; with one, a full
		# handshake that reaches it.
		expect_hello "$n-public" "PUBLIC " "$port" "$version" "$public_name" - "$n.public"
		for private_name in $private_names; do
			expect_hello "$n-cross-$private_name" "" "$port" "$version" "$private_name" "$n.public" "$n.cross"
			expect_hello "$n-cross-cert-$private_name" "PRIVATE " "$port" "$version" "$private_name" \
				"$n.public" "$n.cross" client-ec
		done
		# Sessions resume on their own names.
		expect_hello "$n-public-again" "PUBLIC Reused " "$port" "$version" "$public_name" "$n.public" "$n.public2"
		expect_hello "$n-private" "PRIVATE " "$port" "$version" api.example.test - "$n.private" client-ec
		expect_hello "$n-private-again" "PRIVATE Reused " "$port" "$version" api.example.test \
			"$n.private" "$n.private2" client-ec
		# A private session offered for the public name: the public section's
		# back end after a full handshake.
		expect_hello "$n-private-to-public" "PUBLIC " "$port" "$version" "$public_name" "$n.private" "$n.back"
	done
done

expect_no_text "$QUARVEL_LOG" "Session made by another service refused"
expect_no_text "$QUARVEL_LOG" "INTERNAL ERROR"
quarvel_terminate
pass
