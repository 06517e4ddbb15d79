#!/usr/bin/env bash
# The peers the benchmarks compare against (not needed to build or test). Run as root.
set -euo pipefail
bash "$(dirname "$0")/install-deps.sh"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends libjpeg-turbo-progs libvips-tools imagemagick python3-pil strace redis-server redis-tools
