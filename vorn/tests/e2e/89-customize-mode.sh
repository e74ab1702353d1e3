#!/usr/bin/env bash
# Customize mode in an attached client (prefix C, customize-mode), read
# back through ptydrive: the option groups and key tables, the values and
# scopes on each line, the previews, changing options in place (flags,
# choices, prompts, own level, global level, pane level), arrays, user
# options, unsetting and resetting with their confirmations, editing and
# removing key bindings, the flags of the command. Every change is checked
# with show-options or list-keys from the command line.
. "$(dirname "$0")/lib.sh"
client_test_setup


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

# The server options: each line the name and value (with its unit); the
# preview says what the option is.
drive_client server zulu -K 'l' -q 200 -K 'j' -w '┌ backspace'
expect_row server 1 "(1)   ├─>   backspace: C-?"
expect_row server 7 "(7)   ├─>   escape-time: 10 milliseconds"
expect_row server 12 "│ The key to send for backspace.                                               │"
expect_row server 14 "│ This is a server option.                                                     │"
expect_row server 16 "│ Option value: C-?                                                            │"
drive_client quit1 zulu -K 'q' -W 'Server Options'

# Enter on a flag toggles it at once, in the session's own set; S sets it
# globally. Enter on a choice moves to the next one: status from on to 2.
run_cmd set -t zulu @desk 7
run_cmd set -g @team blue
run_cmd customize-mode -t zulu
drive_client flag zulu -K '/' -w '(search)' -K 'mouse\r' -w '┌ mouse' -K '\r' -w '(session zulu) on'
grep -q '^│ Global value: off  *│$' "$TEST_DIR/flag" || fail "flag: no global value"
grep -q '^│ The default is: off  *│$' "$TEST_DIR/flag" || fail "flag: no default"
run_cmd show -t zulu mouse
expect_out "mouse on"
run_cmd show -g mouse
expect_out "mouse off"
drive_client global zulu -K 'S' -w 'Global value: on'
run_cmd show -g mouse
expect_out "mouse on"
drive_client choice zulu -K '/' -w '(search)' -K 'status\r' -w '┌ status' -K '\r' -w 'status: (session zulu) 2'
grep -q '^│ Available values are: off, on, 2, 3, 4, 5  *│$' "$TEST_DIR/choice" ||
	fail "choice: $(grep Available "$TEST_DIR/choice")"
run_cmd show -t zulu status
expect_out "status 2"

# Colour and style options show an example in their colour or style.
drive_client colour zulu -K '/' -w '(search)' -K 'display-panes-colour\r' -w 'This is a colour option: EXAMPLE'
grep -qx 'attr 16,27-33 fg=4' "$TEST_DIR/colour" || fail "colour: no blue example"
drive_client style zulu -K '/' -w '(search)' -K 'message-style\r' -w 'This is a style option: EXAMPLE'
grep -qx 'attr 16,26-32 fg=0 bg=3' "$TEST_DIR/style" || fail "style: no black on yellow example"

# Other types ask: at the session's own level with Enter, globally with W;
# the input starts as the value. An answer the option refuses is shown as
# a message and changes nothing.
drive_client prompt zulu -K '/' -w '(search)' -K 'status-left\r' -w '┌ status-left ' -K '\r' \
	-w '(status-left, for session zulu) [#{session_name}]' -K '\x15[#{session_name}]L\r' \
	-w 'status-left: (session zulu) [#{session_name}]L'
grep -q '^│ This expands to: \[zulu\]L  *│$' "$TEST_DIR/prompt" || fail "prompt: no expansion"
grep -q '^│ Global value: \[#{session_name}\]  *│$' "$TEST_DIR/prompt" || fail "prompt: no global value"
run_cmd show -t zulu status-left
expect_out 'status-left "[#{session_name}]L"'
drive_client globalprompt zulu -K 'W' -w '(status-left, global) [#{session_name}]' -K '\x15[#{session_name}]G \r' -w 'Global value: [#{session_name}]G'
run_cmd show -g status-left
expect_out 'status-left "[#{session_name}]G "'
run_cmd show -t zulu status-left
expect_out 'status-left "[#{session_name}]L"'
drive_client refused zulu -K 'j' -q 200 -K '\r' -w '(status-left-length, for session zulu) 10' \
	-K '\x1540000\r' -w 'Value is too large: 40000'
run_cmd show -t zulu status-left-length
expect_out ""

# A window option: w sets it on the window, Enter on the pane; the line
# then shows the pane's value and the preview the window's and the global.
drive_client pane zulu -K 'g' -q 200 -K '/' -w '(search)' -K 'window-style\r' -w '┌ window-style ' \
	-K 'w' -w '(window-style, for window 0) default' -K '\x15bg=blue\r' -w '(window 0) bg=blue' \
	-K '\r' -w '(window-style, for pane 0) bg=blue' -K '\x15bg=red\r' -w '(pane 0) bg=red'
