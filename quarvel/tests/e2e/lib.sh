# Shared helpers for the quarvel end-to-end tests. Source it first:
#   . "$(dirname "$0")/lib.sh"
# Each test gets its own temporary directory ($TEST_DIR); every process
# started through these helpers is stopped by the EXIT trap, and the logs are
# shown when the test fails.
set -eu

: "${QUARVEL_BIN:?QUARVEL_BIN must name the quarvel program}"
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FIXTURES_DIR=$(cd "$E2E_DIR/../fixtures" && pwd)
TEST_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-e2e.XXXXXX")
TEST_NAME=$(basename "$0" .sh)
BG_PIDS=()
QUARVEL_PID=
QUARVEL_LOG=$TEST_DIR/quarvel.log
QUARVEL_STDERR=$TEST_DIR/quarvel.stderr

# Stops a process politely, then firmly once a deadline passes.
stop_pid() {
	local pid=$1 i
	kill "$pid" 2>/dev/null || return 0
	for i in $(seq 50); do
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.05
	done
	kill -9 "$pid" 2>/dev/null || true
	wait "$pid" 2>/dev/null || true
}

cleanup() {
	local status=$? pid
	for pid in ${BG_PIDS[@]+"${BG_PIDS[@]}"}; do
		stop_pid "$pid"
	done
	if [ "$status" -ne 0 ]; then
		dump_logs
	fi
	if [ -f "$TEST_DIR/.claimed-ports" ]; then
		while read -r pid; do
			rmdir "$PORT_CLAIMS/$pid" 2>/dev/null || true
		done <"$TEST_DIR/.claimed-ports"
	fi
	rm -rf "$TEST_DIR"
	exit "$status"
}
trap cleanup EXIT

