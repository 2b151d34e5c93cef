#!/usr/bin/env bash
# Installs what building and running the program needs, builds the program
# alone (no tests or benchmarks), and starts Sorvane with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
bash scripts/install-deps.sh program
bash scripts/build.sh program
exe=build/program/app/sorvane
if [ ! -x "$exe" ]; then
  echo "The build finished without $exe; see the build output above." >&2
  exit 1
fi
exec "$exe" "$@"
