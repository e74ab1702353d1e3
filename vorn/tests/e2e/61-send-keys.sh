#!/usr/bin/env bash
# send-keys: key names, literal text, hexadecimal bytes, repeat counts and
# format expansion reach a program in the pane as the bytes a terminal would
# send; the errors of the flags that need a mode or a mouse event.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || skip "python3 is not installed"

bytes="$TEST_DIR/bytes"
run_cmd new -d -s sk -x 80 -y 24 "python3 '$E2E_DIR/keyecho.py' '$bytes'"
wait_for "the echo program" test -s "$bytes.ready"

# Each case: send-keys arguments, then the bytes the program gets (hex).
sent=
check() { # hex-expected args...
	local want=$1
	shift
	run_cmd send-keys -t sk "$@"
	sent=$sent$want
	wait_for "send-keys $* to arrive" sh -c "[ \"\$(cat '$bytes' 2>/dev/null)\" = '$sent' ]"
}
check 03 C-c                 # a key name
check 432d63 -l C-c          # the same text sent literally
check 4142 -H 41 42          # bytes given in hexadecimal
check 1b5b41 Up              # a cursor key in normal cursor mode
check 68690d hi Enter        # text that names no key, then a key
check c3a9 -l é              # a character beyond ASCII
check 787878 -N 3 x          # a repeat count
check 61626162 -N 2 a b              # -N repeats the whole list in order
check 736b -F '#{session_name}'      # format expansion of the arguments
check 4d2d78 -l M-x                  # -l takes even key names literally
check 1b78 M-x                       # a Meta key

# Errors: nothing more reaches the program.
run_cmd -s 1 send-keys -t sk -N 0 x
expect_err "repeat count too small"
run_cmd -s 1 send-keys -t sk -N abc x
expect_err "repeat count invalid"
run_cmd -s 1 send-keys -t sk -X cancel
expect_err "not in a mode"
# A copy-mode command name it does not have (also from a binding).
run_cmd copy-mode -t sk
run_cmd -s 1 send-keys -t sk -X no-such-command
expect_err "unknown command: no-such-command"
run_cmd send-keys -t sk -X cancel
run_cmd -s 1 send-keys -t sk -M
expect_err "no mouse target"
run_cmd -s 1 send-keys -t nosuch x
# -H with something that is not a byte sends nothing for it.
check 41 -H zz 100 41
[ "$(cat "$bytes")" = "$sent" ] || fail "unexpected bytes: $(cat "$bytes")"

# -R resets the pane's terminal state: the cursor goes home.
run_cmd new -d -s reset -x 80 -y 24 "printf 'before-reset'; exec sleep 600"
wait_for "the output" sh -c "[ \"\$('$VORN_BIN' lsp -t reset -F '#{cursor_x}')\" = 12 ]"
run_cmd send-keys -t reset -R
run_cmd lsp -t reset -F '#{cursor_x},#{cursor_y}'
expect_out "0,0"
run_cmd kill-server
exit 0
