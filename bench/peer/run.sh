#!/bin/bash
# The shared dictionary beside Redis PUBLISH to as many subscribers, on loopback: one writer,
# 100-byte values, with 3, 10 and 30 receiving clients. Starts redis-server on a free loopback
# port (scripts/install-bench-deps.sh installs it) and stops it after.
#   bash bench/peer/run.sh [BUILD_DIR] [PUTS]
set -euo pipefail
BUILD=${1:-build}
PUTS=${2:-20000}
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
echo "| members | system | puts/s until every replica has the last | p50 µs | p99 µs | KiB per member |"
echo "|---|---|---|---|---|---|"
for n in 3 10 30; do
  "$BUILD/bin/peer_bench" "$n" "$PUTS" "$PORT" "$REDIS"
done
