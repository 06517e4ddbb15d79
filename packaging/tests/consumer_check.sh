#!/usr/bin/env bash
# Builds a program against an installed tree twice, with find_package(Orin) and with pkg-config,
# and runs each with a registry of its own that nobody has filled: no LD_LIBRARY_PATH, no
# orin-regsvr. The runtime registers the installed servers by itself.
#   consumer_check.sh PREFIX WORKDIR [EXTRA_CXXFLAGS]
set -euo pipefail
PREFIX=$(readlink -f "$1")
WORK=$2
EXTRA=${3:-}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$WORK"
WORK=$(readlink -f "$WORK")
unset LD_LIBRARY_PATH PKG_CONFIG_PATH

pcdir=$(dirname "$(find "$PREFIX" -name orindict.pc -path '*/pkgconfig/*' | head -n 1)")
[ -f "$pcdir/orindict.pc" ] || { echo "consumer_check: no orindict.pc under $PREFIX" >&2; exit 1; }

run() {  # run NAME PROGRAM
  local name=$1 program=$2
  mkdir -p "$WORK/$name-files"
  # A registry that does not exist yet: the runtime must fill it from the installed list.
  local registry="$WORK/$name-registry"
  rm -f "$registry"
  ORIN_REGISTRY="$registry" "$program" "$WORK/$name-files"
  grep -q "$PREFIX/.*liborindict.so" "$registry" ||
    { echo "consumer_check: $name: the registry does not name the installed liborindict" >&2; cat "$registry" >&2; exit 1; }
}

echo "== find_package(Orin)"
cmake -S "$HERE/consumer" -B "$WORK/cmake-build" -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo ${EXTRA:+"-DCMAKE_CXX_FLAGS=$EXTRA"} \
  ${EXTRA:+"-DCMAKE_EXE_LINKER_FLAGS=$EXTRA"} >"$WORK/cmake-configure.log" ||
  { cat "$WORK/cmake-configure.log"; exit 1; }
cmake --build "$WORK/cmake-build"
run cmake "$WORK/cmake-build/consumer"

echo "== pkg-config orindict orincore"
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir orinauto)
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 $EXTRA "$HERE/consumer/consumer.cpp" -o "$WORK/pc-consumer" \
  $(pkg-config --cflags --libs orindict orincore) -Wl,-rpath,"$libdir"
run pkg-config "$WORK/pc-consumer"

# An older language level is refused with a message that says what is needed.
# shellcheck disable=SC2046
if echo '#include "orin/orindict.h"' | c++ -std=c++17 -x c++ -fsyntax-only - $(pkg-config --cflags orindict) \
     >"$WORK/cxx17.log" 2>&1 || ! grep -q 'need C++20' "$WORK/cxx17.log"; then
  echo "consumer_check: compiling with -std=c++17 does not say that C++20 is needed" >&2
  cat "$WORK/cxx17.log" >&2
  exit 1
fi
echo "consumer_check: both programs ran against $PREFIX"
