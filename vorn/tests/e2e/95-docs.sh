#!/usr/bin/env bash
# What the build writes for installing: the manual page renders without a
# warning and lists every command, option and hook the running program
# knows; the bash completion completes commands, flags and the server's
# targets; the example configuration loads into a server without an error.
. "$(dirname "$0")/lib.sh"
: "${VORN_DOCS:?VORN_DOCS must name the directory with vorn.1 and vorn.bash}"
MAN_PAGE=$VORN_DOCS/vorn.1
COMPLETION=$VORN_DOCS/vorn.bash
EXAMPLE=$E2E_DIR/../../examples/vorn.conf
[ -f "$MAN_PAGE" ] && [ -f "$COMPLETION" ] || fail "no generated vorn.1 or vorn.bash in $VORN_DOCS"

# --- The manual page ---------------------------------------------------
command -v groff >/dev/null || skip "groff is not installed"
groff -ww -z -mdoc "$MAN_PAGE" 2>"$TEST_DIR/groff.err" || fail "groff failed"
[ ! -s "$TEST_DIR/groff.err" ] || fail "groff warns: $(head -5 "$TEST_DIR/groff.err")"
if command -v man >/dev/null; then
	MANWIDTH=80 man -l "$MAN_PAGE" >"$TEST_DIR/man.txt" 2>"$TEST_DIR/man.err" || fail "man -l failed"
	[ ! -s "$TEST_DIR/man.err" ] || fail "man -l warns: $(head -5 "$TEST_DIR/man.err")"
else
	groff -mdoc -Tutf8 "$MAN_PAGE" >"$TEST_DIR/man.txt"
fi
# The page as plain words, one name per line, to look names up in.
sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' "$TEST_DIR/man.txt" | tr -s ' \t,.()' '\n' | sort -u >"$TEST_DIR/words"

run_cmd new-session -d -s docs
# Every command and alias the program lists ("name (alias) usage").
run_cmd list-commands
missing=()
while read -r name rest; do
	alias=$(printf '%s\n' "$rest" | sed -n 's/^(\([a-z-]*\)).*/\1/p')
	for word in "$name" $alias; do
		grep -qxF -- "$word" "$TEST_DIR/words" || missing+=("$word")
	done
done <"$OUT"
[ "$(wc -l <"$OUT")" -gt 80 ] || fail "list-commands printed $(wc -l <"$OUT") lines"
# Every option of every scope and every hook, as show-options lists them.
: >"$TEST_DIR/options"
for flags in -s -g -gw -gp; do
	run_cmd show-options "$flags"
	sed 's/\[[0-9]*\]//; s/ .*//' "$OUT" >>"$TEST_DIR/options"
done
run_cmd show-hooks -g
sed 's/\[[0-9]*\]//; s/ .*//' "$OUT" >>"$TEST_DIR/options"
sort -u -o "$TEST_DIR/options" "$TEST_DIR/options"
[ "$(wc -l <"$TEST_DIR/options")" -gt 150 ] || fail "only $(wc -l <"$TEST_DIR/options") options listed"
while read -r option; do
	grep -qxF -- "$option" "$TEST_DIR/words" || missing+=("$option")
