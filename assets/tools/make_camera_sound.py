#!/usr/bin/env python3
"""Writes the camera shutter sound played after every capture.

A short click as the mirror lifts, the rattle of the shutter curtains (bursts
of band-limited noise), and a second, firmer click as everything settles.
16-bit stereo PCM at 22050 samples per second, 7900 frames (31600 bytes of
sample data). The output depends on nothing but this file: the noise comes
from a seeded generator of our own rather than `random`, whose algorithms may
change between Python releases.

Usage: make_camera_sound.py [OUTPUT]   (default: ../sounds/camara.wav)
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
FRAMES = 7900
PEAK = 0.82 * 32767  # headroom, so that rounding can never clip


class XorShift32:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def uniform(self):
        """A value in [-1, 1)."""
        return self.next() / 2147483648.0 - 1.0


class BandPass:
    """A two-pole resonator (RBJ band-pass, constant peak gain)."""

    def __init__(self, centre_hz, q):
        w0 = 2.0 * math.pi * centre_hz / RATE
        alpha = math.sin(w0) / (2.0 * q)
        a0 = 1.0 + alpha
        self.b0 = alpha / a0
        self.b2 = -alpha / a0
        self.a1 = -2.0 * math.cos(w0) / a0
        self.a2 = (1.0 - alpha) / a0
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def __call__(self, x):
        y = self.b0 * x + self.b2 * self.x2 - self.a1 * self.y1 - self.a2 * self.y2
        self.x2, self.x1 = self.x1, x
        self.y2, self.y1 = self.y1, y
        return y


def add_click(track, start_s, pitch_hz, body_hz, gain, rng):
    """A hard transient: a bright ping over a short low thump and a tick of noise."""
    start = int(start_s * RATE)
    for i in range(int(0.03 * RATE)):
        n = start + i
        if n >= len(track):
            break
        t = i / RATE
        ping = math.sin(2.0 * math.pi * pitch_hz * t) * math.exp(-t / 0.0012)
        thump = math.sin(2.0 * math.pi * body_hz * t) * math.exp(-t / 0.006)
        tick = rng.uniform() * math.exp(-t / 0.0006)
        track[n] += gain * (0.55 * ping + 0.35 * thump + 0.45 * tick)


def add_rattle(track, start_s, end_s, rng, seed_offset):
    """Bursts of filtered noise at slightly irregular intervals, the curtains'
    travel: quick to build up, fading as they come to rest."""
    timing = XorShift32(0x5EED + seed_offset)
    filters = [BandPass(2600.0, 2.2), BandPass(4300.0, 3.0)]
    t = start_s
    k = 0
    while t < end_s:
        length = 0.004 + 0.004 * (timing.next() % 1000) / 1000.0
        progress = (t - start_s) / (end_s - start_s)
        level = min(1.0, progress * 6.0) * (1.0 - progress) ** 1.1
        level *= 0.75 + 0.25 * ((timing.next() % 1000) / 1000.0)
        f = filters[k % 2]
        first = int(t * RATE)
        for i in range(int(length * RATE) + int(0.004 * RATE)):
            n = first + i
            if n >= len(track):
                break
            local = i / RATE
            env = (1.0 - math.exp(-local / 0.0004)) * math.exp(-local / (length * 0.45))
            track[n] += 2.6 * level * f(rng.uniform() * env)
        t += 0.011 + 0.009 * (timing.next() % 1000) / 1000.0
        k += 1


def render_channel(seed):
    track = [0.0] * FRAMES
    rng = XorShift32(seed)
    add_click(track, 0.000, 2900.0, 190.0, 0.9, rng)
    add_rattle(track, 0.018, 0.245, rng, seed & 0xFF)
    add_click(track, 0.268, 2300.0, 150.0, 1.0, rng)
    # Let the last samples fall to silence, so the end makes no click of its own.
    fade = int(0.008 * RATE)
    for i in range(fade):
        track[FRAMES - 1 - i] *= i / fade
    return track


def render():
    left = render_channel(0xC0FFEE)
    right = render_channel(0xBADC0DE)
    # Most of the sound is shared, so it sits in the middle; the rest gives width.
    mid = [(a + b) * 0.5 for a, b in zip(left, right)]
    left = [0.75 * m + 0.25 * a for m, a in zip(mid, left)]
    right = [0.75 * m + 0.25 * b for m, b in zip(mid, right)]
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    scale = PEAK / peak
    frames = bytearray()
    for a, b in zip(left, right):
        frames += struct.pack("<hh", round(a * scale), round(b * scale))
    return bytes(frames)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "sounds", "camara.wav")
    data = render()
    assert len(data) == FRAMES * 4
    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


if __name__ == "__main__":
    main()
