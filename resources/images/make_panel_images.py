#!/usr/bin/env python3
"""Draws the five built-in pictures of the player panel.

  background.png  593 x 242  the default panel: a display behind the instrument
                             and group names (with slots for the two level
                             meters and a seat for the panic button), wells and
                             captions for the six knobs, and the keyboard's bed
  vu.png          100 x 6000 60 frames of a needle meter, -20 dB to 0 dB
  meter.png       2 x 14     the lit bar of a level meter
  fader.png       31 x 34    a fader cap
  button.png      34 x 17    a round push button: released, then pressed

Everything is drawn by panelart.py, with no randomness beyond a fixed sequence,
so running this again gives the same files byte for byte (a test checks that).
Usage: make_panel_images.py [--out FOLDER]   (default: this script's folder)
"""

import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panelart import (Canvas, brushed, clamp, draw_text, linear_gradient, mix, radial_gradient, rgb,  # noqa: E402
                      sd_capsule, sd_circle, sd_polygon, sd_ring, sd_round_rect, stroke_polylines)

# The default layout's places (see the instrument's default layout).
KNOBS = [(75, 123), (148, 124), (222, 123), (309, 124), (393, 124), (477, 124)]
KNOB_SIZE = 40
CAPTIONS = ['ATTACK', 'DECAY', 'SUSTAIN', 'RELEASE', 'VOLUME', 'PAN']
METERS = [(479, 67), (485, 67)]
BUTTON = (471, 82, 24, 22)
KEYBOARD = (9, 180, 574, 60)

INK = rgb('#d8dde4')
INK_DIM = rgb('#8d96a2')
ACCENT = rgb('#e9a23b')
# Plain knobs turn through 0.8 of a half turn either side of the top.
KNOB_SWEEP_DEGREES = 144.0


def screw(c, cx, cy):
    c.shape(sd_circle(cx, cy, 4.2), (cx - 5, cy - 5, cx + 5, cy + 5), rgb('#0c0d0f', 0.8))
    c.shape(sd_circle(cx, cy, 3.4), (cx - 4, cy - 4, cx + 4, cy + 4),
            radial_gradient(cx - 1.2, cy - 1.2, 4.5, rgb('#9aa1aa'), rgb('#434850')))
    a = math.radians(35)
    dx, dy = 2.4 * math.cos(a), 2.4 * math.sin(a)
    c.shape(sd_capsule(cx - dx, cy - dy, cx + dx, cy + dy, 0.45), (cx - 4, cy - 4, cx + 4, cy + 4), rgb('#23262b'))


