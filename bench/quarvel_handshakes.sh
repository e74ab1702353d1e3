#!/usr/bin/env bash
# Handshake benchmark of quarvel's connection workers beside nginx (stream
# module) and haproxy, in one interleaved run: each front end runs with one
# worker pinned to core 0, the load driver (bench/quarvel_handshake_drive,
# non-blocking clients in one thread) and the echo backend on core 1. Per
# case and front end it prints the median of ROUNDS of: handshakes per
# second, the front end's CPU microseconds per handshake (user + system of
# its processes), each with the 1-minute load average when it was taken.
# Cases: full handshakes at 16 clients (ECDSA P-256), resumed at 16, full
# with RSA-2048 at 16, full with one client. Then idle: IDLE_CONNS TLS
# connections held, the PSS per connection (smaps_rollup of the front end's
# processes, less what they had before), their thread count and how long
# one more client takes meanwhile. Last, quarvel with two workers on both
# cores against one worker (the driver unpinned).
#
#   bash bench/quarvel_handshakes.sh              (quiet machine; figures)
#   HS_SECONDS=1 ROUNDS=1 IDLE_CONNS=200 bash bench/quarvel_handshakes.sh  (a check)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$here/build}
drive=$build/bench/quarvel_handshake_drive
echo_drive=$build/bench/quarvel_relay_drive
quarvel=$build/quarvel/quarvel
HS_SECONDS=${HS_SECONDS:-5}
ROUNDS=${ROUNDS:-3}
IDLE_CONNS=${IDLE_CONNS:-9000}
FRONTS=${FRONTS:-quarvel nginx haproxy}
for f in "$drive" "$echo_drive" "$quarvel"; do
	[ -x "$f" ] || { echo "build $f first (cmake --build $build --target $(basename "$f"))" >&2; exit 1; }
done
dir=$(mktemp -d)
pids=()
cleanup() {
	for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
	wait 2>/dev/null || true
	rm -rf "$dir"
}
trap cleanup EXIT
ulimit -n 65536 2>/dev/null || ulimit -n 20000 2>/dev/null || true

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench \
	-keyout "$dir/ec.key" -out "$dir/ec.crt" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench \
	-keyout "$dir/rsa.key" -out "$dir/rsa.crt" 2>/dev/null
cat "$dir/ec.crt" "$dir/ec.key" >"$dir/ec.pem"
cat "$dir/rsa.crt" "$dir/rsa.key" >"$dir/rsa.pem"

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
tree_pids() {
	local p
	for p in "$@"; do
		echo "$p"
		tree_pids $(cat "/proc/$p/task/"*/children 2>/dev/null)
	done
}
# tree_sum FILE AWK PID: the sum over PID's process tree of what AWK
# prints from /proc/P/FILE.
tree_sum() {
	local total=0 p
	for p in $(tree_pids "$3"); do
		total=$((total + $(awk "$2" "/proc/$p/$1" 2>/dev/null || echo 0)))
	done
	echo "$total"
}
cpu_ticks() { tree_sum stat '{print $14 + $15}' "$1"; }
pss_kib() { tree_sum smaps_rollup '/^Pss:/ {print $2}' "$1"; }
threads_of() { tree_sum status '/^Threads:/ {print $2}' "$1"; }
load1() { cut -d' ' -f1 /proc/loadavg; }
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "-"}'; }
tick_us=$((1000000 / $(getconf CLK_TCK)))

echo_port=$(port)
taskset -c 1 "$echo_drive" echo "$echo_port" &
pids+=($!)
wait_port "$echo_port"

declare -A fport fpid
# start FRONT KEY [WORKERS CPUS]: front end FRONT with the KEY (ec|rsa)
# certificate as FRONT-KEY-WORKERS.
start() {
	local name=$1 key=$2 workers=${3:-1} cpus=${4:-0} p id=$1-$2-${3:-1}
	p=$(port)
	case $name in
	quarvel)
		cat >"$dir/$id.conf" <<CONF
foreground = yes
syslog = no
debug = err
workers = $workers
[relay]
accept = 127.0.0.1:$p
connect = 127.0.0.1:$echo_port
cert = $dir/$key.pem
socket = l:TCP_NODELAY=1
socket = r:TCP_NODELAY=1
CONF
		taskset -c "$cpus" "$quarvel" "$dir/$id.conf" 2>"$dir/$id.err" &
		;;
	nginx)
		local mod
		mod=$(ls /usr/lib/nginx/modules/ngx_stream_module.so 2>/dev/null || true)
		mkdir -p "$dir/$id"
		cat >"$dir/$id/nginx.conf" <<CONF
${mod:+load_module $mod;}
worker_processes $workers;
daemon off;
pid $dir/$id/nginx.pid;
error_log $dir/$id/nginx.err;
events { worker_connections 20000; }
stream {
  server {
    listen 127.0.0.1:$p ssl;
    ssl_certificate $dir/$key.pem;
    ssl_certificate_key $dir/$key.pem;
    ssl_session_cache shared:s$key:10m;
    proxy_pass 127.0.0.1:$echo_port;
  }
}
CONF
		taskset -c "$cpus" nginx -c "$dir/$id/nginx.conf" -p "$dir/$id" 2>"$dir/$id.err" &
		;;
	haproxy)
		cat >"$dir/$id.cfg" <<CONF
