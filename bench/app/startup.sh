#!/usr/bin/env bash
# Start-up of Fotheron on collections of 2,000 and 20,000 placed photos: the time from start to
# the window shown and idle, and whether any thumbnail file is opened on the way.
#   bash bench/app/startup.sh [BUILD_DIR]
# Goal: the larger takes no more than 12 times the smaller; no thumbnail is read at start-up.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(readlink -f "${1:-${BUILD_DIR:-build}}")
BIN="$BUILD_DIR/bin/fotheron"
[ -x "$BIN" ] || { echo "build the program first ($BIN missing)"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export ORIN_REGISTRY="$WORK/registry"
if [ -x "$BUILD_DIR/bin/orin-regsvr" ] && [ -f "$BUILD_DIR/lib/liborindict.so" ]; then
  "$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborindict.so" >/dev/null
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
RUNS=${RUNS:-3}

declare -A BEST
for photos in 2000 20000; do
  dir="$WORK/c$photos"
  # 200 photos an album: the shelf grows with the collection, as a real one would.
  /usr/bin/python3 bench/app/make_collection.py "$dir" --photos "$photos" --albums $((photos / 200)) \
    --packages 4 --package-photos 50 >/dev/null
  best=""
  for run in $(seq "$RUNS"); do
    start=$(date +%s%N)
    out=$("$BIN" --database "$dir/Fotheron.mdb" --benchmark-startup 2>/dev/null)
    wall=$(( ($(date +%s%N) - start) / 1000000 ))
    inner=$(sed -n 's/.*startup_ms=\([0-9]*\).*/\1/p' <<<"$out")
    echo "photos=$photos run=$run wall_ms=$wall $out"
    if [ -z "$best" ] || [ "$wall" -lt "$best" ]; then best=$wall; fi
  done
  BEST[$photos]=$best
  if command -v strace >/dev/null; then
    strace -f -e trace=openat -o "$WORK/trace" "$BIN" --database "$dir/Fotheron.mdb" --benchmark-startup >/dev/null 2>&1 || true
    echo "photos=$photos thumbnail files opened at start-up: $(grep -c '_small\.jpg' "$WORK/trace" || true)"
  fi
done
/usr/bin/python3 - "${BEST[2000]}" "${BEST[20000]}" <<'PY'
import sys
small, large = int(sys.argv[1]), int(sys.argv[2])
ratio = large / max(small, 1)
print(f"best wall time: 2,000 photos {small} ms, 20,000 photos {large} ms, ratio {ratio:.2f} (goal <= 12)")
PY
