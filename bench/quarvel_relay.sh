#!/usr/bin/env bash
# Relay benchmark on loopback: quarvel's server mode beside haproxy, nginx
# (stream module) and hitch, all terminating TLS 1.3 in front of the same
# plain echo service, and openssl s_server alone as the driver's reference.
# Prints, per front end: bulk MB/s (BULK_MIB each way), new and resumed
# handshakes/s with 1 and 16 clients, 1-byte round trip (median and p99,
# microseconds) and resident memory per idle connection with IDLE_CONNS open
# (in a freshly started front end; then broken down by kind of memory).
# Installs the peers with apt-get when they are missing.
# qmetrics is quarvel again with its metrics endpoint on, scraped once a
# second while the benchmark runs: its line beside quarvel's shows what
# counting costs.
# FRONTS (default "quarvel qmetrics haproxy nginx hitch s_server") and PARTS
# (default "bulk handshakes rtt idle") pick a subset while iterating.
#
# PINNED=1 is the pinned mode instead: each front end (one worker or
# thread pool, FRONTS default "quarvel nginx haproxy") runs on core 0 and
# the load client and the plain backend on core 1 (taskset). BULK_MIB go
# one way at a time, push (client to backend) and pull (backend to client),
# ROUNDS times with the front ends taking turns; it prints the median MB/s
# and the front end's CPU seconds per GiB (user + system) of each
# direction, and each front end's figures over those of the first. Then
# handshakes (PARTS "bulk handshakes" by default): new ones with 1 and 16
# clients and resumed ones with 16, HS_SECONDS each, the same turns; per
# front end the median rate, the front end's CPU microseconds per handshake
# and its own context switches per handshake (perf, when it can count
# them), each with the 1-minute load average when it was taken, then
# quarvel's rate and CPU over each peer's. BURNER=1 keeps a CPU burner
# running on core 1 beside the load client for the whole run.
#
# The handshake figures, on a machine with nothing else running, without
# and then with the burner (builds the two programs it needs first):
#   PINNED=1 PARTS=handshakes bash bench/quarvel_relay.sh
#   BURNER=1 PINNED=1 PARTS=handshakes bash bench/quarvel_relay.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$here/build-bench}
drive=$build/bench/quarvel_relay_drive
quarvel=$build/quarvel/quarvel
BULK_MIB=${BULK_MIB:-1024}
IDLE_CONNS=${IDLE_CONNS:-1000}
HS_SECONDS=${HS_SECONDS:-5}
PINNED=${PINNED:-0}
ROUNDS=${ROUNDS:-3}
if [ "$PINNED" = 1 ]; then
	FRONTS=${FRONTS:-quarvel nginx haproxy}
	PARTS=${PARTS:-bulk handshakes}
	WORKERS=1
	on_front="taskset -c 0"
	on_load="taskset -c 1"
else
	FRONTS=${FRONTS:-quarvel qmetrics haproxy nginx hitch s_server}
	WORKERS=2
	on_front=
	on_load=
fi
PARTS=${PARTS:-bulk handshakes rtt idle}
wanted() { case " $1 " in *" $2 "*) return 0 ;; esac; return 1; }
# The programs measured are those of the sources as they are.
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
	cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON \
		-DBUILD_TESTS=OFF >&2
fi
cmake --build "$build" --target quarvel quarvel_relay_drive >&2

missing=()
wanted "$FRONTS" haproxy && ! command -v haproxy >/dev/null && missing+=(haproxy)
# nginx's stream module: built in, or the module package (the light
# package the tests install has it as a module of its own, not installed).
nginx_stream() {
	nginx -V 2>&1 | tr ' ' '\n' | grep -qx -- --with-stream ||
		[ -e /usr/lib/nginx/modules/ngx_stream_module.so ]
}
if wanted "$FRONTS" nginx; then
	if ! command -v nginx >/dev/null; then
		missing+=(nginx libnginx-mod-stream)
	elif ! nginx_stream; then
		missing+=(libnginx-mod-stream)
	fi