def background():
    w, h = 593, 242
    c = Canvas(w, h)
    c.shape(lambda x, y: -1.0, (0, 0, w, h), linear_gradient(0, 0, rgb('#333840'), 0, h, rgb('#1e2126')))
    brushed(c, (0, 0, w, h), 0.035, 7)
    # A light edge along the top, a dark one along the bottom and sides.
    c.shape(lambda x, y: -1.0, (0, 0, w, 1), rgb('#ffffff', 0.10))
    for box in ((0, 0, 1, h), (w - 1, 0, w, h), (0, h - 1, w, h)):
        c.shape(lambda x, y: -1.0, box, rgb('#000000', 0.45))

    # The name plate in the top strip.
    draw_text(c, 'TOLVANE', 24, 20, 10, INK, weight=1.35, tracking=0.28)
    draw_text(c, 'SAMPLER PLAYER', 112, 22, 7, INK_DIM, weight=1.0, tracking=0.34)
    c.shape(sd_round_rect(24, 35, 58, 37, 1.0), (24, 35, 58, 37), ACCENT)
    c.shape(lambda x, y: -1.0, (60, 35.5, 569, 36.5), rgb('#ffffff', 0.07))
    for sx, sy in ((10, 10), (w - 10, 10)):
        screw(c, sx, sy)

    # The display behind the two names, the meters and the panic button.
    x0, y0, x1, y1 = 139, 54, 507, 111
    c.shape(sd_round_rect(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 7), (x0 - 2, y0 - 2, x1 + 2, y1 + 2), rgb('#000000', 0.55))
    c.shape(sd_round_rect(x0 - 1, y0, x1 + 1, y1 + 1.5, 7), (x0 - 2, y1 - 8, x1 + 2, y1 + 2), rgb('#ffffff', 0.09))
    c.shape(sd_round_rect(x0, y0, x1, y1, 6), (x0, y0, x1, y1),
            linear_gradient(0, y0, rgb('#0b0f14'), 0, y1, rgb('#18202a')))
    # Glass: a faint sheen over the upper half, an inner shadow at the top.
    c.shape(sd_round_rect(x0 + 1, y0 + 1, x1 - 1, y0 + 24, 5), (x0, y0, x1, y0 + 25),
            linear_gradient(0, y0, rgb('#ffffff', 0.06), 0, y0 + 24, rgb('#ffffff', 0.0)))
    c.shape(sd_round_rect(x0, y0, x1, y0 + 3, 2), (x0, y0, x1, y0 + 3), rgb('#000000', 0.35))
    # A divider between the names and the meter corner.
    c.shape(lambda x, y: -1.0, (466.5, 60, 467.5, 105), rgb('#ffffff', 0.08))
    # The two meter slots: dark wells a pixel larger than the lit bars.
    for mx, my in METERS:
        c.shape(sd_round_rect(mx - 1, my - 1, mx + 3, my + 15, 0.8), (mx - 2, my - 2, mx + 4, my + 16), rgb('#05070a'))
        c.shape(lambda x, y: -1.0, (mx, my, mx + 2, my + 14), rgb('#1b2a22', 0.9))
    # The seat of the panic button: a ring around the 17-pixel button.
    bx, by, bw, bh = BUTTON
    cx, cy = bx + bw * 0.5, by + bh * 0.5 + 2
    c.shape(sd_circle(cx, cy, 10.5), (cx - 12, cy - 12, cx + 12, cy + 12), rgb('#000000', 0.5))
    c.shape(sd_ring(cx, cy, 10.0, 0.6), (cx - 12, cy - 12, cx + 12, cy + 12), rgb('#ffffff', 0.10))

    # Two plates under the knobs: the envelope, and the output.
    plates = [(58, 115, 366, 179), (377, 115, 535, 179)]
    for px0, py0, px1, py1 in plates:
        c.shape(sd_round_rect(px0, py0, px1, py1, 6), (px0, py0, px1, py1),
                linear_gradient(0, py0, rgb('#ffffff', 0.06), 0, py1, rgb('#ffffff', 0.015)))
        c.shape(sd_round_rect(px0, py0, px1, py0 + 1.2, 0.6), (px0, py0, px1, py0 + 2), rgb('#ffffff', 0.08))

    for (kx, ky), caption in zip(KNOBS, CAPTIONS):
        cx, cy = kx + KNOB_SIZE * 0.5, ky + KNOB_SIZE * 0.5
        # The well the knob sits in, and its scale: eleven ticks, the ends longer.
        c.shape(sd_circle(cx, cy + 0.8, 21.5), (cx - 23, cy - 22, cx + 23, cy + 24), rgb('#ffffff', 0.06))
        c.shape(sd_circle(cx, cy, 21.0), (cx - 22, cy - 22, cx + 22, cy + 22),
                radial_gradient(cx, cy - 6, 26, rgb('#121417'), rgb('#1d2025')))
        for i in range(11):
            a = math.radians(-KNOB_SWEEP_DEGREES + 2.0 * KNOB_SWEEP_DEGREES * i / 10.0)
            r0 = 22.5
            r1 = 25.5 if i in (0, 5, 10) else 24.3
            s, co = math.sin(a), -math.cos(a)
            colour = INK if i in (0, 10) else INK_DIM
            c.shape(sd_capsule(cx + r0 * s, cy + r0 * co, cx + r1 * s, cy + r1 * co, 0.45),
                    (cx - 28, cy - 28, cx + 28, cy + 28), colour)
        draw_text(c, caption, cx, 169.5, 6, INK, weight=0.95, tracking=0.22, align='centre')

    # The keyboard's bed, with a strip of red felt along the back.
    kx, ky, kw, kh = KEYBOARD
    c.shape(sd_round_rect(kx - 3, ky - 3, kx + kw + 3, h + 4, 4), (kx - 4, ky - 4, kx + kw + 4, h), rgb('#08090b'))
    c.shape(lambda x, y: -1.0, (kx - 1, ky - 2, kx + kw + 1, ky),
            linear_gradient(0, ky - 2, rgb('#7a1d1d'), 0, ky, rgb('#4a1010')))
    c.shape(lambda x, y: -1.0, (kx - 3, ky - 4, kx + kw + 3, ky - 3), rgb('#ffffff', 0.06))
    return c


