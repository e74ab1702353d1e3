#!/usr/bin/env bash
# Paste buffers from the command line: set, append, rename, delete, list,
# show; binary data byte for byte through load-buffer, paste-buffer and
# save-buffer; separators, -d, and brackets only when the program asked.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || skip "python3 is not installed"
E2E_DEADLINE=20
E2E_DIR=$(cd "$(dirname "$0")" && pwd)
run_cmd new-session -d -s s "python3 '$E2E_DIR/keyecho.py' '$TEST_DIR/plain'"
run_cmd new-window -d -t s:1 "printf '\\033[?2004h'; exec python3 '$E2E_DIR/keyecho.py' '$TEST_DIR/bracketed'"
wait_for "programs ready" test -s "$TEST_DIR/plain.ready" -a -s "$TEST_DIR/bracketed.ready"

run_cmd -s 1 show-buffer
expect_err "no buffers"
run_cmd set-buffer hello
run_cmd set-buffer -b named 'x
y'
run_cmd set-buffer -a -b named '!'
run_cmd list-buffers
expect_out 'named: 4 bytes: "x\ny!"
buffer0: 5 bytes: "hello"'
run_cmd show-buffer -b named
[ "$(cat "$OUT"; echo x)" = "$(printf 'x\ny!x')" ] || fail "show-buffer: $(cat "$OUT")"
run_cmd set-buffer -b named -n renamed
run_cmd list-buffers -F '#{buffer_name}' -f '#{m:re*,#{buffer_name}}'
expect_out "renamed"
run_cmd -s 1 show-buffer -b named
expect_err "no buffer named"
run_cmd -s 1 set-buffer
expect_err "no data specified"

# Binary data, byte for byte.
printf 'a\0b\377\376\nend' >"$TEST_DIR/bin"
(cd "$TEST_DIR" && "$VORN_BIN" load-buffer -b bin bin) || fail "load-buffer relative"
run_cmd save-buffer -b bin "$TEST_DIR/copy"
cmp "$TEST_DIR/bin" "$TEST_DIR/copy" || fail "save-buffer changed the data"
run_cmd save-buffer -a -b bin "$TEST_DIR/copy"
[ "$(stat -c %s "$TEST_DIR/copy")" = 18 ] || fail "save-buffer -a"
"$VORN_BIN" save-buffer -b bin - | cmp - "$TEST_DIR/bin" || fail "save-buffer - changed the data"
"$VORN_BIN" show-buffer -b bin | cmp - "$TEST_DIR/bin" || fail "show-buffer changed the data"
run_cmd -s 1 load-buffer "$TEST_DIR/nosuch"
expect_err "$TEST_DIR/nosuch: No such file or directory"

# Pasting: carriage returns by default, -r keeps newlines, -s, -p only
# brackets for a program that asked, -d deletes.
run_cmd paste-buffer -b bin -t s:0
wait_for "plain paste" grep -q '610062fffe0d656e64$' "$TEST_DIR/plain"
run_cmd paste-buffer -r -b bin -t s:0
wait_for "paste -r" grep -q '0a656e64$' "$TEST_DIR/plain"
run_cmd paste-buffer -s '::' -b renamed -t s:0
wait_for "paste -s" grep -q '783a3a7921$' "$TEST_DIR/plain"
run_cmd paste-buffer -p -b renamed -t s:0
wait_for "paste -p unbracketed" grep -q '3a3a7921780d7921$' "$TEST_DIR/plain"
run_cmd paste-buffer -p -d -b renamed -t s:1
wait_for "paste -p bracketed" grep -q '1b5b3230307e780d79211b5b3230317e$' "$TEST_DIR/bracketed"
run_cmd -s 1 show-buffer -b renamed
expect_err "no buffer renamed"
run_cmd delete-buffer -b nosuch
run_cmd list-buffers -F '#{buffer_name}'
expect_out "buffer0"
run_cmd delete-buffer
run_cmd -s 1 delete-buffer
expect_err "no buffer"

# Standard input through the client: load-buffer - and source-file -, a
# 100 MiB load from a pipe while another client is served, and standard
# input of an attached client or with nothing to read.
printf 'x\0y\377' | "$VORN_BIN" load-buffer -b piped - || fail "load-buffer -"
run_cmd save-buffer -b piped "$TEST_DIR/piped"
[ "$(od -An -tx1 "$TEST_DIR/piped" | tr -d ' \n')" = "780079ff" ] || fail "piped data changed"
echo 'set -g @from-stdin yes' | "$VORN_BIN" source-file - || fail "source-file -"
run_cmd show -gv @from-stdin
expect_out "yes"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$TEST_DIR/big"
cat "$TEST_DIR/big" | "$VORN_BIN" load-buffer -b big - & big=$!
record_pid $big
run_cmd list-sessions -F '#{session_name}'
expect_out "s"
wait $big || fail "large load-buffer -"
"$VORN_BIN" save-buffer -b big - | cmp - "$TEST_DIR/big" || fail "large buffer changed"
rm -f "$TEST_DIR/big"
run_cmd load-buffer -b empty - </dev/null
run_cmd -s 1 show-buffer -b empty
expect_err "no buffer empty"
