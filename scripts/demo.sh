#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds vek, and shows it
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
. scripts/standin.sh
url=$(standin_url "$log")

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
