#!/usr/bin/env bash
# A full disk during an import: the thumbnails folder is a 24 KiB tmpfs, so the first few
# thumbnails fit and the rest meet "No space left on device". The import must end normally,
# report the failures (gathered, on standard error under offscreen), keep every row and leave a
# sound database and no temporary file. Needs root (mount).
#   bash bench/app/import-full-disk.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(readlink -f "${1:-${BUILD_DIR:-build}}")
BIN="$BUILD_DIR/bin/fotheron"
[ -x "$BIN" ] || { echo "build the program first ($BIN missing)"; exit 1; }
WORK=$(mktemp -d)
cleanup() { umount "$WORK/roll/thumbnails" 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
export ORIN_REGISTRY="$WORK/registry"
"$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborincore.so" >/dev/null
export QT_QPA_PLATFORM=offscreen
/usr/bin/python3 - "$WORK/roll" <<'PY'
import sys, os
from PIL import Image
os.makedirs(sys.argv[1])
for i in range(30):
    Image.effect_noise((800, 600), 50 + i).convert("RGB").save(f"{sys.argv[1]}/IMG_{i:02d}.jpg", quality=90)
PY
mkdir "$WORK/roll/thumbnails"
mount -t tmpfs -o size=24k tmpfs "$WORK/roll/thumbnails" || { echo "cannot mount a tmpfs here (needs root)"; exit 1; }
set +e
out=$("$BIN" --database "$WORK/db.mdb" --import "$WORK/roll" --quit-after-import 2>"$WORK/err")
rc=$?
set -e
echo "exit status $rc; $out"
grep -c "No space left on device" "$WORK/err" | sed 's/^/texts naming the full disk: /'
head -3 "$WORK/err" | sed 's/^/  /'
/usr/bin/python3 - "$WORK/db.mdb" "$WORK/roll/thumbnails" <<'PY'
import sys, os, sqlite3
c = sqlite3.connect(sys.argv[1])
ok = c.execute("pragma integrity_check").fetchone()[0]
rows = c.execute("select count(*) from ShoeboxPhotos").fetchone()[0]
names = os.listdir(sys.argv[2])
temps = [n for n in names if n.startswith(".")]
print(f"integrity_check: {ok}; rows kept: {rows} of 30; thumbnails written: {len(names) - len(temps)}; temporaries left: {len(temps)}")
assert ok == "ok" and rows == 30 and not temps
PY
[ "$rc" = 0 ] && grep -q "failures=[1-9]" <<<"$out"
echo "full disk: reported, rows kept, no crash"
