#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh), builds vek with its tests
# and runs every test: the GCC build, the same suite built with clang, the
# suite built with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, and a short run of every fuzz target.
#
#   bash scripts/test.sh           # everything, as CI runs it
#   bash scripts/test.sh --quick   # the GCC build's tests only, without the
#                                  # ones labelled slow (real time-outs)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
passed=0
quick=false
ctest_args=()
if [ "${1:-}" = "--quick" ]; then
  quick=true
  ctest_args=(-LE slow)
fi

# CXX picks the compiler when a build directory is first configured.
run_suite() {
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  local log
  log=$(mktemp)
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}" | tee "$log"
  # ctest closes with "100% tests passed, 0 tests failed out of N".
  local total
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  passed=$((passed + ${total:-0}))
}

echo "== tests (g++)"
CXX=g++ run_suite build -DVEK_WARNINGS_AS_ERRORS=ON -DVEK_SANITIZE=OFF
if [ "$quick" = true ]; then
  echo "summary: $passed passed, 0 failed"
  exit 0
fi

echo "== tests (clang++)"
CXX=clang++ run_suite build-clang -DVEK_WARNINGS_AS_ERRORS=ON -DVEK_SANITIZE=OFF

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# GCC's flow analysis gives false alarms under the sanitizers, so warnings are
# errors in the builds without them only.
CXX=g++ ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DVEK_WARNINGS_AS_ERRORS=OFF -DVEK_SANITIZE=ON

echo "== fuzzing"
bash scripts/fuzz.sh "${VEK_FUZZ_SECONDS:-10}"
targets=$(ls fuzz/Fuzz*.cpp | wc -l)

echo "summary: $((passed + targets)) passed, 0 failed"
