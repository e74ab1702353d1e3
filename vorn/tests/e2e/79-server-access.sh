#!/usr/bin/env bash
# server-access: a user not on the access list is refused even when the
# socket's file permissions let it connect; added users connect, read-only
# users can not run commands that change things, removed users' clients are
# told and exit; -l lists the users; the errors. The other user's clients
# run as "nobody", so the test needs root.
. "$(dirname "$0")/lib.sh"
E2E_DEADLINE=20
[ "$(id -u)" = 0 ] || skip "needs root to run clients as another user"
command -v setpriv >/dev/null || skip "setpriv is missing"
getent passwd nobody >/dev/null || skip "no user nobody"

# A socket everybody may open: only the access list keeps users out.
chmod 0755 "$TEST_DIR"
mkdir -m 0777 "$TEST_DIR/sock"
S="$TEST_DIR/sock/s"
run_cmd -S "$S" new-session -d -s work -n first 'exec sleep 300'
chmod 0777 "$S"
nobody_vorn() {
	setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/ "$VORN_BIN" -S "$S" "$@"
}
as_nobody() { # [-s STATUS] ARGS...: vorn ARGS as nobody, like run_cmd
	local want=0 status=0
	if [ "$1" = -s ]; then want=$2; shift 2; fi
	nobody_vorn "$@" </dev/null >"$OUT" 2>"$ERR" || status=$?
	[ "$status" -eq "$want" ] || fail "nobody: vorn $*: exit status $status, wanted $want"
}

as_nobody -s 1 list-sessions -F '#{session_name}'
expect_err "access not allowed"
run_cmd -S "$S" server-access -l
expect_out ""

# Added: write access by default.
run_cmd -S "$S" server-access -a nobody
run_cmd -S "$S" server-access -l
expect_out "nobody (W)"
as_nobody list-sessions -F '#{session_name}'
expect_out "work"
as_nobody new-window -d -t work: -n fromnobody 'exec sleep 300'
run_cmd -S "$S" list-windows -t work -F '#{window_name}'
expect_out "first
fromnobody"

# Read-only: looking is allowed, changing is not.
run_cmd -S "$S" server-access -r nobody
run_cmd -S "$S" server-access -l
expect_out "nobody (R)"
as_nobody list-clients
expect_out ""
as_nobody -s 1 list-windows -t work
expect_err "client is read-only"
as_nobody -s 1 kill-window -t work:1
expect_err "client is read-only"
run_cmd -S "$S" server-access -w nobody
as_nobody kill-window -t work:1
run_cmd -S "$S" list-windows -t work -F '#{window_name}'
expect_out "first"

# Removed: a client of that user that is still connected is told and exits.
as_nobody wait-for -L held
( status=0
  nobody_vorn wait-for -L held </dev/null >"$TEST_DIR/w.out" 2>"$TEST_DIR/w.err" || status=$?
  echo $status >"$TEST_DIR/w.status" ) &
record_pid $!
wait_for "the second lock to wait" sh -c "ps -u nobody -o args= | grep -q 'wait-for -L held'"
run_cmd -S "$S" server-access -d nobody
wait_for "the removed user's client to exit" test -s "$TEST_DIR/w.status"
expect_file "$TEST_DIR/w.status" "1"
expect_file "$TEST_DIR/w.err" "access not allowed"
as_nobody -s 1 list-sessions
expect_err "access not allowed"
run_cmd -S "$S" server-access -l
expect_out ""
# -r and -w add a user that is missing.
run_cmd -S "$S" server-access -r nobody
run_cmd -S "$S" server-access -l
expect_out "nobody (R)"

# Errors change nothing.
me=$(id -un)
for c in "server-access|missing user argument" \
	"server-access nosuchuser0|unknown user: nosuchuser0" \
	"server-access -a $me|$me owns the server, can't change access" \
	"server-access -d root|root owns the server, can't change access" \
	"server-access -a -d nobody|-a and -d cannot be used together" \
	"server-access -r -w nobody|-r and -w cannot be used together" \
	"server-access -a nobody|user nobody is already added" \
	"server-access -d daemon|user daemon not found"; do
	eval "run_cmd -s 1 -S \"\$S\" ${c%%|*}"
	expect_err "${c#*|}"
done
run_cmd -S "$S" server-access -l
expect_out "nobody (R)"
# The user argument is a format.
run_cmd -S "$S" server-access -d '#{?#{==:1,1},nobody,root}'
run_cmd -S "$S" server-access -l
expect_out ""