done <"$TEST_DIR/options"
[ ${#missing[@]} -eq 0 ] || fail "the manual page lacks: ${missing[*]}"
# A default key binding with its note, and an option with its default.
grep -q 'Detach the current client' "$TEST_DIR/man.txt" || fail "no note of C-b d"
grep -A3 -E '^ +history-limit number' "$TEST_DIR/man.txt" | grep -q "Default: .2000" ||
	fail "history-limit's default missing"
# Quotes are never nested (a quote macro swallowing the next one renders
# as runs of closing quotes), usages and texts are whole.
grep -n "’’\|‘‘" "$TEST_DIR/man.txt" && fail "nested quotes in the manual page"
grep -q 'load-buffer \[-w\]' "$TEST_DIR/man.txt" || fail "load-buffer's usage lacks -w"
grep -A3 -E '^ +other-pane-width' "$TEST_DIR/man.txt" | grep -q 'Width of the other panes' ||
	fail "other-pane-width's text"
grep -q 'intohistory' "$TEST_DIR/man.txt" && fail "a run-together word"

# The page again with lines long enough that no paragraph is broken (nor a
# name hyphenated); section NAME: the words of one of its sections;
# quoted WORDS...: the quoted names in a sentence of the page, from WORDS
# to its end.
groff -mdoc -Tutf8 -rLL=3000n "$MAN_PAGE" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' >"$TEST_DIR/man.wide"
# Which arguments of display-popup are formats.
grep -q 'The command (each of its words when given as several), the directory (-d), the title (-T) and the position (-x, -y) are formats' \
	"$TEST_DIR/man.wide" || fail "display-popup's formats are not named"
# Each sentence ends before the next begins (a list that came out empty).
grep -E ' (is|are) (While|When|With|The|A|An) ' "$TEST_DIR/man.wide" && fail "a sentence cut short"
section() {
	sed -n "/^$1\$/,/^[A-Z]/p" "$TEST_DIR/man.wide" | sed 's/[‘’]//g' | tr -s ' \t,.()' '\n' | sort -u
}
quoted() {
	grep -o "$* [^.]*\." "$TEST_DIR/man.wide" | head -1 | grep -o '‘[^’]*’' | sed 's/[‘’]//g'
}
for name in 'CONTROL MODE' 'COPY MODE' LAYOUTS STYLES SIGNALS; do
	[ -n "$(section "$name")" ] || fail "the manual page has no $name section"
done
section SIGNALS | grep -qx SIGUSR1 || fail "SIGNALS does not name SIGUSR1"
# Every copy-mode command the default key tables use is described.
for table in copy-mode copy-mode-vi; do
	run_cmd list-keys -T "$table"
	sed -n 's/.*send-keys -X \(-N [0-9]* \)\{0,1\}\([a-z][a-z-]*\).*/\2/p' "$OUT" >>"$TEST_DIR/copy-commands"
done
[ -s "$TEST_DIR/copy-commands" ] || fail "no copy-mode bindings listed"
section 'COPY MODE' >"$TEST_DIR/copy-section"
while read -r name; do
	grep -qxF -- "$name" "$TEST_DIR/copy-section" || missing+=("copy-mode command $name")
done < <(sort -u "$TEST_DIR/copy-commands")
# The layouts described are the five select-layout takes.
sed -n '/^LAYOUTS$/,/^[A-Z]/p' "$TEST_DIR/man.wide" | sed -n 's/^     \([a-z-]*\)\(  .*\)\{0,1\}$/\1/p' |
	grep -v '^$' >"$TEST_DIR/layouts"
[ "$(wc -l <"$TEST_DIR/layouts")" = 5 ] || fail "layouts described: $(tr '\n' ' ' <"$TEST_DIR/layouts")"
while read -r name; do
	run_cmd select-layout -t docs "$name"
done <"$TEST_DIR/layouts"
# Every attribute listed under STYLES is accepted in a style, and so is
# every mouse key made of a listed kind (with button 1) and location.
attrs=$(quoted The attributes are)
[ "$(echo "$attrs" | wc -w)" -gt 10 ] || fail "attributes listed: $attrs"
for attr in $attrs bold; do
	run_cmd set -w -t docs mode-style "$attr,no$attr"
done
kinds=$(quoted The kinds are | grep -vx 'N\|[0-9]*')
locations=$(quoted The locations are | grep -vx MouseDown1Pane)
[ "$(echo "$kinds" | wc -w)" = 9 ] && [ "$(echo "$locations" | wc -w)" = 6 ] ||
	fail "mouse keys: kinds '$kinds', locations '$locations'"
for kind in $kinds; do
	for location in $locations; do
		case $kind in
		*N) key=${kind%N}1$location ;;
		*) key=$kind$location ;;
		esac
		run_cmd bind -n "$key" display x
	done
