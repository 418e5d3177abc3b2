"""Anti-aliased vector drawing on float pixel planes.

Shapes are closed polygons in pixel coordinates (curves are flattened before they
get here). Coverage is the exact area of each pixel inside the union of the
polygons, computed with a signed-area accumulation buffer: every edge adds its
area contribution to the cells it crosses and a running sum along each row turns
those contributions into coverage. The running sum is itertools.accumulate, so the
per-pixel work happens in C and whole images render in milliseconds.

A Canvas keeps premultiplied red, green, blue and alpha planes as lists of floats
(colours 0..255, alpha 0..1). Painting a mask is a per-pixel lerp of every plane
towards the paint, which is the "over" operator for premultiplied colour.
"""

import math
import subprocess
from itertools import accumulate


# --- geometry -------------------------------------------------------------------

def ellipse(cx, cy, rx, ry, start=0.0, end=2 * math.pi, steps=None):
    """Points on an elliptic arc, angles in radians, y pointing down."""
    if steps is None:
        steps = max(12, int(abs(end - start) * max(rx, ry) / 1.2))
    return [(cx + rx * math.cos(start + (end - start) * i / steps),
             cy + ry * math.sin(start + (end - start) * i / steps)) for i in range(steps + 1)]


def circle(cx, cy, r):
    return ellipse(cx, cy, r, r)[:-1]


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def rrect(x0, y0, x1, y1, r):
    """Rectangle with rounded corners of radius r."""
    r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)
    if r <= 0:
        return rect(x0, y0, x1, y1)
    h = math.pi / 2
    pts = []
    for cx, cy, a in ((x1 - r, y0 + r, -h), (x1 - r, y1 - r, 0.0), (x0 + r, y1 - r, h), (x0 + r, y0 + r, 2 * h)):
        pts += ellipse(cx, cy, r, r, a, a + h)
    return pts


def cubic(p0, p1, p2, p3, steps=None):
    """Points of a cubic Bezier curve, without its first point."""
    if steps is None:
        length = sum(math.dist(a, b) for a, b in ((p0, p1), (p1, p2), (p2, p3)))
        steps = max(4, int(length / 1.5))
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        a, b, c, d = u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t
        out.append((a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0],
                    a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]))
    return out


def stroke(points, width, closed=False):
    """Polygons covering a polyline drawn with a round pen of the given width."""
    r = width / 2
    polys = [circle(x, y, r) for x, y in points]
    pairs = list(zip(points, points[1:] + points[:1] if closed else points[1:]))
    for (x0, y0), (x1, y1) in pairs:
        length = math.hypot(x1 - x0, y1 - y0)
        if length == 0:
            continue
        nx, ny = -(y1 - y0) / length * r, (x1 - x0) / length * r
        polys.append([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)])
    return polys


def transform(polys, scale, dx=0.0, dy=0.0):
    return [[(x * scale + dx, y * scale + dy) for x, y in p] for p in polys]


def mirror_x(points, axis):
    """The polyline mirrored at the vertical line x = axis, in reverse order."""
    return [(2 * axis - x, y) for x, y in reversed(points)]


# --- coverage -------------------------------------------------------------------

def _clip_x(x0, y0, x1, y1, lo, hi):
    """Splits an edge where it crosses x = lo or x = hi and folds the outer parts onto those lines.

    Folding keeps the area to the right of the edge inside [lo, hi] unchanged, so
    shapes may run off the left and right of the image."""
    ts = [0.0, 1.0]
    if x0 != x1:
        for bound in (lo, hi):
            t = (bound - x0) / (x1 - x0)
            if 0.0 < t < 1.0:
                ts.append(t)
    ts.sort()
    pts = [(min(hi, max(lo, x0 + (x1 - x0) * t)), y0 + (y1 - y0) * t) for t in ts]
    return zip(pts, pts[1:])


def _ramp_area(t):
    """Integral of clamp(v, 0, 1) for v from minus infinity to t."""
    if t <= 0.0:
        return 0.0
    if t >= 1.0:
        return t - 0.5
    return 0.5 * t * t


