"""The shapes of the skin: the shield-and-box emblem and a family of small glyphs.

Glyphs are drawn on a 16 x 16 grid so that at 16 pixels their straight edges fall on
pixel borders; larger sizes scale the same outlines. A glyph is a list of layers
(role, polygons, cut-outs); the role ("main", "accent" or "detail") picks the colour
from the scheme of the place where the glyph appears.
"""

import math

from raster import circle, cubic, ellipse, mirror_x, rect, rrect, stroke, transform


# --- emblem ---------------------------------------------------------------------

def _shield_unit():
    """Shield outline in a 100 x 100 box: a peaked top, straight flanks, a pointed foot."""
    right = [(50.0, 3.0)]
    right += cubic((50, 3), (63, 11), (77, 14), (89, 14))
    right += cubic((89, 14), (89.5, 26), (89.5, 36), (89, 46))
    right += cubic((89, 46), (88, 71), (72, 87), (50, 97))
    return right[:-1] + mirror_x(right[1:], 50.0)


_SHIELD = _shield_unit()


def shield(x, y, size, inset=0.0):
    """The shield in a size x size box at (x, y), shrunk by `inset` (in 1/100 of the size)."""
    k = (100 - 2 * inset) / 100
    return [[(x + size * (50 + (px - 50) * k) / 100, y + size * (50 + (py - 50) * k) / 100) for px, py in _SHIELD]]


def box_parts(x, y, size):
    """The box inside the shield: (lid, body, keyhole) polygon lists, in a size x size box."""
    s = size / 100

    def r(x0, y0, x1, y1, rad):
        return [[(x + px * s, y + py * s) for px, py in rrect(x0, y0, x1, y1, rad)]]

    lid = r(28, 33, 72, 44, 2.5)
    body = r(32, 46, 68, 74, 3)
    hole = transform([circle(50, 56, 4.6),
                      [(48, 58), (52, 58), (53.6, 67), (46.4, 67)]], s, x, y)
    return lid, body, hole


# --- glyphs ---------------------------------------------------------------------

def _rot(polys, quarter_turns):
    """Rotates polygons on the 16 grid about its centre by quarter turns clockwise."""
    for _ in range(quarter_turns % 4):
        polys = [[(16 - y, x) for x, y in p] for p in polys]
    return polys


def _arrow():
    return [[(2, 6), (8, 6), (8, 2), (14, 8), (8, 14), (8, 10), (2, 10)]]


def _ring(cx, cy, r_out, r_in):
    return [circle(cx, cy, r_out)], [circle(cx, cy, r_in)]


def _lines(x0, ys, lengths, thickness=1.0):
    return [rect(x0, y, x0 + n, y + thickness) for y, n in zip(ys, lengths)]


def _shackle(top, right_end):
    arc = ellipse(8, top, 2.75, 2.75, math.pi, 2 * math.pi)
    return stroke([(5.25, 8)] + arc + [(10.75, right_end)], 1.6)


def _circular_arrow():
    """An open ring with an arrowhead at its upper left end, turning clockwise."""
    start, end, r, cy = math.radians(-20), math.radians(200), 4.6, 9
    ring = stroke(ellipse(8, cy, r, r, start, end), 2.2)
    ex, ey = 8 + r * math.cos(end), cy + r * math.sin(end)
    tx, ty = -math.sin(end), math.cos(end)  # direction of travel
    nx, ny = math.cos(end), math.sin(end)  # outwards
    head = [(ex + 4 * tx, ey + 4 * ty), (ex + 3.4 * nx, ey + 3.4 * ny), (ex - 3.4 * nx, ey - 3.4 * ny)]
    return ring + [head]


def _gear():
    pts, teeth = [], 8
    for i in range(teeth * 4):
        a = 2 * math.pi * (i + 0.5) / (teeth * 4)
        rad = 7.2 if (i % 4) in (1, 2) else 5.4
        pts.append((8 + rad * math.cos(a), 8 + rad * math.sin(a)))
    return pts


