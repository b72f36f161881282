#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a bounded time
# from a corpus of generated recorder files plus its kept inputs: the targets share a
# budget of ZR_FUZZ_BUDGET seconds of wall time, each getting its part of it between 5
# and 30 seconds, unless ZR_FUZZ_SECONDS gives every target one figure. The budget
# scales with the cores (180 s from 8 cores, 45 s on 2), so that a small CI machine keeps
# its whole run within its time limit while every target still runs.
# The seed is fixed (ZR_FUZZ_SEED) so a run that finds a crash finds it again on the
# same machine. A crash fails the run; its input is left under the fuzz build's
# artifacts/ folder, to be fixed and then kept in fuzz/regressions/<target>/.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-2G}"
build="${ZR_BUILD_DIR:-$top/build}-fuzz"
# -O1 and line tables only, as in the sanitizer tree: the tree builds in about half the
# time of -O2 -g, which on two cores is most of this stage, and a crash still names file
# and line.
opt="-O1 -gline-tables-only -DNDEBUG"
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  -DZR_FUZZ=ON -DZR_BUILD_TESTS=OFF -DZR_BUILD_BENCH=OFF >/dev/null
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p' | grep -v '_autogen' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets" >&2
  exit 1
fi
start=$SECONDS
bash scripts/cmake-build.sh "$build" -j "$(nproc)" --target "${targets[@]}"
echo "== fuzzing build: $((SECONDS - start)) s" >&2

cores=$(nproc)
jobs=$(( cores > 1 ? cores / 2 : 1 ))
if [ -n "${ZR_FUZZ_SECONDS:-}" ]; then
  seconds="$ZR_FUZZ_SECONDS"
else
  # Targets run jobs at a time: rounds of them fill the budget.
  rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  budget=${ZR_FUZZ_BUDGET:-$(( 180 * (cores < 8 ? cores : 8) / 8 ))}
  seconds=$(( budget / rounds ))
  seconds=$(( seconds < 5 ? 5 : seconds > 30 ? 30 : seconds ))
fi
echo "fuzzing ${#targets[@]} targets, $jobs at a time, ${seconds} s each"

work="$build/run"
rm -rf "$work"
mkdir -p "$work/artifacts"
# One small generated folder gives every target real recorder files to start from.
sample="$(python3 "$top/tools/zrsample.py" --out "$work/sample" --cameras 2 --minutes 2 --size 64x36 --fps 5 | tail -n 1)"

for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$top/fuzz/regressions/$name" ]; then
    find "$top/fuzz/regressions/$name" -type f -exec cp -t "$corpus" {} +
  fi
  seeds="$build/fuzz/$name.seeds"
  [ -f "$seeds" ] || continue
  plain=0
  while IFS= read -r glob; do
    if [ "$glob" = plain ]; then plain=1; continue; fi
    [ -n "$glob" ] || continue
    find "$sample" -type f -name "$glob" | sort | head -n 40 | while IFS= read -r f; do
      out="$corpus/$(printf '%s' "$f" | sha1sum | cut -c1-16)"
      if [ "$plain" = 1 ]; then
        # A file that does not decipher is in an old scrambled form: kept as it stands.
        python3 "$top/scripts/sanitizers/decipher.py" "$f" > "$out" 2>/dev/null || head -c 65536 "$f" > "$out"
      else
        head -c 65536 "$f" > "$out"
      fi
    done
  done < "$seeds"
done

run_one() {
  local target="$1" name="${1#fuzz_}"
  local log="$work/$name.log"
  if "$build/fuzz/$target" -seed="${ZR_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" "$work/corpus/$name" >"$log" 2>&1; then
    echo "$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "$name: FAILED"
    tail -n 60 "$log"
    return 1
  fi
}
export -f run_one
export build work seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
