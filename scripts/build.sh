#!/usr/bin/env bash
# Configures and builds one flavour of the tree into build/<flavour>.
#   release  optimised with debug info, tests and benchmarks (default)
#   program  only the program and what it embeds, no tests (scripts/run.sh)
#   asan     address + undefined sanitizers, tests only
#   tsan     thread sanitizer, only the tests labelled tsan
#   fuzz     clang libFuzzer targets
# Every flavour compiles through ccache and links with lld when they are
# installed; without them the build runs as it would have anyway.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=${SORVANE_JOBS:-$(nproc)}
dir=build/$flavour
mkdir -p build
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)

# The program and its optimised tests are built by g++. The sanitizer
# flavours are built by clang where it is installed (scripts/test.sh installs
# it for the fuzz targets): an unoptimised, instrumented compile of a test
# file took g++ 1.5 to 2 times as long as clang, and those two trees are most
# of the test command's compiles. Without clang, g++ builds them.
sanitizer_cc=default
command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1 && sanitizer_cc=clang
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo); cc=default ;;
  program) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_TESTS=OFF -DSORVANE_BENCH=OFF); cc=default ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=address -DSORVANE_BENCH=OFF); cc=$sanitizer_cc ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=thread -DSORVANE_BENCH=OFF); cc=$sanitizer_cc ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_FUZZ=ON -DSORVANE_TESTS=OFF); cc=clang ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
[ "$cc" = clang ] && args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

# CMake cannot change a configured tree's compiler: a tree configured with
# another one is configured afresh.
if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/.compiler" 2>/dev/null || echo default)" != "$cc" ]; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
mkdir -p "$dir"
echo "$cc" >"$dir/.compiler"

# One cache for every checkout on this machine (CI clones into a new folder
# each run): paths below the checkout are hashed relative to it, so a fresh
# clone elsewhere hits what an earlier build compiled.
if [ "${SORVANE_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${SORVANE_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvane-ccache}
  export CCACHE_BASEDIR=$PWD
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
  mkdir -p "$CCACHE_DIR"
  ccache --max-size "${SORVANE_CCACHE_SIZE:-6G}" >/dev/null 2>&1 || true
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  args+=(-UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)
fi

cmake -S . -B "$dir" "${gen[@]}" "${args[@]}" ${SORVANE_CMAKE_ARGS:-} >"$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log" >&2; exit 1; }
case "$flavour" in
  tsan)    cmake --build "$dir" -j "$jobs" --target tsan_tests ;;
  fuzz)    cmake --build "$dir" -j "$jobs" --target fuzz_all ;;
  program) cmake --build "$dir" -j "$jobs" --target sorvane ;;
  *)       cmake --build "$dir" -j "$jobs" ;;
esac
