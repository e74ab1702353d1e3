#!/usr/bin/env bash
# Fifty server-upgrades in a row under twenty panes counting without pause
# (one to 200,000 lines, the others until told to stop) and three attached
# clients: each upgrade succeeds, the clients come back each time, the
# server and every program keep their pids and terminals, no counter loses
# or repeats a line, and the server is left with no more descriptors than
# after the first upgrade and no unreaped child.
. "$(dirname "$0")/lib.sh"
client_test_setup "set -g history-limit 250000" "set -gw automatic-rename off"
command -v python3 >/dev/null || skip "python3 is not installed"
E2E_DEADLINE=60

V="$VORN_BIN"
# counter.py NAME LIMIT: numbers from 1, in bursts, up to LIMIT (0: until
# NAME.stop exists); the last number printed goes to NAME.last.
cat >"$TEST_DIR/counter.py" <<'EOF'
import os, sys, time
name, limit = sys.argv[1], int(sys.argv[2])
i = 0
while (i < limit) if limit else not os.path.exists(name + ".stop"):
    for _ in range(50):
        i += 1
        sys.stdout.write("%d\n" % i)
    sys.stdout.flush()
    time.sleep(0.01 if limit else 0.05)
with open(name + ".last.tmp", "w") as f:
    f.write("%d\n" % i)
os.rename(name + ".last.tmp", name + ".last")
while True:
    time.sleep(60)
EOF
counters=""
# counter NAME LIMIT COMMAND ARGS...: a pane counting, made by the vorn
# command given (new-session, new-window or split-window); its id is
# remembered with its name.
counter() {
	local name=$1 limit=$2
	shift 2
	run_cmd "$@" -P -F '#{pane_id}' "python3 $TEST_DIR/counter.py $TEST_DIR/$name $limit"
	counters="$counters $(cat "$OUT"):$name"
}

counter big 200000 -f "$CONF" new-session -d -s one -x 120 -y 40
run_cmd set -g history-limit 20000
for w in 1 2 3 4; do
	counter "c${w}1" 0 new-window -d -t one:
	for i in 2 3 4; do
		# The last pane split: the window's panes stay in the order of
		# their ids.
		counter "c$w$i" 0 split-window -t "one:$w.$((i - 2))"
	done
	run_cmd select-layout -t "one:$w" tiled
done
counter t1 0 new-session -d -s two -x 100 -y 30
counter t2 0 split-window -t two:0.0
counter t3 0 split-window -t two:0.1
[ "$(echo $counters | wc -w)" -eq 20 ] || fail "not twenty counters: $counters"

client() { # name session size
	"$PTYDRIVE" -t 300 -s "$3" -w "[$2]" -f "$TEST_DIR/go" -- "$V" -f "$CONF" attach -t "$2" \
		>"$TEST_DIR/$1.out" 2>&1 &
	record_pid $!
}
client a one 120x40
client b one 120x40
client c two 100x30
all_back() {
	[ "$("$V" lsc -F '#{client_session}' | sort | tr '\n' ' ')" = "one one two " ]
}
wait_for "three clients" all_back

state() {
	"$V" display -p '#{pid}'
	"$V" list-panes -a -F '#{pane_id} #{pane_pid} #{pane_tty}'
}
state >"$TEST_DIR/state.before"
server=$("$V" display -p '#{pid}')
descriptors() {
	ls "/proc/$server/fd" | wc -l
}
no_zombie() {
	! ps -o stat= --ppid "$server" | grep -q Z
}

for n in $(seq 1 50); do
	run_cmd server-upgrade
	wait_for "the clients back after upgrade $n" all_back
	if [ "$n" -eq 1 ]; then
		wait_for "no unreaped child after the first upgrade" no_zombie
		first=$(descriptors)
	fi
done
state >"$TEST_DIR/state.after"
diff -u "$TEST_DIR/state.before" "$TEST_DIR/state.after" >&2 || fail "the server or its panes changed"
wait_for "no unreaped child" no_zombie
last=$(descriptors)
[ "$last" -le "$first" ] || fail "descriptors: $first after the first upgrade, $last after fifty"

# Every counter stops, tells its last number, and its pane holds every
# number up to it once, in order.
for c in $counters; do
	: >"$TEST_DIR/${c#*:}.stop"
done
for c in $counters; do
	id=${c%%:*} name=${c#*:}
	wait_for "the end of counter $name" test -e "$TEST_DIR/$name.last"
	end=$(cat "$TEST_DIR/$name.last")
	wait_for "counter $name's last line" \
		sh -c "'$V' capture-pane -p -t '$id' | grep -qx '$end'"
	"$V" capture-pane -p -J -S - -t "$id" | awk -v end="$end" -v big="$name" '
		NF == 0 { next }
		{ n[++lines] = $1 }
		END {
			if (big == "big" && n[1] != 1) { print "first line " n[1]; exit 1 }
			if (n[lines] != end) { print "last line " n[lines] ", not " end; exit 1 }
			for (i = 2; i <= lines; i++)
				if (n[i] != n[i - 1] + 1) { print "line " i ": " n[i - 1] " then " n[i]; exit 1 }
		}' >"$TEST_DIR/$name.check" || fail "counter $name: $(cat "$TEST_DIR/$name.check")"
done
[ "$(cat "$TEST_DIR/big.last")" -eq 200000 ] || fail "the big counter stopped early"
: >"$TEST_DIR/go"