def _add_edge(acc, stride, h, x0, y0, x1, y1):
    if y0 == y1:
        return
    sign = 1.0
    if y0 > y1:
        x0, y0, x1, y1, sign = x1, y1, x0, y0, -1.0
    dxdy = (x1 - x0) / (y1 - y0)
    for row in range(max(0, int(y0)), min(h, math.ceil(y1))):
        ya, yb = max(float(row), y0), min(row + 1.0, y1)
        xa, xb = x0 + (ya - y0) * dxdy, x0 + (yb - y0) * dxdy
        lo, hi = min(xa, xb), max(xa, xb)
        weight = sign * (yb - ya)
        base = row * stride
        c0, c1 = int(lo), int(hi)
        if c1 == c0 or hi == c1 and c1 == c0 + 1:
            # The edge stays inside one pixel column: its mean x splits the pixel.
            inside = c0 + 1 - 0.5 * (lo + hi)
            acc[base + c0] += weight * inside
            acc[base + c0 + 1] += weight * (1.0 - inside)
            continue
        k = weight / (hi - lo)
        prev = 0.0
        for c in range(c0, c1 + 1):
            cur = k * (_ramp_area(c + 1 - lo) - _ramp_area(c + 1 - hi))
            acc[base + c] += cur - prev
            prev = cur
        acc[base + c1 + 1] += weight - prev


def _signed_area(poly):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]))


class Mask:
    """Per-pixel coverage 0..1 of a w x h image; zero outside the box [x0, x1) x [y0, y1)."""

    def __init__(self, w, h, data=None, box=None):
        self.w, self.h = w, h
        self.data = data if data is not None else [0.0] * (w * h)
        self.x0, self.y0, self.x1, self.y1 = box if box is not None else (0, 0, w, h)

    @property
    def box(self):
        return self.x0, self.y0, self.x1, self.y1

    @property
    def empty(self):
        return self.x1 <= self.x0 or self.y1 <= self.y0

    @classmethod
    def of(cls, w, h, polys):
        """Coverage of the union of the polygons (each is taken with positive orientation)."""
        stride = w + 2
        acc = [0.0] * (stride * h)
        pts = [p for poly in polys if len(poly) >= 3 for p in poly]
        if not pts:
            return cls(w, h, None, (0, 0, 0, 0))
        for poly in polys:
            if len(poly) < 3:
                continue
            if _signed_area(poly) < 0:
                poly = poly[::-1]
            for (xa, ya), (xb, yb) in zip(poly, poly[1:] + poly[:1]):
                for (x0, y0), (x1, y1) in _clip_x(xa, ya, xb, yb, 0.0, float(w)):
                    _add_edge(acc, stride, h, x0, y0, x1, y1)
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        x0, x1 = max(0, int(min(xs))), min(w, math.ceil(max(xs)) + 1)
        y0, y1 = max(0, int(min(ys))), min(h, math.ceil(max(ys)))
        data = [0.0] * (w * h)
        for row in range(y0, y1):
            base = row * stride
            sums = accumulate(acc[base + x0:base + x1])
            data[row * w + x0:row * w + x1] = [1.0 if v >= 1.0 or v <= -1.0 else abs(v) for v in sums]
        return cls(w, h, data, (x0, y0, x1, max(y0, y1)))

    def _combine(self, other, box, op):
        x0, y0, x1, y1 = box
        data = list(self.data)
        if x1 > x0 and y1 > y0:
            s = slice(y0 * self.w, y1 * self.w)
            data[s] = list(map(op, self.data[s], other.data[s]))
        return data

    def __mul__(self, other):
        """Intersection."""
        box = (max(self.x0, other.x0), max(self.y0, other.y0), min(self.x1, other.x1), min(self.y1, other.y1))
        if box[2] <= box[0] or box[3] <= box[1]:
            return Mask(self.w, self.h, None, (0, 0, 0, 0))
        return Mask(self.w, self.h, self._combine(other, box, float.__mul__), box)

    def __sub__(self, other):
        """This mask with the other one cut out."""
        box = (max(self.x0, other.x0), max(self.y0, other.y0), min(self.x1, other.x1), min(self.y1, other.y1))
        return Mask(self.w, self.h, self._combine(other, box, lambda a, b: a * (1.0 - b)), self.box)

    def blurred(self, radius):
        """Two box blurs in each direction, which come close to a Gaussian."""
        w, h, r = self.w, self.h, max(1, int(radius))
        x0, y0 = max(0, self.x0 - 2 * r), max(0, self.y0 - 2 * r)
        x1, y1 = min(w, self.x1 + 2 * r), min(h, self.y1 + 2 * r)
        rows = [_box(_box(self.data[y * w + x0:y * w + x1], r), r) for y in range(y0, y1)]
        cols = [_box(_box(list(col), r), r) for col in zip(*rows)]
        data = [0.0] * (w * h)
        for y, row in zip(range(y0, y1), zip(*cols)):
            data[y * w + x0:y * w + x1] = row
        return Mask(w, h, data, (x0, y0, x1, y1))


