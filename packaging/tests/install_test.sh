#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and uses it from there: every
# installed file is in the manifest and every manifest entry installed;
# vorn -V runs; the manual pages render without a warning; the TLS-front
# example configuration, started from the installed quarvel in front of a
# web server, is reached with openssl s_client; the uninstall leaves no file
# behind. Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=${1:?usage: install_test.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: install_test.sh BUILD_DIR SOURCE_DIR}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
pids=()
cleanup() {
	local status=$? pid
	for pid in ${pids[@]+"${pids[@]}"}; do
		kill "$pid" 2>/dev/null || true
		wait "$pid" 2>/dev/null || true
	done
	[ "$status" -eq 0 ] || { echo "--- left in $tmp" >&2; return; }
	rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=/usr/local
dest=$tmp/dest
root=$dest$prefix
manifest=$tmp/manifest
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
	fail "cmake --install failed: $(tail -5 "$tmp/install.log")"
cp "$build/install_manifest.txt" "$manifest"

# What a user of each program expects to find.
for f in bin/vorn bin/quarvel share/man/man1/vorn.1.gz share/man/man8/quarvel.8.gz \
	share/bash-completion/completions/vorn share/doc/vorn/examples/vorn.conf \
	share/doc/quarvel/examples/tls-front.conf share/doc/quarvel/examples/client-tunnel.conf \
	share/doc/quarvel/examples/smtp-starttls.conf share/doc/quarvel/examples/mutual-tls.conf \
	lib/systemd/system/quarvel.service share/terminfo/v/vorn-256color; do
	[ -f "$root/$f" ] || fail "not installed: $prefix/$f"
done
# The manifest and the tree agree, file for file.
(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) >"$tmp/tree"
sed "s|^$dest||" "$manifest" | sort >"$tmp/listed"
diff "$tmp/listed" "$tmp/tree" >"$tmp/diff" || fail "manifest and tree differ: $(cat "$tmp/diff")"

# The installed programs and pages.
[ "$("$root/bin/vorn" -V)" = "vorn 1.0" ] || fail "vorn -V printed: $("$root/bin/vorn" -V)"
for page in man1/vorn.1.gz man8/quarvel.8.gz; do
	zcat "$root/share/man/$page" | groff -ww -z -mdoc 2>"$tmp/groff.err" || fail "groff failed on $page"
	[ ! -s "$tmp/groff.err" ] || fail "$page: $(head -3 "$tmp/groff.err")"
	if command -v man >/dev/null; then
		MANWIDTH=80 man -l "$root/share/man/$page" >/dev/null 2>"$tmp/man.err" || fail "man -l $page failed"
		[ ! -s "$tmp/man.err" ] || fail "man -l $page: $(head -3 "$tmp/man.err")"
	fi
done
grep -q "/usr/local/share/doc/quarvel/examples" <(zcat "$root/share/man/man8/quarvel.8.gz") ||
	fail "quarvel.8 does not name the installed examples"
grep -qx "ExecStart=$prefix/bin/quarvel $prefix/etc/quarvel/quarvel.conf" \
	"$root/lib/systemd/system/quarvel.service" || fail "the unit does not run the installed program"

# The TLS-front example from the installed tree, in front of a web server,
# on free ports instead of 443 and 8080.
pki=$tmp/pki
"$src/quarvel/tests/fixtures/mkpki.sh" "$pki" >"$tmp/mkpki.log" 2>&1 || fail "mkpki.sh failed"
free_port() { # a free port below the kernel's range for outgoing connections
	python3 -c '
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
low = low if low > 12000 else 32768
for _ in range(400):
    port = random.randrange(10000, low)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break'
}
listening() { # port
	python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null
}
wait_listen() { # port pid
	local i
	for i in $(seq 600); do
		listening "$1" && return 0
		kill -0 "$2" 2>/dev/null || fail "process $2 exited before port $1 listened"
		sleep 0.05
	done
	fail "port $1 not listening"
}
mkdir -p "$tmp/www"
printf 'through the installed tunnel\n' >"$tmp/www/hello.txt"
web=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$tmp/www" "$web" >"$tmp/web.log" 2>&1 &
pids+=($!)
wait_listen "$web" $!
tls=$(free_port)
sed -e "s|/etc/quarvel/server.crt|$pki/server-ec.crt|" -e "s|/etc/quarvel/server.key|$pki/server-ec.key|" \
	-e "s|^accept = 443$|accept = 127.0.0.1:$tls|" -e "s|^connect = 127.0.0.1:8080$|connect = 127.0.0.1:$web|" \
	"$root/share/doc/quarvel/examples/tls-front.conf" >"$tmp/tls-front.conf"
grep -q "^accept = 127.0.0.1:$tls$" "$tmp/tls-front.conf" || fail "the example's accept line changed"
"$root/bin/quarvel" "$tmp/tls-front.conf" >"$tmp/quarvel.log" 2>&1 &
quarvel=$!
pids+=($quarvel)
wait_listen "$tls" "$quarvel"
printf 'GET /hello.txt HTTP/1.0\r\n\r\n' |
	timeout 60 openssl s_client -connect "127.0.0.1:$tls" -servername localhost -quiet \
		-verify_return_error -CAfile "$pki/ca.crt" >"$tmp/reply" 2>"$tmp/s_client.err" || true
grep -qx 'through the installed tunnel' "$tmp/reply" ||
	fail "no reply through the example: $(cat "$tmp/s_client.err" "$tmp/quarvel.log")"
kill -TERM "$quarvel"
wait "$quarvel" || fail "quarvel exited with $? after SIGTERM"

# The uninstall by the manifest leaves nothing but empty shared directories.
DESTDIR=$dest cmake -DMANIFEST="$manifest" -DPREFIX="$prefix" -P "$src/cmake/uninstall.cmake" \
	>"$tmp/uninstall.log" 2>&1 || fail "uninstall failed: $(tail -3 "$tmp/uninstall.log")"
left=$(find "$dest" \( -type f -o -type l \) | head -5)
[ -z "$left" ] || fail "left after the uninstall: $left"
[ ! -e "$root/share/doc/vorn" ] && [ ! -e "$root/share/doc/quarvel" ] ||
	fail "the programs' documentation directories are left"
echo "install test passed"
