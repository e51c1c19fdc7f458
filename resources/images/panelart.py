"""A small, deterministic raster painter for the panel pictures.

Plain Python (standard library only), so that the pictures are made the same way
on every machine: shapes are given as signed distance functions and covered
analytically (one sample per pixel, a one-pixel ramp at the edge), colours are
composited premultiplied, and PNG files are written with zlib at a fixed level.
Text uses a stroke font defined here, so no font file is involved.
"""

import math
import struct
import zlib


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    """Linear blend of two colours (tuples of equal length)."""
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def rgb(hex_text, alpha=1.0):
    v = int(hex_text.lstrip('#'), 16)
    return ((v >> 16 & 255) / 255.0, (v >> 8 & 255) / 255.0, (v & 255) / 255.0, alpha)


class Canvas:
    """RGBA pixels, premultiplied, as floats 0..1."""

    def __init__(self, width, height, colour=(0.0, 0.0, 0.0, 0.0)):
        self.width = width
        self.height = height
        r, g, b, a = colour
        self.px = [[r * a, g * a, b * a, a] for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        """Composites `colour` (straight alpha) over pixel (x, y) with `coverage`."""
        if coverage <= 0.0 or x < 0 or y < 0 or x >= self.width or y >= self.height:
            return
        r, g, b, a = colour
        a *= coverage
        if a <= 0.0:
            return
        p = self.px[y * self.width + x]
        k = 1.0 - a
        p[0] = r * a + p[0] * k
        p[1] = g * a + p[1] * k
        p[2] = b * a + p[2] * k
        p[3] = a + p[3] * k

    def shape(self, sdf, box, paint, feather=1.0):
        """Fills the region where sdf(x, y) < 0, anti-aliased over `feather` pixels.

        box: (x0, y0, x1, y1) bounds to visit; paint: a colour or a function
        (x, y) -> colour, evaluated at pixel centres.
        """
        x0, y0, x1, y1 = box
        x0 = max(0, int(math.floor(x0)) - 1)
        y0 = max(0, int(math.floor(y0)) - 1)
        x1 = min(self.width, int(math.ceil(x1)) + 1)
        y1 = min(self.height, int(math.ceil(y1)) + 1)
        fixed = None if callable(paint) else paint
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                d = sdf(cx, cy)
                c = clamp(0.5 - d / feather)
                if c > 0.0:
                    self.blend(x, y, fixed if fixed is not None else paint(cx, cy), c)

    def paste(self, other, dx, dy):
        for y in range(other.height):
            for x in range(other.width):
                p = other.px[y * other.width + x]
                if p[3] > 0.0:
                    a = p[3]
                    self.blend(x + dx, y + dy, (p[0] / a, p[1] / a, p[2] / a, 1.0), a)

    def copy(self):
        c = Canvas(0, 0)
        c.width, c.height = self.width, self.height
        c.px = [p[:] for p in self.px]
        return c

    def crop(self, x0, y0, w, h):
        c = Canvas(w, h)
        for y in range(h):
            for x in range(w):
                c.px[y * w + x] = self.px[(y + y0) * self.width + x + x0][:]
        return c

    def png_bytes(self, alpha=True):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                r, g, b, a = self.px[y * self.width + x]
                if a > 0.0:
                    r, g, b = r / a, g / a, b / a
                rows += bytes(int(round(clamp(v) * 255.0)) for v in (r, g, b))
                if alpha:
                    rows.append(int(round(clamp(a) * 255.0)))

        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

        header = struct.pack('>IIBBBBB', self.width, self.height, 8, 6 if alpha else 2, 0, 0, 0)
        return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header)
                + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b''))

    def save(self, path, alpha=True):
        with open(path, 'wb') as f:
            f.write(self.png_bytes(alpha))


# Signed distance functions (negative inside).

