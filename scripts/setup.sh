#!/usr/bin/env bash
# Installs the Debian packages that building and testing vek need. Safe to run
# again: apt-get skips what is already there. Needs root (or sudo).
set -euo pipefail

packages=(
  g++ cmake make pkg-config git ca-certificates openssl
  libcurl4-openssl-dev nlohmann-json3-dev libgtest-dev libcpp-httplib-dev
  clang libclang-rt-14-dev locales
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
else
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A locale that writes numbers with a decimal comma, so the tests can show
# that output does not depend on the user's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
