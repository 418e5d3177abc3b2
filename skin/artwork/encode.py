"""Windows bitmap (.bmp) and icon (.ico) files, and palettes for the indexed ones.

Bitmaps are bottom-up device-independent bitmaps with a BITMAPINFOHEADER: 4-bit and
8-bit with a full colour table, 8-bit run-length encoded (BI_RLE8), or 24-bit.
Icons hold BMP-format images (header height doubled, colour data then AND mask).
"""

import heapq
import struct
from collections import Counter
from itertools import count

BI_RGB, BI_RLE8 = 0, 1


# --- palettes -------------------------------------------------------------------

def _box_stats(box):
    """(score, axis) of a box of [(r, g, b, count, members)]: its widest channel, and that width
    squared times the population, which stands for the error the box's one colour would make."""
    columns = list(zip(*box))
    spans = [max(columns[c]) - min(columns[c]) for c in range(3)]
    axis = max(range(3), key=spans.__getitem__)
    score = spans[axis] ** 2 * sum(columns[3]) if len(box) > 1 else -1.0
    return score, axis


def _median_cut(entries, colours):
    """Splits [(r, g, b, count, members)] into at most `colours` boxes; returns the boxes.

    The box to split next is the one with the highest score (see _box_stats)."""
    order = count()
    score, axis = _box_stats(entries)
    heap = [(-score, next(order), axis, entries)]
    while len(heap) < colours and heap[0][0] < 0:
        _, _, axis, box = heapq.heappop(heap)
        box.sort(key=lambda e: e[axis])
        half, seen, cut = sum(e[3] for e in box) / 2, 0, 1
        for i, e in enumerate(box):
            seen += e[3]
            if seen >= half:
                cut = min(len(box) - 1, max(1, i))
                break
        for part in (box[:cut], box[cut:]):
            score, axis = _box_stats(part)
            heapq.heappush(heap, (-score, next(order), axis, part))
    return [entry[3] for entry in heap]


def quantize(colours, limit):
    """Palette of at most `limit` entries for a list of 0xRRGGBB values, and each value's index."""
    counts = Counter(colours)
    if len(counts) <= limit:
        palette = sorted(counts)
        lookup = {c: i for i, c in enumerate(palette)}
        return [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in palette], [lookup[c] for c in colours]
    # Cells are cut into boxes. A cell is one colour, or in images with more than 1024 colours
    # all colours that agree in their top six bits.
    shift, keep = (0, 0xFFFFFF) if len(counts) <= 1024 else (2, 0x3F3F3F)
    cells = {}
    for c, n in counts.items():
        key = c >> shift & keep
        cell = cells.get(key)
        if cell is None:
            cells[key] = cell = [0, 0, 0, 0, []]
        cell[0] += (c >> 16 & 255) * n
        cell[1] += (c >> 8 & 255) * n
        cell[2] += (c & 255) * n
        cell[3] += n
        cell[4].append(c)
    entries = [(r / n, g / n, b / n, n, members) for r, g, b, n, members in cells.values()]
    palette, lookup = [], {}
    for box in _median_cut(entries, limit):
        total = sum(e[3] for e in box)
        palette.append(tuple(int(sum(e[c] * e[3] for e in box) / total + 0.5) for c in range(3)))
        for e in box:
            for c in e[4]:
                lookup[c] = len(palette) - 1
    return palette, [lookup[c] for c in colours]


def packed(r, g, b):
    return [x << 16 | y << 8 | z for x, y, z in zip(r, g, b)]


# --- pixel rows -----------------------------------------------------------------

def _pad4(data):
    return data + b"\0" * (-len(data) % 4)


def _rows_bottom_up(values, w, h, bits):
    """Row data of an indexed or 24-bit image, last row first, each row padded to 4 bytes."""
    out = bytearray()
    for y in range(h - 1, -1, -1):
        row = values[y * w:(y + 1) * w]
        if bits == 4:
            row = row + [0] * (w % 2)
            data = bytes(row[i] << 4 | row[i + 1] for i in range(0, len(row), 2))
        elif bits == 8:
            data = bytes(row)
        elif bits == 1:
            row = row + [0] * (-w % 8)
            data = bytes(sum(row[i + k] << (7 - k) for k in range(8)) for i in range(0, len(row), 8))
        else:
            data = bytes(row)  # already BGR or BGRA bytes
        out += _pad4(data)
    return bytes(out)