grep -q '^│ Window value (from window 0): bg=blue  *│$' "$TEST_DIR/pane" || fail "pane: no window value"
grep -q '^│ Global value: default  *│$' "$TEST_DIR/pane" || fail "pane: no global value"
grep -q '^│ This is a window and pane option\.  *│$' "$TEST_DIR/pane" || fail "pane: scope"
run_cmd show -w -t zulu window-style
expect_out "window-style bg=blue"
run_cmd show -p -t zulu window-style
expect_out "window-style bg=red"
run_cmd show -gw window-style
expect_out "window-style default"

# H hides the server and global values: only the session's, the window's
# and the pane's own values are left, user options first.
drive_client hide zulu -K 'H' -q 200 -K '\e+' -w '(pane 0)'
expect_row hide 0 "(0)     Server Options"
expect_row hide 1 "(1)   - Session Options"
expect_row hide 2 "(2)   ├─> @desk: (session zulu) 7"
expect_row hide 4 "(4)   ├─> mouse: (session zulu) on"
expect_row hide 5 "(5)   ├─> status: (session zulu) 2"
expect_row hide 6 "(6)   └─> status-left: (session zulu) [#{session_name}]L"
expect_row hide 7 "(7)   - Window & Pane Options"
expect_row hide 9 "(9)   └─> window-style: (pane 0) bg=red"

# Two tagged options unset after U and y: the session's own values go and
# the global ones show through again.
drive_client tagged zulu -K 'g' -q 100 -K 'jjjjj' -q 200 -K 't' -q 100 -K 't' -w 'status-left*' \
	-K 'U' -w 'Unset 2 tagged? ' -K 'y' -W 'status-left'
run_cmd show -t zulu status
expect_out ""
run_cmd show -t zulu status-left
expect_out ""
run_cmd show -t zulu mouse
expect_out "mouse on"

# Arrays: one line per element under the option. u on an element asks
# with its index; Enter on the array adds at the first free index, on an
# element changes that element.
drive_client array zulu -K 'H' -q 200 -K '\e-' -q 200 -K 'g' -q 200 -K '/' -w '(search)' -K 'command-alias\r' \
	-w '┌ command-alias ' -K 'l' -q 200 -K 'j' -w '┌ command-alias[0]' -K 'u' -w 'Unset command-alias[0]? ' \
	-K 'y' -W 'split-pane=' -K '\r' -w '(command-alias[+]) ' -K 'foo=list-keys\r' -w 'command-alias[0]: foo' \
	-K 'j' -q 200 -K 'j' -q 200 -K '\r' -w '(command-alias[1]) splitp=split-window' -K '\x15sp=split-window\r' \
	-w 'command-alias[1]: sp='
expect_row array 3 "(3)   ├─> - command-alias"
expect_row array 4 "(4)   │   ├─> command-alias[0]: foo=list-keys"
expect_row array 5 "(5)   │   ├─> command-alias[1]: sp=split-window"
grep -q '^│ This is an array option, index 1\.  *│$' "$TEST_DIR/array" || fail "array: no index"
run_cmd show -s command-alias
expect_out 'command-alias[0] foo=list-keys
command-alias[1] sp=split-window
command-alias[2] "server-info=show-messages -JT"
command-alias[3] "info=show-messages -JT"
command-alias[4] "choose-window=choose-tree -w"
command-alias[5] "choose-session=choose-tree -s"'

# User options: listed first in their group, the innermost value; Enter
# asks at the session's level; d on a global one removes it.
drive_client user zulu -K '/' -w '(search)' -K '@team\r' -w '┌ @team' -K 'j' -w '┌ @desk' \
	-K '\r' -w '(@desk, for session zulu) 7' -K '\x158\r' -w '@desk: (session zulu) 8' -K 'k' -w '┌ @team'
grep -q '├─>   @team: blue$' "$TEST_DIR/user" || fail "user: no global user option"
grep -q "^│ This option doesn't have a description\.  *│$" "$TEST_DIR/user" || fail "user: description"
grep -q '^│ This is a user option\.  *│$' "$TEST_DIR/user" || fail "user: scope"
run_cmd show -t zulu @desk
expect_out "@desk 8"
drive_client userreset zulu -K 'd' -w 'Reset @team to default? ' -K 'y' -W '@team'
run_cmd -s 1 show -g @team
expect_err "invalid option: @team"

