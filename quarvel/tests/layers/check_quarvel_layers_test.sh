#!/usr/bin/env bash
# The layer check on a small tree in the right order, once as it is and once
# per row of the table with one line added to one file: the status and the
# output the check must give (no output: it must print nothing).
set -eu
check=${1:?usage: check_quarvel_layers_test.sh CHECK_SCRIPT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tree() {
	rm -rf "$tmp/q"
	mkdir -p "$tmp/q"/{core,tls,connections,doc,tests/core,demo}
	cd "$tmp/q"
	printf '#pragma once\n' >core/conn_record.h
	printf '#include "core/conn_record.h"\n#include <vector>\n' >core/log.cpp
	printf '#include "core/conn_record.h"\n#include "tls_local.h"\n' >tls/tls_ctx.cpp
	printf '#include "tls/tls_ctx.h"\n#include "core/log.h"\n' >connections/conn.cpp
	printf '#include "connections/daemon.h"\n' >main.cpp
	printf '#include "core/conf_options.h"\n' >doc/quarvel_doc.cpp
	printf '#include "connections/conn.h"\n' >tests/core/log_test.cpp
	printf '// not a source\n' >demo/notes.h
	cd - >/dev/null
}

# file | added line | status | output
cases='
tls/tls_ctx.cpp||0|
core/conn_record.h|#include "tls/tls_ctx.h"|1|core/conn_record.h:2: core includes tls/tls_ctx.h from tls, a layer above it
tls/tls_ctx.cpp|  #  include "connections/conn.h"|1|tls/tls_ctx.cpp:3: tls includes connections/conn.h from connections, a layer above it
core/log.cpp|#include "connections/net_io.h"|1|core/log.cpp:3: core includes connections/net_io.h from connections, a layer above it
tls/tls_ctx.cpp|#include "main.h"|0|
tls/tls_ctx.cpp|#include "ui/page.h"|1|tls/tls_ctx.cpp:3: includes ui/page.h, from no layer folder
connections/conn.cpp|#include "core/conn_record.h"|0|
core/helpers.h|#include "core/log.h"|0|
main.cpp|#include "doc/keyword_texts.h"|1|main.cpp:2: . includes doc/keyword_texts.h from doc, a layer above it
doc/quarvel_doc.cpp|#include "connections/daemon.h"|0|
'
failed=0
while IFS='|' read -r file line want_status want_out; do
	[ -n "$file" ] || continue
	tree
	[ -z "$line" ] || printf '%s\n' "$line" >>"$tmp/q/$file"
	status=0
	out=$(bash "$check" "$tmp/q" 2>&1) || status=$?
	if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
		printf 'FAIL: %s + %s\n  want %s: %s\n  got  %s: %s\n' "$file" "$line" \
			"$want_status" "$want_out" "$status" "$out"
		failed=1
	fi
done <<<"$cases"

# A source in a folder of no layer is reported, not skipped.
tree
mkdir "$tmp/q/util" && printf '#pragma once\n' >"$tmp/q/util/text.h"
status=0
out=$(bash "$check" "$tmp/q" 2>&1) || status=$?
if [ "$status" != 1 ] || [ "$out" != "util/text.h: outside the layer folders (core, tls, connections, doc)" ]; then
	printf 'FAIL: unknown folder: %s: %s\n' "$status" "$out"
	failed=1
fi
exit $failed
