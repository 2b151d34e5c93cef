#!/usr/bin/env bash
# The window shell's display and browser suites: the real WebKitGTK window
# and the program itself (with a phone on the simulated air) under Xvfb, the
# real front end there with its desktop services (portal theme, notifications,
# erase and restart, files dragged in from another window), then the page
# interface in Chromium over the loopback test transport. Uses
# the optimised build (scripts/test.sh builds it first).
set -uo pipefail
cd "$(dirname "$0")/../.."
dir=${SORVANE_SHELL_BUILD_DIR:-build/release}
status=0

if [ ! -x "$dir/app/shell_window_tests" ] || [ ! -x "$dir/app/shell_transport_host" ] ||
   [ ! -x "$dir/app/ui_window_tests" ] ||
   [ ! -x "$dir/app/program_window_tests" ] ||
   [ ! -x "$dir/app/media_window_tests" ]; then
  echo "+ bash scripts/build.sh release"
  bash scripts/build.sh release || exit 1
fi

# WebKit keeps caches and data under the XDG folders: give it throw-away ones.
scratch=$(mktemp -d) || { echo "no scratch folder (is the disk full?)"; exit 1; }
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

run() {
  echo "+ $*"
  "$@" || { echo "FAILED: $*"; status=1; }
}

run timeout 180 xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/app/shell_window_tests"
run timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/app/program_window_tests"
run timeout 180 xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/app/ui_window_tests"
run timeout 240 xvfb-run -a -s "-screen 0 1280x1024x24" "$dir/app/media_window_tests"

(
  cd app/tests/browser || exit 1
  echo "+ npm ci (app/tests/browser)"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error \
    || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error
) || { echo "FAILED: npm ci"; exit 1; }

export SHELL_TRANSPORT_HOST=$PWD/$dir/app/shell_transport_host
run timeout 300 node --test --test-concurrency=1 app/tests/browser/shell.test.mjs

exit $status
