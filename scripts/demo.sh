#!/usr/bin/env bash
# Sets everything up on a fresh Debian/Ubuntu machine, builds vek, and shows it
# at work against the local stand-in service: an inform, a status of the
# request it created, and a doctor run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vek vek-standin
cmake --install build --prefix out >/dev/null

log=$(mktemp)
build/tests/vek-standin --port 0 --token vek_live_demo5d2c41a9e07b >"$log" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 50); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$log" | head -n 1 || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "demo: the stand-in service did not start" >&2; cat "$log" >&2; exit 1; }

export VEK_API_URL="$url" VEK_ACCESS_TOKEN=vek_live_demo5d2c41a9e07b
run() { printf '\n$ %s\n' "$*"; "$@" || true; }

run out/bin/vek --version
printf '\n$ out/bin/vek inform "The nightly build is green."\n'
answer=$(out/bin/vek inform "The nightly build is green.")
printf '%s\n' "$answer"
# The second line ends with the command that follows the request.
id=${answer##* }
run out/bin/vek status "$id"
run out/bin/vek doctor
