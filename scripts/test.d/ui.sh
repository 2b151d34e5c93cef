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
exec timeout 600 node --test --test-concurrency=1 ui/tests/*.test.mjs
