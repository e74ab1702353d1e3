#!/usr/bin/env bash
# The series an alert uses, read by the Prometheus client library's parser
# (python3-prometheus-client; the strict reader promtext.py as well): the
# process series against /proc (descriptors, resident memory, threads, the
# descriptor limit, the start), the build, the last reload's outcome and
# time (a good one, then a failed one), the stapled OCSP response's age and
# next update and the failed fetches of a certificate whose responder does
# not answer, the handshake and connection duration histograms against the
# counters, connections an SNI name switched, and time-outs by kind (idle,
# handshake).
. "$(dirname "$0")/lib.sh"
trap '' PIPE
# The library as the distribution installs it may belong to the system's
# Python rather than the first one on the path.
prom_python=
for p in python3 /usr/bin/python3; do
	if "$p" -c 'import prometheus_client' 2>/dev/null; then
		prom_python=$p
		break
	fi
done
[ -n "$prom_python" ] ||
	skip "no Prometheus client library for Python (scripts/deps.sh installs python3-prometheus-client)"

leaf_ocsp=$(free_port) inter_ocsp=$(free_port) dead_ocsp=$(free_port)
PKI=$TEST_DIR/pki
"$FIXTURES_DIR/mkocsp.sh" "$PKI" "$leaf_ocsp" "$inter_ocsp" >"$TEST_DIR/mkocsp.log" 2>&1 ||
	fail "mkocsp.sh failed"
# A certificate whose responder never answers (nothing listens there).
(
	cd "$PKI"
	printf '%s\n' "basicConstraints = critical,CA:FALSE" "subjectAltName = DNS:dead.example.test" \
		"authorityInfoAccess = OCSP;URI:http://127.0.0.1:$dead_ocsp/" >dead.cnf
	openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout dead.key \
		-out dead.csr -subj /CN=dead.example.test
	openssl x509 -req -in dead.csr -CA inter.crt -CAkey inter.key -set_serial 0x4001 -days 2 \
		-extfile dead.cnf -out dead.crt
	cat dead.crt inter.crt dead.key >dead.pem
	chmod 600 dead.pem
) >>"$TEST_DIR/mkocsp.log" 2>&1 || fail "no certificate for the silent responder"
start_bg ocsp-leaf openssl ocsp -index "$PKI/inter-index.txt" -port "$leaf_ocsp" \
	-rsigner "$PKI/inter.crt" -rkey "$PKI/inter.key" -CA "$PKI/inter.crt" -nmin 10
wait_listen "$leaf_ocsp" "$BG_PID"
start_echo

metrics=$(free_port) port=$(free_port) idle=$(free_port) dead=$(free_port)
status=$TEST_DIR/reload.status
quarvel_start "reloadStatus = $status
metrics = 127.0.0.1:$metrics
[first]
accept = 127.0.0.1:$port
cert = $PKI/good-chain.crt
key = $PKI/good.key
CAfile = $PKI/root.crt
TIMEOUThandshake = 1
exec = /bin/echo
execArgs = echo FIRST
[second]
sni = first:second.example.test
cert = $PKI/good-chain.crt
key = $PKI/good.key
exec = /bin/echo
execArgs = echo SECOND
[idle]
accept = 127.0.0.1:$idle
connect = 127.0.0.1:$echo_port
cert = $PKI/good-chain.crt
key = $PKI/good.key
TIMEOUTidle = 1
[dead]
accept = 127.0.0.1:$dead
connect = 127.0.0.1:$echo_port
cert = $PKI/dead.pem
CAfile = $PKI/root.crt"
wait_log "OCSP stapling: response for service [first], certificate $PKI/good-chain.crt fetched"
wait_log "OCSP stapling: no response for service [dead], certificate $PKI/dead.pem"

# Known connections: two handshakes of the first name, one switched to the
# second by SNI, an idle one ended by TIMEOUTidle and a silent client ended
# by TIMEOUThandshake.
for name in first.example.test first.example.test second.example.test; do
	timeout 20 openssl s_client -connect "127.0.0.1:$port" -servername "$name" -ign_eof \
		</dev/null >"$TEST_DIR/$name.out" 2>&1 || true
done
grep -q '^SECOND' "$TEST_DIR/second.example.test.out" || fail "SNI did not choose the second section"
python3 - "$idle" "$port" <<'PY' || fail "the time-outs did not end the connections"
import socket, ssl, sys, time
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
with socket.create_connection(("127.0.0.1", int(sys.argv[1]))) as raw:
    with ctx.wrap_socket(raw) as s:
        s.settimeout(15)
        assert s.recv(1) == b""  # closed by the daemon after TIMEOUTidle
with socket.create_connection(("127.0.0.1", int(sys.argv[2]))) as s:
    s.settimeout(15)
    s.send(b"\x16")  # a record begun, never finished
    try:
        assert s.recv(1) == b""
    except ConnectionResetError:
        pass
PY
wait_log "TIMEOUTidle exceeded"
wait_log "TIMEOUThandshake"
sleep 0.5 # the connections' records end after their last line

# check NAME PYTHON: scrapes into NAME.txt, reads it with the library's
# parser (and promtext.py), then runs PYTHON with v(name, **labels) giving
# a sample's value (None when absent) and pid the daemon's.
check() {
	curl -sS --max-time 10 -o "$TEST_DIR/$1.txt" "http://127.0.0.1:$metrics/metrics" || fail "scrape $1 failed"
	python3 "$E2E_DIR/promtext.py" check "$TEST_DIR/$1.txt" >"$TEST_DIR/$1.series" ||
		fail "scrape $1 does not parse: $(cat "$TEST_DIR/$1.series")"
	"$prom_python" - "$TEST_DIR/$1.txt" "$QUARVEL_PID" >"$TEST_DIR/$1.check" 2>&1 <<PY || fail "scrape $1: $(tail -5 "$TEST_DIR/$1.check")"
import os, sys, time
from prometheus_client.parser import text_string_to_metric_families
text = open(sys.argv[1]).read()
pid = int(sys.argv[2])
samples = {}
types = {}
for fam in text_string_to_metric_families(text):
    types[fam.name] = fam.type
    for s in fam.samples:
        samples[(s.name, frozenset(s.labels.items()))] = s.value
def v(name, **labels):
    return samples.get((name, frozenset(labels.items())))
def near(a, b, slack):
    assert a is not None and abs(a - b) <= slack, (a, b, slack)
$2
print("ok")
PY
}

