#!/usr/bin/env python3
"""Draws the pictures of the demo instrument's own panel (layout.xml).

  background.png  720 x 320  the panel: name display, meter bay, fader slot,
                             captions of the knobs and switches, keyboard bed
  knob.png        56 x 3640  65 frames of a knob, stacked, from 0 to full
  switch.png      72 x 20    a switch: off (left half) and on (right half)
  leds.png        8 x 96     the lit column of a segmented level meter
  lamp.png        14 x 14    a peak lamp, drawn with the level's opacity

Drawn with ../images/panelart.py, like the built-in pictures, and as
deterministic: running this again gives the same files (a test checks it).
Usage: make_demo_images.py [--out FOLDER]   (default: this script's folder)
"""

import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'images'))
from panelart import (Canvas, brushed, clamp, draw_text, linear_gradient, mix, radial_gradient, rgb,  # noqa: E402
                      sd_capsule, sd_circle, sd_ring, sd_round_rect, segment_distance)

W, H = 720, 320
# Places shared with layout.xml.
DISPLAY = (20, 52, 420, 132)
VU = (436, 52)                 # 100 x 100
LEDS = [(552, 54), (566, 54)]  # 8 x 96 each
LAMP = (584, 56)               # 14 x 14
FADER = (633, 52, 31, 150)     # the fader's bounds: as wide as its 31 x 34 handle
KNOBS = [(36, 150), (116, 150), (196, 150), (276, 150), (356, 150)]   # 56 x 56
KNOB_CAPTIONS = ['ATTACK', 'RELEASE', 'TONE', 'REVERB', 'DELAY']
SWITCHES = [(446, 176), (446, 206)]   # 36 x 20
SWITCH_CAPTIONS = ['REVERB', 'DELAY']
KEYBOARD = (10, 248, 700, 66)

INK = rgb('#e3ecef')
INK_DIM = rgb('#8ea3ad')
TEAL = rgb('#35c2b0')
FRAMES = 65
KNOB_SIDE = 56


def plate(c, box, radius=6):
    x0, y0, x1, y1 = box
    c.shape(sd_round_rect(x0, y0 + 1, x1, y1 + 1, radius), (x0 - 1, y0 - 1, x1 + 1, y1 + 2), rgb('#ffffff', 0.07))
    c.shape(sd_round_rect(x0, y0, x1, y1, radius), (x0 - 1, y0 - 1, x1 + 1, y1 + 1), rgb('#05080b', 0.9))
    c.shape(sd_round_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, radius - 1), (x0, y0, x1, y1),
            linear_gradient(0, y0, rgb('#0c1318'), 0, y1, rgb('#132029')))


