#!/usr/bin/env bash
# LDAP with a private OpenLDAP server: an ldap client section gives a plain
# ldapwhoami a StartTLS-protected connection (slapd records the TLS
# session); the dravik relay checks credentials with a simple bind against
# the same directory: a dravikctrl section stores them, a dravik client
# section presents them over TLS to a dravik server section, which binds and
# lets the connection through only when the directory accepts them.
. "$(dirname "$0")/lib.sh"
trap '' PIPE

slapd=/usr/sbin/slapd
[ -x "$slapd" ] || skip "no slapd installed (scripts/deps.sh installs slapd)"
command -v slapadd >/dev/null || skip "no slapadd installed"
command -v ldapwhoami >/dev/null || skip "no ldapwhoami installed (ldap-utils)"
[ -f /etc/ldap/schema/cosine.schema ] || skip "no LDAP schema files"
make_pki

ld=$TEST_DIR/ldap
mkdir -p "$ld/db"
cat >"$ld/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
pidfile $ld/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
TLSCertificateFile $PKI/server-ec.crt
TLSCertificateKeyFile $PKI/server-ec.key
database mdb
suffix "c=US"
rootdn "cn=admin,c=US"
rootpw not-used-here
directory $ld/db
maxsize 10485760
CONF
cat >"$ld/data.ldif" <<LDIF
dn: c=US
objectClass: country
c: US

dn: o=DRAVIK,c=US
objectClass: organization
o: DRAVIK

dn: ou=people,o=DRAVIK,c=US
objectClass: organizationalUnit
ou: people

dn: uid=alice,ou=people,o=DRAVIK,c=US
objectClass: account
objectClass: simpleSecurityObject
uid: alice
userPassword: alice pw 3
LDIF
slapadd -f "$ld/slapd.conf" -l "$ld/data.ldif" >"$TEST_DIR/slapadd.log" 2>&1 || fail "slapadd failed"
ldap_port=$(free_port)
# -d 256 keeps slapd in the foreground and logs each operation.
start_bg slapd "$slapd" -d 256 -f "$ld/slapd.conf" -h "ldap://127.0.0.1:$ldap_port/"
wait_listen "$ldap_port" "$BG_PID"
slapd_log=$TEST_DIR/slapd.log

start_echo

ldap_out=$(free_port)
ctrl=$(free_port)
dv_out=$(free_port)
dv_in=$(free_port)
quarvel_start "[ldap-out]
client = yes
accept = 127.0.0.1:$ldap_out
connect = localhost:$ldap_port
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = ldap
[ctrl]
client = yes
accept = 127.0.0.1:$ctrl
protocol = dravikctrl
[dravik-out]
client = yes
accept = 127.0.0.1:$dv_out
connect = localhost:$dv_in
verifyChain = yes
CAfile = $PKI/ca.crt
protocol = dravik
[dravik-in]
accept = 127.0.0.1:$dv_in
connect = 127.0.0.1:$echo_port
cert = $PKI/server-ec.pem
protocol = dravik
protocolHost = 127.0.0.1:$ldap_port"

# StartTLS by the tunnel; the LDAP client itself speaks plain.
ldapwhoami -x -H "ldap://127.0.0.1:$ldap_out/" -D "uid=alice,ou=people,o=DRAVIK,c=US" \
	-w 'alice pw 3' >"$TEST_DIR/out" 2>"$TEST_DIR/err" || fail "ldapwhoami through the tunnel failed"
expect_line "$TEST_DIR/out" "dn:uid=alice,ou=people,o=DRAVIK,c=US"
wait_log "LDAP Start TLS successfully negotiated"
wait_log "TLS established" "$slapd_log"

# dravik: stored credentials, then a connection that the directory admits.
python3 "$E2E_DIR/netpeer.py" send "$ctrl" $'AUTH\x1falice\x1falice pw 3\x1fx\x1c' >/dev/null
wait_log "Dravik: Credentials set"
python3 "$E2E_DIR/netpeer.py" send "$dv_out" $'through dravik\n' >"$TEST_DIR/out"
expect_line "$TEST_DIR/out" "through dravik"
wait_log "Dravik: Authentication succeeded"
# The relay's own bind: plain, from the server section.
grep -q 'BIND dn="uid=alice,ou=people,o=DRAVIK,c=US" mech=SIMPLE bind_ssf=0 ssf=0' "$slapd_log" ||
	fail "slapd saw no bind for alice"

# A wrong password: the directory refuses, nothing reaches the service.
python3 "$E2E_DIR/netpeer.py" send "$ctrl" $'AUTH\x1falice\x1fwrong\x1fx\x1c' >/dev/null
python3 "$E2E_DIR/netpeer.py" send "$dv_out" $'must not pass\n' >"$TEST_DIR/out" || true
expect_no_text "$TEST_DIR/out" "must not pass"
wait_log "Dravik: Authentication failed"
expect_no_text "$QUARVEL_LOG" "alice pw 3"
pass
