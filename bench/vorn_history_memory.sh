#!/usr/bin/env bash
# The server's memory per history line: a 120x40 pane with history-limit
# 100000 prints LINES lines of 120 columns, plain and with a colour change
# every 8 columns; the growth of the server's resident memory is divided by
# the lines its history then holds. GNU screen, when installed, runs the same
# output with the same scroll-back as a peer. Resident memory does not
# depend on the machine's load; the load average is printed beside anyway.
. "$(dirname "$0")/vorn_env"
lines=${LINES_OUT:-100000}
server=""
peer=""
cleanup() {
	[ -n "$server" ] && kill "$server" 2>/dev/null || true
	[ -n "$peer" ] && kill "$peer" 2>/dev/null || true
	rm -rf "$dir"
}
trap cleanup EXIT

rss_kib() {
	awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

load() {
	cut -d' ' -f1-3 /proc/loadavg
}

# The output: LINES lines of exactly 120 columns of varied text.
awk -v n="$lines" 'BEGIN {
	for (i = 0; i < n; i++) {
		s = sprintf("%08d ", i)
		while (length(s) < 120)
			s = s sprintf("%c", 33 + (i * 7 + length(s) * 13) % 94)
		print s
	}
}' >"$dir/plain"
# The same text with a colour (SGR 31-37, bold on every other run) every
# 8 columns, reset at the end of each line.
awk '{
	out = ""
	for (c = 0; c < 120; c += 8) {
		k = c / 8
		out = out sprintf("\033[%s3%dm", (k % 2) ? "1;" : "", 1 + k % 7) substr($0, c + 1, 8)
	}
	print out "\033[m"
}' "$dir/plain" >"$dir/colour"

# Waits until a value printed by a command stops changing (and is not
# empty), checking every 0.2 s.
settle() {
	local last="" now
	while :; do
		sleep 0.5
		now=$("$@" 2>/dev/null || true)
		[ -n "$now" ] && [ "$now" = "$last" ] && break
		last=$now
	done
	echo "$now"
}

vorn_run() {
	local file=$1
	"$vorn" -f /dev/null -D >/dev/null 2>&1 &
	server=$!
	until "$vorn" -N start-server 2>/dev/null; do sleep 0.05; done
	"$vorn" set -g history-limit 100000
	mkfifo "$dir/go"
	"$vorn" new -d -s h -x 120 -y 40 "read x <'$dir/go'; cat '$file'; exec sleep 100000"
	sleep 0.5
	local before after held
	before=$(rss_kib "$server")
	echo go >"$dir/go"
	held=$(settle "$vorn" display -p -t h '#{history_size}')
	after=$(rss_kib "$server")
	rm -f "$dir/go"
	"$vorn" kill-server
	wait "$server" 2>/dev/null || true
	server=""
	echo "$before $after $held"
}

screen_run() {
	local file=$1 screen=$2
	mkfifo "$dir/go"
	"$screen" -D -m -S vornbench -h 100000 sh -c "read x <'$dir/go'; cat '$file'; exec sleep 100002" &
	peer=$!
	sleep 1
	"$screen" -S vornbench -X width -w 120 >/dev/null 2>&1 || true
	"$screen" -S vornbench -X height -w 40 >/dev/null 2>&1 || true
	local before after
	# screen sets aside its whole history when it starts: the base is a
	# screen without history, started the same way.
	"$screen" -D -m -S vornbench0 -h 0 sh -c "exec sleep 100003" &
	local base=$!
	sleep 1
	"$screen" -S vornbench0 -X width -w 120 >/dev/null 2>&1 || true
	"$screen" -S vornbench0 -X height -w 40 >/dev/null 2>&1 || true
	before=$(rss_kib "$base")
	"$screen" -S vornbench0 -X quit >/dev/null 2>&1 || true
	wait "$base" 2>/dev/null || true
	echo go >"$dir/go"
	# The whole file is written once cat has given way to sleep; screen's
	# memory is read when it has stopped growing after that.
	until pgrep -fx "sleep 100002" >/dev/null; do sleep 0.1; done
	after=$(settle rss_kib "$peer")
	rm -f "$dir/go"
	"$screen" -S vornbench -X quit >/dev/null 2>&1 || true
	wait "$peer" 2>/dev/null || true
	peer=""
	echo "$before $after"
}

screen=$(command -v screen || true)
for kind in plain colour; do
	read -r before after held < <(vorn_run "$dir/$kind")
	printf 'vorn    %-6s %d lines, %d in history: server RSS %d -> %d KiB, %d B per line  (load %s)\n' \
		"$kind" "$lines" "$held" "$before" "$after" $(((after - before) * 1024 / held)) "$(load)"
	if [ -n "$screen" ]; then
		read -r before after < <(screen_run "$dir/$kind" "$screen")
		printf 'screen  %-6s %d lines: RSS %d (no history) -> %d KiB, %d B per line  (load %s)\n' \
			"$kind" "$lines" "$before" "$after" $(((after - before) * 1024 / lines)) "$(load)"
	else
		printf 'screen  %-6s not installed\n' "$kind"
	fi
done