dump_logs() {
	local f
	for f in "$TEST_DIR"/*.log "$TEST_DIR"/*.stderr "$TEST_DIR"/out "$TEST_DIR"/err; do
		[ -f "$f" ] || continue
		echo "----- $(basename "$f") -----" >&2
		tail -n 60 "$f" >&2
	done
}

fail() {
	echo "FAIL [$TEST_NAME]: $*" >&2
	exit 1
}

skip() {
	echo "SKIP [$TEST_NAME]: $*" >&2
	exit 0
}

pass() {
	echo "PASS [$TEST_NAME]"
}

# run_cmd [-s STATUS] CMD...: runs CMD with stdout in $TEST_DIR/out and stderr
# in $TEST_DIR/err and checks its exit status (default 0).
run_cmd() {
	local want=0 got=0
	if [ "$1" = -s ]; then
		want=$2
		shift 2
	fi
	"$@" >"$TEST_DIR/out" 2>"$TEST_DIR/err" || got=$?
	[ "$got" -eq "$want" ] || fail "'$*' exited with $got, expected $want"
}

# expect_line FILE TEXT: FILE holds a line equal to TEXT.
expect_line() {
	grep -qxF -- "$2" "$1" || fail "no line '$2' in $(basename "$1")"
}

# expect_text FILE TEXT: FILE contains TEXT somewhere.
expect_text() {
	grep -qF -- "$2" "$1" || fail "no '$2' in $(basename "$1")"
}

# expect_no_text FILE TEXT: FILE does not contain TEXT.
expect_no_text() {
	! grep -qF -- "$2" "$1" || fail "unexpected '$2' in $(basename "$1")"
}

# expect_hello NAME WANT ARGS...: the test's own "hello NAME ARGS..." (one
# client connection, reporting what it saw) must print WANT; its output
# files NAME.out and NAME.err are shown when not.
expect_hello() {
	local name=$1 want=$2 got
	shift 2
	got=$(hello "$name" "$@")
	if [ "$got" != "$want" ]; then
		tail -n 40 "$TEST_DIR/$name.out" "$TEST_DIR/$name.err" >&2
		fail "$name: got '$got', wanted '$want'"
	fi
}

# Whether a TCP port is in use on this host, in any state.
port_in_use() {
	local hex
	hex=$(printf '%04X' "$1")
	cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
		awk -v p=":$hex" 'NR > 1 && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}

# Whether something listens on a TCP port.
port_listening() {
	local hex
	hex=$(printf '%04X' "$1")
	cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
		awk -v p=":$hex" 'NR > 1 && substr($2, length($2) - 4) == p && $4 == "0A" { found = 1 } END { exit !found }'
}

# Prints a loopback port that is free now and claimed by no other test.
# Ports come from below the kernel's range for outgoing connections (so a
# client's source port cannot take one between the check and the bind), and
# a claim is a directory made atomically in a folder shared by the tests
# running at once; claims go when the test ends, and claims older than an
# hour are left-overs of killed tests. Callers run this in a command
# substitution, so the claims are listed in a file for the clean-up.
PORT_CLAIMS=${TMPDIR:-/tmp}/quarvel-e2e-ports
free_port() {
	local port i low high
	read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
	[ "$low" -gt 12000 ] || low=32768
	mkdir -p "$PORT_CLAIMS"
	find "$PORT_CLAIMS" -mindepth 1 -maxdepth 1 -mmin +60 -exec rm -rf {} + 2>/dev/null || true
	for i in $(seq 400); do
		port=$(( (RANDOM << 15 | RANDOM) % (low - 10000) + 10000 ))
		port_in_use "$port" && continue
		mkdir "$PORT_CLAIMS/$port" 2>/dev/null || continue
		echo "$port" >>"$TEST_DIR/.claimed-ports"
		echo "$port"
		return 0
	done
	fail "no free port found"
}

# wait_listen PORT [PID [SECONDS]]: polls until PORT listens; fails when PID
# exits first or the deadline (default 30 s: the machine may be busy) passes.
wait_listen() {
	local port=$1 pid=${2:-} seconds=${3:-30} deadline
	deadline=$(( $(date +%s%N) + seconds * 1000000000 ))
	while ! port_listening "$port"; do
		if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
			fail "process $pid exited before port $port listened"
		fi
		[ "$(date +%s%N)" -lt "$deadline" ] || fail "port $port not listening after ${seconds}s"
		sleep 0.02
	done
}

# start_bg NAME CMD...: starts CMD in the background with output in
# $TEST_DIR/NAME.log; its pid is in $BG_PID and it is stopped at exit.
start_bg() {
	local name=$1
	shift
	"$@" >"$TEST_DIR/$name.log" 2>&1 &
	BG_PID=$!
	BG_PIDS+=("$BG_PID")
}

# start_peer VAR MODE [LOG]: a netpeer.py server in MODE on a free port,
# stored in VAR, once it listens (its pid in $BG_PID, like start_bg's; its
# output in LOG.log, MODE.log by default).
start_peer() {
	local var=$1 mode=$2 port
	port=$(free_port)
	printf -v "$var" '%s' "$port"
	start_bg "${3:-$mode}" python3 "$E2E_DIR/netpeer.py" "$mode" "$port"
	wait_listen "$port" "$BG_PID"
}

# start_echo: the line-echo peer on a free port, in $echo_port.
start_echo() { start_peer echo_port echo; }

# start_web: a web server on a free port of 127.0.0.1, in $web, serving the
# directory $www with hello.txt holding "through the tunnel".
start_web() {
	www=$TEST_DIR/www
	mkdir -p "$www"
	printf 'through the tunnel\n' >"$www/hello.txt"
	web=$(free_port)
	start_bg web python3 -m http.server --bind 127.0.0.1 --directory "$www" "$web"
	wait_listen "$web" "$BG_PID"
}

# needs_nobody: skips the test unless it runs as root and the nobody
# account exists (for a daemon that gives up root's rights).
needs_nobody() {
	[ "$(id -u)" -eq 0 ] || skip "needs root to give up its rights"
	id nobody >/dev/null 2>&1 || skip "no nobody account"
}

# issue_server DIR SERIAL: a server certificate for localhost with that
# serial and a new key, signed by the test CA, written in place as
# DIR/server.crt and DIR/server.key as a renewal hook would (root's, 0600).
issue_server() {
	openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
		-keyout "$1/new.key" -out "$1/new.csr" -subj "/CN=localhost" 2>/dev/null
	openssl x509 -req -in "$1/new.csr" -CA "$PKI/ca.crt" -CAkey "$PKI/ca.key" \
		-set_serial "$2" -days 30 -out "$1/new.crt" 2>/dev/null
	chmod 600 "$1/new.key" "$1/new.crt"
	mv "$1/new.crt" "$1/server.crt"
	mv "$1/new.key" "$1/server.key"
	rm -f "$1/new.csr"
}

# echo_section PORT KEYDIR: a section [tls] on PORT relaying to the echo
# peer with KEYDIR's server.crt and server.key.
echo_section() {
	printf '[tls]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\ncert = %s\nkey = %s\n' \
		"$1" "$echo_port" "$2/server.crt" "$2/server.key"
}

# served_serial PORT: "serial=..." of the certificate served on PORT.
served_serial() {
	openssl s_client -connect "127.0.0.1:$1" -CAfile "$PKI/ca.crt" </dev/null 2>/dev/null |
		openssl x509 -noout -serial
}

# reload_status_wait FILE N: waits until the daemon reported its Nth reload
# in FILE; prints the line.
reload_status_wait() {
	local deadline=$(( $(date +%s) + 20 ))
	until grep -q "^$2 " "$1" 2>/dev/null; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "no reload $2 reported"
		sleep 0.05
	done
	head -1 "$1"
}

# quarvel_start CONFIG_TEXT: writes the configuration (after foreground,
# output and debug lines of its own) into $QUARVEL_CONF (by default
# quarvel.conf of the test directory), starts quarvel and waits until every
# "accept = [host:]port" port listens.
quarvel_start() {
	local conf=${QUARVEL_CONF:-$TEST_DIR/quarvel.conf} port
	{
		echo "foreground = yes"
		echo "output = $QUARVEL_LOG"
		echo "syslog = no"
		echo "debug = debug"
		printf '%s\n' "$1"
	} >"$conf"
	"$QUARVEL_BIN" "$conf" 2>"$QUARVEL_STDERR" &
	QUARVEL_PID=$!
	BG_PIDS+=("$QUARVEL_PID")
	for port in $(sed -n 's/^[[:space:]]*accept[[:space:]]*=[[:space:]]*\(.*:\)\{0,1\}\([0-9][0-9]*\)[[:space:]]*$/\2/p' "$conf"); do
		wait_listen "$port" "$QUARVEL_PID"
	done
	kill -0 "$QUARVEL_PID" 2>/dev/null || fail "quarvel exited at start"
}

# wait_log TEXT [FILE [SECONDS]]: polls until FILE (default the daemon's log,
# which is flushed once a second) contains TEXT.
wait_log() {
	local file=${2:-$QUARVEL_LOG} deadline=$(( $(date +%s) + ${3:-20} ))
	until grep -qF -- "$1" "$file" 2>/dev/null; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "no '$1' in $(basename "$file")"
		sleep 0.05
	done
}

# quarvel_terminate: SIGTERM to the daemon, which must end within 30 seconds
# with status 0.
quarvel_terminate() {
	kill -TERM "$QUARVEL_PID"
	local deadline=$(( $(date +%s) + 30 )) status=0
	while kill -0 "$QUARVEL_PID" 2>/dev/null; do
		[ "$(date +%s)" -lt "$deadline" ] || fail "quarvel did not end after SIGTERM"
		sleep 0.05
	done
	wait "$QUARVEL_PID" || status=$?
	[ "$status" -eq 0 ] || fail "quarvel exited with $status"
}

# quarvel_log: prints the log written so far.
quarvel_log() {
	cat "$QUARVEL_LOG" 2>/dev/null || true
}

# make_pki: a throwaway CA with server and client certificates in
# $TEST_DIR/pki (see fixtures/mkpki.sh for the file names).
make_pki() {
	PKI=$TEST_DIR/pki
	"$FIXTURES_DIR/mkpki.sh" "$PKI" >"$TEST_DIR/mkpki.log" 2>&1 || fail "mkpki.sh failed"
}

# start_nginx HTTP_BLOCK PORT: nginx (one process, files under $TEST_DIR)
# with HTTP_BLOCK (log formats, servers) inside its http block, once it
# listens on PORT; $www (start_web's directory, made here when missing)
# holds hello.txt.
start_nginx() {
	www=${www:-$TEST_DIR/www}
	mkdir -p "$www" "$TEST_DIR/nginx"
	[ -f "$www/hello.txt" ] || printf 'through the tunnel\n' >"$www/hello.txt"
	local t
	cat >"$TEST_DIR/nginx.conf" <<CONF
daemon off;
master_process off;
pid $TEST_DIR/nginx/nginx.pid;
error_log $TEST_DIR/nginx-error.log info;
events { worker_connections 64; }
http {
$(for t in client_body proxy fastcgi uwsgi scgi; do printf '\t%s_temp_path %s;\n' "$t" "$TEST_DIR/nginx"; done)
$1
}
CONF
	start_bg nginx nginx -p "$TEST_DIR/nginx" -e "$TEST_DIR/nginx-error.log" -c "$TEST_DIR/nginx.conf"
	wait_listen "$2" "$BG_PID"
}

# start_nginx_pp LOG_FORMAT: nginx taking the PROXY header on a free port of
# 127.0.0.1, in $ngx, serving $www and logging each request in LOG_FORMAT
# (nginx variables) to $TEST_DIR/nginx-access.log.
start_nginx_pp() {
	www=${www:-$TEST_DIR/www}
	ngx=$(free_port)
	start_nginx "	log_format pp '$1';
	server {
		listen 127.0.0.1:$ngx proxy_protocol;
		access_log $TEST_DIR/nginx-access.log pp;
		root $www;
	}" "$ngx"
}

# fetch_hello NAME CURL_ARGS...: curl, trusting the test CA, must get
# start_web's hello.txt (output in $TEST_DIR/NAME.out).
fetch_hello() {
	local name=$1
	shift
	curl -sS --max-time 20 --cacert "$PKI/ca.crt" "$@" >"$TEST_DIR/$name.out" 2>"$TEST_DIR/$name.err" ||
		fail "curl $name: $(cat "$TEST_DIR/$name.err")"
	expect_line "$TEST_DIR/$name.out" "through the tunnel"
}
