#!/usr/bin/env bash
# Keys that arrive in one write (over ssh, from key repeat on a loaded
# machine, from terminal macros) do what they do typed one by one: each
# case types its keys once in a single write and once key by key, waiting
# for the client to go quiet after each, and both must give the result
# wanted. The default assume-paste-time is kept: a burst that starts with
# bindings is not a paste.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=30
CONF="$TEST_DIR/conf"
# A long repeat-time, so the keys typed one by one stay within it however
# slow the machine is.
printf '%s\n' "set -g status-right R" "set -g repeat-time 20000" >"$CONF"
run_cmd -f "$CONF" start-server \; set -g exit-empty off

n=0
# run_case HOW SETUP CHECK WANT KEY...: a new session set up by the shell
# code SETUP (the session is $S), the keys typed in one write (HOW burst)
# or one per write (HOW single), then the output of the shell code CHECK
# must be WANT.
run_case() {
	local how=$1 setup=$2 check=$3 want=$4 k got
	shift 4
	n=$((n + 1))
	S=s$n
	run_cmd new -d -s "$S" -x 80 -y 23 "seq 60; exec cat"
	wait_for "the pane of $S" sh -c "'$VORN_BIN' capture-pane -p -t '$S' | grep -qx 60"
	eval "$setup"
	local actions=()
	if [ "$how" = burst ]; then
		actions=(-K "$(printf '%s' "$@")")
	else
		for k in "$@"; do
			actions+=(-K "$k" -q 150)
		done
	fi
	drive_screen "$S.screen" -s 80x24 -w "[$S]" "${actions[@]}" -q 300 -- \
		"$VORN_BIN" attach -t "$S"
	got=$(eval "$check")
	[ "$got" = "$want" ] || fail "$how keys in $S ($*): got '$got', wanted '$want'"
}

# Each case both ways.
both() {
	run_case single "$@"
	run_case burst "$@"
}

fmt() { "$VORN_BIN" display -p -t "$S" "$1"; }

# Prefix bindings: two new windows.
both '' 'fmt "#{session_windows}"' 3 '\x02' c '\x02' c
# Copy-mode motions, emacs keys: to the top, five lines down.
both '' 'fmt "#{pane_mode} #{copy_cursor_y} #{scroll_position}"' "copy-mode 5 38" \
	'\x02' '[' '\e<' '\x0e' '\x0e' '\x0e' '\x0e' '\x0e'
# The same with vi keys.
both 'run_cmd set -w -t "$S" mode-keys vi' \
	'fmt "#{pane_mode} #{copy_cursor_y} #{scroll_position}"' "copy-mode 5 38" \
	'\x02' '[' g j j j j j
# A prompt opened and typed into.
both '' 'fmt "#{session_windows} #{window_name}"' "2 x" \
	'\x02' : n e w - w i n d o w '\x20' - n '\x20' x '\r'
# A confirmation answered.
both 'run_cmd split-window -d -t "$S" "exec cat"' 'fmt "#{window_panes}"' 1 '\x02' x y
# A repeatable binding pressed again without the prefix, then a key that
# is not repeatable: looked up in the root table, it goes to the pane.
both 'run_cmd split-window -v -t "$S" "exec cat"; run_cmd split-window -v -t "$S" "exec cat"' \
	'fmt "#{pane_index}"; "$VORN_BIN" capture-pane -p -t "$S" | grep -c "^x\$"' "0
1" '\x02' '\e[A' '\e[A' x
exit 0