# Key bindings, filtered to C-o: every option and the other bindings are
# left out, the tables stay. Under the binding its command, note and
# repeat flag: Enter toggles the flag, edits the command (a bad one is
# shown as a message) and the note.
drive_client quit2 zulu -K 'q' -W 'Server Options'
run_cmd customize-mode -t zulu -f '#{==:#{key},C-o}'
drive_client keys zulu -w '(6)' -K '5' -q 200 -K 'l' -q 200 -K 'j' -w '┌ C-o' -K 'l' -w '(9)'
expect_row keys 0 "(0)     Server Options"
expect_row keys 5 "(5)   - Key Table - prefix"
expect_row keys 6 "(6)   └─> - C-o"
expect_row keys 7 "(7)       ├─> Command: rotate-window"
expect_row keys 8 "(8)       ├─> Note: Rotate through the panes"
expect_row keys 9 "(9)       └─> Repeat: off"
expect_row keys 10 "(M-a)   Key Table - root"
expect_row keys 11 "┌ C-o (filter: active) $(printf '─%.0s' $(seq 1 56))┐"
for want in "Rotate through the panes." "This key is in the prefix table." "This key does not repeat." \
	"Command: rotate-window"; do
	grep -qF "│ $want " "$TEST_DIR/keys" || fail "keys: no '$want'"
done
drive_client keyedit zulu -K '9' -w 'Repeat: on' -K '7' -w '(C-o) rotate-window' -K ' -D\r' -w 'Command: rotate-window -D' \
	-K '8' -w '(C-o) Rotate through the panes' -K '\x15Turn them\r' -w 'Note: Turn them' \
	-K '7' -w '(C-o) rotate-window -D' -K '\x15no-such-command\r' -w 'Unknown command: no-such-command'
for want in "Turn them." "This key does repeat." "Command: rotate-window -D" "The default is: rotate-window"; do
	grep -qF "│ $want " "$TEST_DIR/keyedit" || fail "keyedit: no '$want'"
done
run_cmd list-keys -T prefix C-o
expect_out "bind-key -r -T prefix C-o rotate-window -D"
run_cmd list-keys -N -T prefix C-o
expect_out "C-o Turn them"

# d puts the default binding back; u removes the binding, and the table is
# still listed with nothing under it.
drive_client keyreset zulu -K '6' -q 200 -K 'd' -w 'Reset C-o to default? ' -K 'y' -w 'Repeat: off'
run_cmd list-keys -T prefix C-o
expect_out "bind-key -T prefix C-o rotate-window"
run_cmd list-keys -N -T prefix C-o
expect_out "C-o Rotate through the panes"
drive_client keyunset zulu -K '6' -q 200 -K 'u' -w 'Unset C-o? ' -K 'y' -W 'C-o'
expect_row keyunset 5 "(5) Key Table - prefix"
expect_row keyunset 6 "(6) Key Table - root"
run_cmd -s 1 list-keys -T prefix C-o
expect_err "unknown key: C-o"

# A binding of the user's own has no default: resetting removes it.
drive_client quit4 zulu -K 'q' -W 'Server Options'
run_cmd bind -T prefix F9 display-message nine
run_cmd customize-mode -t zulu -f '#{==:#{key},F9}'
drive_client ownkey zulu -w '(6)' -K '5' -q 200 -K 'l' -q 200 -K 'j' -w '┌ F9' \
	-K 'd' -w 'Reset F9 to default? ' -K 'y' -W 'F9'
run_cmd -s 1 list-keys -T prefix F9
expect_err "unknown key: F9"

# The command's flags: -t another pane (whose own values are listed), -Z
# zooms it while the mode lasts, -N leaves the preview out, -F the line.
drive_client quit3 zulu -K 'q' -W 'Server Options'
run_cmd split-window -d -t zulu 'exec cat'
run_cmd set -p -t zulu:0.1 remain-on-exit on
run_cmd customize-mode -ZN -t zulu:0.1 -F '#{?is_option,=#{option_value}/#{option_scope},key #{key}}'
run_cmd display -p -t zulu '#{window_zoomed_flag}'
expect_out "1"
drive_client flags zulu -w '(6)' -K '2' -q 200 -K 'l' -q 200 -K 'G' -w '(M-a)'
for want in "      ├─> remain-on-exit: =on/pane 1" "      ├─> window-style: =bg=blue/window 0" \
	"      + Key Table - root"; do
	grep -qxF "$want" "$TEST_DIR/flags" || fail "flags: no '$want'"
done
grep -q '┌' "$TEST_DIR/flags" && fail "flags: a preview with -N"

# D resets every tagged option to its default, in its own set and the sets
# above it.
drive_client resettagged zulu -K '/' -w '(search)' -K 'remain-on-exit\r' -q 200 -K 't' -q 200 \
	-K '/' -w '(search)' -K 'window-style\r' -q 200 -K 't' -w 'window-style*' \
	-K 'D' -w 'Reset 2 tagged to default? ' -K 'y' -w 'window-style*: =default/window 0'
run_cmd show -p -t zulu:0.1 remain-on-exit
expect_out "remain-on-exit off"
run_cmd show -w -t zulu window-style
expect_out "window-style default"
drive_client unzoom zulu -K 'q' -W 'Key Table'
run_cmd display -p -t zulu '#{window_zoomed_flag}'
expect_out "0"
