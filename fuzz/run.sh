#!/bin/sh
# Builds the settings decoder fuzz target with clang and runs it for a
# bounded time from the committed seed corpus. New inputs go to a scratch
# directory, so the committed corpus stays as it is.
#   fuzz/run.sh <build dir> [seconds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-60}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$build"
"$build/settings_decoder_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$scratch" "$here/corpus"
