#!/bin/bash
# liborincore beside its peers, side by side in one run, on the benchmark photographs.
#   DATA=/tmp/photos bash bench/imaging/compare.sh [BUILD_DIR]
# Needs the photographs (DATA=/tmp/photos bash ../shared/bench/make-photos.sh), a build with
# imaging_bench (an optimised build: -DCMAKE_BUILD_TYPE=Release or RelWithDebInfo), tjbench,
# vipsthumbnail, ImageMagick and Pillow (/usr/bin/python3): scripts/install-bench-deps.sh installs
# them. Everything runs on one core.
set -euo pipefail
DATA=${DATA:-/tmp/photos}
BUILD=${1:-build-imaging}
BENCH="$BUILD/bin/imaging_bench"
CORE="taskset -c 0"
SECS=${SECS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORIN_REGISTRY="$work/registry"
"$BENCH" register "$(realpath "$BUILD/lib/liborincore.so")"

mapfile -t PHOTOS < <(ls "$DATA"/cam12/*.jpg)
ONE=${ONE:-${PHOTOS[0]}}
echo "# photos: ${#PHOTOS[@]} from $DATA/cam12; single-image tests on $(basename "$ONE")"

# --- JPEG decompression and compression, megapixels per second -----------------------------
tj_decode=$($CORE tjbench "$ONE" -benchtime "$SECS" -warmup 1 -nowrite 2>&1 | awk '/Decompress/{d=1} d&&/Throughput/{print $2; exit}')
orin_decode=$($CORE "$BENCH" decode "$ONE" "$SECS" | awk '{print $2}')
/usr/bin/convert "$ONE" "$work/one.ppm"
tj_encode=$($CORE tjbench "$work/one.ppm" 90 -subsamp 420 -componly -benchtime "$SECS" -warmup 1 -nowrite 2>&1 |
  awk '/Compress/{c=1} c&&/Throughput/{print $2; exit}')
orin_encode=$($CORE "$BENCH" encode "$ONE" 90 "$SECS" | awk '{print $2}')

# --- ScaleTo from 12 megapixels to a longer side of 100 ------------------------------------
orin_scale=$($CORE "$BENCH" scale "$SECS" "${PHOTOS[@]:0:6}" | awk '{print $2}')
pil_scale=$($CORE /usr/bin/python3 - "${PHOTOS[@]:0:6}" <<'PY'
import sys, time
from PIL import Image
ims = []
for f in sys.argv[1:]:
    im = Image.open(f); im.load(); ims.append(im)
n, t = 0, 0.0
while t < 3 or n < len(ims):
    im = ims[n % len(ims)]
    w, h = im.size
    size = (100, max(1, h * 100 // w)) if w >= h else (max(1, w * 100 // h), 100)
    s = time.perf_counter(); im.resize(size, Image.BOX); t += time.perf_counter() - s; n += 1
print("%.1f" % (1000 * t / n))
PY
)
for f in "${PHOTOS[@]:0:6}"; do vips copy "$f" "$work/$(basename "$f" .jpg).v"; done
vips_scale=$( { s=$(date +%s.%N); for f in "$work"/*.v; do $CORE vips thumbnail_image "$f" "$work/t.v" 100; done
  e=$(date +%s.%N); echo "$s $e"; } | awk '{printf "%.1f", 1000 * ($2 - $1) / 6}')
vips_start=$( { s=$(date +%s.%N); for i in 1 2 3 4 5 6; do $CORE vips --version >/dev/null; done
  e=$(date +%s.%N); echo "$s $e"; } | awk '{printf "%.1f", 1000 * ($2 - $1) / 6}')

# --- the album program's thumbnail path, photos per second --------------------------------
mkdir -p "$work/orin" "$work/vips" "$work/im" "$work/pil"
orin_thumbs=$($CORE "$BENCH" thumbs "$work/orin" "${PHOTOS[@]}" | awk '{print $2}')
rate() { awk -v n="${#PHOTOS[@]}" -v s="$1" -v e="$2" 'BEGIN{printf "%.2f", n / (e - s)}'; }
s=$(date +%s.%N); $CORE vipsthumbnail --size 100 -o "$work/vips/%s_small.jpg[Q=92,optimize_coding]" "${PHOTOS[@]}"
vips_thumbs=$(rate "$s" "$(date +%s.%N)")
s=$(date +%s.%N); $CORE mogrify -path "$work/im" -thumbnail 100x100 -quality 92 "${PHOTOS[@]}"
im_thumbs=$(rate "$s" "$(date +%s.%N)")
s=$(date +%s.%N); $CORE /usr/bin/python3 - "$work/pil" "${PHOTOS[@]}" <<'PY'
import sys, os
from PIL import Image
out = sys.argv[1]
for f in sys.argv[2:]:
    im = Image.open(f); im.draft("RGB", (100, 100)); im.thumbnail((100, 100), Image.BOX)
    im.save(os.path.join(out, os.path.basename(f)[:-4] + "_small.jpg"), quality=92, optimize=True)
PY
pil_thumbs=$(rate "$s" "$(date +%s.%N)")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }
cat <<TABLE

| measure (one core) | liborincore | peer | peer's figure | ratio |
|---|---|---|---|---|
| JPEG decompress, Mpixels/s | $orin_decode | tjbench | $tj_decode | $(ratio "$orin_decode" "$tj_decode") |
| JPEG compress q90 4:2:0, Mpixels/s | $orin_encode | tjbench | $tj_encode | $(ratio "$orin_encode" "$tj_encode") |
| ScaleTo 12 MP to 100 px, ms per photo | $orin_scale | Pillow resize BOX | $pil_scale | |
| | | vips thumbnail_image (incl. ${vips_start} ms start) | $vips_scale | |
| thumbnail path, photos/s | $orin_thumbs | vipsthumbnail | $vips_thumbs | $(ratio "$orin_thumbs" "$vips_thumbs") |
| | | ImageMagick mogrify -thumbnail | $im_thumbs | $(ratio "$orin_thumbs" "$im_thumbs") |
| | | Pillow draft + BOX | $pil_thumbs | $(ratio "$orin_thumbs" "$pil_thumbs") |
TABLE
