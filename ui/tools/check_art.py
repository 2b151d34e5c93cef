#!/usr/bin/python3
"""Checks the committed pictures and typeface of the front end.

Reads only what is committed under ui/assets and ui/fonts; it never makes any
of it again. Prints one line per check and a closing count, and exits non-zero
when a check fails.
"""

import base64
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.dirname(HERE)
ACCENT = (0x00, 0x82, 0xFC)
# Our budget for the pictures and the typeface together: 2 MiB. The whole
# front end is compiled into the program and unpacked into memory at every
# start, so what the art takes, every installation carries and every start
# pays for; 2 MiB leaves the program small and its start quick, with room to
# spare beside the pages and scripts still to come.
ART_BUDGET = 2 * 1024 * 1024
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-first-run"]
FAMILY = "Inter Tight"

STICKERS = "angry bye coffee cool hi lol love no ok party ping sad sleepy thanks think thumbs wow yes".split()
ICONS = ("Archive Arrow ArrowUpRight Back Ban Bell Bluetooth Chat Check CheckCheck Chevron Clock Close File Footsteps "
         "Games Ghost Image Key Lock Mic Moon More Paperclip Pencil Phone Pin Plus Poll Qr Radar RadioTower Scan "
         "Reply Seal Search Send Shield Smile Sparkle Sun Timer Trash User Users Wave").split()
GLYPHS = "Board Invite Note Offer Photo Post Room Vote".split()
INTERESTS = ("anime art books cars cooking dance fashion fitness food gaming hiking languages movies music pets "
             "photo sports startups tech travel volunteer yoga").split()
POSES = "sor_coffee sor_cool sor_hi sor_love sor_party sor_wow".split()
COVERS = "chess dice dots four gomoku imposter reversi more".split()


def expected():
    """Relative path -> (width, height) for pictures, None for vectors and the font."""
    files = {}
    for i in range(24):
        files[f"assets/emoji/{i}.webp"] = (96, 96)
    for i in range(18):
        files[f"assets/reaction/{i}.webp"] = (72, 72)
    for s in STICKERS:
        files[f"assets/sticker/{s}.webp"] = (128, 128)
        files[f"assets/sticker/{s}_still.webp"] = (72, 72)
    for n in ICONS:
        files[f"assets/icons/{n}.svg" if n == "Games" else f"assets/icons/{n}.webp"] = None if n == "Games" else (48, 48)
    for g in GLYPHS:
        files[f"assets/glyph/{g}.webp"] = (88, 88)
        files[f"assets/glyph/{g}_blue.webp"] = (88, 88)
    for c in "wb":
        for p in "kqrbnp":
            files[f"assets/game/chess_{c}_{p}.webp"] = (160, 160)
    files["assets/game/chess_board.webp"] = (960, 960)
    for c in COVERS:
        files[f"assets/game/{c}_cover.webp"] = (320, 480)
    files["assets/game/imposter_spoken.webp"] = (480, 320)
    for k in INTERESTS:
        files[f"assets/interest/{k}.webp"] = (64, 64)
    for i in range(64):
        files[f"assets/safety/{i}.webp"] = (96, 96)
    for p in POSES:
        files[f"assets/sor/{p}.webp"] = (320, 320)
    files["assets/sor/logo.svg"] = None
    files["assets/sor/room.webp"] = (88, 88)
    files["assets/seal.svg"] = None
    files["fonts/intertight.woff2"] = None
    return files


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok   {what}")
        else:
            self.failed += 1
            print(f"FAIL {what}" + (f": {detail}" if detail else ""))
        return ok


def committed_files():
    out = set()
    for top in ("assets", "fonts"):
        for base, _, names in os.walk(os.path.join(UI, top)):
            for n in names:
                out.add(os.path.relpath(os.path.join(base, n), UI).replace(os.sep, "/"))
    return out


