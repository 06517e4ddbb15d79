#!/bin/bash
# The cost of a hostile party at a host's port, every part of attack_bench in turn, on loopback.
#   bash bench/peer/attack.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
B="$BUILD/bin/attack_bench"
ulimit -n 4096 2>/dev/null || true
"$B" memory 64
"$B" trickle 300 12
"$B" backlog 16 key
"$B" backlog 16 nokey
"$B" guesses 2
