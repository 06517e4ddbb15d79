#!/bin/bash
# Peak memory of `orin-shdict serve` while one raw member floods it with 300 frames of 2 MB
# (dictionaries of 300,000 one-byte items), with the default per-member bound and with the bound
# lifted (ORIN_PEER_MAX_INCOMING=4294967295, as the host was before it had one).
#   bash bench/peer/flood.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
BUILD=${1:-build}
FRAMES=${2:-300}
WORK=$(mktemp -d)
export ORIN_REGISTRY=$WORK/registry
export ORIN_PEER_PORT=$((40000 + ($$ % 300) * 64))
"$BUILD/bin/orin-regsvr" -s "$(readlink -f "$BUILD/lib/liborindict.so")"
"$BUILD/bin/orin-regsvr" -s "$(readlink -f "$BUILD/lib/liborinpeer.so")"
trap 'rm -rf "$WORK"' EXIT
for bound in default 4294967295; do
  if [ "$bound" = default ]; then unset ORIN_PEER_MAX_INCOMING; else export ORIN_PEER_MAX_INCOMING=$bound; fi
  rm -f "$WORK/in" && mkfifo "$WORK/in" && exec 3<>"$WORK/in"  # stdin held open: serve waits for commands
  "$BUILD/bin/orin-shdict" serve flood < "$WORK/in" > "$WORK/serve.log" 2>&1 &
  SERVE=$!
  sleep 1
  PORT=$(ss -ltnpH | grep "pid=$SERVE," | awk '{ n = split($4, a, ":"); print a[n] }' | head -1)
  echo -n "bound $bound: "
  "$BUILD/bin/flood_bench" "$PORT" flood "$SERVE" "$FRAMES"
  kill "$SERVE" 2>/dev/null || true
  wait "$SERVE" 2>/dev/null || true
  exec 3>&-
done