def webp_chunks(data):
    """Top-level chunks of a RIFF WebP file, checked for a sound container."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WEBP":
        raise ValueError("not a RIFF WEBP file")
    size = struct.unpack("<I", data[4:8])[0]
    if size + 8 != len(data):
        raise ValueError(f"RIFF size {size + 8} differs from file size {len(data)}")
    chunks = []
    pos = 12
    while pos < len(data):
        if pos + 8 > len(data):
            raise ValueError("truncated chunk header")
        tag = data[pos:pos + 4]
        n = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if pos + 8 + n > len(data):
            raise ValueError(f"chunk {tag!r} runs past the end")
        chunks.append((tag, data[pos + 8:pos + 8 + n]))
        pos += 8 + n + (n & 1)
    return chunks


def frames_of(path):
    im = Image.open(path)
    return getattr(im, "n_frames", 1)


def rgba(path):
    im = Image.open(path)
    im.seek(0)
    return im.convert("RGBA")


def render_svg(path, size):
    png = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png", path],
                         capture_output=True, check=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


def near(c, ref, tol=8):
    return all(abs(a - b) <= tol for a, b in zip(c, ref))


def check_pictures(ck, files):
    pictures = {k: v for k, v in files.items() if v is not None}
    bad_size, bad_container, bad_frames, blank = [], [], [], []
    for rel, (w, h) in sorted(pictures.items()):
        path = os.path.join(UI, rel)
        try:
            chunks = webp_chunks(open(path, "rb").read())
        except ValueError as e:
            bad_container.append(f"{rel} ({e})")
            continue
        im = Image.open(path)
        if im.format != "WEBP":
            bad_container.append(f"{rel} (decoded as {im.format})")
        if im.size != (w, h):
            bad_size.append(f"{rel} is {im.size[0]}x{im.size[1]}, not {w}x{h}")
        animated_sticker = rel.startswith("assets/sticker/") and not rel.endswith("_still.webp")
        n = frames_of(path)
        tags = [t for t, _ in chunks]
        if animated_sticker:
            anim = [body for t, body in chunks if t == b"ANIM"]
            loops = struct.unpack("<H", anim[0][4:6])[0] if anim else None
            if n < 2 or tags.count(b"ANMF") < 2 or loops != 0:
                bad_frames.append(f"{rel}: {n} frames, loop count {loops}")
        elif n != 1 or b"ANMF" in tags:
            bad_frames.append(f"{rel}: {n} frames, expected one")
        pic = rgba(path)
        lo, hi = pic.getchannel("A").getextrema()
        if hi < 200:
            blank.append(rel)
    ck.check(not bad_container, f"{len(pictures)} pictures are well-formed WebP files", "; ".join(bad_container[:5]))
    ck.check(not bad_size, "every picture has its listed pixel size", "; ".join(bad_size[:5]))
    ck.check(not bad_frames, "the 18 message stickers loop with several frames; every other picture is a still",
             "; ".join(bad_frames[:5]))
    ck.check(not blank, "no picture is empty", ", ".join(blank[:5]))


def check_icons(ck):
    problems = []
    for n in ICONS:
        if n == "Games":
            continue
        rel = f"assets/icons/{n}.webp"
        path = os.path.join(UI, rel)
        if not os.path.exists(path):
            continue
        im = rgba(path)
        a = im.getchannel("A")
        hist = a.histogram()
        total = im.width * im.height
        clear = hist[0] / total
        solid = sum(hist[250:]) / total
        colours = {px[:3] for px in im.getdata() if px[3] > 0}
        if clear < 0.4 or solid < 0.03:
            problems.append(f"{n}: {clear:.0%} clear, {solid:.0%} solid is no mask")
        if len(colours) != 1:
            problems.append(f"{n}: {len(colours)} colours under the mask")
    ck.check(not problems, "the 43 WebP icons are single-colour masks with a clear ground", "; ".join(problems[:5]))


def svg_colours(root):
    colours = set()
    for el in root.iter():
        for attr in ("fill", "stroke", "color"):
            v = el.get(attr)
            if v and v not in ("none", "currentColor"):
                colours.add(v.upper())
    return colours


def check_vectors(ck):
    for rel in ("assets/icons/Games.svg", "assets/sor/logo.svg", "assets/seal.svg"):
        path = os.path.join(UI, rel)
        if not os.path.exists(path):
            continue
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError as e:
            ck.check(False, f"{rel} parses as XML", str(e))
            continue
        ok = root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("viewBox") == "0 0 24 24"
        ck.check(ok, f"{rel} is an SVG document on a 24 x 24 view box",
                 f"root {root.tag} viewBox {root.get('viewBox')}")
        try:
            im = render_svg(path, 96)
        except subprocess.CalledProcessError as e:
            ck.check(False, f"{rel} renders", e.stderr.decode(errors="replace")[:200])
            continue
        coverage = sum(im.getchannel("A").histogram()[128:]) / (96 * 96)
        ck.check(0.05 < coverage < 0.95, f"{rel} renders to a visible shape", f"coverage {coverage:.0%}")
        if rel.endswith("Games.svg"):
            ck.check(len(svg_colours(root)) == 1, "the Games icon uses one colour, so it works as a mask",
                     str(svg_colours(root)))
        if rel.endswith("seal.svg"):
            px = list(im.getdata())
            blue = sum(1 for p in px if p[3] > 250 and near(p[:3], ACCENT))
            white = sum(1 for p in px if p[3] > 250 and near(p[:3], (255, 255, 255)))
            ck.check(blue > 1500 and white > 150, "the seal is blue with a white tick",
                     f"{blue} blue and {white} white pixels")


def check_accent(ck):
    problems = []
    for g in GLYPHS:
        if not all(os.path.exists(os.path.join(UI, f"assets/glyph/{g}{v}.webp")) for v in ("", "_blue")):
            continue
        plain = rgba(os.path.join(UI, f"assets/glyph/{g}.webp"))
        lit = rgba(os.path.join(UI, f"assets/glyph/{g}_blue.webp"))
        lit_px = list(lit.getdata())
        blue = sum(1 for p in lit_px if p[3] > 250 and near(p[:3], ACCENT))
        white = sum(1 for p in lit_px if p[3] > 250 and near(p[:3], (255, 255, 255)))
        if blue < 0.5 * len(lit_px) or white < 100:
            problems.append(f"{g}_blue: {blue} accent and {white} white pixels")
        strokes = sum(1 for p in plain.getdata() if p[3] > 250 and near(p[:3], ACCENT))
        if strokes < 100:
            problems.append(f"{g}: only {strokes} pixels in the accent colour")
        if plain.tobytes() == lit.tobytes():
            problems.append(f"{g}: plain and accent pictures are the same")
    ck.check(not problems, "glyphs: the plain ones draw in the accent colour, the lit ones white on accent",
             "; ".join(problems[:5]))


def check_distinct(ck):
    groups = {
        "profile emoji": [f"assets/emoji/{i}.webp" for i in range(24)],
        "reaction emoji": [f"assets/reaction/{i}.webp" for i in range(18)],
        "safety-code pictures": [f"assets/safety/{i}.webp" for i in range(64)],
        "interest pictures": [f"assets/interest/{k}.webp" for k in INTERESTS],
        "sticker stills": [f"assets/sticker/{s}_still.webp" for s in STICKERS],
        "chess pieces": [f"assets/game/chess_{c}_{p}.webp" for c in "wb" for p in "kqrbnp"],
        "mascot poses": [f"assets/sor/{p}.webp" for p in POSES],
        "game covers": [f"assets/game/{c}_cover.webp" for c in COVERS],
    }
    for name, rels in groups.items():
        seen = {}
        for rel in rels:
            if not os.path.exists(os.path.join(UI, rel)):
                continue
            # compare at a small size so near-identical pictures count as the same
            key = rgba(os.path.join(UI, rel)).resize((16, 16)).tobytes()
            seen.setdefault(key, []).append(rel)
        dupes = [v for v in seen.values() if len(v) > 1]
        ck.check(not dupes, f"the {len(rels)} {name} all differ", str(dupes[:2]))


def check_font(ck):
    rel = "fonts/intertight.woff2"
    path = os.path.join(UI, rel)
    if not os.path.exists(path):
        return
    data = open(path, "rb").read()
    ck.check(data[:4] == b"wOF2", f"{rel} is a WOFF2 file", repr(data[:4]))
    try:
        from fontTools.ttLib import TTFont
        font = TTFont(path)
        axes = {a.axisTag: (a.minValue, a.maxValue) for a in font["fvar"].axes}
        ck.check(axes.get("wght") == (100, 900), "the typeface is variable in weight from 100 to 900", str(axes))
        cmap = font.getBestCmap()
        missing = [c for c in "Sorvane sorvane 0123456789 ·–—…’“”€" if ord(c) not in cmap]
        ck.check(not missing, "the typeface covers the interface's letters and punctuation", repr(missing))
    except Exception as e:  # a broken or non-variable file must count as a failure, not stop the run
        ck.check(False, "fontTools reads the typeface as a variable font", f"{type(e).__name__}: {e}")
    check_font_in_browser(ck, data)


PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
@font-face { font-family: "%(family)s"; src: url(data:font/woff2;base64,%(data)s) format("woff2");
  font-weight: 100 900; font-display: block; }
</style></head><body><p style='font-family: "%(family)s"'>Sorvane</p><script>
(async () => {
  const r = {};
  try {
    await document.fonts.load('400 20px "%(family)s"');
    await document.fonts.load('900 20px "%(family)s"');
    r.check = document.fonts.check('400 20px "%(family)s"');
    r.faces = [...document.fonts].map(f => f.family + ':' + f.status);
    const c = document.createElement('canvas').getContext('2d');
    const width = font => { c.font = font; return c.measureText('Sorvane Hamburgefonstiv 0123').width; };
    r.w100 = width('100 40px "%(family)s", monospace');
    r.w400 = width('400 40px "%(family)s", monospace');
    r.w900 = width('900 40px "%(family)s", monospace');
    r.mono = width('400 40px monospace');
  } catch (e) { r.error = String(e); }
  document.body.setAttribute('data-result', JSON.stringify(r));
})();
</script></body></html>
"""


