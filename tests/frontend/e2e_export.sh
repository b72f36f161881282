#!/usr/bin/env bash
# End-to-end export under an X server: the program opens a generated export folder by
# itself and plays; a click on the export button opens the popup at the frame on screen;
# a short range typed into it is exported, the transfer window shows the row and then
# the result, and ffprobe judges the written file. Screenshots of the popup and of the
# transfer window are left in OUT_DIR (BUILD_DIR/e2e by default).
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
  --start 10:00 --minutes 3 --size 320x180 --fps 5 --no-audio | tail -n 1)"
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

# A ten-second range from 10:00:10: typed into the two time fields.
eval "$(xdotool getwindowgeometry --shell "$popup")"
field() { # x y text
  xdotool mousemove --window "$popup" "$1" "$2" click --repeat 3 1
  xdotool key --window "$popup" ctrl+a BackSpace
  xdotool type --window "$popup" "$3"
  xdotool key --window "$popup" Tab
}
field "${ZR_E2E_BEGIN_X:-190}" "${ZR_E2E_RANGE_Y:-252}" 100010
field "${ZR_E2E_END_X:-370}" "${ZR_E2E_RANGE_Y:-252}" 100020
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
# Ten seconds at five pictures a second (the picture at the end time may come too).
[ "$frames" -ge 50 ] && [ "$frames" -le 51 ] || fail "$frames pictures for a ten-second range"
echo "e2e: exported $(basename "$file") ($frames pictures); screenshots in $out/e2e_export_*.png"
