#!/usr/bin/env bash
# End-to-end run of the player under an X server: the program, placed in a generated
# export folder whose recordings lie in hour directories as recorders keep them, opens it
# by itself, selects the last day and the first camera; a click on the play button
# starts the recording; a screenshot shows the picture with its clock and the timeline
# with its recordings and the read cursor. A click on the timeline forty minutes into
# the recorded hour plays there, and the cursor stands on the recorded span. Paused, a
# drag on the picture draws a zoom inset (its yellow frame) and one wheel step zooms the
# picture: the middle of the canvas then shows the paused picture's middle magnified.
#
#   tests/frontend/e2e_play.sh BUILD_DIR [OUT_DIR]
#
# Runs under Xvfb by itself when no display is set. Leaves the screenshot in
# OUT_DIR/e2e_play.png, e2e_seek.png, e2e_inset.png and e2e_zoom.png (BUILD_DIR/e2e by
# default). Exits non-zero on any failure.
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
out="${2:-$build/e2e}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# shellcheck source=../support/e2e.sh
source "$top/tests/support/e2e.sh"
e2e_under_x "$0" "$build" "$out"

mkdir -p "$out"
e2e_workdir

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

wait_for "[HomePanel] Synchronisation du calendrier avec la date 2024-03-16" 60
wait_for "[HomePanel] Sélection automatique de la première caméra:" 60
# The first selection comes before the day's index is made and finds no recording: the
# play click waits until the timeline holds them.
wait_for "[Timeline] Chargement de" 60

# Without a window manager the window keeps its minimum size at the origin: pin it,
# so that the play button is where the layout puts it.
win="$(window_named 'ZRPlayer' 60)"
xdotool windowmove "$win" 0 0 windowsize "$win" 1600 900
sleep 1

# Play: the middle button of the playback group, at the centre of the controls row.
xdotool mousemove --window "$win" 970 839 click 1
wait_for "[Controls] PlayPause toggle : true" 60
wait_for "change camera :: init decoder ::" 60

# Columns of a colour in the timeline's band, as "x" per line (x from the band's left).
columns() { # image colour
  convert "$1" -crop 1250x120+350+680 -depth 8 txt:- | grep -i "$2" | cut -d, -f1 | sort -n | uniq
}
# Each check below is retried on fresh screenshots until the program has drawn what it
# looks for; $why says what was missing at the last try.
why=""
played() { # screenshot
  local spread colours red_columns
  # The picture is no uniform screen: the canvas area has varied pixels.
  spread="$(convert "$1" -crop 1200x560+380+20 -colorspace Gray -format '%[fx:standard_deviation]' info:)"
  awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || { why="the canvas shows no picture (spread $spread)"; return 1; }
  # The timeline shows recordings (their red) and the read cursor (its cyan).
  colours="$(convert "$1" -crop 1250x120+350+680 -depth 8 -format %c histogram:info:)"
  grep -qi "#B81414" <<<"$colours" || { why="no recorded minutes on the timeline"; return 1; }
  grep -qi "#21F3F3" <<<"$colours" || { why="no read cursor on the timeline"; return 1; }
  # The recorded hour spans its minutes: one segment per recording, each at its own start.
  red_columns="$(columns "$1" "#B81414" | wc -l)"
  [ "$red_columns" -ge 30 ] || { why="the recorded hour covers $red_columns columns of the timeline"; return 1; }
}
shot_until 60 "$out/e2e_play.png" played || fail "$why"

# The day runs from x 359 to 1594 on the bar: 10:40 lies at 359 + 1235 * 640 / 1440,
# column 558 of the band (the cursor stood near 10:00, column 524, before).
xdotool mousemove --window "$win" 908 783 click 1
wait_for "set zrstream reader create timestamp from ms 2024031610" 60
sought() { # screenshot
  local cursor red_near
  cursor="$(columns "$1" "#21F3F3" | head -n 1)"
  [ -n "$cursor" ] || { why="no read cursor after the click on the timeline"; return 1; }
  [ "$cursor" -ge 548 ] && [ "$cursor" -le 568 ] || { why="the read cursor (x $cursor) is not at 10:40"; return 1; }
  red_near="$(columns "$1" "#B81414" | awk -v c="$cursor" '$1 >= c - 8 && $1 <= c + 10' | wc -l)"
  [ "$red_near" -gt 0 ] || { why="the read cursor (x $cursor) stands outside the recorded span"; return 1; }
}
shot_until 60 "$out/e2e_seek.png" sought || fail "$why"

