#!/usr/bin/env bash
# Starts Fotheron under Xvfb on a small generated collection and saves pictures of the window:
# an album open with its page scroll bar and the shoebox view open, slide shows running, at the
# room's own size (docs/screenshot.png), and the same room maximized on a 1920x1080 screen
# (docs/screenshot-maximized.png).
#   bash scripts/screenshot.sh [OUTPUT.png [MAXIMIZED.png]]
# Uses the build in ${BUILD_DIR:-build}, building it first if the program is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-docs/screenshot.png}
MAX=${2:-docs/screenshot-maximized.png}
case "$OUT" in /*) ;; *) OUT="$ROOT/$OUT" ;; esac
case "$MAX" in /*) ;; *) MAX="$ROOT/$MAX" ;; esac
[ -x "$BUILD_DIR/bin/fotheron" ] || bash scripts/build.sh
BUILD_DIR=$(readlink -f "$BUILD_DIR")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
/usr/bin/python3 bench/app/make_collection.py "$WORK" --photos 60 --albums 4 --packages 2 --full-photos >/dev/null

# A registry of our own, so the slide shows get their dictionaries without touching the user's
# (the program registers the servers beside it there on its first start).
export ORIN_REGISTRY="$WORK/registry"

mkdir -p "$(dirname "$OUT")" "$(dirname "$MAX")"
xvfb-run -a -s "-screen 0 1280x900x24" \
  "$BUILD_DIR/bin/fotheron" --database "$WORK/Fotheron.mdb" --open-album 1 --open-shoebox --screenshot "$OUT"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$BUILD_DIR/bin/fotheron" --database "$WORK/Fotheron.mdb" --open-album 1 --open-shoebox --maximized \
  --screenshot "$MAX"
echo "$OUT"
echo "$MAX"
