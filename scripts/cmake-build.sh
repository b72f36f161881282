#!/usr/bin/env bash
# `cmake --build` with the given arguments, tried once more if it stops. A compiler that
# the machine ends (for memory, or by a signal from outside) stops the build without a
# diagnostic and without any fault in the code; the second try builds only what the first
# left, and a real error stops it again the same way.
set -uo pipefail
cmake --build "$@" && exit 0
echo "warning: the build stopped; trying once more to tell a fault in the code from a compiler the machine ended" >&2
exec cmake --build "$@"
