#!/usr/bin/env python3
"""Writes the comparison's samples and the SoundFont that plays them.

Eight looped mono 16-bit WAV files at 44.1 kHz (each with a "smpl" chunk
naming its root key and loop, which our instruments read), and one SF2 file
with one preset whose instrument maps the same samples to the same keys,
loops and roots, so both players sound the same material.

usage: make_samples.py FOLDER
"""
import math
import struct
import sys
from pathlib import Path

RATE = 44100
SECONDS = 3
COUNT = 8
FIRST_KEY = 36
KEYS_EACH = 8


def sample_layout(k):
    """Key range, root key, period in frames and loop of sample k."""
    low = FIRST_KEY + KEYS_EACH * k
    high = low + KEYS_EACH - 1
    root = low + KEYS_EACH // 2
    period = 97 + 13 * k
    frames = RATE * SECONDS
    loop_start = RATE // 2
    loop_end = loop_start + period * ((frames - loop_start - 64) // period)  # frame after the loop
    return low, high, root, period, frames, loop_start, loop_end


def tone(period, frames):
    out = []
    for n in range(frames):
        t = 2.0 * math.pi * n / period
        v = 0.5 * math.sin(t) + 0.2 * math.sin(3 * t + 0.4) + 0.1 * math.sin(5 * t + 1.1)
        out.append(int(round(v * 30000)))
    return out


def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def write_wav(path, samples, root, loop_start, loop_end):
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    # smpl: the loop's end is its last frame.
    smpl = struct.pack("<9I", 0, 0, 1000000000 // RATE, root, 0, 0, 0, 1, 0)
    smpl += struct.pack("<6I", 0, 0, loop_start, loop_end - 1, 0, 0)
    data = struct.pack("<%dh" % len(samples), *samples)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"smpl", smpl) + chunk(b"data", data)
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def name20(text):
    return text.encode("ascii")[:19].ljust(20, b"\0")


def write_sf2(path, tones):
    smpl = b""
    headers = b""
    igen = b""
    ibag = b""
    position = 0
    gens = 0
    for k, (samples, layout) in enumerate(tones):
        low, high, root, _, frames, loop_start, loop_end = layout
        smpl += struct.pack("<%dh" % frames, *samples) + b"\0\0" * 46
        headers += name20("tone%d" % k) + struct.pack(
            "<IIIIIBbHH", position, position + frames, position + loop_start, position + loop_end, RATE, root, 0, 0, 1)
        ibag += struct.pack("<HH", gens, 0)
        # keyRange first, sampleID last; loop continuously; the root as stored.
        igen += struct.pack("<HBB", 43, low, high)
        igen += struct.pack("<Hh", 54, 1)
        igen += struct.pack("<Hh", 58, root)
        igen += struct.pack("<HH", 53, k)
        gens += 4
        position += frames + 46
    headers += name20("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0)
    ibag += struct.pack("<HH", gens, 0)
    igen += struct.pack("<HH", 0, 0)

    phdr = name20("Tones") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0)
    phdr += name20("EOP") + struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0)
    pbag = struct.pack("<HHHH", 0, 0, 1, 0)
    pmod = b"\0" * 10
    pgen = struct.pack("<HH", 41, 0) + struct.pack("<HH", 0, 0)
    inst = name20("Tones") + struct.pack("<H", 0) + name20("EOI") + struct.pack("<H", len(tones))
    imod = b"\0" * 10

    info = b"INFO" + chunk(b"ifil", struct.pack("<HH", 2, 1)) + chunk(b"isng", b"EMU8000\0") + chunk(b"INAM", b"Tones\0")
    sdta = b"sdta" + chunk(b"smpl", smpl)
    pdta = b"pdta" + b"".join(chunk(tag, body) for tag, body in (
        (b"phdr", phdr), (b"pbag", pbag), (b"pmod", pmod), (b"pgen", pgen), (b"inst", inst),
        (b"ibag", ibag), (b"imod", imod), (b"igen", igen), (b"shdr", headers)))
    body = b"sfbk" + chunk(b"LIST", info) + chunk(b"LIST", sdta) + chunk(b"LIST", pdta)
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    tones = []
    for k in range(COUNT):
        layout = sample_layout(k)
        low, high, root, period, frames, loop_start, loop_end = layout
        samples = tone(period, frames)
        write_wav(folder / ("tone%d.wav" % k), samples, root, loop_start, loop_end)
        tones.append((samples, layout))
    write_sf2(folder / "tones.sf2", tones)
    (folder / "layout.txt").write_text("".join(
        "tone%d.wav %d %d %d\n" % (k, *sample_layout(k)[:3]) for k in range(COUNT)))


if __name__ == "__main__":
    main()
