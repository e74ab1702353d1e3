#!/usr/bin/env bash
# The root file helper of a daemon that gave up root's rights, spoken to
# as a compromised daemon would (its socket taken from the running daemon):
# it serves the files the configuration named when it was read, and only
# where the daemon's user cannot change them. A named file in a directory
# the daemon's user owns, that file replaced by a symbolic link to a file
# only root may read, a path added to an included file after the start, a
# file dropped into an included directory the daemon's user may write: each
# refused and logged with the path and the reason, while the named files
# are still served (a link root made, as renewal tools lay out their
# current files, too).
. "$(dirname "$0")/lib.sh"
needs_nobody
command -v setpriv >/dev/null || skip "no setpriv"
make_pki
start_echo
chmod 711 "$TEST_DIR"
keys=$TEST_DIR/keys      # root's
renew=$TEST_DIR/renew    # the daemon's user's, as a renewal job run as it
dropin=$TEST_DIR/dropin  # an included directory the daemon's user may write
mkdir -m 700 "$keys" "$TEST_DIR/conf.d"
mkdir -m 755 "$renew" "$dropin"
chown nobody "$renew" "$dropin"
cp "$PKI/server-ec.crt" "$keys/server.crt"
cp "$PKI/server-ec.key" "$keys/server.key"
ln -s server.crt "$keys/live.crt"
cp "$PKI/ca.crt" "$renew/ca.pem"
chown nobody "$renew/ca.pem"
echo "only root may read this" >"$TEST_DIR/secret"
chmod 600 "$TEST_DIR/secret"
echo "; more later" >"$TEST_DIR/conf.d/extra.conf"
echo "; the daemon's user may write here" >"$dropin/local.conf"
chown nobody "$dropin/local.conf"

tls=$(free_port)
other=$(free_port)
mkdir -m 1777 "$TEST_DIR/shared"
cp "$PKI/ca.crt" "$TEST_DIR/shared/ca.pem"
quarvel_start "setuid = nobody
setgid = nogroup
[tls]
accept = 127.0.0.1:$tls
connect = 127.0.0.1:$echo_port
cert = $keys/live.crt
key = $keys/server.key
CAfile = $renew/ca.pem
include = $TEST_DIR/conf.d
include = $dropin
[other]
accept = 127.0.0.1:$other
connect = 127.0.0.1:$echo_port
cert = $keys/server.crt
key = $keys/server.key
CAfile = $TEST_DIR/shared/ca.pem"
wait_log "File helper started"

# ask OP PATH: the helper's answer to a request on the daemon's socket.
ask() { python3 "$E2E_DIR/helper_socket.py" "$QUARVEL_PID" "$@"; }
# served PATH FIRST_LINE / refused PATH REASON
served() {
	local got
	got=$(ask r "$1")
	[ "$got" = "ok $2" ] || fail "$1 not served: $got"
}
refused() {
	local got
	got=$(ask r "$1")
	case "$got" in "refused "*"$2"*) ;; *) fail "$1 not refused for '$2': $got" ;; esac
	wait_log "File helper refused $1 for reading: "
	grep -F "File helper refused $1 for reading: " "$QUARVEL_LOG" | grep -qF "$2" ||
		fail "the refusal of $1 is not logged with its reason"
}

served "$keys/server.key" "$(head -1 "$keys/server.key")"
served "$keys/live.crt" "-----BEGIN CERTIFICATE-----"
served "$TEST_DIR/quarvel.conf" "foreground = yes"
served "$TEST_DIR/conf.d/extra.conf" "; more later"
refused /etc/shadow "not named by the configuration"
refused "$TEST_DIR/secret" "not named by the configuration"
# In a directory the daemon's user owns, even before anything was changed.
refused "$renew/ca.pem" "directory $renew is owned by the daemon's user"
# That file replaced by a link to a file only root may read.
setpriv --reuid=nobody --regid=nogroup --clear-groups ln -sf "$TEST_DIR/secret" "$renew/ca.pem.new"
setpriv --reuid=nobody --regid=nogroup --clear-groups mv -f "$renew/ca.pem.new" "$renew/ca.pem"
refused "$renew/ca.pem" "directory $renew is owned by the daemon's user"
# In a directory everyone may write (sticky, as /tmp), a name the daemon's
# user took first: a link of its own.
served "$TEST_DIR/shared/ca.pem" "-----BEGIN CERTIFICATE-----"
rm "$TEST_DIR/shared/ca.pem"
setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s "$TEST_DIR/secret" "$TEST_DIR/shared/ca.pem"
refused "$TEST_DIR/shared/ca.pem" "$TEST_DIR/shared/ca.pem is not root's, in a directory everyone may write"
# A path added to an included file after the start is not served...
echo "CRLfile = $TEST_DIR/secret" >>"$TEST_DIR/conf.d/extra.conf"
refused "$TEST_DIR/secret" "not named by the configuration"
# ... nor a file dropped into the directory the daemon's user may write,
# not even once the configuration was read again.
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c "echo 'key = $TEST_DIR/secret' >'$dropin/zz.conf'"
sed -i '$d' "$TEST_DIR/conf.d/extra.conf"
[ "$(ask c)" = ok ] || fail "the helper did not read the configuration again"
refused "$TEST_DIR/secret" "not named by the configuration"
expect_text "$QUARVEL_LOG" "File helper refused $dropin/local.conf for reading: directory $dropin is owned by the daemon's user"
# The log file is the configuration's alone.
case "$(ask a "$TEST_DIR/secret")" in "refused "*"not the configuration's log file"*) ;;
	*) fail "the helper opened another file than the log for writing" ;; esac
[ "$(cat "$TEST_DIR/secret")" = "only root may read this" ] || fail "the secret was changed"
# The named files are still served, and the daemon still works.
served "$keys/server.key" "$(head -1 "$keys/server.key")"
openssl s_client -connect "127.0.0.1:$tls" -CAfile "$PKI/ca.crt" </dev/null 2>/dev/null |
	grep -q "Verify return code: 0 (ok)" || fail "the service does not serve its certificate"
quarvel_terminate
pass