fi
wanted "$FRONTS" hitch && ! command -v hitch >/dev/null && missing+=(hitch)
if [ ${#missing[@]} -gt 0 ]; then
	echo "installing ${missing[*]}" >&2
	apt-get update -qq >&2 || true
	DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2 ||
		echo "could not install ${missing[*]}; those lines are skipped" >&2
	# Debian starts the packaged daemons; this benchmark runs its own.
	for s in haproxy nginx hitch; do
		(command -v systemctl >/dev/null && systemctl stop "$s") >/dev/null 2>&1 || true
		[ -x "/etc/init.d/$s" ] && "/etc/init.d/$s" stop >/dev/null 2>&1 || true
	done
fi

dir=$(mktemp -d)
pids=()
cleanup() {
	for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done
	sleep 0.2
	for p in ${pids[@]+"${pids[@]}"}; do kill -9 "$p" 2>/dev/null || true; done
	rm -rf "$dir"
}
trap cleanup EXIT
if [ "$PINNED" = 1 ] && [ "${BURNER:-0}" = 1 ]; then
	taskset -c 1 sh -c 'while :; do :; done' &
	pids+=($!)
fi
ulimit -n 65536 2>/dev/null || true

bash "$here/quarvel/tests/fixtures/mkpki.sh" "$dir/pki" >/dev/null 2>&1
pem=$dir/pki/server-ec.pem
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
	local i
	for i in $(seq 200); do
		(exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
		sleep 0.05
	done
	echo "port $1 never listened" >&2
	return 1
}

echo_port=$(port)
if [ "$PINNED" = 1 ]; then
	$on_load "$drive" feed "$echo_port" &
else
	"$drive" echo "$echo_port" &
fi
pids+=($!)
wait_port "$echo_port"

declare -A front mainpid
# start_NAME: starts a front end on a new port (front[NAME], mainpid[NAME]).
# quarvel_as NAME [GLOBAL_LINE]: quarvel as front end NAME.
quarvel_as() {
	local p
	p=$(port)
	cat >"$dir/$1.conf" <<CONF
foreground = yes
syslog = no
debug = err
${2:-}
[relay]
accept = 127.0.0.1:$p
connect = 127.0.0.1:$echo_port
cert = $pem
sslVersionMin = TLSv1.3
socket = l:TCP_NODELAY=1
socket = r:TCP_NODELAY=1
CONF
	$on_front "$quarvel" "$dir/$1.conf" 2>"$dir/$1.err" &
	pids+=($!)
	front[$1]=$p
	mainpid[$1]=$!
}
start_quarvel() { quarvel_as quarvel; }
metrics_port=
start_qmetrics() {
	metrics_port=${metrics_port:-$(port)}
	quarvel_as qmetrics "metrics = 127.0.0.1:$metrics_port"
}

start_haproxy() {
	local p
	p=$(port)
	cat >"$dir/haproxy.cfg" <<CONF
global
  maxconn 4000
  nbthread $WORKERS
defaults
  mode tcp
  timeout connect 5s
  timeout client 1h
  timeout server 1h
frontend tls
  bind 127.0.0.1:$p ssl crt $pem ssl-min-ver TLSv1.3
  default_backend echo
backend echo
  server e 127.0.0.1:$echo_port
CONF
	$on_front haproxy -f "$dir/haproxy.cfg" -db >"$dir/haproxy.log" 2>&1 &
	pids+=($!)
	front[haproxy]=$p
	mainpid[haproxy]=$!
}

start_nginx() {
	local p mod
	p=$(port)
	mod=$(ls /usr/lib/nginx/modules/ngx_stream_module.so 2>/dev/null || true)
	cat >"$dir/nginx.conf" <<CONF
${mod:+load_module $mod;}
worker_processes $WORKERS;
daemon off;
pid $dir/nginx.pid;
error_log $dir/nginx.err;
events { worker_connections 20000; }
stream {
  server {
    listen 127.0.0.1:$p ssl;
    ssl_certificate $pem;
    ssl_certificate_key $pem;
    ssl_protocols TLSv1.3;
    ssl_session_cache shared:s:10m;
    proxy_pass 127.0.0.1:$echo_port;
  }
}
CONF
	$on_front nginx -c "$dir/nginx.conf" -p "$dir" 2>"$dir/nginx.stderr" &
	pids+=($!)
	front[nginx]=$p
	mainpid[nginx]=$!
}

start_hitch() {
	local p
	p=$(port)
	cat >"$dir/hitch.conf" <<CONF
frontend = "[127.0.0.1]:$p"
backend = "[127.0.0.1]:$echo_port"
pem-file = "$pem"
tls-protos = TLSv1.3
workers = $WORKERS
daemon = off
user = "$(id -un)"
CONF
	$on_front hitch --config="$dir/hitch.conf" >"$dir/hitch.log" 2>&1 &
	pids+=($!)
	front[hitch]=$p
	mainpid[hitch]=$!
}

for name in quarvel qmetrics haproxy nginx hitch; do
	wanted "$FRONTS" "$name" || continue
	case $name in quarvel | qmetrics) ;; *) command -v "$name" >/dev/null || continue ;; esac
	"start_$name"
