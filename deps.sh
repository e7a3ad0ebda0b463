#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those missing.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libyaml-dev
  libfmt-dev libicu-dev uuid-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  ripgrep fd-find findutils coreutils tmux nodejs
  clang-format-14
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
