#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them: one package per
# program with the distribution's library packages as dependencies
# (dpkg-deb -I), the files each must hold and nothing of the other program
# (dpkg-deb -c), the unit accepted by systemd-analyze verify, the pages
# clean under groff, and no lintian error where lintian is installed.
# Usage: package_test.sh BUILD_DIR. Exits 77 (skipped) without dpkg tools.
set -eu
build=${1:?usage: package_test.sh BUILD_DIR}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
	command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
cleanup() {
	local status=$?
	[ "$status" -eq 0 ] || { echo "--- left in $tmp" >&2; return; }
	rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 ||
	fail "cpack failed: $(tail -20 "$tmp/cpack.log")"
arch=$(dpkg --print-architecture)
vorn_deb=$tmp/out/vorn_1.0-1_$arch.deb
quarvel_deb=$tmp/out/quarvel_1.0-1_$arch.deb
[ -f "$vorn_deb" ] && [ -f "$quarvel_deb" ] || fail "packages not made: $(ls "$tmp/out")"

# field DEB NAME: one field of the package's control file.
field() { dpkg-deb -f "$1" "$2"; }
# depends DEB PACKAGE: the package is among DEB's dependencies.
depends() {
	field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//; s/|.*//' | grep -qx "$2" ||
		fail "$(basename "$1") does not depend on $2: $(field "$1" Depends)"
}
dpkg-deb -I "$vorn_deb" >"$tmp/vorn.info" || fail "dpkg-deb -I failed"
dpkg-deb -I "$quarvel_deb" >"$tmp/quarvel.info" || fail "dpkg-deb -I failed"
[ "$(field "$vorn_deb" Package)" = vorn ] || fail "vorn's package name: $(field "$vorn_deb" Package)"
[ "$(field "$quarvel_deb" Package)" = quarvel ] || fail "quarvel's package name"
depends "$vorn_deb" libc6
depends "$vorn_deb" libtinfo6
depends "$vorn_deb" libbsd0
depends "$quarvel_deb" libc6
depends "$quarvel_deb" libssl3
if field "$vorn_deb" Depends | grep -q libssl; then
	fail "vorn depends on OpenSSL"
fi

# contents DEB: the paths of the package's files, "./" removed.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
contents "$vorn_deb" >"$tmp/vorn.files"
contents "$quarvel_deb" >"$tmp/quarvel.files"
for f in /usr/bin/vorn /usr/share/man/man1/vorn.1.gz /usr/share/bash-completion/completions/vorn \
	/usr/share/terminfo/v/vorn-256color /usr/share/doc/vorn/examples/vorn.conf \
	/usr/share/doc/vorn/copyright /usr/share/doc/vorn/changelog.Debian.gz; do
	grep -qx "$f" "$tmp/vorn.files" || fail "vorn's package lacks $f"
done
for f in /usr/bin/quarvel /usr/share/man/man8/quarvel.8.gz /lib/systemd/system/quarvel.service \
	/etc/logrotate.d/quarvel \
	/usr/share/doc/quarvel/examples/tls-front.conf /usr/share/doc/quarvel/examples/mutual-tls.conf \
	/usr/share/doc/quarvel/copyright /usr/share/doc/quarvel/changelog.Debian.gz; do
	grep -qx "$f" "$tmp/quarvel.files" || fail "quarvel's package lacks $f"
done
if grep -q quarvel "$tmp/vorn.files" || grep -q vorn "$tmp/quarvel.files"; then
	fail "a package holds the other program's files"
fi

# The files themselves.
dpkg-deb -x "$quarvel_deb" "$tmp/quarvel"
dpkg-deb -x "$vorn_deb" "$tmp/vorn"
unit=$tmp/quarvel/lib/systemd/system/quarvel.service
grep -qx 'ExecStart=/usr/bin/quarvel /etc/quarvel/quarvel.conf' "$unit" ||
	fail "the unit does not run /usr/bin/quarvel: $(grep ExecStart "$unit")"
# The daemon runs as the account the package makes.
grep -qx 'User=quarvel' "$unit" || fail "the unit does not run as quarvel"
dpkg-deb -e "$quarvel_deb" "$tmp/quarvel.control"
grep -q 'adduser --system --group .* quarvel$' "$tmp/quarvel.control/postinst" ||
	fail "the package does not make the quarvel account"
depends "$quarvel_deb" adduser
# The logrotate snippet is a configuration file of the package, made for the
# unit's account and its log directory.
grep -qx /etc/logrotate.d/quarvel "$tmp/quarvel.control/conffiles" ||
	fail "the logrotate snippet is not a conffile"
rotate=$tmp/quarvel/etc/logrotate.d/quarvel
grep -q '^/var/log/quarvel/\*\.log {' "$rotate" && grep -q 'create 0640 quarvel quarvel' "$rotate" &&
	grep -q 'su quarvel quarvel' "$rotate" || fail "the logrotate snippet does not match the unit"
grep -qx 'LogsDirectory=quarvel' "$unit" || fail "the unit's log directory changed"
if file "$tmp/quarvel/usr/bin/quarvel" 2>/dev/null | grep -q 'not stripped'; then
	fail "quarvel is not stripped"
fi
for page in "$tmp/vorn/usr/share/man/man1/vorn.1.gz" "$tmp/quarvel/usr/share/man/man8/quarvel.8.gz"; do
	zcat "$page" | groff -ww -z -mdoc 2>"$tmp/groff.err" || fail "groff failed on $page"
	[ ! -s "$tmp/groff.err" ] || fail "$(basename "$page"): $(head -3 "$tmp/groff.err")"
done

# systemd's own check of the unit, with its programs pointed at the
# unpacked ones (it checks that they exist); the manual page it names is
# not installed here.
if command -v systemd-analyze >/dev/null; then
	mkdir -p "$tmp/unit"
	sed "s|/usr/bin/quarvel|$tmp/quarvel/usr/bin/quarvel|g" "$unit" >"$tmp/unit/quarvel.service"
	SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no "$tmp/unit/quarvel.service" >"$tmp/verify.log" 2>&1 ||
		fail "systemd-analyze verify: $(cat "$tmp/verify.log")"
	if grep -i 'quarvel.service' "$tmp/verify.log"; then
		fail "systemd-analyze verify warns about the unit"
	fi
else
	echo "systemd-analyze is not installed: the unit is not verified"
fi

if command -v lintian >/dev/null; then
	for deb in "$vorn_deb" "$quarvel_deb"; do
		lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
		if grep '^E:' "$tmp/lintian.log"; then
			fail "lintian errors in $(basename "$deb")"
		fi
		sed 's/^/lintian: /' "$tmp/lintian.log"
	done
else
	echo "lintian is not installed: the packages are not linted"
fi
echo "package test passed"
