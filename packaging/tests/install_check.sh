#!/usr/bin/env bash
# The libraries as a developer gets them, from a finished build:
#   install_check.sh install BUILD_DIR [EXTRA_CXXFLAGS]   cmake --install to a scratch prefix
#   install_check.sh deb BUILD_DIR [EXTRA_CXXFLAGS]       cpack -G DEB, unpacked with dpkg -x
# then the consumer programs (consumer_check.sh) against what came out. Everything is written
# below BUILD_DIR/packaging-check.
set -euo pipefail
MODE=$1
BUILD=$(readlink -f "$2")
EXTRA=${3:-}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$BUILD/packaging-check/$MODE
rm -rf "$WORK"
mkdir -p "$WORK"

case $MODE in
  install)
    cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log"
    PREFIX=$WORK/prefix
    # Versioned libraries with their SONAME, found relative to themselves.
    lib=$(dirname "$(find "$PREFIX" -name 'liborinauto.so.*' | head -n 1)")
    for l in orinauto oringdi orincore orindict orinpeer; do
      real=$(find "$lib" -maxdepth 1 -type f -name "lib$l.so.*" | head -n 1)
      soname=$(objdump -p "$real" | awk '/SONAME/ {print $2}')
      [[ $soname == lib$l.so.[0-9]* ]] && [ -L "$lib/$soname" ] ||
        { echo "install_check: lib$l has SONAME '$soname'" >&2; exit 1; }
      runpath=$(objdump -p "$real" | awk '/RUNPATH|RPATH/ {print $2}')
      [ "$runpath" = '$ORIGIN' ] || { echo "install_check: lib$l has run path '$runpath'" >&2; exit 1; }
    done
    ;;
  deb)
    (cd "$BUILD" && cpack -G DEB -B "$WORK/debs" >"$WORK/cpack.log") || { cat "$WORK/cpack.log"; exit 1; }
    for deb in "$WORK"/debs/*.deb; do
      echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Package) depends on $(dpkg-deb -f "$deb" Depends)"
      dpkg -x "$deb" "$WORK/root"
    done
    for pkg in liborin0 liborin-dev; do
      ls "$WORK"/debs/${pkg}_*.deb >/dev/null || { echo "install_check: no $pkg package" >&2; exit 1; }
    done
    if grep -q '^ORIN_BUILD_APP:BOOL=ON' "$BUILD/CMakeCache.txt"; then
      ls "$WORK"/debs/fotheron_*.deb >/dev/null || { echo "install_check: no fotheron package" >&2; exit 1; }
      # The program finds every library it needs in the unpacked tree or the system.
      if ldd "$WORK/root/usr/bin/fotheron" | grep 'not found'; then
        echo "install_check: fotheron from the package misses libraries" >&2
        exit 1
      fi
    fi
    PREFIX=$WORK/root/usr
    ;;
  *)
    echo "usage: install_check.sh install|deb BUILD_DIR [EXTRA_CXXFLAGS]" >&2
    exit 2
    ;;
esac
bash "$HERE/consumer_check.sh" "$PREFIX" "$WORK/consumer" "$EXTRA"
