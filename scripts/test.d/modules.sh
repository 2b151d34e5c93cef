#!/usr/bin/env bash
# The module graph of the optimised tree (scripts/test.sh builds it first):
# no module links one above or beside it, and no program links test code.
# CMake draws the link graph (--graphviz); scripts/check_modules.py judges it.
set -uo pipefail
cd "$(dirname "$0")/../.."
dir=${SORVANE_MODULES_BUILD_DIR:-build/release}
if [ ! -f "$dir/sorvane-targets.txt" ]; then
  echo "+ bash scripts/build.sh release"
  bash scripts/build.sh release || exit 1
fi
scratch=$(mktemp -d) || { echo "no scratch folder (is the disk full?)"; exit 1; }
trap 'rm -rf "$scratch"' EXIT
echo "modules: cmake --graphviz on $dir"
cmake --graphviz="$scratch/graph.dot" "$dir" >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
exec /usr/bin/python3 scripts/check_modules.py "$dir/sorvane-targets.txt" "$scratch/graph.dot"
