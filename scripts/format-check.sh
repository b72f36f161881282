#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format: one format for the whole tree,
# checked before anything is built so that a reformat never hides inside a change.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
