#!/usr/bin/python3
"""Makes every picture and the typeface of the front end, and a contact sheet.

Run with Debian's python3 from the repository root or anywhere:
    /usr/bin/python3 ui/tools/make_art.py
Needs the Debian packages python3-pil, fonts-noto-color-emoji,
fonts-inter-variable, fonts-freefont-ttf, librsvg2-bin and woff2. The output is
the same on every run with the same packages, so the committed files can be
checked against a fresh run.
"""

import io
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

sys.dont_write_bytecode = True  # keep the tools folder free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import art_icons  # noqa: E402
import art_scenes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.dirname(HERE)
ROOT = os.path.dirname(UI)
ASSETS = os.path.join(UI, "assets")

EMOJI_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
CHESS_FONT = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf"
TEXT_FONT = "/usr/share/fonts/truetype/inter-vf/InterDisplay-roman.var.ttf"
SAFETY_HEADER = os.path.join(ROOT, "core", "include", "sorvane", "safety_alphabet.h")

ACCENT = (0x00, 0x82, 0xFC)

# Avatar emoji, in the order the front end numbers them.
EMOJI = "😎 🦊 🐼 🐙 🦄 🐸 👾 🤖 🌸 🔥 ⚡ 🌊 🍕 🎧 🚀 🌙 🍀 🐝 🦋 🐳 🎨 ⚽ 🎸 🌵".split()
# Reaction emoji, in the order the front end numbers them.
REACTIONS = ["\u2764\ufe0f", "👍", "😂", "😮", "😢", "🙏", "👋", "😊", "🎉", "☕", "🔥", "✨", "💙", "🤝",
             "👀", "🫧", "👥", "🙂"]
STICKERS = [("hi", "👋"), ("love", "😍"), ("lol", "😂"), ("wow", "😮"), ("cool", "😎"), ("sleepy", "😴"),
            ("party", "🥳"), ("sad", "😢"), ("angry", "😠"), ("thumbs", "👍"), ("ping", "📶"), ("ok", "👌"),
            ("thanks", "🙏"), ("think", "🤔"), ("yes", "✅"), ("no", "🙅"), ("bye", "👋"), ("coffee", "☕")]
# The profile interests that have a picture, and the emoji that stands for each.
INTERESTS = {
    "anime": "🍥", "art": "🎨", "books": "📚", "cars": "🚗", "cooking": "🍳", "dance": "💃",
    "fashion": "👗", "fitness": "💪", "food": "🍔", "gaming": "🎮", "hiking": "🥾",
    "languages": "🗣\ufe0f", "movies": "🎬", "music": "🎵", "pets": "🐾", "photo": "📷", "sports": "🏀",
    "startups": "💡", "tech": "💻", "travel": "\u2708\ufe0f", "volunteer": "🫶", "yoga": "🧘",
}
PIECES = "kqrbnp"
PIECE_CHARS = {"k": "\u2654", "q": "\u2655", "r": "\u2656", "b": "\u2657", "n": "\u2658", "p": "\u2659"}


def safety_alphabet():
    """The 64 safety emoji, read from the C++ header so both sides share one list."""
    text = open(SAFETY_HEADER, encoding="utf-8").read()
    body = text[text.index("kSafetyAlphabet"):]
    body = body[body.index("{") + 1:body.index("};")]
    body = re.sub(r"//[^\n]*", "", body)
    out = []
    for lit in re.findall(r'"((?:[^"\\]|\\.)*)"', body):
        s = re.sub(r"\\U([0-9A-Fa-f]{8})|\\u([0-9A-Fa-f]{4})",
                   lambda m: chr(int(m.group(1) or m.group(2), 16)), lit)
        out.append(s)
    if len(out) != 64 or len(set(out)) != 64:
        raise SystemExit(f"safety alphabet: expected 64 distinct entries, found {len(out)}")
    return out


# ---------------------------------------------------------------- helpers

def rsvg(svg_text, w, h):
    png = subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-f", "png"],
                         input=svg_text.encode(), capture_output=True, check=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


def clean_alpha(im):
    """Transparent pixels get white colour: encoders then leave no dark fringe."""
    im = im.convert("RGBA")
    a = im.getchannel("A")
    white = Image.new("RGBA", im.size, (255, 255, 255, 0))
    return Image.composite(im, white, a.point(lambda v: 255 if v else 0))


