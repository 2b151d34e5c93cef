"""Interface icons and post-kind glyphs, drawn on a 24-unit grid.

Every icon is line art with one stroke weight and round ends, so the set reads
as one family at 16 to 24 CSS pixels. The front end paints them as masks in the
current text colour, which is why only the shape (the alpha) matters here.
"""

import math

STROKE = 2.0


def _rosette(cx, cy, r_out, r_in, bumps):
    """Closed path of a scalloped seal edge."""
    pts = []
    steps = bumps * 8
    for i in range(steps):
        a = 2 * math.pi * i / steps - math.pi / 2
        # a raised cosine gives soft scallops rather than star points
        r = r_in + (r_out - r_in) * (0.5 + 0.5 * math.cos(a * bumps))
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d = "M" + " L".join(f"{x:.2f} {y:.2f}" for x, y in pts) + "Z"
    return d


SEAL_EDGE = _rosette(12, 12, 11.2, 9.6, 12)

# name -> SVG body on a 24 x 24 view box. Strokes use currentColor; a few small
# dots are filled so they survive at 16 px.
ICONS = {
    "Archive": '<rect x="3" y="4" width="18" height="5" rx="1.5"/>'
               '<path d="M5 9v9a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V9"/><path d="M10 13h4"/>',
    "Arrow": '<path d="M5 12h14"/><path d="M13 6l6 6-6 6"/>',
    "ArrowUpRight": '<path d="M7 17L17 7"/><path d="M8 7h9v9"/>',
    "Back": '<path d="M19 12H5"/><path d="M11 6l-6 6 6 6"/>',
    "Ban": '<circle cx="12" cy="12" r="9"/><path d="M5.7 5.7l12.6 12.6"/>',
    "Bell": '<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 2h-15z"/><path d="M10 21h4"/>',
    "Bluetooth": '<path d="M7 7.5l10 9L12 21V3l5 4.5-10 9"/>',
    "Chat": '<path d="M20.5 11.5a8.5 8.5 0 0 1-12.2 7.7L3.5 20.5l1.4-4.6A8.5 8.5 0 1 1 20.5 11.5z"/>',
    "Check": '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
    "CheckCheck": '<path d="M2 12.5l4.5 4.5L15.5 8"/><path d="M11.5 16l1 1L22 7.5"/>',
    "Chevron": '<path d="M6 9l6 6 6-6"/>',
    "Clock": '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.2 2"/>',
    "Close": '<path d="M6 6l12 12"/><path d="M18 6L6 18"/>',
    "File": '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/>'
            '<path d="M14 3v5h5"/><path d="M9 13h6M9 17h4"/>',
    "Footsteps": '<g fill="currentColor" stroke="none">'
                 '<ellipse cx="8" cy="7.5" rx="2.6" ry="4.2" transform="rotate(-12 8 7.5)"/>'
                 '<ellipse cx="8.7" cy="14.6" rx="2.1" ry="1.7" transform="rotate(-12 8.7 14.6)"/>'
                 '<ellipse cx="16" cy="11.5" rx="2.6" ry="4.2" transform="rotate(12 16 11.5)"/>'
                 '<ellipse cx="15.3" cy="18.6" rx="2.1" ry="1.7" transform="rotate(12 15.3 18.6)"/></g>',
    "Games": '<path d="M7 7.5h10a4.5 4.5 0 0 1 4.5 4.5v2.8a3.2 3.2 0 0 1-5.8 1.9L14.5 15h-5l-1.2 1.7'
             'A3.2 3.2 0 0 1 2.5 14.8V12A4.5 4.5 0 0 1 7 7.5z"/><path d="M7.5 10.5v3M6 12h3"/>'
             '<g fill="currentColor" stroke="none"><circle cx="15.5" cy="11" r="1.2"/>'
             '<circle cx="17.5" cy="13.2" r="1.2"/></g>',
    "Ghost": '<path d="M5 20V11a7 7 0 0 1 14 0v9l-2.3-1.7L14.3 20 12 18.3 9.7 20l-2.4-1.7z"/>'
             '<g fill="currentColor" stroke="none"><circle cx="9.6" cy="11" r="1.3"/>'
             '<circle cx="14.4" cy="11" r="1.3"/></g>',
    "Image": '<rect x="3" y="4" width="18" height="16" rx="2.5"/><circle cx="8.5" cy="9.5" r="1.6"/>'
             '<path d="M21 15.5l-5-5L5.5 20"/>',
    "Key": '<circle cx="8" cy="15" r="4.5"/><path d="M11.2 11.8L20 3"/><path d="M16.5 6.5l2.5 2.5"/>'
           '<path d="M14 9l2 2"/>',
    "Lock": '<rect x="4.5" y="10.5" width="15" height="10.5" rx="2.5"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>'
            '<path d="M12 14.5v2.5"/>',
    "Mic": '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0"/>'
           '<path d="M12 17.5V21"/>',
    "Moon": '<path d="M20 14.5A8.5 8.5 0 0 1 9.5 4 8.5 8.5 0 1 0 20 14.5z"/>',
    "More": '<g fill="currentColor" stroke="none"><circle cx="5" cy="12" r="1.9"/>'
            '<circle cx="12" cy="12" r="1.9"/><circle cx="19" cy="12" r="1.9"/></g>',
    "Paperclip": '<path d="M20 11.5l-8.3 8.3a5 5 0 0 1-7.1-7.1l8.6-8.6a3.3 3.3 0 0 1 4.7 4.7l-8.6 8.6'
                 'a1.7 1.7 0 0 1-2.4-2.4l7.9-7.9"/>',
    "Pencil": '<path d="M16.5 3.8a2.2 2.2 0 0 1 3.1 3.1L8 18.5 3.8 20.2 5.5 16z"/><path d="M14.5 5.8l3.1 3.1"/>',
    "Phone": '<path d="M20.5 16.6v2.7a2 2 0 0 1-2.2 2A17.5 17.5 0 0 1 2.7 5.7 2 2 0 0 1 4.7 3.5h2.7'
             'a2 2 0 0 1 2 1.7c.1.9.4 1.8.7 2.6a2 2 0 0 1-.5 2.1l-1.2 1.2a14 14 0 0 0 5 5l1.2-1.2'
             'a2 2 0 0 1 2.1-.5c.8.3 1.7.6 2.6.7a2 2 0 0 1 1.7 2z"/>',
    "Pin": '<path d="M9 3.5h6"/><path d="M10 3.5v5L7 12.5h10L14 8.5v-5"/><path d="M12 12.5V21"/>',
    "Plus": '<path d="M12 5v14"/><path d="M5 12h14"/>',
    "Poll": '<path d="M6 20v-6"/><path d="M12 20V5"/><path d="M18 20v-10"/>',
    "Qr": '<rect x="3.5" y="3.5" width="6.5" height="6.5" rx="1.5"/><rect x="14" y="3.5" width="6.5" height="6.5" rx="1.5"/>'
          '<rect x="3.5" y="14" width="6.5" height="6.5" rx="1.5"/>'
          '<path d="M14 14h2.5v2.5M20.5 14v.01M14 20.5h.01M17.5 20.5h3v-3"/>',
    "Radar": '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="4.5"/><path d="M12 12l5.5-5.5"/>'
             '<circle cx="12" cy="12" r="1" fill="currentColor"/>',
    "RadioTower": '<path d="M8.6 6.6a5 5 0 0 0 0 6.8"/><path d="M15.4 6.6a5 5 0 0 1 0 6.8"/>'
                  '<path d="M5.6 3.6a9.2 9.2 0 0 0 0 12.8"/><path d="M18.4 3.6a9.2 9.2 0 0 1 0 12.8"/>'
                  '<path d="M12 12l-3.5 9M12 12l3.5 9M9.6 18h4.8"/>'
                  '<circle cx="12" cy="10" r="1.6" fill="currentColor" stroke="none"/>',
    "Scan": '<path d="M4 8.5V6a2 2 0 0 1 2-2h2.5M15.5 4H18a2 2 0 0 1 2 2v2.5M20 15.5V18a2 2 0 0 1-2 2h-2.5'
            'M8.5 20H6a2 2 0 0 1-2-2v-2.5"/><path d="M7.5 12h9"/>',
    "Seal": f'<path d="{_rosette(12, 12, 10.2, 8.4, 10)}"/><path d="M8.3 12.2l2.5 2.5 4.9-5"/>',
    "Search": '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>',
    "Reply": '<path d="M9.5 6.5L4 12l5.5 5.5"/><path d="M4 12h9.5a6.5 6.5 0 0 1 6.5 6.5v.5"/>',
    "Send": '<path d="M20.5 3.5L10.5 13.5"/><path d="M20.5 3.5L14.3 20.5l-3.8-7-7-3.8z"/>',
    "Shield": '<path d="M12 3l7.5 3v5.6c0 4.5-3.1 8.2-7.5 9.4-4.4-1.2-7.5-4.9-7.5-9.4V6z"/>'
              '<path d="M9 12l2.2 2.2L15.2 10"/>',
    "Smile": '<circle cx="12" cy="12" r="9"/><path d="M8.5 14.2a4.6 4.6 0 0 0 7 0"/>'
             '<g fill="currentColor" stroke="none"><circle cx="9" cy="9.8" r="1.2"/>'
             '<circle cx="15" cy="9.8" r="1.2"/></g>',
    "Sparkle": '<path d="M11 4l1.7 4.9a2 2 0 0 0 1.3 1.3L19 12l-5 1.8a2 2 0 0 0-1.3 1.3L11 20l-1.7-4.9'
               'a2 2 0 0 0-1.3-1.3L3 12l5-1.8a2 2 0 0 0 1.3-1.3z"/><path d="M19 2.5v4M17 4.5h4"/>',
    "Sun": '<circle cx="12" cy="12" r="4"/><path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2'
           'M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4"/>',
    "Timer": '<circle cx="12" cy="13.5" r="7.5"/><path d="M12 9.5v4l2.6 2"/><path d="M9.5 2.5h5"/>'
             '<path d="M18.5 6.2l1.3-1.3"/>',
    "Trash": '<path d="M4 6.5h16"/><path d="M9 6.5V4.5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"/>'
             '<path d="M6 6.5l.9 12.6A2 2 0 0 0 8.9 21h6.2a2 2 0 0 0 2-1.9L18 6.5"/><path d="M10 11v6M14 11v6"/>',
    "User": '<circle cx="12" cy="8" r="4"/><path d="M4.5 20.5a7.5 7.5 0 0 1 15 0"/>',
    "Users": '<circle cx="9" cy="8.5" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/>'
             '<path d="M15.5 5a3.5 3.5 0 0 1 0 7"/><path d="M18 14.2A6.5 6.5 0 0 1 21.5 20"/>',
    "Wave": '<g transform="rotate(-14 12 13)"><path d="M8.5 13V6.5a1.5 1.5 0 0 1 3 0V12"/>'
            '<path d="M11.5 11.5V4.8a1.5 1.5 0 0 1 3 0V12"/><path d="M14.5 11.5V6.3a1.5 1.5 0 0 1 3 0V15'
            'a6 6 0 0 1-6 6h-.4a6 6 0 0 1-4.4-1.9L3.6 15.7a1.6 1.6 0 0 1 2.3-2.3L8.5 16"/></g>'
            '<path d="M19.5 2.5a5 5 0 0 1 2 3"/><path d="M3.5 20.5a5 5 0 0 1-1.5-2.5"/>',
}

