#!/usr/bin/env bash
# The command line: informational switches, unknown flags and extra
# arguments, "-fd", bad file names and configuration errors with their
# exact texts and exit statuses.
. "$(dirname "$0")/lib.sh"

# Informational switches exit 0 and print plain lines on standard output
# (so that they can be paged), after the version banner; stderr stays empty.
for sw in -help -HELP -h --help -version -sockets -options; do
	run_cmd -s 0 "$QUARVEL_BIN" "$sw"
	head -n 1 "$TEST_DIR/out" | grep -q '^quarvel [0-9.]* on .* platform$' ||
		fail "$sw: no version banner"
	expect_no_text "$TEST_DIR/out" "[.]"
	[ ! -s "$TEST_DIR/err" ] || fail "$sw wrote to stderr"
done
run_cmd -s 0 "$QUARVEL_BIN" -h
expect_line "$TEST_DIR/out" "Global options:"
# -help also lists the command-line flags.
expect_line "$TEST_DIR/out" "    -fd <n>     - read the config file from a file descriptor"
expect_line "$TEST_DIR/out" "    -check      - check the config file (named next) and exit"

# The version under its usual names; unknown flags and extra words are
# errors with the usage.
for sw in --version -V; do
	run_cmd -s 0 "$QUARVEL_BIN" "$sw"
	expect_line "$TEST_DIR/out" "Service-level options:"
done
printf 'foreground = yes\n' >"$TEST_DIR/extra.conf"
while IFS='|' read -r args want; do
	# shellcheck disable=SC2086
	run_cmd -s 1 "$QUARVEL_BIN" $args
	expect_line "$TEST_DIR/err" "[!] $want"
	expect_line "$TEST_DIR/err" "[.] Syntax:"
done <<ROWS
-x|Unknown command-line option: -x
--bogus|Unknown command-line option: --bogus
$TEST_DIR/extra.conf more|Unexpected command-line argument: more
-check $TEST_DIR/extra.conf more|Unexpected command-line argument: more
-version now|Unexpected command-line argument: now
-fd 0 1|Unexpected command-line argument: 1
ROWS

run_cmd -s 0 "$QUARVEL_BIN" -help
err=$TEST_DIR/out
expect_line "$err" "Global options:"
expect_line "$err" "Service-level options:"
expect_line "$err" "chroot                 = directory to chroot quarvel process"
expect_line "$err" "foreground             = yes|quiet|no foreground mode (don't fork, log to stderr)"
expect_line "$err" "debug                  = [facility].level (e.g. daemon.info)"
expect_line "$err" "verifyPeer             = yes|no verify peer certificate"
# Every protocol of the table, in alphabetical order.
grep -A3 -x 'protocol               = protocol to negotiate before TLS initialization' "$err" >"$TEST_DIR/proto"
printf '%s\n' 'protocol               = protocol to negotiate before TLS initialization' \
	'                         currently supported: cifs, connect, dravik,' \
	'                             dravikctrl, imap, ldap, nntp, pgsql,' \
	'                             pop3, proxy, smtp, socks' | cmp -s - "$TEST_DIR/proto" ||
	fail "protocol help lines differ"
grep -A1 -x 'socket                 = a|l|r:option=value\[:value\]' "$err" | tail -n 1 |
	grep -qx '                         set an option on accept/local/remote socket' ||
	fail "socket help lines differ"
[ "$(grep -c '^sslVersion[A-Za-z]* *= all|SSLv3|TLSv1|TLSv1.1|TLSv1.2|TLSv1.3 TLS version$' "$err")" -eq 3 ] ||
	fail "sslVersion help lines"
options=$(grep -c '^[A-Za-z][A-Za-z0-9]* *= ' "$err")
fips_lines=$(grep -c '^fips ' "$err" || true)
[ "$options" -eq $((100 + fips_lines)) ] || fail "-help lists $options options"

run_cmd -s 0 "$QUARVEL_BIN" -version
sed -n '/^Service-level options:$/,$p' "$TEST_DIR/out" >"$TEST_DIR/version"
if ! grep -q '^fips ' "$TEST_DIR/out"; then
	cat >"$TEST_DIR/want" <<'WANT'
Service-level options:
ciphers                = ECDHE+AESGCM:ECDHE+CHACHA20
ciphersuites           = TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256 (with TLSv1.3)
curves                 = X25519:P-256:X448:P-521:P-384
debug                  = daemon.notice
logId                  = sequential
options                = NO_SSLv2
options                = NO_SSLv3
securityLevel          = 2
sessionCacheSize       = 1000
sessionCacheTimeout    = 300 seconds
stack                  = 65536 bytes
ticketKeyRotation      = 86400 seconds
TIMEOUTbusy            = 300 seconds
TIMEOUTclose           = 60 seconds
TIMEOUTconnect         = 10 seconds
TIMEOUThandshake       = 10 seconds
TIMEOUTidle            = 43200 seconds
TIMEOUTocsp            = 5 seconds
verify                 = none
WANT
	diff -u "$TEST_DIR/want" "$TEST_DIR/version" >&2 || fail "-version output differs"
fi
expect_line "$TEST_DIR/out" "RNDbytes               = 1024"
expect_line "$TEST_DIR/out" "RNDoverwrite           = yes"

