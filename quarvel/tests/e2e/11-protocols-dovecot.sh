#!/usr/bin/env bash
# IMAP and POP3 through imap and pop3 sections with a private Dovecot
# server: client sections upgrade to TLS with STARTTLS and STLS before a
# plain client logs in (Dovecot records the login as TLS); openssl s_client
# -starttls imap and pop3 negotiate with server sections that stand in for
# Dovecot until TLS, then log in to Dovecot through the tunnel.
. "$(dirname "$0")/lib.sh"
trap '' PIPE

dovecot=$(command -v dovecot || echo /usr/sbin/dovecot)
[ -x "$dovecot" ] || skip "no Dovecot installed (scripts/deps.sh installs dovecot-imapd, dovecot-pop3d)"
[ -d /usr/lib/dovecot/modules ] || skip "Dovecot's modules are missing"
id dovenull >/dev/null 2>&1 && id dovecot >/dev/null 2>&1 || skip "Dovecot's system users are missing"
make_pki

chmod 711 "$TEST_DIR"
dv=$TEST_DIR/dovecot
mkdir -p "$dv/mail"
chown nobody "$dv/mail"
imap=$(free_port)
pop3=$(free_port)
cat >"$dv/dovecot.conf" <<CONF
base_dir = $dv/run
state_dir = $dv/state
log_path = $dv/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$PKI/server-ec.crt
ssl_key = <$PKI/server-ec.key
auth_mechanisms = plain login
passdb {
  driver = static
  args = password=mailpw9
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$dv/mail/%u
}
mail_location = maildir:~/Maildir
service imap-login {
  inet_listener imap {
    port = $imap
  }
  inet_listener imaps {
    port = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    port = $pop3
  }
  inet_listener pop3s {
    port = 0
  }
}
CONF
start_bg dovecot "$dovecot" -F -c "$dv/dovecot.conf"
wait_listen "$imap" "$BG_PID"
wait_listen "$pop3" "$BG_PID"

imap_out=$(free_port)
pop3_out=$(free_port)
imap_in=$(free_port)
pop3_in=$(free_port)
quarvel_start "[imap-out]
client = yes
accept = 127.0.0.1:$imap_out
connect = localhost:$imap
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = imap
[pop3-out]
client = yes
accept = 127.0.0.1:$pop3_out
connect = localhost:$pop3
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = pop3
[imap-in]
accept = 127.0.0.1:$imap_in
connect = 127.0.0.1:$imap
cert = $PKI/server-ec.pem
protocol = imap
[pop3-in]
accept = 127.0.0.1:$pop3_in
connect = 127.0.0.1:$pop3
cert = $PKI/server-ec.pem
protocol = pop3"
peer=$E2E_DIR/protopeer.py

# Client sections: the plain client logs in after the tunnel's upgrade.
python3 "$peer" ask "$imap_out" $'a LOGIN imapper mailpw9\r\nb LOGOUT\r\n' >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" $'* OK Connected.\r'
expect_text "$TEST_DIR/out" "a OK"
expect_text "$TEST_DIR/out" "b OK Logout completed"
python3 "$peer" ask "$pop3_out" $'USER popper\r\nPASS mailpw9\r\nQUIT\r\n' >"$TEST_DIR/out"
expect_text "$TEST_DIR/out" "+OK Logged in."
expect_text "$TEST_DIR/out" "+OK Logging out."
wait_log "Dovecot" # the greetings passed through
deadline=$(( $(date +%s) + 20 ))
until grep -q 'imap-login: Info: Login: user=<imapper>.*, TLS' "$dv/dovecot.log" &&
	grep -q 'pop3-login: Info: Login: user=<popper>.*, TLS' "$dv/dovecot.log"; do
	[ "$(date +%s)" -lt "$deadline" ] || fail "Dovecot did not record TLS logins"
	sleep 0.05
done

# Server sections: s_client upgrades with the tunnel, then logs in to
# Dovecot through it.
printf 'a LOGIN viaimap mailpw9\r\nb LOGOUT\r\n' |
	openssl s_client -quiet -starttls imap -verify_return_error -CAfile "$PKI/ca.crt" \
		-connect "127.0.0.1:$imap_in" -servername localhost >"$TEST_DIR/out" 2>"$TEST_DIR/err" ||
	fail "s_client -starttls imap failed"
expect_text "$TEST_DIR/out" "a OK"
expect_text "$TEST_DIR/out" "b OK Logout completed"
wait_log "RFC 2595 detected"
printf 'USER viapop\r\nPASS mailpw9\r\nQUIT\r\n' |
	openssl s_client -quiet -starttls pop3 -verify_return_error -CAfile "$PKI/ca.crt" \
		-connect "127.0.0.1:$pop3_in" -servername localhost >"$TEST_DIR/out" 2>"$TEST_DIR/err" ||
	fail "s_client -starttls pop3 failed"
expect_text "$TEST_DIR/out" "+OK Logged in."
wait_log "+OK Quarvel starts TLS negotiation"
pass
