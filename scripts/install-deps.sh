#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run. Run as root.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config ninja-build git clang
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libjpeg62-turbo-dev libpcre2-dev libicu-dev libgsf-1-dev libasio-dev
  xvfb xauth fonts-dejavu-core
  python3 python3-pil python3-olefile
  libexif-dev pybind11-dev python3-dev python3-pytest
  libsodium-dev libxxhash-dev
  python3-venv python3-setuptools python3-pip python3-wheel dpkg-dev binutils
)
missing=()
for p in "${PKGS[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
