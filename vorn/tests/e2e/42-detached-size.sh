#!/usr/bin/env bash
# A detached session made with new-session -d -x -y has the size asked for
# while a client of another session is attached (under every window-size),
# new windows in it too, until a client attaches to it and sizes it.
. "$(dirname "$0")/lib.sh"
client_test_setup

size() { "$VORN_BIN" display -p -t "$1" '#{window_width}x#{window_height}'; }

run_cmd -f "$CONF" new -d -s a
attach a 1
wait_attached_raw a
for ws in latest largest smallest; do
	run_cmd set -gw window-size "$ws"
	run_cmd new -d -s "b$ws" -x 132 -y 43 "exec cat"
	[ "$(size "b$ws")" = 132x43 ] || fail "$ws: new session is $(size "b$ws")"
	run_cmd new-window -d -t "b$ws" "exec cat"
	[ "$(size "b$ws:1")" = 132x43 ] || fail "$ws: new window is $(size "b$ws:1")"
done
# A client attached to it gives it its size (80x24 less the status line).
run_cmd set -gw window-size latest
type_keys 1 "${P}:switch-client -t blatest\r"
wait_for "the client's size" sh -c "[ \"\$('$VORN_BIN' display -p -t blatest '#{window_width}x#{window_height}')\" = 80x23 ]"
run_cmd detach-client -s blatest
wait $drv || true
exit 0