def sd_round_rect(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - radius, (y1 - y0) * 0.5 - radius

    def f(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return f


def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_ring(cx, cy, r, half_width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - half_width


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0.0 else clamp(((x - ax) * dx + (y - ay) * dy) / ll)
    return math.hypot(x - (ax + dx * t), y - (ay + dy * t))


def sd_capsule(ax, ay, bx, by, half_width):
    return lambda x, y: segment_distance(x, y, ax, ay, bx, by) - half_width


def sd_polygon(points):
    """Exact signed distance to a simple polygon."""
    n = len(points)

    def f(x, y):
        d = float('inf')
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            d = min(d, segment_distance(x, y, ax, ay, bx, by))
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -d if inside else d
    return f


def bounds_of(points, margin):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs) - margin, min(ys) - margin, max(xs) + margin, max(ys) + margin)


def stroke_polylines(canvas, polylines, width, paint):
    """Strokes polylines (lists of points) with round caps and joins, as one union."""
    segments = []
    for line in polylines:
        for (ax, ay), (bx, by) in zip(line, line[1:]):
            segments.append((ax, ay, bx, by))
        if len(line) == 1:
            segments.append((line[0][0], line[0][1], line[0][0], line[0][1]))
    if not segments:
        return
    half = width * 0.5
    pts = [(s[0], s[1]) for s in segments] + [(s[2], s[3]) for s in segments]

    def sdf(x, y):
        return min(segment_distance(x, y, *s) for s in segments) - half
    canvas.shape(sdf, bounds_of(pts, half + 1.0), paint)


# Gradients and texture.

def linear_gradient(x0, y0, c0, x1, y1, c1):
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy

    def paint(x, y):
        t = clamp(((x - x0) * dx + (y - y0) * dy) / ll)
        return mix(c0, c1, t)
    return paint


def radial_gradient(cx, cy, r, c0, c1):
    def paint(x, y):
        return mix(c0, c1, clamp(math.hypot(x - cx, y - cy) / r))
    return paint


class Noise:
    """A fixed pseudo-random sequence (a linear congruential generator)."""

    def __init__(self, seed):
        self.state = seed & 0xffffffff

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xffffffff
        return self.state / 4294967296.0


def brushed(canvas, box, strength, seed):
    """Fine horizontal streaks, as on brushed metal."""
    x0, y0, x1, y1 = box
    noise = Noise(seed)
    for y in range(y0, y1):
        row = (noise.next() - 0.5) * strength
        for x in range(x0, x1):
            v = row + (noise.next() - 0.5) * strength * 0.6
            p = canvas.px[y * canvas.width + x]
            a = p[3]
            for i in range(3):
                p[i] = clamp(p[i] + v * a, 0.0, a)


# The stroke font. Glyphs are polylines in units of the cap height (y grows
# downwards, 0 at the cap line, 1 at the baseline); each has an advance width.

def _arc(cx, cy, rx, ry, a0, a1, steps=None):
    """Points of an elliptic arc; angles in degrees, 0 to the right, 90 downwards."""
    if steps is None:
        steps = max(4, int(abs(a1 - a0) / 10.0))
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


def _bezier(p0, p1, p2, p3, steps=12):
    out = []
    for i in range(steps + 1):
        t = i / steps
        u = 1.0 - t
        out.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return out


def _s_curve(w):
    top = _bezier((w * 0.93, 0.17), (w * 0.80, -0.03), (w * 0.08, -0.05), (w * 0.06, 0.25))
    mid = _bezier((w * 0.06, 0.25), (w * 0.05, 0.47), (w * 0.95, 0.45), (w * 0.96, 0.72))
    bottom = _bezier((w * 0.96, 0.72), (w * 0.97, 1.05), (w * 0.12, 1.05), (w * 0.03, 0.83))
    return [top + mid[1:] + bottom[1:]]


GLYPHS = {
    'A': (0.72, [[(0.0, 1.0), (0.36, 0.0), (0.72, 1.0)], [(0.13, 0.64), (0.59, 0.64)]]),
    'C': (0.70, [_arc(0.40, 0.5, 0.40, 0.5, 42, 318)]),
    'D': (0.70, [[(0.28, 0.0), (0.0, 0.0), (0.0, 1.0), (0.28, 1.0)], _arc(0.28, 0.5, 0.42, 0.5, -90, 90)]),
    'E': (0.56, [[(0.56, 0.0), (0.0, 0.0), (0.0, 1.0), (0.56, 1.0)], [(0.0, 0.5), (0.48, 0.5)]]),
    'I': (0.0, [[(0.0, 0.0), (0.0, 1.0)]]),
    'F': (0.54, [[(0.56, 0.0), (0.0, 0.0), (0.0, 1.0)], [(0.0, 0.5), (0.46, 0.5)]]),
    'H': (0.68, [[(0.0, 0.0), (0.0, 1.0)], [(0.68, 0.0), (0.68, 1.0)], [(0.0, 0.5), (0.68, 0.5)]]),
    'B': (0.62, [[(0.0, 0.5), (0.0, 0.0), (0.32, 0.0)] + _arc(0.32, 0.25, 0.25, 0.25, -90, 90)[1:] + [(0.0, 0.5), (0.36, 0.5)]
                 + _arc(0.36, 0.75, 0.26, 0.25, -90, 90)[1:] + [(0.0, 1.0), (0.0, 0.5)]]),
    'G': (0.80, [_arc(0.40, 0.5, 0.40, 0.5, 318, 20) + [(0.78, 0.58), (0.46, 0.58)]]),
    'K': (0.60, [[(0.0, 0.0), (0.0, 1.0)], [(0.60, 0.0), (0.0, 0.62)], [(0.2, 0.43), (0.62, 1.0)]]),
    'L': (0.52, [[(0.0, 0.0), (0.0, 1.0), (0.52, 1.0)]]),
    'M': (0.84, [[(0.0, 1.0), (0.0, 0.0), (0.42, 0.72), (0.84, 0.0), (0.84, 1.0)]]),
    'N': (0.70, [[(0.0, 1.0), (0.0, 0.0), (0.70, 1.0), (0.70, 0.0)]]),
    'O': (0.82, [_arc(0.41, 0.5, 0.41, 0.5, 0, 360, 40)]),
    'P': (0.60, [[(0.0, 1.0), (0.0, 0.0), (0.33, 0.0)] + _arc(0.33, 0.27, 0.27, 0.27, -90, 90)[1:] + [(0.0, 0.54)]]),
    'R': (0.62, [[(0.0, 1.0), (0.0, 0.0), (0.33, 0.0)] + _arc(0.33, 0.27, 0.27, 0.27, -90, 90)[1:] + [(0.0, 0.54)],
                 [(0.30, 0.54), (0.62, 1.0)]]),
    'S': (0.62, _s_curve(0.62)),
    'T': (0.66, [[(0.0, 0.0), (0.66, 0.0)], [(0.33, 0.0), (0.33, 1.0)]]),
    'U': (0.68, [[(0.0, 0.0), (0.0, 0.66)] + _arc(0.34, 0.66, 0.34, 0.34, 180, 0)[1:] + [(0.68, 0.0)]]),
    'V': (0.70, [[(0.0, 0.0), (0.35, 1.0), (0.70, 0.0)]]),
    'W': (0.98, [[(0.0, 0.0), (0.24, 1.0), (0.49, 0.25), (0.74, 1.0), (0.98, 0.0)]]),
    'Y': (0.68, [[(0.0, 0.0), (0.34, 0.52), (0.68, 0.0)], [(0.34, 0.52), (0.34, 1.0)]]),
    '0': (0.56, [_arc(0.28, 0.5, 0.28, 0.5, 0, 360, 36)]),
    '1': (0.30, [[(0.0, 0.22), (0.30, 0.0), (0.30, 1.0)]]),
    '2': (0.56, [_arc(0.28, 0.28, 0.28, 0.28, 195, 360)[:-1] + _arc(0.28, 0.28, 0.28, 0.28, 0, 40)
                 + [(0.0, 1.0), (0.58, 1.0)]]),
    '3': (0.56, [_arc(0.27, 0.25, 0.26, 0.25, 200, 450)[:-1] + [(0.20, 0.5)],
                 [(0.20, 0.5)] + _arc(0.27, 0.74, 0.29, 0.26, -90, 160)[1:]]),
    '5': (0.56, [[(0.54, 0.0), (0.06, 0.0), (0.02, 0.45)] + _arc(0.26, 0.68, 0.30, 0.32, 220, 500)[4:]]),
    '7': (0.54, [[(0.0, 0.0), (0.54, 0.0), (0.16, 1.0)]]),
    '-': (0.34, [[(0.0, 0.55), (0.34, 0.55)]]),
    '+': (0.50, [[(0.0, 0.55), (0.50, 0.55)], [(0.25, 0.30), (0.25, 0.80)]]),
    '!': (0.0, [[(0.0, 0.0), (0.0, 0.68)], [(0.0, 1.0)]]),
    ' ': (0.40, []),
}


def text_polylines(text, x, y, size, tracking=0.18):
    """The polylines of `text` with its cap line at y, cap height `size`; and its width."""
    out = []
    pen = x
    for i, ch in enumerate(text):
        advance, lines = GLYPHS[ch]
        for line in lines:
            out.append([(pen + px * size, y + py * size) for px, py in line])
        pen += advance * size
        if i + 1 < len(text):
            pen += tracking * size
    return out, pen - x


def text_width(text, size, tracking=0.18):
    return text_polylines(text, 0.0, 0.0, size, tracking)[1]


def draw_text(canvas, text, x, y, size, colour, weight=1.0, tracking=0.18, align='left'):
    """Draws text; x is its left edge, centre or right edge as `align` says."""
    width = text_width(text, size, tracking)
    if align == 'centre':
        x -= width * 0.5
    elif align == 'right':
        x -= width
    polylines, _ = text_polylines(text, x, y, size, tracking)
    stroke_polylines(canvas, polylines, weight, colour)
