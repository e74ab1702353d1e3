#!/bin/sh
# A client whose terminal is never read: the server keeps its memory
# bounded (a flood is drawn once a frame, and output for that terminal is
# dropped past a limit and the client redrawn later) and another client of
# the same session still gets every update. The flood is followed by
# output paced slowly enough to be drawn change by change, which piles up
# for the stalled terminal until it is dropped.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
command -v python3 >/dev/null || skip "python3 is not installed"

E2E_DEADLINE=60
fifo="$TEST_DIR/go"
mkfifo "$fifo"
run_cmd new-session -d -s slow -x 80 -y 23 \
	"cat '$fifo' >/dev/null; yes 'a line of output to flood the terminal with' | head -n 2000000; for i in \$(seq 30); do seq -f 'paced line %g of output' 200; sleep 0.2; done; echo FINISHED; exec sleep 600"
server=$(server_pids | head -n 1)
[ -n "$server" ] || fail "no server"

rss() {
	awk '/^VmRSS:/ { print $2 }' "/proc/$server/status"
}

# The stalled client: a pseudo-terminal of 80x24 nobody reads.
python3 -c '
import fcntl, os, pty, struct, sys, termios, time
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    os.execv(sys.argv[1], [sys.argv[1], "attach", "-t", "slow"])
print(pid, flush=True)
time.sleep(600)
' "$VORN_BIN" >"$TEST_DIR/stalled.pid" &
record_pid $!
wait_for "the stalled client to attach" sh -c "'$VORN_BIN' lsc -F '#{session_name}' | grep -qx slow"
record_pid "$(cat "$TEST_DIR/stalled.pid")"
before=$(rss)

# The reading client.
"$PTYDRIVE" -t 120 -s 80x24 -w FINISHED -q 300 -- "$VORN_BIN" attach -t slow \
	>"$TEST_DIR/reader.out" 2>"$TEST_DIR/reader.err" &
reader=$!
record_pid $reader
wait_for "both clients to attach" sh -c "[ \$('$VORN_BIN' lsc -F '#{session_name}' | grep -cx slow) -eq 2 ]"

peak=$before
printf 'go\n' >"$fifo"
while kill -0 "$reader" 2>/dev/null; do
	now=$(rss)
	[ "$now" -gt "$peak" ] && peak=$now
	sleep 0.1
done
wait "$reader" || fail "the reading client missed the end of the output: $(cat "$TEST_DIR/reader.err")"
grep -q '^FINISHED' "$TEST_DIR/reader.out" || fail "the reading client does not show the last line"

# The flood is 86 MB; a server that kept what the stalled terminal does not
# take grows by tens of megabytes, one with back-off by about one.
growth=$((peak - before))
echo "server memory: $before kB before, $peak kB at most, growth $growth kB"
[ "$growth" -lt 8192 ] || fail "the server grew by $growth kB while a terminal was stalled"
# The stalled client is still attached; output for it was dropped.
run_cmd lsc -F '#{session_name} #{client_width}x#{client_height}'
expect_out "slow 80x24"
run_cmd lsc -F '#{client_discarded}'
[ "$(cat "$OUT")" -gt 0 ] || fail "nothing was discarded for the stalled client"
run_cmd kill-server
