#!/usr/bin/env bash
# Soak of vorn's server against one client message sequence, with the server
# built under AddressSanitizer and UndefinedBehaviorSanitizer (build-san).
#   scripts/soak_server_messages.sh [SECONDS] [SEED]
# A new connection every 0.3 s sends SEED (default: the server-messages fuzz
# seed released_while_timers_armed) and shuts down its writing, for SECONDS
# (default 60), with status-interval 1 so that timers come due often. Fails
# on any sanitizer report, if the server dies, or if a session made before
# the soak (or, with the default seed, by the replayed commands: two per
# connection) is missing.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
seed=${2:-$here/vorn/tests/fuzz/server_messages_fuzz-seeds/released_while_timers_armed}
build="$here/build-san"
if [ ! -f "$build/build.ninja" ]; then
	cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
fi
cmake --build "$build" --target vorn
vorn="$build/vorn/vorn"

dir=$(mktemp -d "${TMPDIR:-/tmp}/vorn-soak.XXXXXX")
server=""
cleanup() {
	if [ -n "$server" ]; then
		kill -TERM "$server" 2>/dev/null || true
		sleep 1
		kill -KILL "$server" 2>/dev/null || true
	fi
	echo "logs in $dir"
}
trap cleanup EXIT
export HOME="$dir" VORN_TMPDIR="$dir" SHELL=/bin/sh TERM=xterm-256color
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$dir/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$dir/ubsan"
socket="$dir/vorn-$(id -u)/default"
printf '%s\n' "set -g status-interval 1" >"$dir/conf"
"$vorn" -f "$dir/conf" -D >"$dir/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
	"$vorn" -N start-server 2>/dev/null && break
	sleep 0.1
done
"$vorn" new-session -d -s keep

connections=$(awk -v s="$seconds" 'BEGIN { print int(s / 0.3) }')
python3 "$here/vorn/tests/e2e/hostile.py" replay "$socket" "$seed" "$connections" 0.3

status=0
if ! kill -0 "$server" 2>/dev/null; then
	echo "FAIL: the server died" >&2
	status=1
fi
if ls "$dir"/asan* "$dir"/ubsan* >/dev/null 2>&1; then
	echo "FAIL: sanitizer reports:" >&2
	cat "$dir"/asan* "$dir"/ubsan* >&2
	status=1
fi
if [ "$status" = 0 ]; then
	sessions=$("$vorn" list-sessions -F '#{session_name}')
	echo "$sessions" | grep -qx keep || { echo "FAIL: session keep is gone" >&2; status=1; }
	got=$(echo "$sessions" | wc -l)
	echo "$got sessions after $connections connections"
	# Each connection of the default seed runs two empty commands, each
	# making a session.
	if [ $# -lt 2 ] && [ "$got" != $((1 + 2 * connections)) ]; then
		echo "FAIL: $got sessions, wanted $((1 + 2 * connections))" >&2
		status=1
	fi
fi
[ "$status" = 0 ] && echo "soak passed: $connections connections over $seconds s, no report"
exit "$status"
