#!/usr/bin/env bash
# Installs every Debian package the project needs, skipping what is already there.
# Safe to run again and again; it only asks apt when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make git ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # libraries
  libssl-dev libsqlite3-dev nlohmann-json3-dev libboost1.81-dev libspdlog-dev libicu-dev
  libwebp-dev libpng-dev libjpeg62-turbo-dev libbrotli-dev brotli libmagic-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libsecret-1-dev
  libsdbus-c++-dev
  # the window's voice notes: Ogg and Opus, and audio output
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # private buses for the credential-store and BlueZ tests
  dbus-daemon python3-dbusmock
  # browser and display for front-end tests
  chromium xvfb xauth nodejs npm
  # artwork generation and fonts used at run time
  fonts-noto-color-emoji fonts-inter-variable librsvg2-bin woff2 python3 desktop-file-utils
  python3-pil python3-fonttools python3-brotli fonts-freefont-ttf
)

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
