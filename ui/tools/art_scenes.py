"""Larger drawings as SVG: the mascot Sor, its brand mark, the seal, the Here
room, the game covers and the spoken-clue scene.

Flat colours only (the interface has no shadows or gradients), the accent blue
of the style sheet, and the warm and cool hues people pick for themselves, so
the art sits with the rest of the window in both themes.
"""

import math
import random

from art_icons import SEAL_EDGE

BLUE = "#0082FC"
BLUE_DARK = "#0066CC"
BLUE_MID = "#0074E2"
BLUE_LIGHT = "#5CB0FF"
NAVY = "#101E34"
CREAM = "#FFF6E9"
AMBER = "#F5A524"
CORAL = "#FF7A59"
TEAL = "#14B8A6"
PURPLE = "#A855F7"
GREEN = "#22C55E"
SKY = "#0EA5E9"
PINK = "#EC4899"
RED = "#EF4559"
BLUSH = "#FF8FAB"
GOLD = "#BA9651"
SAND = "#F2DFB4"


def svg(w, h, body, vw=None, vh=None):
    vw = vw or w
    vh = vh or h
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {vw} {vh}">{body}</svg>\n')


# ---------------------------------------------------------------- small marks

def seal_svg():
    """Official seal: blue scalloped disc with a white tick."""
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">'
            f'<path d="{SEAL_EDGE}" fill="{BLUE}"/>'
            '<path d="M7.6 12.3l3 3 5.8-6" fill="none" stroke="#FFFFFF" stroke-width="2.4" '
            'stroke-linecap="round" stroke-linejoin="round"/></svg>\n')


def logo_svg():
    """Brand mark: Sor's head reduced to the few shapes that survive at 24 px."""
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">'
            f'<path d="M13 6.2 Q13.8 3.6 15.6 2.6" fill="none" stroke="{BLUE}" stroke-width="1.6" '
            'stroke-linecap="round"/>'
            f'<circle cx="16.2" cy="2.5" r="1.9" fill="{AMBER}"/>'
            f'<path d="M12 5.6C18.2 5.6 21.8 10 21.8 14.6 21.8 19.6 17.8 22 12 22 6.2 22 2.2 19.6 2.2 14.6 '
            f'2.2 10 5.8 5.6 12 5.6Z" fill="{BLUE}"/>'
            '<ellipse cx="8.6" cy="13.6" rx="2.5" ry="2.9" fill="#FFFFFF"/>'
            '<ellipse cx="15.4" cy="13.6" rx="2.5" ry="2.9" fill="#FFFFFF"/>'
            f'<circle cx="9" cy="14.1" r="1.3" fill="{NAVY}"/><circle cx="15.8" cy="14.1" r="1.3" fill="{NAVY}"/>'
            '</svg>\n')


def room_svg():
    """The Here room: a place pin inside the rings of the radar."""
    return svg(88, 88,
               f'<circle cx="44" cy="44" r="44" fill="{BLUE}"/>'
               '<circle cx="44" cy="44" r="33" fill="none" stroke="#FFFFFF" stroke-opacity=".28" stroke-width="3"/>'
               '<circle cx="44" cy="44" r="22" fill="none" stroke="#FFFFFF" stroke-opacity=".45" stroke-width="3"/>'
               '<path d="M44 67s-15-13-15-25.5a15 15 0 0 1 30 0C59 54 44 67 44 67z" fill="#FFFFFF"/>'
               f'<circle cx="44" cy="41.5" r="5.6" fill="{BLUE}"/>')


# ---------------------------------------------------------------- the mascot

BODY = ("M160 96C222 96 256 142 256 194 256 248 216 272 160 272 104 272 64 248 64 194 "
        "64 142 98 96 160 96Z")