def vu_face():
    c = Canvas(100, 100)
    c.shape(sd_round_rect(0, 0, 100, 100, 9), (0, 0, 100, 100),
            linear_gradient(0, 0, rgb('#3b4048'), 0, 100, rgb('#15181c')))
    c.shape(sd_round_rect(5, 5, 95, 95, 5.5), (4, 4, 96, 96), rgb('#07080a'))
    c.shape(sd_round_rect(6, 6, 94, 94, 5), (6, 6, 94, 94),
            radial_gradient(50, 58, 62, rgb('#fbefcf'), rgb('#d9c08a')))
    # A warm glow from below, as from a lamp behind the face.
    c.shape(sd_round_rect(6, 6, 94, 94, 5), (6, 6, 94, 94), radial_gradient(50, 94, 70, rgb('#ffd98a', 0.35), rgb('#ffd98a', 0.0)))

    px, py, r = 50.0, 94.0, 54.0
    marks = [(-20, '20'), (-10, '10'), (-7, '7'), (-5, '5'), (-3, '3'), (-2, None), (-1, None), (0, '0')]
    ink = rgb('#2b2622')
    red = rgb('#c2331f')
    # The scale: a thin arc, red from -3 dB, with ticks and numbers above it.
    arc_black = [(px + r * math.sin(vu_angle(db)), py - r * math.cos(vu_angle(db))) for db in frange(-20, -3, 0.25)]
    arc_red = [(px + (r + 1.2) * math.sin(vu_angle(db)), py - (r + 1.2) * math.cos(vu_angle(db))) for db in frange(-3, 0, 0.125)]
    stroke_polylines(c, [arc_black], 0.9, ink)
    stroke_polylines(c, [arc_red], 3.0, red)
    for db, label in marks:
        a = vu_angle(db)
        s, co = math.sin(a), -math.cos(a)
        long = label is not None
        colour = red if db > -3 else ink
        stroke_polylines(c, [[(px + r * s, py + r * co), (px + (r + (6.0 if long else 4.0)) * s, py + (r + (6.0 if long else 4.0)) * co)]],
                         1.0, colour)
        if label:
            lx, ly = clamp(px + (r + 10.0) * s, 11.0, 89.0), py + (r + 10.0) * co
            draw_text(c, label, lx, ly - 3.0, 6, colour, weight=0.9, tracking=0.15, align='centre')
    for db in (-15, -12.5, -8.5, -6, -4):
        a = vu_angle(db)
        s, co = math.sin(a), -math.cos(a)
        stroke_polylines(c, [[(px + r * s, py + r * co), (px + (r + 2.5) * s, py + (r + 2.5) * co)]], 0.8, ink)
    draw_text(c, '-', 17, 58, 8, ink, weight=1.1, align='centre')
    draw_text(c, '+', 83, 58, 8, red, weight=1.1, align='centre')
    draw_text(c, 'VU', 50, 60, 10, ink, weight=1.3, tracking=0.2, align='centre')
    return c


def frange(a, b, step):
    out = []
    v = a
    while v <= b + 1e-9:
        out.append(v)
        v += step
    return out


def vu_angle(db):
    """The needle's angle from upright, in radians, for a level in dB (-20..0)."""
    return math.radians(-40.0 + 80.0 * (db + 20.0) / 20.0)


def vu_strip():
    face = vu_face()
    strip = Canvas(100, 6000)
    px, py = 50.0, 94.0
    for k in range(60):
        frame = face.copy()
        a = vu_angle(-20.0 + 20.0 * k / 59.0)
        s, co = math.sin(a), -math.cos(a)
        tip = (px + 58.0 * s, py + 58.0 * co)
        base = (px + 16.0 * s, py + 16.0 * co)
        # A soft shadow to the lower right, then the needle.
        frame.shape(sd_capsule(base[0] + 1.2, base[1] + 1.5, tip[0] + 1.2, tip[1] + 1.5, 0.9),
                    (min(base[0], tip[0]) - 3, min(base[1], tip[1]) - 3, max(base[0], tip[0]) + 4, max(base[1], tip[1]) + 4),
                    rgb('#000000', 0.18))
        frame.shape(sd_capsule(base[0], base[1], tip[0], tip[1], 0.65),
                    (min(base[0], tip[0]) - 2, min(base[1], tip[1]) - 2, max(base[0], tip[0]) + 2, max(base[1], tip[1]) + 2),
                    rgb('#1a1512'))
        # The hood over the needle's pivot.
        frame.shape(sd_polygon([(6, 94), (6, 82), (24, 76), (76, 76), (94, 82), (94, 94)]), (6, 74, 94, 95),
                    linear_gradient(0, 76, rgb('#4a4f57'), 0, 94, rgb('#23262b')))
        frame.shape(sd_capsule(24, 76.3, 76, 76.3, 0.35), (22, 74, 78, 78), rgb('#ffffff', 0.25))
        for y in range(100):
            row = frame.px[y * 100:(y + 1) * 100]
            strip.px[(k * 100 + y) * 100:(k * 100 + y + 1) * 100] = row
    return strip


