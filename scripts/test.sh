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
ccache_before=$(CCACHE_DIR=${SORVANE_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvane-ccache} \
  ccache --print-stats 2>/dev/null | tr '\t' ' ' | tr '\n' ';' || true)
passed=0
failed=0
status=0
# What failed and how long each stage took, repeated at the end: a CI log is
# often shown only by its tail.
failures=()
timings=()
started=$SECONDS
# What each failure said, from the test programs' results and from the
# suites of scripts/test.d (which append to the file named by
# SORVANE_FAILURE_DETAILS); shown just above the FAILED lines.
export SORVANE_FAILURE_DETAILS=$PWD/build/failure-details.txt
: >"$SORVANE_FAILURE_DETAILS"

# stage_done <name> <start>: notes a stage's wall time.
stage_done() { timings+=("$1 $(( SECONDS - $2 ))s"); }

# run_ctest <flavour> [ctest args...]: adds the suite's case counts to the
# totals. A test program runs its cases in one process (or a few shards) and
# writes their results under build/<flavour>/test-results/; those name each
# failed case (scripts/test_counts.py).
run_ctest() {
  local flavour=$1; shift
  local log=build/$flavour.ctest.log
  local results=build/$flavour/test-results
  echo "== ctest ($flavour)"
  local t0=$SECONDS
  rm -rf "$results"; mkdir -p "$results"
  (cd "build/$flavour" && ctest -j "$jobs" --output-on-failure --timeout 300 "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local counts p f s
  counts=$(/usr/bin/python3 scripts/test_counts.py "$results" "$log")
  p=$(sed -n 's/^passed //p' <<<"$counts")
  f=$(sed -n 's/^failed //p' <<<"$counts")
  s=$(sed -n 's/^skipped //p' <<<"$counts")
  echo "ctest ($flavour): ${p:-0} cases passed, ${f:-0} failed, ${s:-0} skipped"
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  while read -r name; do
    [ -n "$name" ] && failures+=("ctest ($flavour): $name")
  done < <(sed -n 's/^FAILED //p' <<<"$counts")
  sed -n -e 's/^DETAIL   /    /p' -e "s/^DETAIL /ctest ($flavour): /p" <<<"$counts" >>"$SORVANE_FAILURE_DETAILS"
  if [ "$rc" -ne 0 ]; then
    status=1
    if [ "${f:-0}" -eq 0 ]; then
      failed=$((failed + 1))
      failures+=("ctest ($flavour): exit status $rc with no failed case named")
    fi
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
if command -v ccache >/dev/null 2>&1 && [ "${SORVANE_CCACHE:-1}" != 0 ]; then
  # The build cache's hits over this run: its statistics before and after.
  CCACHE_DIR=${SORVANE_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvane-ccache} \
    /usr/bin/python3 scripts/ccache_rate.py "$ccache_before" || true
fi
if [ -s "$SORVANE_FAILURE_DETAILS" ]; then
  echo "== what the failures said (at most 150 lines)"
  head -n 150 "$SORVANE_FAILURE_DETAILS"
fi
for t in "${timings[@]}"; do echo "time: $t"; done
echo "time: all $(( SECONDS - started ))s"
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "tests: $passed passed, $failed failed"
exit $status
