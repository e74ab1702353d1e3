#!/usr/bin/env bash
# A program's OSC 52 reaches the outer terminal with the selections it
# named (set-clipboard on): the clipboard (c), the primary selection (p),
# both, and none named; letters xterm does not know are dropped.
. "$(dirname "$0")/lib.sh"
client_test_setup 'set -g set-clipboard on'

# The program writes once the client is attached (a key ends its read).
printf '\033]52;c;aGk=\a\033]52;p;Ynll\a\033]52;cp;Ym90aA==\a\033]52;;bm9uZQ==\a\033]52;xc!;b2Rk\a' \
	>"$TEST_DIR/osc52"
run_cmd -f "$CONF" new -d -s clip "read x; cat '$TEST_DIR/osc52'; exec cat"
drive_client screen clip -O -K '\r' -q 300
grep '^osc 52' "$TEST_DIR/screen" >"$OUT" || fail "no OSC 52: $(cat "$TEST_DIR/screen")"
expect_out "osc 52;c;aGk=
osc 52;p;Ynll
osc 52;cp;Ym90aA==
osc 52;;bm9uZQ==
osc 52;c;b2Rk"
exit 0
