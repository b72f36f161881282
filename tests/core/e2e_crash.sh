#!/usr/bin/env bash
# End-to-end run of the crash capture under an X server: the program, started in a
# fresh home, dies on SIGSEGV and LLDB reads the dump it left; the next start offers
# the dump in the report dialog over the main window, and "Détails" shows what would
# be sent. Screenshots of both.
#
#   tests/core/e2e_crash.sh BUILD_DIR [OUT_DIR]
#
# Runs under Xvfb by itself when no display is set. Leaves e2e_crash.png,
# e2e_crash_details.png and the backtrace in OUT_DIR (BUILD_DIR/e2e by default).
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
out="${2:-$build/e2e}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# shellcheck source=../support/e2e.sh
source "$top/tests/support/e2e.sh"
e2e_under_x "$0" "$build" "$out"

mkdir -p "$out"
e2e_workdir

export HOME="$work/home"
mkdir -p "$HOME"
log="$HOME/.ZRPlayer/zrlogfile.log"
pending="$HOME/.ZRPlayer/crash_reports/pending"
export QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-}"
unset QT_QPA_PLATFORM

# Generous waits: on a loaded machine the program's start alone can take many seconds.

shot_when_drawn() { # window file: screenshot once the window shows its dark background
  local i colours
  for ((i = 0; i < 60; i++)); do
    import -window root "$2"
    eval "$(xdotool getwindowgeometry --shell "$1")"
    colours="$(convert "$2" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -depth 8 -format %c histogram:info:)"
    grep -qi "#262626" <<<"$colours" && return 0
    sleep 0.5
  done
  fail "window $1 is not drawn"
}
"$build/app/ZRPlayer" >"$work/stderr.log" 2>&1 &
pid=$!
# The capture is installed before the dump check logs its directory.
wait_for "Crash File checker :: directory" 120
kill -SEGV "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq $((128 + 11)) ] || fail "the program ended with status $status, not by SIGSEGV"
dump="$(ls "$pending"/*.dmp 2>/dev/null || true)"
[ -n "$dump" ] || fail "no dump in $pending"
[ -f "${dump%.dmp}.meta" ] || fail "no .meta beside $dump"

PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages \
  lldb-14 --batch -c "$dump" -o "thread backtrace" >"$out/e2e_crash_backtrace.txt" 2>&1
grep -q "stop reason = signal SIGSEGV" "$out/e2e_crash_backtrace.txt" || fail "LLDB sees no SIGSEGV"
grep -q 'ZRPlayer`main' "$out/e2e_crash_backtrace.txt" || fail "LLDB finds no main in the backtrace"

# The second start's log begins afresh, so that its own dump check is waited for.
mv "$log" "$work/first.log"
"$build/app/ZRPlayer" >"$work/stderr.log" 2>&1 &
pid=$!
wait_for "Crash File checker :: directory" 120
dialog="$(window_named "Rapport d'incident" 60)"
shot_when_drawn "$dialog" "$out/e2e_crash.png"

# "Détails" sits at the left end of the button row, at the bottom of the dialog.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" 45 $((HEIGHT - 30)) click 1
details="$(window_named "Détails du rapport" 60)"
shot_when_drawn "$details" "$out/e2e_crash_details.png"

[ -f "$dump" ] || fail "the offered dump was deleted before any answer"
kill "$pid"
wait "$pid" || fail "the second start did not end cleanly"
pid=""
echo "e2e: crash captured, read by LLDB and offered; screenshots in $out"
