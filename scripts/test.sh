#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and runs every test.
# SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan; CI
# (CI=true) does so by default, since the sanitized run checks everything the plain one does.
# TSAN=1 builds with ThreadSanitizer into build-tsan and runs the threaded tests (peer,
# dispatcher, shared dictionary). THREAD_SAFETY=1 builds with clang's -Wthread-safety into
# build-tsa (the build failing is the finding) and runs the same tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ "${CI:-}" = true ]; then SANITIZE=${SANITIZE:-1}; fi
# Tests that run threads against each other: what the thread checks are for.
THREADED='^(SessionFixture|Peer|RegisteredPeer|HostileMember|KeyedSession|SessionKey|DispatcherFixture|EventDispatcher|SharedDict|ShDict|shdict_)'
FILTER=()
# Only the libraries: the album program and the benchmarks add nothing to the thread checks.
LIBS_ONLY=(-DORIN_BUILD_APP=OFF -DORIN_BUILD_BENCH=OFF)
if [ "${TSAN:-0}" = 1 ]; then
  export BUILD_DIR=${BUILD_DIR:-build-tsan}
  bash scripts/build.sh -DORIN_TSAN=ON "${LIBS_ONLY[@]}"
  FILTER=(-R "$THREADED")
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
elif [ "${THREAD_SAFETY:-0}" = 1 ]; then
  export BUILD_DIR=${BUILD_DIR:-build-tsa}
  CC=clang CXX=clang++ bash scripts/build.sh -DORIN_THREAD_SAFETY=ON "${LIBS_ONLY[@]}"
  FILTER=(-R "$THREADED")
elif [ "${SANITIZE:-0}" = 1 ]; then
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
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "${FILTER[@]}"