def _eyes(kind):
    if kind == "happy":  # closed, content
        return ''.join(f'<path d="M{x - 18} 176 Q{x} 158 {x + 18} 176" fill="none" stroke="{NAVY}" '
                       'stroke-width="7" stroke-linecap="round"/>' for x in (128, 192))
    if kind == "hearts":
        return ''.join(_heart(x, 172, 24, RED) for x in (128, 192))
    if kind == "shades":
        return (f'<path d="M92 152h136v10c0 20-12 32-32 32h-6c-14 0-22-10-24-22h-12c-2 12-10 22-24 22h-6'
                f'c-20 0-32-12-32-32z" fill="{NAVY}"/>'
                '<path d="M104 162l14-8M170 162l14-8" stroke="#FFFFFF" stroke-opacity=".55" '
                'stroke-width="5" stroke-linecap="round"/>')
    big = kind == "big"
    rx, ry, pr = (25, 30, 10) if big else (22, 25, 12)
    out = []
    for x in (128, 192):
        out.append(f'<ellipse cx="{x}" cy="172" rx="{rx}" ry="{ry}" fill="#FFFFFF"/>')
        out.append(f'<circle cx="{x + 3}" cy="{176 if not big else 172}" r="{pr}" fill="{NAVY}"/>')
        out.append(f'<circle cx="{x + 7}" cy="{170 if not big else 167}" r="4.5" fill="#FFFFFF"/>')
    return ''.join(out)


def _mouth(kind):
    if kind == "smile":
        return f'<path d="M146 210 Q160 222 174 210" fill="none" stroke="{NAVY}" stroke-width="6" stroke-linecap="round"/>'
    if kind == "open":
        return (f'<path d="M142 206 Q160 206 178 206 Q176 232 160 232 Q144 232 142 206Z" fill="{NAVY}"/>'
                f'<path d="M150 224 Q160 218 170 224 Q166 231 160 231 Q154 231 150 224Z" fill="{BLUSH}"/>')
    if kind == "o":
        return f'<ellipse cx="160" cy="218" rx="11" ry="14" fill="{NAVY}"/>'
    if kind == "smirk":
        return f'<path d="M144 214 Q162 224 178 206" fill="none" stroke="{NAVY}" stroke-width="6" stroke-linecap="round"/>'
    raise ValueError(kind)


def _heart(cx, cy, s, colour, rot=0):
    k = s / 24
    return (f'<path transform="translate({cx} {cy}) rotate({rot}) scale({k:.3f})" fill="{colour}" '
            'd="M0 9C-4 5-14 -1-14 -8-14 -13-10 -16-6 -16-3 -16-1 -14 0 -12 1 -14 3 -16 6 -16 10 -16 14 -13 14 -8'
            ' 14 -1 4 5 0 9Z"/>')


def _sparkle(cx, cy, s, colour):
    return (f'<path transform="translate({cx} {cy}) scale({s / 10:.3f})" fill="{colour}" '
            'd="M0 -10Q1.5 -1.5 10 0Q1.5 1.5 0 10Q-1.5 1.5 -10 0Q-1.5 -1.5 0 -10Z"/>')


def _antenna(signal=False):
    out = (f'<path d="M168 98 Q172 70 188 54" fill="none" stroke="{BLUE}" stroke-width="8" stroke-linecap="round"/>'
           f'<circle cx="192" cy="50" r="14" fill="{AMBER}"/>'
           '<circle cx="187" cy="45" r="4.5" fill="#FFFFFF" fill-opacity=".7"/>')
    if signal:
        for r, op in ((26, .9), (40, .55)):
            out += (f'<path d="M{192 + r * math.cos(-1.1):.1f} {50 + r * math.sin(-1.1):.1f} '
                    f'A{r} {r} 0 0 1 {192 + r * math.cos(0.2):.1f} {50 + r * math.sin(0.2):.1f}" fill="none" '
                    f'stroke="{AMBER}" stroke-opacity="{op}" stroke-width="6" stroke-linecap="round"/>')
    return out


def _arm(x, y, rot):
    return f'<ellipse cx="{x}" cy="{y}" rx="15" ry="26" transform="rotate({rot} {x} {y})" fill="{BLUE_MID}"/>'