done
# The scraper of qmetrics, as a monitoring system would be (more often).
if [ -n "$metrics_port" ]; then
	(while sleep 1; do curl -s -o /dev/null "http://127.0.0.1:$metrics_port/metrics" || true; done) &
	pids+=($!)
fi

# front_failed NAME: says that front end NAME did not start, with the end
# of what it logged; its lines are left out.
front_failed() {
	local f
	echo "$1 did not start; its lines are left out" >&2
	for f in "$dir/$1.err" "$dir/$1.log" "$dir/$1.stderr"; do
		[ -s "$f" ] && tail -n 5 "$f" | sed "s/^/  $1: /" >&2
	done
	return 0
}

# restart_front NAME: stops a front end and starts it again, so that the
# figure taken next is that of a fresh process.
restart_front() {
	local pid=${mainpid[$1]} i
	kill "$pid" 2>/dev/null || true
	for i in $(seq 200); do
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.05
	done
	kill -9 "$pid" 2>/dev/null || true
	wait "$pid" 2>/dev/null || true
	"start_$1"
	wait_port "${front[$1]}"
}

if [ "$PINNED" != 1 ] && wanted "$FRONTS" s_server; then
p=$(port)
openssl s_server -quiet -accept "$p" -cert "$pem" -key "$pem" -tls1_3 -rev -naccept 100000000 \
	>/dev/null 2>&1 &
pids+=($!)
s_server_port=$p
fi

# A process and all its descendants.
tree_pids() {
	local p kids
	for p in "$@"; do
		echo "$p"
		kids=$(pgrep -P "$p" || true)
		[ -z "$kids" ] || tree_pids $kids
	done
}

# Resident kilobytes of a process and all its descendants.
rss_tree() {
	local total=0 p
	for p in $(tree_pids "$@"); do
		total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
	done
	echo "$total"
}

# Resident kilobytes of a process tree by kind of mapping: "malloc stacks
# anon files". malloc: the main heap and the C library's arenas (64 MiB
# aligned reservations); stacks: writable anonymous mappings right above an
# inaccessible guard mapping; anon: other anonymous memory; files: mapped
# files.
kinds_tree() {
	python3 - $(tree_pids "$@") <<'PY'
import re, sys
tot = {"malloc": 0, "stacks": 0, "anon": 0, "files": 0}
for pid in sys.argv[1:]:
    try:
        lines = open("/proc/%s/smaps" % pid).read().splitlines()
    except OSError:
        continue
    prev_end, prev_guard, kind = None, False, None
    for line in lines:
        m = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)", line)
        if m:
            lo, hi, perm, name = int(m[1], 16), int(m[2], 16), m[3], m[4]
            if name == "[heap]" or (not name and lo % (64 << 20) == 0):
                kind = "malloc"
            elif name.startswith("/"):
                kind = "files"
            elif not name and perm.startswith("rw") and prev_guard and prev_end == lo:
                kind = "stacks"
            elif not name:
                kind = "anon"
            else:
                kind = None
            prev_end, prev_guard = hi, perm.startswith("---") and not name
        elif line.startswith("Rss:") and kind:
            tot[kind] += int(line.split()[1])
print(tot["malloc"], tot["stacks"], tot["anon"], tot["files"])
PY
}

# CPU seconds (user + system, in clock ticks) used so far by a process
# tree.
cpu_ticks() {
	local total=0 p t
	for p in $(tree_pids "$@"); do
		t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
		total=$((total + t))
	done
	echo "$total"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "-"}'; }

load1() { cut -d' ' -f1 /proc/loadavg; }

# Context switches of front end NAME's processes and threads (those it
# starts meanwhile too) while COMMAND runs, into $dir/cs; "-" when perf
# cannot count them. Switches to the idle task count: a front end that
# waits for its clients switches too.
count_switches() {
	local name=$1 pids
	shift
	pids=$(tree_pids "${mainpid[$name]}" | paste -sd, -)
	if perf stat -e context-switches -p "$pids" -x, -o "$dir/cs.raw" -- "$@"; then
		awk -F, '$3 == "context-switches" {print $1 + 0; found = 1} END {if (!found) print "-"}' \
			"$dir/cs.raw" >"$dir/cs"
	else
		"$@"
		echo - >"$dir/cs"
	fi
}

