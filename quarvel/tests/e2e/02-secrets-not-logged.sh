#!/usr/bin/env bash
# No PSK, ticket secret or protocol password reaches the log or the standard
# error stream, at the debug level, whether the configuration is accepted or
# refused.
. "$(dirname "$0")/lib.sh"

psk=$TEST_DIR/psk.txt
printf 'alice:5ec7e75ec7e75ec7e75ec7e75ec7e7aa\nbob:SecretAsciiPskValue42\n' >"$psk"
chmod 600 "$psk"
conf=$TEST_DIR/quarvel.conf
port=$(free_port)
cat >"$conf" <<CONF
foreground = yes
syslog = no
debug = debug
output = $TEST_DIR/quarvel.log
PSKsecrets = $psk
ticketKeySecret = feedfacefeedfacefeedfacefeedface
ticketMacSecret = 0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de
protocolPassword = Pr0toc0lPassw0rd
[svc]
accept = 127.0.0.1:$port
connect = 25
protocolPassword = An0therPassw0rd
CONF
# The daemon starts serving with these secrets; it is stopped once it listens.
start_bg daemon "$QUARVEL_BIN" "$conf"
wait_listen "$port" "$BG_PID"
kill -TERM "$BG_PID"
wait "$BG_PID" || fail "quarvel ended with status $? after SIGTERM"
cp "$TEST_DIR/daemon.log" "$TEST_DIR/err"
: >"$TEST_DIR/out"
expect_text "$TEST_DIR/quarvel.log" "LOG6[ui]: Initializing service [svc]"
expect_text "$TEST_DIR/quarvel.log" "ticketKeySecret configured"
expect_text "$TEST_DIR/quarvel.log" "16-byte hexadecimal key configured for identity \"alice\""
for secret in 5ec7e75ec7e75ec7e75ec7e75ec7e7aa 5ec7e75e SecretAsciiPskValue42 \
	feedfacefeedface 0badc0de0badc0de Pr0toc0lPassw0rd An0therPassw0rd; do
	for f in "$TEST_DIR/quarvel.log" "$TEST_DIR/err" "$TEST_DIR/out"; do
		expect_no_text "$f" "$secret"
	done
done

# A refused secret value is not echoed either.
printf 'debug = debug\nticketMacSecret = feedfacefeedfacefeedfacefeedfa\n' >"$conf"
run_cmd -s 1 "$QUARVEL_BIN" "$conf"
expect_line "$TEST_DIR/err" "[!] $conf:2: \"ticketMacSecret = ********\": Failed to read ticketMacSecret"
expect_no_text "$TEST_DIR/err" "feedface"
pass
