#!/usr/bin/env bash
# Memory of the import against the photo count: the peak resident size of `fotheron --import`
# on folders of 200 and 2,000 photos (640 x 480), each into a fresh database. Flat means the
# larger import's peak is close to the smaller one's, not ten times it.
#   bash bench/app/import-memory.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(readlink -f "${1:-${BUILD_DIR:-build}}")
BIN="$BUILD_DIR/bin/fotheron"
[ -x "$BIN" ] || { echo "build the program first ($BIN missing)"; exit 1; }
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "Pillow missing: run scripts/install-bench-deps.sh"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export ORIN_REGISTRY="$WORK/registry"
"$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborincore.so" >/dev/null
[ -f "$BUILD_DIR/lib/liborindict.so" ] && "$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborindict.so" >/dev/null
export QT_QPA_PLATFORM=offscreen

/usr/bin/python3 - "$WORK/src" <<'PY'
import sys, os
from PIL import Image
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for i in range(20):
    Image.effect_noise((640, 480), 40 + i).convert("RGB").save(f"{out}/{i}.jpg", quality=85)
PY

for n in 200 2000; do
  roll="$WORK/roll$n"
  mkdir -p "$roll"
  for i in $(seq 0 $((n - 1))); do ln "$WORK/src/$((i % 20)).jpg" "$roll/IMG_$(printf %05d "$i").jpg"; done
  out=$(/usr/bin/time -f "peak_kb=%M" "$BIN" --database "$WORK/db$n.mdb" --import "$roll" --quit-after-import 2>&1 | grep -E "import_ms|peak_kb" | tr '\n' ' ')
  echo "photos=$n $out"
done
