#!/usr/bin/env bash
# Soak of the shared dictionary's convergence under churn: runs the churn test of dict_tests
# (one server, two writers, clients joining and leaving at random over TCP) round after round
# and reports the rounds, the members compared and the members whose replica differed.
# Usage: scripts/shdict-soak.sh [rounds (20)] [seconds of churn per round (6)] [build dir (build)]
set -uo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-20}
SECONDS_PER_ROUND=${2:-6}
BUILD_DIR=${3:-build}
BIN="$BUILD_DIR/bin/dict_tests"
[ -x "$BIN" ] || { echo "no $BIN: build dict_tests first" >&2; exit 2; }
rounds=0 compared=0 diverged=0 failed=0
for ((i = 1; i <= ROUNDS; i++)); do
  out=$(ORIN_CHURN_SECONDS=$SECONDS_PER_ROUND timeout $((SECONDS_PER_ROUND * 10 + 120)) \
        "$BIN" --gtest_filter='SharedDictionaryOverTcp.ReplicasConvergeWhileMembersComeAndGo' 2>&1)
  rc=$?
  line=$(grep -o '\[ churn \] [0-9]* members started at the end, [0-9]* diverged' <<<"$out")
  rounds=$((rounds + 1))
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    echo "round $i: no result (exit $rc)"
    continue
  fi
  read -r started div < <(sed -E 's/.* ([0-9]+) members started at the end, ([0-9]+) diverged/\1 \2/' <<<"$line")
  compared=$((compared + started))
  diverged=$((diverged + div))
  [ "$rc" -ne 0 ] && [ "$div" -eq 0 ] && failed=$((failed + 1))
  echo "round $i: $started members compared, $div diverged (exit $rc)"
done
echo "soak: $rounds rounds, $compared member replicas compared, $diverged diverged, $failed rounds failed otherwise"
[ "$diverged" -eq 0 ] && [ "$failed" -eq 0 ]
