#!/usr/bin/env bash
# Reliability of the import under kill -9: a folder of 200 photos is imported KILLS times (50 by
# default) into one database, each import killed with SIGKILL at a random moment. After each:
#   - the database passes "pragma integrity_check";
#   - every ShoeboxPhotos row is whole (path, thumbnail path, captions, date, wear, and a package
#     row for its index);
#   - the next start-up shows every package of the database;
#   - every thumbnail file in the folder decodes completely (none is half written).
# Then one import runs to its end: every photo gets its thumbnail and no temporary file is left.
#   bash bench/app/import-kill.sh [BUILD_DIR]       KILLS=50 PHOTOS=200
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(readlink -f "${1:-${BUILD_DIR:-build}}")
BIN="$BUILD_DIR/bin/fotheron"
KILLS=${KILLS:-50}
COUNT=${PHOTOS:-200}
[ -x "$BIN" ] || { echo "build the program first ($BIN missing)"; exit 1; }
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "Pillow missing: run scripts/install-bench-deps.sh"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export ORIN_REGISTRY="$WORK/registry"
"$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborincore.so" >/dev/null
[ -f "$BUILD_DIR/lib/liborindict.so" ] && "$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborindict.so" >/dev/null
export QT_QPA_PLATFORM=offscreen
ROLL="$WORK/roll"
DB="$WORK/Fotheron.mdb"

# 200 camera-sized photos (1600 x 1200, with detail so they take a camera photo's time).
/usr/bin/python3 - "$ROLL" "$COUNT" <<'PY'
import sys, os, random
from PIL import Image, ImageDraw
out, n = sys.argv[1], int(sys.argv[2])
os.makedirs(out, exist_ok=True)
rnd = random.Random(7)
base = Image.effect_noise((1600, 1200), 60).convert("RGB")
for i in range(n):
    im = base.copy()
    d = ImageDraw.Draw(im)
    for _ in range(30):
        x, y = rnd.randrange(1600), rnd.randrange(1200)
        d.ellipse((x, y, x + rnd.randrange(40, 400), y + rnd.randrange(40, 300)),
                  fill=(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    im.save(f"{out}/IMG_{i:04d}.jpg", quality=90)
PY

# How long a whole import takes here: the kills fall anywhere in it.
s=$(date +%s%N)
"$BIN" --database "$WORK/timing.mdb" --import "$ROLL" --quit-after-import >/dev/null 2>&1
FULL_MS=$(( ($(date +%s%N) - s) / 1000000 ))
rm -rf "$ROLL/thumbnails" "$WORK/timing.mdb"
echo "a whole import of $COUNT photos takes $FULL_MS ms; killing at random moments up to that"

check() {
  /usr/bin/python3 - "$DB" "$ROLL" <<'PY'
import sys, os, sqlite3
from PIL import Image
db, roll = sys.argv[1], sys.argv[2]
c = sqlite3.connect(db)
assert c.execute("pragma integrity_check").fetchone()[0] == "ok", "integrity_check failed"
packages = {r[0] for r in c.execute('select "Index" from Packages')}
rows = c.execute('select "Index", Path, albumCaption, Caption, "Date", Wear, ThumbnailPath from ShoeboxPhotos').fetchall()
for idx, path, acap, cap, date, wear, thumb in rows:
    assert idx in packages, f"row of missing package {idx}"
    assert path and os.path.exists(path), f"bad path {path!r}"
    assert acap and cap and date and wear == 0, f"incomplete row {path}"
    assert thumb == os.path.join(roll, "thumbnails", os.path.basename(path)[:-4] + "_small.jpg"), thumb
thumbs = 0
tdir = os.path.join(roll, "thumbnails")
temporaries = 0
if os.path.isdir(tdir):
    for name in os.listdir(tdir):
        if name.startswith("."):
            temporaries += 1
            continue
        im = Image.open(os.path.join(tdir, name))
        im.load()  # raises on a truncated file
        assert max(im.size) == 100, f"{name}: {im.size}"
        thumbs += 1
print(len(packages), len(rows), thumbs, temporaries)
PY
}

KILLED=0; OK=0; ROWS=0; THUMBS=0; TEMPS=0
for k in $(seq "$KILLS"); do
  delay=$(( RANDOM % (FULL_MS + 1) ))
  "$BIN" --database "$DB" --import "$ROLL" >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v d="$delay" 'BEGIN{printf "%.3f", d / 1000}')"
  kill -9 "$pid" 2>/dev/null && KILLED=$((KILLED + 1))
  wait "$pid" 2>/dev/null || true
  read -r packages rows thumbs temps < <(check)
  shown=$("$BIN" --database "$DB" --benchmark-startup 2>/dev/null | sed -n 's/.*packages=\([0-9]*\).*/\1/p')
  [ "$shown" = "$packages" ] || { echo "kill $k: start-up shows $shown packages of $packages"; exit 1; }
  OK=$((OK + 1)); ROWS=$rows; THUMBS=$thumbs; TEMPS=$((TEMPS + temps))
  echo "kill $k at ${delay} ms: packages=$packages rows=$rows thumbnails=$thumbs temporaries=$temps: ok"
done

# One import to its end, after all that.
out=$("$BIN" --database "$DB" --import "$ROLL" --quit-after-import 2>&1)
read -r packages rows thumbs temps < <(check)
[ "$thumbs" = "$COUNT" ] && [ "$temps" = 0 ] || { echo "final import: $thumbs thumbnails, $temps temporaries"; exit 1; }
echo
echo "kill -9 during an import of $COUNT photos: $KILLED kills landed of $KILLS runs; $OK of $KILLS checks passed"
echo "(integrity_check, whole rows, start-up shows all packages, no half-written thumbnail)."
echo "At the end: $packages packages, $rows rows, $thumbs thumbnails whole, temporaries seen after kills: $TEMPS,"
echo "left after a complete import: $temps. Final import: $out"
