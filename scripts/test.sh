#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test suite:
# unit and integration tests (optimised, then under address+undefined
# sanitizers), the thread-sanitizer suite, the fuzz targets for a short time
# each, and the suites of scripts/test.d (art, module graph, fresh clone,
# window and browser).
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
bash scripts/install-deps.sh || exit 1

jobs=${SORVANE_JOBS:-$(nproc)}
passed=0
failed=0
status=0
# What failed and how long each stage took, repeated at the end: a CI log is
# often shown only by its tail.
failures=()
timings=()
started=$SECONDS

# stage_done <name> <start>: notes a stage's wall time.
stage_done() { timings+=("$1 $(( SECONDS - $2 ))s"); }

# run_ctest <flavour> [ctest args...]: adds the suite's counts to the totals.
run_ctest() {
  local flavour=$1; shift
  local log=build/$flavour.ctest.log
  echo "== ctest ($flavour)"
  local t0=$SECONDS
  (cd "build/$flavour" && ctest -j "$jobs" --output-on-failure --timeout 300 "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  fi
  while read -r name; do
    failures+=("ctest ($flavour): $name")
  done < <(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]\+ - \(.*\)$/\1/p' "$log")
  if [ "$rc" -ne 0 ]; then
    status=1
    [ -n "$line" ] || failures+=("ctest ($flavour): did not finish")
  fi
  stage_done "ctest ($flavour)" "$t0"
}

build() {
  echo "== build ($1)"
  local t0=$SECONDS
  if ! bash scripts/build.sh "$1"; then
    echo "build ($1) failed"
    failures+=("build ($1)")
    status=1
    stage_done "build ($1)" "$t0"
    return 1
  fi
  stage_done "build ($1)" "$t0"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# drop_when_short <flavour>: a sanitizer tree is not needed once its suite has
# run; on a nearly full disk it goes, so the next flavour has room to build.
drop_when_short() {
  local free_kb
  free_kb=$(df -Pk build | awk 'NR == 2 { print $4 }')
  if [ -n "$free_kb" ] && [ "$free_kb" -lt $((16 * 1024 * 1024)) ]; then
    echo "== disk nearly full: removing build/$1"
    rm -rf "build/$1"
  fi
}

if build release; then run_ctest release; fi
if build asan; then run_ctest asan -LE 'slow|browser'; fi
drop_when_short asan
if build tsan; then
  TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1" run_ctest tsan -L tsan
fi
drop_when_short tsan
if build fuzz; then run_ctest fuzz -L fuzz; fi

for suite in scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  name=$(basename "$suite" .sh)
  echo "== $name"
  t0=$SECONDS
  if bash "$suite"; then :; else
    status=1
    failed=$((failed + 1))
    failures+=("suite $name")
  fi
  stage_done "suite $name" "$t0"
done

echo "== summary"
for t in "${timings[@]}"; do echo "time: $t"; done
echo "time: all $(( SECONDS - started ))s"
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "tests: $passed passed, $failed failed"
exit $status