check first '
# The process, against /proc read around the scrape.
fds = len(os.listdir("/proc/%d/fd" % pid))
near(v("process_open_fds"), fds, 3)
statm = open("/proc/%d/statm" % pid).read().split()
rss = int(statm[1]) * os.sysconf("SC_PAGE_SIZE")
near(v("process_resident_memory_bytes"), rss, rss * 0.2)
assert v("process_virtual_memory_bytes") >= v("process_resident_memory_bytes")
limits = [l for l in open("/proc/%d/limits" % pid) if l.startswith("Max open files")][0]
assert v("process_max_fds") == int(limits.split()[3]), limits
threads = int([l for l in open("/proc/%d/status" % pid) if l.startswith("Threads:")][0].split()[1])
near(v("process_threads"), threads, 2)
stat = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
btime = [int(l.split()[1]) for l in open("/proc/stat") if l.startswith("btime ")][0]
near(v("process_start_time_seconds"), btime + int(stat[19]) / os.sysconf("SC_CLK_TCK"), 0.01)
assert v("process_cpu_seconds_total") > 0
assert types["process_cpu_seconds"] == "counter"
# The build and the reloads (none yet: the start counts as good).
assert [k for k in samples if k[0] == "quarvel_build_info" and dict(k[1])["version"]], samples.keys()
assert v("quarvel_last_reload_success") == 1
near(v("quarvel_last_reload_timestamp_seconds"), v("process_start_time_seconds"), 2)
# Stapling: a fresh response for first, failures for dead.
cert = [dict(k[1]) for k in samples if k[0] == "quarvel_ocsp_staple_age_seconds"]
assert len(cert) == 1 and cert[0]["service"] == "first" and cert[0]["subject"], cert
age = v("quarvel_ocsp_staple_age_seconds", **cert[0])
assert 0 <= age < 120, age
assert v("quarvel_ocsp_staple_next_update_timestamp_seconds", **cert[0]) > time.time()
assert v("quarvel_ocsp_staple_fetch_failures_total", **cert[0]) == 0
dead = [dict(k[1]) for k in samples if k[0] == "quarvel_ocsp_staple_fetch_failures_total" and dict(k[1])["service"] == "dead"]
assert len(dead) == 1 and v("quarvel_ocsp_staple_fetch_failures_total", **dead[0]) >= 1, dead
assert v("quarvel_ocsp_staple_age_seconds", **dead[0]) is None
# SNI, time-outs, histograms.
assert v("quarvel_sni_connections_total", service="first", section="second") == 1
assert v("quarvel_timeouts_total", service="idle", kind="idle") == 1
assert v("quarvel_timeouts_total", service="idle", kind="handshake") == 0
assert v("quarvel_timeouts_total", service="first", kind="handshake") == 1
assert v("quarvel_timeouts_total", service="first", kind="idle") == 0
assert types["quarvel_tls_handshake_duration_seconds"] == "histogram"
for svc in ("first", "idle"):
    hs = v("quarvel_tls_handshakes_total", service=svc)
    assert v("quarvel_tls_handshake_duration_seconds_count", service=svc) == hs, svc
    assert v("quarvel_tls_handshake_duration_seconds_bucket", service=svc, le="+Inf") == hs, svc
    assert v("quarvel_tls_handshake_duration_seconds_bucket", service=svc, le="10") == hs, svc
    assert v("quarvel_tls_handshake_duration_seconds_sum", service=svc) >= 0
    ended = sum(v("quarvel_connections_finished_total", service=svc, outcome=o) for o in
                ("closed", "reset", "timeout", "refused", "empty"))
    assert v("quarvel_connection_duration_seconds_count", service=svc) == ended, svc
assert v("quarvel_connection_duration_seconds_bucket", service="idle", le="0.5") == 0, v("quarvel_connection_duration_seconds_bucket", service="idle", le="0.5")
assert v("quarvel_connection_duration_seconds_bucket", service="idle", le="5") == 1
'

# A failed reload: the gauge drops to 0 and its time moves on.
before=$(date +%s)
sleep 1
sed -i 's/^TIMEOUTidle = 1$/TIMEOUTidle = x/' "$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
[ "$(reload_status_wait "$status" 1)" = "1 failed" ] || fail "a broken reload did not fail"
check failed "
assert v('quarvel_last_reload_success') == 0
assert v('quarvel_last_reload_timestamp_seconds') >= $before
"
sed -i 's/^TIMEOUTidle = x$/TIMEOUTidle = 1/' "$TEST_DIR/quarvel.conf"
kill -HUP "$QUARVEL_PID"
[ "$(reload_status_wait "$status" 2)" = "2 ok" ] || fail "a good reload failed"
check good "
assert v('quarvel_last_reload_success') == 1
assert v('quarvel_ocsp_staple_age_seconds', service='first', subject=[dict(k[1]) for k in samples if k[0] == 'quarvel_ocsp_staple_age_seconds'][0]['subject'], serial=[dict(k[1]) for k in samples if k[0] == 'quarvel_ocsp_staple_age_seconds'][0]['serial']) is not None
"
pass
