#!/usr/bin/env bash
# Speed and fidelity of Fotheron's import ("Add to Shoebox") on the benchmark photos, beside
# Pillow (draft + BOX, quality 92, 2 processes) and vipsthumbnail (2 processes), in one run on
# this machine's cores. Ours runs through the program's real import road: `fotheron --import`
# on the offscreen platform, rows included, timed from the program's start until the last
# thumbnail and row are written. Files are read once before each measure (read ahead). Beside
# them, the decoder's limit: libjpeg-turbo alone decoding the same files at an eighth of their
# size on 2 threads (bench/imaging/eighth_decode), every scan read.
#   bash bench/app/import.sh [BUILD_DIR]        PHOTOS=/work/photos  RUNS=3  COPIES=1
# COPIES=n copies each photo n times under new names (COPIES=10: 240 photos per set), for long rolls;
# each copy differs in a few bytes after its picture, as the import skips files it already holds.
# Photos: bash ../shared/bench/make-photos.sh (DATA=... sets where) gives PHOTOS/cam12 and
# PHOTOS/real. Peers: scripts/install-bench-deps.sh.
# Fidelity: every thumbnail of the reduced road against the one of the literal road (the whole
# photo decoded, then ScaleTo): exactly the same size and at least 38 dB PSNR.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(readlink -f "${1:-${BUILD_DIR:-build}}")
BIN="$BUILD_DIR/bin/fotheron"
PHOTOS=${PHOTOS:-/work/photos}
RUNS=${RUNS:-3}
COPIES=${COPIES:-1}
LIMIT_BIN="$BUILD_DIR/bin/eighth_decode"
[ -x "$LIMIT_BIN" ] || { echo "build the benchmarks first ($LIMIT_BIN missing)"; exit 1; }
[ -x "$BIN" ] || { echo "build the program first ($BIN missing)"; exit 1; }
for s in cam12 real; do [ -d "$PHOTOS/$s" ] || { echo "no $PHOTOS/$s: run make-photos.sh"; exit 1; }; done
command -v vipsthumbnail >/dev/null && /usr/bin/python3 -c 'import PIL' 2>/dev/null ||
  { echo "peers missing: run scripts/install-bench-deps.sh"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export ORIN_REGISTRY="$WORK/registry"
"$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborincore.so" >/dev/null
[ -f "$BUILD_DIR/lib/liborindict.so" ] && "$BUILD_DIR/bin/orin-regsvr" "$BUILD_DIR/lib/liborindict.so" >/dev/null
export QT_QPA_PLATFORM=offscreen

now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" -v e="$3" 'BEGIN{printf "%.1f", n / (e - s)}'; }
best() { printf '%s\n' "$@" | sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a / b}'; }

# Our import of folder $1 into a fresh database; prints photos/s from the program's own clock.
ours() {
  local dir=$1; shift
  rm -rf "$dir/thumbnails" "$WORK/db.mdb"
  cat "$dir"/*.jpg >/dev/null
  local out
  out=$("$BIN" --database "$WORK/db.mdb" --import "$dir" --quit-after-import "$@" 2>"$WORK/err") ||
    { cat "$WORK/err"; exit 1; }
  local ms photos failures
  ms=$(sed -n 's/.*import_ms=\([0-9]*\).*/\1/p' <<<"$out")
  photos=$(sed -n 's/.*photos=\([0-9]*\).*/\1/p' <<<"$out")
  failures=$(sed -n 's/.*failures=\([0-9]*\).*/\1/p' <<<"$out")
  [ "$failures" = 0 ] || { echo "import reported $failures failures" >&2; cat "$WORK/err" >&2; exit 1; }
  rows=$(/usr/bin/python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from ShoeboxPhotos').fetchone()[0])" "$WORK/db.mdb")
  [ "$rows" = "$photos" ] || { echo "rows $rows != photos $photos" >&2; exit 1; }
  awk -v n="$photos" -v ms="$ms" 'BEGIN{printf "%.1f", n * 1000 / ms}'
}

pillow() {
  local dir=$1 out=$WORK/pil
  rm -rf "$out"; mkdir -p "$out"
  cat "$dir"/*.jpg >/dev/null
  local files=("$dir"/*.jpg) n=${#files[@]}
  local half=$(( (n + 1) / 2 ))
  local s; s=$(now)
  for part in 0 1; do
    /usr/bin/python3 - "$out" "${files[@]:$((part * half)):$half}" <<'PY' &
import sys, os
from PIL import Image
out = sys.argv[1]
for f in sys.argv[2:]:
    im = Image.open(f); im.draft("RGB", (100, 100)); im.thumbnail((100, 100), Image.BOX)
    im.save(os.path.join(out, os.path.basename(f)[:-4] + "_small.jpg"), quality=92, optimize=True)
PY
  done
  wait
  rate "$n" "$s" "$(now)"
}

vips() {
  local dir=$1 out=$WORK/vips
  rm -rf "$out"; mkdir -p "$out"
  cat "$dir"/*.jpg >/dev/null
  local files=("$dir"/*.jpg) n=${#files[@]}
  local half=$(( (n + 1) / 2 ))
  local s; s=$(now)
  for part in 0 1; do
    vipsthumbnail --size 100 -o "$out/%s_small.jpg[Q=92,optimize_coding]" "${files[@]:$((part * half)):$half}" &
  done
  wait
  rate "$n" "$s" "$(now)"
}

# The decoder alone at an eighth, 2 threads, on the same files.
limit() {
  local dir=$1 out
  out=$("$LIMIT_BIN" 2 "$dir"/*.jpg) || { echo "eighth_decode failed: $out" >&2; exit 1; }
  sed -n 's/.*rate=\([0-9.]*\).*/\1/p' <<<"$out"
}

declare -A OURS PIL VIPS LIMIT COUNT
for set in cam12 real; do
  dir="$WORK/$set"
  mkdir -p "$dir"
  if [ "$COPIES" = 1 ]; then
    cp "$PHOTOS/$set"/*.jpg "$dir/"
  else
    for f in "$PHOTOS/$set"/*.jpg; do
      b=$(basename "$f" .jpg)
      # Each copy its own file: a few bytes after the end of the picture, which decoders pass
      # over, so the import does not take the copies for photos it already has.
      for c in $(seq "$COPIES"); do { cat "$f"; printf 'copy %d\n' "$c"; } > "$dir/${b}_copy$c.jpg"; done
    done
  fi
  COUNT[$set]=$(ls "$dir"/*.jpg | wc -l)
  o=(); p=(); v=(); l=()
  for run in $(seq "$RUNS"); do
    o+=("$(ours "$dir")"); p+=("$(pillow "$dir")"); v+=("$(vips "$dir")"); l+=("$(limit "$dir")")
    echo "$set run $run: fotheron ${o[-1]}  pillow ${p[-1]}  vipsthumbnail ${v[-1]}  decode limit ${l[-1]} photos/s"
  done
  OURS[$set]=$(best "${o[@]}"); PIL[$set]=$(best "${p[@]}"); VIPS[$set]=$(best "${v[@]}"); LIMIT[$set]=$(best "${l[@]}")
done

# Fidelity: the reduced road's thumbnails (left by the last run) against the literal road's.
fidelity=$(
  for set in cam12 real; do
    dir="$WORK/$set"
    rm -rf "$WORK/reduced-$set"; ours "$dir" >/dev/null; cp -r "$dir/thumbnails" "$WORK/reduced-$set"
    ours "$dir" --literal-thumbnails >/dev/null; cp -r "$dir/thumbnails" "$WORK/literal-$set"
  done
  /usr/bin/python3 - "$WORK" <<'PY'
import sys, os, math
from PIL import Image
work = sys.argv[1]
worst, n, bad = 99.0, 0, []
for s in ("cam12", "real"):
    for name in sorted(os.listdir(f"{work}/literal-{s}")):
        a = Image.open(f"{work}/literal-{s}/{name}").convert("RGB")
        b = Image.open(f"{work}/reduced-{s}/{name}").convert("RGB")
        n += 1
        if a.size != b.size:
            bad.append(f"{s}/{name}: size {b.size} != {a.size}"); continue
        pa, pb = a.tobytes(), b.tobytes()
        mse = sum((x - y) ** 2 for x, y in zip(pa, pb)) / len(pa)
        psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
        worst = min(worst, psnr)
        if psnr < 38: bad.append(f"{s}/{name}: {psnr:.1f} dB")
print(f"{n} thumbnails, same size: {n - sum('size' in b for b in bad)}/{n}, lowest PSNR {worst:.1f} dB, under 38 dB or resized: {len(bad)}")
for b in bad: print("  " + b)
PY
)

cat <<TABLE

Import of the benchmark photos, photos/s (best of $RUNS; $(nproc) cores; 2 workers / 2 processes)

| set | fotheron --import | Pillow draft+BOX | vipsthumbnail | decode limit (1/8) | vs Pillow | vs vips | of limit |
|---|---|---|---|---|---|---|---|
| cam12 (${COUNT[cam12]} x 12 MP) | ${OURS[cam12]} | ${PIL[cam12]} | ${VIPS[cam12]} | ${LIMIT[cam12]} | $(ratio "${OURS[cam12]}" "${PIL[cam12]}") | $(ratio "${OURS[cam12]}" "${VIPS[cam12]}") | $(ratio "${OURS[cam12]}" "${LIMIT[cam12]}") |
| real (${COUNT[real]}, half progressive) | ${OURS[real]} | ${PIL[real]} | ${VIPS[real]} | ${LIMIT[real]} | $(ratio "${OURS[real]}" "${PIL[real]}") | $(ratio "${OURS[real]}" "${VIPS[real]}") | $(ratio "${OURS[real]}" "${LIMIT[real]}") |

Fidelity: $fidelity
TABLE
