#!/usr/bin/env bash
# The working directory a pane's program reports (OSC 7): a local file://
# URL, percent-decoded, is the pane's current path (ahead of /proc) and so
# the directory of a pane split with -c '#{pane_current_path}'; another
# host's is kept in pane_path only. The active pane's URL is passed on to
# an outer terminal that takes it (the osc7 feature) as the panes change.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
D="$TEST_DIR"
mkdir -p "$D/dir one" "$D/other"

# Prints the URL $2 as OSC 7 once $D/$1 exists, from the directory "other".
reporter() {
	echo "cd '$D/other'; until [ -e '$D/$1' ]; do sleep 0.05; done; printf '\\033]7;%s\\007' '$2'; exec sleep 300"
}
run_cmd -f /dev/null new-session -d -s w -x 80 -y 24 "$(reporter go-local "file://localhost$D/dir%20one")"
wait_for "the program's own directory" sh -c \
	"[ \"\$('$VORN_BIN' display-message -p -t w '#{pane_current_path}')\" = '$D/other' ]"
touch "$D/go-local"
wait_for "the reported directory" sh -c \
	"[ \"\$('$VORN_BIN' display-message -p -t w '#{pane_current_path}')\" = '$D/dir one' ]"
run_cmd display-message -p -t w '#{pane_path}'
expect_out "file://localhost$D/dir%20one"

run_cmd split-window -t w -c '#{pane_current_path}' "pwd >'$D/split.out'; exec sleep 300"
wait_for "the split pane's directory" test -s "$D/split.out"
expect_file "$D/split.out" "$D/dir one"

# Another host: the directory stays the local one /proc shows.
run_cmd new-window -t w "$(reporter go-remote "file://remote.example/home/x%20y")"
touch "$D/go-remote"
wait_for "the remote URL" sh -c \
	"[ \"\$('$VORN_BIN' display-message -p -t w '#{pane_path}')\" = 'file://remote.example/home/x%20y' ]"
run_cmd display-message -p -t w '#{pane_current_path}'
expect_out "$D/other"

# An outer terminal with the osc7 feature gets the active pane's URL, again
# as the active window changes.
run_cmd set-option -as terminal-features 'xterm*:osc7'
"$PTYDRIVE" -t 30 -o "$D/client.raw" -f "$D/stop" -- "$VORN_BIN" attach -t w >"$D/client.out" 2>&1 &
drv=$!
record_pid $drv
wait_for "the remote URL passed on" grep -qF $'\e]7;file://remote.example/home/x%20y\a' "$D/client.raw"
run_cmd select-window -t w:0
run_cmd select-pane -t w:0.0
wait_for "the local URL passed on" grep -qF $'\e]7;file://localhost'"$D/dir%20one"$'\a' "$D/client.raw"
touch "$D/stop"
wait "$drv" || fail "ptydrive: $(cat "$D/client.out")"