def save_webp(im, rel, lossless=False, quality=88):
    path = os.path.join(UI, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    im = clean_alpha(im)
    if lossless:
        im.save(path, "WEBP", lossless=True, quality=100, method=6, exact=False)
    else:
        im.save(path, "WEBP", quality=quality, alpha_quality=100, method=6)
    return path


def save_anim(frames, rel, duration, quality=82):
    path = os.path.join(UI, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    frames = [clean_alpha(f) for f in frames]
    frames[0].save(path, "WEBP", save_all=True, append_images=frames[1:], duration=duration, loop=0,
                   quality=quality, alpha_quality=90, method=6, minimize_size=False, allow_mixed=False,
                   kmin=len(frames), kmax=len(frames), background=(0, 0, 0, 0))
    return path


def write_text(rel, text):
    path = os.path.join(UI, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


# ---------------------------------------------------------------- emoji

_emoji_font = None


def emoji_native(e):
    """The emoji as drawn by Noto Color Emoji's bitmap strike: 128 x 128 pixels."""
    global _emoji_font
    if _emoji_font is None:
        _emoji_font = ImageFont.truetype(EMOJI_FONT, 109)
    cell = Image.new("RGBA", (136, 128), (0, 0, 0, 0))
    ImageDraw.Draw(cell).text((0, 0), e, font=_emoji_font, embedded_color=True)
    if cell.getbbox() is None:
        raise SystemExit(f"emoji font has no picture for {e!r}")
    return cell.crop((4, 0, 132, 128))


def emoji_picture(e, size):
    return emoji_native(e).resize((size, size), Image.LANCZOS)


# ---------------------------------------------------------------- stickers

def die_cut(im, width):
    """A white sticker edge around the picture, rounded like a die-cut sticker."""
    pad = width * 2
    big = Image.new("RGBA", (im.width + 2 * pad, im.height + 2 * pad), (0, 0, 0, 0))
    big.alpha_composite(im, (pad, pad))
    a = big.getchannel("A").point(lambda v: 255 if v > 40 else 0)
    grown = a.filter(ImageFilter.MaxFilter(2 * (width // 2) + 1))
    grown = grown.filter(ImageFilter.MaxFilter(2 * (width - width // 2) + 1))
    grown = grown.filter(ImageFilter.GaussianBlur(1.2)).point(lambda v: 0 if v < 60 else min(255, (v - 60) * 2))
    edge = Image.new("RGBA", big.size, (255, 255, 255, 0))
    edge.putalpha(grown)
    edge.alpha_composite(big)
    return edge


def place(src, out_size, scale, angle=0.0, dx=0.0, dy=0.0, sx=1.0, sy=1.0, pivot=(0.5, 0.5)):
    """Draws src into a square canvas: scaled, squashed, turned about a pivot
    (as a fraction of src) and moved. One resampling step, so edges stay crisp."""
    px, py = pivot[0] * src.width, pivot[1] * src.height
    # where the pivot lands in the output when nothing else moves it
    ox = out_size / 2 + (px - src.width / 2) * scale + dx
    oy = out_size / 2 + (py - src.height / 2) * scale + dy
    a = math.radians(angle)
    ca, sa = math.cos(a), math.sin(a)
    kx, ky = scale * sx, scale * sy
    # inverse map: output (x, y) -> source
    m00, m01 = ca / kx, sa / kx
    m10, m11 = -sa / ky, ca / ky
    c0 = px - (m00 * ox + m01 * oy)
    c1 = py - (m10 * ox + m11 * oy)
    src = src.convert("RGBa")
    out = src.transform((out_size, out_size), Image.AFFINE, (m00, m01, c0, m10, m11, c1), resample=Image.BICUBIC)
    return out.convert("RGBA")


FRAMES = 12
FRAME_MS = 85


def _extra_layer(key, t, size, rnd_seed):
    """Small things that move around some stickers."""
    layer = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    if key == "ping":
        for k in range(2):
            p = (t + k / 2) % 1.0
            r = 30 + p * 34
            alpha = int(255 * (1 - p) * 0.9)
            d.ellipse((size / 2 - r, size / 2 - r, size / 2 + r, size / 2 + r), outline=ACCENT + (alpha,), width=5)
    elif key == "sleepy":
        font = ImageFont.truetype(TEXT_FONT, 30)
        font.set_variation_by_axes([800])
        for k in range(2):
            p = (t + k / 2) % 1.0
            x = 92 + p * 20
            y = 40 - p * 34
            alpha = int(255 * min(1, (1 - p) * 1.6))
            s = 18 + int(p * 12)
            font = ImageFont.truetype(TEXT_FONT, s)
            font.set_variation_by_axes([800])
            d.text((x, y), "z", font=font, fill=ACCENT + (alpha,), stroke_width=3, stroke_fill=(255, 255, 255, alpha))
    elif key == "party":
        rnd = random.Random(rnd_seed)
        colours = [(245, 165, 36), (236, 72, 153), (20, 184, 166), (255, 122, 89), (168, 85, 247), (0, 130, 252)]
        for i in range(14):
            x0 = rnd.uniform(4, size - 10)
            y0 = rnd.uniform(-size, 0)
            y = (y0 + t * size) % size - 8
            x = x0 + 5 * math.sin(2 * math.pi * (t + i / 7))
            c = colours[i % len(colours)]
            w = 4 if i % 2 else 7
            d.rounded_rectangle((x, y, x + w, y + 5), radius=2, fill=c + (255,))
    return layer


def _love_hearts(t, size, heart):
    layer = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    for k, x in enumerate((18, 98)):
        p = (t + k / 2) % 1.0
        h = place(heart, 40, 26 / 128 * (0.8 + 0.4 * p))
        h.putalpha(h.getchannel("A").point(lambda v, a=(1 - p): int(v * min(1, a * 4))))
        layer.alpha_composite(h, (int(x - 20 + 4 * math.sin(p * 6.28)), int(88 - p * 80 - 20)))
    return layer


def sticker_motion(key, t):
    """Pose of the sticker at time t in [0, 1): angle, dx, dy, sx, sy, pivot."""
    s = math.sin(2 * math.pi * t)
    c = math.cos(2 * math.pi * t)
    bounce = abs(math.sin(math.pi * t))
    if key in ("hi", "bye"):
        return dict(angle=18 * s, pivot=(0.7, 0.9))
    if key in ("love",):
        beat = max(0.0, math.sin(4 * math.pi * t)) ** 2 if t < 0.5 else 0.0
        return dict(sx=1 + 0.12 * beat, sy=1 + 0.12 * beat)
    if key == "lol":
        return dict(angle=8 * math.sin(4 * math.pi * t), dy=-6 * bounce)
    if key == "wow":
        pop = math.sin(math.pi * t) ** 2
        return dict(sx=1 + 0.14 * pop, sy=1 + 0.14 * pop)
    if key == "cool":
        return dict(angle=-7 * s, dx=3 * s, pivot=(0.5, 0.9))
    if key == "sleepy":
        return dict(angle=6 * s, dy=2 * c, pivot=(0.5, 0.95))
    if key == "party":
        return dict(dy=-10 * bounce, sy=1 - 0.05 * (1 - bounce), sx=1 + 0.05 * (1 - bounce), angle=5 * s)
    if key == "sad":
        return dict(dy=3 * bounce, sy=1 - 0.05 * bounce, pivot=(0.5, 1.0))
    if key == "angry":
        return dict(dx=4 * math.sin(6 * math.pi * t))
    if key == "thumbs":
        return dict(angle=-12 * bounce, dy=-6 * bounce, pivot=(0.4, 0.9))
    if key == "ping":
        pulse = math.sin(math.pi * t) ** 2
        return dict(sx=1 + 0.05 * pulse, sy=1 + 0.05 * pulse)
    if key == "ok":
        return dict(angle=10 * s, pivot=(0.5, 0.9))
    if key == "thanks":
        return dict(dy=4 * bounce, angle=0, sy=1 - 0.04 * bounce, pivot=(0.5, 1.0))
    if key == "think":
        return dict(angle=9 * s, dy=-2 * bounce, pivot=(0.5, 0.9))
    if key == "yes":
        pop = math.sin(math.pi * t) ** 2
        return dict(sx=1 + 0.12 * pop, sy=1 + 0.12 * pop, angle=-6 * pop)
    if key == "no":
        return dict(dx=5 * math.sin(4 * math.pi * t), angle=3 * math.sin(4 * math.pi * t))
    if key == "coffee":
        return dict(angle=4 * s, dy=-3 * bounce, pivot=(0.5, 0.95))
    raise KeyError(key)


CAPTIONS = {"hi": "hi!", "bye": "bye!"}


def caption(text, size):
    """A small accent label: tells apart the two stickers that share the waving hand."""
    layer = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    font = ImageFont.truetype(TEXT_FONT, 21)
    font.set_variation_by_axes([800])
    bb = d.textbbox((0, 0), text, font=font)
    w = bb[2] - bb[0] + 20
    h = 30
    x0, y0 = size - w - 4, size - h - 6
    d.rounded_rectangle((x0 - 3, y0 - 3, x0 + w + 3, y0 + h + 3), radius=(h + 6) // 2, fill=(255, 255, 255, 255))
    d.rounded_rectangle((x0, y0, x0 + w, y0 + h), radius=h // 2, fill=ACCENT + (255,))
    d.text((x0 + 10 - bb[0], y0 + (h - (bb[3] - bb[1])) / 2 - bb[1]), text, font=font, fill=(255, 255, 255, 255))
    return layer


def sticker_base(key, e):
    pic = emoji_native(e)
    if key == "bye":
        # the hand waves goodbye from the other side
        pic = pic.transpose(Image.FLIP_LEFT_RIGHT)
    return die_cut(pic, 7)


def make_stickers():
    heart = die_cut(emoji_native("\u2764\ufe0f"), 9)
    for key, e in STICKERS:
        base = sticker_base(key, e)
        scale = 0.78  # the emoji ends up about 100 px wide, leaving room to move
        frames = []
        for i in range(FRAMES):
            t = i / FRAMES
            pose = sticker_motion(key, t)
            if key == "ping":
                frame = _extra_layer(key, t, 128, 0)
                frame.alpha_composite(place(base, 128, scale * 0.92, **pose))
            else:
                frame = place(base, 128, scale, **pose)
                if key in ("sleepy", "party"):
                    frame.alpha_composite(_extra_layer(key, t, 128, 11))
                if key == "love":
                    frame.alpha_composite(_love_hearts(t, 128, heart))
            if key in CAPTIONS:
                frame.alpha_composite(caption(CAPTIONS[key], 128))
            frames.append(frame)
        save_anim(frames, f"assets/sticker/{key}.webp", FRAME_MS)
        still = place(base, 128, 0.86)
        if key in CAPTIONS:
            still.alpha_composite(caption(CAPTIONS[key], 128))
        save_webp(still.resize((72, 72), Image.LANCZOS), f"assets/sticker/{key}_still.webp", quality=90)


# ---------------------------------------------------------------- icons and glyphs

def mask_from_svg(svg_text, size):
    """Renders black line art and keeps only its coverage: a mask image."""
    im = rsvg(svg_text, size, size)
    out = Image.new("RGBA", im.size, (0, 0, 0, 0))
    out.putalpha(im.getchannel("A"))
    return out


def make_icons():
    for name, body in sorted(art_icons.ICONS.items()):
        doc = art_icons.svg_doc(body, "#000000")
        if name == "Games":
            write_text("assets/icons/Games.svg", art_icons.svg_doc(body, "#000000", size=24))
            continue
        im = mask_from_svg(doc, 48)
        # icons are masks: the colour channels carry nothing, only coverage
        black = Image.new("RGBA", im.size, (0, 0, 0, 0))
        black.putalpha(im.getchannel("A"))
        path = os.path.join(UI, f"assets/icons/{name}.webp")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        black.save(path, "WEBP", lossless=True, quality=100, method=6, exact=True)


def glyph_picture(body, accent):
    size = 88
    if accent:
        tile = f'<rect x="0" y="0" width="88" height="88" rx="26" fill="#0082FC"/>'
        colour = "#FFFFFF"
    else:
        tile = f'<rect x="0" y="0" width="88" height="88" rx="26" fill="#0082FC" fill-opacity=".14"/>'
        colour = "#0082FC"
    doc = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 88 88">{tile}'
           f'<g transform="translate(20 20) scale(2)" fill="none" stroke="{colour}" color="{colour}" '
           f'stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{body}</g></svg>')
    return rsvg(doc, size, size)


def make_glyphs():
    for name, body in sorted(art_icons.GLYPHS.items()):
        save_webp(glyph_picture(body, False), f"assets/glyph/{name}.webp", lossless=True)
        save_webp(glyph_picture(body, True), f"assets/glyph/{name}_blue.webp", lossless=True)


# ---------------------------------------------------------------- chess

def chess_piece(letter, white, size):
    """A piece from FreeSerif's chess glyphs, with its inside filled.

    The outline glyph of each piece has an open inside; a flood fill from the
    corner finds what lies outside it, and everything else becomes the body."""
    work = size * 3
    font = ImageFont.truetype(CHESS_FONT, int(work * 0.84))
    ch = PIECE_CHARS[letter]
    bb = font.getbbox(ch)
    x = (work - (bb[2] - bb[0])) / 2 - bb[0]
    y = (work - (bb[3] - bb[1])) / 2 - bb[1] + work * 0.01
    line = Image.new("L", (work, work), 0)
    ImageDraw.Draw(line).text((x, y), ch, font=font, fill=255)
    solid = line.point(lambda v: 255 if v > 90 else 0)
    ImageDraw.floodfill(solid, (0, 0), 128)
    inside = solid.point(lambda v: 0 if v == 128 else 255)
    body = ImageChops.lighter(inside, line)
    ink = (16, 30, 52)
    if white:
        fill = (255, 255, 255)
        lines = ink
    else:
        fill = (40, 58, 88)
        lines = ink
    out = Image.new("RGBA", (work, work), fill + (0,))
    out.putalpha(body)
    layer = Image.new("RGBA", (work, work), lines + (0,))
    layer.putalpha(line)
    out.alpha_composite(layer)
    if not white:
        # light inner lines so a dark piece keeps its details on any square
        filled = ImageFont.truetype(CHESS_FONT, int(work * 0.84))
        solid_black = Image.new("L", (work, work), 0)
        ImageDraw.Draw(solid_black).text((x, y), chr(ord(ch) + 6), font=filled, fill=255)
        details = ImageChops.subtract(body, solid_black).filter(ImageFilter.MinFilter(3))
        det = Image.new("RGBA", (work, work), (150, 178, 214, 0))
        det.putalpha(details)
        out.alpha_composite(det)
    # a thin light rim keeps the piece readable on a dark sheet in the dark theme
    rim = body.filter(ImageFilter.MaxFilter(9)).filter(ImageFilter.MaxFilter(9))
    halo = Image.new("RGBA", (work, work), (255, 255, 255, 0))
    halo.putalpha(rim.point(lambda v: v * 235 // 255))
    halo.alpha_composite(out)
    return halo.resize((size, size), Image.LANCZOS)


BOARD_LIGHT = (0xEE, 0xF5, 0xFD)
BOARD_DARK = (0x9D, 0xC1, 0xEA)


def chess_board(size=960):
    im = Image.new("RGBA", (size, size), BOARD_LIGHT + (255,))
    d = ImageDraw.Draw(im)
    s = size // 8
    for r in range(8):
        for f in range(8):
            if (r + f) % 2 == 1:
                d.rectangle((f * s, r * s, f * s + s - 1, r * s + s - 1), fill=BOARD_DARK + (255,))
    return im


def make_games():
    pieces = {}
    for colour in "wb":
        for letter in PIECES:
            pieces[colour + letter] = chess_piece(letter, colour == "w", 160)
            save_webp(pieces[colour + letter], f"assets/game/chess_{colour}_{letter}.webp", quality=90)
    save_webp(chess_board(), "assets/game/chess_board.webp", lossless=True)
    covers = art_scenes.covers()
    for name, doc in sorted(covers.items()):
        im = rsvg(doc, 320, 480)
        if name == "chess":
            # both pieces stand on the checkered floor, the king further back
            for letter, white, size, cx, bottom in (("k", False, 250, 205, 345), ("n", True, 290, 120, 430)):
                piece = chess_piece(letter, white, size)
                piece = piece.crop(piece.getbbox())
                im.alpha_composite(piece, (int(cx - piece.width / 2), bottom - piece.height))
        save_webp(im, f"assets/game/{name}_cover.webp", quality=88)
    save_webp(rsvg(art_scenes.imposter_spoken_svg(), 480, 320), "assets/game/imposter_spoken.webp", quality=88)


# ---------------------------------------------------------------- mascot, marks, font

def make_sor():
    for name, doc in sorted(art_scenes.mascot_svgs().items()):
        save_webp(rsvg(doc, 320, 320), f"assets/sor/{name}.webp", quality=88)
    write_text("assets/sor/logo.svg", art_scenes.logo_svg())
    save_webp(rsvg(art_scenes.room_svg(), 88, 88), "assets/sor/room.webp", lossless=True)
    write_text("assets/seal.svg", art_scenes.seal_svg())


def make_font():
    """The variable interface face, weights 100 to 900, compressed as WOFF2."""
    dest = os.path.join(UI, "fonts", "intertight.woff2")
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        ttf = os.path.join(tmp, "intertight.ttf")
        shutil.copyfile(TEXT_FONT, ttf)
        subprocess.run(["woff2_compress", ttf], check=True, capture_output=True)
        shutil.copyfile(os.path.join(tmp, "intertight.woff2"), dest)


def make_emoji_sets():
    for i, e in enumerate(EMOJI):
        save_webp(emoji_picture(e, 96), f"assets/emoji/{i}.webp")
    for i, e in enumerate(REACTIONS):
        save_webp(emoji_picture(e, 72), f"assets/reaction/{i}.webp")
    for i, e in enumerate(safety_alphabet()):
        save_webp(emoji_picture(e, 96), f"assets/safety/{i}.webp")
    for key, e in sorted(INTERESTS.items()):
        save_webp(emoji_picture(e, 64), f"assets/interest/{key}.webp")


# ---------------------------------------------------------------- contact sheet

LIGHT = {"canvas": (0xED, 0xEE, 0xF1), "card": (0xFF, 0xFF, 0xFF), "ink": (0x10, 0x11, 0x14), "ink2": (0x7B, 0x80, 0x8B)}
DARK = {"canvas": (0x0C, 0x0D, 0x10), "card": (0x17, 0x18, 0x1C), "ink": (0xF2, 0xF3, 0xF5), "ink2": (0x9A, 0x9E, 0xA8)}


def _load(rel, size=None):
    path = os.path.join(UI, rel)
    if path.endswith(".svg"):
        im = rsvg(open(path, encoding="utf-8").read(), size or 48, size or 48)
    else:
        im = Image.open(path)
        im.seek(0)
        im = im.convert("RGBA")
    return im


def _frames(rel):
    im = Image.open(os.path.join(UI, rel))
    out = []
    for i in range(getattr(im, "n_frames", 1)):
        im.seek(i)
        out.append(im.convert("RGBA"))
    return out


def _tint(mask, colour):
    out = Image.new("RGBA", mask.size, colour + (0,))
    out.putalpha(mask.getchannel("A"))
    return out


def contact_sheet(path):
    sections = []  # (title, [(image-maker(theme) , w, h)])

    def fixed(rel, w=None):
        def make(theme):
            im = _load(rel)
            if w and im.width != w:
                im = im.resize((w, round(im.height * w / im.width)), Image.LANCZOS)
            return im
        return make

    def mask(rel):
        return lambda theme: _tint(_load(rel, 48), theme["ink"])

    groups = [
        ("emoji 96", [fixed(f"assets/emoji/{i}.webp") for i in range(24)]),
        ("reactions 72", [fixed(f"assets/reaction/{i}.webp") for i in range(18)]),
        ("interests 64", [fixed(f"assets/interest/{k}.webp") for k in sorted(INTERESTS)]),
        ("safety code 96", [fixed(f"assets/safety/{i}.webp") for i in range(64)]),
        ("icons 48 (tinted with the text colour)",
         [mask(f"assets/icons/{n}.{'svg' if n == 'Games' else 'webp'}") for n in sorted(art_icons.ICONS)]),
        ("glyphs 88", [fixed(f"assets/glyph/{n}{v}.webp") for n in sorted(art_icons.GLYPHS) for v in ("", "_blue")]),
        ("seal, logo, room", [lambda th: _load("assets/seal.svg", 48), lambda th: _load("assets/sor/logo.svg", 48),
                              fixed("assets/sor/room.webp")]),
        ("stickers: still 72, then animation frames 128",
         [fixed(f"assets/sticker/{k}_still.webp") for k, _ in STICKERS]),
    ]
    for a, b in zip(STICKERS[::2], STICKERS[1::2]):
        fa = _frames(f"assets/sticker/{a[0]}.webp")
        fb = _frames(f"assets/sticker/{b[0]}.webp")
        groups.append((f"sticker {a[0]}: {len(fa)} frames, then {b[0]}: {len(fb)} frames (every third shown)",
                       [(lambda th, im=im: im) for im in fa[::3][:4] + fb[::3][:4]]))
    groups += [
        ("mascot 320 (shown at 200)", [fixed(f"assets/sor/{n}.webp", 200) for n in
                                       ("sor_hi", "sor_coffee", "sor_cool", "sor_love", "sor_party", "sor_wow")]),
        ("chess pieces 160 on the board (board 960 shown at 480)", [lambda th: _board_preview()]),
        ("game covers 320x480 (shown at 160), spoken round 480x320 (shown at 240)",
         [fixed(f"assets/game/{n}_cover.webp", 160) for n in
          ("chess", "imposter", "four", "reversi", "dice", "dots", "gomoku", "more")]
         + [fixed("assets/game/imposter_spoken.webp", 240)]),
    ]
    width = 1500
    gap = 10
    label_font = ImageFont.truetype(TEXT_FONT, 18)
    label_font.set_variation_by_axes([600])

    def layout(theme):
        rows = []
        y = 20
        for title, makers in groups:
            ims = [m(theme) for m in makers]
            x = 20
            title_y = y
            y += 30
            line_h = 0
            placed = []
            for im in ims:
                if x + im.width > width - 20:
                    x = 20
                    y += line_h + gap
                    line_h = 0
                placed.append((im, x, y))
                x += im.width + gap
                line_h = max(line_h, im.height)
            rows.append((title, title_y, placed))
            y += line_h + 16
        return rows, y + 10

    panels = []
    for theme in (LIGHT, DARK):
        rows, h = layout(theme)
        panel = Image.new("RGBA", (width, h), theme["canvas"] + (255,))
        d = ImageDraw.Draw(panel)
        for title, ty, placed in rows:
            d.text((20, ty), title, font=label_font, fill=theme["ink2"])
            for im, x, y in placed:
                panel.alpha_composite(im, (x, y))
        panels.append(panel)
    sheet = Image.new("RGB", (width * 2, max(p.height for p in panels)), (128, 128, 128))
    sheet.paste(panels[0], (0, 0))
    sheet.paste(panels[1], (width, 0))
    sheet.save(path, "PNG", optimize=True)


def _board_preview():
    board = _load("assets/game/chess_board.webp").resize((480, 480), Image.LANCZOS)
    s = 60
    start = ["rnbqkbnr", "pppppppp", "", "", "", "", "PPPPPPPP", "RNBQKBNR"]
    for r, row in enumerate(start):
        for f, ch in enumerate(row):
            colour = "w" if ch.isupper() else "b"
            piece = _load(f"assets/game/chess_{colour}_{ch.lower()}.webp").resize((s, s), Image.LANCZOS)
            board.alpha_composite(piece, (f * s, r * s))
    full = Image.new("RGBA", (480 + 10 + 12 * 82, 480), (0, 0, 0, 0))
    full.alpha_composite(board, (0, 0))
    x = 490
    for colour in "wb":
        for letter in PIECES:
            piece = _load(f"assets/game/chess_{colour}_{letter}.webp").resize((80, 80), Image.LANCZOS)
            full.alpha_composite(piece, (x, 0 if colour == "w" else 90))
            x += 82
        x = 490
    full = full.crop((0, 0, 490 + 6 * 82, 480))
    return full


def main():
    for sub in ("emoji", "reaction", "sticker", "icons", "glyph", "game", "interest", "safety", "sor"):
        shutil.rmtree(os.path.join(ASSETS, sub), ignore_errors=True)
    make_emoji_sets()
    make_icons()
    make_glyphs()
    make_stickers()
    make_games()
    make_sor()
    make_font()
    contact_sheet(os.path.join(HERE, "contact-sheet.png"))
    total = 0
    for base, _, files in os.walk(ASSETS):
        total += sum(os.path.getsize(os.path.join(base, f)) for f in files)
    total += os.path.getsize(os.path.join(UI, "fonts", "intertight.woff2"))
    print(f"pictures and typeface: {total} bytes")


if __name__ == "__main__":
    main()
