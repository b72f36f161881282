#!/usr/bin/env bash
# End-to-end export under an X server: the program opens a generated export folder by
# itself and plays; a click on the export button opens the popup at the frame on screen;
# a range over two changes of minute typed into it is exported with its sound, the
# transfer window shows the row and then the result, and ffprobe and a whole decode by
# ffmpeg judge the written file. Screenshots of the popup and of the transfer window are
# left in OUT_DIR (BUILD_DIR/e2e by default).
#
#   tests/frontend/e2e_export.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
out="${2:-$build/e2e}"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# shellcheck source=../support/e2e.sh
source "$top/tests/support/e2e.sh"
e2e_under_x "$0" "$build" "$out"

mkdir -p "$out"
e2e_workdir

sample="$(python3 "$top/tools/zrsample.py" --out "$work/gen" --cameras 1 --days 1 --date 2024-03-15 \
  --start 10:00 --minutes 4 --size 320x180 --fps 5 | tail -n 1)"
cp "$build/app/ZRPlayer" "$sample/ZRPlayer"
export HOME="$work/home"
mkdir -p "$HOME/.config/ZRCore" "$work/exports"
printf '[export]\nlastDir=%s\n' "$work/exports" >"$HOME/.config/ZRCore/ZRPlayer.conf"
log="$HOME/.ZRPlayer/zrlogfile.log"
export QT_QUICK_BACKEND="${QT_QUICK_BACKEND:-}"
unset QT_QPA_PLATFORM

"$sample/ZRPlayer" >"$work/stderr.log" 2>&1 &
pid=$!

wait_for "[HomePanel] Sélection automatique de la première caméra:" 60
# The first selection comes before the day's index is made and finds no recording: the
# play click waits until the timeline holds them.
wait_for "[Timeline] Chargement de" 60
win="$(window_named 'ZRPlayer' 60)"
xdotool windowmove "$win" 0 0 windowsize "$win" 1600 900
sleep 1

# Play, let a few pictures pass, pause on one.
xdotool mousemove --window "$win" 970 839 click 1
wait_for "[Controls] PlayPause toggle : true" 60
wait_for "change camera :: init decoder ::" 60
sleep 2
xdotool mousemove --window "$win" 970 839 click 1
sleep 1
import -window root "$out/e2e_export_player.png"

# The export button: the last of the controls row's right-hand group.
xdotool mousemove --window "$win" "${ZR_E2E_EXPORT_X:-1385}" 839 click 1
wait_for "[INFO] ZRPlayer Interface Controller :: export ::  timestamp 2024-03-15 10:0" 60
popup="$(window_named 'Exportation' 60)"
sleep 1
import -window root "$out/e2e_export_popup.png"

# From 10:00:50 to 10:02:10, over the changes of minute at 10:01 and 10:02, where the
# recorder's sound files end with a frame stamped at the next minute's start: typed into
# the two time fields, with the sound.
eval "$(xdotool getwindowgeometry --shell "$popup")"
field() { # x y text
  xdotool mousemove --window "$popup" "$1" "$2" click --repeat 3 1
  xdotool key --window "$popup" ctrl+a BackSpace
  xdotool type --window "$popup" "$3"
  xdotool key --window "$popup" Tab
}
field "${ZR_E2E_BEGIN_X:-190}" "${ZR_E2E_RANGE_Y:-252}" 100050
field "${ZR_E2E_END_X:-370}" "${ZR_E2E_RANGE_Y:-252}" 100210
xdotool mousemove --window "$popup" "${ZR_E2E_AUDIO_X:-142}" "${ZR_E2E_AUDIO_Y:-417}" click 1
sleep 0.5
import -window root "$out/e2e_export_range.png"
# "Exporter": the footer's right-hand button.
xdotool mousemove --window "$popup" $((WIDTH - 60)) $((HEIGHT - 36)) click 1
wait_for "[INFO] ZRPlayer Export Controller :: do export" 60
wait_for "[INFO] Encode Item Presentation :: start download encode object" 60
transfer="$(window_named 'Téléchargement' 60)"
sleep 1
import -window root "$out/e2e_export_running.png"
wait_for "[INFO] Download Presentation :: item downloaded Successfully" 300
sleep 1
import -window root "$out/e2e_export_done.png"

file="$(find "$work/exports" -name '*.mp4' | head -n 1)"
[ -n "$file" ] || fail "no exported file in $work/exports"
probe="$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,nb_read_frames -of default=nw=1 "$file")"
grep -qx "codec_name=h264" <<<"$probe" || fail "not H.264: $probe"
frames="$(sed -n 's/^nb_read_frames=//p' <<<"$probe")"
# 80 seconds at five pictures a second (the picture at the end time may come too).
[ "$frames" -ge 400 ] && [ "$frames" -le 401 ] || fail "$frames pictures for an 80-second range"
sound="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$file")"
[ "$sound" = "aac" ] || fail "no AAC sound: '$sound'"
# The sound's packets move forward all along the range, the changes of minute included,
# without a hole: AAC frames of 64 ms at 16 kHz.
ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 "$file" >"$work/sound.txt"
read -r count first last widest backwards < <(awk -F, 'NF && $1 != "" {
    t = $1 + 0; if (n && t - p > w) w = t - p; if (n && t <= p) b++; if (!n) f = t; p = t; n++ }
  END { printf "%d %f %f %f %d\n", n, f, p, w, b }' "$work/sound.txt")
[ "$backwards" -eq 0 ] || fail "$backwards sound packets do not move forward"
awk -v w="$widest" 'BEGIN { exit !(w < 0.2) }' || fail "a hole of $widest s in the sound"
awk -v f="$first" -v l="$last" 'BEGIN { exit !(f < 0.2 && l > 79.5) }' ||
  fail "the sound runs from $first s to $last s of an 80-second range"
[ "$count" -ge 1200 ] || fail "$count sound packets for 80 seconds"
errors="$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)" || fail "ffmpeg could not decode the file: $errors"
[ -z "$errors" ] || fail "the file does not decode cleanly: $errors"
echo "e2e: exported $(basename "$file") ($frames pictures, $count sound packets); screenshots in $out/e2e_export_*.png"
