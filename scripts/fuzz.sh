#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a given number of seconds,
# starting from its seed corpus in fuzz/corpus/<target>. Any crash or failed
# property stops the script with the input that caused it.
#
#   bash scripts/fuzz.sh          # 10 seconds per target
#   bash scripts/fuzz.sh 600      # ten minutes per target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
build=${FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEK_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# New inputs found go to a scratch directory, so the committed corpus stays
# the small set of seeds.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for source in fuzz/Fuzz*.cpp; do
  target=$(basename "$source" .cpp)
  mkdir -p "$work/$target"
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/$target-" \
      "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    echo "fuzz: $target FAILED; its input is in $build/$target-*" >&2
    tail -n 40 "$work/$target.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$work/$target.log" || true
  fi
done
if [ "$status" -eq 0 ]; then echo "fuzz: all targets ran clean"; fi
exit "$status"
