#!/bin/bash
# Runs each imaging fuzz target for SECS seconds (default 600) from the seeds, under
# AddressSanitizer and UndefinedBehaviorSanitizer; findings land in $OUT/artifacts-<target>/.
#   bash fuzz/imaging/run.sh [BUILD_DIR] [TARGET...]   (BUILD_DIR configured as fuzz/imaging/CMakeLists.txt says)
#
# Limits: no input may take more than 5 s or 1 GB (a single allocation at most 512 MB), and
# inputs stay under 64 KB (longer seeds are cut). Within that size the decoders' own bounds
# keep any input to about half a second and 300 MB without sanitizers, so an input past these
# limits is a finding (a file that stalls a decoder). Larger files may rightly claim pictures
# of more than 512 MB, so the size limit is part of the check.
set -u
BUILD=${1:-build-fuzz}
SECS=${SECS:-600}
OUT=${OUT:-/tmp/orin-fuzz}
SEEDS=$(cd "$(dirname "$0")" && pwd)/seeds
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
shift || true
TARGETS=${*:-bitmap_file jpeg_decompress jpeg_reduced unmarshal_buffer unmarshal_picture}
for t in $TARGETS; do
  seeds="$SEEDS/$t"
  [ -d "$seeds" ] || seeds="$SEEDS/jpeg_decompress"  # the reduced decode starts from the JPEG seeds
  mkdir -p "$OUT/corpus-$t" "$OUT/artifacts-$t"
  "$BUILD/bin/fuzz_$t" "$OUT/corpus-$t" "$seeds" -max_total_time="$SECS" -rss_limit_mb=1024 \
    -malloc_limit_mb=512 -timeout=5 -max_len=65536 -artifact_prefix="$OUT/artifacts-$t/" -print_final_stats=1 \
    > "$OUT/log-$t.txt" 2>&1
  echo "$t: exit $? $(grep -E '^Done' "$OUT/log-$t.txt")"
done
