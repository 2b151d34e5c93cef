#!/usr/bin/env bash
# The desktop integration as a Linux user meets it: the freedesktop entry is
# valid, and `cmake --install` puts the program, the entry and the icon (SVG
# and every rendered PNG size, each of its own pixel size) where launchers
# look, all named after the identifier the window carries as its WM_CLASS.
set -uo pipefail
cd "$(dirname "$0")/../.."
dir=${SORVANE_DESKTOP_BUILD_DIR:-build/release}
id=$(sed -n 's/.*kIdentifier = "\(.*\)";/\1/p' app/include/sorvane/app/config.h)
entry=app/desktop-entry/$id.desktop
status=0
fail() { echo "FAILED: $*"; status=1; }

echo "desktop: desktop-file-validate $entry"
command -v desktop-file-validate >/dev/null || { echo "FAILED: desktop-file-validate is missing (Debian: desktop-file-utils)"; exit 1; }
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
for key in Icon StartupWMClass; do
  [ "$(sed -n "s/^$key=//p" "$entry")" = "$id" ] || fail "$key in $entry is not $id"
done

if [ ! -x "$dir/app/sorvane" ] || [ ! -f "$dir/app/icons/512x512/$id.png" ]; then
  echo "+ bash scripts/build.sh release"
  bash scripts/build.sh release || exit 1
fi
scratch=$(mktemp -d) || { echo "no scratch folder (is the disk full?)"; exit 1; }
trap 'rm -rf "$scratch"' EXIT
echo "desktop: cmake --install $dir into a scratch prefix"
cmake --install "$dir" --prefix "$scratch/usr" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }
[ -x "$scratch/usr/bin/sorvane" ] || fail "bin/sorvane is not installed"
[ -f "$scratch/usr/share/applications/$id.desktop" ] || fail "the entry is not installed"
[ -f "$scratch/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "the scalable icon is not installed"
/usr/bin/python3 - "$scratch/usr/share/icons/hicolor" "$id" <<'PY' || status=1
import sys
from PIL import Image
root, name = sys.argv[1], sys.argv[2]
bad = 0
for size in (16, 24, 32, 48, 64, 128, 256, 512):
    path = f"{root}/{size}x{size}/apps/{name}.png"
    try:
        with Image.open(path) as im:
            ok = im.size == (size, size) and im.mode == "RGBA" and im.getchannel("A").getextrema()[0] == 0
    except OSError as e:
        print(f"FAILED: {path}: {e}")
        bad = 1
        continue
    if not ok:
        print(f"FAILED: {path} is not a {size}x{size} picture with a transparent edge")
        bad = 1
print("desktop: icon sizes checked")
sys.exit(bad)
PY
exit $status