def _sor(eyes="open", mouth="smile", arms=((70, 214, 20), (250, 214, -20)), signal=False,
         behind="", front="", over=""):
    body = (behind + _antenna(signal)
            + ''.join(_arm(*a) for a in arms)
            + f'<ellipse cx="126" cy="270" rx="26" ry="13" fill="{BLUE_DARK}"/>'
              f'<ellipse cx="194" cy="270" rx="26" ry="13" fill="{BLUE_DARK}"/>'
            + f'<path d="{BODY}" fill="{BLUE}"/>'
              f'<ellipse cx="160" cy="236" rx="62" ry="32" fill="{BLUE_LIGHT}" fill-opacity=".45"/>'
              f'<ellipse cx="100" cy="204" rx="14" ry="8.5" fill="{BLUSH}" fill-opacity=".85"/>'
              f'<ellipse cx="220" cy="204" rx="14" ry="8.5" fill="{BLUSH}" fill-opacity=".85"/>'
            + _eyes(eyes) + _mouth(mouth) + front + over)
    return svg(320, 320, body)


def _confetti(seed, n, box):
    rnd = random.Random(seed)
    colours = [AMBER, PINK, TEAL, CORAL, PURPLE, GREEN, SKY]
    out = []
    x0, y0, x1, y1 = box
    for i in range(n):
        x = rnd.uniform(x0, x1)
        y = rnd.uniform(y0, y1)
        c = colours[i % len(colours)]
        if i % 3 == 0:
            out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{rnd.uniform(4, 6):.1f}" fill="{c}"/>')
        else:
            out.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="14" height="7" rx="3" fill="{c}" '
                       f'transform="rotate({rnd.uniform(-60, 60):.0f} {x + 7:.1f} {y + 3.5:.1f})"/>')
    return ''.join(out)


def mascot_svgs():
    poses = {}
    # hi: one hand up, waving
    poses["sor_hi"] = _sor(
        mouth="open", arms=((70, 214, 20), (262, 146, -35)),
        over=(f'<path d="M284 104 q10 10 8 24" fill="none" stroke="{AMBER}" stroke-width="6" stroke-linecap="round"/>'
              f'<path d="M298 92 q16 16 12 38" fill="none" stroke="{AMBER}" stroke-width="6" stroke-linecap="round" '
              'stroke-opacity=".6"/>'))
    # coffee: eyes closed, a warm mug held in front
    mug = (f'<path d="M286 212 a18 18 0 0 1 0 36" fill="none" stroke="{CORAL}" stroke-width="10"/>'
           f'<rect x="206" y="196" width="84" height="70" rx="16" fill="{CORAL}"/>'
           f'<ellipse cx="248" cy="204" rx="36" ry="6.5" fill="#8B5A34"/>'
           + _heart(248, 238, 22, CREAM)
           + ''.join(f'<path d="M{x} 184 c-8 -10 8 -16 0 -28 c-6 -9 4 -14 2 -20" fill="none" stroke="#9AA4B2" '
                     'stroke-width="5" stroke-linecap="round"/>' for x in (236, 262))
           + _arm(206, 236, 70))
    poses["sor_coffee"] = _sor(eyes="happy", mouth="smile", arms=((70, 214, 20),), front=mug)
    # cool: shades and a smirk, one arm on the hip
    poses["sor_cool"] = _sor(eyes="shades", mouth="smirk", arms=((74, 222, 50), (250, 214, -20)),
                             over=_sparkle(262, 120, 14, AMBER) + _sparkle(286, 152, 8, AMBER))
    # love: heart eyes, hearts floating up
    poses["sor_love"] = _sor(eyes="hearts", mouth="smile",
                             over=_heart(66, 110, 30, PINK, -15) + _heart(262, 92, 38, RED, 12)
                             + _heart(286, 154, 20, PINK, 20) + _heart(44, 160, 16, RED, -8))
    # party: paper hat, both arms up, confetti
    hat = (f'<g transform="rotate(-18 130 100)"><path d="M100 112 L134 30 L168 112 Z" fill="{AMBER}"/>'
           f'<path d="M113 80 L155 80 L161 95 L107 95Z" fill="{PINK}"/>'
           f'<path d="M124 54 L144 54 L149 66 L119 66Z" fill="{PINK}"/>'
           f'<circle cx="134" cy="28" r="10" fill="{CORAL}"/></g>')
    poses["sor_party"] = _sor(mouth="open", arms=((62, 150, 35), (258, 150, -35)),
                              behind=_confetti(7, 22, (16, 16, 300, 120)),
                              over=hat)
    # wow: wide eyes, round mouth, the antenna picking something up
    poses["sor_wow"] = _sor(eyes="big", mouth="o", arms=((60, 180, 60), (260, 180, -60)), signal=True,
                            over=_sparkle(52, 110, 16, AMBER) + _sparkle(84, 70, 9, AMBER)
                            + _sparkle(274, 222, 10, AMBER))
    return poses


