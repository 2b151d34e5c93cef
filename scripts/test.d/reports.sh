#!/usr/bin/env bash
# Checks the test command's own failure reports: each failure named, with
# what it said (scripts/test_counts.py, scripts/tap_failures.py).
set -uo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 scripts/tests/test_reports.py
