#!/bin/bash
# Runs each imaging fuzz target for SECS seconds (default 240) from the seeds, under
# AddressSanitizer and UndefinedBehaviorSanitizer; findings land in $OUT/artifacts-<target>/.
#   bash fuzz/imaging/run.sh [BUILD_DIR]      (BUILD_DIR configured as fuzz/imaging/CMakeLists.txt says)
set -u
BUILD=${1:-build-fuzz}
SECS=${SECS:-240}
OUT=${OUT:-/tmp/orin-fuzz}
SEEDS=$(cd "$(dirname "$0")" && pwd)/seeds
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for t in bitmap_file jpeg_decompress jpeg_reduced unmarshal_buffer unmarshal_picture; do
  seeds="$SEEDS/$t"
  [ -d "$seeds" ] || seeds="$SEEDS/jpeg_decompress"  # the reduced decode starts from the JPEG seeds
  mkdir -p "$OUT/corpus-$t" "$OUT/artifacts-$t"
  "$BUILD/bin/fuzz_$t" "$OUT/corpus-$t" "$seeds" -max_total_time="$SECS" -rss_limit_mb=6144 \
    -malloc_limit_mb=4096 -timeout=30 -artifact_prefix="$OUT/artifacts-$t/" -print_final_stats=1 \
    > "$OUT/log-$t.txt" 2>&1
  echo "$t: exit $? $(grep -E '^Done' "$OUT/log-$t.txt")"
done
