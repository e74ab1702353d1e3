#!/usr/bin/env bash
# Broken configurations of a daemon that would detach: the starting command
# exits non-zero and shows one error line that names the service and the
# file or option at fault (the pid file has no service).
. "$(dirname "$0")/lib.sh"
make_pki

head -c 300 "$PKI/server-ec.crt" >"$TEST_DIR/corrupt.crt"
echo "-----END CERTIFICATE-----" >>"$TEST_DIR/corrupt.crt"
echo "not a revocation list" >"$TEST_DIR/garbage.crl"

# broken NAME NEEDLE1 NEEDLE2 LINES: a [web] section with LINES added must
# fail to start with an error line holding both needles. $PID_FILE replaces
# the pid file.
broken() {
	local name=$1 one=$2 two=$3 conf=$TEST_DIR/$1.conf port pid=${PID_FILE:-$TEST_DIR/$1.pid}
	port=$(free_port)
	{
		echo "output = $TEST_DIR/$name.log"
		echo "syslog = no"
		echo "pid = $pid"
		echo "[web]"
		echo "accept = 127.0.0.1:$port"
		echo "connect = 127.0.0.1:1"
		printf '%s\n' "$4"
	} >"$conf"
	local status=0
	"$QUARVEL_BIN" "$conf" >"$TEST_DIR/out" 2>"$TEST_DIR/err" || status=$?
	if [ "$status" -eq 0 ]; then
		[ -f "$pid" ] && BG_PIDS+=("$(cat "$pid")")
		fail "$name: the start succeeded"
	fi
	grep '^\[[*!]\] ' "$TEST_DIR/err" | grep -F -- "$one" | grep -qF -- "$two" ||
		fail "$name: no error line naming '$one' and '$two'"
}

ec="cert = $PKI/server-ec.pem"
broken corrupt-certificate "Service [web]" "$TEST_DIR/corrupt.crt" \
	"cert = $TEST_DIR/corrupt.crt
key = $PKI/server-ec.key"
broken wrong-key "Service [web]" "$PKI/server-rsa.key" \
	"cert = $PKI/server-ec.crt
key = $PKI/server-rsa.key"
broken missing-ca "Service [web]" "$TEST_DIR/missing-ca.crt" \
	"$ec
verifyChain = yes
CAfile = $TEST_DIR/missing-ca.crt"
broken unreadable-crl "Service [web]" "$TEST_DIR/garbage.crl" \
	"$ec
CAfile = $PKI/ca.crt
CRLfile = $TEST_DIR/garbage.crl"
broken unknown-cipher "Service [web]" "ciphers = NO-SUCH-CIPHER" \
	"$ec
ciphers = NO-SUCH-CIPHER"
broken bad-port "Service [web]" "accept = 127.0.0.1:99999" \
	"$ec
accept = 127.0.0.1:99999"
broken tiny-stack "Service [web]" "stack = 16384" \
	"$ec
stack = 16384"
PID_FILE=$TEST_DIR/missing/pid broken unwritable-pid-file "Cannot create pid file" \
	"$TEST_DIR/missing/pid" "$ec"
pass
