#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sorvane.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
bash scripts/install-deps.sh
bash scripts/build.sh release
exe=build/release/app/sorvane
if [ ! -x "$exe" ]; then
  echo "The program itself is not built yet: only the libraries and their tests exist so far." >&2
  exit 1
fi
exec "$exe" "$@"