# ---------------------------------------------------------------- game covers

def _cover(bg, body, w=320, h=480):
    return svg(w, h, f'<rect width="{w}" height="{h}" fill="{bg}"/>' + body)


def _disc(cx, cy, r, fill, ring=None):
    s = f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}"/>'
    if ring:
        s += f'<circle cx="{cx}" cy="{cy}" r="{r * .62:.1f}" fill="none" stroke="{ring}" stroke-width="{r * .12:.1f}"/>'
    return s


def _die(cx, cy, size, face, rot, q=False):
    half = size / 2
    pip = size * .095
    grid = {1: [(0, 0)], 2: [(-1, -1), (1, 1)], 3: [(-1, -1), (0, 0), (1, 1)],
            4: [(-1, -1), (1, -1), (-1, 1), (1, 1)], 5: [(-1, -1), (1, -1), (0, 0), (-1, 1), (1, 1)],
            6: [(-1, -1), (1, -1), (-1, 0), (1, 0), (-1, 1), (1, 1)]}
    out = (f'<g transform="translate({cx} {cy}) rotate({rot})">'
           f'<rect x="{-half}" y="{-half}" width="{size}" height="{size}" rx="{size * .2:.1f}" fill="{CREAM}" '
           f'stroke="{NAVY}" stroke-width="{size * .05:.1f}"/>')
    if q:
        out += (f'<text x="0" y="{size * .2:.1f}" text-anchor="middle" font-family="Inter Display" font-weight="800" '
                f'font-size="{size * .6:.0f}" fill="{BLUE}">?</text>')
    else:
        for gx, gy in grid[face]:
            out += f'<circle cx="{gx * size * .27:.1f}" cy="{gy * size * .27:.1f}" r="{pip:.1f}" fill="{NAVY}"/>'
    return out + '</g>'


def _blob(cx, cy, s, colour, face="smile", mask=False):
    """A little round person for the group games: a body and two eyes."""
    k = s / 100
    out = (f'<g transform="translate({cx} {cy}) scale({k:.3f})">'
           f'<path d="M0 -60C36 -60 54 -32 54 0 54 34 32 48 0 48 -32 48 -54 34 -54 0 -54 -32 -36 -60 0 -60Z" fill="{colour}"/>'
           '<ellipse cx="-17" cy="-10" rx="10" ry="12" fill="#FFFFFF"/><ellipse cx="17" cy="-10" rx="10" ry="12" fill="#FFFFFF"/>'
           f'<circle cx="-15" cy="-8" r="5.5" fill="{NAVY}"/><circle cx="19" cy="-8" r="5.5" fill="{NAVY}"/>')
    if mask:
        out += (f'<path d="M-40 -22h80v12c0 10-8 18-18 18h-8c-6 0-10-4-14-8-4 4-8 8-14 8h-8c-10 0-18-8-18-18z" fill="{NAVY}"/>'
                '<ellipse cx="-17" cy="-9" rx="7" ry="5" fill="#FFFFFF"/><ellipse cx="17" cy="-9" rx="7" ry="5" fill="#FFFFFF"/>')
    if face == "smile":
        out += f'<path d="M-10 14 Q0 22 10 14" fill="none" stroke="{NAVY}" stroke-width="4.5" stroke-linecap="round"/>'
    elif face == "o":
        out += f'<ellipse cx="0" cy="17" rx="6" ry="8" fill="{NAVY}"/>'
    elif face == "flat":
        out += f'<path d="M-9 16 H9" stroke="{NAVY}" stroke-width="4.5" stroke-linecap="round"/>'
    return out + '</g>'


