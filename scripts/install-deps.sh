#!/usr/bin/env bash
# Installs every Debian package that building, running and testing ZRPlayer needs.
# Idempotent: packages already present are left alone, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # the one format every C++ file keeps, checked by the test command
  clang-format-14
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-multimedia-dev qt6-svg-dev qt6-translations-l10n qt6-qpa-plugins
  qt6-image-formats-plugins libqt6svg6 libqt6opengl6-dev
  # whether the platform gives windows a QRhi (start-up's choice of the Qt Quick back end)
  qt6-base-private-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qtqml qml6-module-qtmultimedia qml6-module-qt-labs-platform
  qml6-module-qt-labs-folderlistmodel qml6-module-qt5compat-graphicaleffects
  # media, network, archives, audio
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libcurl4-openssl-dev libssl-dev libxml2-dev zlib1g-dev libzip-dev libarchive-dev
  libsdl2-dev libpulse-dev
  # fixtures and outside peers used by tests and the sample generator
  ffmpeg openssl coreutils python3 python3-cryptography findutils
  # the command-line client the stream benchmark compares the parser with
  curl
  # outside judges of the downloads' archives: bsdtar, unzip and zipinfo
  libarchive-tools unzip
  pulseaudio pulseaudio-utils sox
  # headless display, rendering and screenshots
  xvfb xauth libgl1-mesa-dri libegl1 imagemagick x11-apps
  # fonts: DejaVu for burnt-in clocks, Liberation stands in metrically for Arial
  fontconfig fonts-dejavu-core fonts-liberation fonts-inter
  # clicks of the end-to-end run under Xvfb
  xdotool
  # system-call counts in the front-end benchmark
  strace
  # peak memory of the command-line tool beside the export benchmark
  time
  # libFuzzer and the sanitizers' runtimes for the fuzz targets
  clang-14 libclang-rt-14-dev
  # static web server with TLS for the update tests and benchmark
  nginx-light
  # outside reader of our crash minidumps
  lldb python3-lldb-14
)

# The ONVIF tests' independent client comes from npm, into the test's own folder, at
# the versions its committed lock names, so that a new release upstream changes nothing
# here; node and npm come from Debian unless the machine already has them.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

onvif_peer() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/ptz/onvifpeer"
  # npm ci leaves its own copy of the lock in node_modules: a lock changed since (a pull)
  # is newer, and the folder is made again from it.
  if [ ! -f "$dir/node_modules/onvif/package.json" ] ||
    [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  onvif_peer
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
onvif_peer
