#!/usr/bin/env bash
# A daemon that detaches: the starting command returns 0 only once the
# daemon accepts connections, and a failure after detaching reaches its
# standard error and exit status; the running daemon carries its own name;
# relative file names still hold on a reload (the daemon runs in "/").
. "$(dirname "$0")/lib.sh"
make_pki
start_echo

# daemon_conf NAME PORT EXTRA: a configuration for a detached daemon.
daemon_conf() {
	{
		echo "output = $TEST_DIR/$1.log"
		echo "syslog = no"
		echo "debug = info"
		echo "pid = $TEST_DIR/$1.pid"
		printf '%s\n' "${3:-}"
		echo "[svc]"
		echo "accept = 127.0.0.1:$2"
		echo "connect = 127.0.0.1:$echo_port"
		echo "cert = $PKI/server-ec.pem"
	} >"$TEST_DIR/$1.conf"
}

# daemon_started NAME: the pid in NAME's pid file, stopped at exit.
daemon_started() {
	local pid
	pid=$(cat "$TEST_DIR/$1.pid") || fail "$1: no pid file"
	BG_PIDS+=("$pid")
	echo "$pid"
}

# A pid file in a directory that does not exist: the start fails at the
# checks, naming the line.
port=$(free_port)
daemon_conf nopid "$port"
sed -i "s|^pid = .*|pid = $TEST_DIR/missing/nopid.pid|" "$TEST_DIR/nopid.conf"
line=$(grep -n '^pid = ' "$TEST_DIR/nopid.conf" | cut -d: -f1)
run_cmd -s 1 "$QUARVEL_BIN" "$TEST_DIR/nopid.conf"
expect_line "$TEST_DIR/err" \
	"[!] Global options: $TEST_DIR/nopid.conf:$line: Cannot create pid file $TEST_DIR/missing/nopid.pid: No such file or directory (2)"
for i in $(seq 100); do
	port_listening "$port" || break
	sleep 0.05
done
! port_listening "$port" || fail "a daemon that failed to start still listens"

# A good start: the port listens as soon as the command returns.
port=$(free_port)
daemon_conf good "$port"
run_cmd -s 0 "$QUARVEL_BIN" "$TEST_DIR/good.conf"
[ ! -s "$TEST_DIR/err" ] || fail "a good start printed: $(cat "$TEST_DIR/err")"
pid=$(daemon_started good)
port_listening "$port" || fail "the command returned before the daemon listened"
[ "$(cat "/proc/$pid/comm")" = quarvel ] || fail "the daemon is named $(cat "/proc/$pid/comm")"
ss -ltnp 2>/dev/null | grep ":$port " | grep -q '"quarvel"' ||
	fail "ss does not show the daemon by name"
timeout 20 openssl s_client -connect "127.0.0.1:$port" </dev/null >"$TEST_DIR/out" 2>&1 ||
	fail "no handshake with the daemon"
expect_text "$TEST_DIR/out" "Server certificate"
kill "$pid"

# Relative names, from the directory the daemon was started in.
port=$(free_port)
daemon_conf relative "$port"
sed -i "s|^cert = .*|cert = pki/server-ec.crt\nkey = ./pki/server-ec.key|" "$TEST_DIR/relative.conf"
(cd "$TEST_DIR" && "$QUARVEL_BIN" relative.conf) 2>"$TEST_DIR/err" || fail "relative start failed"
pid=$(daemon_started relative)
kill -HUP "$pid"
wait_log "Configuration successful" "$TEST_DIR/relative.log"
expect_no_text "$TEST_DIR/relative.log" "Failed to reload"
timeout 20 openssl s_client -connect "127.0.0.1:$port" </dev/null >"$TEST_DIR/out" 2>&1 ||
	fail "no handshake after the reload"
kill "$pid"
pass
