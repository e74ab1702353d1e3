#!/usr/bin/env bash
# Client mode: a plain client reaches openssl s_server through the tunnel,
# which verifies the server's chain and host name and sends the host of its
# connect target as server name (none for an IP address); a server that
# fails verification is refused.
. "$(dirname "$0")/lib.sh"
trap '' PIPE
make_pki

srv=$(free_port)
start_bg s_server openssl s_server -rev -tlsextdebug -accept "$srv" -cert "$PKI/server-ec.crt" \
	-key "$PKI/server-ec.key"
wait_listen "$srv" "$BG_PID"

plain=$(free_port)
bad=$(free_port)
by_ip=$(free_port)
quarvel_start "[by-ip]
client = yes
accept = 127.0.0.1:$by_ip
connect = 127.0.0.1:$srv
CAfile = $PKI/ca.crt
[out]
client = yes
accept = 127.0.0.1:$plain
connect = localhost:$srv
verifyChain = yes
CAfile = $PKI/ca.crt
checkHost = localhost
[wrong-ca]
client = yes
accept = 127.0.0.1:$bad
connect = localhost:$srv
verifyChain = yes
CAfile = $PKI/client-ec.crt"

# An IP address is no server name: the extension is left out.
python3 "$E2E_DIR/netpeer.py" send "$by_ip" $'by address\n' >"$TEST_DIR/out"
expect_text "$TEST_DIR/out" "sserdda yb"
wait_log "SNI: extension disabled for IP address 127.0.0.1"
expect_no_text "$TEST_DIR/s_server.log" 'extension "server name"'

# s_server -rev answers each line reversed.
python3 "$E2E_DIR/netpeer.py" send "$plain" $'hello tunnel\n' >"$TEST_DIR/out"
expect_text "$TEST_DIR/out" "lennut olleh"

wait_log "SNI: sending servername: localhost"
expect_text "$TEST_DIR/s_server.log" 'extension "server name"'
wait_log "TLS connected: new session negotiated"

# A second connection offers the saved session and resumes it.
python3 "$E2E_DIR/netpeer.py" send "$plain" $'again\n' >"$TEST_DIR/out"
expect_text "$TEST_DIR/out" "niaga"
wait_log "TLS connected: previous session reused"

# A CA that did not issue the server's certificate: the connection fails.
python3 "$E2E_DIR/netpeer.py" send "$bad" $'nope\n' >"$TEST_DIR/out" || true
expect_no_text "$TEST_DIR/out" "epon"
wait_log "Rejected by CERT at depth=0"
pass