def _interleave(planes, w, h):
    """Rows of BGR(A) bytes from R, G, B[, A] planes."""
    order = [2, 1, 0] + ([3] if len(planes) == 4 else [])
    n = len(order)
    flat = bytearray(w * h * n)
    for k, p in enumerate(order):
        flat[k::n] = bytes(planes[p])
    return [flat[y * w * n:(y + 1) * w * n] for y in range(h)]


def rle8(indices, w, h):
    """BI_RLE8 stream: repeated runs as (count, index), other stretches in absolute mode."""
    out = bytearray()
    for y in range(h - 1, -1, -1):
        row = indices[y * w:(y + 1) * w]
        i, literal = 0, []
        while i <= w:
            run = 1
            while i < w and i + run < w and run < 255 and row[i + run] == row[i]:
                run += 1
            if i < w and run < 3 and len(literal) < 255:
                literal += row[i:i + run]
                i += run
                continue
            # Flush the literal stretch: absolute mode needs at least three pixels.
            if len(literal) >= 3:
                out += bytes((0, len(literal))) + bytes(literal) + b"\0" * (len(literal) % 2)
            else:
                for v in literal:
                    out += bytes((1, v))
            literal = []
            if i == w:
                break
            if run >= 3:
                out += bytes((run, row[i]))
                i += run
        out += b"\0\1" if y == 0 else b"\0\0"
    return bytes(out)


# --- files ----------------------------------------------------------------------

def _info_header(w, h, bits, compression=BI_RGB, size_image=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, size_image, 2835, 2835, 0, 0)


def _colour_table(palette, bits):
    table = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
    return b"".join(bytes((b, g, r, 0)) for r, g, b in table)


def bitmap(canvas, bits, rle=False):
    """A .bmp file of an opaque canvas at 4, 8 or 24 bits per pixel."""
    w, h = canvas.w, canvas.h
    r, g, b, _ = canvas.rgba()
    if bits == 24:
        table, compression = b"", BI_RGB
        pixels = b"".join(_pad4(bytes(row)) for row in reversed(_interleave((r, g, b), w, h)))
    else:
        palette, indices = quantize(packed(r, g, b), 1 << bits)
        table = _colour_table(palette, bits)
        if rle:
            compression, pixels = BI_RLE8, rle8(indices, w, h)
        else:
            compression, pixels = BI_RGB, _rows_bottom_up(indices, w, h, bits)
    info = _info_header(w, h, bits, compression, len(pixels)) + table
    offset = 14 + len(info)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + pixels


def _and_mask(alpha, w, h, threshold):
    return _rows_bottom_up([1 if a < threshold else 0 for a in alpha], w, h, 1)


def icon_image(size, rgba, bits):
    """One square icon image (header, colours, AND mask) at 4, 8 or 32 bits per pixel."""
    w = h = size
    r, g, b, a = rgba
    if bits == 32:
        colours = b"".join(_pad4(bytes(row)) for row in reversed(_interleave((r, g, b, a), w, h)))
        return _info_header(w, 2 * h, 32) + colours + _and_mask(a, w, h, 1)
    # Index 0 is black and stands for the transparent pixels (AND bit set, nothing drawn).
    opaque = [v >= 128 for v in a]
    palette, indices = quantize([c for c, o in zip(packed(r, g, b), opaque) if o], (1 << bits) - 1)
    it = iter(indices)
    values = [next(it) + 1 if o else 0 for o in opaque]
    colours = _rows_bottom_up(values, w, h, bits)
    return (_info_header(w, 2 * h, bits) + _colour_table([(0, 0, 0)] + palette, bits)
            + colours + _and_mask(a, w, h, 128))


def icon_file(images):
    """An .ico file of [(size, bits, image data)], in the given order."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, bits, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0, 0, 1, bits,
                               len(data), offset + len(blobs))
        blobs += data
    return head + entries + blobs
