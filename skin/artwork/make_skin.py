#!/usr/bin/env python3
"""Draws the skin's bitmaps and icons and writes the resource script that lists them.

    make_skin.py OUTDIR     writes every .bmp and .ico and OUTDIR/skin_art.rc
    make_skin.py --list     prints the names of the files it writes, one a line

The art is a blue shield holding a white box, the wordmark "Ambrel", and glyphs
in the same blue and teal.
"""

import functools
import math
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from encode import bitmap, icon_file, icon_image  # noqa: E402
from raster import Canvas, Linear, Radial, circle, rect, rrect, text_mask, text_width  # noqa: E402
from shapes import box_parts, glyph, shield  # noqa: E402

NAVY = (13, 36, 66)
DEEP = (20, 60, 110)
BLUE = (31, 96, 164)
SKY = (70, 156, 222)
TEAL = (22, 146, 150)
AQUA = (96, 204, 196)
PALE = (226, 238, 246)
MIST = (246, 249, 252)
WHITE = (255, 255, 255)
SLATE = (84, 104, 124)
TAGLINE = "encrypted file box"

ACCENTS = {"teal": TEAL, "blue": (40, 118, 204), "amber": (222, 146, 36), "green": (44, 156, 92),
           "red": (200, 62, 62), "violet": (112, 92, 190), "slate": (92, 110, 132)}


# --- building blocks ------------------------------------------------------------

def emblem(cv, x, y, size, shadow=True):
    """The shield with the box, in a size x size box at (x, y)."""
    if shadow and size >= 40:
        drop = cv.mask(shield(x, y + size * 0.035, size)).blurred(size * 0.03)
        cv.paint(drop, NAVY, 0.35)
    outer = cv.mask(shield(x, y, size))
    cv.paint(outer, Linear((x, y), (x, y + size), [(0, BLUE), (1, NAVY)]))
    inner = cv.mask(shield(x, y, size, inset=max(5.0, 100 / size)))
    cv.paint(inner, Linear((x + size * 0.2, y), (x + size * 0.8, y + size),
                           [(0, SKY), (0.5, BLUE), (1, (22, 74, 134))]))
    facet = inner * cv.mask([rect(x + size / 2, y, x + size, y + size)])
    cv.paint(facet, NAVY, 0.16)
    if size >= 24:
        gloss = inner * cv.mask([circle(x + size * 0.3, y - size * 0.15, size * 0.5)])
        cv.paint(gloss, WHITE, 0.12)
    lid, body, hole = box_parts(x, y, size)
    cv.paint(lid, WHITE)
    body_mask = cv.mask(body)
    if size >= 30:
        body_mask = body_mask - cv.mask(hole)
    cv.paint(body_mask, (228, 242, 250))


def draw_glyph(cv, name, x, y, size, scheme):
    for role, polys, cuts in glyph(name, x, y, size):
        m = cv.mask(polys)
        if cuts:
            m = m - cv.mask(cuts)
        cv.paint(m, scheme[role])


def wordmark(cv, text, x, baseline, size, paint, font="DejaVuSans-Bold.ttf"):
    """Paints a line of text; returns its width (0 when it could not be drawn)."""
    m = text_mask(cv.w, cv.h, text, int(x), int(baseline), size, font)
    if m is None:
        return 0
    cv.paint(m, paint)
    return text_width(text, size, font)


def wave(w, h, base, amp, length, phase):
    """The area below a sine curve across the image."""
    top = [(x, base + amp * math.sin(2 * math.pi * x / length + phase)) for x in range(-2, w + 3, 3)]
    return [top + [(w + 2, h + 2), (-2, h + 2)]]


def waves(cv, base, amp, colour, opacity=0.14, count=3):
    w, h = cv.w, cv.h
    for i in range(count):
        cv.paint(wave(w, h, base + i * amp * 0.9, amp, w * (0.9 + 0.35 * i), 1.3 * i), colour, opacity)


# --- bitmaps --------------------------------------------------------------------

