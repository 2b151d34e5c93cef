#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping what is already there.
# Safe to run again and again; it only asks apt when something is missing.
set -euo pipefail

# scripts/install-deps.sh [program|all]: "program" is what building and
# running the program needs (scripts/run.sh); "all", the default, adds what
# the tests, the sanitizer and fuzz builds and the browser suites need.
mode=${1:-all}
case "$mode" in program|all) ;; *) echo "usage: $0 [program|all]" >&2; exit 2 ;; esac

packages=(
  # toolchain, the build cache and the faster linker
  g++ cmake ninja-build pkg-config make ca-certificates ccache lld
  # libraries
  libssl-dev libsqlite3-dev nlohmann-json3-dev libboost1.81-dev libspdlog-dev libicu-dev
  libwebp-dev libpng-dev libjpeg62-turbo-dev libbrotli-dev libmagic-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libsecret-1-dev
  libsdbus-c++-dev
  # the icon rendered at build time, fonts used at run time
  librsvg2-bin fonts-noto-color-emoji fonts-inter-variable
)
if [ "$mode" = all ]; then
  packages+=(
    git googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    # private buses for the credential-store and BlueZ tests
    dbus-daemon python3-dbusmock
    # browser and display for front-end tests
    chromium xvfb xauth nodejs npm
    # artwork checks and the desktop entry check
    brotli woff2 python3 desktop-file-utils python3-pil python3-fonttools python3-brotli fonts-freefont-ttf
  )
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

# node and npm may come from outside Debian on some machines; accept any working ones.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  kept=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) kept+=("$p") ;; esac
  done
  missing=("${kept[@]}")
fi

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