def _box(values, r):
    n = len(values)
    padded = [values[0]] * (r + 1) + values + [values[-1]] * r
    sums = list(accumulate(padded))
    inv = 1.0 / (2 * r + 1)
    return [(sums[i + 2 * r + 1] - sums[i]) * inv for i in range(n)]


def text_mask(w, h, text, x, y, size, font="DejaVuSans-Bold.ttf"):
    """Coverage of a line of text with its baseline at (x, y), rasterised by ImageMagick.

    Returns None when ImageMagick is not there; the art then goes without its lettering."""
    path = "/usr/share/fonts/truetype/dejavu/" + font
    try:
        gray = subprocess.run(
            ["convert", "-size", f"{w}x{h}", "xc:black", "-font", path, "-pointsize", str(size),
             "-fill", "white", "-annotate", f"+{x}+{y}", text,
             "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    if len(gray) != w * h:
        return None
    rows = [r for r in range(h) if any(gray[r * w:(r + 1) * w])]
    cols = [c for c in range(w) if any(gray[c::w])]
    if not rows:
        return Mask(w, h, None, (0, 0, 0, 0))
    return Mask(w, h, [v / 255.0 for v in gray], (cols[0], rows[0], cols[-1] + 1, rows[-1] + 1))


def text_width(text, size, font="DejaVuSans-Bold.ttf"):
    """Advance width of a line of text in pixels, or an estimate without ImageMagick."""
    path = "/usr/share/fonts/truetype/dejavu/" + font
    try:
        out = subprocess.run(["convert", "-font", path, "-pointsize", str(size), "label:" + text, "-format", "%w", "info:"],
                             check=True, capture_output=True, text=True).stdout
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return int(len(text) * size * 0.62)


# --- paint ----------------------------------------------------------------------

def _lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def ramp(stops, n=256):
    """A colour table of n entries along the stops [(position 0..1, (r, g, b)), ...]."""
    table = []
    for i in range(n):
        t = i / (n - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if t <= p1 or (p1, c1) == stops[-1]:
                table.append(_lerp(c0, c1, 0.0 if p1 == p0 else min(1.0, max(0.0, (t - p0) / (p1 - p0)))))
                break
    return table


class _Gradient:
    """Colour planes over a rectangle, looked up in the stop table by each pixel's position."""

    def planes(self, x0, x1, y0, y1):
        lo, hi = self._range(x0, x1, y0, y1)
        lo, hi = math.floor(lo) - 1, math.ceil(hi) + 1
        lut = [self.table[min(255, max(0, i))] for i in range(lo, hi + 1)]
        idx = self._indices(x0, x1, y0, y1, 0.5 - lo)
        return [[lut[i][c] for i in idx] for c in range(3)]


class Linear(_Gradient):
    """A linear gradient from point p0 to point p1 through colour stops."""

    def __init__(self, p0, p1, stops):
        self.p0, self.table = p0, ramp(stops)
        dx, dy = p1[0] - p0[0], p1[1] - p0[1]
        d2 = dx * dx + dy * dy or 1.0
        self.kx, self.ky = dx / d2 * 255, dy / d2 * 255

    def _raw(self, x, y):
        return (x - self.p0[0]) * self.kx + (y - self.p0[1]) * self.ky

    def _range(self, x0, x1, y0, y1):
        corners = [self._raw(x, y) for x in (x0, x1) for y in (y0, y1)]
        return min(corners), max(corners)

    def _indices(self, x0, x1, y0, y1, offset):
        kx, idx = self.kx, []
        for y in range(y0, y1):
            base = self._raw(0, y) + offset
            idx += [int(base + x * kx) for x in range(x0, x1)]
        return idx


class Radial(_Gradient):
    """A radial (elliptic) gradient around a centre through colour stops."""

    def __init__(self, centre, rx, ry, stops):
        self.c, self.kx, self.ky, self.table = centre, 255.0 / rx, 255.0 / ry, ramp(stops)

    def _range(self, x0, x1, y0, y1):
        (cx, cy), kx, ky = self.c, self.kx, self.ky
        return 0.0, max(math.hypot((x - cx) * kx, (y - cy) * ky) for x in (x0, x1) for y in (y0, y1))

    def _indices(self, x0, x1, y0, y1, offset):
        (cx, cy), kx, idx = self.c, self.kx, []
        for y in range(y0, y1):
            dy2 = ((y + 0.5 - cy) * self.ky) ** 2
            idx += [int(math.sqrt(((x + 0.5 - cx) * kx) ** 2 + dy2) + offset) for x in range(x0, x1)]
        return idx


# --- canvas ---------------------------------------------------------------------

class Canvas:
    def __init__(self, w, h, background=None):
        n = w * h
        self.w, self.h = w, h
        if background is None:
            self.planes = [[0.0] * n for _ in range(4)]
        else:
            self.planes = [[float(v)] * n for v in background] + [[1.0] * n]

    def copy(self):
        other = Canvas(0, 0)
        other.w, other.h, other.planes = self.w, self.h, [list(p) for p in self.planes]
        return other

    def mask(self, polys):
        return Mask.of(self.w, self.h, polys)

    def paint(self, mask, paint, opacity=1.0):
        """Puts paint (an (r, g, b) tuple or a gradient) over the canvas through a mask or polygons."""
        if not isinstance(mask, Mask):
            mask = self.mask(mask)
        if mask.empty:
            return
        w = self.w
        x0, y0, x1, y1 = mask.box
        if (x1 - x0) * 10 > w * 7:
            x0, x1 = 0, w  # nearly full rows: one long slice beats many short ones
        spans = [slice(y * w + x0, y * w + x1) for y in range(y0, y1)] if x1 - x0 < w else [slice(y0 * w, y1 * w)]
        colours = None if isinstance(paint, tuple) else paint.planes(x0, x1, y0, y1)
        at = 0
        for s in spans:
            cov = mask.data[s]
            if opacity != 1.0:
                cov = [a * opacity for a in cov]
            n = len(cov)
            for i, plane in enumerate(self.planes):
                part = plane[s]
                if colours is None or i == 3:
                    c = paint[i] if i < 3 else 1.0
                    plane[s] = [v + a * (c - v) for v, a in zip(part, cov)]
                else:
                    plane[s] = [v + a * (c - v) for v, a, c in zip(part, cov, colours[i][at:at + n])]
            at += n

    def fill(self, paint):
        """Covers the whole canvas with opaque paint."""
        n = self.w * self.h
        colours = [[float(c)] * n for c in paint] if isinstance(paint, tuple) else paint.planes(0, self.w, 0, self.h)
        self.planes = colours + [[1.0] * n]

    def rgba(self):
        """Straight (not premultiplied) 8-bit red, green, blue and alpha planes."""
        r, g, b, a = self.planes
        if min(a) >= 1.0:
            return [[int(v + 0.5) for v in p] for p in (r, g, b)] + [[255] * len(a)]
        # v <= 255 * al up to rounding, so the quotient never reaches 255.5.
        out = [[int(v / al + 0.5) if al > 0.0 else 0 for v, al in zip(p, a)] for p in (r, g, b)]
        out.append([int(v * 255 + 0.5) for v in a])
        return out
