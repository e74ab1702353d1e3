#!/usr/bin/env bash
# A realistic configuration (options of every scope, bindings in several
# tables, hooks, %if, if-shell and nested source-file) loads without a
# message; source-file flags and errors; if-shell, run-shell, wait-for.
. "$(dirname "$0")/lib.sh"
E2E_DEADLINE=20
mkdir -p "$TEST_DIR/conf.d"
cat >"$TEST_DIR/main.conf" <<'CONF'
# server, session, window and pane options
set -s escape-time 10
set -g status-left-length 30
set -g status-style 'bg=blue,fg=white'
set -g update-environment[5] MYVAR
set -ag update-environment ' OTHER'
setw -g mode-keys vi
set -g @plugin 'mine/one'
set -gF @from-format '#{version}'
%if "#{!=:#{version},}"
set -g @if-branch taken
%else
set -g @if-branch wrong
%endif
bind -n M-Left select-pane -L
bind -r -T prefix C-h resize-pane -L 5
bind -T copy-mode-vi v send-keys -X begin-selection
bind -N 'Reload the configuration' R source-file ~/.vorn.conf \; display 'reloaded'
unbind C-z
set-hook -g session-created 'set -g @hooked yes'
if-shell 'test -d /' 'set -g @shell yes' 'set -g @shell no'
if-shell -F '#{@plugin}' { set -g @block yes }
source-file -q ~/nonexistent/*.conf
source-file "$TEST_DIR_CONF/*.conf"
CONF
sed -i "s#\$TEST_DIR_CONF#$TEST_DIR/conf.d#" "$TEST_DIR/main.conf"
echo 'set -g @nested one; source-file "'"$TEST_DIR"'/conf.d/inner"' >"$TEST_DIR/conf.d/a.conf"
echo 'set -g @inner deep' >"$TEST_DIR/conf.d/inner"
echo 'set -g @second two' >"$TEST_DIR/conf.d/b.conf"

run_cmd -f "$TEST_DIR/main.conf" new-session -d -s s 'exec cat'
expect_out ""
expect_err ""
run_cmd show -g
grep '^@' "$OUT" >"$TEST_DIR/user"
expect_file "$TEST_DIR/user" "@block yes
@from-format $("$VORN_BIN" -V | awk '{print $2}')
@hooked yes
@if-branch taken
@inner deep
@nested one
@plugin mine/one
@second two
@shell yes"
run_cmd show -s escape-time
expect_out "escape-time 10"
run_cmd show -g update-environment[5]
expect_out "update-environment[5] MYVAR"
run_cmd showw -g mode-keys
expect_out "mode-keys vi"
run_cmd list-keys -T root M-Left
expect_out "bind-key -T root M-Left select-pane -L"
run_cmd list-keys -T prefix C-h
expect_out "bind-key -r -T prefix C-h resize-pane -L 5"
run_cmd list-keys -N -T prefix R
expect_out "R Reload the configuration"
run_cmd -s 1 list-keys -T prefix C-z
expect_err "unknown key: C-z"

# source-file: missing files, -q, -n, -v, relative paths, errors in a file,
# unterminated quotes and blocks.
run_cmd -s 1 source-file /nonexistent/x.conf
expect_err "/nonexistent/x.conf: No such file or directory"
run_cmd source-file -q /nonexistent/*.conf
expect_out ""
echo 'set -g @parsed only' >"$TEST_DIR/p.conf"
run_cmd source-file -n "$TEST_DIR/p.conf"
run_cmd -s 1 show -g @parsed
(cd "$TEST_DIR" && "$VORN_BIN" source-file -v p.conf >"$OUT" 2>"$ERR") || fail "relative source-file"
expect_out_contains "set-option -g @parsed only"
run_cmd show -gv @parsed
expect_out "only"
printf 'set -g @ok 1\nset -g nosuch x\n' >"$TEST_DIR/bad.conf"
run_cmd -s 1 source-file "$TEST_DIR/bad.conf"
expect_err "$TEST_DIR/bad.conf:2: invalid option: nosuch"
run_cmd show -gv @ok
expect_out "1"
# A quote or a block left open fails the file at the line where it opened
# (printed as the file's causes are) and nothing of the file runs; a quote
# closed on a later line is one word.
printf 'set -g @open 1\ndisplay -p '"'"'abc\nset -g @after 2\n' >"$TEST_DIR/open.conf"
run_cmd -s 1 source-file "$TEST_DIR/open.conf"
expect_out "$TEST_DIR/open.conf:2: syntax error"
run_cmd -s 1 show -gv @open
printf 'bind x {\n  display -p "abc\n}\n' >"$TEST_DIR/open.conf"
run_cmd -s 1 source-file "$TEST_DIR/open.conf"
expect_out "$TEST_DIR/open.conf:2: syntax error"
printf '\nbind x {\n  display -p abc\n' >"$TEST_DIR/open.conf"
run_cmd -s 1 source-file "$TEST_DIR/open.conf"
expect_out "$TEST_DIR/open.conf:2: syntax error"
printf 'set -g @two "one\n  two"\n' >"$TEST_DIR/two.conf"
run_cmd source-file "$TEST_DIR/two.conf"
run_cmd show -gv @two
expect_out "one
two"
# Commands given as text on the command line.
run_cmd -s 1 if-shell true "display -p 'abc"
expect_err "syntax error"
run_cmd -s 1 bind x 'display "abc'
expect_err "syntax error"
run_cmd -s 1 bind x '{ display abc'
expect_err "syntax error"

# if-shell and run-shell.
run_cmd if-shell false 'display -p yes' 'display -p no'
expect_out "no"
run_cmd if-shell -F 0x 'display -p yes'
expect_out ""
run_cmd if-shell -F '#{session_name}' 'display -p yes' 'display -p no'
expect_out "yes"
run_cmd -s 3 run-shell 'echo out; exit 3'
expect_out "out
'echo out; exit 3' returned 3"
run_cmd -s 1 run-shell -d 1x 'true'
expect_err "invalid delay time: 1x"
run_cmd run-shell -C 'set -g @from-run yes'
run_cmd show -gv @from-run
expect_out "yes"

# wait-for: a signal before the wait; two waiters woken by one signal; a
# lock handed over in order.
run_cmd wait-for -S early
run_cmd wait-for early
"$VORN_BIN" wait-for ch >"$TEST_DIR/w1" 2>&1 & w1=$!
"$VORN_BIN" wait-for ch >"$TEST_DIR/w2" 2>&1 & w2=$!
record_pid $w1; record_pid $w2
sleep 0.3
run_cmd wait-for -S ch
wait $w1 || fail "first waiter"
wait $w2 || fail "second waiter"
run_cmd wait-for -L lk
( "$VORN_BIN" wait-for -L lk && echo second >>"$TEST_DIR/order" && "$VORN_BIN" wait-for -U lk ) & l2=$!
record_pid $l2
sleep 0.3
echo first >>"$TEST_DIR/order"
run_cmd wait-for -U lk
wait $l2 || fail "locker"
expect_file "$TEST_DIR/order" "first
second"
run_cmd -s 1 wait-for -U lk
expect_err "channel lk not locked"
