#!/usr/bin/env bash
# Control mode driven by a small client of our own (control_client.py):
# guard lines for every line, notification lines in order, pane output
# escaped and complete, flow control with pause-after, pane states and
# no-output, exit after the queued output, sizes, subscriptions and -CC.
# Each case starts its own server.
. "$(dirname "$0")/lib.sh"

for case in guards notifications order output big_output flow exit_flushes sizes subscriptions dcs; do
	python3 "$E2E_DIR/control_cases.py" "$case" || fail "control case $case"
	"$VORN_BIN" kill-server 2>/dev/null || true
	wait_for "no server after $case" no_server
done

# The command a control client is started with runs before the lines it
# sends, even lines already waiting on its input (an empty line among them
# ends the client). A long first command makes the server read its message
# in pieces, after the input is readable.
run_cmd new-session -d -s early
pad=$(head -c 12000 /dev/zero | tr '\0' x)
for i in $(seq 20); do
	printf 'display-message -p "#{session_name}"\n\n' |
		"$VORN_BIN" -C set -g @pad "$pad" \; attach -t early >"$OUT"
	grep -q '^%session-changed \$[0-9]* early$' "$OUT" ||
		fail "run $i: the client's own command did not run first: $(cat "$OUT")"
	grep -qx early "$OUT" || fail "run $i: no reply to the line sent"
done
