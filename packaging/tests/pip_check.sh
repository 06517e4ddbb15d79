#!/usr/bin/env bash
# The Python module as a user installs it: a clean copy of the source tree, pip install into a
# virtual environment (offline, Debian's setuptools), then pip_check.py in a fresh interpreter
# with no PYTHONPATH. Also checks that the build (scripts/build.sh, run by setup.py) writes
# nothing outside its build folder: not into the source tree, the home folder or any site folder.
#   pip_check.sh SOURCE_DIR WORKDIR
set -euo pipefail
SRC=$(readlink -f "$1")
WORK=$2
HERE=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(readlink -f "$WORK")
unset PYTHONPATH LD_LIBRARY_PATH LD_PRELOAD

# The tracked files as they stand (the commit plus any edits not yet committed); outside a git
# checkout, everything but build folders.
mkdir "$WORK/src"
if git -C "$SRC" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$SRC" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$WORK/src"
else
  (cd "$SRC" && tar --exclude='./build*' --exclude='./.git' -cf - .) | tar -xf - -C "$WORK/src"
fi
VERSION=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$WORK/src/CMakeLists.txt")

/usr/bin/python3 -m venv --system-site-packages "$WORK/venv"
# A home of its own shows whatever the build would leave there; the site folders are listed to
# look for a .pth file afterwards.
mkdir "$WORK/home"
sites=$(/usr/bin/python3 -c 'import site; print("\n".join(site.getsitepackages() + [site.getusersitepackages()]))')
touch "$WORK/stamp"
sleep 1
# shellcheck disable=SC2016
HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_CACHE_HOME=$WORK/home/.cache \
  "$WORK/venv/bin/python" -m pip install --no-build-isolation --no-index --no-cache-dir \
  --disable-pip-version-check -q "$WORK/src" >"$WORK/pip.log" 2>&1 || { cat "$WORK/pip.log"; exit 1; }

fail=0
changed=$(cd "$WORK/src" && find . -newer "$WORK/stamp" -not -path './build' -not -path './build/*' \
                                  -not -name '*.egg-info' -not -path './*.egg-info/*' | grep -v '^\.$' || true)
if [ -n "$changed" ]; then echo "pip_check: the build wrote into the source tree:"; echo "$changed"; fail=1; fi
# (Tools of the machine may keep their own state there; what the build must not leave is ours.)
home=$(cd "$WORK/home" && find . \( -iname '*orin*' -o -name '*.pth' \) || true)
if [ -n "$home" ]; then echo "pip_check: the build wrote into the home folder:"; echo "$home"; fail=1; fi
while read -r s; do
  if [ -d "$s" ] && [ -n "$(find "$s" -maxdepth 1 -newer "$WORK/stamp" -name '*orin*' 2>/dev/null)" ]; then
    echo "pip_check: the build wrote into the site folder $s"; fail=1
  fi
done <<<"$sites"
[ $fail = 0 ] || exit 1

cd "$WORK"
ORIN_REGISTRY=$WORK/registry "$WORK/venv/bin/python" "$HERE/pip_check.py" "$VERSION"
grep -q 'site-packages/orin.libs/liborindict.so' "$WORK/registry" ||
  { echo "pip_check: the registry does not name the installed liborindict" >&2; cat "$WORK/registry" >&2; exit 1; }
