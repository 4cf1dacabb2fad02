#!/usr/bin/env bash
# Installs the Debian packages that building and testing vek need. Safe to run
# again: apt-get skips what is already there. Needs root (or sudo).
set -euo pipefail

packages=(
  g++ cmake make pkg-config git ca-certificates openssl
  libcurl4-openssl-dev nlohmann-json3-dev libgtest-dev libcpp-httplib-dev
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