# Post kinds of the board and the two pages of Here. Same line language as the
# icons, but shown larger on a tile, so they get a little more detail.
GLYPHS = {
    "Board": '<rect x="3" y="4" width="18" height="15" rx="2.5"/><path d="M7.5 19.5l-1 2M16.5 19.5l1 2"/>'
             '<rect x="6.5" y="7.5" width="5" height="5" rx="1"/><path d="M14 8h3.5M14 11h3.5M6.5 15.5h11"/>',
    "Invite": '<rect x="3.5" y="5" width="17" height="15.5" rx="2.5"/><path d="M3.5 10h17"/>'
              '<path d="M8 3v4M16 3v4"/><path d="M12 12.3l1 2 2.2.3-1.6 1.5.4 2.2-2-1.1-2 1.1.4-2.2-1.6-1.5 2.2-.3z"'
              ' fill="currentColor" stroke-width="1"/>',
    "Note": '<path d="M5.5 3.5h13a2 2 0 0 1 2 2v9l-6 6h-9a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2z"/>'
            '<path d="M14.5 20.5v-4a2 2 0 0 1 2-2h4"/><path d="M8 8.5h8M8 12.5h5"/>',
    "Offer": '<path d="M3.5 12.6V5a1.5 1.5 0 0 1 1.5-1.5h7.6a2 2 0 0 1 1.4.6l7 7a2 2 0 0 1 0 2.8l-7.1 7.1'
             'a2 2 0 0 1-2.8 0l-7-7a2 2 0 0 1-.6-1.4z"/><circle cx="8.5" cy="8.5" r="1.7"/>',
    "Photo": '<path d="M4.5 7.5h2.8L9 5h6l1.7 2.5h2.8a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2V9.5'
             'a2 2 0 0 1 2-2z"/><circle cx="12" cy="13.3" r="3.6"/>',
    "Post": '<path d="M12 4.5H6a2 2 0 0 0-2 2V18a2 2 0 0 0 2 2h11.5a2 2 0 0 0 2-2v-6"/>'
            '<path d="M17.8 3.2a2 2 0 0 1 2.9 2.9L12.5 14.3l-3.7 1 1-3.8z"/>',
    "Room": '<path d="M12 21s-6.5-5.6-6.5-11a6.5 6.5 0 0 1 13 0c0 5.4-6.5 11-6.5 11z"/>'
            '<circle cx="12" cy="10" r="2.4"/>',
    "Vote": '<path d="M4 13.5h16v5.5a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z"/><path d="M8 17.5h8"/>'
            '<path d="M7.5 13.5V5a1.5 1.5 0 0 1 1.5-1.5h6A1.5 1.5 0 0 1 16.5 5v8.5"/>'
            '<path d="M9.8 8.6l1.6 1.6 3-3.2"/>',
}


def svg_doc(body, colour="#000", stroke=STROKE, size=None):
    """A complete SVG document on the 24-unit grid with the given line colour."""
    dim = f' width="{size}" height="{size}"' if size else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"{dim} fill="none" '
            f'stroke="{colour}" stroke-width="{stroke}" stroke-linecap="round" stroke-linejoin="round" '
            f'color="{colour}">{body}</svg>\n')
