#!/usr/bin/env bash
# -check finds what a start or a reload would trip on: a table of
# configurations, each refused with one exact line naming the file and the
# line of the keyword; certificates that expired or expire soon are warned
# about while the check passes.
. "$(dirname "$0")/lib.sh"
make_pki
conf=$TEST_DIR/check.conf
p1=$(free_port)
p2=$(free_port)
# svc NAME PORT|HOST:PORT: a server section (four lines).
svc() {
	local at=$2
	[[ $at == *:* ]] || at=127.0.0.1:$at
	printf '[%s]\naccept = %s\nconnect = 127.0.0.1:25\ncert = %s\n' "$1" "$at" "$PKI/server-ec.pem"
}
# A row: the configuration's text and the line that must be in the output,
# where @N@ stands for the file name and line N.
rows=(
	"$(svc a "$p1"; svc a "$p2")"
	"[!] Service [a]: @5@: Section name already used at @1@"

	"$(svc a "$p1"; svc b "$p1")"
	"[!] Service [b]: @6@: Accept address 127.0.0.1:$p1 is already used by service [a]"

	"$(svc a "0.0.0.0:$p1"; svc b "$p1")"
	"[!] Service [b]: @6@: Accept address 127.0.0.1:$p1 is already used by service [a]"

	"$(echo "metrics = 127.0.0.1:$p1"; svc a "$p1")"
	"[!] Service [a]: @3@: Accept address 127.0.0.1:$p1 is already used by the metrics endpoint"

	"$(echo "chroot = $TEST_DIR/nojail"; svc a "$p1")"
	"[!] Global options: @1@: Cannot use chroot directory $TEST_DIR/nojail: No such file or directory (2)"

	"$(echo "chroot = $PKI/ca.crt"; svc a "$p1")"
	"[!] Global options: @1@: Cannot use chroot directory $PKI/ca.crt: Not a directory (20)"

	"$(echo "pid = $TEST_DIR/nodir/q.pid"; svc a "$p1")"
	"[!] Global options: @1@: Cannot create pid file $TEST_DIR/nodir/q.pid: No such file or directory (2)"

	"$(echo "output = $TEST_DIR/nodir/q.log"; svc a "$p1")"
	"[!] Global options: @1@: Cannot open log file $TEST_DIR/nodir/q.log: No such file or directory (2)"

	"$(svc a "$p1"; echo "TIMEOUTbusy = -1")"
	"[!] Service [a]: @5@: \"TIMEOUTbusy = -1\": Illegal busy timeout"

	"$(svc a "$p1"; echo "TIMEOUTidle = 0")"
	"[!] Service [a]: @5@: \"TIMEOUTidle = 0\": Illegal idle timeout"

	"$(svc a "$p1"; echo "TIMEOUTclose = -5")"
	"[!] Service [a]: @5@: \"TIMEOUTclose = -5\": Illegal close timeout"

	"$(svc a "$p1"; echo "sslVersion = SSLv3")"
	"[!] Service [a]: The TLS library offers no protocol version in the configured range"

	"$(svc a "$p1"; echo "key = $PKI/server-rsa.key")"
	"[!] Service [a]: @5@: Private key $PKI/server-rsa.key does not match the certificate $PKI/server-ec.pem"

	"$(svc a "$p1"; echo "CAfile = $TEST_DIR/none.crt"; echo "verifyChain = yes")"
	"[!] Service [a]: @5@: Cannot load CA file $TEST_DIR/none.crt: system library::No such file or directory"

	"$(svc a "$p1"; echo "ciphers = NONE-SUCH")"
	"[!] Service [a]: @5@: Invalid \"ciphers = NONE-SUCH\": SSL routines::no cipher match"

	"$(svc a "$p1"; echo "curves = nosuchcurve")"
	"[!] Service [a]: @5@: Invalid groups list in 'curves': nosuchcurve"

	"$(svc a "$p1"; echo "connect = 127.0.0.1:22799x")"
	"[!] Service [a]: @5@: \"connect = 127.0.0.1:22799x\": Unknown TCP service: the port needs to be a number or a service name"

	"$(svc a "$p1"; echo "connect = backend.invalid:80")"
	"[!] Service [a]: @5@: Cannot resolve connect target \"backend.invalid:80\" (with \"delay = yes\" it is resolved at each connection instead)"
)
for ((i = 0; i < ${#rows[@]}; i += 2)); do
	printf '%s\n' "${rows[i]}" >"$conf"
	want=$(printf '%s' "${rows[i + 1]}" | sed "s|@\([0-9]*\)@|$conf:\1|g")
	run_cmd -s 1 "$QUARVEL_BIN" -check "$conf"
	grep -qxF -- "$want" "$TEST_DIR/err" || fail "row $((i / 2 + 1)): no '$want' in: $(cat "$TEST_DIR/err")"
	expect_no_text "$TEST_DIR/out" "configuration OK"
	# A failed check shows what went wrong, not a debug trail.
	expect_no_text "$TEST_DIR/err" "[ ] "
done

# Certificates near or past their end: a warning each, and the check passes.
python3 "$FIXTURES_DIR/mkcert_dated.py" "$TEST_DIR/expired.pem" -30 -2
python3 "$FIXTURES_DIR/mkcert_dated.py" "$TEST_DIR/soon.pem" -30 10
python3 "$FIXTURES_DIR/mkcert_dated.py" "$TEST_DIR/fine.pem" -30 90
chmod 600 "$TEST_DIR"/*.pem
for name in expired soon fine; do
	printf '[%s]\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:25\ncert = %s\n' \
		"$name" "$(free_port)" "$TEST_DIR/$name.pem" >>"$TEST_DIR/dated.conf"
done
run_cmd "$QUARVEL_BIN" -check "$TEST_DIR/dated.conf"
expect_line "$TEST_DIR/out" "configuration OK"
end() { date -u -d "$(openssl x509 -noout -enddate -in "$1" | sed 's/^notAfter=//')" '+%Y-%m-%d %H:%M:%S'; }
expect_line "$TEST_DIR/err" "[:] Service [expired]: $TEST_DIR/dated.conf:4: Certificate $TEST_DIR/expired.pem expired on $(end "$TEST_DIR/expired.pem") UTC"
grep -qE "^\[:\] Service \[soon\]: $TEST_DIR/dated.conf:8: Certificate $TEST_DIR/soon.pem expires on $(end "$TEST_DIR/soon.pem") UTC, in (9|10) day\(s\)\$" "$TEST_DIR/err" ||
	fail "no warning for the certificate expiring soon: $(cat "$TEST_DIR/err")"
expect_no_text "$TEST_DIR/err" "Service [fine]"
pass