# Pinned handshakes: the cases in turns, ROUNDS times, then the medians.
pinned_handshakes() {
	wanted "$PARTS" handshakes || return 0
	local round name c kind conc before after rate l
	local cases="new:1 new:16 resume:16"
	declare -A hs hcpu hcs hload
	for round in $(seq "$ROUNDS"); do
		for name in "${names[@]}"; do
			for c in $cases; do
				kind=${c%%:*} conc=${c##*:}
				l=$(load1)
				before=$(cpu_ticks "${mainpid[$name]}")
				count_switches "$name" $on_load "$drive" handshakes "${front[$name]}" "$HS_SECONDS" "$conc" "$kind" \
					>"$dir/rate" 2>/dev/null || true
				after=$(cpu_ticks "${mainpid[$name]}")
				rate=$(cat "$dir/rate")
				[ -n "$rate" ] && [ "$rate" != 0 ] || continue
				hs[$name.$c]+=" $rate"
				hload[$name.$c]+=" $l"
				hcpu[$name.$c]+=" $(awk -v t=$((after - before)) -v hz="$hz" -v r="$rate" -v s="$HS_SECONDS" \
					'BEGIN {printf "%.0f", t / hz * 1e6 / (r * s)}')"
				hcs[$name.$c]+=" $(awk -v n="$(cat "$dir/cs")" -v r="$rate" -v s="$HS_SECONDS" \
					'BEGIN {if (n == "-") print "-"; else printf "%.2f", n / (r * s)}')"
			done
		done
	done
	echo "pinned handshakes: front end on core 0, clients on core 1${BURNER:+ (burner on core 1: $BURNER)}; $HS_SECONDS s each, median of $ROUNDS"
	printf '%-9s %-10s %9s %11s %9s %6s\n' front case hs/s CPUus/hs cs/hs load1
	declare -A hmed
	for c in $cases; do
		for name in "${names[@]}"; do
			hmed[$name.$c]=$(echo "${hs[$name.$c]:-}" | median)
			hmed[$name.$c.cpu]=$(echo "${hcpu[$name.$c]:-}" | median)
			printf '%-9s %-10s %9s %11s %9s %6s\n' "$name" "$c" "${hmed[$name.$c]}" "${hmed[$name.$c.cpu]}" \
				"$(echo "${hcs[$name.$c]:-}" | median)" "$(echo "${hload[$name.$c]:-}" | median)"
		done
		for name in "${names[@]:1}"; do
			awk -v a="${hmed[${names[0]}.$c]}" -v b="${hmed[$name.$c]}" -v ca="${hmed[${names[0]}.$c.cpu]}" \
				-v cb="${hmed[$name.$c.cpu]}" -v f="${names[0]}" -v n="$name" -v k="$c" 'BEGIN {
				if (b + 0 > 0 && cb + 0 > 0)
					printf "%s %s: %.2fx the handshake rate of %s, %.2fx its CPU per handshake\n", f, k, a / b, n, ca / cb
			}'
		done
	done
}

if [ "$PINNED" = 1 ]; then
	hz=$(getconf CLK_TCK)
	names=()
	for name in quarvel qmetrics haproxy nginx hitch; do
		wanted "$FRONTS" "$name" && [ -n "${front[$name]:-}" ] || continue
		if wait_port "${front[$name]}"; then
			names+=("$name")
		else
			front_failed "$name"
		fi
	done
	declare -A mbs cpu
	ways=
	wanted "$PARTS" bulk && ways="push pull"
	for round in $(seq "$ROUNDS"); do
		for name in "${names[@]}"; do
			for way in $ways; do
				before=$(cpu_ticks "${mainpid[$name]}")
				m=$($on_load "$drive" "$way" "${front[$name]}" "$BULK_MIB" || echo)
				after=$(cpu_ticks "${mainpid[$name]}")
				[ -n "$m" ] || continue
				mbs[$name.$way]+=" $m"
				cpu[$name.$way]+=" $(awk -v t=$((after - before)) -v hz="$hz" -v mib="$BULK_MIB" \
					'BEGIN {printf "%.3f", t / hz / (mib / 1024)}')"
			done
		done
	done
	[ -n "$ways" ] || { pinned_handshakes; exit 0; }
	echo "pinned: front end on core 0, load client and backend on core 1; $BULK_MIB MiB one way, median of $ROUNDS"
	printf '%-9s %10s %12s %10s %12s\n' front pushMB/s pushCPUs/GiB pullMB/s pullCPUs/GiB
	declare -A med
	for name in "${names[@]}"; do
		for key in push pull; do
			med[$name.$key.mbs]=$(echo "${mbs[$name.$key]:-}" | median)
			med[$name.$key.cpu]=$(echo "${cpu[$name.$key]:-}" | median)
		done
		printf '%-9s %10s %12s %10s %12s\n' "$name" "${med[$name.push.mbs]}" "${med[$name.push.cpu]}" \
			"${med[$name.pull.mbs]}" "${med[$name.pull.cpu]}"
	done
	first=${names[0]:-}
	for name in "${names[@]:1}"; do
		for key in push pull; do
			awk -v a="${med[$first.$key.mbs]}" -v b="${med[$name.$key.mbs]}" \
				-v ca="${med[$first.$key.cpu]}" -v cb="${med[$name.$key.cpu]}" \
				-v f="$first" -v n="$name" -v k="$key" 'BEGIN {
				if (b + 0 > 0 && cb + 0 > 0)
					printf "%s %s: %.2fx the throughput of %s, %.2fx its CPU per GiB\n", f, k, a / b, n, ca / cb
			}'
		done
	done
	pinned_handshakes
	exit 0
