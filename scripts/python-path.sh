#!/usr/bin/env bash
# Makes the Python module `orin` of a build importable: writes orin-build.pth, naming the
# build's python/ folder, into the site folder of every Python 3 interpreter here whose ABI the
# module was built for (Debian's /usr/bin/python3 and whatever `python3` comes first on the
# PATH). A sanitized build is skipped: its module only loads with the sanitizer runtime.
#   bash scripts/python-path.sh [BUILD_DIR]
set -euo pipefail
BUILD_DIR=${1:-build}
PYDIR=$(readlink -f "$BUILD_DIR/python" 2>/dev/null || true)
if [ -z "$PYDIR" ] || ! ls "$PYDIR"/orin*.so >/dev/null 2>&1; then exit 0; fi
if grep -q '^ORIN_SANITIZE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then exit 0; fi

declare -A done=()
for py in /usr/bin/python3 "$(command -v python3 || true)"; do
  [ -n "$py" ] && [ -x "$py" ] || continue
  exe=$("$py" -c 'import sys; print(sys.executable)' 2>/dev/null) || continue
  [ -z "${done[$exe]:-}" ] || continue
  done[$exe]=1
  suffix=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  [ -f "$PYDIR/orin$suffix" ] || { echo "python-path: $exe wants orin$suffix; not built for it" >&2; continue; }
  # The interpreter's own site folder when we may write there, else the user's.
  site=$("$py" - <<'PY'
import os, site, sysconfig
purelib = sysconfig.get_paths()["purelib"]
target = purelib if os.access(purelib if os.path.isdir(purelib) else os.path.dirname(purelib), os.W_OK) else site.getusersitepackages()
print(target)
PY
)
  mkdir -p "$site"
  echo "$PYDIR" > "$site/orin-build.pth"
  echo "python-path: $exe imports orin from $PYDIR ($site/orin-build.pth)"
done
