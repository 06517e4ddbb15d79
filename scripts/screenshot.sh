#!/usr/bin/env bash
# Starts Fotheron under Xvfb on a small generated collection and saves a picture of the window
# (an album open, the shoebox view open, slide shows running) to docs/screenshot.png.
#   bash scripts/screenshot.sh [OUTPUT.png]
# Uses the build in ${BUILD_DIR:-build}, building it first if the program is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-docs/screenshot.png}
case "$OUT" in /*) ;; *) OUT="$ROOT/$OUT" ;; esac
[ -x "$BUILD_DIR/bin/fotheron" ] || bash scripts/build.sh
BUILD_DIR=$(readlink -f "$BUILD_DIR")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
/usr/bin/python3 bench/app/make_collection.py "$WORK" --photos 60 --albums 4 --packages 2 --full-photos >/dev/null

# A registry of our own, so the slide shows get their dictionaries without touching the user's.
export ORIN_REGISTRY="$WORK/registry"
if [ -x "$BUILD_DIR/bin/orin-regsvr" ] && [ -f "$BUILD_DIR/lib/liborindict.so" ]; then
  "$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborindict.so" >/dev/null
fi

mkdir -p "$(dirname "$OUT")"
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD_DIR/bin/fotheron" --database "$WORK/Fotheron.mdb" --open-album 1 --open-shoebox --screenshot "$OUT"
echo "$OUT"