run_cmd -s 0 "$QUARVEL_BIN" -sockets
expect_line "$TEST_DIR/out" "Socket option defaults:"
expect_line "$TEST_DIR/out" "    Option Name         |  Accept  |   Local  |  Remote  |OS default"
expect_line "$TEST_DIR/out" "    --------------------+----------+----------+----------+----------"
grep -qx '    SO_REUSEADDR        |       yes|    --    |    --    |        no' "$TEST_DIR/out" ||
	fail "SO_REUSEADDR row"
grep -qx '    TCP_NODELAY         |    --    |       yes|       yes|        no' "$TEST_DIR/out" ||
	fail "TCP_NODELAY row"
[ "$(grep -c '^    [A-Z][A-Z0-9_]* *|' "$TEST_DIR/out")" -eq 21 ] || fail "-sockets rows"

run_cmd -s 0 "$QUARVEL_BIN" -options
sed -n '/^Supported TLS options:$/,$p' "$TEST_DIR/out" >"$TEST_DIR/opts"
[ "$(sed -n 2p "$TEST_DIR/opts")" = "options = ALL" ] || fail "ALL is not first"
[ "$(grep -c '^options = ' "$TEST_DIR/opts")" -eq 53 ] || fail "-options count"
expect_line "$TEST_DIR/opts" "options = NO_TLSv1_3"
expect_line "$TEST_DIR/opts" "options = TLS_ROLLBACK_BUG"

# "-fd" without a number.
run_cmd -s 1 "$QUARVEL_BIN" -fd
expect_line "$TEST_DIR/err" "[!] No file descriptor specified"
expect_line "$TEST_DIR/err" "[.] Syntax:"
expect_line "$TEST_DIR/err" "[.] quarvel [<filename> | -fd <n> | -check [<filename>] | -help | -version | -sockets | -options]"
run_cmd -s 1 "$QUARVEL_BIN" -fd 12x
expect_line "$TEST_DIR/err" "[!] Invalid file descriptor number"

# A file name that cannot be resolved.
run_cmd -s 1 "$QUARVEL_BIN" "$TEST_DIR/missing.conf"
expect_line "$TEST_DIR/err" "[!] Invalid configuration file name \"$TEST_DIR/missing.conf\""
expect_line "$TEST_DIR/err" "[!] realpath: No such file or directory (2)"

# Configuration errors name the file, the line and the line as read.
conf=$TEST_DIR/bad.conf
printf '# comment\n\n[svc]\nconnect = 25\nverify = 9\n' >"$conf"
run_cmd -s 1 "$QUARVEL_BIN" "$conf"
expect_line "$TEST_DIR/err" "[!] Service [svc]: $conf:5: \"verify = 9\": Bad verify level"
# A failed start shows its errors, not the debug trail before them.
expect_no_text "$TEST_DIR/err" "[ ] Initializing service [svc]"
expect_no_text "$TEST_DIR/err" "errno"
printf '[svc]\nchroot = /\n' >"$conf"
run_cmd -s 1 "$QUARVEL_BIN" "$conf"
expect_line "$TEST_DIR/err" "[!] Service [svc]: $conf:2: \"chroot = /\": Specified option name is not valid here"

# The same through a descriptor.
run_cmd -s 1 "$QUARVEL_BIN" -fd 5 5<"$conf"
expect_line "$TEST_DIR/err" "[.] Reading configuration from descriptor 5"
expect_line "$TEST_DIR/err" "[!] Service [svc]: 5:2: \"chroot = /\": Specified option name is not valid here"

# A configuration whose service cannot work is refused after the read, with
# the section named.
printf 'foreground = yes\nsyslog = no\n[svc]\naccept = 127.0.0.1:%s\nconnect = 25\n' "$(free_port)" >"$conf"
run_cmd -s 1 "$QUARVEL_BIN" "$conf"
expect_line "$TEST_DIR/err" "[!] Service [svc]: TLS server needs a certificate"
# "-check": the whole configuration is loaded, its contexts built, and
# nothing started; warnings are shown, then "configuration OK".
make_pki
port=$(free_port)
printf 'pid = %s\n[svc]\naccept = 127.0.0.1:%s\nconnect = 25\ncert = %s\n[out]\nclient = yes\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:25\nverifyChain = no\n' \
	"$TEST_DIR/check.pid" "$port" "$PKI/server-ec.pem" "$(free_port)" >"$conf"
run_cmd -s 0 "$QUARVEL_BIN" -check "$conf"
[ "$(cat "$TEST_DIR/out")" = "configuration OK" ] || fail "-check printed: $(cat "$TEST_DIR/out")"
expect_line "$TEST_DIR/err" "[:] Service [out] needs authentication to prevent MITM attacks"
expect_no_text "$TEST_DIR/err" "[ ]"
[ ! -e "$TEST_DIR/check.pid" ] || fail "-check started the daemon"
! port_listening "$port" || fail "-check bound a port"
printf '[svc]\naccept = 127.0.0.1:%s\nconnect = 25\ncert = %s\n' "$port" "$TEST_DIR/missing.pem" >"$conf"
run_cmd -s 1 "$QUARVEL_BIN" -CHECK "$conf"
[ ! -s "$TEST_DIR/out" ] || fail "a failed -check printed: $(cat "$TEST_DIR/out")"
expect_line "$TEST_DIR/err" \
	"[!] Service [svc]: $conf:4: Cannot load certificate file $TEST_DIR/missing.pem: system library::No such file or directory"

if (quarvel_start "[svc]
accept = 127.0.0.1:$(free_port)
connect = 25") 2>"$TEST_DIR/start.err"; then
	fail "quarvel_start reported success for a program that exits"
fi
expect_text "$TEST_DIR/start.err" "exited before port"
pass
