#!/usr/bin/env bash
# Keys typed in an attached client: text reaches the pane's shell, special
# keys reach a program in the pane encoded as the program's terminal would
# send them, and the prefix key runs the default bindings (switching
# sessions, detaching).
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
command -v python3 >/dev/null || skip "python3 is not installed"

# Text and Enter run in the shell; prefix then d detaches.
run_cmd new -d -s one
run_cmd new -d -s two
attach one 2
wait_attached_raw one
type_keys 1 "echo hello >'$TEST_DIR/hello'\r"
wait_for "the shell to run the command" test -s "$TEST_DIR/hello"
[ "$(cat "$TEST_DIR/hello")" = hello ] || fail "hello: $(cat "$TEST_DIR/hello")"
type_keys 2 '\002d'
wait_detached one
run_cmd ls -F '#{session_name} #{session_attached}'
expect_out "one 0
two 0"

# Prefix then ) and ( switch the client between the sessions.
attach one 3
wait_attached_raw one
type_keys 1 '\002)'
wait_for "the switch to two" sh -c "'$VORN_BIN' lsc -F '#{session_name}' | grep -qx two"
type_keys 2 '\002('
wait_for "the switch back to one" sh -c "'$VORN_BIN' lsc -F '#{session_name}' | grep -qx one"
type_keys 3 '\002d'
wait_detached one

# A program in the pane receives function keys, modified arrows and Meta
# keys as a terminal sends them (normal cursor keys, no extended keys).
run_cmd new -d -s echo "python3 '$E2E_DIR/keyecho.py' '$TEST_DIR/bytes'"
wait_for "the echo program" test -s "$TEST_DIR/bytes.ready"
attach echo 3
wait_attached_raw echo
# F1, F5, S-F3 (xterm), C-Right, M-Up (xterm), Up, M-x, PageUp, Tab, é.
type_keys 1 '\033OP\033[15~\033[1;2R\033[1;5C\033[1;3A\033[A\033xa\033[5~\t\303\251'
want=1b4f501b5b31357e1b5b313b32521b5b313b35431b5b313b33411b5b411b78611b5b357e09c3a9
wait_for "the program to get the keys" sh -c "[ \"\$(cat '$TEST_DIR/bytes' 2>/dev/null)\" = $want ]"
# The prefix key twice sends the prefix key itself. (Typed apart from the
# keys above: a burst of keys counts as a paste, which goes straight to the
# pane from its third key on.)
type_keys 2 '\002\002'
wait_for "the program to get the prefix key" sh -c "[ \"\$(cat '$TEST_DIR/bytes' 2>/dev/null)\" = ${want}02 ]"
type_keys 3 '\002d'
wait_detached echo
exit 0
