#!/usr/bin/env bash
# Keys that arrive together (one write, as from a paste) within
# assume-paste-time, once one of them went to the pane: the first two are
# looked up in the key tables, from the third on they go straight to the
# pane; the first key after a gap is looked up again in the table the
# client is in. (A burst that starts with bindings is not a paste:
# 68-key-bursts.sh.) With assume-paste-time 0 every key is looked up.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
command -v python3 >/dev/null || skip "python3 is not installed"

got() { cat "$TEST_DIR/bytes" 2>/dev/null; }
wait_bytes() { # hex
	wait_for "the program to get $1" sh -c "[ \"\$(cat '$TEST_DIR/bytes' 2>/dev/null)\" = $1 ]"
}

run_cmd new -d -s paste "python3 '$E2E_DIR/keyecho.py' '$TEST_DIR/bytes'"
run_cmd new-window -d -t paste 'exec sleep 300'
wait_for "the echo program" test -s "$TEST_DIR/bytes.ready"
attach paste 6
wait_attached_raw paste

# A, the prefix and n in one write: A and the prefix are looked up (the
# client enters the prefix table), n is pasted into the pane.
type_keys 1 'A\002n'
wait_bytes 416e
run_cmd display -p -t paste '#{window_index}'
expect_out "0"
# Enter after a gap is looked up in the prefix table, where it is unbound:
# it ends the prefix sequence and is swallowed. z then reaches the pane.
type_keys 2 '\r'
type_keys 3 'z'
wait_bytes 416e7a
# B and the prefix in one write: the prefix is still a prefix; pressed
# again after a gap it sends itself (send-prefix).
type_keys 4 'B\002'
wait_bytes 416e7a42
type_keys 5 '\002'
wait_bytes 416e7a4202
# With assume-paste-time 0 nothing counts as pasted: prefix n in one write
# with a key before them selects the next window.
run_cmd set -g assume-paste-time 0
type_keys 6 'C\002n'
wait_bytes 416e7a420243
wait_for "the next window" sh -c "[ \"\$('$VORN_BIN' display -p -t paste '#{window_index}')\" = 1 ]"
run_cmd detach-client -s paste
wait $drv || true
