# Shell helpers of the end-to-end runs, sourced by their scripts. A script sets
# $log (the program's log file), $work (its temporary folder) and $pid (the
# program, once started) before calling them.

# Runs the calling script again under Xvfb when no X server is set.
e2e_under_x() {
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
  fi
}

fail() {
  echo "$(basename "$0"): $*" >&2
  echo "--- last log lines" >&2
  tail -n 40 "$log" >&2 2>/dev/null || tail -n 40 "$work/stderr.log" >&2
  exit 1
}

wait_for() { # pattern seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$1" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $1"
    sleep 0.1
  done
  fail "not seen within $2 s: $1"
}

window_named() { # name seconds: prints the first visible window of that name
  local i w
  for ((i = 0; i < $2 * 10; i++)); do
    w="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  fail "no window named $1 within $2 s"
}
