#!/usr/bin/env bash
# Builds everything and runs every test. Exits non-zero on any failure.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
# Each stage's wall time goes to the log: the whole run has a budget to keep.
start=$SECONDS
stage_done() { echo "== $1: $((SECONDS - start)) s" >&2; start=$SECONDS; }
bash scripts/install-deps.sh
bash scripts/format-check.sh
stage_done "format check"
bash scripts/build.sh
stage_done "build"
build="${ZR_BUILD_DIR:-$top/build}"
# The recorded-audio integration test plays through a private PulseAudio server with
# a null sink "zrtest" and records its monitor. It skips without one, except in CI.
pulse_dir=""
stop_pulse() {
  if [ -n "$pulse_dir" ]; then
    PULSE_SERVER="unix:$pulse_dir/native" pactl exit >/dev/null 2>&1 || true
    rm -rf "$pulse_dir"
  fi
}
trap stop_pulse EXIT
if command -v pulseaudio >/dev/null 2>&1; then
  pulse_dir="$(mktemp -d)"
  # What the server said is kept for the log, where it is the only account of why it
  # did not start.
  if pulseaudio -D --exit-idle-time=-1 -n --use-pid-file=false \
      --load="module-null-sink sink_name=zrtest" \
      --load="module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native" \
      >"$pulse_dir/start.log" 2>&1; then
    export PULSE_SERVER="unix:$pulse_dir/native"
  else
    echo "warning: no private PulseAudio server; the sound tests will skip (and fail where CI=true)" >&2
    sed 's/^/  pulseaudio: /' "$pulse_dir/start.log" >&2
    rm -rf "$pulse_dir"
    pulse_dir=""
  fi
fi
# Suites that need a real X server (QML rendering, screenshots) find one here.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
stage_done "suite"
# With arguments (a chosen subset) only the ordinary pass runs; the whole run adds a
# bounded fuzzing of every reader of outside input, then the whole suite once more
# under the address and undefined-behaviour sanitizers.
if [ $# -eq 0 ]; then
  bash scripts/fuzz.sh
  stage_done "fuzzing"
  bash scripts/sanitize.sh
  stage_done "sanitizer build and suite"
fi