# Pause, so that the zoomed screenshot can be set against the same picture unzoomed:
# taken once the canvas no longer changes.
xdotool mousemove --window "$win" 970 839 click 1
wait_for "[Controls] PlayPause toggle : false" 60
shot_settled 60 "$work/paused.png" 1200x560+380+20 || fail "the paused picture keeps changing"
# The picture area: the canvas trimmed of its black bars (px, py on the screen).
read -r pw ph px py < <(convert "$work/paused.png" -crop 1200x560+380+20 +repage -fuzz 8% -trim \
  -format '%w %h %X %Y\n' info:)
px=$((380 + ${px#+})); py=$((20 + ${py#+}))
cx=$((px + pw / 2)); cy=$((py + ph / 2))

# A drag across the picture's top left draws an inset, framed in yellow. On a busy machine
# the program may get the drag's moves merged into one; the inset still starts at the press.
xdotool mousemove $((px + pw / 16)) $((py + ph / 6)) mousedown 1
sleep 0.2
xdotool mousemove $((px + pw / 16 + 10)) $((py + ph / 6 + 10))
sleep 0.2
xdotool mousemove $((px + pw * 5 / 16)) $((py + ph * 5 / 12))
sleep 0.2
xdotool mouseup 1
framed() { # screenshot
  convert "$1" -crop "${pw}x${ph}+${px}+${py}" -depth 8 -format %c histogram:info: | grep -qi "#FFFF00"
}
shot_until 60 "$out/e2e_inset.png" framed || fail "no inset frame after a drag on the picture ${pw}x${ph}+${px}+${py}"

# One wheel step over the picture's centre: zoomed twice, the window (shaped like the
# canvas) fills the canvas, so its middle shows the picture's middle magnified k times.
xdotool mousemove "$cx" "$cy" click 4
# compare exits 1 when the pictures differ at all: only its figure counts here.
rmse() { { compare -metric RMSE "$1" "$2" null: 2>&1 || true; } | sed 's/.*(\(.*\))/\1/'; }
convert "$work/paused.png" -crop "200x120+$((cx - 100))+$((cy - 60))" +repage "$work/unzoomed.png"
zoomed() { # screenshot
  local cw ch cxo cyo sw sh colours
  read -r cw ch cxo cyo < <(convert "$1" -crop 1240x640+358+2 +repage -fuzz 8% -trim \
    -format '%w %h %X %Y\n' info:)
  cxo=$((358 + ${cxo#+})); cyo=$((2 + ${cyo#+}))
  k="$(awk -v fw="$pw" -v fh="$ph" -v w="$cw" -v h="$ch" 'BEGIN {
    r = w / h; f = (fw / fh > r) ? int(fh * r + 0.5) : fw; print w / int(f / 2) }')"
  sw="$(awk -v k="$k" 'BEGIN { print int(200 / k + 0.5) }')"
  sh="$(awk -v k="$k" 'BEGIN { print int(120 / k + 0.5) }')"
  convert "$1" -crop "200x120+$((cxo + cw / 2 - 100))+$((cyo + ch / 2 - 60))" +repage "$work/zoomed.png"
  convert "$work/paused.png" -crop "${sw}x${sh}+$((cx - sw / 2))+$((cy - sh / 2))" +repage -resize '200x120!' \
    "$work/expected.png"
  near="$(rmse "$work/zoomed.png" "$work/expected.png")"
  far="$(rmse "$work/zoomed.png" "$work/unzoomed.png")"
  awk -v n="$near" -v f="$far" 'BEGIN { exit !(n < 0.12 && n < f / 2) }' ||
    { why="the wheel did not zoom the picture (${k}x: $near from the magnified middle, $far from the unzoomed)"; return 1; }
  colours="$(convert "$1" -crop 1240x640+358+2 -depth 8 -format %c histogram:info:)"
  grep -qi "#FFFF00" <<<"$colours" || { why="the inset frame is gone after the zoom"; return 1; }
}
shot_until 60 "$out/e2e_zoom.png" zoomed || fail "$why"
echo "e2e: played, zoomed ${k}x ($near from the magnified middle, $far from the unzoomed); screenshots in $out"
