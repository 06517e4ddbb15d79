#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, registers the component servers and starts Fotheron.
# Arguments are passed to the program (for example --database FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
bash scripts/register.sh "$BUILD_DIR"
if [ -x "$BUILD_DIR/bin/fotheron" ]; then
  exec "$BUILD_DIR/bin/fotheron" "$@"
else
  echo "The component servers are built and registered; the Fotheron program is not there yet."
fi