def _bubble(x, y, w, h, tail_x, text, colour="#FFFFFF", ink=NAVY, size=30):
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{h / 2:.0f}" fill="{colour}"/>'
            f'<path d="M{tail_x - 10} {y + h - 2} L{tail_x} {y + h + 14} L{tail_x + 12} {y + h - 2}Z" fill="{colour}"/>'
            f'<text x="{x + w / 2}" y="{y + h / 2 + size * .36:.1f}" text-anchor="middle" font-family="Inter Display" '
            f'font-weight="700" font-size="{size}" fill="{ink}">{text}</text>')


def covers():
    c = {}
    # chess: a checkered floor; the pieces are laid on top by the generator
    sq = ''.join(f'<rect x="{x * 64}" y="{300 + y * 60}" width="64" height="60" fill="{"#2E97FD" if (x + y) % 2 else "#1088FC"}"/>'
                 for x in range(5) for y in range(3))
    c["chess"] = _cover(BLUE, '<circle cx="160" cy="190" r="130" fill="#FFFFFF" fill-opacity=".12"/>' + sq)
    c["dice"] = _cover(CORAL, '<circle cx="160" cy="230" r="130" fill="#FFFFFF" fill-opacity=".14"/>'
                       + _die(110, 300, 110, 5, -14) + _die(214, 200, 110, 3, 12) + _die(118, 146, 80, 0, 8, q=True))
    # dots and boxes: a small game half played
    pts = [(70 + i * 60, 120 + j * 60) for j in range(5) for i in range(4)]
    boxes = (f'<rect x="70" y="120" width="60" height="60" fill="{SAND}"/>'
             f'<rect x="130" y="240" width="60" height="60" fill="#D6EBFF"/>'
             f'<rect x="190" y="300" width="60" height="60" fill="{SAND}"/>')
    lines = [((70, 120), (130, 120), GOLD), ((70, 120), (70, 180), GOLD), ((70, 180), (130, 180), GOLD),
             ((130, 120), (130, 180), GOLD), ((130, 240), (190, 240), BLUE), ((130, 240), (130, 300), BLUE),
             ((190, 240), (190, 300), BLUE), ((130, 300), (190, 300), BLUE), ((190, 300), (250, 300), GOLD),
             ((190, 360), (250, 360), GOLD), ((250, 300), (250, 360), GOLD), ((190, 300), (190, 360), GOLD),
             ((130, 120), (190, 120), BLUE), ((190, 180), (190, 240), BLUE), ((70, 300), (70, 360), GOLD)]
    ls = ''.join(f'<path d="M{a[0]} {a[1]}L{b[0]} {b[1]}" stroke="{col}" stroke-width="10" stroke-linecap="round"/>'
                 for a, b, col in lines)
    c["dots"] = _cover(TEAL, '<rect x="40" y="90" width="240" height="300" rx="30" fill="#FFFFFF" fill-opacity=".92"/>'
                       + boxes + ls + ''.join(f'<circle cx="{x}" cy="{y}" r="9" fill="{NAVY}"/>' for x, y in pts))
    # four in a row: a frame of holes with a winning diagonal
    cells = []
    wins = {(0, 5), (1, 4), (2, 3), (3, 2)}
    cream = {(1, 5), (2, 5), (2, 4), (3, 4), (3, 5), (0, 4), (3, 3)}
    for i in range(4):
        for j in range(6):
            x, y = 85 + i * 50, 130 + j * 50
            if (i, j) in wins:
                cells.append(_disc(x, y, 20, AMBER))
            elif (i, j) in cream:
                cells.append(_disc(x, y, 20, CREAM))
            else:
                cells.append(_disc(x, y, 20, "#0A5BB0"))
    c["four"] = _cover(SKY, f'<rect x="50" y="95" width="220" height="320" rx="28" fill="{BLUE}"/>'
                       f'<rect x="40" y="400" width="240" height="24" rx="12" fill="{BLUE_DARK}"/>' + ''.join(cells)
                       + _disc(235, 60, 20, AMBER))
    # gomoku: stones on a grid, five in a line
    g = ''.join(f'<path d="M{40 + i * 40} 80V400M40 {80 + i * 40}H280" stroke="#8A5A1E" stroke-width="3" '
                'stroke-opacity=".55"/>' for i in range(9) if i < 7) + \
        ''.join(f'<path d="M40 {80 + i * 40}H280" stroke="#8A5A1E" stroke-width="3" stroke-opacity=".55"/>'
                for i in range(7, 9))
    stones = ''.join(_disc(80 + k * 40, 120 + k * 40, 16, NAVY) for k in range(5))
    stones += ''.join(_disc(x, y, 16, "#FFFFFF") for x, y in ((120, 320), (160, 280), (240, 160), (80, 200), (200, 360)))
    c["gomoku"] = _cover("#F0C987", g + stones)
    # imposter: a line-up where one of them wears a mask
    crowd = (_blob(90, 170, 90, CORAL) + _blob(230, 170, 90, TEAL, face="o")
             + _blob(160, 300, 130, NAVY if False else "#FFFFFF", face="flat", mask=True)
             + _blob(75, 395, 80, AMBER) + _blob(245, 395, 80, GREEN))
    c["imposter"] = _cover(PURPLE, '<circle cx="160" cy="300" r="110" fill="#FFFFFF" fill-opacity=".14"/>' + crowd
                           + _bubble(196, 50, 70, 56, 216, "?", size=38))
    # reversi: a corner of the board mid-flip
    rv = []
    pattern = ["..wb", ".bwb", "wwbb", "bwb.", "wbw.", ".b.."]
    for j, row in enumerate(pattern):
        for i, ch in enumerate(row):
            x, y = 70 + i * 60, 90 + j * 60
            rv.append(f'<rect x="{x - 28}" y="{y - 28}" width="56" height="56" rx="10" fill="#1FAE55"/>')
            if ch == "b":
                rv.append(_disc(x, y, 22, NAVY))
            elif ch == "w":
                rv.append(_disc(x, y, 22, "#FFFFFF"))
    c["reversi"] = _cover(GREEN, ''.join(rv))
    # more games: three tiles and a plus, promising what comes next
    c["more"] = _cover(PINK, '<circle cx="160" cy="240" r="120" fill="#FFFFFF" fill-opacity=".14"/>'
                       '<rect x="70" y="150" width="80" height="80" rx="22" fill="#FFFFFF" fill-opacity=".9"/>'
                       f'<rect x="170" y="150" width="80" height="80" rx="22" fill="{AMBER}"/>'
                       f'<rect x="70" y="250" width="80" height="80" rx="22" fill="{BLUE}"/>'
                       '<rect x="170" y="250" width="80" height="80" rx="22" fill="#FFFFFF" fill-opacity=".9"/>'
                       f'<path d="M210 270v40M190 290h40" stroke="{PINK}" stroke-width="10" stroke-linecap="round"/>'
                       + _sparkle(250, 110, 18, "#FFFFFF") + _sparkle(78, 380, 12, "#FFFFFF"))
    return c


def imposter_spoken_svg():
    """The spoken round: everyone says a clue out loud, one of them bluffs."""
    body = ('<rect width="480" height="320" fill="#F3E8FF"/>'
            f'<rect x="0" y="250" width="480" height="70" fill="{PURPLE}" fill-opacity=".18"/>'
            + _blob(90, 220, 100, CORAL) + _blob(240, 210, 110, PURPLE, face="o") + _blob(390, 220, 100, TEAL)
            + _bubble(30, 70, 120, 56, 92, "“sky”", size=26)
            + _bubble(180, 40, 120, 56, 240, "“wet”", colour=BLUE, ink="#FFFFFF", size=26)
            + _bubble(340, 70, 110, 56, 390, "“uh…”", size=26))
    return svg(480, 320, body)
