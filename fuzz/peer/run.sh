#!/bin/bash
# Runs the peer fuzz targets (the frame reader, sealed frames) for SECS seconds each (default 600)
# from the seeds, under AddressSanitizer and UndefinedBehaviorSanitizer; findings land in
# $OUT/artifacts-<target>/.
#   bash fuzz/peer/run.sh [BUILD_DIR]
set -u
BUILD=${1:-build-fuzz}
SECS=${SECS:-600}
OUT=${OUT:-/tmp/orin-fuzz}
SEEDS=$(cd "$(dirname "$0")" && pwd)/seeds
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for t in frame_reader sealed_frame; do
  mkdir -p "$OUT/corpus-$t" "$OUT/artifacts-$t" "$SEEDS/$t"
  "$BUILD/bin/fuzz_$t" "$OUT/corpus-$t" "$SEEDS/$t" -max_total_time="$SECS" -rss_limit_mb=4096 \
    -malloc_limit_mb=2048 -timeout=10 -artifact_prefix="$OUT/artifacts-$t/" -print_final_stats=1 \
    > "$OUT/log-$t.txt" 2>&1
  echo "$t: exit $? $(grep -E '^Done' "$OUT/log-$t.txt")"
done
