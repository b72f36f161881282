#!/usr/bin/env bash
# Installs the packages, configures and builds ZRPlayer, its tests, tools and benchmarks;
# with target names as arguments, only those.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/install-deps.sh
# Clones in other folders share one compiler cache; its bound holds the objects of the
# ordinary, fuzzing and sanitizer trees once, the disk being shared with those trees.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-2G}"
build="${ZR_BUILD_DIR:-$top/build}"
# Test programs and moc units keep line tables and function names only (-g1): their full
# debug information is a quarter to a third of their compile time (over a minute of a cold
# two-core build, linking left as it is), and backtraces, minidump readers and Qt Test's
# messages need no more. The code compiled is the same at either level.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_TEST_COMPILE_OPTIONS=-g1 >/dev/null
bash scripts/cmake-build.sh "$build" -j "$(nproc)" ${1:+--target "$@"}
