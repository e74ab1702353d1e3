#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a set time.
#   scripts/fuzz.sh                      list the targets
#   scripts/fuzz.sh TARGET [SECONDS]     run TARGET (default 600 s)
# The corpus grows in fuzz-corpus/TARGET; seeds come from */tests/fuzz/TARGET-seeds
# when that folder exists. Crashes land in fuzz-corpus/TARGET-crashes.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" clang libclang-rt-14-dev
build="$here/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
	CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_TESTS=OFF
fi
if [ $# -eq 0 ]; then
	cmake --build "$build" --target help | sed -n 's/^\([a-z_]*_fuzz\):.*/\1/p'
	exit 0
fi
target=$1
seconds=${2:-600}
cmake --build "$build" --target "$target"
corpus="$here/fuzz-corpus/$target"
crashes="$here/fuzz-corpus/$target-crashes"
mkdir -p "$corpus" "$crashes"
seeds=()
for d in "$here"/vorn/tests/fuzz/"${target#vorn_}"-seeds "$here"/quarvel/tests/fuzz/"${target#quarvel_}"-seeds; do
	[ -d "$d" ] && seeds+=("$d")
done
exe=$(find "$build" -name "$target" -type f -perm -u+x | head -1)
exec "$exe" -max_total_time="$seconds" -artifact_prefix="$crashes/" \
	-print_final_stats=1 "$corpus" ${seeds[@]+"${seeds[@]}"}
