#!/usr/bin/env bash
# What a fresh Debian 12 machine with a fresh clone needs from our scripts,
# checked without one (the whole run in a clean root is
# ../shared/tools/fresh-debian.sh, too slow for every test run):
#  - scripts/build.sh works in a tree that has no build/ folder yet;
#  - every npm package the browser suite pins runs on Debian 12's Node.js;
#  - the built tree's suite compile units hold no path of this checkout.
set -uo pipefail
cd "$(dirname "$0")/../.."
status=0
scratch=$(mktemp -d) || { echo "no scratch folder (is the disk full?)"; exit 1; }
trap 'rm -rf "$scratch"' EXIT

# A clone holds no build/ folder. A stand-in cmake records its calls, so the
# script's own steps are what is tested, in seconds.
echo "fresh: scripts/build.sh in a tree without build/"
mkdir -p "$scratch/clone/scripts" "$scratch/bin"
cp scripts/build.sh "$scratch/clone/scripts/"
cat >"$scratch/bin/cmake" <<'EOF'
#!/bin/sh
echo "cmake $*" >>"$FRESH_CMAKE_CALLS"
EOF
chmod +x "$scratch/bin/cmake"
export FRESH_CMAKE_CALLS=$scratch/cmake-calls
if ! (cd "$scratch/clone" && PATH="$scratch/bin:$PATH" SORVANE_JOBS=1 bash scripts/build.sh release) >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "FAILED: scripts/build.sh release in a fresh clone"
  status=1
elif [ "$(grep -c '' "$FRESH_CMAKE_CALLS" 2>/dev/null)" != 2 ] || ! grep -q -- '--build build/release' "$FRESH_CMAKE_CALLS"; then
  cat "$FRESH_CMAKE_CALLS" 2>/dev/null
  echo "FAILED: scripts/build.sh release did not configure and build build/release"
  status=1
fi

# A suite's compile unit must read the same in every clone, or the build
# cache never serves a fresh clone in another folder: no path of this checkout.
if [ -d build/release ]; then
  echo "fresh: the suites' compile units name no path of the checkout"
  units=$(find build/release -path '*/unity/*.cpp' | sort)
  if [ -z "$units" ]; then
    echo "FAILED: build/release holds no suite compile unit"
    status=1
  elif grep -l -F "$PWD" $units; then
    echo "FAILED: the compile units above name the checkout's path"
    status=1
  fi
fi

# Debian 12 ships Node.js 18 (18.19 in its current release).
echo "fresh: the browser suite's packages on Debian 12's Node.js"
/usr/bin/python3 scripts/check_node_engines.py app/tests/browser/package-lock.json 18.19.0 || status=1
/usr/bin/python3 scripts/check_node_engines.py ui/tests/package-lock.json 18.19.0 || status=1

exit $status
