#!/usr/bin/env bash
# Builds ZRPlayer, makes a sample export folder once (under samples/) and opens the
# player on it. The program opens its own directory when that is an export folder, so a
# copy of the built program (not a link: a link would resolve to the build directory)
# is placed inside the sample folder with its crash handler and started from there.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
# Only the program: the tests, tools and benchmarks are about four fifths of the build.
bash scripts/build.sh ZRPlayer
build="${ZR_BUILD_DIR:-$top/build}"
mkdir -p "$top/samples"
sample="$(find "$top/samples" -mindepth 1 -maxdepth 1 -type d -name 'zrcore_*' | sort | head -n 1)"
if [ -z "$sample" ]; then
  echo "Making a sample export folder under samples/ (once; a few minutes on a small machine)..."
  sample="$(python3 "$top/tools/zrsample.py" --out "$top/samples" --cameras 3 --days 2 --minutes 10 \
    --progress | tail -n 1)"
fi
cp -f "$build/app/ZRPlayer" "$build/app/crashpad_handler" "$sample/"
exec "$sample/ZRPlayer"
