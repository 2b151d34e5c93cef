#!/usr/bin/env bash
# The front end's browser suites in headless Chromium: ui/ served with a
# scripted stand-in for the desktop shell (the page's own logic: refresh,
# render, rail, helpers, theme, toast, layout), and the page against the
# program's own back end through the test host over loopback. Then every
# picture of the page, compared with its reference in ui/tests/pictures/: a
# picture that differs fails the run, and its picture and difference image
# are written to $SORVANE_UI_SHOTS (default <build>/ui-shots).
#
#   scripts/test.d/ui.sh              the suites and the pictures
#   scripts/test.d/ui.sh --pictures   only the pictures
#   scripts/test.d/ui.sh --record     only the pictures, recorded as the new
#                                     references (also the real window's, in
#                                     app/tests/pictures/), on purpose
#
# The suites' files are independent (each starts its own browser, test host,
# data folder and port), so as many run at once as there are cores to run
# them (SORVANE_UI_JOBS overrides). Uses the optimised build (scripts/test.sh
# builds it first).
set -uo pipefail
cd "$(dirname "$0")/../.."
record=0 suites=1
case "${1:-}" in
  --record) record=1 suites=0 ;;
  --pictures) suites=0 ;;
  "") ;;
  *) echo "usage: $0 [--pictures|--record]" >&2; exit 2 ;;
esac
dir=${SORVANE_UI_BUILD_DIR:-build/release}
if [ ! -x "$dir/app/ui_test_host" ]; then
  echo "+ bash scripts/build.sh release"
  bash scripts/build.sh release || exit 1
fi
export UI_TEST_HOST=$PWD/$dir/app/ui_test_host
export SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$PWD/$dir/ui-shots}
jobs=${SORVANE_UI_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
(
  cd ui/tests || exit 1
  echo "+ npm ci (ui/tests)"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error \
    || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error
) || { echo "FAILED: npm ci (ui/tests)"; exit 1; }
# A busy machine makes the browser slow to start and every step slower: the
# suites and the picture scripts are bounded by their progress, not by wall
# time. A command is stopped when neither its output nor its progress file
# ($SORVANE_UI_PROGRESS, a line per picture and per browser start) has grown
# for $quiet seconds (SORVANE_UI_QUIET), or after $cap seconds in all.
quiet=${SORVANE_UI_QUIET:-300}
cap=${SORVANE_UI_CAP:-7200}
# Each command runs in a process group of its own (its browser and test host
# with it), which is stopped whole; the groups still running when this
# script ends or is interrupted are stopped with it.
groups=$(mktemp -d) || exit 1
logs=
stop_groups() {
  local g
  for g in "$groups"/*; do [ -e "$g" ] && kill -TERM -- -"${g##*/}" 2>/dev/null; done
  rm -rf "$groups"
  [ -n "$logs" ] && rm -rf "$logs"
}
trap stop_groups EXIT
trap 'exit 130' INT TERM
watched() {
  local out=${WATCH_LOG:-} prog=${SORVANE_UI_PROGRESS:-} pid seen last size now start
  setsid "$@" &
  pid=$!
  : >"$groups/$pid"
  start=$(date +%s) last=$start seen=-1
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    size=0
    for f in $out $prog /proc/$pid/io; do
      case $f in
        /proc/*) size=$((size + $(sed -n 's/^wchar: //p' "$f" 2>/dev/null || echo 0))) ;;
        *) [ -f "$f" ] && size=$((size + $(stat -c %s "$f"))) ;;
      esac
    done
    now=$(date +%s)
    [ "$size" != "$seen" ] && seen=$size last=$now
    if [ $((now - last)) -ge "$quiet" ] || [ $((now - start)) -ge "$cap" ]; then
      echo "stopped: $* (nothing new for $((now - last)) s, $((now - start)) s in all)" >&2
      kill -TERM -- -"$pid" 2>/dev/null
      sleep 5
      kill -KILL -- -"$pid" 2>/dev/null
      break
    fi
  done
  wait "$pid"
  local status=$?
  rm -f "$groups/$pid"
  return $status
}

status=0
if [ $suites = 1 ]; then
  echo "+ node --test --test-concurrency=$jobs ui/tests"
  tap=$(mktemp) || exit 1
  # pipefail: the run fails when node does, whatever tee says.
  if ! watched node --test --test-concurrency="$jobs" ui/tests/*.test.mjs 2>&1 | tee "$tap"; then
    echo "FAILED: node --test ui/tests"; status=1
    [ -n "${SORVANE_FAILURE_DETAILS:-}" ] \
      && /usr/bin/python3 scripts/tap_failures.py "$tap" "suite ui: " >>"$SORVANE_FAILURE_DETAILS"
  fi
  rm -f "$tap"
fi
[ $record = 1 ] && export SORVANE_UI_RECORD=1

# The picture scripts, as many at once as the suites ran; each one's output
# is shown whole when it ends.
rm -rf "$SORVANE_UI_SHOTS"
logs=$(mktemp -d) || exit 1
pictures=(shots radar-shots chats-shots sheets-shots board-shots games-shots games-table-shots media-shots
          host-feature-shots)
# A script that ended without a picture's verdict (its browser did not
# start, or was lost on the way) runs once more; a picture that differs is
# never run again.
picture() {
  local name=$1 log=$logs/$1.log try
  for try in 1 2; do
    : >"$logs/$name.progress"
    if WATCH_LOG=$log SORVANE_UI_PROGRESS=$logs/$name.progress watched node "ui/tests/$name.mjs" >"$log" 2>&1; then
      echo "+ node ui/tests/$name.mjs"; cat "$log"
      return 0
    fi
    if [ $try = 1 ] && ! grep -q '^picture differs: ' "$log"; then
      echo "+ node ui/tests/$name.mjs (ended without a verdict; once more)"; cat "$log"
      continue
    fi
    break
  done
  echo "+ node ui/tests/$name.mjs"; cat "$log"; echo "FAILED: ui/tests/$name.mjs"
  if [ -n "${SORVANE_FAILURE_DETAILS:-}" ]; then
    { echo "suite ui: ui/tests/$name.mjs"; tail -n 12 "$log" | sed 's/^/    /'; } >>"$SORVANE_FAILURE_DETAILS"
  fi
  return 1
}
running=0
for p in "${pictures[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  picture "$p" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

# The real window's own pictures are recorded with the rest; they are
# compared where the window suites run (scripts/test.d/shell.sh).
if [ $record = 1 ]; then
  window=$dir/app/ui_window_tests
  echo "+ $window --gtest_filter='UiWindowPictures.*' (recording)"
  scratch=$(mktemp -d) || exit 1
  XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config \
    timeout 180 xvfb-run -a -s "-screen 0 1280x1024x24" "$window" --gtest_filter='UiWindowPictures.*' \
    || { echo "FAILED: $window (recording)"; status=1; }
  rm -rf "$scratch"
fi
exit $status
