#!/usr/bin/env bash
# command-prompt in an attached client, opened from the ":" prompt and read
# back through ptydrive and the options its template sets: several prompts
# with %1 %2, initial inputs, single-key, numeric, key and incremental
# prompts, a prompt type with its history, -F, the default prompt from the
# template; renaming a window with the default binding (prefix ,); errors
# shown as messages.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=30
CONF="$TEST_DIR/conf"
# No ":" on the status line but the prompt's. No paste detection: the
# first keys come right after the client attaches (which counts as the
# session's activity), and a burst typed by an earlier client leaves the
# session pasting.
printf '%s\n' 'set -g status-right R' 'set -g status-left ""' 'set -g escape-time 10' \
	'set -g assume-paste-time 0' \
	'setw -g window-status-format "#W"' 'setw -g window-status-current-format "#W*"' >"$CONF"

drive() { # name actions...
	local name=$1
	shift
	"$PTYDRIVE" -t 20 -s 80x24 -w "R" "$@" -q 300 -- \
		"$VORN_BIN" -f "$CONF" attach -t work >"$TEST_DIR/$name" 2>"$TEST_DIR/$name.err" ||
		fail "$name: $(cat "$TEST_DIR/$name.err")"
}
# Opens the ":" prompt, types COMMAND, runs it and waits for what it shows
# once the typed command has gone (it holds the same text).
prompt() { # name command shown actions...
	local name=$1 command=$2 shown=$3
	shift 3
	drive "$name" -K '\x02:' -w ':' -K "$command" -w ":$command" -K '\r' -W 'command-prompt' \
		-w "$shown" "$@"
}
option() { # name wanted
	run_cmd show -gv "$1"
	expect_out "$2"
}

run_cmd -f "$CONF" new-session -d -s work -n one 'exec cat'

prompt two "command-prompt -p name,age \"set -g @r '%1 is %2'\"" 'name ' \
	-K 'bob\r' -w 'age ' -K '42\r' -W 'age '
option @r "bob is 42"
prompt inputs "command-prompt -I x,y -p a,b 'set -g @i %1-%2'" 'a x' \
	-K '\r' -w 'b y' -K 'z\r' -W 'b yz'
option @i "x-yz"
prompt single "command-prompt -1 -p key 'set -g @one %1'" 'key ' -K 'q' -W 'key '
option @one "q"
prompt numeric "command-prompt -N -p num 'set -g @n %1'" 'num ' -K '12x' -W 'num '
option @n "12"
prompt key "command-prompt -k -p press 'set -g @k %1'" 'press ' -K '\x01' -W 'press '
option @k "C-a"
prompt incremental "command-prompt -i -p inc 'set -g @inc %1'" 'inc ' -K 'ab' -w 'inc ab' -q 300
option @inc "=ab" # the text of an incremental prompt comes after "="
prompt typed "command-prompt -T search -p find 'set -g @t %1'" 'find ' -K 'abc\r' -W 'find '
option @t "abc"
run_cmd show-prompt-history -T search
expect_out "History for search:

1: abc
"
prompt formats "command-prompt -F -p fmt 'set -g @f #{session_name}-%1'" 'fmt ' -K 'q\r' -W 'fmt '
option @f "work-q"
prompt default "command-prompt 'rename-window -- %%'" '(rename-window) ' -K 'win\r' -W '(rename'
run_cmd display -p -t work: '#{window_name}'
expect_out "win"

# The default binding: the window's name is the input, C-u clears it.
drive rename -K '\x02,' -w '(rename-window) win' -K '\x15renamed\r' -w 'renamed*'
run_cmd display -p -t work: '#{window_name}'
expect_out "renamed"

# Errors from commands typed at the prompt are shown as messages, with an
# upper-case first letter.
drive badtype -K '\x02:' -w ':' -K 'command-prompt -T bad\r' -w 'Unknown type'
expect_row badtype 23 "Unknown type: bad"
drive baddelay -K '\x02:' -w ':' -K 'display-panes -d x\r' -w 'Delay'
expect_row baddelay 23 "Delay invalid"
