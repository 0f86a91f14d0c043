#!/usr/bin/env bash
# Installs the Debian packages that building and testing Varok need (clang
# and its runtime for the libFuzzer targets, clang-format 14 for the format
# check, lintian for the package, systemd's tools for its units), skipping
# those already present. Needs root (or sudo) only when something is
# missing. With --bench, also the peers the benchmarks in bench/ compare
# with.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev
          libtelnet-dev libzip-dev libarchive-dev libinih-dev libmicrohttpd-dev zlib1g-dev libqrencode-dev
          libvterm-dev lrzsz tmux socat curl zbar-tools chromium
          inetutils-telnet unzip zip 7zip zstd arj python3 man-db clang libclang-rt-14-dev
          clang-format-14 lintian systemd)
if [ "${1:-}" = "--bench" ]; then
  packages+=(mc less libarchive-tools)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
