#!/usr/bin/env bash
# The pty driver itself, against plain programs: rendered rows, colours and
# attributes, cursor, typed keys, resizing and exit status.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"

# Colours and attributes as printf writes them.
screen -s 40x4 -c -a -x -e -- printf '\033[1;31mred\033[0m plain \033[38;5;123mx\033[48;2;1;2;3my\033[m\n\033[7mrev\033[m wide:日本.'
expect_out "red plain xy
rev wide:日本.


cursor 1,14
attr 0,0-2 bold fg=1
attr 0,10-10 fg=123
attr 0,11-11 fg=123 bg=#010203
attr 1,0-2 reverse
exit 0"

# tput moves the cursor, hides it and sets bold through the terminal
# description the driver hands over.
command -v tput >/dev/null || skip "tput is not installed"
screen -s 20x4 -c -a -e -- sh -c 'tput clear; tput cup 2 5; tput bold; printf X; tput sgr0; tput civis'
expect_out "

     X

cursor 2,6
cursor hidden
attr 2,5-5 bold"

# -o keeps the raw bytes.
screen -o "$TEST_DIR/raw" -e -- printf 'a\033[1mb'
[ "$(od -An -c "$TEST_DIR/raw" | tr -s ' ')" = " a 033 [ 1 m b" ] || fail "raw copy: $(od -c "$TEST_DIR/raw")"

# Typed keys with escapes, waiting for text, exit status.
screen -s 30x3 -x -w '$ ' -K 'printf "%s\\n" "a\tb"\r' -w 'a' -K 'exit 3\r' -e -- env PS1='$ ' sh
grep -q '^a       b$' "$OUT" || fail "tab not typed: $(cat "$OUT")"
grep -qx 'exit 3' "$OUT" || fail "exit status missing"

# The program sees the size, and a resize.
screen -s 33x7 -w '$ ' -K 'stty size\r' -w '7 33' -r 50x9 -K 'stty size\r' -w '9 50' -- env PS1='$ ' sh

# A wait that cannot succeed times out with status 2 and still prints.
status=0
screen -t 0.3 -s 10x2 -w never -- sh -c 'echo seen; sleep 5' || status=$?
[ "$status" = 2 ] || fail "timeout status $status"
grep -qx seen "$OUT" || fail "screen not printed after a timeout"
grep -q 'timed out on -w never' "$ERR" || fail "no timeout message"
exit 0
