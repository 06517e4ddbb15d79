#!/bin/bash
# Runs each automation fuzz target for SECS seconds (default 600) under AddressSanitizer and
# UndefinedBehaviorSanitizer; findings land in $OUT/artifacts-<target>/.
#   bash fuzz/automation/run.sh [BUILD_DIR] [TARGET...]   (BUILD_DIR configured as fuzz/imaging/CMakeLists.txt says)
#
# Limits: no input may take more than 5 s or 512 MB; texts are parsed in linear time and kept
# under size limits, so an input past them is a finding.
set -u
BUILD=${1:-build-fuzz}
shift || true
SECS=${SECS:-600}
OUT=${OUT:-/tmp/orin-fuzz}
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
TARGETS=${*:-variant_text registry_text registry_script}
for t in $TARGETS; do
  mkdir -p "$OUT/corpus-$t" "$OUT/artifacts-$t"
  "$BUILD/bin/fuzz_$t" "$OUT/corpus-$t" -max_total_time="$SECS" -rss_limit_mb=512 -malloc_limit_mb=256 \
    -timeout=5 -artifact_prefix="$OUT/artifacts-$t/" -print_final_stats=1 > "$OUT/log-$t.txt" 2>&1
  echo "$t: exit $? $(grep -E '^Done' "$OUT/log-$t.txt")"
done