fi

printf '%-9s %9s %9s %9s %9s %9s %8s %8s %10s\n' front bulkMB/s new1/s new16/s res1/s res16/s rtt-med rtt-p99 KiB/idle
kind_lines=()
for name in quarvel qmetrics haproxy nginx hitch; do
	wanted "$FRONTS" "$name" || continue
	[ -n "${front[$name]:-}" ] || { printf '%-9s (not available)\n' "$name"; continue; }
	fp=${front[$name]}
	wait_port "$fp" || { front_failed "$name"; continue; }
	bulk=- n1=- n16=- r1=- r16=- med=- p99=- per=-
	if wanted "$PARTS" bulk; then
		bulk=$("$drive" bulk "$fp" "$BULK_MIB" || echo -)
	fi
	if wanted "$PARTS" handshakes; then
		n1=$("$drive" handshakes "$fp" "$HS_SECONDS" 1 new || echo -)
		n16=$("$drive" handshakes "$fp" "$HS_SECONDS" 16 new || echo -)
		r1=$("$drive" handshakes "$fp" "$HS_SECONDS" 1 resume || echo -)
		r16=$("$drive" handshakes "$fp" "$HS_SECONDS" 16 resume || echo -)
	fi
	if wanted "$PARTS" rtt; then
		read -r med p99 < <("$drive" rtt "$fp" 20000 || echo "- -")
	fi
	if wanted "$PARTS" idle; then
		# In a fresh process: memory the earlier parts left behind would be
		# reused by the idle connections and flatter the figure.
		if wanted "$PARTS" bulk || wanted "$PARTS" handshakes || wanted "$PARTS" rtt; then
			restart_front "$name"
			fp=${front[$name]}
		fi
		before=$(rss_tree "${mainpid[$name]}")
		read -r -a kinds_before < <(kinds_tree "${mainpid[$name]}")
		coproc IDLE { "$drive" idle "$fp" "$IDLE_CONNS"; }
		read -r ready <&"${IDLE[0]}" || true
		# Settled: front ends give memory back once connections have been
		# quiet, or none has started, for a while.
		sleep 3
		after=$(rss_tree "${mainpid[$name]}")
		read -r -a kinds_after < <(kinds_tree "${mainpid[$name]}")
		exec {IDLE[1]}>&-
		wait "$IDLE_PID" 2>/dev/null || true
		per=$(( (after - before) * 1024 / IDLE_CONNS / 1024 ))
		kind_lines+=("$(printf '%-9s' "$name")$(for i in 0 1 2 3; do
			printf ' %8s' $(( (kinds_after[i] - kinds_before[i]) * 1024 / IDLE_CONNS ))
		done)")
	fi
	printf '%-9s %9s %9s %9s %9s %9s %8s %8s %10s\n' "$name" "$bulk" "$n1" "$n16" "$r1" "$r16" "$med" "$p99" "$per"
done
if [ ${#kind_lines[@]} -gt 0 ]; then
	echo "resident bytes per idle connection by kind of memory:"
	printf '%-9s %8s %8s %8s %8s\n' front malloc stacks anon files
	printf '%s\n' "${kind_lines[@]}"
fi
if wanted "$FRONTS" s_server && wanted "$PARTS" handshakes; then
	wait_port "$s_server_port"
	n1=$("$drive" handshakes "$s_server_port" "$HS_SECONDS" 1 new || echo -)
	r1=$("$drive" handshakes "$s_server_port" "$HS_SECONDS" 1 resume || echo -)
	printf '%-9s %9s %9s %9s %9s %9s %8s %8s %10s\n' "s_server" "-" "$n1" "-" "$r1" "-" "-" "-" "-"
	echo "(s_server: openssl s_server alone, one connection at a time; the driver's own ceiling)"
fi
