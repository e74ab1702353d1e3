#!/usr/bin/env bash
# set-environment and show-environment (hidden, removed, shell output a
# shell can evaluate, errors); list-keys as commands, by table and key, with
# notes; list-commands.
. "$(dirname "$0")/lib.sh"
E2E_DEADLINE=20
run_cmd new-session -d -s s 'exec cat'

run_cmd setenv -g FOO 'a "b" $c `d` \e'
run_cmd setenv -gh SECRET hidden
run_cmd setenv -t s GONE x
run_cmd setenv -t s -r GONE
run_cmd setenv -t s -F WHERE '#{session_name}'
run_cmd showenv -g FOO
expect_out 'FOO=a "b" $c `d` \e'
run_cmd showenv -gs FOO
eval "$(cat "$OUT")"
[ "$FOO" = 'a "b" $c `d` \e' ] || fail "showenv -s gave: $(cat "$OUT")"
run_cmd showenv -gh
expect_out "SECRET=hidden"
run_cmd showenv -g SECRET
expect_out ""
run_cmd showenv -t s
grep -E '^(-GONE|WHERE=.*)$' "$OUT" >"$TEST_DIR/mine"
expect_file "$TEST_DIR/mine" "-GONE
WHERE=s"
run_cmd showenv -s -t s GONE
expect_out "unset GONE;"
run_cmd setenv -t s -u WHERE
run_cmd -s 1 showenv -t s WHERE
expect_err "unknown variable: WHERE"
for c in "setenv -g '' x|empty variable name" "setenv -g A=b x|variable name contains =" \
	"setenv -g -u FOO x|can't specify a value with -u" "setenv -g -r FOO x|can't specify a value with -r" \
	"setenv -g FOO|no value specified" "showenv -t nosuch|no such session: nosuch"; do
	eval "run_cmd -s 1 ${c%%|*}"
	expect_err "${c#*|}"
done
# A program started now gets the session's variables and not removed ones.
run_cmd setenv -t s SEEN yes
run_cmd new-window -d -t s:1 "sh -c 'echo \$SEEN-\${GONE-unset} >$TEST_DIR/env; exec cat'"
wait_for "the program's environment" test -s "$TEST_DIR/env"
expect_file "$TEST_DIR/env" "yes-unset"

# list-keys.
run_cmd list-keys -T prefix d
expect_out "bind-key -T prefix d detach-client"
run_cmd bind -r -T mine x display hi
run_cmd bind -T mine '"' split-window
run_cmd list-keys -T mine
expect_out 'bind-key    -T mine \" split-window
bind-key -r -T mine x  display-message hi'
run_cmd bind -N 'Say hi' -T mine y display hi
run_cmd list-keys -N -T mine -P '> '
expect_out "> y Say hi"
run_cmd list-keys -aN -T mine
expect_out '" split-window
x display-message hi
y Say hi'
run_cmd list-keys -N
expect_out_contains "C-b d       Detach the current client"
run_cmd set -g prefix C-a
run_cmd list-keys -N d
expect_out "C-a d Detach the current client"
run_cmd -s 1 list-keys -T nosuch
expect_err "table nosuch doesn't exist"
run_cmd -s 1 list-keys -T mine z
expect_err "unknown key: z"
run_cmd -s 1 list-keys 'C-x%'
expect_err "invalid key: C-x%"

# list-commands.
run_cmd list-commands set-option
expect_out "set-option (set) [-aFgopqsuUw] [-t target-pane] option [value]"
run_cmd list-commands -F '#{command_list_name}:#{command_list_alias}' wait-for
expect_out "wait-for:wait"
run_cmd list-commands -F '#{command_list_name}'
[ "$(wc -l <"$OUT")" -gt 80 ] || fail "list-commands: $(wc -l <"$OUT") lines"
