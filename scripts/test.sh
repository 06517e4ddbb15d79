#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and runs every test.
# SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan; CI
# (CI=true) does so by default, since the sanitized run checks everything the plain one does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ "${CI:-}" = true ]; then SANITIZE=${SANITIZE:-1}; fi
if [ "${SANITIZE:-0}" = 1 ]; then
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  bash scripts/build.sh -DORIN_SANITIZE=ON
else
  export BUILD_DIR=${BUILD_DIR:-build}
  bash scripts/build.sh
fi
export QT_QPA_PLATFORM=offscreen
# A crashing Qt test would otherwise wait on a debugger to print its stack.
export QTEST_DISABLE_STACK_DUMP=1
cd "$BUILD_DIR"
ctest --output-on-failure -j "${JOBS:-$(nproc)}"
