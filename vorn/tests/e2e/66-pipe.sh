#!/usr/bin/env bash
# pipe-pane: a command receives exactly the bytes the pane's program wrote,
# from the moment the pipe opens; -o toggles it from a binding; -I feeds
# the command's output to the program, -I -O both ways; errors.
. "$(dirname "$0")/lib.sh"

sample="$E2E_DIR/pipe_sample.py"
block() { # the bytes pipe_sample.py writes for go$1
	python3 -c 'import sys; n=int(sys.argv[1]); sys.stdout.buffer.write(bytes(range(256))*4+b"\x1b\\\x18\r\nend %d\r\n" % n)' "$1"
}
written() { # wait until the program wrote block $1 (its last line is on screen)
	wait_for "block $1" sh -c '"$VORN_BIN" capture-pane -p -t pipe | grep -q "end '"$1"'"'
}
same_file() { # file expected-file
	wait_for "$1 to be complete" sh -c "[ \"\$(wc -c <'$1')\" -ge \"\$(wc -c <'$2')\" ]"
	cmp "$1" "$2" >&2 || fail "$1 differs from $2"
}

run_cmd new-session -d -s pipe -x 80 -y 24 -c "$TEST_DIR" "$sample"
wait_for "raw mode" test -e ready

# Output before the pipe opens is not sent; block 1 is, byte for byte.
touch go1
written 1
run_cmd pipe-pane -o -t pipe 'cat >p1'
run_cmd display -p -t pipe '#{pane_pipe}'
expect_out "1"
touch go2
written 2
block 2 >want2
same_file p1 want2

# -o again closes it (a binding's toggle): block 3 goes nowhere; the
# third press opens a new pipe that gets block 4 only.
run_cmd pipe-pane -o -t pipe 'cat >p1'
run_cmd display -p -t pipe '#{pane_pipe}'
expect_out "0"
touch go3
written 3
run_cmd pipe-pane -o -t pipe 'cat >>p0x'
touch go4
written 4
block 4 >want4
same_file p0x want4
same_file p1 want2

# Without -o a new command replaces the pipe; with none it is closed.
run_cmd pipe-pane -t pipe 'cat >p5'
touch go5
written 5
block 5 >want5
same_file p5 want5
run_cmd pipe-pane -t pipe
run_cmd display -p -t pipe '#{pane_pipe}'
expect_out "0"
same_file p0x want4

# -I: the command's output is the program's input.
run_cmd pipe-pane -I -t pipe 'printf "from the pipe\n"'
wait_for "input from the pipe" grep -q "from the pipe" got
# -I -O: the program's output comes back to it as input.
: >got
run_cmd pipe-pane -I -O -t pipe 'cat'
touch go6
written 6
block 6 >want6
same_file got want6
run_cmd pipe-pane -t pipe

# A dead pane cannot be piped.
run_cmd set -t pipe -w remain-on-exit on
run_cmd respawn-pane -k -t pipe 'exit 0'
wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t pipe "#{pane_dead}" | grep -qx 1'
run_cmd -s 1 pipe-pane -t pipe 'cat >p7'
expect_err "target pane has exited"
run_cmd has-session -t pipe
