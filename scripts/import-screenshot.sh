#!/usr/bin/env bash
# A picture of Fotheron importing a roll of film, for the README: under Xvfb, `fotheron --import`
# on a folder of benchmark photos, taken while the import runs (the progress bar "n of N" in the
# status bar, the new package's slide show already showing its first thumbnails).
#   bash scripts/import-screenshot.sh [OUTPUT.png]     PHOTOS=/work/photos (make-photos.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(readlink -f "${BUILD_DIR:-build}")
OUT=${1:-docs/import.png}
case "$OUT" in /*) ;; *) OUT="$ROOT/$OUT" ;; esac
PHOTOS=${PHOTOS:-/work/photos}
[ -x "$BUILD_DIR/bin/fotheron" ] || { echo "build the program first"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export ORIN_REGISTRY="$WORK/registry"
"$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborincore.so" >/dev/null
"$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborindict.so" >/dev/null
# A long roll: the photos ten times over, so the import is still running when the picture is taken.
mkdir -p "$WORK/Holiday"
for i in $(seq 0 9); do
  for f in "$PHOTOS"/cam12/*.jpg; do ln -s "$f" "$WORK/Holiday/$i-$(basename "$f")"; done
done
mkdir -p "$(dirname "$OUT")"
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD_DIR/bin/fotheron" --database "$WORK/Fotheron.mdb" --import "$WORK/Holiday" --screenshot "$OUT"
echo "$OUT"
