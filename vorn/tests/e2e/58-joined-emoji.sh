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

# A client whose terminal says it joins clusters (mode 2027 set, -G): while
# it is the only one attached the sequence is one cluster of two columns,
# so what follows it starts at column 2. Once it has gone, each character
# takes its own width again. (Each Enter's echo starts a line.)
run_cmd new -d -s joined -x 80 -y 23 "read x; printf '%s' '$family'; printf ab; read x; printf '%s' '$family'; exec cat"
"$PTYDRIVE" -t 20 -G -s 80x24 -w '[joined]' -q 300 -K '\r' -w 'ab' -q 100 -- \
	"$VORN_BIN" -f "$CONF" attach -t joined >"$TEST_DIR/joined" 2>"$TEST_DIR/joined.err" ||
	fail "joined: $(cat "$TEST_DIR/joined.err")"
run_cmd display -p -t joined '#{cursor_x},#{cursor_y}'
expect_out "4,1"
run_cmd capture-pane -p -t joined -S 1 -E 1
expect_out "${family}ab"
run_cmd send-keys -t joined Enter
wait_for "the second sequence" sh -c "'$VORN_BIN' display -p -t joined '#{cursor_x},#{cursor_y}' | grep -qx 6,2"
exit 0
