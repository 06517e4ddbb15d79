#!/bin/bash
# Runs each dictionary fuzz target for SECS seconds (default 600) from its seeds, one after the
# other under the machine's fuzz lock; findings land in $OUT/artifacts-<target>/.
#   bash fuzz/dict/run.sh [BUILD_DIR] [TARGET...]
set -u
BUILD=${1:-build-fuzz}
shift || true
TARGETS=${*:-variant_stream dict_stream dict_file base64_put}
SECS=${SECS:-600}
OUT=${OUT:-/tmp/orin-fuzz-dict}
SEEDS=$(cd "$(dirname "$0")" && pwd)/seeds
LOCK=${LOCK:-/work/fuzz.lock}   # one long job at a time on a shared machine
RUN=(nice -n 10)
if [ -d "$(dirname "$LOCK")" ]; then RUN=(flock "$LOCK" nice -n 10); fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for t in $TARGETS; do
  mkdir -p "$OUT/corpus-$t" "$OUT/artifacts-$t"
  "${RUN[@]}" "$BUILD/bin/fuzz_$t" "$OUT/corpus-$t" "$SEEDS/$t" -max_total_time="$SECS" \
    -rss_limit_mb=4096 -malloc_limit_mb=2048 -timeout=20 -max_len=65536 -artifact_prefix="$OUT/artifacts-$t/" \
    -print_final_stats=1 > "$OUT/log-$t.txt" 2>&1
  echo "$t: exit $? $(grep -E '^Done|stat::number_of_executed_units' "$OUT/log-$t.txt" | tr '\n' ' ')"
done
