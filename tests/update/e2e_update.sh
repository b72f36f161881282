#!/usr/bin/env bash
# End-to-end update of the player under an X server. The program, placed in a
# generated export folder and pointed (through its settings) at the loopback update
# server of tools/zrupdateserver.py, looks for an update five seconds after start and
# shows the side panel's toast; a click on the toast opens the update dialog; its
# "install" button asks where to save (the proposal in ~/Downloads is accepted with
# Return), the package is downloaded, its SHA-256 checked and the file handed to the
# desktop, here a recording xdg-open first on PATH; the program then quits by itself.
#
#   tests/update/e2e_update.sh BUILD_DIR [OUT_DIR]
#
# Runs under Xvfb by itself when no display is set. Leaves the screenshots
# update_toast.png, update_dialog.png and update_success.png in OUT_DIR
# (BUILD_DIR/e2e by default). Exits non-zero on any failure.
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
log="$HOME/.ZRPlayer/zrlogfile.log"
json() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$work/server.json" "$1"; }

# The update server, and the package the program must end up with.
python3 "$top/tools/zrupdateserver.py" --out "$work/server" >"$work/server.json" 2>"$work/server.log" &
server_pid=$!
e2e_helpers+=("$server_pid")
for _ in $(seq 1 600); do
  [ -s "$work/server.json" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; fail "the update server did not start"; }
  sleep 0.1
done
package="ZRPlayer-3.5.1-linux-x86_64.tar.gz"
expected_sha="$(json "d['packages']['$package']['sha256']")"

sample="$(python3 "$top/tools/zrsample.py" --out "$work/gen" --cameras 1 --days 1 --date 2024-03-15 \
  --start 10:00 --minutes 1 --size 320x180 --fps 5 | tail -n 1)"
cp "$build/app/ZRPlayer" "$sample/ZRPlayer"
mkdir -p "$HOME/Downloads" "$HOME/.config/ZRCore" "$work/bin"
cat >"$HOME/.config/ZRCore/ZRPlayer.conf" <<EOF
[update]
baseUrl=$(json "d['base']")

[network]
extraCaFile=$(json "d['ca']")
EOF
# The desktop's opener, as the platform finds it: the first xdg-open on PATH.
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$@" >>"$work/opened.txt"
EOF
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
unset QT_QPA_PLATFORM QT_QUICK_BACKEND

"$sample/ZRPlayer" >"$work/stderr.log" 2>&1 &
pid=$!

offer_line="[INFO] Auto Update :: mise à jour disponible :: version 3.5.1 stable"
wait_for "$offer_line" 60
# Measured between the program's own log stamps, from its controller's construction
# (inside the window's, before the check is armed) to the offer, so that a slow start-up
# stays out of the figure. The check's timer is coarse, which lets a 5000 ms single shot
# fire up to 5 % early; a check run at once offers long before 4750 ms.
offered_ms="$(python3 -c '
import datetime, sys
stamps = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    for key in sys.argv[2:]:
        if key in line and key not in stamps:
            stamps[key] = datetime.datetime.strptime(line[1:24], "%d/%m/%Y %H:%M:%S.%f")
first, last = (stamps[k] for k in sys.argv[2:])
print(int((last - first).total_seconds() * 1000))
' "$log" "[INFO] ZRPlayer Interface Controller :: construct" "$offer_line")" ||
  fail "no construction or offer stamp in the log"
((offered_ms >= 4750)) || fail "the check ran before five seconds (offered ${offered_ms} ms after construction)"

# Without a window manager the window keeps its minimum size at the origin: pin it,
# so that the toast is where the side panel puts it.
win="$(window_named 'ZRPlayer' 60)"
xdotool windowmove "$win" 0 0 windowsize "$win" 1600 900

# The toast sits at the open side panel's top right (350 px wide, 14 px margins):
# its card spans x 16..336 from y 14, its blue button y 72..108; the click lands on it
# once it is drawn there.
shot_until 60 "$work/screen.png" pixel_is 60 90 2196F3 || fail "the update toast is not drawn"
convert "$work/screen.png" -crop 400x180+0+0 "$out/update_toast.png"
xdotool mousemove --window "$win" 176 90 click 1
dialog="$(window_named 'Mise à jour' 60)"
# The install button is the right-most one, blue, 22 px inside the card's lower right
# corner.
install_drawn() {
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  pixel_is $((X + WIDTH - 30)) $((Y + HEIGHT - 40)) 2196F3 "$1"
}
shot_until 60 "$work/screen.png" install_drawn || fail "the update dialog is not drawn"
convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$out/update_dialog.png"
xdotool mousemove --window "$dialog" $((WIDTH - 22 - 50)) $((HEIGHT - 22 - 18)) click 1

# Return accepts the proposed file once the chooser takes keys: sent again, seconds
# apart, while the chooser stays.
chooser="$(window_named 'Enregistrer la mise à jour' 60)"
for _ in $(seq 1 12); do
  sleep 1
  xdotool key --window "$chooser" Return 2>/dev/null || break
  sleep 4
  xdotool search --onlyvisible --name 'Enregistrer la mise à jour' >/dev/null 2>&1 || break
done

wait_for "[INFO] Auto Update :: paquet vérifié :: $HOME/Downloads/$package" 60
sleep 0.3
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$out/update_success.png"

# The dialog quits the program about 1.5 s after the hand-over; an instrumented build
# also scans for leaks on its way out, which takes many seconds on a loaded machine.
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then fail "the program did not quit after the hand-over"; fi
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"

actual_sha="$(sha256sum "$HOME/Downloads/$package" | cut -d' ' -f1)"
[ "$actual_sha" = "$expected_sha" ] || fail "saved package digest $actual_sha, published $expected_sha"
grep -qF "file://$HOME/Downloads/$package" "$work/opened.txt" 2>/dev/null ||
  fail "the desktop was not asked to open the package: $(cat "$work/opened.txt" 2>/dev/null)"
echo "e2e update: offered ${offered_ms} ms after construction; package verified and handed over; screenshots in $out"