def logo_strip(w, h, dark, tagline=True):
    """Emblem, wordmark and tagline on a band: the start logo, the explorer's foot, banners."""
    if dark:
        cv = Canvas(w, h, NAVY)
        cv.fill(Linear((0, 0), (w, h * 0.4), [(0, NAVY), (0.55, DEEP), (1, (18, 104, 124))]))
        if h >= 50:
            waves(cv, h * 0.55, h * 0.12, AQUA, 0.10)
        word, sub = WHITE, (170, 214, 226)
    else:
        cv = Canvas(w, h, WHITE)
        cv.fill(Linear((0, 0), (w, 0), [(0, WHITE), (0.6, MIST), (1, PALE)]))
        if h >= 50:
            waves(cv, h * 0.62, h * 0.1, SKY, 0.08)
        word, sub = Linear((0, 0), (0, h), [(0.2, BLUE), (0.8, DEEP)]), SLATE
    size = int(h * 0.84)
    pad = (h - size) // 2
    emblem(cv, pad + size * 0.05, pad, size)
    x = pad + size + h * 0.22
    text_size = round(h * (0.62 if h < 50 else 0.56))
    baseline = h / 2 + text_size * 0.36
    x += wordmark(cv, "Ambrel", x, baseline, text_size, word)
    if tagline:
        sub_size = max(11, round(text_size * 0.5))
        tw = text_width(TAGLINE, sub_size, "DejaVuSans.ttf")
        if h < 50:
            wordmark(cv, TAGLINE, w - tw - h * 0.4, baseline, sub_size, sub, "DejaVuSans.ttf")
        else:
            bar = x + h * 0.3
            cv.paint([rect(bar, h * 0.28, bar + 1, h * 0.72)], sub, 0.7)
            wordmark(cv, TAGLINE, bar + h * 0.3, baseline, sub_size, sub, "DejaVuSans.ttf")
    if dark:
        cv.paint([rect(0, 0, w, 1)], WHITE, 0.12)
    return cv


def background(w, h, light, shade, accent):
    """A soft page background with a faint emblem watermark."""
    cv = Canvas(w, h, light)
    cv.fill(Linear((0, 0), (w, h), [(0, light), (0.55, shade), (1, light)]))
    cv.paint(cv.mask([circle(w * 0.18, h * 0.15, h * 0.45)]).blurred(h * 0.12), WHITE, 0.55)
    waves(cv, h * 0.72, h * 0.05, accent, 0.07)
    size = h * 0.8
    cv.paint(shield(w - size * 0.82, h * 0.14, size), accent, 0.06)
    return cv


def header_band(w, h, dark):
    """A wide band with waves and the emblem at its right end."""
    if dark:
        cv = Canvas(w, h, NAVY)
        cv.fill(Linear((0, 0), (w, 0), [(0, NAVY), (0.6, DEEP), (1, (20, 110, 130))]))
        waves(cv, h * 0.45, h * 0.12, AQUA, 0.12)
    else:
        cv = Canvas(w, h, MIST)
        cv.fill(Linear((0, 0), (w, 0), [(0, WHITE), (0.7, MIST), (1, PALE)]))
        waves(cv, h * 0.5, h * 0.1, SKY, 0.09)
    size = h * 0.8
    emblem(cv, w - size - h * 0.3, h * 0.1, size)
    return cv


def splash(w, h):
    cv = Canvas(w, h, MIST)
    cv.fill(Radial((w * 0.3, h * 0.42), w * 0.8, h * 0.9, [(0, WHITE), (0.6, PALE), (1, (196, 220, 236))]))
    waves(cv, h * 0.78, h * 0.035, BLUE, 0.10)
    size = h * 0.5
    x0, y0 = w * 0.09, h * 0.2
    cv.paint(cv.mask([circle(x0 + size / 2, y0 + size / 2, size * 0.62)]).blurred(size * 0.12), AQUA, 0.22)
    emblem(cv, x0, y0, size)
    tx = x0 + size + w * 0.05
    wordmark(cv, "Ambrel", tx, h * 0.45, round(h * 0.16), Linear((0, h * 0.3), (0, h * 0.48), [(0, BLUE), (1, DEEP)]))
    wordmark(cv, TAGLINE, tx + 2, h * 0.56, round(h * 0.055), SLATE, "DejaVuSans.ttf")
    return cv


