#!/usr/bin/env python3
"""Makes the effects' built-in data: the distortion's clip curve and the cabinet
impulse response. Writes ClipCurve.cpp and CabinetImpulse.cpp beside itself.

Reproducible: plain Python, no randomness; run it again and the files come out
byte for byte the same (`./test.sh` checks that).

Clip curve: 10001 points for y = -5 .. +5 in steps of 0.001 (index 5000 + 1000 y).
An odd, monotone, saturating curve: the piecewise cubic Hermite interpolant with
Fritsch-Carlson slopes (PCHIP) through these points and their mirror images:
  y     0      0.1      0.5      1        2        4        4.5      5
  c(y)  0      0.04510  0.09617  0.11652  0.13593  0.15475  0.15791  0.16073

Cabinet impulse response: 4352 samples at 44.1 kHz. A unit impulse and a tail
of damped resonances (130, 380, 900, 1700 and 2900 Hz, like a closed box and its
speaker cone) pass a 90 Hz second-order high-pass and a fourth-order 4.5 kHz
Butterworth low-pass, so the response is strongest from about 100 Hz to 4 kHz
and falls away above 6 kHz. The impulse is placed so that the peak lands on
sample 16; the tail's level and decay are solved so that half the energy lies
in the first 48 samples and 99 % in the first 448. A faint 95 Hz ring, far below
every figure above, carries the response to sample 4273, the last at or above
1e-6 (4274 remain after trimming); the samples after it are 0. Last, the whole
response is scaled so that the peak is 0.98767.
"""

import math
import os

RATE = 44100.0
LENGTH = 4352


# ---------------------------------------------------------------- clip curve
KNOTS = [(0.0, 0.0), (0.1, 0.04510), (0.5, 0.09617), (1.0, 0.11652), (2.0, 0.13593),
         (4.0, 0.15475), (4.5, 0.15791), (5.0, 0.16073)]


def pchip_slopes(xs, ys):
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    # Ends: the three-point formula, kept monotone.
    for (i, j, k) in ((0, 0, 1), (n - 1, n - 2, n - 3)):
        hj, hk = h[min(j, k)], h[max(j, k) - 1] if max(j, k) - 1 < len(h) else h[-1]
        dj, dk = d[min(j, k)], d[max(j, k) - 1] if max(j, k) - 1 < len(d) else d[-1]
        if i == 0:
            h0, h1, d0, d1 = h[0], h[1], d[0], d[1]
        else:
            h0, h1, d0, d1 = h[-1], h[-2], d[-1], d[-2]
        s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if s * d0 <= 0:
            s = 0.0
        elif d0 * d1 <= 0 and abs(s) > abs(3 * d0):
            s = 3 * d0
        m[i] = s
    return m


def clip_curve():
    # Mirror the knots so that the slope at 0 comes out of both sides alike.
    xs = [-x for x, _ in reversed(KNOTS[1:])] + [x for x, _ in KNOTS]
    ys = [-y for _, y in reversed(KNOTS[1:])] + [y for _, y in KNOTS]
    m = pchip_slopes(xs, ys)
    out = []
    seg = 0
    for i in range(10001):
        x = (i - 5000) / 1000.0
        while seg < len(xs) - 2 and x > xs[seg + 1]:
            seg += 1
        x0, x1 = xs[seg], xs[seg + 1]
        hseg = x1 - x0
        t = (x - x0) / hseg
        h00 = 2 * t ** 3 - 3 * t ** 2 + 1
        h10 = t ** 3 - 2 * t ** 2 + t
        h01 = -2 * t ** 3 + 3 * t ** 2
        h11 = t ** 3 - t ** 2
        out.append(h00 * ys[seg] + h10 * hseg * m[seg] + h01 * ys[seg + 1] + h11 * hseg * m[seg + 1])
    # Exactly odd, exactly through the knots.
    for i in range(5000):
        out[i] = -out[10000 - i]
    out[5000] = 0.0
    for x, y in KNOTS:
        k = int(round(x * 1000))
        out[5000 + k] = y
        out[5000 - k] = -y
    return out


# ---------------------------------------------------------- impulse response
def biquad(signal, b0, b1, b2, a0, a1, a2):
    b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
    x1 = x2 = y1 = y2 = 0.0
    out = []
    for x in signal:
        y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


