#!/usr/bin/env bash
# Start-up: version, usage errors, socket paths and their failures, and
# the "no server" messages, each with its exit status.
. "$(dirname "$0")/lib.sh"

USAGE="usage: vorn [-2CDlNuvV] [-c shell-command] [-f file] [-L socket-name]
            [-S socket-path] [-T features] [command [flags]]"

run_cmd -V
expect_out "vorn 1.0"
expect_err ""

# Usage errors: arguments, then the message before the usage text.
while IFS='|' read -r args message; do
	# shellcheck disable=SC2086
	run_cmd -s 1 $args
	if [ -n "$message" ]; then
		expect_err "$message
$USAGE"
	else
		expect_err "$USAGE"
	fi
	expect_out ""
done <<'CASES'
-x|vorn: unknown option -- x
-d|
-U|
-f|vorn: option requires an argument -- f
-L|vorn: option requires an argument -- L
--verbose|
-c true new-session|
-D new-session|
CASES

# No server: -N, and commands that do not start one.
run_cmd -s 1 -N start-server
expect_err "no server running on $SOCKET"
run_cmd -s 1 kill-server
expect_err "no server running on $SOCKET"
[ ! -e "$SOCKET" ] || fail "a server was started"
# -h and --help: the usage and where to go next, without a server.
for flag in -h --help; do
	run_cmd $flag
	expect_out_contains "usage: vorn"
	expect_out_contains "list-keys"
	expect_out_contains "~/.vorn.conf"
	# The descriptions of the examples start in one column.
	columns=$(awk '/^  [^ ]/ { if (match(substr($0, 3), /  +[^ ]/)) print RSTART + RLENGTH + 1 }' "$OUT" |
		sort -u)
	[ "$(printf '%s\n' "$columns" | wc -l)" = 1 ] || fail "$flag: columns $(echo $columns): $(cat "$OUT")"
done

# The command line is checked before connecting: no server is asked or
# started for a line that does not parse.
while IFS='|' read -r line err; do
	run_cmd -s 1 $line
	expect_err "$err"
done <<'CASES'
nwe|unknown command: nwe
help|unknown command: help
kill-s|ambiguous command: kill-s, could be: kill-server, kill-session
new-session -Q|command new-session: unknown flag -Q
CASES
[ ! -e "$SOCKET" ] || fail "a server was started"

# The socket directory is private.
[ "$(stat -c %a "$VORN_TMPDIR/vorn-$(id -u)")" = 700 ] || fail "socket directory mode"

# An over-long socket path fails before any connection.
long="$TEST_DIR/$(printf '%0120d' 0)"
run_cmd -s 1 -S "$long" start-server
expect_err "error connecting to $long (File name too long)"

# Unsafe socket directories.
bad="$TEST_DIR/bad"
mkdir -p "$bad/vorn-$(id -u)"
chmod 701 "$bad/vorn-$(id -u)"
VORN_TMPDIR=$bad run_cmd -s 1 start-server
expect_err "directory $bad/vorn-$(id -u) has unsafe permissions"
chmod 700 "$bad/vorn-$(id -u)"
if [ "$(id -u)" = 0 ]; then
	chown 65534 "$bad/vorn-$(id -u)"
	VORN_TMPDIR=$bad run_cmd -s 1 start-server
	expect_err "directory $bad/vorn-$(id -u) has unsafe permissions"
fi
notdir="$TEST_DIR/notdir"
mkdir -p "$notdir"
: >"$notdir/vorn-$(id -u)"
VORN_TMPDIR=$notdir run_cmd -s 1 start-server
expect_err "$notdir/vorn-$(id -u) is not a directory"

# VORN names the socket unless it begins with a comma; -L and -S win.
VORN="$TEST_DIR/from-env,1234,0" run_cmd -s 1 -N start-server
expect_err "no server running on $TEST_DIR/from-env"
VORN=",1234,0" run_cmd -s 1 -N start-server
expect_err "no server running on $SOCKET"
VORN="$TEST_DIR/from-env,1,0" run_cmd -s 1 -N -L other start-server
expect_err "no server running on $VORN_TMPDIR/vorn-$(id -u)/other"
run_cmd -s 1 -N -L other -S "$TEST_DIR/explicit" start-server
expect_err "no server running on $TEST_DIR/explicit"

# Defaults from the environment of the command that starts the server (an
# unusable SHELL falls back to the password entry's shell or /bin/sh);
# later commands do not change them.
SHELL=/bin/sh VISUAL=vi run_cmd new-session -d -s env 'sleep 100'
SHELL=/bin/false-not-there EDITOR=emacs run_cmd list-sessions \
	-F '#{default-shell} #{editor} #{status-keys} #{mode-keys}'
expect_out "/bin/sh vi vi vi"
run_cmd kill-server
SHELL=relative/sh run_cmd -L env2 new-session -d -s env 'sleep 100'
run_cmd -L env2 list-sessions -F '#{==:#{default-shell},relative/sh} #{status-keys} #{mode-keys}'
expect_out "0 emacs emacs"
run_cmd -L env2 kill-server
exit 0
