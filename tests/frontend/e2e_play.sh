#!/usr/bin/env bash
# End-to-end run of the player under an X server: the program, placed in a generated
# export folder whose recordings lie in hour directories as recorders keep them, opens it
# by itself, selects the last day and the first camera; a click on the play button
# starts the recording; a screenshot shows the picture with its clock and the timeline
# with its recordings and the read cursor. A click on the timeline forty minutes into
# the recorded hour plays there, and the cursor stands on the recorded span.
#
#   tests/frontend/e2e_play.sh BUILD_DIR [OUT_DIR]
#
# Runs under Xvfb by itself when no display is set. Leaves the screenshot in
# OUT_DIR/e2e_play.png (BUILD_DIR/e2e by default). Exits non-zero on any failure.
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
out="${2:-$build/e2e}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# shellcheck source=../support/e2e.sh
source "$top/tests/support/e2e.sh"
e2e_under_x "$0" "$build" "$out"

mkdir -p "$out"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# An hour of one picture a second: its span on the day's timeline is some fifty pixels.
sample="$(python3 "$top/tools/zrsample.py" --out "$work/gen" --cameras 2 --days 2 --date 2024-03-15 \
  --start 10:00 --minutes 60 --size 320x180 --fps 1 --layout hour | tail -n 1)"
# A copy, not a link: the program looks at the directory it runs from.
cp "$build/app/ZRPlayer" "$sample/ZRPlayer"
export HOME="$work/home"
mkdir -p "$HOME"
log="$HOME/.ZRPlayer/zrlogfile.log"
export QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-}"
unset QT_QPA_PLATFORM

"$sample/ZRPlayer" >"$work/stderr.log" 2>&1 &
pid=$!

wait_for "[HomePanel] Synchronisation du calendrier avec la date 2024-03-16" 30
wait_for "[HomePanel] Sélection automatique de la première caméra:" 60

# Without a window manager the window keeps its minimum size at the origin: pin it,
# so that the play button is where the layout puts it.
win="$(window_named 'ZRPlayer' 5)"
xdotool windowmove "$win" 0 0 windowsize "$win" 1600 900
sleep 1

# Play: the middle button of the playback group, at the centre of the controls row.
xdotool mousemove --window "$win" 970 839 click 1
wait_for "[Controls] PlayPause toggle : true" 10
wait_for "change camera :: init decoder ::" 10
sleep 4
import -window root "$out/e2e_play.png"

# The picture is no uniform screen: the canvas area has varied pixels.
spread="$(convert "$out/e2e_play.png" -crop 1200x560+380+20 -colorspace Gray -format '%[fx:standard_deviation]' info:)"
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "the canvas shows no picture (spread $spread)"
# The timeline shows recordings (their red) and the read cursor (its cyan).
colours="$(convert "$out/e2e_play.png" -crop 1250x120+350+680 -depth 8 -format %c histogram:info:)"
grep -qi "#B81414" <<<"$colours" || fail "no recorded minutes on the timeline"
grep -qi "#21F3F3" <<<"$colours" || fail "no read cursor on the timeline"

# Columns of a colour in the timeline's band, as "x" per line (x from the band's left).
columns() { # image colour
  convert "$1" -crop 1250x120+350+680 -depth 8 txt:- | grep -i "$2" | cut -d, -f1 | sort -n | uniq
}
# The recorded hour spans its minutes: one segment per recording, each at its own start.
red_columns="$(columns "$out/e2e_play.png" "#B81414" | wc -l)"
[ "$red_columns" -ge 30 ] || fail "the recorded hour covers $red_columns columns of the timeline"

# The day runs from x 359 to 1594 on the bar: 10:40 lies at 359 + 1235 * 640 / 1440.
xdotool mousemove --window "$win" 908 783 click 1
wait_for "set zrstream reader create timestamp from ms 2024031610" 10
sleep 3
import -window root "$out/e2e_seek.png"
cursor="$(columns "$out/e2e_seek.png" "#21F3F3" | head -n 1)"
[ -n "$cursor" ] || fail "no read cursor after the click on the timeline"
red_near="$(columns "$out/e2e_seek.png" "#B81414" | awk -v c="$cursor" '$1 >= c - 8 && $1 <= c + 10' | wc -l)"
[ "$red_near" -gt 0 ] || fail "the read cursor (x $cursor) stands outside the recorded span"
echo "e2e: played; screenshots in $out/e2e_play.png and $out/e2e_seek.png"
