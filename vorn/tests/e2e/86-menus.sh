#!/usr/bin/env bash
# Menus in an attached client, read back through ptydrive: display-menu
# from keys and the mouse, highlighting with wrap and pages, shortcut keys,
# disabled items and separators, items hidden by their format, placement
# clamped to the terminal, the default menus of the mouse and the prefix,
# and the panes redrawn exactly after a menu closes.
. "$(dirname "$0")/lib.sh"
client_test_setup 'set -g mouse on'
cat >>"$CONF" <<'EOF'
bind -n F1 display-menu -T '#[align=centre]Test' -x 0 -y 10 \
	First a {rename-window first} -Disabled d {rename-window disabled} \
	'#{?#{==:1,2},Hidden,}' h {rename-window hidden} '' \
	Third c {rename-window third} Fourth f {rename-window fourth}
bind -n F2 display-menu -x 78 -y 30 'Right edge' r {rename-window edge}
bind -n MouseDown2Pane display-menu -O -x 0 -y 10 Open o {rename-window open} Stay s {rename-window stay}
EOF

window_name() {
	"$VORN_BIN" display -p -t mn '#{window_name}'
}
F1='\eOP'
F2='\eOQ'
F5='\e[15~'

run_cmd -f "$CONF" new-session -d -s mn -x 80 -y 24 'printf "%s\n" one two three four five six seven eight; exec cat'
run_cmd rename-window -t mn base
# The menus below are checked against the program's lines: wait for them.
wait_for "the pane's program" sh -c '"$VORN_BIN" capture-pane -p -t mn | grep -qx eight'

# Opened by a key: the box at the left ending above the line given by -y,
# the title centred, the hidden item left out, the separator a line, keys
# on the right; the first item highlighted.
drive_client open mn -K "$F1" -w 'Fourth'
expect_row open 2 "three"
expect_row open 3 "┌────Test────┐"
expect_row open 4 "│ First  (a) │"
expect_row open 5 "│ Disabled   │"
expect_row open 6 "├────────────┤"
expect_row open 7 "│ Third  (c) │"
expect_row open 8 "│ Fourth (f) │"
expect_row open 9 "└────────────┘"
expect_row open 10 ""
grep -qx 'attr 4,1-12 fg=0 bg=3' "$TEST_DIR/open" || fail "open: First is not highlighted"

# Up from the first item wraps to the last; Enter chooses it.
drive_client up mn -K "$F1" -w 'Fourth' -K '\e[A' -q 200 -K '\r' -W 'Fourth'
[ "$(window_name)" = fourth ] || fail "up: window named $(window_name)"
# Down skips the disabled item and the separator; Page Down goes to the
# last item; a shortcut key chooses at once.
drive_client down mn -K "$F1" -w 'Fourth' -K '\e[B' -q 200
grep -qx 'attr 7,1-12 fg=0 bg=3' "$TEST_DIR/down" || fail "down: Third is not highlighted"
drive_client page mn -K "$F1" -w 'Fourth' -K '\e[6~' -q 200
grep -qx 'attr 8,1-12 fg=0 bg=3' "$TEST_DIR/page" || fail "page: Fourth is not highlighted"
drive_client shortcut mn -K "$F1" -w 'Fourth' -K 'c' -W 'Fourth'
[ "$(window_name)" = third ] || fail "shortcut: window named $(window_name)"
# The disabled item's key, a click and release on it do nothing but close.
drive_client disabled mn -K "$F1" -w 'Fourth' -K 'd' -q 200 -K '\e[<0;4;6M\e[<0;4;6m' -W 'Fourth'
[ "$(window_name)" = third ] || fail "disabled: window named $(window_name)"

# The default menus: the right button on a pane opens the pane menu with
# its centre at the pointer's column, its top on the pointer's row; a
# press and release on "Vertical Split" splits the pane. The key of
# "Horizontal Split" does the same.
drive_client mouse mn -K '\e[<2;30;5M' -w 'Horizontal Split' -q 200
expect_row mouse 4 "$(printf 'five%13s┌────────0 (%%0)────────┐' '')"
expect_row mouse 6 "$(printf 'seven%12s│ Vertical Split   (v) │' '')"
drive_client split mn -K '\e[<2;30;5M' -w 'Horizontal Split' -K '\e[<0;21;7M' -q 100 -K '\e[<0;21;7m' \
	-W 'Horizontal Split'
run_cmd display -p -t mn '#{window_panes} #{window_layout}'
[ "$(cut -d' ' -f1 <"$OUT")" = 2 ] || fail "split: $(cat "$OUT")"
run_cmd kill-pane -t mn:0.1
drive_client pane mn -K '\e[<2;30;5M' -w 'Horizontal Split' -K 'h' -W 'Horizontal Split'
run_cmd display -p -t mn '#{window_panes}'
expect_out 2
run_cmd kill-pane -t mn:0.1
# Opened by the mouse with -O: releasing the button over an item keeps
# the menu open, a press outside it closes it.
drive_client stay mn -K '\e[<1;50;20M' -w 'Stay' -K '\e[<1;50;20m' -q 100 -K '\e[<0;4;9m' -q 200
grep -q '│ Open' "$TEST_DIR/stay" || fail "stay: the menu closed"
drive_client outside mn -K '\e[<1;50;20M' -w 'Stay' -K '\e[<0;60;20M' -W 'Stay'
[ "$(window_name)" = third ] || fail "outside: window named $(window_name)"

# A menu asked for past the right and bottom edges is moved inside.
drive_client edge mn -K "$F2" -w 'Right edge'
expect_row edge 21 "$(printf '%62s┌────────────────┐' '')"
expect_row edge 22 "$(printf '%62s│ Right edge (r) │' '')"

# After a menu closes the panes below are drawn again exactly as before.
drive_client before mn -q 200
drive_client after mn -K "$F1" -w 'Fourth' -K 'q' -W 'Fourth'
cmp -s "$TEST_DIR/before" "$TEST_DIR/after" || fail "after: $(diff "$TEST_DIR/before" "$TEST_DIR/after")"

# An item without its key and command is an error.
run_cmd bind -n F5 display-menu First a
drive_client short mn -K "$F5" -w 'Not enough arguments'

# The menu options: menu-style for the items, menu-selected-style for the
# highlighted one (by default mode-style's), menu-border-style and
# menu-border-lines for the box, its title and separators.
run_cmd set -g mode-style 'fg=black,bg=cyan'
drive_client mode-style mn -K "$F1" -w 'Fourth'
grep -qx 'attr 4,1-12 fg=0 bg=6' "$TEST_DIR/mode-style" || fail "mode-style: First is not in mode-style"
run_cmd set -gu mode-style
run_cmd set -w -t mn menu-style 'bg=blue'
run_cmd set -w -t mn menu-selected-style 'fg=white,bg=red'
run_cmd set -w -t mn menu-border-style 'fg=green'
run_cmd set -w -t mn menu-border-lines double
drive_client styled mn -K "$F1" -w 'Fourth'
expect_row styled 3 "╔════Test════╗"
expect_row styled 4 "║ First  (a) ║"
expect_row styled 6 "╠════════════╣"
expect_row styled 9 "╚════════════╝"
for want in 'attr 3,0-13 fg=2' 'attr 4,1-12 fg=7 bg=1' 'attr 7,1-12 bg=4' 'attr 6,0-13 fg=2'; do
	grep -qx "$want" "$TEST_DIR/styled" || fail "styled: no '$want' in $(grep '^attr' "$TEST_DIR/styled")"
done