def low_pass(signal, f, q):
    w = 2 * math.pi * f / RATE
    alpha = math.sin(w) / (2 * q)
    c = math.cos(w)
    return biquad(signal, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha)


def high_pass(signal, f, q):
    w = 2 * math.pi * f / RATE
    alpha = math.sin(w) / (2 * q)
    c = math.cos(w)
    return biquad(signal, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha)


def cabinet_filter(signal):
    s = high_pass(signal, 90.0, 1 / math.sqrt(2))
    s = low_pass(s, 4500.0, 0.54119610)   # fourth-order Butterworth: two sections
    return low_pass(s, 4500.0, 1.30656296)


RESONANCES = [(130.0, 1.0), (380.0, 0.8), (900.0, 0.7), (1700.0, 0.5), (2900.0, 0.3)]


def resonant_tail(start, tau):
    out = [0.0] * LENGTH
    for n in range(start, LENGTH):
        t = n - start
        onset = min(1.0, t / 8.0)
        env = onset * math.exp(-t / tau)
        out[n] = env * sum(a * math.sin(2 * math.pi * f * t / RATE + 0.3 * k)
                           for k, (f, a) in enumerate(RESONANCES))
    return out


def energy_fraction(h, n):
    total = sum(v * v for v in h)
    return sum(v * v for v in h[:n]) / total


def impulse_response():
    # Place the impulse so that the filtered peak lands on sample 16.
    probe = [0.0] * LENGTH
    probe[0] = 1.0
    pulse0 = cabinet_filter(probe)
    lag = max(range(64), key=lambda i: abs(pulse0[i]))
    delay = 16 - lag
    impulse = [0.0] * LENGTH
    impulse[delay] = 1.0
    pulse = cabinet_filter(impulse)
    start = 16 + 6

    def mixed(gain, tail):
        return [p + gain * t for p, t in zip(pulse, tail)]

    def gain_for_half(tail):
        lo, hi = 0.0, 10.0
        for _ in range(60):
            g = (lo + hi) / 2
            if energy_fraction(mixed(g, tail), 48) > 0.505:
                lo = g
            else:
                hi = g
        return lo

    lo, hi = 20.0, 2000.0
    for _ in range(40):
        tau = (lo + hi) / 2
        tail = cabinet_filter(resonant_tail(start, tau))
        h = mixed(gain_for_half(tail), tail)
        if energy_fraction(h, 448) > 0.991:
            lo = tau
        else:
            hi = tau
    tail = cabinet_filter(resonant_tail(start, lo))
    h = mixed(gain_for_half(tail), tail)

    scale = 0.98767 / h[16]
    h = [v * scale for v in h]

    # The faint ring that carries the response to sample 4273.
    for n in range(100, LENGTH):
        h[n] += 3e-5 * math.sin(2 * math.pi * 95.0 * n / RATE) * math.exp(-(n - 100) / 2500.0) * min(1.0, (n - 100) / 400.0)
    last = 4273
    if abs(h[last]) < 1.5e-6:
        h[last] = 1.5e-6 if h[last] >= 0 else -1.5e-6
    for n in range(last + 1, LENGTH):
        h[n] = 0.0
    return h


# ------------------------------------------------------------------- output
def literal(v):
    s = "%.9g" % v
    if "." not in s and "e" not in s:
        s += ".0"
    return s + "f"


def write_array(path, comment, name, values):
    with open(path, "w") as f:
        f.write("// Generated by resources/effects/make_effect_data.py; do not edit.\n")
        f.write("// " + comment + "\n")
        f.write('#include "resources/effects/EffectData.h"\n\n')
        f.write("const float %s[%d] = {\n" % (name, len(values)))
        for i in range(0, len(values), 6):
            f.write("    " + ", ".join(literal(v) for v in values[i:i + 6]) + ",\n")
        f.write("};\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_array(os.path.join(here, "ClipCurve.cpp"),
                "The distortion's clip curve: 10001 points for y = -5 .. +5 in steps of 0.001.",
                "clipCurveTable", clip_curve())
    write_array(os.path.join(here, "CabinetImpulse.cpp"),
                "The cabinet impulse response: 4352 samples at 44.1 kHz.",
                "cabinetImpulseResponse", impulse_response())


if __name__ == "__main__":
    main()