def tile(size, name, gradient=(SKY, BLUE, TEAL)):
    """A glyph in white on a rounded gradient tile."""
    cv = Canvas(size, size, WHITE)
    m = size / 15
    box = rrect(m, m, size - m, size - m, size * 0.19)
    if size >= 40:
        cv.paint(cv.mask([rrect(m, m * 1.6, size - m, size - m * 0.6, size * 0.19)]).blurred(m * 0.8), DEEP, 0.25)
    cv.paint([box], Linear((0, 0), (size, size), [(0, gradient[0]), (0.55, gradient[1]), (1, gradient[2])]))
    cv.paint(cv.mask([box]) * cv.mask([rect(0, 0, size, size * 0.45)]), WHITE, 0.08)
    g = size * 0.54
    draw_glyph(cv, name, (size - g) / 2, (size - g) / 2, g, {"main": WHITE, "accent": (190, 236, 232), "detail": BLUE})
    return cv


def small_glyph(name):
    cv = Canvas(16, 16, WHITE)
    draw_glyph(cv, name, 0, 0, 16, {"main": BLUE, "accent": (38, 168, 164), "detail": WHITE})
    return cv


def strip(w, h):
    """A narrow upright strip: a gradient with the emblem at its top."""
    cv = Canvas(w, h, DEEP)
    cv.fill(Linear((0, 0), (0, h), [(0, DEEP), (1, TEAL)]))
    cv.paint([rect(w - 1, 0, w, h)], WHITE, 0.15)
    emblem(cv, 2, 3, w - 4, shadow=False)
    return cv


def medallion(w, h):
    cv = Canvas(w, h, WHITE)
    cv.paint(cv.mask([circle(w / 2, h / 2, h * 0.45)]).blurred(h * 0.1), AQUA, 0.25)
    size = h * 0.86
    emblem(cv, (w - size) / 2, (h - size) / 2, size)
    return cv


SMALL_GLYPHS = {100: "folder", 101: "file", 102: "lock", 103: "unlock", 104: "key", 105: "arrow_up",
                106: "arrow_down", 107: "shield", 108: "refresh", 109: "plus", 110: "cross", 111: "gear",
                112: "search", 116: "copy", 117: "paste", 118: "trash", 119: "pen"}
EIGHT_BIT_GLYPHS = {104, 107, 108, 111, 112}
SYMBOLS = {1002: "lock", 1003: "unlock", 1006: "folder", 1023: "file", 1024: "key", 1025: "shield",
           1026: "archive", 1027: "certificate", 1028: "mail", 1029: "arrow_right", 1030: "arrow_left",
           1031: "refresh", 1032: "gear", 1033: "search", 1034: "user", 1035: "info", 1036: "warning",
           1037: "check", 1038: "cross", 1039: "trash", 1040: "export", 1041: "import", 1043: "eye",
           1044: "clock"}
TEAL_TILE = (AQUA, TEAL, (16, 104, 112))


def bitmaps():
    """Identifier -> (drawing function, bits per pixel, run-length encoded)."""
    out = {}
    for ident, name in SMALL_GLYPHS.items():
        out[ident] = (lambda n=name: small_glyph(n), 8 if ident in EIGHT_BIT_GLYPHS else 4, False)
    for i, (ident, name) in enumerate(SYMBOLS.items()):
        out[ident] = (lambda n=name, g=(TEAL_TILE if i % 3 == 2 else (SKY, BLUE, TEAL)): tile(60, n, g), 8, False)
    out[1007] = (lambda: strip(23, 72), 8, False)
    out[1008] = (lambda: logo_strip(468, 60, dark=True), 8, False)
    out[1010] = (lambda: medallion(92, 82), 24, False)
    out[1014] = (lambda: background(760, 350, MIST, PALE, BLUE), 24, False)
    out[1015] = (lambda: header_band(760, 62, dark=True), 8, True)
    out[1016] = (lambda: logo_strip(400, 40, dark=False), 8, True)
    out[1017] = (lambda: splash(520, 330), 8, True)
    out[1022] = (lambda: logo_strip(540, 60, dark=False), 8, True)
    out[1042] = (lambda: logo_strip(150, 40, dark=False, tagline=False), 8, True)
    out[1045] = (lambda: logo_strip(500, 30, dark=True), 8, True)
    out[1046] = (lambda: background(760, 350, (240, 249, 248), (208, 236, 233), TEAL), 24, False)
    out[1047] = (lambda: header_band(700, 70, dark=False), 8, False)
    out[1048] = (lambda: tile(32, "lock"), 24, False)
    out[1049] = (lambda: tile(32, "unlock", TEAL_TILE), 24, False)
    return out


