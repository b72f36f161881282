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

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build" "$out"
fi

mkdir -p "$out"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
mkdir -p "$HOME"
log="$HOME/.ZRPlayer/zrlogfile.log"
pending="$HOME/.ZRPlayer/crash_reports/pending"
export QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-}"
unset QT_QPA_PLATFORM

fail() {
  echo "e2e: $*" >&2
  tail -n 20 "$log" >&2 2>/dev/null || true
  exit 1
}

wait_for_check() { # the number of dump checks the log must hold
  local i n
  for ((i = 0; i < 300; i++)); do
    n="$(grep -cF "Crash File checker :: directory" "$log" 2>/dev/null || true)"
    [ "${n:-0}" -ge "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its dump check"
    sleep 0.1
  done
  fail "no dump check within 30 s"
}

window() { # title part
  local w="" i
  for ((i = 0; i < 100; i++)); do
    w="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || fail "no window named like: $1"
  echo "$w"
}

"$build/app/ZRPlayer" >"$work/first.err" 2>&1 &
pid=$!
wait_for_check 1
sleep 1
kill -SEGV "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq $((128 + 11)) ] || fail "the program ended with status $status, not by SIGSEGV"
dump="$(ls "$pending"/*.dmp)"
[ -f "${dump%.dmp}.meta" ] || fail "no .meta beside $dump"

PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages \
  lldb-14 --batch -c "$dump" -o "thread backtrace" >"$out/e2e_crash_backtrace.txt" 2>&1
grep -q "stop reason = signal SIGSEGV" "$out/e2e_crash_backtrace.txt" || fail "LLDB sees no SIGSEGV"
grep -q 'ZRPlayer`main' "$out/e2e_crash_backtrace.txt" || fail "LLDB finds no main in the backtrace"

"$build/app/ZRPlayer" >"$work/second.err" 2>&1 &
pid=$!
wait_for_check 2
dialog="$(window "Rapport d'incident")"
sleep 1
import -window root "$out/e2e_crash.png"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
# The dialog's own dark background, inside its frame.
colours="$(convert "$out/e2e_crash.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -depth 8 -format %c histogram:info:)"
grep -qi "#262626" <<<"$colours" || fail "the report dialog is not drawn"

# "Détails" sits at the left end of the button row, at the bottom of the dialog.
xdotool mousemove --window "$dialog" 45 $((HEIGHT - 30)) click 1
window "Détails du rapport" >/dev/null
sleep 1
import -window root "$out/e2e_crash_details.png"

[ -f "$dump" ] || fail "the offered dump was deleted before any answer"
kill "$pid"
wait "$pid" || fail "the second start did not end cleanly"
pid=""
echo "e2e: crash captured, read by LLDB and offered; screenshots in $out"
