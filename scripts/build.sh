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
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" ${1:+--target "$@"}