global
  maxconn 20000
  nbthread $workers
defaults
  mode tcp
  timeout connect 5s
  timeout client 1h
  timeout server 1h
frontend tls
  bind 127.0.0.1:$p ssl crt $dir/$key.pem
  default_backend echo
backend echo
  server e 127.0.0.1:$echo_port
CONF
		taskset -c "$cpus" haproxy -f "$dir/$id.cfg" -db >"$dir/$id.err" 2>&1 &
		;;
	esac
	pids+=($!)
	fpid[$id]=$!
	fport[$id]=$p
	wait_port "$p"
}

fronts=()
for f in $FRONTS; do
	[ "$f" = quarvel ] || command -v "$f" >/dev/null || { echo "$f not installed: left out" >&2; continue; }
	fronts+=("$f")
	start "$f" ec
	start "$f" rsa
done

# measure ID MODE CLIENTS [DRIVER_CPUS]: "rate cpu_us load" of one run.
measure() {
	local id=$1 mode=$2 clients=$3 cpus=${4:-1} t0 t1 rate
	t0=$(cpu_ticks "${fpid[$id]}")
	rate=$(taskset -c "$cpus" "$drive" "$mode" "${fport[$id]}" "$HS_SECONDS" "$clients")
	t1=$(cpu_ticks "${fpid[$id]}")
	awk -v r="$rate" -v t=$((t1 - t0)) -v s="$HS_SECONDS" -v us="$tick_us" -v l="$(load1)" \
		'BEGIN {printf "%d %.0f %s\n", r, r > 0 ? t * us / (r * s) : 0, l}'
}

declare -A rates cpus loads
cases="full16:ec:full:16 resume16:ec:resume:16 rsa16:rsa:full:16 one:ec:full:1"
for round in $(seq "$ROUNDS"); do
	for c in $cases; do
		IFS=: read -r label key mode clients <<<"$c"
		for f in "${fronts[@]}"; do
			read -r r u l < <(measure "$f-$key-1" "$mode" "$clients")
			rates[$label-$f]+=" $r"
			cpus[$label-$f]+=" $u"
			loads[$label-$f]+=" $l"
		done
	done
done
echo "handshakes: front ends on core 0 (one worker), driver and backend on core 1; $HS_SECONDS s each, median of $ROUNDS"
printf '%-10s %-8s %10s %12s %6s\n' case front "per second" "CPU-us each" load
for c in $cases; do
	label=${c%%:*}
	for f in "${fronts[@]}"; do
		printf '%-10s %-8s %10s %12s %6s\n' "$label" "$f" \
			"$(echo "${rates[$label-$f]}" | median)" "$(echo "${cpus[$label-$f]}" | median)" \
			"$(echo "${loads[$label-$f]}" | median)"
	done
done

echo "idle: $IDLE_CONNS TLS connections held"
printf '%-8s %14s %8s %14s %6s\n' front "PSS KiB each" threads "new client ms" load
for f in "${fronts[@]}"; do
	id=$f-ec-1
	before=$(pss_kib "${fpid[$id]}")
	mkfifo "$dir/idle-$f"
	taskset -c 1 "$drive" idle "${fport[$id]}" "$IDLE_CONNS" <"$dir/idle-$f" >"$dir/idle-$f.out" &
	holder=$!
	exec 7>"$dir/idle-$f"
	until [ "$(wc -l <"$dir/idle-$f.out")" -ge 2 ]; do
		kill -0 "$holder" 2>/dev/null || { echo "idle driver for $f failed" >&2; break; }
		sleep 0.2
	done
	sleep 1 # what the front end gives back once its connections are quiet
	after=$(pss_kib "${fpid[$id]}")
	printf '%-8s %14s %8s %14s %6s\n' "$f" \
		"$(awk -v a="$after" -v b="$before" -v n="$IDLE_CONNS" 'BEGIN {printf "%.1f", (a - b) / n}')" \
		"$(threads_of "${fpid[$id]}")" "$(sed -n 2p "$dir/idle-$f.out")" "$(load1)"
	exec 7>&-
	wait "$holder" || true
done

if [[ " ${fronts[*]} " == *" quarvel "* ]]; then
	start quarvel ec 2 0,1
	w1=() w2=()
	for round in $(seq "$ROUNDS"); do
		w1+=("$(measure quarvel-ec-1 full 16 0,1 | cut -d' ' -f1)")
		w2+=("$(measure quarvel-ec-2 full 16 0,1 | cut -d' ' -f1)")
	done
	r1=$(echo "${w1[*]}" | median)
	r2=$(echo "${w2[*]}" | median)
	echo "quarvel full handshakes at 16 clients, driver unpinned: one worker on core 0 $r1/s," \
		"two workers on cores 0-1 $r2/s ($(awk -v a="$r2" -v b="$r1" 'BEGIN {printf "%.2f", b ? a / b : 0}')x), load $(load1)"
fi