def meter():
    c = Canvas(2, 14)
    top, mid, low = rgb('#ff4a3a'), rgb('#ffc23d'), rgb('#49e07a')
    for y in range(14):
        colour = top if y < 3 else mid if y < 6 else low
        for x in range(2):
            shade = 1.0 if x == 0 else 0.82
            c.blend(x, y, (colour[0] * shade, colour[1] * shade, colour[2] * shade, 1.0), 1.0)
    return c


def fader():
    c = Canvas(31, 34)
    c.shape(sd_round_rect(1.5, 2.5, 30.5, 33.5, 3.5), (0, 0, 31, 34), rgb('#000000', 0.45))
    c.shape(sd_round_rect(1, 1, 30, 32, 3), (0, 0, 31, 33), linear_gradient(0, 1, rgb('#6d737c'), 0, 32, rgb('#2a2d33')))
    # The grip: two sets of grooves either side of the index line.
    for gy in (6.0, 9.5, 13.0, 21.0, 24.5, 28.0):
        c.shape(lambda x, y, gy=gy: -1.0 if abs(y - gy) < 0.5 else 1.0, (3, gy - 1, 28, gy + 1), rgb('#15171a', 0.85))
        c.shape(lambda x, y, gy=gy: -1.0 if abs(y - gy - 1.0) < 0.5 else 1.0, (3, gy, 28, gy + 2), rgb('#ffffff', 0.13))
    c.shape(sd_round_rect(2, 15.5, 29, 18.5, 1.0), (2, 15, 29, 19), rgb('#f4f6f8'))
    c.shape(sd_round_rect(1, 1, 30, 2.2, 1.0), (1, 1, 30, 3), rgb('#ffffff', 0.25))
    return c


def button_half(pressed):
    c = Canvas(17, 17)
    cx = cy = 8.5
    c.shape(sd_circle(cx, cy, 8.3), (0, 0, 17, 17), rgb('#050607'))
    if pressed:
        body = radial_gradient(cx, cy + 2, 9, rgb('#3c2a26'), rgb('#1c1e22'))
        symbol = rgb('#ff5a36')
    else:
        body = radial_gradient(cx - 2, cy - 3, 10, rgb('#7b828c'), rgb('#30343a'))
        symbol = rgb('#e6e9ed')
    c.shape(sd_circle(cx, cy, 7.2), (0, 0, 17, 17), body)
    if pressed:
        c.shape(sd_circle(cx, cy, 5.5), (0, 0, 17, 17), radial_gradient(cx, cy, 5.5, rgb('#ff6a3a', 0.45), rgb('#ff6a3a', 0.0)))
    else:
        c.shape(sd_ring(cx, cy, 6.8, 0.35), (0, 0, 17, 17), rgb('#ffffff', 0.18))
    # The stop mark.
    c.shape(sd_round_rect(6.0, 6.0, 11.0, 11.0, 0.8), (5, 5, 12, 12), symbol)
    return c


def button():
    c = Canvas(34, 17)
    c.paste(button_half(False), 0, 0)
    c.paste(button_half(True), 17, 0)
    return c


def main():
    out = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == '--out':
        out = args[1]
    elif args:
        sys.exit(__doc__)
    background().save(os.path.join(out, 'background.png'), alpha=False)
    vu_strip().save(os.path.join(out, 'vu.png'))
    meter().save(os.path.join(out, 'meter.png'))
    fader().save(os.path.join(out, 'fader.png'))
    button().save(os.path.join(out, 'button.png'))


if __name__ == '__main__':
    main()
