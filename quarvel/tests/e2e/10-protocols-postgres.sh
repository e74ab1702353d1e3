#!/usr/bin/env bash
# PostgreSQL through pgsql sections, with a private PostgreSQL server (TLS
# on): psql without TLS reaches the server through a client section, which
# sends the SSLRequest and speaks TLS to the server; psql with full
# verification reaches a server section, which answers the SSLRequest and
# hands the server a plain connection.
. "$(dirname "$0")/lib.sh"
trap '' PIPE

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] && [ -x "$pg_bin/postgres" ] ||
	skip "no PostgreSQL server installed (scripts/deps.sh installs postgresql)"
command -v psql >/dev/null || skip "no psql installed"
id postgres >/dev/null 2>&1 || skip "no postgres user to run the server as"
make_pki

# The server runs as the postgres user in a directory of its own.
chmod 711 "$TEST_DIR"
pgdir=$TEST_DIR/pg
pgdata=$pgdir/data
mkdir -p "$pgdir"
chown postgres "$pgdir"
runuser -u postgres -- "$pg_bin/initdb" -D "$pgdata" -A trust -U tester --no-sync \
	>"$TEST_DIR/initdb.log" 2>&1 || fail "initdb failed"
install -o postgres -m 600 "$PKI/server-ec.crt" "$pgdata/server.crt"
install -o postgres -m 600 "$PKI/server-ec.key" "$pgdata/server.key"
pg_port=$(free_port)
cat >>"$pgdata/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $pg_port
unix_socket_directories = '$pgdir'
ssl = on
fsync = off
CONF

stop_postgres() {
	local pid
	pid=$(head -n 1 "$pgdata/postmaster.pid" 2>/dev/null) || return 0
	kill -INT "$pid" 2>/dev/null || return 0
	for _ in $(seq 200); do
		kill -0 "$pid" 2>/dev/null || return 0
		sleep 0.05
	done
	kill -9 "$pid" 2>/dev/null || true
}
trap 'st=$?; stop_postgres; (exit $st); cleanup' EXIT
start_bg postgres runuser -u postgres -- "$pg_bin/postgres" -D "$pgdata"
wait_listen "$pg_port" "$BG_PID"

out=$(free_port)
in=$(free_port)
quarvel_start "[pg-out]
client = yes
accept = 127.0.0.1:$out
connect = localhost:$pg_port
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = pgsql
[pg-in]
accept = 127.0.0.1:$in
connect = 127.0.0.1:$pg_port
cert = $PKI/server-ec.pem
protocol = pgsql"

query='select ssl from pg_stat_ssl where pid = pg_backend_pid()'

# Client section: psql speaks plain; the server sees TLS.
psql "host=127.0.0.1 port=$out user=tester dbname=postgres sslmode=disable gssencmode=disable" \
	-Atc "$query" >"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "psql through the client section failed"
expect_line "$TEST_DIR/out" "t"
wait_log "TLS connected: new session negotiated"

# psql's defaults first ask the local side for GSSAPI encryption and TLS:
# both are answered "not available" and psql goes on in plain text.
psql "host=127.0.0.1 port=$out user=tester dbname=postgres" \
	-Atc "$query" >"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "psql with its defaults failed"
expect_line "$TEST_DIR/out" "t"
wait_log "PostgreSQL client asked this side for TLS: answered \"not available\""

# Server section: psql verifies the tunnel's certificate; the server sees a
# plain connection.
psql "host=localhost port=$in user=tester dbname=postgres sslmode=verify-full sslrootcert=$PKI/ca.crt gssencmode=disable" \
	-Atc "$query" >"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "psql through the server section failed"
expect_line "$TEST_DIR/out" "f"
wait_log "SSLRequest received"

# A client that does not ask for TLS is turned away.
status=0
psql "host=127.0.0.1 port=$in user=tester dbname=postgres sslmode=disable gssencmode=disable" \
	-Atc "$query" >"$TEST_DIR/out" 2>"$TEST_DIR/err" || status=$?
[ "$status" -ne 0 ] || fail "psql without TLS got through the server section"
wait_log "PostgreSQL client did not request TLS, rejecting"
pass
