#!/usr/bin/env bash
# The layer check against small fixture trees: each case is one include
# added to a tree that passes, with the check's status and the line it must
# print (empty: it must print nothing).
set -eu
check=${1:?usage: check_layers_test.sh CHECK_SCRIPT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A tree in the right order: every layer includes only what is below it.
base_tree() {
	rm -rf "$tmp/tree"
	mkdir -p "$tmp/tree"/{base,emulation,model,format,terminal,modes,commands,control,process,doc}
	mkdir -p "$tmp/tree"/tests/{model,terminal,process,fuzz}
	cd "$tmp/tree"
	echo '#pragma once' > base/log.h
	printf '#include "base/log.h"\n' > emulation/grid.h
	printf '#include "emulation/grid.h"\n#include "base/log.h"\n' > model/window.cpp
	printf '#include "model/window.h"\n#include "format/format_private.h"\n' > format/format.cpp
	printf '#include "format/format.h"\n' > terminal/tty.cpp
	printf '#include "format/format.h"\n' > modes/copy_mode.cpp
	printf '#include "modes/mode.h"\n#include "terminal/tty.h"\n' > commands/cmd.cpp
	printf '#include "commands/cmd.h"\n' > control/control.cpp
	printf '#include "control/control.h"\n#include "commands/cmd.h"\n#include <string>\n' > process/server.cpp
	printf '#include "commands/cmd.h"\n#include "model/options.h"\n' > doc/vorn_doc.cpp
	# A layer's tests include that layer, those below and the shared helpers;
	# tests outside the layers' folders (fuzz targets) include anything.
	printf '#include "model/window.h"\n#include "../model_fixture.h"\n' > tests/model/window_test.cpp
	printf '#include "terminal/tty.h"\n' > tests/terminal/redraw_fixture.h
	printf '#include "tests/terminal/redraw_fixture.h"\n' > tests/process/loop_test.cpp
	printf '#include "process/server.h"\n' > tests/fuzz/server_fuzz.cpp
	cd - > /dev/null
}

# file | include line added | status | expected line
cases='
model/window.h||0|
model/window.h|#include "process/server_client.h"|1|model/window.h:1: model (vorn_model) includes process/server_client.h from vorn_process, which is not below it
format/format.cpp|#include "commands/cmd.h"|1|format/format.cpp:3: format (vorn_format) includes commands/cmd.h from vorn_commands, which is not below it
commands/cmd.cpp|#include "process/server_client.h"|1|commands/cmd.cpp:3: commands (vorn_commands) includes process/server_client.h from vorn_process, which is not below it
commands/cmd.cpp|#include "control/control.h"|1|commands/cmd.cpp:3: commands (vorn_commands) includes control/control.h from vorn_control, which is not below it
control/control.cpp|#include "process/server.h"|1|control/control.cpp:2: control (vorn_control) includes process/server.h from vorn_process, which is not below it
base/log.h|#include "emulation/grid.h"|1|base/log.h:2: base (vorn_base) includes emulation/grid.h from vorn_emulation, which is not below it
terminal/tty.cpp|#include "modes/mode.h"|1|terminal/tty.cpp:2: terminal (vorn_terminal) includes modes/mode.h from vorn_modes, which is not below it
emulation/grid.h|  #  include "model/window.h"|1|emulation/grid.h:2: emulation (vorn_emulation) includes model/window.h from vorn_model, which is not below it
model/window.cpp|#include "widgets/w.h"|1|model/window.cpp:3: model includes widgets/w.h, a folder with no layer
process/server.cpp|#include "base/log.h"|0|
process/server.cpp|#include "doc/doc_gen.h"|1|process/server.cpp:4: process (vorn_process) includes doc/doc_gen.h from vorn_doc, which is not below it
doc/vorn_doc.cpp|#include "process/services.h"|0|
model/window.cpp|#include "window_private.h"|0|
tests/model/window_test.cpp|#include "process/server_client.h"|1|tests/model/window_test.cpp:3: model (vorn_model) includes process/server_client.h from vorn_process, which is not below it
tests/model/window_test.cpp|#include "tests/terminal/redraw_fixture.h"|1|tests/model/window_test.cpp:3: model (vorn_model) includes terminal/redraw_fixture.h from vorn_terminal, which is not below it
tests/model/window_test.cpp|#include "tests/golden.h"|0|
tests/process/loop_test.cpp|#include "commands/cmd.h"|0|
process/server.cpp|#include "format/format_private.h"|1|process/server.cpp:4: process includes format/format_private.h, a header private to format
format/format.cpp|#include "format/format_private.h"|0|
tests/process/loop_test.cpp|#include "format/format_private.h"|0|
'

failed=0
while IFS='|' read -r file line want_status want_text; do
	[ -n "$file" ] || continue
	base_tree
	[ -z "$line" ] || printf '%s\n' "$line" >> "$tmp/tree/$file"
	set +e
	out=$(bash "$check" "$tmp/tree" 2>&1)
	status=$?
	set -e
	if [ "$status" != "$want_status" ] || [ "$out" != "$want_text" ]; then
		echo "FAIL: $file + '$line'"
		echo "  want status $want_status: $want_text"
		echo "  got  status $status: $out"
		failed=1
	fi
done <<< "$cases"

# A folder the table does not know cannot hold sources unnoticed.
base_tree
mkdir -p "$tmp/tree/widgets" && echo '#pragma once' > "$tmp/tree/widgets/w.h"
set +e
out=$(bash "$check" "$tmp/tree" 2>&1)
status=$?
set -e
if [ "$status" != 1 ] || [ "$out" != "widgets/w.h: folder widgets has no layer" ]; then
	echo "FAIL: unknown folder: status $status: $out"
	failed=1
fi
exit $failed
