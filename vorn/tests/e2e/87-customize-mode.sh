#!/usr/bin/env bash
# Customize mode in an attached client (prefix C, customize-mode), read
# back through ptydrive: the option groups and key tables, the values and
# scopes on each line, the previews, changing options in place (flags,
# choices, prompts, own level, global level, pane level), arrays, user
# options, unsetting and resetting with their confirmations, editing and
# removing key bindings, the flags of the command. Every change is checked
# with show-options or list-keys from the command line.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
E2E_DEADLINE=30
CONF="$TEST_DIR/conf"
cat >"$CONF" <<EOF2
set -g status-right R
set -g escape-time 10
set -g assume-paste-time 0
EOF2

P='\x02' # the prefix key

run_cmd -f "$CONF" new-session -d -s zulu -x 80 -y 24 -n one 'exec cat'

# prefix C: the three option groups and every key table, collapsed.
drive_client groups zulu -K "${P}C" -w '(6)'
expect_row groups 0 "(0) + Server Options"
expect_row groups 1 "(1) + Session Options"
expect_row groups 2 "(2) + Window & Pane Options"
expect_row groups 3 "(3) + Key Table - copy-mode"
expect_row groups 4 "(4) + Key Table - copy-mode-vi"
expect_row groups 5 "(5) + Key Table - prefix"
expect_row groups 6 "(6) + Key Table - root"
