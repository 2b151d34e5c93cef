#!/usr/bin/env bash
# Checks the committed front-end pictures and typeface against the table of
# files the front end expects. Uses Debian's python3, which has PIL and fontTools.
set -uo pipefail
cd "$(dirname "$0")/../.."
echo "art: checking names, pixel sizes, frames, masks, vectors and the typeface under ui/"
exec /usr/bin/python3 ui/tools/check_art.py
