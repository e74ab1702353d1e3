#!/usr/bin/env bash
# A zero-width-joiner sequence (the family emoji) takes the columns the
# program in the pane counts, one character after another as wcwidth gives
# them, when the outer terminal does not say it joins clusters (libvterm
# answers mode 2027 as unknown): the client shows the whole sequence, the
# text after it where the program put it, and the cursor where it is.
. "$(dirname "$0")/lib.sh"
client_test_setup

family=$(printf '\360\237\221\250\342\200\215\360\237\221\251\342\200\215\360\237\221\247')
printf '%sab\r\n123456ab\r\n%s' "$family" "$family" >"$TEST_DIR/text"
run_cmd -f "$CONF" new -d -s zwj -x 80 -y 23 "cat '$TEST_DIR/text'; exec cat"
wait_for "the text" sh -c "'$VORN_BIN' capture-pane -p -t zwj | grep -qx 123456ab"
run_cmd display -p -t zwj '#{cursor_x},#{cursor_y}'
expect_out "6,2"
drive_client screen zwj -c
expect_row screen 0 "${family}ab"
expect_row screen 1 123456ab
expect_row screen 2 "$family"
grep -qx 'cursor 2,6' "$TEST_DIR/screen" || fail "cursor: $(grep cursor "$TEST_DIR/screen")"
# What the client draws for the pane's cells ends where the pane's cells do.
run_cmd capture-pane -p -t zwj -E 2
expect_out "${family}ab
123456ab
${family}"
exit 0
