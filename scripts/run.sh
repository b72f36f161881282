#!/usr/bin/env bash
# Builds ZRPlayer and opens it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/build.sh
build="${ZR_BUILD_DIR:-$top/build}"
exec "$build/app/ZRPlayer"
