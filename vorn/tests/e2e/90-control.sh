#!/usr/bin/env bash
# Control mode driven by a small client of our own (control_client.py):
# guard lines for every line, notification lines in order, pane output
# escaped and complete, flow control with pause-after, pane states and
# no-output, exit after the queued output, sizes, subscriptions and -CC.
# Each case starts its own server.
. "$(dirname "$0")/lib.sh"

for case in guards notifications output big_output flow exit_flushes sizes subscriptions dcs; do
	python3 "$E2E_DIR/control_cases.py" "$case" || fail "control case $case"
	"$VORN_BIN" kill-server 2>/dev/null || true
	wait_for "no server after $case" no_server
done
