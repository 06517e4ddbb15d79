#!/bin/bash
# The shared dictionary beside Redis PUBLISH to as many subscribers, on loopback: one writer,
# 100-byte values, every member in one process and then each in its own (see README.md).
# Starts redis-server on a free loopback port (scripts/install-bench-deps.sh installs it) and
# stops it after. Hold /work/build.lock (or keep the machine quiet) while it runs.
#   bash bench/peer/run.sh [BUILD_DIR] [PUTS] [SIZES] [MODES]
#   e.g. bash bench/peer/run.sh build 200000 "3 10 30" "threads processes"
set -euo pipefail
BUILD=${1:-build}
PUTS=${2:-200000}
SIZES=${3:-3 10 30}
MODES=${4:-threads processes}
WORK=$(mktemp -d)
export ORIN_REGISTRY=$WORK/registry
export ORIN_PEER_PORT=$((40000 + ($$ % 300) * 64))
"$BUILD/bin/orin-regsvr" -s "$(readlink -f "$BUILD/lib/liborindict.so")"
"$BUILD/bin/orin-regsvr" -s "$(readlink -f "$BUILD/lib/liborinpeer.so")"
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
redis-server --port "$PORT" --bind 127.0.0.1 --save '' --appendonly no --daemonize no \
  --logfile "$WORK/redis.log" &
REDIS=$!
trap 'kill $REDIS 2>/dev/null; wait $REDIS 2>/dev/null; rm -rf "$WORK"' EXIT
for i in $(seq 50); do redis-cli -p "$PORT" ping >/dev/null 2>&1 && break; sleep 0.1; done
redis-cli -p "$PORT" ping >/dev/null || { echo "redis-server did not answer on port $PORT" >&2; exit 1; }
echo "| members | mode | system | puts/s | p50 µs | p99 µs | host CPU µs per delivery | all CPU µs per delivery | KiB per member |"
echo "|---|---|---|---|---|---|---|---|---|"
status=0
for n in $SIZES; do
  for mode in $MODES; do
    # One process per size and mode: a failure (reported on stderr) leaves the other rows.
    timeout 900 "$BUILD/bin/peer_bench" --mode "$mode" --puts "$PUTS" --redis-port "$PORT" --redis-pid "$REDIS" "$n" ||
      { echo "| $n | $mode | failed (exit $?) | | | | | | |"; status=1; }
  done
done
exit $status
