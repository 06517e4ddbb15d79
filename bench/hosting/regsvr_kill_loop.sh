#!/bin/bash
# Kills orin-regsvr with SIGKILL at random moments while it registers and unregisters the
# imaging module against a large registry, then counts the runs that left the module half
# registered (some of its ProgIDs present, not all) and the temporary files left beside the
# registry.
#
#   bench/hosting/regsvr_kill_loop.sh [BUILD_DIR] [RUNS] [FILLER_KEYS]
#
# BUILD_DIR holds bin/orin-regsvr and lib/liborincore.so (default: build). FILLER_KEYS keys of
# padding (default 20000, about 2 MB of registry text) make every write take long enough for
# the kills to land inside it. KILL_AT=random (default) kills at a random moment within one
# registration's time; KILL_AT=first-write kills as soon as the registry file has been replaced
# once (the moment a registration made of several updates is half done); KILL_AT=temp-file
# kills as soon as a new file shows beside the registry (a write under way).
set -u
build=${1:-build}
runs=${2:-200}
filler=${3:-20000}
regsvr=$build/bin/orin-regsvr
module=$(realpath "$build/lib/liborincore.so")
[ -x "$regsvr" ] && [ -f "$module" ] || { echo "need $regsvr and $module" >&2; exit 2; }

work=$(mktemp -d /tmp/orin-killloop-XXXXXX)
trap 'rm -rf "$work"' EXIT
export ORIN_REGISTRY=$work/registry
python3 - "$filler" > "$ORIN_REGISTRY" <<'PY'
import sys
n = int(sys.argv[1])
print("; ORIN class registry. Written by the registration tools; keep the format when editing.\n")
print("[HKEY_CLASSES_ROOT]\n")
for i in range(n):
    print('[HKEY_CLASSES_ROOT\\Padding.Key%06d]\n@="%s"\n' % (i, "p" * 60))
PY

progids=(ORINCORE.OrinBuffer.1 ORINCORE.OrinPicture.1 ORINCORE.OrinJPEG.1)
registered_count() {
  local n=0 id
  for id in "${progids[@]}"; do
    grep -q -F "[HKEY_CLASSES_ROOT\\$id]" "$ORIN_REGISTRY" && n=$((n + 1))
  done
  echo $n
}

# How long one registration takes here, so the kills spread over the whole of it.
start=$(date +%s%N)
"$regsvr" -s "$module"
"$regsvr" -s -u "$module"
span_us=$(( ($(date +%s%N) - start) / 2000 ))
[ "$span_us" -lt 1000 ] && span_us=1000

half=0
damaged=0
max_temps=0
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then flag=-u; else flag=; fi
  "$regsvr" -s $flag "$module" 2>/dev/null &
  pid=$!
  if [ "${KILL_AT:-random}" = temp-file ]; then
    before=$(find "$work" -maxdepth 1 -type f | wc -l)
    while kill -0 "$pid" 2>/dev/null && [ "$(find "$work" -maxdepth 1 -type f | wc -l)" = "$before" ]; do :; done
  elif [ "${KILL_AT:-random}" = first-write ]; then
    inode=$(stat -c %i "$ORIN_REGISTRY")
    while kill -0 "$pid" 2>/dev/null && [ "$(stat -c %i "$ORIN_REGISTRY" 2>/dev/null)" = "$inode" ]; do :; done
  else
    delay_us=$(( (RANDOM * 32768 + RANDOM) % span_us ))
    sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
  fi
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  n=$(registered_count)
  if [ "$n" -ne 0 ] && [ "$n" -ne ${#progids[@]} ]; then half=$((half + 1)); fi
  head -c 60 "$ORIN_REGISTRY" | grep -q "ORIN class registry" || damaged=$((damaged + 1))
  temps=$(find "$work" -maxdepth 1 -type f ! -name registry ! -name registry.lock | wc -l)
  [ "$temps" -gt "$max_temps" ] && max_temps=$temps
done
left=$(find "$work" -maxdepth 1 -type f ! -name registry ! -name registry.lock | wc -l)
left_bytes=$(find "$work" -maxdepth 1 -type f ! -name registry ! -name registry.lock -printf '%s\n' | awk '{s += $1} END {print s + 0}')
echo "runs $runs (kills ${KILL_AT:-random}), one registration ${span_us} us, registry $(stat -c %s "$ORIN_REGISTRY") bytes"
echo "half-registered after a kill: $half"
echo "registry damaged after a kill: $damaged"
echo "temporary files left at the end: $left ($left_bytes bytes); most seen after one kill: $max_temps"
