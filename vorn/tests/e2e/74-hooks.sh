#!/usr/bin/env bash
# Hooks and the option commands from the command line: events reach their
# hooks once each, in order, with their variables; a failing hook command
# does not stop the others; set-hook -R; show-options and show-hooks print
# values back; the option errors.
. "$(dirname "$0")/lib.sh"
E2E_DEADLINE=20
CONF="$TEST_DIR/conf"
cat >"$CONF" <<'CONF'
set -g @log ""
set-hook -g session-created 'set -Fga @log "created:#{hook_session_name};"'
set-hook -g window-linked 'set -Fga @log "linked:#{hook_window_name};"'
set-hook -g session-window-changed[0] 'select-window -t nosuch'
set-hook -ga session-window-changed 'set -Fga @log "changed:#{hook_session}:#{window_id};"'
set-hook -g after-new-window 'set -ga @log "after;"; new-window -d -n fromhook'
set-hook -g pane-exited 'set -Fga @log "exited:#{hook_pane};"'
CONF
run_cmd -f "$CONF" new-session -d -s s -n zero 'exec cat'
run_cmd new-window -d -t s:1 -n one 'exec cat'
run_cmd select-window -t s:one
run_cmd display-message -p -t s:one '#{window_id}'
wid=$(cat "$OUT")
run_cmd split-window -d -t s:one 'true'
# After-hooks run right after their command, events after it; a window
# created by a hook runs no hooks itself.
wait_for "pane-exited" sh -c "'$VORN_BIN' show -gv @log | grep -q exited"
run_cmd show -gv @log
expect_out "linked:zero;created:s;after;linked:one;changed:\$0:$wid;exited:%3;"
run_cmd list-windows -t s -F '#{window_name}'
expect_out "zero
one
fromhook"

# set-hook -R runs the hook now, with only the hook variable; show-hooks.
run_cmd set -g @log ""
run_cmd set-hook -R -t s window-linked
run_cmd show -gv @log
expect_out "linked:;"
run_cmd set-hook -gu session-window-changed
run_cmd show-hooks -g session-window-changed
expect_out "session-window-changed"
run_cmd show-hooks -g
expect_out_contains 'window-linked[0] set-option -Fag @log "linked:#{hook_window_name};"'
run_cmd show-hooks -t s
expect_out ""

# show-options: scopes, inherited values, arrays, -v, -q and errors.
run_cmd show -g status-left
expect_out 'status-left "[#{session_name}] "'
run_cmd show -gv status-left
expect_out '[#{session_name}] '
run_cmd show -A -t s status
expect_out "status* on"
run_cmd set -t s status off
run_cmd show -t s
expect_out "status off"
run_cmd set -ga update-environment ' FOO'
run_cmd set -g update-environment[9] BAR
run_cmd show -g update-environment
expect_out_contains "update-environment[9] BAR"
run_cmd show -gv update-environment[9]
expect_out "BAR"
run_cmd set -p -t s:0.0 pane-border-style fg=red
run_cmd show -p -t s:0.0 pane-border-style
expect_out "pane-border-style fg=red"
run_cmd set -w -t s:0 -U pane-border-style
run_cmd show -p -t s:0.0 pane-border-style
expect_out ""
run_cmd show -w -g -A allow-rename
expect_out "allow-rename off"

# Errors change nothing and name the fault.
run_cmd -s 1 set -g status-left-length 99999
expect_err "status-left-length: value is too large: 99999"
run_cmd -s 1 set -g status-interval -1
expect_err_contains "value is too small"
run_cmd -s 1 set -g status sometimes
expect_err_contains "unknown value: sometimes"
run_cmd -s 1 set -g status-
expect_err "ambiguous option: status-"
run_cmd -s 1 set -g nosuch x
expect_err "invalid option: nosuch"
run_cmd set -gq nosuch x
run_cmd -s 1 set -g mouse[1] on
expect_err "not an array: mouse[1]"
run_cmd -s 1 set -g @mine
expect_err "@mine: empty value"
run_cmd set -go @mine x
run_cmd -s 1 set -go @mine y
expect_err "already set: @mine"
run_cmd show -gv @mine
expect_out "x"
run_cmd -s 1 show -g @none
expect_err "invalid option: @none"
run_cmd show -gq @none
run_cmd show -g status-left-length
expect_out "status-left-length 10"
