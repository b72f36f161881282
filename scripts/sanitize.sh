#!/usr/bin/env bash
# Builds the whole suite with the address and undefined-behaviour sanitizers and runs
# it; any report fails the run. Suppressions (scripts/sanitizers/) cover findings inside
# system libraries only, each with its reason.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-2G}"
build="${ZR_BUILD_DIR:-$top/build}-asan"
# -O1 and line tables only: the instrumented tree builds in about half the time of
# -O2 -g and its reports still name file and line. Test sources and moc units, over
# two thirds of the compile time, build at -O0: they run once and optimise nothing
# under test.
opt="-O1 -g1 -DNDEBUG"
jobs="${ZR_JOBS:-$(nproc)}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  -DZR_SANITIZE=address,undefined -DZR_BUILD_BENCH=OFF -DZR_TEST_COMPILE_OPTIONS=-O0 >/dev/null
start=$SECONDS
bash scripts/cmake-build.sh "$build" -j "$jobs"
echo "== sanitizer build: $((SECONDS - start)) s" >&2
supp="$top/scripts/sanitizers"
# The program's own crash capture handles fatal signals (its suites check that a crash
# ends by the signal and leaves a dump); the sanitizer's handler would turn them into exit
# status 1.
export ASAN_OPTIONS="detect_leaks=1:detect_odr_violation=0:abort_on_error=0:print_summary=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
# Every suite runs here too, those that crash on purpose or keep to real time included.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
