#!/usr/bin/env bash
# The front end's browser suite: ui/ served to headless Chromium with a
# scripted stand-in for the desktop shell, so the page's own logic (refresh,
# render, rail, helpers, theme, toast, layout) is checked without a build.
set -uo pipefail
cd "$(dirname "$0")/../.."
(
  cd ui/tests || exit 1
  echo "+ npm ci (ui/tests)"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error \
    || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error
) || { echo "FAILED: npm ci (ui/tests)"; exit 1; }
echo "+ node --test ui/tests"
status=0
timeout 600 node --test --test-concurrency=1 ui/tests/*.test.mjs || { echo "FAILED: node --test ui/tests"; status=1; }
# Pictures of the frame, light and dark, for people to look at.
SORVANE_UI_SHOTS=${SORVANE_UI_SHOTS:-build/release/ui-shots} timeout 120 node ui/tests/shots.mjs \
  || { echo "FAILED: ui/tests/shots.mjs"; status=1; }
exit $status