def background():
    c = Canvas(W, H)
    c.shape(lambda x, y: -1.0, (0, 0, W, H), linear_gradient(0, 0, rgb('#2a3a44'), 0, H, rgb('#141c22')))
    brushed(c, (0, 0, W, H), 0.03, 11)
    c.shape(lambda x, y: -1.0, (0, 0, W, 1), rgb('#ffffff', 0.12))
    # The header: the vendor's mark and a teal rule.
    c.shape(sd_circle(31, 24, 9), (20, 13, 42, 35), radial_gradient(28, 21, 12, rgb('#5fe0cf'), rgb('#1d7f73')))
    c.shape(sd_ring(31, 24, 4.5, 1.2), (20, 13, 42, 35), rgb('#0e2a27'))
    draw_text(c, 'FENWARTH', 50, 18, 12, INK, weight=1.5, tracking=0.3)
    draw_text(c, 'PLUCKED STRINGS', 190, 21, 7, INK_DIM, weight=1.0, tracking=0.35)
    c.shape(lambda x, y: -1.0, (20, 41, 700, 42), rgb('#ffffff', 0.08))
    c.shape(lambda x, y: -1.0, (20, 40, 110, 42), TEAL)

    plate(c, DISPLAY, 7)
    x0, y0, x1, y1 = DISPLAY
    c.shape(sd_round_rect(x0 + 2, y0 + 2, x1 - 2, y0 + 30, 5), (x0, y0, x1, y0 + 31),
            linear_gradient(0, y0, rgb('#ffffff', 0.05), 0, y0 + 30, rgb('#ffffff', 0.0)))
    c.shape(lambda x, y: -1.0, (236, y0 + 10, 237, y1 - 10), rgb('#ffffff', 0.07))

    # The meter bay: the VU, two LED columns and the peak lamp.
    plate(c, (VU[0] - 6, VU[1] - 6, 606, VU[1] + 106), 7)
    for lx, ly in LEDS:
        c.shape(sd_round_rect(lx - 2, ly - 2, lx + 10, ly + 98, 2), (lx - 3, ly - 3, lx + 11, ly + 99), rgb('#020304'))
        for seg in range(16):
            sy = ly + seg * 6
            c.shape(sd_round_rect(lx, sy, lx + 8, sy + 5, 1), (lx, sy, lx + 8, sy + 5), rgb('#1e2a24'))
    draw_text(c, 'L', LEDS[0][0] + 4, 156, 6, INK_DIM, weight=0.9, align='centre')
    draw_text(c, 'R', LEDS[1][0] + 4, 156, 6, INK_DIM, weight=0.9, align='centre')
    lx, ly = LAMP
    c.shape(sd_circle(lx + 7, ly + 7, 8.5), (lx - 3, ly - 3, lx + 17, ly + 17), rgb('#020304'))
    c.shape(sd_circle(lx + 7, ly + 7, 7), (lx - 1, ly - 1, lx + 15, ly + 15), rgb('#3a1512'))
    draw_text(c, 'PEAK', lx + 7, 76, 5, INK_DIM, weight=0.8, align='centre')

    # The fader's slot and scale.
    fx, fy, fw, fh = FADER
    cx = fx + fw * 0.5
    plate(c, (fx - 14, fy - 6, fx + fw + 14, fy + fh + 6), 7)
    c.shape(sd_round_rect(cx - 2.5, fy + 15, cx + 2.5, fy + fh - 15, 2.5), (cx - 4, fy + 13, cx + 4, fy + fh - 13),
            rgb('#000000'))
    for i in range(11):
        ty = fy + 17 + (fh - 34) * i / 10.0
        long = i % 5 == 0
        for side in (-1, 1):
            xa = cx + side * 10
            xb = cx + side * (17 if long else 14)
            c.shape(sd_capsule(xa, ty, xb, ty, 0.45), (min(xa, xb) - 2, ty - 2, max(xa, xb) + 2, ty + 2),
                    INK if long else INK_DIM)
    draw_text(c, 'LEVEL', cx, fy + fh + 14, 6, INK, weight=0.95, tracking=0.25, align='centre')

    # The knob row.
    plate(c, (24, 142, 424, 232), 8)
    for (kx, ky), caption in zip(KNOBS, KNOB_CAPTIONS):
        kcx, kcy = kx + KNOB_SIDE * 0.5, ky + KNOB_SIDE * 0.5
        c.shape(sd_circle(kcx, kcy + 1, 29), (kcx - 31, kcy - 30, kcx + 31, kcy + 32), rgb('#000000', 0.45))
        draw_text(c, caption, kcx, 212, 6, INK, weight=0.95, tracking=0.22, align='centre')

    # The switches.
    plate(c, (430, 166, 606, 232), 8)
    for (sx, sy), caption in zip(SWITCHES, SWITCH_CAPTIONS):
        c.shape(sd_round_rect(sx - 2, sy - 2, sx + 38, sy + 22, 11), (sx - 3, sy - 3, sx + 39, sy + 23), rgb('#020304'))
        draw_text(c, caption, sx + 48, sy + 7, 6, INK, weight=0.95, tracking=0.22)

    # The keyboard's bed.
    kx, ky, kw, kh = KEYBOARD
    c.shape(sd_round_rect(kx - 4, ky - 4, kx + kw + 4, H + 6, 5), (kx - 5, ky - 5, kx + kw + 5, H), rgb('#05070a'))
    c.shape(lambda x, y: -1.0, (kx - 1, ky - 3, kx + kw + 1, ky), linear_gradient(0, ky - 3, rgb('#1f6f66'), 0, ky, rgb('#0d3430')))
    return c