def _star(cx, cy, r_out, r_in, points=5):
    return [(cx + (r_out if i % 2 == 0 else r_in) * math.sin(math.pi * i / points),
             cy - (r_out if i % 2 == 0 else r_in) * math.cos(math.pi * i / points)) for i in range(2 * points)]


def _glyph_table():
    g = {}
    g["folder"] = [("main", [[(1, 3), (6, 3), (7.5, 4.5), (15, 4.5), (15, 13), (1, 13)]], []),
                   ("accent", [rrect(1, 6, 15, 13, 0.8)], [])]
    page = [(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)]
    g["file"] = [("main", [page], []),
                 ("detail", [[(10, 1), (10, 4), (13, 4)]] + _lines(5, (7, 9, 11), (6, 6, 4)), [])]
    g["lock"] = [("accent", _shackle(6, 8), []),
                 ("main", [rrect(3, 7, 13, 15, 1.5)], []),
                 ("detail", [circle(8, 10.2, 1.3), [(7.4, 10.5), (8.6, 10.5), (8.9, 13), (7.1, 13)]], [])]
    g["unlock"] = [("accent", _shackle(4, 4.5), []),
                   ("main", [rrect(3, 7, 13, 15, 1.5)], []),
                   ("detail", [circle(8, 10.2, 1.3), [(7.4, 10.5), (8.6, 10.5), (8.9, 13), (7.1, 13)]], [])]
    head, hole = _ring(5, 8, 4, 1.6)
    g["key"] = [("main", head + [rect(8, 7, 15, 9), rect(12, 9, 13.5, 11.5), rect(14, 9, 15, 11)], hole)]
    g["shield"] = [("main", shield(0, 0, 16), []),
                   ("detail", stroke([(5, 8.2), (7.2, 10.4), (11.2, 5.8)], 1.7), [])]
    for name, turns in (("right", 0), ("down", 1), ("left", 2), ("up", 3)):
        g["arrow_" + name] = [("main", _rot(_arrow(), turns), [])]
    g["refresh"] = [("main", _circular_arrow(), [])]
    g["plus"] = [("main", [rect(7, 2, 9, 14), rect(2, 7, 14, 9)], [])]
    g["cross"] = [("main", stroke([(3.5, 3.5), (12.5, 12.5)], 2.8) + stroke([(12.5, 3.5), (3.5, 12.5)], 2.8), [])]
    g["check"] = [("main", stroke([(2.5, 8.5), (6.2, 12.2), (13.5, 4)], 2.8), [])]
    g["gear"] = [("main", [_gear()], [circle(8, 8, 2.2)])]
    upper = [(1, 8)] + cubic((1, 8), (4, 2.5), (12, 2.5), (15, 8))
    lower = cubic((15, 8), (12, 13.5), (4, 13.5), (1, 8))[:-1]
    g["eye"] = [("main", [upper + lower], []), ("detail", [circle(8, 8, 3.2)], []),
                ("main", [circle(8, 8, 1.7)], [])]
    g["trash"] = [("main", [rect(2.5, 3, 13.5, 4.8), rect(6, 1.2, 10, 3),
                            [(3.8, 5.8), (12.2, 5.8), (11.4, 15), (4.6, 15)]], []),
                  ("detail", [rect(6, 7.5, 7, 13), rect(9, 7.5, 10, 13)], [])]
    g["info"] = [("main", [circle(8, 8, 7)], []),
                 ("detail", [circle(8, 4.6, 1.2), rect(7, 6.8, 9, 12.5)], [])]
    g["warning"] = [("accent", [[(8, 1.2), (15.2, 14.5), (0.8, 14.5)]], []),
                    ("detail", [[(7, 5.5), (9, 5.5), (8.6, 10.5), (7.4, 10.5)], circle(8, 12.4, 1)], [])]
    g["mail"] = [("main", [rrect(1, 3.5, 15, 12.5, 1)], []),
                 ("detail", stroke([(2, 4.6), (8, 9), (14, 4.6)], 1.3), [])]
    g["archive"] = [("main", [rrect(2, 1.5, 14, 15, 1.2)], []),
                    ("detail", [rect(7, y, 8, y + 1) for y in (2, 4, 6)] +
                               [rect(8, y, 9, y + 1) for y in (3, 5, 7)] + [rrect(6.2, 8.5, 9.8, 12.5, 0.6)], []),
                    ("main", [rect(7, 10, 9, 11)], [])]
    g["certificate"] = [("main", [rect(1.5, 2, 14.5, 11.5)], []),
                        ("detail", _lines(3.5, (4, 6), (9, 6)), []),
                        ("accent", [[(8.8, 11), (8.8, 15.5), (10.2, 14.5), (11.6, 15.5), (11.6, 11)],
                                    circle(10.2, 10.5, 2.8)], [])]
    ring, inner = _ring(6.5, 6.5, 5, 3.2)
    g["search"] = [("main", ring + stroke([(10.2, 10.2), (14, 14)], 2.6), inner)]
    shoulders = ellipse(8, 15.5, 6.2, 6, math.pi, 2 * math.pi)
    g["user"] = [("main", [circle(8, 4.8, 3.2), shoulders], [])]
    g["box"] = [("main", [rect(2.5, 6, 13.5, 14.5)], []), ("accent", [rect(1.5, 3, 14.5, 6.5)], []),
                ("detail", [rect(6.5, 6.5, 9.5, 9)], [])]
    g["copy"] = [("accent", [rect(1, 1, 10, 11)], []), ("main", [rect(5, 5, 15, 15)], []),
                 ("detail", _lines(7, (7, 9, 11), (6, 6, 4)), [])]
    g["paste"] = [("main", [rrect(2, 2, 14, 15, 1)], []), ("detail", [rect(4, 5, 12, 13)], []),
                  ("accent", [rrect(5, 1, 11, 4, 0.8)], [])]
    g["pen"] = [("main", stroke([(4.5, 11.5), (12, 4)], 3.4), []),
                ("accent", [[(2.2, 13.8), (3, 10), (6, 13)]], [])]
    g["star"] = [("accent", [_star(8, 8.6, 7.4, 3.1)], [])]
    g["clock"] = [("main", [circle(8, 8, 7)], []), ("detail", stroke([(8, 3.8), (8, 8), (11, 10)], 1.5), [])]
    g["home"] = [("main", [[(8, 1.5), (15, 8), (13, 8), (13, 14.5), (3, 14.5), (3, 8), (1, 8)]], []),
                 ("detail", [rect(6.5, 9.5, 9.5, 14.5)], [])]
    g["cloud"] = [("main", [circle(5, 9.5, 3.3), circle(9, 7, 4.2), circle(12, 10, 3), rect(5, 9, 12, 13)], [])]
    tray = [rect(1.5, 9, 3.5, 14.5), rect(1.5, 12.5, 14.5, 14.5), rect(12.5, 9, 14.5, 14.5)]
    g["export"] = [("main", tray, []),
                   ("accent", [[(6.5, 10), (6.5, 5.5), (3.5, 5.5), (8, 1), (12.5, 5.5), (9.5, 5.5), (9.5, 10)]], [])]
    g["import"] = [("main", tray, []),
                   ("accent", [[(6.5, 1), (9.5, 1), (9.5, 5.5), (12.5, 5.5), (8, 10), (3.5, 5.5), (6.5, 5.5)]], [])]
    return g


GLYPHS = _glyph_table()


def glyph(name, x, y, size):
    """The layers of a glyph scaled into a size x size box at (x, y)."""
    s = size / 16
    return [(role, transform(polys, s, x, y), transform(cuts, s, x, y)) for role, polys, cuts in GLYPHS[name]]
