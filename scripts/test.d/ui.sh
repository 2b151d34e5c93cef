#!/usr/bin/env bash
# The front end's browser suites in headless Chromium: ui/ served with a
# scripted stand-in for the desktop shell (the page's own logic: refresh,
# render, rail, helpers, theme, toast, layout), and the page against the
# program's own back end through the test host over loopback. Uses the
# optimised build (scripts/test.sh builds it first).
set -uo pipefail
cd "$(dirname "$0")/../.."
dir=${SORVANE_UI_BUILD_DIR:-build/release}
if [ ! -x "$dir/app/ui_test_host" ]; then
  echo "+ bash scripts/build.sh release"
  bash scripts/build.sh release || exit 1
fi
export UI_TEST_HOST=$PWD/$dir/app/ui_test_host
(
  cd ui/tests || exit 1
  echo "+ npm ci (ui/tests)"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error \
    || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error
) || { echo "FAILED: npm ci (ui/tests)"; exit 1; }
echo "+ node --test ui/tests"
status=0
timeout 2400 node --test --test-concurrency=1 ui/tests/*.test.mjs || { echo "FAILED: node --test ui/tests"; status=1; }
# Pictures of the frame from the test host, light and dark, for people to look at.
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 120 node ui/tests/shots.mjs \
  || { echo "FAILED: ui/tests/shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 180 node ui/tests/radar-shots.mjs \
  || { echo "FAILED: ui/tests/radar-shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 300 node ui/tests/chats-shots.mjs \
  || { echo "FAILED: ui/tests/chats-shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 180 node ui/tests/sheets-shots.mjs \
  || { echo "FAILED: ui/tests/sheets-shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 300 node ui/tests/board-shots.mjs \
  || { echo "FAILED: ui/tests/board-shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 300 node ui/tests/games-shots.mjs \
  || { echo "FAILED: ui/tests/games-shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 600 node ui/tests/games-table-shots.mjs \
  || { echo "FAILED: ui/tests/games-table-shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 180 node ui/tests/media-shots.mjs \
  || { echo "FAILED: ui/tests/media-shots.mjs"; status=1; }
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-$dir/ui-shots} timeout 300 node ui/tests/host-feature-shots.mjs \
  || { echo "FAILED: ui/tests/host-feature-shots.mjs"; status=1; }
exit $status