def knob_body():
    c = Canvas(KNOB_SIDE, KNOB_SIDE)
    m = KNOB_SIDE * 0.5
    # The track of the value ring, then the cap.
    c.shape(sd_ring(m, m, 24.5, 2.2), (0, 0, KNOB_SIDE, KNOB_SIDE), rgb('#0a1014'))
    c.shape(sd_circle(m, m + 1.5, 19.5), (0, 0, KNOB_SIDE, KNOB_SIDE), rgb('#000000', 0.5))
    c.shape(sd_circle(m, m, 19), (0, 0, KNOB_SIDE, KNOB_SIDE), linear_gradient(0, m - 19, rgb('#59656e'), 0, m + 19, rgb('#222a30')))
    c.shape(sd_circle(m, m, 16), (0, 0, KNOB_SIDE, KNOB_SIDE), radial_gradient(m - 4, m - 6, 22, rgb('#4a555e'), rgb('#2a3238')))
    c.shape(sd_ring(m, m, 16, 0.4), (0, 0, KNOB_SIDE, KNOB_SIDE), rgb('#ffffff', 0.12))
    return c


def knob_strip():
    body = knob_body()
    strip = Canvas(KNOB_SIDE, KNOB_SIDE * FRAMES)
    m = KNOB_SIDE * 0.5
    start, sweep = -135.0, 270.0
    for k in range(FRAMES):
        frame = body.copy()
        value = k / (FRAMES - 1.0)
        end = start + sweep * value
        # The lit part of the ring, from the start to the value.
        def arc_sdf(x, y, end=end):
            a = math.degrees(math.atan2(x - m, -(y - m)))
            r = math.hypot(x - m, y - m)
            if start <= a <= end:
                return abs(r - 24.5) - 2.0
            ends = []
            for e in (start, end):
                er = math.radians(e)
                ends.append(math.hypot(x - (m + 24.5 * math.sin(er)), y - (m - 24.5 * math.cos(er))) - 2.0)
            return min(ends)
        if value > 0.0:
            frame.shape(arc_sdf, (0, 0, KNOB_SIDE, KNOB_SIDE), TEAL)
        a = math.radians(end)
        s, co = math.sin(a), -math.cos(a)
        frame.shape(sd_capsule(m + 4 * s, m + 4 * co, m + 14.5 * s, m + 14.5 * co, 1.3), (0, 0, KNOB_SIDE, KNOB_SIDE), INK)
        for y in range(KNOB_SIDE):
            strip.px[(k * KNOB_SIDE + y) * KNOB_SIDE:(k * KNOB_SIDE + y + 1) * KNOB_SIDE] = \
                frame.px[y * KNOB_SIDE:(y + 1) * KNOB_SIDE]
    return strip


def switch():
    c = Canvas(72, 20)
    for half, on in ((0, False), (36, True)):
        c.shape(sd_round_rect(half + 0.5, 0.5, half + 35.5, 19.5, 9.5), (half, 0, half + 36, 20),
                linear_gradient(0, 0, rgb('#1d6f66') if on else rgb('#1a2228'), 0, 20, rgb('#2fb3a2') if on else rgb('#2a343b')))
        kx = half + (26.0 if on else 10.0)
        c.shape(sd_circle(kx, 10.5, 7.5), (half, 0, half + 36, 20), rgb('#000000', 0.4))
        c.shape(sd_circle(kx, 10, 7), (half, 0, half + 36, 20),
                radial_gradient(kx - 2, 7, 9, rgb('#f2f5f6'), rgb('#9aa6ad')))
    return c


def leds():
    c = Canvas(8, 96)
    for seg in range(16):
        y = seg * 6
        colour = rgb('#ff4b3e') if seg < 2 else rgb('#ffc53a') if seg < 5 else rgb('#3fe39a')
        c.shape(sd_round_rect(0, y, 8, y + 5, 1), (0, y, 8, y + 5), colour)
        c.shape(sd_round_rect(0.5, y + 0.5, 7.5, y + 2, 0.6), (0, y, 8, y + 2), rgb('#ffffff', 0.25))
    return c


def lamp():
    c = Canvas(14, 14)
    c.shape(sd_circle(7, 7, 7), (0, 0, 14, 14), radial_gradient(6, 6, 7.5, rgb('#ffd0c0'), rgb('#ff3b22')))
    return c


def main():
    out = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == '--out':
        out = args[1]
    elif args:
        sys.exit(__doc__)
    background().save(os.path.join(out, 'background.png'), alpha=False)
    knob_strip().save(os.path.join(out, 'knob.png'))
    switch().save(os.path.join(out, 'switch.png'))
    leds().save(os.path.join(out, 'leds.png'))
    lamp().save(os.path.join(out, 'lamp.png'))


if __name__ == '__main__':
    main()