# --- icons ----------------------------------------------------------------------

FULL = [(s, 8) for s in (128, 48, 32, 24, 16)] + [(s, 32) for s in (128, 48, 32, 24, 16)]
SIX = [(32, 8), (16, 8)] + [(s, 32) for s in (128, 48, 32, 16)]
SEVEN = [(48, 8), (32, 8), (16, 8)] + [(s, 32) for s in (128, 48, 32, 16)]

BADGES = {501: ("lock", "teal"), 502: ("unlock", "amber"), 503: ("key", "amber"), 504: ("folder", "blue"),
          505: ("file", "blue"), 506: ("archive", "violet"), 507: ("certificate", "green"), 508: ("mail", "blue"),
          509: ("gear", "slate"), 510: ("refresh", "teal"), 511: ("check", "green"), 512: ("cross", "red"),
          513: ("info", "blue"), 514: ("warning", "amber"), 515: ("search", "teal"), 516: ("user", "violet"),
          517: ("export", "teal"), 519: ("import", "teal"), 520: ("trash", "red"), 521: ("eye", "blue"),
          522: ("clock", "slate"), 523: ("copy", "blue"), 524: ("paste", "blue"), 525: ("pen", "violet"),
          526: ("star", "amber"), 527: ("home", "teal"), 528: ("cloud", "blue")}
IMAGE_SETS = {509: SIX, 513: SIX, 522: SIX, 527: SIX, 516: SEVEN, 526: SEVEN, 528: SEVEN}


@functools.lru_cache(maxsize=None)
def _plain_icon(size):
    cv = Canvas(size, size)
    if size >= 40:
        emblem(cv, size * 0.03, size * 0.01, size * 0.94)
    else:
        emblem(cv, 0, 0, size, shadow=False)
    return cv


def app_icon(size, badge=None):
    cv = _plain_icon(size).copy()
    if badge:
        name, accent = badge
        colour = ACCENTS[accent]
        r, ring = size * 0.25, max(1.0, size * 0.035)
        cx = cy = size - r - ring
        cv.paint([circle(cx, cy, r + ring)], WHITE)
        cv.paint([circle(cx, cy, r)], Linear((cx, cy - r), (cx, cy + r),
                                            [(0, tuple(min(255, c + 40) for c in colour)), (1, colour)]))
        g = r * 1.25
        draw_glyph(cv, name, cx - g / 2, cy - g / 2, g, {"main": WHITE, "accent": (236, 244, 248), "detail": colour})
    return cv


def icon_group(ident):
    badge = BADGES.get(ident)
    sets = IMAGE_SETS.get(ident, FULL)
    renders = {size: app_icon(size, badge).rgba() for size in {s for s, _ in sets}}
    return icon_file([(size, bits, icon_image(size, renders[size], bits)) for size, bits in sets])


def icons():
    out = {"MAINICON": lambda: icon_file([(32, 4, icon_image(32, app_icon(32).rgba(), 4))])}
    for ident in list(range(500, 518)) + list(range(519, 529)):
        out[ident] = lambda i=ident: icon_group(i)
    return out


# --- output ---------------------------------------------------------------------

def catalogue():
    """[(file name, resource line, producer of the file's bytes)]."""
    items = []
    for ident, (draw, bits, rle) in sorted(bitmaps().items()):
        name = f"bmp{ident}.bmp"
        items.append((name, f'{ident} BITMAP "{name}"', lambda d=draw, b=bits, r=rle: bitmap(d(), b, r)))
    for ident, make in icons().items():
        name = "mainicon.ico" if ident == "MAINICON" else f"icon{ident}.ico"
        items.append((name, f'{ident} ICON "{name}"', make))
    return items


def main(argv):
    items = catalogue()
    if argv[1:] == ["--list"]:
        print("\n".join(name for name, _, _ in items + [("skin_art.rc", None, None)]))
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for name, _, make in items:
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
    with open(os.path.join(out, "skin_art.rc"), "w") as f:
        f.write("// Written by make_skin.py: the skin's bitmaps and icons.\n")
        f.write("\n".join(line for _, line, _ in items) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
