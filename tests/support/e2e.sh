# Shell helpers of the end-to-end runs, sourced by their scripts. A script calls
# e2e_workdir first, then sets $log (the program's log file) and $pid (the program,
# once started) before calling the others.

# Makes $work, the run's temporary folder, and ends at exit the program ($pid) and
# every helper process the script added to e2e_helpers, then removes the folder
# (kept when ZR_E2E_KEEP is set, to look at after a failure).
e2e_workdir() {
  work="$(mktemp -d)"
  pid=""
  e2e_helpers=()
  trap e2e_cleanup EXIT
}

e2e_end() { # pid
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill "$1"
    wait "$1" 2>/dev/null || true
  fi
}

e2e_cleanup() {
  local p
  e2e_end "$pid"
  for p in "${e2e_helpers[@]}"; do e2e_end "$p"; done
  [ -n "${ZR_E2E_KEEP:-}" ] || rm -rf "$work"
}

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

# Screenshots the whole screen into FILE until CHECK (a command, given FILE as its last
# argument) succeeds, for at most SECONDS: a busy machine draws late, and a fixed pause
# before a screenshot would take it too early.
shot_until() { # seconds file check...
  local i
  for ((i = 0; i < $1 * 2; i++)); do
    import -window root "$2"
    "${@:3}" "$2" && return 0
    sleep 0.5
  done
  return 1
}

# True when the picture's pixel at x y has the colour (RRGGBB, capitals).
pixel_is() { # x y colour file
  [ "$(convert "$4" -depth 8 -format "%[hex:p{$1,$2}]" info:)" = "$3" ]
}

# Screenshots the whole screen into FILE until two in a row show the same pixels in
# the area (WxH+X+Y), for at most SECONDS: the picture has settled.
shot_settled() { # seconds file area
  local i previous
  previous="$(mktemp --suffix=.png)"
  import -window root "$previous"
  for ((i = 0; i < $1 * 2; i++)); do
    sleep 0.5
    import -window root "$2"
    if [ "$(compare -metric AE -extract "$3" "$previous" "$2" null: 2>&1 || true)" = "0" ]; then
      rm -f "$previous"
      return 0
    fi
    cp "$2" "$previous"
  done
  rm -f "$previous"
  return 1
}