done
# Every notification the control-mode code writes is described.
grep -oh '"%%*[a-z][a-z-]*' "$E2E_DIR"/../../control/*.cpp | sed 's/^"%*//' |
	grep -E '^[a-z]+-|^[a-z]{4,}$' | sort -u >"$TEST_DIR/notifications"
[ "$(wc -l <"$TEST_DIR/notifications")" -gt 10 ] || fail "notifications: $(cat "$TEST_DIR/notifications")"
section 'CONTROL MODE' | sed 's/^%//' >"$TEST_DIR/control-section"
while read -r name; do
	grep -qxF -- "$name" "$TEST_DIR/control-section" || missing+=("notification %$name")
done <"$TEST_DIR/notifications"
[ ${#missing[@]} -eq 0 ] || fail "the manual page lacks: ${missing[*]}"

# --- Bash completion -----------------------------------------------------
# The script runs "vorn" from the PATH to ask the server for targets.
PATH=$(dirname "$VORN_BIN"):$PATH
run_cmd new-window -d -t docs:3 -n edit
run_cmd split-window -d -t docs:3
# complete LINE: the candidates bash would offer at the end of LINE, one a
# line, in $TEST_DIR/completed.
complete_line() {
	COMP_LINE=$1 COMP_POINT=${#1} bash -c '
		. "$1"
		_vorn
		printf "%s\n" "${COMPREPLY[@]}"' bash "$COMPLETION" >"$TEST_DIR/completed" 2>"$ERR" ||
		fail "completion of '$1' failed: $(cat "$ERR")"
	[ ! -s "$ERR" ] || fail "completion of '$1' wrote errors: $(cat "$ERR")"
}
expect_completed() { # line, then the candidates expected (sorted)
	local line=$1 want
	shift
	complete_line "$line"
	want=$(printf '%s\n' "$@")
	[ "$(sort "$TEST_DIR/completed")" = "$want" ] ||
		fail "completing '$line': got $(tr '\n' ' ' <"$TEST_DIR/completed"), wanted $*"
}
expect_completed "vorn new-w" new-window
expect_completed "vorn kill-s" kill-server kill-session
expect_completed "vorn neww" neww
expect_completed "vorn new-window -" -F -P -S -a -b -c -d -e -k -n -t
expect_completed "vorn select-window -t docs:" 0 3
expect_completed "vorn has-session -t do" docs
expect_completed "vorn kill-pane -t docs:3." 3.0 3.1
expect_completed "vorn set-option -g history-l" history-limit
expect_completed "vorn ls ; lsw -t " docs
expect_completed "vorn -L nosuch has -t " ''
expect_completed "vorn -L de" default
mkdir -p "$TEST_DIR/dirs/alpha" "$TEST_DIR/dirs/beta"
expect_completed "vorn new-window -c $TEST_DIR/dirs/a" "$TEST_DIR/dirs/alpha"

# --- The example configuration ------------------------------------------
run_cmd kill-server
wait_for "the server to exit" no_server
# Started with only the example, a server shows no configuration error:
# errors would open the new session's pane in view mode, as they do for
# the example with a bad line added.
cp "$EXAMPLE" "$TEST_DIR/broken.conf"
echo 'set -g no-such-option on' >>"$TEST_DIR/broken.conf"
run_cmd -f "$TEST_DIR/broken.conf" new-session -d -s broken
run_cmd display-message -p -t broken '#{pane_in_mode}'
expect_out 1
run_cmd kill-server
wait_for "the server to exit" no_server
run_cmd -f "$EXAMPLE" new-session -d -s example
run_cmd display-message -p -t example '#{pane_in_mode}'
expect_out 0
run_cmd show-options -gv prefix
expect_out C-a
run_cmd show-options -gv base-index
expect_out 1
run_cmd list-keys -T prefix '|'
expect_out_contains 'split-window -h -c "#{pane_current_path}"'
# Loading it again into the running server reports nothing either.
run_cmd source-file "$EXAMPLE"
expect_out ""
expect_err ""
