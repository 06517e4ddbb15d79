#!/usr/bin/env bash
# Registers the component servers of a build into the per-user class registry.
set -euo pipefail
BUILD_DIR=${1:-build}
for m in "$BUILD_DIR"/lib/liborincore.so "$BUILD_DIR"/lib/liborindict.so "$BUILD_DIR"/lib/liborinpeer.so; do
  if [ -f "$m" ]; then "$BUILD_DIR"/bin/orin-regsvr "$(readlink -f "$m")"; fi
done
