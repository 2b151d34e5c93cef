#!/usr/bin/env bash
# Configures and builds one flavour of the tree into build/<flavour>.
#   release  optimised with debug info, tests and benchmarks (default)
#   asan     address + undefined sanitizers, tests only
#   tsan     thread sanitizer, only the tests labelled tsan
#   fuzz     clang libFuzzer targets
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=${SORVANE_JOBS:-$(nproc)}
dir=build/$flavour
mkdir -p build
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)

case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=address -DSORVANE_BENCH=OFF) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=thread -DSORVANE_BENCH=OFF) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_FUZZ=ON -DSORVANE_TESTS=OFF
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" "${gen[@]}" "${args[@]}" ${SORVANE_CMAKE_ARGS:-} >"$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log" >&2; exit 1; }
if [ "$flavour" = tsan ]; then
  cmake --build "$dir" -j "$jobs" --target tsan_tests
elif [ "$flavour" = fuzz ]; then
  cmake --build "$dir" -j "$jobs" --target fuzz_all
else
  cmake --build "$dir" -j "$jobs"
fi