def check_font_in_browser(ck, data):
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    if not os.path.exists(chromium):
        ck.check(False, "Chromium is installed to load the typeface", chromium)
        return
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "font.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(PAGE % {"family": FAMILY, "data": base64.b64encode(data).decode()})
        cmd = [chromium, *CHROMIUM_FLAGS, f"--user-data-dir={tmp}/profile", "--virtual-time-budget=10000",
               "--dump-dom", "file://" + page]
        try:
            out = subprocess.run(cmd, capture_output=True, timeout=120, text=True).stdout
        except subprocess.TimeoutExpired:
            ck.check(False, "Chromium loads the typeface", "timed out")
            return
    start = out.find("data-result=")
    if start < 0:
        ck.check(False, f'Chromium loads the typeface as "{FAMILY}"', "no result in the page")
        return
    quote = out[start + 12]
    raw = out[start + 13:out.index(quote, start + 13)]
    raw = raw.replace("&quot;", '"').replace("&amp;", "&")
    r = json.loads(raw)
    ok = r.get("check") is True and f"{FAMILY}:loaded" in r.get("faces", []) and "error" not in r
    ck.check(ok, f'Chromium loads the typeface as "{FAMILY}"', raw)
    if ok:
        ck.check(abs(r["w400"] - r["mono"]) > 1, "text is drawn in the typeface, not the fallback", raw)
        ck.check(r["w100"] < r["w400"] < r["w900"], "Chromium draws thin, regular and black weights apart", raw)


def main():
    ck = Checks()
    files = expected()
    have = committed_files()
    missing = sorted(set(files) - have)
    extra = sorted(have - set(files))
    ck.check(len(files) == 258, "the table lists 254 pictures, 3 vectors and 1 typeface", str(len(files)))
    ck.check(not missing, "every listed file is there", ", ".join(missing[:8]))
    ck.check(not extra, "no file beyond the list", ", ".join(extra[:8]))
    present = {k: v for k, v in files.items() if k in have}
    check_pictures(ck, present)
    check_icons(ck)
    check_vectors(ck)
    check_accent(ck)
    check_distinct(ck)
    check_font(ck)
    total = sum(os.path.getsize(os.path.join(UI, rel)) for rel in have)
    ck.check(total <= ART_BUDGET, f"pictures and typeface take {total:,} bytes, within the art budget of "
             f"{ART_BUDGET:,}", f"{total - ART_BUDGET:,} bytes over")
    sheet = os.path.join(HERE, "contact-sheet.png")
    ck.check(os.path.exists(sheet) and open(sheet, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
             "the contact sheet is there", sheet)
    print(f"art: {ck.passed} passed, {ck.failed} failed")
    return 1 if ck.failed else 0


if __name__ == "__main__":
    sys.exit(main())
